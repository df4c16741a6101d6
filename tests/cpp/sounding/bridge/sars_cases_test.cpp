// SHARPpy's SARS soundings as their files write them (gaps, placeholder rows, dew points above
// the temperature, "nan"), analysed here and held against SHARPpy's values of the same files
// (tests/fixtures/sounding/gen_sars_cases.py; tests/look/sounding_corpus.py runs all 2,142).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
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

// Holds an analysis against SHARPpy's values of a case; the number of values compared.
std::size_t expect_sharppy_values(const SoundingAnalysis& a, const SarsCase& c) {
  std::size_t compared = 0;
  for (const Param& p : params()) {
    const auto e = c.expect.find(p.key);
    EXPECT_NE(e, c.expect.end()) << p.key;
    if (e == c.expect.end() || !e->second) continue;  // SHARPpy has none
    const std::optional<double> ours = p.of(a);
    EXPECT_TRUE(ours.has_value()) << p.key << ": SHARPpy " << *e->second;
    if (!ours) continue;
    EXPECT_NEAR(*ours, *e->second, std::max(p.tol_abs, p.tol_rel * std::fabs(*e->second))) << p.key;
    ++compared;
  }
  return compared;
}

TEST(SarsSoundings, AgreeWithSharppyAsTheFilesWriteThem) {
  const std::vector<SarsCase> cases = read_cases();
  ASSERT_GE(cases.size(), 24u);
  EXPECT_NE(cases.front().kind, "complete");  // the gapped columns first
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
    compared += expect_sharppy_values(*a, c);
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
      // DDC 2001-05-30's falling 75 hPa height is one of the two short heights at its top, placed
      // by the thickness (HeightTypedOutOfLineLeavesOnlyThatLevelOut).
      const std::string mark = kind != "falling-height"        ? "level index 0 ("
                               : c.name == "hail/01053000.DDC" ? "; placed by the hypsometric thickness"
                                                               : " m of the level under it; left out";
      const auto named = std::count_if(a.warnings.begin(), a.warnings.end(),
                                       [&](const std::string& w) { return w.find(mark) != std::string::npos; });
      EXPECT_GE(named, 1) << (a.warnings.empty() ? "" : a.warnings.front());
      if (kind == "no-pressure-level") {
        EXPECT_EQ(named, 1);
      }
    }
  }
}

// The rows of a file without the levels whose height falls below the highest kept under them.
std::vector<std::vector<double>> falling_heights_out(const std::vector<std::vector<double>>& rows) {
  std::vector<std::vector<double>> out;
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& r : rows) {
    const bool has_z = std::isfinite(r[1]) && r[1] != -9999.0;
    if (has_z && r[1] < top - 1e-6) continue;
    if (has_z) top = std::max(top, r[1]);
    out.push_back(r);
  }
  return out;
}

