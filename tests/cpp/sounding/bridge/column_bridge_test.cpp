#include "velmor/sounding/bridge/column_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../../calc/peer_soundings.hpp"

namespace velmor::sounding {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Owned columns of a caller's sounding, viewed as the bridge's input.
struct Column {
  std::vector<double> p, z, t, td, u, v, w;
  ColumnMetadata meta;
  ColumnInput input() const { return {p, z, t, td, u, v, w, meta}; }
};

// Six levels, 1000 to 500 hPa, cooling 6.5 C/km with a veering wind.
Column six_levels() {
  Column c;
  for (int i = 0; i < 6; ++i) {
    const double p = 1000.0 - 100.0 * i;
    const double z = 8000.0 * std::log(1000.0 / p);
    c.p.push_back(p);
    c.z.push_back(z);
    c.t.push_back(25.0 - 6.5 * z / 1000.0);
    c.td.push_back(15.0 - 6.5 * z / 1000.0);
    c.u.push_back(2.0 + 3.0 * i);
    c.v.push_back(5.0 - i);
  }
  return c;
}

Column peer_column(const calc::test::PeerSounding& s) {
  Column c;
  c.p = s.p_hpa, c.z = s.z_m, c.t = s.t_c, c.td = s.td_c, c.u = s.u_ms, c.v = s.v_ms;
  return c;
}

const calc::test::PeerSounding& peer(std::string_view name) {
  for (const auto& s : calc::test::peer_soundings()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no such sounding");
}

TEST(BridgeNumberText, ShortestFixedForm) {
  EXPECT_EQ(bridge_number_text(850.0), "850");
  EXPECT_EQ(bridge_number_text(849.5), "849.5");
  EXPECT_EQ(bridge_number_text(0.1), "0.1");
  EXPECT_EQ(bridge_number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(bridge_number_text(-2.5e-7), "-0.00000025");
  EXPECT_EQ(bridge_number_text(kNaN), "NaN");
  EXPECT_EQ(bridge_number_text(kInf), "inf");
  EXPECT_EQ(bridge_number_text(-kInf), "-inf");
}

TEST(ValidateSoundingColumn, OneLevelWrittenManyTimesIsOneLevel) {
  // Every row the same level, or one pressure on every row: once the repeats are merged one level
  // is left, which is refused as a column of one row is, naming the rows that repeat it. Through
  // the analysis as through the validation.
  const Column base = six_levels();
  Column same = base, one_pressure = base;
  for (std::size_t i = 0; i < base.p.size(); ++i) {
    for (auto* col : {&same.p, &same.z, &same.t, &same.td, &same.u, &same.v}) (*col)[i] = (*col)[2];
    one_pressure.p[i] = 850.0;
  }
  // A row below the surface and a placeholder take no part: the repeats are still one level.
  Column with_placeholder = same;
  with_placeholder.p.insert(with_placeholder.p.begin(), 1013.0);
  for (auto* col :
       {&with_placeholder.z, &with_placeholder.t, &with_placeholder.td, &with_placeholder.u, &with_placeholder.v}) {
    col->insert(col->begin(), -9999.0);
  }
  const std::pair<Column, std::string> cases[] = {
      {same,
       "field `pressure_hpa` contains invalid data: fewer than two levels remain once repeated levels are merged: "
       "indices 1-5 repeat the level of index 0 (800 hPa)"},
      {one_pressure,
       "field `pressure_hpa` contains invalid data: fewer than two levels remain once repeated levels are merged: "
       "indices 1-5 repeat the pressure of index 0 (850 hPa)"},
      {with_placeholder,
       "field `pressure_hpa` contains invalid data: fewer than two levels remain once repeated levels are merged: "
       "indices 2-6 repeat the level of index 1 (800 hPa)"},
  };
  for (const auto& [c, message] : cases) {
    const auto v = validate_sounding_column(c.input());
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), message);
    const auto a = analyze_sounding_column(c.input());
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), message);
  }
  // Two distinct levels among repeats are a column.
  Column two = same;
  two.p[5] = 700.0, two.z[5] = base.z[3], two.t[5] = base.t[3], two.td[5] = base.td[3];
  EXPECT_TRUE(validate_sounding_column(two.input()).has_value());
}

