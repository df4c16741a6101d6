/*
 * Checks point-by-point reductions over a list of equally sized grids: the maximum, minimum and
 * sum, and the general extreme that takes its ordering as a predicate. Each call gets the two grid
 * dimensions and a list of spans, and returns either a grid or an error. Missing points are NaN:
 * the extremes skip them, while the sum lets them through.
 */
#include "velmor/calc/grids/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Fields = std::vector<std::span<const double>>;

TEST(WindowMax, TakesTheLargestValuePresentAndLeavesMissingPointsNaN) {
  // Point by point: 1, NaN, 3 -> 3; NaN in every hour -> NaN; NaN first -> the later value;
  // negative values and -inf are values like any other.
  const std::vector<double> a = {1.0, kNaN, kNaN, -5.0, -kInf};
  const std::vector<double> b = {kNaN, kNaN, 2.0, -7.0, -kInf};
  const std::vector<double> c = {3.0, kNaN, 1.0, -6.0, -kInf};
  // The list holds spans, not copies, so the vectors behind it must outlive the call.
  const auto r = window_max(5, 1, Fields{a, b, c});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], 3.0);
  EXPECT_TRUE(std::isnan((*r)[1]));
  EXPECT_EQ((*r)[2], 2.0);
  EXPECT_EQ((*r)[3], -5.0);
  // Minus infinity in every hour stays minus infinity, so it cannot double as the mark for a
  // missing point.
  EXPECT_EQ((*r)[4], -kInf);
}

TEST(WindowSum, AddsInOrderAndKeepsNaN) {
  const std::vector<double> a = {1.0, 1.0, 0.1};
  const std::vector<double> b = {kNaN, 2.0, 0.2};
  const auto r = window_sum(3, 1, Fields{a, b});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isnan((*r)[0]));
  EXPECT_EQ((*r)[1], 3.0);
  // Exact equality holds because both sides do the same double addition; the literal 0.3 would
  // differ in the last bit.
  EXPECT_EQ((*r)[2], 0.1 + 0.2);
}

TEST(WindowExtreme, ServesOtherOrdersByTheSameRule) {
  const std::vector<double> a = {4.0, kNaN};
  const std::vector<double> b = {kNaN, kNaN};
  const std::vector<double> c = {2.0, kNaN};
  // The predicate gets the candidate first and the current best second: 2 < 4 replaces the 4,
  // whereas swapped arguments would keep it.
  const auto r = window_extreme("min", 2, 1, Fields{a, b, c}, [](double x, double cur) { return x < cur; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], 2.0);
  EXPECT_TRUE(std::isnan((*r)[1]));
  EXPECT_EQ(window_extreme("min", 2, 1, Fields{}, [](double, double) { return false; }).error().message(),
            "min requires at least one input field");
}

TEST(WindowMin, TakesTheSmallestValuePresentAndLeavesMissingPointsNaN) {
  // [NaN, 3, 2, NaN] and [5, NaN, 1, NaN]: NaN never replaces a number, all-NaN stays NaN.
  const std::vector<double> a = {kNaN, 3.0, 2.0, kNaN};
  const std::vector<double> b = {5.0, kNaN, 1.0, kNaN};
  const auto r = window_min(4, 1, Fields{a, b});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], 5.0);
  EXPECT_EQ((*r)[1], 3.0);
  EXPECT_EQ((*r)[2], 1.0);
  EXPECT_TRUE(std::isnan((*r)[3]));
  const std::vector<double> six(6, 1.0), five(5, 1.0);
  EXPECT_EQ(window_min(3, 2, Fields{six, five}).error(), CalcError::length_mismatch("window_field", 6, 5));
  EXPECT_EQ(window_min(3, 2, Fields{}).error(), CalcError::empty_window_inputs("min"));
}

TEST(Windows, EmptyListsShortFieldsAndEmptyGrids) {
  EXPECT_EQ(window_max(2, 2, Fields{}).error(), CalcError::empty_window_inputs("max"));
  EXPECT_EQ(window_sum(2, 2, Fields{}).error().message(), "sum requires at least one input field");
  const std::vector<double> four(4, 1.0), three(3, 1.0);
  EXPECT_EQ(window_max(2, 2, Fields{four, three}).error(), CalcError::length_mismatch("window_field", 4, 3));
  // The short field comes third, so checking just the first two lengths would miss it.
  EXPECT_EQ(window_sum(2, 2, Fields{four, four, three}).error(), CalcError::length_mismatch("window_field", 4, 3));
  const std::vector<double> none;
  // A zero dimension makes zero-length fields the right size, giving an empty grid rather than an
  // error.
  EXPECT_TRUE(window_max(0, 3, Fields{none, none})->empty());
  EXPECT_TRUE(window_sum(3, 0, Fields{none})->empty());
}

}  // namespace
}  // namespace velmor::calc
