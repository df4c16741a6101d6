#include "velmor/calc/grids/derived.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model_columns.hpp"
#include "../peer_kinematics.hpp"
#include "../peer_surface.hpp"
#include "velmor/calc/thermo.hpp"
#include "velmor/calc/wind.hpp"

namespace velmor::calc {
namespace {

// The model columns and peer values of the calculation tests.
using namespace test;

TEST(LiftedIndex, IsTheSurfaceParcelOfEveryColumnSpanning500Hpa) {
  const ModelColumn supercell = model_column(sounding("supercell"), "supercell");
  const std::vector<ModelColumn> cols = {
      supercell,
      model_column(sounding("capped"), "capped"),
      model_column(sounding("dry"), "dry"),
      changed(supercell, "ground at 480 hPa", [](ModelColumn& c) { c.psfc_pa = 48000.0; }),
      changed(supercell, "top at 550 hPa",
              [](ModelColumn& c) {
                for (double& p : c.p_pa) p = std::max(p, 55000.0 - 10.0 * p / 1000.0);
              }),
  };
  const Volume v = volume_of(cols, false);
  const auto li = compute_lifted_index(cols.size(), 1, v.volume(), v.surface());
  ASSERT_TRUE(li.has_value());
  // The surface-first column is the peer sounding: MetPy's lifted index within the Wobus fit.
  const char* names[] = {"supercell", "capped", "dry"};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& s = sounding(names[c]);
    EXPECT_NEAR((*li)[c], lifted_index_500(s.p_hpa, s.t_c, s.td_c), 1e-9) << names[c];
    EXPECT_NEAR((*li)[c], s.li, 0.45) << names[c];
  }
  EXPECT_TRUE(std::isnan((*li)[3]));
  EXPECT_TRUE(std::isnan((*li)[4]));
  Volume shared = volume_of(cols, true);
  EXPECT_EQ(compute_lifted_index(cols.size(), 1, shared.volume(), shared.surface()).error().field(),
            std::string("pressure_pa"));
}

// A column of the given heights (m) and temperatures (degC) above a 2 m temperature of 20 degC.
Volume lapse_column(std::vector<double> h, std::vector<double> t) {
  ModelColumn c{"", {}, t, {}, h, {}, {}, 100000.0, 293.15, 0.01, 0.0, 0.0};
  for (std::size_t k = 0; k < h.size(); ++k) {
    c.p_pa.push_back(100000.0 * std::exp(-h[k] / 8000.0));
    c.q.push_back(0.005);
    c.u.push_back(0.0);
    c.v.push_back(0.0);
  }
  return volume_of({c}, false);
}

double lapse_0_3(std::vector<double> h, std::vector<double> t) {
  const Volume v = lapse_column(std::move(h), std::move(t));
  return compute_lapse_rate_0_3km(1, 1, v.volume(), v.surface())->front();
}

TEST(LapseRate03, InterpolatesTheTemperatureAt3Km) {
  EXPECT_DOUBLE_EQ(lapse_0_3({1500.0, 4500.0}, {11.0, -7.0}), 6.0);  // T(3 km) = 2 degC
  EXPECT_DOUBLE_EQ(lapse_0_3({1000.0, 3000.0, 5000.0}, {14.0, 1.0, -11.0}), (20.0 - 1.0) / 3.0);
  EXPECT_TRUE(std::isnan(lapse_0_3({1000.0, 2999.0}, {14.0, 2.0})));
  EXPECT_TRUE(std::isnan(lapse_0_3({1000.0, kNaN, 4000.0}, {14.0, 2.0, -5.0})));
  EXPECT_TRUE(std::isnan(lapse_0_3({}, {})));
}

// Levels of dry air (no vapour, so the virtual temperature is the temperature) at these pressures
// (hPa), heights and temperatures.
double lapse_700_500(std::vector<double> p, std::vector<double> z, std::vector<double> t) {
  ModelColumn c{"", {}, t, std::vector<double>(p.size(), 0.0), z, {}, {}, 100000.0, 293.15, 0.0, 0.0, 0.0};
  for (double x : p) c.p_pa.push_back(x * 100.0);
  c.u = c.v = c.q;
  const Volume v = volume_of({c}, false);
  return compute_lapse_rate_700_500(1, 1, v.volume())->front();
}

TEST(LapseRate700500, VirtualTemperaturesOverTheLayerDepthInEitherOrder) {
  const std::vector<double> p = {800.0, 700.0, 600.0, 500.0, 400.0}, z = {2000.0, 3000.0, 4200.0, 5600.0, 7200.0},
                            t = {10.0, 4.0, -3.0, -11.0, -20.0};
  EXPECT_NEAR(lapse_700_500(p, z, t), 15.0 / 2.6, 1e-9);
  const auto rev = [](std::vector<double> v) { return std::vector<double>(v.rbegin(), v.rend()); };
  EXPECT_NEAR(lapse_700_500(rev(p), rev(z), rev(t)), lapse_700_500(p, z, t), 1e-12);
  // Ends between levels, linear in pressure: 700 hPa halfway between 750 and 650 hPa.
  EXPECT_NEAR(lapse_700_500({750.0, 650.0, 550.0, 450.0}, {2500.0, 3600.0, 4900.0, 6300.0}, {7.0, 0.5, -7.0, -15.0}),
              (3.75 - -11.0) / ((5600.0 - 3050.0) / 1000.0), 1e-9);
  EXPECT_TRUE(std::isnan(lapse_700_500({800.0, 700.0, 600.0}, {2000.0, 3000.0, 4200.0}, {10.0, 4.0, -3.0})));
  EXPECT_TRUE(std::isnan(lapse_700_500(p, {2000.0, 5600.0, 4200.0, 3000.0, 7200.0}, t)));  // 500 not above 700
  // The real sounding: a conditionally unstable mid-level layer.
  const Volume v = volume_of({model_column(sounding("supercell"), "")}, false);
  const double g = compute_lapse_rate_700_500(1, 1, v.volume())->front();
  EXPECT_GT(g, 5.0);
  EXPECT_LT(g, 9.8);
}

SurfaceInputs one_point(const std::vector<double>& values) {
  return {std::span(values).subspan(0, 1), std::span(values).subspan(1, 1), std::span(values).subspan(2, 1),
          std::span(values).subspan(3, 1), std::span(values).subspan(4, 1)};
}

TEST(SurfaceThermo, MatchesMetpyAtEveryPoint) {
  const auto& points = test::peer_surface_points();
  std::vector<double> psfc, t2, q2, u10, v10;
  for (const auto& p : points) {
    psfc.push_back(p.psfc_pa);
    t2.push_back(p.t2_k);
    q2.push_back(p.q2_kgkg);
    u10.push_back(p.u10_ms);
    v10.push_back(p.v10_ms);
  }
  const SurfaceInputs in{psfc, t2, q2, u10, v10};
  const auto f = fill_surface_thermo_fields(points.size(), 1, in);
  ASSERT_TRUE(f.has_value());
  for (std::size_t c = 0; c < points.size(); ++c) {
    const auto& p = points[c];
    const std::string at = "point " + std::to_string(c);
    // MetPy's vapour pressure takes epsilon 0.62196, ours 0.622.
    EXPECT_NEAR(f->dewpoint_2m_c[c], p.dewpoint_c, 2e-3) << at;
    EXPECT_NEAR(f->relative_humidity_2m_pct[c], p.rh_pct, 0.02) << at;
    EXPECT_NEAR(f->theta_e_2m_k[c], p.theta_e_k, 0.01) << at;
    EXPECT_NEAR(f->wetbulb_2m_c[c], p.wetbulb_c, 0.45) << at;  // the Wobus fit
    if (!std::isnan(p.heat_index_c)) {
      EXPECT_NEAR(f->heat_index_2m_c[c], p.heat_index_c, 0.01) << at;
    }
    EXPECT_NEAR(f->wind_chill_2m_c[c], p.wind_chill_c, 1e-9) << at;
    const double t = p.t2_k - 273.15;
    EXPECT_EQ(f->dewpoint_depression_2m_c[c], std::max(t - f->dewpoint_2m_c[c], 0.0)) << at;
    EXPECT_EQ(f->apparent_temperature_2m_c[c],
              wind::compute_apparent_temperature(t, f->relative_humidity_2m_pct[c], std::hypot(p.u10_ms, p.v10_ms)))
        << at;
    EXPECT_GE(f->fire_weather_composite[c], 0.0) << at;
    EXPECT_LE(f->fire_weather_composite[c], 100.0) << at;
  }
  // The last point is supersaturated: no depression, no deficit, RH above 100.
  const std::size_t last = points.size() - 1;
  EXPECT_EQ(f->dewpoint_depression_2m_c[last], 0.0);
  EXPECT_EQ(f->vpd_2m_hpa[last], 0.0);
  EXPECT_GT(f->relative_humidity_2m_pct[last], 100.0);

  // The point and single-field forms are the grids of the full set.
  const auto nine = surface_thermo_at_points(points.size(), 1, in);
  const auto tenth = surface_thermo_single_field(points.size(), 1, in);
  ASSERT_TRUE(nine && tenth);
  EXPECT_EQ(nine->dewpoint_2m_c, f->dewpoint_2m_c);
  EXPECT_EQ(nine->vpd_2m_hpa, f->vpd_2m_hpa);
  EXPECT_EQ(nine->wind_chill_2m_c, f->wind_chill_2m_c);
  EXPECT_EQ(*tenth, f->apparent_temperature_2m_c);
}

TEST(SurfaceThermo, HeatIndexWindChillAndFireWeatherRules) {
  // Below 80 degF the simple form averaged with the temperature: 69.05 and 69.525 degF at 70 degF, 50 %.
  EXPECT_NEAR(wind::heat_index_f(70.0, 50.0), 69.525, 1e-12);
  // 90 degF at 10 %: the regression with the dry adjustment.
  const double tf = 90.0, rh = 10.0;
  const double regression = -42.379 + 2.04901523 * tf + 10.14333127 * rh - 0.22475541 * tf * rh - 0.00683783 * tf * tf -
                            0.05481717 * rh * rh + 0.00122874 * tf * tf * rh + 0.00085282 * tf * rh * rh -
                            0.00000199 * tf * tf * rh * rh;
  EXPECT_NEAR(wind::heat_index_f(tf, rh), regression - 0.25 * 3.0 * std::sqrt(12.0 / 17.0), 1e-9);
  // Wind chill everywhere, calm air included.
  EXPECT_NEAR(wind::wind_chill_c(30.0, 0.0), 13.12 + 0.6215 * 30.0, 1e-12);
  EXPECT_TRUE(std::isfinite(wind::wind_chill_c(30.0, 10.0)));  // no validity limits

  // A NaN humidity: a very dry but finite dew point.
  const std::vector<double> dry = {100000.0, 300.0, kNaN, 3.0, 4.0};
  const auto d = fill_surface_thermo_fields(1, 1, one_point(dry));
  EXPECT_LT(d->dewpoint_2m_c[0], -100.0);
  EXPECT_TRUE(std::isfinite(d->relative_humidity_2m_pct[0]));
  // A NaN temperature: no humidity, so the Fosberg index is undamped (eta = 1) and the deficit 0;
  // the composite is half the Fosberg index at 10 m/s.
  const std::vector<double> no_t = {100000.0, kNaN, 0.01, 6.0, 8.0};
  const double mph = 10.0 * 2.2369362920544;
  EXPECT_NEAR(fill_surface_thermo_fields(1, 1, one_point(no_t))->fire_weather_composite[0],
              0.5 * std::sqrt(mph * mph + 1.0) * 10.0 / 3.0, 1e-9);
  // A gale over hot dry ground: both terms limited to 100 before the mean.
  const std::vector<double> gale = {100000.0, 318.15, 0.001, 60.0, 0.0};
  EXPECT_EQ(fill_surface_thermo_fields(1, 1, one_point(gale))->fire_weather_composite[0], 100.0);

  const std::vector<double> short_q;
  SurfaceInputs bad = one_point(gale);
  bad.q2_kgkg = short_q;
  bad.v10_ms = short_q;
  EXPECT_EQ(surface_thermo_at_points(1, 1, bad).error(), CalcError::length_mismatch("q2_kgkg", 1, 0));
}

TEST(TemperatureAdvection, IsTheAdvectionOfTheLevel) {
  const auto& c = test::peer_advection();
  const auto r = compute_temperature_advection({c.field, c.u_ms, c.v_ms, c.nx, c.ny, c.dx_m, c.dy_m});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), c.advection.size());
  for (std::size_t i = 0; i < r->size(); ++i) EXPECT_NEAR((*r)[i], c.advection[i], 1e-15) << i;
  const std::span<const double> u(c.u_ms);
  EXPECT_EQ(compute_temperature_advection({c.field, u.first(3), {}, c.nx, c.ny, c.dx_m, c.dy_m}).error(),
            CalcError::length_mismatch("u_2d_ms", c.nx * c.ny, 3));
}

