#pragma once

// The adaptive row filter of the PNG writer in the lanes of the vector unit.

#include <cstddef>
#include <cstdint>

namespace velmor::render::png_lanes {

// Filters one row of `stride` bytes of 4-byte pixels with the filter among Sub (1), Up (2),
// Average (3) and Paeth (4) whose output has the least sum of its bytes read as signed
// magnitudes (on a tie the lower type), and writes the type byte and the filtered bytes to
// `out` (stride + 1 bytes). `prev` is the row above, zeros above the first row.
void filter_row_least_sum(const std::uint8_t* row, const std::uint8_t* prev, std::size_t stride, std::uint8_t* out);

}  // namespace velmor::render::png_lanes
