// SHARPpy's SARS soundings as their files write them (gaps, placeholder rows, dew points above
// the temperature, "nan"), analysed here and held against SHARPpy's values of the same files
// (tests/fixtures/sounding/gen_sars_cases.py; tests/look/sounding_corpus.py runs all 2,142).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../sars_cases.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/page/table_values.hpp"

namespace velmor::sounding {
namespace {

using testing::read_cases;
using testing::SarsCase;
using Column = testing::SarsColumn;

struct Param {
  std::string key;
  double tol_abs, tol_rel;
  std::function<std::optional<double>(const SoundingParameters&)> get;
  // A value of the page's table, read from the table the page is drawn from.
  std::function<std::optional<double>(const ParameterTableData&)> on_page = nullptr;
  std::optional<double> of(const SoundingAnalysis& a) const {
    if (!on_page) return get(a.parameters);
    return on_page(build_param_table_data(a.profile, a.parameters, a.ecape));
  }
};

std::optional<double> present(double x) { return std::isfinite(x) ? std::optional<double>(x) : std::nullopt; }

// The tolerances of sounding_corpus.py: parcel levels and energies to the precision SHARPpy's
// own trapezoids between levels carry.
std::vector<Param> params() {
  using P = const SoundingParameters&;
  const auto parcel = [](const char* tag, ParcelResult SoundingParameters::*which) {
    std::vector<Param> out;
    const std::string t = tag;
    const auto field = [which](double ParcelResult::*f) { return [which, f](P s) { return present((s.*which).*f); }; };
    out.push_back({t + "_cape", 10, 0.02, field(&ParcelResult::cape)});
    out.push_back({t + "_cin", 5, 0.05, field(&ParcelResult::cin)});
    out.push_back({t + "_lcl_hght", 10, 0, field(&ParcelResult::lcl_hght)});
    out.push_back({t + "_lfc_hght", 30, 0.02, field(&ParcelResult::lfc_hght)});
    out.push_back({t + "_el_hght", 60, 0.01, field(&ParcelResult::el_hght)});
    return out;
  };
  std::vector<Param> all;
  for (auto [tag, which] :
       {std::pair{"sb", &SoundingParameters::surface_based}, std::pair{"ml", &SoundingParameters::mixed_layer},
        std::pair{"mu", &SoundingParameters::most_unstable}}) {
    for (auto& p : parcel(tag, which)) {
      if (p.key != "mu_lfc_hght") all.push_back(std::move(p));
    }
  }
  const auto kt = [](std::optional<double> ms) { return ms ? std::optional<double>(*ms / 0.514444) : ms; };
  const std::vector<Param> rest = {
      {"sb_li_500", 0.2, 0, [](P s) { return present(s.surface_based.li_500); }},
      {"dcape", 10, 0.02, [](P s) { return present(s.downdraft.dcape); }},
      {"downt", 0.3, 0,
       [](P s) { return s.downdraft.trace_tmpc.empty() ? std::nullopt : present(s.downdraft.trace_tmpc.front()); }},
      {"pw", 0.02, 0, [](P s) { return s.precipitable_water; }},
      {"k", 0.3, 0, [](P s) { return s.k_index; }},
      {"tt", 0.3, 0, [](P s) { return s.total_totals; }},
      {"lr03", 0.1, 0, [](P s) { return s.lapse_rate_0_3km; }},
      {"lr700_500", 0.1, 0, [](P s) { return s.lapse_rate_700_500; }},
      {"lr850_500", 0.1, 0, [](P s) { return s.lapse_rate_850_500; }},
      {"frz", 30, 0, [](P s) { return s.freezing_level_m_agl; }},
      {"shear06", 1, 0, [](P s) { return present(std::hypot(s.shear_0_6km.u, s.shear_0_6km.v)); }},
      {"srh01", 5, 0.03, [](P s) { return present(s.srh_0_1km); }},
      {"ebot", 2, 0, [](P s) { return present(s.effective_inflow_bottom); }},
      {"etop", 2, 0, [](P s) { return present(s.effective_inflow_top); }},
      {"esrh", 5, 0.03, [](P s) { return s.effective_srh; }},
      {"ebwd", 1.5, 0, [kt](P s) { return kt(s.effective_bulk_shear_ms); }},
      {"stp_fixed", 0.05, 0.05, [](P s) { return s.stp_fixed; }},
      {"stp_eff", 0.05, 0.05, [](P s) { return s.stp_effective; }},
      {"scp", 0.1, 0.05, [](P s) { return s.supercell_composite; }},
  };
  all.insert(all.end(), rest.begin(), rest.end());
  // The page's other values. TEI and the 3 km difference are Bolton's theta-e where SHARPpy's
  // is its own (about 0.7 K apart). The convective temperature (the convective condensation
  // level brought down the dry adiabat, where SHARPpy heats the surface parcel until no CIN is
  // left) and the mid-level RH (700-500 hPa, where SHARPpy takes 150-350 hPa above the surface)
  // are other definitions: the corpus comparison lists them, these cases do not hold them.
  using T = const ParameterTableData&;
  const auto page = [](const char* key, double tol, std::function<double(T)> f) {
    return Param{key, tol, 0, nullptr, [f](T d) { return present(f(d)); }};
  };
  all.push_back(page("maxt", 0.5, [](T d) { return d.max_temp; }));
  all.push_back(page("tei", 1.5, [](T d) { return d.tei; }));
  all.push_back(page("thetae3", 1.5, [](T d) { return d.theta_3km; }));
  all.push_back(page("low_rh", 1.0, [](T d) { return d.low_rh; }));
  all.push_back(page("mmr", 0.1, [](T d) { return d.mean_mixing_ratio; }));
  all.push_back(page("lr36", 0.1, [](T d) { return d.lapse_rates[3].lapse_rate; }));
  return all;
}

TEST(SarsSoundings, AgreeWithSharppyAsTheFilesWriteThem) {
  const std::vector<SarsCase> cases = read_cases();
  ASSERT_GE(cases.size(), 24u);
  EXPECT_NE(cases.front().kind, "complete");  // the gapped columns first
  const std::vector<Param> ps = params();
  std::size_t compared = 0;
  for (const SarsCase& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.kind + ")");
    const Column col(c.rows);
    const auto a = analyze_sounding_column(col.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    // Every archive row that is not part of the sounding is named in a warning.
    if (c.kind.starts_with("placeholder") || c.kind == "dewpoint-above") {
      EXPECT_FALSE(a->warnings.empty());
    }
    for (const Param& p : ps) {
      const auto e = c.expect.find(p.key);
      ASSERT_NE(e, c.expect.end()) << p.key;
      if (!e->second) continue;  // SHARPpy has none
      const std::optional<double> ours = p.of(*a);
      ASSERT_TRUE(ours.has_value()) << p.key << ": SHARPpy " << *e->second;
      EXPECT_NEAR(*ours, *e->second, std::max(p.tol_abs, p.tol_rel * std::fabs(*e->second))) << p.key;
      ++compared;
    }
  }
  EXPECT_GT(compared, 600u);
}

std::vector<SarsCase> cases_of(const std::string& kind) {
  std::vector<SarsCase> out;
  for (SarsCase& c : read_cases()) {
    if (c.kind == kind) out.push_back(std::move(c));
  }
  return out;
}

SoundingAnalysis analysed(const Column& col) {
  auto a = analyze_sounding_column(col.input());
  EXPECT_TRUE(a.has_value()) << a.error().message();
  return a ? std::move(*a) : SoundingAnalysis{};
}

// Every parameter SHARPpy is compared on, and the ECAPE kernel's values, of one analysis.
std::vector<std::pair<std::string, std::optional<double>>> answers(const SoundingAnalysis& a) {
  std::vector<std::pair<std::string, std::optional<double>>> out;
  for (const Param& p : params()) out.emplace_back(p.key, p.of(a));
  const char* tags[] = {"sb", "ml", "mu"};
  for (std::size_t k = 0; k < 3; ++k) {
    const EcapeParcelValues& e = a.ecape[k];
    const std::string t = tags[k];
    out.emplace_back(t + "_ecape", present(e.ecape));
    out.emplace_back(t + "_ncape", present(e.ncape));
    out.emplace_back(t + "_kernel_cape", present(e.cape));
  }
  return out;
}

// Two analyses give the same answers: the same values present, equal to rounding.
void expect_same_answers(const SoundingAnalysis& a, const SoundingAnalysis& b, double tol_rel) {
  const auto x = answers(a), y = answers(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(x[i].first);
    ASSERT_EQ(x[i].second.has_value(), y[i].second.has_value());
    if (x[i].second) {
      EXPECT_NEAR(*x[i].second, *y[i].second, tol_rel * std::max(1.0, std::fabs(*y[i].second)));
    }
  }
}

TEST(SarsSoundings, SurfaceMovedByUlpsGivesTheSameAnswers) {
  // Effective inflow layers that start at the surface: the layer's bottom is the surface, not a
  // hair below it, whatever the last bits of the surface's height and pressure.
  for (const SarsCase& c : cases_of("surface-inflow")) {
    SCOPED_TRACE(c.name);
    const Column col(c.rows);
    const SoundingAnalysis base = analysed(col);
    ASSERT_TRUE(base.parameters.effective_srh.has_value());
    for (int field : {0, 1}) {
      for (double toward : {-1e300, 1e300}) {
        Column moved = col;
        double& x = field == 0 ? moved.z[0] : moved.p[0];
        for (int k = 0; k < 3; ++k) x = std::nextafter(x, toward);
        SCOPED_TRACE((field == 0 ? "height " : "pressure ") + std::to_string(toward > 0 ? 3 : -3) + " ulps");
        expect_same_answers(analysed(moved), base, 1e-9);
      }
    }
  }
}

// The column with every missing wind filled by linear interpolation in height between the nearest
// levels with winds (kept beyond the first and last).
Column winds_filled(Column col) {
  std::vector<std::size_t> windy;
  for (std::size_t i = 0; i < col.u.size(); ++i) {
    if (col.u[i] != -9999.0 && col.z[i] != -9999.0) windy.push_back(i);
  }
  for (std::size_t i = 0; i < col.u.size(); ++i) {
    if (col.u[i] != -9999.0 || col.t[i] == -9999.0) continue;
    std::size_t lo = windy.front(), hi = windy.back();
    for (std::size_t k : windy) {
      if (col.z[k] <= col.z[i]) lo = k;
      if (col.z[k] >= col.z[i]) {
        hi = k;
        break;
      }
    }
    const double f = hi == lo ? 0.0 : std::clamp((col.z[i] - col.z[lo]) / (col.z[hi] - col.z[lo]), 0.0, 1.0);
    col.u[i] = col.u[lo] + f * (col.u[hi] - col.u[lo]);
    col.v[i] = col.v[lo] + f * (col.v[hi] - col.v[lo]);
  }
  return col;
}

void expect_same_ecape(const SoundingAnalysis& a, const SoundingAnalysis& b) {
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("parcel " + std::to_string(k));
    for (auto f : {&EcapeParcelValues::ecape, &EcapeParcelValues::ncape, &EcapeParcelValues::cape}) {
      ASSERT_TRUE(std::isfinite(a.ecape[k].*f) && std::isfinite(b.ecape[k].*f));
      EXPECT_NEAR(a.ecape[k].*f, b.ecape[k].*f, 10.0 + 0.03 * std::fabs(b.ecape[k].*f));
    }
  }
}

TEST(SarsSoundings, MissingWindsLeaveTheEcapeThermodynamicsAlone) {
  // ECAPE, NCAPE and the kernel's undiluted CAPE of a file with -9999 winds are those of its
  // twin whose winds are filled: a missing wind takes no level out of the thermodynamics.
  const std::vector<SarsCase> gapped = cases_of("wind-gaps");
  ASSERT_EQ(gapped.size(), 2u);
  for (const SarsCase& c : gapped) {
    SCOPED_TRACE(c.name);
    const Column col(c.rows);
    const Column twin = winds_filled(col);
    ASSERT_NE(twin.u, col.u);
    const SoundingAnalysis a = analysed(col), b = analysed(twin);
    expect_same_ecape(a, b);
    // The parcels never looked at winds.
    EXPECT_EQ(a.parameters.most_unstable.cape, b.parameters.most_unstable.cape);
    // The twin with only one of its winds taken away again (JAN's 908 hPa).
    Column one_gap = twin;
    const std::size_t i = static_cast<std::size_t>(
        std::find_if(col.p.begin(), col.p.end(), [](double p) { return p < 910.0; }) - col.p.begin());
    one_gap.u[i] = one_gap.v[i] = -9999.0;
    expect_same_ecape(analysed(one_gap), b);
  }
}

TEST(SarsSoundings, RepeatedPressureLevelLeavesEcapeAsItWas) {
  // A raw upper-air file that carries one pressure twice, far above every parcel's equilibrium
  // level (Boise writes 20 hPa at 26,210 m and 26,213 m): the layer of no thickness is left out
  // of the integration with a warning naming the level, and every ECAPE stays.
  const SarsCase c = testing::sars_case("supercell/99050400.OUN");
  const Column col(c.rows);
  Column repeated = col;
  for (auto* v : {&repeated.p, &repeated.z, &repeated.t, &repeated.td, &repeated.u, &repeated.v}) {
    v->push_back(v->back());
  }
  repeated.z.back() += 3.0;
  const SoundingAnalysis a = analysed(repeated), b = analysed(col);
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(std::isfinite(a.ecape[k].ecape) && std::isfinite(a.ecape[k].ncape));
    EXPECT_NEAR(a.ecape[k].ecape, b.ecape[k].ecape, 1e-6 * b.ecape[k].ecape);
    EXPECT_NEAR(a.ecape[k].ncape, b.ecape[k].ncape, 1e-6 * std::max(1.0, b.ecape[k].ncape));
  }
  const std::string named = "the level at " + bridge_number_text(col.p.back()) + " hPa";
  EXPECT_TRUE(
      std::any_of(a.warnings.begin(), a.warnings.end(), [&](const std::string& w) { return w.starts_with(named); }));
}

