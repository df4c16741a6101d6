/*
 * Paints a colour bar in a fixed order, later steps over earlier ones: fill, separators, outline,
 * tick marks, labels. The rectangle comes from colorbar_box, the fill from the levels and colours
 * of the state's lookup, and colorbar_ticks supplies the values for both the marks and the labels.
 * A value is placed by its fraction between the first and last level; vertical bars turn that
 * fraction round so that high values are at the top.
 */
#include "velmor/render/chrome/colorbar.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr Rgba default_outline = pack_rgba(0x5a, 0x60, 0x6c, 255);
constexpr Rgba default_separator = pack_rgba(36, 40, 48, 190);

// A step that would put more ticks than this on the bar is not taken: it
// would cost far more than any bar has pixels, or never end.
constexpr double max_step_ticks = 4096.0;

// A packed value of 0 means the style sets no colour; every other value is kept, even one whose
// alpha is 0.
Rgba or_default(Rgba c, Rgba fallback) { return c == 0 ? fallback : c; }

// One pixel of a line colour; opaque colours replace the pixel.
void paint(RgbaCanvas& canvas, std::int64_t x, std::int64_t y, Rgba color) {
  blend_pixel(canvas, saturate_cast<std::int32_t>(x), saturate_cast<std::int32_t>(y), color, alpha_of(color));
}

// Values first, first + step, ... by repeated addition while at most
// `last`; a step too small to move the value ends the list.
std::vector<double> ticks_from(double first, double step, double last) {
  std::vector<double> out;
  for (double v = first; v <= last;) {
    out.push_back(v);
    const double next = v + step;
    if (!(next > v)) break;
    v = next;
  }
  return out;
}

// Needs a range above zero, as it takes a logarithm. A tenth of the range is split into a power of
// ten m and a factor q, and q is rounded to 1, 2, 5 or 10: a range of 60 gives r = 6, m = 1, q = 6
// and a step of 5; a range of 8000 gives m = 100, q = 8 and a step of 1000.
double rounded_step(double range) {
  const double r = range / 10.0;
  const double m = std::pow(10.0, std::floor(std::log10(r)));
  const double q = r / m;
  if (q < 1.5) return m;
  if (q < 3.5) return 2.0 * m;
  if (q < 7.5) return 5.0 * m;
  return 10.0 * m;
}

// Index of the interval of `levels` holding v: (levels <= v) - 1, kept to
// the intervals that exist.
std::size_t interval_of(std::span<const double> levels, double v) {
  // A value on a level belongs to the interval above it, and the last level is put back into the
  // last interval. At least two levels are needed, since levels.size() - 2 is unsigned; both
  // callers make sure of it by requiring b > a.
  const auto count = std::size_t(std::upper_bound(levels.begin(), levels.end(), v) - levels.begin());
  const std::size_t i = count == 0 ? 0 : count - 1;
  return std::min(i, levels.size() - 2);
}

Rgba stepped_color(std::span<const double> levels, std::span<const Rgba> colors, double t) {
  const double a = levels.front(), b = levels.back();
  if (!std::isfinite(a) || !(b > a) || !std::isfinite(b) || colors.empty()) return 0;
  const double v = a + (b - a) * std::clamp(t, 0.0, 1.0);
  return colors[std::min(interval_of(levels, v), colors.size() - 1)];
}

std::uint8_t blend_channel(std::uint8_t c0, std::uint8_t c1, double f) {
  return std::uint8_t(std::clamp(std::round(double(c0) + (double(c1) - double(c0)) * f), 0.0, 255.0));
}

struct BarLabel {
  std::string text;
  std::int64_t pos = 0;  // top y of a vertical bar's label, left x of a horizontal one's
};

// Draws a bar label in the bar's own band, which no other text takes: it is recorded with its
// ink box and never refused (the bar's labels keep apart from each other by their spacing).
void draw_label(RgbaCanvas& canvas, std::string_view text, std::int64_t x, std::int64_t y, std::uint32_t step,
                Rgba color, TextBoxRecord* texts) {
  const std::int32_t tx = saturate_cast<std::int32_t>(x), ty = saturate_cast<std::int32_t>(y);
  if (texts != nullptr)
    if (const std::optional<GlyphBox> ink = text_ink_box(text, tx, ty, step, 1.0f, false))
      texts->take({ink->x0, ink->y0, ink->x1, ink->y1}, TextKind::ColorbarLabel, std::string(text));
  draw_text(canvas, text, tx, ty, color, step, 1.0f, false);
}

