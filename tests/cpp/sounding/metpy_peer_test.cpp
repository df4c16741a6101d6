// Our indices and wind parameters against MetPy on three realistic soundings. The reference
// file is written at test time by tests/fixtures/sounding/gen_metpy_reference.py.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"
#include "velmor/sounding/params/cape.hpp"
#include "velmor/sounding/params/indices.hpp"
#include "velmor/sounding/winds.hpp"

namespace velmor::sounding {
namespace {

double rel(double ours, double theirs) { return std::fabs(ours - theirs) / std::fabs(theirs); }

// 0-1 and 0-3 km helicity with MetPy's right mover against MetPy's: within 0.5 % over 3 km, and
// 1.5 % over 1 km, where the one sample beyond the top weighs more.
void expect_helicity_near(const SoundingProfile& p, const std::map<std::string, double>& r) {
  for (const auto& [km, bound] : {std::pair{1, 0.015}, std::pair{3, 0.005}}) {
    const auto h = storm_relative_helicity(p, 0, km * 1000, r.at("bunkers_right_u_kt"), r.at("bunkers_right_v_kt"), -1);
    ASSERT_TRUE(h);
    EXPECT_LT(rel(h->total, r.at("srh_0_" + std::to_string(km) + "km_m2s2")), bound) << km;
  }
}

struct PeerSounding {
  std::string name;
  testing::Columns columns;
  std::map<std::string, double> ref;
};

class MetPyPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("python3 -c 'import metpy' >/dev/null 2>&1") != 0) {
      skip_reason_ = "MetPy is not installed (scripts/setup installs it)";
      return;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("velmor_sounding_metpy_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "reference.txt";
    const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR +
                            "/tests/fixtures/sounding/gen_metpy_reference.py' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    std::string line;
    PeerSounding* cur = nullptr;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string tag;
      words >> tag;
      if (tag == "sounding") {
        std::string name;
        words >> name;
        cur = &(name.starts_with("ground_") ? ground_ : soundings_).emplace_back();
        cur->name = name;
      } else if (tag == "level") {
        double p, z, t, td, u, v;
        words >> p >> z >> t >> td >> u >> v;
        auto& c = cur->columns;
        c.pres.push_back(p);
        c.hght.push_back(z);
        c.tmpc.push_back(t);
        c.dwpc.push_back(td);
        c.u.push_back(u);
        c.v.push_back(v);
      } else if (tag == "ref" || tag == "formula") {
        std::string key, text;
        words >> key >> text;
        const double value = std::strtod(text.c_str(), nullptr);  // also reads "nan"
        (tag == "ref" ? cur->ref : formulas_)[key] = value;
      }
    }
    std::filesystem::remove_all(dir);
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_EQ(soundings_.size(), 3u) << "the MetPy reference was not written";
    ASSERT_FALSE(ground_.empty()) << "the MetPy reference has no ground columns";
  }

  static inline std::vector<PeerSounding> soundings_;
  static inline std::vector<PeerSounding> ground_;  // one atmosphere cut at several surface pressures
  static inline std::map<std::string, double> formulas_;
  static inline std::string skip_reason_;
};

TEST_F(MetPyPeer, StabilityAndMoistureIndices) {
  for (const PeerSounding& s : soundings_) {
    SCOPED_TRACE(s.name);
    const SoundingProfile p = testing::make_uv(s.columns);
    // 850, 700 and 500 hPa are sounding levels, so both sides read the level values exactly
    // (MetPy interpolates linearly in p, we in ln p; that only matters between levels).
    EXPECT_NEAR(*k_index(p), s.ref.at("k_index_c"), 1e-9);
    EXPECT_NEAR(*total_totals(p), s.ref.at("total_totals_c"), 1e-9);
    // Surface to 400 hPa. We integrate every 1 hPa over ln-p interpolated dew points with
    // epsilon 0.62197 and the factor 0.00040173; MetPy integrates level to level with
    // epsilon 0.6219569 and its own g * rho_water. Together that stays within 0.5 %.
    EXPECT_LT(rel(*column_precipitable_water(p), s.ref.at("pw_400_in")), 0.005);
  }
}

