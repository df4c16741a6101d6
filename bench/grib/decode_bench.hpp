#pragma once
// Decode benchmarks of one GRIB2 field (message bytes to values) against ecCodes decoding the
// same file in the same run. The peer script writes OUT_DIR/field.grib2 with ecCodes and
// prints the median milliseconds of one ecCodes decode; this side times ours and prints
//   bench NAME: OURS ms; ecCodes: THEIRS ms; ratio R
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

namespace velmor::bench {

inline int run_decode_bench(const char* name, const char* peer_script, std::size_t expected_values) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_{}_{}", name, ::getpid());
  fs::create_directories(dir);
  const fs::path peer_out = dir / "peer.txt";
  // The benchmark runs from the repository root (bench/run changes there first).
  const fs::path script = fs::path(VELMOR_BENCH_SOURCE_DIR) / peer_script;
  const std::string command = fmt::format("python3 '{}' '{}' > '{}'", script.string(),
                                          dir.string(), peer_out.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s: the ecCodes side failed (%s)\n", name, command.c_str());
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
      std::fprintf(stderr, "%s: parse failed\n", name);
      return 1;
    }
    auto values = velmor::grib::unpack_message_values(messages->front());
    if (!values) {
      std::fprintf(stderr, "%s: %s\n", name, values.error().message().c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    count = values->size();
  }
  if (count != expected_values) {
    std::fprintf(stderr, "%s: decoded %zu values\n", name, count);
    return 1;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double ours_ms = times[times.size() / 2];
  std::printf("bench %s: %.3f ms; ecCodes: %.3f ms; ratio %.2f\n", name, ours_ms, theirs_ms,
              theirs_ms / ours_ms);
  return 0;
}

}  // namespace velmor::bench
