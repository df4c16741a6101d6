// The point time-series request record and the two point reports: the reader's aliases,
// duplicates and point forms, the runner's hour, point and method rules, and the report layout
// read back by Python's json (loads, then dumps with indent=2, must give the same text).
#include "velmor/python/point_timeseries_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../python_dumps.hpp"

namespace velmor::python {
namespace {

using products::PointHourValues;

TEST(PointRequest, ReadsAliasesPointsAndRefusesDuplicates) {
  // The point wins over the separate lat and lon, so 1 and 2 are ignored. `fhour_start` and
  // `forecastHourEnd` are aliases of the range's two ends, and a range wins over the single
  // `forecast_hour`: 3 to 5 gives 3, 4, 5 and the 9 is dropped.
  auto r = parse_sample_point_timeseries_request(
      R"({"date":"20240301","point":[40.5,-105],"lat":1,"lon":2,"fhour_start":3,"forecastHourEnd":5,"forecast_hour":9})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->date_yyyymmdd, std::optional<std::string>("20240301"));
  EXPECT_EQ(*point_request_point(*r), (core::GeoPoint{40.5, -105.0}));
  EXPECT_EQ(*point_request_hours(*r), (std::vector<std::uint16_t>{3, 4, 5}));
  auto obj = parse_sample_point_timeseries_request(R"({"point":{"lat_deg":40.5,"lon_deg":-105}})");
  ASSERT_TRUE(obj);
  // The object form and the array form must read to the same point.
  EXPECT_EQ(obj->point, r->point);
  // The reader accepts half a position. Only point_request_point, which needs both halves or a
  // point, refuses it, so callers must check that result too.
  auto lat_only = parse_sample_point_timeseries_request(R"({"lat":40})");
  ASSERT_TRUE(lat_only);
  EXPECT_EQ(lat_only->lat, std::optional<double>(40.0));
  EXPECT_EQ(point_request_point(*lat_only).error(),
            "sample-point-timeseries request requires point={lat_deg,lon_deg} or lat/lon");
  for (const char* bad : {R"({"forecastHourStart":1,"forecast_hour_start":2})", R"({"point":{"lat_deg":40.5}})",
                          R"({"point":[1,2,3]})", R"("text")"}) {
    auto e = parse_sample_point_timeseries_request(bad);
    ASSERT_FALSE(e) << bad;
    SCOPED_TRACE(e.error().message());
  }
  // The alias and the main name fill one field, so giving both is a duplicate even though the keys
  // differ. The message uses the main name.
  EXPECT_NE(parse_sample_point_timeseries_request(R"({"forecastHourStart":1,"forecast_hour_start":2})")
                .error()
                .message()
                .find("`forecast_hour_start`"),
            std::string::npos);
  EXPECT_NE(parse_sample_point_timeseries_request(R"({"point":{"lat_deg":40.5}})").error().message().find("lon_deg"),
            std::string::npos);
  EXPECT_NE(parse_sample_point_timeseries_request(R"({"point":[1]})")
                .error()
                .message()
                .find("struct GeoPoint with 2 elements"),
            std::string::npos);
  EXPECT_NE(parse_sample_point_timeseries_request(R"("text")")
                .error()
                .message()
                .find("struct SamplePointTimeseriesRequestJson"),
            std::string::npos);
}

// Parsing succeeds for each hour case here; the hour rules are applied later by
// point_request_hours.
TEST(PointRequest, HoursAndMethods) {
  struct Case {
    const char* json;
    // Holds nullopt where the hours must be refused.
    std::optional<std::vector<std::uint16_t>> hours;
  };
  std::vector<std::uint16_t> all;
  // With nothing given, the range is 0 to 48 with both ends included, 49 hours.
  for (std::uint16_t h = 0; h <= 48; ++h) all.push_back(h);
  // A list is sorted and freed of repeats, so 6, 3, 6 gives 3, 6. An empty list counts as not
  // given and falls back to the range, here 0 to 1. A start of 60 meets the default end of 48 and
  // is refused.
  for (const Case& c :
       std::vector<Case>{{"{}", all},
                         {R"({"forecast_hours":[6,3,6]})", std::vector<std::uint16_t>{3, 6}},
                         {R"({"forecast_hours":[],"forecast_hour_end":1})", std::vector<std::uint16_t>{0, 1}},
                         {R"({"forecast_hour_start":60})", std::nullopt}}) {
    auto r = parse_sample_point_timeseries_request(c.json);
    ASSERT_TRUE(r) << c.json;
    auto hours = point_request_hours(*r);
    if (c.hours) {
      EXPECT_EQ(*hours, *c.hours) << c.json;
    } else {
      EXPECT_EQ(hours.error(), "forecast_hour_start must be <= forecast_hour_end");
    }
  }
  using M = core::PointSampleMethod;
  // Case does not matter, and underscores and hyphens are interchangeable.
  for (auto [text, want] :
       {std::pair{"nearest", M::Nearest}, std::pair{"Nearest_Cell", M::Nearest}, std::pair{"idw", M::InverseDistance4},
        std::pair{"IDW4", M::InverseDistance4}, std::pair{"inverse-distance", M::InverseDistance4},
        std::pair{"Inverse_Distance_4", M::InverseDistance4}})
    EXPECT_EQ(*parse_point_sample_method(text), want) << text;
  // The refusal quotes the normalised text, with the underscore already turned into a hyphen. A
  // separator is not optional: `inverse_distance_4` is accepted above, but `inverse_distance4` is
  // not.
  EXPECT_EQ(
      parse_point_sample_method("inverse_distance4").error(),
      "unsupported point sample method 'inverse-distance4' (did you mean `inverse-distance-4`?); expected nearest or "
      "inverse-distance-4");
}

// The raw triple-quoted literal passes JSON backslashes on to json.loads unchanged, so the text
// must not hold three single quotes in a row. No output becomes an empty string, which cannot
// equal a report, so the comparison fails.
std::string round_trip(const std::string& text) {
  auto out = velmor::testing::python_dumps({"json.loads(r'''" + text + "''')"});
  return out.empty() ? std::string() : out.front();
}

// Hour 0 is complete. Hour 1 has no grid point, one value absent and one that is NaN, so the
// report has to print both kinds of missing value.
products::PointTimeseriesReport sample_report() {
  products::PointTimeseriesReport report;
  report.run = {"20240301", "sfc", core::SourceId::Nomads, core::ModelId::Hrrr, 12};
  report.point = {40.5, -105.25};
  report.variables = products::describe_point_variables(
      std::vector<products::PointVariable>{products::PointVariable::Temperature2mC, products::PointVariable::Hdw});
  PointHourValues h0;
  h0.forecast_hour = 0;
  h0.valid_time_utc = "2024-03-01T12:00:00Z";
  h0.grid_point = products::PointGridPoint{1234, 34, 1, 40.49, -105.26, 0.0001};
  h0.values = {{"hdw", 12.5}, {"temperature_2m_c", 3.25}};
  PointHourValues h1;
  h1.forecast_hour = 1;
  h1.valid_time_utc = "2024-03-01T13:00:00Z";
  h1.values = {{"hdw", std::nullopt}, {"temperature_2m_c", std::nan("")}};
  h1.missing = {"temperature_2m_c", "hdw"};
  report.hours = {h0, h1};
  report.total_ms = 7;
  return report;
}

// The round trip proves the spacing and number format, but json.loads also accepts NaN and Python
// keeps members in the order read. Null values and member order therefore need the separate checks
// on the text.
TEST(PointReports, SampleReportLayout) {
  auto report = sample_report();
  const std::string text = serialize_point_timeseries_report(report);
  EXPECT_EQ(round_trip(text), text);
  // No fetches and no blockers: both members left out; an hour without a grid point prints null.
  EXPECT_EQ(text.find("\"fetches\""), std::string::npos);
  EXPECT_EQ(text.find("\"blockers\""), std::string::npos);
  EXPECT_NE(text.find("\"grid_point\": null"), std::string::npos);
  // The value is finite in hour 0, so this null can only come from the NaN of hour 1, which JSON
  // has no way to write.
  EXPECT_NE(text.find("\"temperature_2m_c\": null"), std::string::npos);
  EXPECT_NE(text.find("\"method\": \"nearest\""), std::string::npos);
  EXPECT_NE(text.find("\"model\": \"Hrrr\""), std::string::npos);
  // The text ends at the closing brace, without a newline.
  EXPECT_EQ(text.back(), '}');
  // One entry in each list is enough to bring both members into the text; the blocker has no value
  // for its second field, so the round trip covers that form as well.
  report.fetches.push_back({1, "sfc", core::SourceId::Aws, "https://x/y", true, 10, 1, 2, 3, 0});
  report.blockers.push_back({1, std::nullopt, "missing GRIB message for selector total_precipitation_surface"});
  const std::string full = serialize_point_timeseries_report(report);
  EXPECT_EQ(round_trip(full), full);
  // The members must come in the order fetches, blockers, total_ms.
  EXPECT_LT(full.find("\"fetches\""), full.find("\"blockers\""));
  EXPECT_LT(full.find("\"blockers\""), full.find("\"total_ms\""));
}

TEST(PointReports, WarmReportLayout) {
  products::PointStoreWarmReport report;
  report.store_id = "hrrr:20240301:12:aws:-100.000:-90.000:30.000:40.000:f000-f006:temperature_2m_c";
  report.run = {"20240301", "sfc", core::SourceId::Aws, core::ModelId::Hrrr, 12};
  report.bounds = {-100, -90, 30, 40};
  report.variables =
      products::describe_point_variables(std::vector<products::PointVariable>{products::PointVariable::Temperature2mC});
  // Two hours are requested and one is loaded, so the report describes a store that is only partly
  // filled.
  report.requested_forecast_hours = {0, 6};
  report.loaded_forecast_hours = {0};
  report.grid_points = 25;
  report.memory_bytes_estimate = 500;
  const std::string text = serialize_point_store_warm_report(report);
  EXPECT_EQ(round_trip(text), text);
  // An empty fetch list is printed here, unlike in the sample report, which leaves the member out.
  // Empty blockers are left out of both.
  EXPECT_NE(text.find("\"fetches\": []"), std::string::npos);
  EXPECT_EQ(text.find("\"blockers\""), std::string::npos);
  // Bounds are written west first and north last, in the order the record is filled.
  EXPECT_LT(text.find("\"west_lon_deg\""), text.find("\"north_lat_deg\""));
}

}  // namespace
}  // namespace velmor::python
