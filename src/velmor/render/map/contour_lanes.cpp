// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call. Every target makes the same decisions as
// the scalar code below, so the results do not depend on the vector width.
#include "velmor/render/map/contour_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// SSSE3 adds nothing here over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/map/contour_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#ifndef VELMOR_CONTOUR_LANES_SCALAR
#define VELMOR_CONTOUR_LANES_SCALAR
namespace velmor::render::contour_lanes {
namespace {

constexpr double near_level = 1e-3;

// The code of a finite value whose nearest level by t is k.
inline std::uint8_t code_near_level(double v, const SteppedLevels& s, std::size_t k) {
  const double level = s.levels[k];
  return std::uint8_t(2 * k + (v < level ? 1 : v == level ? 2 : 3));
}

inline std::uint8_t level_code(double v, const SteppedLevels& s) {
  if (!std::isfinite(v)) return 0;
  const double t = (v - s.first) * s.inv_step;
  const double k = std::nearbyint(std::min(std::max(t, 0.0), double(s.count - 1)));
  if (std::abs(t - k) < near_level) return code_near_level(v, s, std::size_t(k));
  return std::uint8_t(2.0 * k + (t > k ? 3.0 : 1.0));
}

inline bool calm_cell(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t most = std::max(std::max(a, b), std::max(c, d));
  // A missing corner's 0 becomes 255, out of the least.
  const std::uint8_t least = std::min(std::min<std::uint8_t>(a - 1, b - 1), std::min<std::uint8_t>(c - 1, d - 1));
  return most == 0 || (most == std::uint8_t(least + 1) && (most & 1) == 1);
}

}  // namespace
}  // namespace velmor::render::contour_lanes
#endif

HWY_BEFORE_NAMESPACE();
namespace velmor::render::contour_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Floats are read times `scale` in single precision, then widened (exact), as
// a list scaled and widened beforehand would hold them; doubles as they are.
template <class T>
HWY_INLINE void LevelCodesOf(const T* values, float scale, std::size_t n, const SteppedLevels& s, std::uint8_t* codes) {
  const hn::ScalableTag<double> d;
  const hn::Rebind<float, decltype(d)> df;
  const auto scale_f = hn::Set(df, scale);
  const auto load = [&](std::size_t i) {
    if constexpr (std::is_same_v<T, float>) {
      return hn::PromoteTo(d, hn::Mul(hn::LoadU(df, values + i), scale_f));
    } else {
      return hn::LoadU(d, values + i);
    }
  };
  const auto value_at = [&](std::size_t i) {
    if constexpr (std::is_same_v<T, float>) {
      return double(values[i] * scale);
    } else {
      return values[i];
    }
  };
  const hn::Rebind<std::int32_t, decltype(d)> di;
  const hn::Rebind<std::uint8_t, decltype(d)> du;
  const std::size_t lanes = hn::Lanes(d);
  const auto first = hn::Set(d, s.first), inv = hn::Set(d, s.inv_step), top = hn::Set(d, double(s.count - 1));
  const auto zero = hn::Zero(d), one = hn::Set(d, 1.0), two = hn::Set(d, 2.0), three = hn::Set(d, 3.0);
  const auto near = hn::Set(d, near_level);
  HWY_ALIGN double ks[hn::MaxLanes(d)];
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto x = load(i);
    const auto finite = hn::IsFinite(x);
    const auto t = hn::Mul(hn::Sub(x, first), inv);
    // Non-finite lanes are masked out below, whatever Min and Max make of them.
    const auto k = hn::Round(hn::Min(hn::Max(t, zero), top));
    const auto code = hn::Add(hn::Mul(two, k), hn::IfThenElse(hn::Gt(t, k), three, one));
    hn::StoreU(hn::DemoteTo(du, hn::DemoteTo(di, hn::IfThenElseZero(finite, code))), du, codes + i);
    const auto close = hn::And(finite, hn::Lt(hn::Abs(hn::Sub(t, k)), near));
    if (hn::AllFalse(d, close)) continue;
    hn::Store(k, d, ks);
    for (std::size_t q = 0; q < lanes; ++q) {
      const double v = value_at(i + q);
      if (std::isfinite(v) && std::abs((v - s.first) * s.inv_step - ks[q]) < near_level)
        codes[i + q] = code_near_level(v, s, std::size_t(ks[q]));
    }
  }
  for (; i < n; ++i) codes[i] = level_code(value_at(i), s);
}

void LevelCodes(const double* values, std::size_t n, const SteppedLevels& s, std::uint8_t* codes) {
  LevelCodesOf(values, 1.0f, n, s, codes);
}

void LevelCodesF32(const float* values, float scale, std::size_t n, const SteppedLevels& s, std::uint8_t* codes) {
  LevelCodesOf(values, scale, n, s, codes);
}

void CellsMaybeSpanning(const std::uint8_t* lower, const std::uint8_t* upper, std::size_t count, std::uint64_t* maybe) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::fill(maybe, maybe + (count + 63) / 64, std::uint64_t(0));
  const auto zero = hn::Zero(d), one = hn::Set(d, 1);
  std::size_t i = 0;
  // The lane count divides 64, so a vector's bits never straddle two words. The loads reach
  // lower[i + lanes] and upper[i + lanes], inside the rows while i + lanes <= count.
  for (; lanes <= 64 && i + lanes <= count; i += lanes) {
    const auto a = hn::LoadU(d, lower + i), b = hn::LoadU(d, lower + i + 1);
    const auto c = hn::LoadU(d, upper + i), e = hn::LoadU(d, upper + i + 1);
    const auto most = hn::Max(hn::Max(a, b), hn::Max(c, e));
    const auto least = hn::Min(hn::Min(hn::Sub(a, one), hn::Sub(b, one)), hn::Min(hn::Sub(c, one), hn::Sub(e, one)));
    const auto calm =
        hn::Or(hn::Eq(most, zero), hn::And(hn::Eq(most, hn::Add(least, one)), hn::Eq(hn::And(most, one), one)));
    if (hn::AllTrue(d, calm)) continue;
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, hn::Not(calm), bytes);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes, std::min<std::size_t>(sizeof bits, (lanes + 7) / 8));
    if (lanes < 64) bits &= (std::uint64_t(1) << lanes) - 1;
    maybe[i / 64] |= bits << (i % 64);
  }
  for (; i < count; ++i)
    if (!calm_cell(lower[i], lower[i + 1], upper[i], upper[i + 1])) maybe[i / 64] |= std::uint64_t(1) << (i % 64);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::contour_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::contour_lanes {

HWY_EXPORT(LevelCodes);
HWY_EXPORT(LevelCodesF32);
HWY_EXPORT(CellsMaybeSpanning);

void level_codes(const double* values, std::size_t n, const SteppedLevels& levels, std::uint8_t* codes) {
  HWY_DYNAMIC_DISPATCH(LevelCodes)(values, n, levels, codes);
}

void level_codes(const float* values, float scale, std::size_t n, const SteppedLevels& levels, std::uint8_t* codes) {
  HWY_DYNAMIC_DISPATCH(LevelCodesF32)(values, scale, n, levels, codes);
}

void cells_maybe_spanning(const std::uint8_t* lower, const std::uint8_t* upper, std::size_t count,
                          std::uint64_t* maybe) {
  HWY_DYNAMIC_DISPATCH(CellsMaybeSpanning)(lower, upper, count, maybe);
}

}  // namespace velmor::render::contour_lanes
#endif
