#pragma once
// Shared by the cape_column and ecape_column benchmarks: the 50-level column, the timing loop
// and the peer side run in the same process tree. The column is the supercell sounding of the
// calculation tests (the ground plus 50 levels up to 16 km).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#ifndef VELMOR_BENCH_SOURCE_DIR
#define VELMOR_BENCH_SOURCE_DIR "."
#endif

namespace velmor::bench {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
#include "../../tests/fixtures/calc/peer_soundings.inc"

inline const PeerSounding& column() { return peer_soundings().front(); }

// Both sides of a column benchmark are timed alike, on one thread: after a warm-up, kRounds
// rounds of about kRoundSeconds each, and the rate of the fastest round. On a shared machine
// the best round is the one least disturbed by other work, so the two sides stay comparable
// however the load changes between them. column_peer.py uses the same numbers.
inline constexpr int kRounds = 7;
inline constexpr double kRoundSeconds = 0.3;

// Calls `once` in kRounds rounds and returns the best round's calls per second.
template <class F>
double calls_per_second(F&& once) {
  using Clock = std::chrono::steady_clock;
  double sink = 0.0;
  for (int i = 0; i < 20; ++i) sink += once();
  double best = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t calls = 0;
    const auto t0 = Clock::now();
    auto t = t0;
    while (std::chrono::duration<double>(t - t0).count() < kRoundSeconds) {
      for (int i = 0; i < 50; ++i) sink += once();
      calls += 50;
      t = Clock::now();
    }
    best = std::max(best, static_cast<double>(calls) / std::chrono::duration<double>(t - t0).count());
  }
  if (std::isnan(sink)) std::fprintf(stderr, "(nan result)\n");
  return best;
}

// Runs bench/calc/column_peer.py MODE on the column (first `levels` levels) and returns the
// numbers it prints (columns per second of each peer), or an empty list when it failed.
inline std::vector<double> peer_rates(const char* mode, std::size_t levels) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_{}_{}", mode, ::getpid());
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "column.txt");
    const PeerSounding& s = column();
    for (std::size_t i = 0; i < levels; ++i) {
      out << fmt::format("{} {} {} {} {} {}\n", s.p_hpa[i], s.z_m[i], s.t_c[i], s.td_c[i], s.u_ms[i], s.v_ms[i]);
    }
  }
  const fs::path script = fs::path(VELMOR_BENCH_SOURCE_DIR) / "bench/calc/column_peer.py";
  const std::string command = fmt::format("python3 '{}' {} '{}' > '{}'", script.string(), mode,
                                          (dir / "column.txt").string(), (dir / "rates.txt").string());
  std::vector<double> rates;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "rates.txt");
    for (double r; in >> r;) rates.push_back(r);
  } else {
    std::fprintf(stderr, "%s: the peer side failed (%s)\n", mode, command.c_str());
  }
  fs::remove_all(dir);
  return rates;
}

// Runs bench/calc/SCRIPT on a sample file with the levels per column, the column count and the
// process count, and returns the one number it prints (columns per second), 0 on failure.
inline double sample_peer_rate(const char* bench, const char* script_name, const std::filesystem::path& sample,
                               std::size_t levels, std::size_t columns, unsigned processes) {
  namespace fs = std::filesystem;
  const fs::path script = fs::path(VELMOR_BENCH_SOURCE_DIR) / "bench/calc" / script_name;
  const fs::path rate = sample.parent_path() / "rate.txt";
  const std::string command = fmt::format("python3 '{}' '{}' {} {} {} > '{}'", script.string(), sample.string(), levels,
                                          columns, processes, rate.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s: the peer side failed (%s)\n", bench, command.c_str());
    return 0.0;
  }
  std::ifstream in(rate);
  double r = 0.0;
  in >> r;
  return r;
}

// Both rates are one thread's, best of kRounds rounds (the name carries the thread count).
inline void report(const char* name, double ours, const char* peer, double theirs) {
  if (theirs > 0.0) {
    std::printf("bench %s_1thread: %.0f columns/s; %s_1thread: %.3g columns/s; ratio %.0f\n", name, ours, peer, theirs,
                ours / theirs);
  } else {
    std::printf("bench %s_1thread: %.0f columns/s; %s_1thread: unavailable; ratio n/a\n", name, ours, peer);
  }
}

}  // namespace velmor::bench
