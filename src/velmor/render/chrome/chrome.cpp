#include "velmor/render/chrome/chrome.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/text.hpp"
#include "velmor/render/chrome/colorbar.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

// Where the texts go: the span's left and right ends and the two rows.
struct TextSpan {
  std::int64_t left = 0, right = 0;
  std::int64_t title_y = 0, subtitle_y = 0;
  std::int64_t width() const { return std::max<std::int64_t>(right - left, 1); }
};

TextSpan text_span(const MapLayout& layout, const MapRenderState& state, std::optional<DomainRect> inset) {
  const std::int64_t u = std::max<std::uint32_t>(layout.text_step, 1);
  if (inset && state.frame_mode && state.frame_mode->fit_chrome) {
    const std::int64_t top = std::int64_t(layout.map_y) + inset->y0;
    const std::int64_t subtitle =
        std::max<std::int64_t>(top - (text_line_height(layout.text_step, 1.0f, false) + 5 * u), 0);
    const std::int64_t title =
        std::max<std::int64_t>(subtitle - (text_line_height(layout.text_step, 1.0f, true) + 2 * u), 0);
    return {std::int64_t(layout.map_x) + inset->x0, std::int64_t(layout.map_x) + inset->x1, title, subtitle};
  }
  return {layout.map_x, std::int64_t(layout.map_x) + layout.map_w, layout.title_y, layout.subtitle_y};
}

// A text present and not only white space, trimmed.
std::optional<std::string_view> shown(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = core::trim_unicode_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::uint32_t fit_width(std::int64_t w) { return std::uint32_t(std::clamp<std::int64_t>(w, 1, UINT32_MAX)); }

// The chrome's texts stand in their own slots, which nothing else of the map takes, so they are
// drawn whatever the record holds; the record keeps their ink boxes, so that what a map says
// can be read back from it.
void draw_at(RgbaCanvas& canvas, std::string_view text, std::int64_t x, std::int64_t y, Rgba color, std::uint32_t step,
             bool bold, TextKind kind, TextBoxRecord* texts) {
  const std::int32_t tx = saturate_cast<std::int32_t>(x), ty = saturate_cast<std::int32_t>(y);
  if (texts != nullptr)
    if (const std::optional<GlyphBox> ink = text_ink_box(text, tx, ty, step, 1.0f, bold))
      texts->take({ink->x0, ink->y0, ink->x1, ink->y1}, kind, std::string(text));
  draw_text(canvas, text, tx, ty, color, step, 1.0f, bold);
}

void draw_right_aligned(RgbaCanvas& canvas, std::string_view text, std::int64_t right, std::int64_t y, Rgba color,
                        std::uint32_t step, TextBoxRecord* texts) {
  draw_at(canvas, text, right - std::int64_t(text_width(text, step, 1.0f, false)), y, color, step, false,
          TextKind::Subtitle, texts);
}

// Whether every text stands whole; the texts are drawn only when `draw` is set.
bool draw_joined_titles(RgbaCanvas& canvas, const TextSpan& span, const MapRenderState& state, std::uint32_t step,
                        TextBoxRecord* texts, bool draw) {
  const LayoutStyle& style = state.layout_style;
  const std::uint32_t w = fit_width(span.width());
  std::vector<std::string_view> parts;
  for (const auto* text : {&state.subtitle_left, &state.subtitle_center, &state.subtitle_right})
    if (const auto t = shown(*text)) parts.push_back(*t);
  const auto join = [](std::span<const std::string_view> list) {
    std::string out;
    for (const std::string_view t : list) {
      if (!out.empty()) out += " | ";
      out += t;
    }
    return out;
  };
  bool whole = true;
  if (state.title) {
    const std::string title = fit_text_to_width(*state.title, w, step, true);
    whole = title == *state.title;
    if (draw) draw_at(canvas, title, span.left, span.title_y, style.title_color, step, true, TextKind::Title, texts);
  }
  if (parts.empty()) return whole;
  std::string joined = join(parts);
  const std::string all = joined;
  if (text_width(joined, step, 1.0f, false) > w && parts.size() > 1) {
    // Too long for the row: the last part (the source line) is kept whole when it takes at most
    // half the row, and the parts before it are shortened with "..." in front of it.
    const std::string last = " | " + std::string(parts.back());
    const std::uint32_t last_w = text_width(last, step, 1.0f, false);
    if (2 * std::uint64_t(last_w) <= w)
      joined = fit_text_to_width(join(std::span(parts).first(parts.size() - 1)), w - last_w, step, false) + last;
  }
  joined = fit_text_to_width(joined, w, step, false);
  if (draw) draw_right_aligned(canvas, joined, span.right, span.subtitle_y, style.subtitle_color, step, texts);
  return whole && joined == all;
}

// A run line without its model name: "Init ... | F006 | Valid ... | HRRR" less its last part,
// when the part before that names the valid time; none for any other line.
std::optional<std::string_view> without_model_name(std::string_view line) {
  const std::size_t cut = line.rfind(" | ");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, cut);
  const std::size_t before = head.rfind(" | ");
  const std::string_view part = before == std::string_view::npos ? head : head.substr(before + 3);
  if (!part.starts_with("Valid ")) return std::nullopt;
  return head;
}

