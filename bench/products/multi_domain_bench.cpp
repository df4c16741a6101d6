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
// = J) and the single-domain runs go J at a time; every domain-hour renders on R render threads
// (VELMOR_RENDER_THREADS, default 2) and oneTBB is capped at J x R on both sides. The sides
// alternate, best of two each, and must write byte-identical maps. Lines, for J = 1, 2 and 4:
//   bench multi_domain_conus_3metros_6recipes_{J}jobs_{J*R}threads: OURS ms (fan-out wall F ms,
//   shared prepare P ms); four_single_domain_runs_{J}at_a_time: THEIRS ms; ratio R
// R above 1 means the multi-domain run is faster. VELMOR_BENCH_OUT keeps the maps (the
// multi-domain ones under OUT/multi_{J}/{domain}/).
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/local_http_server.hpp"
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
  const std::string command = fmt::format("python3 '{}/bench/products/multi_domain_world.py' '{}' 20240501 18 3",
                                          VELMOR_SOURCE_DIR, (dir / "served").string());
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

struct Timed {
  double ms = 0;
  products::MultiDomainRenderReport report;
};

Timed run(products::RenderMapsRunRequest request) {
  const auto t0 = std::chrono::steady_clock::now();
  auto report = products::run_non_ecape_multi_domain(request);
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
  return {ms, std::move(*report)};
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
               std::vector<std::vector<std::string>>& digests) {
  domain_ms.assign(all.domains.size(), 0);
  digests.assign(all.domains.size(), {});
  std::atomic<std::size_t> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < all.domains.size();) {
        products::RenderMapsRunRequest one = all;
        one.domains = {all.domains[i]};
        one.domain_jobs = 1;
        const Timed t = run(std::move(one));
        domain_ms[i] = std::uint64_t(t.report.domains.at(0).total_ms);
        digests[i] = map_digests(t.report.domains.at(0));
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
    double ours = 1e300, theirs = 1e300;
    Timed best;
    std::vector<std::uint64_t> single_ms, best_single_ms;
    std::vector<std::vector<std::string>> digests;
    for (int round = 0; round < 2; ++round) {
      Timed m = run(multi);
      if (m.ms < ours) ours = m.ms, best = std::move(m);
      const double s = singles(single, jobs, single_ms, digests);
      if (s < theirs) theirs = s, best_single_ms = single_ms;
    }
    for (std::size_t i = 0; i < best.report.domains.size(); ++i) {
      if (map_digests(best.report.domains[i]) == digests[i]) continue;
      std::fprintf(stderr, "%s: the multi-domain maps differ from the single-domain ones\n",
                   best.report.domains[i].domain.slug.c_str());
      return 1;
    }
    if (std::getenv("VELMOR_BENCH_STAGES")) {
      const auto& p = best.report.shared_timing;
      std::fprintf(stderr,
                   "  %zu jobs shared: load+decode %llu ms (fetch %llu), direct prepare %llu ms, total %llu ms\n", jobs,
                   (unsigned long long)p.shared_load_decode_ms, (unsigned long long)p.shared_fetch_ms_total,
                   (unsigned long long)p.shared_direct_prepare_ms, (unsigned long long)p.total_prepare_ms);
      for (std::size_t i = 0; i < best.report.domains.size(); ++i)
        std::fprintf(stderr, "  %zu jobs %s: domain-hour %llu ms in the multi-domain run, %llu ms alone\n", jobs,
                     best.report.domains[i].domain.slug.c_str(), (unsigned long long)best.report.domains[i].total_ms,
                     (unsigned long long)best_single_ms[i]);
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
