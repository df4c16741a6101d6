// Report writers: the value-tree sections of map-run reports and the pretty record fields of
// the point, satellite and lightning reports, as golden texts. The same texts are checked
// against Python's json.dumps of the same values (tests/fixtures/python/report_layout_oracle.py,
// which holds those values, NaN as None). Durations in a table count up in the table's order,
// so a value shows which key it was written under.
#include "velmor/python/reports.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

namespace velmor::python {
namespace {

using core::JsonStyle;
using core::JsonValue;
using core::JsonWriter;
using core::ModelId;
using core::SourceId;
using core::UtcDateTime;

// Not-a-number and the infinities have no JSON form, so the record writers put null in their
// place. The bounds_not_finite case feeds both constants in and expects null at those two
// positions, with the finite neighbours printed as usual.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One more than the largest unsigned 64-bit count: 18446744073709551616. DurationMs is wider than
// 64 bits, and the cast has to come before the shift, since shifting a plain int by 64 is
// undefined. The value separates the two output routes: a value tree refuses it as "number out of
// range", while the streaming writer prints it in full.
constexpr DurationMs kTwo64 = static_cast<DurationMs>(1) << 64;
// All bits set, 2^128 - 1, which the satellite_timing case expects as the 39 digits
// 340282366920938463463374607431768211455.
constexpr DurationMs kMaxMs = ~static_cast<DurationMs>(0);
// 2025-06-01T18:40:17Z.
constexpr std::int64_t kScan = 1748803217;

// ---- fixtures ------------------------------------------------------------------------------

RenderStateTiming state_timing() { return {1, 2, 3, 4, 5, 6, 7, 8}; }

// The fifteen durations are set by position, from layout_ms = 1 to total_ms = 15, so reordering
// the struct's members moves the numbers to other keys and breaks the goldens. The size and flag
// members are then set by name. has_inverse_raster is left unset and is expected as false.
ImageRenderTiming image_timing(bool with_clip) {
  ImageRenderTiming t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  t.map_w = 1200;
  t.map_h = 900;
  t.has_projected_grid = true;
  t.projection_clip_mask_present = true;
  // Without a rectangle the optional stays empty and the section has no domain_clip_rect key at
  // all, not a null. Recipes use the form without it, and the image_timing case uses the form with
  // it.
  if (with_clip) t.domain_clip_rect = std::array<std::uint32_t, 4>{12, 40, 1188, 860};
  return t;
}

RenderedRecipeEntry rendered_recipe() {
  RenderedRecipeEntry e;
  e.recipe_slug = "mlcape";
  e.title = "HRRR \"MLCAPE\" \xE2\x80\x94 f006";
  e.source_route = SourceRoute::CanonicalDerived;
  e.output_path = "/out/conus/mlcape_f006.png";
  e.content_identity = {48213, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
  e.input_fetch_keys = {"hrrr:20250601:18:f006:prs", "hrrr:20250601:18:f006:sfc"};
  // Eight durations of the recipe itself come first, then the two nested records. Their numbers
  // also start at 1, so total_ms is 8 in timing and 15 in its image_timing, and a nested value
  // written one level too high would show.
  e.timing = {1, 2, 3, 4, 5, 6, 7, 8, state_timing(), image_timing(false)};
  return e;
}

// Planned bundle and planned family take the same enum value but have different texts:
// PressureAnalysis becomes "pressure_analysis" under planned_bundle and "pressure" under
// planned_family. The "nat" in the middle is the resolved native product, set apart from the "prs"
// on both sides. Requested and resolved source differ too, so swapping them would change the text.
BundleFetchRecord bundle_fetch() {
  return {core::AnalysisKind::PressureAnalysis,
          core::AnalysisKind::PressureAnalysis,
          "prs",
          "nat",
          "prs",
          SourceId::Nomads,
          SourceId::Aws,
          "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20250601/conus/hrrr.t18z.wrfprsf06.grib2"};
}

// Positions run surface before pressure within each pair: fetch 1 and 2, decode 3 and 4, then the
// cache flags in the same order. Both bundle records start as copies of the pressure one, and the
// lines below turn the first into a surface record by name.
FetchDecodeTiming fetch_decode() {
  FetchDecodeTiming t{1, 2, 3, 4, true, false, false, true, bundle_fetch(), bundle_fetch()};
  t.surface_fetch.planned_bundle = t.surface_fetch.planned_family = core::AnalysisKind::SurfaceAnalysis;
  t.surface_fetch.planned_product = t.surface_fetch.fetched_product = "sfc";
  t.surface_fetch.resolved_native_product = "";
  t.surface_fetch.requested_source = SourceId::Aws;
  t.surface_fetch.resolved_url = "file:///cache/sfc.grib2";
  return t;
}

// Counting resumes at 17 after the two flags, so no number occurs twice and each count identifies
// its key. The flags differ as well: needs_volume is true and needs_height_agl false. The crop
// limits 5 to 8 are x start, x end, y start, y end, which the sorted output shows as end before
// start.
CropMemoryProfile memory_profile() {
  return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true, false, 17, 18, 19};
}

// The first three numbers are sizes (full cells, cropped cells, pressure levels), not durations.
// Of the values after the crop kind, the 7 is pressure_3d_bytes, placed between
// broadcast_pressure_ms = 6 and ecape_triplet_ms = 8.
HeavyComputeTiming heavy_timing() { return {1, 2, 3, CropKind::Crop, 4, 5, 6, 7, 8, 9, 10, 11}; }

// Builds a record whose texts and size all depend on the channel, so records swapped between map
// keys would show. Channel 2 gives "C02" in the name and size 1000002; channel 13 gives "C13" and
// 1000013.
ChannelFile channel_file(int channel, bool hit) {
  // File names carry the channel with two digits, so one below 10 gets a leading zero. The JSON
  // key in the channel_files case comes from the map key instead and has no padding: "2", not
  // "02".
  const std::string name = "OR_ABI-L2-CMIPC-M6C" + std::string(channel < 10 ? "0" : "") + std::to_string(channel) +
                           "_G19_s20251521840170.nc";
  // The object key, the URL and the local path share one name but have different prefixes, which
  // tells the three texts apart in the output. The size needs its cast because brace
  // initialisation rejects a narrowing conversion from a non-constant int.
  return {"ABI-L2-CMIPC/2025/152/18/" + name,
          "https://noaa-goes19.s3.amazonaws.com/ABI-L2-CMIPC/2025/152/18/" + name,
          static_cast<std::uint64_t>(1000000 + channel),
          "Sun, 01 Jun 2025 18:43:02 GMT",
          "/cache/goes/" + name,
          hit};
}

SatelliteArtifact artifact() {
  SatelliteArtifact a;
  a.product = "goes_abi_band_13";
  // The literal is split after \x9C because a hex escape takes in as many hex digits as follow.
  // The C of "Clean" is one, so a joined literal would read \x9CC as a single value too large for
  // a char.
  a.title =
      "GOES-19 ABI Band 13 \xE2\x80\x9C"
      "Clean IR\xE2\x80\x9D";
  a.kind = "single_band";
  a.band = 13;
  a.satellite = "goes19";
  // Times are seconds plus nanoseconds, and the fraction is printed with as many groups of three
  // digits as it needs. Here 500,000,000 ns gives ".500Z"; 1000 ns in the next line gives
  // ".000001Z"; the overlay's 0 ns gives no fraction at all.
  a.scan_time_utc = {kScan, 500'000'000};
  a.product_time_utc = {kScan, 1000};
  a.domain = "pacific_southwest";
  a.domain_label = "Pacific Southwest";
  // The order is west, east, south, north, as the overlay's corners below confirm: its first
  // corner pairs -127 with 44.5.
  a.bounds = {-127, -111, 30, 44.5};
  a.resolution = "2 km\t(native)";
  a.png_path = "/out/goes_abi_band_13.png";
  a.source_keys = {"ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C13_G19_s20251521840170.nc"};
  // 286 seconds are 4 min 46 s, which moves 18:40:17 to 18:45:03. The nanoseconds need all nine
  // digits, so the text ends in ".123456789Z".
  a.generated_at_utc = {kScan + 286, 123'456'789};
  // The corners go round from north-west to north-east, south-east and south-west, each as
  // longitude, latitude. The third latitude is infinite on purpose: the golden expects null there,
  // which shows that the rule for non-finite numbers also holds inside nested arrays.
  a.mapbox_overlay = {
      "image", {-127, -111, 30, 44.5}, {{{-127, 44.5}, {-111, 44.5}, {-111, kInf}, {-127, 30}}}, 0.85, {kScan, 0}};
  a.timing_ms = 842;
  return a;
}

// fetch_ms is kTwo64 because this record goes through the streaming writer, which has to print
// durations beyond 64 bits. The last two numbers are cache hits (15) and misses (1), in that
// order.
PointFetch point_fetch() {
  return {6, "sfc", SourceId::Earth2Archive, "file:///archive/hrrr.nc", true, 183500, kTwo64, 31, 15, 1};
}

// ---- golden texts ----------------------------------------------------------------------

// A section inserted into an empty object, written as a value tree.
template <class F>
std::string section(F insert) {
  // Starting from an empty object is what lets the count below prove that the writer added one key
  // and nothing beside it. Members come out sorted by key, whatever order the writer set them in,
  // so the section goldens are alphabetical.
  JsonValue object = JsonValue::object();
  insert(object);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. After a mismatch the text is still returned, and the golden comparison
  // then shows what was produced.
  EXPECT_EQ(object.size(), 1u) << "a section writer inserts exactly one key";
  return object.to_pretty_string();
}
// The same for the writers that can fail.
template <class F>
std::string fallible_section(F insert) {
  // The streamed message is evaluated when the expectation fails, so error() is not called on a
  // successful result. A writer that fails inserts no key, so the size expectation in section()
  // reports as well.
  return section([&](JsonValue& o) {
    auto done = insert(o);
    EXPECT_TRUE(done) << done.error().message();
  });
}

// A field appended to an open record, written member by member.
template <class F>
std::string record(F append) {
  // Field writers append a key and its value to an object that is already open, so the braces are
  // supplied here. Nothing is sorted: the goldens for records list members in the order they were
  // written, unlike those for sections.
  JsonWriter w(JsonStyle::Pretty);
  w.begin_object();
  append(w);
  w.end_object();
  return w.take();
}
// The same for field writers that return a result. The result is consumed inside the lambda and
// becomes a test failure, so callers get a plain string either way.
template <class F>
std::string fallible_record(F append) {
  return record([&](JsonWriter& w) {
    auto done = append(w);
    EXPECT_TRUE(done) << done.error().message();
  });
}

// One case. The name is also the key under which the Python oracle stores its text, so both sides
// must use the same one. Output is made on demand, which keeps the expectations inside the helpers
// within the running test; the oracle test reads the name and text without producing anything.
struct Golden {
  std::string name;
  std::function<std::string()> produce;
  std::string text;
};

// The table is built on first use and kept for the whole run, so both tests work on the same cases
// and the returned reference stays valid. A case added here also needs an entry of that name in
// the oracle, and the other way round, or LayoutAgreesWithPythonJsonDumps fails where Python is
// present.
const std::vector<Golden>& goldens() {
  static const std::vector<Golden> cases = {
      // ---- sections ----
      {"content_identity", [] { return section([](JsonValue& o) {
                                  // The digest is passed through as text with no demand on its
                                  // length: four characters come out as the same four.
                                  serialize_content_identity(o, {48213, "ab01"});
                                }); },
       R"json({
  "content_identity": {
    "bytes_len": 48213,
    "sha256": "ab01"
  }
})json"},
      {"state_timing",
       [] { return fallible_section([](JsonValue& o) { return serialize_request_build_timing(o, state_timing()); }); },
       R"json({
  "state_timing": {
    "barb_prep_ms": 7,
    "contour_prep_ms": 6,
    "data_buffer_ms": 2,
    "projected_grid_ms": 3,
    "projected_lines_ms": 4,
    "projected_polygons_ms": 5,
    "state_prep_ms": 8,
    "validate_ms": 1
  }
})json"},
      {"image_timing",
       [] {
         // With a clip rectangle the key appears inside image_timing, sorted between contour_ms
         // and downsample_ms, and its array keeps the order of the four numbers.
         return fallible_section([](JsonValue& o) { return serialize_image_render_timing(o, image_timing(true)); });
       },
       R"json({
  "image_timing": {
    "background_ms": 2,
    "barb_ms": 9,
    "chrome_ms": 11,
    "colorbar_ms": 12,
    "contour_ms": 8,
    "domain_clip_rect": [
      12,
      40,
      1188,
      860
    ],
    "downsample_ms": 13,
    "has_inverse_raster": false,
    "has_projected_grid": true,
    "layout_ms": 1,
    "linework_ms": 7,
    "map_h": 900,
    "map_w": 1200,
    "outside_frame_clear_ms": 10,
    "polygon_fill_ms": 3,
    "postprocess_ms": 14,
    "projected_pixel_ms": 4,
    "projection_clip_mask_present": true,
    "raster_blit_ms": 6,
    "rasterize_ms": 5,
    "total_ms": 15
  }
})json"},
      {"image_timing_without_clip",
       [] {
         // A value-initialised record still writes its zeros and false flags. Zero is a
         // measurement and stays in the text; the absent rectangle is the one key that drops out.
         return fallible_section([](JsonValue& o) {
           ImageRenderTiming t{};
           return serialize_image_render_timing(o, t);
         });
       },
       R"json({
  "image_timing": {
    "background_ms": 0,
    "barb_ms": 0,
    "chrome_ms": 0,
    "colorbar_ms": 0,
    "contour_ms": 0,
    "downsample_ms": 0,
    "has_inverse_raster": false,
    "has_projected_grid": false,
    "layout_ms": 0,
    "linework_ms": 0,
    "map_h": 0,
    "map_w": 0,
    "outside_frame_clear_ms": 0,
    "polygon_fill_ms": 0,
    "postprocess_ms": 0,
    "projected_pixel_ms": 0,
    "projection_clip_mask_present": false,
    "raster_blit_ms": 0,
    "rasterize_ms": 0,
    "total_ms": 0
  }
})json"},
      {"domain_clip_rect",
       [] { return section([](JsonValue& o) {
              // 4294967295 is the largest 32-bit unsigned number and must not turn negative or
              // into a floating-point text. The numbers form no sensible rectangle, and the writer
              // neither reorders nor rejects them.
              serialize_domain_clip_rect(o, {4294967295u, 0, 7, 3});
            }); },
       R"json({
  "domain_clip_rect": [
    4294967295,
    0,
    7,
    3
  ]
})json"},
      {"source_route",
       [] { return section([](JsonValue& o) { serialize_source_route(o, SourceRoute::NativeProxy); }); },
       R"json({
  "source_route": "native_proxy"
})json"},
      {"recipes",
       [] { return fallible_section([](JsonValue& o) { return serialize_rendered_recipe(o, {rendered_recipe()}); }); },
       R"json({
  "recipes": [
    {
      "content_identity": {
        "bytes_len": 48213,
        "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
      },
      "input_fetch_keys": [
        "hrrr:20250601:18:f006:prs",
        "hrrr:20250601:18:f006:sfc"
      ],
      "output_path": "/out/conus/mlcape_f006.png",
      "recipe_slug": "mlcape",
      "source_route": "canonical_derived",
      "timing": {
        "data_layer_draw_ms": 2,
        "file_write_ms": 6,
        "image_timing": {
          "background_ms": 2,
          "barb_ms": 9,
          "chrome_ms": 11,
          "colorbar_ms": 12,
          "contour_ms": 8,
          "downsample_ms": 13,
          "has_inverse_raster": false,
          "has_projected_grid": true,
          "layout_ms": 1,
          "linework_ms": 7,
          "map_h": 900,
          "map_w": 1200,
          "outside_frame_clear_ms": 10,
          "polygon_fill_ms": 3,
          "postprocess_ms": 14,
          "projected_pixel_ms": 4,
          "projection_clip_mask_present": true,
          "raster_blit_ms": 6,
          "rasterize_ms": 5,
          "total_ms": 15
        },
        "overlay_draw_ms": 3,
        "png_encode_ms": 5,
        "render_ms": 7,
        "render_state_prep_ms": 4,
        "render_to_image_ms": 1,
        "state_timing": {
          "barb_prep_ms": 7,
          "contour_prep_ms": 6,
          "data_buffer_ms": 2,
          "projected_grid_ms": 3,
          "projected_lines_ms": 4,
          "projected_polygons_ms": 5,
          "state_prep_ms": 8,
          "validate_ms": 1
        },
        "total_ms": 8
      },
      "title": "HRRR \"MLCAPE\" — f006"
    }
  ]
})json"},
      {"recipes_empty", [] { return fallible_section([](JsonValue& o) { return serialize_rendered_recipe(o, {}); }); },
       R"json({
  "recipes": []
})json"},
      {"blockers",
       [] {
         // Members within an entry are sorted, but the array keeps the caller's order, so
         // "sbecape" stays ahead of "mlcape". The line break in the reason must be written as an
         // escape; in the raw golden text that \n is two characters, a backslash and an n.
         return section([](JsonValue& o) {
           serialize_recipe_blocker(o, {{"sbecape", SourceRoute::BlockedNoFastRoute, "no native fields\nfor f000"},
                                        {"mlcape", SourceRoute::CheapDerived, ""}});
         });
       },
       R"json({
  "blockers": [
    {
      "reason": "no native fields\nfor f000",
      "recipe_slug": "sbecape",
      "source_route": "blocked_no_fast_route"
    },
    {
      "reason": "",
      "recipe_slug": "mlcape",
      "source_route": "cheap_derived"
    }
  ]
})json"},
      {"native_thermo_artifacts",
       [] {
         // The two entries have opposite flags. The one with false, true is expected as
         // "exact_equivalent" and auto_eligible true; the one with true, false as
         // "proxy_equivalent" and auto_eligible false. Label and detail are neighbouring strings
         // in the initialiser, so their texts differ to show a swap.
         return section([](JsonValue& o) {
           serialize_native_thermo_artifacts(
               o, {{"sbcape", SourceRoute::NativeExact, false, true, "CAPE 0 m", "surface-based, native", "nat"},
                   {"mucape", SourceRoute::NativeProxy, true, false, "CAPE 255-0 hPa", "most unstable", "prs"}});
         });
       },
       R"json({
  "native_thermo_artifacts": [
    {
      "auto_eligible": true,
      "native_detail": "surface-based, native",
      "native_fetch_product": "nat",
      "native_label": "CAPE 0 m",
      "recipe_slug": "sbcape",
      "semantics": "exact_equivalent",
      "source_route": "native_exact"
    },
    {
      "auto_eligible": false,
      "native_detail": "most unstable",
      "native_fetch_product": "prs",
      "native_label": "CAPE 255-0 hPa",
      "recipe_slug": "mucape",
      "semantics": "proxy_equivalent",
      "source_route": "native_proxy"
    }
  ]
})json"},
      {"shared_prepare_timing",
       [] {
         // The section's key is "shared_timing", the same one serialize_derived_compute_timing
         // uses, so one object has room for just one of the two. The last value is 2^64 - 1, the
         // largest count a value tree takes; one more is refused, as
         // FailedSectionsLeaveTheirKeyOut shows.
         return fallible_section([](JsonValue& o) {
           return serialize_shared_prepare_timing(o, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kTwo64 - 1});
         });
       },
       R"json({
  "shared_timing": {
    "resolve_run_ms": 1,
    "shared_decode_pressure_ms_total": 5,
    "shared_decode_surface_ms_total": 4,
    "shared_derived_prepare_ms": 10,
    "shared_direct_prepare_ms": 9,
    "shared_fetch_ms_total": 3,
    "shared_fetched_bundle_count": 6,
    "shared_load_decode_ms": 2,
    "shared_pressure_decode_count": 8,
    "shared_surface_decode_count": 7,
    "shared_windowed_prepare_ms": 11,
    "total_prepare_ms": 18446744073709551615
  }
})json"},
      {"fanout_timing",
       [] {
         // Sum comes before maximum in the struct and after it in the sorted text: the domain
         // renders are 3 (sum) and 4 (max), the city domains 6 and 7.
         return fallible_section([](JsonValue& o) { return serialize_domain_fanout_timing(o, {1, 2, 3, 4, 5, 6, 7}); });
       },
       R"json({
  "fanout_timing": {
    "city_domains_max_ms": 7,
    "city_domains_sum_ms": 6,
    "conus_wall_ms": 5,
    "domain_context_build_ms": 1,
    "domain_fanout_wall_ms": 2,
    "domain_render_max_ms": 4,
    "domain_render_sum_ms": 3
  }
})json"},
      {"requested",
       [] {
         // The lists are passed as direct, derived, windowed, and the derived one comes first in
         // the output through sorting. An empty list is written as [] and its key stays. Windowed
         // products appear under their variant names, in the order given.
         return section([](JsonValue& o) {
           serialize_requested_recipes(o, {{"2m_temperature", "composite_reflectivity"},
                                           {},
                                           {WindowedProduct::Qpf1h, WindowedProduct::QpfTotal,
                                            WindowedProduct::Temp2m0to24hMax, WindowedProduct::Vpd2m0to48hRange}});
         });
       },
       R"json({
  "requested": {
    "derived_recipe_slugs": [],
    "direct_recipe_slugs": [
      "2m_temperature",
      "composite_reflectivity"
    ],
    "windowed_products": [
      "Qpf1h",
      "QpfTotal",
      "Temp2m0to24hMax",
      "Vpd2m0to48hRange"
    ]
  }
})json"},
      {"derived_compute_timing",
       [] {
         // All three optional parts are present here: fetch_decode, memory_profile and
         // heavy_timing. The four plain durations between them are compute, project, native
         // extract and native compare, in that order.
         return fallible_section([](JsonValue& o) {
           return serialize_derived_compute_timing(o, {fetch_decode(), 1, 2, 3, 4, memory_profile(), heavy_timing()});
         });
       },
       R"json({
  "shared_timing": {
    "compute_ms": 1,
    "fetch_decode": {
      "decode_pressure_cache_hit": true,
      "decode_pressure_ms": 4,
      "decode_surface_cache_hit": false,
      "decode_surface_ms": 3,
      "fetch_pressure_cache_hit": false,
      "fetch_pressure_ms": 2,
      "fetch_surface_cache_hit": true,
      "fetch_surface_ms": 1,
      "pressure_fetch": {
        "fetched_product": "prs",
        "planned_bundle": "pressure_analysis",
        "planned_family": "pressure",
        "planned_product": "prs",
        "requested_source": "Nomads",
        "resolved_native_product": "nat",
        "resolved_source": "Aws",
        "resolved_url": "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20250601/conus/hrrr.t18z.wrfprsf06.grib2"
      },
      "surface_fetch": {
        "fetched_product": "sfc",
        "planned_bundle": "surface_analysis",
        "planned_family": "surface",
        "planned_product": "sfc",
        "requested_source": "Aws",
        "resolved_native_product": "",
        "resolved_source": "Aws",
        "resolved_url": "file:///cache/sfc.grib2"
      }
    },
    "heavy_timing": {
      "broadcast_pressure_ms": 6,
      "crop_kind": "crop",
      "crop_ms": 4,
      "cropped_cells": 2,
      "ecape_triplet_ms": 8,
      "full_cells": 1,
      "prepare_height_agl_ms": 5,
      "pressure_3d_bytes": 7,
      "pressure_levels": 3,
      "render_ms": 10,
      "severe_fields_ms": 9,
      "total_ms": 11
    },
    "memory_profile": {
      "canonical_height_agl_3d_bytes_estimate": 18,
      "canonical_pressure_3d_pa_bytes_estimate": 17,
      "canonical_shared_volume_work_bytes_estimate": 19,
      "compute_recipe_count": 16,
      "crop_x_end": 6,
      "crop_x_start": 5,
      "crop_y_end": 8,
      "crop_y_start": 7,
      "cropped_decoded_total_bytes_estimate": 13,
      "cropped_grid_nx": 3,
      "cropped_grid_ny": 4,
      "cropped_pressure_decoded_bytes_estimate": 12,
      "cropped_surface_decoded_bytes_estimate": 11,
      "needs_height_agl": false,
      "needs_volume": true,
      "pressure_fetch_bytes_len": 10,
      "pressure_level_count": 14,
      "source_grid_nx": 1,
      "source_grid_ny": 2,
      "surface_fetch_bytes_len": 9,
      "thermo_volume_points": 15
    },
    "native_compare_ms": 4,
    "native_extract_ms": 3,
    "project_ms": 2
  }
})json"},
      {"derived_compute_timing_light",
       [] {
         // The empty braces leave fetch_decode without a value, and the two parts after the
         // durations are not given. All three keys must be missing from the text, in contrast to
         // the record fields for band and point blockers, where an absent value is written as
         // null.
         return fallible_section([](JsonValue& o) { return serialize_derived_compute_timing(o, {{}, 5, 6, 7, 8}); });
       },
       R"json({
  "shared_timing": {
    "compute_ms": 5,
    "native_compare_ms": 8,
    "native_extract_ms": 7,
    "project_ms": 6
  }
})json"},
      {"bundle_fetch_record",
       [] { return section([](JsonValue& o) { serialize_bundle_fetch_record(o, "pressure_fetch", bundle_fetch()); }); },
       R"json({
  "pressure_fetch": {
    "fetched_product": "prs",
    "planned_bundle": "pressure_analysis",
    "planned_family": "pressure",
    "planned_product": "prs",
    "requested_source": "Nomads",
    "resolved_native_product": "nat",
    "resolved_source": "Aws",
    "resolved_url": "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20250601/conus/hrrr.t18z.wrfprsf06.grib2"
  }
})json"},
      {"heavy_timing_empty_crop",
       [] {
         return fallible_section([](JsonValue& o) {
           HeavyComputeTiming t{};
           // The crop kind is set by name, so the case does not depend on which enumerator a
           // value-initialised record starts with. heavy_timing() covers the other text, "crop".
           t.crop_kind = CropKind::Empty;
           return serialize_heavy_compute_timing(o, t);
         });
       },
       R"json({
  "heavy_timing": {
    "broadcast_pressure_ms": 0,
    "crop_kind": "empty",
    "crop_ms": 0,
    "cropped_cells": 0,
    "ecape_triplet_ms": 0,
    "full_cells": 0,
    "prepare_height_agl_ms": 0,
    "pressure_3d_bytes": 0,
    "pressure_levels": 0,
    "render_ms": 0,
    "severe_fields_ms": 0,
    "total_ms": 0
  }
})json"},
      {"hour_input_fetch",
       [] {
         // The caller chooses the section's key: "uh_hour_fetches" here and "temp_hour_fetches" in
         // the empty case. One entry has an input_fetch and the other has none, which shows in a
         // single array that the key is left out per entry.
         return section([](JsonValue& o) {
           HourInputFetchEntry with{6, "sfc", "sfc", SourceId::Nomads, SourceId::Google, "https://x/f06", true, {}};
           // The input fetch is already a JSON value and is embedded as it is. Its members are
           // given with fetch_key first, yet bytes_len leads in the output, so sorting reaches
           // into embedded objects too.
           with.input_fetch = JsonValue(JsonValue::Object{{"fetch_key", "hrrr:f006:sfc"}, {"bytes_len", 12}});
           // 65535 is the largest 16-bit number and must come out unsigned. The trailing empty
           // braces mean no input_fetch.
           const HourInputFetchEntry without{65535,          "subh", "sfc", SourceId::AifsInference,
                                             SourceId::Ncei, "",     false, {}};
           serialize_hour_input_fetch(o, "uh_hour_fetches", {with, without});
         });
       },
       R"json({
  "uh_hour_fetches": [
    {
      "fetch_cache_hit": true,
      "fetched_product": "sfc",
      "hour": 6,
      "input_fetch": {
        "bytes_len": 12,
        "fetch_key": "hrrr:f006:sfc"
      },
      "planned_product": "sfc",
      "requested_source": "Nomads",
      "resolved_source": "Google",
      "resolved_url": "https://x/f06"
    },
    {
      "fetch_cache_hit": false,
      "fetched_product": "sfc",
      "hour": 65535,
      "planned_product": "subh",
      "requested_source": "AifsInference",
      "resolved_source": "Ncei",
      "resolved_url": ""
    }
  ]
})json"},
      {"hour_input_fetch_empty",
       [] { return section([](JsonValue& o) { serialize_hour_input_fetch(o, "temp_hour_fetches", {}); }); },
       R"json({
  "temp_hour_fetches": []
})json"},

      // ---- record fields ----
      {"bounds", [] { return record([](JsonWriter& w) {
                        // Whole numbers keep a decimal part, -127.0 and not -127, since bounds are
                        // floating point and Python prints its floats that way.
                        write_bounds_field(w, {-127, -111, 30, 44.5});
                      }); },
       R"json({
  "bounds": [
    -127.0,
    -111.0,
    30.0,
    44.5
  ]
})json"},
      {"bounds_not_finite",
       [] { return record([](JsonWriter& w) {
              // The finite values show the number format: -0.1 in its shortest form, without
              // trailing digits from its binary value, and 1e-3 as 0.001 without an exponent.
              write_bounds_field(w, {kNaN, -0.1, -kInf, 1e-3});
            }); },
       R"json({
  "bounds": [
    null,
    -0.1,
    null,
    0.001
  ]
})json"},
      {"band_absent", [] { return record([](JsonWriter& w) { write_band_field(w, std::nullopt); }); },
       R"json({
  "band": null
})json"},
      {"band", [] { return record([](JsonWriter& w) { write_band_field(w, 13); }); },
       R"json({
  "band": 13
})json"},
      {"satellite_timing",
       [] { return record([](JsonWriter& w) {
              // The streaming writer takes the full range of DurationMs, so both 2^64 and 2^128 -
              // 1 appear as plain digits. Keys follow the order of the struct, with total_ms last.
              write_satellite_timing_field(w, {0, 1500, kTwo64, 7, kMaxMs});
            }); },
       R"json({
  "timing": {
    "discovery_ms": 0,
    "abi_download_ms": 1500,
    "glm_download_ms": 18446744073709551616,
    "render_ms": 7,
    "total_ms": 340282366920938463463374607431768211455
  }
})json"},
      {"lightning_timing", [] { return record([](JsonWriter& w) { write_lightning_timing_field(w, {}); }); },
       R"json({
  "timing": {
    "ingest_ms": 0,
    "render_request_ms": 0,
    "render_ms": 0,
    "write_json_ms": 0,
    "total_ms": 0
  }
})json"},
      {"channel_files",
       [] {
         // The files are added as 13, then 2, and expected as 2, then 13. The map orders its keys
         // as numbers; sorted as text, "13" would come before "2". The keys are 8-bit integers and
         // must be written as decimal digits, not as the characters with those codes.
         return fallible_record([](JsonWriter& w) {
           std::map<std::uint8_t, ChannelFile> files;
           files.emplace(13, channel_file(13, true));
           files.emplace(2, channel_file(2, false));
           return write_channel_files_field(w, files);
         });
       },
       R"json({
  "channel_files": {
    "2": {
      "key": "ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C02_G19_s20251521840170.nc",
      "url": "https://noaa-goes19.s3.amazonaws.com/ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C02_G19_s20251521840170.nc",
      "size_bytes": 1000002,
      "last_modified": "Sun, 01 Jun 2025 18:43:02 GMT",
      "local_path": "/cache/goes/OR_ABI-L2-CMIPC-M6C02_G19_s20251521840170.nc",
      "cache_hit": false
    },
    "13": {
      "key": "ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C13_G19_s20251521840170.nc",
      "url": "https://noaa-goes19.s3.amazonaws.com/ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C13_G19_s20251521840170.nc",
      "size_bytes": 1000013,
      "last_modified": "Sun, 01 Jun 2025 18:43:02 GMT",
      "local_path": "/cache/goes/OR_ABI-L2-CMIPC-M6C13_G19_s20251521840170.nc",
      "cache_hit": true
    }
  }
})json"},
      {"channel_files_empty",
       [] { return fallible_record([](JsonWriter& w) { return write_channel_files_field(w, {}); }); },
       R"json({
  "channel_files": {}
})json"},
      {"artifacts",
       [] { return fallible_record([](JsonWriter& w) { return write_satellite_artifacts_field(w, {artifact()}); }); },
       R"json({
  "artifacts": [
    {
      "product": "goes_abi_band_13",
      "title": "GOES-19 ABI Band 13 “Clean IR”",
      "kind": "single_band",
      "band": 13,
      "satellite": "goes19",
      "scan_time_utc": "2025-06-01T18:40:17.500Z",
      "product_time_utc": "2025-06-01T18:40:17.000001Z",
      "domain": "pacific_southwest",
      "domain_label": "Pacific Southwest",
      "bounds": [
        -127.0,
        -111.0,
        30.0,
        44.5
      ],
      "resolution": "2 km\t(native)",
      "png_path": "/out/goes_abi_band_13.png",
      "source_keys": [
        "ABI-L2-CMIPC/2025/152/18/OR_ABI-L2-CMIPC-M6C13_G19_s20251521840170.nc"
      ],
      "generated_at_utc": "2025-06-01T18:45:03.123456789Z",
      "mapbox_overlay": {
        "overlay_type": "image",
        "bounds": [
          -127.0,
          -111.0,
          30.0,
          44.5
        ],
        "coordinates": [
          [
            -127.0,
            44.5
          ],
          [
            -111.0,
            44.5
          ],
          [
            -111.0,
            null
          ],
          [
            -127.0,
            30.0
          ]
        ],
        "opacity": 0.85,
        "timestamp": "2025-06-01T18:40:17Z"
      },
      "timing_ms": 842
    }
  ]
})json"},
      {"artifacts_empty",
       [] { return fallible_record([](JsonWriter& w) { return write_satellite_artifacts_field(w, {}); }); },
       R"json({
  "artifacts": []
})json"},
      {"point_run",
       [] {
         // Model and source are written as the names of their enumerators, "HrrrAk" and "Nomads",
         // not in the snake case that source routes use. The cycle hour is a number, while the
         // date stays a string.
         return record([](JsonWriter& w) {
           write_point_run_field(w, {ModelId::HrrrAk, "20250601", 18, SourceId::Nomads, "sfc"});
         });
       },
       R"json({
  "run": {
    "model": "HrrrAk",
    "date_yyyymmdd": "20250601",
    "cycle_utc": 18,
    "source": "Nomads",
    "surface_product": "sfc"
  }
})json"},
      {"point_variables",
       [] {
         return record([](JsonWriter& w) {
           // The degree sign (C2 B0) and the C are separate literals because C is a hex digit and
           // would otherwise be taken into the \xB0 escape.
           write_point_variables_field(w, {{"t2m", "2 m temperature",
                                            "\xC2\xB0"
                                            "C"},
                                           {"cape", "SBCAPE", "J/kg"}});
         });
       },
       R"json({
  "variables": [
    {
      "slug": "t2m",
      "label": "2 m temperature",
      "units": "°C"
    },
    {
      "slug": "cape",
      "label": "SBCAPE",
      "units": "J/kg"
    }
  ]
})json"},
      {"point_variables_empty", [] { return record([](JsonWriter& w) { write_point_variables_field(w, {}); }); },
       R"json({
  "variables": []
})json"},
      {"point_fetches", [] { return record([](JsonWriter& w) { write_point_fetches_field(w, {point_fetch()}); }); },
       R"json({
  "fetches": [
    {
      "forecast_hour": 6,
      "product": "sfc",
      "resolved_source": "Earth2Archive",
      "resolved_url": "file:///archive/hrrr.nc",
      "fetch_cache_hit": true,
      "bytes_len": 183500,
      "fetch_ms": 18446744073709551616,
      "extract_ms": 31,
      "selected_field_cache_hits": 15,
      "selected_field_cache_misses": 1
    }
  ]
})json"},
      {"point_fetches_empty", [] { return record([](JsonWriter& w) { write_point_fetches_field(w, {}); }); },
       R"json({
  "fetches": []
})json"},
      {"point_blockers",
       [] {
         return record([](JsonWriter& w) {
           write_point_blockers_field(w, {{6, "cape", "field not in inventory"}, {{}, {}, "\x01 run unavailable"}});
         });
       },
       R"json({
  "blockers": [
    {
      "forecast_hour": 6,
      "variable": "cape",
      "reason": "field not in inventory"
    },
    {
      "forecast_hour": null,
      "variable": null,
      "reason": "\u0001 run unavailable"
    }
  ]
})json"},
      // The fields among plain members, as the lightning report writes them.
      {"lightning_report",
       [] {
         // The return type has to be spelled out: the body returns both a failed path result and
         // empty braces, and no type can be deduced from the braces.
         return fallible_record([](JsonWriter& w) -> core::JsonResult<void> {
           w.member("ok", true);
           w.member("domain", "california");
           w.member("domain_label", "California");
           write_bounds_field(w, {-124.5, -114, 32.5, 42});
           // Paths go through path(), which can fail on text that is not UTF-8, and not through
           // member(). Its result is tested before the next member is written, so a bad path ends
           // the record there and the error reaches fallible_record.
           if (auto p = w.key("png_path").path("/out/glm_flashes.png"); !p) return p;
           if (auto p = w.key("data_json_path").path("/out/glm_flashes.json"); !p) return p;
           w.member("flash_count_total", 1200);
           w.member("flash_count_in_domain", 310);
           w.member("flash_count_drawn", 310);
           w.member("n_files", 15);
           // The nested object is opened on its key and must be closed before data_dir, or the
           // members that follow would land inside time_window.
           w.key("time_window").begin_object();
           w.key("first");
           // Completes the key written just before it; a key and its value are separate calls here
           // because the time is written by a free function. Zero nanoseconds give a text without
           // a fraction.
           core::write_json(w, UtcDateTime{kScan, 0});
           w.key("last").null();
           w.end_object();
           if (auto p = w.key("data_dir").path("/data/glm"); !p) return p;
           // The last value is the total and is passed in like the others: 12 + 3 + 40 + 1 = 56.
           write_lightning_timing_field(w, {12, 3, 40, 1, 56});
           return {};
         });
       },
       R"json({
  "ok": true,
  "domain": "california",
  "domain_label": "California",
  "bounds": [
    -124.5,
    -114.0,
    32.5,
    42.0
  ],
  "png_path": "/out/glm_flashes.png",
  "data_json_path": "/out/glm_flashes.json",
  "flash_count_total": 1200,
  "flash_count_in_domain": 310,
  "flash_count_drawn": 310,
  "n_files": 15,
  "time_window": {
    "first": "2025-06-01T18:40:17Z",
    "last": null
  },
  "data_dir": "/data/glm",
  "timing": {
    "ingest_ms": 12,
    "render_request_ms": 3,
    "render_ms": 40,
    "write_json_ms": 1,
    "total_ms": 56
  }
})json"},
  };
  return cases;
}

