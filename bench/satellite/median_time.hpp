#pragma once
// One warm-up run, then the median wall time of `runs` runs in milliseconds; -1 when a run
// reports no work (0).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

inline double median_ms(const std::function<std::size_t()>& run, int runs) {
  run();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (run() == 0) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}
