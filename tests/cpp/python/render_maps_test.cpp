// The render-maps road with its runners replaced: which route a run takes, the run every heavy
// domain is pinned to, the derived requests it builds, where a failure stops it, and the
// heavy-derived report parts (the section, the heavy-only report, the mixed merge).
#include "velmor/python/render_maps.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmor/python/render_maps_report.hpp"

namespace velmor::python {
namespace {

using core::JsonValue;
using core::SourceId;
using products::DerivedBatchReport;
using products::DerivedBatchRequest;
using products::DomainSpec;
using products::MultiDomainRenderReport;
using products::SourceMode;

// Builds a run whose products are both heavy, so the builder moves them to `heavy_derived_recipes`
// and leaves `hour.products` empty. That is the condition for the heavy-only route; adding a plain
// product here would send the tests down the mixed one.
RenderMapsRun heavy_run(std::vector<std::string> domains) {
  RenderMapsRequestJson r;
  r.date_yyyymmdd = "20240301";
  r.domains = std::move(domains);
  r.products = std::vector<std::string>{"sbecape", "mlecape"};
  r.out_dir = std::filesystem::path("maps");
  r.cache_dir = std::filesystem::path("cache");
  auto run = build_render_maps_run(r);
  EXPECT_TRUE(run) << run.error().message;
  return *run;
}

// Answers a request by echoing its date, hour, domain and bounds. Cycle and source are passed
// separately, because a first request may leave the cycle open and the answer then has to supply
// it.
DerivedBatchReport outcome_of(const DerivedBatchRequest& q, std::uint8_t cycle, SourceId source) {
  DerivedBatchReport o;
  o.date_yyyymmdd = q->date_yyyymmdd;
  o.cycle_utc = cycle;
  o.source = source;
  o.forecast_hour = q->forecast_hour;
  o.domain_slug = q->domain_slug;
  o.domain_bounds = q->domain_bounds;
  // The recipes are blank, as only their number matters: "output_count" in the report is expected
  // to be the sum of these sizes over all domains.
  o.recipes.resize(q->recipe_slugs.size());
  o.total_ms = 7;
  return o;
}

// The derived runner of a test: records every request and answers as its first domain
// discovered cycle 18 at Aws; fails on the domain named `failing`.
struct FakeDerived {
  // Holds a copy of each request's fields in call order, including the request that then fails, so
  // its size tells how many domains were started.
  std::vector<products::DerivedBatchFields> seen;
  std::string failing;
  std::function<std::expected<DerivedBatchReport, std::string>(const DerivedBatchRequest&)> service() {
    // The callable keeps a pointer to this object, so the fake must stay in place and outlive the
    // services that hold the callable. That is also why a test can read `seen`, or clear it,
    // between runs.
    return [this](const DerivedBatchRequest& q) -> std::expected<DerivedBatchReport, std::string> {
      seen.push_back(q.fields());
      if (q->domain_slug == failing) return std::unexpected(std::string("derived run failed for ") + failing);
      // Without a cycle the answer is cycle 18 at Aws; with one, the request's own cycle and
      // source come back. The source is dereferenced only in the second case, so a request that
      // fixes the cycle must also carry a source.
      return outcome_of(q, q->cycle_hour.value_or(18), q->cycle_hour ? *q->source : SourceId::Aws);
    };
  }
};

// Takes a request text through both steps, parsing and building. If the build fails, the failure
// is recorded and a default run is returned, so a table-driven test can go on to its next row.
RenderMapsRun intake(const std::string& text) {
  auto parsed = parse_render_maps_request(text);
  EXPECT_TRUE(parsed) << text;
  auto run = build_render_maps_run(*parsed);
  EXPECT_TRUE(run) << text << ": " << run.error().message;
  return run ? *run : RenderMapsRun{};
}

TEST(RenderMapsIntake, DefaultsOfARequestHoldingOnlyTheDate) {
  ::unsetenv("VELMOR_CACHE_DIR");
  // The cache variable is cleared just before this, since a value in the developer's environment
  // could replace the default folder checked below.
  const RenderMapsRun run = intake(R"({"date_yyyymmdd": "20240301"})");
  const products::RenderMapsRunRequest& h = run.hour;
  EXPECT_EQ(h.model, core::ModelId::Hrrr);
  EXPECT_EQ(h.source, SourceId::Nomads);
  ASSERT_EQ(h.domains.size(), 1u);
  EXPECT_EQ(h.domains[0].slug, "conus");
  EXPECT_EQ(h.source_mode, SourceMode::Canonical);
  // This default holds because the default domain, conus, has a place-label policy. Requests whose
  // first domain has none get no density at all, as the next test shows.
  EXPECT_EQ(h.place_label_density, products::PlaceLabelDensity::MajorAndAux);
  EXPECT_EQ(h.forecast_hour, 0);
  // The cycle stays open instead of becoming 0, because 0 is a real cycle. On the heavy route this
  // is what lets the first domain's answer decide it.
  EXPECT_FALSE(h.cycle_utc);
  EXPECT_EQ((std::pair{h.output_width, h.output_height}), (std::pair{1400u, 1100u}));
  EXPECT_EQ(h.out_dir, std::filesystem::path("velmor_outputs") / "maps");
  EXPECT_EQ(h.cache_dir, std::filesystem::path("velmor_outputs") / "cache");
  EXPECT_TRUE(h.use_cache);
  EXPECT_EQ(h.products, std::vector<std::string>{"2m_temperature_10m_winds"});
  // The default product belongs to neither the heavy nor the windowed group, so a request with
  // only a date takes the plain route.
  EXPECT_TRUE(h.derived_recipes.empty() && h.windowed_products.empty() && run.heavy_derived_recipes.empty());
  EXPECT_EQ(h.png_compression, render::PngCompression::Fast);
  EXPECT_FALSE(h.allow_large_heavy_domain);
  EXPECT_FALSE(h.ensemble);
}

TEST(RenderMapsIntake, AreasCacheFlagDensityAndPlaceLabels) {
  struct Area {
    std::string text;
    std::vector<std::string> slugs;
  };
  // The rows fix which area field wins. Bounds beat everything, and a domain or region then only
  // names the box, with "custom" as the fallback. Without bounds the "domains" list beats
  // "domain", and "domain" beats "region". The name "nowhere" stands in fields that must be
  // ignored. Names are also normalized: " My Box" gives "my_box" and "CONUS " gives "conus".
  for (const Area& c : std::vector<Area>{
           {R"({"date": "20240301", "bounds": [-130, -60, 20, 55], "domain": " My Box", "domains": ["nowhere"]})",
            {"my_box"}},
           {R"({"date": "20240301", "bounds": [-10, 10, 0, 20], "region": "R"})", {"r"}},
           {R"({"date": "20240301", "bounds": [-130, -60, 20, 55]})", {"custom"}},
           {R"({"date": "20240301", "domains": ["CONUS ", "southern_plains"], "domain": "nowhere"})",
            {"conus", "southern_plains"}},
           {R"({"date": "20240301", "region": "southern_plains"})", {"southern_plains"}},
           {R"({"date": "20240301", "region": "nowhere", "domain": "tx_dallas_fort_worth"})", {"tx_dallas_fort_worth"}},
       }) {
    const RenderMapsRun run = intake(c.text);
    std::vector<std::string> slugs;
    for (const DomainSpec& d : run.hour.domains) slugs.push_back(d.slug);
    EXPECT_EQ(slugs, c.slugs) << c.text;
  }
  // The request lists bounds as west, east, south, north. The four numbers differ, so a swapped
  // pair would be caught.
  const render::GeoBounds box =
      intake(R"({"date": "20240301", "bounds": [-130, -60, 20, 55], "domain": "My Box"})").hour.domains[0].bounds;
  EXPECT_EQ((std::vector<double>{box.west, box.east, box.south, box.north}), (std::vector<double>{-130, -60, 20, 55}));

  struct Flag {
    std::string fields;
    bool use_cache;
  };
  // The two flags are opposites of each other, and when both are true `no_cache` wins. A false
  // `no_cache` merely leaves the default of using the cache.
  for (const Flag& c : std::vector<Flag>{{"", true},
                                         {R"(, "use_cache": true)", true},
                                         {R"(, "use_cache": false)", false},
                                         {R"(, "no_cache": false)", true},
                                         {R"(, "use_cache": true, "no_cache": true)", false}}) {
    EXPECT_EQ(intake(R"({"date": "20240301")" + c.fields + "}").hour.use_cache, c.use_cache) << c.fields;
  }

  using D = products::PlaceLabelDensity;
  // Levels are accepted as words in either letter case, as synonyms ("Full" for dense, "off" for
  // none) or as digits sent as strings: "1" is major and "2" is major with aux.
  for (const auto& [text, level] : std::vector<std::pair<std::string, D>>{{"Major_And_Aux", D::MajorAndAux},
                                                                          {"MAJOR+AUX", D::MajorAndAux},
                                                                          {"2", D::MajorAndAux},
                                                                          {"dense", D::Dense},
                                                                          {"Full", D::Dense},
                                                                          {"off", D::None},
                                                                          {"1", D::Major}}) {
    const RenderMapsRun run = intake(R"({"date": "20240301", "place_label_density": ")" + text + R"("})");
    // The level is kept in two places: on the run, from which the heavy derived requests take it,
    // and in the hour request for the unified runner. Both have to agree when the first domain has
    // a policy.
    EXPECT_EQ(run.place_label_density, level) << text;
    EXPECT_EQ(run.hour.place_label_density, level) << text;
  }
  // A first domain without a place-label policy: the unified run gets no place-label setting.
  EXPECT_FALSE(intake(R"({"date": "20240301", "bounds": [-130, -60, 20, 55]})").hour.place_label_density);
  // Only the first domain decides. Here conus has a policy, but it comes second after global, so
  // the setting stays empty.
  EXPECT_FALSE(intake(R"({"date": "20240301", "domains": ["global", "conus"]})").hour.place_label_density);
  EXPECT_EQ(intake(R"({"date": "20240301", "source_mode": "FASTEST"})").hour.source_mode, SourceMode::Fastest);
}

TEST(RenderMapsIntake, CopiesAndEnsembleChoices) {
  // Several fields arrive under alternative names: "date", "cycle", "forecastHour" and "out". The
  // source is also given in capitals, so this covers the aliases and the case folding along with
  // the plain copies.
  const RenderMapsRun run = intake(R"({"date": "20240301", "cycle": 6, "forecastHour": 9, "width": 800,
      "height": 600, "allow_large_heavy_domain": true, "domain_jobs": 3, "surface_product_override": "sfc",
      "direct_product_overrides": {"a": "b"}, "out": "o", "cache_dir": "c", "source": "AWS"})");
  const products::RenderMapsRunRequest& h = run.hour;
  EXPECT_EQ(h.cycle_utc, 6);
  EXPECT_EQ(h.forecast_hour, 9);
  EXPECT_EQ((std::pair{h.output_width, h.output_height}), (std::pair{800u, 600u}));
  EXPECT_TRUE(h.allow_large_heavy_domain);
  EXPECT_EQ(h.domain_jobs, 3u);
  EXPECT_EQ(h.surface_product_override, "sfc");
  EXPECT_EQ(h.direct_product_overrides, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(h.out_dir, std::filesystem::path("o"));
  EXPECT_EQ(h.cache_dir, std::filesystem::path("c"));
  EXPECT_EQ(h.source, SourceId::Aws);

  using core::EnsembleSelector;
  using S = core::EnsembleStatistic;
  ::unsetenv("VELMOR_EARTH2_ARCHIVE");
  // The "selector" word may be left out: a member index alone means a member and a statistic alone
  // means that statistic. A null member index counts as absent, so it does not clash with "p90".
  // Words are trimmed and matched without regard to case, and synonyms meet in one value: "Median"
  // is P50, and both "STDEV" and "Standard Deviation" are Std.
  for (const auto& [block, selector] : std::vector<std::pair<std::string, EnsembleSelector>>{
           {R"({"member_index": 3})", EnsembleSelector::member(3)},
           {R"({"selector": " Member ", "member_index": 0})", EnsembleSelector::member(0)},
           {R"({"selector": " Stat ", "stat": "Median"})", EnsembleSelector::statistic(S::P50)},
           {R"({"selector": "statistic", "stat": "Standard Deviation"})", EnsembleSelector::statistic(S::Std)},
           {R"({"stat": "STDEV"})", EnsembleSelector::statistic(S::Std)},
           {R"({"stat": "p90", "member_index": null})", EnsembleSelector::statistic(S::P90)}}) {
    // aifs-inference: no archive lookup for the hour (0).
    const RenderMapsRun aifs =
        intake(R"({"date": "20240301", "model": "aifs", "source": "aifs-inference", "ensemble": )" + block + "}");
    EXPECT_EQ(aifs.hour.ensemble, selector) << block;
    EXPECT_EQ(aifs.hour.forecast_hour, 0);
  }
}

// For this model a request without a forecast hour takes it from the archive folder. The test
// builds a small archive, points the environment variable at it, and takes both away again before
// it ends.
TEST(RenderMapsIntake, AifsHourFromTheArchiveListing) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "velmor_render_maps_archive";
  // Removes what an interrupted earlier run may have left, since a stray lead file could change
  // the hour that is found.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "aifs" / "20240301T06Z");
  // The files stay empty, so the forecast hour can only come from their names.
  for (const char* name : {"lead012.nc", "lead018.nc"}) std::ofstream(root / "aifs" / "20240301T06Z" / name);
  ::setenv("VELMOR_EARTH2_ARCHIVE", root.c_str(), 1);
  const RenderMapsRun found = intake(R"({"date": "20240301", "model": "aifs"})");
  EXPECT_EQ(found.hour.source, SourceId::Earth2Archive);
  // Leads 12 and 18 exist for the 06 UTC run, and the smaller one is chosen.
  EXPECT_EQ(found.hour.forecast_hour, 12);
  // An hour given in the request wins over the listing, even though the archive holds no lead 30.
  EXPECT_EQ(intake(R"({"date": "20240301", "model": "aifs", "forecast_hour": 30})").hour.forecast_hour, 30);
  // Only a 06 UTC folder exists, so asking for cycle 0 finds no leads and the hour falls back to 0
  // without an error.
  EXPECT_EQ(intake(R"({"date": "20240301", "model": "aifs", "cycle_utc": 0})").hour.forecast_hour, 0);
  ::unsetenv("VELMOR_EARTH2_ARCHIVE");
  // With the variable unset there is no archive to list, and that is an error, unlike an archive
  // without the wanted cycle. The request is built by hand because `intake` would record the
  // expected failure as a test failure.
  RenderMapsRequestJson r;
  r.date_yyyymmdd = "20240301";
  r.model = "aifs";
  auto failed = build_render_maps_run(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HandlerError::Kind::Runtime);
  EXPECT_EQ(failed.error().message, "earth2 archive error: VELMOR_EARTH2_ARCHIVE is not set");
  std::filesystem::remove_all(root);
}

TEST(RenderMapsRun, HeavyOnlyPinsTheFirstDomainsRunForEveryLaterDomain) {
  // The request names Nomads and leaves the cycle open, while the fake answers cycle 18 at Aws.
  // Whatever carries 18 and Aws afterwards must therefore have taken it from the first domain's
  // outcome.
  RenderMapsRun run = heavy_run({"conus", "southern_plains", "tx_dallas_fort_worth"});
  ASSERT_TRUE(run.hour.products.empty());
  EXPECT_EQ(run.heavy_derived_recipes, (std::vector<std::string>{"sbecape", "mlecape"}));
  FakeDerived derived;
  bool multi_called = false;
  RenderMapsServices services;
  services.derived = derived.service();
  // The unified runner must not be called when all products are heavy. The flag proves that
  // directly, and the error would also fail the run.
  services.multi_domain = [&](const products::RenderMapsRunRequest&) -> products::RunResult<MultiDomainRenderReport> {
    multi_called = true;
    return std::unexpected(products::RunError("not here"));
  };
  auto report = run_render_maps(run, services);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(multi_called);
  ASSERT_EQ(derived.seen.size(), 3u);
  // The first request goes out with the cycle still open and the requested source; finding the
  // actual run is left to the runner.
  EXPECT_FALSE(derived.seen[0].cycle_hour);
  EXPECT_EQ(derived.seen[0].source, SourceId::Nomads);
  // Later domains get cycle and source from the first outcome. If each searched for itself, a
  // newer cycle appearing midway could leave one report with maps from different runs.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(derived.seen[i].cycle_hour, 18);
    EXPECT_EQ(derived.seen[i].source, SourceId::Aws);
    EXPECT_EQ(derived.seen[i].date_yyyymmdd, "20240301");
  }
  // One folder per domain, directly in the output folder; place labels where a policy exists.
  for (const auto& f : derived.seen) {
    EXPECT_EQ(f.out_dir, std::filesystem::path("maps") / f.domain_slug);
    EXPECT_EQ(f.recipe_slugs, run.heavy_derived_recipes);
    EXPECT_TRUE(f.place_label_policy.has_value()) << f.domain_slug;
    EXPECT_EQ(f.place_label_density, run.place_label_density) << f.domain_slug;
    EXPECT_EQ((std::pair{f.width, f.height}), (std::pair{1400u, 1100u}));
    EXPECT_EQ(f.png_compression, render::PngCompression::Fast);
    EXPECT_EQ((std::pair{f.contour_fill_mode, f.contour_fill_subdivision}),
              (std::pair{std::uint8_t{0}, std::uint64_t{1}}));
  }
  EXPECT_EQ(report->find("run_kind")->as_string(), "render_maps_heavy_derived");
  // The top of the report shows the run that was used, cycle 18 at Aws, and not the open cycle and
  // Nomads of the request.
  EXPECT_EQ(report->find("cycle_utc")->as_uint(), 18u);
  EXPECT_EQ(report->find("source")->as_string(), "Aws");
  EXPECT_EQ(report->find("domains")->size(), 3u);
  const JsonValue& section = *report->find("heavy_derived");
  // Three domains with two recipes each make six outputs.
  EXPECT_EQ(section.find("output_count")->as_uint(), 6u);
  EXPECT_EQ(section.find("domain_count")->as_uint(), 3u);
}

