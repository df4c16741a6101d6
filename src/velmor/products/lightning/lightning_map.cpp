/*
 * Turns one request into a map picture and a JSON report. render_glm_lightning loads the flashes,
 * keeps those inside the box, creates the output folder, frames and draws the map, and writes the
 * report last. The newest flash of the whole set, not of the box, is the reference time for the
 * folder name, the subtitle and the markers. Bounds are used in two forms: the caller's raw edges
 * give the span and the containment test, while the wrapped edges place the box on the globe.
 */
#include "velmor/products/lightning/lightning_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <tuple>

#include "velmor/core/atomic.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/products/lightning/markers.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {
namespace fs = std::filesystem;

namespace {

// The frame points and the zero field share this side, so both coordinate arrays and the field
// values hold 48 * 48 = 2304 entries and have to change together.
constexpr std::size_t kFrameSide = 48;

// The edges stay unwrapped, because the full-circle rule depends on the raw difference between
// east and west.
render::GeoBounds raw_geo_bounds(const LightningBounds& b) { return {b[0], b[1], b[2], b[3]}; }

// The longitude where the eastward span of the box starts, in [0, 360).
double west_in_turn(double west) {
  // fmod keeps the sign of its first argument, so -100 stays -100 and needs the added turn to
  // become 260.
  const double w = std::fmod(west, 360.0);
  return w < 0.0 ? w + 360.0 : w;
}

std::string two_digits(unsigned v) { return fmt::format("{:02}", v); }

// Seconds are cut off, not rounded: a newest flash at 18:15:40 on 2024-05-02 gives
// "20240502T1815Z". Runs for the same domain and output folder whose newest flashes fall in the
// same minute therefore share a folder.
std::string folder_stamp(const core::UtcDateTime& t) {
  const core::UtcCivil c = core::utc_civil(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute);
}

std::string clock_text(const core::UtcCivil& c) {
  return two_digits(c.hour) + ":" + two_digits(c.minute) + ":" + two_digits(c.second);
}

std::string date_text(const core::UtcCivil& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

// The window as the satellite frames name their scan time, with the date and to the second
// (a frame's flashes often lie inside one minute): "2024-05-02 18:05:00-18:15:40Z", the end's
// date written again only when the window crosses midnight.
std::string window_text(const core::UtcDateTime& start, const core::UtcDateTime& end) {
  const core::UtcCivil a = core::utc_civil(start), b = core::utc_civil(end);
  const bool same_day = a.year == b.year && a.month == b.month && a.day == b.day;
  return date_text(a) + " " + clock_text(a) + "-" + (same_day ? "" : date_text(b) + " ") + clock_text(b) + "Z";
}

// The caller has already written the key, so an absent time must still produce a value.
void write_time_or_null(core::JsonWriter& w, const std::optional<core::UtcDateTime>& t) {
  if (t)
    core::write_json(w, *t);
  else
    w.null();
}

}  // namespace

std::expected<render::GeoBounds, LightningError> validate_lightning_bounds(const LightningBounds& b) {
  const auto [west, east, south, north] = b;
  const bool finite = std::isfinite(west) && std::isfinite(east) && std::isfinite(south) && std::isfinite(north);
  // West greater than east is accepted, since such a box runs eastward across the antimeridian;
  // 170 to -170 covers 20 degrees. Latitudes have no such wrap, so equal or reversed ones are
  // refused.
  if (!finite || north < -90.0 || north > 90.0 || south < -90.0 || south > 90.0 || !(south < north))
    return std::unexpected(LightningError::invalid_data(std::string(kLightningBoundsMessage)));
  return render::GeoBounds{render::wrap_longitude(west), render::wrap_longitude(east), south, north};
}

bool flash_in_bounds(const GlmFlash& flash, const LightningBounds& bounds) {
  if (!std::isfinite(flash.lat) || !std::isfinite(flash.lon)) return false;
  // An invalid box simply contains nothing here; the error itself reaches the caller through
  // lightning_frame.
  if (!validate_lightning_bounds(bounds)) return false;
  // The renderer's box test: the same full-circle rule (a raw span of 359 degrees or more)
  // and the same eastward span across the antimeridian.
  return render::geo_bounds_contains(raw_geo_bounds(bounds), flash.lat, flash.lon);
}

std::string lightning_domain_slug(std::string_view domain) {
  const std::string_view text = core::trim_unicode_space(domain);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Decodes one whole character and moves `i` past it, so a letter of several bytes gives one
    // "_" and not one per byte.
    const char32_t c = core::utf8_next(text, i);
    if (c >= 'A' && c <= 'Z')
      out.push_back(char(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
      out.push_back(char(c));
    else
      out.push_back('_');
  }
  // Only the ends are trimmed, and runs inside stay: "Gulf/Coast (N)" becomes "gulf_coast__n_" and
  // then "gulf_coast__n". A text with nothing but replaced characters gives an empty slug, for
  // which the caller leaves out the folder level.
  const std::size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of('_') - begin + 1);
}

std::expected<LightningFrame, LightningError> lightning_frame(const LightningBounds& bounds) {
  auto valid = validate_lightning_bounds(bounds);
  if (!valid) return std::unexpected(std::move(valid.error()));
  const double south = bounds[2], north = bounds[3];
  const render::GeoBounds raw = raw_geo_bounds(bounds);
  // A raw span of 359 degrees or more is the whole circle, although its wrapped edges may
  // meet on one meridian (-180 and 180 both become 180): the frame then goes all the way
  // round instead of collapsing onto that meridian.
  const double span = render::longitude_span(raw);
  LightningFrame f;
  f.lat.resize(kFrameSide * kFrameSide);
  f.lon.resize(kFrameSide * kFrameSide);
  // Longitudes are counted up from the west edge and wrapped only after the step is added, so the
  // columns run east without a break. For 170 to -170 the start is 170 and the span 20; the last
  // column reaches 190 and is stored as -170.
  const double w0 = west_in_turn(valid->west);
  for (std::size_t j = 0; j < kFrameSide; ++j) {
    // Dividing by 47 rather than 48 puts the first and last rows exactly on the edges: from 20 to
    // 67 degrees the rows lie one degree apart. The columns follow the same rule.
    const double lat = south + (double(j) / double(kFrameSide - 1)) * (north - south);
    for (std::size_t k = 0; k < kFrameSide; ++k) {
      f.lat[j * kFrameSide + k] = float(lat);
      f.lon[j * kFrameSide + k] = float(render::wrap_longitude(w0 + (double(k) / double(kFrameSide - 1)) * span));
    }
  }
  f.central_lon = render::central_longitude(raw);
  f.origin_lat = (south + north) / 2.0;
  // The full circle is written out as -180 to 180 because its wrapped edges can coincide; 0 to
  // 360, for instance, wraps to 0 and 0.
  f.crop = span >= 359.0 ? render::GeoBounds{-180.0, 180.0, std::min(south, north), std::max(south, north)}
                         : render::GeoBounds{valid->west, valid->east, std::min(south, north), std::max(south, north)};
  return f;
}

std::pair<std::string, std::string> lightning_subtitles(std::string_view domain_label,
                                                        std::span<const GlmFlash> domain_flashes,
                                                        const core::UtcDateTime& end, double max_age_min) {
  core::UtcDateTime start = end;
  // The flashes come in file and index order, so the earliest has to be searched for. The test
  // also keeps the end iterator of an empty list from being dereferenced.
  if (!domain_flashes.empty()) {
    start = std::min_element(domain_flashes.begin(), domain_flashes.end(), [](const GlmFlash& a, const GlmFlash& b) {
              return a.time_utc < b.time_utc;
            })->time_utc;
  }
  return {fmt::format("{} | {}", domain_label, window_text(start, end)),
          fmt::format("{} flashes | recency <= {:.0f} min", domain_flashes.size(), max_age_min)};
}

std::string lightning_report_json(const GlmLightningRequest& request, const GlmFlashSet& set,
                                  std::span<const GlmFlash> domain_flashes) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("domain", request.domain);
  w.member("domain_label", request.domain_label);
  w.key("bounds").begin_array();
  for (double edge : request.bounds) w.value(edge);
  w.end_array();
  // The window covers the whole set, so it can be wider than the times of the flashes listed
  // below, which are those of the domain only.
  w.key("time_window").begin_object();
  w.key("first");
  write_time_or_null(w, set.first);
  w.key("last");
  write_time_or_null(w, set.last);
  w.end_object();
  w.member("flash_count_total", std::uint64_t(set.flashes.size()));
  w.member("flash_count_in_domain", std::uint64_t(domain_flashes.size()));
  w.key("flashes").begin_array();
  for (const GlmFlash& f : domain_flashes) {
    w.begin_object();
    w.member("lat", f.lat);
    w.member("lon", f.lon);
    w.member("energy_j", f.energy_j);
    w.member("area_m2", f.area_m2);
    w.key("time_utc");
    core::write_json(w, f.time_utc);
    w.member("source_file", f.source_file);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::expected<GlmLightningRun, LightningError> render_glm_lightning(const GlmLightningRequest& request) {
  using Clock = std::chrono::steady_clock;
  const auto total_start = Clock::now();
  std::error_code ec;
  // Examines the path itself without following a link, so a link to a missing folder passes here
  // and fails in the listing with the system's own error.
  if (fs::symlink_status(request.data_dir, ec).type() == fs::file_type::not_found) {
    return std::unexpected(
        LightningError::invalid_data(fmt::format("GLM data dir not found: {} (name the folder with --data-dir or "
                                                 "data_dir, or set VELMOR_GLM_DIR)",
                                                 request.data_dir.string())));
  }

  GlmLightningRun run;
  const auto ingest_start = Clock::now();
  auto loaded = load_glm_flash_set(request.data_dir);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const GlmFlashSet& set = *loaded;
  run.ingest_ms = core::elapsed_ms(ingest_start);

  std::vector<GlmFlash> domain_flashes;
  // Copied rather than moved out, because the report and the run still need the complete set for
  // its count.
  for (const GlmFlash& f : set.flashes)
    if (flash_in_bounds(f, request.bounds)) domain_flashes.push_back(f);
  // Always present, since the loader fails rather than return an empty set. If the box's newest
  // flash is from 18:10 and another elsewhere from 18:15, ages count back from 18:15.
  const core::UtcDateTime end = *set.last;

  fs::path folder = request.out_dir / "lightning";
  if (const std::string slug = lightning_domain_slug(request.domain); !slug.empty()) folder /= slug;
  folder = folder / folder_stamp(end) / "raw";
  // A folder that already exists is not an error, so a repeated run can write into it again.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(LightningError::os(ec));
  run.png_path = folder / "glm_flashes.png";
  run.data_json_path = folder / "glm_flashes.json";

  const auto request_start = Clock::now();
  auto frame = lightning_frame(request.bounds);
  if (!frame) return std::unexpected(std::move(frame.error()));
  const double central_lon = frame->central_lon;
  const double origin_lat = frame->origin_lat;

  // The coordinate arrays are passed without std::move because build_projected_map reads them
  // again further down.
  auto grid = core::new_lat_lon_grid(kFrameSide, kFrameSide, frame->lat, frame->lon);
  if (!grid)
    return std::unexpected(
        LightningError(render::RenderError(render::render_error::InvalidGridShape{kFrameSide, kFrameSide})));
  auto field = render::new_map_field("glm_lightning_flashes", "flashes", std::move(*grid),
                                     std::vector<float>(kFrameSide * kFrameSide, 0.0f));
  if (!field) return std::unexpected(LightningError(std::move(field.error())));

  render::MapRenderRequest map = render::new_map_render_request(std::move(*field));
  // An all-zero field below the mask: only the basemap and the markers show.
  map.scale = render::ColorScale{0.5, {0.0, 1.0}, {render::pack_rgba(0, 0, 0, 0)}, render::Extend::Neither};
  map.title = "GOES GLM Lightning";
  std::tie(map.subtitle_left, map.subtitle_right) =
      lightning_subtitles(request.domain_label, domain_flashes, end, request.max_age_min);
  map.width = request.width;
  map.height = request.height;
  map.layout_scale = render::LayoutScale{render::LayoutScale::Auto{1500, 1300, 1.0f, 2.4f}};
  map.fill_subdivisions = 1;
  map.fill_min_levels = std::numeric_limits<std::uint64_t>::max();
  map.color_subdivisions = 1;
  map.continuous_colorbar = true;
  map.supersample_factor = 2;
  // The same style serves the aspect calculation and the drawing; a different one could change the
  // chrome that the frame was fitted to. The titles, size and layout scale above are likewise set
  // before that calculation.
  const render::PlotStyle style = render::plot_style_from_env();

  render::ProjectedMapOptions options;
  options.origin_lat_deg = origin_lat;
  options.crop_bounds = frame->crop;
  options.template_ = render::ProjectionTemplate{render::ProjectionTemplate::LambertConformal{30.0, 60.0, central_lon}};
  // The frame fitted to the map as it is drawn, chrome and all: one scale across and down.
  options.target_aspect = render::drawn_frame_aspect(map, style);
  options.pad_fraction = 0.02;
  options.polygon_clip_pad = 0.5;
  options.line_clip_pad = 0.1;
  options.extent_class = 0;
  options.basemap_style = render::BasemapStyle::Filled;
  auto projected = render::build_projected_map(frame->lat, frame->lon, options);
  // The builder reports plain text and not a RenderError, so its failure travels as InvalidData.
  if (!projected) return std::unexpected(LightningError::invalid_data(std::move(projected.error())));
  render::apply_projected_map(map, *projected);

  // Has to repeat the parallels, central longitude and origin latitude given to the projected map;
  // with other values the markers would not line up with the basemap.
  const render::MapProjection::LambertConformal lcc =
      render::lambert_conformal_constants(30.0, 60.0, central_lon, origin_lat);
  map.point_markers = glm_flash_markers(domain_flashes, end, request.max_age_min, lcc);
  run.render_request_ms = core::elapsed_ms(request_start);

  const auto render_start = Clock::now();
  auto png = render::render_map_png(
      map, run.png_path, request.high_speed_png ? render::PngCompression::Fast : render::PngCompression::Default,
      style);
  if (!png) return std::unexpected(LightningError(std::move(png.error())));
  run.render_ms = core::elapsed_ms(render_start);

  const auto report_start = Clock::now();
  // Built after the picture, so a failed render returns before any report is written, while a
  // failed report leaves the finished picture in place.
  const std::string report = lightning_report_json(request, set, domain_flashes);
  if (auto written = core::write_file_atomic(run.data_json_path, report); !written)
    return std::unexpected(LightningError::os(written.error()));
  run.write_json_ms = core::elapsed_ms(report_start);

  run.domain = request.domain;
  run.domain_label = request.domain_label;
  run.bounds = request.bounds;
  run.flash_count_total = set.flashes.size();
  run.flash_count_in_domain = domain_flashes.size();
  // Counted from the marker list, because that list and not `domain_flashes` is what the renderer
  // received.
  run.flash_count_drawn = map.point_markers.size();
  run.n_files = set.n_files;
  run.first = set.first;
  run.last = set.last;
  run.data_dir = request.data_dir;
  // Includes the filtering and the folder creation, which none of the partial timers cover, so it
  // can exceed their sum.
  run.total_ms = core::elapsed_ms(total_start);
  return run;
}

}  // namespace velmor::products
