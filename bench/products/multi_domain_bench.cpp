// One HRRR hour over CONUS and three metros (il_chicago, co_denver, ga_atlanta) with six direct
// recipes at 1400 x 1100: one multi-domain run of run_non_ecape_multi_domain, which loads and
// decodes the hour's files once and prepares the direct batch once for all four domains,
// against four single-domain runs of the same entry, each loading, decoding and preparing the
// hour for itself. The hour is a full-size synthetic one (multi_domain_world.py): the files of
// the model-file world on the whole 1799 x 1059 HRRR grid (3 km) with the smooth fields of
// direct_hour.hpp, served on 127.0.0.1; a first multi-domain run fills the fetch cache, so every
// timed run reads warm caches and no run fetches over the network.
//
// Fair: both sides run the same 24 maps from the same cache through the same entry with the
// same workers. With J domain jobs the multi-domain run has J domain workers (VELMOR_DOMAIN_JOBS
// = J) and the single-domain runs go J at a time; each single-domain run draws on R render
// threads of its own (VELMOR_RENDER_THREADS, default 2), the multi-domain run on the J x R
// drawing threads its domains share, and oneTBB is capped at J x R on both sides. The sides
// alternate, best of two each, and must write byte-identical maps. Lines, for J = 1, 2 and 4:
//   bench multi_domain_conus_3metros_6recipes_{J}jobs_{J*R}threads: OURS ms (fan-out wall F ms,
//   shared prepare P ms); four_single_domain_runs_{J}at_a_time: THEIRS ms; ratio R
// R above 1 means the multi-domain run is faster. VELMOR_BENCH_OUT keeps the maps (the
// multi-domain ones under OUT/multi_{J}/{domain}/). VELMOR_BENCH_STAGES prints each side's
// processor time, the shared stages and every domain-hour's time; VELMOR_BENCH_TIMELINE the
// timeline of the best run of each side: when each domain-hour ran and on which worker, what the
// workers left idle, and each map's time (with VELMOR_BENCH_MAP_STAGES its main stages).
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/local_http_server.hpp"
#include "../source_tree.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/orchestrator/non_ecape.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kRecipes = {"2m_temperature",         "2m_dewpoint_10m_winds", "mslp_10m_winds",
                                           "composite_reflectivity", "500mb_height_winds",    "850mb_height_winds"};
const char* const kMetros[] = {"il_chicago", "co_denver", "ga_atlanta"};

// The served hour, written once and kept between runs.
fs::path world_dir() {
  const fs::path dir = fs::temp_directory_path() / "velmor_bench_multi_domain_hour";
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir / "served");
  const std::string command =
      fmt::format("{} {} 20240501 18 3", velmor::bench::python_command("bench/products/multi_domain_world.py"),
                  velmor::bench::shell_quoted((dir / "served").string()));
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "multi_domain_world.py failed\n");
    std::exit(1);
  }
  std::ofstream(dir / "done") << "hrrr 20240501 18z f003\n";
  return dir;
}

// The hour's bucket, and the NOAA server in case anything asks it, at the local server; no
// proxy in between.
void point_settings_at(int port) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  ::setenv("VELMOR_AWS_HRRR_BASE_URL", fmt::format("http://127.0.0.1:{}/files/aws-hrrr", port).c_str(), 1);
  ::setenv("VELMOR_NOMADS_BASE_URL", fmt::format("http://localhost:{}/files/nomads", port).c_str(), 1);
}

products::DomainSpec domain(std::string_view slug) {
  if (slug == "conus") return {"conus", render::GeoBounds{-127.0, -66.0, 23.0, 51.0}};
  const auto named = products::find_named_domain(slug);
  const auto* area = named ? std::get_if<products::DomainArea>(&named->geometry) : nullptr;
  if (area == nullptr) {
    std::fprintf(stderr, "no built-in domain %.*s\n", int(slug.size()), slug.data());
    std::exit(1);
  }
  return {std::string(slug), area->bounds};
}

using Clock = std::chrono::steady_clock;

// The process's processor time so far (user and system, every thread), in ms.
double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When one domain-hour ran, and on which thread.
struct Span {
  std::string domain;
  Clock::time_point start, end;
  std::thread::id thread;
};

