#pragma once
// One material layer: its bottom and top height at every grid node. Where the two are
// equal the layer is absent at that node.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {

struct Layer {
  // All heights 0, empty strings, black, opaque, no GL objects yet, dirty.
  Layer(std::int32_t grid_n, std::int32_t grid_m, float spacing);

  std::vector<float> top;     // micrometres, node (n, m) at m * grid_n + n
  std::vector<float> bottom;  // micrometres
  std::string material;       // etch and release select layers by it
  std::string legend_name;
  bool is_resist = false;
  float color[3] = {0.0f, 0.0f, 0.0f};
  float alpha = 1.0f;
  bool dirty = true;  // the mesh must be rebuilt
  // GL names of the mesh. The engine never calls GL: the render side creates them when
  // they are 0 and deletes them; a removed layer hands them to LayerStack::retired_gl.
  std::uint32_t vbo = 0;
  std::uint32_t ebo = 0;
  std::uint32_t vao = 0;
  std::int32_t index_count = 0;
  std::int32_t grid_n = 0;
  std::int32_t grid_m = 0;
  float spacing = 0.0f;
};

}  // namespace vorlen
