// The render-maps report: key presence and null rules, sorted keys checked against Python's
// json.dumps(sort_keys=True, indent=2) of json.loads of our text, and whole-report failures.
#include "velmor/python/render_maps_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "../python_dumps.hpp"

namespace velmor::python {
namespace {

using core::JsonValue;
using products::DomainHourResult;
using products::MultiDomainRenderReport;

// Base record for both fixtures. It leaves `planned_family_aliases` empty and `source_override`
// unset, and the layout test relies on that: the empty list must drop its key, while the unset
// override must appear as null. `full_derived_lane` fills both on its own copy to cover the other
// side.
products::InputFetchRecord fetch_record() {
  products::InputFetchRecord r;
  // The same text stands twice in `kFullDerivedLane`, as "fetch_key" and inside the recipe's
  // "input_fetch_keys", so a change here has to be made there too.
  r.fetch_key = "hrrr:20240301:23z:f000:sfc->sfc";
  r.planned_family = "sfc";
  r.request = {core::ModelId::Hrrr, {"20240301", 23}, 0, "sfc"};
  r.resolved_source = core::SourceId::Aws;
  r.resolved_url = "http://127.0.0.1/sfc.grib2";
  r.resolved_family = "sfc";
  r.bytes_len = 12;
  r.bytes_sha256 = "abc";
  return r;
}

// The two domains cover opposite halves of the key rules. The first has only a direct lane and an
// attempt manifest; the second has only a windowed lane and no attempt manifest. The result is
// returned by value, so each test can spoil its own copy without touching the others.
MultiDomainRenderReport report_of_two() {
  MultiDomainRenderReport r;
  r.model = core::ModelId::Hrrr;
  r.date_yyyymmdd = "20240301";
  r.cycle_utc = 23;
  r.source = core::SourceId::Aws;
  r.out_dir = "/out";
  r.cache_root = "/cache";
  r.requested.direct_recipe_slugs = {"2m_temperature"};
  // The requested list is expected to print enumerator names such as "Qpf1h", whereas a windowed
  // blocker prints both that name and the slug "qpf_1h".
  r.requested.windowed_products = {products::WindowedProduct::Qpf1h, products::WindowedProduct::Vpd2m0to48hRange};
  r.total_ms = 99;
  DomainHourResult conus;
  conus.domain = {"conus", {-127, -66, 23, 51.5}};
  conus.publication_manifest_path = "/out/conus/run_manifest.json";
  conus.attempt_manifest_path = "/out/conus/run_manifest.0123456789abcdef.json";
  products::DirectLaneReport direct;
  direct.date_yyyymmdd = "20240301";
  direct.cycle_hour = 23;
  direct.source = core::SourceId::Aws;
  products::DirectFamilyLoad load;
  load.input_fetch = fetch_record();
  // Both halves of a load carry the same key; here the runtime half copies it from the input half
  // so that the two cannot drift apart.
  load.fetch.fetch_key = load.input_fetch.fetch_key;
  load.fetch.planned_family = "sfc";
  load.fetch.ensemble = core::EnsembleSelector::member(3);
  direct.families.push_back(load);
  products::RenderedDirectRecipe recipe;
  recipe.recipe_slug = "2m_temperature";
  recipe.output_path = "/out/conus/t.png";
  direct.rendered.push_back(recipe);
  conus.direct = direct;
  conus.output_paths = {recipe.output_path};
  // The counts are plain fields filled by hand, so they have to be kept in step with the single
  // output path above.
  conus.direct_rendered_count = conus.output_count = conus.runner_count = 1;
  DomainHourResult chicago;
  // JSON has no infinity, so this bound must come out as null while its three neighbours stay
  // numbers: [-89.0,null,41.0,42.6]. The list must not shrink, because readers find each bound by
  // its position.
  chicago.domain = {"il_chicago", {-89, std::numeric_limits<double>::infinity(), 41, 42.6}};
  chicago.publication_manifest_path = "/out/il_chicago/run_manifest.json";
  products::WindowedLaneReport windowed;
  // An entry in `failures` is what the report lists under "blockers". The lane has no products
  // besides, so "products" must still be there as an empty list.
  windowed.failures.push_back({products::WindowedProduct::Qpf1h, "hour 0 has no window"});
  products::WindowedFetchRecord hour;
  hour.forecast_hour = 0;
  windowed.summary.surface_hour_fetches.push_back(hour);
  chicago.windowed = windowed;
  chicago.runner_count = 1;
  chicago.windowed_blocker_count = 1;
  // The tests address domains by position: index 0 is conus and index 1 is il_chicago.
  r.domains = {conus, chicago};
  return r;
}

// Writes the text to a temporary file, lets Python parse it and dump it back into the same file,
// then reads the result. Comparing that with the input checks key order, indentation and number
// spelling in one step, without a stored copy of the expected text.
std::string python_redump(const std::string& text) {
  // The process id keeps test processes running side by side from overwriting each other's file.
  // Calls within one process share the name, so they must not overlap.
  const auto file = std::filesystem::temp_directory_path() / ("velmor_rm_report_" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A named stream could still hold buffered text when Python opens the file.
  std::ofstream(file) << text;
  const std::string cmd =
      "python3 -c 'import json,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
      "open(sys.argv[1],\"w\",encoding=\"utf-8\").write(json.dumps(json.loads(t), "
      "sort_keys=True, indent=2, ensure_ascii=False))' '" +
      file.string() + "'";
  // The marker is not JSON, so it can never equal a serialized report. A missing or failing Python
  // therefore shows up as a readable mismatch in the calling test.
  if (std::system(cmd.c_str()) != 0) return "<python failed>";
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  std::filesystem::remove(file);
  return all.str();
}

TEST(RenderMapsReport, LayoutIsPythonsSortedDump) {
  auto tree = serialize_render_maps_report(report_of_two());
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  const std::string text = tree->to_pretty_string();
  // A fixed point is expected: keys already sorted, two-space indent, and floats spelled as Python
  // spells them, so -127.0 must not be shortened to -127.
  EXPECT_EQ(python_redump(text), text);

  std::vector<std::string> top;
  for (const auto& [key, value] : tree->members()) top.push_back(key);
  // Exact equality checks presence and order together. "forecast_hour", "use_cache" and the two
  // timing members are expected although the fixture never sets them, so default values do not
  // remove top-level keys.
  EXPECT_EQ(top, (std::vector<std::string>{"cache_root", "cycle_utc", "date_yyyymmdd", "domains", "fanout_timing",
                                           "forecast_hour", "model", "out_dir", "requested", "shared_timing", "source",
                                           "source_mode", "total_ms", "use_cache"}));
  const JsonValue& requested = *tree->find("requested");
  EXPECT_EQ(requested.find("windowed_products")->to_string(), R"(["Qpf1h","Vpd2m0to48hRange"])");
  // An empty request list is written as [], unlike an empty "blockers" list, whose key is left out
  // altogether.
  EXPECT_EQ(requested.find("derived_recipe_slugs")->to_string(), "[]");

  const auto& domains = tree->find("domains")->as_array();
  ASSERT_EQ(domains.size(), 2u);
  const JsonValue& conus = domains[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : conus.members()) keys.push_back(key);
  // All three lane keys are expected although only the direct lane ran. A lane that did not run is
  // shown by a null value, not by a missing key.
  EXPECT_EQ(keys, (std::vector<std::string>{"attempt_manifest_path", "derived", "direct", "domain",
                                            "publication_manifest_path", "summary", "total_ms", "windowed"}));
  EXPECT_TRUE(conus.find("derived")->is_null());
  // Bounds are floating-point, so the whole number -127 from the fixture must print as -127.0.
  EXPECT_EQ(conus.find("domain")->to_string(), R"({"bounds":[-127.0,-66.0,23.0,51.5],"slug":"conus"})");
  const JsonValue& direct = *conus.find("direct");
  // `find` yields a null pointer for a missing key, whereas a key holding null yields a value
  // whose `is_null()` is true. The two checks are not interchangeable: this one demands that the
  // key is missing.
  EXPECT_EQ(direct.find("blockers"), nullptr);
  const JsonValue& fetch = direct.find("fetches")->as_array().at(0);
  const JsonValue& runtime = *fetch.find("runtime_fetch");
  EXPECT_EQ(runtime.find("earth2_ensemble")->to_string(), R"({"member":3})");
  EXPECT_EQ(runtime.find("planned_family_aliases"), nullptr);
  const JsonValue& input = *fetch.find("input_fetch");
  // The two optional members of an input fetch follow different rules: an unset override is
  // written as null, but an empty alias list loses its key.
  EXPECT_TRUE(input.find("source_override")->is_null());
  EXPECT_EQ(input.find("planned_family_aliases"), nullptr);
  EXPECT_EQ(input.find("request")->to_string(),
            R"({"cycle":{"date_yyyymmdd":"20240301","hour_utc":23},"forecast_hour":0,"model":"Hrrr","product":"sfc"})");

  const JsonValue& chicago = domains[1];
  // The manifest rule differs from the lane rule next to it: an unset attempt path drops its key,
  // while the lane that did not run stays as null.
  EXPECT_EQ(chicago.find("attempt_manifest_path"), nullptr);
  EXPECT_TRUE(chicago.find("direct")->is_null());
  EXPECT_EQ(chicago.find("domain")->find("bounds")->to_string(), "[-89.0,null,41.0,42.6]");
  const JsonValue& windowed = *chicago.find("windowed");
  EXPECT_EQ(windowed.find("blockers")->to_string(),
            R"([{"product":"Qpf1h","reason":"hour 0 has no window","recipe_slug":"qpf_1h"}])");
  EXPECT_EQ(windowed.find("products")->to_string(), "[]");
  const JsonValue& hour_fetch = windowed.find("shared_timing")->find("surface_hour_fetches")->as_array().at(0);
  // A fetch without an input-fetch record has no "input_fetch".
  EXPECT_EQ(hour_fetch.find("input_fetch"), nullptr);
  EXPECT_EQ(chicago.find("summary")->find("windowed_blocker_count")->to_string(), "1");
}

// A derived lane that recorded everything: a blocker, a native-thermo artifact, the fetch and
// decode of both bundles, the memory profile and the heavy timing.
products::DerivedBatchReport full_derived_lane() {
  // Most numbers below differ from one another, so two swapped members would change the dump.
  // Fields left alone, such as `needs_height_agl` or `severe_fields_ms`, must appear in the record
  // as false or 0. Each value set here has its counterpart in `kFullDerivedLane`.
  products::DerivedBatchReport d;
  d.date_yyyymmdd = "20240301";
  d.cycle_utc = 23;
  d.forecast_hour = 6;
  d.source = core::SourceId::Nomads;
  d.domain_slug = "il_chicago";
  d.domain_bounds = {-89.5, -86.5, 40.75, 43.0};
  products::InputFetchRecord f = fetch_record();
  f.planned_family_aliases = {"prs"};
  f.source_override = core::SourceId::Nomads;
  d.input_fetches = {f};
  products::DerivedSharedTiming& t = d.shared_timing;
  products::SharedLoadReport load;
  load.fetch_surface_ms = 1, load.fetch_pressure_ms = 2, load.decode_surface_ms = 3, load.decode_pressure_ms = 4;
  // Only two of the four cache flags are set, one for a fetch and one for a decode. The other two
  // must print as false, which shows up a flag written under the wrong key.
  load.fetch_pressure_cache_hit = load.decode_surface_cache_hit = true;
  // The initializer is positional: planned, resolved native and fetched product, then the URL, the
  // kind for "planned_bundle", the kind for "planned_family", and the requested and resolved
  // source. All three products are "sfc", so this record cannot reveal a mix-up among them; its
  // two sources differ and can.
  load.surface_fetch = {"sfc",
                        "sfc",
                        "sfc",
                        "http://127.0.0.1/sfc.grib2",
                        core::AnalysisKind::SurfaceAnalysis,
                        core::AnalysisKind::SurfaceAnalysis,
                        core::SourceId::Nomads,
                        core::SourceId::Aws};
  // Here the native product "nat" differs from the planned and fetched "prs", and the two kinds
  // differ as well. The record thus separates "planned_bundle" (pressure_analysis) from
  // "planned_family" (native), which the surface record does not.
  load.pressure_fetch = {"prs",
                         "nat",
                         "prs",
                         "http://127.0.0.1/prs.grib2",
                         core::AnalysisKind::PressureAnalysis,
                         core::AnalysisKind::NativeAnalysis,
                         core::SourceId::Nomads,
                         core::SourceId::Nomads};
  t.fetch_decode = load;
  products::MemoryProfile m;
  // The sizes agree with each other: the crop spans 1320 - 1200 = 120 by 690 - 600 = 90 cells, and
  // 120 * 90 * 40 levels gives the 432000 volume points set below.
  m.source_grid_nx = 1799, m.source_grid_ny = 1059, m.cropped_grid_nx = 120, m.cropped_grid_ny = 90;
  m.crop_x_start = 1200, m.crop_x_end = 1320, m.crop_y_start = 600, m.crop_y_end = 690;
  m.surface_fetch_bytes_len = 11, m.pressure_fetch_bytes_len = 12;
  m.cropped_surface_decoded_bytes_estimate = 13, m.cropped_pressure_decoded_bytes_estimate = 14;
  m.cropped_decoded_total_bytes_estimate = 27, m.pressure_level_count = 40, m.thermo_volume_points = 432000;
  m.compute_recipe_count = 2, m.needs_volume = true;
  m.canonical_pressure_3d_pa_bytes_estimate = 15, m.canonical_height_agl_3d_bytes_estimate = 16;
  m.canonical_shared_volume_work_bytes_estimate = 17;
  t.memory_profile = m;
  products::HeavyTiming h;
  // These repeat the memory profile's grid: 1799 * 1059 = 1905141 full cells and 120 * 90 = 10800
  // cropped cells. The serializer is only expected to copy them.
  h.full_cells = 1905141, h.cropped_cells = 10800, h.pressure_levels = 40, h.crop_kind = "crop";
  h.crop_ms = 21, h.prepare_height_agl_ms = 22, h.broadcast_pressure_ms = 23, h.pressure_3d_bytes = 1728000;
  h.ecape_triplet_ms = 24, h.render_ms = 25, h.total_ms = 26;
  t.heavy_timing = h;
  t.compute_ms = 31, t.project_ms = 32, t.native_extract_ms = 33, t.native_compare_ms = 0;
  products::RenderedRecipe recipe;
  recipe.recipe_slug = "mlcape";
  recipe.title = "Mixed-Layer CAPE";
  recipe.output_path = "/out/il_chicago/mlcape.png";
  recipe.input_fetch_keys = {f.fetch_key};
  recipe.source_route = products::SourceRoute::NativeProxy;
  // The hash and the byte count end up together in a nested "content_identity" object, not as
  // members of the recipe itself.
  recipe.sha256 = "5e";
  recipe.byte_count = 4096;
  recipe.timing.render_to_image_ms = 41, recipe.timing.png_encode_ms = 42, recipe.timing.total_ms = 43;
  recipe.timing.request_build.validate_ms = 44;
  recipe.timing.image_render.map_w = 1400, recipe.timing.image_render.map_h = 1100;
  // The rectangle is optional and prints as a bare array of four integers, [1, 2, 3, 4], with no
  // ".0", unlike the domain bounds.
  recipe.timing.image_render.domain_clip_rect = render::DomainRect{1, 2, 3, 4};
  d.recipes = {recipe};
  d.source_mode = products::SourceMode::Fastest;
  d.blockers = {{"sbcin", "no native field", products::SourceRoute::BlockedNoFastRoute}};
  // Positional as well: slug, label, detail, fetch product, semantics, eligibility flag and route.
  // The first five are all strings, so swapping two of them would still compile and only the
  // comparison with the literal would notice.
  d.native_thermo_artifacts = {{"mlcape", "ML CAPE", "90-0 mb above ground", "nat", "proxy_equivalent", true,
                                products::SourceRoute::NativeProxy}};
  d.total_ms = 321;
  return d;
}

// The lane's expected record as a Python literal, keys in no particular order: json.dumps
// sorts them.
const char* kFullDerivedLane = R"py({
  "total_ms": 321, "source_mode": "fastest", "source": "Nomads", "forecast_hour": 6,
  "date_yyyymmdd": "20240301", "cycle_utc": 23,
  "domain": {"slug": "il_chicago", "bounds": [-89.5, -86.5, 40.75, 43.0]},
  "blockers": [{"recipe_slug": "sbcin", "source_route": "blocked_no_fast_route", "reason": "no native field"}],
  "native_thermo_artifacts": [{"recipe_slug": "mlcape", "source_route": "native_proxy",
    "semantics": "proxy_equivalent", "auto_eligible": True, "native_label": "ML CAPE",
    "native_detail": "90-0 mb above ground", "native_fetch_product": "nat"}],
  "input_fetches": [{"fetch_key": "hrrr:20240301:23z:f000:sfc->sfc", "planned_family": "sfc",
    "planned_family_aliases": ["prs"],
    "request": {"model": "Hrrr", "cycle": {"date_yyyymmdd": "20240301", "hour_utc": 23}, "forecast_hour": 0,
                "product": "sfc"},
    "source_override": "Nomads", "resolved_source": "Aws", "resolved_url": "http://127.0.0.1/sfc.grib2",
    "resolved_family": "sfc", "bytes_len": 12, "bytes_sha256": "abc"}],
  "recipes": [{"recipe_slug": "mlcape", "title": "Mixed-Layer CAPE", "source_route": "native_proxy",
    "output_path": "/out/il_chicago/mlcape.png", "content_identity": {"bytes_len": 4096, "sha256": "5e"},
    "input_fetch_keys": ["hrrr:20240301:23z:f000:sfc->sfc"],
    "timing": {"render_to_image_ms": 41, "data_layer_draw_ms": 0, "overlay_draw_ms": 0, "render_state_prep_ms": 0,
      "png_encode_ms": 42, "file_write_ms": 0, "render_ms": 0, "total_ms": 43,
      "state_timing": {"validate_ms": 44, "data_buffer_ms": 0, "projected_grid_ms": 0, "projected_lines_ms": 0,
        "projected_polygons_ms": 0, "contour_prep_ms": 0, "barb_prep_ms": 0, "state_prep_ms": 0},
      "image_timing": {"layout_ms": 0, "background_ms": 0, "polygon_fill_ms": 0, "projected_pixel_ms": 0,
        "rasterize_ms": 0, "raster_blit_ms": 0, "linework_ms": 0, "contour_ms": 0, "barb_ms": 0,
        "outside_frame_clear_ms": 0, "chrome_ms": 0, "colorbar_ms": 0, "downsample_ms": 0, "postprocess_ms": 0,
        "total_ms": 0, "map_w": 1400, "map_h": 1100, "has_projected_grid": False, "has_inverse_raster": False,
        "projection_clip_mask_present": False, "domain_clip_rect": [1, 2, 3, 4]}}}],
  "shared_timing": {
    "compute_ms": 31, "project_ms": 32, "native_extract_ms": 33, "native_compare_ms": 0,
    "fetch_decode": {"fetch_surface_ms": 1, "fetch_pressure_ms": 2, "decode_surface_ms": 3, "decode_pressure_ms": 4,
      "fetch_surface_cache_hit": False, "fetch_pressure_cache_hit": True, "decode_surface_cache_hit": True,
      "decode_pressure_cache_hit": False,
      "surface_fetch": {"planned_bundle": "surface_analysis", "planned_family": "surface", "planned_product": "sfc",
        "resolved_native_product": "sfc", "fetched_product": "sfc", "requested_source": "Nomads",
        "resolved_source": "Aws", "resolved_url": "http://127.0.0.1/sfc.grib2"},
      "pressure_fetch": {"planned_bundle": "pressure_analysis", "planned_family": "native", "planned_product": "prs",
        "resolved_native_product": "nat", "fetched_product": "prs", "requested_source": "Nomads",
        "resolved_source": "Nomads", "resolved_url": "http://127.0.0.1/prs.grib2"}},
    "memory_profile": {"source_grid_nx": 1799, "source_grid_ny": 1059, "cropped_grid_nx": 120, "cropped_grid_ny": 90,
      "crop_x_start": 1200, "crop_x_end": 1320, "crop_y_start": 600, "crop_y_end": 690,
      "surface_fetch_bytes_len": 11, "pressure_fetch_bytes_len": 12, "cropped_surface_decoded_bytes_estimate": 13,
      "cropped_pressure_decoded_bytes_estimate": 14, "cropped_decoded_total_bytes_estimate": 27,
      "pressure_level_count": 40, "thermo_volume_points": 432000, "compute_recipe_count": 2,
      "needs_volume": True, "needs_height_agl": False, "canonical_pressure_3d_pa_bytes_estimate": 15,
      "canonical_height_agl_3d_bytes_estimate": 16, "canonical_shared_volume_work_bytes_estimate": 17},
    "heavy_timing": {"full_cells": 1905141, "cropped_cells": 10800, "pressure_levels": 40, "crop_kind": "crop",
      "crop_ms": 21, "prepare_height_agl_ms": 22, "broadcast_pressure_ms": 23, "pressure_3d_bytes": 1728000,
      "ecape_triplet_ms": 24, "severe_fields_ms": 0, "render_ms": 25, "total_ms": 26}}
})py";

// A lane that recorded nothing optional: no "blockers", no "native_thermo_artifacts", and a
// "shared_timing" of the four durations alone.
const char* kBareDerivedLane = R"py({
  "cycle_utc": 0, "date_yyyymmdd": "", "domain": {"bounds": [0.0, 0.0, 0.0, 0.0], "slug": ""},
  "forecast_hour": 0, "input_fetches": [], "recipes": [], "source": "Aws", "source_mode": "canonical",
  "total_ms": 0,
  "shared_timing": {"compute_ms": 0, "native_compare_ms": 0, "native_extract_ms": 0, "project_ms": 0}
})py";

