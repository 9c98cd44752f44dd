#pragma once
// A step's layers for the report's 3-D view: the closed simplified solids (within the
// pictures' error bound) packed small. Per layer, in this order: its vertices' window
// columns, their window rows, their heights quantised over the step's range (height = z0
// + q * dz, q in 0..65535), and its triangles' vertex indices (three per triangle), each
// sequence as the differences of successive values (the first from 0), zigzag-coded
// (0, -1, 1, -2 … as 0, 1, 2, 3 …) in little-endian base-128 varints; the layers one after
// the other, deflated (zlib format) and in base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"

namespace vorlen {

struct LayerMeshInfo {
  std::string name;                     // the legend name, as the pictures show it
  float color[3] = {0.0f, 0.0f, 0.0f};  // display (sRGB) values 0..1
  float alpha = 1.0f;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
};

struct StepMeshes {
  std::int32_t number = 0;
  std::string title;
  double spacing = 0.0;  // micrometres between columns and rows
  double z0 = 0.0;       // micrometres
  double dz = 0.0;
  std::vector<LayerMeshInfo> layers;  // the layers present in the window, in slot order
  std::string data;                   // base64 of the deflated bytes
  std::size_t packed_bytes = 0;       // before deflating
  std::size_t deflated_bytes = 0;
};

// Builds and packs the solids of every layer of the snapshot present in the window.
StepMeshes EncodeStepMeshes(const StructureSnapshot& snapshot);

// Standard base64 with padding.
std::string Base64(const std::uint8_t* bytes, std::size_t size);

}  // namespace vorlen
