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
           // The hour before the first, read for its hourly differences, is not what was asked.
           {R"({"hours":[{"forecast_hour":7,"values":{"a":null}}],
                "blockers":[{"forecast_hour":6,"reason":"missing GRIB message for selector x"},
                            {"forecast_hour":7,"reason":"no f007"}]})",
            "no f007"},
           // Nothing sampled and no cause listed: no cause to give.
           {R"({"hours":[{"values":{"a":null}}]})", std::nullopt},
           {R"([1])", std::nullopt},
       }) {
    EXPECT_EQ(point_timeseries_nothing_produced(c.report), c.blocker) << c.report;
  }
}

// The download layer's account of a fetch that every source failed, as a prepare-data report
// holds it: two sources without the file, two behind a port where nothing listens.
const std::string kNomadsUrl =
    "http://localhost:46445/files/nomads/pub/data/nccf/com/hrrr/prod/hrrr.20261216/conus/hrrr.t13z.wrfsfcf07.grib2";
const std::string kAwsUrl = "http://127.0.0.1:46445/files/aws-hrrr/hrrr.20261216/conus/hrrr.t13z.wrfsfcf07.grib2";
const std::string kGoogleUrl = "http://127.0.0.1:41625/files/google-hrrr/hrrr.20261216/conus/hrrr.t13z.wrfsfcf07.grib2";
const std::string kAzureUrl = "http://127.0.0.1:41625/files/azure-hrrr/hrrr.20261216/conus/hrrr.t13z.wrfsfcf07.grib2";
const std::string kRefused = "Failed to connect to 127.0.0.1 port 41625 after 0 ms: Couldn't connect to server";

std::string not_found(const std::string& url) {
  return "HTTP error: HTTP request failed for " + url + ": " + url + ": status code 404";
}
std::string refused(const std::string& url) { return "HTTP error: HTTP request failed for " + url + ": " + kRefused; }

std::string prepare_report(const std::string& error) {
  return R"({"prepared_count":0,"model":"Hrrr","date_yyyymmdd":"20261216","cycle_utc":13,"source":null,
             "errors":[{"forecast_hour":7,"requested_product":"2m_temperature_10m_winds","error":")" +
         error + R"("}]})";
}

