// The 36 windowed 2 m products (max, min and range of temperature, relative humidity, dewpoint
// and vapour-pressure deficit over 0-24, 24-48 and 0-48 h) built from 48 hourly snapshots of
// the HRRR CONUS grid (1799 x 1059) held in memory, against numpy doing the same reductions on
// the same arrays (windowed_build_peer.py, one thread, as numpy runs these reductions), ours on
// one thread too; then ours alone on the default workers (half the processors, as the windowed
// lane sizes them). Ours builds as the windowed batch does, converting each hour once for all
// the products that read it; the numpy peer likewise converts each quantity once per hour and
// reduces each day once (its fastest plain form of the same work). Prints
//   bench windowed_build_1thread: OURS s; numpy_1thread: THEIRS s; ratio R
//   bench windowed_build_Nworkers: OURS s (ours only)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../source_tree.hpp"
#include "velmor/products/windowed/parallel_build.hpp"

namespace {

using namespace velmor;
using products::WindowedProduct;

constexpr std::size_t kNx = 1799, kNy = 1059, kHours = 48;

// The products built as the windowed batch builds them (build_windowed_products_parallel:
// the 2 m statistics in one pass over the hours), on `workers` threads.
double seconds_of(std::size_t workers, const core::LatLonGrid& grid, const products::SnapshotHours& snapshot) {
  std::vector<WindowedProduct> kinds;
  for (WindowedProduct p : products::all_windowed_products()) {
    if (products::surface_statistic_of(p)) kinds.push_back(p);
  }
  const std::string setting = std::to_string(workers);
  ::setenv("VELMOR_RENDER_THREADS", setting.c_str(), 1);
  const products::WindowListHours empty;
  double best = 1e300;
  for (int run = 0; run < 1; ++run) {  // one run: the whole benchmark stays near a minute
    const auto t0 = std::chrono::steady_clock::now();
    auto results = products::build_windowed_products_parallel(kinds, 48, grid, empty, empty, snapshot, empty);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!results) {
      std::fprintf(stderr, "windowed build: %s\n", results.error().c_str());
    } else if (results->built.size() != kinds.size()) {
      std::fprintf(stderr, "(%zu builds failed)\n", results->failures.size());
    }
  }
  ::unsetenv("VELMOR_RENDER_THREADS");
  return best;
}

double peer_seconds() {
  const std::string cmd = fmt::format(
      "{} {} {} {}", velmor::bench::python_command("bench/products/windowed_build_peer.py"), kNx, kNy, kHours);
  double s = 0;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &s) != 1) s = 0;
    ::pclose(pipe);
  }
  return s;
}

}  // namespace

int main() {
  const std::size_t n = kNx * kNy;
  std::vector<float> lat(n, 40.0f), lon(n, -100.0f);
  const core::LatLonGrid grid = *core::new_lat_lon_grid(kNx, kNy, std::move(lat), std::move(lon));
  products::SnapshotHours snapshot;
  for (std::size_t h = 1; h <= kHours; ++h) {
    products::HrrrSurfaceSnapshotDecode s;
    s.temperature_2m.emplace(n);
    s.relative_humidity_2m.emplace(n);
    s.dewpoint_2m.emplace(n);
    for (std::size_t k = 0; k < n; ++k) {
      const double kk = static_cast<double>(k), hh = static_cast<double>(h);
      (*s.temperature_2m)[k] = 280.0 + 10.0 * std::sin(kk * 1e-3 + 0.3 * hh);
      (*s.relative_humidity_2m)[k] = 55.0 + 50.0 * std::sin(kk * 7e-4 + 0.2 * hh);
      (*s.dewpoint_2m)[k] = 272.0 + 8.0 * std::sin(kk * 9e-4 + 0.25 * hh);
    }
    snapshot.emplace(static_cast<std::uint16_t>(h), std::move(s));
  }
  const std::size_t workers = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
  // The comparison is on one thread each, as numpy runs; the lane's default workers are
  // printed beside it as our own scaling, with no ratio against a one-thread peer.
  const double one = seconds_of(1, grid, snapshot);
  const double many = workers > 1 ? seconds_of(workers, grid, snapshot) : one;
  const double peer = peer_seconds();
  if (!(peer > 0))
    return velmor::bench::peer_did_not_run("windowed_build_1thread", "numpy", "windowed_build_peer.py printed no time");
  std::printf("bench windowed_build_1thread: %.3f s; numpy_1thread: %.3f s; ratio %.2f\n", one, peer,
              one > 0 ? peer / one : 0.0);
  std::printf("bench windowed_build_%zuworkers: %.3f s (ours only)\n", workers, many);
  return 0;
}
