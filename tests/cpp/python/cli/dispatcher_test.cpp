#include "velmor/python/cli/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/python/cli/domain_listing.hpp"

namespace velmor::python::cli {
namespace {

using Words = std::vector<std::string>;

// A run with handlers that record what they got and answer a fixed report.
struct CliRun {
  std::string out;
  std::vector<std::string> calls;
  CliOutcome outcome;
};

CliRun run(Words words) {
  CliRun r;
  CliHandlers h;
  h.prepare_model_data = [&](const PrepareModelDataRequestJson& req) -> HandlerResult {
    r.calls.push_back("prepare:" + req.date_yyyymmdd.value_or(""));
    return std::string(R"({"ok":true})");
  };
  h.render_maps = [&](const RenderMapsRequestJson& req) -> HandlerResult {
    r.calls.push_back("maps");
    if (!req.date_yyyymmdd) return std::unexpected(HandlerError::value("render-maps request requires date_yyyymmdd"));
    return std::string("{}");
  };
  h.render_glm_lightning = [&](const RenderGlmLightningRequestJson&) -> HandlerResult {
    r.calls.push_back("lightning");
    return std::string("{}");
  };
  h.render_goes_satellite = [&](const RenderGoesSatelliteRequestJson&) -> HandlerResult {
    r.calls.push_back("satellite");
    return std::unexpected(HandlerError::runtime("no scan"));
  };
  h.sample_point_timeseries = [&](const SamplePointTimeseriesRequestJson&) -> HandlerResult {
    r.calls.push_back("points");
    return std::string("{}");
  };
  words.insert(words.begin(), "velmor");
  r.outcome = run_cli(words, h, [&](std::string_view t) { r.out += t; });
  return r;
}

std::string error_of(const CliRun& r) { return std::get<std::string>(r.outcome.value); }

TEST(Dispatcher, HelpVersionAndUsage) {
  // A missing command is a usage error: the one line names the commands, nothing is printed.
  CliRun bare = run({});
  EXPECT_EQ(bare.out, "");
  ASSERT_TRUE(bare.outcome.failed());
  EXPECT_EQ(bare.outcome.failure_code, 2);
  EXPECT_EQ(error_of(bare),
            "missing command; expected one of capabilities, list-domains, prepare-data, render-maps, "
            "render-lightning, render-satellite or sample-point-timeseries (velmor --help shows the usage)");
  EXPECT_EQ(run({"--help", "render-maps"}).out, top_usage_text());  // word 1 decides alone
  EXPECT_EQ(run({"-V", "whatever", "--x"}).out, "velmor 0.5.11\n");
  EXPECT_EQ(run({"version"}).out, version_text());
  // The help scan also sees option values; nothing runs.
  CliRun lightning_help = run({"render-lightning", "--label", "-h"});
  EXPECT_TRUE(lightning_help.out.starts_with("USAGE:\n  velmor render-lightning [--domain california]"));
  EXPECT_TRUE(lightning_help.calls.empty());
  EXPECT_EQ(std::get<int>(lightning_help.outcome.value), 0);
  CliRun satellite_help = run({"satellite", "--help"});
  EXPECT_NE(satellite_help.out.find("Default ABI source: NOAA noaa-goes18 / ABI-L2-CMIPC."), std::string::npos);
  // capabilities prints its usage when asked for help, in any place, and the document otherwise.
  for (Words words : {Words{"capabilities", "--help"}, Words{"capabilities", "x", "-h"}}) {
    CliRun caps_help = run(words);
    EXPECT_EQ(caps_help.out.substr(0, 30), "USAGE:\n  velmor capabilities\n\n");
    EXPECT_EQ(std::get<int>(caps_help.outcome.value), 0);
  }
  CliRun caps = run({"capabilities"});
  EXPECT_TRUE(caps.out.starts_with("{\n  \"agent_api\": \"velmor-agent-v1\""));
  EXPECT_TRUE(caps.out.ends_with("}\n"));
  // A word it does not take is refused, as every command refuses one.
  CliRun extra = run({"capabilities", "extra"});
  EXPECT_EQ(std::get<std::string>(extra.outcome.value),
            "unknown capabilities option 'extra'; capabilities takes no options");
  EXPECT_EQ(extra.out, "");
  // Top usage is 15 lines.
  EXPECT_EQ(std::count(top_usage_text().begin(), top_usage_text().end(), '\n'), 15);
}

TEST(Dispatcher, CommandsAliasesAndFailures) {
  for (std::string word : {"prepare-data", "prepare-model-data", "fetch"}) {
    CliRun r = run({word, "--date", "20240501"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"prepare:20240501"})) << word;
    EXPECT_EQ(r.out, "{\"ok\":true}\n");
  }
  for (std::string word : {"render-maps", "render-map"}) EXPECT_EQ(run({word, "--date", "1"}).calls[0], "maps");
  for (std::string word : {"render-lightning", "render-glm-lightning", "lightning"})
    EXPECT_EQ(run({word}).calls[0], "lightning");
  for (std::string word : {"sample-point-timeseries", "point-timeseries", "meteogram-data"})
    EXPECT_EQ(run({word}).calls[0], "points");

