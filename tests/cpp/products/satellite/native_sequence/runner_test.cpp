/*
 * Runs the native sequence renderer from option checks to finished PNG files. The first two tests
 * need no bucket: they pin the order of validation and the naming rules for products, buckets and
 * folders. The fixture then publishes generated scans in a local bucket world, runs the renderer
 * against it and records each call of the report callback. With that record the tests can tell a
 * finished run, which hands over its report once, from a failed one, which hands over none.
 */
#include "velmor/products/satellite/native_sequence/runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../batch/bucket_world.hpp"
#include "../goes_world.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using testing::abi_key;
using testing::at;
using testing::plus_seconds;

NativeSequenceOptions valid() {
  NativeSequenceOptions o;
  o.satellite = "goes 19";  // fails after every check the table is about
  o.bounds = {-100, -88, 30, 40};
  return o;
}

// An empty string stands for success, so an unexpected pass shows up as a mismatch against the
// wanted message. The callback does nothing but succeed and cannot be the source of an error.
std::string run_error(const NativeSequenceOptions& o) {
  auto report =
      render_goes_native_sequence(o, [](const NativeSequenceReport&) -> std::expected<void, GoesError> { return {}; });
  return report ? std::string() : report.error().message();
}

TEST(NativeSequenceChecks, ValidationComesFirstInItsOrder) {
  const double nan = NAN, inf = INFINITY;
  const std::string bounds = "GOES native sequence bounds must be finite";
  const std::string lat = "GOES native sequence latitude bounds are invalid";
  const std::string factor = "--downsample must be finite and >= 1";
  const std::string passed = "unsupported GOES satellite: goes 19";
  // The bounds are west, east, south, north. The first row breaks two rules, a NaN west and a
  // south of 100 above a north of 0, and must report the finiteness one. South equal to north is
  // refused, as is a box wholly beyond a pole, while -90 to 90 is accepted. West 170 with east
  // -170 passes because a box may cross the date line. Rows that pass the checks end at the
  // unsupported satellite.
  const struct {
    std::array<double, 4> b;
    double downsample;
    std::string message;
  } cases[] = {
      {{nan, 1, 100, 0}, 1, bounds},  {{0, inf, 10, 20}, 1, bounds}, {{0, 1, 20, 20}, 1, lat},
      {{0, 1, 90.5, 91}, 1, lat},     {{0, 1, -95, -91}, 1, lat},    {{0, 1, -90, 90}, 1, passed},
      {{170, -170, 0, 1}, 1, passed}, {{0, 1, 10, 20}, 0.5, factor}, {{0, 1, 10, 20}, nan, factor},
      {{0, 1, 10, 20}, 1.0, passed},
  };
  for (const auto& c : cases) {
    NativeSequenceOptions o = valid();
    o.bounds = c.b;
    o.downsample = c.downsample;
    EXPECT_EQ(run_error(o), c.message) << c.b[0] << " " << c.b[2] << " " << c.downsample;
  }
  // The satellite is still the unsupported one here, so getting the product message shows that the
  // product is checked before the satellite.
  NativeSequenceOptions product = valid();
  product.product = "c17";
  EXPECT_EQ(run_error(product), "unknown GOES satellite product: c17");
}

