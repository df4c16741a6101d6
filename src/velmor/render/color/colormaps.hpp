#pragma once

// The built-in colour maps, the colour scales built on them, and the
// prepared per-map colour lookup that the rasterisers read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/render/color/extend.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// ---- colour maps ----------------------------------------------------------

enum class ColormapId : std::uint8_t {
  Cape,
  ThreeCape,
  Ehi,
  Srh,
  Stp,
  LapseRate,
  Uh,
  CapeRatio,
  MlMetric,
  Reflectivity,
  Winds,
  Temperature,
  Dewpoint,
  Rh,
  RelVort,
  Diverging,
  SimIr,
  GeopotAnomaly,
  Precip,
  ShadedOverlay,
};
inline constexpr std::size_t colormap_count = 20;

// Palette names of the colour scales, in their fixed order.
enum class PaletteName : std::uint8_t {
  Cape,
  ThreeCape,
  Ehi,
  Srh,
  Stp,
  LapseRate,
  Uh,
  MlMetric,
  Reflectivity,
  Winds,
  Temperature,
  Dewpoint,
  Rh,
  RelVort,
  SimIr,
  GeopotAnomaly,
  Precip,
  ShadedOverlay,
};
inline constexpr std::size_t palette_name_count = 18;

std::string_view palette_name_text(PaletteName name);
std::optional<PaletteName> parse_palette_name(std::string_view text);
ColormapId colormap_for_palette(PaletteName name);

// The colour list of a map, rebuilt from its stops on every call.
std::vector<Rgba> palette_colors(ColormapId id);

// The 13 "#rrggbb" stops of the isotach (winds) map, for callers that resample
// them to their own counts.
std::span<const std::string_view> isotach_stop_texts();

// The seven two-stop segments of the shared ramp, each resampled to its
// count and joined in segment order (segments with count 0 add nothing).
std::vector<Rgba> segmented_ramp(const std::array<std::size_t, 7>& counts);

// Piecewise colour of a temperature in degrees Fahrenheit.
Rgba temperature_color_f(double fahrenheit);

// The temperature stops (one per 10 F from -60 F), optionally cut to the
// stops covering (low, high) F, resampled to n colours.
std::vector<Rgba> temperature_palette(std::optional<std::pair<double, double>> range_f, std::size_t n);

// One colour per interval of a Celsius level list: the colour of the
// interval midpoint in Fahrenheit.
std::vector<Rgba> temperature_bin_colors(std::span<const double> levels_c);

// ---- colour scales --------------------------------------------------------

struct ColorScale {
  std::optional<double> mask_below;  // values below it are never drawn
  std::vector<double> levels;        // ascending edges; interval i is [levels[i], levels[i+1])
  std::vector<Rgba> colors;          // spread over the value range by `interval_colors`
  Extend extend = Extend::Neither;

  bool operator==(const ColorScale&) const = default;
};

enum class ScalePreset : std::uint8_t {
  Cape,
  ThreeCape,
  Cin,
  Lcl,
  Lfc,
  El,
  Srh,
  Stp,
  Scp,
  Ehi,
  CapeRatio,
  Uh,
  LapseRate,
};
inline constexpr std::size_t scale_preset_count = 13;

enum class DiagnosticScale : std::uint8_t { LiftedIndex, TemperatureAdvection, BulkShear, ApparentTemperature };

struct ScaleRefinement {
  std::uint64_t fill_subdivisions = 8;
  std::uint64_t fill_min_levels = 5;
  std::uint64_t color_subdivisions = 8;
  std::uint64_t bar_subdivisions = 1;
  std::uint64_t bar_min_levels = std::numeric_limits<std::uint64_t>::max();

  bool operator==(const ScaleRefinement&) const = default;
};

// The prepared form of one scale: every pixel is then coloured by one binary
// search and an index, without allocating.
struct ColorLookup {
  std::optional<double> mask_below;
  std::vector<double> fill_levels;
  std::vector<Rgba> fill_colors;  // one per interval of fill_levels
  std::vector<double> bar_levels;
  std::vector<Rgba> bar_colors;  // one per interval of bar_levels
  std::optional<Rgba> under_color;
  std::optional<Rgba> over_color;
};

struct LevelSegment {
  double start;
  double stop;
  double step;
};

ColorScale preset_color_scale(ScalePreset preset);
ColorScale diagnostic_color_scale(DiagnosticScale scale);
ColorScale color_scale_from_palette(ColormapId id, std::vector<double> levels, Extend extend,
                                    std::optional<double> mask_below);

// Values start, start+step, ... (repeated addition) below stop - step*1e-9
// for each segment; a segment's first value is dropped when it repeats the
// previous segment's last value (within 1e-9).
std::vector<double> levels_from_segments(const LevelSegment& first, const LevelSegment& second);

// Cuts every rising interval into `parts` equal steps, when there are at
// least two and at least `min_levels` levels and parts >= 2.
std::vector<double> subdivide_levels(std::span<const double> levels, std::uint64_t parts, std::uint64_t min_levels);

// One colour per level interval, picked by the position of the interval's
// lower edge within the whole level range.
std::vector<Rgba> interval_colors(std::span<const Rgba> colors, std::span<const double> levels);

ColorScale rebin_color_scale(const ColorScale& scale, std::uint64_t parts, std::uint64_t min_levels);

ColorLookup prepare_color_lookup(std::span<const Rgba> colors, std::span<const double> levels, Extend extend,
                                 std::optional<double> mask_below, const ScaleRefinement& refinement);

// The colour of a value, or none (not a number, masked, below the first
// level without an under colour, or a transparent colour).
std::optional<Rgba> lookup_fill_color(const ColorLookup& lookup, double value);

// The scale of a request that names none: levels [0, 1], one transparent
// colour, no extension.
ColorScale default_color_scale();
// Its lookup with the default refinement, built once per process.
const ColorLookup& default_color_lookup();

}  // namespace velmor::render
