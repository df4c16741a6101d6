// Sounding analysis of long columns: the supercell column resampled to 1,000 and 10,000 levels
// evenly in ln p (a one-second radiosonde ascent gives 5,000 to 10,000), in the same run.
//   bench sounding_levels_N: OURS ms on 1 thread; metpy_parcel_cape_srh: THEIRS ms; ratio R
// Same work on both sides, from a built profile (ours) and unit arrays (MetPy): the surface
// parcel's path with its CAPE and CIN, and the 0-3 km helicity for one given storm motion.
// A second line per column times our whole analysis (three parcels, downdraft, effective
// inflow layer with a parcel from each of its levels, winds, indices, ECAPE) against the same
// peer figure, which does far less: its ratio only shows what the whole page costs. Both sides
// run on one thread, pinned to one CPU; each takes its best of a few runs after a warm-up.
// Further lines time the page (drawn and PNG-encoded) of the column, and the analysis and page
// of the column with its winds lost over all but its lowest and highest ten levels, against the
// same peer figure.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "../render/peer_command.hpp"
#include "supercell_column.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/page/compositor.hpp"
#include "velmor/sounding/params/lift.hpp"
#include "velmor/sounding/winds.hpp"

using namespace velmor::sounding;

namespace {

constexpr double kStormU = 12.0, kStormV = 4.0;  // m/s

struct Dense {
  std::vector<double> p, z, t, td, u, v;  // u, v in m/s
};

// Linear in ln p between the column's levels.
Dense resample(const bench::SupercellColumn& s, std::size_t levels) {
  const SoundingProfile& prof = s.prof;
  Dense d;
  const double l0 = std::log(prof.pres.front()), l1 = std::log(prof.pres.back());
  std::size_t j = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    const double lp = l0 + (l1 - l0) * static_cast<double>(i) / static_cast<double>(levels - 1);
    while (j + 1 < prof.size() && std::log(prof.pres[j]) > lp) ++j;
    const double a = std::log(prof.pres[j - 1]), b = std::log(prof.pres[j]);
    const double f = std::clamp((lp - a) / (b - a), 0.0, 1.0);
    const auto at = [&](const std::vector<double>& col) { return col[j - 1] + (col[j] - col[j - 1]) * f; };
    d.p.push_back(std::exp(lp));
    d.z.push_back(at(prof.hght));
    d.t.push_back(at(prof.tmpc));
    d.td.push_back(std::min(at(prof.dwpc), d.t.back()));
    d.u.push_back(at(s.u));
    d.v.push_back(at(s.v));
  }
  return d;
}

template <class F>
double best_ms(int repeats, F&& f) {
  double best = 1e300;
  f();  // warm-up
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const int cpu = pin_to_one_cpu();
  const char* threads = cpu >= 0 ? "1 thread" : "1 thread, not pinned";
  const bench::SupercellColumn supercell;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_sounding_levels_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string script = velmor::bench::python_command("bench/sounding/sounding_levels_metpy.py");
  int status = 0;
  for (const std::size_t levels : {std::size_t{1000}, std::size_t{10000}}) {
    const Dense d = resample(supercell, levels);
    const int repeats = levels > 5000 ? 2 : 5;
    std::vector<double> u_kt, v_kt;
    for (double x : d.u) u_kt.push_back(x / kKnotsToMs);
    for (double x : d.v) v_kt.push_back(x / kKnotsToMs);
    const auto profile = new_profile_from_uv(d.p, d.z, d.t, d.td, u_kt, v_kt, {}, {});
    if (!profile) {
      std::fprintf(stderr, "sounding_levels: %s\n", profile.error().message().c_str());
      return 1;
    }
    double cape = 0, cin = 0, srh = 0;
    const double ours = best_ms(repeats, [&] {
      const ParcelEnvironment env =
          new_parcel_environment(profile->pres, profile->hght, profile->tmpc, profile->dwpc, profile->sfc);
      const ParcelResult r = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
      const auto h = storm_relative_helicity(*profile, 0.0, 3000.0, kStormU / kKnotsToMs, kStormV / kKnotsToMs, -1.0);
      cape = r.cape;
      cin = r.cin;
      srh = h ? h->total : NAN;
    });
    // The whole analysis of a column and its page (drawn and PNG-encoded); false when the
    // analysis refuses the column.
    const auto analysis_and_page = [&](const Dense& c, double& whole_ms, double& page_ms) {
      const ColumnInput input{c.p, c.z, c.t, c.td, c.u, c.v, {}, {}};
      whole_ms = best_ms(repeats, [&] { (void)analyze_sounding_column(input); });
      const auto analysis = analyze_sounding_column(input);
      if (!analysis) {
        std::fprintf(stderr, "sounding_levels: %s\n", analysis.error().message().c_str());
        return false;
      }
      page_ms = best_ms(repeats, [&] { (void)render_sounding_image(*analysis); });
      return true;
    };
    double whole = 0, page = 0, gapped_whole = 0, gapped_page = 0;
    // The same column with its winds lost between the lowest and the highest ten levels (a
    // radiosonde whose wind finding gave out): the page's lookups inside the gap.
    Dense gapped = d;
    for (std::size_t i = 10; i + 10 < levels; ++i) gapped.u[i] = gapped.v[i] = NAN;
    if (!analysis_and_page(d, whole, page) || !analysis_and_page(gapped, gapped_whole, gapped_page)) return 1;

    const auto file = dir / fmt::format("column_{}.txt", levels);
    {
      std::ofstream out(file);
      out.precision(17);
      for (std::size_t i = 0; i < levels; ++i)
        out << d.p[i] << ' ' << d.z[i] << ' ' << d.t[i] << ' ' << d.td[i] << ' ' << d.u[i] << ' ' << d.v[i] << '\n';
    }
    const std::string out = run_peer_command(
        fmt::format("{} {} {} {} {}", script, velmor::bench::shell_quoted(file.string()), kStormU, kStormV, repeats));
    double peer = 0, pcape = 0, pcin = 0, psrh = 0;
    if (out.empty() || std::sscanf(out.c_str(), "%lf %lf %lf %lf", &peer, &pcape, &pcin, &psrh) != 4) {
      status = velmor::bench::peer_did_not_run(fmt::format("sounding_levels_{}", levels), "metpy_parcel_cape_srh",
                                               "sounding_levels_metpy.py printed no time");
      break;
    }
    std::fprintf(stderr, "sounding_levels_%zu: CAPE %.0f / %.0f J/kg, CIN %.0f / %.0f J/kg, 0-3 km SRH %.0f / %.0f\n",
                 levels, cape, pcape, cin, pcin, srh, psrh);
    std::printf("bench sounding_levels_%zu: %.1f ms on %s; metpy_parcel_cape_srh: %.1f ms; ratio %.2f\n", levels, ours,
                threads, peer, peer / ours);
    std::printf(
        "bench sounding_levels_%zu_whole_analysis: %.1f ms on %s; metpy_parcel_cape_srh (less work): %.1f ms; "
        "ratio %.2f\n",
        levels, whole, threads, peer, peer / whole);
    const auto less_work = [&](const char* what, double ms) {
      std::printf(
          "bench sounding_levels_%zu_%s: %.1f ms on %s; metpy_parcel_cape_srh (less work): %.1f ms; "
          "ratio %.2f\n",
          levels, what, ms, threads, peer, peer / ms);
    };
    less_work("page", page);
    less_work("wind_gap_whole_analysis", gapped_whole);
    less_work("wind_gap_page", gapped_page);
  }
  std::filesystem::remove_all(dir);
  return status;
}
