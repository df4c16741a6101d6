// Isobands of 20 levels on a 1799 x 1059 field (a continental map grid in
// projected metres), against contourpy's filled contours of the same field
// and levels in the same run, both on one thread. Two fields: a smooth one
// like a model's temperature analysis, and the same with grid-scale noise,
// which makes many more cells straddle a level. Prints, per field,
//   bench contour_bands[_noisy]: OURS ms; contourpy_quad_as_tri: THEIRS ms; ratio R; ...
// against contourpy's four-triangle mode (quad_as_tri, the interpolation our
// bands use) in its fastest output form, with both sides' piece counts, and
//   bench contour_bands[_noisy]_vs_quads: ...
// against its default quad interpolation. R above 1 means we are faster.
//
// Both sides are timed from the arrays in memory to the finished bands, best
// of five. Our set is held across the calls, as a caller contouring field
// after field would hold it (contourpy's much smaller output is likewise
// served from memory its allocator keeps); the time with a fresh set every
// call goes to stderr.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "../render/peer_command.hpp"
#include "velmor/contour/engine.hpp"

using namespace velmor::contour;

namespace {

constexpr std::size_t nx = 1799;
constexpr std::size_t ny = 1059;
constexpr int repeats = 5;

struct Field {
  std::vector<ContourPoint> points;
  std::vector<double> values;
};

// A temperature-like field: large-scale waves and mesoscale detail, optional
// noise, and a few missing points.
Field make_field(double noise_amplitude) {
  Field f;
  f.points.reserve(nx * ny);
  f.values.reserve(nx * ny);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> noise(-noise_amplitude, noise_amplitude);
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      const double x = double(c), y = double(r);
      f.points.push_back({-2700000.0 + 3000.0 * x, -1600000.0 + 3000.0 * y});
      f.values.push_back(14.0 + 13.0 * std::sin(x / 180.0) * std::cos(y / 140.0) + 6.0 * std::sin(x / 37.0 + y / 53.0) +
                         1.5 * std::sin(x / 7.0) * std::cos(y / 9.0) + noise(rng));
    }
  for (std::size_t i = 12345; i < f.values.size(); i += 104729) f.values[i] = std::nan("");
  return f;
}

std::vector<double> levels() {
  std::vector<double> l;
  for (int i = 0; i < 20; ++i) l.push_back(-5.0 + 2.0 * i);
  return l;
}

struct Ours {
  double ms = 1e300, fresh_ms = 1e300;
  std::size_t pieces = 0;
};

// One call as a caller makes it: grid, field and bins from arrays it holds,
// then the bands.
double time_call(const Field& f, IsobandSet& set) {
  std::vector<ContourPoint> points = f.points;
  std::vector<double> values = f.values;
  const auto start = std::chrono::steady_clock::now();
  auto grid = new_contour_grid(std::move(points), nx, ny);
  auto field = new_contour_field(std::move(*grid), std::move(values));
  auto bins = build_isoband_bins(levels(), velmor::render::Extend::Neither);
  compute_isobands(*field, *bins, set);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Ours ours(const Field& f) {
  Ours o;
  IsobandSet held;
  for (int i = 0; i < repeats; ++i) o.ms = std::min(o.ms, time_call(f, held));
  o.pieces = held.pieces().size();
  for (int i = 0; i < repeats; ++i) {
    IsobandSet fresh;
    o.fresh_ms = std::min(o.fresh_ms, time_call(f, fresh));
  }
  return o;
}

struct Peer {
  double quad_as_tri_ms = 0, default_ms = 0;
  char fill[64] = "";
  long polygons = 0, rings = 0;
};

bool contourpy(const Field& f, Peer& peer) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_contour_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "xy.f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(f.points.data()), std::streamsize(f.points.size() * sizeof(ContourPoint)));
  std::ofstream(dir / "values.f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(f.values.data()), std::streamsize(f.values.size() * sizeof(double)));
  const std::string out = run_peer_command(fmt::format(
      "{} {} {} {} {} {} {}", velmor::bench::python_command("bench/contour/contour_bands_contourpy.py"),
      velmor::bench::shell_quoted((dir / "xy.f64").string()),
      velmor::bench::shell_quoted((dir / "values.f64").string()), nx, ny, fmt::join(levels(), ","), repeats));
  std::filesystem::remove_all(dir);
  return std::sscanf(out.c_str(),
                     "{\"quad_as_tri_ms\": %lf, \"quad_as_tri_fill\": \"%63[^\"]\", \"default_ms\": %lf, "
                     "\"polygons\": %ld, \"rings\": %ld}",
                     &peer.quad_as_tri_ms, peer.fill, &peer.default_ms, &peer.polygons, &peer.rings) == 5;
}

}  // namespace

int main() {
  for (const auto& [name, noise] : {std::pair{"contour_bands", 0.0}, std::pair{"contour_bands_noisy", 0.15}}) {
    const Field f = make_field(noise);
    const Ours o = ours(f);
    std::fprintf(stderr, "%s: %.1f ms with a fresh set every call\n", name, o.fresh_ms);
    Peer peer;
    if (!contourpy(f, peer)) {
      return velmor::bench::peer_did_not_run(name, "contourpy", "contour_bands_contourpy.py printed no times");
    }
    std::fprintf(stderr, "%s: contourpy_quad_as_tri fastest as %s; %ld polygons of %ld rings\n", name, peer.fill,
                 peer.polygons, peer.rings);
    fmt::print(
        "bench {}: {:.1f} ms; contourpy_quad_as_tri: {:.1f} ms; ratio {:.2f}; 1 thread; {} pieces vs {} polygons\n",
        name, o.ms, peer.quad_as_tri_ms, peer.quad_as_tri_ms / o.ms, o.pieces, peer.polygons);
    fmt::print("bench {}_vs_quads: {:.1f} ms; contourpy: {:.1f} ms; ratio {:.2f}; 1 thread\n", name, o.ms,
               peer.default_ms, peer.default_ms / o.ms);
  }
  return 0;
}
