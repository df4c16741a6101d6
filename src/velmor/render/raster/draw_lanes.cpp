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

void SegmentAlphas(const SegmentRule& r, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                   std::size_t rows, std::uint8_t* alphas) {
  const hn::ScalableTag<double> d;
  const hn::Rebind<std::int32_t, decltype(d)> di;
  const hn::Rebind<std::uint8_t, decltype(d)> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto x0 = hn::Set(d, r.x0), y0 = hn::Set(d, r.y0), dx = hn::Set(d, r.dx), dy = hn::Set(d, r.dy);
  const auto len2 = hn::Set(d, r.len2), far_sq = hn::Set(d, r.far_sq), reach = hn::Set(d, r.reach);
  const auto alpha = hn::Set(d, r.alpha), zero = hn::Zero(d), one = hn::Set(d, 1.0), half = hn::Set(d, 0.5);
  const auto low = hn::Set(d, 0.5), high = hn::Set(d, 254.5), full = hn::Set(d, 255.0);
  const auto clamp01 = [&](auto v) {
    return hn::IfThenElse(hn::Lt(v, zero), zero, hn::IfThenElse(hn::Lt(one, v), one, v));
  };
  for (std::size_t j = 0; j < rows; ++j) {
    const auto vy = hn::Set(d, double(first_y + std::int64_t(j)) + 0.5);
    // The row's parts of the scalar expressions, each worked out as the scalar code does.
    const auto ry = hn::Sub(vy, y0);
    const auto ry_dx = hn::Mul(ry, dx), ry_dy = hn::Mul(ry, dy);
    std::uint8_t* out = alphas + j * columns;
    for (std::size_t i = 0; i < columns; i += lanes) {
      const auto px = hn::Add(hn::Iota(d, double(first_x + std::int64_t(i))), half);
      const auto rx = hn::Sub(px, x0);
      const auto cross = hn::Sub(hn::Mul(rx, dy), ry_dx);
      const auto near = hn::Lt(hn::Mul(cross, cross), far_sq);
      // No centre near the line: no coverage, known without the division and the root.
      if (hn::AllFalse(d, near)) {
        hn::StoreU(hn::Zero(du), du, out + i);
        continue;
      }
      const auto t = clamp01(hn::Div(hn::Add(hn::Mul(rx, dx), ry_dy), len2));
      const auto ex = hn::Sub(px, hn::Add(x0, hn::Mul(t, dx)));
      const auto ey = hn::Sub(vy, hn::Add(y0, hn::Mul(t, dy)));
      const auto dist = hn::Sqrt(hn::Add(hn::Mul(ex, ex), hn::Mul(ey, ey)));
      const auto c = hn::IfThenElseZero(near, clamp01(hn::Sub(reach, dist)));
      // coverage_alpha: round(c * alpha), halves up; nothing below 0.5, 255 from 254.5.
      const auto v = hn::Mul(c, alpha);
      const auto whole = hn::Trunc(v);
      const auto rounded = hn::IfThenElse(hn::Ge(hn::Sub(v, whole), half), hn::Add(whole, one), whole);
      const auto a = hn::IfThenElseZero(hn::Ge(v, low), hn::IfThenElse(hn::Ge(v, high), full, rounded));
      hn::StoreU(hn::DemoteTo(du, hn::DemoteTo(di, a)), du, out + i);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::draw_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::draw_lanes {

HWY_EXPORT(SegmentAlphas);

void segment_alphas(const SegmentRule& rule, std::int64_t first_x, std::size_t columns, std::int64_t first_y,
                    std::size_t rows, std::uint8_t* alphas) {
  HWY_DYNAMIC_DISPATCH(SegmentAlphas)(rule, first_x, columns, first_y, rows, alphas);
}

}  // namespace velmor::render::draw_lanes
#endif
