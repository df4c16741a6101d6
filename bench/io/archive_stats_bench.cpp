// Ensemble statistics of an archive variable: mean, std and p90 over the members of a
// 50 x 721 x 1440 variable stored as 32-bit floats, against numpy on the same array in the same
// run. Both sides start from the stored 32-bit values already in memory (no file read or
// decode on either side) and give 64-bit results; one thread each. The two sides are timed in
// turn, call by call, so a busy machine slows both alike; the figures are medians. A second
// set of lines starts both sides from a 64-bit copy, as a variable stored in 64 bits would be.
// Prints one line per statistic and width:
//   bench archive_stats_mean: OURS ms; numpy: THEIRS ms; ratio R (...)
// with R above 1 when we are faster, and the largest difference between the two results.
#include <sys/wait.h>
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

#include "../source_tree.hpp"
#include "velmor/io/earth2_archive/variables.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMembers = 50, kNy = 721, kNx = 1440;
constexpr int kRounds = 7;

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The numpy process, spoken to a line at a time.
class Peer {
 public:
  bool start(const fs::path& raw) {
    // Everything the child needs is made before the fork.
    const std::string script = velmor::bench::source_path("bench/io/archive_stats_peer.py").string();
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) ::setenv(name, "1", 1);
      const std::string m = std::to_string(kMembers), ny = std::to_string(kNy), nx = std::to_string(kNx);
      ::execlp("python3", "python3", script.c_str(), raw.c_str(), m.c_str(), ny.c_str(), nx.c_str(),
               static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
    return in_ && out_ && reply() == "ready";
  }
  std::string ask(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    return reply();
  }
  ~Peer() {
    if (in_) {
      std::fputs("quit\n", in_);
      std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  std::string reply() {
    char line[256];
    if (!std::fgets(line, sizeof line, out_)) return {};
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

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
  const std::vector<double> widened(stored.begin(), stored.end());

  int status = 0;
  {
    Peer peer;
    if (!peer.start(raw)) {
      fs::remove_all(root);
      return velmor::bench::peer_did_not_run("archive_stats", "numpy", "archive_stats_peer.py did not start");
    }
    velmor::io::Earth2Grid grid;
    grid.nx = kNx;
    grid.ny = kNy;
    grid.column_order.resize(kNx);
    std::iota(grid.column_order.begin(), grid.column_order.end(), std::size_t{0});
    using velmor::core::EnsembleSelector;
    using velmor::core::EnsembleStatistic;
    const std::pair<EnsembleStatistic, const char*> stats[] = {
        {EnsembleStatistic::Mean, "mean"}, {EnsembleStatistic::Std, "std"}, {EnsembleStatistic::P90, "p90"}};
    for (const int width : {32, 64}) {
      for (const auto& [stat, name] : stats) {
        const EnsembleSelector selector = EnsembleSelector::statistic(stat);
        std::vector<double> ours, theirs, result;
        for (int round = 0; round < kRounds; ++round) {
          const auto t0 = std::chrono::steady_clock::now();
          auto r = width == 32 ? velmor::io::reduce_earth2_members("t2m", stored, kMembers, plane, grid, selector)
                               : velmor::io::reduce_earth2_members("t2m", widened, kMembers, plane, grid, selector);
          ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          if (!r || r->size() != plane) {
            std::fprintf(stderr, "archive_stats: the reduction failed\n");
            status = 1;
            break;
          }
          result = std::move(*r);
          theirs.push_back(std::atof(peer.ask(fmt::format("{} {}", name, width)).c_str()));
        }
        if (status != 0) break;
        // The results of both sides, compared on the stored array.
        std::string agreement;
        if (width == 32) {
          const fs::path saved = root / fmt::format("numpy_{}.f64", name);
          std::vector<double> numpy(plane, std::nan(""));
          if (peer.ask(fmt::format("save {} {}", name, saved.string())) == "saved") {
            std::ifstream(saved, std::ios::binary)
                .read(reinterpret_cast<char*>(numpy.data()), static_cast<std::streamsize>(plane * 8));
          }
          double worst = 0;
          for (std::size_t p = 0; p < plane; ++p) worst = std::max(worst, std::abs(result[p] - numpy[p]));
          agreement = fmt::format("; max |ours - numpy| {:g}", worst);
        }
        const double a = median(ours), b = median(theirs);
        if (!(b > 0)) {
          status =
              velmor::bench::peer_did_not_run(fmt::format("archive_stats_{}{}", name, width == 32 ? "" : "_from_f64"),
                                              "numpy", "archive_stats_peer.py answered no time");
          break;
        }
        std::printf(
            "bench archive_stats_%s%s: %.1f ms; numpy: %.1f ms; ratio %.2f (both from the %d-bit array in memory to "
            "64-bit results, no file read; 1 thread each; median of %d interleaved runs%s)\n",
            name, width == 32 ? "" : "_from_f64", a, b, b / a, width, kRounds, agreement.c_str());
        std::fflush(stdout);
      }
      if (status != 0) break;
    }
  }
  fs::remove_all(root);
  return status;
}
