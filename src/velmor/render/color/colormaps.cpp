/*
 * Builds colour scales from palettes and levels, and turns them into tables that give a value its
 * colour. A preset or palette yields a ColorScale; prepare_color_lookup takes its levels and
 * colours, subdivides and refines them, and keeps one colour per interval, separately for the map
 * fill and the bar; lookup_fill_color then searches the fill table for a value. Most palettes are
 * hex stops resampled by the ramp helpers. The number of colours need not match the number of
 * levels, as interval_colors spreads them by value.
 */
#include "velmor/render/color/colormaps.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "velmor/render/color/color.hpp"
#include "velmor/render/color/weather.hpp"

namespace velmor::render {
namespace {

using sv = std::string_view;

// Each segment runs from its first colour to its second; neighbours share no end colour, so the
// ramp jumps at each join. segmented_ramp gives each segment its own count.
constexpr std::array<std::pair<sv, sv>, 7> ramp_segments = {{
    {"#ffffff", "#696969"},
    {"#37536a", "#a7c8ce"},
    {"#e9dd96", "#e16f02"},
    {"#dc4110", "#8b0950"},
    {"#73088a", "#da99e7"},
    {"#e9bec3", "#b2445a"},
    {"#893d48", "#bc9195"},
}};

// Stop k stands for -60 + 10 k degrees Fahrenheit.
constexpr std::array<sv, 19> temperature_stops = {
    "#2b5d7e", "#75a8b0", "#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff", "#a0b8d6", "#0f5575",
    "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};

constexpr std::array<sv, 13> winds_stops = {"#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe", "#a01496", "#c80028",
                                            "#dc283c", "#f05050", "#faf064", "#dcbe46", "#be8c28", "#a05a0a"};

constexpr std::array<sv, 11> cape_ratio_hex = {"#7f1d1d", "#b91c1c", "#dc2626", "#f97316", "#f59e0b", "#facc15",
                                               "#fde047", "#bef264", "#84cc16", "#22c55e", "#15803d"};

constexpr std::array<sv, 9> diverging_hex = {"#0b3c5d", "#328cc1", "#74b3ce", "#d9ecf2", "#f7f7f7",
                                             "#f3d9ca", "#e39b7b", "#c75d43", "#8f2d1f"};

constexpr std::array<sv, 27> reflectivity_hex = {
    "#ffffff", "#f2f6fc", "#d9e3f4", "#b0c6e6", "#8aa7da", "#648bcb", "#396dc1", "#1350b4", "#0d4f5d",
    "#43736f", "#77987b", "#a8bf8b", "#fdf273", "#f2d45a", "#eeb247", "#e1932d", "#d97517", "#cd5403",
    "#cd0002", "#a10206", "#75030b", "#9e37ab", "#83259d", "#601490", "#818181", "#b3b3b3", "#e8e8e8"};

constexpr std::array<sv, 21> rel_vort_stops = {"#323232", "#4d4d4d", "#707070", "#8A8A8A", "#a1a1a1", "#c0c0c0",
                                               "#d6d6d6", "#e5e5e5", "#ffffff", "#fdd244", "#fea000", "#f16702",
                                               "#da2422", "#ab029b", "#78008f", "#44008b", "#000160", "#244488",
                                               "#4f85b2", "#73cadb", "#91fffd"};

constexpr std::array<sv, 17> geopot_anomaly_stops = {"#c9f2fc", "#e684f4", "#732164", "#7b2b8d", "#8a41d6", "#253fba",
                                                     "#7089cb", "#c0d5e8", "#ffffff", "#fbcfa1", "#fc984b", "#b83800",
                                                     "#a3241a", "#5e1425", "#42293e", "#557b75", "#ddd5cf"};

struct TemperatureSegment {
  double lo, hi;
  sv from, to;
};
// Rows must rise and leave no gap: temperature_color_f gives a value that fits no row to the first
// segment. Colours may jump at a join, as at 50 degrees.
constexpr std::array<TemperatureSegment, 10> temperature_segments = {{
    {-80, 0, "#6d6758", "#8a846f"},
    {0, 20, "#8f8976", "#aaa58f"},
    {20, 30, "#a9a38e", "#bfb89e"},
    {30, 40, "#c8c0a6", "#e2dcc0"},
    {40, 50, "#e6e7d0", "#b8e0b6"},
    {50, 60, "#8bd38a", "#15951d"},
    {60, 70, "#008f1e", "#005625"},
    {70, 80, "#2a6e69", "#17284d"},
    {80, 90, "#35256f", "#76547c"},
    {90, 120, "#8f6586", "#b88f9a"},
}};

struct PaletteEntry {
  sv text;
  ColormapId map;
};
// The order of the rows must be the order of PaletteName: the name's number is used as the index
// here, and parse_palette_name turns the index back into a name. CapeRatio and Diverging have no
// row, so no name leads to them.
constexpr std::array<PaletteEntry, palette_name_count> palette_table = {{
    {"cape", ColormapId::Cape},
    {"three_cape", ColormapId::ThreeCape},
    {"ehi", ColormapId::Ehi},
    {"srh", ColormapId::Srh},
    {"stp", ColormapId::Stp},
    {"lapse_rate", ColormapId::LapseRate},
    {"uh", ColormapId::Uh},
    {"ml_metric", ColormapId::MlMetric},
    {"reflectivity", ColormapId::Reflectivity},
    {"winds", ColormapId::Winds},
    {"temperature", ColormapId::Temperature},
    {"dewpoint", ColormapId::Dewpoint},
    {"rh", ColormapId::Rh},
    {"rel_vort", ColormapId::RelVort},
    {"sim_ir", ColormapId::SimIr},
    {"geopot_anomaly", ColormapId::GeopotAnomaly},
    {"precip", ColormapId::Precip},
    {"shaded_overlay", ColormapId::ShadedOverlay},
}};

void append(std::vector<Rgba>& out, const std::vector<Rgba>& piece) {
  out.insert(out.end(), piece.begin(), piece.end());
}

std::vector<Rgba> ramp(std::span<const sv> stops, std::size_t n) { return color_ramp_from_hex(stops, n); }
std::vector<Rgba> ramp(std::initializer_list<sv> stops, std::size_t n) {
  return color_ramp_from_hex(std::span<const sv>(stops.begin(), stops.size()), n);
}

// A fixed colour list read with the given parser (the strict one for
// constants that must be well-formed, the lenient one otherwise).
template <std::size_t N>
std::vector<Rgba> fixed_list(const std::array<sv, N>& hex, Rgba (*parse)(std::string_view)) {
  std::vector<Rgba> out;
  out.reserve(N);
  for (sv t : hex) out.push_back(parse(t));
  return out;
}

std::vector<Rgba> dewpoint_colors() {
  std::vector<double> levels;
  // 131 levels from -40 to 90; the bound just under 91 keeps 91 out. The 130 colours are taken at
  // the middles, -39.5 to 89.5 degrees Fahrenheit.
  for (double v = -40.0; v < 90.999999999; v += 1.0) levels.push_back(v);
  std::vector<Rgba> out;
  out.reserve(levels.size());
  for (std::size_t i = 0; i + 1 < levels.size(); ++i)
    out.push_back(temperature_color_f((levels[i] + levels[i + 1]) * 0.5));
  return out;
}

std::vector<Rgba> precip_colors() {
  std::vector<Rgba> out;
  // 1500 colours in all: 1 + 9 + 40 + 50 + 100 + 200 + 1100. Changing one count moves the other
  // pieces along the levels too, since interval_colors goes by a colour's place in the whole list.
  append(out, ramp({"#ffffff", "#ffffff"}, 1));
  append(out, ramp({"#dcdcdc", "#bebebe", "#9e9e9e", "#818181"}, 9));
  append(out, ramp({"#b8f0c1", "#156471"}, 40));
  append(out, ramp({"#164fba", "#d8edf5"}, 50));
  append(out, ramp({"#cfbddd", "#a134b1"}, 100));
  append(out, ramp({"#a43c32", "#dd9c98"}, 200));
  append(out, ramp({"#f6f0a3", "#7e4b26", "#542f17"}, 1100));
  return out;
}

// a, a+s, a+2s, ... by repeated addition, `count` values.
std::vector<double> range_by(double start, double step, std::size_t count) {
  std::vector<double> out;
  out.reserve(count);
  double v = start;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(v);
    v += step;
  }
  return out;
}

std::size_t saturating_index(double v, std::size_t max) {
  // Also catches NaN. Both checks must come before the cast, which is undefined for NaN and for
  // values the integer type cannot hold.
  if (!(v > 0.0)) return 0;
  if (v >= double(max)) return max;
  return std::size_t(v);
}

ColorScale scale_of(std::vector<double> levels, std::vector<Rgba> colors, Extend extend) {
  return ColorScale{std::nullopt, std::move(levels), std::move(colors), extend};
}

}  // namespace

std::string_view palette_name_text(PaletteName name) { return palette_table[std::size_t(name)].text; }

std::optional<PaletteName> parse_palette_name(std::string_view text) {
  for (std::size_t i = 0; i < palette_table.size(); ++i)
    if (palette_table[i].text == text) return PaletteName(i);
  return std::nullopt;
}

ColormapId colormap_for_palette(PaletteName name) { return palette_table[std::size_t(name)].map; }

// A count of 0 leaves its segment out and a count of 1 gives its first colour alone. The result
// has as many colours as the counts add up to: the 80 of Cape fit the 80 intervals between the 81
// levels of its preset.
std::vector<Rgba> segmented_ramp(const std::array<std::size_t, 7>& counts) {
  std::vector<Rgba> out;
  for (std::size_t s = 0; s < ramp_segments.size(); ++s) {
    if (counts[s] == 0) continue;
    append(out, ramp({ramp_segments[s].first, ramp_segments[s].second}, counts[s]));
  }
  return out;
}

std::span<const std::string_view> isotach_stop_texts() { return winds_stops; }

std::vector<Rgba> palette_colors(ColormapId id) {
  switch (id) {
    case ColormapId::Cape:
      return segmented_ramp({10, 10, 10, 10, 10, 10, 20});
    case ColormapId::ThreeCape:
    case ColormapId::Srh:
    case ColormapId::Stp:
      return segmented_ramp({10, 10, 10, 10, 10, 10, 40});
    case ColormapId::Ehi:
      return segmented_ramp({10, 10, 20, 20, 20, 40, 40});
    case ColormapId::LapseRate:
      return segmented_ramp({40, 10, 10, 10, 10, 0, 0});
    case ColormapId::Uh:
      return segmented_ramp({10, 10, 10, 10, 20, 20, 0});
    case ColormapId::CapeRatio:
      return fixed_list(cape_ratio_hex, parse_weather_hex);
    case ColormapId::MlMetric:
      return segmented_ramp({10, 10, 10, 10, 10, 10, 10});
    case ColormapId::Reflectivity:
      return fixed_list(reflectivity_hex, parse_hex_color);
    case ColormapId::Winds:
      return ramp(winds_stops, 60);
    case ColormapId::Temperature:
      return ramp(temperature_stops, 180);
    case ColormapId::Dewpoint:
      return dewpoint_colors();
    case ColormapId::Rh: {
      std::vector<Rgba> out = ramp({"#a5734d", "#382f28", "#6e6559", "#a59b8e", "#ddd1c3"}, 40);
      append(out, ramp({"#c8d7c0", "#004a2f"}, 50));
      append(out, ramp({"#004123", "#28588c"}, 10));
      return out;
    }
    case ColormapId::RelVort:
      return ramp(rel_vort_stops, 100);
    case ColormapId::Diverging:
      return fixed_list(diverging_hex, parse_weather_hex);
    case ColormapId::SimIr: {
      std::vector<Rgba> out = ramp({"#7f017f", "#e36fbe"}, 10);
      append(out, ramp({"#FFFFFF", "#000000", "#fd0100", "#fcff05", "#03fd03", "#010077", "#0ff6ef"}, 60));
      append(out, ramp({"#ffffff", "#000000"}, 60));
      return out;
    }
    case ColormapId::GeopotAnomaly:
      return ramp(geopot_anomaly_stops, 100);
    case ColormapId::Precip:
      return precip_colors();
    case ColormapId::ShadedOverlay:
      // These two keep their alpha only as long as they are not resampled, since
      // interpolate_colors makes the colours it blends opaque; lookup_fill_color reports an alpha
      // of 0 as no colour.
      return {pack_rgba(0, 0, 0, 0), pack_rgba(0, 0, 0, 0x60)};
  }
  return {};
}

Rgba temperature_color_f(double x) {
  // The first segment also serves values below -80 and NaN, which match no row.
  const TemperatureSegment* seg = &temperature_segments.front();
  if (x >= temperature_segments.back().hi) {
    seg = &temperature_segments.back();
  } else {
    for (const auto& s : temperature_segments) {
      if (x >= s.lo && x < s.hi) {
        seg = &s;
        break;
      }
    }
  }
  double t = (x - seg->lo) / std::max(seg->hi - seg->lo, 2.220446049250313e-16);
  // std::clamp would pass NaN on, and casting it to a byte is undefined; NaN therefore takes the
  // first colour.
  t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
  const Rgba a = parse_weather_hex(seg->from);
  const Rgba b = parse_weather_hex(seg->to);
  auto channel = [t](std::uint8_t ca, std::uint8_t cb) {
    const double v = std::round(double(ca) + (double(cb) - double(ca)) * t);
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
  };
  return pack_rgba(channel(red_of(a), red_of(b)), channel(green_of(a), green_of(b)), channel(blue_of(a), blue_of(b)),
                   255);
}

std::vector<Rgba> temperature_palette(std::optional<std::pair<double, double>> range_f, std::size_t n) {
  if (!range_f) return ramp(temperature_stops, n);
  const std::size_t last = temperature_stops.size() - 1;
  // Stops are 10 degrees apart and both ends round down: 0 to 105 degrees gives stops 6 and 16, so
  // the eleven stops for 0 to 100 are stretched over n colours. Ends beyond the table stay at its
  // first or last stop.
  std::size_t i = saturating_index(std::floor((range_f->first + 60.0) / 180.0 * 18.0), last);
  std::size_t j = saturating_index(std::floor((range_f->second + 60.0) / 180.0 * 18.0), last);
  // A reversed range (never passed by the callers) takes the stops between
  // its two ends rather than an empty selection.
  if (j < i) std::swap(i, j);
  return ramp(std::span<const sv>(temperature_stops).subspan(i, j - i + 1), n);
}

std::vector<Rgba> temperature_bin_colors(std::span<const double> levels_c) {
  std::vector<Rgba> out;
  if (levels_c.size() < 2) return out;
  out.reserve(levels_c.size() - 1);
  // The middle of each interval is turned from Celsius to Fahrenheit: levels 0 and 10 give 5, then
  // 41 degrees, a tenth of the way into the segment from 40 to 50.
  for (std::size_t i = 0; i + 1 < levels_c.size(); ++i)
    out.push_back(temperature_color_f(((levels_c[i] + levels_c[i + 1]) * 0.5) * 9.0 / 5.0 + 32.0));
  return out;
}

// ---- colour scales --------------------------------------------------------

std::vector<double> levels_from_segments(const LevelSegment& first, const LevelSegment& second) {
  std::vector<double> out;
  // Each stop is exclusive, so the second segment can start where the first ends. A stop past the
  // wanted end lets that end in: {300, 501, 20} ends at 500.
  for (const LevelSegment& seg : {first, second}) {
    // A step that does not move the value forward would never reach the
    // bound; such a segment adds nothing.
    if (!(seg.step > 0.0) || !std::isfinite(seg.step)) continue;
    std::vector<double> piece;
    // Repeated addition can fall just short of stop: a hundred steps of 0.1 give slightly less
    // than 10, which would be added beside the next segment's own 10. The margin of a billionth of
    // a step keeps it out.
    const double bound = seg.stop - seg.step * 1e-9;
    for (double v = seg.start; v < bound;) {
      piece.push_back(v);
      const double next = v + seg.step;
      if (!(next > v)) break;
      v = next;
    }
    std::size_t skip = 0;
    // Drops the first level of the second segment if the first segment already ended on it, as
    // with {0, 10, 5} followed by a start at 5.
    if (!out.empty() && !piece.empty() && std::abs(piece.front() - out.back()) < 1e-9) skip = 1;
    out.insert(out.end(), piece.begin() + std::ptrdiff_t(skip), piece.end());
  }
  return out;
}

std::vector<double> subdivide_levels(std::span<const double> levels, std::uint64_t parts, std::uint64_t min_levels) {
  // With too few levels or fewer than two parts the levels come back unchanged, without the check
  // for rising values below.
  if (parts < 2 || levels.size() < 2 || levels.size() < min_levels)
    return std::vector<double>(levels.begin(), levels.end());
  std::vector<double> out;
  out.reserve((levels.size() - 1) * std::min<std::uint64_t>(parts, 1024) + 1);
  out.push_back(levels[0]);
  double d = levels[0];
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const double e = levels[i];
    // Levels 0, 10, 30 in two parts give 0, 5, 10, 20, 30. A pair that does not rise adds nothing,
    // so 0, 10, 10, 20 becomes 0, 5, 10, 15, 20.
    const double step = (e - d) / double(parts);
    if (step > 0.0 && std::isfinite(step))
      for (std::uint64_t j = 1; j <= parts; ++j) out.push_back(d + double(j) * step);
    // Continues from the given level, not from the computed one, so rounding errors do not add up
    // from interval to interval.
    d = e;
  }
  return out;
}

