#include "velmor/products/windowed/parallel_build.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace velmor::products {
namespace {

using P = WindowedProduct;

core::LatLonGrid grid() {
  return *core::new_lat_lon_grid(3, 2, {40, 40, 40, 41, 41, 41}, {-100, -99, -98, -100, -99, -98});
}
WindowFieldList one_hour(double v) { return WindowFieldList{{WindowField{1, std::vector<double>(6, v)}}}; }

// Each product of a parallel build equals, bit for bit, the product built alone from the same
// input (`shared` with each product's index and kind); failures carry the same texts.
void expect_equal_to_single_builds(const WindowedBuildResults& r, const std::vector<P>& products,
                                   const WindowedBuildInput& shared) {
  const std::size_t n = shared.grid->nx() * shared.grid->ny();
  std::size_t built = 0;
  for (std::size_t i = 0; i < products.size(); ++i) {
    WindowedBuildInput input = shared;
    input.index = i;
    input.kind = products[i];
    const WindowedBuildOutcome one = build_windowed_product(input);
    if (const auto* f = std::get_if<WindowedBuildFailed>(&one)) {
      const auto it = std::find_if(r.failures.begin(), r.failures.end(), [&](const auto& x) { return x.index == i; });
      ASSERT_NE(it, r.failures.end()) << windowed_product_slug(products[i]);
      EXPECT_EQ(it->message, f->message);
      continue;
    }
    const BuiltWindowedProduct& want = std::get<WindowedBuilt>(one).product;
    ASSERT_LT(built, r.built.size());
    const WindowedBuilt& got = r.built[built++];
    ASSERT_EQ(got.index, i);
    EXPECT_EQ(got.product.title, want.title);
    EXPECT_EQ(got.product.description, want.description);
    EXPECT_EQ(got.product.hours, want.hours);
    EXPECT_EQ(got.product.window_hours, want.window_hours);
    EXPECT_EQ(got.product.field.units, want.field.units);
    ASSERT_EQ(got.product.field.values.size(), n);
    EXPECT_EQ(std::memcmp(got.product.field.values.data(), want.field.values.data(), n * sizeof(float)), 0)
        << windowed_product_slug(products[i]);
  }
  EXPECT_EQ(built, r.built.size());
}

// The catalogue's 2 m statistic products, or all the others.
std::vector<P> catalogue_products(bool two_metre) {
  std::vector<P> out;
  for (P p : all_windowed_products())
    if (surface_statistic_of(p).has_value() == two_metre) out.push_back(p);
  return out;
}

// Every product of F048 built on three workers.
std::expected<WindowedBuildResults, std::string> build_on_three_workers(
    const std::vector<P>& products, const core::LatLonGrid& g, const WindowListHours& apcp, const WindowListHours& wind,
    const SnapshotHours& snapshot, const WindowListHours& uh) {
  ::setenv("VELMOR_RENDER_THREADS", "3", 1);
  auto r = build_windowed_products_parallel(products, 48, g, apcp, wind, snapshot, uh);
  ::unsetenv("VELMOR_RENDER_THREADS");
  return r;
}

TEST(WindowedParallelBuild, RequestOrderWithFailuresApartOnAnyWorkerCount) {
  const core::LatLonGrid g = grid();
  WindowListHours apcp, uh, wind;
  for (std::uint16_t h = 1; h <= 3; ++h) {
    apcp.emplace(h, one_hour(25.4 * h));
    wind.emplace(h, one_hour(10.0 * h));
  }
  uh.emplace(3, std::unexpected(std::string("hour 3 fetch failed: 404")));
  const std::vector<P> products = {P::QpfTotal, P::Uh25km1h, P::Wind10mRunMax, P::Qpf1h, P::Uh25km3h};
  for (const char* threads : {"1", "2", "8"}) {
    ::setenv("VELMOR_RENDER_THREADS", threads, 1);
    auto r = build_windowed_products_parallel(products, 3, g, apcp, wind, {}, uh);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->built.size(), 3u) << threads;
    EXPECT_EQ(r->built[0].kind, P::QpfTotal);
    EXPECT_EQ(r->built[0].index, 0u);
    EXPECT_FLOAT_EQ(r->built[0].product.field.values[0], 6.0f);  // 1 + 2 + 3 inches
    EXPECT_EQ(r->built[1].kind, P::Wind10mRunMax);
    EXPECT_EQ(r->built[2].kind, P::Qpf1h);
    ASSERT_EQ(r->failures.size(), 2u);
    EXPECT_EQ(r->failures[0].index, 1u);
    EXPECT_EQ(r->failures[0].message, "hour 3 fetch failed: 404");
    EXPECT_EQ(r->failures[1].index, 4u);
  }
  ::unsetenv("VELMOR_RENDER_THREADS");
  auto none = build_windowed_products_parallel({}, 3, g, apcp, wind, {}, uh);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->built.empty());
  EXPECT_TRUE(none->failures.empty());

  // A thread that cannot start ends the call with the system's text.
  const std::vector<IndexedWindowedProduct> indexed = {{0, P::Qpf1h}, {1, P::Qpf1h}};
  const WorkerThreadStarter refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto refused = build_indexed_windowed_products(indexed, 3, g, WindowedBuildMaps{&apcp, &wind, nullptr, &uh}, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("failed to spawn thread: ", 0), 0u) << refused.error();
}

