// The satellite and native sequence handlers' settling of a request: the areas and boxes, every
// default, the paired switches and the PNG compression choice, before anything runs.
#include "velmor/python/satellite_requests.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>

#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::python {
namespace {

using render::PngCompression;

// Lists the edges in the order in which a request gives its bounds, west, east, south, north, so
// that one array comparison covers the whole box.
std::array<double, 4> edges(const render::GeoBounds& g) { return {g.west, g.east, g.south, g.north}; }

// Reads a text and settles it, for requests that must be accepted. A failure at either stage is
// recorded and a default value is used in its place, so the caller needs no check. Requests
// expected to be refused call the settling function directly.
products::SatelliteBatchRequest batch(std::string_view text) {
  auto record = parse_render_goes_satellite_request(text);
  EXPECT_TRUE(record) << text;
  auto b = goes_satellite_batch_request(record.value_or(RenderGoesSatelliteRequestJson{}));
  EXPECT_TRUE(b) << text << ": " << (b ? "" : b.error().message);
  return b.value_or(products::SatelliteBatchRequest{});
}

// Only the reading has to succeed here. The settled result is returned as it is, error included,
// so accepting and refusing tests can share this helper, and a caller must test it before using
// the value.
std::expected<products::NativeSequenceOptions, HandlerError> options(std::string_view text) {
  auto record = parse_render_goes_native_sequence_request(text);
  EXPECT_TRUE(record) << text;
  return goes_native_sequence_options(record.value_or(RenderGoesNativeSequenceRequestJson{}));
}

TEST(SatelliteRequest, EmptyRequestDefaults) {
  ::unsetenv("VELMOR_CACHE_DIR");
  // The variable is removed first because a value set in the environment of the test run would
  // replace the default cache directory checked below.
  const auto b = batch("{}");
  EXPECT_EQ(b.satellite, "goes18");
  EXPECT_EQ(b.abi_product, "ABI-L2-CMIPC");
  EXPECT_EQ(b.sector, std::nullopt);
  EXPECT_EQ(b.domain, "pacific_southwest");
  EXPECT_EQ(b.label, "Pacific Southwest");
  // The default box is that of the default domain, pacific_southwest, and no sector is chosen with
  // it.
  EXPECT_EQ(edges(b.bounds), (std::array<double, 4>{-127, -111, 30, 44.5}));
  EXPECT_EQ(b.out_dir, "velmor_outputs");
  EXPECT_EQ(b.cache_dir, "velmor_outputs/cache");
  // With no products key the batch gets the complete list of slugs; an empty list in the request
  // is treated differently, as the switches test shows.
  EXPECT_EQ(b.products, products::all_goes_product_slugs());
  EXPECT_EQ(b.skip_scan_id, std::nullopt);
  EXPECT_EQ((std::pair{b.width, b.height}), (std::pair{1400u, 1100u}));
  EXPECT_EQ(b.scan_lookback_hours, 6u);
  EXPECT_EQ(b.discovery_retries, 2u);
  EXPECT_EQ(b.retry_sleep_ms, 20000u);
  EXPECT_EQ(b.glm_fetch_count, 90u);
  EXPECT_EQ(b.glm_lookback_hours, 3u);
  EXPECT_EQ(b.glm_max_age_min, 30.0);
  EXPECT_EQ(b.sequence_count, 1u);
  EXPECT_FALSE(b.sequence_gif);
  EXPECT_EQ(b.sequence_gif_delay_ms, 180u);
  EXPECT_TRUE(b.use_cache);
  EXPECT_TRUE(b.download_glm);
  EXPECT_FALSE(b.auto_bounds);
  EXPECT_FALSE(b.allow_high_resolution_full_disk);
  EXPECT_EQ(b.png_compression, PngCompression::Fast);
  ::setenv("VELMOR_CACHE_DIR", "/var/cache/goes", 1);
  // The variable is read when a request is settled and not once at start-up, so setting it between
  // two calls changes the second. It is removed again afterwards so that later tests in the same
  // process see the default.
  EXPECT_EQ(batch("{}").cache_dir, "/var/cache/goes");
  ::unsetenv("VELMOR_CACHE_DIR");
}

// Covers how sector, domain, bounds and label combine. The two boxes named here are the ones that
// a request without its own bounds gets in these rows.
TEST(SatelliteRequest, Areas) {
  const render::GeoBounds globe{-180, 180, -75, 75}, southwest{-127, -111, 30, 44.5};
  // A full-disk or mesoscale sector sets the domain, the label, the globe box and auto_bounds;
  // conus leaves the defaults alone. A given domain or box takes the place of the sector's area,
  // but auto_bounds still follows the sector, as in the row with bounds -120 to -100. An explicit
  // auto_bounds wins over that. The domain lookup ignores case and takes a space for an
  // underscore, yet the domain is kept as typed and only the derived label is tidied.
  const struct {
    std::string_view text;
    std::string domain, label;
    render::GeoBounds bounds;
    bool auto_bounds;
  } cases[] = {
      {R"({"sector": "full_disk"})", "goes_full_disk", "Goes Full Disk", globe, true},
      {R"({"sector": " Full Disc "})", "goes_full_disk", "Goes Full Disk", globe, true},
      {R"({"abi_sector": "M2"})", "goes_mesoscale_2", "Goes Mesoscale 2", globe, true},
      {R"({"sector": "meso"})", "goes_mesoscale_1", "Goes Mesoscale 1", globe, true},
      {R"({"sector": "mesoscale-1"})", "goes_mesoscale_1", "Goes Mesoscale 1", globe, true},
      {R"({"sector": "meso1", "auto_bounds": false})", "goes_mesoscale_1", "Goes Mesoscale 1", globe, false},
      {R"({"sector": "conus"})", "pacific_southwest", "Pacific Southwest", southwest, false},
      // The words are compared after trim_lowercase, so hyphens count as underscores.
      {R"({"sector": "full-disk"})", "goes_full_disk", "Goes Full Disk", globe, true},
      {R"({"sector": "full_disk", "bounds": [-120, -100, 20, 40]})", "custom", "Custom", {-120, -100, 20, 40}, true},
      {R"({"sector": "f", "domain": "pacific_southwest"})", "pacific_southwest", "Pacific Southwest", southwest, true},
      {R"({"domain": "Pacific_Southwest"})", "Pacific_Southwest", "Pacific Southwest", southwest, false},
      {R"({"domain": "Pacific Southwest", "label": "PSW"})", "Pacific Southwest", "PSW", southwest, false},
  };
  for (const auto& c : cases) {
    const auto b = batch(c.text);
    EXPECT_EQ(b.domain, c.domain) << c.text;
    EXPECT_EQ(b.label, c.label) << c.text;
    EXPECT_EQ(edges(b.bounds), edges(c.bounds)) << c.text;
    EXPECT_EQ(b.auto_bounds, c.auto_bounds) << c.text;
  }
  EXPECT_EQ(batch(R"({"domain": "california"})").label, "California");
  // Each of these texts reads without error and is refused when settled, with the full message
  // compared. A suggestion appears only when a known name is close: southern_plain gets one,
  // atlantis does not. In the products row the first name is valid, so the message must name the
  // second.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"bounds": [1, 2, 3]})", "bounds must be [west,east,south,north]"},
      {R"({"bounds": [0, 10, 50, 40]})",
       "bounds must be finite [west,east,south,north] values with south < north and valid latitudes"},
      {R"({"domain": "atlantis"})",
       "unknown bounded domain 'atlantis'; use velmor list-domains or pass bounds=[west,east,south,north]"},
      {R"({"domain": "southern_plain"})",
       "unknown bounded domain 'southern_plain' (did you mean `southern_plains`?); use velmor list-domains or pass "
       "bounds=[west,east,south,north]"},
      {R"({"bounds": [-1000, -90, 30, 40]})", "bounds west -1000 is outside -180..360"},
      {R"({"bounds": [-100, 361, 30, 40]})", "bounds east 361 is outside -180..360"},
      {R"({"glm_max_age_min": 0})", "glm_max_age_min 0 is not a number of minutes, 1 or more"},
      // A name no satellite, sector or product has is refused before any listing is asked for,
      // with the words it could have been.
      {R"({"satellite": "goes99"})",
       "unsupported GOES satellite: goes99 (did you mean `goes19`?); expected one of goes16, goes17, goes18 or goes19 "
       "(or the name of a GOES bucket)"},
      {R"({"sector": "meso-2"})",
       "unsupported GOES ABI sector 'meso-2', expected conus, full_disk, meso1, or meso2 (did you mean `meso2`?)"},
      {R"({"sector": "bogus"})", "unsupported GOES ABI sector 'bogus', expected conus, full_disk, meso1, or meso2"},
      {R"({"products": ["goes_abi_band_13", "goes_geocolr"]})",
       "unknown GOES satellite product: goes_geocolr (did you mean `goes_geocolor`?); expected goes_abi_band_01 to "
       "goes_abi_band_16 or one of goes_geocolor, goes_glm_fed_geocolor, goes_airmass_rgb, goes_sandwich_rgb, "
       "goes_day_night_cloud_micro_combo_rgb, goes_fire_temperature_rgb, goes_dust_rgb"},
  };
  // A name of a megabyte is not repeated whole.
  const std::string big(1 << 20, 'q');
  // The name has 1048576 characters, and the message may repeat 64 of them, followed by three
  // dots.
  const std::string cut = std::string(64, 'q') + "...";
  const std::string tall = R"({"satellite": ")" + big + R"("})", wide = R"({"sector": ")" + big + R"("})",
                    many = R"({"products": [")" + big + R"("]})";
  // These are beginnings and not whole messages, so text that follows the shortened name is left
  // open here.
  const std::pair<std::string_view, std::string> echoed[] = {
      {tall, "unsupported GOES satellite: " + cut +
                 "; expected one of goes16, goes17, goes18 or goes19 (or the name of a GOES bucket)"},
      {wide, "unsupported GOES ABI sector '" + cut + "', expected conus, full_disk, meso1, or meso2"},
      {many, "unknown GOES satellite product: " + cut},
  };
  for (const auto& [text, message] : echoed) {
    // The reading itself must accept a name of any length tried here, since its result is
    // dereferenced without a check; the refusal belongs to the settling step.
    auto b = goes_satellite_batch_request(*parse_render_goes_satellite_request(text));
    ASSERT_FALSE(b);
    // The output on failure is cut to 200 characters, so a message that did repeat the whole name
    // would not flood the log.
    EXPECT_TRUE(b.error().message.starts_with(message)) << b.error().message.substr(0, 200);
    // The size limit covers what the prefix check cannot: the long name turning up again further
    // on in the message.
    EXPECT_LT(b.error().message.size(), 600u);
  }
  for (const auto& [text, message] : refused) {
    auto b = goes_satellite_batch_request(*parse_render_goes_satellite_request(text));
    ASSERT_FALSE(b) << text;
    // The kind is checked along with the text, because a caller can tell errors apart by it
    // without looking at the message.
    EXPECT_EQ(b.error().kind, HandlerError::Kind::Value);
    EXPECT_EQ(b.error().message, message);
  }
}

