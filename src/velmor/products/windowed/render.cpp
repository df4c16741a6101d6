/*
 * Draws the built products of a windowed batch as PNG maps and reports them. The domain's part of
 * the grid and one projected frame are settled first; then workers draw every product on that
 * shared grid and frame, each filling its own record. The frame must belong to exactly the grid
 * that is drawn, so whenever the crop changes, the frame is either taken together with it or built
 * again. A domain the grid does not reach yields a report of failures and no maps, while the first
 * drawing failure fails the whole call.
 */
#include "velmor/products/windowed/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/windowed/parallel_build.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/style.hpp"

namespace velmor::products {
namespace {

using Clock = std::chrono::steady_clock;

// Brings a longitude into the range above -180 up to and including 180. fmod keeps the sign of its
// argument, so both sides need a correction: 190 becomes -170, -190 becomes 170, and -180 becomes
// 180.
double normalise_longitude(double lon) {
  double v = std::fmod(lon, 360.0);
  if (v > 180.0) v -= 360.0;
  if (v <= -180.0) v += 360.0;
  return v;
}

bool is_uh(WindowedProduct p) { return windowed_product_family(p) == WindowedInputFamily::Uh25; }

// An output folder that cannot be made stops the lane. The cache folder is handled by a call that
// only warns, so its failure does not stop the drawing.
std::optional<std::string> make_folders(const WindowedBatchRequest& request) {
  std::error_code ec;
  std::filesystem::create_directories(request.out_dir, ec);
  if (ec) return fmt::format("cannot create {}: {}", request.out_dir.string(), ec.message());
  if (request.use_cache) core::make_cache_root_or_warn(request.cache_dir);
  return std::nullopt;
}

// The report's fields that every run of the batch for a domain shares.
WindowedRenderReport report_frame(const WindowedBatchRequest& request, const WindowedBatch& batch,
                                  std::chrono::steady_clock::time_point start) {
  // Copies from the batch and leaves it untouched, so one batch can serve several reports.
  // total_ms is the time up to this call; a caller that goes on working must set it again.
  WindowedRenderReport report;
  report.summary = batch.summary;
  report.domain_slug = request.domain_slug;
  report.bounds = request.bounds;
  report.date_yyyymmdd = request.date_yyyymmdd;
  report.failures = batch.blockers;
  report.forecast_hour = request.forecast_hour;
  report.cycle_hour = batch.cycle_hour;
  report.model = batch.model;
  report.source = batch.source;
  report.total_ms = core::elapsed_ms(start);
  return report;
}

// No map: the batch's own failures, then one for every product it built.
WindowedRenderReport outside_grid_report(const WindowedBatchRequest& request, const WindowedBatch& batch,
                                         std::chrono::steady_clock::time_point start) {
  // Starts from the batch's own blockers, so a product that had already failed keeps its first
  // reason, and the built ones are added after them.
  WindowedRenderReport report = report_frame(request, batch, start);
  for (const WindowedBuilt& b : batch.built)
    report.failures.push_back({b.kind, domain_outside_grid_text(request.domain_slug, batch.model)});
  return report;
}

}  // namespace

std::string windowed_file_name(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t cycle_hour,
                               std::uint16_t forecast_hour, std::string_view domain_slug, WindowedProduct product) {
  std::string slug(core::model_id_slug(model));
  // Only the model slug has its hyphens replaced; the domain and product slugs go into the name as
  // they are. The forecast hour is padded to three digits, so 7 becomes f007, while the cycle hour
  // is not padded, so 6 becomes 6z.
  std::replace(slug.begin(), slug.end(), '-', '_');
  return fmt::format("velmor_{}_{}_{}z_f{:03}_{}_{}.png", slug, date_yyyymmdd, cycle_hour, forecast_hour, domain_slug,
                     windowed_product_slug(product));
}

// Gives the hour range shown in the subtitle. The first and last entries of hours are taken as the
// ends of the range, so the list must be in rising order.
std::string windowed_window_label(WindowedProduct product, std::uint16_t forecast_hour,
                                  const std::vector<std::uint16_t>& hours, std::optional<std::uint16_t> window_hours) {
  if (const auto stat = surface_statistic_of(product)) {
    // Indexed by the statistic's window, which must be 0, 1 or 2. Window 1 gives F025-F048.
    static constexpr std::uint16_t first[] = {1, 25, 1}, last[] = {24, 48, 48};
    return fmt::format("F{:03}-F{:03}", first[stat->window], last[stat->window]);
  }
  if (hours.empty()) return fmt::format("F{:03}", forecast_hour);
  if (hours.size() == 1) {
    // A single hour may carry a field that covers several hours, and then the range is counted
    // back from the forecast hour. Hour 24 with a 6-hour window begins at 24 + 1 - 6 = 19, giving
    // F019-F024. Hour 3 with the same window would begin at -2 and is held at F000.
    if (window_hours && *window_hours > 1) {
      const int begin = std::max(0, int(forecast_hour) + 1 - int(*window_hours));
      return fmt::format("F{:03}-F{:03}", begin, forecast_hour);
    }
    return fmt::format("F{:03}", hours.front());
  }
  if (hours.front() == hours.back()) return fmt::format("F{:03}", hours.back());
  return fmt::format("F{:03}-F{:03}", hours.front(), hours.back());
}

bool windowed_domain_is_near_global(const render::GeoBounds& bounds) { return derived_frame_class(bounds) == 2; }

// Number of cells kept around the domain on each side: 6 unless the environment variable holds a
// usable number.
std::uint64_t windowed_crop_pad_cells() {
  return core::env_u64("VELMOR_DOMAIN_CROP_PAD_CELLS", core::EnvTrim::No).value_or(6);
}

// Finds the smallest index rectangle that holds every grid point inside the box, widened by pad
// cells. Every point is tested, because rows and columns need not follow parallels and meridians.
// No window is returned for an empty grid, for a box without points, and when the window would be
// the whole grid, so a caller cannot tell these apart from the result alone.
std::optional<CropWindow> windowed_domain_crop_window(const core::LatLonGrid& grid, const render::GeoBounds& b,
                                                      std::uint64_t pad) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  if (nx == 0 || ny == 0) return std::nullopt;
  // A box a full turn wide holds every longitude; normalised alone its ends would meet at 180.
  const bool every_longitude = b.east - b.west >= 360.0;
  const double west = normalise_longitude(b.west), east = normalise_longitude(b.east);
  const auto& lat = grid.lat();
  const auto& lon = grid.lon();
  // The minima start at the largest value and the maxima at 0, so min_x stays above max_x exactly
  // when no point was inside. That is the test made after the loops.
  std::size_t min_x = std::numeric_limits<std::size_t>::max(), max_x = 0;
  std::size_t min_y = std::numeric_limits<std::size_t>::max(), max_y = 0;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double la = lat[j * nx + i], lo = lon[j * nx + i];
      // NaN compares false with both latitude bounds and would count as inside, so non-finite
      // points are dropped explicitly.
      if (!std::isfinite(la) || !std::isfinite(lo) || la < b.south || la > b.north) continue;
      if (!every_longitude) {
        const double l = normalise_longitude(lo);
        // A box whose west end is greater than its east end crosses the 180 degree meridian. For
        // 170 to -170 a point belongs if it is at least 170 or at most -170; requiring both would
        // match nothing.
        const bool inside = west <= east ? (l >= west && l <= east) : (l >= west || l <= east);
        if (!inside) continue;
      }
      min_x = std::min(min_x, i);
      max_x = std::max(max_x, i);
      min_y = std::min(min_y, j);
      max_y = std::max(max_y, j);
    }
  }
  if (min_x > max_x) return std::nullopt;
  // Stops at 0 instead of wrapping round in unsigned arithmetic: index 4 with pad 6 gives 0.
  const auto low = [pad](std::size_t v) { return v >= pad ? std::uint64_t(v - pad) : 0; };
  // Returns an end one past the last cell. Comparing pad with the room left, before adding, keeps
  // a very large pad from overflowing. With n = 100 and pad 6, index 50 gives 57, and index 95 has
  // room 4 and gives 100.
  const auto high = [pad](std::size_t v, std::size_t n) {
    const std::uint64_t room = std::uint64_t(n) - v - 1;  // cells past v
    return pad >= room ? std::uint64_t(n) : std::uint64_t(v) + pad + 1;
  };
  const CropWindow w{low(min_x), high(max_x, nx), low(min_y), high(max_y, ny)};
  if (w.x_start == 0 && w.y_start == 0 && w.x_end == nx && w.y_end == ny) return std::nullopt;
  return w;
}