TEST(SarsSoundings, HeightTypedOutOfLineLeavesOnlyThatLevelOut) {
  // OUN 1999-05-04 00Z with one height typed wrong: a digit too many at 814 hPa (1766 m written
  // 17660), 5,000 m too high at 899 hPa, ten times too high at 472.5 hPa and at the surface. The
  // thickness of the layers around it disowns that level alone: the answers are those of the file
  // without it, SHARPpy's among them, with one warning naming it.
  const SarsCase oun = testing::sars_case("supercell/99050400.OUN");
  struct Typed {
    std::size_t level;
    std::function<double(double)> height;
  };
  const Typed typed[] = {
      {7, [](double) { return 17660.0; }},
      {3, [](double z) { return z + 5000.0; }},
      {20, [](double z) { return z * 10.0; }},
      {0, [](double z) { return z * 10.0; }},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE("level " + std::to_string(t.level));
    std::vector<std::vector<double>> rows = oun.rows;
    rows[t.level][1] = t.height(rows[t.level][1]);
    const SarsCase twin = testing::sars_case("supercell/99050400.OUN-" + std::to_string(t.level));
    ASSERT_EQ(twin.rows.size() + 1, rows.size());
    const SoundingAnalysis a = analysed(Column(rows));
    expect_same_answers(a, analysed(Column(twin.rows)), 1e-12);
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_TRUE(a.warnings[0].starts_with("level index " + std::to_string(t.level) + " (")) << a.warnings[0];
    EXPECT_NE(a.warnings[0].find(" out of line with the levels around it"), std::string::npos) << a.warnings[0];
    EXPECT_GT(expect_sharppy_values(a, twin), 30u);
  }
  // A height no air has (above 100 km, below the deepest ground) is a missing height: the level
  // stays by its pressure, as with -9999 written, and SHARPpy on that file agrees.
  const SarsCase missing = testing::sars_case("supercell/99050400.OUN~7");
  for (const double h : {1e9, 100000.5, -600.0}) {
    SCOPED_TRACE(h);
    std::vector<std::vector<double>> rows = oun.rows;
    rows[7][1] = h;
    const SoundingAnalysis a = analysed(Column(rows));
    expect_same_answers(a, analysed(Column(missing.rows)), 0.0);
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_EQ(a.warnings[0],
              "height_m_msl index 7 is " + warning_number_text(h) + " m, which no air has; taken as " + "missing");
    EXPECT_GT(expect_sharppy_values(a, missing), 20u);
    // The level without its height still lies in the lowest 3 km by its pressure.
    EXPECT_EQ(a.parameters.thetae_difference_3km, analysed(Column(oun.rows)).parameters.thetae_difference_3km);
  }
  // The archives' own falling heights (a second level 6 m below the surface, the 8 hPa levels
  // written twice at 32 km) are not typed too high: the lower level goes, as before. DDC
  // 2001-05-30 ends on two heights both kilometres short (75 hPa at 7867 m, 50 hPa at 16684 m,
  // 214 m above the 100 hPa level): the two levels below them vouch for the thickness, and both
  // are placed by it, which changes no value the page shows.
  for (const SarsCase& c : cases_of("falling-height")) {
    SCOPED_TRACE(c.name);
    const SoundingAnalysis a = analysed(Column(c.rows));
    expect_same_answers(a, analysed(Column(falling_heights_out(c.rows))), 0.0);
    std::vector<std::string> out_of_line;
    for (const std::string& w : a.warnings) {
      if (w.find("out of line") != std::string::npos) out_of_line.push_back(w.substr(0, w.find(" has height")));
    }
    const std::vector<std::string> expected =
        c.name == "hail/01053000.DDC" ? std::vector<std::string>{"level index 34 (75 hPa)", "level index 35 (50 hPa)"}
                                      : std::vector<std::string>{};
    EXPECT_EQ(out_of_line, expected);
  }
}

// The rows of a case as the fixture's generator names them: a corpus file, or with "/complete"
// its rows without a missing value.
std::vector<std::vector<double>> rows_of(const std::string& name) {
  const std::string complete = "/complete";
  if (!name.ends_with(complete)) return testing::sars_case(name).rows;
  std::vector<std::vector<double>> out;
  for (const auto& r : testing::sars_case(name.substr(0, name.size() - complete.size())).rows) {
    if (std::all_of(r.begin(), r.end(), [](double x) { return std::isfinite(x) && x != -9999.0; })) out.push_back(r);
  }
  return out;
}