// Calls the request builder directly with a pinned run, so no runner is involved. The custom box
// has no place-label policy, which is the opposite of the named domains in the previous test.
TEST(RenderMapsRun, HeavyRequestOfADomainWithoutPlaceLabels) {
  RenderMapsRequestJson r;
  r.date_yyyymmdd = "20240301";
  r.bounds = std::vector<double>{-100, -90, 30, 40};
  r.domain = "Box";
  r.derived_recipes = std::vector<std::string>{"SBECAPE"};
  // The trailing slash must not change the result: the domain folder is still expected to be
  // maps/box.
  r.out_dir = std::filesystem::path("maps/");
  auto run = build_render_maps_run(r);
  ASSERT_TRUE(run);
  // A recipe named through `derived_recipes` is recognized as heavy in capitals too, and its
  // spelling is kept as given.
  EXPECT_EQ(run->heavy_derived_recipes, std::vector<std::string>{"SBECAPE"});
  // The pin differs from the request in date as well as in cycle and source. All three must come
  // from the pin, because a runner may settle on a run of the previous day.
  auto request = heavy_derived_request(*run, run->hour.domains[0], PinnedRun{"20240229", 6, SourceId::Google});
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE((*request)->place_label_policy);
  EXPECT_EQ((*request)->out_dir, std::filesystem::path("maps/box"));
  EXPECT_EQ((*request)->date_yyyymmdd, "20240229");
  EXPECT_EQ((*request)->cycle_hour, 6);
  EXPECT_EQ((*request)->source, SourceId::Google);
}

