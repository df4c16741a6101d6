/*
 * Draws one resolved recipe into a PNG and returns its record. render_direct_recipe settles the
 * output path, finds the fetch truth of the plan's family, then takes one of two branches: a grid
 * of component panels or a single map. Both get a projected map from obtain_projected_map, build
 * requests with build_direct_map_request, add place labels, draw, and then hand the requests'
 * lists back through give_request_lists. Decoded fields, fetch truths and prebuilt maps are only
 * read, while the layer memos and the map cache are state shared between recipes.
 */
#include "velmor/products/direct/render_recipe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "velmor/core/atomic.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/direct/direct_fetch_plan.hpp"
#include "velmor/products/direct/layer_lists.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/products/direct/titles.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/map/panel.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

namespace {

using Clock = std::chrono::steady_clock;

DirectRenderError fail(std::string message) { return DirectRenderError{std::move(message)}; }
DirectRenderError fail(const render::RenderError& error) { return DirectRenderError{error.message()}; }

// Stops at zero when b is the larger: 5 less 8 gives 0, not a negative or wrapped duration.
core::DurationMs sub_or_zero(core::DurationMs a, core::DurationMs b) { return a > b ? a - b : 0; }

// Bytes up to Adaptive's value are cast straight to the enum, which relies on the enumerators
// running without a gap up to it. A larger byte becomes Default.
render::PngCompression png_compression_of(std::uint8_t choice) {
  return choice <= std::uint8_t(render::PngCompression::Adaptive) ? render::PngCompression(choice)
                                                                  : render::PngCompression::Default;
}

// Checks the form only, not the calendar: 99999999 passes.
bool is_eight_digits(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parts of a file name may hold neither a separator, a NUL nor "..".
bool is_plain_name_part(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
  // would end before it.
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

// The projected map of a recipe's canvas: a prebuilt one lends its projected
// points (kept alive by `prebuilt`) and gives a copy of its lines and areas;
// one from the cache is a copy of its own.
struct RecipeFrame {
  render::ProjectedMap map;  // without x and y when lent
  std::shared_ptr<const render::ProjectedMap> prebuilt;

  // `prebuilt` is null for a frame out of the cache, whose x and y are in `map` itself.
  std::optional<render::ProjectedDomainView> lent() const { return render::lent_frame_points(prebuilt); }
};

// Tries the prebuilt maps first, then the cache. A hit is returned without a look at the field,
// domain or aspect, and the key holds neither domain nor projection, so one set of sources must
// serve one domain and the key must come from this field's grid.
std::expected<RecipeFrame, DirectRenderError> obtain_projected_map(const ProjectedMapSources& maps,
                                                                   const ProjectedMapKey& key,
                                                                   const core::SelectedField2D& field,
                                                                   const render::GeoBounds& domain, double aspect) {
  if (maps.prebuilt != nullptr) {
    // An entry with a null pointer counts as a miss and falls through to the cache.
    if (auto it = maps.prebuilt->find(key); it != maps.prebuilt->end() && it->second) {
      const render::ProjectedMap& kept = *it->second;
      // The aggregate is filled by position, so the two empty lists must stay where x and y
      // belong. Storing it->second shares ownership, which keeps the lent points alive as long as
      // the frame.
      RecipeFrame out{
          render::ProjectedMap{
              kept.inverse_raster, {}, {}, kept.line_overlays, kept.polygon_fills, kept.extent, kept.projection},
          it->second};
      return out;
    }
  }
  // The builder borrows the field, domain and aspect by reference. The first miss of a key runs
  // it; later recipes with that key get the stored map or the stored error text.
  auto built = maps.cache->get(key, [&] {
    return build_projected_map_frame(field.grid.lat(), field.grid.lon(), field.projection, domain, aspect);
  });
  if (!built) return std::unexpected(fail(std::move(built.error())));
  return RecipeFrame{std::move(*built), nullptr};
}

// The pointer leads into `fields` and holds while that entry stays there; null means the selector
// was not decoded.
const core::SelectedField2D* find_field(const DecodedFields& fields, const core::FieldSelector& selector) {
  auto it = fields.find(selector);
  return it == fields.end() ? nullptr : &it->second;
}

// Without a label policy this succeeds and leaves the request untouched. Otherwise the labels go
// into the request, so it has to run before the request is drawn or moved away.
std::expected<void, DirectRenderError> add_place_labels(const DirectRenderContext& context,
                                                        render::MapRenderRequest& request,
                                                        const render::GeoBounds& frame,
                                                        const core::SelectedField2D& field) {
  if (!context.place_label_policy) return {};
  auto placed = overlay_domain_places(request, PlaceLabelOptions{{}, context.place_label_density}, context.domain_slug,
                                      frame, field.grid.lat(), field.grid.lon(), field.projection);
  if (!placed) return std::unexpected(fail(std::move(placed.error())));
  return {};
}

// An override that is set replaces the whole text, even when it is an empty string.
std::string left_subtitle(const DirectRenderContext& context, std::uint8_t cycle_hour) {
  return context.subtitle_left_override ? *context.subtitle_left_override : init_valid_subtitle(context, cycle_hour);
}
std::string right_subtitle(const DirectRenderContext& context, core::SourceId source) {
  return context.subtitle_right_override ? *context.subtitle_right_override : source_subtitle(source);
}

}  // namespace

// Reads just the first and last points, so a key costs the same for a grid of any size.
ProjectedMapKey projected_map_key(std::uint32_t width, std::uint32_t height, render::VisualMode mode,
                                  const core::LatLonGrid& grid) {
  ProjectedMapKey key{width, height, mode, grid.nx(), grid.ny()};
  // front() and back() need at least one point; an empty grid keeps the zero corners of the
  // default key.
  if (const std::size_t n = grid.size(); n > 0) {
    key.first_lat = grid.lat().front();
    key.first_lon = grid.lon().front();
    key.last_lat = grid.lat().back();
    key.last_lon = grid.lon().back();
  }
  return key;
}

// Mixes in the same nine members that equality compares, each by xor and then multiply, so the
// order of the calls affects the result. std::hash<float> gives 0.0 and -0.0 one hash, which is
// needed because they compare equal in the key.
std::size_t ProjectedMapKeyHash::operator()(const ProjectedMapKey& key) const noexcept {
  std::size_t h = 1469598103934665603ull;
  const auto mix = [&h](std::size_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(key.width);
  mix(key.height);
  mix(std::size_t(key.mode));
  mix(key.nx);
  mix(key.ny);
  for (float f : {key.first_lat, key.first_lon, key.last_lat, key.last_lon}) mix(std::hash<float>{}(f));
  return h;
}

std::string ensemble_selector_slug(const core::EnsembleSelector& selector) {
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Deterministic:
      return "deterministic";
    case core::EnsembleSelectorKind::Member:
      return fmt::format("m{}", selector.member_number());
    case core::EnsembleSelectorKind::Statistic:
      return std::string(core::ensemble_statistic_text(selector.statistic_value()));
  }
  // The switch has no default case, so a compiler that checks for it can point out a kind added
  // later; a value outside the three ends here.
  return {};
}

// Lower-cases ASCII letters, keeps digits and "-._", turns each white-space character into "_" and
// drops the rest without a substitute. "  My Run #2  " first becomes "__my_run_2__", then loses
// its outer underscores and gains the leading one: "_my_run_2".
std::string output_label_part(const std::optional<std::string>& label) {
  if (!label || core::trim_unicode_space(*label).empty()) return {};
  std::string out;
  const std::string_view text = *label;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // utf8_next moves pos past one code point. `start` marks where it began, so that the
    // white-space test below can look at the whole sequence instead of a single byte.
    const char32_t cp = core::utf8_next(text, pos);
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(char(cp - 'A' + 'a'));
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == '_') {
      out.push_back(char(cp));
    } else if (core::trim_unicode_space(text.substr(start, pos - start)).empty()) {
      out.push_back('_');  // white space, Unicode's included
    }
  }
  const auto trimmed = [](char c) { return c == '_' || c == '-' || c == '.'; };
  // Trims separators from both ends only, so those between words survive; b never passes e, even
  // when nothing but separators was kept.
  std::size_t b = 0, e = out.size();
  while (b < e && trimmed(out[b])) ++b;
  while (e > b && trimmed(out[e - 1])) --e;
  return "_" + out.substr(b, e - b);
}