TEST(ValidateSoundingColumn, FirstFailureInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(Column&)> edit;
    const char* message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"one level", [](Column& c) { c = Column{{850}, {1500}, {20}, {10}, {1}, {1}, {}, {}}; },
       "field `pressure_hpa` needs at least 2 values, got 1"},
      {"no levels", [](Column& c) { c = Column{}; }, "field `pressure_hpa` needs at least 2 values, got 0"},
      {"short u", [](Column& c) { c.u.pop_back(); }, "field `u_ms` length mismatch: expected 6, got 5"},
      {"short height before short u",
       [](Column& c) {
         c.u.pop_back();
         c.z.pop_back();
       },
       "field `height_m_msl` length mismatch: expected 6, got 5"},
      {"empty omega", [](Column&) {}, ""},
      {"omega of other length",
       [](Column& c) {
         c.w = {0.1, 0.2};
       },
       "field `omega_pa_s` length mismatch: expected 6, got 2"},
      // NaN and values no air has are missing, as -9999 is: the next check still speaks.
      {"NaN temperature before a rising pressure",
       [](Column& c) {
         c.t[4] = kNaN;
         c.p[2] = 1200.0;
       },
       "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 2 rose "
       "from 900 to 1200"},
      {"infinite omega", [](Column& c) { c.w = {0, 0, 0, -kInf, 0, 0}; }, ""},
      {"infinite pressure", [](Column& c) { c.p[3] = kInf; }, ""},
      {"tiny pressure rise", [](Column& c) { c.p[1] = c.p[0] + 5e-7; }, ""},
      {"pressure rise", [](Column& c) { c.p[1] = 1000.1; },
       "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 1 rose "
       "from 1000 to 1000.1"},
      {"pressure beyond any atmosphere", [](Column& c) { c.p[0] = 2000.5; },
       "field `pressure_hpa` contains invalid data: index 0 must be at most 2000 hPa, got 2000.5"},
      // A height below the level under it is left out (with a warning), as values no air has
      // are; heights that fall through the whole column are refused, with the factor.
      {"height fall", [](Column& c) { c.z[2] = 1500.0, c.z[3] = 1499.5; }, ""},
      {"heights falling through the column",
       [](Column& c) {
         for (std::size_t i = 1; i < c.z.size(); ++i) c.z[i] = c.z[0] - static_cast<double>(i);
       },
       "field `height_m_msl` contains invalid data: height_m_msl falls 0.0009 times the hypsometric thickness of the "
       "column as the pressure falls: heights reversed?"},
      {"equal neighbours", [](Column& c) { c.p[2] = c.p[1], c.z[2] = c.z[1]; }, ""},
      {"dew point a hair above", [](Column& c) { c.td[2] = c.t[2] + 5e-7; }, ""},
      // A dew point above the temperature is a saturated level (with a warning), not a refusal.
      {"dew point above", [](Column& c) { c.t[2] = 12.5, c.td[2] = 12.6; }, ""},
      // Archives' rows: a placeholder below the station, or out of order above it, is left out;
      // a level with data whose pressure rises or height falls against the data below refuses.
      {"placeholder row out of order",
       [](Column& c) { c.p[1] = 1000.5, c.z[1] = 0, c.t[1] = c.td[1] = c.u[1] = c.v[1] = -9999; }, ""},
      {"placeholder height out of order", [](Column& c) { c.z[3] = 10, c.t[3] = c.td[3] = c.u[3] = -9999; }, ""},
      {"level with data out of order", [](Column& c) { c.p[3] = 850, c.t[3] = c.u[3] = c.v[3] = -9999; },
       "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 3 rose "
       "from 800 to 850"},
      {"level without dew point below the surface", [](Column& c) { c.p[1] = 1000.5, c.td[1] = -9999; }, ""},
      {"rise measured against the last level with data",
       [](Column& c) { c.p[2] = 1000.5, c.t[2] = c.td[2] = c.u[2] = c.v[2] = -9999, c.p[3] = 950; },
       "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 3 rose "
       "from 900 to 950"},
      {"missing heights are passed over", [](Column& c) { c.z[2] = -9999, c.z[3] = c.z[1] + 1; }, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Column c = six_levels();
    k.edit(c);
    const auto r = validate_sounding_column(c.input());
    if (std::string(k.message).empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(fmt_sounding_bridge_error(r.error()), k.message);
    }
  }
}

