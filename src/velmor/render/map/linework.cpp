#include "velmor/render/map/linework.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velmor/core/text.hpp"
#include "velmor/render/color/color.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr double frame_margin = 0.1;

double last_pixel(std::uint32_t size) { return size > 0 ? double(size - 1) : 0.0; }

// One run of a line to draw: canvas points [begin, end) of the collection.
struct LineRun {
  std::size_t begin = 0, end = 0;
  Rgba color = 0;
  std::uint32_t width = 1;
};

// How prominent a place label is drawn, most prominent first.
struct RankFactors {
  float text_scale, halo_alpha, dot_radius, dot_text_alpha, outline_halo_width, offset;
};
constexpr RankFactors rank_factors[3] = {
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    {0.9f, 0.78f, 0.82f, 0.84f, 0.75f, 0.92f},
    {0.82f, 0.62f, 0.68f, 0.72f, 0.5f, 0.85f},
};

Rgba scale_alpha(Rgba c, float factor) {
  const double a = std::clamp(std::round(double(alpha_of(c)) * double(factor)), 0.0, 255.0);
  return (c & 0x00FFFFFFu) | (Rgba(a) << 24);
}

// 0 stays 0 (nothing drawn); anything else stays at least 1.
std::uint32_t scale_length(std::uint32_t n, float factor) {
  if (n == 0) return 0;
  return std::max<std::uint32_t>(saturate_cast<std::uint32_t>(std::round(double(n) * double(factor))), 1);
}

std::int64_t round_to_i64(double v) { return saturate_cast<std::int64_t>(std::round(v)); }

// The text's top-left corner for a reference point (x, y) and an anchor.
std::pair<std::int64_t, std::int64_t> anchored(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                                               std::uint8_t anchor) {
  switch (anchor) {
    case 1:
      return {x - w, y - h / 2};
    case 2:
      return {x, y - h / 2};
    case 3:
      return {x - w / 2, y - h};
    case 4:
      return {x - w / 2, y};
    case 5:
      return {x - w, y - h};
    case 6:
      return {x, y - h};
    case 7:
      return {x - w, y};
    case 8:
      return {x, y};
    default:
      return {x - w / 2, y - h / 2};
  }
}

}  // namespace

FramePlacement::FramePlacement(const ProjectedExtent& extent, const MapLayout& layout)
    : extent_(extent),
      usable_(std::abs(extent.x_max - extent.x_min) >= 1e-12 && std::abs(extent.y_max - extent.y_min) >= 1e-12),
      last_x_(last_pixel(layout.map_w)),
      last_y_(last_pixel(layout.map_h)),
      origin_x_(double(layout.map_x)),
      origin_y_(double(layout.map_y)) {}

std::optional<FramePoint> FramePlacement::place(double x, double y) const {
  if (!usable_) return std::nullopt;
  const double u = (x - extent_.x_min) / (extent_.x_max - extent_.x_min);
  const double v = 1.0 - (y - extent_.y_min) / (extent_.y_max - extent_.y_min);
  if (!(u >= -frame_margin && u <= 1.0 + frame_margin && v >= -frame_margin && v <= 1.0 + frame_margin))
    return std::nullopt;
  return FramePoint{u * last_x_, v * last_y_};
}

FramePoint FramePlacement::clamped_to_canvas(FramePoint p) const {
  return to_canvas({std::clamp(p.x, 0.0, last_x_), std::clamp(p.y, 0.0, last_y_)});
}

void draw_linework(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                   std::span<const LineOverlay> overlays, const LayoutStyle& style, const RgbaCanvas* clip) {
  const FramePlacement frame(extent, layout);
  std::vector<FramePoint> points;  // canvas positions of every run
  std::vector<LineRun> runs;
  for (const LineOverlay& overlay : overlays) {
    const LineStyle look = linework_style(style, overlay.role, overlay.color, overlay.width);
    if (!look.visible) continue;
    std::size_t run_begin = points.size();
    auto end_run = [&] {
      if (points.size() - run_begin >= 2) {
        runs.push_back({run_begin, points.size(), look.color, look.width});
      } else {
        points.resize(run_begin);
      }
      run_begin = points.size();
    };
    // The last point looked at inside the margin, taken or not.
    std::optional<FramePoint> previous;
    for (const auto& [x, y] : overlay.points) {
      const std::optional<FramePoint> p = frame.place(x, y);
      if (!p) {
        end_run();
        previous.reset();
        continue;
      }
      bool passes = clip_mask_allows(clip, p->x, p->y);
      // A step from a point inside the margin also passes when the mask
      // lets through the previous point or a quarter, half or three
      // quarters of the way, so a line crossing a narrow gap in the mask
      // is not cut by sampling its ends alone.
      if (!passes && previous) {
        for (double t : {0.0, 0.25, 0.5, 0.75}) {
          if (clip_mask_allows(clip, previous->x + t * (p->x - previous->x), previous->y + t * (p->y - previous->y))) {
            passes = true;
            break;
          }
        }
      }
      previous = p;
      if (!passes) {
        end_run();
        continue;
      }
      points.push_back(frame.to_canvas(*p));
    }
    end_run();
  }
  for (const LineRun& run : runs)
    for (std::size_t i = run.begin; i + 1 < run.end; ++i)
      draw_line_segment(canvas, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, run.color, run.width);
}