// The paired switches are settled by one rule: the negative one wins when both are true, and when
// it is false it changes nothing by itself.
TEST(SatelliteRequest, SwitchesCountsAndCompression) {
  // A sequence has at least one frame, so 0 is raised to 1, while a larger count such as 8 is
  // kept.
  EXPECT_EQ(batch(R"({"sequence_count": 0})").sequence_count, 1u);
  EXPECT_EQ(batch(R"({"sequence_count": 8})").sequence_count, 8u);
  // Both switches are true here and the cache ends up off; no_cache: false on its own leaves the
  // default, which is on.
  EXPECT_FALSE(batch(R"({"use_cache": true, "no_cache": true})").use_cache);
  EXPECT_FALSE(batch(R"({"use_cache": false})").use_cache);
  EXPECT_TRUE(batch(R"({"no_cache": false})").use_cache);
  EXPECT_TRUE(batch(R"({"no_glm": false})").download_glm);
  EXPECT_FALSE(batch(R"({"download_glm": true, "no_glm": true})").download_glm);
  // high_speed_png: true overrides the named compression and gives Fast. When it is false, or
  // absent, the named one is used, as the next two checks show.
  EXPECT_EQ(batch(R"({"high_speed_png": true, "png_compression": "default"})").png_compression, PngCompression::Fast);
  EXPECT_EQ(batch(R"({"png_compression": "fastest"})").png_compression, PngCompression::Fastest);
  EXPECT_EQ(batch(R"({"high_speed_png": false, "png_compression": "default"})").png_compression,
            PngCompression::Default);
  // An empty list is a choice of no products and must not be replaced by the default list of all
  // of them.
  EXPECT_EQ(batch(R"({"products": []})").products, std::vector<std::string>{});
  // Zero sizes pass through here without being raised or replaced by 1400 and 1100.
  EXPECT_EQ((std::pair{batch(R"({"width": 0, "height": 0})").width, batch(R"({"height": 0})").height}),
            (std::pair{0u, 0u}));
  // Gives a value to most of the remaining fields, zeros above all. Unlike sequence_count, these
  // counts keep their 0, so a default must be applied only when a field is absent and not when it
  // is zero. The short name g16 is accepted and kept as typed.
  const auto b = batch(R"({"satellite": "g16", "abi_product": "X", "out": "o", "cache_dir": "c", "skip_scan_id": "s",
                           "scan_lookback_hours": 0, "discovery_retries": 0, "retry_sleep_ms": 0,
                           "glm_fetch_count": 0, "glm_lookback_hours": 0, "glm_max_age_min": 5,
                           "sequence_gif": true, "sequence_gif_delay_ms": 0,
                           "allow_high_resolution_full_disk": true})");
  EXPECT_EQ((std::tuple{b.satellite, b.abi_product, b.out_dir.string(), b.cache_dir.string(), *b.skip_scan_id}),
            (std::tuple{std::string("g16"), std::string("X"), std::string("o"), std::string("c"), std::string("s")}));
  EXPECT_EQ(
      (std::tuple{b.scan_lookback_hours, b.discovery_retries, b.retry_sleep_ms, b.glm_fetch_count, b.glm_lookback_hours,
                  b.glm_max_age_min, b.sequence_gif, b.sequence_gif_delay_ms, b.allow_high_resolution_full_disk}),
      (std::tuple{0u, 0u, std::uint64_t(0), std::uint64_t(0), 0u, 5.0, true, 0u, true}));
}

