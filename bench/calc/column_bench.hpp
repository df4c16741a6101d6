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

#include "../source_tree.hpp"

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
// numbers it prints (columns per second of each peer), or an empty list when it failed (the
// caller says so).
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
  const std::string command =
      fmt::format("{} {} {} > {}", python_command("bench/calc/column_peer.py"), mode,
                  shell_quoted((dir / "column.txt").string()), shell_quoted((dir / "rates.txt").string()));
  std::vector<double> rates;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "rates.txt");
    for (double r; in >> r;) rates.push_back(r);
  }
  fs::remove_all(dir);
  return rates;
}

// Runs SCRIPT (a path under the source tree) on a sample file with the levels per column, the column count and the
// process count, and returns the one number it prints (columns per second); 0, once said on one
// line for `bench`, when the peer did not run.
inline double sample_peer_rate(const char* bench, const char* script, const std::filesystem::path& sample,
                               std::size_t levels, std::size_t columns, unsigned processes) {
  namespace fs = std::filesystem;
  const fs::path rate = sample.parent_path() / "rate.txt";
  const std::string command = fmt::format("{} {} {} {} {} > {}", python_command(script), shell_quoted(sample.string()),
                                          levels, columns, processes, shell_quoted(rate.string()));
  double r = 0.0;
  if (std::system(command.c_str()) == 0) std::ifstream(rate) >> r;
  if (!(r > 0.0)) {
    peer_did_not_run(bench, script, command + " gave no rate");
    return 0.0;
  }
  return r;
}

// Both rates are one thread's, best of kRounds rounds (the name carries the thread count). The
// exit status: 1, once said, when the peer gave no rate.
inline int report(const char* name, double ours, const char* peer, double theirs) {
  if (!(theirs > 0.0)) return peer_did_not_run(fmt::format("{}_1thread", name), peer, "no rate from its script");
  std::printf("bench %s_1thread: %.0f columns/s; %s_1thread: %.3g columns/s; ratio %.0f\n", name, ours, peer, theirs,
              ours / theirs);
  return 0;
}

}  // namespace velmor::bench
