// The windowed lane of one domain-hour: F048 of an HRRR-like run on a 900 x 530 Lambert grid
// (6 km), every one of the 49 windowed products over the conus box at 1100 x 850, with warm
// fetch and decoded-payload caches (a first pass fills them from the model-file world served on
// 127.0.0.1). Timed: run_windowed_lane_job from the cached hourly loads to the last PNG written
// and hashed; the peak RSS is that of the one-thread warm pass. Against windowed_lane_peer.py in the same run: numpy
// reducing the same hours (read from its own warm cache of decoded arrays) and matplotlib with pyproj drawing the maps
// in turn (a sample drawn, the rest extrapolated), on one thread. The one-thread pass and the peer run pinned to the
// same single CPU: the lane's fetch stage starts a thread per hour, and the pin keeps those from doing work on other
// cores that the peer's one thread could not. Lines:
//   bench windowed_lane_49_maps_1thread: OURS maps/s (MS ms, CPU ms on the cpu, peak RSS MB);
//   numpy_matplotlib_1thread: THEIRS maps/s (MS ms, CPU ms on the cpu, peak RSS MB); ratio R, of cpu times C
// C compares the time each side spent on the CPU: the machine is shared, and the wall time of a
// pinned run also holds the time other programs had that CPU.
//   bench windowed_lane_49_maps_{W}threads: OURS maps/s (MS ms) -- our own scaling, no peer
// R above 1 means we are faster.
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/local_http_server.hpp"
#include "../render/peer_command.hpp"
#include "velmor/products/windowed/parallel_build.hpp"
#include "velmor/products/windowed/render.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

const std::string kGrid = "grid=900x530,6000";

std::string hours_text() {
  std::string out;
  for (int h = 1; h <= 48; ++h) out += (h > 1 ? "," : "") + std::to_string(h);
  return out;
}

std::string script() { return velmor::bench::python_command("tests/support/model_world.py"); }

// The served world, written once and kept between runs (generating 48 hours takes a minute).
fs::path world_dir() {
  const fs::path dir = fs::temp_directory_path() / "velmor_bench_windowed_lane_world";
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir / "served");
  const std::string run = "hrrr:20240101:6:" + hours_text() + ":aws:windowed:sfconly:" + kGrid;
  if (std::system((script() + " " + velmor::bench::shell_quoted((dir / "served").string()) + " " +
                   velmor::bench::shell_quoted(run) + " > /dev/null")
                      .c_str()) != 0)
    return {};
  std::ofstream(dir / "done") << run << '\n';
  return dir;
}

void point_settings_at(int port) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  FILE* pipe = ::popen((script() + " --settings " + std::to_string(port)).c_str(), "r");
  char line[512];
  while (pipe && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t eq = text.find('=');
    if (eq != std::string::npos) ::setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
  }
  if (pipe) ::pclose(pipe);
}

// The high-water mark of the resident set since the last reset_peak_rss (VmHWM), in MB.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}
// The one-minute load average, as uptime prints it first.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? std::string("unknown") : first;
}

