// GeoColor on a 3000 x 5000 reference grid (channel 2) with channels 1 and 3 at half
// resolution, resampled bilinearly in scan-angle space and coloured per pixel, against numpy
// doing the same resampling and recipe on the same arrays in the same run (numpy's side is
// one thread). Ours is timed on one thread (fair line) and on the shared pool. The peer first
// checks that its pixels match ours within one step per channel. Prints
//   bench goes_composite: OURS ms; numpy: THEIRS ms; ratio R (1 thread)
//   bench goes_composite_pool: OURS ms; numpy: THEIRS ms; ratio R (N threads against 1)
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "median_time.hpp"
#include "velmor/products/satellite/rgb/composite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor::products;

template <class T>
void write_raw(const fs::path& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

AbiCmi channel(std::size_t w, std::size_t h, double step, std::uint32_t seed) {
  AbiCmi c;
  c.scene.width = w;
  c.scene.height = h;
  for (std::size_t i = 0; i < w; ++i) c.scene.x.push_back(-0.1 + double(i) * step);
  for (std::size_t j = 0; j < h; ++j) c.scene.y.push_back(0.12 - double(j) * step);
  c.values.resize(w * h);
  for (std::size_t j = 0; j < h; ++j)
    for (std::size_t i = 0; i < w; ++i) {
      const double v = 0.5 + 0.45 * std::sin(double(i) * 0.013 + seed) * std::cos(double(j) * 0.007 - seed);
      // A few missing samples, as off-disk and bad pixels give.
      c.values[j * w + i] = ((i * 7 + j * 13 + seed) % 997 == 0) ? NAN : float(v);
    }
  return c;
}

}  // namespace

int main() {
  constexpr std::size_t W = 5000, H = 3000;
  constexpr double step = 14e-6;
  AbiCmi c2 = channel(W, H, step, 2);
  const AbiCmi c1 = channel(W / 2, H / 2, 2 * step, 1), c3 = channel(W / 2, H / 2, 2 * step, 3);

  std::vector<std::uint32_t> pixels;
  auto run = [&] {
    ChannelGridMap m;
    // The reference channel enters the map as loaded (moved, as a scan's file would be).
    m.emplace(2, std::move(c2.values));
    m.emplace(1, resample_to_reference(c1, c2.scene));
    m.emplace(3, resample_to_reference(c3, c2.scene));
    auto px = compose_rgb_pixels(RgbRecipe::GeoColor, m, W * H);
    c2.values = std::move(m[2]);
    if (!px) return std::size_t(0);
    pixels = std::move(*px);
    return pixels.size();
  };
  double one = 0;
  tbb::task_arena single(1);
  single.execute([&] { one = median_ms(run, 3); });
  const double pool = median_ms(run, 5);
  const int threads = tbb::info::default_concurrency();

  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_goes_composite_bench_{}", ::getpid());
  fs::create_directories(dir);
  write_raw(dir / "ref_x", c2.scene.x);
  write_raw(dir / "ref_y", c2.scene.y);
  write_raw(dir / "half_x", c1.scene.x);
  write_raw(dir / "half_y", c1.scene.y);
  write_raw(dir / "c01", c1.values);
  write_raw(dir / "c02", c2.values);
  write_raw(dir / "c03", c3.values);
  write_raw(dir / "ours", pixels);
  double theirs = 0;
  try {
    theirs = std::stod(
        run_peer_command(fmt::format("{} {} 3", velmor::bench::python_command("bench/satellite/goes_composite_peer.py"),
                                     velmor::bench::shell_quoted(dir.string()))));
  } catch (...) {
    theirs = 0;
  }
  fs::remove_all(dir);
  if (theirs <= 0)
    return velmor::bench::peer_did_not_run("goes_composite", "numpy", "goes_composite_peer.py printed no time");
  if (one <= 0 || pool <= 0) {
    std::fprintf(stderr, "goes_composite: a run failed (ours %.3f %.3f, numpy %.3f)\n", one, pool, theirs);
    return 1;
  }
  std::printf("bench goes_composite: %.1f ms; numpy: %.1f ms; ratio %.2f (1 thread)\n", one, theirs, theirs / one);
  std::printf("bench goes_composite_pool: %.1f ms; numpy: %.1f ms; ratio %.2f (%d threads against 1)\n", pool, theirs,
              theirs / pool, threads);
  return 0;
}
