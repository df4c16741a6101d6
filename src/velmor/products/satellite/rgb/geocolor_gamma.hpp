#pragma once
// GeoColor's colour of one pixel and the table behind its gamma bytes, shared by the recipes
// and by their run over whole rows in the lanes of the vector unit.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmor::products::geocolor_detail {

// B(clamp(P / 100)^γ), γ = 1 / 2.2, for a finite percentage P: GeoColor's gamma byte. The byte
// is a monotone step function of u and u = P / 100 (rounded) is monotone in P, so the smallest
// P of each byte (found once by bisection over the ordered bit patterns with the same pow and
// the same division) gives the byte by comparison: the bytes of pow and the division per pixel,
// without their cost. Buckets are cut on P's bit pattern (exponent and top seven mantissa
// bits), so each spans under 0.79% of its P while two byte steps lie at least 0.86% apart: a
// bucket holds at most one step, and a lookup is the bucket's byte plus one comparison. Below
// 2^-14 every P gives byte 0, from 2^7 up byte 255.
class PercentGamma {
 public:
  static constexpr int kShift = 52 - 7;
  static constexpr double kFloor = 0x1p-14;
  static constexpr std::uint64_t kFloorBits = 0x3F10000000000000;  // the bits of 2^-14
  // Bucket 0 below 2^-14, 128 per binade up to 2^7, then one from 2^7 up.
  static constexpr std::size_t kBuckets = ((0x4060000000000000 - kFloorBits) >> kShift) + 2;

  PercentGamma();

  static std::size_t bucket_of(double p) {
    if (!(p >= kFloor)) return 0;
    const std::size_t j = std::size_t((std::bit_cast<std::uint64_t>(p) - kFloorBits) >> kShift) + 1;
    return j < kBuckets ? j : kBuckets - 1;
  }
  std::uint8_t operator()(double p) const {
    std::int64_t k = bucket_[bucket_of(p)];
    k += p >= first_[std::size_t(k) + 1];
    // Never taken while no bucket holds two steps (one_step); kept so the byte is exact anyway.
    while (p >= first_[std::size_t(k) + 1]) ++k;
    return std::uint8_t(k);
  }

  // The byte at the start of each bucket, and the smallest P of each byte (first[256] beyond
  // every P); a lookup in lanes may stop after one comparison only when one_step holds.
  const std::int64_t* buckets() const { return bucket_.data(); }
  const double* firsts() const { return first_.data(); }
  bool one_step() const { return one_step_; }

 private:
  std::array<double, 257> first_{};
  std::array<std::int64_t, kBuckets> bucket_{};
  bool one_step_ = false;
};

// Built on first use.
const PercentGamma& percent_gamma();

// The GeoColor colour (red in the low byte) of reflectance factors c1, c2, c3 of channels 1, 2
// and 3: red from 2, a green blended from all three, blue from 1; transparent when a term is
// not finite.
[[gnu::always_inline]] inline std::uint32_t geocolor_pixel(const PercentGamma& gamma, float c1, float c2, float c3) {
  const double p1 = 100.0 * double(c1), p2 = 100.0 * double(c2), p3 = 100.0 * double(c3);
  const double g = (0.45 * p2 + 0.10 * p3) + 0.45 * p1;
  if (!std::isfinite(p2) || !std::isfinite(g) || !std::isfinite(p1)) return 0;
  return std::uint32_t(gamma(p2)) | (std::uint32_t(gamma(g)) << 8) | (std::uint32_t(gamma(p1)) << 16) | 0xFF000000u;
}

}  // namespace velmor::products::geocolor_detail