TEST(SarsSoundings, ValuesNoAirHasAreMissingWithAWarning) {
  // -999 for temperature, dew point, direction and speed on the surface row: that row is no
  // observation (the expected values are SHARPpy's of the file without it), and each value is
  // named in the warnings.
  const std::vector<SarsCase> cases = cases_of("no-air-surface");
  ASSERT_EQ(cases.size(), 2u);
  for (const SarsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundingAnalysis a = analysed(Column(c.rows));
    ASSERT_GE(a.warnings.size(), 3u);
    EXPECT_EQ(a.warnings[0], "temperature_c index 0 is -999 C, which no air has; taken as missing");
    EXPECT_EQ(a.warnings[1], "dewpoint_c index 0 is -999 C, which no air has; taken as missing");
    // Printed as the page prints values, not in the last bits of the arithmetic.
    EXPECT_EQ(a.warnings[2], "wind index 0 is 513.93 m/s, which no air has; taken as missing");
    std::vector<std::vector<double>> twin;
    std::copy_if(c.rows.begin(), c.rows.end(), std::back_inserter(twin), [](const auto& r) { return r[2] != -999; });
    expect_same_answers(a, analysed(Column(twin)), 1e-9);
  }
}

TEST(SarsSoundings, LevelsLeftOutAreNamedOnce) {
  // A height that falls below the level under it (8 hPa at 31,927 m over 32,918 m, a second
  // level 6 m below the surface) leaves that level out, not the file; a surface row without its
  // pressure is below the sounding's surface. Each is named in one warning.
  for (const std::string kind : {"falling-height", "no-pressure-level"}) {
    for (const SarsCase& c : cases_of(kind)) {
      if (c.name.ends_with("+inflow") || c.name.ends_with("+aloft")) continue;
      SCOPED_TRACE(c.name);
      const SoundingAnalysis a = analysed(Column(c.rows));
      const std::string mark = kind == "falling-height" ? " m of the level under it; left out" : "level index 0 (";
      const auto named = std::count_if(a.warnings.begin(), a.warnings.end(),
                                       [&](const std::string& w) { return w.find(mark) != std::string::npos; });
      EXPECT_GE(named, 1) << (a.warnings.empty() ? "" : a.warnings.front());
      if (kind == "no-pressure-level") {
        EXPECT_EQ(named, 1);
      }
    }
  }
}