  struct Case {
    Words words;
    std::string error;
  } cases[] = {
      {{"x"},
       "unknown command 'x'; expected one of capabilities, list-domains, prepare-data, render-maps, render-lightning, "
       "render-satellite or sample-point-timeseries (velmor --help shows the usage)"},
      {{"Render-maps"},
       "unknown command 'Render-maps' (did you mean `render-maps`?); expected one of capabilities, list-domains, "
       "prepare-data, render-maps, render-lightning, render-satellite or sample-point-timeseries (velmor --help "
       "shows the usage)"},
      {{"rendermaps"},
       "unknown command 'rendermaps' (did you mean `render-maps`?); expected one of capabilities, list-domains, "
       "prepare-data, render-maps, render-lightning, render-satellite or sample-point-timeseries (velmor --help "
       "shows the usage)"},
      {{"render-maps"}, "missing --date YYYYMMDD (the run's date)"},
      {{"satellite"}, "no scan"},
      {{"satellite", "--bogus"}, "unknown render-satellite option '--bogus'"},
      {{"prepare-data", "--cycle"}, "--cycle requires a value"},
      {{"domains", "--kind", "--limit"},
       "unsupported domain kind '__limit'; expected one of country, region, metro or route"},
      {{"list-domains", "metro"}, "unknown list-domains option 'metro'"},
  };
  for (const auto& c : cases) {
    CliRun r = run(c.words);
    ASSERT_TRUE(r.outcome.failed()) << c.error;
    EXPECT_EQ(error_of(r), c.error);
    EXPECT_EQ(r.out, "");  // a failed command prints nothing on standard output
  }
}

// A run that drew nothing fails with its first blocker and still names every other product it
// left out, each once: the one the request alone ruled out is not hidden behind the blocker of
// the others, and the product whose cause is the failure line is not said twice.
TEST(Dispatcher, AFailedRunNamesEveryProductItLeftOut) {
  CliHandlers h;
  h.render_maps = [](const RenderMapsRequestJson&) -> HandlerResult {
    return std::string(R"({"domains": [{"domain": {"slug": "conus"}, "summary": {"output_count": 0},
        "derived": {"blockers": [{"recipe_slug": "sbcape", "reason": "no pressure file"}]},
        "windowed": {"blockers": [{"product": "Qpf6h", "reason": "6-h QPF requires forecast hour >= 6"}]}}]})");
  };
  std::string out;
  const CliOutcome o = run_cli(Words{"velmor", "render-maps", "--date", "20240501", "--product", "sbcape,qpf_6h"}, h,
                               [&](std::string_view t) { out += t; });
  ASSERT_FALSE(o.failed());
  EXPECT_EQ(std::get<int>(o.value), 1);
  EXPECT_EQ(o.note, "no pressure file");
  EXPECT_EQ(o.notes, (std::vector<std::string>{"qpf_6h not drawn: 6-h QPF requires forecast hour >= 6"}));
  EXPECT_FALSE(out.empty());  // the report is still printed
}

// A point the series refuses is told by the option the user typed.
TEST(Dispatcher, APointOutOfRangeNamesItsOption) {
  for (const auto& [said, told] : {std::pair{"latitude nan is outside -90..90", "--lat nan is outside -90..90"},
                                   std::pair{"longitude 400 is outside -180..360", "--lon 400 is outside -180..360"}}) {
    CliHandlers h;
    h.sample_point_timeseries = [&](const SamplePointTimeseriesRequestJson&) -> HandlerResult {
      return std::unexpected(HandlerError::value(said));
    };
    const CliOutcome o =
        run_cli(Words{"velmor", "sample-point-timeseries", "--lat", "1", "--lon", "2"}, h, [](std::string_view) {});
    ASSERT_TRUE(o.failed());
    EXPECT_EQ(std::get<std::string>(o.value), told);
    EXPECT_EQ(o.failure_code, 2);
  }
}

TEST(Dispatcher, ListDomainsMatchesTheDocument) {
  CliRun r = run({"list-domains", "--kind", "metro", "--limit", "+3"});
  EXPECT_EQ(r.out, *list_domains_document(std::string("metro"), 3) + "\n");
  auto parsed = core::JsonValue::parse(r.out);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("count")->as_uint(), 3u);
  EXPECT_EQ(error_of(run({"list-domains", "--limit", "-1"})),
            "invalid --limit value '-1': expected a whole number, 0 or more");
  EXPECT_EQ(error_of(run({"list-domains", "--kind"})),
            "--kind requires a value; expected one of country, region, metro or route");
}

}  // namespace
}  // namespace velmor::python::cli