TEST(SarsSoundings, RunOfHeightsTypedWrongLeavesTheRunOut) {
  // Two or three neighbouring heights typed wrong together (a digit too many, 5,000 m too high)
  // vouch for each other; the levels around the run that the thickness vouches for judge it.
  // Every level of the run is left out with one warning naming it, no other level is blamed, and
  // the answers are those of the file without the run, SHARPpy's among them.
  struct Run {
    std::string name;  // as the fixture names it
    std::size_t first, last;
    std::function<double(double)> typed;
  };
  const auto x10 = [](double z) { return z * 10.0; };
  const Run runs[] = {
      {"supercell/99050400.OUN", 8, 9, x10},
      {"supercell/99050400.OUN", 8, 10, x10},
      {"supercell/99050400.OUN", 3, 4, [](double z) { return z + 5000.0; }},
      {"supercell/03053121m_n.ilm/complete", 8, 9, x10},
      {"supercell/03053121m_n.ilm/complete", 8, 10, x10},
  };
  for (const Run& r : runs) {
    const std::string label = r.name + "-" + std::to_string(r.first) + "-" + std::to_string(r.last);
    SCOPED_TRACE(label);
    std::vector<std::vector<double>> rows = rows_of(r.name);
    for (std::size_t i = r.first; i <= r.last; ++i) rows[i][1] = r.typed(rows[i][1]);
    const SarsCase twin = testing::sars_case(label);
    ASSERT_EQ(twin.kind, "run-left-out");
    ASSERT_EQ(twin.rows.size() + (r.last - r.first + 1), rows.size());
    const SoundingAnalysis a = analysed(Column(rows));
    expect_same_answers(a, analysed(Column(twin.rows)), 1e-12);
    ASSERT_EQ(a.warnings.size(), r.last - r.first + 1);
    for (std::size_t i = r.first; i <= r.last; ++i) {
      const std::string& w = a.warnings[i - r.first];
      EXPECT_TRUE(w.starts_with("level index " + std::to_string(i) + " (")) << w;
      EXPECT_TRUE(w.ends_with("; left out")) << w;
      EXPECT_NE(w.find(" out of line with the levels around it"), std::string::npos) << w;
    }
    EXPECT_GT(expect_sharppy_values(a, twin), 30u);
  }
}