TEST(TemperatureAdvection, TakesOneXSpacingPerRowWhenGiven) {
  const auto& c = test::peer_advection();
  // Every row at the mean spacing is the scalar road; a row twice as wide halves its x term.
  std::vector<double> rows(c.ny, c.dx_m);
  const auto same = compute_temperature_advection({c.field, c.u_ms, c.v_ms, c.nx, c.ny, c.dx_m, c.dy_m, rows});
  const auto scalar = compute_temperature_advection({c.field, c.u_ms, c.v_ms, c.nx, c.ny, c.dx_m, c.dy_m});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *scalar);
  const std::vector<double> calm(c.nx * c.ny, 0.0);
  rows[0] = 2 * c.dx_m;
  const auto x_only = compute_temperature_advection({c.field, c.u_ms, calm, c.nx, c.ny, c.dx_m, c.dy_m, {}});
  const auto wide = compute_temperature_advection({c.field, c.u_ms, calm, c.nx, c.ny, c.dx_m, c.dy_m, rows});
  for (std::size_t i = 0; i < c.nx; ++i) EXPECT_NEAR((*wide)[i], (*x_only)[i] / 2, 1e-18) << i;
  for (std::size_t i = c.nx; i < c.nx * c.ny; ++i) EXPECT_EQ((*wide)[i], (*x_only)[i]) << i;
  const std::span<const double> few(rows.data(), c.ny - 1);
  EXPECT_EQ(compute_temperature_advection({c.field, c.u_ms, c.v_ms, c.nx, c.ny, c.dx_m, c.dy_m, few}).error(),
            CalcError::length_mismatch("dx_row_m", c.ny, c.ny - 1));
}

}  // namespace
}  // namespace velmor::calc
