// libFuzzer target: any byte sequence read as a GDSII stream must end with a result code,
// without a crash, a hang or unbounded memory. A successful load is also flattened over a
// small window, so the extraction walks whatever hierarchy the input built.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/errors.h"
#include "base/message_log.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "gds/gds_records.h"
#include "gds/mask_polygons.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  vorlen::GdsDatabase database;
  auto source = vorlen::MakeGdsMemorySource(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (vorlen::ReadGdsStream(database, *source, log) != 0 || database.cells.empty()) return 0;
  vorlen::ExtractionRequest request;
  request.cell_name = database.cells.front()->name;
  request.grid_x0 = -1.0f;
  request.grid_y0 = -1.0f;
  request.grid_width = 2.0f;
  request.grid_length = 2.0f;
  request.spacing = 0.01f;
  try {
    vorlen::ExtractMaskPolygons(request, log, database);
  } catch (const vorlen::SetupError&) {
  }
  return 0;
}