TEST(SarsSoundings, HeightsThatDoNotFollowTheThicknessRefuseTheColumn) {
  // Heights that as a whole disagree with the thickness of the column's pressures and
  // temperatures would give the answer of another atmosphere (OUN in feet: SB CAPE 17,069 J/kg
  // for 5,203): the column is refused, the factor named. The columns as given pass unchanged.
  for (const std::string name : {"supercell/99050400.OUN", "supercell/03053121m_n.ilm/complete"}) {
    SCOPED_TRACE(name);
    const std::vector<std::vector<double>> given = rows_of(name);
    struct Case {
      const char* what;
      std::function<void(std::vector<std::vector<double>>&)> edit;
      std::string message;
    };
    const Case cases[] = {
        {"feet",
         [](auto& rows) {
           for (auto& r : rows) r[1] *= 3.28084;
         },
         "field `height_m_msl` contains invalid data: height_m_msl rises 3.28 times the hypsometric thickness of the "
         "column: heights in feet?"},
        {"one height",
         [](auto& rows) {
           for (auto& r : rows) r[1] = 500.0;
         },
         "field `height_m_msl` contains invalid data: height_m_msl rises 0 times the hypsometric thickness of the "
         "column: every level at one height?"},
        {"reversed",
         [](auto& rows) {
           std::vector<double> z;
           for (const auto& r : rows) z.push_back(r[1]);
           for (std::size_t i = 0; i < rows.size(); ++i) rows[i][1] = z[z.size() - 1 - i];
         },
         ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::vector<double>> rows = given;
      c.edit(rows);
      const auto a = analyze_sounding_column(Column(rows).input());
      ASSERT_FALSE(a.has_value());
      const std::string& m = a.error().message();
      if (!c.message.empty()) {
        EXPECT_EQ(m, c.message);
      } else {
        EXPECT_TRUE(m.starts_with("field `height_m_msl` contains invalid data: height_m_msl falls ")) << m;
        EXPECT_TRUE(
            m.ends_with(" times the hypsometric thickness of the column as the pressure falls: heights "
                        "reversed?"))
            << m;
      }
    }
    const SoundingAnalysis a = analysed(Column(given));
    for (const std::string& w : a.warnings) EXPECT_EQ(w.find("height"), std::string::npos) << w;
  }
}

TEST(SarsSoundings, TopLevelWithoutHeightTakesItsHypsometricHeight) {
  // OUN and ILM cut at 250 hPa, where the most-unstable parcel is still buoyant: the effective
  // shear's layer then reaches the top level. That level's height written ten times too high
  // (beyond any air), missing or NaN: it is placed by the thickness from the level below, and
  // SCP, STP-eff and every other value are those of the column with its height (SHARPpy's among
  // them), with one warning naming the level. Without its height SCP and STP-eff were missing.
  for (const SarsCase& c : cases_of("top-height-missing")) {
    SCOPED_TRACE(c.name);
    const SoundingAnalysis given = analysed(Column(c.rows));
    ASSERT_TRUE(given.parameters.supercell_composite.has_value());
    ASSERT_TRUE(given.parameters.stp_effective.has_value());
    const std::size_t top = c.rows.size() - 1;
    for (const double typed : {200000.0, -9999.0, std::nan("")}) {
      SCOPED_TRACE(typed);
      std::vector<std::vector<double>> rows = c.rows;
      rows[top][1] = typed;
      const SoundingAnalysis a = analysed(Column(rows, true));
      ASSERT_TRUE(a.parameters.supercell_composite.has_value());
      ASSERT_TRUE(a.parameters.stp_effective.has_value());
      EXPECT_NEAR(*a.parameters.supercell_composite, *given.parameters.supercell_composite,
                  0.01 * *given.parameters.supercell_composite);
      EXPECT_NEAR(*a.parameters.stp_effective, *given.parameters.stp_effective, 0.01 * *given.parameters.stp_effective);
      expect_same_answers(a, given, 0.01);
      const std::string named = "level index " + std::to_string(top) + " (";
      const auto placed = std::count_if(a.warnings.begin(), a.warnings.end(), [&](const std::string& w) {
        return w.starts_with(named) && w.ends_with(" m, the hypsometric height from the level below");
      });
      EXPECT_EQ(placed, 1);
      EXPECT_GT(expect_sharppy_values(a, c), 25u);
    }
    // A top height typed too high but still within the air: the two levels below it vouch for
    // the thickness, and it is placed by it as well.
    std::vector<std::vector<double>> rows = c.rows;
    rows[top][1] = rows[top][1] * 10.0 > 100000.0 ? rows[top][1] + 5000.0 : rows[top][1] * 10.0;
    const SoundingAnalysis a = analysed(Column(rows));
    expect_same_answers(a, given, 0.01);
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_TRUE(a.warnings[0].ends_with("; placed by the hypsometric thickness")) << a.warnings[0];
  }
}

TEST(SarsSoundings, DowndraftSourceSearchTakesTheLayersWithDewpoints) {
  // Dew points that stop within 400 hPa of the surface (TOP 1962-08-07 at 600 hPa): the layers
  // whose dew points stop part way are left out of the source search with a warning naming them,
  // and DCAPE and the downdraft temperature are SHARPpy's on the file's levels with dew points
  // (DCAPE 1285 J/kg for TOP, where the whole file gave none).
  const auto cases = cases_of("short-dewpoints");
  ASSERT_EQ(cases.size(), 4u);
  const std::vector<Param> all = params();
  for (const SarsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundingAnalysis a = analysed(Column(c.rows));
    for (const std::string key : {"dcape", "downt"}) {
      const Param& p = *std::find_if(all.begin(), all.end(), [&](const Param& q) { return q.key == key; });
      const std::optional<double> want = c.expect.at(key), ours = p.of(a);
      ASSERT_TRUE(want && ours) << key;
      EXPECT_NEAR(*ours, *want, std::max(p.tol_abs, p.tol_rel * std::fabs(*want))) << key;
    }
    const auto said = std::count_if(a.warnings.begin(), a.warnings.end(), [](const std::string& w) {
      return w.starts_with("the downdraft source search left out the layer") &&
             w.ends_with(" hPa up, whose dewpoints stop short; DCAPE starts from the other layers' lowest theta-e");
    });
    EXPECT_EQ(said, 1);
  }
  // No dew point above the surface: no layer has dew points throughout, and DCAPE is missing.
  std::vector<std::vector<double>> rows = testing::sars_case("supercell/62080700.TOP+short").rows;
  for (std::size_t i = 2; i < rows.size(); ++i) rows[i][3] = -9999.0;
  const SoundingAnalysis a = analysed(Column(rows));
  EXPECT_TRUE(std::isnan(a.parameters.downdraft.dcape));
  EXPECT_TRUE(a.parameters.downdraft.trace_tmpc.empty());
  EXPECT_NE(
      std::find(a.warnings.begin(), a.warnings.end(),
                "no 100 hPa layer within 400 hPa of the surface has dewpoints throughout (the layer from 976 hPa up, "
                "whose dewpoints stop short); DCAPE is missing"),
      a.warnings.end());
}

TEST(SarsSoundings, LevelsNoAirHasLeaveTheColumnAsWithoutThem) {
  // A top level at a pressure of 0 or below (missing, so a level without a pressure above the
  // highest with one), or above the top of the atmosphere the analysis models (1e-300 and 0.001
  // hPa, where the ECAPE ascent would climb to its step limit and a dew point's vapour pressure
  // is no longer a small part of the whole), and a surface report without its dew point below
  // the station's level: each is left out with warnings naming it, and the answers, the ECAPE
  // kernel's too, are those of the file as written, SHARPpy's among them.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::vector<double>>&)> edit;
    std::vector<std::string> warnings;  // for OUN (47 levels); ILM's name its own indices
  };
  const auto top = [](double p) {
    return [p](std::vector<std::vector<double>>& rows) {
      std::vector<double> r = rows.back();
      r[0] = p, r[1] += 3000.0;
      rows.push_back(r);
    };
  };
  const std::vector<Case> cases = {
      {"0 hPa",
       top(0.0),
       {"pressure_hpa index 47 is 0 hPa, which no air has; taken as missing",
        "level index 47 (19310 m) has no pressure and lies above the highest level with one; left out"}},
      {"-5 hPa",
       top(-5.0),
       {"pressure_hpa index 47 is -5 hPa, which no air has; taken as missing",
        "level index 47 (19310 m) has no pressure and lies above the highest level with one; left out"}},
      {"1e-300 hPa",
       top(1e-300),
       {"level index 47 (1e-300 hPa) lies above 0.1 hPa, the top of the atmosphere the analysis models; left out"}},
      {"0.001 hPa",
       top(0.001),
       {"level index 47 (0.001 hPa) lies above 0.1 hPa, the top of the atmosphere the analysis models; left out"}},
      {"surface without dew point",
       [](std::vector<std::vector<double>>& rows) {
         std::vector<double> r = rows.front();
         r[0] += 6.0, r[1] -= 55.0, r[2] += 0.5, r[3] = -9999.0;
         rows.insert(rows.begin(), r);
       },
       {"level index 0 (965 hPa) has no dewpoint, so the surface is the lowest level with pressure, height, "
        "temperature and dewpoint (959 hPa); left out"}},
  };
  for (const char* file : {"supercell/99050400.OUN", "supercell/03053121m_n.ilm"}) {
    const SarsCase c = testing::sars_case(file);
    const SoundingAnalysis written = analysed(Column(c.rows));
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(file) + ", " + k.name);
      std::vector<std::vector<double>> rows = c.rows;
      k.edit(rows);
      const SoundingAnalysis a = analysed(Column(rows));
      expect_same_answers(a, written, 0.0);
      EXPECT_GT(expect_sharppy_values(a, c), 30u);
      if (c.rows.size() == 47) {
        EXPECT_EQ(a.warnings, k.warnings);
      } else {
        EXPECT_EQ(a.warnings.size(), k.warnings.size());
      }
    }
  }
}