// Checks the pieces before joining them and names the offending one in the error. Dashes in the
// model slug become underscores. The cycle hour is not padded but the forecast hour is: cycle 6
// and hour 3 give "6z_f003".
std::expected<std::filesystem::path, DirectRenderError> direct_output_path(const DirectRenderContext& context,
                                                                           std::uint8_t cycle_hour,
                                                                           std::string_view recipe_slug) {
  if (!core::is_path_safe_slug(context.domain_slug))
    return std::unexpected(fail(fmt::format("domain slug '{}' is not a plain file-name word", context.domain_slug)));
  if (!is_eight_digits(context.date_yyyymmdd))
    return std::unexpected(fail(fmt::format("run date '{}' is not eight digits", context.date_yyyymmdd)));
  if (!core::is_path_safe_slug(recipe_slug))
    return std::unexpected(fail(fmt::format("recipe slug '{}' is not a plain file-name word", recipe_slug)));
  std::string model(core::model_id_slug(context.model));
  std::replace(model.begin(), model.end(), '-', '_');
  std::string suffix = output_label_part(context.output_label);
  if (context.ensemble) suffix += "_" + ensemble_selector_slug(*context.ensemble);
  // The label part has lost its slashes and NULs by now, but inner dots survive: the label "a..b"
  // arrives as "_a..b" and is refused here. The check comes after the ensemble text is appended so
  // that it covers that too.
  if (!is_plain_name_part(suffix))
    return std::unexpected(fail(fmt::format("output label '{}' cannot be part of a file name", suffix)));
  const std::string name =
      fmt::format("velmor_{}_{}_{}z_f{:03}_{}_{}{}.png", model, context.date_yyyymmdd, unsigned(cycle_hour),
                  context.forecast_hour, context.domain_slug, recipe_slug, suffix);
  const std::filesystem::path folder(context.out_dir);
  std::filesystem::path path = folder / name;
  if (path.parent_path() != folder && !(folder.empty() && path.parent_path().empty()))
    return std::unexpected(fail(fmt::format("output name '{}' leaves the output folder", name)));
  return path;
}