// Must run after the request has been built, since it overwrites the presentation fields set by
// the request builders. The near-global choice rests on the requested bounds and not on the
// cropped grid, so all products of one request get the same treatment.
void set_windowed_map_presentation(render::MapRenderRequest& map, WindowedProduct product,
                                   const render::GeoBounds& bounds) {
  map.layout_scale = chrome_scale_from_env();
  map.supersample_factor = supersample_factor_from_env();
  map.supersample_sharpen = supersample_sharpen_from_env();
  map.visual_mode = is_uh(product) ? render::VisualMode::SevereDiagnostic : render::VisualMode::FilledMeteorology;
  if (windowed_domain_is_near_global(bounds)) {
    map.fill_subdivisions = 8;
    map.fill_min_levels = 5;
    map.color_subdivisions = 8;
    // Near-global maps are drawn without the domain frame; the other branch sets one.
    map.domain_frame.reset();
  } else {
    map.fill_subdivisions = 4;
    map.fill_min_levels = 2;
    map.color_subdivisions = 4;
    map.domain_frame = render::DomainFrame{5, render::pack_rgba(0, 0, 0, 255), 3, true, true, true};
  }
  map.bar_subdivisions = 1;
  map.bar_min_levels = std::numeric_limits<std::uint64_t>::max();
  const auto stat = surface_statistic_of(product);
  // The colour bar is continuous except for surface statistics whose quantity is 2.
  map.continuous_colorbar = !(stat && stat->quantity == 2);
}

