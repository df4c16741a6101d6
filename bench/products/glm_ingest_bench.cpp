// Reading a folder of 90 GLM-L2-LCFA files (30 minutes of the California storm written at run
// time by tests/support/goes_world.py) into one flash set, against a netCDF4-python loop doing
// the same decoding on the same files in the same run. Both sides read on one thread: the
// reader takes the files one after another on the caller's thread, and netCDF4-python has no
// threads of its own. Warm-up (page cache warm on both sides), then the median. Prints
//   bench glm_ingest: OURS ms; netCDF4-python: THEIRS ms; ratio R (1 thread each side, 90 files, N flashes)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "velmor/products/lightning/flashes.hpp"

namespace fs = std::filesystem;

int main() {
  constexpr int kFiles = 90;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_glm_ingest_bench_{}", ::getpid());
  fs::create_directories(dir);
  if (std::system(fmt::format("{} {} --glm-storm {}", velmor::bench::python_command("tests/support/goes_world.py"),
                              velmor::bench::shell_quoted(dir.string()), kFiles)
                      .c_str()) != 0) {
    std::fprintf(stderr, "glm_ingest: the generator failed\n");
    fs::remove_all(dir);
    return 1;
  }
  // One warm-up read, then nine timed ones; the middle time counts.
  std::size_t flashes = 0;
  std::vector<double> times;
  for (int run = 0; run < 10; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    auto set = velmor::products::load_glm_flash_set(dir);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!set) {
      std::fprintf(stderr, "glm_ingest: %s\n", set.error().message().c_str());
      fs::remove_all(dir);
      return 1;
    }
    flashes = set->flashes.size();
    if (run > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double ours = times[times.size() / 2];
  double theirs = 0;
  std::size_t their_flashes = 0;
  try {
    std::istringstream out(
        run_peer_command(fmt::format("{} {} 5", velmor::bench::python_command("bench/products/glm_ingest_peer.py"),
                                     velmor::bench::shell_quoted(dir.string()))));
    out >> theirs >> their_flashes;
  } catch (...) {
    theirs = 0;
  }
  fs::remove_all(dir);
  if (theirs <= 0)
    return velmor::bench::peer_did_not_run("glm_ingest", "netCDF4-python", "glm_ingest_peer.py printed no time");
  if (ours <= 0 || flashes != their_flashes) {
    std::fprintf(stderr, "glm_ingest: a run failed (ours %.3f ms %zu flashes, peer %.3f ms %zu flashes)\n", ours,
                 flashes, theirs, their_flashes);
    return 1;
  }
  std::printf(
      "bench glm_ingest: %.1f ms; netCDF4-python: %.1f ms; ratio %.2f (1 thread each side, %d files, %zu flashes)\n",
      ours, theirs, theirs / ours, kFiles, flashes);
  return 0;
}
