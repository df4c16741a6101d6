/*
 * Checks the JSON report of a satellite image sequence from two sides. A hand-built record is
 * written and compared byte for byte with what Python's json.dumps makes of the same data,
 * including rewriting and a path that cannot be encoded. Then a whole run over a made-up bucket,
 * with the report writer passed in as a callback, must leave on disk the same text that its
 * returned report serialises to.
 */
#include "velmor/python/native_sequence_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "../products/satellite/batch/bucket_world.hpp"
#include "../products/satellite/goes_world.hpp"
#include "velmor/core/json.hpp"
#include "velmor/products/satellite/native_sequence/runner.hpp"

namespace velmor::python {
namespace {

namespace fs = std::filesystem;
using products::DownloadedObject;
using products::FrameChannelFile;
using products::NativeSequenceFrame;
using products::NativeSequenceReport;

// Binary mode keeps line endings as they are, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The Python dictionary in the test below repeats these values by hand, so a change here needs the
// same change there.
NativeSequenceReport one_frame_report(const fs::path& folder) {
  NativeSequenceReport r;
  r.generated_at_utc = core::UtcDateTime::from_unix(1740853800, 0);  // 2025-03-01T18:30:00Z
  r.satellite = "G19";
  r.source_bucket = "noaa-goes19";
  r.abi_product = "ABI-L2-CMIPC";
  r.product = "goes_abi_band_13";
  r.domain = "San Diego / Tijuana";
  // The quotes must come out escaped, while the slash in the domain must stay bare, as json.dumps
  // leaves it.
  r.domain_label = "San Diego \"Tijuana\"";
  r.bounds = {-118.0, -116.5, 32.25, 33.5};
  // A whole number held as a double must print as `1.0`, as Python prints a float, and not as `1`.
  r.downsample = 1.0;
  r.scan_count = 1;
  r.report_path = folder / products::kNativeSequenceReportName;
  r.discovery_ms = 12, r.download_ms = 3, r.render_ms = 40, r.total_ms = 61;
  NativeSequenceFrame f;
  f.product = r.product;
  f.kind = "abi_native_fixed_grid_band_crop";
  f.band = 13;
  f.satellite = "G19";
  f.scan_id = "G19_ABI-L2-CMIPC_20250301T180117Z";
  // The 400000000 nanoseconds print as `.400`; the end time has no fraction and prints as
  // `18:03:54Z` without one.
  f.scan_time_utc = core::UtcDateTime::from_unix(1740852077, 400000000);  // 18:01:17.4
  f.scan_end_time_utc = core::UtcDateTime::from_unix(1740852234, 0);
  f.domain = r.domain;
  f.domain_label = r.domain_label;
  f.bounds = r.bounds;
  f.png_path = folder / "goes_abi_band_13_20250301T180117Z.png";
  f.width = 75, f.height = 50;
  f.source_crop_width_px = 75, f.source_crop_height_px = 50;
  f.source_keys = {"ABI-L2-CMIPC/2025/060/18/OR_x.nc"};
  // The band number is the map key and becomes the string key "13" in the JSON.
  f.channel_files[13] = FrameChannelFile{
      DownloadedObject{"ABI-L2-CMIPC/2025/060/18/OR_x.nc", "2025-03-01T18:04:01.000Z", 4096, folder / "OR_x.nc", true},
      "https://noaa-goes19.s3.amazonaws.com/ABI-L2-CMIPC/2025/060/18/OR_x.nc"};
  f.download_ms = 3, f.render_ms = 40;
  r.frames.push_back(f);
  return r;
}

TEST(NativeSequenceReport, TheDocumentIsJsonDumpsIndentTwoOfTheRecord) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_native_report_{}", ::getpid());
  fs::create_directories(dir);
  const NativeSequenceReport r = one_frame_report(dir);
  const fs::path script = dir / "expected.py", expected = dir / "expected.json";
  // The unnamed stream is destroyed at the end of this statement, which closes and flushes the
  // script before python3 is started on it.
  std::ofstream(script) << R"(import json, sys
d = sys.argv[2]
frame = {"product": "goes_abi_band_13", "kind": "abi_native_fixed_grid_band_crop", "band": 13,
  "satellite": "G19", "scan_id": "G19_ABI-L2-CMIPC_20250301T180117Z",
  "scan_time_utc": "2025-03-01T18:01:17.400Z", "scan_end_time_utc": "2025-03-01T18:03:54Z",
  "domain": "San Diego / Tijuana", "domain_label": 'San Diego "Tijuana"', "bounds": [-118.0, -116.5, 32.25, 33.5],
  "png_path": d + "/goes_abi_band_13_20250301T180117Z.png", "width": 75, "height": 50,
  "source_crop_width_px": 75, "source_crop_height_px": 50, "source_keys": ["ABI-L2-CMIPC/2025/060/18/OR_x.nc"],
  "channel_files": {"13": {"key": "ABI-L2-CMIPC/2025/060/18/OR_x.nc",
    "url": "https://noaa-goes19.s3.amazonaws.com/ABI-L2-CMIPC/2025/060/18/OR_x.nc", "size_bytes": 4096,
    "last_modified": "2025-03-01T18:04:01.000Z", "local_path": d + "/OR_x.nc", "cache_hit": True}},
  "download_ms": 3, "render_ms": 40}
report = {"ok": True, "generated_at_utc": "2025-03-01T18:30:00Z", "satellite": "G19", "source_bucket": "noaa-goes19",
  "abi_product": "ABI-L2-CMIPC", "product": "goes_abi_band_13", "domain": "San Diego / Tijuana",
  "domain_label": 'San Diego "Tijuana"', "bounds": [-118.0, -116.5, 32.25, 33.5], "downsample": 1.0,
  "max_width": None, "max_height": None, "scan_count": 1, "frames": [frame],
  "report_path": d + "/velmor_goes_native_sequence_report.json",
  "timing": {"discovery_ms": 12, "download_ms": 3, "render_ms": 40, "total_ms": 61}}
open(sys.argv[1], "w").write(json.dumps(report, indent=2))
)";
  // The script takes its output file first and the folder second; the folder is put in front of
  // the file names, so the expected paths match the record's. Single quotes keep a path with
  // spaces in one shell argument.
  ASSERT_EQ(
      std::system(("python3 '" + script.string() + "' '" + expected.string() + "' '" + dir.string() + "'").c_str()), 0);
  ASSERT_TRUE(write_native_sequence_report(r));
  EXPECT_EQ(read_file(r.report_path), read_file(expected));
  // Replaced whole, and no temporary file is left.
  ASSERT_TRUE(write_native_sequence_report(r));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  // The three are the script, its expected output and the report. A leftover from either write
  // would raise the count.
  EXPECT_EQ(files, 3u);