TEST(ReportWriters, GoldenTexts) {
  // EXPECT lets the loop run through the remaining cases after a mismatch, and the name tells
  // which one differed.
  for (const Golden& g : goldens()) EXPECT_EQ(g.produce(), g.text) << g.name;
}

// The same texts from Python's json.dumps(indent=2, ensure_ascii=False) of the same values
// (sort_keys=True for the value-tree sections).
TEST(ReportWriters, LayoutAgreesWithPythonJsonDumps) {
  // Probes for a working interpreter through the shell with its output discarded. A non-zero
  // status skips the test, so machines without Python still have GoldenTexts as their test of the
  // layout.
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // The process id keeps test processes that run at the same time from writing to one another's
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("velmor_report_layout_" + std::to_string(::getpid()));
  // Starting with a std::string makes the additions join strings. The single quotes keep paths
  // with spaces together as one shell argument. The script receives the path of the file it has to
  // write.
  const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR +
                          "/tests/fixtures/python/report_layout_oracle.py' '" + file.string() + "'";
  // Fatal, since without the script's output there is nothing to parse below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(file);
  std::stringstream all;
  // The whole file is read into memory before it is removed, so the later fatal assertions cannot
  // leave it behind in the temporary directory.
  all << in.rdbuf();
  std::filesystem::remove(file);
  // The oracle's output is one object that maps each case name to the expected text as a string;
  // the layout under test is inside those strings, not in the file around them.
  auto python = JsonValue::parse(all.str());
  ASSERT_TRUE(python) << python.error().message();
  std::set<std::string> names;
  for (const Golden& g : goldens()) {
    names.insert(g.name);
    const JsonValue* text = python->find(g.name);
    // Fatal, because the pointer is dereferenced in the next statement.
    ASSERT_NE(text, nullptr) << "the oracle has no case " << g.name;
    EXPECT_EQ(text->as_string(), g.text) << g.name;
  }
  // The reverse direction: an oracle entry without a golden fails as well. Together with the
  // lookup above, this keeps the two sets of names equal.
  for (const auto& [name, value] : python->members()) EXPECT_TRUE(names.count(name)) << "no golden for " << name;
}

