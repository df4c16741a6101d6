/*
 * Tests ecape_column from input checks to reported profile, along with the steps it can be checked
 * against: storm motion, parcel lifting, CAPE and CIN, NCAPE and the analytic ECAPE formula. Peer
 * soundings pass through from_peer into SI units, run with bridge_options, and are compared with
 * the peer's numbers or with a recomputation from the result's own fields. Small hand-made columns
 * and profiles reach the branches that real soundings do not. Many tests set the entrainment rate
 * to 0, which makes the result report the undiluted parcel's full profile and so shows where the
 * parcel started.
 */
#include "velmor/calc/ecape.hpp"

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
using Kind = EcapeError::Kind;

// A sounding in the units ecape_column takes.
struct Sounding {
  // Heights in m, pressures in Pa, temperature and dew point in K, wind in m/s, ordered from the
  // ground up. The vectors are independent, so a test can shorten or spoil one of them alone.
  std::vector<double> z, p, t, td, u, v;

  // Leaves the sounding unchanged, so a test can run it repeatedly and vary only the options.
  std::expected<EcapeColumnResult, EcapeError> run(const EcapeOptions& o) const {
    return ecape_column(z, p, t, td, u, v, o);
  }
};

// The peer data come in hPa and degrees Celsius: pressures are scaled by 100 and temperatures
// offset by 273.15, while heights and winds already have the right units.
Sounding from_peer(const PeerSounding& s) {
  return {
      s.z_m, test::shifted(s.p_hpa, 0.0, 100.0), test::shifted(s.t_c, 273.15), test::shifted(s.td_c, 273.15), s.u_ms,
      s.v_ms};
}

const PeerSounding& peer(std::string_view name) {
  for (const auto& s : test::peer_soundings()) {
    if (s.name == name) return s;
  }
  // A misspelt name fails the test by exception instead of letting it run on some other sounding.
  throw std::logic_error("no such sounding");
}

// Warming with height and dry: no parcel is ever buoyant.
Sounding stable_column() {
  // Builds 21 levels, 500 m apart. Temperature rises by 2 K per km while a lifted parcel cools,
  // and the wind is sheared in u so that the storm motions differ from the mean wind.
  Sounding s;
  for (double z = 0.0; z <= 10000.0; z += 500.0) {
    s.z.push_back(z);
    s.p.push_back(100000.0 * std::exp(-z / 8000.0));
    s.t.push_back(285.0 + 0.002 * z);
    s.td.push_back(255.0);
    s.u.push_back(5.0 + z / 1000.0);
    s.v.push_back(2.0);
  }
  return s;
}

// The options the sounding bridge passes.
EcapeOptions bridge_options(EcapeParcelType type = EcapeParcelType::SurfaceBased) {
  EcapeOptions o;
  // 100 hPa, in Pa.
  o.mixed_layer_depth_pa = 10000.0;
  // inflow_speed has the same 1000 m depth written into it; changing this layer means changing it
  // there too, or the recomputed ECAPE no longer agrees.
  o.inflow_bottom_m = 0.0;
  o.inflow_top_m = 1000.0;
  o.pseudoadiabatic = true;
  o.parcel_type = type;
  o.storm_motion_type = StormMotionType::RightMoving;
  return o;
}

// Fills the caller's q with specific humidity and builds the column from it. Keep both s and q
// alive and unchanged while the column is in use.
EcapeColumn column_of(const Sounding& s, std::vector<double>& q) {
  q.clear();
  // The humidity function takes the dew point in degrees Celsius but the pressure in Pa, hence the
  // conversion of one and not the other.
  for (std::size_t i = 0; i < s.z.size(); ++i) q.push_back(specific_humidity_from_dewpoint(s.td[i] - 273.15, s.p[i]));
  return {s.z, s.p, s.t, q};
}

