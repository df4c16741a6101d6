/*
 * Turns a plot style and a visual mode into colours, margins and line widths. Style names come
 * from text or the environment, and each style belongs to one of three families that select the
 * table rows. chrome_style fills a LayoutStyle from those tables; linework_style and
 * basemap_fill_color then read the style and mode back from it to replace a caller's colour
 * according to its role. Generic roles have no table entry and are answered separately.
 * Environment settings are asked for on each call, and no copy is kept here.
 */
#include "velmor/render/map/style.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"

namespace velmor::render {
namespace {

// The position is the VisualMode number: parse_visual_mode casts the index it finds straight to
// the enum.
constexpr std::array<std::string_view, 6> visual_mode_texts = {
    "filled_meteorology", "upper_air_analysis", "overlay_analysis",
    "severe_diagnostic",  "panel_member",       "comparison_panel",
};

struct StyleName {
  std::string_view name;
  PlotStyle style;
};

// Several names may lead to one style. Names must be lower case with underscores, since
// parse_plot_style brings its text into that form first and an entry with a capital or a hyphen
// would never match.
constexpr StyleName plot_style_names[] = {
    {"baseline", PlotStyle::Baseline},
    {"standard", PlotStyle::Baseline},
    {"default", PlotStyle::Baseline},
    {"classic", PlotStyle::Baseline},
    {"clean", PlotStyle::CleanAtlas},
    {"atlas", PlotStyle::CleanAtlas},
    {"clean_atlas", PlotStyle::CleanAtlas},
    {"fast", PlotStyle::CleanAtlasFast},
    {"clean_fast", PlotStyle::CleanAtlasFast},
    {"atlas_fast", PlotStyle::CleanAtlasFast},
    {"production", PlotStyle::CleanAtlasFast},
    {"clean_atlas_fast", PlotStyle::CleanAtlasFast},
    {"beauty", PlotStyle::CleanAtlasQuality},
    {"export", PlotStyle::CleanAtlasQuality},
    {"quality", PlotStyle::CleanAtlasQuality},
    {"quality_2x", PlotStyle::CleanAtlasQuality},
    {"clean_quality", PlotStyle::CleanAtlasQuality},
    {"clean_quality_2x", PlotStyle::CleanAtlasQuality},
    {"clean_atlas_quality", PlotStyle::CleanAtlasQuality},
    {"clean_atlas_quality_2x", PlotStyle::CleanAtlasQuality},
    {"best", PlotStyle::CleanAtlasCombined},
    {"combined", PlotStyle::CleanAtlasCombined},
    {"presentation", PlotStyle::CleanAtlasCombined},
    {"clean_combined", PlotStyle::CleanAtlasCombined},
    {"atlas_combined", PlotStyle::CleanAtlasCombined},
    {"clean_atlas_combined", PlotStyle::CleanAtlasCombined},
    {"ops", PlotStyle::Operational},
    {"reference", PlotStyle::Operational},
    {"operational", PlotStyle::Operational},
    {"ops_fast", PlotStyle::OperationalFast},
    {"operational_fast", PlotStyle::OperationalFast},
    {"ops_quality", PlotStyle::OperationalQuality},
    {"operational_quality", PlotStyle::OperationalQuality},
    {"operational_quality_2x", PlotStyle::OperationalQuality},
};

// Testing against max - b cannot wrap itself. A width of 4294967295 plus 1 stays there instead of
// becoming 0.
constexpr std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return pack_rgba(r, g, b, 255); }
// Alpha is the top byte, and the mask keeps the other three: 0xFF102030 with alpha 150 (0x96)
// gives 0x96102030.
constexpr Rgba with_alpha(Rgba c, std::uint8_t a) { return (c & 0x00FF'FFFFu) | (Rgba(a) << 24); }

// The six margins and the vertical-bar flag by family and compactness.
struct MarginRow {
  LayoutMargins margins;
  bool vertical;
};

// The first index is the family, the second is 1 for compact modes. The vertical bar belongs to
// the last family's normal layout alone; its compact layout goes back to a horizontal one.
constexpr MarginRow margin_rows[3][2] = {
    {{{18, 42, 30, 12, 8, 86}, false}, {{8, 34, 24, 10, 8, 42}, false}},
    {{{18, 44, 36, 12, 10, 104}, false}, {{10, 36, 28, 11, 9, 50}, false}},
    {{{20, 52, 8, 16, 8, 54}, true}, {{8, 38, 24, 10, 7, 42}, false}},
};

// The chrome colours by family; the baseline canvas and the baseline and
// clean map areas come from the mode table below instead.
struct ChromeColors {
  Rgba canvas, map_area, outline, separator, tick, label;
  bool border;
  Rgba border_color, title, subtitle;
};

constexpr ChromeColors chrome_colors[3] = {
    {0, 0, pack_rgba(92, 100, 112, 255), pack_rgba(255, 255, 255, 70), pack_rgba(92, 100, 112, 255),
     pack_rgba(0, 0, 0, 255), false, pack_rgba(0, 0, 0, 0), pack_rgba(0, 0, 0, 255), pack_rgba(0, 0, 0, 255)},
    {rgb(246, 248, 250), 0, pack_rgba(76, 86, 100, 255), pack_rgba(255, 255, 255, 82), pack_rgba(76, 86, 100, 255),
     pack_rgba(44, 52, 64, 255), true, pack_rgba(46, 56, 68, 118), pack_rgba(16, 22, 30, 255),
     pack_rgba(82, 92, 106, 255)},
    {rgb(255, 255, 255), rgb(255, 255, 255), pack_rgba(0, 0, 0, 255), pack_rgba(255, 255, 255, 115),
     pack_rgba(0, 0, 0, 255), pack_rgba(0, 0, 0, 255), true, pack_rgba(0, 0, 0, 255), pack_rgba(0, 0, 0, 255),
     pack_rgba(0, 0, 0, 255)},
};

// Per visual mode: baseline canvas, baseline map area, clean map area.
constexpr Rgba mode_colors[6][3] = {
    {rgb(247, 248, 250), rgb(250, 250, 247), rgb(249, 250, 248)},
    {rgb(246, 247, 249), rgb(238, 235, 227), rgb(242, 244, 243)},
    {rgb(255, 255, 255), rgb(255, 255, 255), rgb(250, 251, 252)},
    {rgb(247, 248, 249), rgb(252, 253, 251), rgb(251, 252, 251)},
    {rgb(246, 247, 249), rgb(250, 250, 247), rgb(249, 250, 248)},
    {rgb(246, 247, 249), rgb(250, 250, 247), rgb(249, 250, 248)},
};

// The baseline family's lines: colour and width per mode row and role
// (coast, lake, international, state, county); the county is hidden in
// modes 0 and 3.
struct BaselineLine {
  Rgba color;
  std::uint32_t width;
};

// Six modes share five rows: 0 to 3 have their own and row 4 serves the rest. The generic role has
// no column, so it must be handled before the lookup.
constexpr BaselineLine baseline_lines[5][5] = {
    {{pack_rgba(22, 26, 32, 220), 2},
     {pack_rgba(54, 60, 68, 150), 2},
     {pack_rgba(72, 80, 92, 210), 1},
     {pack_rgba(22, 26, 32, 220), 2},
     {pack_rgba(140, 148, 160, 70), 1}},
    {{pack_rgba(22, 26, 32, 220), 2},
     {pack_rgba(58, 64, 72, 165), 2},
     {pack_rgba(68, 76, 86, 255), 1},
     {pack_rgba(22, 26, 32, 220), 2},
     {pack_rgba(150, 158, 168, 90), 1}},
    {{pack_rgba(24, 28, 34, 210), 2},
     {pack_rgba(60, 66, 74, 160), 2},
     {pack_rgba(74, 82, 94, 255), 1},
     {pack_rgba(24, 28, 34, 210), 2},
     {pack_rgba(142, 151, 162, 150), 1}},
    {{pack_rgba(38, 46, 56, 185), 1},
     {pack_rgba(82, 96, 110, 125), 1},
     {pack_rgba(72, 82, 94, 170), 1},
     {pack_rgba(46, 54, 64, 170), 1},
     {pack_rgba(126, 134, 143, 90), 1}},
    {{pack_rgba(26, 30, 36, 215), 2},
     {pack_rgba(68, 76, 86, 145), 2},
     {pack_rgba(92, 100, 110, 255), 1},
     {pack_rgba(26, 30, 36, 215), 2},
     {pack_rgba(150, 158, 168, 70), 1}},
};

// Operational counties: VELMOR_SHOW_COUNTIES decides when it is set to
// valid text, else only severe diagnostics show them.
bool operational_counties_shown(VisualMode mode) {
  // The condition tests whether the variable is set, not its value, so a setting that means off
  // hides counties in severe diagnostics too.
  if (auto v = renderer_env_switch("VELMOR_SHOW_COUNTIES")) return *v;
  return mode == VisualMode::SevereDiagnostic;
}

}  // namespace

// The remainder keeps a number past the last mode inside the table: 7 reads entry 1.
std::string_view visual_mode_text(VisualMode m) { return visual_mode_texts[std::size_t(m) % visual_mode_texts.size()]; }

// The match is exact: case and surrounding spaces count here, unlike in parse_plot_style.
std::optional<VisualMode> parse_visual_mode(std::string_view text) {
  for (std::size_t i = 0; i < visual_mode_texts.size(); ++i)
    if (visual_mode_texts[i] == text) return VisualMode(i);
  return std::nullopt;
}

std::optional<std::string> renderer_env_text(const char* name) { return core::env_setting(name, core::EnvTrim::Yes); }

// Unlike core::env_bool, any set text that is not a true word switches off.
std::optional<bool> renderer_env_switch(const char* name) {
  auto text = renderer_env_text(name);
  // None is kept apart from false so that the caller can apply its own default, as
  // operational_counties_shown does.
  if (!text) return std::nullopt;
  return core::switch_word(core::ascii_lower(*text)).value_or(false);
}

std::optional<PlotStyle> parse_plot_style(std::string_view text) {
  std::string key = core::ascii_lower(core::trim_unicode_space(text));
  // Blank text counts as a choice of the baseline, while an unknown name gives none.
  if (key.empty()) return PlotStyle::Baseline;
  // Hyphens and underscores are equal in a name: " Clean-Atlas " becomes "clean_atlas" and finds
  // CleanAtlas.
  std::replace(key.begin(), key.end(), '-', '_');
  for (const StyleName& n : plot_style_names)
    if (n.name == key) return n.style;
  return std::nullopt;
}

PlotStyle plot_style_from_env() {
  auto raw = core::env_unicode("VELMOR_PLOT_STYLE");
  if (!raw) return PlotStyle::OperationalFast;
  // An unknown name falls back to the same style as an unset variable, so a misspelt setting
  // raises no error.
  return parse_plot_style(*raw).value_or(PlotStyle::OperationalFast);
}

LayoutStyle chrome_style(PlotStyle style, VisualMode mode) {
  const StyleFamily family = style_family(style);
  const std::size_t f = std::size_t(family);
  // The remainder protects the mode_colors lookup; the style below still stores the mode as it was
  // given.
  const std::size_t m = std::size_t(mode) % 6;
  const MarginRow& row = margin_rows[f][is_compact(mode) ? 1 : 0];
  LayoutStyle s;
  s.margins = row.margins;
  s.plot_style = style;
  s.visual_mode = mode;
  s.vertical_colorbar = row.vertical;
  const ChromeColors& c = chrome_colors[f];
  // The baseline takes canvas and map area from the mode, the clean family only the map area, and
  // the operational family neither, so it is white in every mode.
  s.canvas_color = family == StyleFamily::Baseline ? mode_colors[m][0] : c.canvas;
  s.map_area_color = family == StyleFamily::Baseline ? mode_colors[m][1]
                     : family == StyleFamily::Clean  ? mode_colors[m][2]
                                                     : c.map_area;
  s.colorbar_outline_color = c.outline;
  s.colorbar_separator_color = c.separator;
  s.colorbar_tick_color = c.tick;
  s.colorbar_label_color = c.label;
  s.draw_map_border = c.border;
  s.map_border_color = c.border_color;
  s.title_color = c.title;
  s.subtitle_color = c.subtitle;
  return s;
}

float linework_alpha_scale() {
  const auto v = core::env_f32("VELMOR_LINEWORK_ALPHA_SCALE", core::EnvTrim::Yes);
  // NaN and infinity are turned away before the clamp, which would pass a NaN through. Zero and
  // negative scales also mean 1, that is, no change.
  if (!v || !std::isfinite(*v) || !(*v > 0.0f)) return 1.0f;
  // A setting of 0.1 acts as 0.25, and 3 acts as 2.
  return std::clamp(*v, 0.25f, 2.0f);
}

std::uint32_t linework_width_boost() {
  const auto v = core::env_u32("VELMOR_LINEWORK_WIDTH_BOOST", core::EnvTrim::Yes);
  // No value means no boost, and a setting of 9 acts as 4.
  return v ? std::min<std::uint32_t>(*v, 4) : 0;
}

LineStyle linework_style(const LayoutStyle& style, LineRole role, Rgba color, std::uint32_t width) {
  // A width of 0 is drawn as 1. w2 also holds it to at most 2, for the roles that limit the
  // caller's width.
  const std::uint32_t w1 = std::max<std::uint32_t>(width, 1);
  const std::uint32_t w2 = std::min<std::uint32_t>(w1, 2);
  const VisualMode mode = style.visual_mode;
  const StyleFamily family = style_family(style.plot_style);

  if (family == StyleFamily::Baseline) {
    // Must come before the table lookup, because the generic role's number lies past the five
    // columns. The caller's colour is kept unchanged.
    if (role == LineRole::Generic) return {color, w1, true};
    const std::size_t m = std::size_t(mode);
    const std::size_t row = m >= 4 ? 4 : m;
    const BaselineLine& l = baseline_lines[row][std::size_t(role)];
    const bool hidden =
        role == LineRole::County && (mode == VisualMode::FilledMeteorology || mode == VisualMode::SevereDiagnostic);
    // The caller's colour and width are ignored for named roles. A hidden county still carries its
    // colour and width.
    return {l.color, l.width, !hidden};
  }

  // Read after the baseline has returned, so the two linework settings do not affect that family.
  const std::uint32_t b = linework_width_boost();
  const float s = linework_alpha_scale();
  const std::uint8_t own_alpha = alpha_of(color);
  // The overlay's alpha capped at c, scaled, rounded half away from zero.
  auto alpha = [&](std::uint8_t cap) {
    // The cap comes before the scale, so a scale above 1 can exceed it: an opaque line with cap
    // 148 gives 74 at scale 0.5, and at scale 2 it gives 296, held to 255. The clamp must precede
    // the cast, as a float outside the byte's range has no defined conversion.
    const float scaled = float(std::min(own_alpha, cap)) * s;
    return std::uint8_t(std::clamp(std::round(scaled), 0.0f, 255.0f));
  };
  auto line = [](std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a, std::uint32_t w, bool visible) {
    return LineStyle{pack_rgba(r, g, bl, a), w, visible};
  };

  if (family == StyleFamily::Clean) {
    // At most 2 + 4 = 6, so these lines need no further cap.
    const std::uint32_t wb = sat_add(w2, b);
    switch (role) {
      case LineRole::Coast:
        return line(34, 42, 52, alpha(148), wb, true);
      case LineRole::Lake:
        return line(70, 86, 102, alpha(92), wb, true);
      case LineRole::International:
        return line(44, 52, 64, alpha(124), wb, true);
      case LineRole::State:
        return line(38, 44, 54, alpha(118), wb, true);
      case LineRole::County:
        // Counties start from width 1 whatever the caller asks, and filled maps hide them.
        return line(74, 82, 94, alpha(46), sat_add(1, b), mode != VisualMode::FilledMeteorology);
      case LineRole::Generic:
        break;
    }
    // Here the caller's width has no upper limit before the sum. Saturating first matters: a
    // wrapped sum would be a small number and slip under the cap of 8.
    return {color, std::min<std::uint32_t>(sat_add(w1, b), 8), true};
  }

  const bool upper_air = mode == VisualMode::UpperAirAnalysis;
  // Upper-air maps keep a requested width of 2, other modes draw 1. With a boost of 4 both reach
  // the cap: 6 and 5 become 4.
  const std::uint32_t wm = upper_air ? w2 : 1;
  const std::uint32_t wide = std::min<std::uint32_t>(sat_add(wm, b), 4);
  switch (role) {
    case LineRole::Coast:
      return line(0, 0, 0, alpha(230), wide, true);
    case LineRole::Lake:
      // Lakes follow the requested width up to 2 in every mode, not just on upper-air maps.
      return line(72, 142, 196, alpha(125), std::min<std::uint32_t>(sat_add(w2, b), 4), true);
    case LineRole::International:
      return line(0, 0, 0, alpha(225), wide, true);
    case LineRole::State:
      return line(0, 0, 0, alpha(upper_air ? 210 : 185), wide, true);
    case LineRole::County:
      // Capping the boost at 3 before adding 1 gives widths 1 to 4, the same upper limit as the
      // other roles.
      return line(0, 0, 0, alpha(64), std::min<std::uint32_t>(b, 3) + 1, operational_counties_shown(mode));
    case LineRole::Generic:
      break;
  }
  // The caller's hue is kept but not its opacity: an opaque line gets alpha 150 at scale 1.
  return {with_alpha(color, alpha(150)), std::min<std::uint32_t>(sat_add(w1, b), 4), true};
}

std::optional<Rgba> basemap_fill_color(const LayoutStyle& style, PolygonRole role, Rgba color) {
  // Returns before the role is used as an index, since the fills have three entries.
  if (role == PolygonRole::Generic) return color;
  const std::size_t r = std::size_t(role);  // ocean, land, lake
  using Fill = std::array<std::optional<Rgba>, 3>;
  const std::size_t m = std::size_t(style.visual_mode);
  Fill fill;
  switch (style_family(style.plot_style)) {
    case StyleFamily::Baseline: {
      static constexpr Fill by_mode[4] = {
          Fill{std::nullopt, std::nullopt, rgb(242, 247, 250)},
          Fill{rgb(242, 246, 250), rgb(232, 228, 217), rgb(232, 241, 247)},
          Fill{rgb(247, 250, 253), rgb(255, 255, 255), rgb(240, 247, 252)},
          Fill{rgb(246, 250, 253), rgb(252, 252, 249), rgb(239, 246, 251)},
      };
      // Modes 1 to 3 have their own row; 0 and those above 3 share row 0, where ocean and land
      // have no colour and only lakes are tinted.
      fill = by_mode[m >= 1 && m <= 3 ? m : 0];
      break;
    }
    case StyleFamily::Clean:
      // Modes 1 and 2 have their own colours, and all others take the last set.
      fill = m == 1   ? Fill{rgb(238, 243, 247), rgb(245, 245, 240), rgb(228, 238, 246)}
             : m == 2 ? Fill{rgb(239, 245, 249), rgb(250, 250, 246), rgb(231, 240, 247)}
                      : Fill{rgb(238, 244, 249), rgb(250, 250, 246), rgb(229, 239, 247)};
      break;
    case StyleFamily::Operational:
      // The mode plays no part here: ocean and land are both white, and lakes alone stand out.
      fill = Fill{rgb(255, 255, 255), rgb(255, 255, 255), rgb(232, 244, 253)};
      break;
  }
  // For a named role the caller's colour is dropped, and an entry without a colour is passed on as
  // none.
  return fill[r];
}

}  // namespace velmor::render