void draw_point_markers(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                        std::span<const PointMarker> markers, const RgbaCanvas* clip) {
  const FramePlacement frame(extent, layout);
  // The shape of a marker in one colour and stroke width; the round caps of a
  // wider stroke reach past the shape's ends by as much as its sides.
  const auto draw = [&](const PointMarker& m, bool outline) {
    const std::optional<FramePoint> p = frame.place(m.x, m.y);
    if (!p || !clip_mask_allows(clip, p->x, p->y)) return;
    const auto [px, py] = frame.clamped_to_canvas(*p);
    if (!std::isfinite(px) || !std::isfinite(py)) return;
    const double r = double(std::max<std::uint32_t>(m.radius, 1));
    const std::uint32_t w = std::max<std::uint32_t>(m.line_width, 1) + (outline ? 2 * m.outline_width : 0);
    const Rgba color = outline ? m.outline : m.color;
    if (m.shape == marker_circle) {
      stroke_circle(canvas, px, py, r, color, w);
    } else if (m.shape == marker_plus) {
      draw_line_segment(canvas, px - r, py, px + r, py, color, w);
      draw_line_segment(canvas, px, py - r, px, py + r, color, w);
    } else {
      const double d = r / std::sqrt(2.0);
      draw_line_segment(canvas, px - d, py - d, px + d, py + d, color, w);
      draw_line_segment(canvas, px - d, py + d, px + d, py - d, color, w);
    }
  };
  // Every outline goes under every marker: in a dense cluster the rims frame
  // the cluster instead of covering the markers drawn before them.
  for (const PointMarker& m : markers)
    if (m.outline_width != 0 && alpha_of(m.outline) != 0) draw(m, true);
  for (const PointMarker& m : markers) draw(m, false);
}

