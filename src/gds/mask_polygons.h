#pragma once
// Extraction of the mask polygons of one cell inside the simulated area. Takes the values
// it needs from the stack under construction, so the layout database never depends on the
// engine.

#include <cstdint>
#include <string>
#include <vector>

#include "gds/gds_database.h"

namespace vorlen {

class MessageLog;

// One extracted polygon in micrometres relative to the grid origin; the closing vertex
// is kept, orientation as in the layout.
struct MaskPolygon {
  struct Point {
    double x = 0.0;
    double y = 0.0;
  };
  std::vector<Point> points;
  std::uint32_t layer = 0;
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
  std::uint16_t datatype = 0;
};

// The flattened polygon in database units relative to the grid origin.
struct GdsPolygon {
  std::vector<GdsPoint> points;
  std::uint32_t layer = 0;
  std::uint16_t datatype = 0;
};

// Whether a polygon belongs to the mask of layer `layer`: of datatype `datatype`, or of any
// when that is below 0 (`-mask_id L` against `-mask_id L/D`).
inline bool OnMask(const MaskPolygon& polygon, std::uint32_t layer, std::int32_t datatype) {
  return polygon.layer == layer && (datatype < 0 || polygon.datatype == datatype);
}

// What the extraction reads from the stack (single-precision micrometres).
struct ExtractionRequest {
  std::string cell_name;
  float grid_x0 = 0.0f;
  float grid_y0 = 0.0f;
  float grid_width = 0.0f;
  float grid_length = 0.0f;
  float spacing = 0.0f;
};

struct ExtractionResult {
  std::vector<GdsPolygon> gds_polygons;
  std::vector<MaskPolygon> mask_polygons;
};

// Writes its log lines; on failure writes the error line and throws SetupError.
ExtractionResult ExtractMaskPolygons(const ExtractionRequest& request, MessageLog& log,
                                     const GdsDatabase& database);

}  // namespace vorlen
