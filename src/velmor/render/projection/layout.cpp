/*
 * Turns a canvas size, a style and a scale rule into whole-pixel places for the title block, the
 * map rectangle and the colour bar. compute_map_layout first gets the chrome scale, sizes margins
 * and text with it, places the map in what the margins leave, and then sets the bar from the
 * finished map rectangle. The two aspect functions run the same layout and reduce it to a ratio.
 * Pixel sums saturate instead of wrapping, so a canvas too small for its margins still yields a
 * map of at least 1 by 1.
 */
#include "velmor/render/projection/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Negative and NaN give 0, values beyond the range the largest u32.
std::uint32_t to_u32(float v) {
  // The test is negated because NaN fails every comparison and so lands here too.
  if (!(v > 0.0f)) return 0;
  // The bound is 2^32, which a float holds exactly; casting a value at or above it would be
  // undefined.
  if (v >= 4294967296.0f) return u32_max;
  return std::uint32_t(v);
}

constexpr std::uint32_t add(std::uint32_t a, std::uint32_t b) { return a > u32_max - b ? u32_max : a + b; }
// Stops at 0, so sub(5, 8) is 0 and not a huge wrapped width.
constexpr std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
constexpr std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  // Two 32-bit factors always fit in a 64-bit product, so the overflow test sees the true value.
  const std::uint64_t p = std::uint64_t(a) * b;
  return p > u32_max ? u32_max : std::uint32_t(p);
}

// max(1, round(m x s)), halves away from zero.
std::uint32_t scaled(std::uint32_t m, float s) { return std::max<std::uint32_t>(1, to_u32(std::round(float(m) * s))); }

std::pair<double, double> frame_ratio(const MapLayout& l, std::uint32_t h) {
  // A height of 0 counts as 1, both in the division and in the returned height.
  h = std::max<std::uint32_t>(h, 1);
  return {double(l.map_w) / double(h), double(h)};
}

}  // namespace

float layout_chrome_scale(const LayoutScale& scale, std::uint32_t width, std::uint32_t height) {
  if (const auto* fixed = std::get_if<LayoutScale::Fixed>(&scale.rule)) {
    // std::max and std::min would hand a NaN first argument straight through, so it is caught
    // before the limits.
    if (std::isnan(fixed->scale)) return 0.5f;
    return std::min(std::max(fixed->scale, 0.5f), 4.0f);
  }
  const auto& a = std::get<LayoutScale::Auto>(scale.rule);
  const double area = double(std::max<std::uint32_t>(height, 1)) * double(std::max<std::uint32_t>(width, 1));
  const double base =
      double(std::max<std::uint32_t>(a.base_height, 1)) * double(std::max<std::uint32_t>(a.base_width, 1));
  // With base 1200 x 900, a 2400 x 1800 canvas has four times the area and gives 2; 4800 x 3600
  // gives 4, which the default max_scale cuts to 3.
  const float r = float(std::sqrt(area / base));
  if (std::isnan(r)) return a.min_scale;
  return std::max(std::min(r, a.max_scale), a.min_scale);
}

