// Decode of a 1799 x 1059 simple-packed GRIB2 field (message bytes to values), against ecCodes
// decoding the same file in the same run. Prints
//   bench grib_simple: OURS ms; ecCodes: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

#ifndef VELMOR_BENCH_SOURCE_DIR
#define VELMOR_BENCH_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_grib_simple_{}", ::getpid());
  fs::create_directories(dir);
  const fs::path peer_out = dir / "peer.txt";
  // The benchmark runs from the repository root (bench/run changes there first).
  const fs::path script = fs::path(VELMOR_BENCH_SOURCE_DIR) / "bench/grib/grib_simple_peer.py";
  const std::string command = fmt::format("python3 '{}' '{}' > '{}'", script.string(),
                                          dir.string(), peer_out.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "grib_simple: the ecCodes side failed (%s)\n", command.c_str());
    fs::remove_all(dir);
    return 1;
  }
  double theirs_ms = 0;
  std::ifstream(peer_out) >> theirs_ms;
  std::ifstream in(dir / "field.grib2", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  fs::remove_all(dir);

  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  std::size_t count = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (times.size() < 5 || (Clock::now() < deadline && times.size() < 200)) {
    const auto t0 = Clock::now();
    auto messages = velmor::grib::parse_grib2_messages(bytes);
    if (!messages || messages->size() != 1) {
      std::fprintf(stderr, "grib_simple: parse failed\n");
      return 1;
    }
    auto values = velmor::grib::unpack_message_values(messages->front());
    if (!values) {
      std::fprintf(stderr, "grib_simple: %s\n", values.error().message().c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    count = values->size();
  }
  if (count != 1799u * 1059u) {
    std::fprintf(stderr, "grib_simple: decoded %zu values\n", count);
    return 1;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double ours_ms = times[times.size() / 2];
  std::printf("bench grib_simple: %.3f ms; ecCodes: %.3f ms; ratio %.2f\n", ours_ms, theirs_ms,
              theirs_ms / ours_ms);
  return 0;
}