TEST(SatelliteRequest, FullDiskAndMesoSectorWords) {
  // Blanks at the ends, capitals, and spaces or hyphens in place of underscores make no
  // difference, so " FULL DISK " and "full-disk" both match full_disk.
  for (std::string_view w :
       {"f",          "fd",          "m1",          "m2",          "full",        "meso",      "meso1",
        "meso2",      "fulldisk",    "fulldisc",    "full_disk",   "full_disc",   "mesoscale", "mesoscale1",
        "mesoscale2", "mesoscale_1", "mesoscale_2", " FULL DISK ", "Mesoscale-2", "full-disk"})
    EXPECT_TRUE(is_full_disk_or_meso_sector(w)) << w;
  // Near misses, which show that whole words are compared and not beginnings. "meso-2" becomes
  // meso_2, which is not in the list although mesoscale_2 is, and "mesoscale 12" must not match on
  // its first part.
  for (std::string_view w : {"conus", "c", "", "meso-2", "fd1", "m3", "meso_1", "mesoscale 12"})
    EXPECT_FALSE(is_full_disk_or_meso_sector(w)) << w;
}

TEST(NativeSequenceRequest, FourEdgesAndDefaults) {
  ::unsetenv("VELMOR_CACHE_DIR");
  // The four edges are given because a native sequence has no default box; everything else checked
  // below is a default. Several differ from the satellite request: goes19 and not goes18, one
  // discovery retry and not two, a retry sleep of 10000 and not 20000, and Default compression and
  // not Fast.
  auto o = options(R"({"west": -125, "east": -115, "south": 30, "north": 40})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->satellite, "goes19");
  EXPECT_EQ(o->abi_product, "ABI-L2-CMIPC");
  EXPECT_EQ(o->abi_sector, std::nullopt);
  EXPECT_EQ(o->product, "geocolor");
  EXPECT_EQ(o->domain_slug, "native_crop");
  EXPECT_EQ(o->domain_label, "Native Crop");
  EXPECT_EQ(o->bounds, (std::array<double, 4>{-125, -115, 30, 40}));
  EXPECT_EQ(o->out_dir, "velmor_outputs");
  EXPECT_EQ(o->cache_dir, "velmor_outputs/cache");
  EXPECT_EQ(o->start_time_utc, std::nullopt);
  EXPECT_EQ(o->end_time_utc, std::nullopt);
  EXPECT_EQ(o->latest_count, 1u);
  EXPECT_EQ(o->min_step_minutes, std::nullopt);
  EXPECT_EQ(o->max_width, std::nullopt);
  EXPECT_EQ(o->max_height, std::nullopt);
  EXPECT_EQ(o->downsample, 1.0);
  EXPECT_EQ(o->download_workers, 8u);
  EXPECT_EQ(o->render_workers, 0u);
  EXPECT_EQ(o->retry_sleep_ms, 10000u);
  EXPECT_EQ(o->scan_lookback_hours, 6u);
  EXPECT_EQ(o->discovery_retries, 1u);
  EXPECT_TRUE(o->use_cache);
  EXPECT_EQ(o->png_compression, PngCompression::Default);

  // The bounds list wins over the single west edge, so 9 is ignored. high_speed_png wins over
  // "fastest", and a slug without a label serves as the label too, unchanged.
  o = options(R"({"bounds": [1, 2, 3, 4], "west": 9, "latest_count": 0, "scan_lookback_hours": 0,
                  "discovery_retries": 0, "high_speed_png": true, "png_compression": "fastest",
                  "domain_slug": "My Box", "no_cache": true, "min_step_minutes": 0, "max_height": 7})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->bounds, (std::array<double, 4>{1, 2, 3, 4}));
  // Zeros are treated by field: latest_count and scan_lookback_hours are raised to 1, while
  // discovery_retries stays 0, which means no second try. The satellite request, by contrast,
  // keeps a lookback of 0.
  EXPECT_EQ((std::tuple{o->latest_count, o->scan_lookback_hours, o->discovery_retries}),
            (std::tuple{std::size_t(1), 1u, 0u}));
  EXPECT_EQ(o->png_compression, PngCompression::Fast);
  EXPECT_EQ((std::pair{o->domain_slug, o->domain_label}), (std::pair{std::string("My Box"), std::string("My Box")}));
  EXPECT_FALSE(o->use_cache);
  // A step of 0 minutes is kept as a given value and is not the same as no step at all.
  EXPECT_EQ((std::pair{o->min_step_minutes, o->max_height}), (std::pair{std::optional(0u), std::optional(7u)}));
  EXPECT_EQ(options(R"({"bounds": [1, 2, 3, 4], "png_compression": "fastest"})")->png_compression,
            PngCompression::Fastest);
  // Non-finite edges (JSON cannot carry them; a caller's record can) pass here; the runner refuses them.
  RenderGoesNativeSequenceRequestJson inf;
  // The record is filled directly, without going through the reader.
  inf.bounds = std::vector<double>{-INFINITY, 1, 2, 3};
  EXPECT_TRUE(goes_native_sequence_options(inf));
}

