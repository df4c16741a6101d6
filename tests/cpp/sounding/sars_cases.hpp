#pragma once
// SHARPpy's SARS soundings of tests/fixtures/sounding/sars_cases.txt (gen_sars_cases.py): the
// levels as their files write them, and SHARPpy's values of each.
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmor/sounding/bridge/column_bridge.hpp"

namespace velmor::sounding::testing {

struct SarsCase {
  std::string name, kind;
  std::map<std::string, std::optional<double>> expect;
  std::vector<std::vector<double>> rows;  // p, z, t, td, wdir, wspd (kt)
};

// One level as the files write it, "p,z,t,td,wdir,wspd" ("nan" where missing).
inline std::vector<double> parse_level(const std::string& line) {
  std::vector<double> row;
  std::stringstream cells(line);
  for (std::string cell; std::getline(cells, cell, ',');) row.push_back(cell == "nan" ? NAN : std::stod(cell));
  return row;
}

inline std::vector<SarsCase> read_cases() {
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/sounding/sars_cases.txt");
  std::vector<SarsCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#") || line.empty()) continue;
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "case") {
      cases.emplace_back();
      ls >> cases.back().name >> cases.back().kind;
    } else if (word == "expect") {
      while (ls >> word) {
        const auto eq = word.find('=');
        const std::string v = word.substr(eq + 1);
        cases.back().expect[word.substr(0, eq)] = v == "-" ? std::nullopt : std::optional<double>(std::stod(v));
      }
    } else if (word != "levels") {
      cases.back().rows.push_back(parse_level(line));
    }
  }
  return cases;
}

// The column as a caller passes it: winds as components in m/s, and a value the file writes as
// "nan" either as -9999 (what a column passed from Python gets) or kept as NaN (what a reader
// of the text hands on).
struct SarsColumn {
  std::vector<double> p, z, t, td, u, v;
  explicit SarsColumn(const std::vector<std::vector<double>>& rows, bool keep_nan = false) {
    const auto m = [keep_nan](double x) { return std::isfinite(x) || keep_nan ? x : -9999.0; };
    for (const auto& r : rows) {
      p.push_back(m(r[0])), z.push_back(m(r[1])), t.push_back(m(r[2])), td.push_back(m(r[3]));
      const bool calm_missing = !std::isfinite(r[4]) || !std::isfinite(r[5]) || r[4] == -9999 || r[5] == -9999;
      const double rad = r[4] * std::numbers::pi / 180.0, s = r[5] * kKnotsToMs;
      u.push_back(calm_missing ? -9999.0 : -s * std::sin(rad));
      v.push_back(calm_missing ? -9999.0 : -s * std::cos(rad));
    }
  }
  ColumnInput input() const { return {p, z, t, td, u, v, {}, {}}; }
};

// The case of that name; throws when the fixture has none.
inline SarsCase sars_case(const std::string& name) {
  for (SarsCase& c : read_cases()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no SARS case " + name);
}

}  // namespace velmor::sounding::testing