std::vector<Rgba> interval_colors(std::span<const Rgba> colors, std::span<const double> levels) {
  const std::size_t n = colors.size();
  const std::size_t m = levels.size();
  if (m < 2 || n == 0) return {};
  // The first colour stays wherever no position can be worked out: a single colour, or a span that
  // is zero, negative or not finite.
  std::vector<Rgba> out(m - 1, colors[0]);
  const double span = levels[m - 1] - levels[0];
  if (n == 1 || !(span > 0.0) || !std::isfinite(span)) return out;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    // The place follows the value of the interval's lower edge, not its index: with levels from 0
    // by 5 up to 300, then by 20 up to 500, and 100 colours, the interval from 400 has index 65
    // but t = 0.8 and colour 80.
    const double t = (levels[i] - levels[0]) / span;
    if (!std::isfinite(t) || t <= 0.0) {
      out[i] = colors[0];
    } else if (t >= 1.0) {
      out[i] = colors[n - 1];
    } else {
      out[i] = colors[std::min(n - 1, std::size_t(std::floor(t * double(n))))];
    }
  }
  return out;
}

ColorScale rebin_color_scale(const ColorScale& scale, std::uint64_t parts, std::uint64_t min_levels) {
  std::vector<double> levels = subdivide_levels(scale.levels, parts, min_levels);
  if (levels == scale.levels) return scale;  // NaN levels never compare equal
  std::vector<Rgba> colors;
  const std::size_t n = scale.colors.size();
  if (n == 1) {
    colors = scale.colors;
  } else if (n > 1) {
    // 8 * n - 7 is 8 * (n - 1) + 1: seven new colours between neighbours, with every eighth place
    // falling on an old stop. Two colours become 9.
    colors = interpolate_colors(scale.colors, 8 * n - 7);
  }
  return ColorScale{scale.mask_below, std::move(levels), std::move(colors), scale.extend};
}