// The mean of the storm-relative speeds, not the speed of the mean wind, with every level weighted
// equally. Heights count from the first level, which therefore always qualifies and keeps n above
// zero for a column with finite heights.
double inflow_speed(const Sounding& s, double cu, double cv) {
  double sum = 0.0;
  int n = 0;
  for (std::size_t i = 0; i < s.z.size(); ++i) {
    if (s.z[i] - s.z[0] <= 1000.0) {
      const double du = s.u[i] - cu, dv = s.v[i] - cv;
      sum += std::sqrt(du * du + dv * dv);
      ++n;
    }
  }
  return sum / n;
}

// ---- Peers -----------------------------------------------------------------------------------

TEST(EcapeConstants, FoldedConstantsMatchTheirDefinitions) {
  using namespace ecape_b;
  // Each row pairs a constant written out as a number with the expression it stands for, so
  // editing one without the other fails here. The two psi rows check literals that the
  // AnalyticEcape test uses again.
  const struct {
    const char* name;
    double folded, defined;
  } cases[] = {
      {"eps = Rd/Rv", kEpsilon, kRd / kRv},
      {"liquid exponent", kLiquidExponent, (kCpv - kCl) / kRv},
      {"liquid factor", kLiquidFactor, (kLv0 + (kCl - kCpv) * kTref) / kRv},
      {"ice exponent", kIceExponent, (kCpv - kCi) / kRv},
      {"ice factor", kIceFactor, (kLv0 + (kCi - kCpv) * kTref) / kRv},
      {"liquid offset", kLiquidOffset, std::log(611.2) - kLiquidExponent * std::log(kTref)},
      {"ice offset", kIceOffset, std::log(611.2) - kIceExponent * std::log(kTref)},
      {"ice ramp width", kIceRampWidth, 253.15 - 273.15},
      {"ice ramp slope", kIceRampSlope, 1.0 / (253.15 - 273.15)},
      {"Poisson exponent", kPoisson, kRd / kCpd},
      {"dry lapse rate", kDryLapse, kG / kCpd},
      // psi = k^2 alpha^2 pi^2 L_mix / (4 Pr sigma^2 H) of Peters et al. (2023) eq. 52.
      {"psi numerator", 136.43741124065926, 0.18 * 0.8 * 0.8 * std::numbers::pi * std::numbers::pi * 120.0},
      {"psi denominator", 1.6133333333333335, 4.0 * (1.0 / 3.0) * 1.1 * 1.1},
  };
  // EXPECT_DOUBLE_EQ allows 4 units in the last place, since a different order of operations can
  // round differently.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.folded, c.defined) << c.name;
}

TEST(PeerSoundings, SpecificHumidityMatchesMetpy) {
  // Same saturation vapour pressure (Ambaum 2020) and eps as MetPy: equal to rounding.
  for (const auto& s : test::peer_soundings()) {
    for (std::size_t i = 0; i < s.p_hpa.size(); ++i) {
      // The ratio is compared with 1 to make the tolerance relative; an absolute one would be far
      // looser for the tiny humidities aloft.
      EXPECT_NEAR(specific_humidity_from_dewpoint(s.td_c[i], s.p_hpa[i] * 100.0) / s.q_kgkg[i], 1.0, 1e-12) << s.name;
    }
  }
}

TEST(PeerSoundings, BunkersStormMotionMatchesMetpy) {
  // MetPy's bunkers_storm_motion uses the same pressure-weighted layer means and 7.5 m/s.
  for (const auto& s : test::peer_soundings()) {
    const Sounding c = from_peer(s);
    const StormMotions m = bunkers_storm_motion(c.z, c.p, c.u, c.v);
    // The order must be that of the peer array: right mover, left mover, mean wind, each as u then
    // v.
    const double got[] = {m.right_u, m.right_v, m.left_u, m.left_v, m.mean_u, m.mean_v};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], s.bunkers[k], 1e-6) << s.name << " component " << k;
  }
}

