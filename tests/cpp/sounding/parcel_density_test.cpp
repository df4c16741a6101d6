// A parcel's answers belong to the air, not to how many levels describe it: the same column at
// 50, 1,000 and 10,000 levels (a one-second radiosonde's density) against MetPy on each. The
// columns and MetPy's values are written at test time by
// tests/fixtures/sounding/gen_metpy_dense_columns.py.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "velmor/sounding/params/cape.hpp"
#include "velmor/sounding/params/lift.hpp"

namespace velmor::sounding {
namespace {

struct DenseColumn {
  std::string name;
  std::size_t levels = 0;
  std::vector<double> p, z, t, td;
  std::map<std::string, double> ref;
};

std::vector<DenseColumn> read_columns(std::string& skip) {
  std::vector<DenseColumn> out;
  if (std::system("python3 -c 'import metpy' >/dev/null 2>&1") != 0) {
    skip = "MetPy is not installed (scripts/setup installs it)";
    return out;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("velmor_dense_columns_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "columns.txt";
  const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR +
                          "/tests/fixtures/sounding/gen_metpy_dense_columns.py' '" + file.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd;
    return out;
  }
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "column") {
      out.emplace_back();
      words >> out.back().name >> out.back().levels;
    } else if (tag == "level") {
      double p, z, t, td;
      words >> p >> z >> t >> td;
      DenseColumn& c = out.back();
      c.p.push_back(p);
      c.z.push_back(z);
      c.t.push_back(t);
      c.td.push_back(td);
    } else if (tag == "ref") {
      std::string key;
      double v;
      words >> key >> v;
      out.back().ref[key] = v;
    }
  }
  std::filesystem::remove_all(dir);
  return out;
}

struct Answers {
  double sb_cape, ml_cape, mu_cape, li_300;
  ParcelStart ml_start;
};

ParcelEnvironment env_of(const DenseColumn& c) { return new_parcel_environment(c.p, c.z, c.t, c.td, 0); }

Answers ours(const DenseColumn& c) {
  const ParcelEnvironment env = env_of(c);
  const ParcelResult sb = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  const ParcelStart ml_start = define_parcel(env, ParcelKind::mixed_layer(100.0));
  const ParcelResult ml = parcel_trace(env, ml_start);
  const ParcelResult mu = parcel_trace(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
  return {sb.cape, ml.cape, mu.cape, sb.li_300, ml_start};
}

Answers metpy(const DenseColumn& c) {
  return {c.ref.at("sb_cape"), c.ref.at("ml_cape"), c.ref.at("mu_cape"), c.ref.at("li_300"), {}};
}

bool within(double dense, double coarse, double rel) { return std::fabs(dense - coarse) <= rel * std::fabs(coarse); }

// The same air lifted from 50 levels and from 1,000 and 10,000: the surface-based, mixed-layer and
// most-unstable CAPE within 1 % of the 50-level column's and the surface parcel's 300 hPa
// lifted index within 0.1 K, on our side as on MetPy's (which shows that the columns hold the same air).
// The mixed layer's start is the mean of its layers level by level, as SHARPpy takes it, so that
// the coarse column's few layers weigh their levels otherwise than the dense ones': the 50-level
// column's mixed-layer parcel is lifted through each dense column, and the dense columns' own
// mixed-layer parcels are held to each other.
TEST(DenseColumns, ParcelAnswersDoNotDependOnTheLevelCount) {
  std::string skip;
  const std::vector<DenseColumn> columns = read_columns(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(columns.empty());
  std::map<std::string, std::map<std::size_t, std::pair<Answers, Answers>>> seen;  // ours and MetPy's
  for (const DenseColumn& c : columns) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.levels) + " levels");
    ASSERT_EQ(c.p.size(), c.levels);
    const Answers a = ours(c);
    const Answers m = metpy(c);
    // Beside MetPy at every density, as the parcel tests hold it on the coarse soundings: the
    // Wobus adiabat and the trapezoids in height against MetPy's pseudo-adiabat.
    EXPECT_TRUE(within(a.sb_cape, m.sb_cape, 0.10)) << a.sb_cape << " " << m.sb_cape;
    EXPECT_TRUE(within(a.mu_cape, m.mu_cape, 0.10)) << a.mu_cape << " " << m.mu_cape;
    EXPECT_NEAR(a.li_300, m.li_300, 1.5);
    seen[c.name][c.levels] = {a, m};
    if (c.levels == 50) continue;
    const auto& [a50, m50] = seen[c.name].at(50);
    for (const auto& [who, dense, coarse] : {std::tuple{"velmor", a, a50}, std::tuple{"MetPy", m, m50}}) {
      SCOPED_TRACE(who);
      EXPECT_TRUE(within(dense.sb_cape, coarse.sb_cape, 0.01)) << dense.sb_cape << " " << coarse.sb_cape;
      EXPECT_TRUE(within(dense.mu_cape, coarse.mu_cape, 0.01)) << dense.mu_cape << " " << coarse.mu_cape;
      EXPECT_NEAR(dense.li_300, coarse.li_300, 0.1);
    }
    EXPECT_TRUE(within(m.ml_cape, m50.ml_cape, 0.01)) << m.ml_cape << " " << m50.ml_cape;
    const ParcelEnvironment env = env_of(c);
    const double ml50_here = parcel_trace(env, a50.ml_start).cape;
    EXPECT_TRUE(within(ml50_here, a50.ml_cape, 0.01)) << ml50_here << " " << a50.ml_cape;
    if (c.levels == 10000) {
      const Answers& a1000 = seen[c.name].at(1000).first;
      EXPECT_TRUE(within(a.ml_cape, a1000.ml_cape, 0.01)) << a.ml_cape << " " << a1000.ml_cape;
    }
  }
}

}  // namespace
}  // namespace velmor::sounding
