#pragma once
// The steps that move or pattern the surface: deposition, etch, photolithography and
// release, with their helpers.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/layer_stack.h"

namespace vorlen {

void DepositionStep(LayerStack& stack, const ProcessStep& step);
void EtchStep(LayerStack& stack, const ProcessStep& step);
void PhotoStep(LayerStack& stack, const ProcessStep& step);
void ReleaseStep(LayerStack& stack, const ProcessStep& step);

// Moves the surface up by distance (down when negative) and sideways along its normal by
// distance * lateral, resampled on the grid. result and surface hold one float per node;
// every entry of result is written, and it may be the surface array itself.
void OffsetSurface(const LayerStack& stack, float* result, const float* surface, float distance,
                   float lateral);
// The same into a vector, which takes the grid's size.
void OffsetSurface(const LayerStack& stack, std::vector<float>& result,
                   const std::vector<float>& surface, float distance, float lateral);
void NodeNormals(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                 const std::vector<float>& surface, std::vector<float>& normals);
void FillGaps(std::int32_t grid_n, std::int32_t grid_m, float spacing,
              std::span<const GridOffset> offsets, std::vector<float>& result,
              const std::vector<float>& scratch);

// The polygons of layer mask_layer, of datatype mask_datatype only when it is 0 or more.
// The per-node arrays of the photo step are grid arrays: made and filled by all threads,
// kept blocks at a large grid.
void RasterizeMask(const LayerStack& stack, GridArray<std::uint8_t>& raw_mask,
                   std::uint32_t mask_layer, bool dark, std::int32_t mask_datatype = -1);
bool PointInPolygon(const MaskPolygon& polygon, double px, double py);
void MajorityFilter(const LayerStack& stack, GridArray<std::uint8_t>& kept,
                    const GridArray<std::uint8_t>& raw, float radius);
void EdgeDistance(const LayerStack& stack, GridArray<float>& distances,
                  const GridArray<std::uint8_t>& kept);

}  // namespace vorlen
