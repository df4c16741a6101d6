#pragma once

// Plot-style presets: the look of everything on a map that is not data (the
// canvas and map-area colours, the chrome colours and margins, the colour,
// width and visibility of each kind of basemap line and the fill of each kind
// of basemap area), chosen by a preset and the map's visual mode, with three
// environment variables tuning the linework at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/render/map/records.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

enum class PlotStyle : std::uint8_t {
  Baseline,
  CleanAtlas,
  CleanAtlasFast,
  CleanAtlasQuality,
  CleanAtlasCombined,
  Operational,
  OperationalFast,
  OperationalQuality,
};

enum class StyleFamily : std::uint8_t { Baseline, Clean, Operational };

constexpr StyleFamily style_family(PlotStyle s) {
  const auto v = std::uint8_t(s);
  return v == 0 ? StyleFamily::Baseline : v <= 4 ? StyleFamily::Clean : StyleFamily::Operational;
}

enum class VisualMode : std::uint8_t {
  FilledMeteorology,
  UpperAirAnalysis,
  OverlayAnalysis,
  SevereDiagnostic,
  PanelMember,
  ComparisonPanel,
};

constexpr bool is_compact(VisualMode m) { return m == VisualMode::PanelMember || m == VisualMode::ComparisonPanel; }

// "filled_meteorology", "upper_air_analysis", ... as requests write them.
std::string_view visual_mode_text(VisualMode m);
std::optional<VisualMode> parse_visual_mode(std::string_view text);

// The margins of the map layout, pixels at chrome scale 1.
struct LayoutMargins {
  std::uint32_t side_margin = 0;
  std::uint32_t header_min = 0;
  std::uint32_t bottom_margin = 0;
  std::uint32_t colorbar_thickness = 0;
  std::uint32_t colorbar_gap = 0;
  std::uint32_t colorbar_inset = 0;
};

// The style record of one map.
struct LayoutStyle {
  LayoutMargins margins;
  Rgba canvas_color = 0;
  Rgba map_area_color = 0;
  PlotStyle plot_style = PlotStyle::Baseline;
  VisualMode visual_mode = VisualMode::FilledMeteorology;
  bool vertical_colorbar = false;  // the bar stands right of the map
  Rgba colorbar_outline_color = 0;
  Rgba colorbar_separator_color = 0;
  Rgba colorbar_tick_color = 0;
  Rgba colorbar_label_color = 0;
  bool draw_map_border = false;
  Rgba map_border_color = 0;
  Rgba title_color = 0;
  Rgba subtitle_color = 0;
};

// The drawn look of one line overlay.
struct LineStyle {
  Rgba color = 0;
  std::uint32_t width = 1;
  bool visible = true;
};

// Trimmed, ASCII lower case, "-" as "_"; the empty text is Baseline.
std::optional<PlotStyle> parse_plot_style(std::string_view text);
// VELMOR_PLOT_STYLE at every call; unset or unknown: OperationalFast.
PlotStyle plot_style_from_env();

LayoutStyle chrome_style(PlotStyle style, VisualMode mode);

// The look of an overlay of `role` whose own colour and width are given.
// The clean and operational families read the linework variables (and the
// operational one the county switch) at every call.
LineStyle linework_style(const LayoutStyle& style, LineRole role, Rgba color, std::uint32_t width);

// The fill of a basemap polygon of `role` with its own colour; none leaves
// it unfilled.
std::optional<Rgba> basemap_fill_color(const LayoutStyle& style, PolygonRole role, Rgba color);

// VELMOR_LINEWORK_ALPHA_SCALE: 1.0 unless a finite value above 0, then
// limited to [0.25, 2].
float linework_alpha_scale();
// VELMOR_LINEWORK_WIDTH_BOOST: 0 unless an unsigned decimal, then at most 4.
std::uint32_t linework_width_boost();

// A renderer variable as the settings read it: none when unset or not UTF-8,
// else the text trimmed of white space.
std::optional<std::string> renderer_env_text(const char* name);
// A renderer switch: none when unset or not UTF-8; else true exactly for
// "1", "on", "yes", "true" (trimmed, ASCII case-insensitive).
std::optional<bool> renderer_env_switch(const char* name);

}  // namespace velmor::render
