#pragma once
// ILM 2003-05-31 21Z, OUN 1999-05-04 00Z and ABR 2002-06-24 00Z as their SARS files write them,
// with what ecape-parcel 1.2.2 takes from each (tests/fixtures/sounding/gen_ecape_peer.py).
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace velmor::sounding::testing {

// One parcel kind of one sounding as ecape-parcel takes it: {CAPE, LFC m, EL m, NCAPE, ECAPE}
// of its undiluted and of its entraining parcel (calc_ecape_ncape given that parcel's CAPE, LFC
// and EL), and calc_ecape_ncape left to MetPy's CAPE, LFC and EL {CAPE, NCAPE, ECAPE}.
struct EcapePeerParcel {
  int kind;
  std::array<double, 5> undiluted, entraining;
  std::array<double, 3> metpy_default;
};
struct EcapePeerCase {
  std::string title, file;
  std::vector<std::vector<double>> rows;  // p, z, t, td, wdir, wspd (kt) as the file writes them
  std::pair<double, double> storm;        // MetPy's Bunkers right mover, m/s
  double storm_relative_wind;             // the 0-1 km mean storm-relative speed, m/s
  std::vector<EcapePeerParcel> parcels;
};

#include "../../fixtures/sounding/ecape_peer_cases.inc"

}  // namespace velmor::sounding::testing