TEST(AnalyzeSoundingColumn, ArchiveRowsAreLeftOutWithAWarning) {
  // An SPC or Iowa State file: the 1000 hPa standard level below a 965 hPa station (height 0,
  // nothing else), written first or second; a level whose temperature lacks a dew point below
  // the station's; a dew point 0.3 C above its temperature aloft.
  for (bool placeholder_first : {true, false}) {
    SCOPED_TRACE(placeholder_first);
    Column c = six_levels();
    for (double& p : c.p) p -= 35.0;  // 965, 865, ... hPa
    c.td[0] = -9999;                  // the lowest level has no dew point: not the surface
    c.t[3] = -40.0, c.td[3] = -39.7;
    const double sfc_p = c.p[1];
    Column with = c;
    const std::size_t at = placeholder_first ? 0 : 1;
    with.p.insert(with.p.begin() + at, 1000.0);
    with.z.insert(with.z.begin() + at, 0.0);
    for (auto* col : {&with.t, &with.td, &with.u, &with.v}) col->insert(col->begin() + at, -9999.0);
    const auto a = analyze_sounding_column(with.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_EQ(a->profile.size(), 5u);  // the placeholder and the level without dew point left out
    EXPECT_EQ(a->profile.pres[a->profile.sfc], sfc_p);
    EXPECT_EQ(a->profile.dwpc[2], -40.0);  // saturated
    ASSERT_EQ(a->warnings.size(), 3u);
    // The placeholder lies below the surface; the row without its dew point says what it lacks.
    const std::string& placeholder = a->warnings[placeholder_first ? 0 : 1];
    const std::string& no_dew = a->warnings[placeholder_first ? 1 : 0];
    EXPECT_EQ(placeholder, "level index " + std::to_string(at) +
                               " (1000 hPa) lies below the surface level (865 hPa) "
                               "and is left out");
    EXPECT_EQ(no_dew, "level index " + std::to_string(1 - at) +
                          " (965 hPa) has no dewpoint, so the surface is the lowest level with pressure, height, "
                          "temperature and dewpoint (865 hPa); left out");
    EXPECT_NE(a->warnings[2].find("dewpoint -39.7 C above temperature -40 C; taken as saturated"), std::string::npos)
        << a->warnings[2];
    EXPECT_EQ(a->parameters.surface_based.pres, sfc_p);
    EXPECT_TRUE(a->parameters.precipitable_water.has_value());
  }
}

TEST(AnalyzeSoundingColumn, ErrorKindsAndProfileErrors) {
  Column c = six_levels();
  c.u.pop_back();
  EXPECT_EQ(analyze_sounding_column(c.input()).error().kind(), SoundingBridgeError::Kind::LengthMismatch);
  Column high = six_levels();
  for (double& p : high.p) p = p / 20.0;  // 50 hPa and above
  const auto r = analyze_sounding_column(high.input());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SoundingBridgeError::Kind::Profile);
  EXPECT_EQ(r.error().message(), "all pressure values are below 100 hPa");
}

TEST(AnalyzeSoundingColumn, ProfileInKnotsAndMetadataCopied) {
  Column c = six_levels();
  c.meta = {"KOUN", "2026-05-20T00:00Z", 35.2, -97.4, 357.0, 0.25, 0.3, "nearest"};
  const auto a = analyze_sounding_column(c.input());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->metadata, c.meta);
  EXPECT_EQ(a->profile.metadata.station_id, "KOUN");
  EXPECT_EQ(a->profile.metadata.elevation_m, 357.0);
  EXPECT_DOUBLE_EQ(a->profile.u[1], 5.0 * 3600.0 / 1852.0);
  Column bare = six_levels();
  const auto b = analyze_sounding_column(bare.input());
  EXPECT_TRUE(std::isnan(b->profile.metadata.latitude_deg));
  EXPECT_FALSE(b->metadata.sample_method.has_value());
}

