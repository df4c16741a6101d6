#include "velmor/sounding/level_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmor::sounding::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The pair a walk from the bottom finds: the first (j - 1, j) with col[j - 1] >= x >= col[j].
std::size_t walked_falling_bracket(const std::vector<double>& col, double x) {
  for (std::size_t j = 1; j < col.size(); ++j)
    if (col[j - 1] >= x && x >= col[j]) return j;
  return 0;
}

// Falling columns with their missing pressures last, as a profile keeps them: the search over
// the whole column, missing tail and all, finds the pair the walk finds, for every level's own
// value, the values between and beyond them, repeated levels and x missing or infinite.
TEST(FallingBracket, SearchOverTheMissingTailFindsThePairOfTheWalk) {
  const std::vector<std::vector<double>> columns = {
      {},
      {1000},
      {1000, kNaN},
      {kNaN, kNaN, kNaN},
      {1000, 900},
      {1000, 900, 900, 850, 700, kNaN, kNaN},
      {1000, 900, 850, 700, 500, 300, 100, kNaN},
      {500, 500, 500},
      {500, 500, 500, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
      {1013.2, 1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50, kNaN, kNaN, kNaN},
  };
  for (const std::vector<double>& col : columns) {
    std::vector<double> xs = {kNaN, kInf, -kInf, 0.0, 2000.0};
    for (std::size_t i = 0; i < col.size(); ++i) {
      if (std::isnan(col[i])) continue;
      xs.push_back(col[i]);
      xs.push_back(col[i] + 0.5);
      xs.push_back(col[i] - 0.5);
    }
    ASSERT_TRUE(falls_then_missing(col));
    for (const double x : xs) {
      SCOPED_TRACE(::testing::Message() << col.size() << " levels, x " << x);
      EXPECT_EQ(falling_bracket(col, x), walked_falling_bracket(col, x));
    }
  }
}

// The tabled lookups answer as the masked search does, for every level's own pressure and the
// pressures between and beyond them, on columns with gaps at the bottom, inside and at the top,
// repeated pressures, a value that is missing at one level only and missing pressures last.
TEST(MaskedBrackets, AnswerAsTheMaskedSearch) {
  const struct {
    std::vector<double> levels, col;
  } cases[] = {
      {{1000, 900, 800, 700, 600}, {1, kNaN, kNaN, kNaN, 5}},
      {{1000, 900, 800, 700, 600}, {kNaN, kNaN, 3, 4, kNaN}},
      {{1000, 900, 900, 850, 700, 500, kNaN, kNaN}, {1, kNaN, 3, kNaN, kNaN, 6, 7, kNaN}},
      {{1000, 900, 850, 700, 500, kNaN}, {1, kNaN, kNaN, kNaN, kNaN, 6}},
      {{1000, 1000, 900, 900, 800}, {kNaN, 2, kNaN, 4, kNaN}},
      {{1000, 900, 800}, {kNaN, kNaN, kNaN}},
      {{1000}, {1}},
      {{}, {}},
      {{1000, 900, 800, 700}, {1, 2}},
  };
  for (const auto& c : cases) {
    const MaskedBrackets tabled(c.levels, c.col);
    std::vector<double> xs = {kNaN, kInf, 0.0, 2000.0};
    for (const double p : c.levels) {
      if (std::isnan(p)) continue;
      xs.insert(xs.end(), {p, p + 25.0, p - 25.0, p * (1 + 1e-12)});
    }
    for (const double x : xs) {
      SCOPED_TRACE(::testing::Message() << c.levels.size() << " levels, x " << x);
      const MaskedPair searched = masked_bracket(c.levels, c.col, x), looked_up = tabled.at(x);
      EXPECT_EQ(looked_up.found, searched.found);
      if (!searched.found) continue;
      EXPECT_EQ(looked_up.lo, searched.lo);
      EXPECT_EQ(looked_up.hi, searched.hi);
    }
  }
}

}  // namespace
}  // namespace velmor::sounding::detail
