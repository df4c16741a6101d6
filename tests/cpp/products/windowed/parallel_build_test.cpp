#include "velmor/products/windowed/parallel_build.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace velmor::products