TEST(RenderMapsRun, AFailingDomainEndsTheRunAndLaterDomainsDoNotRun) {
  // The failing domain is the third of five, so there are domains both before and after it.
  RenderMapsRun run = heavy_run({"conus", "southern_plains", "tx_dallas_fort_worth", "northeast", "southeast"});
  FakeDerived derived;
  derived.failing = "tx_dallas_fort_worth";
  RenderMapsServices services;
  services.derived = derived.service();
  auto report = run_render_maps(run, services);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, HandlerError::Kind::Runtime);
  EXPECT_EQ(report.error().message, "derived run failed for tx_dallas_fort_worth");
  // Two successes plus the failing call make three. The last two domains were never started, and
  // the earlier successes do not turn into a partial report.
  EXPECT_EQ(derived.seen.size(), 3u);
}

// Answers with another date, cycle and source than the requests ask for, so a test can tell
// whether a later step used the unified result or the request. It gives one result per requested
// domain, in the same order.
MultiDomainRenderReport unified_result(const products::RenderMapsRunRequest& r) {
  MultiDomainRenderReport m;
  m.date_yyyymmdd = "20240229";
  m.cycle_utc = 6;
  m.source = SourceId::Google;
  m.total_ms = 3;
  for (const DomainSpec& d : r.domains) {
    products::DomainHourResult h;
    h.domain = d;
    m.domains.push_back(h);
  }
  return m;
}