namespace {

bool boxes_meet(const PlaceLabelBox& a, const PlaceLabelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The side of the dot an anchor puts the text on: -1 left or above, +1 right
// or below, 0 centred.
struct AnchorSide {
  int h = 0, v = 0;
};
AnchorSide anchor_side(std::uint8_t anchor) {
  constexpr AnchorSide sides[9] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  return anchor < 9 ? sides[anchor] : sides[0];
}

// The label's own anchor, then the positions beside the dot: the other
// horizontal side first, then the other vertical side, then both, then
// level with the dot on either side.
std::vector<std::uint8_t> candidate_anchors(std::uint8_t own) {
  const AnchorSide o = anchor_side(own);
  std::vector<std::uint8_t> out{6, 8, 5, 7, 2, 1};
  const auto cost = [&](std::uint8_t a) {
    const AnchorSide s = anchor_side(a);
    return (s.v == 0 ? 4 : 0) + (s.v != o.v ? 2 : 0) + (s.h != o.h ? 1 : 0);
  };
  std::stable_sort(out.begin(), out.end(), [&](std::uint8_t a, std::uint8_t b) { return cost(a) < cost(b); });
  std::erase(out, own);
  out.insert(out.begin(), own);
  return out;
}

// The square a dot (with its ring) covers, grown by `grow` pixels.
PlaceLabelBox dot_box(std::int64_t x, std::int64_t y, std::int64_t reach, std::int64_t grow) {
  return {x - reach - grow, y - reach - grow, x + reach + grow + 1, y + reach + grow + 1};
}

}  // namespace

std::vector<PlacedPlaceLabel> place_place_labels(const MapLayout& layout, const ProjectedExtent& extent,
                                                 std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                                                 std::optional<DomainRect> domain_rect, TextBoxRecord* texts,
                                                 std::span<const InkShape> barbs, std::uint32_t frame_line_width) {
  const FramePlacement frame(extent, layout);
  const RenderFonts& fonts = render_fonts();
  std::int64_t left = layout.map_x, top = layout.map_y;
  std::int64_t right = left + std::int64_t(layout.map_w) - 1, bottom = top + std::int64_t(layout.map_h) - 1;
  if (domain_rect) {
    right = left + domain_rect->x1;
    bottom = top + domain_rect->y1;
    left += domain_rect->x0;
    top += domain_rect->y0;
  }
  // A dot or a name stands clear of the line drawn round the frame (the inset frame's, as wide
  // as asked at most, or the map's one-pixel border) and of its soft edge: one that would cross
  // it is moved inside or left out.
  const std::int64_t edge = (domain_rect ? std::int64_t(std::max<std::uint32_t>(frame_line_width, 1)) : 1) + 1;
  left += edge;
  top += edge;
  right -= edge;
  bottom -= edge;
  const std::int64_t rect_w = right - left + 1;
  const std::int64_t rect_h = bottom - top + 1;
  if (rect_w <= 0 || rect_h <= 0) return {};

  // Without a canvas's record the places keep off each other alone.
  TextBoxRecord own_record;
  TextBoxRecord& record = texts != nullptr ? *texts : own_record;
  // Where a label's dot stands and how far it reaches; none off the margin or the mask.
  const auto site = [&](std::size_t i) -> std::optional<PlacedPlaceLabel> {
    const PlaceLabel& label = labels[i];
    const std::optional<FramePoint> p = frame.place(label.x, label.y);
    if (!p || !clip_mask_allows(clip, p->x, p->y)) return std::nullopt;
    PlacedPlaceLabel placed;
    placed.index = i;
    placed.dot = frame.clamped_to_canvas(*p);
    // Ranks past the table draw as the least prominent.
    const RankFactors& f = rank_factors[std::min<std::uint8_t>(label.rank, 2)];
    placed.dot_radius = scale_length(label.dot_radius, f.dot_radius);
    const std::uint32_t ring = placed.dot_radius == 0 ? 0 : scale_length(label.dot_outline_width, f.outline_halo_width);
    placed.dot_reach = std::int64_t(placed.dot_radius) + (ring + 1) / 2 + 1;
    // The whole dot inside the frame's line and on the data, or no place: a dot half cut by
    // the frame or by the clearing off the data marks no place.
    const std::int64_t px = round_to_i64(placed.dot.x), py = round_to_i64(placed.dot.y);
    const std::int64_t r = placed.dot_radius == 0 ? 0 : placed.dot_reach;
    if (px - r < left || px + r > right || py - r < top || py + r > bottom) return std::nullopt;
    if (!clip_mask_covers(clip, px - r - layout.map_x, py - r - layout.map_y, px + r - layout.map_x,
                          py + r - layout.map_y))
      return std::nullopt;
    return placed;
  };
  // The dots of the places still to come, held for them: a name keeps off them too, so that a
  // city's name does not take the room of a later city's dot. A dot under a text taken before,
  // or on an earlier one, holds nothing (that place is named beside its mark or left out).
  std::vector<std::optional<TextBox>> waiting(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::optional<PlacedPlaceLabel> at = site(i);
    if (!at || at->dot_radius == 0 || !labels[i].text || core::trim_unicode_space(*labels[i].text).empty()) continue;
    const PlaceLabelBox b = dot_box(round_to_i64(at->dot.x), round_to_i64(at->dot.y), at->dot_reach, 0);
    const TextBox box{b.x0, b.y0, b.x1, b.y1};
    if (!record.is_clear(box) || std::any_of(waiting.begin(), waiting.begin() + std::ptrdiff_t(i),
                                             [&](const std::optional<TextBox>& w) { return w && w->meets(box); }))
      continue;
    waiting[i] = box;
  }
  // A name keeps off the held dots of the places as prominent as its own (by size class): a
  // lesser place's dot gives way to a metro's name, and that place is left out.
  const auto on_a_waiting_dot = [&](const TextBox& box, std::uint8_t rank) {
    for (std::size_t j = 0; j < labels.size(); ++j)
      if (waiting[j] && labels[j].rank <= rank && waiting[j]->meets(box)) return true;
    return false;
  };
  std::vector<PlacedPlaceLabel> out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const PlaceLabel& label = labels[i];
    waiting[i].reset();
    std::optional<PlacedPlaceLabel> at = site(i);
    if (!at) continue;
    PlacedPlaceLabel placed = std::move(*at);
    const RankFactors& f = rank_factors[std::min<std::uint8_t>(label.rank, 2)];
    const std::int64_t px = round_to_i64(placed.dot.x), py = round_to_i64(placed.dot.y);
    const PlaceLabelBox own = placed.dot_radius == 0 ? PlaceLabelBox{} : dot_box(px, py, placed.dot_reach, 0);
    const TextBox dot{own.x0, own.y0, own.x1, own.y1};
    // A place under a high or low shares its room: the mark stands at the place, and the name
    // goes beside the mark's box in the dot's stead. Under any other text the place is left out.
    std::optional<TextBox> mark;
    if (placed.dot_radius != 0 && !record.is_clear(dot)) {
      bool other = false;
      for (const TakenText& t : record.taken()) {
        if (!t.box.meets(dot)) continue;
        if (t.kind == TextKind::Extremum && !mark) {
          mark = t.box;
        } else {
          other = true;
        }
      }
      if (other || !mark) continue;
    }

    const std::string_view trimmed = label.text ? core::trim_unicode_space(*label.text) : std::string_view();
    if (trimmed.empty()) {
      // A dot without a name.
      if (placed.dot_radius == 0) continue;
      record.take(dot, TextKind::PlaceDot);
      out.push_back(std::move(placed));
      continue;
    }
    const std::uint32_t step = std::max<std::uint32_t>(label.text_size, 1);
    const bool bold = label.bold != 0;
    const std::int64_t halo = alpha_of(scale_alpha(label.halo_color, f.halo_alpha)) == 0
                                  ? 0
                                  : scale_length(label.halo_radius, f.outline_halo_width);
    // The ink fits inside the frame's line with its halo and the box's margin round it.
    const std::int64_t room_w = rect_w - 2 * (halo + 1), room_h = rect_h - 2 * (halo + 1);
    std::string text = fit_text_to_width(fonts, trimmed, std::uint32_t(std::clamp<std::int64_t>(room_w, 0, UINT32_MAX)),
                                         step, f.text_scale, bold);
    const std::int64_t w = text_width(fonts, text, step, f.text_scale, bold);
    const std::int64_t h = text_line_height(fonts, step, f.text_scale, bold);
    if (w == 0 || w > room_w || h > room_h) continue;

    // A glyph's width of room from the ink of a text beside the name; the box's margin counts.
    const std::int64_t space =
        std::max<std::int64_t>(std::int64_t(text_width(fonts, "0", step, f.text_scale, bold)) - halo - 1, 0);
    const std::int64_t ox = round_to_i64(double(label.offset_x) * double(f.offset));
    const std::int64_t oy = round_to_i64(double(label.offset_y) * double(f.offset));
    // The dot's neighbourhood: as far from the dot as its ring, the offsets
    // and the halo reach, and a pixel more.
    const PlaceLabelBox near = dot_box(px, py, placed.dot_reach, std::max(std::abs(ox), std::abs(oy)) + halo + 1);
    // The positions the name may take, best first: beside the dot (its own anchor, then the
    // other sides), or beside the mark that stands on the place.
    std::vector<std::pair<std::int64_t, std::int64_t>> spots;
    if (mark) {
      const std::int64_t row = std::clamp<std::int64_t>(py - h / 2, mark->y0, std::max(mark->y0, mark->y1 - h));
      const std::int64_t column = std::clamp<std::int64_t>(px - w / 2, mark->x0 - w / 2, mark->x1 - w / 2);
      const bool east = label.anchor == 2 || label.anchor == 6 || label.anchor == 8;
      // A glyph's width from the mark's value, as from any text beside the name.
      const std::pair<std::int64_t, std::int64_t> right{mark->x1 + space + halo + 1, row},
          leftwards{mark->x0 - space - w - halo - 1, row};
      spots = {east ? right : leftwards,
               east ? leftwards : right,
               {column, mark->y1 + halo + 1},
               {column, mark->y0 - h - halo - 1}};
    } else {
      for (const std::uint8_t anchor : candidate_anchors(label.anchor)) {
        // The offset keeps the text off the dot on the side it goes to; a centred text takes
        // it as it is.
        const int side = anchor_side(anchor).h;
        const std::int64_t x = px + (side == 0 ? ox : side * std::abs(ox));
        spots.push_back(anchored(x, py + oy, w, h, anchor));
      }
    }
    // Of the free positions, the first that meets no barb, else the first that meets the
    // fewest: a barb is left out only under a name that found no side clear of them.
    std::optional<PlacedLabelText> best;
    std::size_t best_barbs = std::numeric_limits<std::size_t>::max();
    for (auto [tx, ty] : spots) {
      // The name's box, halo and margin included, inside the frame's line.
      const std::int64_t pad = halo + 1;
      tx = std::clamp(tx, left + pad, std::max(left + pad, right - pad - w + 1));
      ty = std::clamp(ty, top + pad, std::max(top + pad, bottom - pad - h + 1));
      const PlaceLabelBox box{tx - halo - 1, ty - halo - 1, tx + w + halo + 1, ty + h + halo + 1};
      if (box.x0 < left || box.x1 > right + 1 || box.y0 < top || box.y1 > bottom + 1) continue;
      const PlaceLabelBox ink{tx, ty, tx + w, ty + h};
      if (!mark && (!boxes_meet(box, near) || (placed.dot_radius != 0 && boxes_meet(ink, own)))) continue;
      const TextBox text_box{box.x0, box.y0, box.x1, box.y1};
      if (!record.is_free(text_box, space) || on_a_waiting_dot(text_box, label.rank)) continue;
      // What the final clearing would cut leaves the name half drawn.
      if (!clip_mask_covers(clip, tx - layout.map_x, ty - layout.map_y, tx + w - 1 - layout.map_x,
                            ty + h - 1 - layout.map_y))
        continue;
      const std::size_t met =
          std::size_t(std::count_if(barbs.begin(), barbs.end(), [&](const InkShape& b) { return b.meets(text_box); }));
      if (met >= best_barbs) continue;
      best = PlacedLabelText{text, tx, ty, box};
      best_barbs = met;
      if (met == 0) break;
    }
    if (best) {
      if (mark) placed.dot_radius = 0;
      if (placed.dot_radius != 0) record.take(dot, TextKind::PlaceDot);
      record.take({best->box.x0, best->box.y0, best->box.x1, best->box.y1}, TextKind::PlaceName, best->text, space);
      placed.text = std::move(best);
    }
    if (placed.text) out.push_back(std::move(placed));
  }
  return out;
}