// Scales a base size by the canvas: 800 against a base canvas of 1600 turns 420 into 210.
std::uint32_t scaled_panel_size(std::uint32_t canvas, double base_canvas, double base_size) {
  const double v = std::round(double(canvas) / base_canvas * base_size);
  // Written as a negation so that NaN lands here as well as zero and negative sizes.
  if (!(v >= 1.0)) return 1;
  // Converting a double beyond the integer's range is undefined behaviour, so large values are
  // capped before the cast.
  if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(v);
}

// Widths scale with the canvas width, heights and header with its height. At 800 x 450,
// precipitation_type gets panels of 300 x 208 (207.5 rounded up) under a header of 35.
std::optional<CompositeLayout> composite_layout(std::string_view slug, std::uint32_t width, std::uint32_t height) {
  const auto make = [&](std::uint32_t rows, std::uint32_t columns, double pw, double ph, double header) {
    return CompositeLayout{rows, columns, scaled_panel_size(width, 1600, pw), scaled_panel_size(height, 900, ph),
                           scaled_panel_size(height, 900, header)};
  };
  if (slug == "cloud_cover_levels") return make(1, 3, 420, 320, 64);
  if (slug == "precipitation_type") return make(2, 2, 600, 415, 70);
  return std::nullopt;
}

// Agrees with render_direct_recipe, which projects a composite from its first component's grid.
// Null when a composite lists no components or its first is not in the table.
const models::RecipeFieldSpec* frame_filled_field(const models::DirectRecipe& recipe) {
  if (models::is_composite_recipe(recipe)) {
    const auto components = models::composite_component_slugs(recipe);
    if (components.empty()) return nullptr;
    const models::DirectRecipe* first = models::canonical_recipe_slug(components.front());
    return first == nullptr ? nullptr : first->filled;
  }
  return recipe.filled;
}

