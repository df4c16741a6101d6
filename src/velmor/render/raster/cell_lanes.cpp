// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call.
#include "velmor/render/raster/cell_lanes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/raster/cell_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::render::cell_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The scalar test's operations in its order: the box of the four corners,
// its padding, and whether the floor of the padded upper end lies below the
// padded lower end on either axis.
std::size_t MaybeCells(const double* x0, const double* y0, const double* x1, const double* y1, std::size_t cells,
                       std::uint32_t width, std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans) {
  const hn::ScalableTag<double> d;
  const std::size_t n = hn::Lanes(d);
  std::fill(maybe, maybe + (cells + 63) / 64, ~std::uint64_t(0));
  const auto scale = hn::Set(d, 2.0 * 1e-6), margin = hn::Set(d, 1e-7), half = hn::Set(d, 0.5);
  const auto far = hn::Set(d, 1e15), low = hn::Set(d, -1.0), zero = hn::Zero(d);
  const auto end_x = hn::Set(d, double(width)), end_y = hn::Set(d, double(height));
  const auto last_x = hn::Set(d, double(width) - 1.0), last_y = hn::Set(d, double(height) - 1.0);
  const auto unknown = hn::Set(d, std::numeric_limits<double>::quiet_NaN());
  std::size_t i = 0;
  // The lane count divides 64, so a vector's bits never straddle two words.
  for (; n <= 64 && i + n <= cells; i += n) {
    const auto a = hn::LoadU(d, x0 + i), b = hn::LoadU(d, x0 + i + 1);
    const auto c = hn::LoadU(d, x1 + i + 1), e = hn::LoadU(d, x1 + i);
    const auto p = hn::LoadU(d, y0 + i), q = hn::LoadU(d, y0 + i + 1);
    const auto r = hn::LoadU(d, y1 + i + 1), s = hn::LoadU(d, y1 + i);
    const auto near = hn::And(hn::And(hn::And(hn::Lt(hn::Abs(a), far), hn::Lt(hn::Abs(b), far)),
                                      hn::And(hn::Lt(hn::Abs(c), far), hn::Lt(hn::Abs(e), far))),
                              hn::And(hn::And(hn::Lt(hn::Abs(p), far), hn::Lt(hn::Abs(q), far)),
                                      hn::And(hn::Lt(hn::Abs(r), far), hn::Lt(hn::Abs(s), far))));
    const auto lo_x = hn::Min(hn::Min(a, b), hn::Min(c, e)), hi_x = hn::Max(hn::Max(a, b), hn::Max(c, e));
    const auto lo_y = hn::Min(hn::Min(p, q), hn::Min(r, s)), hi_y = hn::Max(hn::Max(p, q), hn::Max(r, s));
    const auto size = hn::Add(hn::Sub(hi_x, lo_x), hn::Sub(hi_y, lo_y));
    const auto pad = hn::Add(hn::Mul(scale, size), margin);
    const auto empty_x = hn::Lt(hn::Floor(hn::Sub(hn::Add(hi_x, pad), half)), hn::Sub(hn::Sub(lo_x, pad), half));
    const auto empty_y = hn::Lt(hn::Floor(hn::Sub(hn::Add(hi_y, pad), half)), hn::Sub(hn::Sub(lo_y, pad), half));
    const auto skip = hn::And(near, hn::Or(empty_x, empty_y));
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, skip, bytes);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes, std::min<std::size_t>(sizeof bits, (n + 7) / 8));
    if (n < 64) bits &= (std::uint64_t(1) << n) - 1;
    maybe[i / 64] &= ~(bits << (i % 64));
    // The raster's centre spans of the box, as centre_span works them out; NaN where a
    // corner is far or not finite.
    auto span_first = [&](auto lo, auto pad, auto end) {
      return hn::IfThenElse(near, hn::Max(hn::Ceil(hn::Min(hn::Max(hn::Sub(hn::Sub(lo, pad), half), low), end)), zero),
                            unknown);
    };
    auto span_last = [&](auto hi, auto pad, auto end, auto last) {
      return hn::IfThenElse(near, hn::Min(hn::Floor(hn::Min(hn::Max(hn::Sub(hn::Add(hi, pad), half), low), end)), last),
                            unknown);
    };
    hn::StoreU(span_first(lo_x, pad, end_x), d, spans->first_x + i);
    hn::StoreU(span_last(hi_x, pad, end_x, last_x), d, spans->last_x + i);
    hn::StoreU(span_first(lo_y, pad, end_y), d, spans->first_y + i);
    hn::StoreU(span_last(hi_y, pad, end_y, last_y), d, spans->last_y + i);
  }
  return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::cell_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::cell_lanes {

HWY_EXPORT(MaybeCells);

std::size_t cells_maybe_holding_centres(const double* x0, const double* y0, const double* x1, const double* y1,
                                        std::size_t cells, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t* maybe, CentreSpans* spans) {
  return HWY_DYNAMIC_DISPATCH(MaybeCells)(x0, y0, x1, y1, cells, width, height, maybe, spans);
}

}  // namespace velmor::render::cell_lanes
#endif