MapLayout compute_map_layout(const RenderFonts& fonts, std::uint32_t width, std::uint32_t height, bool colorbar,
                             bool has_title, const LayoutStyle& style, const LayoutScale& scale) {
  const std::uint32_t W = width, H = height;
  const float s = layout_chrome_scale(scale, W, H);
  const LayoutMargins& m = style.margins;
  const std::uint32_t side = scaled(m.side_margin, s), header = scaled(m.header_min, s),
                      bottom = scaled(m.bottom_margin, s), thickness = scaled(m.colorbar_thickness, s),
                      gap = scaled(m.colorbar_gap, s), inset = scaled(m.colorbar_inset, s);

  MapLayout l;
  // Scale 0.5 gives 2 + 1 = 3, scale 1 gives 4, and scale 4 gives 13, cut to 12.
  l.text_step = std::clamp<std::uint32_t>(add(to_u32(std::ceil(3.0f * s)), 1), 3, 12);
  const std::uint32_t T = text_line_height(fonts, l.text_step, 1.0f, true);
  const std::uint32_t U = text_line_height(fonts, l.text_step, 1.0f, false);
  const std::uint32_t p3 = std::max<std::uint32_t>(1, to_u32(std::round(3.0f * s)));
  const std::uint32_t p5 = std::max<std::uint32_t>(1, to_u32(std::round(5.0f * s)));

  l.map_x = std::min(side, sub(W, 1));
  // Padding, title line, gap, subtitle line and padding, stacked in that order; title_y and
  // subtitle_y below must follow the same stack.
  const std::uint32_t hh = has_title ? std::max(add(add(add(add(p5, T), p3), U), p5), header) : 0;
  l.map_y = std::min(hh, sub(H, 1));

  const bool vertical = colorbar && style.vertical_colorbar;
  const bool horizontal = colorbar && !style.vertical_colorbar;
  // A horizontal bar needs room for its gap, its thickness and 10 more pixels; without one the
  // bottom margin is capped at 18.
  const std::uint32_t b =
      horizontal ? std::max(bottom, add(add(gap, thickness), 10)) : std::min<std::uint32_t>(bottom, 18);
  const std::uint32_t t = std::max<std::uint32_t>(8, thickness);
  const std::uint32_t rs = vertical ? add(add(t, gap), inset) : 0;

  // map_x serves as the right margin too: W 1000, map_x 40 and a bar strip of 60 leave 860.
  l.map_w = std::max<std::uint32_t>(1, sub(std::max<std::uint32_t>(1, sub(W, mul(2, l.map_x))), rs));
  l.map_h = std::max<std::uint32_t>(1, sub(sub(H, l.map_y), b));

  if (vertical) {
    l.colorbar_x = std::min(add(add(l.map_x, l.map_w), gap), sub(W, 1));
    l.colorbar_y = l.map_y;
    l.colorbar_w = t;
    l.colorbar_h = l.map_h;
  } else if (horizontal) {
    l.colorbar_x = std::min(add(l.map_x, inset), sub(W, 1));
    l.colorbar_w = std::max<std::uint32_t>(1, sub(l.map_w, mul(2, inset)));
    l.colorbar_h = t;
    // The bar hangs one gap above the canvas bottom, but moves down to the map's lower edge if it
    // would otherwise overlap the map.
    l.colorbar_y = std::max(sub(sub(H, gap), t), add(l.map_y, l.map_h));
  }
  if (has_title) {
    l.title_y = p5;
    l.subtitle_y = add(add(p5, T), p3);
  }
  l.label_band = std::max(std::max<std::uint32_t>(1, to_u32(std::round(12.0f * s))), add(U, 6));
  return l;
}

MapLayout compute_map_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool has_title,
                             const LayoutStyle& style, const LayoutScale& scale) {
  return compute_map_layout(render_fonts(), width, height, colorbar, has_title, style, scale);
}

std::pair<double, double> map_frame_aspect_ratio(VisualMode mode, std::uint32_t width, std::uint32_t height,
                                                 bool colorbar, bool has_title, const LayoutScale& scale) {
  const LayoutStyle style = chrome_style(plot_style_from_env(), mode);
  const MapLayout l = compute_map_layout(width, height, colorbar, has_title, style, scale);
  return frame_ratio(l, l.map_h);
}

std::pair<double, double> map_frame_aspect_ratio_with_strip(VisualMode mode, std::uint32_t width, std::uint32_t height,
                                                            bool colorbar, bool has_title, bool framed,
                                                            const LayoutScale& scale) {
  const LayoutStyle style = chrome_style(plot_style_from_env(), mode);
  const MapLayout l = compute_map_layout(width, height, colorbar, has_title, style, scale);
  std::uint32_t h = l.map_h;
  if (framed && colorbar && !style.vertical_colorbar) {
    // The lowest row the framed map may reach. With colorbar_y 870, label_band 20 and text_step 4
    // it is 870 - 20 - 24 = 826.
    const std::uint32_t limit = sub(sub(l.colorbar_y, l.label_band), mul(6, std::max<std::uint32_t>(l.text_step, 1)));
    const std::uint32_t bottom = sub(add(l.map_y, l.map_h), 1);
    // The map only shrinks, and its width stays. With map_y 60 and map_h 790 the last row is 849,
    // so 23 rows go and h is 767.
    if (limit < bottom) h = std::max<std::uint32_t>(1, sub(l.map_h, sub(bottom, limit)));
  }
  return frame_ratio(l, h);
}

}  // namespace velmor::render
