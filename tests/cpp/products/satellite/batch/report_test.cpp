/*
 * Builds a batch report by hand and checks how it becomes JSON and reaches the disk. The small
 * builders feed each other: time, box and channel files go into the artifacts, and those into the
 * report, so that its keys, paths and times agree. The JSON is compared with the output of a
 * Python script, so a value changed here must change there too. The last test writes to real paths
 * under the temp folder.
 */
#include "velmor/products/satellite/batch/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "../goes_world.hpp"
#include "velmor/core/utc_time.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

// The result is dereferenced unchecked, so the arguments must form a real date and time. `nanos`
// counts nanoseconds: 200000000 is 0.2 s, while 123456000 needs six digits.
core::UtcDateTime at(unsigned h, unsigned m, unsigned s, std::uint32_t nanos = 0) {
  return *core::utc_date_time(2025, 5, 1, h, m, s, nanos);
}

constexpr ReportBounds kBox = {-127, -111, 30, 44.5};

// Channel 3 has an empty last-modified text and only channel 13 ends in true, so both forms of
// these members occur in one report.
ChannelFile channel_file(int channel) {
  char name[128];
  // The name carries the times that report() sets as fields: s20251211801172 is day 121 (1 May),
  // 18:01:17.2, and e20251211803545 is 18:03:54.5.
  std::snprintf(name, sizeof name, "OR_ABI-L2-CMIPC-M6C%02d_G18_s20251211801172_e20251211803545_c20251211804002.nc",
                channel);
  const std::string key = std::string("ABI-L2-CMIPC/2025/121/18/") + name;
  return {key,
          "https://noaa-goes18.s3.amazonaws.com/" + key,
          std::uint64_t(1000000 + channel),
          channel == 3 ? "" : "2025-05-01T18:04:01.000Z",
          "/cache/satellite/noaa-goes18/" + key,
          channel == 13};
}

SatelliteArtifact artifact(const std::string& product, const std::string& title, const std::string& kind,
                           std::optional<std::uint8_t> band, std::vector<std::string> keys) {
  SatelliteArtifact a;
  a.product = product;
  a.title = title;
  a.kind = kind;
  a.band = band;
  a.satellite = "G18";
  a.scan_time_utc = a.product_time_utc = at(18, 1, 17, 200000000);
  a.domain = "pacific_southwest";
  a.domain_label = "Pacific Southwest";
  a.bounds = kBox;
  a.resolution = band ? "2 km ABI native" : "mixed ABI native channels";
  a.png_path = "/out/satellite/g18/pacific_southwest/20250501T180117Z/" + product + ".png";
  a.source_keys = std::move(keys);
  a.generated_at_utc = at(18, 7, 0);
  // The corners run clockwise from the north-west, while kBox lists west, east, south, north.
  a.mapbox_overlay = {"image", kBox, {{{-127, 44.5}, {-111, 44.5}, {-111, 30}, {-127, 30}}}, 0.78, a.scan_time_utc};
  a.timing_ms = 842;
  return a;
}

