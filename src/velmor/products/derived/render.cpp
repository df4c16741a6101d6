/*
 * Draws derived recipes as PNG maps and returns one record per map. A batch enters through
 * draw_derived_recipes, which either loops on the calling thread or hands the jobs to a pool whose
 * workers share one atomic counter. Both ways then run render_derived_recipe,
 * draw_derived_recipe_map and finish_derived_map in turn: the first refuses a source mode, the
 * second settles the path, map request and title, the third adds overlays, renders and fills the
 * record. The context is borrowed by pointer, so what it points at must stay alive and unchanged
 * until the call returns. Failures travel back up this chain as message text.
 */
#include "velmor/products/derived/render.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/products/derived/output_table.hpp"
#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/domains/custom_poi.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/map/render_map.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;

// "deterministic", the member in `member_format` ("m3", "member 3") or the statistic ("mean").
std::string ensemble_text(const core::EnsembleSelector& selector, fmt::format_string<std::uint16_t> member_format) {
  // The caller's format matters for a member only; a statistic gives its own text and any
  // remaining kind gives "deterministic", whatever format was passed.
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Member:
      return fmt::format(member_format, selector.member_number());
    case core::EnsembleSelectorKind::Statistic:
      return std::string(core::ensemble_statistic_text(selector.statistic_value()));
    default:
      return "deterministic";
  }
}

// A marker and its label for every custom point, projected like the map's frame.
std::expected<void, std::string> overlay_custom_pois(render::MapRenderRequest& request,
                                                     const std::vector<DerivedCustomPoi>& pois,
                                                     std::span<const float> lats, std::span<const float> lons,
                                                     const std::optional<core::GridProjection>& projection) {
  // All points are projected in one call before the first label is added, so a projection error
  // leaves the request's labels as they were. The results are matched to the points by index,
  // which is why the order of `points` must stay that of `pois`.
  std::vector<core::GeoPoint> points;
  for (const DerivedCustomPoi& p : pois) points.push_back(core::GeoPoint{p.lat_deg, p.lon_deg});
  // The projection of the request's own projected domain is handed on when there is one, so that
  // the markers land in the same coordinates as the field.
  const std::optional<render::ProjectedDomainView> view = render::projected_domain_view(request);
  auto xy = project_points_for_grid(points, lats, lons, projection, view ? view->projection : std::nullopt);
  if (!xy) return std::unexpected(std::move(xy.error()));
  for (std::size_t i = 0; i < pois.size() && i < xy->size(); ++i) {
    render::PlaceLabel label;
    // A point with an empty label keeps the default text but still gets its dot.
    if (!pois[i].label.empty()) label.text = pois[i].label;
    label.x = (*xy)[i].first;
    label.y = (*xy)[i].second;
    label.dot_radius = 4;
    label.dot_fill = render::pack_rgba(220, 30, 30, 255);
    label.dot_outline = render::pack_rgba(0, 0, 0, 255);
    label.dot_outline_width = 1;
    label.text_color = render::pack_rgba(0, 0, 0, 255);
    label.halo_color = render::pack_rgba(255, 255, 255, 255);
    label.halo_radius = 2;
    label.text_size = 2;
    label.offset_x = 6;
    label.bold = 1;
    // Appended, so labels already in the request stay.
    request.place_labels.push_back(std::move(label));
  }
  return {};
}

// Brings a longitude into the range above -180 up to and including 180. fmod keeps the sign of its
// input, so both corrections are needed: 190 becomes -170, -190 becomes 170, and -180 becomes 180.
double wrap_lon(double lon) {
  double v = std::fmod(lon, 360.0);
  if (v > 180.0) v -= 360.0;
  if (v <= -180.0) v += 360.0;
  return v;
}

}  // namespace

std::string derived_file_suffix(const std::optional<core::EnsembleSelector>& selector) {
  // Presence of the selector decides, not its kind: a deterministic selector still gives
  // "_deterministic", while no selector gives an empty suffix.
  return selector ? "_" + ensemble_text(*selector, "m{}") : std::string();
}

std::string derived_file_name(const DerivedBatchRequest& request, std::uint8_t cycle_hour, DerivedRecipe recipe) {
  std::string model(core::model_id_slug(request->model));
  // Dashes in the model slug become underscores, the separator used in the rest of the name; the
  // domain and recipe slugs go in unchanged.
  std::replace(model.begin(), model.end(), '-', '_');
  // Only the forecast hour is padded: cycle 0 and forecast hour 6 give "0z_f006".
  return fmt::format("velmor_{}_{}_{}z_f{:03}_{}_{}{}.png", model, request->date_yyyymmdd, cycle_hour,
                     request->forecast_hour, request->domain_slug, derived_recipe_slug(recipe),
                     derived_file_suffix(request->ensemble));
}

