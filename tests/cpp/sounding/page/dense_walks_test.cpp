// What the analysis and the page cost on one-second radiosonde columns whose winds are lost
// over nearly the whole ascent, or whose levels mostly carry a height and no pressure (an IGRA2
// file's wind levels): the masked lookups and the layer means' bracket searches, counted, grow
// with the levels and not with their square.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/calc/ecape.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/level_search.hpp"
#include "velmor/sounding/page/compositor.hpp"
#include "velmor/sounding/page/table_rows.hpp"
#include "velmor/sounding/params/downdraft.hpp"
#include "velmor/sounding/params/lift.hpp"
#include "velmor/sounding/profile.hpp"
#include "velmor/sounding/render/skewt.hpp"

namespace velmor::sounding {
namespace {

struct Column {
  std::vector<double> p, z, t, td, u, v, w;
  ColumnMetadata meta;
  ColumnInput input() const { return {p, z, t, td, u, v, w, meta}; }
};

enum class Loss { Winds, Pressures };

// 1000 to 100 hPa in ln p, a moist boundary layer under a steep lapse rate and a veering wind.
// Loss::Winds keeps the winds of the lowest and highest ten levels only; Loss::Pressures keeps
// the pressures (and temperatures and dew points) of the lowest and highest sixteenth, so that
// every downdraft layer of the lowest levels reaches into the run of levels between.
Column radiosonde(std::size_t levels, Loss loss) {
  Column c;
  for (std::size_t i = 0; i < levels; ++i) {
    const double p = 1000.0 * std::pow(0.1, double(i) / double(levels - 1));
    const double z = 8000.0 * std::log(1000.0 / p);
    const bool keep_wind = loss != Loss::Winds || i < 10 || i + 10 >= levels;
    const bool keep_pressure = loss != Loss::Pressures || i < levels / 16 || i + levels / 16 >= levels;
    c.p.push_back(keep_pressure ? p : -9999.0);
    c.z.push_back(z);
    c.t.push_back(keep_pressure ? std::max(28.0 - 7.5 * z / 1000.0, -60.0) : -9999.0);
    c.td.push_back(keep_pressure ? std::max((z < 1500 ? 20.0 : 12.0) - 6.5 * z / 1000.0, -70.0) : -9999.0);
    c.u.push_back(keep_wind ? 2.0 + 30.0 * z / 16000.0 : -9999.0);
    c.v.push_back(keep_wind ? 10.0 * std::sin(z / 4000.0) : -9999.0);
  }
  return c;
}

struct Steps {
  std::size_t analysis = 0, page = 0, downdraft = 0, layer_means = 0;
};

Steps count_steps(std::size_t levels, Loss loss) {
  const Column c = radiosonde(levels, loss);
  detail::masked_steps = 0;
  calc::detail::layer_mean_steps = 0;
  const auto a = analyze_sounding_column(c.input());
  EXPECT_TRUE(a.has_value());
  if (!a) return {};
  Steps s;
  s.analysis = detail::masked_steps;
  s.layer_means = calc::detail::layer_mean_steps;
  detail::masked_steps = 0;
  (void)compose_sounding_page(a->profile, a->parameters, a->ecape);
  s.page = detail::masked_steps;
  const SoundingProfile& pr = a->profile;
  const ParcelEnvironment env = new_parcel_environment(pr.pres, pr.hght, pr.tmpc, pr.dwpc, pr.sfc);
  detail::masked_steps = 0;
  EXPECT_FALSE(std::isnan(downdraft_cape(env).dcape));
  s.downdraft = detail::masked_steps;
  return s;
}

// Four times the levels cost at most half as much again per level (a binary search's log n):
// a walk across the gap at each lookup would cost four times as much per level.
TEST(DenseColumns, WalksGrowWithTheLevelsNotTheirSquare) {
  constexpr std::size_t kFew = 4000, kMany = 16000;
  for (const Loss loss : {Loss::Winds, Loss::Pressures}) {
    SCOPED_TRACE(loss == Loss::Winds ? "winds lost" : "pressures lost");
    const Steps few = count_steps(kFew, loss);
    const Steps many = count_steps(kMany, loss);
    const auto per_level_grows_linearly = [&](std::size_t a, std::size_t b) {
      return double(b) / double(kMany) <= 1.5 * double(a) / double(kFew) + 1.0;
    };
    EXPECT_TRUE(per_level_grows_linearly(few.analysis, many.analysis)) << few.analysis << " " << many.analysis;
    EXPECT_TRUE(per_level_grows_linearly(few.page, many.page)) << few.page << " " << many.page;
    EXPECT_TRUE(per_level_grows_linearly(few.downdraft, many.downdraft)) << few.downdraft << " " << many.downdraft;
    EXPECT_TRUE(per_level_grows_linearly(few.layer_means, many.layer_means))
        << few.layer_means << " " << many.layer_means;
  }
}

// The page draws the parcels, downdraft and inflow layer the analysis holds: drawing it reads
// no saturated adiabat and lifts no parcel, and its diagram is, to the pixel, the one drawn
// from parcels it lifted itself, on a dense column, one with its winds lost and one without dew
// points above the ground (no downdraft).
TEST(DenseColumns, ThePageLiftsNoParcelOfItsOwn) {
  Column dry = radiosonde(300, Loss::Winds);
  for (std::size_t i = 1; i < dry.td.size(); ++i) dry.td[i] = -9999.0;
  Column dense = radiosonde(3000, Loss::Winds);
  for (std::size_t i = 0; i < dense.u.size(); ++i) dense.u[i] = dense.v[i] = 5.0 + 0.01 * double(i % 700);
  const Column columns[] = {dense, radiosonde(3000, Loss::Winds), dry};
  for (const Column& c : columns) {
    SCOPED_TRACE(c.p.size());
    const auto a = analyze_sounding_column(c.input());
    ASSERT_TRUE(a.has_value());
    detail::adiabat_reads = 0;
    detail::lifted_levels = 0;
    detail::bracket_levels = 0;
    const std::vector<std::uint8_t> png = render_sounding_image(*a);
    EXPECT_FALSE(png.empty());
    EXPECT_EQ(detail::adiabat_reads + detail::lifted_levels + detail::bracket_levels, 0u);
    const SoundingParameters& prm = a->parameters;
    const SkewtParcels parcels{prm.surface_based,
                               prm.mixed_layer,
                               prm.most_unstable,
                               prm.downdraft,
                               {prm.effective_inflow_bottom, prm.effective_inflow_top}};
    const SoundingCanvas drawn = render_skewt(a->profile, parcels, 1680, 1120);
    const SoundingCanvas lifted = render_skewt(a->profile, 1680, 1120);
    EXPECT_TRUE(drawn.pixels == lifted.pixels);
  }
}

// The tabled lookups give the search's answers to the bit, inside the gaps and between them.
TEST(DenseColumns, TabledLookupsEqualTheSearch) {
  const auto a = analyze_sounding_column(radiosonde(2000, Loss::Pressures).input());
  ASSERT_TRUE(a.has_value());
  const SoundingProfile& pr = a->profile;
  const ParcelEnvironment env = new_parcel_environment(pr.pres, pr.hght, pr.tmpc, pr.dwpc, pr.sfc);
  const EnvInterpolator t_at(env, env.tmpc), td_at(env, env.dwpc);
  const PressureInterpolator u_at(pr.pres, pr.u);
  for (double p = 1001.0; p > 99.0; p -= 0.37) {
    const double t = env_interp(env, env.tmpc, p), td = env_interp(env, env.dwpc, p);
    const double u = interp_at_pressure(pr.pres, pr.u, p);
    EXPECT_TRUE(t == t_at(p) || (std::isnan(t) && std::isnan(t_at(p)))) << p;
    EXPECT_TRUE(td == td_at(p) || (std::isnan(td) && std::isnan(td_at(p)))) << p;
    EXPECT_TRUE(u == u_at(p) || (std::isnan(u) && std::isnan(u_at(p)))) << p;
  }
}

// The deep shear's largest pair, tried on the corners of the high winds only, is the largest of
// every pair of a one-second radiosonde's noisy winds.
TEST(DenseColumns, DeepShearMaxIsTheLargestOfEveryPair) {
  Column c = radiosonde(6000, Loss::Winds);
  for (std::size_t i = 0; i < c.u.size(); ++i) {
    c.u[i] = 2.0 + 30.0 * c.z[i] / 16000.0 + 3.0 * std::sin(1.7 * double(i));
    c.v[i] = 10.0 * std::sin(c.z[i] / 4000.0) + 3.0 * std::cos(2.3 * double(i));
  }
  const auto a = analyze_sounding_column(c.input());
  ASSERT_TRUE(a.has_value());
  const SoundingProfile& pr = a->profile;
  double best = 0.0;
  const double zs = pr.hght[pr.sfc];
  for (std::size_t i = 0; i < pr.size(); ++i) {
    if (!(pr.hght[i] - zs >= 0.0 && pr.hght[i] - zs <= 1000.0)) continue;
    for (std::size_t j = 0; j < pr.size(); ++j) {
      if (!(pr.hght[j] - zs >= 6000.0 && pr.hght[j] - zs <= 10000.0)) continue;
      const double du = pr.u[j] - pr.u[i], dv = pr.v[j] - pr.v[i];
      best = std::max(best, std::sqrt(du * du + dv * dv) * kKnotsToMsComposite);
    }
  }
  EXPECT_GT(best, 0.0);
  EXPECT_EQ(deep_shear_max_ms(pr), best);
}

}  // namespace
}  // namespace velmor::sounding
