// Surface-based, mixed-layer and most-unstable CAPE/CIN of a 200 x 200 x 50 volume (one pressure
// per grid point), on one thread and on all cores, against MetPy doing the same work per column:
// dew points from the mixing ratios, then surface_based_cape_cin, mixed_layer_cape_cin (100 hPa)
// and most_unstable_cape_cin (300 hPa) on the surface-first column. MetPy takes about 40 ms a
// column, so it is timed on a sample of columns spread over the volume and scaled to the whole
// volume; the line says how many. Prints
//   bench cape_grid: OURS s/volume; MetPy: THEIRS s/volume; ratio R                 (1 thread)
//   bench cape_grid_all_cores: OURS s/volume; MetPy: THEIRS s/volume; ratio R       (N threads)
#include <tbb/global_control.h>

#include <thread>

#include "column_bench.hpp"
#include "model_volume.hpp"
#include "velmor/calc/cape_grid.hpp"

namespace {

using namespace velmor;

constexpr std::size_t kNx = bench::kVolumeNx, kNy = bench::kVolumeNy, kNz = bench::kVolumeNz;

struct Volume : bench::ModelVolume {
  calc::CapeGridInputs inputs() const { return {kNx, kNy, kNz, p, t, q, h, psfc, t2, q2}; }
};

const calc::CapeParcelKind kKinds[] = {calc::CapeParcelKind::Surface, calc::CapeParcelKind::MixedLayer,
                                       calc::CapeParcelKind::MostUnstable};

// Seconds per volume: one warm-up run, then the mean of the runs that fit in about `seconds`.
double seconds_per_volume(const Volume& v, double seconds) {
  using Clock = std::chrono::steady_clock;
  double sink = calc::cape_cin_grids(v.inputs(), kKinds, std::nullopt)[0].cape_jkg[0];
  int runs = 0;
  const auto t0 = Clock::now();
  auto t = t0;
  while (runs < 2 || t - t0 < std::chrono::duration<double>(seconds)) {
    sink += calc::cape_cin_grids(v.inputs(), kKinds, std::nullopt)[0].cape_jkg[kNx * kNy / 2];
    ++runs;
    t = Clock::now();
  }
  if (std::isnan(sink)) std::fprintf(stderr, "(nan result)\n");
  return std::chrono::duration<double>(t - t0).count() / runs;
}

// The sampled columns for the peer: one line a level, surface first: pressure Pa, temperature
// degC, mixing ratio kg/kg (the surface line carries the 2 m temperature in degC).
std::vector<std::size_t> write_sample(const Volume& v, const std::filesystem::path& path, std::size_t count) {
  std::vector<std::size_t> cols;
  std::ofstream out(path);
  const std::size_t n2 = kNx * kNy;
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t c = (s * 7919 + 13) % n2;
    cols.push_back(c);
    out << fmt::format("{} {} {}\n", v.psfc[c], v.t2[c] - 273.15, v.q2[c]);
    for (std::size_t k = 0; k < kNz; ++k) {
      const std::size_t at = c + k * n2;
      out << fmt::format("{} {} {}\n", v.p[at], v.t[at], v.q[at]);
    }
  }
  return cols;
}

// Columns per second of MetPy on the sample with `processes` worker processes, 0 (once said) on
// failure.
double peer_columns_per_second(const std::filesystem::path& sample, std::size_t columns, unsigned processes) {
  return bench::sample_peer_rate("cape_grid", "bench/calc/cape_grid_peer.py", sample, kNz + 1, columns, processes);
}

// The exit status: 1 when the peer gave no rate (sample_peer_rate said so).
int report(const char* name, double ours_s, double peer_rate, std::size_t sampled, unsigned threads) {
  const double columns = static_cast<double>(kNx * kNy);
  const char* unit = threads == 1 ? "thread" : "threads";
  const char* punit = threads == 1 ? "process" : "processes";
  if (peer_rate <= 0.0) return 1;
  const double theirs_s = columns / peer_rate;
  std::printf(
      "bench %s: %.3g s/volume (200x200x50, sb+ml+mu CAPE/CIN, %u %s); MetPy: %.4g s/volume (%zu sampled columns "
      "timed and scaled to 40000, %u %s); ratio %.0f\n",
      name, ours_s, threads, unit, theirs_s, sampled, threads, punit, theirs_s / ours_s);
  return 0;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const Volume v;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  double one, all;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = seconds_per_volume(v, 4.0);
  }
  {
    tbb::global_control every(tbb::global_control::max_allowed_parallelism, cores);
    all = seconds_per_volume(v, 2.0);
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_cape_grid_{}", ::getpid());
  fs::create_directories(dir);
  // One process works through the first sample; the pool of `cores` processes through a larger
  // one, a few columns each, so both take a few seconds.
  constexpr std::size_t kSampleOne = 32;
  const std::size_t sample_all = 8 * cores;
  write_sample(v, dir / "sample.txt", sample_all);
  const double peer_one = peer_columns_per_second(dir / "sample.txt", kSampleOne, 1);
  const double peer_all = peer_columns_per_second(dir / "sample.txt", sample_all, cores);
  fs::remove_all(dir);
  const int one_status = report("cape_grid", one, peer_one, kSampleOne, 1);
  const int all_status = report("cape_grid_all_cores", all, peer_all, sample_all, cores);
  return one_status | all_status;
}