// The subtitle row's texts as they are drawn, and whether the right one moved up to the title row.
struct OperationalRow {
  std::string left, centre, right;
  bool right_on_title_row = false, centre_on_title_row = false;
};

// With a left and a right subtitle the left one (the run and valid-time line) takes the room
// the others leave, and one rule holds in every lane: nothing is shortened while a row has room
// for it. The texts stand whole on the subtitle row when they fit there; else the source on the
// right moves up, whole, to the title row's right end, into the room the whole title (`title_w`
// wide, 0 for none) leaves, and the centre stays beside the run line, or goes up between the
// title and the source where only there it stands whole; only when no row has room for them
// whole is the run line's model name dropped, then the centre cut (in the row that leaves it the
// more room). A source too long for the title row's free end is shortened as before: the source
// and the centre down to a quarter of the row each on the subtitle row, then the model name
// dropped, then the source moves up cut to half the row, when the title leaves a quarter of it.
// Only a run line wider than the whole row is cut. The texts keep six line units between
// neighbours (three each side of the centre).
// The room a title `title_w` wide (0 for none) leaves at the right end of its row.
std::int64_t above_title(std::int64_t title_w, std::int64_t w, std::int64_t gap) {
  return w - (title_w > 0 ? title_w + gap : 0);
}

OperationalRow fit_operational_row(std::string_view left, std::optional<std::string_view> centre,
                                   std::string_view right, std::int64_t w, std::int64_t s, std::int64_t title_w,
                                   std::uint32_t step) {
  const std::int64_t gap = 6 * std::int64_t(std::max<std::uint32_t>(step, 1));
  const auto width = [&](std::string_view t) { return std::int64_t(text_width(t, step, 1.0f, false)); };
  const auto fit = [&](std::string_view t, std::int64_t room) {
    return fit_text_to_width(t, fit_width(room), step, false);
  };
  const std::int64_t rw = width(right), cw = centre ? width(*centre) : 0;
  const std::int64_t rf = std::min(rw, s / 4), cf = std::min(cw, s / 4);
  OperationalRow row;
  // The centre and the right fitted to what the left leaves: the right is shortened before the centre.
  const auto share = [&](std::string_view l) {
    row.left = fit(l, w - gap - rf - cf);
    const std::int64_t room = w - gap - width(row.left);
    if (!centre) {
      row.right = fit(right, room);
    } else if (rf + cw <= room) {
      row.centre = std::string(*centre);
      row.right = fit(right, room - cw);
    } else {
      row.right = fit(right, rf);
      row.centre = fit(*centre, room - rf);
    }
  };
  const std::int64_t lw = width(left);
  if (lw + rw + cw + gap <= w) {
    share(left);
    return row;
  }
  const std::optional<std::string_view> head = without_model_name(left);
  const std::int64_t free_end = above_title(title_w, w, gap);
  if (rw <= free_end) {
    // The source up whole; the run line keeps the subtitle row, whole unless wider than it.
    row.right_on_title_row = true;
    row.right = std::string(right);
    if (!centre) {
      row.left = fit(lw <= w || !head ? left : *head, w);
      return row;
    }
    const std::int64_t up = free_end - rw - gap;
    if (lw + cw + gap <= w) {
      row.left = std::string(left);
      row.centre = std::string(*centre);
    } else if (cw <= up && lw <= w) {
      row.left = std::string(left);
      row.centre = std::string(*centre);
      row.centre_on_title_row = true;
    } else if (head && width(*head) + cw + gap <= w) {
      row.left = std::string(*head);
      row.centre = std::string(*centre);
    } else {
      row.left = fit(lw <= w || !head ? left : *head, w);
      const std::int64_t room = w - gap - width(row.left);
      row.centre_on_title_row = up > room;
      row.centre = fit(*centre, std::max(room, up));
    }
    return row;
  }
  if (lw + rf + cf + gap <= w) {
    share(left);
    return row;
  }
  if (head && width(*head) + rf + cf + gap <= w) {
    share(*head);
    return row;
  }
  const std::int64_t above = free_end;
  if (above < rf) {
    share(head ? *head : left);
    return row;
  }
  // The source goes up to the title row; the subtitle row holds the run line, and the centre
  // where the run line leaves it a quarter of the row, else the centre goes up too, between
  // the title and the source, where that leaves it more room.
  row.right_on_title_row = true;
  row.right = fit(right, std::min(above, w / 2));
  row.left = fit(lw <= w || !head ? left : *head, w);
  if (!centre) return row;
  const std::int64_t room = w - gap - width(row.left), up = above - width(row.right) - gap;
  row.centre_on_title_row = room < cf && up > room;
  row.centre = fit(*centre, row.centre_on_title_row ? up : room);
  return row;
}