std::optional<std::string> wrf_dataset_id(std::string_view text) {
  // Only the text before the first separator counts: "d612005_x" gives "d612005", while
  // "x_d612005" gives none because its first segment does not start with "d".
  const std::size_t sep = text.find_first_of("_-");
  const std::string_view segment = sep == std::string_view::npos ? text : text.substr(0, sep);
  // At least one character must follow the "d"; without the length test a bare "d" would pass,
  // since all_of is true for an empty range.
  if (segment.size() < 2 || segment.front() != 'd') return std::nullopt;
  if (!std::all_of(segment.begin() + 1, segment.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(segment);
}

bool is_local_wrf_netcdf(std::string_view text) {
  constexpr std::string_view word = "local_wrf_netcdf";
  // The whole text must match, ignoring ASCII case; the equal lengths also keep the index into
  // `word` in range below.
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

std::string_view derived_recipe_map_title(DerivedRecipe recipe) {
  if (recipe == R::ThetaE2m10mWinds) return "2 m Theta-e, 10 m Wind";
  return derived_recipe_row(recipe).title;
}

std::string derived_map_title(const DerivedBatchRequest& request, std::string_view map_title) {
  std::string title(map_title);
  const auto& surface = request->surface_product_override;
  const auto& pressure = request->pressure_product_override;
  if (request->model == core::ModelId::WrfGdex) {
    // One local override, surface or pressure, is enough to leave the dataset out of the title.
    const bool local = (surface && is_local_wrf_netcdf(*surface)) || (pressure && is_local_wrf_netcdf(*pressure));
    if (!local) {
      // The surface override is asked first and the pressure override only when the surface gives
      // no id. If neither holds one, the fixed id below is shown, so a non-local map of this model
      // has some dataset in its title.
      std::optional<std::string> id = surface ? wrf_dataset_id(*surface) : std::nullopt;
      if (!id && pressure) id = wrf_dataset_id(*pressure);
      title = fmt::format("{} ({})", title, id.value_or("d612005"));
    }
  } else if (request->model == core::ModelId::Aifs && request->ensemble) {
    title = fmt::format("{} ({})", title, ensemble_text(*request->ensemble, "member {}"));
  }
  // The suffix comes last, after any dataset or member in parentheses.
  return apply_title_suffix(std::move(title));
}

std::uint8_t derived_frame_class(const render::GeoBounds& b) {
  if (std::abs(b.north - b.south) < 100.0) return 1;
  double span = std::abs(b.east - b.west);
  // A full circle has to be caught before wrapping: -180 and 180 both wrap to 180, which would
  // make the span 0 and the class 1.
  if (span >= 359.0) {
    span = std::min(span, 360.0);
  } else {
    const double west = wrap_lon(b.west);
    double east = wrap_lon(b.east);
    // A domain across the date line has its east edge moved up one turn: 170 to -170 becomes 170
    // to 190, a span of 20, where the plain difference of 340 would have counted as near-global.
    if (east < west) east += 360.0;
    span = east - west;
  }
  return span >= 300.0 ? 2 : 1;
}

std::expected<RenderedRecipe, std::string> render_derived_recipe(const DerivedRenderContext& ctx, DerivedRecipe recipe,
                                                                 std::vector<std::string> fetch_keys) {
  // The fastest mode never falls back to the canonical compute; refusing it before drawing
  // leaves no map behind that the report would not list.
  if ((*ctx.request)->source_mode == SourceMode::Fastest)
    return std::unexpected(fmt::format("missing compute source route for '{}'", derived_recipe_slug(recipe)));
  return draw_derived_recipe_map(ctx, recipe, std::move(fetch_keys), SourceRoute::CanonicalDerived);
}

std::expected<std::filesystem::path, std::string> derived_output_path(const DerivedBatchRequest& request,
                                                                      std::uint8_t cycle_hour, DerivedRecipe recipe) {
  // The domain slug is part of the name, so a slash in it adds a folder level: slug "a/b" makes
  // the parent "out/velmor_..._a" instead of "out", and the test below refuses it. The comparison
  // works on the path text and does not touch the file system.
  const std::filesystem::path out_path = request->out_dir / derived_file_name(request, cycle_hour, recipe);
  // Compared without a trailing separator, so that "out/" is the same folder as "out".
  if (out_path.parent_path() != (request->out_dir / "").parent_path())
    return std::unexpected(
        fmt::format("derived map name for '{}' leaves the output folder", derived_recipe_slug(recipe)));
  return out_path;
}

std::expected<RenderedRecipe, std::string> draw_derived_recipe_map(const DerivedRenderContext& ctx,
                                                                   DerivedRecipe recipe,
                                                                   std::vector<std::string> fetch_keys,
                                                                   SourceRoute route) {
  // The request, grid, frame and fields pointers are dereferenced here without a test, so a caller
  // that comes in directly must have set all four. Only the projection may be null.
  const DerivedBatchRequest& request = *ctx.request;
  auto out_path = derived_output_path(request, ctx.cycle_hour, recipe);
  if (!out_path) return std::unexpected(std::move(out_path.error()));
  // Started before the request is built, so the recorded render and total times include the
  // contour work done there.
  const auto start = std::chrono::steady_clock::now();

  auto built = build_derived_map_request(recipe, *ctx.grid, *ctx.frame, ctx.date_yyyymmdd, ctx.cycle_hour,
                                         ctx.forecast_hour, ctx.source, ctx.model, request->width, request->height,
                                         *ctx.fields, request->contour_fill_mode, request->contour_fill_subdivision);
  if (!built) return std::unexpected(std::move(built.error()));
  render::MapRenderRequest& map = built->request;
  map.title = derived_map_title(request, derived_recipe_map_title(recipe));
  // Stands in for a null projection pointer, since finish_derived_map dereferences the one it
  // gets. The target keeps only its address, which holds because that call ends before this
  // function does.
  const std::optional<core::GridProjection> no_projection;
  DerivedMapTarget target{&request,
                          ctx.grid,
                          ctx.projection ? ctx.projection : &no_projection,
                          *out_path,
                          std::move(built->recipe_slug),
                          *map.title,
                          std::move(fetch_keys),
                          route};
  return finish_derived_map(map, std::move(target), start);
}

std::expected<RenderedRecipe, std::string> finish_derived_map(render::MapRenderRequest& map, DerivedMapTarget target,
                                                              std::chrono::steady_clock::time_point start) {
  // These three pointers default to null in the target and must be set by the caller.
  const DerivedBatchRequest& request = *target.request;
  const core::LatLonGrid& grid = *target.grid;
  const std::optional<core::GridProjection>& projection = *target.projection;
  // A near-global domain is drawn without the inset frame (the renderer has no other use for
  // the frame class).
  if (derived_frame_class(request->domain_bounds) == 2) {
    map.domain_frame.reset();
  } else {
    map.domain_frame = render::DomainFrame{5, render::pack_rgba(0, 0, 0, 255), 3, true, true, true};
  }
  map.inverse_raster = choose_map_projection(projection, request->domain_bounds, grid.lat(), grid.lon());

  // Overlays are added before the render call, and a failure in either returns at once, so no PNG
  // is written for a map whose points or places could not be projected.
  if (request->custom_pois) {
    auto drawn = overlay_custom_pois(map, *request->custom_pois, grid.lat(), grid.lon(), projection);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
  }
  if (request->place_label_policy) {
    auto drawn = overlay_domain_places(map, PlaceLabelOptions{{}, request->place_label_density}, request->domain_slug,
                                       request->domain_bounds, grid.lat(), grid.lon(), projection);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
  }

  // The content identity is that of the bytes the renderer encoded and wrote atomically.
  auto png = render::render_map_png(map, target.output_path, request->png_compression, render::plot_style_from_env());
  if (!png) return std::unexpected(render::fmt_render_error(png.error()));
  // Taken after the render call, so it covers drawing, encoding and writing the file.
  const core::DurationMs elapsed = core::elapsed_ms(start);

  // The target is emptied only from here on; its output path was still needed by the renderer
  // above.
  RenderedRecipe out;
  out.recipe_slug = std::move(target.recipe_slug);
  out.title = std::move(target.title);
  out.output_path = std::move(target.output_path);
  out.input_fetch_keys = std::move(target.fetch_keys);
  out.source_route = target.route;
  out.sha256 = std::move(png->sha256);
  out.byte_count = png->byte_count;
  const render::RenderedMapTiming& t = png->timing;
  out.timing.request_build = t.state_timing;
  out.timing.image_render = t.image_timing;
  out.timing.render_to_image_ms = t.render_to_image_ms;
  out.timing.png_encode_ms = t.png_encode_ms;
  out.timing.file_write_ms = t.file_write_ms;
  const render::ImageRenderTiming& i = t.image_timing;
  // Sums of the renderer's separate stage times: fills of 2 ms, projected pixels of 3, rasterizing
  // of 4 and a blit of 1 are recorded as 10 ms of data layer.
  out.timing.data_layer_draw_ms = i.polygon_fill_ms + i.projected_pixel_ms + i.rasterize_ms + i.raster_blit_ms;
  out.timing.overlay_draw_ms = i.linework_ms + i.contour_ms + i.barb_ms;
  out.timing.render_state_prep_ms = t.state_timing.state_prep_ms;
  out.timing.render_ms = elapsed;
  out.timing.total_ms = elapsed;
  return out;
}

std::size_t derived_render_thread_count(std::size_t recipe_count, std::optional<std::string_view> setting,
                                        unsigned processors) {
  return render_worker_count(recipe_count, setting, std::size_t(processors));
}

std::size_t derived_render_thread_count(std::size_t recipe_count) { return render_worker_count(recipe_count); }

// `workers` must be at least 1: with 0 no thread starts and the result is an empty list, whatever
// the jobs.
std::expected<std::vector<RenderedRecipe>, std::string> run_derived_render_workers(
    std::size_t workers, std::span<const DerivedRecipe> jobs, const DerivedRenderContext& context) {
  using Result = std::expected<std::vector<RenderedRecipe>, std::string>;
  // The counter and the result slots are declared before the threads' block because the workers
  // hold references to them until they are joined.
  std::atomic<std::size_t> next{0};
  // One slot per worker, never resized while they run. Each worker writes only its own slot and
  // the slots are read after the join, so no lock is needed.
  std::vector<Result> results(workers, Result{});
  auto work = [&](std::size_t w) {
    std::vector<RenderedRecipe> drawn;
    try {
      for (;;) {
        // After Ctrl-C no further map is started.
        if (core::interrupt_requested()) {
          // The interrupt is tested before a job is taken, so it also turns a worker's result into
          // an error when no job was left. Maps the worker had finished stay on disk but are not
          // listed.
          results[w] = std::unexpected(std::string(core::kInterruptedText));
          return;
        }
        // fetch_add gives each index to one worker only. A worker that runs to the end takes one
        // index too many: with 3 jobs and 2 workers the counter stops at 5, and indices 3 and 4
        // just end the loops.
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) break;
        // The shared keys are copied for each recipe, because each record takes ownership of its
        // own list.
        auto map = render_derived_recipe(context, jobs[index], {context.fetch_keys.begin(), context.fetch_keys.end()});
        if (!map) {
          // The others go on taking jobs until the counter runs past the end.
          results[w] = std::unexpected(std::move(map.error()));
          return;
        }
        drawn.push_back(std::move(*map));
      }
      results[w] = std::move(drawn);
    } catch (const std::exception& e) {
      // An exception that left a thread's function would end the whole process, so it is turned
      // into this worker's error.
      results[w] = std::unexpected(fmt::format("render worker panicked: {}", e.what()));
    } catch (...) {
      results[w] = std::unexpected(std::string("render worker panicked: unknown panic"));
    }
  };
  std::optional<std::string> start_failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work, w);
      } catch (const std::system_error& e) {
        start_failure = fmt::format("failed to spawn derived render worker: {}", e.what());
        // The workers already running are not told to stop; they go on through the jobs, and the
        // start failure is returned after they are joined, ahead of any result of theirs.
        break;
      }
    }
  }  // every started worker is joined here, also after a failure
  if (start_failure) return std::unexpected(std::move(*start_failure));
  std::vector<RenderedRecipe> out;
  // The order is by worker, not by job: if worker 0 drew jobs 0 and 2 and worker 1 drew job 1, the
  // list is 0, 2, 1. In the same way the error returned is that of the lowest worker number, not
  // the earliest in time.
  for (Result& r : results) {
    if (!r) return std::unexpected(std::move(r.error()));
    std::move(r->begin(), r->end(), std::back_inserter(out));
  }
  return out;
}

std::expected<std::vector<RenderedRecipe>, std::string> draw_derived_recipes(std::span<const DerivedRecipe> jobs,
                                                                             const DerivedRenderContext& context) {
  // Comes before the grid and frame tests, so a lane without recipes succeeds even when neither
  // was prepared.
  if (jobs.empty()) return std::vector<RenderedRecipe>{};
  const std::size_t workers = derived_render_thread_count(jobs.size());
  if (context.grid == nullptr) return std::unexpected(std::string("derived render requested but no grid was prepared"));
  if (context.frame == nullptr)
    return std::unexpected(std::string("derived render requested but no projection was prepared"));
  if (workers > 1) return run_derived_render_workers(workers, jobs, context);
  // On this path the records keep the order of the jobs. A failure drops the records gathered so
  // far, though their PNG files remain, and an exception passes on to the caller instead of
  // becoming an error text.
  std::vector<RenderedRecipe> out;
  for (DerivedRecipe recipe : jobs) {
    auto map = render_derived_recipe(context, recipe, {context.fetch_keys.begin(), context.fetch_keys.end()});
    if (!map) return std::unexpected(std::move(map.error()));
    out.push_back(std::move(*map));
  }
  return out;
}

}  // namespace velmor::products