TEST(SarsSoundings, HeightOnlyWindLevelKeepsTheEffectiveLayer) {
  // A height-only wind level in the inflow layer or aloft has nothing to say about the
  // thermodynamics: the effective layer, its helicity and the composites are those of the file
  // without it (its wind lies on the line between its neighbours'), with no warning.
  std::size_t seen = 0;
  for (const SarsCase& c : cases_of("no-pressure-level")) {
    if (c.name.ends_with("+surface")) continue;
    SCOPED_TRACE(c.name);
    const SoundingAnalysis a = analysed(Column(c.rows));
    const SoundingAnalysis b = analysed(Column(testing::sars_case(c.name.substr(0, c.name.find('+'))).rows));
    EXPECT_TRUE(a.warnings.empty()) << a.warnings.front();
    for (auto f : {&SoundingParameters::effective_srh, &SoundingParameters::supercell_composite,
                   &SoundingParameters::stp_effective}) {
      ASSERT_TRUE((a.parameters.*f).has_value() && (b.parameters.*f).has_value());
      EXPECT_NEAR(*(a.parameters.*f), *(b.parameters.*f), 0.01 * std::fabs(*(b.parameters.*f)));
    }
    EXPECT_EQ(a.parameters.effective_inflow_bottom, b.parameters.effective_inflow_bottom);
    EXPECT_EQ(a.parameters.effective_inflow_top, b.parameters.effective_inflow_top);
    ++seen;
  }
  EXPECT_EQ(seen, 4u);
}