// The 2 m products a batch makes in one pass equal, bit for bit, those built one at a time:
// missing values, ties of signed zeros, RH past its range, hours whose VPD comes from the
// dewpoint, and a grid larger than one block of the pass. A product with a gap in its hours
// still fails with its own text while the others are made.
TEST(WindowedParallelBuild, TwoMetreProductsOfOnePassEqualSingleBuilds) {
  const std::size_t nx = 700, ny = 3, n = nx * ny;
  std::vector<float> lat(n, 40.0f), lon(n, -100.0f);
  const core::LatLonGrid g = *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SnapshotHours snapshot;
  for (std::uint16_t h = 1; h <= 48; ++h) {
    HrrrSurfaceSnapshotDecode s{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      const double x = std::sin(0.37 * double(i) + 0.71 * h);
      (*s.temperature_2m)[i] = i % 7 == 0 ? 273.15 : 280.0 + 12.0 * x;
      (*s.relative_humidity_2m)[i] = 50.0 + 60.0 * x;
      (*s.dewpoint_2m)[i] = 275.0 + 9.0 * std::cos(0.23 * double(i) + h);
      if (i % 11 == 3) (*s.temperature_2m)[i] = nan;          // missing now and then
      if (i % 13 == 5 && h <= 30) (*s.dewpoint_2m)[i] = nan;  // missing through day 1
      if (i == 9) (*s.relative_humidity_2m)[i] = h % 2 ? -0.0 : 0.0;
      if (i == 10) (*s.temperature_2m)[i] = nan;  // missing in every hour
    }
    if (h % 5 == 0 && h < 24) s.relative_humidity_2m.reset();  // VPD from the dewpoint
    snapshot.emplace(h, std::move(s));
  }
  snapshot[40]->dewpoint_2m.reset();  // a gap for the dewpoint of hours 25-48, VPD keeps RH
  const std::vector<P> products = catalogue_products(true);
  const WindowListHours none;
  auto r = build_on_three_workers(products, g, none, none, snapshot, none);
  ASSERT_TRUE(r) << r.error();
  // RH over 0-24 and 0-48 lacks F005, the dewpoint over 24-48 and 0-48 lacks F040.
  ASSERT_EQ(r->failures.size(), 12u);
  expect_equal_to_single_builds(*r, products, {&g, &none, &none, &none, &snapshot, 0, 48, P::Qpf1h});
}

// The precipitation sums and the updraft-helicity and wind maxima a batch folds in one pass
// equal those built one at a time, bit for bit: missing values, ties of signed zeros, values
// in every hour missing, sums that another order of addition would change, and a grid larger
// than one block. The direct products (one field as it is) and a product whose hours have a
// gap are built alone, the latter failing with its own text.
TEST(WindowedParallelBuild, HourlyProductsOfOnePassEqualSingleBuilds) {
  const std::size_t nx = 700, ny = 3, n = nx * ny;
  std::vector<float> lat(n, 40.0f), lon(n, -100.0f);
  const core::LatLonGrid g = *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WindowListHours apcp, uh, wind;
  for (std::uint16_t h = 1; h <= 48; ++h) {
    std::vector<double> a(n), u(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = std::sin(0.37 * double(i) + 0.71 * h);
      a[i] = 0.1 + std::fabs(x) / 3.0;
      if (i % 17 == 1) a[i] = h == 25 ? 1.0 : h == 30 ? 1e17 : h == 40 ? -1e17 : 0.0;  // 0 in order, 1 reversed
      u[i] = i % 5 == 0 ? 40.0 : 100.0 * x;
      w[i] = 12.0 + 8.0 * std::cos(0.19 * double(i) + h);
      if (i % 11 == 3) u[i] = w[i] = nan;
      if (i == 9) u[i] = w[i] = h % 2 ? -0.0 : 0.0;
      if (i == 10) a[i] = u[i] = w[i] = nan;
    }
    apcp.emplace(h, WindowFieldList{{WindowField{1, std::move(a)}}});
    uh.emplace(h, WindowFieldList{{WindowField{1, std::move(u)}}});
    wind.emplace(h, WindowFieldList{{WindowField{1, std::move(w)}}});
  }
  uh[20]->fields[0].window_hours = 2;  // no 1-hour field: the run maximum fails, the 3-hour one not
  const std::vector<P> products = catalogue_products(false);
  const SnapshotHours none;
  auto r = build_on_three_workers(products, g, apcp, wind, none, uh);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->failures.size(), 1u);
  EXPECT_EQ(r->failures[0].message, "native UH F020 missing 1-hour max field");
  EXPECT_EQ(r->built.size(), products.size() - 1);
  expect_equal_to_single_builds(*r, products, {&g, &apcp, &wind, &uh, &none, 0, 48, P::Qpf1h});
}

}  // namespace
}  // namespace velmor::products
