// The sounding path's ECAPE beside ecape-parcel 1.2.2 on three SARS soundings as their files
// write them (tests/fixtures/sounding/gen_ecape_peer.py holds the peer's values). The analytic
// ECAPE is a formula of CAPE, NCAPE, the EL and the 0-1 km storm-relative wind; what the two
// programs take from the column for it is held side by side, parcel kind by parcel kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../ecape_peer_cases.hpp"
#include "../sars_cases.hpp"
#include "velmor/calc/ecape.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"

namespace velmor::sounding {
namespace {

double peer_gap(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1.0); }

TEST(EcapePeer, SoundingPathTakesThePeersInputsFromTheColumn) {
  // Both sides on the same levels with the same storm motion: the storm motion within 0.05 m/s,
  // the undiluted and the entraining parcel's CAPE and ECAPE within 2 %, their LFC and EL within
  // 1 % (ecape-parcel takes the 20 m step at which buoyancy changes sign, the kernel the height
  // between two steps), NCAPE within 2 % + 5 J/kg.
  //
  // The kept definition: the page's ECAPE is the analytic formula evaluated for the entraining
  // parcel (its CAPE, NCAPE and EL), as the ECAPE grids report it; ecape-parcel's
  // calc_ecape_ncape, left to itself, evaluates it for MetPy's undiluted parcel (virtual
  // temperature not taken, LFC and EL the input levels below them). The kernel's undiluted run
  // gives the formula on the undiluted parcel, held against the peer's here too; the MetPy
  // column of the fixture shows how far the peer's default lies from both. The storm motion is
  // the kernel's Bunkers estimate, MetPy's and the peer's, not the right mover the page prints
  // (SHARPpy's): with that one the entraining ECAPE would be 6 % (ILM), 12 % (OUN) and 8 % (ABR)
  // higher.
  const char* names[] = {"SB", "MU", "ML"};
  for (const testing::EcapePeerCase& k : testing::kEcapePeerCases) {
    SCOPED_TRACE(k.title);
    const auto a = analyze_sounding_column(testing::SarsColumn(k.rows).input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const EcapeColumnInput in = ecape_column_input(a->profile);
    std::printf("%s          CAPE    LFC     EL  NCAPE  ECAPE   storm u, v\n", k.title.c_str());
    for (const testing::EcapePeerParcel& p : k.parcels) {
      SCOPED_TRACE(names[p.kind]);
      const std::size_t slot = p.kind == 0 ? 0 : p.kind == 2 ? 1 : 2;
      calc::EcapeOptions o = ecape_parcel_options(std::uint8_t(p.kind));
      const auto entraining =
          calc::ecape_column(in.height_m, in.pressure_pa, in.temperature_k, in.dewpoint_k, in.u_ms, in.v_ms, o);
      o.entrainment_rate = 0.0;
      const auto undiluted =
          calc::ecape_column(in.height_m, in.pressure_pa, in.temperature_k, in.dewpoint_k, in.u_ms, in.v_ms, o);
      ASSERT_TRUE(entraining.has_value() && undiluted.has_value());
      ASSERT_TRUE(entraining->el && undiluted->el && entraining->lfc && undiluted->lfc);
      // What the page shows is what these runs give.
      EXPECT_EQ(a->ecape[slot].ecape, entraining->ecape);
      EXPECT_EQ(a->ecape[slot].cape, undiluted->cape);

      EXPECT_NEAR(entraining->storm_u, k.storm.first, 0.05);
      EXPECT_NEAR(entraining->storm_v, k.storm.second, 0.05);
      const auto expect_parcel = [&](const calc::EcapeColumnResult& r, const std::array<double, 5>& peer,
                                     const char* which) {
        SCOPED_TRACE(which);
        EXPECT_LT(peer_gap(r.cape, peer[0]), 0.02) << r.cape << " vs " << peer[0];
        EXPECT_LT(peer_gap(*r.lfc, peer[1]), 0.01) << *r.lfc << " vs " << peer[1];
        EXPECT_LT(peer_gap(*r.el, peer[2]), 0.01) << *r.el << " vs " << peer[2];
        EXPECT_NEAR(r.ncape, peer[3], 0.02 * peer[3] + 5.0);
        EXPECT_LT(peer_gap(r.ecape, peer[4]), 0.02) << r.ecape << " vs " << peer[4];
        std::printf("  %s %-10s %6.0f %6.0f %6.0f %6.0f %6.0f   %.2f, %.2f\n", names[p.kind], which, r.cape, *r.lfc,
                    *r.el, r.ncape, r.ecape, r.storm_u, r.storm_v);
        std::printf("  %s %-10s %6.0f %6.0f %6.0f %6.0f %6.0f   %.2f, %.2f  (ecape-parcel)\n", names[p.kind], which,
                    peer[0], peer[1], peer[2], peer[3], peer[4], k.storm.first, k.storm.second);
      };
      expect_parcel(*undiluted, p.undiluted, "undiluted");
      expect_parcel(*entraining, p.entraining, "entraining");
      std::printf("  %s metpy      %6.0f      -      - %6.0f %6.0f   (calc_ecape_ncape's own inputs)\n", names[p.kind],
                  p.metpy_default[0], p.metpy_default[1], p.metpy_default[2]);
    }
  }
}

}  // namespace
}  // namespace velmor::sounding