// Whether every text stands whole; the texts are drawn only when `draw` is set.
bool draw_operational_titles(RgbaCanvas& canvas, const TextSpan& span, const MapRenderState& state, std::uint32_t step,
                             TextBoxRecord* texts, bool draw) {
  const LayoutStyle& style = state.layout_style;
  const std::int64_t w = span.width();
  const std::int64_t s = std::max<std::int64_t>(w - 18 * std::int64_t(step), 0);
  const auto left = shown(state.subtitle_left), centre = shown(state.subtitle_center),
             right = shown(state.subtitle_right);
  const Rgba color = style.subtitle_color;
  OperationalRow row;
  if (left && right) {
    const std::int64_t title_w =
        shown(state.title) ? std::int64_t(text_width(*state.title, step, 1.0f, true)) : std::int64_t(0);
    row = fit_operational_row(*left, centre, *right, w, s, title_w, step);
  } else {
    if (left) row.left = fit_text_to_width(*left, fit_width(s), step, false);
    if (right) row.right = fit_text_to_width(*right, fit_width(s), step, false);
    if (centre) row.centre = std::string(*centre);
  }
  const std::int64_t u = std::max<std::uint32_t>(step, 1);
  const auto width_of = [&](std::string_view t) { return std::int64_t(text_width(t, step, 1.0f, false)); };
  const std::int64_t right_w = right ? width_of(row.right) : 0;
  bool whole = true;
  std::int64_t title_end = span.left;
  if (shown(state.title)) {
    // A source (and a centre) moved up to the title row keep their room at the row's right.
    std::int64_t room = w;
    if (row.right_on_title_row) room -= right_w + 6 * u;
    if (row.centre_on_title_row) room -= width_of(row.centre) + 6 * u;
    const std::string title = fit_text_to_width(*state.title, fit_width(room), step, true);
    whole = title == *state.title;
    title_end = span.left + std::int64_t(text_width(title, step, 1.0f, true));
    if (draw) draw_at(canvas, title, span.left, span.title_y, style.title_color, step, true, TextKind::Title, texts);
  }
  std::int64_t left_end = span.left;
  if (left) {
    whole = whole && row.left == *left;
    left_end = span.left + width_of(row.left);
    if (draw) draw_at(canvas, row.left, span.left, span.subtitle_y, color, step, false, TextKind::Subtitle, texts);
  }
  if (right) {
    whole = whole && row.right == *right;
    if (draw)
      draw_right_aligned(canvas, row.right, span.right, row.right_on_title_row ? span.title_y : span.subtitle_y, color,
                         step, texts);
  }
  if (centre) {
    // Centred, and shortened to the room left between the texts beside it on its row (three
    // line units kept from each) rather than laid over them; a centre that does not fit there
    // stands in the middle of the room the others leave.
    const bool up = row.centre_on_title_row;
    const bool before = up ? shown(state.title).has_value() : left.has_value();
    const bool after = right && row.right_on_title_row == up;
    const std::int64_t centre_x = span.left + w / 2;
    const std::int64_t gap = 3 * u;
    const std::int64_t from = (up ? title_end : left_end) + (before ? gap : 0);
    const std::int64_t to = (after ? span.right - right_w : span.right) - (after ? gap : 0);
    std::int64_t room = s;
    if (before || after) room = std::min(room, 2 * std::min(centre_x - from, to - centre_x));
    std::string text = fit_text_to_width(row.centre, fit_width(room), step, false);
    std::int64_t x = centre_x - width_of(text) / 2;
    if (left && right && (text != row.centre || x < from || x + width_of(text) > to) && to - from > room) {
      text = fit_text_to_width(row.centre, fit_width(to - from), step, false);
      x = from + (to - from - width_of(text)) / 2;
    }
    // Where not even "..." has room the centre is left out rather than laid over a text.
    const bool stands = !(left && right) || width_of(text) <= to - from;
    whole = whole && stands && text == *centre;
    if (draw && stands)
      draw_at(canvas, text, x, up ? span.title_y : span.subtitle_y, color, step, false, TextKind::Subtitle, texts);
  }
  return whole;
}

