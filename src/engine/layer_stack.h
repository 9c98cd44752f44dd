#pragma once
// The simulated structure of one run: the process file's values, the grid, the tables the
// steps share, and the structure itself (layer slots, cover map, substrate thickness).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cover_cell.h"
#include "engine/grid.h"
#include "engine/grid_array.h"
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

// The lattice of ten height markers per row over the window, drawn on the cover heights.
// Its figures follow from the grid alone; whatever draws the markers places them.
struct HeightMarkers {
  std::int32_t rows = 0;
  float step = 0.0f;  // in nodes
  std::int32_t count = 0;
};

// The marker lattice of a grid.
HeightMarkers MarkerLattice(const Grid& grid);

// The node grid a process file's window and grid_n ask for (32-bit float arithmetic).
Grid LayGrid(const ProcessFile& process);

// The tables every step shares: the offset table sorted by distance and the index of the
// last entry below each whole number of spacings.
struct OffsetTables {
  // Some hundred megabytes at a large grid: its allocator leaves the entries to the
  // builder, which writes them on all threads.
  GridArray<GridOffset> offsets;
  std::vector<std::int32_t> radius_index;  // 2 * grid_n entries
};

struct LayerStack {
  // The structure setup of a process file already read (the reading is the caller's):
  // lays the grid, extracts the mask polygons, reports the grid and builds the tables.
  // Writes its log lines; throws SetupError on any fault.
  LayerStack(ProcessFile process_values, const GdsDatabase& database, MessageLog& log);
  // A stack of the given process values without a layout (tests, benchmarks): the grid
  // laid from the window and grid_n, the tables built, no layers yet.
  explicit LayerStack(ProcessFile process_values);
  // The same over a grid given node by node (small fixtures of exact sizes).
  LayerStack(ProcessFile process_values, const Grid& grid_values);
  // No grid, no tables: a stand-in that only carries process values (runs that execute no
  // step, such as the run controller's tests).
  LayerStack() = default;
  LayerStack(const LayerStack&) = delete;
  LayerStack& operator=(const LayerStack&) = delete;

  // Empties a slot.
  void RemoveLayer(std::size_t slot);
  // The rules at the end of every step: an array the step asked to write but left as it
  // was is shared again with what it was copied from, and a layer left absent at every
  // node of the window is removed (its slot stays, empty). The cover map is not touched.
  void FinishStep();
  std::int32_t NodeCount() const { return grid.NodeCount(); }
  std::int32_t LiveLayerCount() const;

  ProcessFile process;
  Grid grid;
  OffsetTables tables;
  std::vector<MaskPolygon> mask_polygons;

  // The structure.
  std::vector<std::unique_ptr<Layer>> layers;  // a removed layer leaves nullptr
  CowArray<CoverCell> cover;
  float substrate_thickness = 0.0f;

  HeightMarkers height_markers;

 private:
  // Grid, mask polygons, the grid lines of the log and the tables of `process`.
  void SetUp(const GdsDatabase& database, MessageLog& log);
  // Offset table, radius index, cover map and marker block (without GL).
  void BuildTables();
};

// The warning for the photo step at `index` when no polygon of the window carries its
// mask (most often a slip: another layer, a missing datatype), or nothing. A run's own log
// does not say it (the step simply takes the empty mask); `check --gds` and a sweep's
// variants do.
std::optional<std::string> EmptyMaskWarning(const std::vector<MaskPolygon>& polygons,
                                            const ProcessStep& step, std::size_t index);
// Those warnings for every step of the stack's process, into the log.
void LogEmptyMaskWarnings(const LayerStack& stack, MessageLog& log);

}  // namespace vorlen
