/*
 * Paints the storm-relative wind panel in layers: frame and title, axes and rings, links between
 * successive points, dots over the links, then the legend. One scale in pixels per knot, set by
 * the strongest wind, places both links and dots. With no points it stops after the frame, so axes
 * and legend are left out too.
 */
#include "velmor/sounding/render/storm_motion.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmor::sounding {
namespace {

// A limit belongs to the band above it, so 3000 m takes the second colour. NaN fails all three
// tests and takes the last.
Rgba slinky_color(double h) {
  if (h < 3000) return pack_rgba(255, 80, 80);
  if (h < 6000) return pack_rgba(80, 255, 80);
  if (h < 9000) return pack_rgba(80, 160, 255);
  return pack_rgba(200, 100, 255);
}

}  // namespace

void draw_storm_slinky(SoundingCanvas& c, std::span<const WindSample> points, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height) {
  using detail::trunc_i32;
  const std::int32_t cx = x + width / 2;
  c.begin_text_panel("storm slinky", {x, y, x + width, y + height});
  c.fill_rect(x, y, width, height, pack_rgba(18, 18, 32));
  c.draw_rect(x, y, width, height, pack_rgba(60, 60, 85));
  c.draw_rect(x + 1, y + 1, width - 2, height - 2, pack_rgba(40, 40, 60));
  const char* title = "Storm Slinky";
  c.draw_text(title, x + (width - SoundingCanvas::text_width(title, 2)) / 2, y + 5, pack_rgba(0, 255, 255), 2);
  c.draw_line_int(x + 2, y + 30, x + width - 2, y + 30, pack_rgba(60, 60, 85));
  if (points.empty()) {
    c.draw_text("No Data", cx - 24, y + height / 2, pack_rgba(140, 140, 150), 1);
    return;
  }
  double D = 0.0;
  for (const WindSample& p : points) {
    const double s = std::sqrt(p.u_kt * p.u_kt + p.v_kt * p.v_kt);
    if (!std::isnan(s)) D = std::max(D, s);
  }
  // The 4 kt floor keeps the division below finite when the winds are calm.
  const double S = std::max(D, 4.0);
  const std::int32_t C = std::min(height - 74, width - 56);
  const std::int32_t cy = y + 38 + C / 2;
  // Holding back 8 pixels leaves room for a dot of radius 7 at full speed. A 200 pixel plot with a
  // 46 kt maximum gets (100 - 8) / 46 = 2 pixels per knot.
  const double s = (C * 0.5 - 8.0) / S;
  c.draw_line_int(cx - C / 2, cy, cx + C / 2, cy, pack_rgba(45, 45, 65));
  c.draw_line_int(cx, y + 38, cx, y + 38 + C, pack_rgba(45, 45, 65));
  for (double f : {0.33, 0.66}) {
    const std::int32_t r = trunc_i32(f * S * s);
    if (r > 4) c.draw_circle(cx, cy, r, pack_rgba(40, 40, 60));
  }
  c.draw_text(fmt::format("{:.0f} kt radius", S), x + 12, y + 42, pack_rgba(140, 140, 150), 2);
  const auto at = [&](const WindSample& p) {
    // Pixel rows grow downwards, so v is subtracted to put positive v above the centre.
    return std::pair{cx + trunc_i32(p.u_kt * s), cy - trunc_i32(p.v_kt * s)};
  };
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [x0, y0] = at(points[i - 1]);
    const auto [x1, y1] = at(points[i]);
    c.draw_shifted_lines(x0, y0, x1, y1, pack_rgba(120, 120, 150, 200), 1);
  }
  for (const WindSample& p : points) {
    const auto [px, py] = at(p);
    c.fill_circle(px, py, 7, slinky_color(p.height_agl_m));
    c.draw_circle(px, py, 7, pack_rgba(255, 255, 255));
  }
  const char* legend[] = {"0-3km", "3-6km", "6-9km", "9+km"};
  const double band_height[] = {0, 3000, 6000, 9000};
  for (int i = 0; i < 4; ++i) {
    const std::int32_t row = y + height - 106 + 24 * i;
    c.fill_circle(x + 14, row + 8, 5, slinky_color(band_height[i]));
    c.draw_text(legend[i], x + 28, row + 2, pack_rgba(230, 230, 230), 1);
  }
}

}  // namespace velmor::sounding