TEST(RenderMapsRun, PlainAndMixedRoutes) {
  RenderMapsRequestJson r;
  r.date_yyyymmdd = "20240301";
  r.domains = std::vector<std::string>{"conus", "southern_plains"};
  // No products are named, so the default one applies and nothing is heavy. That makes this the
  // plain route.
  auto plain = build_render_maps_run(r);
  ASSERT_TRUE(plain);
  FakeDerived derived;
  RenderMapsServices services;
  services.derived = derived.service();
  services.multi_domain = [](const products::RenderMapsRunRequest& q) -> products::RunResult<MultiDomainRenderReport> {
    return unified_result(q);
  };
  // Plain: exactly the unified run's report.
  auto report = run_render_maps(*plain, services);
  ASSERT_TRUE(report);
  // Comparing whole trees shows that the plain route adds nothing of its own, neither "agent_api"
  // nor a "heavy_derived" section.
  EXPECT_EQ(*report, *serialize_render_maps_report(unified_result(plain->hour)));
  EXPECT_TRUE(derived.seen.empty());

  // Mixed (windowed and heavy only counts as mixed): every derived run on the unified run's
  // date, cycle and source, though the request named nomads and no cycle.
  r.products = std::vector<std::string>{"sbecape", "qpf_1h"};
  // The recipe "qpf_1h" goes to the windowed group and "sbecape" to the heavy one, so
  // `hour.products` is empty here just as on the heavy-only route. An empty list alone must not be
  // taken as a sign that the unified run can be skipped.
  auto mixed = build_render_maps_run(r);
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->hour.products.empty());
  report = run_render_maps(*mixed, services);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(derived.seen.size(), 2u);
  // Both domains are pinned, including the first: on the mixed route the unified run has already
  // settled the date, cycle and source, so no derived run has to find them.
  for (const auto& f : derived.seen) {
    EXPECT_EQ(f.date_yyyymmdd, "20240229");
    EXPECT_EQ(f.cycle_hour, 6);
    EXPECT_EQ(f.source, SourceId::Google);
  }
  EXPECT_EQ(report->find("run_kind")->as_string(), "render_maps_mixed");
  // "total_ms" keeps the unified run's 3, while the time of the derived part goes to
  // "agent_total_ms". That one is compared with the section's own total and not with a fixed
  // number.
  EXPECT_EQ(report->find("total_ms")->as_uint(), 3u);
  EXPECT_EQ(report->find("agent_total_ms")->as_uint(), report->find("heavy_derived")->find("total_ms")->as_uint());
  // Each derived outcome must sit in the domain element with the same slug, so this compares the
  // slug inside the merged part with the one around it.
  for (const JsonValue& d : report->find("domains")->as_array()) {
    ASSERT_NE(d.find("heavy_derived"), nullptr);
    EXPECT_EQ(d.find("heavy_derived")->find("domain")->find("slug")->as_string(),
              d.find("domain")->find("slug")->as_string());
  }

  // A unified failure ends the mixed run before any derived run.
  derived.seen.clear();
  // The pins come from the unified result, so without one there is nothing to start derived runs
  // with. The runner's message must reach the caller unchanged.
  services.multi_domain = [](const products::RenderMapsRunRequest&) -> products::RunResult<MultiDomainRenderReport> {
    return std::unexpected(products::RunError("duplicate multi-domain slug 'conus'"));
  };
  report = run_render_maps(*mixed, services);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "duplicate multi-domain slug 'conus'");
  EXPECT_TRUE(derived.seen.empty());
}