TEST(PeerSoundings, SaturatedEntrainingLapseRateMatchesEcapeParcel) {
  // Peters et al. (2022) eq. 24 with the same constants, arranged differently: equal to rounding.
  for (const auto& c : test::kPeerSaturatedLapse) {
    // In the peer table a NaN in column 7 means that the optional last argument is absent. Columns
    // 0 to 6 are the other arguments and column 8 is the expected lapse rate.
    const std::optional<double> dq = std::isnan(c[7]) ? std::nullopt : std::optional<double>(c[7]);
    EXPECT_NEAR(entraining_lapse_rate(c[0], c[1], c[2], c[3], c[4], c[5], c[6], dq) / c[8], 1.0, 1e-9) << c[0];
  }
}

TEST(PeerSoundings, EcapeMatchesEcapeParcel) {
  // ecape-parcel lifts the same entraining parcel with the same constants in the same 20 m
  // steps; it interpolates the environment's density temperature rather than its temperature
  // and humidity, and takes q* = r (1 - r) in NCAPE where we take r / (1 + r). That leaves
  // CAPE and ECAPE within 0.01%, NCAPE within 0.2%, LFC and EL on the same 20 m step.
  for (const auto& s : test::peer_soundings()) {
    SCOPED_TRACE(s.name);
    const auto r = from_peer(s).run(bridge_options());
    ASSERT_TRUE(r.has_value());
    // The relative part follows the size of the value and the 0.05 covers values near zero: a CAPE
    // of 2000 J/kg may differ by 0.2 + 0.05 = 0.25.
    EXPECT_NEAR(r->cape, s.ecape_cape, 1e-4 * s.ecape_cape + 0.05);
    EXPECT_NEAR(r->ecape, s.ecape, 1e-4 * s.ecape + 0.05);
    EXPECT_NEAR(r->ncape, s.ncape, 2e-3 * s.ncape + 0.05);
    // Both optionals are dereferenced below, so this has to end the test when either is empty.
    ASSERT_TRUE(r->lfc && r->el);
    EXPECT_NEAR(*r->lfc, s.ecape_lfc_m, 20.0);
    EXPECT_NEAR(*r->el, s.ecape_el_m, 20.0);
  }
}

// ---- ecape_column ----------------------------------------------------------------------------

TEST(EcapeColumn, InputChecksInTheirOrder) {
  const Sounding good = from_peer(peer("supercell"));
  // Each case spoils one aspect of a good sounding and names the error expected; an empty want
  // means that the input is still accepted. The lambdas become plain function pointers and so
  // cannot capture anything.
  const struct {
    const char* what;
    void (*spoil)(Sounding&);
    std::optional<Kind> want;
  } cases[] = {
      {"no heights", [](Sounding& s) { s.z.clear(); }, Kind::EmptyInput},
      {"short pressure", [](Sounding& s) { s.p.pop_back(); }, Kind::InputLengthMismatch},
      {"short u", [](Sounding& s) { s.u.pop_back(); }, Kind::InputLengthMismatch},
      {"short dew point", [](Sounding& s) { s.td.pop_back(); }, Kind::InputLengthMismatch},
      {"long dew point", [](Sounding& s) { s.td.push_back(200.0); }, std::nullopt},
      {"equal heights", [](Sounding& s) { s.z[5] = s.z[4]; }, Kind::HeightNotIncreasing},
      {"equal pressures", [](Sounding& s) { s.p[5] = s.p[4]; }, Kind::PressureNotDecreasing},
      {"NaN wind on the fourth level", [](Sounding& s) { s.v[3] = kNaN; }, Kind::NonFiniteInput},
      {"infinite dew point", [](Sounding& s) { s.td[7] = INFINITY; }, Kind::NonFiniteInput},
      {"lower level decides",
       [](Sounding& s) {
         // Level 2 has a NaN height and level 1 a pressure above the ground's. The pressure error
         // is reported, because the checks go level by level and not quantity by quantity.
         s.z[2] = kNaN;
         s.p[1] = s.p[0] + 1.0;
       },
       Kind::PressureNotDecreasing},
      {"one level",
       [](Sounding& s) {
         for (auto* v : {&s.z, &s.p, &s.t, &s.td, &s.u, &s.v}) v->resize(1);
       },
       Kind::EmptyInput},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damage does not carry over into the next one.
    Sounding s = good;
    c.spoil(s);
    const auto r = s.run(bridge_options());
    if (c.want) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().kind(), *c.want) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what;
    }
  }
}

