#include "velmor/sounding/render/hodograph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace velmor::sounding {
namespace {

using detail::trunc_i32;

double from_direction(double u, double v) {
  if (std::sqrt(u * u + v * v) < 0.01) return 0.0;
  double d = std::atan2(u, v) * 180.0 / M_PI + 180.0;
  if (d >= 360.0) d -= 360.0;
  if (d < 0.0) d += 360.0;
  return d;
}

Rgba height_band_color(double h) {
  if (h < 1000) return pack_rgba(255, 30, 30);
  if (h < 3000) return pack_rgba(255, 165, 0);
  if (h < 6000) return pack_rgba(255, 255, 0);
  if (h < 9000) return pack_rgba(0, 230, 0);
  if (h < 12000) return pack_rgba(50, 130, 255);
  return pack_rgba(200, 80, 255);
}

}  // namespace

std::string direction_speed_text(double u, double v) {
  const double speed = std::sqrt(u * u + v * v);
  if (speed < 0.01) return "000/0";
  return fmt::format("{:03.0f}/{:.0f}", from_direction(u, v), speed);
}

std::vector<WindSample> hodograph_trace(const SoundingProfile& prof) {
  std::vector<WindSample> trace;
  const double h0 = prof.hght[prof.sfc];
  const PressureInterpolator u_at(prof.pres, prof.u), v_at(prof.pres, prof.v);
  for (int k = 0; k <= 140; ++k) {
    const double p = pres_at_height(prof, h0 + 100.0 * k);
    if (!std::isfinite(p)) continue;
    const double u = u_at(p), v = v_at(p);
    if (std::isfinite(u) && std::isfinite(v)) trace.push_back({100.0 * k, u, v});
  }
  return trace;
}

HodographData hodograph_winds_only(const SoundingProfile& prof) {
  HodographData d;
  d.trace = hodograph_trace(prof);
  for (HodographMarker* m : {&d.right_mover, &d.left_mover, &d.mean_wind, &d.corfidi_upshear, &d.corfidi_downshear})
    m->shown = false;
  const auto marker = [](HodographMarker& m, WindVector w, std::string_view prefix) {
    m = HodographMarker{fmt::format("{}{}", prefix, direction_speed_text(w.u, w.v)), w.u, w.v};
  };
  // A column too shallow for the Bunkers motions may still have the Corfidi vectors the page
  // prints beside it.
  if (const auto corfidi = corfidi_motion(prof)) {
    marker(d.corfidi_upshear, corfidi->first, "UP=");
    marker(d.corfidi_downshear, corfidi->second, "DN=");
  }
  return d;
}

std::expected<HodographData, WindsError> compute_hodograph_data(const SoundingProfile& prof) {
  HodographData d;
  const double h0 = prof.hght[prof.sfc], p0 = prof.pres[prof.sfc];
  d.trace = hodograph_trace(prof);
  const auto bunkers = bunkers_motion(prof);
  if (!bunkers) return std::unexpected(bunkers.error());
  const auto marker = [](WindVector w, std::string_view prefix, std::string_view suffix) {
    return HodographMarker{fmt::format("{}{}{}", prefix, direction_speed_text(w.u, w.v), suffix), w.u, w.v};
  };
  d.right_mover = marker(bunkers->first, "", " RM");
  d.left_mover = marker(bunkers->second, "", " LM");
  const auto corfidi = corfidi_motion(prof);
  if (!corfidi) return std::unexpected(corfidi.error());
  d.corfidi_upshear = marker(corfidi->first, "UP=", "");
  d.corfidi_downshear = marker(corfidi->second, "DN=", "");
  WindVector mean{0.0, 0.0};
  const double p6 = pres_at_height(prof, h0 + 6000.0);
  if (std::isfinite(p6)) {
    const auto m = layer_mean_wind_unweighted(prof, p0, p6, -1.0, 0.0, 0.0);
    if (!m) return std::unexpected(m.error());
    mean = *m;
  }
  d.mean_wind = marker(mean, "MW=", "");
  const WindVector rm = bunkers->first;
  d.critical_angle_deg = critical_angle(prof, rm.u, rm.v).value_or(0.0);
  const struct {
    const char* name;
    double bottom, top;
  } layers[] = {{"0-2 KM SR", 0, 2000}, {"4-6 KM SR", 4000, 6000}, {"8-10 KM SR", 8000, 10000}};
  for (const auto& l : layers) {
    const double pb = pres_at_height(prof, h0 + l.bottom), pt = pres_at_height(prof, h0 + l.top);
    if (!std::isfinite(pb) || !std::isfinite(pt)) continue;
    if (const auto w = layer_mean_wind_unweighted(prof, pb, pt, -1.0, rm.u, rm.v))
      d.storm_relative_winds.push_back({l.name, w->u, w->v});
  }
  const WindSample* surface = nullptr;
  const WindSample* near3 = nullptr;
  for (const WindSample& s : d.trace) {
    if (s.height_agl_m < 100.0 && !surface) surface = &s;
    if (std::abs(s.height_agl_m - 3000.0) < 200.0) near3 = &s;
  }
  if (surface && near3) {
    double t = from_direction(near3->u_kt, near3->v_kt) - from_direction(surface->u_kt, surface->v_kt);
    if (t > 180.0) t -= 360.0;
    if (t < -180.0) t += 360.0;
    d.low_level_turning_deg = t;
  }
  return d;
}

