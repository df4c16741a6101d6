#include "velmor/render/map/contour_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../simd_targets.hpp"

namespace velmor::render::contour_lanes {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The code by its definition: lower_bound + upper_bound + 1, 0 when not finite.
std::uint8_t code_by_search(double v, const std::vector<double>& levels) {
  if (!std::isfinite(v)) return 0;
  const auto lb = std::lower_bound(levels.begin(), levels.end(), v) - levels.begin();
  const auto ub = std::upper_bound(levels.begin(), levels.end(), v) - levels.begin();
  return std::uint8_t(lb + ub + 1);
}

SteppedLevels stepped(const std::vector<double>& levels) {
  const std::size_t n = levels.size();
  return {levels.data(), n, levels[0], n > 1 ? double(n - 1) / (levels.back() - levels[0]) : 1.0};
}

// Values around every level (on it, one step of the last bit either side, the edges of the
// band compared with the level itself), between levels, far beyond both ends and not finite,
// plus random ones; an odd count so that every vector width leaves a tail.
std::vector<double> probe_values(const std::vector<double>& levels, std::mt19937& rng) {
  std::vector<double> v = {nan, inf, -inf, -0.0, 0.0, 1e308, -1e308, std::numeric_limits<double>::denorm_min()};
  const double step = levels.size() > 1 ? (levels.back() - levels[0]) / double(levels.size() - 1) : 1.0;
  for (double l : levels) {
    for (double d : {0.0, 1e-3, -1e-3, 0.999e-3, -0.999e-3, 1.001e-3, -1.001e-3, 0.5, -0.5, 0.25, 0.75})
      v.push_back(l + d * step);
    v.push_back(std::nextafter(l, inf));
    v.push_back(std::nextafter(l, -inf));
  }
  std::uniform_real_distribution<double> in(levels[0] - 3 * step, levels.back() + 3 * step);
  while (v.size() < 2001) v.push_back(in(rng));
  return v;
}

TEST(ContourLanes, LevelCodesSameAsASearch) {
  std::vector<std::vector<double>> level_sets = {{1000}, {-2, 3}, {0.0, 0.1, 0.2, 0.30000000000000004, 0.4}};
  std::vector<double> isobars, heights, tenths, fine;
  for (int p = 960; p <= 1044; p += 4) isobars.push_back(p);
  for (int k = 0; k <= 33; ++k) heights.push_back(450.0 + 6.0 * k);
  for (int k = 0; k <= 40; ++k) tenths.push_back(-2.0 + 0.1 * k);  // steps that are not exact in binary
  for (int k = 0; k < 126; ++k) fine.push_back(1e-3 * k);
  level_sets.insert(level_sets.end(), {isobars, heights, tenths, fine});
  std::mt19937 rng(7);
  for (const std::vector<double>& levels : level_sets) {
    const SteppedLevels s = stepped(levels);
    for (std::size_t k = 0; k < levels.size(); ++k)
      ASSERT_LE(std::abs((levels[k] - s.first) * s.inv_step - double(k)), level_slack);
    const std::vector<double> values = probe_values(levels, rng);
    std::vector<std::uint8_t> want(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) want[i] = code_by_search(values[i], levels);
    velmor::test::for_each_simd_target([&] {
      // Every start offset, so each value meets every lane position.
      for (std::size_t from = 0; from < 9; ++from) {
        std::vector<std::uint8_t> got(values.size() - from, 0xEE);
        level_codes(values.data() + from, got.size(), s, got.data());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin() + std::ptrdiff_t(from)))
            << levels.size() << " levels from " << from;
      }
    });
  }
}

TEST(ContourLanes, CellsMaybeSpanningSameAsPerCell) {
  // Rows of long calm runs (one odd code) broken now and then by other codes, missing values
  // (0) and codes on a level (even), at every position of a vector.
  std::mt19937 rng(11);
  for (const std::size_t count : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u, 1798u}) {
    std::vector<std::uint8_t> lower(count + 1), upper(count + 1);
    for (int pass = 0; pass < 4; ++pass) {
      for (std::size_t i = 0; i <= count; ++i) {
        const unsigned r = rng() % 40;
        const auto pick = [&](unsigned r) -> std::uint8_t {
          if (r == 0) return 0;
          if (r == 1) return 6;
          if (r == 2) return 7;
          if (r == 3) return 253;
          return pass == 3 ? 0 : 5;
        };
        lower[i] = pick(r);
        upper[i] = pick(rng() % 40);
      }
      std::vector<std::uint64_t> want((count + 63) / 64, 0);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t first = 0xFF, last = 0, finite = 0, odd = 0, seen = 0;
        bool same = true;
        for (std::uint8_t c : {lower[i], lower[i + 1], upper[i], upper[i + 1]}) {
          if (c == 0) continue;
          ++finite;
          first = std::min<std::uint8_t>(first, c);
          last = std::max<std::uint8_t>(last, c);
          same = same && (seen == 0 || seen == c);
          seen = c;
          odd = c & 1;
        }
        const bool calm = finite == 0 || (same && odd == 1);
        if (!calm) want[i / 64] |= std::uint64_t(1) << (i % 64);
      }
      velmor::test::for_each_simd_target([&] {
        std::vector<std::uint64_t> got(want.size(), 0x5555);
        cells_maybe_spanning(lower.data(), upper.data(), count, got.data());
        EXPECT_EQ(got, want) << count << " cells, pass " << pass;
      });
    }
  }
}

}  // namespace
}  // namespace velmor::render::contour_lanes