TEST(SarsSoundings, LevelWithoutHeightStaysInTheEcapeIntegration) {
  // OUN 1999-05-04 00Z with the heights of every other level of its lowest 150 hPa taken away:
  // the parcel code keeps those levels (their heights read between their neighbours), and so
  // does the ECAPE kernel, so every ECAPE stays near the complete column's.
  const SarsCase c = testing::sars_case("supercell/99050400.OUN");
  const Column col(c.rows);
  Column gap = col;
  for (std::size_t i = 1; i < gap.z.size() && gap.p[i] > gap.p[0] - 150.0; i += 2) gap.z[i] = -9999.0;
  const SoundingAnalysis a = analysed(gap), b = analysed(col);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("parcel " + std::to_string(k));
    ASSERT_TRUE(std::isfinite(a.ecape[k].ecape) && std::isfinite(b.ecape[k].ecape));
    EXPECT_NEAR(a.ecape[k].ecape, b.ecape[k].ecape, 0.01 * b.ecape[k].ecape);
  }
}

TEST(SarsSoundings, NoDewPointGivesNoDcape) {
  // Without any dew point a downdraft has no start: DCAPE is missing (named in a warning), not 0.
  const SarsCase c = testing::sars_case("supercell/99050400.OUN");
  Column dry(c.rows);
  std::fill(dry.td.begin(), dry.td.end(), -9999.0);
  const auto a = analyze_sounding_column(dry.input());
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_TRUE(std::isnan(a->parameters.downdraft.dcape));
  EXPECT_NE(std::find(a->warnings.begin(), a->warnings.end(),
                      "no level within 400 hPa of the surface has a dewpoint; DCAPE is missing"),
            a->warnings.end());
  EXPECT_TRUE(analysed(Column(c.rows)).parameters.downdraft.dcape > 0.0);
}

TEST(SarsSoundings, NanIsMissingAsTheMarkerIs) {
  // A text reader hands "nan" on as NaN: the same analysis as -9999, in every lane.
  for (const SarsCase& c : cases_of("nan-text")) {
    SCOPED_TRACE(c.name);
    const SoundingAnalysis a = analysed(Column(c.rows, true)), b = analysed(Column(c.rows));
    expect_same_answers(a, b, 0.0);
    EXPECT_EQ(a.warnings, b.warnings);
  }
}

}  // namespace
}  // namespace velmor::sounding
