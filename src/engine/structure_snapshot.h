#pragma once
// The structure after one step, immutable once taken. Height arrays that a step did not
// change are the same objects as in the snapshot before it (copy-on-write per array), so
// a run's history costs only the arrays its steps wrote. Everything that looks at a step
// after it ran (pictures, live view, sections, exports, dumps) reads a snapshot.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cover_cell.h"
#include "engine/grid.h"
#include "engine/grid_array.h"

namespace vorlen {

// A height field over the whole grid (micrometres, node (n, m) at Grid::Index(n, m)). The
// pointer is the array's identity: caches (meshes, GPU buffers) key on it.
using HeightArray = std::shared_ptr<const GridArray<float>>;

struct PackedHeights;

struct LayerSnapshot {
  std::int32_t slot = 0;  // index in the stack's slots, as VertexData.txt's "L:"
  // Null in a kept step where the array is packed (history_packing.h): the history hands
  // its steps out with every array whole (WithHeights), which is what readers see.
  HeightArray bottom;
  HeightArray top;
  std::shared_ptr<const PackedHeights> packed_bottom;  // set where `bottom` is null
  std::shared_ptr<const PackedHeights> packed_top;     // set where `top` is null
  std::string material;
  std::string legend_name;
  bool is_resist = false;
  float color[3] = {0.0f, 0.0f, 0.0f};
  float alpha = 1.0f;
};

struct PackedCover;

struct StructureSnapshot {
  Grid grid;
  float substrate_thickness = 0.0f;
  std::vector<LayerSnapshot> layers;  // the live layers, in slot order
  std::int32_t slot_count = 0;        // slots of the stack, removed ones included
  // Null in a kept step whose map is packed (packed_cover.h): read it through CoverOf.
  std::shared_ptr<const GridArray<CoverCell>> cover;
  std::shared_ptr<const PackedCover> packed_cover;
  std::int32_t step_number = 0;  // the substrate is step 1, as the pictures count
  std::string title;             // the step's title, as the pictures name it
};

struct LayerStack;

// The stack's structure after a step: its live layers, cover map, grid and substrate
// thickness, with the given step number and title. Copies pointers only: the arrays are
// shared with the stack until it writes them (then it writes into copies of its own).
StructureSnapshot TakeSnapshot(const LayerStack& stack, std::int32_t step_number,
                               const std::string& title);

// Puts a snapshot's structure back into a stack of the same grid (its process values,
// tables and mask polygons stay), so that a run can go on from that step. Copies
// pointers only, unpacking what the snapshot keeps packed; the stack's next writes copy
// the arrays they touch.
void RestoreSnapshot(LayerStack& stack, const StructureSnapshot& snapshot);

}  // namespace vorlen