TEST(ReportWriters, IdentifierValuesAndNames) {
  // The name functions return JSON values, so they are compared with a JsonValue; turned into
  // text, as in the next line, the name gains its quotes.
  EXPECT_EQ(python::model_id_name(ModelId::WrfGdex), JsonValue("WrfGdex"));
  EXPECT_EQ(python::model_id_name(ModelId::EcmwfOpenData).to_string(), "\"EcmwfOpenData\"");
  EXPECT_EQ(python::source_id_name(SourceId::Earth2Archive), JsonValue("Earth2Archive"));
  EXPECT_EQ(python::source_id_name(SourceId::Nomads), JsonValue("Nomads"));

  // The index in this list is the enumerator's number, from 0 for "canonical_derived" to 6 for
  // "blocked_no_fast_route". Reordering the enum therefore fails here even if the names still
  // match their enumerators.
  const char* routes[] = {"canonical_derived", "direct_native_exact", "direct_native_composite_exact", "native_exact",
                          "native_proxy",      "cheap_derived",       "blocked_no_fast_route"};
  for (std::size_t i = 0; i < std::size(routes); ++i)
    EXPECT_EQ(source_route_text(static_cast<SourceRoute>(i)), routes[i]);

  // The thirteen products without a temperature or humidity variable take the numbers 0 to 12, in
  // this order.
  const char* fixed[] = {"Qpf1h",           "Qpf6h",         "Qpf12h",           "Qpf24h",
                         "QpfTotal",        "Uh25km1h",      "Uh25km3h",         "Uh25kmRunMax",
                         "Wind10m1hMax",    "Wind10mRunMax", "Wind10m0to24hMax", "Wind10m24to48hMax",
                         "Wind10m0to48hMax"};
  for (std::size_t i = 0; i < std::size(fixed); ++i)
    EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(i)), fixed[i]);
  EXPECT_EQ(windowed_product_variant_name(WindowedProduct::Temp2m0to24hMax), "Temp2m0to24hMax");
  // From 13 on, each variable has a block of nine: Temp at 13, Rh at 22, Dewpoint at 31, Vpd at
  // 40. Within a block the same offset means the same window and statistic: 0 is 0to24hMax, 5 is
  // 0to48hMin (36 = 31 + 5) and 8 is 0to48hRange (21 = 13 + 8). These samples sit at the block
  // edges, where an arithmetic slip would show.
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(13)), "Temp2m0to24hMax");
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(21)), "Temp2m0to48hRange");
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(22)), "Rh2m0to24hMax");
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(31)), "Dewpoint2m0to24hMax");
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(36)), "Dewpoint2m0to48hMin");
  EXPECT_EQ(windowed_product_variant_name(static_cast<WindowedProduct>(40)), "Vpd2m0to24hMax");
  EXPECT_EQ(windowed_product_variant_name(WindowedProduct::Vpd2m0to48hRange), "Vpd2m0to48hRange");
  // Ties the count to the last enumerator, so a product added after it must raise the constant as
  // well.
  EXPECT_EQ(static_cast<std::size_t>(WindowedProduct::Vpd2m0to48hRange) + 1, kWindowedProductCount);
}

