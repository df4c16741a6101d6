#pragma once

// What the direct, derived and windowed map renderers share: the init/valid
// title line, the title suffix, chrome scale and supersampling settings, and
// the map request of one computed severe-weather field. Nothing is kept:
// every setting is read from the environment at each call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {

// "01/15" of "20250115"; none when the text is not an eight-digit date.
std::optional<std::string> init_date_title_text(std::string_view date_yyyymmdd);
// "01/16 06Z": the date at 00:00 plus cycle and forecast hours; none when the
// date does not read or the cycle hour is above 23.
std::optional<std::string> valid_time_title_text(std::string_view date_yyyymmdd, std::uint32_t hour_utc,
                                                 std::uint32_t forecast_hour);
// "Init 01/15 12Z | F018 | Valid 01/16 06Z | HRRR": the raw date text when it
// does not read, "unknown" when the valid time cannot be made.
std::string format_init_valid_title(core::ModelId model, std::string_view date_yyyymmdd, std::uint32_t hour_utc,
                                    std::uint32_t forecast_hour, std::string label);

// The title with " (suffix)" appended when VELMOR_TITLE_SUFFIX is set and not
// blank (trimmed); otherwise unchanged.
std::string apply_title_suffix(std::string title);
inline std::string apply_title_suffix(std::string_view title) { return apply_title_suffix(std::string(title)); }
inline std::string apply_title_suffix(const char* title) { return apply_title_suffix(std::string(title)); }

// VELMOR_CHROME_SCALE read untrimmed, clamped to [0.75, 2]; 0.9 when unset,
// not a number (NaN included).
render::LayoutScale chrome_scale_from_env();
// The aspect (width / height) of the map frame that a map drawn in `mode` on a width x height
// canvas gets: laid out at the chrome scale above, with a colour bar, a title and the strip a
// framed map keeps above a horizontal colour bar. Every lane frames its maps with it: the
// renderer stretches the projected extent over the frame it draws, so a frame fitted to any
// other layout comes out stretched, and the same domain drawn by two lanes would not match.
double drawn_map_frame_aspect(render::VisualMode mode, std::uint32_t width, std::uint32_t height);
// VELMOR_SUPERSAMPLE_FACTOR untrimmed, "+" allowed; 1 when unset, unreadable
// or 0. No upper bound here: the renderer's canvas limit refuses a factor too
// large to draw.
std::uint32_t supersample_factor_from_env();
// VELMOR_SUPERSAMPLE_SHARPEN: "1", "on", "yes" or "true" (trimmed, any case).
bool supersample_sharpen_from_env();

// A computed severe-weather field.
struct ComputedField {
  std::string units;
  std::vector<double> values;
  std::optional<std::string> name;
  std::optional<std::string> title;
  render::SevereMapKind kind = render::SevereMapKind::SbCape;
};

// The projected frame of a domain with its basemap overlays.
struct ProjectedMap {
  render::ProjectedDomain domain;
  std::vector<render::PolygonFill> base_polygon_fills;
  std::vector<render::PolygonFill> polygon_fills;
  std::vector<render::LineOverlay> line_overlays;
};

// "sbcape", ..., "ecape_stp": the map field name of a severe kind.
std::string_view severe_field_name(render::SevereMapKind kind);

// The request of one severe field at the given size, titled with the field's
// own title or its kind's, the two lines as subtitles (left and right). The
// caller sets the chrome scale.
std::expected<render::MapRenderRequest, render::RenderError> severe_field_map_request(
    const core::LatLonGrid& grid, const ProjectedMap& projected, const ComputedField& field, std::uint32_t width,
    std::uint32_t height, std::string title_line, std::string source_line);

}  // namespace velmor::products