// The name and the fetch truth are checked before any projecting or drawing, so a bad label or a
// missing fetch fails early. The first failure ends the recipe, and one met before the drawing
// leaves the output path untouched.
std::expected<RenderedDirectRecipe, DirectRenderError> render_direct_recipe(
    const DirectRenderContext& context, std::uint8_t cycle_hour, std::optional<core::SourceId> run_source,
    const ResolvedDirectRecipe& resolved, const DecodedFields& fields,
    const std::unordered_map<std::string, DirectFetchTruth>& fetch_truths, const ProjectedMapSources& maps,
    DirectLayerMemos& memos) {
  const Clock::time_point start = Clock::now();
  const models::DirectRecipe& recipe = *resolved.recipe;
  const std::string slug(recipe.slug);
  const std::string product(resolved.plan.product);

  // 1. The output name.
  auto path = direct_output_path(context, cycle_hour, slug);
  if (!path) return std::unexpected(std::move(path.error()));

  // 2. What was fetched for the plan's family.
  const std::vector<core::FieldSelector> selectors = models::plan_field_selectors(resolved.plan);
  // The truths are looked up by family, not by the plan's product, so whoever fills the map must
  // key it with the same family name.
  const std::string family = direct_fetch_product(context, product, selectors);
  const auto truth = fetch_truths.find(family);
  if (truth == fetch_truths.end())
    return std::unexpected(fail(fmt::format("missing direct fetch runtime truth for canonical family '{}'", family)));
  // Without a source asked for, the one that served the family names the run's.
  const core::SourceId source = run_source.value_or(truth->second.resolved_source);

  RenderedDirectRecipe out;
  // The stages write into the record through this reference, so `out` must stay in place until the
  // last of them is done.
  DirectRecipeTiming& timing = out.timing;
  const render::PlotStyle style = render::plot_style_from_env();
  const render::PngCompression compression = png_compression_of(context.png_compression);

  // Only the two panel slugs get a layout; every other recipe, composite_reflectivity_uh included,
  // takes the single-map branch.
  if (const auto layout = composite_layout(slug, context.width, context.height)) {
    // 6. Panels of the component recipes under one heading.
    const auto components = models::composite_component_slugs(recipe);
    // Finds a component's table row and its decoded field, telling apart an unknown slug, a row
    // without a selector and a field that was not decoded. It only looks things up, so asking
    // again for the first component inside the loop costs little.
    const auto component_field = [&](std::string_view component)
        -> std::expected<std::pair<const models::DirectRecipe*, const core::SelectedField2D*>, DirectRenderError> {
      const models::DirectRecipe* row = models::canonical_recipe_slug(component);
      if (row == nullptr) return std::unexpected(fail(fmt::format("missing component recipe '{}'", component)));
      if (!row->filled->selector)
        return std::unexpected(fail("component recipe filled field missing selector binding"));
      const core::SelectedField2D* field = find_field(fields, *row->filled->selector);
      if (field == nullptr)
        return std::unexpected(
            fail(fmt::format("missing component selector {}", core::field_selector_key(*row->filled->selector))));
      return std::pair{row, field};
    };
    // front() below needs at least one component.
    if (components.empty()) return std::unexpected(fail(fmt::format("missing component recipe '{}'", slug)));
    auto first = component_field(components.front());
    if (!first) return std::unexpected(std::move(first.error()));

    Clock::time_point t = Clock::now();
    const render::VisualMode mode = render::VisualMode::PanelMember;
    // One projected map, made from the first component's grid at panel size, serves all the
    // panels, so the other components' fields must lie on that same grid.
    const ProjectedMapKey key = projected_map_key(layout->panel_width, layout->panel_height, mode, first->second->grid);
    auto projected = obtain_projected_map(maps, key, *first->second, context.domain_bounds,
                                          drawn_map_frame_aspect(mode, layout->panel_width, layout->panel_height));
    if (!projected) return std::unexpected(std::move(projected.error()));
    timing.project_ms = core::elapsed_ms(t);

    t = Clock::now();
    std::vector<render::MapRenderRequest> panels;
    for (std::string_view component : components) {
      auto found = component_field(component);
      if (!found) return std::unexpected(std::move(found.error()));
      const auto [row, field] = *found;
      // Worked out for each panel because it depends on the projection of that component's field.
      const render::GeoBounds frame = presentation_frame_bounds(context.domain_bounds, field->projection, mode,
                                                                layout->panel_width, layout->panel_height);
      // The map is passed without a move because the next panel needs it again. Lent points are
      // shared instead, and `projected` outlives `panels` as far as the drawing.
      auto built = build_direct_map_request(*row, *field, fields, projected->map, frame, layout->panel_width,
                                            layout->panel_height, memos, context.fill_mode, context.fill_subdivisions,
                                            context.ensemble, projected->lent());
      if (!built) return std::unexpected(fail(built.error()));
      // Summed over the panels, where the single-map branch simply assigns.
      timing.field_prepare_ms += built->field_prepare_ms;
      timing.contour_prepare_ms += built->contour_prepare_ms;
      timing.barb_prepare_ms += built->barb_prepare_ms;
      render::MapRenderRequest& request = built->request;
      request.width = layout->panel_width;
      request.height = layout->panel_height;
      request.visual_mode = mode;
      // The heading carries the subtitles once for the whole canvas, so the panels drop theirs;
      // their titles stay as built.
      request.subtitle_left.reset();
      request.subtitle_right.reset();
      if (auto placed = add_place_labels(context, request, frame, *field); !placed)
        return std::unexpected(std::move(placed.error()));
      panels.push_back(std::move(request));
    }
    timing.request_build_ms = core::elapsed_ms(t);

    t = Clock::now();
    render::PanelLayout grid;
    // Leaves the strip at the top where the two heading lines are drawn afterwards.
    grid.margin_top = layout->header;
    grid.rows = layout->rows;
    grid.columns = layout->columns;
    grid.panel_width = layout->panel_width;
    grid.panel_height = layout->panel_height;
    grid.background = render::pack_rgba(255, 255, 255, 255);
    auto canvas = render::render_panel_grid(grid, panels);
    if (!canvas) return std::unexpected(fail(canvas.error()));
    // The canvas is finished, so the panels' lists can be given up; nothing reads the panels after
    // this.
    for (render::MapRenderRequest& panel : panels) give_request_lists(std::move(panel));
    // Both timings hold the same span, so adding them would count it twice.
    timing.render_to_image_ms = timing.panel_compose_ms = core::elapsed_ms(t);

    const render::Rgba black = render::pack_rgba(0, 0, 0, 255);
    // This heading is made without the product, while the record's title at the end is made with
    // it.
    render::draw_text_centered(*canvas, direct_recipe_title(context, std::nullopt, recipe.title), 10, black, 2);
    render::draw_text_centered(*canvas, left_subtitle(context, cycle_hour) + " | " + right_subtitle(context, source),
                               35, black, 1);

    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // The error code is tested rather than the return value, which is also false when the folder
    // already exists.
    if (ec)
      return std::unexpected(fail(fmt::format("cannot create {}: {}", path->parent_path().string(), ec.message())));
    auto encoded = render::encode_png(*canvas, compression);
    if (!encoded) return std::unexpected(fail(encoded.error().message()));
    timing.png_encode_ms = encoded->milliseconds;
    t = Clock::now();
    // The size and hash come from the very bytes handed to the writer, so the file need not be
    // read back. The clock restarted after encoding, which puts the hashing into file_write_ms.
    out.content_identity = {encoded->bytes.size(), core::sha256_hex(encoded->bytes)};
    if (auto written = core::write_file_atomic(*path, encoded->bytes); !written)
      return std::unexpected(fail(fmt::format("cannot write {}: {}", path->string(), written.error().message())));
    timing.file_write_ms = core::elapsed_ms(t);
    out.source_route = SourceRoute::DirectNativeCompositeExact;
  } else {
    // 4. The filled field, its visual mode and frame.
    if (!recipe.filled->selector) return std::unexpected(fail("recipe filled field missing selector binding"));
    const core::FieldSelector& filled = *recipe.filled->selector;
    const core::SelectedField2D* field = find_field(fields, filled);
    if (field == nullptr)
      return std::unexpected(fail(fmt::format("missing filled selector {}", core::field_selector_key(filled))));

    Clock::time_point t = Clock::now();
    // Has to come before the frame bounds, the key and the aspect, which all depend on the mode.
    const render::VisualMode mode = direct_recipe_visual_mode(recipe, field->selector.vertical.kind(),
                                                              is_height_only_map(recipe, filled, context.ensemble));
    const render::GeoBounds frame =
        presentation_frame_bounds(context.domain_bounds, field->projection, mode, context.width, context.height);
    const ProjectedMapKey key = projected_map_key(context.width, context.height, mode, field->grid);
    auto projected = obtain_projected_map(maps, key, *field, context.domain_bounds,
                                          drawn_map_frame_aspect(mode, context.width, context.height));
    if (!projected) return std::unexpected(std::move(projected.error()));
    timing.project_ms = core::elapsed_ms(t);

    // 5a. Layers, titles, labels, the file.
    t = Clock::now();
    // The map can be moved here since no other request needs it. lent() reads only `prebuilt`, so
    // the order in which the arguments are evaluated does not matter.
    auto built = build_direct_map_request(recipe, *field, fields, std::move(projected->map), frame, context.width,
                                          context.height, memos, context.fill_mode, context.fill_subdivisions,
                                          context.ensemble, projected->lent());
    // Stops before titles and labels are added, whereas the composite branch counts its place
    // labels in this time.
    timing.request_build_ms = core::elapsed_ms(t);
    if (!built) return std::unexpected(fail(built.error()));
    timing.field_prepare_ms = built->field_prepare_ms;
    timing.contour_prepare_ms = built->contour_prepare_ms;
    timing.barb_prepare_ms = built->barb_prepare_ms;
    render::MapRenderRequest& request = built->request;
    request.title = direct_recipe_title(context, product, recipe.title);
    request.subtitle_left = left_subtitle(context, cycle_hour);
    request.subtitle_right = right_subtitle(context, source);
    if (auto placed = add_place_labels(context, request, frame, *field); !placed)
      return std::unexpected(std::move(placed.error()));

    // Draws, encodes and writes in one call, so this branch takes its stage times, byte count and
    // hash from the result instead of its own clock.
    auto drawn = render::render_map_png(request, *path, compression, style);
    // Comes before the error check so that a failed drawing gives its lists back too.
    give_request_lists(std::move(request));
    if (!drawn) return std::unexpected(fail(drawn.error()));
    const render::RenderedMapTiming& r = drawn->timing;
    const render::ImageRenderTiming& image = r.image_timing;
    timing.render_to_image_ms = image.total_ms;
    // The data layer is the sum of the fill and raster stages; linework, contours and barbs are
    // summed as the overlay.
    timing.data_layer_draw_ms =
        image.polygon_fill_ms + image.projected_pixel_ms + image.rasterize_ms + image.raster_blit_ms;
    timing.overlay_draw_ms = image.linework_ms + image.contour_ms + image.barb_ms;
    timing.render_state_prep_ms = r.state_timing.state_prep_ms;
    timing.png_encode_ms = r.png_encode_ms;
    timing.file_write_ms = r.file_write_ms;
    timing.state_timing = r.state_timing;
    timing.image_timing = image;
    out.content_identity = {drawn->byte_count, std::move(drawn->sha256)};
    out.source_route =
        slug == "composite_reflectivity_uh" ? SourceRoute::DirectNativeCompositeExact : SourceRoute::DirectNativeExact;
  }

  // 7. The record.
  timing.total_ms = core::elapsed_ms(start);
  // Everything except the projection, so encoding and writing count as rendering: a total of 900
  // with 250 for projecting gives 650.
  timing.render_ms = sub_or_zero(timing.total_ms, timing.project_ms);
  out.recipe_slug = slug;
  out.title = direct_recipe_title(context, product, recipe.title);
  out.grib_product = product;
  out.fetched_grib_product = truth->second.fetched_product;
  // The source that really served the family, even when the run asked for another; the subtitle
  // shows the one asked for.
  out.resolved_source = truth->second.resolved_source;
  out.resolved_url = truth->second.resolved_url;
  // Moved only now, after both branches and their error texts have finished with the path.
  out.output_path = std::move(*path);
  out.input_fetch_keys = {truth->second.fetch_key};
  return out;
}

}  // namespace velmor::products
