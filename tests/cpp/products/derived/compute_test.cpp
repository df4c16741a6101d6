/*
 * Runs the derived-field computation on small synthetic bundles and checks which kernels run,
 * which output slots get filled, how units are converted and which message ends a failing call.
 * Some tests inject a kernel table through the options argument, either the default kernels
 * wrapped in counters or stubs returning constants. Failure cases mostly copy the fixture's valid
 * bundles and damage one field. The last test compares advection with MetPy in a Python
 * subprocess.
 */
#include "velmor/products/derived/compute.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bundles.hpp"
#include "velmor/calc/grids/derived.hpp"
#include "velmor/products/derived/compute_inputs.hpp"

namespace velmor::products {
namespace {

using O = DerivedOutput;
using R = DerivedRecipe;
using Rs = std::vector<R>;
using V = std::vector<double>;

// The real kernels, each call counted by name.
struct CountingKernels {
  // An entry appears on the first call, so a kernel that never ran is absent rather than zero.
  // Comparing the whole map therefore also proves that no other counted kernel was called.
  std::map<std::string, int> calls;
  DerivedKernels k;
  CountingKernels() {
    const DerivedKernels& d = default_derived_kernels();
    // Wrapped by hand because the parcel kind belongs in the count: kind sb is recorded as
    // cape_cin_sb. Like the wrappers from count(), this lambda holds a pointer to the object,
    // which must stay alive and in place while k is used; the kernels of a copy would still count
    // into the original.
    k.cape_cin = [this, d](std::size_t nx, std::size_t ny, const calc::VolumeInputs& v, const calc::SurfaceInputs& s,
                           std::string_view kind) {
      ++calls["cape_cin_" + std::string(kind)];
      return d.cape_cin(nx, ny, v, s, kind);
    };
    k.dcape = count("dcape", d.dcape);
    k.lifted_index = count("lifted_index", d.lifted_index);
    k.lapse_rate_0_3km = count("lapse_rate_0_3km", d.lapse_rate_0_3km);
    k.lapse_rate_700_500 = count("lapse_rate_700_500", d.lapse_rate_700_500);
    k.surface_thermo = count("surface_thermo", d.surface_thermo);
    k.shear_0_1km = count("shear_0_1km", d.shear_0_1km);
    k.shear_0_6km = count("shear_0_6km", d.shear_0_6km);
    k.srh_0_1km = count("srh_0_1km", d.srh_0_1km);
    k.srh_0_3km = count("srh_0_3km", d.srh_0_3km);
    k.ehi = count("ehi", d.ehi);
    k.stp_fixed = count("stp_fixed", d.stp_fixed);
    k.scp_effective = count("scp_effective", d.scp_effective);
    k.temperature_advection = count("temperature_advection", d.temperature_advection);
    k.grid_spacing = count("grid_spacing", d.grid_spacing);
  }
  // Returns the wrapper converted to the member's own type F, so it can be assigned straight back
  // to k. The name is kept as a bare pointer, which works because callers pass string literals.
  template <class F>
  F count(const char* name, F f) {
    return [this, name, f](auto&&... a) {
      ++calls[name];
      return f(std::forward<decltype(a)>(a)...);
    };
  }
};

std::vector<std::size_t> slots(const DerivedComputedFields& f) {
  std::vector<std::size_t> out;
  for (O o : f.present()) out.push_back(static_cast<std::size_t>(o));
  return out;
}

class DerivedCompute : public ::testing::Test {
 protected:
  SurfaceFields s_ = test::surface_bundle(4, 3);
  PressureFields p_ = test::pressure_bundle(4, 3);
};

TEST_F(DerivedCompute, EachIntermediateRunsOnceWhateverTheRecipesThatShareIt) {
  CountingKernels counting;
  // Sbcape is listed twice and Sbcin needs the same parcel, yet one sb call is expected. The 0-6
  // km shear likewise serves its own recipe, STP and SCP, while ehi and temperature_advection run
  // twice because two layers and two pressure levels are asked for.
  const Rs recipes = {R::Sbcape,
                      R::Sbcape,
                      R::Sbcin,
                      R::StpFixed,
                      R::Ehi01km,
                      R::Ehi03km,
                      R::BulkShear06km,
                      R::ScpMu03km06kmProxy,
                      R::Vpd2m,
                      R::WindChill2m,
                      R::Mucape,
                      R::TemperatureAdvection700mb,
                      R::TemperatureAdvection850mb};
  const auto r = compute_derived_fields(s_, p_, recipes, {.kernels = &counting.k});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(counting.calls, (std::map<std::string, int>{{"cape_cin_sb", 1},
                                                        {"cape_cin_mu", 1},
                                                        {"ehi", 2},
                                                        {"grid_spacing", 1},
                                                        {"scp_effective", 1},
                                                        {"shear_0_6km", 1},
                                                        {"srh_0_1km", 1},
                                                        {"srh_0_3km", 1},
                                                        {"stp_fixed", 1},
                                                        {"surface_thermo", 1},
                                                        {"temperature_advection", 2}}));
  // Kinematics alone build neither parcels nor the pressure volume's users.
  CountingKernels wind;
  ASSERT_TRUE(compute_derived_fields(s_, p_, Rs{R::BulkShear01km, R::Srh03km}, {.kernels = &wind.k}));
  EXPECT_EQ(wind.calls, (std::map<std::string, int>{{"shear_0_1km", 1}, {"srh_0_3km", 1}}));
}

TEST_F(DerivedCompute, RecipesSetExactlyTheirSlots) {
  struct Case {
    Rs recipes;
    std::vector<std::size_t> expected;
  };
  // Slots include the intermediates a recipe pulls in, not just its own result: StpFixed fills 27
  // but also the parcel slots 0 to 2, the shear in 22 and the helicity in 23. Sbecape and EcapeStp
  // fill nothing and raise no error.
  const std::vector<Case> cases = {
      {{}, {}},
      {{R::Sbecape, R::EcapeStp}, {}},
      {{R::StpFixed}, {0, 1, 2, 22, 23, 27}},
      {{R::Ehi03km}, {0, 1, 2, 24, 26}},
      {{R::ThetaE2m10mWinds}, {8, 16, 17}},
      {{R::Vpd2m, R::Sbecape}, {9}},
      {{R::Mlcin}, {3, 4}},
      {{R::ScpMu03km06kmProxy}, {5, 6, 22, 24, 28}},
      {{R::Dcape, R::LiftedIndex, R::LapseRate700500, R::LapseRate03km}, {7, 18, 19, 20}},
      {{R::TemperatureAdvection850mb}, {30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    const auto r = compute_derived_fields(s_, p_, c.recipes);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(slots(*r), c.expected);
    for (O o : r->present()) EXPECT_EQ((*r)[o]->size(), 12u) << derived_output_name(o);
  }
  const auto theta = compute_derived_fields(s_, p_, Rs{R::ThetaE2m10mWinds});
  EXPECT_EQ(*(*theta)[O::SurfaceU10Ms], s_.u10_ms);
  EXPECT_EQ(*(*theta)[O::SurfaceV10Ms], s_.v10_ms);
  EXPECT_EQ(derived_output_name(O::TemperatureAdvection850mbCph), "temperature_advection_850mb_cph");
  EXPECT_EQ(derived_output_name(O::ScpMu03km06kmProxy), "scp_mu_03km_06km_proxy");
}

TEST_F(DerivedCompute, UnitConversionsOfShearAndAdvection) {
  // Constant kernels isolate the scaling applied after them, whatever the bundles hold.
  DerivedKernels k = default_derived_kernels();
  k.shear_0_1km = k.shear_0_6km = [](const calc::WindVolumeInputs& w) { return calc::Grid(w.nx * w.ny, 10.0); };
  k.temperature_advection = [](const calc::AdvectionInputs& a) { return calc::Grid(a.nx * a.ny, 0.001); };
  const auto r = compute_derived_fields(s_, p_, Rs{R::BulkShear01km, R::BulkShear06km, R::TemperatureAdvection700mb},
                                        {.kernels = &k});
  ASSERT_TRUE(r.has_value());
  // 10 m/s times 1.9438445 gives 19.438445 kt.
  for (O o : {O::Shear01kmKt, O::Shear06kmKt}) EXPECT_NEAR((*(*r)[o])[0], 19.438445, 1e-12);
  // 0.001 degrees per second times 3600 gives 3.6 degrees per hour.
  EXPECT_NEAR((*(*r)[O::TemperatureAdvection700mbCph])[5], 3.6, 1e-12);
}

TEST_F(DerivedCompute, FailuresEndTheCallWithTheFirstMessage) {
  const auto text = [](const auto& r) { return r.has_value() ? std::string("ok") : r.error().message(); };
  // The shape is checked even though the recipe list is empty and nothing would be computed.
  SurfaceFields empty = s_;
  empty.nx = 0;
  EXPECT_EQ(text(compute_derived_fields(empty, p_, Rs{})), "invalid grid shape: nx=0, ny=3");
  // A bundle without levels fails differently by route: the wind volume stops at its level count,
  // while advection looks for its pressure slice and reports that as absent.
  PressureFields no_levels;
  EXPECT_EQ(text(compute_derived_fields(s_, no_levels, Rs{R::Srh01km})), "length mismatch for nz: expected 1, got 0");
  EXPECT_EQ(text(compute_derived_fields(s_, no_levels, Rs{R::TemperatureAdvection850mb})),
            "missing 850 mb temperature slice in HRRR pressure bundle");
  // The 700 mb slice is still there, but the recipe that could be computed does not rescue the
  // call: one absent slice fails the whole list.
  PressureFields no_850 = p_;
  no_850.pressure_levels_hpa[2] = 875.0;
  EXPECT_EQ(text(compute_derived_fields(s_, no_850, Rs{R::TemperatureAdvection700mb, R::TemperatureAdvection850mb})),
            "missing 850 mb temperature slice in HRRR pressure bundle");
  // Twelve cells on nine levels need 108 temperatures; dropping one leaves 107.
  PressureFields short_t = p_;
  short_t.temperature_c_3d.pop_back();
  EXPECT_EQ(text(compute_derived_fields(s_, short_t, Rs{R::Sbcape})),
            "length mismatch for temperature_c: expected 108, got 107");
  // Bundle arrays shorter than the grid the bundle declares: a grid-shape error, never a read
  // past their end.
  PressureFields short_gh = p_;
  short_gh.gh_m_3d.resize(50);
  EXPECT_EQ(text(compute_derived_fields(s_, short_gh, Rs{R::Srh01km})), "invalid grid shape: nx=4, ny=3");
  SurfaceFields short_orog = s_;
  short_orog.orog_m.resize(5);
  EXPECT_EQ(text(compute_derived_fields(short_orog, p_, Rs{R::Sbcape})), "invalid grid shape: nx=4, ny=3");
  SurfaceFields short_lat = s_;
  short_lat.lat.resize(5);
  EXPECT_EQ(text(compute_derived_fields(short_lat, p_, Rs{R::TemperatureAdvection700mb})),
            "invalid grid shape: nx=4, ny=3");
  // A single column has no east-west neighbour to measure a spacing from, so advection ends with a
  // spacing error although the grid has twelve cells like the others.
  SurfaceFields line = test::surface_bundle(1, 12);
  EXPECT_EQ(text(compute_derived_fields(line, test::pressure_bundle(1, 12), Rs{R::TemperatureAdvection700mb})),
            "length mismatch for grid_spacing: expected 4, got 12");
}

TEST_F(DerivedCompute, SurfaceOnlyComputationFillsTheSameTwoMetreRecord) {
  const auto text = [](const auto& r) { return r.has_value() ? std::string("ok") : r.error().message(); };
  // One pressure-dependent recipe rejects the whole list, even beside a 2 m one. The bundle here
  // holds no data and the recipe message still comes first, so the recipe check precedes the shape
  // check.
  for (const Rs& bad : {Rs{R::WindChill2m, R::LiftedIndex}, Rs{R::TemperatureAdvection850mb}}) {
    SurfaceFields empty;
    EXPECT_EQ(text(compute_surface_derived_fields(empty, bad)),
              "surface-only derived compute received a pressure-dependent recipe");
  }
  SurfaceFields empty = s_;
  empty.ny = 0;
  EXPECT_EQ(text(compute_surface_derived_fields(empty, Rs{})), "invalid grid shape: nx=4, ny=0");
  EXPECT_TRUE(compute_surface_derived_fields(s_, Rs{})->present().empty());
  // Sbecape does not count as pressure-dependent here; it is passed over and Vpd2m still fills
  // slot 9.
  EXPECT_EQ(slots(*compute_surface_derived_fields(s_, Rs{R::Vpd2m, R::Sbecape})), std::vector<std::size_t>{9});
  // Eight recipes yield ten slots, because ThetaE2m10mWinds alone fills 8, 16 and 17.
  const Rs two_metre = {
      R::ThetaE2m10mWinds,      R::Vpd2m,       R::DewpointDepression2m, R::Wetbulb2m, R::FireWeatherComposite,
      R::ApparentTemperature2m, R::HeatIndex2m, R::WindChill2m};
  const auto surface_only = compute_surface_derived_fields(s_, two_metre);
  ASSERT_TRUE(surface_only.has_value());
  EXPECT_EQ(slots(*surface_only), (std::vector<std::size_t>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(*surface_only, *compute_derived_fields(s_, p_, two_metre));
  SurfaceFields short_t2 = s_;
  short_t2.t2_k.pop_back();
  EXPECT_EQ(text(compute_surface_derived_fields(short_t2, Rs{R::Vpd2m})),
            "length mismatch for t2_k: expected 12, got 11");
}

// Temperature advection against MetPy on a 0.25-degree grid stored north row first, as the
// global models' grids are: warm air carried north is warming, and the east-west spacing of
// each row follows its latitude.
TEST_F(DerivedCompute, TemperatureAdvectionAgreesWithMetPyOnALatitudeLongitudeGrid) {
  constexpr std::size_t nx = 41, ny = 41;
  // The shell receives the script inside single quotes, so its text must not contain one. Rows run
  // from 40 down to 30 degrees north and columns from 100 to 90 degrees west, printed row by row
  // as hourly values.
  const char* script = R"(python3 -c '
import numpy as np, metpy.calc as mc
from metpy.units import units
lat = 40.0 - 0.25 * np.arange(41); lon = -100.0 + 0.25 * np.arange(41)
LON, LAT = np.meshgrid(lon, lat)
t = 10 * np.cos(np.deg2rad(8 * LAT)) + 4 * np.sin(np.deg2rad(6 * LON))
u = 12 + 0.5 * (LAT - 35); v = 9 * np.cos(np.deg2rad(5 * LON))
dx, dy = mc.lat_lon_grid_deltas(lon, lat)
a = mc.advection(t * units.degC, u=u * units("m/s"), v=v * units("m/s"), dx=dx, dy=dy)
print(" ".join(repr(float(x)) for x in (a.to("delta_degC/s").magnitude * 3600).ravel()))
' 2>/dev/null)";
  // popen succeeds once a shell starts, even where Python or MetPy is absent; that case shows up
  // as empty output and leads to the skip.
  std::FILE* pipe = ::popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  V metpy;
  double x;
  while (std::fscanf(pipe, "%lf", &x) == 1) metpy.push_back(x);
  ::pclose(pipe);
  if (metpy.empty()) GTEST_SKIP() << "MetPy is not installed";
  ASSERT_EQ(metpy.size(), nx * ny);

  SurfaceFields s = test::surface_bundle(nx, ny);
  PressureFields p;
  // Advection reads a single slice, so one level suffices, the arrays hold nx * ny values and no
  // heights are set.
  p.pressure_levels_hpa = {700.0};
  for (std::size_t c = 0; c < nx * ny; ++c) {
    const double lat = s.lat[c], lon = s.lon[c];
    p.temperature_c_3d.push_back(10 * std::cos(8 * lat * M_PI / 180) + 4 * std::sin(6 * lon * M_PI / 180));
    p.u_ms_3d.push_back(12 + 0.5 * (lat - 35));
    p.v_ms_3d.push_back(9 * std::cos(5 * lon * M_PI / 180));
  }
  const auto r = compute_derived_fields(s, p, Rs{R::TemperatureAdvection700mb});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const V& ours = *(*r)[O::TemperatureAdvection700mbCph];
  // The tolerance is one percent of the largest MetPy value, not of the cell's own, since a
  // relative bound would collapse where advection crosses zero.
  double scale = 0;
  for (double m : metpy) scale = std::max(scale, std::abs(m));
  for (std::size_t c = 0; c < ours.size(); ++c) EXPECT_NEAR(ours[c], metpy[c], 0.01 * scale) << c;

  // One mean spacing with y toward increasing row index is far off on the same grid.
  const auto mean = mean_grid_spacing(s);
  const V t(p.temperature_c_3d), u(p.u_ms_3d), v(p.v_ms_3d);
  const auto naive = calc::compute_temperature_advection({t, u, v, nx, ny, mean->first, mean->second, {}});
  double worst = 0;
  for (std::size_t c = 0; c < ours.size(); ++c) worst = std::max(worst, std::abs((*naive)[c] * 3600 - metpy[c]));
  // An error above a fifth of the peak shows that the one percent bound really tells the two
  // spacings apart.
  EXPECT_GT(worst, 0.2 * scale);
}

}  // namespace
}  // namespace velmor::products