TEST(EcapeColumn, UserDefinedParcelNeedsAnOrigin) {
  const Sounding s = from_peer(peer("supercell"));
  EcapeOptions o = bridge_options(EcapeParcelType::UserDefined);
  ASSERT_FALSE(s.run(o).has_value());
  EXPECT_EQ(s.run(o).error().kind(), Kind::MissingParcelOrigin);
  o.origin_height_m = 700.0;
  const auto r = s.run(o);
  ASSERT_TRUE(r.has_value());
  // The level below the first one at or above 700 m (levels every 320 m).
  EXPECT_EQ(r->profile.height_m[0], 640.0);
}

TEST(EcapeColumn, OriginPressurePicksTheLevelBelow) {
  const Sounding s = from_peer(peer("supercell"));
  EcapeOptions o = bridge_options();
  // Without entrainment the whole profile is reported, and its first height is the level the
  // parcel left from.
  o.entrainment_rate = 0.0;
  // The start is one level below the first whose pressure is at or under the origin. For s.p[2]
  // that is level 1; for the ground pressure or more there is nothing below, so level 0. An origin
  // beyond the top gives the last level but one.
  const struct {
    double origin_pa;
    std::size_t level;
  } cases[] = {{s.p[2], 1}, {s.p[0], 0}, {s.p[0] + 500.0, 0}, {s.p.back() - 100.0, s.p.size() - 2}};
  for (const auto& c : cases) {
    o.origin_pressure_pa = c.origin_pa;
    const auto r = s.run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->profile.height_m[0], s.z[c.level]) << c.origin_pa;
  }
}

TEST(EcapeColumn, StableColumnGivesTheZeroResult) {
  // No buoyancy means an empty profile without LFC or EL, and that is a successful result, not an
  // error.
  const Sounding s = stable_column();
  const auto zero = s.run(bridge_options());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->cape, 0.0);
  EXPECT_EQ(zero->ecape, 0.0);
  EXPECT_FALSE(zero->lfc.has_value());
  EXPECT_FALSE(zero->el.has_value());
  EXPECT_EQ(zero->profile.size(), 0u);
  EXPECT_TRUE(zero->profile.pressure_pa.empty() && zero->profile.buoyancy_ms2.empty());

  // Fixed at 0 the undiluted parcel is reported whole; the zero result carries its NCAPE and CIN.
  EcapeOptions o = bridge_options();
  o.entrainment_rate = 0.0;
  const auto undiluted = s.run(o);
  ASSERT_TRUE(undiluted.has_value());
  EXPECT_GT(undiluted->profile.size(), 100u);
  EXPECT_EQ(undiluted->cape, 0.0);
  EXPECT_FALSE(undiluted->el.has_value());
  ASSERT_TRUE(undiluted->lfc.has_value());
  const auto& hz = undiluted->profile.height_m;
  // An undiluted parcel that is never buoyant still gets an LFC, either the ground or one of its
  // own heights, even though it has no EL.
  EXPECT_TRUE(*undiluted->lfc == s.z[0] || std::find(hz.begin(), hz.end(), *undiluted->lfc) != hz.end());
  EXPECT_EQ(zero->cin, undiluted->cin);
  EXPECT_EQ(zero->ncape, undiluted->ncape);
  EXPECT_EQ(zero->storm_u, undiluted->storm_u);

  // Any other fixed rate ends in the zero result too.
  o.entrainment_rate = 1e-4;
  EXPECT_EQ(s.run(o)->profile.size(), 0u);
}