// The report of one CONUS scan with GeoColor and band 13, or its skipped form.
SatelliteBatchReport report(bool skipped) {
  SatelliteBatchReport r;
  r.skipped = skipped;
  r.generated_at_utc = at(18, 7, 1, 123456000);
  r.satellite = "G18";
  r.source_bucket = "noaa-goes18";
  r.abi_product = "ABI-L2-CMIPC";
  r.abi_sector = "conus";
  r.scan_id = "G18_ABI-L2-CMIPC_20250501T180117Z";
  r.scan_time_utc = at(18, 1, 17, 200000000);
  r.scan_end_time_utc = at(18, 3, 54, 500000000);
  r.domain = "pacific_southwest";
  r.domain_label = "Pacific Southwest";
  r.bounds = kBox;
  r.width = 1400;
  r.height = 1100;
  r.products = {"goes_geocolor", "goes_abi_band_13"};
  // The artifacts below index into this order: 0 to 2 are channels 1 to 3, and 3 is channel 13.
  for (int c : {1, 2, 3, 13}) r.source_keys.push_back(channel_file(c).key);
  r.timing = {412, 0, 0, 0, 430};
  // The skipped form stops here, without channel files, artifacts or report path.
  if (skipped) return r;
  // Inserted as 13, 3, 1, 2, yet the JSON lists 1, 2, 3, 13. The order is by number; as text, 13
  // would come before 2.
  for (int c : {13, 3, 1, 2}) r.channel_files.emplace(std::uint8_t(c), channel_file(c));
  r.artifacts = {artifact("goes_geocolor", "GeoColor", "abi_rgb_composite", std::nullopt,
                          {r.source_keys[0], r.source_keys[1], r.source_keys[2]}),
                 artifact("goes_abi_band_13", "Band 13", "abi_single_band", 13, {r.source_keys[3]})};
  r.report_path = "/out/satellite/g18/pacific_southwest/20250501T180117Z/velmor_satellite_report.json";
  r.timing = {412, 2300, 0, 5100, 7900};
  return r;
}

std::string python_report(const std::string& which) {
  int status = -1;
  auto bytes = testing::run_support_script("goes_batch_oracles.py", {"report", which}, &status);
  // ASSERT_EQ cannot be used in a function that returns a value. After a failed script the text is
  // empty, so the caller's comparison fails as well.
  EXPECT_EQ(status, 0);
  return {bytes.begin(), bytes.end()};
}

// Key order, the left-out GIF member, null report path, channel members "1", "2", "3", "13",
// a missing last-modified text, null band, fractions of 3 and 6 digits: byte for byte what
// Python's json.dumps(indent=2) writes of the same record.
TEST(SatelliteBatchReportJson, MatchesPythonJsonDumps) {
  VELMOR_NEED_GOES_WORLD();
  for (bool skipped : {false, true}) {
    auto ours = satellite_batch_report_json(report(skipped));
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, python_report(skipped ? "skipped" : "full")) << (skipped ? "skipped" : "full");
  }
}

TEST(SatelliteBatchReportJson, GifPathAndNonFiniteBounds) {
  SatelliteBatchReport r = report(false);
  r.sequence_gif_path = "/out/run/goes_satellite_sequence.gif";
  // JSON has no NaN, so this bound must come out as null, while whole numbers keep a fraction, as
  // in -127.0.
  r.bounds = {-127, -111, NAN, 44.5};
  auto text = satellite_batch_report_json(r);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  \"sequence_gif_path\": \"/out/run/goes_satellite_sequence.gif\",\n  \"report_path\": "),
            std::string::npos);
  EXPECT_NE(text->find("  \"bounds\": [\n    -127.0,\n    -111.0,\n    null,\n    44.5\n  ],"), std::string::npos);
}

TEST(SatelliteBatchReportFile, WrittenWholeAndRefusedWhole) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_report_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Neither `dir` nor `deep` exists at this point, so the writer has to create the parent folders.
  const fs::path path = dir / "deep" / "velmor_satellite_report.json";
  ASSERT_TRUE(write_satellite_batch_report(path, report(false)));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, *satellite_batch_report_json(report(false)));
  EXPECT_NE(text.back(), '\n');

  // A path that is not UTF-8 cannot be written: the file stays as it was.
  SatelliteBatchReport bad = report(false);
  // The byte 0xff never occurs in UTF-8; the dot after it ends the hex escape.
  bad.artifacts[1].png_path = std::string("/out/\xff.png");
  auto refused = write_satellite_batch_report(path, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
  // A new stream opens the path afresh: `in` has been read to its end and could still refer to a
  // file that was since replaced.
  std::ifstream again(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);

  // A folder in the way of the file: the write error comes back.
  fs::create_directories(dir / "taken" / "velmor_satellite_report.json");
  auto blocked = write_satellite_batch_report(dir / "taken" / "velmor_satellite_report.json", report(true));
  EXPECT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), GoesError::Kind::Io);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor::products
