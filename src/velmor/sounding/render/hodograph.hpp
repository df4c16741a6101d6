#pragma once

// The hodograph panel of the sounding page and the data it draws.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velmor/sounding/profile.hpp"
#include "velmor/sounding/render/canvas.hpp"
#include "velmor/sounding/winds.hpp"

namespace velmor::sounding {

// One wind point in knots at a height in metres above the surface level.
struct WindSample {
  double height_agl_m;
  double u_kt;
  double v_kt;
};

struct HodographMarker {
  std::string label;
  double u = 0.0;
  double v = 0.0;
  bool shown = true;  // false: the column does not give this motion
};

struct StormRelativeLayerWind {
  std::string name;
  double u = 0.0;
  double v = 0.0;
};

struct HodographData {
  std::vector<WindSample> trace;  // every 100 m from 0 to 14 km, missing heights left out
  HodographMarker right_mover, left_mover, mean_wind, corfidi_upshear, corfidi_downshear;
  std::vector<StormRelativeLayerWind> storm_relative_winds;  // relative to the right mover
  double critical_angle_deg = 0.0;
  double low_level_turning_deg = 0.0;  // direction near 3 km minus at the surface, -180..180
};

// The wind's "ddd/s" text: direction it blows from, zero-padded, and speed in knots.
std::string direction_speed_text(double u, double v);

std::expected<HodographData, WindsError> compute_hodograph_data(const SoundingProfile& profile);

// The winds every 100 m from the surface to 14 km where the column has them.
std::vector<WindSample> hodograph_trace(const SoundingProfile& profile);

// What a column without the storm motions (too shallow for the 0-6 km layer) still gives: its
// winds, and the Corfidi vectors where it has the layers they need; nothing else is shown.
HodographData hodograph_winds_only(const SoundingProfile& profile);

// A mark of the panel that is named: a storm motion, or the tip of a storm-relative layer
// wind's arrow. Its place in canvas pixels, the label it is named by beside it, the short name
// it keeps where no place beside it is free, and the legend's text that then gives its value.
struct HodographMark {
  std::string label, short_name, legend;
  double x = 0.0, y = 0.0;
  double radius = 0.0;  // the drawn glyph's extent around its place
  Rgba color = 0;
};

// The named marks of the panel drawn at (x, y, width, height), in the order they are named:
// right mover, left mover, mean wind, Corfidi upshear and downshear, then the layer winds.
std::vector<HodographMark> hodograph_marks(const HodographData& data, std::int32_t x, std::int32_t y,
                                           std::int32_t width, std::int32_t height);

// Draws the panel in the region (x, y, width, height); nothing is clipped to the region. Every
// text goes through the canvas's record, off the trace and the markers where it can be; a
// mark's label stands within a glyph's height of its own mark and nearer to it than to any
// other, else the mark keeps its short name there and its value goes to the legend slot at the
// panel's top left; a panel with no wind to draw says "No Data".
void draw_hodograph(SoundingCanvas& canvas, const HodographData& data, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height);

}  // namespace velmor::sounding
