/*
 * Checks gradient_x, gradient_y and advection against peer values, against a quadratic with known
 * derivatives, and on grids too narrow for a centred difference. Fields are flat vectors stored
 * row by row with x varying fastest, so swapping nx and ny reads the same numbers as a different
 * grid. Lengths that disagree with nx * ny must throw std::invalid_argument.
 */
#include "velmor/calc/dynamics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "peer_kinematics.hpp"

namespace velmor::calc {
namespace {

// ASSERT_EQ returns from this helper only: a size mismatch skips the loop, which would read past
// the shorter vector, and the calling test carries on.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " at " << c;
}

TEST(Dynamics, MatchesMetpyDerivativesAndAdvection) {
  // MetPy's first_derivative uses the same second-order stencils on a uniform grid, one-sided
  // three-point ones at the edges.
  const auto& c = test::peer_advection();
  expect_near_all(gradient_x(c.field, c.nx, c.ny, c.dx_m), c.gradient_x, 1e-15, "d/dx");
  expect_near_all(gradient_y(c.field, c.nx, c.ny, c.dy_m), c.gradient_y, 1e-15, "d/dy");
  expect_near_all(advection(c.field, c.u_ms, c.v_ms, c.nx, c.ny, c.dx_m, c.dy_m), c.advection, 1e-15, "advection");
}

TEST(Dynamics, QuadraticFieldsAreDifferentiatedExactlyUpToTheEdges) {
  // Second-order stencils, the one-sided ones included, are exact on quadratics.
  const std::size_t nx = 6, ny = 4;
  const double dx = 2.0, dy = 0.5;
  std::vector<double> f, want_x, want_y;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = dx * i, y = dy * j;
      f.push_back(0.5 * x * x - 1.5 * x * y + 3.0 * y * y + x - 2.0);
      // The partial derivatives of f by hand: at i = 1, j = 1, x = 2 and y = 0.5 give 2 - 0.75 + 1
      // = 2.25 here and -3 + 3 = 0 for y.
      want_x.push_back(x - 1.5 * y + 1.0);
      want_y.push_back(-1.5 * x + 6.0 * y);
    }
  }
  expect_near_all(gradient_x(f, nx, ny, dx), want_x, 1e-12, "d/dx");
  expect_near_all(gradient_y(f, nx, ny, dy), want_y, 1e-12, "d/dy");
  // Advection by a wind of (1, 0) and (0, 1) is the negated derivative.
  const std::vector<double> one(nx * ny, 1.0), zero(nx * ny, 0.0);
  expect_near_all(advection(f, one, zero, nx, ny, dx, dy), test::shifted(want_x, 0.0, -1.0), 1e-12, "u-advection");
  expect_near_all(advection(f, zero, one, nx, ny, dx, dy), test::shifted(want_y, 0.0, -1.0), 1e-12, "v-advection");
}

TEST(Dynamics, NarrowGridsTakeZeroOrForwardDifferences) {
  // One point wide: no x derivative. Two rows: the forward difference in both rows.
  const std::vector<double> column = {1.0, 4.0, 9.0};
  EXPECT_EQ(gradient_x(column, 1, 3, 10.0), std::vector<double>(3, 0.0));
  EXPECT_EQ(gradient_y(column, 3, 1, 10.0), std::vector<double>(3, 0.0));
  const std::vector<double> two_rows = {1.0, 2.0, 3.0, 5.0, 2.0, 0.0};  // nx = 3, ny = 2
  // First column: (5 - 1) / 2 = 2, repeated in the second row because both rows share the one
  // difference.
  EXPECT_EQ(gradient_y(two_rows, 3, 2, 2.0), (std::vector<double>{2.0, 0.0, -1.5, 2.0, 0.0, -1.5}));
  // The same six numbers as three rows of two: (2 - 1) / 0.5 = 2, (5 - 3) / 0.5 = 4, (0 - 2) / 0.5
  // = -4.
  EXPECT_EQ(gradient_x(two_rows, 2, 3, 0.5), (std::vector<double>{2.0, 2.0, 4.0, 4.0, -4.0, -4.0}));
  EXPECT_TRUE(gradient_x({}, 0, 0, 1.0).empty());
  // With nx = 0 the grid has no points whatever ny is, so empty inputs fit it.
  EXPECT_TRUE(advection({}, {}, {}, 0, 5, 1.0, 1.0).empty());
}

TEST(Dynamics, LengthsThatDoNotFitTheGridAreRefused) {
  const std::vector<double> f(12, 1.0), short_wind(11, 1.0);
  EXPECT_THROW(gradient_x(f, 5, 2, 1.0), std::invalid_argument);
  EXPECT_THROW(gradient_y(f, 4, 4, 1.0), std::invalid_argument);
  EXPECT_THROW(advection(f, short_wind, f, 4, 3, 1.0, 1.0), std::invalid_argument);
  EXPECT_THROW(advection(f, f, short_wind, 4, 3, 1.0, 1.0), std::invalid_argument);
  // huge * 3 does not fit in size_t, and the call must still refuse the 12 values.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_THROW(gradient_x(f, huge, 3, 1.0), std::invalid_argument);
}

}  // namespace
}  // namespace velmor::calc