TEST(RenderMapsReport, DerivedLaneIsPythonsDumpOfItsRecord) {
  // One dump comes back for each literal, in the order given: index 0 is the full lane and index 1
  // the bare one. The size check guards the indexing below.
  const std::vector<std::string> python = testing::python_dumps({kFullDerivedLane, kBareDerivedLane}, true);
  ASSERT_EQ(python.size(), 2u);
  // The order must match the literals above. The default-constructed report also pins the type's
  // defaults, among them source Aws and source mode canonical.
  const products::DerivedBatchReport lanes[] = {full_derived_lane(), products::DerivedBatchReport{}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto tree = serialize_derived_lane(lanes[i]);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    EXPECT_EQ(tree->to_pretty_string(), python[i]) << i;
  }

  // Inside the reports the lane keeps its own run head, with or without the run around it.
  MultiDomainRenderReport run = report_of_two();
  // The lane goes into the domain that had none. Its source is Nomads and its forecast hour 6,
  // while the run's source is Aws, so equality with the standalone dump proves that the
  // surrounding run does not overwrite the lane's own values.
  run.domains[1].derived = full_derived_lane();
  auto report = serialize_render_maps_report(run);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const JsonValue& in_report = *report->find("domains")->as_array().at(1).find("derived");
  EXPECT_EQ(in_report.to_pretty_string(), python[0]);
  auto hours = serialize_hour_run_report(run.domains);
  ASSERT_TRUE(hours.has_value());
  EXPECT_EQ(hours->as_array().at(1).find("derived")->to_pretty_string(), python[0]);

  // A lane value that cannot be written fails the lane and the report around it.
  products::DerivedBatchReport bad = full_derived_lane();
  // The byte 0xff can occur nowhere in valid UTF-8, so the path cannot become a JSON string.
  bad.recipes[0].output_path = "/out/\xff.png";
  EXPECT_EQ(serialize_derived_lane(bad).error().message(), "path contains invalid UTF-8 characters");
  bad = full_derived_lane();
  // The value is 2^64 = 18446744073709551616, one more than an unsigned 64-bit integer holds. The
  // duration type is wider than that, so the value exists in C++ and fails only when it is
  // written. The lane was rebuilt first, so the path error cannot hide this one.
  bad.shared_timing.heavy_timing->crop_ms = static_cast<core::DurationMs>(1) << 64;
  run.domains[1].derived = bad;
  EXPECT_EQ(serialize_render_maps_report(run).error().message(), "number out of range");
}