TEST(AnalyzeSoundingColumn, TwoLevelsGiveNoEcape) {
  Column c{{1000, 900}, {0, 900}, {25, 18}, {15, 10}, {1, 2}, {3, 4}, {}, {}};
  const auto a = analyze_sounding_column(c.input());
  ASSERT_TRUE(a.has_value());
  for (const EcapeParcelValues& e : a->ecape) {
    for (double v : {e.ecape, e.ncape, e.cape, e.cin, e.cape_0_3km, e.cape_0_6km}) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(EcapeColumnInput, LeavesOutLevelsWithoutTemperatureAndFillsMissingWinds) {
  Column c = six_levels();
  c.u[2] = -9999.0;  // the missing marker: kept in the profile as NaN
  c.t[4] = c.td[4] = -9999.0;
  const auto a = analyze_sounding_column(c.input());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->profile.size(), 6u);
  EXPECT_TRUE(std::isnan(a->profile.u[2]));  // the marker is not scaled into a -19436 kt wind
  const EcapeColumnInput in = ecape_column_input(a->profile);
  // The level without a wind stays, with the wind interpolated (in ln p) between its neighbours.
  EXPECT_EQ(in.pressure_pa, (std::vector<double>{100000.0, 90000.0, 80000.0, 70000.0, 50000.0}));
  EXPECT_DOUBLE_EQ(in.temperature_k[0], 25.0 + 273.15);
  EXPECT_NEAR(in.u_ms[1], 5.0, 1e-12);
  const auto [u, v] = wind_components_at_pressure(a->profile, 800.0);
  EXPECT_NEAR(in.u_ms[2], u * kKnotsToMs, 1e-12);
  EXPECT_NEAR(in.v_ms[2], v * kKnotsToMs, 1e-12);
  EXPECT_TRUE(in.left_out.empty());
  // A column without a single wind gives the kernel nothing.
  std::fill(c.u.begin(), c.u.end(), -9999.0);
  const auto calm = analyze_sounding_column(c.input());
  ASSERT_TRUE(calm.has_value());
  EXPECT_TRUE(ecape_column_input(calm->profile).pressure_pa.empty());
}

// A one-second radiosonde's density: `levels` from 1000 to 100 hPa, even in ln p, heights
// linear in ln p, a veering and strengthening wind.
Column radiosonde(std::size_t levels) {
  Column c;
  for (std::size_t i = 0; i < levels; ++i) {
    const double p = 1000.0 * std::pow(0.1, double(i) / double(levels - 1));
    const double z = 8000.0 * std::log(1000.0 / p);
    c.p.push_back(p);
    c.z.push_back(z);
    c.t.push_back(std::max(25.0 - 6.5 * z / 1000.0, -60.0));
    c.td.push_back(std::max(15.0 - 6.5 * z / 1000.0, -70.0));
    c.u.push_back(2.0 + 30.0 * z / 18000.0);
    c.v.push_back(5.0 * std::sin(z / 3000.0));
  }
  return c;
}

// A radiosonde of 4000 levels (1000 to 100 hPa) that loses its winds over 3000 of them, at the
// bottom, in the middle or at the top: each level of the gap gets the wind the masked
// interpolation at its pressure gives (held beyond the last wind), which is its twin's whose
// gap was filled by hand in ln p, and the gap costs the tables of the wind and height columns,
// with no search down and up the gap at each of its levels.
TEST(EcapeColumnInput, FillsALongWindGapInOnePass) {
  constexpr std::size_t kLevels = 4000, kGap = 3000;
  const Column whole = radiosonde(kLevels);
  for (const std::size_t first : {std::size_t{0}, std::size_t{500}, kLevels - kGap}) {
    SCOPED_TRACE(first);
    const std::size_t end = first + kGap;
    Column gapped = whole, twin = whole;
    for (std::size_t i = first; i < end; ++i) {
      gapped.u[i] = gapped.v[i] = -9999.0;
      // The twin's wind: linear in ln p between the last wind below and the next above, or
      // held beyond them.
      const std::size_t lo = first == 0 ? end : first - 1, hi = end == kLevels ? first - 1 : end;
      const double f = lo == hi ? 0.0 : std::log(whole.p[i] / whole.p[lo]) / std::log(whole.p[hi] / whole.p[lo]);
      twin.u[i] = whole.u[lo] + f * (whole.u[hi] - whole.u[lo]);
      twin.v[i] = whole.v[lo] + f * (whole.v[hi] - whole.v[lo]);
    }
    const auto a = analyze_sounding_column(gapped.input());
    const auto b = analyze_sounding_column(twin.input());
    ASSERT_TRUE(a.has_value() && b.has_value());
    detail::masked_steps = 0;
    const EcapeColumnInput in = ecape_column_input(a->profile);
    EXPECT_LE(detail::masked_steps, 6 * kLevels);
    const EcapeColumnInput filled = ecape_column_input(b->profile);
    ASSERT_EQ(in.u_ms.size(), kLevels);
    ASSERT_EQ(filled.u_ms.size(), kLevels);
    for (std::size_t i = 0; i < kLevels; ++i) {
      ASSERT_NEAR(in.u_ms[i], filled.u_ms[i], 1e-9) << i;
      ASSERT_NEAR(in.v_ms[i], filled.v_ms[i], 1e-9) << i;
    }
    // And to the bit what the search per level gives.
    for (std::size_t i = first; i < end; i += 97) {
      auto [u, v] = wind_components_at_pressure(a->profile, a->profile.pres[i]);
      if (std::isnan(u))
        std::tie(u, v) =
            std::pair{a->profile.u[first == 0 ? end : first - 1], a->profile.v[first == 0 ? end : first - 1]};
      EXPECT_EQ(in.u_ms[i], u * kKnotsToMs) << i;
      EXPECT_EQ(in.v_ms[i], v * kKnotsToMs) << i;
    }
  }
}

// The same column with heights lost over 3000 levels: each takes the height the masked
// interpolation at its pressure gives, which is the height it had (linear in ln p here), at the
// same cost of tables; and with pressures lost over runs of 249 levels between full ones, each
// placed by its height between them, the run above the last full level left out.
TEST(EcapeColumnInput, FillsLongHeightAndPressureGapsInOnePass) {
  constexpr std::size_t kLevels = 4000;
  const Column whole = radiosonde(kLevels);
  Column no_heights = whole;
  for (std::size_t i = 500; i < 3500; ++i) no_heights.z[i] = -9999.0;
  const auto a = analyze_sounding_column(no_heights.input());
  ASSERT_TRUE(a.has_value());
  detail::masked_steps = 0;
  const EcapeColumnInput in = ecape_column_input(a->profile);
  EXPECT_LE(detail::masked_steps, 6 * kLevels);
  ASSERT_EQ(in.height_m.size(), kLevels);
  for (std::size_t i = 0; i < kLevels; ++i) ASSERT_NEAR(in.height_m[i], whole.z[i], 1e-6 * (1.0 + whole.z[i])) << i;

  Column no_pressures = whole;
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (i % 250 != 0) no_pressures.p[i] = no_pressures.t[i] = no_pressures.td[i] = -9999.0;
  }
  const auto b = analyze_sounding_column(no_pressures.input());
  ASSERT_TRUE(b.has_value());
  // Levels above 3750, the last full one, have nothing above them to be placed by.
  ASSERT_EQ(b->profile.size(), 3751u);
  for (std::size_t i = 0; i < b->profile.size(); ++i)
    ASSERT_NEAR(b->profile.pres[i], whole.p[i], 1e-9 * whole.p[i]) << i;
  EXPECT_EQ(b->warnings.size(), kLevels - 3751);
}

