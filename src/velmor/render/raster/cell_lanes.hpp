#pragma once

// The empty-cell test of the data raster in the lanes of the vector unit:
// which cells of one row of a projected grid may hold a pixel centre.

#include <cstddef>
#include <cstdint>

namespace velmor::render::cell_lanes {

// Cell i (i < cells) has the corners i and i + 1 of the lower row (x0, y0)
// and of the upper row (x1, y1), which hold cells + 1 points each. Sets bit
// i % 64 of maybe[i / 64] unless the cell's box, padded by
// 2e-6 x (width + height) + 1e-7, holds no half-integer in x or in y, the
// test the raster makes of a cell with finite corners (in the same
// arithmetic). A cell with a corner beyond 1e15 or not finite keeps its
// bit. `maybe` holds (cells + 63) / 64 words, all overwritten.
void cells_maybe_holding_centres(const double* x0, const double* y0, const double* x1, const double* y1,
                                 std::size_t cells, std::uint64_t* maybe);

}  // namespace velmor::render::cell_lanes
