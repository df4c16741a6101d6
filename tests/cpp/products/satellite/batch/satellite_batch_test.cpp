/*
 * Tests the GOES batch renderer from the checks on a request to the images and report on disk. The
 * first tests call the helpers for folder names, sectors, satellites and products directly. The
 * fixture tests publish an invented bucket first, then adjust the shared `request_`, render, and
 * compare the returned report with the files and with the number of requests the server saw. Scan
 * times move with the clock, so expected keys and folders are computed from `starts_` and not
 * written out.
 */
#include "velmor/products/satellite/batch/satellite_batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "../goes_world.hpp"
#include "bucket_world.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using testing::abi_key;
using testing::BucketWorld;
using testing::glm_key;
using testing::plus_seconds;
using testing::WorldBucket;
using testing::WorldObject;

// Letters are lowered, and each run of other characters, underscores included, becomes one
// underscore that is dropped at either end. So "  Washington, D.C.  " gives "washington_d_c", and
// the two UTF-8 bytes of the umlaut give one underscore in "z_rich_2". If nothing is left, the
// name is "default", so a path never gets an empty part; "../../etc" keeps only "etc" and cannot
// climb out of its parent.
TEST(DomainFolderSlug, OneFolderNameWhateverTheText) {
  const struct {
    std::string text, slug;
  } cases[] = {
      {"Pacific Southwest", "pacific_southwest"},
      {"  Washington, D.C.  ", "washington_d_c"},
      {"***", "default"},
      {"", "default"},
      {"---", "default"},
      {"CONUS", "conus"},
      {"../../etc", "etc"},
      {"a/b\\c", "a_b_c"},
      {"Zürich 2", "z_rich_2"},
      {"__x__y", "x_y"},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_folder_slug(c.text), c.slug) << c.text;
}

// A sector that is not blank wins over `abi_product`: "Full-Disk" turns ABI-L2-CMIPC into
// ABI-L2-CMIPF. A blank or absent sector leaves the product id as given, trimmed but with its case
// kept. The label is then read from the id regardless of case, and an id it does not recognise is
// "unknown", not an error.
TEST(BatchRequestChecks, SectorsAndProductIds) {
  const struct {
    std::optional<std::string> sector;
    std::string abi_product, id, label;
  } cases[] = {
      {"Full-Disk", "ABI-L2-CMIPC", "ABI-L2-CMIPF", "full_disk"},
      {"meso", "x", "ABI-L2-CMIPM", "mesoscale"},
      {"M2", "x", "ABI-L2-CMIPM2", "mesoscale_2"},
      {" mesoscale 1 ", "x", "ABI-L2-CMIPM1", "mesoscale_1"},
      {"Continental US", "x", "ABI-L2-CMIPC", "conus"},
      {"   ", " abi-l2-cmipc ", "abi-l2-cmipc", "conus"},
      {std::nullopt, "ABI-L2-CMIPF", "ABI-L2-CMIPF", "full_disk"},
      {std::nullopt, "ABI-L2-RadC-X", "ABI-L2-RadC-X", "unknown"},
      {std::nullopt, "", "", "unknown"},
  };
  for (const auto& c : cases) {
    SatelliteBatchRequest r;
    r.sector = c.sector;
    r.abi_product = c.abi_product;
    auto id = batch_abi_product_id(r);
    ASSERT_TRUE(id) << c.abi_product;
    EXPECT_EQ(*id, c.id);
    EXPECT_EQ(abi_sector_label(*id), c.label) << *id;
  }
  SatelliteBatchRequest east;
  // The message quotes the sector trimmed but in its own case, hence 'East'.
  east.sector = " East ";
  auto refused = batch_abi_product_id(east);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "unsupported GOES ABI sector 'East', expected conus, full_disk, meso1, or meso2");
}

