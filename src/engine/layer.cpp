/*
 * Sizes a new layer's two height arrays to the grid and fills them equally, so it starts absent
 * everywhere.
 */
#include "engine/layer.h"

#include <cstddef>

namespace vorlen {

// Both factors are widened before multiplying, so the node count is not formed in std::int32_t,
// where a large grid could overflow.
Layer::Layer(std::int32_t grid_n_in, std::int32_t grid_m_in, float spacing_in)
    : top(static_cast<std::size_t>(grid_n_in) * static_cast<std::size_t>(grid_m_in), 0.0f),
      bottom(static_cast<std::size_t>(grid_n_in) * static_cast<std::size_t>(grid_m_in), 0.0f),
      grid_n(grid_n_in),
      grid_m(grid_m_in),
      spacing(spacing_in) {}

}  // namespace vorlen
