// Ensemble statistics of an archive variable: mean, std and p90 over the members of a
// 50 x 721 x 1440 variable (stored as 32-bit floats, reduced as the widened 64-bit values the
// archive reader holds), against numpy on the same array in the same run, one thread each.
// Prints one line per statistic:
//   bench archive_stats_mean: OURS ms; numpy: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/io/earth2_archive/variables.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMembers = 50, kNy = 721, kNx = 1440;

double time_ms(const auto& fn, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("velmor_archive_stats_bench_{}", ::getpid());
  fs::create_directories(root);
  const std::size_t plane = kNy * kNx;
  std::vector<float> stored(kMembers * plane);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    stored[i] = static_cast<float>(280.0 + 10.0 * std::sin(0.37 * static_cast<double>(i % 7919)) +
                                   static_cast<double>(i / plane) * 0.01);
  }
  const fs::path raw = root / "values.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size() * 4));
  const fs::path peer_out = root / "peer.txt";
  const std::string command = fmt::format("python3 bench/io/archive_stats_peer.py '{}' {} {} {} > '{}'", raw.string(),
                                          kMembers, kNy, kNx, peer_out.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "archive_stats: the numpy side failed (%s)\n", command.c_str());
    fs::remove_all(root);
    return 1;
  }
  double theirs[3] = {0, 0, 0};
  std::ifstream(peer_out) >> theirs[0] >> theirs[1] >> theirs[2];
  fs::remove_all(root);

  const std::vector<double> values(stored.begin(), stored.end());
  stored = {};
  velmor::io::Earth2Grid grid;
  grid.nx = kNx;
  grid.ny = kNy;
  grid.column_order.resize(kNx);
  std::iota(grid.column_order.begin(), grid.column_order.end(), std::size_t{0});
  using velmor::core::EnsembleSelector;
  using velmor::core::EnsembleStatistic;
  const std::pair<EnsembleStatistic, const char*> stats[] = {
      {EnsembleStatistic::Mean, "mean"}, {EnsembleStatistic::Std, "std"}, {EnsembleStatistic::P90, "p90"}};
  for (int k = 0; k < 3; ++k) {
    bool ok = true;
    const double ours = time_ms(
        [&] {
          auto r = velmor::io::reduce_earth2_members("t2m", values, kMembers, plane, grid,
                                                     EnsembleSelector::statistic(stats[k].first));
          ok = ok && r && r->size() == plane;
        },
        3);
    if (!ok) {
      std::fprintf(stderr, "archive_stats: the reduction failed\n");
      return 1;
    }
    std::printf("bench archive_stats_%s: %.1f ms; numpy: %.1f ms; ratio %.2f (1 thread)\n", stats[k].second, ours,
                theirs[k], theirs[k] / ours);
  }
  return 0;
}
