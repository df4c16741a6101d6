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
//
// Then two real columns, OUN 1999-05-04 00 UTC and ILM 2003-05-31 21 UTC (SPC's SARS files), and
// the OUN column with long wind gaps, each resampled evenly in ln p (every field at every level)
// to 1,000, 10,000, 32,000 and 100,000 levels: the whole analysis and the page of each. Every
// figure has two lines: its growth over the same column at 1,000 levels (our own figure; ratio
// is the time over the 1,000-level time, linear growth gives 10, 32 and 100), and its peer,
// MetPy computing the same values (surface-based, 100 hPa mixed-layer and 300 hPa most-unstable
// CAPE and CIN, the effective inflow layer by lifting its candidate levels as the analysis does,
// the helicity over it, the 0-6 km shear and DCAPE). The peer lifts a parcel from every candidate
// level through the whole column, which takes it seconds at 1,000 levels and grows as the square
// of the count: it runs on the 1,000-level columns only. The page's peer line holds the page
// against the same MetPy work, which draws nothing.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "../render/peer_command.hpp"
#include "sars_columns.hpp"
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

// A SARS column resampled linearly in ln p to `levels` levels, winds in m/s.
template <std::size_t N>
Dense resample_sars(const std::array<bench::SarsLevel, N>& raw, std::size_t levels) {
  Dense d;
  const double l0 = std::log(raw.front().p), l1 = std::log(raw.back().p);
  std::size_t j = 1;
  const auto u_of = [](const bench::SarsLevel& x) { return -x.wspd * kKnotsToMs * std::sin(x.wdir * M_PI / 180.0); };
  const auto v_of = [](const bench::SarsLevel& x) { return -x.wspd * kKnotsToMs * std::cos(x.wdir * M_PI / 180.0); };
  for (std::size_t i = 0; i < levels; ++i) {
    const double lp = l0 + (l1 - l0) * static_cast<double>(i) / static_cast<double>(levels - 1);
    while (j + 1 < N && std::log(raw[j].p) > lp) ++j;
    const double a = std::log(raw[j - 1].p), b = std::log(raw[j].p);
    const double f = std::clamp((lp - a) / (b - a), 0.0, 1.0);
    const auto at = [&](double lo, double hi) { return lo + (hi - lo) * f; };
    d.p.push_back(std::exp(lp));
    d.z.push_back(at(raw[j - 1].z, raw[j].z));
    d.t.push_back(at(raw[j - 1].t, raw[j].t));
    d.td.push_back(std::min(at(raw[j - 1].td, raw[j].td), d.t.back()));
    d.u.push_back(at(u_of(raw[j - 1]), u_of(raw[j])));
    d.v.push_back(at(v_of(raw[j - 1]), v_of(raw[j])));
  }
  return d;
}

// Writes a column for the peer script, one level a line.
void write_column(const std::filesystem::path& file, const Dense& d) {
  std::ofstream out(file);
  out.precision(17);
  for (std::size_t i = 0; i < d.p.size(); ++i)
    out << d.p[i] << ' ' << d.z[i] << ' ' << d.t[i] << ' ' << d.td[i] << ' ' << d.u[i] << ' ' << d.v[i] << '\n';
}