// A failing section inserts nothing: the report keeps what it had and gains no key.
TEST(ReportWriters, FailedSectionsLeaveTheirKeyOut) {
  JsonValue report = JsonValue::object();
  report.set("date_yyyymmdd", "20250601");
  // A snapshot for the comparison after all the failing calls. The report already has a member, so
  // damage to existing content would show as well as a stray key.
  const JsonValue before = report;

  RenderedRecipeEntry bad_path = rendered_recipe();
  // The byte FF never occurs in UTF-8, so this path cannot be written as JSON text.
  bad_path.output_path = "/out/\xFF\xFEmlcape.png";
  // The good entry comes first, so the failure happens after one recipe has been converted. Even
  // then no partial "recipes" array may be left in the report.
  auto path = serialize_rendered_recipe(report, {rendered_recipe(), bad_path});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "path contains invalid UTF-8 characters");

  RenderedRecipeEntry long_state = rendered_recipe();
  // The oversized number sits two levels down, in state_timing within timing. Its error has to
  // travel up through both and arrive with its message unchanged.
  long_state.timing.state_timing.barb_prep_ms = kTwo64;
  auto nested = serialize_rendered_recipe(report, {long_state});
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "number out of range");

  SharedPrepareTiming shared{};
  shared.total_prepare_ms = kTwo64;
  EXPECT_EQ(serialize_shared_prepare_timing(report, shared).error().message(), "number out of range");
  DomainFanoutTiming fanout{};
  fanout.city_domains_max_ms = kMaxMs;
  EXPECT_FALSE(serialize_domain_fanout_timing(report, fanout));
  ImageRenderTiming image = image_timing(true);
  // The last duration of this struct is too large, and in the next record the first one is, so
  // failures at either end of a record are covered.
  image.total_ms = kTwo64;
  EXPECT_FALSE(serialize_image_render_timing(report, image));
  RenderStateTiming state{};
  state.validate_ms = kTwo64;
  EXPECT_FALSE(serialize_request_build_timing(report, state));
  HeavyComputeTiming heavy = heavy_timing();
  // This record is used again below: derived takes a copy of heavy with the oversized render_ms,
  // and that is what makes the derived section fail.
  heavy.render_ms = kTwo64;
  EXPECT_FALSE(serialize_heavy_compute_timing(report, heavy));
  // Deep in an optional part, the whole derived section fails.
  DerivedComputeTiming derived{fetch_decode(), 1, 2, 3, 4, memory_profile(), heavy};
  EXPECT_EQ(serialize_derived_compute_timing(report, derived).error().message(), "number out of range");
  // The failing part is removed before the next one is planted, so the second failure must come
  // from fetch_decode and not from heavy_timing again.
  derived.heavy_timing.reset();
  derived.fetch_decode->decode_pressure_ms = kTwo64;
  EXPECT_FALSE(serialize_derived_compute_timing(report, derived));

  EXPECT_EQ(report, before);
  // The largest count a tree holds still goes in.
  shared.total_prepare_ms = kTwo64 - 1;
  // The same record that failed above passes once its total is lowered by one, so the limit lies
  // exactly between 2^64 - 1 and 2^64.
  EXPECT_TRUE(serialize_shared_prepare_timing(report, shared));
  // The two members are date_yyyymmdd and shared_timing, so none of the earlier failures left a
  // key.
  EXPECT_EQ(report.size(), 2u);
}