// The domain-hours of one side's run, recorded through the pool's domain-hour hook (which runs
// the same run_non_ecape_domain_hour the pool runs without it).
class Timeline {
 public:
  void add(Span span) {
    const std::lock_guard lock(mutex_);
    spans_.push_back(std::move(span));
  }
  std::vector<Span> spans() const {
    const std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

products::MultiDomainServices timed_services(Timeline* timeline) {
  products::MultiDomainServices services;
  if (timeline == nullptr) return services;
  services.pool.domain_hour = [timeline](const products::RenderMapsRunRequest& request,
                                         const products::NonEcapeHourPlan& plan, const products::DomainSpec& domain,
                                         const products::DomainHourLanes& lanes) {
    const auto start = Clock::now();
    auto result = products::run_non_ecape_domain_hour(request, plan, domain, lanes);
    timeline->add({domain.slug, start, Clock::now(), std::this_thread::get_id()});
    return result;
  };
  return services;
}

struct Timed {
  double ms = 0;
  products::MultiDomainRenderReport report;
  Clock::time_point started;
};

Timed run(products::RenderMapsRunRequest request, Timeline* timeline = nullptr) {
  const auto t0 = Clock::now();
  auto report = products::run_non_ecape_multi_domain(request, timed_services(timeline));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!report) {
    std::fprintf(stderr, "run: %s\n", report.error().message().c_str());
    std::exit(1);
  }
  for (const auto& d : report->domains) {
    if (d.direct_rendered_count == kRecipes.size()) continue;
    std::fprintf(stderr, "%s: %llu of %zu maps\n", d.domain.slug.c_str(), (unsigned long long)d.direct_rendered_count,
                 kRecipes.size());
    if (d.direct)
      for (const auto& b : d.direct->blockers)
        std::fprintf(stderr, "  %s: %s\n", b.recipe_slug.c_str(), b.reason.c_str());
    std::exit(1);
  }
  return {ms, std::move(*report), t0};
}

// "{domain} {recipe} {sha256}" per map, in order: both sides must write the same maps.
std::vector<std::string> map_digests(const products::DomainHourResult& d) {
  std::vector<std::string> out;
  for (const auto& r : d.direct->rendered)
    out.push_back(d.domain.slug + " " + r.recipe_slug + " " + r.content_identity.sha256);
  return out;
}

// The four domains as one-domain runs, `jobs` at a time; each run's domain-hour time in `domain_ms`
// and its maps in `digests`.
double singles(const products::RenderMapsRunRequest& all, std::size_t jobs, std::vector<std::uint64_t>& domain_ms,
               std::vector<std::vector<std::string>>& digests, Timeline* timeline, Clock::time_point& started,
               std::vector<Timed>& runs) {
  domain_ms.assign(all.domains.size(), 0);
  digests.assign(all.domains.size(), {});
  runs.assign(all.domains.size(), {});
  std::atomic<std::size_t> next{0};
  const auto t0 = Clock::now();
  started = t0;
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < all.domains.size();) {
        products::RenderMapsRunRequest one = all;
        one.domains = {all.domains[i]};
        one.domain_jobs = 1;
        Timed t = run(std::move(one), timeline);
        domain_ms[i] = std::uint64_t(t.report.domains.at(0).total_ms);
        digests[i] = map_digests(t.report.domains.at(0));
        runs[i] = std::move(t);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return ms_between(t0, Clock::now());
}

// Each map's drawing time, "recipe ms" in recipe order; with VELMOR_BENCH_MAP_STAGES also
// "(state s, pixels p, base b, png n)": the render state's preparation, the projected pixel
// table, the background and polygon fills (0 when the thread's base layer was kept) and the
// PNG encoding.
std::string map_times(const products::DomainHourResult& d) {
  const bool stages = std::getenv("VELMOR_BENCH_MAP_STAGES") != nullptr;
  std::string out;
  for (const auto& r : d.direct->rendered) {
    out += fmt::format(" {} {}", r.recipe_slug, (unsigned long long)r.timing.total_ms);
    const auto& t = r.timing;
    if (stages)
      out += fmt::format(" (state {}, pixels {}, base {}, png {})", (unsigned long long)t.state_timing.state_prep_ms,
                         (unsigned long long)t.image_timing.projected_pixel_ms,
                         (unsigned long long)(t.image_timing.background_ms + t.image_timing.polygon_fill_ms),
                         (unsigned long long)t.png_encode_ms);
  }
  return out;
}

// The domain-hours of one side on a time axis from `started`, one line each with the worker
// that ran it, then what the `workers` workers left idle between the first domain-hour's start
// and the last one's end (the critical path is the worker that ends last).
void print_timeline(std::string_view side, std::size_t jobs, const std::vector<Span>& spans, Clock::time_point started,
                    std::size_t workers, double wall_ms,
                    const std::function<const products::DomainHourResult*(std::string_view)>& result_of) {
  if (spans.empty()) return;
  std::map<std::thread::id, int> worker_ids;
  auto first = spans.front().start, last = spans.front().end;
  for (const Span& s : spans) {
    worker_ids.try_emplace(s.thread, int(worker_ids.size()) + 1);
    first = std::min(first, s.start);
    last = std::max(last, s.end);
  }
  std::map<int, double> busy;
  for (const Span& s : spans) {
    const int w = worker_ids.at(s.thread);
    busy[w] += ms_between(s.start, s.end);
    const products::DomainHourResult* r = result_of(s.domain);
    std::fprintf(stderr, "  timeline %zu jobs %s: %-10s worker %d %6.0f-%6.0f ms (%5.0f ms):%s\n", jobs,
                 std::string(side).c_str(), s.domain.c_str(), w, ms_between(started, s.start),
                 ms_between(started, s.end), ms_between(s.start, s.end), r ? map_times(*r).c_str() : "");
  }
  const double span_ms = ms_between(first, last);
  double idle = 0;
  for (std::size_t w = 1; w <= workers; ++w) idle += span_ms - busy[int(w)];
  std::fprintf(stderr,
               "  timeline %zu jobs %s: wall %.0f ms; before the first domain-hour %.0f ms; domain-hours %.0f ms "
               "on %zu workers, %.0f worker-ms idle\n",
               jobs, std::string(side).c_str(), wall_ms, ms_between(started, first), span_ms, workers, idle);
}

}  // namespace