TEST(HeavyDerivedReport, SectionAndHeavyOnlyReport) {
  RenderMapsRun run = heavy_run({"conus", "southern_plains"});
  // Outcomes are made by hand, so no runner is needed. The first has two recipes, one blocker and
  // another source mode than the request; the second has one recipe and keeps the defaults.
  std::vector<DerivedBatchReport> outcomes(2);
  outcomes[0].domain_slug = "conus";
  outcomes[0].source_mode = SourceMode::Fastest;
  outcomes[0].recipes.resize(2);
  outcomes[0].blockers.resize(1);
  outcomes[1].domain_slug = "southern_plains";
  outcomes[1].recipes.resize(1);
  // The elapsed time is an argument and not a sum over the outcomes, whose own totals are left
  // unset here. The same 42 must appear in the section and in both top-level totals.
  auto report = build_heavy_only_report(run, outcomes, 42);
  ASSERT_TRUE(report);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report->members()) keys.push_back(k);
  // The list is in sorted order and compared exactly, so a new top-level member has to be added
  // here at its alphabetical place.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"agent_api", "agent_total_ms", "cache_root", "cycle_utc", "date_yyyymmdd",
                                      "domains", "forecast_hour", "heavy_derived", "model", "out_dir", "requested",
                                      "run_kind", "source", "source_mode", "total_ms", "use_cache"}));
  const JsonValue& section = *report->find("heavy_derived");
  EXPECT_EQ(section.find("source_mode")->as_string(), "fastest");
  EXPECT_EQ(section.find("runner")->as_string(), "derived_batch");
  EXPECT_EQ(section.find("route")->as_string(), "heavy_ecape");
  // The counts are sums over both outcomes: 2 + 1 = 3 outputs and 1 + 0 = 1 blocker.
  EXPECT_EQ(section.find("output_count")->as_uint(), 3u);
  EXPECT_EQ(section.find("blocker_count")->as_uint(), 1u);
  EXPECT_EQ(section.find("total_ms")->as_uint(), 42u);
  EXPECT_EQ(report->find("agent_total_ms")->as_uint(), 42u);
  EXPECT_EQ(report->find("total_ms")->as_uint(), 42u);
  // The request's source mode at the top, the first outcome's in the section.
  EXPECT_EQ(report->find("source_mode")->as_string(), "canonical");
  const JsonValue& first = report->find("domains")->as_array()[0];
  // The lane is written twice with equal content, so a reader of a plain report finds it under
  // "derived" and a reader of a mixed one under "heavy_derived".
  EXPECT_EQ(*first.find("derived"), *first.find("heavy_derived"));
  EXPECT_EQ(first.find("summary")->find("png_count")->as_uint(), 2u);
  EXPECT_EQ(first.find("derived")->find("model")->as_string(), "Hrrr");
  const JsonValue& requested = *report->find("requested");
  // The other two request lists stay in the report as empty arrays, so its shape matches that of a
  // unified run.
  EXPECT_EQ(requested.find("direct_recipe_slugs")->size(), 0u);
  EXPECT_EQ(requested.find("windowed_products")->size(), 0u);
  EXPECT_EQ(requested.find("derived_recipe_slugs")->as_array().size(), 2u);

  // Without outcomes the run request's own run stands in.
  auto empty = build_heavy_only_report(run, {}, 0);
  ASSERT_TRUE(empty);
  // The request left the cycle open and no outcome filled it in, so null is written; a 0 would
  // claim a midnight run.
  EXPECT_TRUE(empty->find("cycle_utc")->is_null());
  EXPECT_EQ(empty->find("source")->as_string(), "Nomads");
  EXPECT_EQ(empty->find("date_yyyymmdd")->as_string(), "20240301");
  EXPECT_EQ(empty->find("heavy_derived")->find("source_mode")->as_string(), "canonical");
}

