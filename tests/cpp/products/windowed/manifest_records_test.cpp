/*
 * Checks how the fetch records scattered over a batch report are gathered: once merged into a
 * single list for the whole report, and once as the keys belonging to one product. The reports are
 * built in memory by small helpers, and nothing is fetched.
 */
#include "velmor/products/windowed/manifest_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::products {
namespace {

// The tests use the URL as a label that tells which list a record came from, since records with
// equal keys could not be told apart otherwise.
InputFetchRecord record(std::string key, std::string url = "") {
  InputFetchRecord r;
  r.fetch_key = std::move(key);
  r.resolved_url = std::move(url);
  return r;
}
WindowedFetchRecord hourly(std::uint16_t hour, std::string key, std::string url = "") {
  WindowedFetchRecord r;
  r.forecast_hour = hour;
  r.record = record(std::move(key), std::move(url));
  return r;
}
// Pads the hour to three digits, 7 to f007 and 12 to f012, so that text order is hour order. This
// holds for hours 0 to 99.
std::string key_of(int hour) {
  return "hrrr:20240101:06z:f" + std::string(hour < 10 ? "00" : "0") + std::to_string(hour) + ":sfc->sfc";
}

TEST(WindowedManifestRecords, InputFetchesByKeyTheFirstOfAKeyKept) {
  WindowedRenderReport report;
  WindowedBatchSummary& s = report.summary;
  // Key 12 is in both geometry and surface, 7 in surface and UH, 3 in UH and wind. The earlier
  // list wins each time, the empty key is dropped, and the result is sorted by key.
  s.geometry_input_fetch = record(key_of(12), "geometry");
  s.surface_hour_fetches = {hourly(12, key_of(12), "apcp"), hourly(7, key_of(7), "apcp"), hourly(8, "", "no key")};
  s.uh_hour_fetches = {hourly(7, key_of(7), "uh"), hourly(3, key_of(3), "uh")};
  s.wind_hour_fetches = {hourly(3, key_of(3), "wind")};
  s.temp_hour_fetches = {hourly(1, "hrrr:20240101:06z:f001:sfc->sfc:longer", "temp")};
  const std::vector<InputFetchRecord> got = windowed_input_fetch_records(report);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const InputFetchRecord& r : got) seen.emplace_back(r.fetch_key, r.resolved_url);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"hrrr:20240101:06z:f001:sfc->sfc:longer", "temp"},
      {key_of(3), "uh"},
      {key_of(7), "apcp"},
      {key_of(12), "geometry"},
  };
  EXPECT_EQ(seen, want);
}

TEST(WindowedManifestRecords, ArtifactKeysAreItsFamilysFetchesOfItsHours) {
  WindowedRenderReport report;
  WindowedBatchSummary& s = report.summary;
  s.geometry_input_fetch = record(key_of(12));
  // Filled from hour 12 down to 6, so the wanted keys below show that the report's order is kept
  // and not that of the product's hours. Hour 6 must be left out.
  for (int h = 12; h >= 6; --h) s.surface_hour_fetches.push_back(hourly(std::uint16_t(h), key_of(h)));
  s.surface_hour_fetches.push_back(hourly(9, key_of(9)));  // a repeated key once
  s.surface_hour_fetches.push_back(hourly(10, ""));        // no key
  // A key unlike that of surface hour 12 proves which family's list was read.
  s.uh_hour_fetches = {hourly(12, "hrrr:uh-only-key")};

  struct Case {
    WindowedProduct kind;
    std::vector<std::uint16_t> hours;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {WindowedProduct::Qpf6h,
       {7, 8, 9, 10, 11, 12},
       {key_of(12), key_of(11), key_of(10), key_of(9), key_of(8), key_of(7)}},
      {WindowedProduct::Uh25km1h, {12}, {"hrrr:uh-only-key"}},
      {WindowedProduct::QpfTotal, {}, {}},
      {WindowedProduct::Temp2m0to24hMax, {12}, {}},
  };
  for (const Case& c : cases) {
    WindowedRenderRecord product;
    product.kind = c.kind;
    product.hours = c.hours;
    EXPECT_EQ(windowed_artifact_fetch_keys(report, product), c.want) << windowed_product_slug(c.kind);
  }
}

}  // namespace
}  // namespace velmor::products
