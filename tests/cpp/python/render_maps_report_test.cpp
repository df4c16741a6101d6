// The render-maps report: key presence and null rules, sorted keys checked against Python's
// json.dumps(sort_keys=True, indent=2) of json.loads of our text, and whole-report failures.
#include "velmor/python/render_maps_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace velmor::python {
namespace {

using core::JsonValue;
using products::DomainHourResult;
using products::MultiDomainRenderReport;

products::InputFetchRecord fetch_record() {
  products::InputFetchRecord r;
  r.fetch_key = "hrrr:20240301:23z:f000:sfc->sfc";
  r.planned_family = "sfc";
  r.request = {core::ModelId::Hrrr, {"20240301", 23}, 0, "sfc"};
  r.resolved_source = core::SourceId::Aws;
  r.resolved_url = "http://127.0.0.1/sfc.grib2";
  r.resolved_family = "sfc";
  r.bytes_len = 12;
  r.bytes_sha256 = "abc";
  return r;
}

MultiDomainRenderReport report_of_two() {
  MultiDomainRenderReport r;
  r.model = core::ModelId::Hrrr;
  r.date_yyyymmdd = "20240301";
  r.cycle_utc = 23;
  r.source = core::SourceId::Aws;
  r.out_dir = "/out";
  r.cache_root = "/cache";
  r.requested.direct_recipe_slugs = {"2m_temperature"};
  r.requested.windowed_products = {products::WindowedProduct::Qpf1h, products::WindowedProduct::Vpd2m0to48hRange};
  r.total_ms = 99;
  DomainHourResult conus;
  conus.domain = {"conus", {-127, -66, 23, 51.5}};
  conus.publication_manifest_path = "/out/conus/run_manifest.json";
  conus.attempt_manifest_path = "/out/conus/run_manifest.0123456789abcdef.json";
  products::DirectLaneReport direct;
  direct.date_yyyymmdd = "20240301";
  direct.cycle_hour = 23;
  direct.source = core::SourceId::Aws;
  products::DirectFamilyLoad load;
  load.input_fetch = fetch_record();
  load.fetch.fetch_key = load.input_fetch.fetch_key;
  load.fetch.planned_family = "sfc";
  load.fetch.ensemble = core::EnsembleSelector::member(3);
  direct.families.push_back(load);
  products::RenderedDirectRecipe recipe;
  recipe.recipe_slug = "2m_temperature";
  recipe.output_path = "/out/conus/t.png";
  direct.rendered.push_back(recipe);
  conus.direct = direct;
  conus.output_paths = {recipe.output_path};
  conus.direct_rendered_count = conus.output_count = conus.runner_count = 1;
  DomainHourResult chicago;
  chicago.domain = {"il_chicago", {-89, std::numeric_limits<double>::infinity(), 41, 42.6}};
  chicago.publication_manifest_path = "/out/il_chicago/run_manifest.json";
  products::WindowedLaneReport windowed;
  windowed.failures.push_back({products::WindowedProduct::Qpf1h, "hour 0 has no window"});
  products::WindowedFetchRecord hour;
  hour.forecast_hour = 0;
  windowed.summary.surface_hour_fetches.push_back(hour);
  chicago.windowed = windowed;
  chicago.runner_count = 1;
  chicago.windowed_blocker_count = 1;
  r.domains = {conus, chicago};
  return r;
}

std::string python_redump(const std::string& text) {
  const auto file = std::filesystem::temp_directory_path() / ("velmor_rm_report_" + std::to_string(::getpid()));
  std::ofstream(file) << text;
  const std::string cmd =
      "python3 -c 'import json,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
      "open(sys.argv[1],\"w\",encoding=\"utf-8\").write(json.dumps(json.loads(t), "
      "sort_keys=True, indent=2, ensure_ascii=False))' '" +
      file.string() + "'";
  if (std::system(cmd.c_str()) != 0) return "<python failed>";
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  std::filesystem::remove(file);
  return all.str();
}

TEST(RenderMapsReport, LayoutIsPythonsSortedDump) {
  auto tree = serialize_render_maps_report(report_of_two());
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  const std::string text = tree->to_pretty_string();
  EXPECT_EQ(python_redump(text), text);

  std::vector<std::string> top;
  for (const auto& [key, value] : tree->members()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"cache_root", "cycle_utc", "date_yyyymmdd", "domains", "fanout_timing",
                                           "forecast_hour", "model", "out_dir", "requested", "shared_timing", "source",
                                           "source_mode", "total_ms", "use_cache"}));
  const JsonValue& requested = *tree->find("requested");
  EXPECT_EQ(requested.find("windowed_products")->to_string(), R"(["Qpf1h","Vpd2m0to48hRange"])");
  EXPECT_EQ(requested.find("derived_recipe_slugs")->to_string(), "[]");

  const auto& domains = tree->find("domains")->as_array();
  ASSERT_EQ(domains.size(), 2u);
  const JsonValue& conus = domains[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : conus.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"attempt_manifest_path", "derived", "direct", "domain",
                                            "publication_manifest_path", "summary", "total_ms", "windowed"}));
  EXPECT_TRUE(conus.find("derived")->is_null());
  EXPECT_EQ(conus.find("domain")->to_string(), R"({"bounds":[-127.0,-66.0,23.0,51.5],"slug":"conus"})");
  const JsonValue& direct = *conus.find("direct");
  EXPECT_EQ(direct.find("blockers"), nullptr);
  const JsonValue& fetch = direct.find("fetches")->as_array().at(0);
  const JsonValue& runtime = *fetch.find("runtime_fetch");
  EXPECT_EQ(runtime.find("earth2_ensemble")->to_string(), R"({"member":3})");
  EXPECT_EQ(runtime.find("planned_family_aliases"), nullptr);
  const JsonValue& input = *fetch.find("input_fetch");
  EXPECT_TRUE(input.find("source_override")->is_null());
  EXPECT_EQ(input.find("planned_family_aliases"), nullptr);
  EXPECT_EQ(input.find("request")->to_string(),
            R"({"cycle":{"date_yyyymmdd":"20240301","hour_utc":23},"forecast_hour":0,"model":"Hrrr","product":"sfc"})");

  const JsonValue& chicago = domains[1];
  EXPECT_EQ(chicago.find("attempt_manifest_path"), nullptr);
  EXPECT_TRUE(chicago.find("direct")->is_null());
  EXPECT_EQ(chicago.find("domain")->find("bounds")->to_string(), "[-89.0,null,41.0,42.6]");
  const JsonValue& windowed = *chicago.find("windowed");
  EXPECT_EQ(windowed.find("blockers")->to_string(), R"([{"product":"Qpf1h","reason":"hour 0 has no window"}])");
  EXPECT_EQ(windowed.find("products")->to_string(), "[]");
  const JsonValue& hour_fetch = windowed.find("shared_timing")->find("surface_hour_fetches")->as_array().at(0);
  // A fetch without an input-fetch record has no "input_fetch".
  EXPECT_EQ(hour_fetch.find("input_fetch"), nullptr);
  EXPECT_EQ(chicago.find("summary")->find("windowed_blocker_count")->to_string(), "1");
}

TEST(RenderMapsReport, FailuresFailTheWholeReport) {
  MultiDomainRenderReport bad_path = report_of_two();
  bad_path.domains[1].output_paths = {std::filesystem::path("/out/\xff.png")};
  auto a = serialize_render_maps_report(bad_path);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "path contains invalid UTF-8 characters");
  MultiDomainRenderReport bad_root = report_of_two();
  bad_root.cache_root = "/c\xc3";
  EXPECT_EQ(serialize_render_maps_report(bad_root).error().message(), "path contains invalid UTF-8 characters");
  MultiDomainRenderReport huge = report_of_two();
  huge.domains[0].total_ms = static_cast<core::DurationMs>(1) << 64;
  EXPECT_EQ(serialize_render_maps_report(huge).error().message(), "number out of range");
  EXPECT_EQ(serialize_hour_run_report({}).value().to_string(), "[]");
  EXPECT_EQ(prepare_model_data_schema_id().as_string(), "velmor.prepare_model_data.v1");
}

}  // namespace
}  // namespace velmor::python