TEST(NativeSequenceChecks, SectorsSatellitesAndFolderNames) {
  // A sector replaces the one in the product id and yields the upper-case form. A blank or absent
  // sector leaves the id as given, trimmed but still in lower case. Error messages quote the
  // trimmed sector, so " polar " appears as 'polar'.
  const struct {
    std::optional<std::string> sector;
    std::string product_or_error;
  } sectors[] = {
      {"Full Disk", "ABI-L2-CMIPF"},
      {"MESO1", "ABI-L2-CMIPM1"},
      {"mesoscale", "ABI-L2-CMIPM"},
      {"c", "ABI-L2-CMIPC"},
      {"meso-1", "unsupported GOES ABI sector 'meso-1', expected conus, full_disk, meso1, or meso2"},
      {" polar ", "unsupported GOES ABI sector 'polar', expected conus, full_disk, meso1, or meso2"},
      {"   ", "abi-l2-cmipc"},
      {std::nullopt, "abi-l2-cmipc"},
  };
  for (const auto& c : sectors) {
    auto id = native_abi_product_id(" abi-l2-cmipc ", c.sector);
    EXPECT_EQ(id ? *id : id.error().message(), c.product_or_error) << c.sector.value_or("(none)");
  }
  // Short names and full bucket names lead to the same bucket, whatever the case or outer blanks,
  // and a missing hyphen after noaa is put in. The last row shows that text after that prefix is
  // carried along and then refused by the bucket name check, so a path cannot slip into the name.
  const struct {
    std::string satellite, bucket_or_error;
  } satellites[] = {
      {"goes-19", "noaa-goes19"},
      {"GOES19", "noaa-goes19"},
      {" G19", "noaa-goes19"},
      {"g16", "noaa-goes16"},
      {"noaa-goes18", "noaa-goes18"},
      {"noaagoes18", "noaa-goes18"},
      {"goes 19", "unsupported GOES satellite: goes 19"},
      {"goes20", "unsupported GOES satellite: goes20"},
      {"noaagoes19/../x", "invalid GOES bucket name: \"noaa-goes19/../x\""},
  };
  for (const auto& c : satellites) {
    auto bucket = native_sequence_bucket(c.satellite);
    EXPECT_EQ(bucket ? *bucket : bucket.error().message(), c.bucket_or_error) << c.satellite;
  }
  // Characters other than letters, digits and hyphens become underscores, runs are not collapsed,
  // and underscores at the ends are dropped. That is why " / " leaves three. The two bytes of the
  // u-umlaut give a single underscore, so the replacement goes by character and not by byte. When
  // nothing remains, as for "../..", the name falls back to "domain".
  EXPECT_EQ(domain_folder_name("San Diego / Tijuana"), "San_Diego___Tijuana");
  EXPECT_EQ(domain_folder_name("///"), "domain");
  EXPECT_EQ(domain_folder_name(""), "domain");
  EXPECT_EQ(domain_folder_name("_Z\xC3\xBCrich-1_"), "Z_rich-1");
  EXPECT_EQ(domain_folder_name("../.."), "domain");

  // Stamps drop the fraction of a second, here 0.4 s. One scan gives one stamp, and several give
  // the first and last joined by _to_.
  DiscoveredScan a, b;
  a.start_time = at(2025, 3, 1, 18, 1, 17, 400000000);
  b.start_time = at(2025, 3, 1, 18, 21, 17);
  EXPECT_EQ(sequence_folder_stamp(std::vector{a}), "20250301T180117Z");
  EXPECT_EQ(sequence_folder_stamp(std::vector{a, b, b}), "20250301T180117Z_to_20250301T182117Z");
}

// Six GOES-16 CONUS scans ten minutes apart, each holding the generated scan's channel files.
class NativeSequenceRun : public testing::BucketWorld {
 protected:
  // Scan 0 starts at 18:01:17.4 and scan 5 at 18:51:17.4, all inside the 18:00 to 19:00 window
  // that options() asks for.
  static core::UtcDateTime scan(int n) { return plus_seconds(at(2025, 3, 1, 18, 1, 17, 400000000), 600 * n); }
  // short_scan picks the scan whose last channel is listed with a wrong size; the default of -1
  // matches no scan.
  void publish_scans(int count, std::vector<std::uint8_t> channels, int short_scan = -1) {
    testing::WorldBucket b;
    for (int n = 0; n < count; ++n)
      for (std::uint8_t c : channels) {
        testing::WorldObject o{abi_key("ABI-L2-CMIPC", c, "G16", scan(n), 150 + c)};
        // The scans share one generated file per channel and differ only in their object keys. A
        // frame's scan time can therefore match scan(n) only if it is taken from the key and not
        // from the file's contents.
        o.file = testing::world_file({fmt::format("CMIPC-M6C{:02}_G16", c)});
        // The listing now claims 12 bytes while the served file is unchanged, which provokes the
        // byte count error after the download.
        if (n == short_scan && c == channels.back()) o.size_text = "12";
        b.objects.push_back(std::move(o));
      }
    publish({{"noaa-goes16", b}});
  }
  NativeSequenceOptions options(const std::string& product) {
    NativeSequenceOptions o;
    o.satellite = "goes-16";
    o.product = product;
    o.domain_slug = "Southern Plains";
    o.domain_label = "Southern Plains";
    o.out_dir = cache_ / "out";
    o.cache_dir = cache_ / "cache";
    o.bounds = {-100, -88, 30, 40};
    o.start_time_utc = at(2025, 3, 1, 18, 0);
    o.end_time_utc = at(2025, 3, 1, 19, 0);
    return o;
  }
  // Noting the path instead of writing a report lets a test check both that the callback ran and
  // how often.
  std::expected<NativeSequenceReport, GoesError> run(const NativeSequenceOptions& o) {
    return render_goes_native_sequence(o, [this](const NativeSequenceReport& r) -> std::expected<void, GoesError> {
      written_.push_back(r.report_path);
      return {};
    });
  }
  std::vector<fs::path> written_;
};