TEST(PositiveBuoyancyIntegral, ClipsLayersAndZeroCrossings) {
  using V = std::vector<double>;
  const std::vector<double> z = {100, 1100, 2100, 3100, 4100};
  EXPECT_DOUBLE_EQ(positive_buoyancy_integral(z, std::vector<double>(5, 0.1), 1.0, 3000.0), 300.0);
  // Rising through zero: -0.1 to 0.1 over 1000 m gives a triangle of 500 m x 0.1 / 2.
  EXPECT_DOUBLE_EQ(positive_buoyancy_integral(z, V{-0.1, 0.1, 0.1, 0.1, 0.1}, 1.0, 1000.0), 25.0);
  // Falling through zero, and a layer cut half-way by the depth (buoyancy 0.1 -> 0.05).
  EXPECT_DOUBLE_EQ(positive_buoyancy_integral(z, V{0.1, -0.1, 0.0, 0.0, 0.0}, 1.0, 1000.0), 25.0);
  EXPECT_DOUBLE_EQ(positive_buoyancy_integral(z, V{0.1, 0.0, 0.0, 0.0, 0.0}, 1.0, 500.0), 500.0 * 0.075);
  EXPECT_DOUBLE_EQ(positive_buoyancy_integral(z, V{kNaN, kNaN, 0.2, 0.2, 0.2}, 1.0, 3000.0), 200.0);
  // Too short or of unequal length: 0 for a CAPE of exactly 0, else missing.
  EXPECT_EQ(positive_buoyancy_integral(std::vector<double>{100}, std::vector<double>{0.1}, 0.0, 3000.0), 0.0);
  EXPECT_TRUE(std::isnan(positive_buoyancy_integral(z, std::vector<double>{0.1, 0.2}, 5.0, 3000.0)));
}

