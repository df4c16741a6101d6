// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call.
#include "velmor/render/raster/draw_lanes.hpp"

#include <algorithm>
#include <cstring>

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/raster/draw_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::render::draw_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The alphas of `count` pixels in a row from `first` of the box (first_x, first_y) `columns`
// wide, pixel q at column q % columns and row q / columns: each lane's centre is worked out on
// its own, so that a box narrower than a vector fills its lanes with the pixels of several rows.
// Every lane goes through the same operations in the same order as one pixel at a time.
template <class D>
HWY_INLINE void BoxAlphas(D d, const SegmentRule& r, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                          std::size_t count, std::uint8_t* alphas) {
  const hn::Rebind<std::int32_t, D> di;
  const hn::Rebind<std::uint8_t, D> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto x0 = hn::Set(d, r.x0), y0 = hn::Set(d, r.y0), dx = hn::Set(d, r.dx), dy = hn::Set(d, r.dy);
  const auto len2 = hn::Set(d, r.len2), far_sq = hn::Set(d, r.far_sq), reach = hn::Set(d, r.reach);
  const auto alpha = hn::Set(d, r.alpha), zero = hn::Zero(d), one = hn::Set(d, 1.0), half = hn::Set(d, 0.5);
  const auto low = hn::Set(d, 0.5), high = hn::Set(d, 254.5), full = hn::Set(d, 255.0);
  const auto clamp01 = [&](auto v) {
    return hn::IfThenElse(hn::Lt(v, zero), zero, hn::IfThenElse(hn::Lt(one, v), one, v));
  };
  // The row of pixel q is floor((q + 0.5) / columns): the quotient's fraction lies at least
  // 1 / (2 columns) from a whole number, far beyond the rounding of the product by the rounded
  // inverse, so the floor is exact; the column q - row * columns is then exact too.
  const auto width = hn::Set(d, double(columns)), inverse = hn::Set(d, 1.0 / double(columns));
  const auto left = hn::Set(d, double(first_x)), top = hn::Set(d, double(first_y));
  for (std::size_t q = 0; q < count; q += lanes) {
    const auto index = hn::Iota(d, double(q));
    const auto row = hn::Floor(hn::Mul(hn::Add(index, half), inverse));
    const auto column = hn::Sub(index, hn::Mul(row, width));
    // double(first + k) + 0.5 for the whole numbers first + k, exact as one pixel at a time has it.
    const auto px = hn::Add(hn::Add(left, column), half);
    const auto vy = hn::Add(hn::Add(top, row), half);
    const auto ry = hn::Sub(vy, y0);
    const auto rx = hn::Sub(px, x0);
    const auto cross = hn::Sub(hn::Mul(rx, dy), hn::Mul(ry, dx));
    const auto near = hn::Lt(hn::Mul(cross, cross), far_sq);
    // No centre near the line: no coverage, known without the division and the root.
    if (hn::AllFalse(d, near)) {
      hn::StoreU(hn::Zero(du), du, alphas + q);
      continue;
    }
    const auto t = clamp01(hn::Div(hn::Add(hn::Mul(rx, dx), hn::Mul(ry, dy)), len2));
    const auto ex = hn::Sub(px, hn::Add(x0, hn::Mul(t, dx)));
    const auto ey = hn::Sub(vy, hn::Add(y0, hn::Mul(t, dy)));
    const auto dist = hn::Sqrt(hn::Add(hn::Mul(ex, ex), hn::Mul(ey, ey)));
    const auto c = hn::IfThenElseZero(near, clamp01(hn::Sub(reach, dist)));
    // coverage_alpha: round(c * alpha), halves up; nothing below 0.5, 255 from 254.5.
    const auto v = hn::Mul(c, alpha);
    const auto whole = hn::Trunc(v);
    const auto rounded = hn::IfThenElse(hn::Ge(hn::Sub(v, whole), half), hn::Add(whole, one), whole);
    const auto a = hn::IfThenElseZero(hn::Ge(v, low), hn::IfThenElse(hn::Ge(v, high), full, rounded));
    hn::StoreU(hn::DemoteTo(du, hn::DemoteTo(di, a)), du, alphas + q);
  }
}

HWY_INLINE void AlphasOfBox(const SegmentRule& r, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                            std::size_t rows, std::uint8_t* alphas) {
  const hn::ScalableTag<double> d;
  if (columns == 0 || rows == 0) return;
  // A box narrower than a vector is worked out as one run of its pixels, row after row; a
  // wider one row by row, each row's last vector reaching past it into the next row's room.
  if (columns < hn::Lanes(d)) return BoxAlphas(d, r, first_x, columns, first_y, columns * rows, alphas);
  for (std::size_t j = 0; j < rows; ++j)
    BoxAlphas(d, r, first_x, columns, first_y + std::int64_t(j), columns, alphas + j * columns);
}

void SegmentAlphas(const SegmentRule& r, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                   std::size_t rows, std::uint8_t* alphas) {
  AlphasOfBox(r, first_x, columns, first_y, rows, alphas);
}

void SegmentBoxAlphas(const SegmentRule* rules, const SegmentBox* boxes, std::size_t count, std::uint8_t* alphas) {
  for (std::size_t k = 0; k < count; ++k) {
    const SegmentBox& b = boxes[k];
    AlphasOfBox(rules[k], b.first_x, b.columns, b.first_y, b.rows, alphas + b.offset);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::draw_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::draw_lanes {

HWY_EXPORT(SegmentAlphas);
HWY_EXPORT(SegmentBoxAlphas);

void segment_alphas(const SegmentRule& rule, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                    std::size_t rows, std::uint8_t* alphas) {
  HWY_DYNAMIC_DISPATCH(SegmentAlphas)(rule, first_x, columns, first_y, rows, alphas);
}

void segment_box_alphas(const SegmentRule* rules, const SegmentBox* boxes, std::size_t count, std::uint8_t* alphas) {
  HWY_DYNAMIC_DISPATCH(SegmentBoxAlphas)(rules, boxes, count, alphas);
}

}  // namespace velmor::render::draw_lanes
#endif
