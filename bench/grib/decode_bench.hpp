#pragma once
// GRIB2 benchmarks against ecCodes doing the same work in the same run; here the decode of one
// field (message bytes to values). The peer script writes OUT_DIR/field.grib2 with ecCodes and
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
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../source_tree.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::bench {

// What the peer script measured, and the GRIB2 file it wrote for us.
struct PeerRun {
  double theirs_ms = 0;
  std::vector<std::uint8_t> bytes;
};

// Runs `peer_script OUT_DIR` (a path under the source tree) into a scratch folder and reads back
// its time and OUT_DIR/`file_name`; nothing, once said why, when the peer did not run.
inline std::optional<PeerRun> run_peer(const char* name, const char* peer_script, const char* file_name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_{}_{}", name, ::getpid());
  fs::create_directories(dir);
  const fs::path peer_out = dir / "peer.txt";
  const std::string command = fmt::format("{} {} > {}", python_command(peer_script), shell_quoted(dir.string()),
                                          shell_quoted(peer_out.string()));
  if (std::system(command.c_str()) != 0) {
    peer_did_not_run(name, "ecCodes", command + " failed");
    fs::remove_all(dir);
    return std::nullopt;
  }
  PeerRun run;
  std::ifstream(peer_out) >> run.theirs_ms;
  std::ifstream in(dir / file_name, std::ios::binary);
  run.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  if (!(run.theirs_ms > 0) || run.bytes.empty()) {
    peer_did_not_run(name, "ecCodes", fmt::format("no time or no {} from {}", file_name, command));
    return std::nullopt;
  }
  return run;
}

// The median milliseconds of `work` (returning the number of results, or nothing on failure),
// run for about three seconds; nothing when it fails or makes other than `expected_count`
// results.
template <typename Work>
std::optional<double> median_ms(const char* name, std::size_t expected_count, Work&& work) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  std::size_t count = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (times.size() < 5 || (Clock::now() < deadline && times.size() < 200)) {
    const auto t0 = Clock::now();
    const std::optional<std::size_t> n = work();
    if (!n) return std::nullopt;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    count = *n;
  }
  if (count != expected_count) {
    std::fprintf(stderr, "%s: %zu results\n", name, count);
    return std::nullopt;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

inline void print_against_peer(const char* name, double ours_ms, const char* peer, double theirs_ms) {
  std::printf("bench %s: %.3f ms; %s: %.3f ms; ratio %.2f\n", name, ours_ms, peer, theirs_ms, theirs_ms / ours_ms);
}

// Times `work` as `median_ms` does and prints the median against the peer's time.
template <typename Work>
int time_against_peer(const char* name, double theirs_ms, std::size_t expected_count, Work&& work) {
  const std::optional<double> ours_ms = median_ms(name, expected_count, work);
  if (!ours_ms) return 1;
  print_against_peer(name, *ours_ms, "ecCodes", theirs_ms);
  return 0;
}

// Our decode of the one field in `bytes` (message bytes to values), for `median_ms`. The bytes
// are held shared, as the loaders hold downloaded files, so the messages reference them.
inline auto decode_work(const char* name, const std::vector<std::uint8_t>& bytes) {
  return [name, shared = velmor::core::StorageBuffer::copy_of(bytes)]() -> std::optional<std::size_t> {
    auto messages = velmor::grib::parse_grib2_messages(shared);
    if (!messages || messages->size() != 1) {
      std::fprintf(stderr, "%s: parse failed\n", name);
      return std::nullopt;
    }
    auto values = velmor::grib::unpack_message_values(messages->front());
    if (!values) {
      std::fprintf(stderr, "%s: %s\n", name, values.error().message().c_str());
      return std::nullopt;
    }
    return values->size();
  };
}

inline int run_decode_bench(const char* name, const char* peer_script, std::size_t expected_values) {
  const auto peer = run_peer(name, peer_script, "field.grib2");
  if (!peer) return 1;
  return time_against_peer(name, peer->theirs_ms, expected_values, decode_work(name, peer->bytes));
}

}  // namespace velmor::bench