TEST(RenderMapsReport, FailuresFailTheWholeReport) {
  MultiDomainRenderReport bad_path = report_of_two();
  // The bad path sits in the second domain, so the good first domain must not lead to a partial
  // report.
  bad_path.domains[1].output_paths = {std::filesystem::path("/out/\xff.png")};
  auto a = serialize_render_maps_report(bad_path);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "path contains invalid UTF-8 characters");
  MultiDomainRenderReport bad_root = report_of_two();
  // The byte 0xc3 opens a two-byte sequence that never gets its second byte. This covers a cut-off
  // character, where 0xff covers a byte that is never allowed.
  bad_root.cache_root = "/c\xc3";
  EXPECT_EQ(serialize_render_maps_report(bad_root).error().message(), "path contains invalid UTF-8 characters");
  MultiDomainRenderReport huge = report_of_two();
  huge.domains[0].total_ms = static_cast<core::DurationMs>(1) << 64;
  EXPECT_EQ(serialize_render_maps_report(huge).error().message(), "number out of range");
  // No domains is a valid input and gives an empty array, not an error.
  EXPECT_EQ(serialize_hour_run_report({}).value().to_string(), "[]");
  EXPECT_EQ(prepare_model_data_schema_id().as_string(), "velmor.prepare_model_data.v1");
}

}  // namespace
}  // namespace velmor::python