void draw_vertical_labels(RgbaCanvas& canvas, const ColorbarBox& box, std::span<const double> ticks, double a, double b,
                          std::uint32_t step, Rgba color, TextBoxRecord* texts) {
  const std::int64_t u = std::max<std::uint32_t>(step, 1);
  const std::int64_t line = std::max<std::uint32_t>(text_line_height(step, 1.0f, false), 1);
  const std::int64_t lo = std::min(std::int64_t(canvas.height) - 1, box.y0);
  if (!(lo < box.y1)) return;
  // The upper bound is never below lo, as std::clamp requires; a bar shorter than one text line
  // gets all its labels at lo, and the thinning then keeps one.
  const std::int64_t hi = std::max(box.y1 - line, lo);
  std::vector<BarLabel> labels;
  for (double v : ticks) {
    const double n = (v - a) / (b - a);
    if (!std::isfinite(n)) continue;
    // With y0 = 50, h = 200 and n = 0.25 the centre is 0.75 * 200 + 50 = 200; a line of 12 then
    // starts at 194.
    const std::int64_t centre = saturate_cast<std::int32_t>(std::round((1.0 - n) * double(box.h) + double(box.y0)));
    labels.push_back({format_label_value(v), std::clamp(centre - line / 2, lo, hi)});
  }
  // Rising values run up the bar, so the labels are put in order from the top; the loop below
  // compares each label only with the last one drawn.
  std::stable_sort(labels.begin(), labels.end(), [](const BarLabel& l, const BarLabel& r) { return l.pos < r.pos; });
  // Six units clear the four-pixel tick marks drawn from the same edge, even at the smallest unit
  // of 1.
  const std::int32_t x = saturate_cast<std::int32_t>(box.x0 + box.w + 6 * u);
  std::optional<std::int64_t> last;
  for (const BarLabel& l : labels) {
    if (last && !(l.pos > *last + line + 2 * u)) continue;
    draw_label(canvas, l.text, x, l.pos, step, color, texts);
    last = l.pos;
  }
}

void draw_horizontal_labels(RgbaCanvas& canvas, const ColorbarBox& box, std::span<const double> ticks, double a,
                            double b, std::uint32_t step, std::uint32_t label_offset, Rgba color,
                            TextBoxRecord* texts) {
  const std::int64_t u = std::max<std::uint32_t>(step, 1);
  const std::int64_t y = std::max<std::int64_t>(box.y0 - std::int64_t(label_offset), 0);
  const std::int64_t start = std::min(std::int64_t(canvas.width) - 1, box.x0);
  const std::int64_t span = box.x1 - start;
  std::optional<std::int64_t> last_right;
  for (double v : ticks) {
    const double n = (v - a) / (b - a);
    if (!std::isfinite(n)) continue;
    const std::string text = format_label_value(v);
    const std::int64_t width = text_width(text, step, 1.0f, false);
    if (width >= span) continue;
    const std::int64_t left = saturate_cast<std::int32_t>(std::trunc(n * double(box.w) + double(box.x0))) - width / 2;
    const std::int64_t x = std::clamp(left, start, std::max(start, box.x1 - width));
    // Ticks rise from left to right, so no sort is needed; a label too near the last one drawn is
    // left out.
    if (last_right && !(x > *last_right + 6 * u)) continue;
    draw_label(canvas, text, x, y, step, color, texts);
    last_right = x + width;
  }
}

}  // namespace

