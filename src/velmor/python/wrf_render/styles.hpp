#pragma once
// The small style records of the projected-map specs: colours, line patterns, contour and
// wind-barb styles, with their JSON readers and the writer of a "color" entry.
#include <cstdint>
#include <optional>

#include "velmor/core/json.hpp"

namespace velmor::python {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  // The renderer's colour word: red in the low byte.
  std::uint32_t word() const {
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
  }
  friend bool operator==(const Color&, const Color&) = default;
};

enum class LinePattern : std::uint8_t { Solid, Dashed };

struct ContourStyle {
  Color color;
  std::uint32_t width = 1;
  bool labels = false;
  bool show_extrema = false;
  LinePattern pattern = LinePattern::Solid;
  std::optional<std::uint64_t> major_every;
  std::optional<std::uint32_t> major_width;
};

struct WindBarbStyle {
  std::uint64_t stride_x = 1;
  std::uint64_t stride_y = 1;
  Color color;
  std::uint32_t width = 1;
  double length_px = 0.0;
};

// [r, g, b, a] or {"r", "g", "b", "a"}, channels 0..255.
core::JsonResult<Color> read_color(core::JsonReader& r);
// "Solid" / "Dashed" or {"Dashed": null}.
core::JsonResult<LinePattern> read_line_pattern(core::JsonReader& r);
// null gives none; the array form holds four to seven fields.
core::JsonResult<std::optional<ContourStyle>> read_contour_style(core::JsonReader& r);
// null gives none; the array form holds all five fields.
core::JsonResult<std::optional<WindBarbStyle>> read_wind_barb_style(core::JsonReader& r);

// "color": {"r": R, "g": G, "b": B, "a": A}
void write_color_field(core::JsonWriter& w, const Color& c);

}  // namespace velmor::python