// Bucket and code come from the same text by separate ways. "g-18" finds the bucket noaa-goes18,
// but its code keeps the hyphen as "G-18", and the folder made from that code is "g_18", not
// "g18". Code that compares satellites by code or folder must expect both spellings.
TEST(BatchRequestChecks, SatelliteTexts) {
  const struct {
    std::string text, bucket, code, folder;
  } cases[] = {
      {"GOES-18", "noaa-goes18", "G18", "g18"},
      {"goes18", "noaa-goes18", "G18", "g18"},
      {"G18", "noaa-goes18", "G18", "g18"},
      {"g-18", "noaa-goes18", "G-18", "g_18"},
      {" GOES16 ", "noaa-goes16", "G16", "g16"},
      {"noaagoes19", "noaa-goes19", "NOAAGOES19", "noaagoes19"},
      {"noaa-goes-17", "noaa-goes17", "NOAA-GOES-17", "noaa_goes_17"},
  };
  for (const auto& c : cases) {
    auto bucket = batch_bucket(c.text);
    ASSERT_TRUE(bucket) << c.text;
    EXPECT_EQ(*bucket, c.bucket) << c.text;
    const std::string code = goes_satellite_code(parse_goes_satellite(c.text));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(satellite_folder_name(code), c.folder);
  }
  // The message ends in the text as it was given, so for the empty text it stops after the colon
  // and space.
  for (std::string bad : {"goes20", "noaagoe", "himawari9", ""}) {
    auto refused = batch_bucket(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "unsupported GOES satellite: " + bad);
  }
  // A bucket text that could not name a bucket (or a cache folder) is refused as well.
  EXPECT_FALSE(batch_bucket("noaagoes16..x"));
}

TEST(BatchRequestChecks, ProductsDeduplicatedAndReduced) {
  SatelliteBatchRequest r;
  // Five names reduce to two slugs in order of first mention: "Band 13" repeats "c13", and
  // "goes_geocolor" repeats "GeoColor". The channels are the union of what the slugs need, in
  // ascending order, here 1, 2, 3 for GeoColor and 13 for the band.
  r.products = {"GeoColor", "goes_geocolor", "c13", "natural-color", "Band 13"};
  auto p = resolve_batch_products(r, "ABI-L2-CMIPC");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slugs, (std::vector<std::string>{"goes_geocolor", "goes_abi_band_13"}));
  EXPECT_EQ(p->channels, (std::vector<std::uint8_t>{1, 2, 3, 13}));

  // An empty list asks for the defaults, which depend on the ABI product: 23 products over all 16
  // channels for CONUS, but band 13 alone for full disk. The id is matched in spite of lower case
  // and a trailing space.
  r.products = {};
  auto conus = resolve_batch_products(r, "ABI-L2-CMIPC");
  ASSERT_TRUE(conus);
  EXPECT_EQ(conus->slugs.size(), 23u);
  EXPECT_EQ(conus->channels.size(), 16u);
  auto disk = resolve_batch_products(r, "abi-l2-cmipf ");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->slugs, std::vector<std::string>{"goes_abi_band_13"});

  // One unknown name refuses the whole list, even with a valid one before it.
  r.products = {"c13", "rainbow"};
  auto bad = resolve_batch_products(r, "ABI-L2-CMIPC");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown GOES satellite product: rainbow");
}

