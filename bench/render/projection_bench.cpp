// Forward projection of the 1,905,141 points of the HRRR CONUS grid (1799 x
// 1059 at 3 km on a Lambert conformal plane) with the projection the map
// builder chooses for them, one thread, against pyproj on the same float32
// points in the same run:
//   bench projection: OURS Mpts/s; pyproj: THEIRS Mpts/s; ratio R
// R above 1 means we are faster.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "hrrr_grid.hpp"
#include "peer_command.hpp"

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
  const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "projection_pyproj.py";
  const std::string cmd =
      fmt::format("python3 '{}' '{}' {:.17g} {:.17g} {:.17g} {:.17g} {}", script.string(), raw.string(),
                  l.parallel_1_deg, l.parallel_2_deg, l.central_lon_deg, l.origin_lat_deg, repeats);
  const std::string out = run_peer_command(cmd);
  std::filesystem::remove_all(dir);
  return std::sscanf(out.c_str(), "{\"ms\": %lf, \"points\": %zu}", &peer.ms, &peer.points) == 2;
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
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    project_points(*projection, lats, lons, x, y);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::size_t finite = 0;
  for (std::size_t i = 0; i < x.size(); ++i) finite += std::isfinite(x[i]) && std::isfinite(y[i]);
  if (finite != x.size()) std::fprintf(stderr, "projection: %zu points did not project\n", x.size() - finite);
  const double ours = double(lats.size()) / (best * 1e3);

  Peer peer;
  if (!pyproj(lats, lons, std::get<MapProjection::LambertConformal>(projection->kind), peer) ||
      peer.points != lats.size()) {
    std::fprintf(stderr, "projection: pyproj not available, printing our figure only\n");
    fmt::print("bench projection: {:.1f} Mpts/s\n", ours);
    return 0;
  }
  const double theirs = double(peer.points) / (peer.ms * 1e3);
  fmt::print("bench projection: {:.1f} Mpts/s; pyproj: {:.1f} Mpts/s; ratio {:.2f}\n", ours, theirs, ours / theirs);
  return 0;
}
