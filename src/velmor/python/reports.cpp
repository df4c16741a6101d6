/*
 * Turns the module's report structs into JSON in two separate ways. For map runs, nested objects
 * are filled in a Tree and then set under a key of the caller's object, and the writers nest by
 * being handed to Tree's with, which runs them on the object being built. Trees holding durations
 * or paths can fail, so their error travels as a JsonResult through insert to the caller; the
 * others end in take_infallible and are set directly. The point and lightning writers at the end
 * stream straight into a JsonWriter instead, so there the order of statements is the order of the
 * output. The only state kept between calls is a table of product names, built once.
 */
#include "velmor/python/reports.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "velmor/core/ids_json.hpp"
#include "velmor/core/try.hpp"
#include "velmor/python/report_tree.hpp"

namespace velmor::python {

using core::JsonError;
using core::JsonResult;
using core::JsonValue;
using core::JsonWriter;

// The core:: qualifier in the body matters: an unqualified call would find this function and, by
// argument lookup, core's as well, and the two differ only in return type, so the call would be
// ambiguous. The same holds for source_id_name and is why callers below write
// python::source_id_name.
JsonValue model_id_name(core::ModelId model) { return JsonValue(core::model_id_name(model)); }
JsonValue source_id_name(core::SourceId source) { return JsonValue(core::source_id_name(source)); }

std::string_view source_route_text(SourceRoute route) { return products::source_route_slug(route); }

// Returns a view into a table that is filled on the first call and lives until program exit, so
// callers may keep the view without copying. Initialisation of a function-local static is
// thread-safe, so concurrent first calls fill it once.
std::string_view windowed_product_variant_name(WindowedProduct product) {
  static const std::array<std::string, kWindowedProductCount> names = [] {
    std::array<std::string, kWindowedProductCount> out;
    for (WindowedProduct p : products::all_windowed_products()) {
      // The enumerator's numeric value is the slot, both here and in the lookup below. Every
      // product must therefore have a value below kWindowedProductCount, and one that
      // all_windowed_products does not list would come back as empty text.
      out[static_cast<std::size_t>(p)] = products::windowed_product_report_name(p);
    }
    return out;
  }();
  return names[static_cast<std::size_t>(product)];
}

// ---- value-tree sections ---------------------------------------------------------------

namespace {

using Tree = ReportTree;

// Gives the short family word, unlike core::analysis_kind_slug, which bundle_fetch_tree uses for
// the longer form of the same enum.
std::string_view analysis_family_text(core::AnalysisKind kind) {
  switch (kind) {
    case core::AnalysisKind::SurfaceAnalysis:
      return "surface";
    case core::AnalysisKind::PressureAnalysis:
      return "pressure";
    case core::AnalysisKind::NativeAnalysis:
      return "native";
  }
  // Reached only for a value that matches no case above. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point out a newly added one.
  return "";
}

std::string_view crop_kind_text(CropKind kind) {
  switch (kind) {
    case CropKind::Full:
      return "full";
    case CropKind::Crop:
      return "crop";
    case CropKind::Empty:
      return "empty";
  }
  // Full, Crop and Empty all return above, so this line serves only a value cast from outside the
  // enum.
  return "";
}

// Joins a fallible tree to its parent. The value arrives already built, and the error is checked
// before the object is touched, so on failure the parent is exactly as it was and the error is
// moved on to the caller.
JsonResult<void> insert(JsonValue& object, std::string_view key, JsonResult<JsonValue> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  object.set(std::string(key), std::move(*value));
  return {};
}

// The ms calls chain without any check in between; a duration that does not fit comes out as the
// error of take(). Callers thus have a single result to test, however many durations there are.
JsonResult<JsonValue> state_timing_tree(const RenderStateTiming& t) {
  return Tree()
      .ms("validate_ms", t.validate_ms)
      .ms("data_buffer_ms", t.data_buffer_ms)
      .ms("projected_grid_ms", t.projected_grid_ms)
      .ms("projected_lines_ms", t.projected_lines_ms)
      .ms("projected_polygons_ms", t.projected_polygons_ms)
      .ms("contour_prep_ms", t.contour_prep_ms)
      .ms("barb_prep_ms", t.barb_prep_ms)
      .ms("state_prep_ms", t.state_prep_ms)
      .take();
}

// Uses a named Tree rather than one chained expression because the last member is conditional.
// Pixel sizes and flags go in through put, since only the durations need narrowing from 128 bits.
JsonResult<JsonValue> image_timing_tree(const ImageRenderTiming& t) {
  Tree tree;
  tree.ms("layout_ms", t.layout_ms)
      .ms("background_ms", t.background_ms)
      .ms("polygon_fill_ms", t.polygon_fill_ms)
      .ms("projected_pixel_ms", t.projected_pixel_ms)
      .ms("rasterize_ms", t.rasterize_ms)
      .ms("raster_blit_ms", t.raster_blit_ms)
      .ms("linework_ms", t.linework_ms)
      .ms("contour_ms", t.contour_ms)
      .ms("barb_ms", t.barb_ms)
      .ms("outside_frame_clear_ms", t.outside_frame_clear_ms)
      .ms("chrome_ms", t.chrome_ms)
      .ms("colorbar_ms", t.colorbar_ms)
      .ms("downsample_ms", t.downsample_ms)
      .ms("postprocess_ms", t.postprocess_ms)
      .ms("total_ms", t.total_ms)
      .put("map_w", JsonValue(t.map_w))
      .put("map_h", JsonValue(t.map_h))
      .put("has_projected_grid", JsonValue(t.has_projected_grid))
      .put("has_inverse_raster", JsonValue(t.has_inverse_raster))
      .put("projection_clip_mask_present", JsonValue(t.projection_clip_mask_present));
  // An absent rectangle leaves the key out instead of writing null or four zeros, so a reader can
  // tell "none recorded" from a real rectangle at the origin.
  if (t.domain_clip_rect) tree.with(serialize_domain_clip_rect, *t.domain_clip_rect);
  return tree.take();
}

// Builds one element of the "recipes" list. It can fail through a duration in any of the three
// timing levels or through an output path that is not valid UTF-8.
JsonResult<JsonValue> rendered_recipe_tree(const RenderedRecipeEntry& e) {
  const RenderedRecipeTiming& t = e.timing;
  Tree timing;
  // The two with calls add "state_timing" and "image_timing" as objects inside this one. The image
  // timing has its own "total_ms" one level deeper, so it does not collide with the "total_ms" set
  // here.
  timing.ms("render_to_image_ms", t.render_to_image_ms)
      .ms("data_layer_draw_ms", t.data_layer_draw_ms)
      .ms("overlay_draw_ms", t.overlay_draw_ms)
      .ms("render_state_prep_ms", t.render_state_prep_ms)
      .ms("png_encode_ms", t.png_encode_ms)
      .ms("file_write_ms", t.file_write_ms)
      .ms("render_ms", t.render_ms)
      .ms("total_ms", t.total_ms)
      .with(serialize_request_build_timing, t.state_timing)
      .with(serialize_image_render_timing, t.image_timing);
  // timing.take() is passed on as a result, not unwrapped first, so a failure in the nested timing
  // becomes a failure of the whole entry when the outer take() runs.
  return Tree()
      .put("recipe_slug", JsonValue(e.recipe_slug))
      .put("title", JsonValue(e.title))
      .with(serialize_source_route, e.source_route)
      .put("output_path", JsonValue::from_path(e.output_path.native()))
      .with(serialize_content_identity, e.content_identity)
      .texts("input_fetch_keys", e.input_fetch_keys)
      .put("timing", timing.take())
      .take();
}

// Holds only text and identifiers, with no duration or path, which is what allows take_infallible
// and a plain JsonValue return. Adding a duration here would mean returning a JsonResult and
// changing serialize_bundle_fetch_record and its callers. With SurfaceAnalysis in both kind
// fields, "planned_bundle" is "surface_analysis" and "planned_family" is "surface".
JsonValue bundle_fetch_tree(const BundleFetchRecord& r) {
  return Tree()
      .put("planned_bundle", JsonValue(core::analysis_kind_slug(r.planned_bundle)))
      .put("planned_family", JsonValue(analysis_family_text(r.planned_family)))
      .put("planned_product", JsonValue(r.planned_product))
      .put("resolved_native_product", JsonValue(r.resolved_native_product))
      .put("fetched_product", JsonValue(r.fetched_product))
      .put("requested_source", python::source_id_name(r.requested_source))
      .put("resolved_source", python::source_id_name(r.resolved_source))
      .put("resolved_url", JsonValue(r.resolved_url))
      .take_infallible();
}

// Both fetch records go through the same writer, told apart only by the key passed along, so the
// surface and pressure objects have identical members. The cache-hit flags are written even when
// false.
JsonResult<JsonValue> fetch_decode_tree(const FetchDecodeTiming& t) {
  return Tree()
      .ms("fetch_surface_ms", t.fetch_surface_ms)
      .ms("fetch_pressure_ms", t.fetch_pressure_ms)
      .ms("decode_surface_ms", t.decode_surface_ms)
      .ms("decode_pressure_ms", t.decode_pressure_ms)
      .put("fetch_surface_cache_hit", JsonValue(t.fetch_surface_cache_hit))
      .put("fetch_pressure_cache_hit", JsonValue(t.fetch_pressure_cache_hit))
      .put("decode_surface_cache_hit", JsonValue(t.decode_surface_cache_hit))
      .put("decode_pressure_cache_hit", JsonValue(t.decode_pressure_cache_hit))
      .with(serialize_bundle_fetch_record, std::string_view("surface_fetch"), t.surface_fetch)
      .with(serialize_bundle_fetch_record, std::string_view("pressure_fetch"), t.pressure_fetch)
      .take();
}

// One element of the list written by serialize_hour_input_fetch. It carries no duration of its
// own, so it cannot fail.
JsonValue hour_input_fetch_tree(const HourInputFetchEntry& e) {
  Tree tree;
  tree.put("hour", JsonValue(e.hour))
      .put("planned_product", JsonValue(e.planned_product))
      .put("fetched_product", JsonValue(e.fetched_product))
      .put("requested_source", python::source_id_name(e.requested_source))
      .put("resolved_source", python::source_id_name(e.resolved_source))
      .put("resolved_url", JsonValue(e.resolved_url))
      .put("fetch_cache_hit", JsonValue(e.fetch_cache_hit));
  // The record is already in its JSON form and is inserted as it stands; its members are not
  // inspected or renamed here.
  if (e.input_fetch) tree.put("input_fetch", *e.input_fetch);
  return tree.take_infallible();
}

}  // namespace

void serialize_content_identity(JsonValue& object, const ContentIdentity& identity) {
  object.set("content_identity", Tree()
                                     .put("bytes_len", JsonValue(identity.bytes_len))
                                     .put("sha256", JsonValue(identity.sha256))
                                     .take_infallible());
}

JsonResult<void> serialize_request_build_timing(JsonValue& object, const RenderStateTiming& timing) {
  return insert(object, "state_timing", state_timing_tree(timing));
}

JsonResult<void> serialize_image_render_timing(JsonValue& object, const ImageRenderTiming& timing) {
  return insert(object, "image_timing", image_timing_tree(timing));
}

// Range construction turns each number into a JsonValue in array order, so {10, 20, 300, 200}
// becomes [10, 20, 300, 200]. The numbers are not reordered, clamped or checked against the map
// size.
void serialize_domain_clip_rect(JsonValue& object, const std::array<std::uint32_t, 4>& rect) {
  JsonValue::Array out(rect.begin(), rect.end());
  object.set("domain_clip_rect", JsonValue(std::move(out)));
}

void serialize_source_route(JsonValue& object, SourceRoute route) {
  object.set("source_route", JsonValue(source_route_text(route)));
}

// Uses tree_list, the fallible counterpart of list_of, because an entry can fail. If it reports an
// error, insert leaves "recipes" out altogether, so the caller never gets a partial list.
JsonResult<void> serialize_rendered_recipe(JsonValue& object, const std::vector<RenderedRecipeEntry>& recipes) {
  return insert(object, "recipes", tree_list(recipes, rendered_recipe_tree));
}

// There is no test for an empty vector here: it would still set the key, with an empty list, so
// leaving the key out is up to the caller.
void serialize_recipe_blocker(JsonValue& object, const std::vector<RecipeBlockerEntry>& blockers) {
  object.set("blockers", list_of(blockers, [](const RecipeBlockerEntry& b) {
               Tree t;
               // The message goes in first only because the tree has to be a named variable for
               // the test; keys are sorted in the output, so this does not affect where it
               // appears.
               if (b.message) t.put("message", JsonValue(*b.message));
               return std::move(t)
                   .put("recipe_slug", JsonValue(b.recipe_slug))
                   .with(serialize_source_route, b.source_route)
                   .put("reason", JsonValue(b.reason))
                   .take_infallible();
             }));
}

// The proxy flag does not appear under its own name: it is reported as text under "semantics", so
// false reads as "exact_equivalent" rather than as a missing member.
void serialize_native_thermo_artifacts(JsonValue& object, const std::vector<NativeThermoArtifactEntry>& artifacts) {
  object.set("native_thermo_artifacts", list_of(artifacts, [](const NativeThermoArtifactEntry& a) {
               return Tree()
                   .put("recipe_slug", JsonValue(a.recipe_slug))
                   .with(serialize_source_route, a.source_route)
                   .put("semantics", JsonValue(a.proxy ? "proxy_equivalent" : "exact_equivalent"))
                   .put("auto_eligible", JsonValue(a.auto_eligible))
                   .put("native_label", JsonValue(a.native_label))
                   .put("native_detail", JsonValue(a.native_detail))
                   .put("native_fetch_product", JsonValue(a.native_fetch_product))
                   .take_infallible();
             }));
}

// Shares the key "shared_timing" with serialize_derived_compute_timing, though the members differ.
// They belong to different report levels, and one object can carry only one of the two.
JsonResult<void> serialize_shared_prepare_timing(JsonValue& object, const SharedPrepareTiming& t) {
  return insert(object, "shared_timing",
                Tree()
                    .ms("resolve_run_ms", t.resolve_run_ms)
                    .ms("shared_load_decode_ms", t.shared_load_decode_ms)
                    .ms("shared_fetch_ms_total", t.shared_fetch_ms_total)
                    .ms("shared_decode_surface_ms_total", t.shared_decode_surface_ms_total)
                    .ms("shared_decode_pressure_ms_total", t.shared_decode_pressure_ms_total)
                    .put("shared_fetched_bundle_count", JsonValue(t.shared_fetched_bundle_count))
                    .put("shared_surface_decode_count", JsonValue(t.shared_surface_decode_count))
                    .put("shared_pressure_decode_count", JsonValue(t.shared_pressure_decode_count))
                    .ms("shared_direct_prepare_ms", t.shared_direct_prepare_ms)
                    .ms("shared_derived_prepare_ms", t.shared_derived_prepare_ms)
                    .ms("shared_windowed_prepare_ms", t.shared_windowed_prepare_ms)
                    .ms("total_prepare_ms", t.total_prepare_ms)
                    .take());
}

// The sums, maxima and wall times are reported as given. Nothing is computed or cross-checked
// here, so whoever fills the struct must keep them consistent.
JsonResult<void> serialize_domain_fanout_timing(JsonValue& object, const DomainFanoutTiming& t) {
  return insert(object, "fanout_timing",
                Tree()
                    .ms("domain_context_build_ms", t.domain_context_build_ms)
                    .ms("domain_fanout_wall_ms", t.domain_fanout_wall_ms)
                    .ms("domain_render_sum_ms", t.domain_render_sum_ms)
                    .ms("domain_render_max_ms", t.domain_render_max_ms)
                    .ms("conus_wall_ms", t.conus_wall_ms)
                    .ms("city_domains_sum_ms", t.city_domains_sum_ms)
                    .ms("city_domains_max_ms", t.city_domains_max_ms)
                    .take());
}

// The product list is built ahead of the tree and moved in. Enum values become names while keeping
// their order, so a list holding only Qpf1h is written as ["Qpf1h"].
void serialize_requested_recipes(JsonValue& object, const RequestedRecipeLists& requested) {
  JsonValue windowed = list_of(requested.windowed_products,
                               [](WindowedProduct p) { return JsonValue(windowed_product_variant_name(p)); });
  object.set("requested", Tree()
                              .texts("direct_recipe_slugs", requested.direct_recipe_slugs)
                              .texts("derived_recipe_slugs", requested.derived_recipe_slugs)
                              .put("windowed_products", std::move(windowed))
                              .take_infallible());
}

// The three optional parts each add a key only when present, while the four durations are always
// written. With no optional part and all durations zero, the object is {"compute_ms": 0,
// "native_compare_ms": 0, "native_extract_ms": 0, "project_ms": 0}.
JsonResult<void> serialize_derived_compute_timing(JsonValue& object, const DerivedComputeTiming& t) {
  Tree tree;
  // fetch_decode_tree returns the bare object, so the key is named here and put carries any error.
  // The two parts further down use with, because their writers supply their own keys.
  if (t.fetch_decode) tree.put("fetch_decode", fetch_decode_tree(*t.fetch_decode));
  tree.ms("compute_ms", t.compute_ms)
      .ms("project_ms", t.project_ms)
      .ms("native_extract_ms", t.native_extract_ms)
      .ms("native_compare_ms", t.native_compare_ms);
  if (t.memory_profile) tree.with(serialize_crop_memory_profile, *t.memory_profile);
  if (t.heavy_timing) tree.with(serialize_heavy_compute_timing, *t.heavy_timing);
  return insert(object, "shared_timing", tree.take());
}

void serialize_bundle_fetch_record(JsonValue& object, std::string_view key, const BundleFetchRecord& record) {
  object.set(std::string(key), bundle_fetch_tree(record));
}

void serialize_crop_memory_profile(JsonValue& object, const CropMemoryProfile& p) {
  // Converts every count to the same 64-bit unsigned type before it becomes JSON, whatever integer
  // type the profile uses. The two needs_ flags must bypass it, as a true passed through would be
  // written as the number 1.
  auto n = [](std::uint64_t v) { return JsonValue(v); };
  object.set("memory_profile",
             Tree()
                 .put("source_grid_nx", n(p.source_grid_nx))
                 .put("source_grid_ny", n(p.source_grid_ny))
                 .put("cropped_grid_nx", n(p.cropped_grid_nx))
                 .put("cropped_grid_ny", n(p.cropped_grid_ny))
                 .put("crop_x_start", n(p.crop_x_start))
                 .put("crop_x_end", n(p.crop_x_end))
                 .put("crop_y_start", n(p.crop_y_start))
                 .put("crop_y_end", n(p.crop_y_end))
                 .put("surface_fetch_bytes_len", n(p.surface_fetch_bytes_len))
                 .put("pressure_fetch_bytes_len", n(p.pressure_fetch_bytes_len))
                 .put("cropped_surface_decoded_bytes_estimate", n(p.cropped_surface_decoded_bytes_estimate))
                 .put("cropped_pressure_decoded_bytes_estimate", n(p.cropped_pressure_decoded_bytes_estimate))
                 .put("cropped_decoded_total_bytes_estimate", n(p.cropped_decoded_total_bytes_estimate))
                 .put("pressure_level_count", n(p.pressure_level_count))
                 .put("thermo_volume_points", n(p.thermo_volume_points))
                 .put("compute_recipe_count", n(p.compute_recipe_count))
                 .put("needs_volume", JsonValue(p.needs_volume))
                 .put("needs_height_agl", JsonValue(p.needs_height_agl))
                 .put("canonical_pressure_3d_pa_bytes_estimate", n(p.canonical_pressure_3d_pa_bytes_estimate))
                 .put("canonical_height_agl_3d_bytes_estimate", n(p.canonical_height_agl_3d_bytes_estimate))
                 .put("canonical_shared_volume_work_bytes_estimate", n(p.canonical_shared_volume_work_bytes_estimate))
                 .take_infallible());
}

// Mixes counts, which go in unchanged through put, with durations, which go through ms and are the
// only members that can make this writer fail.
JsonResult<void> serialize_heavy_compute_timing(JsonValue& object, const HeavyComputeTiming& t) {
  return insert(object, "heavy_timing",
                Tree()
                    .put("full_cells", JsonValue(t.full_cells))
                    .put("cropped_cells", JsonValue(t.cropped_cells))
                    .put("pressure_levels", JsonValue(t.pressure_levels))
                    .put("crop_kind", JsonValue(crop_kind_text(t.crop_kind)))
                    .ms("crop_ms", t.crop_ms)
                    .ms("prepare_height_agl_ms", t.prepare_height_agl_ms)
                    .ms("broadcast_pressure_ms", t.broadcast_pressure_ms)
                    .put("pressure_3d_bytes", JsonValue(t.pressure_3d_bytes))
                    .ms("ecape_triplet_ms", t.ecape_triplet_ms)
                    .ms("severe_fields_ms", t.severe_fields_ms)
                    .ms("render_ms", t.render_ms)
                    .ms("total_ms", t.total_ms)
                    .take());
}

// The key is a parameter because a report can hold several such lists, one per kind of input, all
// with the same element form.
void serialize_hour_input_fetch(JsonValue& object, std::string_view key,
                                const std::vector<HourInputFetchEntry>& fetches) {
  object.set(std::string(key), list_of(fetches, hour_input_fetch_tree));
}

// ---- pretty record fields ----------------------------------------------------------------

namespace {

// `key`: an array holding one object per item, its members appended by `members`.
template <class T, class Members>
void write_object_list(JsonWriter& w, std::string_view key, const std::vector<T>& items, Members members) {
  // Each begin call is paired with its end in this function, so the callbacks only write members
  // and cannot leave the list unbalanced. An empty vector runs no callback and yields [].
  w.key(key).begin_array();
  for (const T& item : items) {
    w.begin_object();
    // The callback gets only the item, not the writer. It has to write to the same w, which the
    // callers arrange by capturing it by reference; that is sound because it runs only during this
    // call.
    members(item);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// Durations go to the writer at full width, so unlike the tree writers above this one has no range
// failure to report and returns nothing.
void write_lightning_timing_field(JsonWriter& w, const LightningTiming& t) {
  w.key("timing").begin_object();
  w.member("ingest_ms", t.ingest_ms);
  w.member("render_request_ms", t.render_request_ms);
  w.member("render_ms", t.render_ms);
  w.member("write_json_ms", t.write_json_ms);
  w.member("total_ms", t.total_ms);
  w.end_object();
}

void write_point_run_field(JsonWriter& w, const PointRun& run) {
  w.key("run").begin_object();
  // A bare key must be followed at once by its value, which core::write_json supplies as the
  // identifier's name. Nothing may be written between the two calls; the same pairing is used for
  // "source" below.
  w.key("model");
  core::write_json(w, run.model);
  w.member("date_yyyymmdd", run.date_yyyymmdd);
  w.member("cycle_utc", run.cycle_utc);
  w.key("source");
  core::write_json(w, run.source);
  w.member("surface_product", run.surface_product);
  w.end_object();
}

void write_point_variables_field(JsonWriter& w, const std::vector<PointVariable>& variables) {
  write_object_list(w, "variables", variables, [&](const PointVariable& v) {
    w.member("slug", v.slug);
    w.member("label", v.label);
    w.member("units", v.units);
  });
}

void write_point_fetches_field(JsonWriter& w, const std::vector<PointFetch>& fetches) {
  // The lambda's statement order fixes the member order in every element, so moving a line changes
  // the report text even though the data stays the same.
  write_object_list(w, "fetches", fetches, [&](const PointFetch& f) {
    w.member("forecast_hour", f.forecast_hour);
    w.member("product", f.product);
    w.key("resolved_source");
    core::write_json(w, f.resolved_source);
    w.member("resolved_url", f.resolved_url);
    w.member("fetch_cache_hit", f.fetch_cache_hit);
    w.member("bytes_len", f.bytes_len);
    w.member("fetch_ms", f.fetch_ms);
    w.member("extract_ms", f.extract_ms);
    w.member("selected_field_cache_hits", f.selected_field_cache_hits);
    w.member("selected_field_cache_misses", f.selected_field_cache_misses);
  });
}

void write_point_blockers_field(JsonWriter& w, const std::vector<PointBlocker>& blockers) {
  write_object_list(w, "blockers", blockers, [&](const PointBlocker& b) {
    // The hour and the variable are handed over as optionals without a test, whereas the message
    // is tested and dereferenced, so a missing message writes no key at all.
    w.member("forecast_hour", b.forecast_hour);
    w.member("variable", b.variable);
    w.member("reason", b.reason);
    if (b.message) w.member("message", *b.message);
  });
}

}  // namespace velmor::python
