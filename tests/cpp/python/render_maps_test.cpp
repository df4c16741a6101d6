// The render-maps road with its runners replaced: which route a run takes, the run every heavy
// domain is pinned to, the derived requests it builds, where a failure stops it, and the
// heavy-derived report parts (the section, the heavy-only report, the mixed merge).
#include "velmor/python/render_maps.hpp"

#include <gtest/gtest.h>

#include <string>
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

DerivedBatchReport outcome_of(const DerivedBatchRequest& q, std::uint8_t cycle, SourceId source) {
  DerivedBatchReport o;
  o.date_yyyymmdd = q->date_yyyymmdd;
  o.cycle_utc = cycle;
  o.source = source;
  o.forecast_hour = q->forecast_hour;
  o.domain_slug = q->domain_slug;
  o.domain_bounds = q->domain_bounds;
  o.recipes.resize(q->recipe_slugs.size());
  o.total_ms = 7;
  return o;
}

// The derived runner of a test: records every request and answers as its first domain
// discovered cycle 18 at Aws; fails on the domain named `failing`.
struct FakeDerived {
  std::vector<products::DerivedBatchFields> seen;
  std::string failing;
  std::function<std::expected<DerivedBatchReport, std::string>(const DerivedBatchRequest&)> service() {
    return [this](const DerivedBatchRequest& q) -> std::expected<DerivedBatchReport, std::string> {
      seen.push_back(q.fields());
      if (q->domain_slug == failing) return std::unexpected(std::string("derived run failed for ") + failing);
      return outcome_of(q, q->cycle_hour.value_or(18), q->cycle_hour ? *q->source : SourceId::Aws);
    };
  }
};

TEST(RenderMapsRun, HeavyOnlyPinsTheFirstDomainsRunForEveryLaterDomain) {
  RenderMapsRun run = heavy_run({"conus", "southern_plains", "tx_dallas_fort_worth"});
  ASSERT_TRUE(run.hour.products.empty());
  EXPECT_EQ(run.heavy_derived_recipes, (std::vector<std::string>{"sbecape", "mlecape"}));
  FakeDerived derived;
  bool multi_called = false;
  RenderMapsServices services;
  services.derived = derived.service();
  services.multi_domain = [&](const products::RenderMapsRunRequest&) -> products::RunResult<MultiDomainRenderReport> {
    multi_called = true;
    return std::unexpected(products::RunError("not here"));
  };
  auto report = run_render_maps(run, services);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(multi_called);
  ASSERT_EQ(derived.seen.size(), 3u);
  EXPECT_FALSE(derived.seen[0].cycle_hour);
  EXPECT_EQ(derived.seen[0].source, SourceId::Nomads);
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
    EXPECT_EQ((std::pair{f.width, f.height}), (std::pair{1400u, 1100u}));
    EXPECT_EQ(f.png_compression, render::PngCompression::Fast);
    EXPECT_EQ((std::pair{f.contour_fill_mode, f.contour_fill_subdivision}), (std::pair{std::uint8_t{0}, 1ull}));
  }
  EXPECT_EQ(report->find("run_kind")->as_string(), "render_maps_heavy_derived");
  EXPECT_EQ(report->find("cycle_utc")->as_uint(), 18u);
  EXPECT_EQ(report->find("source")->as_string(), "Aws");
  EXPECT_EQ(report->find("domains")->size(), 3u);
  const JsonValue& section = *report->find("heavy_derived");
  EXPECT_EQ(section.find("output_count")->as_uint(), 6u);
  EXPECT_EQ(section.find("domain_count")->as_uint(), 3u);
}

