#include "velmor/python/cli/run_outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::python::cli {
namespace {

TEST(RunOutcome, PointSeriesWithoutASingleValueGivesItsFirstBlocker) {
  struct Case {
    std::string report;
    std::optional<std::string> blocker;
  };
  for (const Case& c : std::vector<Case>{
           // Every variable keeps its key with null: nothing was sampled.
           {R"({"hours":[{"forecast_hour":0,"values":{"mslp_hpa":null,"temperature_2m_c":null}}],
                "blockers":[{"forecast_hour":0,"reason":"point (50.0, 10.0) is outside the hrrr grid"},
                            {"forecast_hour":1,"reason":"later"}]})",
            "point (50.0, 10.0) is outside the hrrr grid"},
           // One value in one hour is a series.
           {R"({"hours":[{"values":{"a":null}},{"values":{"a":null,"b":1005.2}}],
                "blockers":[{"reason":"missing GRIB message for selector x"}]})",
            std::nullopt},
           // Nothing sampled and no cause listed: no cause to give.
           {R"({"hours":[{"values":{"a":null}}]})", std::nullopt},
           {R"([1])", std::nullopt},
       }) {
    EXPECT_EQ(point_timeseries_nothing_produced(c.report), c.blocker) << c.report;
  }
}

TEST(RunOutcome, ACauseOfOnly404sNamesTheRunFirst) {
  const std::string nomads_404 =
      "download client error: all sources failed for hrrr f000: nomads: HTTP error: x: "
      "status code 404";
  struct Case {
    std::string report;
    std::optional<std::string> said;
  };
  for (const Case& c : std::vector<Case>{
           // A render-maps lane names its run beside its blockers.
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Hrrr","date_yyyymmdd":"20240302",
                "cycle_utc":12,"forecast_hour":0,"source":"Nomads","blockers":[{"reason":")" +
                nomads_404 + R"("}]}}]})",
            "hrrr 12z run of 20240302 not found on nomads (HTTP 404): " + nomads_404},
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Gfs","date_yyyymmdd":"20240302",
                "cycle_utc":6,"forecast_hour":12,"source":"Aws","blockers":[{"reason":"x: status code 404"}]}}]})",
            "gfs 06z run of 20240302 f012 not found on aws (HTTP 404): x: status code 404"},
           // Another answer among the 404s, or a 4040, is told as it stands.
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Hrrr","date_yyyymmdd":"20240302",
                "cycle_utc":12,"source":"Nomads","blockers":[{"reason":"a: status code 404 | b: status code 503"}]}}]})",
            "a: status code 404 | b: status code 503"},
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Hrrr","date_yyyymmdd":"20240302",
                "cycle_utc":12,"source":"Nomads","blockers":[{"reason":"a: status code 4040"}]}}]})",
            "a: status code 4040"},
           // Without the run named there is nothing to add.
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"blockers":[{"reason":"a: status code 404"}]}}]})",
            "a: status code 404"},
       }) {
    EXPECT_EQ(render_maps_nothing_produced(c.report), c.said) << c.report;
  }
  // prepare-data names the run at the top and no source when every source was tried; a point
  // series in its "run" record, with the hour of the blocker.
  EXPECT_EQ(prepare_data_nothing_produced(R"({"prepared_count":0,"model":"Hrrr","date_yyyymmdd":"20240302",
              "cycle_utc":12,"source":null,"errors":[{"forecast_hour":0,"error":"a: status code 404"}]})"),
            "hrrr 12z run of 20240302 not found on any source (HTTP 404): a: status code 404");
  EXPECT_EQ(point_timeseries_nothing_produced(R"({"run":{"model":"Hrrr","date_yyyymmdd":"20240302","cycle_utc":13,
              "source":"Nomads"},"hours":[{"values":{"a":null}}],
              "blockers":[{"forecast_hour":3,"reason":"a: status code 404"}]})"),
            "hrrr 13z run of 20240302 f003 not found on nomads (HTTP 404): a: status code 404");
}

