// SHARPpy's SARS soundings as their files write them (gaps, placeholder rows, dew points above
// the temperature, "nan"), analysed here and held against SHARPpy's values of the same files
// (tests/fixtures/sounding/gen_sars_cases.py; tests/look/sounding_corpus.py runs all 2,142).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../sars_cases.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"

namespace velmor::sounding {
namespace {

using testing::read_cases;
using testing::SarsCase;
using Column = testing::SarsColumn;

struct Param {
  std::string key;
  double tol_abs, tol_rel;
  std::function<std::optional<double>(const SoundingParameters&)> get;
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
    if (c.kind.starts_with("placeholder") || c.kind == "dewpoint-above") EXPECT_FALSE(a->warnings.empty());
    for (const Param& p : ps) {
      const auto e = c.expect.find(p.key);
      ASSERT_NE(e, c.expect.end()) << p.key;
      if (!e->second) continue;  // SHARPpy has none
      const std::optional<double> ours = p.get(a->parameters);
      ASSERT_TRUE(ours.has_value()) << p.key << ": SHARPpy " << *e->second;
      EXPECT_NEAR(*ours, *e->second, std::max(p.tol_abs, p.tol_rel * std::fabs(*e->second))) << p.key;
      ++compared;
    }
  }
  EXPECT_GT(compared, 600u);
}

}  // namespace
}  // namespace velmor::sounding