// A bucket world of CONUS scans of GOES-16 every ten minutes before now, every channel served
// from the generated files, and GLM files around the newest scan's end.
class SatelliteBatch : public BucketWorld {
 protected:
  void SetUp() override {
    // Must run first: `cache_`, copied into the request below, belongs to the base class.
    BucketWorld::SetUp();
    out_ = testing::look_dir() /
           ("satellite_batch_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run kept, since some tests check that `out_` does not exist.
    fs::remove_all(out_);
    request_.satellite = "goes16";
    request_.out_dir = out_;
    request_.cache_dir = cache_;
    request_.width = 560;
    request_.height = 440;
    // No retries and no pause, so a failing request ends the test at once.
    request_.retry_sleep_ms = 0;
    request_.discovery_retries = 0;
    const core::UtcDateTime now = utc_now();
    // Counting n down puts the oldest scan first: the starts lie 2200, 1600 and 1000 s before
    // `now`. The tests rely on starts_[2] being the newest.
    for (int n = 3; n >= 1; --n) starts_.push_back({now.unix_seconds - 600 * n - 400, 100000000});
  }
  void TearDown() override {
    if (!std::getenv("VELMOR_LOOK_DIR")) fs::remove_all(out_);
  }
  // The scans of `first` to 2 (0 the oldest), of the given sector.
  WorldBucket world(int first, const std::string& sector = "C", const std::string& sat = "G16") {
    // world(0) makes 48 ABI objects, three scans of 16 channels, and world(2) makes 16. Each scan
    // of a channel is served from the same file, so only the key tells the scans apart, and the
    // times expected by the tests can only come from the keys.
    WorldBucket b;
    for (int s = first; s < 3; ++s)
      for (int c = 1; c <= 16; ++c) {
        char frag[64];
        // Sector "F" and channel 13 give "CMIPF-M6C13_G16". The file is a G16 one even when `sat`
        // puts G18 in the key; world_file() throws if no name matches.
        std::snprintf(frag, sizeof frag, "CMIP%s-M6C%02d_G16", sector.c_str(), c);
        WorldObject o;
        o.key = abi_key("ABI-L2-CMIP" + sector, std::uint8_t(c), sat, starts_[s]);
        o.file = testing::world_file({frag});
        b.objects.push_back(o);
      }
    int k = 0;
    for (const auto& entry : fs::directory_iterator(testing::goes_world_dir() / "glm")) {
      if (k == 3) break;
      WorldObject o;
      // The keys start 60, 80 and 100 s after the newest scan's start. Directory order is
      // unspecified, so which file gets which time may differ between machines.
      o.key = glm_key(sat, plus_seconds(starts_[2], 60 + 20 * k++));
      o.file = entry.path().string();
      b.objects.push_back(o);
    }
    return b;
  }
  static std::string slurp(const fs::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path out_;
  SatelliteBatchRequest request_;
  std::vector<core::UtcDateTime> starts_;
};

// Every refusal comes before any folder or request.
TEST_F(SatelliteBatch, RequestChecksComeFirst) {
  VELMOR_NEED_GOES_WORLD();
  // Published although nothing should be fetched: a request sent too early would then be counted
  // and fail the zero checks after the loop.
  publish({{"noaa-goes16", world(0)}});
  const struct {
    std::function<void(SatelliteBatchRequest&)> change;
    std::string message;
  } cases[] = {
      {[](auto& r) { r.bounds.south = r.bounds.north; }, "bounds must be finite"},
      {[](auto& r) { r.bounds.north = 90.5; }, "bounds must be finite"},
      {[](auto& r) { r.bounds.west = NAN; }, "bounds must be finite"},
      {[](auto& r) { r.sector = "east"; }, "unsupported GOES ABI sector 'east'"},
      {[](auto& r) {
         r.products = {"goes_geocolor", "nope"};
       },
       "unknown GOES satellite product: nope"},
      {[](auto& r) {
         // The message names only the channels at fault, so band 13 is not in it.
         r.sector = "full_disk";
         r.products = {"c13", "goes_geocolor"};
       },
       "full-disk GOES channels C01,C02,C03 are high-resolution"},
      {[](auto& r) {
         // The same refusal when full disk comes from the product id instead of the sector. The
         // channels are listed in ascending order although they were asked for as 5, 1, 2.
         r.abi_product = "ABI-L2-CMIPF";
         r.products = {"c5", "c1", "c2"};
       },
       "full-disk GOES channels C01,C02,C05 are high-resolution"},
      {[](auto& r) { r.satellite = "goes20"; }, "unsupported GOES satellite: goes20"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one change does not carry over to the next.
    SatelliteBatchRequest r = request_;
    c.change(r);
    auto got = render_goes_satellite_batch(r);
    ASSERT_FALSE(got) << c.message;
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(fs::exists(cache_));
  }
  EXPECT_EQ(count("noaa-goes16:list"), 0);
  EXPECT_EQ(count("noaa-goes16:object"), 0);
  // West may exceed east: the run goes on to discovery (the CONUS scene itself misses that box).
  SatelliteBatchRequest wrap = request_;
  // From 170 east to 170 west the box spans 20 degrees across the antimeridian.
  wrap.bounds = {170, -170, 10, 20};
  wrap.products = {"c13"};
  auto wrapped = render_goes_satellite_batch(wrap);
  // Success and failure are both accepted here, except a refusal of the bounds; the listing count
  // below shows that discovery was reached.
  EXPECT_TRUE(wrapped || !wrapped.error().message().starts_with("bounds must be"));
  EXPECT_GT(count("noaa-goes16:list"), 0);
}

// One CONUS scan with the default products: 23 images, the GLM files for the lightning
// GeoColor, and the report on disk equal to the one returned.
TEST_F(SatelliteBatch, TheDefaultProductsOfOneScan) {
  VELMOR_NEED_GOES_WORLD();
  publish({{"noaa-goes16", world(0)}});
  auto got = render_goes_satellite_batch(request_);
  ASSERT_TRUE(got) << got.error().message();
  const SatelliteBatchReport& r = *got;
  const std::string stamp = scan_time_stamp(starts_[2]);
  const fs::path run = out_ / "satellite" / "g16" / "pacific_southwest" / stamp;
  EXPECT_FALSE(r.skipped);
  EXPECT_EQ(r.satellite, "G16");
  EXPECT_EQ(r.source_bucket, "noaa-goes16");
  EXPECT_EQ(r.abi_product, "ABI-L2-CMIPC");
  EXPECT_EQ(r.abi_sector, "conus");
  EXPECT_EQ(r.scan_id, "G16_ABI-L2-CMIPC_" + stamp);
  EXPECT_EQ(r.scan_time_utc, starts_[2]);
  ASSERT_EQ(r.products.size(), 23u);
  ASSERT_EQ(r.artifacts.size(), 23u);
  // Fewer keys than products, because the 23 images share the 16 channel files.
  EXPECT_EQ(r.source_keys.size(), 16u);
  EXPECT_EQ(r.glm_source_keys.size(), 3u);
  ASSERT_EQ(r.channel_files.size(), 16u);
  EXPECT_EQ(r.channel_files.begin()->first, 1);
  EXPECT_EQ(r.channel_files.at(13).key, abi_key("ABI-L2-CMIPC", 13, "G16", starts_[2]));
  EXPECT_TRUE(r.channel_files.at(13).url.ends_with("/" + r.channel_files.at(13).key)) << r.channel_files.at(13).url;
  // Artifacts keep the order of `products`, so index 1 below is the second product, drawn with
  // lightning.
  for (std::size_t i = 0; i < 23; ++i) {
    EXPECT_EQ(r.artifacts[i].product, r.products[i]);
    EXPECT_EQ(r.artifacts[i].png_path, run / (r.products[i] + ".png"));
    EXPECT_TRUE(fs::exists(r.artifacts[i].png_path)) << r.products[i];
  }
  EXPECT_EQ(r.artifacts[1].kind, "glm_overlay_rgb");
  EXPECT_EQ(r.sequence_gif_path, std::nullopt);
  ASSERT_EQ(r.report_path, run / "velmor_satellite_report.json");
  // Path and timings must be final before the report is written; a field set later would make the
  // returned record differ from the file.
  EXPECT_EQ(slurp(*r.report_path), *satellite_batch_report_json(r));
  EXPECT_GE(r.timing.total_ms, r.timing.render_ms);

  // Again from the cache: nothing downloaded, same folder.
  server_->reset();
  auto again = render_goes_satellite_batch(request_);
  ASSERT_TRUE(again);
  // Only object downloads must be zero. Listings are not checked, since the newest scan still has
  // to be found.
  EXPECT_EQ(count("noaa-goes16:object"), 0);
  EXPECT_TRUE(again->channel_files.at(2).cache_hit);
  EXPECT_EQ(again->report_path, r.report_path);
}

// Three scans with the GIF: one folder per scan, GeoColor frames in the GIF, the newest
// scan's channel files in the report.
TEST_F(SatelliteBatch, ASequenceWithItsGif) {
  VELMOR_NEED_GOES_WORLD();
  publish({{"noaa-goes16", world(0)}});
  request_.products = {"geocolor", "c13"};
  request_.sequence_count = 3;
  request_.sequence_gif = true;
  auto got = render_goes_satellite_batch(request_);
  ASSERT_TRUE(got) << got.error().message();
  const fs::path run = out_ / "satellite" / "g16" / "pacific_southwest" / ("sequence_" + scan_time_stamp(starts_[2]));
  ASSERT_EQ(got->artifacts.size(), 6u);
  for (int s = 0; s < 3; ++s) {
    // Artifacts are grouped by scan, oldest first, with the products in request order inside each.
    // With two products, GeoColor of scan s is at 2 * s: 0, 2 and 4.
    EXPECT_EQ(got->artifacts[2 * s].png_path, run / scan_time_stamp(starts_[s]) / "goes_geocolor.png");
    EXPECT_TRUE(fs::exists(run / scan_time_stamp(starts_[s]) / "goes_abi_band_13.png"));
  }
  ASSERT_EQ(got->sequence_gif_path, run / "goes_satellite_sequence.gif");
  EXPECT_EQ(slurp(*got->sequence_gif_path).substr(0, 6), "GIF89a");
  // Three scans times the four channels 1, 2, 3 and 13. Unlike channel_files, which holds the
  // newest scan only, the keys cover the whole sequence.
  EXPECT_EQ(got->source_keys.size(), 12u);
  EXPECT_EQ(got->channel_files.at(1).key, abi_key("ABI-L2-CMIPC", 1, "G16", starts_[2]));
  // Neither product draws lightning, so GLM files are not even listed.
  EXPECT_TRUE(got->glm_source_keys.empty());
  EXPECT_EQ(count("noaa-goes16:list:GLM-L2-LCFA/"), 0);
  EXPECT_NE(slurp(run / "velmor_satellite_report.json").find("\"sequence_gif_path\""), std::string::npos);
}

TEST_F(SatelliteBatch, FewerScansThanAskedAndOneScanMakesNoGif) {
  VELMOR_NEED_GOES_WORLD();
  // Only the two newer scans exist, one fewer than asked for. That is no error, and two frames are
  // enough for a GIF.
  publish({{"noaa-goes16", world(1)}});
  request_.products = {"c13"};
  request_.sequence_count = 3;
  request_.sequence_gif = true;
  auto two = render_goes_satellite_batch(request_);
  ASSERT_TRUE(two) << two.error().message();
  const fs::path run = out_ / "satellite" / "g16" / "pacific_southwest" / ("sequence_" + scan_time_stamp(starts_[2]));
  EXPECT_TRUE(fs::exists(run / scan_time_stamp(starts_[1])));
  EXPECT_TRUE(fs::exists(run / scan_time_stamp(starts_[2])));
  EXPECT_TRUE(two->sequence_gif_path);

  // `sequence_gif` is still true here. With a single scan the GIF is left out without an error,
  // and its member is missing from the JSON instead of being null.
  request_.sequence_count = 1;
  auto one = render_goes_satellite_batch(request_);
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->sequence_gif_path);
  EXPECT_EQ(slurp(*one->report_path).find("sequence_gif_path"), std::string::npos);
}

TEST_F(SatelliteBatch, SkippingTheNewestScan) {
  VELMOR_NEED_GOES_WORLD();
  publish({{"noaa-goes16", world(0)}});
  request_.products = {"geocolor"};
  // The id is satellite code, ABI product and scan stamp joined by underscores, the same text a
  // report gives as `scan_id`.
  request_.skip_scan_id = "G16_ABI-L2-CMIPC_" + scan_time_stamp(starts_[2]);
  auto skipped = render_goes_satellite_batch(request_);
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_TRUE(skipped->skipped);
  EXPECT_FALSE(skipped->report_path);
  EXPECT_TRUE(skipped->artifacts.empty());
  EXPECT_TRUE(skipped->channel_files.empty());
  // Discovery has run, so the three GeoColor keys are known although nothing was downloaded.
  EXPECT_EQ(skipped->source_keys.size(), 3u);
  EXPECT_EQ(skipped->timing.abi_download_ms + skipped->timing.glm_download_ms + skipped->timing.render_ms, 0u);
  EXPECT_EQ(count("noaa-goes16:object"), 0);
  EXPECT_FALSE(fs::exists(out_ / "satellite"));
  EXPECT_NE(satellite_batch_report_json(*skipped)->find("\"report_path\": null"), std::string::npos);

  // The comparison respects case: the same id in lower case does not match, and the scan is
  // rendered.
  request_.skip_scan_id = "g16_abi-l2-cmipc_" + scan_time_stamp(starts_[2]);
  auto rendered = render_goes_satellite_batch(request_);
  ASSERT_TRUE(rendered);
  EXPECT_FALSE(rendered->skipped);
  EXPECT_EQ(rendered->artifacts.size(), 1u);
}

// A full-disk run with the defaults draws band 13 alone, on the fixed grid.
TEST_F(SatelliteBatch, FullDiskDefaultsDrawBandThirteenNatively) {
  VELMOR_NEED_GOES_WORLD();
  publish({{"noaa-goes16", world(2, "F")}});
  request_.sector = "full_disk";
  request_.auto_bounds = true;
  auto got = render_goes_satellite_batch(request_);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->abi_sector, "full_disk");
  ASSERT_EQ(got->products, std::vector<std::string>{"goes_abi_band_13"});
  ASSERT_EQ(got->artifacts.size(), 1u);
  EXPECT_EQ(got->artifacts[0].kind, "abi_native_fixed_grid");
  EXPECT_EQ(got->channel_files.size(), 1u);
  // Index 2 is the south edge. With auto_bounds the artifact reports the extent of the disk it
  // shows, which reaches far south.
  EXPECT_LT(got->artifacts[0].bounds[2], -60.0);
  // One object in all: the single channel file and no GLM file.
  EXPECT_EQ(count("noaa-goes16:object"), 1);
}

// The default satellite is GOES-18; the satellite folder is one name even for g-18.
TEST_F(SatelliteBatch, SatelliteFolders) {
  VELMOR_NEED_GOES_WORLD();
  publish({{"noaa-goes18", world(2, "C", "G18")}});
  request_.products = {"c13"};
  for (const auto& [satellite, folder] :
       std::vector<std::pair<std::string, std::string>>{{"goes18", "g18"}, {"g-18", "g_18"}}) {
    request_.satellite = satellite;
    // The run " / ../" becomes one underscore in the folder name, while the report keeps the text
    // as given.
    request_.domain = "Los Angeles / ../Basin";
    auto got = render_goes_satellite_batch(request_);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->report_path->parent_path(),
              out_ / "satellite" / folder / "los_angeles_basin" / scan_time_stamp(starts_[2]));
    EXPECT_EQ(got->domain, "Los Angeles / ../Basin");
  }
}

}  // namespace
}  // namespace velmor::products