// The real columns at every size: growth lines at every size, peer lines at 1,000 levels.
int real_columns(const std::filesystem::path& dir, const char* threads) {
  const std::string script = velmor::bench::python_command("bench/sounding/sounding_levels_metpy_full.py");
  struct Case {
    const char* name;
    int column;  // 0 OUN, 1 ILM
    bool wind_gaps;
  };
  const Case cases[] = {{"oun", 0, false}, {"ilm", 1, false}, {"oun_wind_gaps", 0, true}};
  // A developer switch: VELMOR_BENCH_MAX_LEVELS leaves out the columns longer than it (to time
  // an older build, whose long columns take minutes).
  const char* max_env = std::getenv("VELMOR_BENCH_MAX_LEVELS");
  const std::size_t max_levels = max_env != nullptr ? std::strtoull(max_env, nullptr, 10) : SIZE_MAX;
  for (const Case& c : cases) {
    double base_whole = 0, base_page = 0;
    for (const std::size_t levels : {std::size_t{1000}, std::size_t{10000}, std::size_t{32000}, std::size_t{100000}}) {
      if (levels > max_levels) break;
      Dense d = c.column == 0 ? resample_sars(bench::kOun19990504, levels) : resample_sars(bench::kIlm20030531, levels);
      if (c.wind_gaps) {
        // A radiosonde whose wind finding gave out twice: no winds from 850 to 600 hPa and from
        // 450 to 200 hPa.
        for (std::size_t i = 0; i < levels; ++i)
          if ((d.p[i] <= 850.0 && d.p[i] >= 600.0) || (d.p[i] <= 450.0 && d.p[i] >= 200.0)) d.u[i] = d.v[i] = NAN;
      }
      const ColumnInput input{d.p, d.z, d.t, d.td, d.u, d.v, {}, {}};
      // Fewer runs on the long columns keep the benchmark within a minute.
      const int repeats = levels <= 1000 ? 5 : levels <= 10000 ? 3 : 1;
      const auto timed = [&](auto&& f) {
        if (levels >= 100000) {  // one run, no warm-up
          const auto start = std::chrono::steady_clock::now();
          f();
          return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        return best_ms(repeats, f);
      };
      const double whole = timed([&] { (void)analyze_sounding_column(input); });
      const auto analysis = analyze_sounding_column(input);
      if (!analysis) {
        std::fprintf(stderr, "sounding_levels: %s\n", analysis.error().message().c_str());
        return 1;
      }
      const double page = timed([&] { (void)render_sounding_image(*analysis); });
      if (levels == 1000) {
        base_whole = whole;
        base_page = page;
        const auto file = dir / fmt::format("{}_{}.txt", c.name, levels);
        write_column(file, d);
        const std::string out =
            run_peer_command(fmt::format("{} {} 1", script, velmor::bench::shell_quoted(file.string())));
        double peer = 0;
        if (out.empty() || std::sscanf(out.c_str(), "%lf", &peer) != 1) {
          return velmor::bench::peer_did_not_run(fmt::format("sounding_levels_{}_{}", c.name, levels),
                                                 "metpy_sb_ml_mu_eil_esrh_shear_dcape",
                                                 "sounding_levels_metpy_full.py printed no time");
        }
        const SoundingParameters& prm = analysis->parameters;
        std::fprintf(stderr,
                     "sounding_levels_%s_%zu: SB/ML/MU CAPE %.0f/%.0f/%.0f J/kg, inflow %.1f-%.1f hPa, DCAPE %.0f; "
                     "MetPy: %s",
                     c.name, levels, prm.surface_based.cape, prm.mixed_layer.cape, prm.most_unstable.cape,
                     prm.effective_inflow_bottom, prm.effective_inflow_top, prm.downdraft.dcape, out.c_str());
        const char* peer_name = "metpy_sb_ml_mu_cape_cin+effective_inflow_layer+esrh+shear_0_6km+dcape_1thread";
        std::printf("bench sounding_levels_%s_%zu_whole_analysis: %.1f ms on %s; %s: %.1f ms; ratio %.2f\n", c.name,
                    levels, whole, threads, peer_name, peer, peer / whole);
        std::printf(
            "bench sounding_levels_%s_%zu_page: %.1f ms on %s; %s (the values only, no drawing): %.1f ms; ratio "
            "%.2f\n",
            c.name, levels, page, threads, peer_name, peer, peer / page);
        continue;
      }
      std::printf(
          "bench sounding_levels_%s_%zu_whole_analysis_growth: %.1f ms on %s; the same column at 1000 levels (our "
          "own figure): %.1f ms; ratio %.2f (times the 1000-level time)\n",
          c.name, levels, whole, threads, base_whole, whole / base_whole);
      std::printf(
          "bench sounding_levels_%s_%zu_page_growth: %.1f ms on %s; the same column at 1000 levels (our own "
          "figure): %.1f ms; ratio %.2f (times the 1000-level time)\n",
          c.name, levels, page, threads, base_page, page / base_page);
      std::fflush(stdout);
    }
  }
  return 0;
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
  if (status == 0) status = real_columns(dir, threads);
  std::filesystem::remove_all(dir);
  return status;
}