// Runs the merge on a report built by hand, which allows element shapes that the serializer would
// not produce.
TEST(HeavyDerivedReport, MixedMergeLeavesUnmatchedElementsAlone) {
  std::vector<DerivedBatchReport> outcomes(2);
  outcomes[0].domain_slug = "conus";
  outcomes[0].total_ms = 1;
  // Both outcomes carry the same slug and differ only in their total, so the 2 expected below
  // shows which one was kept.
  outcomes[1].domain_slug = "conus";  // a later outcome of the same slug wins
  outcomes[1].total_ms = 2;
  const std::vector<std::string> heavy = {"sbecape"};
  auto element = [](JsonValue domain) { return JsonValue(JsonValue::Object{{"domain", std::move(domain)}}); };
  // Only the first element matches an outcome. The others miss in different ways: an unknown slug,
  // a slug that is not a string, no "domain" member, and an element that is not an object. None of
  // them may cause an error.
  JsonValue::Array domains = {
      element(JsonValue(JsonValue::Object{{"slug", "conus"}})),
      element(JsonValue(JsonValue::Object{{"slug", "west"}})),
      element(JsonValue(JsonValue::Object{{"slug", 5}})),
      JsonValue(JsonValue::Object{{"other", 1}}),
      JsonValue("not an object"),
  };
  // "run_kind" starts with a value that the merge must replace, while "total_ms" starts with one
  // that it must keep.
  JsonValue report(JsonValue::Object{{"domains", JsonValue(domains)}, {"total_ms", 9}, {"run_kind", "x"}});
  auto merged = merge_heavy_derived(report, heavy, outcomes, 11);
  ASSERT_TRUE(merged);
  const auto& out = merged->find("domains")->as_array();
  EXPECT_EQ(out[0].find("heavy_derived")->find("total_ms")->as_uint(), 2u);
  // Starts at 1, as element 0 is the one that changes. The rest must equal the input exactly, so
  // not even an empty or null "heavy_derived" may be added to them.
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], domains[i]) << i;
  EXPECT_EQ(merged->find("run_kind")->as_string(), "render_maps_mixed");
  EXPECT_EQ(merged->find("agent_api")->as_string(), "velmor-agent-v1");
  EXPECT_EQ(merged->find("agent_total_ms")->as_uint(), 11u);
  EXPECT_EQ(merged->find("total_ms")->as_uint(), 9u);

  // No "domains": the four top-level members still; no object: refused.
  auto bare = merge_heavy_derived(JsonValue(JsonValue::Object{}), heavy, outcomes, 1);
  ASSERT_TRUE(bare);
  // The four are "agent_api", "agent_total_ms", "heavy_derived" and "run_kind". The missing list
  // of domains must not be created.
  EXPECT_EQ(bare->members().size(), 4u);
  // An array has no members to add to, so the merge returns an error and does not replace the
  // value with an object.
  auto refused = merge_heavy_derived(JsonValue::array(), heavy, outcomes, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "render-maps report was not a JSON object");
  EXPECT_EQ(refused.error().kind, HandlerError::Kind::Runtime);
}