// Draws one product and describes the written file. The job only points to the product, request,
// grid and frame, so these must outlive the call. They are shared between workers and are read
// here, never changed; whatever the map request needs from them is copied.
std::expected<WindowedRenderRecord, std::string> render_windowed_product(const WindowedRenderJob& job) {
  const WindowedBuilt& built = *job.product;
  const BuiltWindowedProduct& product = built.product;
  const WindowedBatchRequest& request = *job.request;

  // 1. The field on the driver's grid.
  render::MapField field;
  if (job.crop) {
    // The values still lie on the product's whole grid, so its row length is used for the cut. The
    // result is then paired with job.grid, which must be the grid cut with the same window.
    auto values = crop_field_2d_f32(product.field.values, product.field.grid.nx(), job.crop_window);
    if (!values) return std::unexpected(values.error().message());
    auto cropped = render::new_map_field(product.field.name, product.field.units, *job.grid, std::move(*values));
    if (!cropped) return std::unexpected(render::fmt_render_error(cropped.error()));
    field = std::move(*cropped);
  } else {
    field = product.field;
  }

  // 2. The file, which must stay in the output folder.
  const std::filesystem::path out_path =
      *job.out_dir /
      windowed_file_name(job.model, job.date_yyyymmdd, job.cycle_hour, job.forecast_hour, job.domain_slug, built.kind);
  // A slash inside a slug would add a folder level to the path and so change its parent. Such a
  // name is refused before anything is drawn or written.
  if (out_path.parent_path() != *job.out_dir)
    return std::unexpected(
        fmt::format("windowed map name for '{}' leaves the output folder", windowed_product_slug(built.kind)));
  const auto start = Clock::now();

  // 3. The request.
  render::MapRenderRequest map;
  // UH takes its look from the severe-map builder, so the product's own style is not applied to
  // it. Either branch consumes field, which must not be used afterwards.
  if (is_uh(built.kind)) {
    map = render::new_severe_kind_request(std::move(field), render::SevereMapKind::Uh);
  } else {
    map = render::new_map_render_request(std::move(field));
    map.scale = product.style;
    // The frame was fitted to a map area beside a colour bar.
    map.colorbar = true;
  }
  map.width = request.width;
  map.height = request.height;
  // 4-6. Titles.
  map.title = apply_title_suffix(product.title);
  const std::string label = windowed_window_label(built.kind, job.forecast_hour, product.hours, product.window_hours);
  // The label comes from the product's own hours, so maps of one forecast hour can show different
  // ranges.
  map.subtitle_left = format_init_valid_title(job.model, job.date_yyyymmdd, job.cycle_hour, job.forecast_hour, label);
  map.subtitle_center.reset();
  map.subtitle_right = fmt::format("source: {}", core::source_id_slug(job.source));
  // 7-8. Presentation, frame class and level refit.
  set_windowed_map_presentation(map, built.kind, request.bounds);
  // 9. The driver's frame.
  const render::ProjectedMap& frame = *job.frame;
  // The frame is copied and not moved, because the other jobs draw from the same one. Its x and y
  // hold one position for each grid point, so they fit only the grid it was built for.
  map.projected_domain = render::ProjectedDomain{frame.x, frame.y, frame.extent, frame.projection};
  map.line_overlays = frame.line_overlays;
  map.base_polygon_fills = frame.polygon_fills;
  // 10. Places.
  const std::optional<core::GridProjection> no_projection;
  // Both choices are existing objects, so the reference binds without copying. A null pointer in
  // the job is treated like a grid with no projection.
  const std::optional<core::GridProjection>& projection = job.projection ? *job.projection : no_projection;
  // Places are laid over the map only when the request has a label policy. The request's density
  // is passed on, and a failure here fails the product before any file is written.
  if (request.place_label_policy) {
    auto placed = overlay_domain_places(map, PlaceLabelOptions{{}, request.place_label_density}, job.domain_slug,
                                        request.bounds, job.grid->lat(), job.grid->lon(), projection);
    if (!placed) return std::unexpected(std::move(placed.error()));
  }
  // 11. Render and write.
  auto png = render::render_map_png(map, out_path, request.png_compression, render::plot_style_from_env());
  if (!png) return std::unexpected(render::fmt_render_error(png.error()));
  // Measured after the file is written and counted from after the crop, so cutting the field is
  // not included. Both times in the record get this value.
  const core::DurationMs elapsed = core::elapsed_ms(start);

  WindowedRenderRecord out;
  out.index = job.index;
  out.output_path = out_path;
  out.render_ms = elapsed;
  out.total_ms = elapsed;
  out.description = product.description;
  out.hours = product.hours;
  out.window_hours = product.window_hours;
  out.kind = built.kind;
  out.sha256 = std::move(png->sha256);
  out.bytes_len = png->byte_count;
  return out;
}