TEST(RenderMapsRun, AFailingDomainEndsTheRunAndLaterDomainsDoNotRun) {
  RenderMapsRun run = heavy_run({"conus", "southern_plains", "tx_dallas_fort_worth", "northeast", "southeast"});
  FakeDerived derived;
  derived.failing = "tx_dallas_fort_worth";
  RenderMapsServices services;
  services.derived = derived.service();
  auto report = run_render_maps(run, services);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, HandlerError::Kind::Runtime);
  EXPECT_EQ(report.error().message, "derived run failed for tx_dallas_fort_worth");
  EXPECT_EQ(derived.seen.size(), 3u);
}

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
  EXPECT_EQ(*report, *serialize_render_maps_report(unified_result(plain->hour)));
  EXPECT_TRUE(derived.seen.empty());

  // Mixed (windowed and heavy only counts as mixed): every derived run on the unified run's
  // date, cycle and source, though the request named nomads and no cycle.
  r.products = std::vector<std::string>{"sbecape", "qpf_1h"};
  auto mixed = build_render_maps_run(r);
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->hour.products.empty());
  report = run_render_maps(*mixed, services);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(derived.seen.size(), 2u);
  for (const auto& f : derived.seen) {
    EXPECT_EQ(f.date_yyyymmdd, "20240229");
    EXPECT_EQ(f.cycle_hour, 6);
    EXPECT_EQ(f.source, SourceId::Google);
  }
  EXPECT_EQ(report->find("run_kind")->as_string(), "render_maps_mixed");
  EXPECT_EQ(report->find("total_ms")->as_uint(), 3u);
  EXPECT_EQ(report->find("agent_total_ms")->as_uint(), report->find("heavy_derived")->find("total_ms")->as_uint());
  for (const JsonValue& d : report->find("domains")->as_array()) {
    ASSERT_NE(d.find("heavy_derived"), nullptr);
    EXPECT_EQ(d.find("heavy_derived")->find("domain")->find("slug")->as_string(),
              d.find("domain")->find("slug")->as_string());
  }

  // A unified failure ends the mixed run before any derived run.
  derived.seen.clear();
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
  std::vector<DerivedBatchReport> outcomes(2);
  outcomes[0].domain_slug = "conus";
  outcomes[0].source_mode = SourceMode::Fastest;
  outcomes[0].recipes.resize(2);
  outcomes[0].blockers.resize(1);
  outcomes[1].domain_slug = "southern_plains";
  outcomes[1].recipes.resize(1);
  auto report = build_heavy_only_report(run, outcomes, 42);
  ASSERT_TRUE(report);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report->members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_api", "agent_total_ms", "cache_root", "cycle_utc", "date_yyyymmdd",
                                            "domains", "forecast_hour", "heavy_derived", "model", "out_dir",
                                            "requested", "run_kind", "source", "source_mode", "total_ms",
                                            "use_cache"}));
  const JsonValue& section = *report->find("heavy_derived");
  EXPECT_EQ(section.find("source_mode")->as_string(), "fastest");
  EXPECT_EQ(section.find("runner")->as_string(), "derived_batch");
  EXPECT_EQ(section.find("route")->as_string(), "heavy_ecape");
  EXPECT_EQ(section.find("output_count")->as_uint(), 3u);
  EXPECT_EQ(section.find("blocker_count")->as_uint(), 1u);
  EXPECT_EQ(section.find("total_ms")->as_uint(), 42u);
  EXPECT_EQ(report->find("agent_total_ms")->as_uint(), 42u);
  EXPECT_EQ(report->find("total_ms")->as_uint(), 42u);
  // The request's source mode at the top, the first outcome's in the section.
  EXPECT_EQ(report->find("source_mode")->as_string(), "canonical");
  const JsonValue& first = report->find("domains")->as_array()[0];
  EXPECT_EQ(*first.find("derived"), *first.find("heavy_derived"));
  EXPECT_EQ(first.find("summary")->find("png_count")->as_uint(), 2u);
  EXPECT_EQ(first.find("derived")->find("model")->as_string(), "Hrrr");
  const JsonValue& requested = *report->find("requested");
  EXPECT_EQ(requested.find("direct_recipe_slugs")->size(), 0u);
  EXPECT_EQ(requested.find("windowed_products")->size(), 0u);
  EXPECT_EQ(requested.find("derived_recipe_slugs")->as_array().size(), 2u);

  // Without outcomes the run request's own run stands in.
  auto empty = build_heavy_only_report(run, {}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->find("cycle_utc")->is_null());
  EXPECT_EQ(empty->find("source")->as_string(), "Nomads");
  EXPECT_EQ(empty->find("date_yyyymmdd")->as_string(), "20240301");
  EXPECT_EQ(empty->find("heavy_derived")->find("source_mode")->as_string(), "canonical");
}

TEST(HeavyDerivedReport, MixedMergeLeavesUnmatchedElementsAlone) {
  std::vector<DerivedBatchReport> outcomes(2);
  outcomes[0].domain_slug = "conus";
  outcomes[0].total_ms = 1;
  outcomes[1].domain_slug = "conus";  // a later outcome of the same slug wins
  outcomes[1].total_ms = 2;
  const std::vector<std::string> heavy = {"sbecape"};
  auto element = [](JsonValue domain) { return JsonValue(JsonValue::Object{{"domain", std::move(domain)}}); };
  JsonValue::Array domains = {
      element(JsonValue(JsonValue::Object{{"slug", "conus"}})),
      element(JsonValue(JsonValue::Object{{"slug", "west"}})),
      element(JsonValue(JsonValue::Object{{"slug", 5}})),
      JsonValue(JsonValue::Object{{"other", 1}}),
      JsonValue("not an object"),
  };
  JsonValue report(JsonValue::Object{{"domains", JsonValue(domains)}, {"total_ms", 9}, {"run_kind", "x"}});
  auto merged = merge_heavy_derived(report, heavy, outcomes, 11);
  ASSERT_TRUE(merged);
  const auto& out = merged->find("domains")->as_array();
  EXPECT_EQ(out[0].find("heavy_derived")->find("total_ms")->as_uint(), 2u);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], domains[i]) << i;
  EXPECT_EQ(merged->find("run_kind")->as_string(), "render_maps_mixed");
  EXPECT_EQ(merged->find("agent_api")->as_string(), "velmor-agent-v1");
  EXPECT_EQ(merged->find("agent_total_ms")->as_uint(), 11u);
  EXPECT_EQ(merged->find("total_ms")->as_uint(), 9u);

  // No "domains": the four top-level members still; no object: refused.
  auto bare = merge_heavy_derived(JsonValue(JsonValue::Object{}), heavy, outcomes, 1);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->members().size(), 4u);
  auto refused = merge_heavy_derived(JsonValue::array(), heavy, outcomes, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "render-maps report was not a JSON object");
  EXPECT_EQ(refused.error().kind, HandlerError::Kind::Runtime);
}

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
  EXPECT_EQ(lane->find("blockers"), nullptr);
}

TEST(HeavyDomainFolder, TheSlugIsOneComponentDirectlyInTheOutputFolder) {
  EXPECT_EQ(*heavy_domain_folder("maps", "conus"), std::filesystem::path("maps/conus"));
  EXPECT_EQ(*heavy_domain_folder("maps/", "conus"), std::filesystem::path("maps/conus"));
  EXPECT_EQ(*heavy_domain_folder("", "conus"), std::filesystem::path("conus"));
  for (std::string_view slug : {"..", ".", "a/b", "/etc", "", "Conus", "a\\b"}) {
    auto folder = heavy_domain_folder("maps", slug);
    ASSERT_FALSE(folder) << slug;
    EXPECT_EQ(folder.error(), "domain slug '" + std::string(slug) + "' is not a plain file-name word");
  }
}

}  // namespace
}  // namespace velmor::python
