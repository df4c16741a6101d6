#pragma once
// Stage durations: whole milliseconds (truncated) of a monotonic clock, 0 when the clock reads
// earlier than the start.
#include <chrono>

namespace velmor::core {

using DurationMs = unsigned __int128;

inline DurationMs elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  if (d.count() <= 0) return 0;
  return DurationMs(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace velmor::core
