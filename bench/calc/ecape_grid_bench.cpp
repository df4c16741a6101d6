// Entraining CAPE of every column of a 200 x 200 x 50 volume (one pressure per grid point) for the
// surface-based, mixed-layer and most-unstable parcels, on all cores, against ecape-parcel doing
// the same work for columns of the same volume: dew points from the mixing ratios, then
// calc_ecape_parcel for the three parcel kinds with the right-moving Bunkers storm motion, the
// 100 hPa mixed layer and the 0-1 km inflow layer. ecape-parcel takes tens of seconds a call, so it
// runs one call per worker process on as many processes as we have threads, on columns spread over
// the volume, and its rate is the columns (three calls each) those calls make up per second of wall
// clock. Both sides are warmed up first: ours by a whole volume, each peer process by a call on a
// shorter column. Prints
//   bench ecape_grid: OURS columns/s (N threads); ecape-parcel: THEIRS columns/s (N processes); ratio R
#include <tbb/global_control.h>

#include <algorithm>
#include <thread>

#include "column_bench.hpp"
#include "model_volume.hpp"
#include "velmor/calc/grids/ecape_grid.hpp"

namespace {

using namespace velmor;

constexpr std::size_t kNx = bench::kVolumeNx, kNy = bench::kVolumeNy, kNz = bench::kVolumeNz;
constexpr std::size_t kColumns = kNx * kNy;

struct Volume : bench::ModelVolume {
  calc::EcapeGridInputs inputs() const { return {p, t, q, h, u, v, psfc, t2, q2, u10, v10, kNx, kNy, kNz}; }
};

// Columns per second over whole volumes: one warm-up run, then the runs that fit in `seconds`.
double columns_per_second(const Volume& v, double seconds, std::size_t& failed) {
  using Clock = std::chrono::steady_clock;
  const calc::EcapeGridOptions options;
  auto warm = calc::ecape_grid(v.inputs(), options);
  if (!warm) {
    std::fprintf(stderr, "ecape_grid: %s\n", warm.error().c_str());
    return 0.0;
  }
  failed = 0;
  for (const auto* g : {&warm->surface_based, &warm->mixed_layer, &warm->most_unstable}) {
    failed += static_cast<std::size_t>(std::count(g->failed.begin(), g->failed.end(), 1));
  }
  double sink = 0.0;
  int runs = 0;
  const auto t0 = Clock::now();
  auto t = t0;
  while (runs < 1 || t - t0 < std::chrono::duration<double>(seconds)) {
    sink += calc::ecape_grid(v.inputs(), options)->most_unstable.ecape[kColumns / 2];
    ++runs;
    t = Clock::now();
  }
  if (std::isnan(sink)) std::fprintf(stderr, "(nan result)\n");
  return static_cast<double>(runs * kColumns) / std::chrono::duration<double>(t - t0).count();
}

// The sampled columns for the peer, one line a level, surface first: pressure Pa, height m above
// ground, temperature degC, mixing ratio kg/kg, u and v m/s.
void write_sample(const Volume& v, const std::filesystem::path& path, std::size_t count) {
  std::ofstream out(path);
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t c = (s * 7919 + 13) % kColumns;
    out << fmt::format("{} 0 {} {} {} {}\n", v.psfc[c], v.t2[c] - 273.15, v.q2[c], v.u10[c], v.v10[c]);
    for (std::size_t k = 0; k < kNz; ++k) {
      const std::size_t at = c + k * kColumns;
      out << fmt::format("{} {} {} {} {} {}\n", v.p[at], v.h[at], v.t[at], v.q[at], v.u[at], v.v[at]);
    }
  }
}

// Columns per second of ecape-parcel: `processes` worker processes, one parcel call each, 0 (once
// said) on failure.
double peer_columns_per_second(const std::filesystem::path& sample, std::size_t columns, unsigned processes) {
  return bench::sample_peer_rate("ecape_grid", "bench/calc/ecape_grid_peer.py", sample, kNz + 1, columns, processes);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const Volume v;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t failed = 0;
  double ours = 0.0;
  {
    tbb::global_control every(tbb::global_control::max_allowed_parallelism, cores);
    ours = columns_per_second(v, 4.0, failed);
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_ecape_grid_{}", ::getpid());
  fs::create_directories(dir);
  // One parcel call per process: the calls cover cores/3 columns, the last one perhaps in part.
  const std::size_t sampled = (cores + 2) / 3;
  write_sample(v, dir / "sample.txt", sampled);
  const double theirs = peer_columns_per_second(dir / "sample.txt", sampled, cores);
  fs::remove_all(dir);
  const char* unit = cores == 1 ? "thread" : "threads";
  const char* punit = cores == 1 ? "process" : "processes";
  if (theirs <= 0.0) return 1;  // said by sample_peer_rate
  std::printf(
      "bench ecape_grid: %.0f columns/s (200x200x50, sb+ml+mu ECAPE, %zu of 120000 parcels failed, %u %s); "
      "ecape-parcel: %.3g columns/s (%u parcel calls on %zu sampled columns, %u %s); ratio %.0f\n",
      ours, failed, cores, unit, theirs, cores, sampled, cores, punit, ours / theirs);
  return 0;
}