TEST_F(NativeSequenceRun, SixFramesIntoTheirFoldersThenTheReport) {
  VELMOR_NEED_GOES_WORLD();
  // Channel 13 is published too, although GeoColor does not read it, so that the band 13 run
  // further down can use the same bucket.
  publish_scans(6, {1, 2, 3, 13});
  NativeSequenceOptions o = options("GeoColor");
  o.download_workers = 3;
  o.render_workers = 2;
  o.max_width = 1000;
  auto report = run(o);
  ASSERT_TRUE(report) << report.error().message();
  const fs::path folder =
      o.out_dir / "satellite" / "g16" / "native_sequence" / "Southern_Plains" / "20250301T180117Z_to_20250301T185117Z";
  EXPECT_EQ(report->report_path, folder / kNativeSequenceReportName);
  EXPECT_EQ(written_, std::vector{report->report_path});
  EXPECT_EQ(report->scan_count, 6u);
  EXPECT_EQ(report->satellite, "G16");
  EXPECT_EQ(report->source_bucket, "noaa-goes16");
  EXPECT_EQ(report->product, "goes_geocolor");
  EXPECT_EQ(report->abi_product, "ABI-L2-CMIPC");
  ASSERT_EQ(report->frames.size(), 6u);
  // Summed by hand to show that the report's times are totals over the frames, not the elapsed
  // time of a run that works in parallel.
  core::DurationMs downloads = 0, renders = 0;
  for (int n = 0; n < 6; ++n) {
    const NativeSequenceFrame& f = report->frames[std::size_t(n)];
    const std::string stamp = scan_time_stamp(scan(n));
    EXPECT_EQ(f.png_path, folder / stamp / ("goes_geocolor_" + stamp + ".png"));
    EXPECT_TRUE(fs::exists(f.png_path));
    EXPECT_EQ(f.scan_time_utc, scan(n));
    for (const auto& [channel, file] : f.channel_files) EXPECT_FALSE(file.download.cache_hit);
    downloads += f.download_ms;
    renders += f.render_ms;
  }
  EXPECT_EQ(report->download_ms, downloads);
  EXPECT_EQ(report->render_ms, renders);
  // Six scans times the three channels GeoColor reads; a fetch of channel 13 would raise the count
  // to 24.
  EXPECT_EQ(count("noaa-goes16:object"), 18);

  // Again: everything from the cache, the same folders.
  auto again = run(o);
  ASSERT_TRUE(again) << again.error().message();
  // An unchanged count proves that the second run fetched no object again.
  EXPECT_EQ(count("noaa-goes16:object"), 18);
  for (const auto& [channel, file] : again->frames.back().channel_files) EXPECT_TRUE(file.download.cache_hit);

  // The same six scans as band 13; both sequences are kept to be looked at.
  o.product = "goes_abi_band_13";
  auto band = run(o);
  ASSERT_TRUE(band) << band.error().message();
  ASSERT_EQ(band->frames.size(), 6u);
  for (const NativeSequenceReport* r : {&*again, &*band})
    for (const NativeSequenceFrame& f : r->frames) {
      // The copies are only for viewing, so a copy error lands in ec and does not fail the test.
      std::error_code ec;
      fs::copy_file(f.png_path, testing::look_dir() / ("sequence_" + f.png_path.filename().string()),
                    fs::copy_options::overwrite_existing, ec);
    }
}

// With a single scan the folder stamp has no _to_ part and there is no subfolder per scan, so the
// PNG and the report share one folder.
TEST_F(NativeSequenceRun, OneScanLiesInTheSequenceFolderItself) {
  VELMOR_NEED_GOES_WORLD();
  publish_scans(1, {13});
  NativeSequenceOptions o = options("goes_abi_band_13");
  auto report = run(o);
  ASSERT_TRUE(report) << report.error().message();
  const fs::path folder = o.out_dir / "satellite" / "g16" / "native_sequence" / "Southern_Plains" / "20250301T180117Z";
  ASSERT_EQ(report->frames.size(), 1u);
  EXPECT_EQ(report->frames[0].png_path, folder / "goes_abi_band_13_20250301T180117Z.png");
  EXPECT_EQ(report->report_path.parent_path(), folder);
  EXPECT_EQ(report->frames[0].band, 13);
}

// Scan 1 of 0 to 2 carries the wrong size. The run must stop with that error and never reach the
// report callback, yet the picture already drawn for scan 0 stays on disk. Callers therefore
// cannot take the presence of PNG files as a sign of a complete sequence.
TEST_F(NativeSequenceRun, ASizeMismatchInTheSecondFrameEndsTheRunWithoutAReport) {
  VELMOR_NEED_GOES_WORLD();
  publish_scans(3, {13}, 1);
  auto report = run(options("c13"));
  ASSERT_FALSE(report);
  // Only the fixed start of the message is compared, because what follows depends on the run.
  EXPECT_NE(report.error().message().find("downloaded byte count mismatch for "), std::string::npos)
      << report.error().message();
  EXPECT_TRUE(written_.empty());
  const fs::path folder = options("c13").out_dir / "satellite" / "g16" / "native_sequence" / "Southern_Plains" /
                          "20250301T180117Z_to_20250301T182117Z";
  EXPECT_TRUE(fs::exists(folder / "20250301T180117Z" / "goes_abi_band_13_20250301T180117Z.png"));
  EXPECT_FALSE(fs::exists(folder / "20250301T181117Z" / "goes_abi_band_13_20250301T181117Z.png"));
}

}  // namespace
}  // namespace velmor::products