TEST_F(MetPyPeer, WindParameters) {
  for (const PeerSounding& s : soundings_) {
    SCOPED_TRACE(s.name);
    const SoundingProfile p = testing::make_uv(s.columns);
    const auto& r = s.ref;
    const double ps = p.pres[p.sfc], zs = p.hght[p.sfc];
    const double p6 = pres_at_height(p, zs + 6000);

    // Our plain mean of 1 hPa samples is a continuous average in pressure, as is MetPy's
    // pressure-weighted one; they differ by the one sample beyond 6 km and ln p versus p
    // interpolation, well under 0.1 kt.
    const auto mean = layer_mean_wind_unweighted(p, ps, p6, -1, 0, 0);
    ASSERT_TRUE(mean);
    EXPECT_NEAR(mean->u, r.at("mean_0_6km_u_kt"), 0.1);
    EXPECT_NEAR(mean->v, r.at("mean_0_6km_v_kt"), 0.1);

    // MetPy finds the pressure at a height linearly in height, we linearly in ln p; the wind at
    // the layer top moves by less than 0.15 kt.
    for (int km : {1, 6}) {
      const auto shear = layer_wind_shear(p, ps, pres_at_height(p, zs + km * 1000));
      ASSERT_TRUE(shear);
      const std::string key = "shear_0_" + std::to_string(km) + "km_";
      EXPECT_NEAR(shear->u, r.at(key + "u_kt"), 0.15) << km;
      EXPECT_NEAR(shear->v, r.at(key + "v_kt"), 0.15) << km;
    }

    // Both deviate 7.5 m/s from the 0-6 km mean, but MetPy takes the shear direction between
    // the 0-0.5 km and 5.5-6 km mean winds, we between the surface and 6 km winds. In the
    // weak, turning winds of the tropical case that turns the deviation by about 13 degrees,
    // some 3 kt; 3.5 kt bounds it.
    const auto bunkers = bunkers_motion(p);
    ASSERT_TRUE(bunkers);
    EXPECT_NEAR(bunkers->first.u, r.at("bunkers_right_u_kt"), 3.5);
    EXPECT_NEAR(bunkers->first.v, r.at("bunkers_right_v_kt"), 3.5);
    EXPECT_NEAR(bunkers->second.u, r.at("bunkers_left_u_kt"), 3.5);
    EXPECT_NEAR(bunkers->second.v, r.at("bunkers_left_v_kt"), 3.5);

    // Same storm motion on both sides. Straight hodograph segments sweep the same area however
    // they are sampled, so our 1 hPa samples from the ground meet MetPy's levels within 0.5 %
    // over 3 km; the sampling ends one hPa beyond the top, some 10 m more than 1 km.
    expect_helicity_near(p, r);
  }
}

// One atmosphere with its ground at 1000 to 850 hPa. The layers start at the pressure of the
// surface height, which must be the surface pressure itself (exp(ln 960) is not 960): else the
// 0-3 km lapse rate finds no level bracketing its bottom and the helicity loses its lowest hPa.
TEST_F(MetPyPeer, LayersFromTheGroundAtAnySurfacePressure) {
  for (const PeerSounding& s : ground_) {
    SCOPED_TRACE(s.name);
    const SoundingProfile p = testing::make_uv(s.columns);
    const auto& r = s.ref;
    const double zs = p.hght[p.sfc];
    EXPECT_EQ(pres_at_height(p, zs), p.pres[p.sfc]);
    // Both virtual-temperature lapse rates, MetPy's with the pressure of 3 km linear in height.
    const auto lapse = layer_lapse_rate(p, 0.0, 3000.0, false);
    ASSERT_TRUE(lapse);
    EXPECT_LT(rel(*lapse, r.at("lapse_0_3km_ckm")), 0.005);
    expect_helicity_near(p, r);
  }
}

TEST_F(MetPyPeer, ProfileColumns) {
  for (const PeerSounding& s : soundings_) {
    SCOPED_TRACE(s.name);
    const SoundingProfile p = testing::make_uv(s.columns);
    // Bolton's eq. 43 here, MetPy's eq. 39: a few hundredths of a kelvin apart.
    EXPECT_NEAR(p.thetae[0], s.ref.at("thetae_sfc_k"), 0.15);
    // Our bisection stops within 0.005 K on the saturated theta-e; MetPy follows the moist
    // adiabat from the LCL. Within 0.15 K.
    EXPECT_NEAR(p.wetbulb[0], s.ref.at("wetbulb_sfc_c"), 0.15);
    // Bolton's saturation vapour pressure against MetPy's own formulation.
    EXPECT_NEAR(p.relh[0], s.ref.at("rh_sfc_pct"), 0.2);
  }
}

TEST_F(MetPyPeer, ParcelFormulas) {
  // The Wobus fit of the saturated adiabat against MetPy's integration of the moist lapse rate.
  EXPECT_NEAR(moist_lift(1000, 20, 500), formulas_.at("moist_lapse_1000_20_500_c"), 0.05);
  // The polynomial LCL temperature against MetPy's iterative LCL.
  const LclPoint lcl = dry_lift(1000, 30, 20);
  EXPECT_NEAR(lcl.pres, formulas_.at("lcl_1000_30_20_hpa"), 0.5);
  EXPECT_NEAR(lcl.tmpc, formulas_.at("lcl_1000_30_20_c"), 0.02);
  // The wet bulb (dry lift, then moist back down): the polynomial LCL and the Wobus fit run
  // 0.1-0.25 K warmer than MetPy's integrated pseudo-adiabat, within 0.3 K. Its change with
  // pressure follows MetPy's within the moist lift's own 0.1 K stopping tolerance, above
  // 1000 hPa as below: the lift iterates at every pressure but 1000 hPa itself, so the wet
  // bulb keeps warming with pressure (a lift that stopped at the 1000 hPa label would not).
  const auto wb = [&](int p) { return formulas_.at("wetbulb_" + std::to_string(p) + "_25_15_c"); };
  for (int p : {950, 1000, 1025, 1050}) {
    EXPECT_NEAR(parcel_wet_bulb(p, 25, 15), wb(p), 0.3) << p;
    EXPECT_NEAR(parcel_wet_bulb(p, 25, 15) - parcel_wet_bulb(1000, 25, 15), wb(p) - wb(1000), 0.1) << p;
  }
  EXPECT_LT(parcel_wet_bulb(1000, 25, 15), parcel_wet_bulb(1025, 25, 15));
  EXPECT_LT(parcel_wet_bulb(1025, 25, 15), parcel_wet_bulb(1050, 25, 15));
}

}  // namespace
}  // namespace velmor::sounding
