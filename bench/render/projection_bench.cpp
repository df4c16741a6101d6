// Forward projection of the 1,905,141 points of the HRRR CONUS grid (1799 x
// 1059 at 3 km on a Lambert conformal plane) with the projection the map
// builder chooses for them, one thread, against pyproj on the same float32
// points in the same run, best of 7 each:
//   bench projection_1thread: OURS Mpts/s; pyproj_1thread: THEIRS Mpts/s; ratio R
// R above 1 means we are faster. On standard error also our best in thread
// processor time (steadier than wall-clock time on a shared machine) and the
// time to build the projected frame a direct map of that grid starts from:
// the grid projected and framed, the detailed basemap lines and areas
// densified, projected and clipped to it (no peer draws this frame).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "hrrr_grid.hpp"
#include "peer_command.hpp"

#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/render/projection/projection.hpp"

using namespace velmor::render;

namespace {

constexpr int repeats = 7;

struct Peer {
  double ms = 0;
  std::size_t points = 0;
};

bool pyproj(const std::vector<float>& lats, const std::vector<float>& lons, const MapProjection::LambertConformal& l,
            Peer& peer) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_projection_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto raw = dir / "points.f32";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(lats.data()), std::streamsize(lats.size() * sizeof(float)));
    f.write(reinterpret_cast<const char*>(lons.data()), std::streamsize(lons.size() * sizeof(float)));
  }
  const std::string cmd = fmt::format(
      "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 {} {} {:.17g} {:.17g} {:.17g} {:.17g} {}",
      velmor::bench::python_command("bench/render/projection_pyproj.py"), velmor::bench::shell_quoted(raw.string()),
      l.parallel_1_deg, l.parallel_2_deg, l.central_lon_deg, l.origin_lat_deg, repeats);
  const std::string out = run_peer_command(cmd);
  std::filesystem::remove_all(dir);
  return std::sscanf(out.c_str(), "{\"ms\": %lf, \"points\": %zu}", &peer.ms, &peer.points) == 2;
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The direct lane's frame of the grid (its own Lambert projection, the
// CONUS box, the bench maps' 1400 x 1100 aspect), built anew each time; the
// basemap files are read before the first.
void frame_detail(const std::vector<float>& lats, const std::vector<float>& lons) {
  if (!std::getenv("VELMOR_BASEMAP_DIR")) {
    ::setenv("VELMOR_BASEMAP_DIR", velmor::bench::source_path("assets/basemap").c_str(), 1);
  }
  const velmor::core::GridProjection lcc = velmor::core::LambertConformalProjection{38.5, 38.5, 262.5};
  const GeoBounds conus{-134.0, -60.0, 21.0, 53.0};
  double best = 1e300, best_cpu = 1e300;
  std::size_t lines = 0;
  for (int r = 0; r <= repeats; ++r) {
    const double cpu = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto frame = velmor::products::build_projected_map_frame(lats, lons, lcc, conus, 1400.0 / 1100.0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!frame) {
      std::fprintf(stderr, "projection: frame: %s\n", frame.error().c_str());
      return;
    }
    lines = frame->line_overlays.size();
    if (r == 0) continue;
    best = std::min(best, ms);
    best_cpu = std::min(best_cpu, thread_cpu_ms() - cpu);
  }
  std::fprintf(stderr, "projection: HRRR direct-map frame with %zu basemap lines: best %.1f ms (%.1f ms thread time)\n",
               lines, best, best_cpu);
}

}  // namespace

int main() {
  std::vector<float> lats, lons;
  velmor::bench::hrrr_points(lats, lons);
  const auto tmpl = auto_projection_for_points(lats, lons);
  const auto projection = tmpl ? resolve_projection(*tmpl, std::nullopt, std::nullopt, lats, lons)
                               : std::unexpected(std::string("no projection"));
  if (!projection || projection->number() != 3) {
    std::fprintf(stderr, "projection: the HRRR points did not resolve to a Lambert conformal projection\n");
    return 1;
  }
  std::vector<double> x(lats.size()), y(lats.size());
  double best = 1e300, best_cpu = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double cpu = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    project_points(*projection, lats, lons, x, y);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    best_cpu = std::min(best_cpu, thread_cpu_ms() - cpu);
  }
  std::fprintf(stderr, "projection: grid best %.2f ms (%.2f ms thread time)\n", best, best_cpu);
  frame_detail(lats, lons);
  std::size_t finite = 0;
  for (std::size_t i = 0; i < x.size(); ++i) finite += std::isfinite(x[i]) && std::isfinite(y[i]);
  if (finite != x.size()) std::fprintf(stderr, "projection: %zu points did not project\n", x.size() - finite);
  const double ours = double(lats.size()) / (best * 1e3);

  Peer peer;
  if (!pyproj(lats, lons, std::get<MapProjection::LambertConformal>(projection->kind), peer) ||
      peer.points != lats.size()) {
    return velmor::bench::peer_did_not_run("projection_1thread", "pyproj",
                                           "projection_pyproj.py printed no time for every point");
  }
  const double theirs = double(peer.points) / (peer.ms * 1e3);
  fmt::print("bench projection_1thread: {:.1f} Mpts/s; pyproj_1thread: {:.1f} Mpts/s; ratio {:.2f}\n", ours, theirs,
             ours / theirs);
  return 0;
}