namespace {

// The panel's frame: the centre of the rings, the pixels per knot and the outer ring.
struct Frame {
  std::int32_t A, cx, cy;
  int outer, ring_step;
  double Q;
  double mx(double u) const { return double(cx) + u * Q; }
  double my(double v) const { return double(cy) - v * Q; }
};

Frame frame_of(const HodographData& data, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  Frame f{};
  f.A = height - 38 < 91 ? 90 : height - 38;
  f.cx = x + width / 2;
  f.cy = y + f.A / 2 + 32;
  const std::int32_t M = std::min(f.A, width - 16);
  const std::int32_t R80 = std::max(M / 2, 38) - 8;
  // The outer ring is 80 kt, or the next 20 kt above the strongest wind of the trace, so that
  // a jet stays on the rings.
  double strongest = 0.0;
  for (const WindSample& s : data.trace)
    if (std::isfinite(s.u_kt) && std::isfinite(s.v_kt)) strongest = std::max(strongest, std::hypot(s.u_kt, s.v_kt));
  f.outer = std::max(80, 20 * int(std::ceil(std::min(strongest, 400.0) / 20.0)));
  f.ring_step = f.outer > 160 ? 40 : 20;
  f.Q = double(R80) / f.outer;
  return f;
}

// The distance from a point to the nearest pixel of a box.
double box_distance(const TextRect& b, double px, double py) {
  const double nx = std::clamp(px, double(b.x0), double(b.x1 - 1)), ny = std::clamp(py, double(b.y0), double(b.y1 - 1));
  return std::hypot(nx - px, ny - py);
}

}  // namespace

std::vector<HodographMark> hodograph_marks(const HodographData& data, std::int32_t x, std::int32_t y,
                                           std::int32_t width, std::int32_t height) {
  const Frame f = frame_of(data, x, y, width, height);
  std::vector<HodographMark> out;
  const auto point = [&](const HodographMarker& m) { return std::pair{trunc_i32(f.mx(m.u)), trunc_i32(f.my(m.v))}; };
  const struct {
    const HodographMarker* m;
    const char* short_name;
    double radius;
    Rgba color;
  } motions[] = {{&data.right_mover, "RM", 7, pack_rgba(255, 50, 50)},
                 {&data.left_mover, "LM", 8, pack_rgba(60, 130, 255)},
                 {&data.mean_wind, "MW", 6, pack_rgba(210, 210, 210)},
                 {&data.corfidi_upshear, "UP", 6, pack_rgba(255, 180, 60)},
                 {&data.corfidi_downshear, "DN", 6, pack_rgba(60, 220, 255)}};
  for (const auto& k : motions) {
    if (!k.m->shown || k.m->label.empty()) continue;
    const auto [px, py] = point(*k.m);
    out.push_back({k.m->label, k.short_name, std::string(k.short_name) + " " + direction_speed_text(k.m->u, k.m->v),
                   double(px), double(py), k.radius, k.color});
  }
  if (data.right_mover.shown) {
    const auto [bx, by] = point(data.right_mover);
    for (const StormRelativeLayerWind& w : data.storm_relative_winds) {
      std::string name = w.name;
      for (std::size_t at; (at = name.find(" KM SR")) != std::string::npos;) name.erase(at, 6);
      const double tx = bx + w.u * f.Q * 0.6, ty = by - w.v * f.Q * 0.6;
      out.push_back(
          {name, name, name + " " + direction_speed_text(w.u, w.v), tx, ty, 3, pack_rgba(180, 255, 180, 200)});
    }
  }
  return out;
}