TEST(PeerSoundings, BridgeEcapeMatchesEcapeParcel) {
  // The surface-based entry is the ECAPE kernel's entraining and undiluted run on the column.
  // ecape-parcel lifts the same parcel in the same 20 m steps but interpolates the
  // environment's density temperature rather than its temperature and humidity, and takes
  // q* = r (1 - r) in NCAPE where the kernel takes r / (1 + r): ECAPE and the entraining CAPE
  // agree within 0.01%, NCAPE within 0.2% (plus 0.05 J/kg for values near 0).
  for (const auto& s : calc::test::peer_soundings()) {
    SCOPED_TRACE(s.name);
    const Column c = peer_column(s);
    const auto a = analyze_sounding_column(c.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const EcapeParcelValues& sb = a->ecape[0];
    EXPECT_NEAR(sb.ecape, s.ecape, 1e-4 * s.ecape + 0.05);
    EXPECT_NEAR(sb.ncape, s.ncape, 2e-3 * s.ncape + 0.05);
    EXPECT_LE(sb.cin, 0.0);
    // The undiluted parcel's partial areas grow with depth and stay below its CAPE.
    EXPECT_LE(sb.cape_0_3km, sb.cape_0_6km + 1e-9);
    EXPECT_LE(sb.cape_0_6km, sb.cape + 1e-6);
  }
}

TEST(PeerSoundings, ThreeParcelsInOrder) {
  const Column c = peer_column(peer("supercell"));
  const auto a = analyze_sounding_column(c.input());
  ASSERT_TRUE(a.has_value());
  const EcapeColumnInput in = ecape_column_input(a->profile);
  for (std::uint8_t kind : {0, 2, 1}) {
    const std::size_t slot = kind == 0 ? 0 : kind == 2 ? 1 : 2;
    const EcapeParcelValues want = compute_ecape_parcel(in, kind);
    EXPECT_EQ(a->ecape[slot].ecape, want.ecape);
    EXPECT_EQ(a->ecape[slot].cape, want.cape);
  }
  EXPECT_GT(a->ecape[0].ecape, 1000.0);
  EXPECT_GT(a->ecape[0].cape, a->ecape[0].ecape);  // entrainment dilutes
  EXPECT_NE(a->ecape[1].cape, a->ecape[0].cape);
}

}  // namespace
}  // namespace velmor::sounding
