// The network part of the map_from_grib cold fetch on its own: the ".idx" inventory GET and the
// GETs of the ranges the HRRR surface fetch's patterns select (ten messages in three merged
// ranges, 38 MB of the 72 MB world file), from the map_from_grib world's local threaded server,
// into memory. Ours is the remote fetch of one candidate (io::fetch_candidate_bytes), the peer
// range_download_peer.py (urllib, each range read with readinto into its part of one buffer).
// Both run pinned to the same single core (VELMOR_BENCH_CPU, else the core this starts on); the
// server runs unpinned in a process of its own, for both alike. Prints
//   bench range_download_first: OURS ms; urllib_readinto: THEIRS ms; ratio R
//   bench range_download: OURS ms; urllib_readinto: THEIRS ms; ratio R
// the first fetch of each process (fresh buffers, the first connection), then the median of
// REPEATS more (VELMOR_BENCH_REPEATS, 15); R above 1 when we are faster.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../source_tree.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/remote_fetch.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kRel = "hrrr.20240501/conus/hrrr.t18z.wrfsfcf03.grib2";

// The world's server, started before this process pins itself.
class WorldServer {
 public:
  explicit WorldServer(const fs::path& scratch) : port_file_(scratch / "port") {
    std::vector<std::string> args = {
        "python3", velmor::bench::source_path("bench/products/map_from_grib_world.py").string(), "serve",
        velmor::bench::source_path("build/bench/map_from_grib_world").string(), port_file_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // Writing the world the first time takes a while.
    for (int i = 0; pid_ != 0 && i < 6000 && port_ == 0; ++i) {
      std::ifstream in(port_file_);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~WorldServer() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  fs::path port_file_;
  pid_t pid_ = 0;
  int port_ = 0;
};

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / fmt::format("velmor_range_download_bench_{}", ::getpid());
  fs::create_directories(scratch);
  const char* repeats_text = std::getenv("VELMOR_BENCH_REPEATS");
  const int repeats = std::max(1, repeats_text ? std::atoi(repeats_text) : 15);
  const std::vector<std::string> patterns = velmor::products::grib_selector_candidates(
      velmor::core::ModelId::Hrrr, velmor::products::BundleKind::NativeAnalysis, "sfc");

  WorldServer server(scratch);
  if (server.port() == 0) {
    fs::remove_all(scratch);
    return velmor::bench::peer_did_not_run("range_download", "urllib_readinto", "the world's server did not start");
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/{}", server.port(), kRel);
  const int cpu = std::getenv("VELMOR_BENCH_CPU") ? std::atoi(std::getenv("VELMOR_BENCH_CPU")) : ::sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ::sched_setaffinity(0, sizeof one, &one);

  // The peer first, in its own process on the same core.
  const fs::path peer_out = scratch / "peer.txt";
  std::string command =
      fmt::format("taskset -c {} {} {} {}", cpu, velmor::bench::python_command("bench/io/range_download_peer.py"),
                  velmor::bench::shell_quoted(url), repeats);
  for (const std::string& p : patterns) command += " " + velmor::bench::shell_quoted(p);
  command += " > " + velmor::bench::shell_quoted(peer_out.string());
  std::map<std::string, double> peer;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(peer_out);
    for (std::string key; in >> key;) in >> peer[key];
  }
  if (!(peer["first"] > 0) || !(peer["median"] > 0)) {
    fs::remove_all(scratch);
    return velmor::bench::peer_did_not_run("range_download", "urllib_readinto", command + " failed");
  }

  // Ours: the first fetch of this process, then the repeats; a new client each, as each request.
  velmor::models::SourceCandidate candidate{velmor::core::SourceId::Aws, url, url + ".idx"};
  std::vector<double> times;
  std::size_t bytes = 0;
  std::fflush(stderr);
  for (int i = 0; i <= repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto fetched = velmor::io::fetch_candidate_bytes(velmor::io::new_fetch_client(), candidate, patterns);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!fetched || !fetched->indexed_subset) {
      std::fprintf(stderr, "range_download: %s\n", fetched ? "the whole file was fetched" : fetched.error().c_str());
      fs::remove_all(scratch);
      return 1;
    }
    bytes = fetched->bytes.size();
  }
  fs::remove_all(scratch);
  if (double(bytes) != peer["bytes"]) {
    std::fprintf(stderr, "range_download: ours fetched %zu bytes, the peer %.0f\n", bytes, peer["bytes"]);
    return 1;
  }
  const double first = times.front();
  const double ours = median(std::vector<double>(times.begin() + 1, times.end()));
  std::printf("\nbench range_download_first: %.1f ms; urllib_readinto: %.1f ms; ratio %.2f\n", first, peer["first"],
              peer["first"] / first);
  std::printf("bench range_download: %.1f ms; urllib_readinto: %.1f ms; ratio %.2f\n", ours, peer["median"],
              peer["median"] / ours);
  std::printf("  %zu bytes (%zu inventory patterns), one thread each on core %d\n", bytes, patterns.size(), cpu);
  return 0;
}