// Settles window, cropped grid and frame in that order, then runs the workers. After the steps
// below, a set window always has its cropped grid, no window means the whole grid is drawn, and
// the frame matches whichever grid that is.
std::expected<WindowedRenderReport, std::string> render_windowed_products(const WindowedBatchRequest& request,
                                                                          const WindowedBatch& batch,
                                                                          std::chrono::steady_clock::time_point start,
                                                                          const WorkerThreadStarter& start_thread) {
  if (auto problem = windowed_request_problem(request)) return std::unexpected(std::move(*problem));
  // 1. Folders.
  if (auto problem = make_folders(request)) return std::unexpected(std::move(*problem));

  const core::LatLonGrid& whole = batch.geometry.grid;
  // A grid with no point in the domain would frame its own extent instead: a
  // map of somewhere else. Every product is blocked.
  if (!grid_reaches_domain(whole.lat(), whole.lon(), whole.nx(), request.bounds))
    return outside_grid_report(request, batch, start);

  // 2-5. The domain's part of the grid and one frame for every product. A grid framed on its
  // own extent is framed on the domain's cells and drawn from every cell under that frame
  // (widened to the canvas), as the direct and derived lanes draw it, so the map has data to
  // each edge of the frame the grid reaches.
  const auto frame_start = Clock::now();
  const double aspect = windowed_frame_aspect_ratio(request.width, request.height);
  // No window means the domain needs no cut, and both framing steps that depend on one are then
  // skipped.
  std::optional<CropWindow> window = windowed_domain_crop_window(whole, request.bounds, windowed_crop_pad_cells());
  std::optional<core::LatLonGrid> cropped;
  std::optional<render::ProjectedMap> frame;
  // Only a grid framed on its own extent takes this path. The call returns crop, cropped grid and
  // frame together, because widening the frame to the canvas can bring more cells under it.
  if (window && resolved_frame_source(batch.geometry.projection) == FrameSource::Native) {
    auto cover = cover_seed_frame(whole, batch.geometry.projection, *window, request.bounds, aspect, kFrameCoverHalo);
    if (!cover) return std::unexpected(std::move(cover.error()));
    // With an empty outcome the first window stays and the frame remains unset, so the next step
    // handles the domain. Otherwise the frame is taken; without a cut it covers the whole grid,
    // and the window is dropped.
    if (!std::holds_alternative<CropEmpty>(cover->outcome)) {
      const auto* cut = std::get_if<CropWindow>(&cover->outcome);
      window = cut ? std::optional<CropWindow>(*cut) : std::nullopt;
      if (window) cropped = std::move(cover->grid);
      frame = std::move(cover->frame);
    }
  }
  if (window && !frame) {
    // A grid framed on the requested box (a latitude/longitude grid) is cut to the cells under
    // that frame, as the derived lane cuts it: the frame's corners reach past the box, and the
    // data reaches them where the grid does.
    auto whole_frame =
        build_projected_map_frame(whole.lat(), whole.lon(), batch.geometry.projection, request.bounds, aspect);
    if (!whole_frame) return std::unexpected(std::move(whole_frame.error()));
    auto under = projected_crop_window(whole.nx(), whole.ny(), whole_frame->x, whole_frame->y, whole_frame->extent,
                                       kFrameCoverHalo);
    if (!under) return std::unexpected(under.error().message());
    // With a cut, the frame just built is discarded, since it holds the points of the whole grid,
    // and a new one is made below for the cropped grid. Without a cut the whole grid is drawn, so
    // this frame fits and is kept, which saves a second projection.
    if (const auto* cut = std::get_if<CropWindow>(&*under)) {
      window = *cut;
    } else {
      window.reset();
      frame = std::move(*whole_frame);
    }
  }
  // Reached when the window did not come with its own cropped grid.
  if (window && !cropped) {
    auto cut = crop_lat_lon_grid(whole, *window);
    if (!cut) return std::unexpected(cut.error().message());
    cropped = std::move(*cut);
  }
  // Refers into cropped or into the batch, and every job keeps its address, so cropped must not be
  // changed from here on.
  const core::LatLonGrid& grid = cropped ? *cropped : whole;
  if (!frame) {
    auto built = build_projected_map_frame(grid.lat(), grid.lon(), batch.geometry.projection, request.bounds, aspect);
    if (!built) return std::unexpected(std::move(built.error()));
    frame = std::move(*built);
  }
  const core::DurationMs project_ms = core::elapsed_ms(frame_start);

  // 6-8. The workers, oldest joined first; the first failure stops the rest.
  const std::size_t count = batch.built.size();
  // One slot for each product, filled only by its own job. The vector is never resized while
  // workers run.
  std::vector<std::optional<WindowedRenderRecord>> records(count);
  const auto job = [&](std::size_t i) -> std::optional<std::string> {
    WindowedRenderJob j;
    // The crop flag and the window travel with the grid chosen above, so each job cuts its values
    // in the same way as the shared grid was cut.
    j.crop = window.has_value();
    if (window) j.crop_window = *window;
    j.product = &batch.built[i];
    j.grid = &grid;
    j.out_dir = &request.out_dir;
    j.date_yyyymmdd = request.date_yyyymmdd;
    j.domain_slug = request.domain_slug;
    j.request = &request;
    j.frame = &*frame;
    j.projection = &batch.geometry.projection;
    j.index = i;
    j.forecast_hour = request.forecast_hour;
    j.source = batch.source;
    j.model = batch.model;
    j.cycle_hour = batch.cycle_hour;
    auto record = render_windowed_product(j);
    // A returned text tells the pool that the job failed, and the whole call then returns it
    // instead of a report with gaps.
    if (!record) return std::move(record.error());
    records[i] = std::move(*record);
    return std::nullopt;
  };
  // A batch with nothing built skips the pool and still gives a report, which holds the batch's
  // blockers and no outputs.
  if (count > 0) {
    if (auto failure =
            run_bounded_fifo_workers(count, render_thread_count(count), job, "windowed worker panicked", start_thread))
      return std::unexpected(std::move(*failure));
  }

  // 9. The report.
  WindowedRenderReport report = report_frame(request, batch, start);
  // Set on the report's own copy of the summary, as the batch is constant. It covers cropping and
  // framing, which are done once for all products.
  report.summary.project_ms = project_ms;
  // Every slot is filled here, since any failure has already returned. Outputs follow the order of
  // the batch's built list, whichever worker ended first.
  for (std::optional<WindowedRenderRecord>& r : records) report.outputs.push_back(std::move(*r));
  report.total_ms = core::elapsed_ms(start);
  return report;
}

std::expected<WindowedRenderReport, std::string> run_windowed_lane_job(const WindowedBatchRequest& request,
                                                                       const WindowedRun& run,
                                                                       const WindowedLaneContext& context) {
  // A prepared batch is drawn directly, and the clock starts now, so its total leaves out the time
  // spent making that batch. Request and folders are still checked by the called function.
  if (context.prepared_batch) return render_windowed_products(request, *context.prepared_batch, Clock::now());
  // The checks run before the batch, so a bad request or an output folder that cannot be made
  // fails before any batch work. render_windowed_products repeats them, which does no harm because
  // existing folders are accepted.
  if (auto problem = windowed_request_problem(request)) return std::unexpected(std::move(*problem));
  if (auto problem = make_folders(request)) return std::unexpected(std::move(*problem));
  // Taken before the batch runs, so total_ms covers both the batch and the drawing.
  const auto start = Clock::now();
  auto batch = run_windowed_batch(request, run);
  if (!batch) return std::unexpected(std::move(batch.error()));
  return render_windowed_products(request, *batch, start);
}

}  // namespace velmor::products
