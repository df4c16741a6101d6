#include "velmor/products/direct/speed_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../simd_targets.hpp"

namespace {

using velmor::products::speed_lanes::scaled_speeds;
using Lim = std::numeric_limits<float>;

constexpr double knots_per_mps = 1.9438445;

// The expression the lanes must reproduce, one point at a time.
float reference(float u, float v, double scale) {
  const double a = u, b = v;
  return float(std::sqrt(a * a + b * b) * scale);
}

// Which NaN's payload an addition of two NaNs keeps follows the order of its operands, and clang
// may swap the operands of the reference's addition: there a NaN need only be a NaN.
#if defined(__clang__)
constexpr bool nan_payloads_fixed = false;
#else
constexpr bool nan_payloads_fixed = true;
#endif

// Every point's bits equal the reference's, for the whole list and for
// every shorter one starting at every offset up to a few vectors (so the
// vector loop, the scalar tail and unaligned starts all take part).
void expect_reference_bits(const std::vector<float>& u, const std::vector<float>& v, double scale) {
  ASSERT_EQ(u.size(), v.size());
  std::vector<float> out(u.size());
  for (std::size_t start = 0; start <= std::min<std::size_t>(u.size(), 3); ++start) {
    for (std::size_t n = 0; start + n <= u.size(); n = n < 40 ? n + 1 : n * 2 + 1) {
      std::fill(out.begin(), out.end(), 12345.0f);
      scaled_speeds(u.data() + start, v.data() + start, n, scale, out.data());
      for (std::size_t i = 0; i < n; ++i) {
        const float expected = reference(u[start + i], v[start + i], scale);
        if (!nan_payloads_fixed && std::isnan(expected)) {
          ASSERT_TRUE(std::isnan(out[i])) << "at " << i << " of " << n << " from " << start;
          continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
            << "u " << u[start + i] << " v " << v[start + i] << " at " << i << " of " << n << " from " << start;
      }
      // Nothing written past the end.
      for (std::size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 12345.0f) << i << " of " << n;
    }
  }
}

TEST(SpeedLanes, EqualTheScalarExpressionBitForBit) {
  const float nan = Lim::quiet_NaN(), inf = Lim::infinity();
  const float payload_nan = std::bit_cast<float>(0x7fc01234u), negative_nan = std::bit_cast<float>(0xffc00001u);
  const float signalling = Lim::signaling_NaN();
  const float special[] = {
      0.0f, -0.0f,      1.0f,        -1.0f,      nan,         payload_nan,       negative_nan,       signalling, inf,
      -inf, Lim::max(), -Lim::max(), Lim::min(), -Lim::min(), Lim::denorm_min(), -Lim::denorm_min(), 1e-41f,     3.0f,
      4.0f, 1e19f,      1.8e38f,     2.5e-23f,   0.1f,        65504.0f};
  // Every pair of the special values, in both orders.
  std::vector<float> u, v;
  for (float a : special)
    for (float b : special) u.push_back(a), v.push_back(b);
  // Winds as a model gives them, where a step taken in single precision
  // anywhere would change the last bits, and wide values far beyond them.
  std::mt19937 gen(41);
  std::uniform_real_distribution<float> wind(-80.0f, 80.0f);
  std::uniform_real_distribution<float> wide(-1e30f, 1e30f);
  for (int k = 0; k < 601; ++k) u.push_back(wind(gen)), v.push_back(wind(gen));
  for (int k = 0; k < 97; ++k) u.push_back(wide(gen)), v.push_back(wind(gen));
  velmor::test::for_each_simd_target([&] {
    expect_reference_bits(u, v, knots_per_mps);
    expect_reference_bits(u, v, 1.0);
  });
}

}  // namespace