TEST(RunOutcome, PartialRunsNameWhatTheyLeftOut) {
  // Maps: a blocker of any lane, windowed products by the slug the user wrote, each once.
  EXPECT_EQ(render_maps_left_out(R"({"domains": [{"domain": {"slug": "conus"}, "summary": {"output_count": 1},
      "windowed": {"blockers": [{"product": "Qpf6h", "reason": "6-h QPF requires forecast hour >= 6"}]},
      "derived": {"blockers": [{"recipe_slug": "sbcape", "reason": "no pressure file"},
                               {"recipe_slug": "sbcape", "reason": "no pressure file"}]}}]})"),
            (std::vector<std::string>{"sbcape not drawn: no pressure file",
                                      "qpf_6h not drawn: 6-h QPF requires forecast hour >= 6"}));
  // With two domains each line says where.
  EXPECT_EQ(render_maps_left_out(R"({"domains": [{"domain": {"slug": "conus"}},
      {"domain": {"slug": "southern_plains"}, "direct": {"blockers": [{"recipe_slug": "a", "reason": "b"}]}}]})"),
            (std::vector<std::string>{"a not drawn in southern_plains: b"}));
  EXPECT_EQ(prepare_data_left_out(R"({"prepared_count": 1, "errors": [
      {"requested_product": "sfc", "forecast_hour": 7, "error": "HTTP 404"},
      {"requested_product": "x", "skipped": true, "error": "not a file"}]})"),
            (std::vector<std::string>{"sfc f007 not prepared: HTTP 404"}));
  // A point series: each hour without a value, then the other causes with their hours.
  EXPECT_EQ(point_timeseries_left_out(R"({"hours": [
      {"forecast_hour": 6, "values": {"a": 1.0, "b": null}},
      {"forecast_hour": 7, "values": {"a": null, "b": null}},
      {"forecast_hour": 8, "values": {"a": 2.0, "b": null}},
      {"forecast_hour": 9, "values": {"a": 2.0, "b": null}},
      {"forecast_hour": 11, "values": {"a": 2.0, "b": null}}],
      "blockers": [{"forecast_hour": 6, "reason": "no b"}, {"forecast_hour": 7, "reason": "HTTP 404"},
                   {"forecast_hour": 8, "reason": "no b"}, {"forecast_hour": 9, "reason": "no b"},
                   {"forecast_hour": 11, "reason": "no b"}]})"),
            (std::vector<std::string>{"f007 has no values: HTTP 404", "no b (f006, f008-f009, f011)"}));
  EXPECT_TRUE(render_maps_left_out("not json").empty());
}

TEST(RunOutcome, ANetworkFailureIsToldFirstAsTheHost) {
  EXPECT_EQ(network_failure_text("download client error: all sources failed for hrrr f001: nomads: HTTP error: HTTP "
                                 "request failed for http://127.0.0.1:9/files/a.grib2: Failed to connect to 127.0.0.1"),
            "could not reach http://127.0.0.1:9\n  download client error: all sources failed for hrrr f001: nomads: "
            "HTTP error: HTTP request failed for http://127.0.0.1:9/files/a.grib2: Failed to connect to 127.0.0.1");
  EXPECT_EQ(network_failure_text("listing failed: could not reach http://bucket.invalid: Could not resolve host"),
            "could not reach http://bucket.invalid\n  listing failed: could not reach http://bucket.invalid: Could "
            "not resolve host");
  // A 404 is an answer, and the run search names its hosts itself.
  EXPECT_EQ(network_failure_text("HTTP request failed for http://h/x: status code 404"), std::nullopt);
  EXPECT_EQ(network_failure_text("no working source found for model 'hrrr' while probing latest availability: "
                                 "nomads unreachable (could not reach http://h: Failed to connect)"),
            std::nullopt);
}

}  // namespace
}  // namespace velmor::python::cli
