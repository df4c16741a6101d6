#pragma once

// The coverage of a straight stroke worked out for a run of pixels at once in
// the lanes of the vector unit.

#include <cstddef>
#include <cstdint>

namespace velmor::render::draw_lanes {

// A segment from (x0, y0) along (dx, dy), len2 = dx^2 + dy^2 > 1e-12, at
// coordinates below 1e7 in magnitude; `reach` is half the width + 0.5,
// `far_sq` the squared cross product beyond which a centre is uncovered, and
// `alpha` the colour's alpha (1 to 255).
struct SegmentRule {
  double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0, len2 = 1.0, far_sq = 0.0, reach = 1.0, alpha = 255.0;
};

// The blend alpha of every pixel (first_x + i, first_y + j) for i < columns
// and j < rows, in alphas[j * columns + i]: 0 when the centre's cross
// product squared reaches far_sq, else round(clamp(reach - distance, 0, 1) *
// alpha) as coverage_alpha gives it, with the distance to the nearest point
// of the segment (the projection clamped to its ends). The same operations in
// the same order as one pixel at a time, so the same bits. `alphas` holds
// rows * columns + 64 bytes (the last vector of a row may write past it).
void segment_alphas(const SegmentRule& rule, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                    std::size_t rows, std::uint8_t* alphas);

// A box of pixels of segment_alphas, whose alphas start at `offset` of a shared buffer.
struct SegmentBox {
  std::int64_t first_x = 0, first_y = 0;
  std::size_t columns = 0, rows = 0, offset = 0;
};
// segment_alphas of each rule over its box, in turn: the boxes' alphas at their offsets of
// `alphas`, which holds the last box's end + 64 bytes. A box's last vector may write past its
// end, into the room of the next box, which is worked out after it.
void segment_box_alphas(const SegmentRule* rules, const SegmentBox* boxes, std::size_t count, std::uint8_t* alphas);

}  // namespace velmor::render::draw_lanes