// A one-pixel rectangle round the map, cut to the canvas. A translucent
// border colour is blended, so the canvas stays opaque.
void draw_border(RgbaCanvas& canvas, const MapLayout& layout, Rgba color) {
  const std::int64_t x0 = layout.map_x, y0 = layout.map_y;
  const std::int64_t x1 = x0 + std::int64_t(layout.map_w) - 1, y1 = y0 + std::int64_t(layout.map_h) - 1;
  const std::int64_t cw = canvas.width, ch = canvas.height;
  const auto paint = [&](std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < cw && y < ch)
      blend_pixel(canvas, std::int32_t(x), std::int32_t(y), color, alpha_of(color));
  };
  for (std::int64_t x = x0; x <= std::min(x1, cw - 1); ++x) {
    paint(x, y0);
    if (y1 != y0) paint(x, y1);
  }
  for (std::int64_t y = y0 + 1; y <= std::min(y1 - 1, ch - 1); ++y) {
    paint(x0, y);
    if (x1 != x0) paint(x1, y);
  }
}

struct FrameLine {
  Rgba color = 0;
  std::uint32_t width = 1;
};

FrameLine frame_line(const MapRenderState& state) {
  const std::uint32_t w = state.frame_line_width;
  switch (style_family(state.layout_style.plot_style)) {
    case StyleFamily::Baseline:
      return {state.frame_line_color, std::max<std::uint32_t>(w, 1)};
    case StyleFamily::Clean:
      return {pack_rgba(0x12, 0x18, 0x20, 235), w < 2 ? 1u : w <= 4 ? 2u : w};
    case StyleFamily::Operational:
      return {pack_rgba(0, 0, 0, 255), w < 2 ? 1u : 2u};
  }
  return {};
}

void draw_inset_frame(RgbaCanvas& canvas, const MapLayout& layout, const DomainRect& inset, FrameLine line) {
  const double left = double(layout.map_x) + inset.x0, right = double(layout.map_x) + inset.x1;
  const double top = double(layout.map_y) + inset.y0, bottom = double(layout.map_y) + inset.y1;
  draw_line_segment(canvas, left, top, right, top, line.color, line.width);
  draw_line_segment(canvas, right, top, right, bottom, line.color, line.width);
  draw_line_segment(canvas, right, bottom, left, bottom, line.color, line.width);
  draw_line_segment(canvas, left, bottom, left, top, line.color, line.width);
}

}  // namespace

ChromeTiming draw_map_chrome(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                             std::optional<DomainRect> frame_inset, bool coverage_border, TextBoxRecord* texts) {
  const Clock::time_point start = Clock::now();
  ChromeTiming timing;
  const LayoutStyle& style = state.layout_style;
  TextSpan span = text_span(layout, state, frame_inset);
  const bool operational = style_family(style.plot_style) == StyleFamily::Operational;
  const auto titles = [&](const TextSpan& in, bool draw) {
    return operational ? draw_operational_titles(canvas, in, state, layout.text_step, texts, draw)
                       : draw_joined_titles(canvas, in, state, layout.text_step, texts, draw);
  };
  // The header's rows reach over the column of a colour bar beside the map, which nothing above
  // the bar takes: texts the span over the map would cut stand there whole, right-aligned at the
  // canvas's side margin. Texts that fit over the map stay where they were.
  if (state.colorbar && style.vertical_colorbar) {
    TextSpan wide = span;
    wide.right = std::max<std::int64_t>(span.right, std::int64_t(canvas.width) - std::int64_t(layout.map_x));
    if (wide.right > span.right && !titles(span, false)) span = wide;
  }
  titles(span, true);

  if (style.draw_map_border && !(coverage_border && !state.frame_mode))
    draw_border(canvas, layout, style.map_border_color);
  if (frame_inset && state.frame_mode) draw_inset_frame(canvas, layout, *frame_inset, frame_line(state));
  timing.chrome_ms = elapsed_ms(start);

  const Clock::time_point bar = Clock::now();
  if (state.colorbar) draw_colorbar(canvas, layout, state, frame_inset, texts);
  timing.colorbar_ms = elapsed_ms(bar);
  return timing;
}

}  // namespace velmor::render
