#pragma once
// The geometry of a native-resolution frame: output pixel centres spread over an index window
// of the reference channel's scan-angle axis, and each channel's cropped values with the
// positions of every output column and row on that channel's own cropped axes, so that a
// pixel is four indexed reads and a bilinear blend. Positions on an axis are the RGB
// composites' rule (axis_position); searches run once per output column and row, never per
// pixel. Samplers are immutable once built and are read by many threads at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor/products/satellite/rgb/axis.hpp"

namespace velmor::products {

// `count` coordinates over the inclusive window [first, last] of `axis` (never empty): pixel i
// sits at index position ((i + 0.5) * n) / count - 0.5 limited to [0, last - first], n being
// the window's cell count, plus first, interpolated linearly between its two neighbours. A
// window with last < first collapses onto axis[first].
std::vector<double> resample_axis(std::span<const double> axis, std::size_t first, std::size_t last, std::size_t count);

// One channel of a frame, over its own crop window.
struct ChannelSampler {
  std::vector<float> values;                                  // the window, row-major, NaN where missing
  std::size_t width = 0;                                      // columns of the window (the row stride of values)
  std::vector<std::optional<AxisPosition>> column_positions;  // one per output column
  std::vector<std::optional<AxisPosition>> row_positions;     // one per output row
};

// The channel's value at output (column, row): bilinear in single precision when the four
// corners are finite, else the first finite of s00, s10, s01, s11 unweighted; NaN for a column
// or row beyond the positions or without one, and for corners none of which is finite or
// inside the values.
float sample_channel_pixel(const ChannelSampler& sampler, std::size_t column, std::size_t row);

}  // namespace velmor::products