TEST(EcapeColumn, ReportsTheEntrainingParcelWithItsAnalyticEcape) {
  for (const char* name : {"supercell", "capped", "saturated"}) {
    SCOPED_TRACE(name);
    const Sounding s = from_peer(peer(name));
    const auto r = s.run(bridge_options());
    EcapeOptions o = bridge_options();
    o.entrainment_rate = 0.0;
    const auto first = s.run(o);
    ASSERT_TRUE(r && first);
    EXPECT_GT(first->cape, 0.0);
    // Entrainment dilutes the parcel, so its CAPE must be lower than that of the undiluted ascent.
    EXPECT_LT(r->cape, first->cape);
    EXPECT_LT(r->profile.size(), first->profile.size() + 1);
    // Recomputes ECAPE from the values in the result itself. This fails if the reported CAPE,
    // NCAPE, EL and storm motion do not belong to the same parcel.
    EXPECT_DOUBLE_EQ(r->ecape, analytic_ecape(r->cape, r->ncape, r->el, inflow_speed(s, r->storm_u, r->storm_v)));
    std::vector<double> q;
    // Exact equality holds only while column_of derives humidity just as ecape_column does.
    EXPECT_EQ(r->ncape, ncape(column_of(s, q), r->lfc, r->el));
  }
}

TEST(EcapeColumn, ParcelTypesStartWhereTheyShould) {
  Sounding s = from_peer(peer("capped"));
  // Moisten the fourth level so that it has the largest theta-e of the lowest 300 hPa.
  s.td[3] = s.t[3] - 0.5;
  EcapeOptions o = bridge_options(EcapeParcelType::MostUnstable);
  o.entrainment_rate = 0.0;
  auto r = s.run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->profile.height_m[0], s.z[3]);

  o.parcel_type = EcapeParcelType::MixedLayer;
  r = s.run(o);
  ASSERT_TRUE(r.has_value());
  // The mixed-layer parcel starts from the ground, although its properties are averages over the
  // layer.
  EXPECT_EQ(r->profile.height_m[0], s.z[0]);
  // The mixed-layer parcel has the layer's mean theta (a little above the surface's in this
  // nearly dry-adiabatic layer) and is drier than the surface air.
  EXPECT_GT(r->profile.temperature_k[0], s.t[0]);
  EXPECT_LT(r->profile.temperature_k[0], s.t[0] + 1.0);
  EXPECT_LT(r->profile.qv_kgkg[0], specific_humidity_from_dewpoint(s.td[0] - 273.15, s.p[0]));
}

TEST(EcapeColumn, StormMotionChoices) {
  const Sounding s = from_peer(peer("supercell"));
  const StormMotions m = bunkers_storm_motion(s.z, s.p, s.u, s.v);
  // Two given components override the type, as in the last row. UserDefined without them falls
  // back to the right mover.
  const struct {
    StormMotionType type;
    std::optional<double> su, sv;
    double want_u, want_v;
  } cases[] = {
      {StormMotionType::RightMoving, {}, {}, m.right_u, m.right_v},
      {StormMotionType::LeftMoving, {}, {}, m.left_u, m.left_v},
      {StormMotionType::MeanWind, {}, {}, m.mean_u, m.mean_v},
      {StormMotionType::UserDefined, {}, {}, m.right_u, m.right_v},
      {StormMotionType::MeanWind, 3.0, {}, m.mean_u, m.mean_v},  // storm_u alone is ignored
      {StormMotionType::MeanWind, 3.0, -4.0, 3.0, -4.0},
  };
  for (const auto& c : cases) {
    EcapeOptions o = bridge_options();
    o.storm_motion_type = c.type;
    o.storm_u = c.su;
    o.storm_v = c.sv;
    const auto r = s.run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->storm_u, c.want_u);
    EXPECT_EQ(r->storm_v, c.want_v);
  }
}

