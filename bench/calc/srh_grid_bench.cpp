// 0-3 km storm-relative helicity (Bunkers right mover) of every column of an HRRR-sized volume,
// 1799 x 1059 columns of 40 levels, on all cores and on one, against MetPy timed column by column
// on a sample of the same columns in the same run and extrapolated to the whole grid. Prints
//   bench srh_grid: OURS s on N threads; MetPy on 1 thread (...): THEIRS s; ratio R
//   bench srh_grid_1core: OURS s on 1 thread; MetPy on 1 thread: THEIRS s; ratio R
// R above 1 means we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "../render/peer_command.hpp"
#include "../source_tree.hpp"
#include "velmor/calc/composite.hpp"

namespace {

constexpr std::size_t kNx = 1799, kNy = 1059, kNz = 40;
constexpr std::size_t kCells = kNx * kNy;
constexpr std::size_t kSample = 200;
constexpr double kDepthM = 3000.0;

// Model-like levels: 10 m above the ground, then layers growing by 12 % from 25 m to 700 m.
std::vector<double> base_levels() {
  std::vector<double> z = {10.0};
  double dz = 25.0;
  while (z.size() < kNz) {
    z.push_back(z.back() + dz);
    dz = std::min(dz * 1.12, 700.0);
  }
  return z;
}

struct Volume {
  std::vector<double> u, v, z, lat;
};

// Heights that vary a little from column to column, and veering hodographs whose strength and
// curvature vary across the grid (a supercell-like one where both are large).
Volume make_volume() {
  Volume w;
  w.u.resize(kCells * kNz);
  w.v.resize(kCells * kNz);
  w.z.resize(kCells * kNz);
  w.lat.resize(kCells);
  const std::vector<double> levels = base_levels();
  constexpr double half_pi = std::numbers::pi / 2;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kCells), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c < r.end(); ++c) {
      const double i = static_cast<double>(c % kNx), j = static_cast<double>(c / kNx);
      w.lat[c] = 21.1 + 32.0 * j / kNy;
      const double stretch = 1.0 + 0.03 * std::sin(i / 97.0) * std::cos(j / 61.0);
      const double speed = 15.0 + 10.0 * std::sin(i * 0.011);
      const double curve = 8.0 * std::cos(j * 0.013);
      const double turn = 0.5 + 0.5 * std::cos((i + j) * 0.005);
      for (std::size_t k = 0; k < kNz; ++k) {
        const double z = levels[k] * stretch;
        const std::size_t at = c + kCells * k;
        w.z[at] = z;
        w.u[at] = speed * std::min(z, 6000.0) / 6000.0 - 5.0 + curve * std::sin(std::min(z, 2000.0) / 2000.0 * half_pi);
        w.v[at] = 12.0 * turn * std::sin(std::min(z, 3000.0) / 3000.0 * half_pi) + 0.8 * std::sin(z / 730.0);
      }
    }
  });
  return w;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double standard_pressure_hpa(double z_msl) { return 1013.25 * std::pow(1.0 - 2.25577e-5 * z_msl, 5.25588); }

std::size_t sample_column(std::size_t s) { return (s * 9973 + 17) % kCells; }

// MetPy's seconds per column on kSample columns spread over the grid, and its mean helicity of
// them; 0 seconds when the peer failed.
std::pair<double, double> metpy_on_sample(const Volume& w) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_srh_grid_{}", ::getpid());
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "columns.txt");
    for (std::size_t s = 0; s < kSample; ++s) {
      const std::size_t c = sample_column(s);
      std::string line = fmt::format("{}", kNz);
      for (const std::vector<double>* f : {&w.z, &w.u, &w.v}) {
        for (std::size_t k = 0; k < kNz; ++k) line += fmt::format(" {}", (*f)[c + kCells * k]);
      }
      // Pressure for MetPy's mass-weighted means, from the standard atmosphere over 300 m ground.
      for (std::size_t k = 0; k < kNz; ++k) {
        line += fmt::format(" {}", standard_pressure_hpa(w.z[c + kCells * k] + 300.0));
      }
      out << line << '\n';
    }
  }
  const std::string out =
      run_peer_command(fmt::format("{} {}", velmor::bench::python_command("bench/calc/srh_grid_peer.py"),
                                   velmor::bench::shell_quoted((dir / "columns.txt").string())));
  fs::remove_all(dir);
  std::istringstream in(out);
  double per_column = 0.0, mean = 0.0;
  if (!(in >> per_column >> mean)) per_column = 0.0;
  return {per_column, mean};
}

void report(const char* name, double ours_s, int threads, const std::string& peer, double theirs_s) {
  std::printf("bench %s: %.3f s on %d thread%s; %s: %.0f s; ratio %.0f\n", name, ours_s, threads,
              threads == 1 ? "" : "s", peer.c_str(), theirs_s, theirs_s / ours_s);
}

}  // namespace

int main() {
  using velmor::calc::srh_grid;
  const Volume w = make_volume();
  const int cores = tbb::info::default_concurrency();
  std::vector<double> srh;
  const auto run = [&] { srh = srh_grid(w.u, w.v, w.z, w.lat, kNx, kNy, kNz, kDepthM); };
  run();  // warm-up: the pool's threads and the pages of the result
  double all_cores = 1e300;
  for (int r = 0; r < 5; ++r) all_cores = std::min(all_cores, seconds(run));
  double one_core = 0.0;
  tbb::task_arena single(1);
  single.execute([&] { one_core = seconds(run); });
  const auto [per_column, metpy_mean] = metpy_on_sample(w);
  if (!(per_column > 0.0))
    return velmor::bench::peer_did_not_run("srh_grid", "MetPy", "srh_grid_peer.py printed no time");
  // Both sides find about the same helicity; the storm motions differ a little (a height-weighted
  // against a pressure-weighted mean wind).
  double sum = 0.0;
  for (std::size_t s = 0; s < kSample; ++s) sum += srh[sample_column(s)];
  std::fprintf(stderr, "srh_grid: mean 0-3 km helicity of the sample %.1f m2/s2, MetPy %.1f m2/s2\n", sum / kSample,
               metpy_mean);
  const double theirs = per_column * static_cast<double>(kCells);
  const std::string peer = fmt::format(
      "MetPy bunkers_storm_motion+storm_relative_helicity on 1 thread, extrapolated from {} columns", kSample);
  report("srh_grid", all_cores, cores, peer, theirs);
  report("srh_grid_1core", one_core, 1, "MetPy on 1 thread", theirs);
  return 0;
}
