// One GeoColor native crop frame of 1000 x 667 pixels from a 0.5 km channel 2 window of
// 1201 x 801 cells and 1 km channel 1 and 3 windows of 603 x 403 (the sizes a box of about
// 600 x 400 km gives, with the two-cell margins): output coordinates over the reference window,
// each channel's positions on its own axes, then the pixel pass. numpy does the same work with
// the same rule (resampled coordinates, bisection positions, the bilinear blend with its
// first-finite fallback, the GeoColor recipe) on the same arrays in the same run, one thread;
// its pixels are checked against ours first. Window reads and PNG encoding are left out on both
// sides. Ours is timed on one thread (the fair line) and on the shared pool; the one-thread run
// and numpy run on the same single CPU. On this shared machine a processor's speed for
// arithmetic swings by up to 1.6 times for seconds at a time (the same loop of independent
// multiplies slows while a dependent chain does not), so the two sides alternate in rounds and
// each figure is the median over all rounds: both meet the same spells. Prints
//   bench native_frame: OURS ms; numpy: THEIRS ms; ratio R (1 thread)
//   bench native_frame_pool: OURS ms; numpy: THEIRS ms; ratio R (N threads against 1)
#include <sched.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "median_time.hpp"
#include "velmor/products/satellite/native_sequence/compositing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor::products;

template <class T>
void write_raw(const fs::path& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

struct Window {
  std::vector<double> x, y;
  std::vector<float> values;
};

// A window of a channel: x rising, y falling (as the fixed grid stores them), smooth values
// with a few missing samples.
Window window(std::size_t w, std::size_t h, double x0, double y0, double step, std::uint32_t seed) {
  Window out;
  for (std::size_t i = 0; i < w; ++i) out.x.push_back(x0 + double(i) * step);
  for (std::size_t j = 0; j < h; ++j) out.y.push_back(y0 - double(j) * step);
  out.values.resize(w * h);
  for (std::size_t j = 0; j < h; ++j)
    for (std::size_t i = 0; i < w; ++i) {
      const double v = 0.45 + 0.4 * std::sin(double(i) * 0.021 + seed) * std::cos(double(j) * 0.017 - seed);
      out.values[j * w + i] = ((i * 7 + j * 13 + seed) % 991 == 0) ? NAN : float(v);
    }
  return out;
}

}  // namespace

int main() {
  constexpr double step = 14e-6;  // 0.5 km
  Window c2 = window(1201, 801, -0.05, 0.09, step, 2);
  // The 1 km windows start two of their cells before the reference window.
  Window c1 = window(603, 403, -0.05 - 2 * step, 0.09 + 2 * step, 2 * step, 1);
  Window c3 = window(603, 403, -0.05 - 2 * step, 0.09 + 2 * step, 2 * step, 3);
  constexpr std::uint32_t W = 1000, H = 667;
  const GoesProduct geocolor{GoesProduct::Kind::GeoColor, 0};

  std::vector<std::uint8_t> rgba;
  auto run = [&] {
    const std::vector<double> ox = resample_axis(c2.x, 0, c2.x.size() - 1, W);
    const std::vector<double> oy = resample_axis(c2.y, 0, c2.y.size() - 1, H);
    ChannelSamplers samplers;
    const std::pair<std::uint8_t, Window*> windows[] = {{1, &c1}, {2, &c2}, {3, &c3}};
    for (const auto& [channel, win] : windows) {
      ChannelSampler& s = samplers[channel];
      s.values = std::move(win->values);  // a frame's sampler takes the values it read
      s.width = win->x.size();
      s.column_positions = axis_samples(win->x, ox);
      s.row_positions = axis_samples(win->y, oy);
    }
    rgba.assign(std::size_t(W) * H * 4, 0);
    compose_pixels_parallel(geocolor, RgbRecipe::GeoColor, samplers, W, rgba);
    for (const auto& [channel, win] : windows) win->values = std::move(samplers[channel].values);
    return rgba.size();
  };
  // The thread library settles its worker count from the CPUs allowed when it is first asked,
  // so it is asked before the one-thread run is pinned; the pool runs unpinned after it.
  const int threads = tbb::info::default_concurrency();
  cpu_set_t all_cpus;
  CPU_ZERO(&all_cpus);
  const bool pinned = ::sched_getaffinity(0, sizeof all_cpus, &all_cpus) == 0 && pin_to_one_cpu() >= 0;
  const auto unpin = [&] {
    if (pinned) ::sched_setaffinity(0, sizeof all_cpus, &all_cpus);
  };
  // The files numpy reads are written once; its pixels are checked against our first frame.
  tbb::task_arena single(1);
  single.execute([&] { run(); });
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_native_frame_bench_{}", ::getpid());
  fs::create_directories(dir);
  write_raw(dir / "x2", c2.x), write_raw(dir / "y2", c2.y), write_raw(dir / "c02", c2.values);
  write_raw(dir / "x1", c1.x), write_raw(dir / "y1", c1.y), write_raw(dir / "c01", c1.values);
  write_raw(dir / "c03", c3.values);
  write_raw(dir / "ours", rgba);
  constexpr int kRounds = 5;
  std::vector<double> ones, theirs_rounds;
  bool peer_failed = false;
  for (int round = 0; round < kRounds; ++round) {
    double one = 0;
    single.execute([&] { one = median_ms(run, 5); });
    double theirs = 0;
    try {
      theirs = std::stod(run_peer_command(
          fmt::format("{} {} {} {} 5", velmor::bench::python_command("bench/satellite/native_frame_peer.py"),
                      velmor::bench::shell_quoted(dir.string()), W, H)));
    } catch (...) {
      theirs = 0;
    }
    if (one <= 0 || theirs <= 0) {
      peer_failed = theirs <= 0;
      ones.clear();
      break;
    }
    ones.push_back(one), theirs_rounds.push_back(theirs);
  }
  unpin();
  fs::remove_all(dir);
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double one = median(ones), theirs = median(theirs_rounds);
  for (std::size_t i = 0; i < ones.size(); ++i)
    std::fprintf(stderr, "native_frame round %zu: %.2f ms; numpy: %.2f ms; ratio %.2f\n", i + 1, ones[i],
                 theirs_rounds[i], theirs_rounds[i] / ones[i]);
  const double pool = median_ms(run, 7);
  if (peer_failed)
    return velmor::bench::peer_did_not_run("native_frame", "numpy", "native_frame_peer.py printed no time");
  if (one <= 0 || pool <= 0) {
    std::fprintf(stderr, "native_frame: a run failed (ours %.3f %.3f, numpy %.3f)\n", one, pool, theirs);
    return 1;
  }
  std::printf("bench native_frame: %.2f ms; numpy: %.2f ms; ratio %.2f (1 thread)\n", one, theirs, theirs / one);
  std::printf("bench native_frame_pool: %.2f ms; numpy: %.2f ms; ratio %.2f (%d threads against 1)\n", pool, theirs,
              theirs / pool, threads);
  return 0;
}