TEST(EcapeColumn, UnshearedColumnMovesWithTheMeanWind) {
  Sounding s = from_peer(peer("supercell"));
  // A uniform wind has a shear vector of length zero, which gives no direction for the deviation.
  // Both movers must then equal the mean wind exactly instead of turning into NaN.
  std::fill(s.u.begin(), s.u.end(), 7.0);
  std::fill(s.v.begin(), s.v.end(), -3.0);
  const StormMotions m = bunkers_storm_motion(s.z, s.p, s.u, s.v);
  // The weighted mean of equal values can be off by rounding, so this comparison has a tolerance
  // while the ones with the mean do not.
  EXPECT_NEAR(m.right_u, 7.0, 1e-12);
  EXPECT_NEAR(m.left_v, -3.0, 1e-12);
  EXPECT_EQ(m.right_u, m.mean_u);
  EXPECT_EQ(m.left_v, m.mean_v);
}

TEST(EcapeColumn, NoInflowLevelMeansNoEcape) {
  EcapeOptions o = bridge_options();
  // The levels are 320 m apart, so none lies between 10 and 20 m and there is no inflow speed to
  // average. ECAPE is then 0 even though CAPE is large.
  o.inflow_bottom_m = 10.0;
  o.inflow_top_m = 20.0;
  o.entrainment_rate = 0.0;
  const auto r = from_peer(peer("supercell")).run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(r->cape, 1000.0);
  EXPECT_EQ(r->ecape, 0.0);
}

TEST(Ncape, NeedsAnElAboveTheLfc) {
  const Sounding s = from_peer(peer("capped"));
  std::vector<double> q;
  const EcapeColumn c = column_of(s, q);
  EXPECT_GT(ncape(c, 2500.0, 13000.0), 0.0);
  // An EL below the LFC, at the LFC or missing gives 0, not a negative sum or an error.
  EXPECT_EQ(ncape(c, 5000.0, 4000.0), 0.0);
  EXPECT_EQ(ncape(c, 5000.0, 5000.0), 0.0);
  EXPECT_EQ(ncape(c, 2500.0, std::nullopt), 0.0);
  // LFC and EL on neighbouring levels leave no layer.
  EXPECT_EQ(ncape(c, s.z[10], s.z[11]), 0.0);
}

TEST(AnalyticEcape, FormulaAndItsGuards) {
  // With no NCAPE, ECAPE solves E = CAPE - psi (E + ...) exactly as Peters et al. (2023) eq. 55.
  const double cape = 2000.0, vsr = 12.0, el = 12000.0;
  // psi = 136.437 / 19360, about 0.00705. With v2 = 144 the expected ECAPE comes to about 1776
  // J/kg out of a CAPE of 2000.
  const double psi = 136.43741124065926 / (1.6133333333333335 * el);
  const double v2 = vsr * vsr;
  const double want =
      v2 / 2 + (-1 - psi) / (4 * psi / v2) + std::sqrt((1 + psi) * (1 + psi) + 8 * (psi / v2) * cape) / (4 * psi / v2);
  EXPECT_NEAR(analytic_ecape(cape, 0.0, el, vsr), want, 1e-9);
  EXPECT_LT(analytic_ecape(cape, 500.0, el, vsr), analytic_ecape(cape, 0.0, el, vsr));
  // The EL height and the squared inflow speed both end up in divisors, so a missing EL or a zero
  // speed returns 0 before the formula applies.
  EXPECT_EQ(analytic_ecape(cape, 0.0, std::nullopt, vsr), 0.0);
  EXPECT_EQ(analytic_ecape(cape, 0.0, el, 0.0), 0.0);
  // With no CAPE the formula still leaves V^2/2; a negative result, or the NaN of a negative
  // root, becomes 0.
  EXPECT_NEAR(analytic_ecape(0.0, 0.0, el, vsr), v2 / 2, 1e-9);
  // With -1000 the root is still real, but the sum is about -1041. With -1e6 the value under the
  // root is negative and gives NaN.
  EXPECT_EQ(analytic_ecape(-1000.0, 0.0, el, vsr), 0.0);
  EXPECT_EQ(analytic_ecape(-1e6, 0.0, el, vsr), 0.0);
}

