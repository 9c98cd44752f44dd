#pragma once
// The simulated structure of one run: the process file's values, the grid, the shared
// tables of the steps, the cover map and the layer slots.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/cover_cell.h"
#include "engine/layer.h"
#include "gds/mask_polygons.h"
#include "process/process_file.h"

namespace vorlen {

class MessageLog;
struct GdsDatabase;

struct GridOffset {
  std::int32_t dn = 0;
  std::int32_t dm = 0;
  float distance = 0.0f;  // micrometres
};

struct MarkerVertex {
  float position[3];
  float color[3];
  float value;
};
static_assert(sizeof(MarkerVertex) == 28);

struct HeightMarkers {
  float margin_x = 0.0f;
  float margin_y = 0.0f;
  const std::vector<CoverCell>* cover = nullptr;
  std::int32_t rows = 0;
  std::int32_t row_length = 0;
  float spacing = 0.0f;
  float step = 0.0f;  // in nodes
  std::vector<MarkerVertex> points;  // count entries, filled by the renderer
  std::int32_t count = 0;
  std::uint32_t vao = 0;  // GL names, made by the renderer
  std::uint32_t vbo = 0;
};

// GL names of removed layers, for the render side to delete on the context's thread.
struct RetiredGlNames {
  std::vector<std::uint32_t> buffers;
  std::vector<std::uint32_t> vertex_arrays;
};

struct LayerStack : ProcessFile {
  // Reads the process file, lays the grid, extracts the mask polygons, reports the grid
  // and builds the tables. Writes its log lines; throws SetupError on any fault.
  LayerStack(const std::filesystem::path& process_path, const GdsDatabase& database,
             MessageLog& log);
  // An empty stack for building one from values (tests, benchmarks): set the ProcessFile
  // fields, then call LayGrid() and BuildTables().
  LayerStack() = default;
  LayerStack(const LayerStack&) = delete;
  LayerStack& operator=(const LayerStack&) = delete;

  // Grid from window_* and grid_n (32-bit float arithmetic).
  void LayGrid();
  // Offset table, radius index, cover map and marker block (without GL).
  void BuildTables();

  // Empties a slot; the layer's GL names go to retired_gl.
  void RemoveLayer(std::size_t slot);
  std::int32_t NodeCount() const { return grid_n * grid_m; }

  std::vector<CoverCell> cover;
  std::vector<GridOffset> offsets;
  std::int32_t offset_count = 0;
  std::vector<std::int32_t> radius_index;  // 2 * grid_n entries
  std::vector<MaskPolygon> mask_polygons;
  std::vector<GdsPolygon> gds_polygons;  // the extraction's working list
  std::int32_t grid_m = 0;
  float spacing = 0.0f;
  float grid_width = 0.0f;
  float grid_length = 0.0f;
  float grid_x0 = 0.0f;
  float grid_y0 = 0.0f;
  float margin_x = 0.0f;
  float margin_y = 0.0f;
  std::vector<std::unique_ptr<Layer>> layers;  // a removed layer leaves nullptr
  HeightMarkers height_markers;
  float substrate_thickness = 0.0f;
  std::int32_t live_layer_count = 0;
  RetiredGlNames retired_gl;
};

}  // namespace vorlen