  // A path that is not UTF-8 fails and writes nothing.
  NativeSequenceReport bad = r;
  // The byte 0xff cannot occur in UTF-8, so the path has no valid JSON text. The separate report
  // path shows that not even an empty or partial file is created.
  bad.frames[0].png_path = dir / std::string("\xff.png");
  bad.report_path = dir / "bad.json";
  EXPECT_FALSE(write_native_sequence_report(bad));
  EXPECT_FALSE(fs::exists(bad.report_path));
  fs::remove_all(dir);
}

class NativeSequenceRunReport : public products::testing::BucketWorld {};

TEST_F(NativeSequenceRunReport, TheRunWritesTheReportItReturns) {
  VELMOR_NEED_GOES_WORLD();
  using products::testing::abi_key;
  using products::testing::at;
  products::testing::WorldBucket b;
  // Three scans five minutes apart, starting at 18:01:17, 18:06:17 and 18:11:17. They share one
  // source file, so only their keys tell them apart.
  for (int n = 0; n < 3; ++n) {
    products::testing::WorldObject o{
        abi_key("ABI-L2-CMIPC", 13, "G16", products::testing::plus_seconds(at(2025, 3, 1, 18, 1, 17), 300 * n))};
    o.file = products::testing::world_file({"CMIPC-M6C13_G16"});
    b.objects.push_back(std::move(o));
  }
  publish({{"noaa-goes16", b}});
  products::NativeSequenceOptions o;
  o.satellite = "G16";
  o.product = "c13";
  o.domain_slug = "plains";
  o.out_dir = cache_ / "out";
  o.cache_dir = cache_ / "cache";
  o.bounds = {-100, -88, 30, 40};
  // With the clock at 18:40, three hours back covers all three scans; the count of 2 then keeps
  // the newest two and drops 18:01:17.
  o.scan_lookback_hours = 3;
  o.latest_count = 2;
  o.discovery_retries = 1;
  // The clock is passed in and fixed, so which scans count as recent does not depend on the day
  // the test runs.
  auto report =
      products::render_goes_native_sequence(o, write_native_sequence_report, [] { return at(2025, 3, 1, 18, 40); });
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->frames.size(), 2u);
  auto text = native_sequence_report_json(*report);
  ASSERT_TRUE(text);
  // Equality shows that the returned report still holds what was written, its timings included. A
  // field changed after the writer ran would break it.
  EXPECT_EQ(read_file(report->report_path), *text);
  auto parsed = core::JsonValue::parse(*text);
  ASSERT_TRUE(parsed);
  // The folder is named after the first and last scan kept, not after the earliest one in the
  // bucket.
  EXPECT_EQ(report->report_path.parent_path().filename(), "20250301T180617Z_to_20250301T181117Z");
}

}  // namespace
}  // namespace velmor::python
