#pragma once

// Where a benchmark finds what it did not make itself: its peer's script, the generators and
// fixtures under tests/, the basemap under assets/. Every such path is taken from the source
// folder the build records (VELMOR_SOURCE_DIR, absolute), never from the path the compiler
// recorded for the benchmark's own source (the compiler cache's base folder makes that relative
// to the build folder) nor from the working folder (a benchmark may be started from anywhere).
//
// A benchmark whose peer cannot run says so on one line and exits non-zero: our figure alone,
// with no peer's beside it, is not a pass.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#ifndef VELMOR_SOURCE_DIR
#error "benchmarks are compiled with VELMOR_SOURCE_DIR, the absolute source folder"
#endif

namespace velmor::bench {

// `relative` (a path under the source tree, such as "bench/render/map_render_matplotlib.py")
// as an absolute path.
inline std::filesystem::path source_path(std::string_view relative) {
  return std::filesystem::path(VELMOR_SOURCE_DIR) / std::filesystem::path(relative);
}

// `text` as one word for the shell, whatever it holds.
inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The shell command that runs the Python script at `relative` under the source tree.
inline std::string python_command(std::string_view relative) {
  return "python3 " + shell_quoted(source_path(relative).string());
}

// Tells on one line that the peer of `bench` did not run, and why; the benchmark's exit status.
inline int peer_did_not_run(std::string_view bench, std::string_view peer, std::string_view why) {
  std::fflush(stdout);
  std::fprintf(stderr, "bench %.*s: the peer (%.*s) did not run: %.*s\n", int(bench.size()), bench.data(),
               int(peer.size()), peer.data(), int(why.size()), why.data());
  return 1;
}

}  // namespace velmor::bench