ColorbarBox colorbar_box(const RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                         std::optional<DomainRect> frame_inset) {
  ColorbarBox box{layout.colorbar_x, layout.colorbar_y, layout.colorbar_w, layout.colorbar_h, 0, 0};
  if (state.frame_mode && state.compact_colorbar && frame_inset && !state.layout_style.vertical_colorbar) {
    const std::int64_t left = std::int64_t(layout.map_x) + frame_inset->x0;
    const std::int64_t right = std::int64_t(layout.map_x) + frame_inset->x1;
    const std::int64_t span = right - left;
    // The side margin repeats the layout's own distance from map to bar, but takes at most a
    // quarter of the frame, so at least half of the frame's width is left. A frame 100 wide with a
    // layout margin of 40 gives an inset of 25 and a bar 50 wide.
    const std::int64_t inset =
        std::max<std::int64_t>(std::min(span / 4, std::int64_t(layout.colorbar_x) - std::int64_t(layout.map_x)), 0);
    box.x0 = left + inset;
    box.w = std::max<std::int64_t>(span - 2 * inset, 1);
    // The bar may move up to the frame but never below its place in the layout; label_band leaves
    // room for the labels, which are drawn that far above the bar.
    box.y0 = std::min(std::int64_t(layout.colorbar_y),
                      std::int64_t(layout.map_y) + frame_inset->y1 + std::int64_t(layout.label_band) + 8);
  }
  // Only the ends are cut to the canvas. w and h stay whole, so a bar that runs off the edge shows
  // part of its scale instead of squeezing all of it into view.
  box.x1 = std::min(std::int64_t(canvas.width), box.x0 + box.w);
  box.y1 = std::min(std::int64_t(canvas.height), box.y0 + box.h);
  return box;
}

Rgba colorbar_sample(std::span<const double> levels, std::span<const Rgba> colors, double t) {
  if (levels.empty() || colors.empty()) return 0;
  const double a = levels.front(), b = levels.back();
  if (!std::isfinite(a) || !std::isfinite(b) || !(b > a)) return 0;
  if (colors.size() == 1) return colors[0];
  const double v = a + (b - a) * std::clamp(t, 0.0, 1.0);
  if (v <= a) return colors.front();
  if (v >= b) return colors.back();
  const std::size_t n = colors.size();
  // Levels 0, 10, 30 with t = 0.5 give v = 15, interval 1 and f = 0.25, a quarter of the way from
  // the second colour to the third.
  const std::size_t i = interval_of(levels, v);
  const double lo = levels[i], hi = levels[i + 1];
  const double f = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
  // With one colour per interval, i + 1 runs past the list in the last interval, so both ends are
  // the last colour and that interval is flat.
  const Rgba c0 = colors[std::min(i, n - 1)], c1 = colors[std::min(i + 1, n - 1)];
  return pack_rgba(blend_channel(red_of(c0), red_of(c1), f), blend_channel(green_of(c0), green_of(c1), f),
                   blend_channel(blue_of(c0), blue_of(c1), f), blend_channel(alpha_of(c0), alpha_of(c1), f));
}

std::vector<double> colorbar_ticks(std::span<const double> levels, std::optional<double> tick_step) {
  if (levels.empty()) return {};
  const double a = levels.front(), b = levels.back();
  // A step that is not a positive number, or would crowd the bar beyond
  // reason, falls back to the rounded step.
  if (tick_step && *tick_step > 0.0 && std::isfinite(*tick_step) && !((b - a) / *tick_step > max_step_ticks))
    return ticks_from(a, *tick_step, b + 0.01 * *tick_step);
  if (b - a <= 0.0) return {a};
  const double step = rounded_step(b - a);
  // Starts at the first multiple of the step: levels from 3 to 63 have a step of 5 and ticks 5,
  // 10, ... 60. The slack of a hundredth of a step keeps a last tick that repeated addition has
  // pushed just past b.
  return ticks_from(std::ceil(a / step) * step, step, b + 0.01 * step);
}