TEST(NativeSequenceRequest, BoxRefusals) {
  // Missing edges are looked for in the order west, east, south, north, so an empty request names
  // west. Once bounds is present it must have four numbers: the row with three is refused although
  // all four single edges are there to fall back on. The range message says "bounds west" for a
  // list and plain "east" for a single key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "west is required when bounds is omitted"},
      {R"({"east": 1, "south": 2, "north": 3})", "west is required when bounds is omitted"},
      {R"({"west": 1, "south": 2, "north": 3})", "east is required when bounds is omitted"},
      {R"({"west": 1, "east": 2, "north": 3})", "south is required when bounds is omitted"},
      {R"({"west": 1, "east": 2, "south": 3})", "north is required when bounds is omitted"},
      {R"({"bounds": [1, 2, 3], "west": 1, "east": 2, "south": 3, "north": 4})",
       "bounds must be [west, east, south, north]"},
      {R"({"bounds": []})", "bounds must be [west, east, south, north]"},
      // A box off the globe's longitudes names the key that gave it.
      {R"({"bounds": [-1000, 2, 3, 4]})", "bounds west -1000 is outside -180..360"},
      {R"({"west": 1, "east": 400, "south": 3, "north": 4})", "east 400 is outside -180..360"},
  };
  for (const auto& [text, message] : cases) {
    auto o = options(text);
    // ASSERT ends the test here because the lines below read the error, which an accepted request
    // does not have.
    ASSERT_FALSE(o) << text;
    EXPECT_EQ(o.error().kind, HandlerError::Kind::Value);
    EXPECT_EQ(o.error().message, message);
  }
}

}  // namespace
}  // namespace velmor::python
