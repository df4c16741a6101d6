// velmor_sounding_params: the analysis of sounding columns as the sounding page computes it,
// one JSON object a line, for tests/look/sounding_corpus.py to hold against SHARPpy.
//
// Input on stdin, one block per sounding:
//   NAME N
//   then N lines "pressure_hpa height_m temperature_c dewpoint_c wind_dir_deg wind_speed_kt",
//   lowest level first, -9999 where a value is missing (as SPC's text files write them).
// The ECAPE kernel's values of the three parcels come with the rest (sb_ecape, ml_ncape, ...).
// Output: {"name": NAME, "error": TEXT} when the column is refused, else the values below,
// null where a value is missing.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/page/table_values.hpp"

namespace {

using velmor::sounding::kKnotsToMs;

std::string number(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

std::string number(const std::optional<double>& x) { return x ? number(*x) : "null"; }

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

class Line {
 public:
  void add(const std::string& key, const std::string& value) {
    text_ += (text_.empty() ? "{" : ", ") + quoted(key) + ": " + value;
  }
  void add(const std::string& key, double x) { add(key, number(x)); }
  void add(const std::string& key, const std::optional<double>& x) { add(key, number(x)); }
  std::string done() const { return text_ + "}"; }

 private:
  std::string text_;
};

void parcel(Line& line, const std::string& tag, const velmor::sounding::ParcelResult& r) {
  line.add(tag + "_pres", r.pres);
  line.add(tag + "_cape", r.cape);
  line.add(tag + "_cin", r.cin);
  line.add(tag + "_lcl_pres", r.lcl_pres);
  line.add(tag + "_lcl_hght", r.lcl_hght);
  line.add(tag + "_lfc_hght", r.lfc_hght);
  line.add(tag + "_el_hght", r.el_hght);
  line.add(tag + "_li_500", r.li_500);
}

std::string analyse(const std::string& name, const std::vector<std::vector<double>>& rows) {
  std::vector<double> p, z, t, td, u, v;
  for (const auto& r : rows) {
    p.push_back(r[0]);
    z.push_back(r[1]);
    t.push_back(r[2]);
    td.push_back(r[3]);
    const bool calm_missing = r[4] == -9999.0 || r[5] == -9999.0;
    const double rad = r[4] * M_PI / 180.0;
    u.push_back(calm_missing ? -9999.0 : -r[5] * kKnotsToMs * std::sin(rad));
    v.push_back(calm_missing ? -9999.0 : -r[5] * kKnotsToMs * std::cos(rad));
  }
  velmor::sounding::ColumnInput in{p, z, t, td, u, v, {}, {}};
  Line line;
  line.add("name", quoted(name));
  const auto a = velmor::sounding::analyze_sounding_column(in);
  if (!a) {
    line.add("error", quoted(a.error().message()));
    return line.done();
  }
  const auto& s = a->parameters;
  parcel(line, "sb", s.surface_based);
  parcel(line, "ml", s.mixed_layer);
  parcel(line, "mu", s.most_unstable);
  line.add("dcape", s.downdraft.dcape);
  line.add("downt", s.downdraft.trace_tmpc.empty() ? NAN : s.downdraft.trace_tmpc.front());
  line.add("pw", s.precipitable_water);
  line.add("k", s.k_index);
  line.add("tt", s.total_totals);
  line.add("lr03", s.lapse_rate_0_3km);
  line.add("lr700_500", s.lapse_rate_700_500);
  line.add("lr850_500", s.lapse_rate_850_500);
  line.add("frz", s.freezing_level_m_agl);
  line.add("shear06", std::hypot(s.shear_0_6km.u, s.shear_0_6km.v));
  line.add("rm_u", s.bunkers_right.u);
  line.add("rm_v", s.bunkers_right.v);
  line.add("srh01", s.srh_0_1km);
  line.add("ebot", s.effective_inflow_bottom);
  line.add("etop", s.effective_inflow_top);
  line.add("esrh", s.effective_srh);
  line.add("ebwd",
           s.effective_bulk_shear_ms ? std::optional<double>(*s.effective_bulk_shear_ms / 0.514444) : std::nullopt);
  line.add("ebwd_to_top", s.effective_shear_to_top ? "true" : "false");
  line.add("stp_fixed", s.stp_fixed);
  line.add("stp_eff", s.stp_effective);
  line.add("scp", s.supercell_composite);
  // The page's other values, as its parameter table shows them.
  const velmor::sounding::ParameterTableData page = velmor::sounding::build_param_table_data(a->profile, s, a->ecape);
  line.add("maxt", page.max_temp);
  line.add("convt", page.convective_temp);
  line.add("tei", page.tei);
  line.add("thetae3", page.theta_3km);
  line.add("low_rh", page.low_rh);
  line.add("mid_rh", page.mid_rh);
  line.add("mmr", page.mean_mixing_ratio);
  line.add("lr36", page.lapse_rates[3].lapse_rate);
  const char* const tags[] = {"sb", "ml", "mu"};
  for (std::size_t k = 0; k < 3; ++k) {
    line.add(std::string(tags[k]) + "_ecape", a->ecape[k].ecape);
    line.add(std::string(tags[k]) + "_ncape", a->ecape[k].ncape);
    line.add(std::string(tags[k]) + "_kernel_cape", a->ecape[k].cape);
  }
  std::string warnings = "[";
  for (const auto& w : a->warnings) warnings += (warnings.size() > 1 ? ", " : "") + quoted(w);
  line.add("warnings", warnings + "]");
  return line.done();
}

}  // namespace

int main() {
  std::string header;
  while (std::getline(std::cin, header)) {
    if (header.empty()) continue;
    std::istringstream h(header);
    std::string name;
    std::size_t n = 0;
    h >> name >> n;
    std::vector<std::vector<double>> rows(n, std::vector<double>(6));
    for (auto& r : rows) {
      for (double& x : r) std::cin >> x;
    }
    std::string rest;
    std::getline(std::cin, rest);
    std::cout << analyse(name, rows) << '\n' << std::flush;
  }
  return 0;
}