ColorLookup prepare_color_lookup(std::span<const Rgba> colors, std::span<const double> levels, Extend extend,
                                 std::optional<double> mask_below, const ScaleRefinement& refinement) {
  ColorLookup lookup;
  lookup.mask_below = mask_below;
  lookup.fill_levels = subdivide_levels(levels, refinement.fill_subdivisions, refinement.fill_min_levels);
  lookup.bar_levels = subdivide_levels(levels, refinement.bar_subdivisions, refinement.bar_min_levels);
  // Without colours the lookup paints nothing: lookup_fill_color answers nullopt while fill_colors
  // is empty.
  if (colors.empty() || lookup.fill_levels.size() < 2) return lookup;
  std::vector<Rgba> table;
  const std::size_t n = colors.size();
  if (n >= 2 && refinement.color_subdivisions >= 2) {
    // Keeps the old stops on the new grid: 3 colours with 4 subdivisions give 4 * 2 + 1 = 9, and
    // the 1st, 5th and 9th fall on the old ones.
    table = interpolate_colors(colors, std::size_t(refinement.color_subdivisions) * (n - 1) + 1);
  } else {
    table.assign(colors.begin(), colors.end());
  }
  lookup.fill_colors = interval_colors(table, lookup.fill_levels);
  lookup.bar_colors = interval_colors(table, lookup.bar_levels);
  if (extends_min(extend)) lookup.under_color = table.front();
  if (extends_max(extend)) lookup.over_color = table.back();
  return lookup;
}

