// The sequence GIF of three 1400 x 1100 GeoColor frames (rendered by a satellite batch over a
// local bucket world of generated GOES files): PNGs read back, palettes learned by NeuQuant at
// pixel step 1, GIF encoded and written, against Pillow opening the same PNGs, quantising each
// (its default method) and saving the same animation, in the same run, runs alternating. Both
// on one thread. Beside it the end-to-end time of a batch of the 23 default products of one
// CONUS scan (cached downloads; no peer). Prints
//   bench sequence_gif: OURS ms; Pillow: THEIRS ms; ratio R (1 thread)
//   bench satellite_batch_23: OURS ms (one CONUS scan, 23 products, 1400 x 1100; the renderer's threads)
#include <tbb/info.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/local_http_server.hpp"
#include "../render/peer_command.hpp"
#include "velmor/core/json.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/batch/satellite_batch.hpp"
#include "velmor/products/satellite/batch/sequence_gif.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;
using namespace velmor::products;

std::string goes_stamp(const core::UtcDateTime& t) {
  const core::UtcCivil c = core::utc_civil(t);
  const core::UtcDateTime jan1 = *core::utc_date_time(c.year, 1, 1, 0, 0, 0);
  const long doy = long((t.unix_seconds - jan1.unix_seconds) / 86400) + 1;
  return fmt::format("{:04}{:03}{:02}{:02}{:02}{}", c.year, doy, c.hour, c.minute, c.second, t.nanos / 100000000);
}

std::string key_of(int channel, const core::UtcDateTime& start) {
  const std::string s = goes_stamp(start);
  core::UtcDateTime end = start, made = start;
  end.unix_seconds += 150;
  made.unix_seconds += 157;
  return fmt::format("ABI-L2-CMIPC/{}/{}/{}/OR_ABI-L2-CMIPC-M6C{:02}_G16_s{}_e{}_c{}.nc", s.substr(0, 4),
                     s.substr(4, 3), s.substr(7, 2), channel, s, goes_stamp(end), goes_stamp(made));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_sequence_gif_bench_{}", ::getpid());
  const fs::path world = dir / "world";
  fs::create_directories(world);
  if (std::system(fmt::format("{} {} --stride 4 >/dev/null",
                              velmor::bench::python_command("tests/support/goes_world.py"),
                              velmor::bench::shell_quoted(world.string()))
                      .c_str()) != 0) {
    std::fprintf(stderr, "sequence_gif: goes_world.py failed\n");
    return 1;
  }
  auto file_of = [&](int channel) {
    const std::string frag = fmt::format("CMIPC-M6C{:02}_G16", channel);
    for (const auto& e : fs::directory_iterator(world))
      if (e.path().filename().string().find(frag) != std::string::npos) return e.path().string();
    return std::string();
  };
  // Three scans ten minutes apart, the newest 17 minutes ago.
  const core::UtcDateTime now = utc_now();
  core::JsonWriter w;
  w.begin_object().key("buckets").begin_object().key("noaa-goes16").begin_object().key("objects").begin_array();
  std::vector<core::UtcDateTime> starts;
  for (int n = 3; n >= 1; --n) starts.push_back({now.unix_seconds - 600 * n - 400, 100000000});
  for (const auto& start : starts)
    for (int c = 1; c <= 16; ++c)
      w.begin_object().key("key").value(key_of(c, start)).key("file").value(file_of(c)).end_object();
  w.end_array().end_object().end_object().key("faults").begin_array().end_array().end_object();
  const fs::path server_root = dir / "server";
  fs::create_directories(server_root);
  std::ofstream(server_root / "manifest.json") << w.text();
  velmor::testing::LocalHttpServer server(server_root, {}, "bucket_world.py");
  ::setenv("VELMOR_GOES_BUCKET_ENDPOINT", fmt::format("http://localhost:{}", server.port()).c_str(), 1);

  SatelliteBatchRequest request;
  request.satellite = "goes16";
  request.out_dir = dir / "out";
  request.cache_dir = dir / "cache";
  request.retry_sleep_ms = 0;
  request.discovery_retries = 0;
  request.download_glm = false;

  // The 23 default products of the newest scan: a first run fills the cache, then three timed.
  auto batch = render_goes_satellite_batch(request);
  if (!batch) {
    std::fprintf(stderr, "sequence_gif: batch failed: %s\n", batch.error().message().c_str());
    return 1;
  }
  std::vector<double> batch_ms;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!render_goes_satellite_batch(request)) return 1;
    batch_ms.push_back(ms_since(t0));
  }
  std::sort(batch_ms.begin(), batch_ms.end());

  // Three GeoColor frames.
  request.products = {"goes_geocolor"};
  request.sequence_count = 3;
  auto seq = render_goes_satellite_batch(request);
  if (!seq || seq->artifacts.size() != 3) {
    std::fprintf(stderr, "sequence_gif: the sequence batch failed\n");
    return 1;
  }
  const std::vector<SatelliteArtifact> frames = seq->artifacts;
  const fs::path ours_gif = dir / "ours.gif", theirs_gif = dir / "theirs.gif";
  std::string pngs;
  for (const auto& a : frames) pngs += " '" + a.png_path.string() + "'";

  // Alternating: ours (warm-up then one timed run), Pillow (warm-up then one timed run), five rounds (the machine is
  // shared, so the median of more).
  std::vector<double> ours, theirs;
  if (!write_sequence_gif(frames, ours_gif, 180)) return 1;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!write_sequence_gif(frames, ours_gif, 180)) return 1;
    ours.push_back(ms_since(t0));
    try {
      theirs.push_back(std::stod(run_peer_command(
          fmt::format("{} {} 1{}", velmor::bench::python_command("bench/satellite/sequence_gif_peer.py"),
                      velmor::bench::shell_quoted(theirs_gif.string()), pngs))));
    } catch (...) {
      return velmor::bench::peer_did_not_run("sequence_gif", "Pillow", "sequence_gif_peer.py printed no time");
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  const double o = ours[2], t = theirs[2];
  std::printf("bench sequence_gif: %.1f ms; Pillow: %.1f ms; ratio %.2f (1 thread; %zu and %zu bytes)\n", o, t, t / o,
              std::size_t(fs::file_size(ours_gif)), std::size_t(fs::file_size(theirs_gif)));
  std::printf(
      "bench satellite_batch_23: %.1f ms (one CONUS scan, 23 products, 1400 x 1100, cached downloads; renderer on %d "
      "threads)\n",
      batch_ms[1], tbb::info::default_concurrency());
  if (!std::getenv("VELMOR_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