TEST(SarsSoundings, HeightOnlyWindLevelsInFileOrderArePlacedByHeight) {
  // An IGRA2 file lists its pressure levels up the whole ascent and then its height-only wind
  // levels from the ground up (Barrow 2010-06-01: 100 of 158 levels). Here OUN 1999-05-04 00Z's
  // levels, then wind levels every 290 m from 547 m to 15 km, of a wind of their own: in file
  // order they give the column and every answer they give sorted by height, with no warning,
  // and their winds are used.
  const SarsCase oun = testing::sars_case("supercell/99050400.OUN");
  std::vector<std::vector<double>> winds;
  for (double z = 547.0; z < 15000.0; z += 290.0) {
    const double u = 10.0 + 15.0 * std::sin(z / 2500.0), v = 5.0 * std::cos(z / 1800.0) + z / 1000.0;
    const double dir = std::fmod(std::atan2(u, v) * 180.0 / std::numbers::pi + 180.0, 360.0);
    winds.push_back({-9999.0, z, -9999.0, -9999.0, dir, std::hypot(u, v) / kKnotsToMs});
  }
  std::vector<std::vector<double>> file_order = oun.rows, by_height;
  file_order.insert(file_order.end(), winds.begin(), winds.end());
  std::merge(oun.rows.begin(), oun.rows.end(), winds.begin(), winds.end(), std::back_inserter(by_height),
             [](const auto& a, const auto& b) { return a[1] < b[1]; });
  const SoundingAnalysis a = analysed(Column(file_order)), b = analysed(Column(by_height));
  EXPECT_TRUE(a.warnings.empty()) << a.warnings.front();
  EXPECT_TRUE(b.warnings.empty()) << b.warnings.front();
  ASSERT_EQ(a.profile.size(), oun.rows.size() + winds.size());
  for (auto col : {&SoundingProfile::pres, &SoundingProfile::hght, &SoundingProfile::u, &SoundingProfile::v}) {
    const auto& x = a.profile.*col;
    const auto& y = b.profile.*col;
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_TRUE(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i]))) << i;
    }
  }
  expect_same_answers(a, b, 0.0);
  const SoundingAnalysis written = analysed(Column(oun.rows));
  EXPECT_GT(std::fabs(a.parameters.srh_0_1km - written.parameters.srh_0_1km), 5.0);
  // The parcels never look at winds.
  EXPECT_EQ(a.parameters.mixed_layer.cape, written.parameters.mixed_layer.cape);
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