std::optional<Rgba> lookup_fill_color(const ColorLookup& lookup, double value) {
  if (std::isnan(value)) return std::nullopt;
  if (lookup.mask_below && value < *lookup.mask_below) return std::nullopt;
  const auto& levels = lookup.fill_levels;
  const auto& colors = lookup.fill_colors;
  if (colors.empty() || levels.empty()) return std::nullopt;
  std::optional<Rgba> color;
  if (value < levels.front()) {
    // Unset unless the scale extends below, and then the value gets no colour.
    color = lookup.under_color;
  } else {
    // With levels 0, 10, 20 a value of 10 has r = 2 and the second colour; 20 itself has r = 3 and
    // already counts as above the levels.
    const std::size_t r = std::size_t(std::upper_bound(levels.begin(), levels.end(), value) - levels.begin());
    if (r == levels.size()) {
      // Unlike below, a value above the levels is coloured even without an extension, with the
      // last colour.
      color = lookup.over_color ? *lookup.over_color : colors.back();
    } else {
      color = colors[std::min(r == 0 ? 0 : r - 1, colors.size() - 1)];
    }
  }
  // Full transparency gives the same answer as NaN and masked values: no colour.
  if (color && alpha_of(*color) == 0) return std::nullopt;
  return color;
}

ColorScale preset_color_scale(ScalePreset preset) {
  const auto cape = [] { return palette_colors(ColormapId::Cape); };
  switch (preset) {
    case ScalePreset::Cape:
      return scale_of(range_by(0, 100, 81), cape(), Extend::Max);
    case ScalePreset::ThreeCape:
      return scale_of(levels_from_segments({0, 300, 5}, {300, 501, 20}), palette_colors(ColormapId::ThreeCape),
                      Extend::Max);
    case ScalePreset::Cin:
      return scale_of(range_by(-300, 25, 13), cape(), Extend::Min);
    case ScalePreset::Lcl:
      return scale_of(range_by(0, 200, 21), cape(), Extend::Max);
    case ScalePreset::Lfc:
      return scale_of(range_by(0, 500, 11), cape(), Extend::Max);
    case ScalePreset::El:
      return scale_of(range_by(0, 1000, 16), cape(), Extend::Max);
    case ScalePreset::Srh: {
      std::vector<double> levels;
      // 101 levels from 0 to 1000, one interval for each of the 100 colours.
      for (double v = 0.0; v < 1000.99999999; v += 10.0) levels.push_back(v);
      return scale_of(std::move(levels), palette_colors(ColormapId::Srh), Extend::Max);
    }
    case ScalePreset::Stp:
      return scale_of(levels_from_segments({0, 10, 0.1}, {10, 20.1, 0.5}), palette_colors(ColormapId::Stp),
                      Extend::Max);
    case ScalePreset::Scp:
      return scale_of(range_by(0, 0.5, 60), cape(), Extend::Max);
    case ScalePreset::Ehi:
      return scale_of(levels_from_segments({0, 2, 0.1}, {2, 20.2, 0.2}), palette_colors(ColormapId::Ehi), Extend::Max);
    case ScalePreset::CapeRatio:
      return scale_of(range_by(0, 0.05, 23), palette_colors(ColormapId::CapeRatio), Extend::Max);
    case ScalePreset::Uh:
      return scale_of(levels_from_segments({0, 200, 5}, {200, 401, 10}), palette_colors(ColormapId::Uh), Extend::Max);
    case ScalePreset::LapseRate:
      return scale_of(range_by(3.0, 0.1, 71), palette_colors(ColormapId::LapseRate), Extend::Both);
  }
  return default_color_scale();
}