// ---- Parcel ascent ---------------------------------------------------------------------------

TEST(LiftParcel, PseudoadiabaticKeepsNoCondensate) {
  const Sounding s = from_peer(peer("supercell"));
  std::vector<double> q;
  const EcapeColumn c = column_of(s, q);
  const ParcelProfile pseudo = lift_parcel(c, {}, 2e-4, true);
  ASSERT_GT(pseudo.size(), 500u);
  // Total water equal to vapour at every entry means that condensate leaves the parcel as soon as
  // it forms.
  for (std::size_t i = 0; i < pseudo.size(); ++i) ASSERT_EQ(pseudo.qt_kgkg[i], pseudo.qv_kgkg[i]) << i;
  for (const auto* v : {&pseudo.pressure_pa, &pseudo.temperature_k, &pseudo.qv_kgkg, &pseudo.buoyancy_ms2}) {
    EXPECT_EQ(v->size(), pseudo.size());
  }
  // The ascent runs until it has passed the top pressure of the sounding.
  EXPECT_LT(pseudo.pressure_pa.back(), s.p.back());

  // With the flag off, condensate stays in the parcel and total water exceeds vapour. More than
  // 100 such entries at 20 m each is over 2 km of cloud.
  const ParcelProfile reversible = lift_parcel(c, {}, 2e-4, false);
  const auto held = std::count_if(reversible.qt_kgkg.begin(), reversible.qt_kgkg.end(),
                                  [&, i = std::size_t{0}](double qt) mutable { return qt > reversible.qv_kgkg[i++]; });
  EXPECT_GT(held, 100);
}

TEST(LiftParcel, StopsAt20001Entries) {
  // A top pressure no 400 km ascent reaches.
  const double z[] = {0.0, 1000.0, 2000.0}, p[] = {100000.0, 90000.0, 1e-300}, t[] = {280.0, 275.0, 270.0},
               q[] = {0.001, 0.001, 0.001};
  // The starting entry plus 20000 steps of 20 m makes 20001 entries and ends at 400 km. The entry
  // limit is what ends this loop, since the top pressure is out of reach.
  const ParcelProfile prof = lift_parcel({z, p, t, q}, {}, 0.0, std::nullopt);
  EXPECT_EQ(prof.size(), kMaxParcelEntries);
  EXPECT_EQ(prof.height_m.back(), 400000.0);
}

