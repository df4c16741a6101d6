/*
 * Turns the finished records of a map run into JSON value trees: one object per domain-hour,
 * holding a summary and its direct, derived and windowed lanes, and a top-level object around that
 * list. Control runs from serialize_render_maps_report through hour_run_tree_list and
 * hour_run_tree to one function per lane, which converts that lane's fetches, recipes, timings and
 * blockers. Small helpers first copy product and render records into the report structs that the
 * serialize_* writers take. Failures travel as JsonResult: a ReportTree keeps its first error,
 * take() hands it back, and the enclosing put keeps it in turn, so one bad value fails the whole
 * report.
 */
#include "velmor/python/render_maps_report.hpp"

#include <cmath>
#include <utility>

#include "velmor/core/ids_json.hpp"
#include "velmor/python/cli/run_outcome.hpp"
#include "velmor/python/report_tree.hpp"
#include "velmor/python/reports.hpp"

namespace velmor::python {

using core::JsonError;
using core::JsonResult;
using core::JsonValue;
using products::DomainHourResult;

namespace {

using Obj = ReportTree;

// An absent source becomes an explicit JSON null, so the key it is put under stays in the object.
JsonValue source_or_null(std::optional<core::SourceId> source) {
  return source ? python::source_id_name(*source) : JsonValue();
}

// Filled by position: the eight values must stand in the order in which the report's own
// RenderStateTiming declares its members. A member moved or inserted there can still compile here
// and put a duration under the wrong name.
RenderStateTiming state_timing_of(const render::RenderStateTiming& t) {
  return {t.validate_ms,           t.data_buffer_ms,  t.projected_grid_ms, t.projected_lines_ms,
          t.projected_polygons_ms, t.contour_prep_ms, t.barb_prep_ms,      t.state_prep_ms};
}

// Copies member by member by name, so the order of the lines does not matter, but a member added
// to both structs reaches the report only once a line for it is added here.
ImageRenderTiming image_timing_of(const render::ImageRenderTiming& t) {
  ImageRenderTiming o;
  o.layout_ms = t.layout_ms;
  o.background_ms = t.background_ms;
  o.polygon_fill_ms = t.polygon_fill_ms;
  o.projected_pixel_ms = t.projected_pixel_ms;
  o.rasterize_ms = t.rasterize_ms;
  o.raster_blit_ms = t.raster_blit_ms;
  o.linework_ms = t.linework_ms;
  o.contour_ms = t.contour_ms;
  o.barb_ms = t.barb_ms;
  o.outside_frame_clear_ms = t.outside_frame_clear_ms;
  o.chrome_ms = t.chrome_ms;
  o.colorbar_ms = t.colorbar_ms;
  o.downsample_ms = t.downsample_ms;
  o.postprocess_ms = t.postprocess_ms;
  o.total_ms = t.total_ms;
  o.map_w = t.map_w;
  o.map_h = t.map_h;
  o.has_projected_grid = t.has_projected_grid;
  o.has_inverse_raster = t.has_inverse_raster;
  o.projection_clip_mask_present = t.projection_clip_mask_present;
  // Without a clip rectangle the report's optional member stays unset. The array order is x0, x1,
  // y0, y1, both x edges first, not corner by corner: a rectangle from (10, 20) to (300, 200)
  // becomes [10, 300, 20, 200].
  if (t.domain_clip_rect) {
    const render::DomainRect& r = *t.domain_clip_rect;
    o.domain_clip_rect = std::array<std::uint32_t, 4>{r.x0, r.x1, r.y0, r.y1};
  }
  return o;
}

// The shape depends on the kind: member 3 gives {"member": 3}, a statistic gives {"statistic": its
// text}, and a deterministic selector gives the bare string "deterministic". A reader must
// therefore accept both an object and a string.
JsonValue ensemble_value(const core::EnsembleSelector& s) {
  switch (s.kind()) {
    case core::EnsembleSelectorKind::Member:
      return JsonValue(JsonValue::Object{{"member", JsonValue(s.member_number())}});
    case core::EnsembleSelectorKind::Statistic:
      return JsonValue(JsonValue::Object{{"statistic", JsonValue(core::ensemble_statistic_text(s.statistic_value()))}});
    // Leaves the switch for the return below it, which also serves a kind value that no case
    // names.
    case core::EnsembleSelectorKind::Deterministic:
      break;
  }
  return JsonValue("deterministic");
}

// ---- the direct lane --------------------------------------------------------------------

JsonResult<JsonValue> direct_fetch_tree(const products::DirectFamilyLoad& f) {
  const products::DirectFetchSummary& s = f.fetch;
  Obj runtime;
  // The ensemble member appears only when the fetch had a selector. A missing key thus means that
  // no selector was recorded, which differs from the string "deterministic".
  if (s.ensemble) runtime.put("earth2_ensemble", ensemble_value(*s.ensemble));
  runtime.put("fetch_key", JsonValue(s.fetch_key)).put("fetched_product", JsonValue(s.fetched_product));
  if (!s.planned_family_aliases.empty()) runtime.texts("planned_family_aliases", s.planned_family_aliases);
  runtime.put("planned_product", JsonValue(s.planned_family))
      .put("requested_source", source_or_null(s.requested_source))
      .put("resolved_source", python::source_id_name(s.resolved_source))
      .put("resolved_url", JsonValue(s.resolved_url));
  return Obj()
      .put("extract_cache_hits", JsonValue(f.extract_cache_hits))
      .put("extract_cache_misses", JsonValue(f.extract_cache_misses))
      .ms("extract_ms", f.extract_ms)
      .put("fetch_cache_hit", JsonValue(f.fetch_cache_hit))
      .put("fetch_mode", JsonValue(products::extract_mode_name(f.fetch_mode)))
      .ms("fetch_ms", f.fetch_ms)
      .put("input_fetch", serialize_input_fetch(f.input_fetch))
      .ms("parse_ms", f.parse_ms)
      .put("product", JsonValue(f.product))
      .put("runtime_fetch", runtime.take())
      .ms("total_ms", f.total_ms)
      .take();
}

// Timing members come from two sides: the plain durations are put here, while the image and state
// timings are inserted into the same object by writers run through with(). Those writers receive
// the object itself, so the names they insert share one namespace with the ones put here.
JsonResult<JsonValue> direct_recipe_tree(const products::RenderedDirectRecipe& r) {
  const products::DirectRecipeTiming& t = r.timing;
  Obj timing;
  timing.ms("barb_prepare_ms", t.barb_prepare_ms)
      .ms("contour_prepare_ms", t.contour_prepare_ms)
      .ms("data_layer_draw_ms", t.data_layer_draw_ms)
      .ms("field_prepare_ms", t.field_prepare_ms)
      .ms("file_write_ms", t.file_write_ms)
      .with(serialize_image_render_timing, image_timing_of(t.image_timing))
      .ms("overlay_draw_ms", t.overlay_draw_ms)
      .ms("panel_compose_ms", t.panel_compose_ms)
      .ms("png_encode_ms", t.png_encode_ms)
      .ms("project_ms", t.project_ms)
      .ms("render_ms", t.render_ms)
      .ms("render_state_prep_ms", t.render_state_prep_ms)
      .ms("render_to_image_ms", t.render_to_image_ms)
      .ms("request_build_ms", t.request_build_ms)
      .with(serialize_request_build_timing, state_timing_of(t.state_timing))
      .ms("total_ms", t.total_ms);
  // The identity is built in place as byte length and then SHA-256. The temporary lives until the
  // whole chain has ended, so passing it to with() by const reference is enough.
  return Obj()
      .with(serialize_content_identity, ContentIdentity{r.content_identity.bytes_len, r.content_identity.sha256})
      .put("fetched_grib_product", JsonValue(r.fetched_grib_product))
      .put("grib_product", JsonValue(r.grib_product))
      .texts("input_fetch_keys", r.input_fetch_keys)
      .path("output_path", r.output_path)
      .put("recipe_slug", JsonValue(r.recipe_slug))
      .put("resolved_source", python::source_id_name(r.resolved_source))
      .put("resolved_url", JsonValue(r.resolved_url))
      .with(serialize_source_route, r.source_route)
      .put("timing", timing.take())
      .put("title", JsonValue(r.title))
      .take();
}

// The run a lane's blockers concern, for their words in the reader's terms.
JsonValue lane_run(core::ModelId model, std::string_view date, std::uint64_t cycle, std::uint64_t hour,
                   const JsonValue& source) {
  // This object is only the context for wording a blocker's cause and is not put into the report.
  // It names the model by slug, whereas the report's own "model" members use model_id_name.
  JsonValue run = JsonValue::object();
  run.set("model", JsonValue(std::string(core::model_id_slug(model))));
  run.set("date_yyyymmdd", JsonValue(std::string(date)));
  run.set("cycle_utc", JsonValue(cycle));
  run.set("forecast_hour", JsonValue(hour));
  run.set("source", source);
  return run;
}

// A blocker's fixed reason, and beside it what happened in the reader's words where those
// differ (a failed fetch told as the run, the hour and what each source answered).
Obj blocker_entry(std::string_view reason, const JsonValue& run) {
  // The reason is always written; "message" is added only when cause_in_user_words returns a text
  // for this reason and run. Callers append their own members to the returned builder before
  // calling take().
  Obj o;
  if (auto words = cli::cause_in_user_words(reason, run)) o.put("message", JsonValue(std::move(*words)));
  // put returns an lvalue reference to the local builder, so without the std::move the return
  // value would be copied from it instead of moved.
  return std::move(o.put("reason", JsonValue(std::string(reason))));
}

// Builds the direct lane's object from the lane's own date, cycle, hour, model and source. Only
// the domain comes from outside, since the caller passes the domain of the surrounding result.
JsonResult<JsonValue> direct_lane_tree(const products::DirectLaneReport& d, const products::DomainSpec& domain) {
  Obj o;
  // The run context is needed only to word blockers, so it is built only when there are some. With
  // none, the "blockers" key is left out instead of holding an empty list.
  if (!d.blockers.empty()) {
    const JsonValue run = lane_run(d.model, d.date_yyyymmdd, d.cycle_hour, d.forecast_hour, source_or_null(d.source));
    o.put("blockers", tree_list(d.blockers, [&](const products::DirectRecipeBlocker& b) {
            return blocker_entry(b.reason, run).put("recipe_slug", JsonValue(b.recipe_slug)).take();
          }));
  }
  // tree_list stops at the first fetch or recipe that fails, and put stores that error. Later puts
  // still evaluate their arguments but no longer change the object, and take() returns the stored
  // error.
  return o.put("cycle_utc", JsonValue(d.cycle_hour))
      .put("date_yyyymmdd", JsonValue(d.date_yyyymmdd))
      .with(insert_domain_member, domain)
      .put("fetches", tree_list(d.families, direct_fetch_tree))
      .put("forecast_hour", JsonValue(d.forecast_hour))
      .put("model", python::model_id_name(d.model))
      .put("recipes", tree_list(d.rendered, direct_recipe_tree))
      .put("source", source_or_null(d.source))
      .ms("total_ms", d.total_ms)
      .take();
}

// ---- the derived and windowed lanes -------------------------------------------------------

// The run a lane worked on: the report's own head.
struct LaneHead {
  const products::MultiDomainRenderReport* report = nullptr;
  const DomainHourResult* result = nullptr;
};

// Writes the run members into an object the caller already owns and returns that same object, so
// the caller can go on chaining. The run comes from the report, the domain from the single result.
Obj& put_head(Obj& o, const LaneHead& head) {
  const products::MultiDomainRenderReport& r = *head.report;
  return o.put("cycle_utc", JsonValue(r.cycle_utc))
      .put("date_yyyymmdd", JsonValue(r.date_yyyymmdd))
      .with(insert_domain_member, head.result->domain)
      .put("forecast_hour", JsonValue(r.forecast_hour))
      .put("source", python::source_id_name(r.source));
}

// Some names change on the way: the summary's kind becomes planned_bundle and its planned_kind
// becomes planned_family. Match the members by this mapping, not by similar names.
BundleFetchRecord bundle_fetch_of(const products::BundleFetchSummary& s) {
  BundleFetchRecord r;
  r.planned_bundle = s.kind;
  r.planned_family = s.planned_kind;
  r.planned_product = s.planned_product;
  r.resolved_native_product = s.resolved_native_product;
  r.fetched_product = s.fetched_product;
  r.requested_source = s.requested_source;
  r.resolved_source = s.resolved_source;
  r.resolved_url = s.resolved_url;
  return r;
}

HeavyComputeTiming heavy_timing_of(const products::HeavyTiming& t) {
  HeavyComputeTiming o;
  o.full_cells = t.full_cells;
  o.cropped_cells = t.cropped_cells;
  o.pressure_levels = t.pressure_levels;
  // Text is turned into an enum with Full as the fallback: "crop" gives Crop, "empty" gives Empty,
  // and every other text, the empty one included, gives Full. A new crop kind needs its own case
  // here, or it is reported as a full grid.
  o.crop_kind = t.crop_kind == "crop" ? CropKind::Crop : t.crop_kind == "empty" ? CropKind::Empty : CropKind::Full;
  o.crop_ms = t.crop_ms;
  o.prepare_height_agl_ms = t.prepare_height_agl_ms;
  o.broadcast_pressure_ms = t.broadcast_pressure_ms;
  o.pressure_3d_bytes = t.pressure_3d_bytes;
  o.ecape_triplet_ms = t.ecape_triplet_ms;
  o.severe_fields_ms = t.severe_fields_ms;
  o.render_ms = t.render_ms;
  o.total_ms = t.total_ms;
  return o;
}

// Fetch/decode and heavy timings are optional in the source record and are set here only when
// present, so an unset optional says that the lane recorded nothing, which differs from a duration
// of zero.
DerivedComputeTiming derived_timing_of(const products::DerivedSharedTiming& s) {
  DerivedComputeTiming timing;
  timing.compute_ms = s.compute_ms;
  timing.project_ms = s.project_ms;
  timing.native_extract_ms = s.native_extract_ms;
  timing.native_compare_ms = s.native_compare_ms;
  if (const auto& f = s.fetch_decode) {
    // Positional again: the fetch times, the decode times, the fetch cache hits, the decode cache
    // hits and the bundles, each pair with surface before pressure. Swapping a pair can compile
    // and would exchange the two in the report.
    timing.fetch_decode = FetchDecodeTiming{f->fetch_surface_ms,
                                            f->fetch_pressure_ms,
                                            f->decode_surface_ms,
                                            f->decode_pressure_ms,
                                            f->fetch_surface_cache_hit,
                                            f->fetch_pressure_cache_hit,
                                            f->decode_surface_cache_hit,
                                            f->decode_pressure_cache_hit,
                                            bundle_fetch_of(f->surface_fetch),
                                            bundle_fetch_of(f->pressure_fetch)};
  }
  timing.memory_profile = s.memory_profile;
  if (s.heavy_timing) timing.heavy_timing = heavy_timing_of(*s.heavy_timing);
  return timing;
}

// Gathers one rendered map into the entry that serialize_rendered_recipe later writes. Nothing can
// fail as a JsonResult here; a path or duration that has no JSON form is only met when the entry
// is written.
RenderedRecipeEntry rendered_recipe_of(const products::RenderedRecipe& r) {
  RenderedRecipeEntry e;
  e.recipe_slug = r.recipe_slug;
  e.title = r.title;
  e.source_route = r.source_route;
  e.output_path = r.output_path;
  e.content_identity = {r.byte_count, r.sha256};
  e.input_fetch_keys = r.input_fetch_keys;
  const products::RenderedRecipeTiming& t = r.timing;
  // Eight durations followed by the two nested timings, in the declaration order of the entry's
  // timing struct. The source members are named, the targets are not, so a change to that struct
  // has to be mirrored in this list.
  e.timing = {t.render_to_image_ms,
              t.data_layer_draw_ms,
              t.overlay_draw_ms,
              t.render_state_prep_ms,
              t.png_encode_ms,
              t.file_write_ms,
              t.render_ms,
              t.total_ms,
              state_timing_of(t.request_build),
              image_timing_of(t.image_render)};
  return e;
}

}  // namespace

// Collects blockers, artifacts and recipes into vectors of report entries and passes each vector
// whole to its writer. The direct lane works differently and converts item by item through
// tree_list.
JsonResult<JsonValue> serialize_derived_lane(const products::DerivedBatchReport& d) {
  Obj o;
  if (!d.blockers.empty()) {
    const JsonValue run =
        lane_run(d.model, d.date_yyyymmdd, d.cycle_utc, d.forecast_hour, python::source_id_name(d.source));
    std::vector<RecipeBlockerEntry> blockers;
    // Each entry carries the fixed reason and, beside it, the optional wording for the reader.
    // Both come from the same b.reason, read against the run built above.
    for (const products::RecipeBlocker& b : d.blockers)
      blockers.push_back({b.recipe_slug, b.route, b.reason, cli::cause_in_user_words(b.reason, run)});
    o.with(serialize_recipe_blocker, blockers);
  }
  if (!d.native_thermo_artifacts.empty()) {
    std::vector<NativeThermoArtifactEntry> artifacts;
    // The semantics text is reduced to a flag: it is true for exactly "proxy_equivalent" and false
    // for any other text, so the original word does not reach the entry.
    for (const products::NativeThermoArtifact& a : d.native_thermo_artifacts)
      artifacts.push_back({a.recipe_slug, a.source_route, a.semantics == "proxy_equivalent", a.auto_eligible,
                           a.native_label, a.native_detail, a.native_fetch_product});
    o.with(serialize_native_thermo_artifacts, artifacts);
  }
  std::vector<RenderedRecipeEntry> recipes;
  recipes.reserve(d.recipes.size());
  for (const products::RenderedRecipe& r : d.recipes) recipes.push_back(rendered_recipe_of(r));
  // This report stores its slug and bounds separately, so a DomainSpec is assembled in place to
  // reuse insert_domain_member. That keeps the "domain" member in the same form in every lane.
  return o.put("cycle_utc", JsonValue(d.cycle_utc))
      .put("date_yyyymmdd", JsonValue(d.date_yyyymmdd))
      .with(insert_domain_member, products::DomainSpec{d.domain_slug, d.domain_bounds})
      .put("forecast_hour", JsonValue(d.forecast_hour))
      .put("input_fetches", tree_list(d.input_fetches, serialize_input_fetch))
      .with(serialize_rendered_recipe, recipes)
      .with(serialize_derived_compute_timing, derived_timing_of(d.shared_timing))
      .put("source", python::source_id_name(d.source))
      .put("source_mode", JsonValue(products::source_mode_slug(d.source_mode)))
      .ms("total_ms", d.total_ms)
      .take();
}

namespace {

// Converts the fetches of one field group, keeping their order. It returns a result because the
// nested input-fetch record can fail to serialize, and the first such failure discards the entries
// gathered so far.
JsonResult<std::vector<HourInputFetchEntry>> hour_fetches_of(const std::vector<products::WindowedFetchRecord>& list) {
  std::vector<HourInputFetchEntry> out;
  for (const products::WindowedFetchRecord& r : list) {
    HourInputFetchEntry e;
    e.hour = r.forecast_hour;
    e.planned_product = r.planned_family;
    // The resolved family is what was actually fetched, so it is reported as the fetched product,
    // next to the planned family as the planned one.
    e.fetched_product = r.resolved_family;
    e.requested_source = r.source;
    e.resolved_source = r.resolved_source;
    e.resolved_url = r.resolved_url;
    e.fetch_cache_hit = r.fetch_cache_hit;
    // A fetch without an input-fetch record leaves "input_fetch" out.
    if (!r.record.fetch_key.empty()) {
      auto record = serialize_input_fetch(r.record);
      if (!record) return std::unexpected(std::move(record.error()));
      e.input_fetch = std::move(*record);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the shared timing first, then the blockers, and last the head and products. The lane
// record has no run taken from it here: date, cycle, hour, model and source all come from the
// head.
JsonResult<JsonValue> windowed_lane_tree(const products::WindowedLaneReport& w, const LaneHead& head) {
  const products::WindowedBatchSummary& f = w.summary;
  const products::InputFetchRecord& g = f.geometry_input_fetch;
  // An empty fetch key marks a geometry record that was never filled. The flag is tested twice
  // below, so both geometry members follow the same rule.
  const bool has_geometry = !g.fetch_key.empty();
  Obj timing;
  timing.ms("compute_products_ms", f.compute_products_ms)
      .ms("decode_geometry_ms", f.decode_geometry_ms)
      .ms("decode_nat_ms", f.decode_nat_ms)
      .ms("decode_surface_ms", f.decode_surface_ms)
      .ms("decode_temp_ms", f.decode_temp_ms)
      .ms("decode_wind_ms", f.decode_wind_ms)
      .ms("fetch_geometry_ms", f.fetch_geometry_ms)
      .ms("fetch_nat_ms", f.fetch_nat_ms)
      .ms("fetch_surface_ms", f.fetch_surface_ms)
      .ms("fetch_temp_ms", f.fetch_temp_ms)
      .ms("fetch_wind_ms", f.fetch_wind_ms)
      .put("geometry_decode_cache_hit", JsonValue(f.geometry_decode_cache_hit));
  if (has_geometry) {
    // With no override the requested source falls back to the resolved one, so this member always
    // names a source, while serialize_input_fetch reports the missing override as null.
    timing.put("geometry_fetch",
               Obj()
                   .put("fetched_product", JsonValue(g.resolved_family))
                   .put("planned_product", JsonValue(g.planned_family))
                   .put("requested_source", python::source_id_name(g.source_override.value_or(g.resolved_source)))
                   .put("resolved_source", python::source_id_name(g.resolved_source))
                   .put("resolved_url", JsonValue(g.resolved_url))
                   .take());
  } else {
    // The two geometry members treat absence differently: "geometry_fetch" stays as null, while
    // "geometry_input_fetch" further down is left out altogether.
    timing.put("geometry_fetch", JsonValue());
  }
  timing.put("geometry_fetch_cache_hit", JsonValue(f.geometry_fetch_cache_hit));
  if (has_geometry) {
    auto record = serialize_input_fetch(g);
    if (!record) return std::unexpected(std::move(record.error()));
    timing.put("geometry_input_fetch", std::move(*record));
  }
  timing.hours("nat_hours_loaded", f.nat_hours_loaded).ms("project_ms", f.project_ms);
  // Pairs each report key with a pointer to its list, so the four groups share one loop and no
  // list is copied. The pointers refer into w.summary, which outlives the loop.
  const std::pair<const char*, const std::vector<products::WindowedFetchRecord>*> lists[] = {
      {"surface_hour_fetches", &f.surface_hour_fetches},
      {"temp_hour_fetches", &f.temp_hour_fetches},
      {"uh_hour_fetches", &f.uh_hour_fetches},
      {"wind_hour_fetches", &f.wind_hour_fetches}};
  for (const auto& [key, records] : lists) {
    auto entries = hour_fetches_of(*records);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // The key is passed on to the writer, which is how one writer serves all four groups. The
    // loaded hours of surface and temp are put right after their fetches, which keeps the
    // insertions in alphabetical key order; the uh group has no such list here.
    timing.with(serialize_hour_input_fetch, std::string_view(key), *entries);
    if (std::string_view(key) == "surface_hour_fetches") timing.hours("surface_hours_loaded", f.surface_hours_loaded);
    if (std::string_view(key) == "temp_hour_fetches") timing.hours("temp_hours_loaded", f.temp_hours_loaded);
  }
  timing.hours("wind_hours_loaded", f.wind_hours_loaded);
  Obj o;
  const JsonValue run = lane_run(head.report->model, head.report->date_yyyymmdd, head.report->cycle_utc,
                                 head.report->forecast_hour, python::source_id_name(head.report->source));
  // Unlike the direct and derived lanes, this one always writes "blockers", so a run without
  // failures shows an empty list. The failure's message serves as the fixed reason, and the
  // product is given both by report name and by slug.
  o.put("blockers", tree_list(w.failures, [&](const products::WindowedProductFailure& b) {
          return blocker_entry(b.message, run)
              .put("product", windowed_product_name(b.product))
              .put("recipe_slug", JsonValue(products::windowed_product_slug(b.product)))
              .take();
        }));
  // put_head returns o itself, so the chain continues on the same object that already holds the
  // blockers, and the final take() covers errors from every step.
  return put_head(o, head)
      .put("model", python::model_id_name(head.report->model))
      .put("products", tree_list(w.outputs,
                                 [](const products::WindowedRenderRecord& p) {
                                   Obj metadata;
                                   // "window_hours" is always present: a product with a 6-hour
                                   // window gives 6, one without a set window gives null. The
                                   // braces widen the stored number to 64 bits and would reject a
                                   // narrowing type at compile time.
                                   metadata.hours("contributing_forecast_hours", p.hours)
                                       .put("strategy", JsonValue(p.description))
                                       .put("window_hours",
                                            p.window_hours ? JsonValue(std::uint64_t{*p.window_hours}) : JsonValue());
                                   // Every map of a run carries its identity and the key it was asked by.
                                   return Obj()
                                       .with(serialize_content_identity, ContentIdentity{p.bytes_len, p.sha256})
                                       .put("metadata", metadata.take())
                                       .path("output_path", p.output_path)
                                       .put("product", windowed_product_name(p.kind))
                                       .put("recipe_slug", JsonValue(products::windowed_product_slug(p.kind)))
                                       .put("timing", Obj()
                                                          .ms("compute_ms", p.prepare_ms)
                                                          .ms("render_ms", p.render_ms)
                                                          .ms("total_ms", p.total_ms)
                                                          .take())
                                       .take();
                                 }))
      .put("shared_timing", timing.take())
      .ms("total_ms", w.total_ms)
      .take();
}

// Builds one domain-hour. The report pointer may be null, when the results are serialized on their
// own; only the windowed lane reads it, because the direct and derived lanes carry their own run.
JsonResult<JsonValue> hour_run_tree(const DomainHourResult& r, const products::MultiDomainRenderReport* report) {
  Obj o;
  o.with(insert_domain_member, r.domain).path("publication_manifest_path", r.publication_manifest_path);
  // The attempt manifest is optional and its key is left out when unset, while the publication
  // manifest path is always written.
  if (r.attempt_manifest_path) o.path("attempt_manifest_path", *r.attempt_manifest_path);
  JsonValue::Array paths;
  // Each path is converted through from_path, which can fail, so texts() with its plain strings
  // would not do. One path that cannot be converted ends the whole domain-hour.
  for (const auto& p : r.output_paths) {
    auto v = JsonValue::from_path(p.native());
    if (!v) return std::unexpected(std::move(v.error()));
    paths.push_back(std::move(*v));
  }
  // The counts are copied from the result as recorded and are not derived from the lists, so
  // "output_count" is not recomputed from the number of paths gathered above.
  o.put("summary", Obj()
                       .put("derived_rendered_count", JsonValue(r.derived_rendered_count))
                       .put("direct_rendered_count", JsonValue(r.direct_rendered_count))
                       .put("output_count", JsonValue(r.output_count))
                       .put("output_paths", JsonValue(std::move(paths)))
                       .put("runner_count", JsonValue(r.runner_count))
                       .put("windowed_blocker_count", JsonValue(r.windowed_blocker_count))
                       .put("windowed_rendered_count", JsonValue(r.windowed_rendered_count))
                       .take());
  // The windowed lane object takes the run's head from the report around it.
  products::MultiDomainRenderReport bare;
  // put_head needs a non-null report, so a default-constructed one stands in when the caller
  // passed none. It must be declared in this scope, since the head only points at it and is used
  // until the windowed lane is built.
  const LaneHead head{report != nullptr ? report : &bare, &r};
  // The three lane keys are always present, with null for a lane that did not run. Both arms of
  // each conditional must have the same type, hence the null wrapped in a JsonResult. If several
  // lanes fail, the error of the first one put is kept.
  o.put("direct", r.direct ? direct_lane_tree(*r.direct, r.domain) : JsonResult<JsonValue>(JsonValue()));
  o.put("derived", r.derived ? serialize_derived_lane(*r.derived) : JsonResult<JsonValue>(JsonValue()));
  o.put("windowed", r.windowed ? windowed_lane_tree(*r.windowed, head) : JsonResult<JsonValue>(JsonValue()));
  return o.ms("total_ms", r.total_ms).take();
}

// Takes a span, which tree_list cannot accept because it deduces from a std::vector, so the same
// loop is written out here: order is kept and the first failure ends it.
JsonResult<JsonValue> hour_run_tree_list(std::span<const DomainHourResult> results,
                                         const products::MultiDomainRenderReport* report) {
  JsonValue::Array out;
  for (const DomainHourResult& r : results) {
    auto v = hour_run_tree(r, report);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return JsonValue(std::move(out));
}

}  // namespace

JsonResult<JsonValue> serialize_domain_slug_bounds(const products::DomainSpec& domain) {
  JsonValue::Array bounds;
  // The order is west, east, south, north. JSON has no literal for NaN or infinity, so such a
  // bound becomes null in its own place and the array keeps four entries: an infinite east gives
  // [-105.5, null, 35, 41].
  for (double b : {domain.bounds.west, domain.bounds.east, domain.bounds.south, domain.bounds.north})
    bounds.push_back(std::isfinite(b) ? JsonValue(b) : JsonValue());
  return Obj().put("slug", JsonValue(domain.slug)).put("bounds", JsonValue(std::move(bounds))).take();
}

// The signature, target object first and a JsonResult<void> back, is what ReportTree::with expects
// of a writer. The domain is built completely before the set, so a failure leaves the object
// untouched.
JsonResult<void> insert_domain_member(JsonValue& object, const products::DomainSpec& domain) {
  auto v = serialize_domain_slug_bounds(domain);
  if (!v) return std::unexpected(std::move(v.error()));
  object.set("domain", std::move(*v));
  return {};
}

// Writes the record as it stands and does not test whether it was ever filled. The windowed code
// checks for an empty fetch_key before calling, since the absent case is decided there.
JsonResult<JsonValue> serialize_input_fetch(const products::InputFetchRecord& r) {
  Obj o;
  o.put("bytes_len", JsonValue(r.bytes_len))
      .put("bytes_sha256", JsonValue(r.bytes_sha256))
      .put("fetch_key", JsonValue(r.fetch_key))
      .put("planned_family", JsonValue(r.planned_family));
  if (!r.planned_family_aliases.empty()) o.texts("planned_family_aliases", r.planned_family_aliases);
  const core::ModelRunRequest& q = r.request;
  return o
      .put("request", Obj()
                          .put("cycle", Obj()
                                            .put("date_yyyymmdd", JsonValue(q.cycle.date_yyyymmdd))
                                            .put("hour_utc", JsonValue(q.cycle.hour_utc))
                                            .take())
                          .put("forecast_hour", JsonValue(q.forecast_hour))
                          .put("model", python::model_id_name(q.model))
                          .put("product", JsonValue(q.product))
                          .take())
      .put("resolved_family", JsonValue(r.resolved_family))
      .put("resolved_source", python::source_id_name(r.resolved_source))
      .put("resolved_url", JsonValue(r.resolved_url))
      .put("source_override", source_or_null(r.source_override))
      .take();
}

JsonValue windowed_product_name(products::WindowedProduct product) {
  return JsonValue(windowed_product_variant_name(product));
}

// Without a surrounding report there is no shared run to pass, so null goes down and hour_run_tree
// supplies its default one for the windowed lane.
JsonResult<JsonValue> serialize_hour_run_report(std::span<const DomainHourResult> results) {
  return hour_run_tree_list(results, nullptr);
}

JsonResult<JsonValue> serialize_render_maps_report(const products::MultiDomainRenderReport& r) {
  SharedPrepareTiming shared;
  const products::SharedPrepareTiming& s = r.shared_timing;
  // The unqualified type is the report's own, the products:: one is the record being read. The
  // twelve values are assigned by position, so their order must follow the report struct's
  // declaration.
  shared = {s.resolve_run_ms,
            s.shared_load_decode_ms,
            s.shared_fetch_ms_total,
            s.shared_decode_surface_ms_total,
            s.shared_decode_pressure_ms_total,
            s.shared_fetched_bundle_count,
            s.shared_surface_decode_count,
            s.shared_pressure_decode_count,
            s.shared_direct_prepare_ms,
            s.shared_derived_prepare_ms,
            s.shared_windowed_prepare_ms,
            s.total_prepare_ms};
  const products::DomainFanoutTiming& f = r.fanout_timing;
  // Positional as well: context build, then wall time, sum and maximum of the domain fan-out, then
  // the conus and city-domain durations.
  const DomainFanoutTiming fanout{f.domain_context_build_ms, f.domain_fanout_wall_ms, f.domain_render_sum_ms,
                                  f.domain_render_max_ms,    f.conus_wall_ms,         f.city_domains_sum_ms,
                                  f.city_domains_max_ms};
  const RequestedRecipeLists requested{r.requested.direct_recipe_slugs, r.requested.derived_recipe_slugs,
                                       r.requested.windowed_products};
  // Passing &r with the domains lets every windowed lane repeat this report's date, cycle, hour,
  // model and source. An error in any domain reaches the outer take(), so no report with a missing
  // domain is returned.
  return Obj()
      .path("cache_root", r.cache_root)
      .put("cycle_utc", JsonValue(r.cycle_utc))
      .put("date_yyyymmdd", JsonValue(r.date_yyyymmdd))
      .put("domains", hour_run_tree_list(r.domains, &r))
      .with(serialize_domain_fanout_timing, fanout)
      .put("forecast_hour", JsonValue(r.forecast_hour))
      .put("model", python::model_id_name(r.model))
      .path("out_dir", r.out_dir)
      .with(serialize_requested_recipes, requested)
      .with(serialize_shared_prepare_timing, shared)
      .put("source", python::source_id_name(r.source))
      .put("source_mode", JsonValue(products::source_mode_slug(r.source_mode)))
      .ms("total_ms", r.total_ms)
      .put("use_cache", JsonValue(r.use_cache))
      .take();
}

// The derived lane object of a run on its own, naming the model.
JsonResult<JsonValue> serialize_lane_report(const products::DerivedBatchReport& outcome) {
  // The lane object is complete before "model" is added, so the lane inside an hour run and the
  // stand-alone form differ by this one member. An error is returned as it came, without touching
  // the tree.
  auto tree = serialize_derived_lane(outcome);
  if (!tree) return tree;
  tree->set("model", python::model_id_name(outcome.model));
  return tree;
}

JsonValue prepare_model_data_schema_id() { return JsonValue("velmor.prepare_model_data.v1"); }

}  // namespace velmor::python