PlaceLabelInk place_label_ink(const PlaceLabel& label) {
  const RankFactors& f = rank_factors[std::min<std::uint8_t>(label.rank, 2)];
  PlaceLabelInk ink;
  ink.text = scale_alpha(label.text_color, f.dot_text_alpha);
  ink.halo = scale_alpha(label.halo_color, f.halo_alpha);
  ink.halo_radius = alpha_of(ink.halo) == 0 ? 0 : scale_length(label.halo_radius, f.outline_halo_width);
  if (ink.halo_radius == 0 || alpha_of(ink.text) == 0) return ink;
  ink.halo |= 0xFF000000u;
  // The text is laid opaque too: the strokes of a small name are mostly a glyph's soft edge, so
  // any translucency of its own comes out on the pixels as a grey that barely stands out from
  // the halo (2-3:1 where the colours alone promise 4.5:1).
  ink.text |= 0xFF000000u;
  return ink;
}

void draw_place_labels(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                       std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                       std::optional<DomainRect> domain_rect) {
  draw_placed_place_labels(canvas, labels, place_place_labels(layout, extent, labels, clip, domain_rect));
}

void draw_placed_place_labels(RgbaCanvas& canvas, std::span<const PlaceLabel> labels,
                              std::span<const PlacedPlaceLabel> placed_labels) {
  const RenderFonts& fonts = render_fonts();
  for (const PlacedPlaceLabel& placed : placed_labels) {
    const PlaceLabel& label = labels[placed.index];
    const RankFactors& f = rank_factors[std::min<std::uint8_t>(label.rank, 2)];
    const auto [px, py] = placed.dot;
    if (placed.dot_radius != 0) {
      fill_circle(canvas, px, py, double(placed.dot_radius), scale_alpha(label.dot_fill, f.dot_text_alpha));
      const std::uint32_t outline_width = scale_length(label.dot_outline_width, f.outline_halo_width);
      const Rgba outline = scale_alpha(label.dot_outline, f.dot_text_alpha);
      if (outline_width != 0 && alpha_of(outline) != 0)
        stroke_circle(canvas, px, py, double(placed.dot_radius), outline, outline_width);
    }
    if (!placed.text) continue;
    const PlaceLabelInk ink = place_label_ink(label);
    draw_text_with_halo(fonts, canvas, placed.text->text, saturate_cast<std::int32_t>(placed.text->x),
                        saturate_cast<std::int32_t>(placed.text->y), ink.text, ink.halo, ink.halo_radius,
                        std::max<std::uint32_t>(label.text_size, 1), f.text_scale, label.bold != 0);
  }
}

}  // namespace velmor::render