TEST(ParcelCapeCin, WalksFromTheTopAndIgnoresBuoyancyBelowTheLfc) {
  // Environment whose moist static energy is smallest at 1000 m.
  const double z[] = {0.0, 1000.0, 2000.0}, p[] = {100000.0, 90000.0, 80000.0}, t[] = {300.0, 290.0, 290.0},
               q[] = {0.01, 0.004, 0.01};
  const EcapeColumn c{z, p, t, q};
  ParcelProfile prof;
  prof.height_m = {0.0, 20.0, 40.0, 60.0, 80.0};
  prof.buoyancy_ms2 = {0.0, 1.0, -0.5, 2.0, 1.0};
  const ParcelEnergy e = parcel_cape_cin(prof, c);
  // Going down from 80 m, 1.0 and 2.0 over 20 m each give 20 + 40 = 60. The -0.5 at 40 m sets the
  // LFC and adds -10 to CIN, and the 1.0 at 20 m, below the LFC, is left out.
  EXPECT_EQ(e.cape_jkg, 20.0 * 1.0 + 20.0 * 2.0);
  EXPECT_EQ(e.cin_jkg, -10.0);
  EXPECT_EQ(e.lfc_m, 40.0);
  ASSERT_TRUE(e.el_m.has_value());
  EXPECT_EQ(*e.el_m, 80.0);

  // Nowhere buoyant, negative only above the MSE minimum: no CIN, LFC at the ground, no EL.
  prof.height_m = {1000.0, 1020.0, 1040.0};
  prof.buoyancy_ms2 = {-1.0, -1.0, -1.0};
  const ParcelEnergy none = parcel_cape_cin(prof, c);
  EXPECT_EQ(none.cape_jkg, 0.0);
  EXPECT_EQ(none.cin_jkg, 0.0);
  // With no LFC found in the walk, the environment's lowest height is used.
  EXPECT_EQ(none.lfc_m, 0.0);
  EXPECT_FALSE(none.el_m.has_value());

  // A single entry spans no layer, so even positive buoyancy yields neither CAPE nor an EL.
  prof.height_m = {500.0};
  prof.buoyancy_ms2 = {3.0};
  const ParcelEnergy one = parcel_cape_cin(prof, c);
  EXPECT_EQ(one.cape_jkg, 0.0);
  EXPECT_EQ(one.lfc_m, 0.0);
  EXPECT_FALSE(one.el_m.has_value());
}

TEST(Environment, InterpolatesInHeightClampsValuesAndExtrapolatesPressure) {
  const double z[] = {100.0, 1100.0, 2100.0}, v[] = {10.0, 20.0, 40.0};
  EXPECT_EQ(environment_at_height(z, v, 600.0), 15.0);
  EXPECT_EQ(environment_at_height(z, v, 0.0), 10.0);
  EXPECT_EQ(environment_at_height(z, v, 5000.0), 40.0);
  // Pressure continues the slope of the nearest layer: 10 - 100 * 10 / 1000 = 9 below the column
  // and 40 + 1000 * 20 / 1000 = 60 above it.
  EXPECT_EQ(pressure_at_height(z, v, 0.0), 9.0);
  EXPECT_EQ(pressure_at_height(z, v, 3100.0), 60.0);
}

// ---- Option texts ------------------------------------------------------------------------------

TEST(ParseStormMotionType, AcceptedSpellings) {
  // Case is ignored, and a space, hyphen or underscore may separate words. White space is trimmed
  // at both ends, including the ideographic and no-break spaces.
  const struct {
    const char* text;
    StormMotionType want;
  } cases[] = {
      {"  Bunkers-RM  ", StormMotionType::RightMoving},
      {"right_moving", StormMotionType::RightMoving},
      {"RIGHT", StormMotionType::RightMoving},
      {"bunkers right", StormMotionType::RightMoving},
      {"LM", StormMotionType::LeftMoving},
      {"left-moving", StormMotionType::LeftMoving},
      {"MW", StormMotionType::MeanWind},
      {"Mean Wind", StormMotionType::MeanWind},
      {"meanwind", StormMotionType::MeanWind},
      {"custom", StormMotionType::UserDefined},
      {"\u3000user\u00a0", StormMotionType::UserDefined},
      {"\tmean\n", StormMotionType::MeanWind},
  };
  for (const auto& c : cases) {
    const auto r = parse_storm_motion_type(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ParseStormMotionType, OtherWordsAreRejectedWithTheTextUnchanged) {
  // A tab trims at the ends but does not separate words, a doubled separator does not count as
  // one, and a byte that is not valid UTF-8 must be rejected like any other word.
  for (const char* text : {"north", "  north ", "mean\twind", "right__moving", "", "\xff"}) {
    const auto r = parse_storm_motion_type(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The error holds the text as given, outer spaces included, not the trimmed form used for
    // matching.
    EXPECT_EQ(r.error(), (InvalidEcapeOption{"storm_motion_type", text}));
  }
}

}  // namespace
}  // namespace velmor::calc
