// Fixed-grid navigation of a full-disk ABI scene, 5424 x 5424 pixels (written at run time by
// tests/support/goes_world.py at the real 2 km spacing), to f32 latitude and longitude, against
// pyproj's geos projection on the same scan angles in the same run (one thread: pyproj's
// transform has no threads of its own). Ours is timed on one thread (fair line) and on the
// shared pool (every core). Warm-up then the median. Prints
//   bench abi_navigation: OURS ms; pyproj: THEIRS ms; ratio R (1 thread)
//   bench abi_navigation_pool: OURS ms; pyproj: THEIRS ms; ratio R (N threads against 1)
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "median_time.hpp"
#include "velmor/products/satellite/abi/scene.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor::products;

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_abi_navigation_bench_{}", ::getpid());
  fs::create_directories(dir);
  if (std::system(fmt::format("{} {} --stride 1 --full-disk-only",
                              velmor::bench::python_command("tests/support/goes_world.py"),
                              velmor::bench::shell_quoted(dir.string()))
                      .c_str()) != 0) {
    std::fprintf(stderr, "abi_navigation: the generator failed\n");
    fs::remove_all(dir);
    return 1;
  }
  std::string file;
  for (const auto& e : fs::directory_iterator(dir)) file = e.path().string();
  auto scene = open_abi_scene(file);
  if (!scene || scene->width != 5424 || scene->height != 5424) {
    std::fprintf(stderr, "abi_navigation: %s\n", scene ? "unexpected grid size" : scene.error().message().c_str());
    fs::remove_all(dir);
    return 1;
  }
  auto navigate = [&] {
    const AbiLatLon ll = abi_scene_lat_lon(*scene);
    return ll.lat.size();
  };
  double one = 0;
  tbb::task_arena single(1);
  single.execute([&] { one = median_ms(navigate, 5); });
  const double pool = median_ms(navigate, 9);
  const int threads = tbb::info::default_concurrency();
  double theirs = 0;
  try {
    theirs = std::stod(
        run_peer_command(fmt::format("{} {} 3", velmor::bench::python_command("bench/satellite/abi_navigation_peer.py"),
                                     velmor::bench::shell_quoted(file))));
  } catch (...) {
    theirs = 0;
  }
  fs::remove_all(dir);
  if (theirs <= 0)
    return velmor::bench::peer_did_not_run("abi_navigation", "pyproj", "abi_navigation_peer.py printed no time");
  if (one <= 0 || pool <= 0) {
    std::fprintf(stderr, "abi_navigation: a run failed (ours %.3f %.3f, pyproj %.3f)\n", one, pool, theirs);
    return 1;
  }
  std::printf("bench abi_navigation: %.1f ms; pyproj: %.1f ms; ratio %.2f (1 thread)\n", one, theirs, theirs / one);
  std::printf("bench abi_navigation_pool: %.1f ms; pyproj: %.1f ms; ratio %.2f (%d threads against 1)\n", pool, theirs,
              theirs / pool, threads);
  return 0;
}
