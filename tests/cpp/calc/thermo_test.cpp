#include "velmor/calc/thermo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "peer_soundings.hpp"

namespace velmor::calc {
namespace {

using test::kNaN;
using test::PeerSounding;

// The sounding as cape_cin_profile takes it: the lowest level is the surface entry, the rest are
// the levels, heights above the surface.
struct SurfaceColumn {
  double psfc, tsfc, tdsfc;
  std::vector<double> p, t, td, h;
};

SurfaceColumn surface_column(const PeerSounding& s, std::size_t top = 0) {
  const std::size_t n = top == 0 ? s.p_hpa.size() : top;
  SurfaceColumn c{s.p_hpa[0], s.t_c[0], s.td_c[0], {}, {}, {}, {}};
  for (std::size_t i = 1; i < n; ++i) {
    c.p.push_back(s.p_hpa[i]);
    c.t.push_back(s.t_c[i]);
    c.td.push_back(s.td_c[i]);
    c.h.push_back(s.z_m[i] - s.z_m[0]);
  }
  return c;
}

CapeCinResult cape(const SurfaceColumn& c, std::string_view kind = "sb", std::optional<double> cap = std::nullopt) {
  return cape_cin_profile(c.p, c.t, c.td, c.h, c.psfc, c.tsfc, c.tdsfc, cape_parcel_kind(kind), 100.0, 300.0, cap);
}

const PeerSounding& sounding(std::string_view name) {
  for (const auto& s : test::peer_soundings()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no such sounding");
}

std::vector<double> heights_agl(const PeerSounding& s) { return test::shifted(s.z_m, -s.z_m[0]); }

TEST(ThermoConstants, FoldedConstantsMatchTheirDefinitions) {
  using namespace phys;
  const struct {
    const char* name;
    double folded, defined;
  } cases[] = {
      {"eps = Rd/Rv", kEpsilon, kRd / kRv}, {"Lv0^2", kLv0Squared, kLv0 * kLv0},
      {"Lv0/T0", kLv0OverT0, kLv0 / kT0},   {"dc/Rv", kDeltaCOverRv, kDeltaC / kRv},
      {"ln T0", kLogT0, std::log(kT0)},     {"0.5^kappa", kHalfPowKappa, std::pow(0.5, kKappa)},
      {"kappa = 2/7", kKappa, 2.0 / 7.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.folded, c.defined) << c.name;
}

TEST(SaturatedLift, At1000HpaReturnsTheLabelAndSearchesAtEveryOtherPressure) {
  EXPECT_EQ(saturated_lift(1000.0, 21.3), 21.3);
  // Below the 1000 hPa level the adiabat runs warmer than its label; the air found there must
  // carry the label lifted.
  for (double p : {1005.0, 1013.25, 1050.0}) {
    for (double thetam : {-4.0, 21.3}) {
      const double t = saturated_lift(p, thetam);
      EXPECT_GT(t, thetam + 0.1) << p << " " << thetam;
      EXPECT_NEAR(wobus_label(t, t, p), thetam, 0.002) << p << " " << thetam;
    }
  }
}

TEST(SaturatedLift, ConvergesOnTheWobusAdiabatAt500Hpa) {
  // The label of the saturated air found must give back the label lifted: the secant stops
  // within 0.001 degC of the Wobus adiabat.
  for (double thetam : {-10.0, 0.0, 10.0, 20.0, 30.0}) {
    const double t = saturated_lift(500.0, thetam);
    EXPECT_NEAR(wobus_label(t, t, 500.0), thetam, 0.002) << thetam;
  }
  // Against MetPy's exact pseudo-adiabat (moist_lapse from 20 degC at 1000 hPa, -8.4846 degC at
  // 500 hPa): the Wobus fit is good to a few hundredths here.
  EXPECT_NEAR(saturated_lift(500.0, 20.0), test::kMetpyMoistLapse[0].t_c[3], 0.05);
}

TEST(MoistAdiabat, MatchesMetpyMoistLapse) {
  // Same lapse rate and constants as MetPy's moist_lapse; only the integrators differ (RK4 in
  // ~5 hPa steps against MetPy's adaptive solver), which stays far below a millikelvin.
  for (const auto& c : test::kMetpyMoistLapse) {
    const auto t = moist_adiabat_temperatures(c.p_hpa, c.t0_c);
    ASSERT_EQ(t.size(), c.t_c.size());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.t_c[i], 1e-3) << c.t0_c << " at " << c.p_hpa[i];
  }
}

TEST(MoistAdiabat, TakesAboutFiveHpaSubStepsAndNeverFewerThanFour) {
  // Temperatures reached from 15 degC, stored from the integrator. Over these steps one sub-step
  // more or less moves the result by 4.5e-12 K or more, so the tolerance (a few hundred ulp, room
  // for another libm's last bits) pins the count; the 3 hPa step is too short for that and pins
  // the value only.
  const struct {
    double p0, p1;
    int steps;
    double want_c;
  } cases[] = {
      {900, 881, 4, 14.185481956141549},  {900, 870, 6, 13.703241986220601},     {900, 800, 20, 10.430411927104972},
      {800, 900, 20, 19.207793742767858}, {1000, 500, 100, -17.285524593547652}, {900, 897, 4, 14.872902864734991},
  };
  for (const auto& c : cases) {
    const double p[] = {c.p0, c.p1};
    EXPECT_NEAR(moist_adiabat_temperatures(p, 15.0)[1], c.want_c, 1e-12)
        << c.p0 << "->" << c.p1 << ", " << c.steps << " sub-steps";
  }
}

TEST(MoistAdiabat, EqualPressuresCarryTheTemperatureAndEmptyGivesEmpty) {
  const double p[] = {850.0, 850.0, 700.0, 700.0};
  const auto t = moist_adiabat_temperatures(p, 12.0);
  EXPECT_EQ(t[0], 12.0);
  EXPECT_EQ(t[1], 12.0);
  EXPECT_EQ(t[3], t[2]);
  EXPECT_TRUE(moist_adiabat_temperatures({}, 12.0).empty());
}

TEST(MoistAdiabat, ImpossiblePressureStepGivesNaNInsteadOfSpinning) {
  const double p[] = {1000.0, -1e300, 500.0};
  const auto t = moist_adiabat_temperatures(p, 20.0);
  EXPECT_TRUE(std::isnan(t[1]));
  EXPECT_TRUE(std::isnan(t[2]));
}

TEST(SaturationVaporPressure, MatchesMetpy) {
  // The same formula (Ambaum 2020 eq. 13) and constants as MetPy: equal to rounding.
  for (const auto& [t_k, es] : test::kMetpySaturationVaporPressure) {
    EXPECT_NEAR(saturation_vapor_pressure_exact(t_k) / es, 1.0, 1e-13) << t_k;
  }
}

// ---- Peer soundings: MetPy's values ------------------------------------------------------------

TEST(PeerSoundings, LclMatchesMetpy) {
  // The polynomial LCL temperature fits the exact iterative LCL to about 0.01 K over these
  // depressions (up to 44 K in the dry sounding); pressure follows to under 0.5 hPa, and the
  // height (linear in pressure between levels) to under 5 m.
  for (const auto& s : test::peer_soundings()) {
    SCOPED_TRACE(s.name);
    const double tlcl = lcl_temperature(s.t_c[0], s.td_c[0]);
    const double plcl = lcl_pressure(tlcl, potential_temperature_k(s.p_hpa[0], s.t_c[0]));
    EXPECT_NEAR(tlcl, s.lcl_t_c, 0.02);
    EXPECT_NEAR(plcl, s.lcl_p_hpa, 0.5);
    const double want_h = interp_on_descending(s.lcl_p_hpa, s.p_hpa, heights_agl(s));
    EXPECT_NEAR(cape(surface_column(s)).lcl_height_m, want_h, 5.0);
  }
}

TEST(PeerSoundings, SurfaceCapeCinAndLfcMatchMetpy) {
  // MetPy integrates Rd (Tv_p - Tv_e) d ln p from its interpolated LFC to its EL with exact
  // vapour pressures; ours integrates g B dz level by level with the polynomial family, taking
  // whole layers at the crossings. On these 320 m levels that costs about 1% of CAPE and 1 J/kg
  // of CIN. The LFC is found on the Wobus adiabat (a few tenths of a kelvin from the exact one):
  // where parcel and environment run nearly parallel that moves the crossing by tens of metres.
  // The saturated column's parcel is buoyant from the ground up, its LFC the ground.
  const struct {
    const char* name;
    double lfc_tolerance_m;
  } cases[] = {{"supercell", 30.0}, {"dry", 0.0}, {"capped", 40.0}, {"saturated", 1.0}};
  for (const auto& c : cases) {
    const PeerSounding& s = sounding(c.name);
    SCOPED_TRACE(s.name);
    const CapeCinResult r = cape(surface_column(s));
    EXPECT_NEAR(r.cape_jkg, s.sb_cape, 0.02 * s.sb_cape + 1.0);
    EXPECT_NEAR(r.cin_jkg, s.sb_cin, 0.05 * -s.sb_cin + 3.0);
    if (std::isnan(s.lfc_p_hpa)) {
      EXPECT_TRUE(std::isnan(r.lfc_height_m));
    } else {
      EXPECT_NEAR(r.lfc_height_m, interp_on_descending(s.lfc_p_hpa, s.p_hpa, heights_agl(s)), c.lfc_tolerance_m);
    }
  }
}

TEST(PeerSoundings, WetBulbMatchesMetpy) {
  // MetPy lifts to the LCL and descends the exact pseudo-adiabat; ours follows the Wobus fit,
  // within 0.45 K in air warmer than -30 degC and up to about 0.5 K in the cold dry air aloft.
  for (const auto& s : test::peer_soundings()) {
    for (std::size_t i = 0; i < s.p_hpa.size(); ++i) {
      const double tol = s.t_c[i] > -30.0 ? 0.45 : 0.55;
      EXPECT_NEAR(wet_bulb_temperature(s.p_hpa[i], s.t_c[i], s.td_c[i]), s.wetbulb_c[i], tol)
          << s.name << " level " << i;
    }
  }
}

TEST(WetBulb, FollowsMetpyEitherSideOf1000Hpa) {
  // The Wobus fit runs warm by up to 0.35 K, the more so the higher the pressure; the wet bulb
  // of the same air rises with pressure, as MetPy's does, and saturated air is its own wet bulb.
  const auto& rows = test::kMetpyWetBulb;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto [p, t, td, want] = rows[i];
    const double tw = wet_bulb_temperature(p, t, td);
    EXPECT_NEAR(tw, want, t == td ? 0.002 : 0.4) << p << " " << t << " " << td;
    if (i > 0 && rows[i - 1][1] == t && rows[i - 1][2] == td && t != td) {
      EXPECT_GT(tw, wet_bulb_temperature(rows[i - 1][0], t, td)) << p << " " << t << " " << td;
    }
  }
}

TEST(PeerSoundings, LiftedIndexMatchesMetpy) {
  // Both compare temperatures (no virtual correction) at 500 hPa; the parcel differs by the
  // Wobus fit of the moist adiabat, under 0.4 K. The dry sounding's LCL lies above 500 hPa, so
  // both follow the same dry adiabat there.
  for (const auto& s : test::peer_soundings()) {
    const double tol = std::string_view(s.name) == "dry" ? 0.01 : 0.45;
    EXPECT_NEAR(lifted_index_500(s.p_hpa, s.t_c, s.td_c), s.li, tol) << s.name;
  }
}

TEST(PeerSoundings, DcapeMatchesTheSameRecipeOnMetpyPieces) {
  // The generator runs our DCAPE recipe with MetPy's exact theta-e, wet bulb, moist adiabat and
  // virtual temperature. The polynomial vapour pressure and linear virtual temperature leave
  // about 1%, a couple of J/kg in the nearly neutral saturated column; our Wobus wet bulb, where
  // the descent starts, lies up to 0.2 K below MetPy's, another 1.5% in the capped column.
  for (const auto& s : test::peer_soundings()) {
    EXPECT_NEAR(dcape_profile(s.p_hpa, s.t_c, s.td_c), s.dcape, 0.02 * s.dcape + 2.0) << s.name;
  }
}

TEST(PeerSoundings, DcapeMatchesMetpyDowndraftCape) {
  // MetPy descends from the theta-e minimum between 700 and 500 hPa and integrates the signed
  // virtual-temperature difference by trapezoids; ours starts at the minimum of the lowest
  // 400 hPa and sums the colder layers only. Each row says what is left between the two.
  const struct {
    const char* name;
    double rel, abs_jkg;
    const char* why;
  } cases[] = {
      {"capped", 0.05, 0.0, "same start (618 hPa): colder layers only (+3%), Wobus wet bulb 0.2 K low (+1.5%)"},
      {"supercell", 0.1, 0.0, "start 608 hPa for us, 538 hPa for MetPy, on a nearly flat theta-e profile"},
      {"saturated", 0.0, 2.0, "nearly neutral column: a few J/kg whatever the start"},
  };
  for (const auto& c : cases) {
    const PeerSounding& s = sounding(c.name);
    const double want = s.metpy_dcape[0];
    EXPECT_NEAR(dcape_profile(s.p_hpa, s.t_c, s.td_c), want, c.rel * want + c.abs_jkg) << c.name << ": " << c.why;
  }
  // The dry column's theta-e is lowest at the ground, so ours has no downdraft; MetPy's search
  // never looks below 700 hPa and starts at 708 hPa.
  const PeerSounding& dry = sounding("dry");
  EXPECT_EQ(dcape_profile(dry.p_hpa, dry.t_c, dry.td_c), 0.0);
  EXPECT_GT(dry.metpy_dcape[0], 500.0);
}

TEST(PeerSoundings, MixedLayerParcelMatchesMetpy) {
  // MetPy weights by pressure and averages the mixing ratio; ours takes trapezoid weights per
  // level and averages the dew point, the same on these evenly spaced levels to about 0.15 K.
  for (const auto& s : test::peer_soundings()) {
    const ParcelOrigin o = mixed_layer_parcel(s.p_hpa, s.t_c, s.td_c, 100.0);
    EXPECT_EQ(o.start_pressure_hpa, s.p_hpa[0]);
    EXPECT_NEAR(o.start_temperature_c, s.mixed_parcel[1], 0.2) << s.name;
    EXPECT_NEAR(o.start_dewpoint_c, s.mixed_parcel[2], 0.2) << s.name;
  }
}

// ---- cape_cin_profile behaviour ----------------------------------------------------------------

TEST(CapeCinProfile, PaAndKelvinGiveTheSameResultAsHpaAndCelsius) {
  const SurfaceColumn c = surface_column(sounding("supercell"));
  const auto pa = test::shifted(c.p, 0.0, 100.0);
  const auto tk = test::shifted(c.t, 273.15);
  const auto tdk = test::shifted(c.td, 273.15);
  for (const char* kind : {"sb", "ml", "mu"}) {
    const CapeCinResult a = cape(c, kind);
    const CapeCinResult b = cape_cin_profile(pa, tk, tdk, c.h, c.psfc * 100.0, c.tsfc + 273.15, c.tdsfc + 273.15,
                                             cape_parcel_kind(kind), 100, 300, {});
    EXPECT_NEAR(b.cape_jkg, a.cape_jkg, 1e-6 * a.cape_jkg) << kind;
    EXPECT_NEAR(b.cin_jkg, a.cin_jkg, 1e-6) << kind;
    EXPECT_NEAR(b.lcl_height_m, a.lcl_height_m, 1e-6) << kind;
    EXPECT_NEAR(b.lfc_height_m, a.lfc_height_m, 1e-6) << kind;
  }
}

TEST(CapeCinProfile, NeverBuoyantParcelGivesZerosAndNoLfc) {
  const SurfaceColumn c = surface_column(sounding("dry"));
  const CapeCinResult r = cape(c);
  EXPECT_EQ(r.cape_jkg, 0.0);
  EXPECT_EQ(r.cin_jkg, 0.0);
  EXPECT_GT(r.lcl_height_m, 5000.0);
  EXPECT_TRUE(std::isnan(r.lfc_height_m));
}

TEST(CapeCinProfile, ParcelBuoyantAtTheTopCountsUpToTheTop) {
  // Cut the saturated column at 6.4 and 9.6 km: still buoyant at both tops, so the taller cut
  // adds the area between them, and a cap at the top height changes nothing.
  const PeerSounding& s = sounding("saturated");
  const SurfaceColumn low = surface_column(s, 21), high = surface_column(s, 31);
  const CapeCinResult a = cape(low), b = cape(high);
  EXPECT_GT(a.cape_jkg, 0.0);
  EXPECT_GT(b.cape_jkg, a.cape_jkg + 100.0);
  EXPECT_EQ(cape(low, "sb", low.h.back() + 1.0).cape_jkg, a.cape_jkg);
}

TEST(CapeCinProfile, CapBelowTheElStopsTheIntegralThere) {
  const SurfaceColumn full = surface_column(sounding("supercell"));
  const CapeCinResult free = cape(full);
  EXPECT_EQ(cape(full, "sb", 15000.0).cape_jkg, free.cape_jkg);
  // Capped just above the 6.4 km level the sum is that of the column cut there.
  const SurfaceColumn cut = surface_column(sounding("supercell"), 21);
  const CapeCinResult capped = cape(full, "sb", cut.h.back() + 1.0);
  EXPECT_LT(capped.cape_jkg, free.cape_jkg - 500.0);
  EXPECT_DOUBLE_EQ(capped.cape_jkg, cape(cut).cape_jkg);
  EXPECT_EQ(capped.cin_jkg, free.cin_jkg);
}

TEST(CapeCinProfile, UpperOfTwoPositiveAreasIsReported) {
  // A 6 K warm layer from 3 to 4 km splits the supercell's positive area in two.
  SurfaceColumn c = surface_column(sounding("supercell"));
  for (std::size_t i = 0; i < c.h.size(); ++i) {
    if (c.h[i] >= 3000.0 && c.h[i] <= 4000.0) c.t[i] += 6.0;
  }
  const CapeCinResult orig = cape(surface_column(sounding("supercell")));
  const CapeCinResult split = cape(c);
  EXPECT_GT(split.lfc_height_m, 3500.0);
  EXPECT_LT(split.lfc_height_m, 4500.0);
  // CIN takes the warm layer's negative area as well as the one below the lower LFC; CAPE only
  // the area above the upper LFC.
  EXPECT_LT(split.cin_jkg, orig.cin_jkg - 10.0);
  EXPECT_LT(split.cape_jkg, orig.cape_jkg - 200.0);
  EXPECT_GT(split.cape_jkg, 0.0);
}

TEST(CapeCinProfile, ParcelKindIsMatchedExactly) {
  const SurfaceColumn c = surface_column(sounding("capped"));
  const CapeCinResult sb = cape(c, "sb");
  for (const char* other : {"ML", "MU", "surface", ""}) {
    const CapeCinResult r = cape(c, other);
    EXPECT_EQ(r.cape_jkg, sb.cape_jkg) << other;
    EXPECT_EQ(r.cin_jkg, sb.cin_jkg) << other;
  }
  EXPECT_NE(cape(c, "ml").cape_jkg, sb.cape_jkg);
}

TEST(CapeParcelKindText, OnlyExactLowerCaseNamesSelectMixedLayerOrMostUnstable) {
  const struct {
    std::string_view text;
    CapeParcelKind want;
  } cases[] = {{"ml", CapeParcelKind::MixedLayer}, {"mu", CapeParcelKind::MostUnstable},
               {"sb", CapeParcelKind::Surface},    {"ML", CapeParcelKind::Surface},
               {"mL", CapeParcelKind::Surface},    {"mu ", CapeParcelKind::Surface},
               {"", CapeParcelKind::Surface}};
  for (const auto& c : cases) EXPECT_EQ(cape_parcel_kind(c.text), c.want) << '"' << c.text << '"';
}

TEST(CapeCinProfile, ZeroHeightsSwitchTheIntegralToHypsometricHeights) {
  // The sounding's heights are hydrostatic, so the rebuilt ones give nearly the same CAPE; the
  // reported LCL and LFC heights still come from the (zero) heights passed.
  SurfaceColumn c = surface_column(sounding("supercell"));
  const CapeCinResult with_heights = cape(c);
  std::fill(c.h.begin(), c.h.end(), 0.0);
  const CapeCinResult r = cape(c);
  EXPECT_NEAR(r.cape_jkg, with_heights.cape_jkg, 0.01 * with_heights.cape_jkg);
  EXPECT_NEAR(r.cin_jkg, with_heights.cin_jkg, 2.0);
  EXPECT_EQ(r.lcl_height_m, 0.0);
  EXPECT_EQ(r.lfc_height_m, 0.0);
}

TEST(CapeCinProfile, EmptyLevelsGiveZero) {
  const CapeCinResult r = cape_cin_profile({}, {}, {}, {}, 1000.0, 25.0, 20.0, CapeParcelKind::Surface, 100, 300, {});
  EXPECT_EQ(r.cape_jkg, 0.0);
  EXPECT_EQ(r.cin_jkg, 0.0);
}

TEST(CapeCinProfile, ShortLevelArraysAreRejected) {
  const double p[] = {900.0, 800.0}, t[] = {20.0};
  EXPECT_THROW(cape_cin_profile(p, t, t, t, 1000, 25, 20, CapeParcelKind::Surface, 100, 300, {}),
               std::invalid_argument);
}

// ---- The other column kernels --------------------------------------------------------------------

TEST(Dcape, ZeroForShortProfilesAndForAThetaEMinimumAtTheSurface) {
  const double p2[] = {1000.0, 900.0}, t2[] = {20.0, 15.0};
  EXPECT_EQ(dcape_profile(p2, t2, t2), 0.0);
  // Isothermal and equally moist: theta-e rises with height.
  const double p[] = {1000.0, 900.0, 800.0}, t[] = {20.0, 20.0, 20.0}, td[] = {10.0, 10.0, 10.0};
  EXPECT_EQ(dcape_profile(p, t, td), 0.0);
}

TEST(LiftedIndex, ComparesWithTheTopLevelWhenTheProfileStopsBelow500Hpa) {
  const double p[] = {1000.0, 850.0, 700.0}, t[] = {25.0, 16.0, 6.0}, td[] = {20.0, 12.0, -2.0};
  const double parcel = saturated_lift(500.0, wobus_label(25.0, 20.0, 1000.0));
  EXPECT_DOUBLE_EQ(lifted_index_500(p, t, td), 6.0 - parcel);
  EXPECT_THROW(lifted_index_500({}, {}, {}), std::invalid_argument);
}

TEST(MostUnstableParcel, LowerOfEqualThetaEWins) {
  const double p[] = {1000.0, 950.0, 950.0, 900.0}, t[] = {20.0, 25.0, 25.0, 15.0}, td[] = {10.0, 20.0, 20.0, 5.0};
  const ParcelOrigin o = most_unstable_parcel(p, t, td, 300.0);
  EXPECT_EQ(o.start_pressure_hpa, 950.0);
  EXPECT_EQ(o.start_temperature_c, 25.0);
  // All NaN: level 0.
  const double nan4[] = {kNaN, kNaN, kNaN, kNaN};
  EXPECT_EQ(most_unstable_parcel(p, nan4, nan4, 300.0).start_pressure_hpa, 1000.0);
}

TEST(MixedLayerParcel, WellMixedLayerGivesBackItsOwnValues) {
  // Constant theta and mixing ratio through the layer: the parcel is the surface air. Its
  // temperature comes back exactly; averaging dew points (not mixing ratios) and the fit of the
  // mixing-ratio line leave the moisture about 0.1 K / 0.15 g/kg off.
  std::vector<double> p, t, td;
  const double theta = 303.0, w = 12.0;
  for (double pp = 1000.0; pp >= 850.0; pp -= 10.0) {
    p.push_back(pp);
    t.push_back(theta * std::pow(pp / 1000.0, phys::kKappa) - 273.15);
    td.push_back(temperature_at_mixing_ratio(w, pp));
  }
  const ParcelOrigin o = mixed_layer_parcel(p, t, td, 100.0);
  EXPECT_NEAR(o.start_temperature_c, t[0], 1e-9);
  EXPECT_NEAR(o.start_dewpoint_c, td[0], 0.2);
  EXPECT_NEAR(mixing_ratio_gkg(1000.0, o.start_dewpoint_c), w, 0.2);
}

TEST(Interpolation, OnDescendingCoordinates) {
  const double c[] = {1000.0, 900.0, 900.0, 700.0}, y[] = {0.0, 1.0, 5.0, 3.0};
  const struct {
    double x, want;
  } cases[] = {{1000.0, 0.0}, {950.0, 0.5}, {900.0, 1.0}, {800.0, 4.0}, {700.0, 3.0}, {1100.0, 0.0}, {500.0, 3.0}};
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(interp_on_descending(k.x, c, y), k.want) << k.x;
  EXPECT_TRUE(std::isnan(interp_on_descending(kNaN, c, y)));
}

TEST(Interpolation, LogPressurePair) {
  const double p[] = {1000.0, 500.0, 500.0, 250.0}, a[] = {10.0, 0.0, 7.0, -10.0}, b[] = {1.0, 2.0, 3.0, 4.0};
  const auto mid = interp_log_pressure_pair(std::sqrt(1000.0 * 500.0), p, a, b);
  EXPECT_NEAR(mid.first, 5.0, 1e-12);
  EXPECT_NEAR(mid.second, 1.5, 1e-12);
  EXPECT_EQ(interp_log_pressure_pair(500.0, p, a, b).first, 0.0);
  // Outside the profile, or NaN: the last level.
  EXPECT_EQ(interp_log_pressure_pair(1100.0, p, a, b).first, -10.0);
  EXPECT_EQ(interp_log_pressure_pair(kNaN, p, a, b).second, 4.0);
}

}  // namespace
}  // namespace velmor::calc
