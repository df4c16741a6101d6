// A 24-hour point series on a 600 x 400 HRRR-like Lambert grid with the fetch cache and the
// decoded-field cache warm, against ecCodes' codes_grib_find_nearest over the same files in the
// same run (bench/products/point_timeseries_peer.py), one thread each. Prints
//   bench point_timeseries: OURS ms; codes_grib_find_nearest: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/local_http_server.hpp"
#include "../source_tree.hpp"
#include "velmor/products/point_timeseries/point_timeseries.hpp"

namespace fs = std::filesystem;

// Runs the whole comparison in one process: the peer script writes 24 hourly files, a local HTTP
// server offers them, and a first series fills the caches under a scratch directory. The peer is
// then timed on the same files, read straight from disk, before the warm series is timed in a
// loop. The base URL has to be set before the first request, and the scratch directory has to last
// until the final timed pass.
int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("velmor_point_timeseries_bench_{}", ::getpid());
  // Process ids are reused, so a leftover directory of the same name could otherwise bring in an
  // old cache.
  fs::remove_all(root);
  std::string hours;
  for (int h = 1; h <= 24; ++h) hours += (h > 1 ? "," : "") + std::to_string(h);
  const std::string peer = velmor::bench::python_command("bench/products/point_timeseries_peer.py");
  if (std::system(fmt::format("{} write {} {} > /dev/null", peer,
                              velmor::bench::shell_quoted((root / "served").string()), hours)
                      .c_str()) != 0) {
    std::fprintf(stderr, "point_timeseries: writing the files failed\n");
    return 1;
  }
  velmor::testing::LocalHttpServer server(root / "served");
  ::setenv("VELMOR_AWS_HRRR_BASE_URL", fmt::format("http://127.0.0.1:{}/files/aws-hrrr", server.port()).c_str(), 1);

  velmor::products::PointTimeseriesRequest request;
  request.date_yyyymmdd = "20240301";
  request.cycle_utc = 0;
  request.model = velmor::core::ModelId::Hrrr;
  request.source = velmor::core::SourceId::Aws;
  request.cache_dir = root / "cache";
  request.lat_deg = 26.0;
  request.lon_deg = -115.0;
  for (std::uint16_t h = 1; h <= 24; ++h) request.forecast_hours.push_back(h);
  auto first = velmor::products::sample_point_timeseries(request);  // fills both caches
  if (!first || first->fetches.size() != 24) {
    std::fprintf(stderr, "point_timeseries: the first series failed\n");
    return 1;
  }

  std::string files;
  for (int h = 1; h <= 24; ++h)
    files += fmt::format(
        " '{}'",
        (root / "served" / fmt::format("aws-hrrr/hrrr.20240301/conus/hrrr.t00z.wrfsfcf{:02}.grib2", h)).string());
  const fs::path peer_out = root / "peer.txt";
  // The list of files already starts with a space, so none stands before its placeholder. The time
  // comes back through a file because std::system returns only a status.
  const std::string command = fmt::format("{} time {} {}{} > {}", peer, request.lat_deg, request.lon_deg, files,
                                          velmor::bench::shell_quoted(peer_out.string()));
  double theirs_ms = 0;
  if (std::system(command.c_str()) != 0 || !(std::ifstream(peer_out) >> theirs_ms)) {
    return velmor::bench::peer_did_not_run("point_timeseries", "codes_grib_find_nearest", command + " failed");
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // At least three passes run even past the deadline, and at most 50 before it: passes of 10 ms
  // stop at 50 after half a second, passes of 3 s stop at three.
  while (times.size() < 3 || (Clock::now() < deadline && times.size() < 50)) {
    const auto t0 = Clock::now();
    auto report = velmor::products::sample_point_timeseries(request);
    // The clock is read before the checks below, which keeps them out of the measured time.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!report || report->fetches.size() != 24 || !report->fetches.front().fetch_cache_hit) {
      std::fprintf(stderr, "point_timeseries: a warm series failed\n");
      return 1;
    }
  }
  fs::remove_all(root);
  // The loop leaves at least three times, so the middle index is valid; with 50 times it is 25,
  // the upper of the two middle values.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double ours_ms = times[times.size() / 2];
  std::printf("bench point_timeseries: %.3f ms; codes_grib_find_nearest: %.3f ms; ratio %.2f\n", ours_ms, theirs_ms,
              theirs_ms / ours_ms);
  return 0;
}
