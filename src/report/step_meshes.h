#pragma once
// A step's layers for the report's 3-D view: the closed simplified solids (within the
// pictures' error bound) packed small. Per layer, its vertices as three little-endian
// uint16 each (window column, window row, height quantised over the step's range: height
// = z0 + q * dz), padded to four bytes, then its triangles' indices (uint16 when the layer
// has fewer than 65536 vertices, else uint32), padded to four bytes; the layers one after
// the other, deflated (zlib format) and in base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"

namespace vorlen {

struct LayerMeshInfo {
  std::string name;  // the legend name, as the pictures show it
  float color[3] = {0.0f, 0.0f, 0.0f};  // display (sRGB) values 0..1
  float alpha = 1.0f;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
  bool wide = false;  // uint32 indices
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
};

// Builds and packs the solids of every layer of the snapshot present in the window.
StepMeshes EncodeStepMeshes(const StructureSnapshot& snapshot);

// Standard base64 with padding.
std::string Base64(const std::uint8_t* bytes, std::size_t size);

}  // namespace vorlen