// Only an outcome goes in, with no run around it, so the model, date, cycle, hour and source of
// the lane must come from the outcome itself. The model is Gfs, unlike the Hrrr in the other
// tests, so a fixed model name would be noticed.
TEST(HeavyDerivedReport, LaneReportIsTheOutcomesOwn) {
  DerivedBatchReport o;
  o.model = core::ModelId::Gfs;
  o.date_yyyymmdd = "20240301";
  o.cycle_utc = 6;
  o.forecast_hour = 3;
  o.source = SourceId::Aws;
  o.domain_slug = "conus";
  o.total_ms = 123;
  auto lane = serialize_lane_report(o);
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->find("model")->as_string(), "Gfs");
  EXPECT_EQ(lane->find("cycle_utc")->as_uint(), 6u);
  EXPECT_EQ(lane->find("forecast_hour")->as_uint(), 3u);
  EXPECT_EQ(lane->find("source")->as_string(), "Aws");
  EXPECT_EQ(lane->find("domain")->find("slug")->as_string(), "conus");
  EXPECT_EQ(lane->find("total_ms")->as_uint(), 123u);
  // The outcome has no blockers, so the key must be missing and not hold an empty list.
  EXPECT_EQ(lane->find("blockers"), nullptr);
}

TEST(HeavyDomainFolder, TheSlugIsOneComponentDirectlyInTheOutputFolder) {
  EXPECT_EQ(*heavy_domain_folder("maps", "conus"), std::filesystem::path("maps/conus"));
  // A trailing slash on the output folder gives the same path as without it, so both spellings of
  // a request write to one place.
  EXPECT_EQ(*heavy_domain_folder("maps/", "conus"), std::filesystem::path("maps/conus"));
  EXPECT_EQ(*heavy_domain_folder("", "conus"), std::filesystem::path("conus"));
  // These slugs would leave the output folder, nest deeper in it or stray from the lower-case
  // form. Joining "/etc" matters most: appending an absolute path to a `std::filesystem::path`
  // replaces the left side, so the result would be /etc and not maps/etc. The backslash is refused
  // as well, since it separates folders on Windows.
  for (std::string_view slug : {"..", ".", "a/b", "/etc", "", "Conus", "a\\b"}) {
    auto folder = heavy_domain_folder("maps", slug);
    ASSERT_FALSE(folder) << slug;
    EXPECT_EQ(folder.error(), "domain slug '" + std::string(slug) + "' is not a plain file-name word");
  }
}

}  // namespace
}  // namespace velmor::python