TEST(ReportWriters, NonUnicodePathsFailTheRecord) {
  std::map<std::uint8_t, ChannelFile> files{{7, channel_file(7, false)}};
  // C3 opens a two-byte sequence and needs a continuation byte after it, which "(" is not. The bad
  // byte is inside an otherwise ordinary path, so the whole text has to be examined.
  files[7].local_path = "/cache/\xC3(.nc";
  JsonWriter w(JsonStyle::Pretty);
  // The writer needs an open object before a field can be added. It is not closed afterwards: once
  // a field has failed the text is abandoned, and the test looks at the error alone.
  w.begin_object();
  auto channels = write_channel_files_field(w, files);
  ASSERT_FALSE(channels);
  EXPECT_EQ(channels.error().message(), "path contains invalid UTF-8 characters");

  SatelliteArtifact a = artifact();
  a.png_path = "/out/\xED\xA0\x80.png";  // a UTF-16 surrogate, not UTF-8
  JsonWriter v(JsonStyle::Pretty);
  v.begin_object();
  // A valid artifact precedes the bad one, so the failure comes in the middle of the array and
  // must still be returned.
  auto artifacts = write_satellite_artifacts_field(v, {artifact(), a});
  ASSERT_FALSE(artifacts);
  EXPECT_EQ(artifacts.error().message(), "path contains invalid UTF-8 characters");

  // Other texts keep the writer's rule: each byte that is not UTF-8 becomes U+FFFD.
  SatelliteArtifact t = artifact();
  t.title = "band \xFF";
  // Compact style puts no space after the colon, so the fragment searched for below can be written
  // exactly.
  JsonWriter x(JsonStyle::Compact);
  x.begin_object();
  ASSERT_TRUE(write_satellite_artifacts_field(x, {t}));
  // The object is still open, so the text so far is read with text() and searched. The literal is
  // in three pieces because raw strings do not interpret escapes: the opening of the title, the
  // bytes EF BF BD of U+FFFD, and the closing quote. That quote shows that one bad byte became
  // exactly one replacement character.
  EXPECT_NE(x.text().find(R"("title":"band )"
                          "\xEF\xBF\xBD"
                          R"(")"),
            std::string::npos);
}

}  // namespace
}  // namespace velmor::python