void draw_colorbar(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                   std::optional<DomainRect> frame_inset, TextBoxRecord* texts) {
  const ColorLookup& lookup = state.color_lookup;
  const std::span<const double> levels = lookup.bar_levels.size() >= 2 ? lookup.bar_levels : lookup.fill_levels;
  const std::span<const Rgba> colors = lookup.bar_colors.empty() ? lookup.fill_colors : lookup.bar_colors;
  if (levels.size() < 2) return;

  const LayoutStyle& style = state.layout_style;
  const bool vertical = style.vertical_colorbar;
  const ColorbarBox box = colorbar_box(canvas, layout, state, frame_inset);
  const double a = levels.front(), b = levels.back();

  // Fill: one colour per line across the bar, written as it is.
  const auto color_at = [&](double t) {
    return state.continuous_colorbar ? colorbar_sample(levels, colors, t) : stepped_color(levels, colors, t);
  };
  // A negative start would wrap in the unsigned pixel coordinates, so it is cut here; the
  // fractions below still count from the uncut box.
  const std::int64_t fx0 = std::max<std::int64_t>(box.x0, 0), fy0 = std::max<std::int64_t>(box.y0, 0);
  if (vertical) {
    const double h = box.h == 0 ? 1.0 : double(box.h);
    for (std::int64_t row = fy0; row < box.y1; ++row) {
      // Sampled at the pixel's centre: with h = 100 the top row has t = 0.995 and the bottom row
      // 0.005.
      const Rgba c = color_at(1.0 - (double(row - box.y0) + 0.5) / h);
      for (std::int64_t x = fx0; x < box.x1; ++x) canvas.set_pixel(std::uint32_t(x), std::uint32_t(row), c);
    }
  } else {
    const double w = box.w == 0 ? 1.0 : double(box.w);
    for (std::int64_t col = fx0; col < box.x1; ++col) {
      const Rgba c = color_at((double(col - box.x0) + 0.5) / w);
      for (std::int64_t y = fy0; y < box.y1; ++y) canvas.set_pixel(std::uint32_t(col), std::uint32_t(y), c);
    }
  }

  // Separators at the interior level edges of a stepped bar.
  if (!state.continuous_colorbar && levels.size() > 2 && std::isfinite(a) && b > a) {
    const Rgba sep = or_default(style.colorbar_separator_color, default_separator);
    // The first and last levels are left out because the outline runs there.
    for (std::size_t k = 1; k + 1 < levels.size(); ++k) {
      const double n = std::clamp((levels[k] - a) / (b - a), 0.0, 1.0);
      if (vertical) {
        const std::int64_t row = box.y0 + std::int64_t(std::round((1.0 - n) * double(box.h)));
        for (std::int64_t x = box.x0 + 1; x <= box.x1 - 2; ++x) paint(canvas, x, row, sep);
      } else {
        const std::int64_t col = box.x0 + std::int64_t(std::round(n * double(box.w)));
        for (std::int64_t y = box.y0 + 1; y <= box.y1 - 2; ++y) paint(canvas, col, y, sep);
      }
    }
  }

  // Outline.
  const Rgba outline = or_default(style.colorbar_outline_color, default_outline);
  // The right and bottom lines follow the cut ends x1 and y1, so a bar cut by the canvas is still
  // closed at the canvas edge.
  for (std::int64_t x = box.x0; x < box.x1; ++x) {
    paint(canvas, x, box.y0, outline);
    paint(canvas, x, box.y1 - 1, outline);
  }
  for (std::int64_t y = box.y0; y < box.y1; ++y) {
    paint(canvas, box.x0, y, outline);
    paint(canvas, box.x1 - 1, y, outline);
  }

  const std::vector<double> ticks = colorbar_ticks(levels, state.tick_step);
  if (b > a) {
    const Rgba tick = or_default(style.colorbar_tick_color, default_outline);
    for (double v : ticks) {
      const double n = (v - a) / (b - a);
      if (!(n >= 0.0 && n <= 1.0)) continue;
      if (vertical) {
        const std::int64_t row = box.y0 + std::int64_t(std::round((1.0 - n) * double(box.h)));
        for (std::int64_t k = 0; k < 4; ++k) paint(canvas, box.x0 + box.w + k, row, tick);
      } else if (box.y0 > 3) {
        const std::int64_t col = box.x0 + std::int64_t(std::round(n * double(box.w)));
        for (std::int64_t k = 1; k <= 3; ++k) paint(canvas, col, box.y0 - k, tick);
      }
    }
  }

  const std::uint32_t step = layout.text_step;
  if (vertical)
    draw_vertical_labels(canvas, box, ticks, a, b, step, style.colorbar_label_color, texts);
  else
    draw_horizontal_labels(canvas, box, ticks, a, b, step, layout.label_band, style.colorbar_label_color, texts);
}

}  // namespace velmor::render
