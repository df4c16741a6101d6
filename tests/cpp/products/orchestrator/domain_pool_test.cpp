#include "velmor/products/orchestrator/domain_pool.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "fakes.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/products/direct/draw_pool.hpp"

using namespace velmor;
using namespace velmor::products;
using velmor::testing::ScopedEnv;

namespace {

// A job count in the request beats the environment setting, and either is held between 1 and the
// number of domains: 4 jobs over 5 domains give 4 workers although the setting says 1, 0 jobs give
// 1, and 9 jobs over 3 domains give 3.
TEST(DomainWorkers, CountRule) {
  struct Case {
    std::size_t domains;
    std::optional<std::uint64_t> jobs;
    // The text of VELMOR_DOMAIN_JOBS; nullopt removes the variable, which is a different case from
    // the empty string.
    std::optional<std::string> setting;
    std::size_t workers;
  };
  // A setting that is not a plain whole number falls back to 1 worker: blanks on either side, a
  // fraction, a minus sign or letters all do this, while a leading plus is accepted. The largest
  // 64-bit value still parses and is cut to the 3 domains; one more overflows and gives 1.
  const Case cases[] = {
      {1, std::nullopt, "8", 1},
      {3, std::nullopt, "2", 2},
      {3, std::nullopt, "+2", 2},
      {3, std::nullopt, " 2", 1},
      {3, std::nullopt, "2 ", 1},
      {3, std::nullopt, "2.0", 1},
      {3, std::nullopt, "-2", 1},
      {3, std::nullopt, "abc", 1},
      {3, std::nullopt, "", 1},
      {3, std::nullopt, "0", 1},
      {3, std::nullopt, "18446744073709551616", 1},
      {3, std::nullopt, std::nullopt, 1},
      {5, 4, "1", 4},
      {5, 0, "8", 1},
      {3, 9, std::nullopt, 3},
      {3, std::nullopt, "18446744073709551615", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<unset>"));
    ScopedEnv env("VELMOR_DOMAIN_JOBS", c.setting);
    EXPECT_EQ(domain_worker_count(c.domains, c.jobs), c.workers);
  }
}

// Builds a request whose domains have default bounds. With jobs left as nullopt the worker count
// comes from the environment. The date stays unset, so a test can tell values taken from the plan
// from those taken from the request.
RenderMapsRunRequest request_of(std::vector<std::string> slugs, std::optional<std::uint64_t> jobs) {
  RenderMapsRunRequest r;
  for (std::string& s : slugs) r.domains.push_back({std::move(s), {}});
  r.domain_jobs = jobs;
  r.forecast_hour = 7;
  return r;
}

// Domain-hours that record who ran them, take `delay_ms[i]` and fail where asked.
struct FakeDomains {
  // Indexed by the domain's place in the request; places past the end of the list do not wait.
  std::vector<int> delay_ms;
  std::set<std::string> failing;
  // Guards ran and threads, which several workers fill at once.
  std::mutex lock;
  std::set<std::string> ran;
  std::set<std::thread::id> threads;

  // The returned function keeps a pointer to this object, so the object must outlive every run
  // that uses it.
  DomainHourRunner runner() {
    return [this](const RenderMapsRunRequest& request, const NonEcapeHourPlan&, const DomainSpec& domain,
                  const DomainHourLanes&) -> RunResult<DomainHourResult> {
      // The search has no end check: the domain must come from the request's own list. With a
      // repeated slug the first place would be found.
      std::size_t i = 0;
      while (request.domains[i].slug != domain.slug) ++i;
      // The wait comes before the lock is taken, so domains on different workers wait side by side
      // and not one after another.
      std::this_thread::sleep_for(std::chrono::milliseconds(i < delay_ms.size() ? delay_ms[i] : 0));
      {
        std::scoped_lock guard(lock);
        ran.insert(domain.slug);
        threads.insert(std::this_thread::get_id());
      }
      // The domain is already recorded here, so ran also holds the domains that fail.
      if (failing.contains(domain.slug)) return std::unexpected(RunError("domain " + domain.slug + " failed"));
      DomainHourResult r;
      r.domain = domain;
      // Made-up times of 10, 20, 30 and so on by list place, which give the timing sums exact
      // values whatever the machine's speed.
      r.total_ms = 10 * (i + 1);
      return r;
    };
  }
};

// The first domain sleeps longest, so results gathered in order of completion would not match the
// list. The long first sleep also leaves the second worker time to take a domain, which the check
// for two thread ids needs.
TEST(DomainPool, ThreadedResultsInListOrderWithFanoutTimings) {
  FakeDomains fake;
  fake.delay_ms = {60, 30, 0, 10};
  const auto request = request_of({"reno_square", "conus", "CONUS", "boise"}, 2);
  NonEcapeHourPlan plan;
  plan.cycle = {"20240301", 23};
  plan.direct_recipe_slugs = {"a"};
  auto report = run_domain_pool(request, plan, std::chrono::steady_clock::now(), {fake.runner()});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->domains.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(report->domains[i].domain.slug, request.domains[i].slug);
  EXPECT_EQ(fake.threads.size(), 2u);
  EXPECT_FALSE(fake.threads.contains(std::this_thread::get_id()));
  // The render figures add up the runner's own times, not the clock: 10 + 20 + 30 + 40 = 100 with
  // a maximum of 40. "conus" in second place has 20, which leaves 10 + 30 + 40 = 80 for the
  // cities.
  const DomainFanoutTiming& t = report->fanout_timing;
  EXPECT_EQ(t.domain_context_build_ms, 0u);
  EXPECT_EQ(t.domain_render_sum_ms, 100u);
  EXPECT_EQ(t.domain_render_max_ms, 40u);
  EXPECT_EQ(t.conus_wall_ms, 20u);
  EXPECT_EQ(t.city_domains_sum_ms, 80u);  // "CONUS" counts as a city
  EXPECT_EQ(t.city_domains_max_ms, 40u);
  // Both are real clock readings, so only their order can be checked.
  EXPECT_GE(report->total_ms, t.domain_fanout_wall_ms);
  // Date and cycle come from the plan, the forecast hour from the request.
  EXPECT_EQ(report->date_yyyymmdd, "20240301");
  EXPECT_EQ(report->cycle_utc, 23);
  EXPECT_EQ(report->forecast_hour, 7);
  EXPECT_EQ(report->requested.direct_recipe_slugs, plan.direct_recipe_slugs);
}

TEST(DomainPool, SharedDrawThreadsAsManyAsTheLanesWouldStart) {
  struct Case {
    std::size_t domains, workers, recipes;
    const char* render_threads;
    std::size_t threads;
  };
  // The count is workers times the smaller of render threads and recipes: 4 workers with 8 render
  // threads and 6 recipes give 4 * 6 = 24. It is 0, meaning no shared pool, for a single domain,
  // for no recipes, and where the product is just 1.
  const Case cases[] = {
      {4, 4, 6, "2", 8}, {4, 2, 6, "2", 4}, {4, 1, 6, "2", 2}, {4, 4, 6, "8", 24},
      {4, 4, 1, "8", 4}, {4, 1, 6, "1", 0}, {1, 1, 6, "2", 0}, {4, 4, 0, "2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.domains << " " << c.workers << " " << c.recipes << " " << c.render_threads);
    ScopedEnv env("VELMOR_RENDER_THREADS", c.render_threads);
    EXPECT_EQ(shared_draw_thread_count(c.domains, c.workers, c.recipes), c.threads);
  }
}

TEST(DomainPool, EveryDomainHourOfSeveralGetsTheOneSharedDrawPool) {
  ScopedEnv env("VELMOR_RENDER_THREADS", "2");
  // The last two cases get no pool: one has a single domain, the other has no direct recipes to
  // draw.
  for (const auto& [jobs, slugs, direct, shared] :
       {std::tuple{std::uint64_t{2}, std::vector<std::string>{"a", "b", "c"}, true, true},
        std::tuple{std::uint64_t{1}, std::vector<std::string>{"a", "b"}, true, true},
        std::tuple{std::uint64_t{2}, std::vector<std::string>{"a"}, true, false},
        std::tuple{std::uint64_t{2}, std::vector<std::string>{"a", "b"}, false, false}}) {
    SCOPED_TRACE(::testing::Message() << jobs << " jobs, " << slugs.size() << " domains");
    std::mutex lock;
    // A set of pointers, so one entry means that every domain-hour saw the same pool, or that
    // every one saw null.
    std::set<MapDrawPool*> pools;
    std::set<std::size_t> thread_counts;  // read while the pool lives: it ends with the run
    std::map<std::string, std::optional<std::size_t>> submitters;
    DomainHourRunner runner = [&](const RenderMapsRunRequest&, const NonEcapeHourPlan&, const DomainSpec& d,
                                  const DomainHourLanes& lanes) -> RunResult<DomainHourResult> {
      const std::scoped_lock guard(lock);
      pools.insert(lanes.draw_pool);
      if (lanes.draw_pool != nullptr) thread_counts.insert(lanes.draw_pool->threads());
      submitters[d.slug] = lanes.draw_submitter;
      DomainHourResult r;
      r.domain = d;
      return r;
    };
    NonEcapeHourPlan plan;
    // Two recipes, so that the recipe count does not lower the 2 render threads per worker.
    if (direct) plan.direct_recipe_slugs = {"2m_temperature", "composite_reflectivity"};
    auto report = run_domain_pool(request_of(slugs, jobs), plan, std::chrono::steady_clock::now(), {runner});
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(*pools.begin() != nullptr, shared);
    if (shared) {
      // Sized by workers and not by domains: 2 jobs over three domains give 4 threads, 1 job over
      // two gives 2.
      EXPECT_EQ(thread_counts, std::set<std::size_t>{jobs * 2});
    }
    // Each domain is the submitter numbered by its place in the list.
    for (std::size_t i = 0; i < slugs.size(); ++i)
      EXPECT_EQ(submitters.at(slugs[i]), shared ? std::optional<std::size_t>(i) : std::nullopt);
  }
}

TEST(DomainPool, FanoutWithoutConusAndOnlyConus) {
  NonEcapeHourPlan plan;
  // The fake times are 10 and 20 by place, so two cities sum to 30, and "conus" alone gives 10
  // with nothing for the cities.
  for (const auto& [slugs, conus, city_sum] : {std::tuple{std::vector<std::string>{"a", "b"}, 0u, 30u},
                                               std::tuple{std::vector<std::string>{"conus"}, 10u, 0u}}) {
    FakeDomains fake;
    auto report =
        run_domain_pool(request_of(slugs, std::nullopt), plan, std::chrono::steady_clock::now(), {fake.runner()});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->fanout_timing.conus_wall_ms, conus);
    EXPECT_EQ(report->fanout_timing.city_domains_sum_ms, city_sum);
    // Without "conus" the city maximum must equal the overall one; with only "conus" it must be 0
    // although the overall maximum is 10.
    EXPECT_EQ(report->fanout_timing.city_domains_sum_ms == 0 ? 0u : report->fanout_timing.domain_render_max_ms,
              report->fanout_timing.city_domains_max_ms);
  }
}

// On workers a failure does not stop the remaining domains, and the reported error depends on list
// place and not on timing. "d3" fails without waiting while "d1" takes 50 ms, yet "d1" is the one
// returned.
TEST(DomainPool, EarliestFailureInListOrderAfterEveryDomainRan) {
  FakeDomains fake;
  fake.delay_ms = {0, 50, 0, 0, 0};
  fake.failing = {"d1", "d3"};  // the second and the fourth; the fourth fails first in time
  auto report = run_domain_pool(request_of({"d0", "d1", "d2", "d3", "d4"}, 3), NonEcapeHourPlan{},
                                std::chrono::steady_clock::now(), {fake.runner()});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "domain d1 failed");
  EXPECT_EQ(fake.ran.size(), 5u);
}

TEST(DomainPool, SequentialStopsAtTheFirstFailureOnTheCallingThread) {
  FakeDomains fake;
  fake.failing = {"first"};
  // Read on its own, this setting would give two workers for the two domains; the request's count
  // of 1 must win for the run to stay sequential.
  ScopedEnv env("VELMOR_DOMAIN_JOBS", "8");
  auto report = run_domain_pool(request_of({"first", "second"}, 1), NonEcapeHourPlan{},
                                std::chrono::steady_clock::now(), {fake.runner()});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "domain first failed");
  EXPECT_EQ(fake.ran, std::set<std::string>{"first"});
  EXPECT_EQ(fake.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A SIGINT handler of the test's own for its span. The interrupt hook passes Ctrl-C on to the
// handler that was there before it and lets a process that ignores SIGINT (a background job,
// nohup, some CI runners) go on, so the test sets the disposition it relies on.
class SigintListener {
 public:
  SigintListener() {
    struct sigaction listen {};
    // An empty handler and not SIG_IGN, because the interrupt hook treats an ignored SIGINT
    // differently. Being a real function, it also keeps the signal from ending the test process.
    listen.sa_handler = [](int) {};
    sigemptyset(&listen.sa_mask);
    sigaction(SIGINT, &listen, &previous_);
  }
  ~SigintListener() { sigaction(SIGINT, &previous_, nullptr); }
  SigintListener(const SigintListener&) = delete;
  SigintListener& operator=(const SigintListener&) = delete;

 private:
  struct sigaction previous_ {};
};

// Ctrl-C during the first domain-hour: no other domain-hour starts, sequential or on workers,
// and the run ends with the interrupt.
TEST(DomainPool, NoDomainHourStartsAfterAnInterrupt) {
  // Must be installed before the InterruptScope below, which picks up the handler it finds. It is
  // also destroyed after each scope, so handlers are put back in reverse order.
  const SigintListener listener;
  for (const std::uint64_t jobs : {1u, 2u}) {
    SCOPED_TRACE(jobs);
    FakeDomains fake;
    const DomainHourRunner inner = fake.runner();
    // A worker that took another domain-hour holds it until the signal has come, so on a loaded
    // machine it cannot run through the rest of the list before the first one gets going.
    std::atomic<bool> raised{false};
    const DomainHourRunner interrupting = [&](const RenderMapsRunRequest& r, const NonEcapeHourPlan& p,
                                              const DomainSpec& d, const DomainHourLanes& l) {
      if (d.slug == "first") {
        // raise returns only after the handler has run on this thread, so the flag set next tells
        // other workers that the interrupt has already been noted.
        std::raise(SIGINT);
        raised = true;
      } else {
        // A limit on the wait: if "first" never raises the signal, the test fails on its checks
        // and does not hang.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!raised && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return inner(r, p, d, l);
    };
    const core::InterruptScope scope;
    auto report = run_domain_pool(request_of({"first", "second", "third", "fourth"}, jobs), NonEcapeHourPlan{},
                                  std::chrono::steady_clock::now(), {interrupting});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message(), "interrupted");
    // On two workers the other one may have started its domain-hour before the signal, and
    // none after it.
    EXPECT_LE(fake.ran.size(), jobs);
    // The domain-hour that was running when the signal came is not cut off; it goes on to its end
    // and is recorded.
    EXPECT_TRUE(fake.ran.contains("first"));
  }
}

TEST(DomainPool, FatalEndsAfterEveryWorkerIsJoined) {
  // A domain-hour that throws: the others still run, then the call ends fatally.
  FakeDomains fake;
  DomainHourRunner throwing = [&](const RenderMapsRunRequest& r, const NonEcapeHourPlan& p, const DomainSpec& d,
                                  const DomainHourLanes& l) -> RunResult<DomainHourResult> {
    // Thrown before the fake runner is reached, so "b" never enters ran.
    if (d.slug == "b") throw std::runtime_error("boom");
    return fake.runner()(r, p, d, l);
  };
  const auto request = request_of({"a", "b", "c", "d"}, 2);
  try {
    (void)run_domain_pool(request, NonEcapeHourPlan{}, std::chrono::steady_clock::now(), {throwing});
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalRunError& e) {
    // The text is fixed and does not carry the "boom" of the original exception.
    EXPECT_STREQ(e.what(), "a scoped thread panicked");
  }
  EXPECT_EQ(fake.ran, (std::set<std::string>{"a", "c", "d"}));

  // The second worker cannot start: the first runs every domain, then the call ends fatally.
  FakeDomains all;
  std::atomic<int> starts{0};
  DomainPoolHooks hooks{all.runner()};
  hooks.start_thread = [&](std::function<void()> body) {
    // Acts as std::thread does when the system has no thread to give: the first start works and
    // the second throws.
    if (++starts == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  try {
    (void)run_domain_pool(request, NonEcapeHourPlan{}, std::chrono::steady_clock::now(), hooks);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalRunError& e) {
    // Only the start is compared, since the system's own error text may follow.
    EXPECT_TRUE(std::string(e.what()).starts_with("failed to spawn thread"));
  }
  EXPECT_EQ(all.ran.size(), 4u);
}

// Real domain-hours over fake lanes, on workers and lane threads at once.
TEST(DomainPool, DomainHoursOnWorkersAndLaneThreads) {
  const auto root = std::filesystem::temp_directory_path() / ("velmor_domain_pool_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Forces the lanes onto threads of their own, so the test does not depend on the default rule
  // for the model and source.
  ScopedEnv lanes_on("VELMOR_PREPARED_LANE_CONCURRENCY", "on");
  auto request = velmor::testing::ak_request(root);
  request.domains = {{"a", {}}, {"b", {}}, {"c", {}}};
  request.domain_jobs = 3;
  NonEcapeHourPlan plan = velmor::testing::ak_plan();
  plan.direct_recipe_slugs = {"mslp_10m_winds"};
  plan.windowed_products = {WindowedProduct::Qpf1h};
  // No runner is set, so the pool runs the real domain-hour and only the two lanes below are
  // replaced.
  DomainPoolHooks hooks;
  hooks.lanes.direct = [](const DirectLaneJob& job) -> RunResult<DirectLaneReport> {
    DirectLaneReport r;
    r.blockers.push_back({"mslp_10m_winds", "no mslp in " + job.request->domain_slug});
    return r;
  };
  hooks.lanes.windowed = [](const WindowedLaneJob& job) -> RunResult<WindowedLaneReport> {
    // An exception inside a lane becomes an ordinary error of its domain-hour. One that leaves the
    // runner itself, as in the test above, ends the whole call with FatalRunError.
    if (job.request->domain_slug == "b") throw std::runtime_error("boom");
    WindowedLaneReport r;
    r.failures.push_back({WindowedProduct::Qpf1h, "no hour"});
    return r;
  };
  auto report = run_domain_pool(request, plan, std::chrono::steady_clock::now(), hooks);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "windowed lane panicked: boom");
  // The run fails because of "b", yet the other two have written their manifests, each counting
  // one direct and one windowed artifact. In the file name, 6z comes from the plan's cycle and
  // f003 from the request's hour.
  for (const char* slug : {"a", "c"}) {
    const auto m = velmor::testing::read_json(
        root / slug / ("velmor_hrrr_ak_20240101_6z_f003_" + std::string(slug) + "_non_ecape_hour_run_manifest.json"));
    // Both artifacts blocked, none drawn.
    EXPECT_EQ(velmor::testing::text_at(m, "state"), "failed");
    EXPECT_EQ(velmor::testing::text_at(m, "detail"), "2 artifact(s) blocked");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