int main() {
  const char* keep = std::getenv("VELMOR_BENCH_OUT");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / fmt::format("velmor_bench_multi_domain_{}", ::getpid());
  fs::create_directories(dir);
  velmor::testing::LocalHttpServer server(world_dir() / "served");
  point_settings_at(server.port());
  const char* render_threads = std::getenv("VELMOR_RENDER_THREADS");
  const std::size_t r = render_threads ? std::max(1, std::atoi(render_threads)) : 2;
  ::setenv("VELMOR_RENDER_THREADS", std::to_string(r).c_str(), 1);

  products::RenderMapsRunRequest request;
  request.model = core::ModelId::Hrrr;
  request.source = core::SourceId::Aws;
  request.date_yyyymmdd = "20240501";
  request.cycle_utc = 18;
  request.forecast_hour = 3;
  request.products = kRecipes;
  request.domains = {domain("conus")};
  for (const char* metro : kMetros) request.domains.push_back(domain(metro));
  request.place_label_density = products::PlaceLabelDensity::MajorAndAux;
  request.cache_dir = dir / "cache";

  request.out_dir = dir / "warm";
  request.domain_jobs = 1;
  run(request);  // fills the fetch cache

  for (const std::size_t jobs : {1u, 2u, 4u}) {
    const tbb::global_control cap(tbb::global_control::max_allowed_parallelism, jobs * r);
    ::setenv("VELMOR_DOMAIN_JOBS", std::to_string(jobs).c_str(), 1);
    products::RenderMapsRunRequest multi = request;
    multi.domain_jobs.reset();  // the setting decides
    multi.out_dir = dir / fmt::format("multi_{}", jobs);
    products::RenderMapsRunRequest single = request;
    single.out_dir = dir / fmt::format("single_{}", jobs);
    const bool timeline = std::getenv("VELMOR_BENCH_TIMELINE") != nullptr;
    double ours = 1e300, theirs = 1e300;
    Timed best;
    std::vector<std::uint64_t> single_ms, best_single_ms;
    std::vector<std::vector<std::string>> digests;
    std::vector<Span> best_multi_spans, best_single_spans;
    Clock::time_point singles_started, best_singles_started;
    std::vector<Timed> single_runs, best_single_runs;
    double ours_cpu = 0, theirs_cpu = 0;
    for (int round = 0; round < 2; ++round) {
      Timeline multi_timeline, single_timeline;
      const double cpu0 = process_cpu_ms();
      Timed m = run(multi, timeline ? &multi_timeline : nullptr);
      const double cpu1 = process_cpu_ms();
      if (m.ms < ours)
        ours = m.ms, ours_cpu = cpu1 - cpu0, best = std::move(m), best_multi_spans = multi_timeline.spans();
      const double s = singles(single, jobs, single_ms, digests, timeline ? &single_timeline : nullptr, singles_started,
                               single_runs);
      if (s < theirs) {
        theirs_cpu = process_cpu_ms() - cpu1;
        theirs = s, best_single_ms = single_ms, best_single_spans = single_timeline.spans();
        best_singles_started = singles_started, best_single_runs = std::move(single_runs);
      }
    }
    for (std::size_t i = 0; i < best.report.domains.size(); ++i) {
      if (map_digests(best.report.domains[i]) == digests[i]) continue;
      std::fprintf(stderr, "%s: the multi-domain maps differ from the single-domain ones\n",
                   best.report.domains[i].domain.slug.c_str());
      return 1;
    }
    if (std::getenv("VELMOR_BENCH_STAGES")) {
      std::fprintf(stderr,
                   "  %zu jobs cpu: multi-domain run %.0f ms, four single-domain runs %.0f ms (user + system)\n", jobs,
                   ours_cpu, theirs_cpu);
      const auto& p = best.report.shared_timing;
      std::fprintf(stderr,
                   "  %zu jobs shared: load+decode %llu ms (fetch %llu), direct prepare %llu ms, total %llu ms; "
                   "after the report (threads and plan released) %.0f ms\n",
                   jobs, (unsigned long long)p.shared_load_decode_ms, (unsigned long long)p.shared_fetch_ms_total,
                   (unsigned long long)p.shared_direct_prepare_ms, (unsigned long long)p.total_prepare_ms,
                   ours - double(best.report.total_ms));
      for (std::size_t i = 0; i < best.report.domains.size(); ++i)
        std::fprintf(stderr, "  %zu jobs %s: domain-hour %llu ms in the multi-domain run, %llu ms alone\n", jobs,
                     best.report.domains[i].domain.slug.c_str(), (unsigned long long)best.report.domains[i].total_ms,
                     (unsigned long long)best_single_ms[i]);
    }
    if (timeline) {
      // What one pool of J x R threads drawing every domain's maps longest first would take for
      // the drawing alone, from this run's map times: the bound a recipe-level pool could reach.
      std::vector<double> maps;
      for (const auto& d : best.report.domains)
        for (const auto& m : d.direct->rendered) maps.push_back(double(m.timing.total_ms));
      std::ranges::sort(maps, std::greater<>());
      std::vector<double> threads(jobs * r, 0.0);
      for (const double m : maps) *std::ranges::min_element(threads) += m;
      std::fprintf(stderr,
                   "  timeline %zu jobs multi: its %zu maps longest first on one pool of %zu threads: %.0f ms "
                   "(longest map %.0f ms, all maps %.0f thread-ms)\n",
                   jobs, maps.size(), jobs * r, *std::ranges::max_element(threads), maps.empty() ? 0.0 : maps[0],
                   std::accumulate(maps.begin(), maps.end(), 0.0));
      print_timeline("multi", jobs, best_multi_spans, best.started,
                     products::domain_worker_count(request.domains.size(), jobs), ours,
                     [&](std::string_view slug) -> const products::DomainHourResult* {
                       for (const auto& d : best.report.domains)
                         if (d.domain.slug == slug) return &d;
                       return nullptr;
                     });
      for (std::size_t i = 0; i < best_single_runs.size(); ++i)
        std::fprintf(stderr, "  timeline %zu jobs singles: %-10s run %6.0f-%6.0f ms, its plan %llu ms\n", jobs,
                     request.domains[i].slug.c_str(), ms_between(best_singles_started, best_single_runs[i].started),
                     ms_between(best_singles_started, best_single_runs[i].started) + best_single_runs[i].ms,
                     (unsigned long long)best_single_runs[i].report.shared_timing.total_prepare_ms);
      print_timeline("singles", jobs, best_single_spans, best_singles_started, jobs, theirs,
                     [&](std::string_view slug) -> const products::DomainHourResult* {
                       for (const Timed& t : best_single_runs)
                         if (!t.report.domains.empty() && t.report.domains[0].domain.slug == slug)
                           return &t.report.domains[0];
                       return nullptr;
                     });
    }
    std::printf(
        "bench multi_domain_conus_3metros_6recipes_%zujobs_%zuthreads: %.0f ms (fan-out wall %llu ms, shared prepare "
        "%llu ms); four_single_domain_runs_%zuat_a_time: %.0f ms; ratio %.2f\n",
        jobs, jobs * r, ours, (unsigned long long)best.report.fanout_timing.domain_fanout_wall_ms,
        (unsigned long long)best.report.shared_timing.total_prepare_ms, jobs, theirs, theirs / ours);
    std::fflush(stdout);
  }
  ::unsetenv("VELMOR_DOMAIN_JOBS");
  if (!keep) fs::remove_all(dir);
  return 0;
}