TEST(RunOutcome, AFetchEverySourceFailedIsToldInOneShortLineAndTheDetailBelow) {
  const std::string all = "download client error: all sources failed for hrrr f007: ";
  struct Case {
    std::string what, error, first;
  };
  const std::vector<Case> cases = {
      {"missing and unreachable",
       all + "nomads: " + not_found(kNomadsUrl) + " | aws: " + not_found(kAwsUrl) +
           " | google: " + refused(kGoogleUrl) + " | azure: " + refused(kAzureUrl),
       "hrrr 13z run of 20261216 f007 not found (nomads, aws: HTTP 404; google, azure unreachable)"},
      {"another answer",
       all + "nomads: HTTP error: HTTP request failed for " + kNomadsUrl + ": " + kNomadsUrl +
           ": status code 503 | aws: " + not_found(kAwsUrl),
       "hrrr 13z run of 20261216 f007 not fetched (nomads: HTTP 503; aws: HTTP 404)"},
      {"nothing answered",
       all + "google: " + refused(kGoogleUrl) +
           " | azure: HTTP error: could not reach http://127.0.0.1:41625: " + kRefused,
       "hrrr 13z run of 20261216 f007 not fetched: could not reach http://127.0.0.1:41625 (google, azure "
       "unreachable)"},
      {"a failure of its own kind", all + "nomads: GRIB2 parse error: truncated section 7 | aws: " + not_found(kAwsUrl),
       "hrrr 13z run of 20261216 f007 not fetched (nomads: GRIB2 parse error; aws: HTTP 404)"},
  };
  for (const Case& c : cases) {
    auto said = prepare_data_nothing_produced(prepare_report(c.error));
    ASSERT_TRUE(said) << c.what;
    const std::string first = said->substr(0, said->find('\n'));
    EXPECT_EQ(first, c.first) << c.what;
    // Below it, a line for each source in its order, each URL once in all the lines.
    std::vector<std::string> lines;
    for (std::size_t at = said->find('\n'); at != std::string::npos;) {
      const std::size_t next = said->find('\n', at + 1);
      lines.push_back(said->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
      at = next;
    }
    std::size_t notes = 1;
    for (std::size_t at = c.error.find(" | "); at != std::string::npos; at = c.error.find(" | ", at + 1)) ++notes;
    ASSERT_EQ(lines.size(), notes) << c.what << "\n" << *said;
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("  ")) << line;
    for (const std::string& url : {kNomadsUrl, kAwsUrl, kGoogleUrl, kAzureUrl}) {
      const std::size_t once = said->find(url);
      if (once != std::string::npos) {
        EXPECT_EQ(said->find(url, once + 1), std::string::npos) << url;
      }
    }
  }
  // The missing-and-unreachable case whole.
  EXPECT_EQ(prepare_data_nothing_produced(prepare_report(cases[0].error)),
            cases[0].first + "\n  nomads: " + kNomadsUrl + ": status code 404\n  aws: " + kAwsUrl +
                ": status code 404\n  google: " + kGoogleUrl + ": " + kRefused + "\n  azure: " + kAzureUrl + ": " +
                kRefused);
  // A lane says what it was doing on the line after the first; a point series names the run in
  // its "run" record.
  EXPECT_EQ(render_maps_nothing_produced(
                R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Hrrr","date_yyyymmdd":"20261216",
                "cycle_utc":13,"forecast_hour":7,"source":"Nomads","blockers":[{"reason":"direct fetch failed for )"
                R"(canonical family 'sfc' from Nomads: )" +
                all + "nomads: " + not_found(kNomadsUrl) + R"("}]}}]})"),
            "hrrr 13z run of 20261216 f007 not found (nomads: HTTP 404)\n  the sfc fields the maps need could not be "
            "fetched from nomads\n  nomads: " +
                kNomadsUrl + ": status code 404");
  EXPECT_EQ(point_timeseries_nothing_produced(R"({"run":{"model":"Hrrr","date_yyyymmdd":"20261216","cycle_utc":13},
              "hours":[{"forecast_hour":7,"values":{"a":null}}],"blockers":[{"forecast_hour":7,"reason":")" +
                                              all + "aws: " + not_found(kAwsUrl) + R"("}]})"),
            "hrrr 13z run of 20261216 f007 not found (aws: HTTP 404)\n  aws: " + kAwsUrl + ": status code 404");
  // A partial run names the hour in the first line alone.
  EXPECT_EQ(prepare_data_left_out(R"({"prepared_count":1,"model":"Hrrr","date_yyyymmdd":"20261216","cycle_utc":13,
              "errors":[{"forecast_hour":7,"requested_product":"sfc","error":")" +
                                  cases[0].error + R"("}]})"),
            std::vector<std::string>{"sfc f007 not prepared: " + cases[0].first});
  // A command that failed outright, on a host it could not reach, is told so too.
  EXPECT_EQ(network_failure_text(all + "google: " + refused(kGoogleUrl)),
            "hrrr f007 not fetched: could not reach http://127.0.0.1:41625 (google unreachable)\n  google: " +
                kGoogleUrl + ": " + kRefused);
}

TEST(RunOutcome, ACauseOfOnly404sNamesTheRunFirst) {
  struct Case {
    std::string report;
    std::optional<std::string> said;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Gfs","date_yyyymmdd":"20240302",
                "cycle_utc":6,"forecast_hour":12,"source":"Aws","blockers":[{"reason":"x: status code 404"}]}}]})",
            "gfs 06z run of 20240302 f012 not found on aws (HTTP 404): x: status code 404"},
           // A URL the request and the client both name is named once.
           {R"({"domains":[{"summary":{"output_count":0},"direct":{"model":"Gfs","date_yyyymmdd":"20240302",
                "cycle_utc":6,"source":"Aws","blockers":[{"reason":"HTTP error: HTTP request failed for http://h/a: )"
            R"(http://h/a: status code 404"}]}}]})",
            "gfs 06z run of 20240302 not found on aws (HTTP 404): http://h/a: status code 404"},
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
  EXPECT_EQ(
      network_failure_text("HTTP error: HTTP request failed for http://127.0.0.1:9/files/a.grib2: Failed to "
                           "connect to 127.0.0.1"),
      "could not reach http://127.0.0.1:9\n  HTTP error: HTTP request failed for http://127.0.0.1:9/files/a.grib2: "
      "Failed to connect to 127.0.0.1");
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