TEST(SarsSoundings, LevelsWithoutTemperatureLeaveTheColumnAsWithoutThem) {
  // Rows without a temperature, appended above a file's last level or put between two of its
  // levels: an archive's placeholder (pressure and height, or pressure alone) or a wind-only
  // level that has a pressure. A parcel is lifted through nothing there: every parcel value, the
  // effective layer and what is built on it (ESRH, SCP, effective STP), DCAPE and the ECAPE
  // kernel's values are those of the file as written, SHARPpy's among them. An appended level's
  // wind lies above every layer the kinematics use; a wind put between two levels is on the line
  // between theirs, which moves the helicity's trapezoids a little, never the thermodynamics.
  using Rows = std::vector<std::vector<double>>;
  struct Case {
    const char* name;
    std::function<void(Rows&)> edit;
    bool wind_inside;  // a wind put between two levels
  };
  // Levels above the top at that share of its pressure (on OUN's 100 hPa top 0.9 is 90 hPa), a
  // height above the top's or none, and a wind speed (kt) or none.
  const auto above = [](std::vector<std::array<double, 3>> levels) {
    return [levels](Rows& rows) {
      const std::vector<double> top = rows.back();
      for (const auto& [share, dz, wind] : levels) {
        const double z = std::isnan(dz) ? -9999.0 : top[1] + dz;
        rows.push_back({share * top[0], z, -9999.0, -9999.0, wind > 0 ? 250.0 : -9999.0, wind > 0 ? wind : -9999.0});
      }
    };
  };
  // A row at the ln p midpoint of the levels k - 1 and k, its height and wind on the lines
  // between theirs when it has them.
  const auto between = [](std::function<std::size_t(const Rows&)> at, bool height, bool wind) {
    return [=](Rows& rows) {
      const std::size_t k = at(rows);
      const std::vector<double>&lo = rows[k - 1], &hi = rows[k];
      std::vector<double> r = {std::sqrt(lo[0] * hi[0]), -9999.0, -9999.0, -9999.0, -9999.0, -9999.0};
      if (height) r[1] = 0.5 * (lo[1] + hi[1]);
      if (wind) {
        const auto uv = [](const std::vector<double>& x) {
          const double rad = x[4] * std::numbers::pi / 180.0;
          return std::pair{-x[5] * std::sin(rad), -x[5] * std::cos(rad)};
        };
        const auto [u0, v0] = uv(lo);
        const auto [u1, v1] = uv(hi);
        const double u = 0.5 * (u0 + u1), v = 0.5 * (v0 + v1);
        r[4] = std::fmod(std::atan2(u, v) * 180.0 / std::numbers::pi + 180.0, 360.0);
        r[5] = std::hypot(u, v);
      }
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(k), r);
    };
  };
  // The first level above the surface, and the first level above 700 hPa.
  const auto low = [](const Rows&) { return std::size_t{2}; };
  const auto aloft = [](const Rows& rows) {
    std::size_t k = 1;
    while (k + 1 < rows.size() && !(rows[k][0] < 700.0)) ++k;
    return k;
  };
  constexpr double kNo = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"placeholder at 0.9 of the top's pressure", above({{0.9, 700, 0}}), false},
      {"placeholder without a height at 0.5", above({{0.5, kNo, 0}}), false},
      {"wind-only levels at 0.1 and 0.01", above({{0.1, 12000, 40}, {0.01, kNo, 60}}), false},
      {"placeholders at 0.9, 0.5, 0.1 and 0.01",
       above({{0.9, 700, 0}, {0.5, 4500, 0}, {0.1, 15000, 0}, {0.01, 30000, 0}}), false},
      {"placeholder in the inflow layer", between(low, true, false), false},
      {"pressure-only row aloft", between(aloft, false, false), false},
      {"wind-only level in the inflow layer", between(low, false, true), true},
  };
  for (const char* file : {"supercell/99050400.OUN", "supercell/03053121m_n.ilm", "hail/00033000.SHV"}) {
    const SarsCase c = testing::sars_case(file);
    const SoundingAnalysis written = analysed(Column(c.rows));
    ASSERT_TRUE(written.parameters.effective_srh.has_value()) << file;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(file) + ", " + k.name);
      Rows rows = c.rows;
      k.edit(rows);
      ASSERT_GT(rows.size(), c.rows.size());
      const SoundingAnalysis a = analysed(Column(rows));
      // An inserted height lies on the line between its neighbours': the same to rounding.
      expect_same_answers(a, written, k.wind_inside ? 0.01 : 1e-9);
      const SoundingParameters &x = a.parameters, &y = written.parameters;
      EXPECT_EQ(x.effective_inflow_bottom, y.effective_inflow_bottom);
      EXPECT_EQ(x.effective_inflow_top, y.effective_inflow_top);
      for (auto f :
           {&SoundingParameters::surface_based, &SoundingParameters::mixed_layer, &SoundingParameters::most_unstable}) {
        EXPECT_NEAR((x.*f).cape, (y.*f).cape, 1e-9 * (y.*f).cape);
        EXPECT_NEAR((x.*f).li_300, (y.*f).li_300, 1e-9);
      }
      EXPECT_GT(expect_sharppy_values(a, c), 30u);
    }
  }
}

}  // namespace
}  // namespace velmor::sounding