// User and system time of the process so far: under load the wall time of the pinned pass
// also holds the time other programs had its CPU.
double cpu_time_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
// Starts a new high-water mark from the present resident set, so that the warm pass is measured
// without the cold one that filled the caches.
// Memory the allocator keeps from earlier passes is handed back first, so that it does not
// count as the warm pass's own.
void reset_peak_rss() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double run_lane(const products::WindowedBatchRequest& request, const products::WindowedRun& run) {
  const auto t0 = std::chrono::steady_clock::now();
  auto report = products::run_windowed_lane_job(request, run, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!report) {
    std::fprintf(stderr, "windowed lane: %s\n", report.error().c_str());
    std::exit(1);
  }
  if (std::getenv("VELMOR_BENCH_STAGES")) {
    const auto& s = report->summary;
    std::uint64_t render = 0;
    for (const auto& o : report->outputs) render += std::uint64_t(o.render_ms);
    std::fprintf(stderr,
                 "stages: geometry %llu+%llu fetch apcp %llu uh %llu wind %llu temp %llu decode apcp %llu uh %llu wind "
                 "%llu temp %llu compute %llu batch %llu project %llu renders(sum) %llu total %llu\n",
                 (unsigned long long)s.fetch_geometry_ms, (unsigned long long)s.decode_geometry_ms,
                 (unsigned long long)s.fetch_surface_ms, (unsigned long long)s.fetch_nat_ms,
                 (unsigned long long)s.fetch_wind_ms, (unsigned long long)s.fetch_temp_ms,
                 (unsigned long long)s.decode_surface_ms, (unsigned long long)s.decode_nat_ms,
                 (unsigned long long)s.decode_wind_ms, (unsigned long long)s.decode_temp_ms,
                 (unsigned long long)s.compute_products_ms, (unsigned long long)s.total_ms,
                 (unsigned long long)s.project_ms, (unsigned long long)render, (unsigned long long)report->total_ms);
  }
  if (report->outputs.size() != request.products.size()) {
    for (const auto& f : report->failures) std::fprintf(stderr, "blocked: %s\n", f.message.c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main() {
  const fs::path world = world_dir();
  if (world.empty()) {
    std::fprintf(stderr, "the model world generator failed\n");
    return 1;
  }
  const char* keep = std::getenv("VELMOR_BENCH_OUT");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / fmt::format("velmor_bench_windowed_{}", ::getpid());
  fs::create_directories(dir);
  velmor::testing::LocalHttpServer server(world / "served");
  point_settings_at(server.port());

  products::WindowedBatchRequest request;
  request.out_dir = dir / "ours";
  request.cache_dir = dir / "cache";
  request.forecast_hour = 48;
  const auto all = products::all_windowed_products();
  request.products.assign(all.begin(), all.end());
  request.width = 1100;
  request.height = 850;
  request.bounds = render::GeoBounds{-127.0, -66.0, 23.0, 50.0};
  request.date_yyyymmdd = "20240101";
  request.domain_slug = "conus";
  const products::WindowedRun run{core::ModelId::Hrrr, {"20240101", 6}, core::SourceId::Aws};
  const double n = double(request.products.size());

  run_lane(request, run);  // fills the fetch and decoded-payload caches
  // VELMOR_BENCH_PROFILE: the one-thread warm pass alone, for a profiler (no peer, no figures);
  // "stop" also stops the process before that pass, so that a profiler attached to it (perf
  // record -p) sees the warm pass without the cold one; it goes on at SIGCONT.
  const char* profile_mode = std::getenv("VELMOR_BENCH_PROFILE");
  const bool profile = profile_mode != nullptr;
  if (profile && std::string_view(profile_mode) == "stop") {
    std::fprintf(stderr, "stopped before the warm pass: pid %d\n", int(::getpid()));
    ::raise(SIGSTOP);
  }
  const std::size_t workers = products::render_thread_count(request.products.size());
  double ours_w = profile ? 0.0 : run_lane(request, run);

  double ours_1 = 0;
  const int cpu = pin_to_one_cpu();
  reset_peak_rss();
  const double cpu_before = cpu_time_ms();
  {
    ::setenv("VELMOR_RENDER_THREADS", "1", 1);
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    ours_1 = run_lane(request, run);
    ::unsetenv("VELMOR_RENDER_THREADS");
  }
  const double rss = peak_rss_mb();  // of the one-thread warm pass
  const double cpu_ms = cpu_time_ms() - cpu_before;
  if (profile) {
    std::printf("profile pass: %.0f ms (%.0f ms on the cpu), peak RSS %.0f MB, cpu %d\n", ours_1, cpu_ms, rss, cpu);
    return 0;
  }

  const std::string cmd = fmt::format("{} {} {}", velmor::bench::python_command("bench/products/windowed_lane_peer.py"),
                                      velmor::bench::shell_quoted((world / "served").string()),
                                      velmor::bench::shell_quoted((dir / "peer").string()));
  std::string out;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
  }
  std::istringstream in(out);
  std::string tag;
  double theirs = 0, their_rss = 0, their_cpu = 0;
  if (!(in >> tag >> theirs >> their_rss >> their_cpu && tag == "all")) {
    if (!keep) fs::remove_all(dir);
    return velmor::bench::peer_did_not_run("windowed_lane_49_maps_1thread", "numpy_matplotlib",
                                           "windowed_lane_peer.py printed no time");
  }
  {
    std::printf(
        "bench windowed_lane_49_maps_1thread: %.2f maps/s (%.0f ms, %.0f ms on the cpu, peak RSS %.0f MB); "
        "numpy_matplotlib_1thread: %.2f maps/s (%.0f ms, %.0f ms on the cpu, peak RSS %.0f MB); ratio %.2f, of cpu "
        "times %.2f (both on 1 thread, %s; load %s)\n",
        n * 1000.0 / ours_1, ours_1, cpu_ms, rss, n * 1000.0 / theirs, theirs, their_cpu, their_rss, theirs / ours_1,
        their_cpu / cpu_ms, cpu >= 0 ? fmt::format("pinned to cpu {}", cpu).c_str() : "not pinned",
        load_average().c_str());
  }
  std::printf("bench windowed_lane_49_maps_%zuthreads: %.2f maps/s (%.0f ms) -- our own scaling, no peer\n", workers,
              n * 1000.0 / ours_w, ours_w);
  if (!keep) fs::remove_all(dir);
  return 0;
}