ColorScale diagnostic_color_scale(DiagnosticScale scale) {
  switch (scale) {
    case DiagnosticScale::LiftedIndex: {
      std::vector<Rgba> colors = palette_colors(ColormapId::Diverging);
      // Reversed so that low values take the red end; temperature advection below has the same
      // levels with low values at the blue end.
      std::reverse(colors.begin(), colors.end());
      return scale_of(range_by(-12, 2, 13), std::move(colors), Extend::Both);
    }
    case DiagnosticScale::TemperatureAdvection:
      return scale_of(range_by(-12, 2, 13), palette_colors(ColormapId::Diverging), Extend::Both);
    case DiagnosticScale::BulkShear:
      return scale_of(range_by(0, 5, 13), ramp(winds_stops, 60), Extend::Max);
    case DiagnosticScale::ApparentTemperature:
      return scale_of(range_by(-30, 5, 16), ramp(temperature_stops, 180), Extend::Both);
  }
  return default_color_scale();
}

ColorScale color_scale_from_palette(ColormapId id, std::vector<double> levels, Extend extend,
                                    std::optional<double> mask_below) {
  return ColorScale{mask_below, std::move(levels), palette_colors(id), extend};
}

// One transparent colour over 0 to 1: once prepared, lookup_fill_color answers nullopt for every
// value.
ColorScale default_color_scale() { return scale_of({0.0, 1.0}, {pack_rgba(0, 0, 0, 0)}, Extend::Neither); }

const ColorLookup& default_color_lookup() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const ColorLookup lookup = [] {
    const ColorScale s = default_color_scale();
    return prepare_color_lookup(s.colors, s.levels, s.extend, s.mask_below, ScaleRefinement{});
  }();
  return lookup;
}

}  // namespace velmor::render