void draw_hodograph(SoundingCanvas& c, const HodographData& data, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height) {
  c.begin_text_panel("hodograph", {x, y, x + width, y + height});
  const Frame f = frame_of(data, x, y, width, height);
  const std::int32_t A = f.A, cx = f.cx, cy = f.cy;
  const int outer = f.outer, ring_step = f.ring_step;
  const double Q = f.Q;
  const auto mx = [&](double u) { return f.mx(u); };
  const auto my = [&](double v) { return f.my(v); };
  const std::int32_t L = x + 12, E = x + width - 12, T = y + 44;
  const auto clamp_x = [&](std::int32_t lx, std::int32_t tw) { return std::clamp(lx, L, std::max(E - tw, L)); };

  c.fill_rect(x, y, width, height, pack_rgba(18, 18, 32));
  c.draw_rect(x, y, width, height, pack_rgba(50, 50, 70));
  const char* title = "Hodograph (kts)";
  c.draw_text(title, x + (width - SoundingCanvas::text_width(title, 2)) / 2, y + 3, pack_rgba(100, 190, 255), 2);
  const HodographMarker* const markers[] = {&data.right_mover, &data.left_mover, &data.mean_wind, &data.corfidi_upshear,
                                            &data.corfidi_downshear};
  const bool any_marker = std::any_of(std::begin(markers), std::end(markers),
                                      [](const HodographMarker* m) { return m->shown && !m->label.empty(); });
  if (data.trace.empty() && !any_marker && data.storm_relative_winds.empty()) {
    // Nothing to draw: the panel says so, as the storm slinky does.
    c.draw_text("No Data", cx - SoundingCanvas::text_width("No Data", 1) / 2, y + height / 2, pack_rgba(140, 140, 150),
                1);
    return;
  }
  for (int kt = ring_step; kt <= outer; kt += ring_step)
    c.draw_circle(cx, cy, trunc_i32(kt * Q), pack_rgba(40, 40, 52));
  const std::int32_t R = trunc_i32(outer * Q);
  c.draw_line_int(cx - R, cy, cx + R, cy, pack_rgba(55, 55, 70));
  c.draw_line_int(cx, cy - R, cx, cy + R, pack_rgba(55, 55, 70));
  const auto& tr = data.trace;
  for (std::size_t i = 1; i < tr.size(); ++i)
    c.draw_shifted_lines(mx(tr[i - 1].u_kt), my(tr[i - 1].v_kt), mx(tr[i].u_kt), my(tr[i].v_kt),
                         height_band_color(tr[i].height_agl_m), 1);

  // What a label keeps off where it can: the trace, the layer-wind arrows' shafts and the marks.
  // What it never meets: an arrowhead, which would read as pointing at it, and (for a layer
  // wind's label, read beside its arrow) a mark. A height marker's digits are in the record of
  // texts, so no label covers them.
  struct Disc {
    double x, y, r;
  };
  struct Segment {
    double x0, y0, x1, y1;
  };
  std::vector<Disc> discs;
  std::vector<Segment> shafts, heads;
  const auto segment_meets = [](const Segment& s, const TextRect& b, double pad) {
    const int steps = std::max(1, int(std::ceil(std::hypot(s.x1 - s.x0, s.y1 - s.y0) * 2.0)));
    for (int k = 0; k <= steps; ++k) {
      const double f = double(k) / steps, px = s.x0 + f * (s.x1 - s.x0), py = s.y0 + f * (s.y1 - s.y0);
      if (px >= b.x0 - pad && px < b.x1 + pad && py >= b.y0 - pad && py < b.y1 + pad) return true;
    }
    return false;
  };
  const auto meets_disc = [](const Disc& d, const TextRect& b) {
    const double nx = std::clamp(d.x, double(b.x0), double(b.x1)), ny = std::clamp(d.y, double(b.y0), double(b.y1));
    return std::hypot(nx - d.x, ny - d.y) <= d.r;
  };
  // `discs` holds the storm motions' marks, `beads` the height markers.
  std::vector<Disc> beads;
  const auto on_any = [&](const std::vector<Disc>& of, const TextRect& b) {
    return std::any_of(of.begin(), of.end(), [&](const Disc& d) { return meets_disc(d, b); });
  };
  const auto on_head = [&](const TextRect& b) {
    return std::any_of(heads.begin(), heads.end(), [&](const Segment& s) { return segment_meets(s, b, 1.0); });
  };
  const auto on_trace = [&](const TextRect& b) {
    if (on_any(discs, b) || on_any(beads, b)) return true;
    for (std::size_t i = 1; i < tr.size(); ++i) {
      const Segment s{mx(tr[i - 1].u_kt), my(tr[i - 1].v_kt), mx(tr[i].u_kt), my(tr[i].v_kt)};
      if (segment_meets(s, b, 0.0)) return true;
    }
    return std::any_of(shafts.begin(), shafts.end(), [&](const Segment& s) { return segment_meets(s, b, 0.0); });
  };
  // The first of the places that is free, clear of the arrowheads and off the trace, else the
  // first that is free and clear of the arrowheads; none when there is no such place (the text is
  // left out rather than drawn over another). A layer wind's label (clear_of_marks) keeps off
  // the marks as well, and only where no place is clear of them stands on a height marker's rim
  // (its digits, in the record of texts, stay uncovered); never on a storm motion's mark.
  const auto choose = [&](const std::vector<TextRect>& places, bool clear_of_marks) -> const TextRect* {
    for (const int tier : {0, 1, 2}) {
      if (tier == 2 && !clear_of_marks) break;
      for (const TextRect& b : places) {
        if (!c.text_place_free(b) || on_head(b)) continue;
        if (clear_of_marks && (on_any(discs, b) || (tier < 2 && on_any(beads, b)))) continue;
        if (tier > 0 || !on_trace(b)) return &b;
      }
    }
    return nullptr;
  };

  // The critical angle, the temperature advection and the legend along the panel's foot, first:
  // the labels placed after them keep clear of them.
  const double ca = data.critical_angle_deg;
  if (data.right_mover.shown)
    c.draw_text(fmt::format("Critical Angle = {:.0f} deg", ca), x + 6, y + height - 75,
                ca >= 80 && ca <= 120 ? pack_rgba(255, 210, 80) : pack_rgba(240, 240, 240), 2);
  const double t = data.low_level_turning_deg;
  if (t > 0.5)
    c.draw_text("Temp Adv: WAA (WARM)", x + 6, y + height - 42, pack_rgba(255, 210, 80), 2);
  else if (t < -0.5)
    c.draw_text("Temp Adv: CAA (COLD)", x + 6, y + height - 42, pack_rgba(100, 160, 255), 2);
  else
    c.draw_text("Temp Adv: NEUTRAL", x + 6, y + height - 42, pack_rgba(150, 150, 165), 2);
  const char* legend[] = {"0-1 KM", "1-3 KM", "3-6 KM", "6-9 KM", "9-12 KM", "12+ KM"};
  const double band_height[] = {0, 1000, 3000, 6000, 9000, 12000};
  const std::int32_t S = std::max(width / 2, 100) - 20;
  for (int i = 0; i < 6; ++i) {
    const std::int32_t sx = cx + 10 + ((i / 3) * S) / 2, sy = y + height - 62 + 18 * (i % 3);
    c.fill_rect(sx, sy + 3, 12, 10, height_band_color(band_height[i]));
    c.draw_text(legend[i], sx + 16, sy, pack_rgba(150, 150, 165), 1);
  }

  // The storm motions and the layer-wind arrows before the height markers: a marker's digits
  // are read over whatever else falls on its place.
  const auto point = [&](const HodographMarker& m) { return std::pair{trunc_i32(mx(m.u)), trunc_i32(my(m.v))}; };
  const auto mark = [&](const HodographMarker& m, auto draw, double r) {
    if (!m.shown) return;
    const auto [px, py] = point(m);
    draw(px, py);
    discs.push_back({double(px), double(py), r});
  };
  mark(
      data.right_mover,
      [&](std::int32_t px, std::int32_t py) {
        c.fill_circle(px, py, 6, pack_rgba(255, 50, 50));
        c.draw_circle(px, py, 6, pack_rgba(255, 255, 255, 200));
      },
      7);
  mark(
      data.left_mover,
      [&](std::int32_t px, std::int32_t py) {
        c.fill_triangle(px, py - 8, px - 7, py + 7, px + 7, py + 7, pack_rgba(60, 130, 255));
        c.draw_circle(px, py, 7, pack_rgba(255, 255, 255, 140));
      },
      8);
  mark(
      data.mean_wind, [&](std::int32_t px, std::int32_t py) { c.draw_circle(px, py, 5, pack_rgba(210, 210, 210)); }, 6);
  mark(
      data.corfidi_upshear,
      [&](std::int32_t px, std::int32_t py) {
        const Rgba col = pack_rgba(255, 180, 60);
        c.draw_line_int(px - 5, py - 5, px + 5, py + 5, col);
        c.draw_line_int(px - 5, py + 5, px + 5, py - 5, col);
      },
      6);
  mark(
      data.corfidi_downshear,
      [&](std::int32_t px, std::int32_t py) {
        const Rgba col = pack_rgba(60, 220, 255);
        c.draw_line_int(px - 5, py, px + 5, py, col);
        c.draw_line_int(px, py - 5, px, py + 5, col);
      },
      6);
  const auto [bx, by] = point(data.right_mover);
  const Rgba arrow = pack_rgba(180, 255, 180, 200);
  if (data.right_mover.shown) {
    for (const StormRelativeLayerWind& w : data.storm_relative_winds) {
      const double tx = bx + w.u * Q * 0.6, ty = by - w.v * Q * 0.6;
      c.draw_shifted_lines(bx, by, tx, ty, arrow, 1);
      shafts.push_back({double(bx), double(by), tx, ty});
      const double len = std::hypot(tx - bx, ty - by);
      if (len >= 2.0) {
        const double dx = (tx - bx) / len, dy = (ty - by) / len, nx = -dy, ny = dx;
        const Segment left{tx, ty, tx - 8 * dx + 4 * nx, ty - 8 * dy + 4 * ny};
        const Segment right{tx, ty, tx - 8 * dx - 4 * nx, ty - 8 * dy - 4 * ny};
        c.draw_line(left.x0, left.y0, left.x1, left.y1, arrow);
        c.draw_line(right.x0, right.y0, right.x1, right.y1, arrow);
        heads.push_back(left);
        heads.push_back(right);
        heads.push_back({left.x1, left.y1, right.x1, right.y1});
      }
    }
  }

  std::vector<Disc> km_discs;
  struct KmPlace {
    int km;
    std::int32_t x, y;
    bool big;
  };
  std::vector<KmPlace> km_places;
  if (tr.size() >= 2) {
    const double top = tr.back().height_agl_m;
    for (int k = 0; top >= 0.0 && k * 1000.0 <= top; ++k) {
      const double H = k * 1000.0;
      bool found = false;
      double u = 0, v = 0;
      for (std::size_t i = 1; i < tr.size() && !found; ++i) {
        const WindSample &a = tr[i - 1], &b = tr[i];
        if (!(std::min(a.height_agl_m, b.height_agl_m) <= H && H <= std::max(a.height_agl_m, b.height_agl_m))) continue;
        found = true;
        if (std::abs(b.height_agl_m - a.height_agl_m) < 1.0) {
          u = a.u_kt;
          v = a.v_kt;
        } else {
          const double f = (H - a.height_agl_m) / (b.height_agl_m - a.height_agl_m);
          u = a.u_kt + f * (b.u_kt - a.u_kt);
          v = a.v_kt + f * (b.v_kt - a.v_kt);
        }
      }
      if (!found) {
        const WindSample* best = &tr[0];
        for (const WindSample& s : tr)
          if (std::abs(s.height_agl_m - H) < std::abs(best->height_agl_m - H)) best = &s;
        if (!(std::abs(best->height_agl_m - H) < 200.0)) continue;
        u = best->u_kt;
        v = best->v_kt;
      }
      const bool big = k == 0 || k == 1 || k == 3 || k == 6 || k == 9 || k == 12;
      km_places.push_back({k, trunc_i32(mx(u)), trunc_i32(my(v)), big});
    }
  }
  // A marker never covers another. The numbered markers first, lowest first, then the others:
  // where a numbered marker's disc or digits find their place taken it is drawn small without
  // its digits, and where even that meets a marker drawn before, it is left out. A number moved
  // off its marker would mark the wrong height, and a numbered disc without its number reads as
  // a half-drawn one. The digits stand centred on the marker, whose disc is wide enough to hold
  // all of them: dark digits that spill off the white disc vanish into the panel.
  for (const bool numbered_pass : {true, false}) {
    for (const KmPlace& m : km_places) {
      if (m.big != numbered_pass) continue;
      const auto clear_of_markers = [&](std::int32_t r) {
        return std::none_of(km_discs.begin(), km_discs.end(),
                            [&](const Disc& d) { return std::hypot(d.x - m.x, d.y - m.y) < d.r + r + 1.0; });
      };
      const std::string digits = fmt::format("{}", m.km);
      const TextRect at0 = SoundingCanvas::text_box(digits, 0, 0, 1);
      const std::int32_t dx = m.x - (at0.x0 + at0.x1) / 2, dy = m.y - (at0.y0 + at0.y1) / 2;
      const TextRect box = SoundingCanvas::text_box(digits, dx, dy, 1);
      // The farthest pixel centre of the digits' box, and half a pixel for the disc's edge.
      const double reach =
          std::hypot(std::max(m.x - box.x0, box.x1 - 1 - m.x), std::max(m.y - box.y0, box.y1 - 1 - m.y));
      const std::int32_t big_r = std::max<std::int32_t>(7, std::int32_t(std::ceil(reach + 0.5)));
      const bool numbered = m.big && clear_of_markers(big_r) && c.text_place_free(box);
      if (!numbered && !clear_of_markers(4)) continue;
      const std::int32_t r = numbered ? big_r : 4;
      c.fill_circle(m.x, m.y, r, pack_rgba(255, 255, 255));
      c.draw_circle(m.x, m.y, r, height_band_color(m.km * 1000.0));
      beads.push_back({double(m.x), double(m.y), double(r + 1)});
      km_discs.push_back({double(m.x), double(m.y), double(r)});
      if (numbered) c.draw_text(digits, dx, dy, pack_rgba(10, 10, 22), 1);
    }
  }
  // Each mark's label beside its own mark: within a glyph's height of it, on whichever side is
  // free, and nearer to it than to any other mark, so that no value is read beside the wrong
  // mark; off the trace where such a place is. Where none is, the mark keeps its short name
  // there and its value goes to the legend, a fixed slot at the panel's top left, outside the
  // rings, that no label takes.
  const std::vector<HodographMark> named = hodograph_marks(data, x, y, width, height);
  std::int32_t slot_width = 0;
  for (const HodographMark& m : named) slot_width = std::max(slot_width, SoundingCanvas::text_width(m.legend, 1) + 4);
  const TextRect slot{x + 6, y + 30, x + 6 + slot_width, y + 30 + 18 * std::int32_t(named.size())};
  const auto label_box = [](const std::string& text, std::int32_t lx, std::int32_t ly) {
    const TextRect glyphs = SoundingCanvas::text_box(text, lx, ly, 1);
    return TextRect{std::min(glyphs.x0, lx - 2), std::min(glyphs.y0, ly - 2),
                    std::max(glyphs.x1, lx + SoundingCanvas::text_width(text, 1) + 2), std::max(glyphs.y1, ly + 16)};
  };
  const auto place_beside = [&](std::size_t own, const std::string& text) {
    const HodographMark& m = named[own];
    const TextRect at0 = label_box(text, 0, 0);
    const TextRect glyphs = SoundingCanvas::text_box(text, 0, 0, 1);
    const double reach = glyphs.y1 - glyphs.y0;
    const std::int32_t bw = at0.x1 - at0.x0, bh = at0.y1 - at0.y0;
    const std::int32_t px = trunc_i32(m.x), py = trunc_i32(m.y), g = std::int32_t(m.radius) + 2;
    // Top-left corners of the label's box: right, left, above, below, then the corners.
    const std::pair<std::int32_t, std::int32_t> corners[] = {{px + g, py - bh / 2},
                                                             {px - g - bw, py - bh / 2},
                                                             {px + g, py - bh + 4},
                                                             {px - g - bw, py - bh + 4},
                                                             {px + g, py - 4},
                                                             {px - g - bw, py - 4},
                                                             {px - bw / 2, py - g - bh},
                                                             {px - bw / 2, py + g},
                                                             {px - 4, py - g - bh},
                                                             {px - bw + 4, py - g - bh},
                                                             {px - 4, py + g},
                                                             {px - bw + 4, py + g},
                                                             {px + g - 2, py - g - bh + 2},
                                                             {px - g - bw + 2, py - g - bh + 2},
                                                             {px + g - 2, py + g - 2},
                                                             {px - g - bw + 2, py + g - 2}};
    std::vector<std::pair<std::int32_t, std::int32_t>> starts;
    // A layer wind's label first just beyond its arrow's tip, in line with the arrow: the head
    // lies behind the tip, so that place never meets it.
    if (m.short_name.find('-') != std::string::npos && data.right_mover.shown) {
      const double ax = m.x - bx, ay = m.y - by, len = std::hypot(ax, ay);
      if (len >= 2.0) {
        const double ux = ax / len, uy = ay / len;
        const double out = std::abs(ux) * bw / 2.0 + std::abs(uy) * bh / 2.0 + 3.0;
        starts.push_back({trunc_i32(m.x + ux * out - bw / 2.0), trunc_i32(m.y + uy * out - bh / 2.0)});
      }
    }
    starts.insert(starts.end(), std::begin(corners), std::end(corners));
    std::vector<TextRect> places;
    for (const auto& [bx0, by0] : starts) {
      const TextRect b{bx0, by0, bx0 + bw, by0 + bh};
      if (b.meets(slot)) continue;
      // Near and nearest as the reader sees it: by the glyphs, not their backdrop.
      const TextRect seen = SoundingCanvas::text_box(text, bx0 - at0.x0, by0 - at0.y0, 1);
      const double mine = box_distance(seen, m.x, m.y);
      if (mine > reach) continue;
      bool nearest = true;
      for (std::size_t j = 0; j < named.size() && nearest; ++j) {
        const bool same_place = named[j].x == m.x && named[j].y == m.y;
        nearest = j == own || same_place || box_distance(seen, named[j].x, named[j].y) > mine;
      }
      if (nearest) places.push_back(b);
    }
    // A layer wind's label stands beside its own arrow, clear of the other marks.
    const TextRect* b = choose(places, m.short_name.find('-') != std::string::npos);
    if (b == nullptr) return false;
    c.draw_text_on_backdrop(text, b->x0 - at0.x0, b->y0 - at0.y0, m.color);
    return true;
  };
  std::vector<std::size_t> to_legend;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (place_beside(i, named[i].label)) continue;
    place_beside(i, named[i].short_name);
    to_legend.push_back(i);
  }
  for (std::size_t k = 0; k < to_legend.size(); ++k) {
    const HodographMark& m = named[to_legend[k]];
    c.draw_text_on_backdrop(m.legend, slot.x0 + 2, slot.y0 + 2 + 18 * std::int32_t(k), m.color);
  }

  // The ring labels last, the least needed: beside their ring on the axis, right then left, or
  // just above or below that place, 10 pixels clear of the other ring labels ("100120" would
  // read as one); a label without a free place is left out.
  std::vector<TextRect> ring_labels;
  for (int kt = ring_step; kt <= outer; kt += ring_step) {
    const std::int32_t r = trunc_i32(kt * Q);
    const std::string label = fmt::format("{}", kt);
    const std::int32_t tw = SoundingCanvas::text_width(label, 2);
    const std::int32_t lx = clamp_x(cx + 4 + r, tw);
    const std::int32_t ly = std::clamp(cy - 10, T, std::max(y + A - 2, T));
    const TextRect glyphs = SoundingCanvas::text_box(label, lx, ly, 2);
    const TextRect box{std::min(glyphs.x0, lx - 3), std::min(glyphs.y0, ly - 2), std::max(glyphs.x1, lx + tw + 3),
                       std::max(glyphs.y1, ly + 24)};
    std::vector<TextRect> places;
    for (const std::int32_t sx : {lx, clamp_x(cx - 4 - r - tw, tw)}) {
      for (const std::int32_t d : {0, -24, 24}) {
        const TextRect p{box.x0 + sx - lx, box.y0 + d, box.x1 + sx - lx, box.y1 + d};
        const TextRect spaced{p.x0 - 10, p.y0, p.x1 + 10, p.y1};
        if (std::none_of(ring_labels.begin(), ring_labels.end(), [&](const TextRect& o) { return o.meets(spaced); }))
          places.push_back(p);
      }
    }
    const TextRect* b = choose(places, false);
    if (b == nullptr) continue;
    ring_labels.push_back(*b);
    const std::int32_t px = lx + b->x0 - box.x0, py = ly + b->y0 - box.y0;
    c.fill_rect(px - 3, py - 2, tw + 6, 26, pack_rgba(10, 10, 22, 180));
    c.draw_text(label, px, py, pack_rgba(130, 130, 155), 2);
  }
}

}  // namespace velmor::sounding
