#include "velmor/sounding/render/skewt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "velmor/sounding/params/inflow.hpp"

namespace velmor::sounding {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSkewAtTop = 58.78438142908693;  // 25 ln 10.5
constexpr double kDryLapse = 0.009751068907228795;
// How far right of its place beside the tick a level's name may move along the tick's row.
constexpr std::int32_t kLevelNameReach = 160;

using detail::trunc_i32;

double or_zero(double v) { return std::isnan(v) ? 0.0 : v; }

bool finite(double a) { return std::isfinite(a); }

// A column at h metres above the surface level.
double at_height(const SoundingProfile& p, std::span<const double> col, double h) {
  return interp_at_pressure(p.pres, col, pres_at_height(p, p.hght[p.sfc] + h));
}

// Direction the motion moves toward, 0..360, and its speed.
std::pair<double, double> toward_direction(WindVector w) {
  const double speed = std::sqrt(w.u * w.u + w.v * w.v);
  if (speed < 1e-10) return {0.0, 0.0};
  double d = std::atan2(-w.u, -w.v) * 180.0 / M_PI + 180.0;
  if (d >= 360.0) d -= 360.0;
  return {d, speed};
}

struct Layout {
  std::uint32_t W, H, split;
  double pw, ph;
  std::int32_t bottom;
  double x(double t, double p) const { return skewt_x(t, p, pw); }
  double y(double p) const { return skewt_y(p, ph); }
};

// Segments between the points with finite ends, each joined to the previous such point (a
// level where the column has no value is passed over, not a break in the line), the lower at
// most 1050 hPa and the upper at least 100 hPa: draw(a, b).
template <class Draw>
void each_drawn_segment(std::span<const double> pres, std::span<const double> vals, Draw&& draw) {
  const std::size_t n = std::min(pres.size(), vals.size());
  std::size_t prev = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite(pres[i]) || !finite(vals[i])) continue;
    const std::size_t a = prev;
    prev = i;
    if (a == n || !(pres[a] >= 100.0) || !(pres[i] <= 1050.0)) continue;
    draw(a, i);
  }
}

void draw_profile_column(SoundingCanvas& c, const Layout& l, std::span<const double> pres, std::span<const double> col,
                         Rgba color, std::int32_t half) {
  each_drawn_segment(pres, col, [&](std::size_t a, std::size_t b) {
    c.draw_shifted_lines(l.x(col[a], pres[a]), l.y(pres[a]), l.x(col[b], pres[b]), l.y(pres[b]), color, half);
  });
}

void draw_path_dashed(SoundingCanvas& c, const Layout& l, std::span<const double> pres, std::span<const double> t,
                      Rgba color, double dash, double gap) {
  each_drawn_segment(pres, t, [&](std::size_t a, std::size_t b) {
    c.draw_dashed_line(l.x(t[a], pres[a]), l.y(pres[a]), l.x(t[b], pres[b]), l.y(pres[b]), color, 2, dash, gap);
  });
}

// x of a label of width w right-aligned at `right`, never left of 2.
std::int32_t right_aligned(std::int32_t right, std::int32_t w) { return right - w < 3 ? 2 : right - w; }

void draw_background(SoundingCanvas& c, const Layout& l) {
  // Mixing-ratio lines, dashed 4 on / 4 off from the lower end of each 20 hPa piece.
  for (double w : {1.0, 2.0, 4.0, 7.0, 10.0, 16.0, 24.0}) {
    double px = kNaN, py = kNaN;
    for (int k = 0; k < 33; ++k) {
      const double p = 1050.0 - 20.0 * k;
      const double e = (w / 1000.0) * p / (w / 1000.0 + 0.622);
      const double X = std::log(std::max(e, 0.001)) - 1.8102540518642194;
      const double td = std::abs(17.67 - X) < 0.001 ? -40.0 : 243.5 * X / (17.67 - X);
      const double x = l.x(td, p), y = l.y(p);
      if (k > 0) {
        const double L = std::hypot(x - px, y - py);
        if (finite(L) && L >= 1.0 && L <= 10000.0) {
          const double ux = (x - px) / L, uy = (y - py) / L;
          for (double t = 0.0; t < L; t += 8.0) {
            const double e2 = std::min(t + 4.0, L);
            c.draw_line(px + ux * t, py + uy * t, px + ux * e2, py + uy * e2, pack_rgba(35, 110, 65, 55));
          }
        }
      }
      px = x;
      py = y;
    }
  }
  // Moist adiabats, stepped 10 hPa at a time with the saturated lapse rate.
  for (double t0 = -28.0; t0 <= 36.0; t0 += 4.0) {
    double t = t0, p = 1050.0;
    bool have = false;
    std::int32_t lx = 0, ly = 0;
    for (;;) {
      const std::int32_t x = trunc_i32(l.x(t, p)), y = trunc_i32(l.y(p));
      if (have) c.draw_line_int(lx, ly, x, y, pack_rgba(35, 120, 70, 62));
      lx = x;
      ly = y;
      have = true;
      const double tk = t + 273.15;
      const double es = 6.112 * std::exp(17.67 * t / (t + 243.5));
      const double rs = 0.622 * es / std::max(p - es, 0.1);
      const double den = 1.0 + 6.255001e12 * rs / (464130.55 * tk * tk);
      double g = kDryLapse * (1.0 + 2501000.0 * rs / (287.04 * tk)) / den;
      if (std::isinf(p) || tk <= 0.0 || std::abs(den) < 1e-10 || !finite(g)) g = kDryLapse;
      if (!(p - 10.0 > 100.0)) break;
      t -= (10.0 / p) * (287.04 * tk / 9.80665) * g;
      p -= 10.0;
      if (!finite(t)) break;
    }
  }
  // Dry adiabats.
  for (double th = -40.0; th <= 80.0; th += 20.0) {
    std::int32_t lx = 0, ly = 0;
    for (int k = 0; k <= 95; ++k) {
      const double p = 1050.0 - 10.0 * k;
      const double t = std::pow(p / 1000.0, 0.28571426) * (th + 273.15) - 273.15;
      const std::int32_t x = trunc_i32(l.x(t, p)), y = trunc_i32(l.y(p));
      if (k > 0) c.draw_line_int(lx, ly, x, y, pack_rgba(120, 90, 55, 70));
      lx = x;
      ly = y;
    }
  }
  const std::int32_t isobar_end = trunc_i32(double(l.split) - 55.0);
  for (double p : {1000.0, 925.0, 850.0, 700.0, 500.0, 400.0, 300.0, 250.0, 200.0, 150.0, 100.0}) {
    const std::int32_t y = trunc_i32(l.y(p));
    c.draw_line_int(70, y, isobar_end, y, pack_rgba(58, 62, 76, 215));
  }
  for (double t = -80.0; t <= 60.0; t += 10.0) {
    const double xb = 70.0 + (t + 40.0) / 90.0 * l.pw, xt = 70.0 + (t + kSkewAtTop + 40.0) / 90.0 * l.pw;
    if (t == 0.0) {
      c.draw_shifted_lines(xb, l.ph + 28.0, xt, 28.0, pack_rgba(90, 135, 230, 210), 1);
    } else {
      c.draw_line_int(trunc_i32(xb), l.bottom, trunc_i32(xt), 28, pack_rgba(38, 42, 52, 175));
    }
  }
}

// The mixed-layer parcel's energies, shaded only where it has them: CAPE from its LFC to its EL
// (or the top), CIN below its LFC when it has any; nothing for a parcel without an LFC.
void draw_shading(SoundingCanvas& c, const Layout& l, const SkewtValues& v) {
  const ParcelResult& parcel = v.ml_parcel;
  const auto& pres = parcel.trace_pres;
  const auto& tp = parcel.trace_vtmp;
  if (pres.size() <= 1 || tp.size() <= 1 || !finite(parcel.lfc_pres)) return;
  const double el = finite(parcel.el_pres) ? parcel.el_pres : 0.0;
  const bool has_cin = parcel.cin < 0.0;
  const std::size_t n = std::min(pres.size(), tp.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double p = pres[i];
    if (!finite(p) || p < 100.0 || p > 1050.0 || !finite(tp[i])) continue;
    const double te = env_interp(v.environment, v.environment.vtmp, p);
    if (!finite(te)) continue;
    const double xp = l.x(tp[i], p), xe = l.x(te, p);
    const std::int32_t y = trunc_i32(l.y(p));
    const bool warm = tp[i] > te;
    if (warm ? !(p <= parcel.lfc_pres && p >= el) : !(has_cin && p > parcel.lfc_pres)) continue;
    const std::int64_t a = std::max<std::int64_t>(0, trunc_i32(warm ? xe : xp));
    const std::int64_t b = std::min<std::int64_t>(std::int64_t(l.W) - 1, trunc_i32(warm ? xp : xe));
    const Rgba color = warm ? pack_rgba(255, 60, 40, 70) : pack_rgba(60, 80, 255, 60);
    for (std::int64_t row = std::int64_t(y) - 1; row <= std::int64_t(y) + 1; ++row)
      for (std::int64_t col = a; col <= b; ++col) c.blend_pixel(std::int32_t(col), std::int32_t(row), color);
  }
}

void draw_barbs(SoundingCanvas& c, const Layout& l, const SoundingProfile& prof) {
  for (double p : {1000.0, 925.0, 850.0, 800.0, 750.0, 700.0, 650.0, 600.0, 550.0, 500.0, 450.0, 400.0, 350.0, 300.0,
                   250.0, 200.0, 150.0}) {
    const double u = interp_at_pressure(prof.pres, prof.u, p), v = interp_at_pressure(prof.pres, prof.v, p);
    if (std::isnan(u) || std::isnan(v)) continue;
    double speed = std::sqrt(u * u + v * v), dir = 0.0;
    if (speed < 1e-10) {
      speed = 0.0;
    } else {
      dir = std::fmod(std::atan2(u, v) * 180.0 / M_PI + 180.0, 360.0);
      if (dir < 0.0) dir += 360.0;
    }
    if (speed < 0.5) continue;
    const double d = dir * M_PI / 180.0;
    c.draw_wind_barb(double(l.split) - 27.5, l.y(p), -speed * std::sin(d), speed * std::cos(d), pack_rgba(0, 220, 220),
                     23.0, 1);
  }
}

// The effective inflow bracket's name, after the parcel levels' names (which keep to their
// ticks' rows): beside the bracket, right of it and then left of it, at the first free row along
// its height (its middle first) that holds no parcel level's tick, so that "EFF" never reads as
// the name of a level; else on its middle row past the texts in the way. The name and its
// backdrop move together, so the backdrop never dims another text.
void draw_inflow_name(SoundingCanvas& c, const Layout& l, std::int32_t yb, std::int32_t yt,
                      const std::vector<std::int32_t>& level_rows) {
  const Rgba eff = pack_rgba(0, 220, 220, 220);
  const std::int32_t w = SoundingCanvas::text_width("EFF", 1);
  const std::int32_t mid = (yb + yt) / 2;
  const std::int32_t half = std::max<std::int32_t>(8, std::min<std::int32_t>(std::abs(yb - yt) / 2 + 4, 200));
  const auto backdrop_at = [&](std::int32_t x, std::int32_t d) {
    const std::int32_t e = std::min<std::int32_t>(std::int32_t(l.W) - 1, x + w + 1);
    const TextRect text = SoundingCanvas::text_box("EFF", x, mid - 5 + d, 1);
    return TextRect{std::min(x - 2, text.x0), std::min(mid - 7 + d, text.y0), std::max(e + 1, text.x1),
                    std::max(mid + 7 + d, text.y1)};
  };
  const auto draw_at = [&](std::int32_t x, std::int32_t d) {
    const std::int32_t e = std::min<std::int32_t>(std::int32_t(l.W) - 1, x + w + 1);
    if (e > x - 3) c.fill_rect(x - 2, mid - 7 + d, e - x + 3, 14, pack_rgba(10, 10, 22, 200));
    c.draw_text("EFF", x, mid - 5 + d, eff, 1);
  };
  const auto on_a_level_row = [&](const TextRect& b) {
    return std::any_of(level_rows.begin(), level_rows.end(),
                       [&](std::int32_t y) { return y >= b.y0 - 2 && y <= b.y1 + 2; });
  };
  for (const std::int32_t x : {84, 70 - w}) {
    for (std::int32_t k = 0; 4 * k <= half; ++k) {
      for (const std::int32_t d : {4 * k, -4 * k}) {
        const TextRect b = backdrop_at(x, d);
        if (!on_a_level_row(b) && c.text_place_free(b)) return draw_at(x, d);
        if (k == 0) break;
      }
    }
  }
  for (std::int32_t x = 84; x <= 84 + kLevelNameReach;) {
    const TextRect taken = backdrop_at(x, 0);
    if (c.text_place_free(taken)) return draw_at(x, 0);
    std::int32_t past = x;
    for (const TextRecord::Box& b : c.texts.boxes)
      if (b.panel == c.texts.current && b.rect.meets(taken)) past = std::max(past, b.rect.x1 + 6);
    if (past == x) return;
    x = past;
  }
}

void draw_labels(SoundingCanvas& c, const Layout& l, const SoundingProfile& prof, const SkewtValues& v) {
  // Omega strip.
  c.draw_line_int(25, 28, 25, l.bottom, pack_rgba(35, 35, 45, 200));
  each_drawn_segment(prof.pres, prof.omeg, [&](std::size_t a, std::size_t b) {
    const auto ox = [&](double w) { return std::min(48.0, std::max(5.0, w * 20.0 + 25.0)); };
    c.draw_line(ox(prof.omeg[a]), l.y(prof.pres[a]), ox(prof.omeg[b]), l.y(prof.pres[b]), pack_rgba(40, 200, 40, 200));
  });
  // Pressure labels first, at their isobars; the height labels keep their places where those
  // are free, else move sideways off a pressure label (to the margin's left edge, or past the
  // tick), never up or down: a label away from its tick's height would name another height.
  for (int p : {1000, 850, 700, 500, 300, 200, 100}) {
    const std::string t = fmt::format("{}", p);
    c.draw_text(t, right_aligned(66, SoundingCanvas::text_width(t, 2)), trunc_i32(l.y(p)) - 10,
                pack_rgba(220, 220, 230), 2);
  }
  for (int p : {925, 400, 250, 150}) {
    const std::string t = fmt::format("{}", p);
    c.draw_text_placed(t, right_aligned(67, SoundingCanvas::text_width(t, 1)), trunc_i32(l.y(p)) - 5,
                       pack_rgba(200, 200, 210), 1, 3, 4);
  }
  const Rgba cyan = pack_rgba(0, 220, 220);
  for (int km : {0, 1, 3, 6, 9, 12, 15}) {
    const double p = pres_at_height(prof, prof.hght[prof.sfc] + km * 1000.0);
    if (!finite(p) || p < 100.0 || p > 1050.0) continue;
    const std::int32_t y = trunc_i32(l.y(p));
    const std::string text = fmt::format("{}KM", km);
    const std::int32_t w = SoundingCanvas::text_width(text, 2);
    for (std::int32_t lx : {right_aligned(66, w), 2, 86}) {
      if (c.draw_text_placed(text, lx, y - 10, cyan, 2, 0, 0)) break;
    }
    c.fill_rect(62, y - 1, 9, 2, cyan);
  }
  const auto [pbot, ptop] = v.effective_inflow;
  if (finite(pbot) && finite(ptop)) {
    const Rgba eff = pack_rgba(0, 220, 220, 220);
    const std::int32_t yt = trunc_i32(l.y(ptop)), yb = trunc_i32(l.y(pbot));
    if (std::abs(std::int64_t(yb) - yt) <= 10000)
      for (std::int32_t x = 76; x <= 79; ++x) c.draw_line_int(x, yt, x, yb, eff);
    c.fill_rect(71, yb - 1, 12, 3, eff);
    c.fill_rect(71, yt - 1, 12, 3, eff);
  }
  for (int t = -30; t <= 40; t += 10) {
    const std::string s = fmt::format("{}C", t);
    c.draw_text(s, trunc_i32(70.0 + (t + 40.0) / 90.0 * l.pw) - SoundingCanvas::text_width(s, 2) / 2, l.bottom + 4,
                pack_rgba(220, 220, 230), 2);
  }
  const std::size_t s = prof.sfc;
  const double ts = prof.tmpc[s], ps = prof.pres[s];
  if (finite(ts)) {
    // Under the surface point where that is free of the temperature ticks, else above the axis.
    // Drawn after the lines and on a backdrop of their own: a label moved up into the diagram
    // stays readable over the profile lines that pass there.
    const auto fahrenheit = [&](double t, std::int32_t y, Rgba color) {
      const std::string txt = signless_zero(fmt::format("{:.0f}F", 9.0 * t / 5.0 + 32.0));
      const std::int32_t x = trunc_i32(l.x(t, ps)) - SoundingCanvas::text_width(txt, 2) / 2;
      const TextRect box = SoundingCanvas::text_box(txt, x, y, 2);
      for (std::int32_t k = 0; k <= 4; ++k) {
        for (const std::int32_t d : {26 * k, -26 * k}) {
          if (!c.text_place_free({box.x0 - 2, box.y0 + d - 1, box.x1 + 2, box.y1 + d + 1})) {
            if (k == 0) break;
            continue;
          }
          c.fill_rect(box.x0 - 2, box.y0 + d - 1, box.x1 - box.x0 + 4, box.y1 - box.y0 + 2, pack_rgba(10, 10, 22, 200));
          c.draw_text(txt, x, y + d, color, 2);
          return;
        }
      }
    };
    fahrenheit(ts, l.bottom + 4, pack_rgba(255, 50, 50));
    if (finite(prof.dwpc[s])) fahrenheit(prof.dwpc[s], l.bottom + 4, pack_rgba(50, 255, 50));
    if (finite(prof.wetbulb[s])) fahrenheit(prof.wetbulb[s], l.bottom + 26, pack_rgba(0, 220, 220, 180));
  }
  // The levels of the mixed-layer parcel, whose trace is drawn and whose energies are shaded.
  std::vector<std::int32_t> level_rows;
  if (!v.ml_parcel.trace_pres.empty()) {
    const struct {
      const char* text;
      double p;
      Rgba color;
    } marks[] = {{"LCL", v.ml_parcel.lcl_pres, pack_rgba(0, 255, 0)},
                 {"LFC", v.ml_parcel.lfc_pres, pack_rgba(255, 255, 0)},
                 {"EL", v.ml_parcel.el_pres, pack_rgba(255, 100, 255)}};
    for (const auto& m : marks) {
      if (!finite(m.p) || !(m.p > 100.0 && m.p < 1050.0)) continue;
      const double y = l.y(m.p);
      const std::int32_t ly = trunc_i32(y) - 10;
      // A level's name keeps to its tick's row, as the height labels do: where its place beside
      // the tick is taken (a height label, another level's name when two levels are close) it
      // moves right along the row past the texts in the way, a glyph clear of them so that two
      // names never read as one, and it is left out where the row has no free place within
      // reach of the tick. A name above or below its tick would name another level. The place
      // asked for is the name's backdrop, taller than its glyphs, and the backdrop moves with
      // the name, so it never dims another text.
      const std::int32_t w = SoundingCanvas::text_width(m.text, 2);
      for (std::int32_t lx = 84; lx <= 84 + kLevelNameReach;) {
        const TextRect box = SoundingCanvas::text_box(m.text, lx, ly, 2);
        const std::int32_t e = std::min<std::int32_t>(std::int32_t(l.W) - 1, lx + w + 2);
        const TextRect backdrop{std::min(lx - 3, box.x0), std::min(ly - 3, box.y0), std::max(e, box.x1),
                                std::max(ly + 23, box.y1)};
        if (c.text_place_free(backdrop)) {
          if (e > lx - 4) c.fill_rect(lx - 3, ly - 3, e - lx + 4, 26, pack_rgba(10, 10, 22, 200));
          c.draw_text(m.text, lx, ly, m.color, 2);
          break;
        }
        std::int32_t past = lx;
        for (const TextRecord::Box& b : c.texts.boxes)
          if (b.panel == c.texts.current && b.rect.meets(backdrop)) past = std::max(past, b.rect.x1 + 12);
        if (past == lx) break;  // nothing in the way: the row leaves the panel
        lx = past;
      }
      for (int k = -1; k <= 1; ++k) c.draw_line(72, y + k, 82, y + k, m.color);
      level_rows.push_back(trunc_i32(y));
    }
  }
  if (finite(pbot) && finite(ptop)) draw_inflow_name(c, l, trunc_i32(l.y(pbot)), trunc_i32(l.y(ptop)), level_rows);
}

}  // namespace

std::string fixed_text(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  return signless_zero(fmt::format("{:.{}f}", v, decimals));
}

// ln 10.5 is taken from the same log as the numerator, so that 100 hPa lands exactly on the top
// row (the rounded decimal constant puts it a hair above and truncation then gives row 27).
double skewt_y(double p, double ph) {
  static const double ln_range = std::log(1050.0 / 100.0);
  return 28.0 + (1.0 - std::log(1050.0 / p) / ln_range) * ph;
}

double skewt_x(double t, double p, double pw) { return 70.0 + (t + 25.0 * std::log(1050.0 / p) + 40.0) / 90.0 * pw; }

namespace {

// Everything but the parcels, the downdraft and the inflow layer, which v holds already.
void fill_skewt_values(const SoundingProfile& prof, SkewtValues& v);

}  // namespace

SkewtValues compute_skewt_values(const SoundingProfile& prof) {
  SkewtValues v;
  v.environment = new_parcel_environment(prof.pres, prof.hght, prof.tmpc, prof.dwpc, prof.sfc);
  const ParcelEnvironment& env = v.environment;
  v.sb_parcel = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  v.ml_parcel = parcel_trace(env, define_parcel(env, ParcelKind::mixed_layer(100.0)));
  v.mu_parcel = parcel_trace(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
  v.downdraft = downdraft_cape(env);
  v.effective_inflow = effective_inflow_layer(env, 100.0, -250.0, &v.mu_parcel);
  v.dcape = v.downdraft.dcape;
  fill_skewt_values(prof, v);
  return v;
}

SkewtValues compute_skewt_values(const SoundingProfile& prof, const SkewtParcels& parcels) {
  SkewtValues v;
  v.environment = new_lookup_environment(prof.pres, prof.hght, prof.tmpc, prof.dwpc, prof.sfc);
  v.sb_parcel = parcels.surface_based;
  v.ml_parcel = parcels.mixed_layer;
  v.mu_parcel = parcels.most_unstable;
  v.downdraft = parcels.downdraft;
  v.effective_inflow = parcels.effective_inflow;
  // An analysis says a downdraft without a start layer has no energy (NaN); the inset has always
  // printed the search's 0 for it.
  v.dcape = v.downdraft.trace_pres.empty() ? 0.0 : v.downdraft.dcape;
  fill_skewt_values(prof, v);
  return v;
}

namespace {

void fill_skewt_values(const SoundingProfile& prof, SkewtValues& v) {
  v.sb_cape = or_zero(v.sb_parcel.cape);
  v.sb_cin = or_zero(v.sb_parcel.cin);
  v.ml_cape = or_zero(v.ml_parcel.cape);
  v.ml_cin = or_zero(v.ml_parcel.cin);
  v.mu_cape = or_zero(v.mu_parcel.cape);
  v.mu_cin = or_zero(v.mu_parcel.cin);
  // The heights of the parcel whose levels the diagram marks.
  v.lcl_height = or_zero(v.ml_parcel.lcl_hght);
  v.lfc_height = or_zero(v.ml_parcel.lfc_hght);
  v.el_height = or_zero(v.ml_parcel.el_hght);
  const std::size_t s = prof.sfc;
  if (prof.size() > 2 && s < prof.hght.size()) {
    const double t3 = at_height(prof, prof.tmpc, 3000.0), t6 = at_height(prof, prof.tmpc, 6000.0);
    if (finite(t3)) v.lapse_0_3km = (prof.tmpc[s] - t3) / 3.0;
    if (finite(t3) && finite(t6)) v.lapse_3_6km = (t3 - t6) / 3.0;
    const double t7 = interp_at_pressure(prof.pres, prof.tmpc, 700.0),
                 t5 = interp_at_pressure(prof.pres, prof.tmpc, 500.0);
    const double z7 = interp_at_pressure(prof.pres, prof.hght, 700.0),
                 z5 = interp_at_pressure(prof.pres, prof.hght, 500.0);
    if (finite(t7) && finite(t5) && finite(z7) && finite(z5)) v.lapse_700_500 = (t7 - t5) / ((z5 - z7) / 1000.0);
  }
  const double us = prof.u[s], vs = prof.v[s];
  if (finite(us) && finite(vs)) {
    double* shear[] = {&v.shear_0_1km, &v.shear_0_3km, &v.shear_0_6km};
    const double km[] = {1.0, 3.0, 6.0};
    for (int i = 0; i < 3; ++i) {
      const double uh = at_height(prof, prof.u, km[i] * 1000.0), vh = at_height(prof, prof.v, km[i] * 1000.0);
      if (finite(uh) && finite(vh)) *shear[i] = std::hypot(uh - us, vh - vs);
    }
  }
  for (std::size_t i = 1; i < prof.size(); ++i) {
    const double p0 = prof.pres[i - 1], p1 = prof.pres[i], w0 = prof.wvmr[i - 1], w1 = prof.wvmr[i];
    if (finite(p0) && finite(p1) && finite(w0) && finite(w1))
      v.pwat_mm += ((w0 + w1) / 2.0 / 1000.0) * std::abs(p0 - p1) * 100.0 / 9.80665;
  }
  const auto T = [&](double p) { return interp_at_pressure(prof.pres, prof.tmpc, p); };
  const auto Td = [&](double p) { return interp_at_pressure(prof.pres, prof.dwpc, p); };
  const double t850 = T(850), t700 = T(700), t500 = T(500), d850 = Td(850), d700 = Td(700);
  if (finite(t850) && finite(t500) && finite(d850)) {
    v.total_totals_value = d850 - t500 + (t850 - t500);
    if (finite(t700) && finite(d700)) v.k_index_value = (t850 - t500) + d850 - (t700 - d700);
  }
  if (finite(us) && finite(vs)) {
    double su = 0.0, sv = 0.0;
    for (int k = 0; k <= 60; ++k) {
      const double p = pres_at_height(prof, prof.hght[s] + k / 60.0 * 6000.0);
      const double u = interp_at_pressure(prof.pres, prof.u, p), w = interp_at_pressure(prof.pres, prof.v, p);
      if (finite(p) && finite(u) && finite(w)) {
        su += u;
        sv += w;
      }
    }
    v.mean_wind_0_6km = {su / 61.0, sv / 61.0};
    const double u6 = at_height(prof, prof.u, 6000.0), v6 = at_height(prof, prof.v, 6000.0);
    if (finite(u6) && finite(v6)) {
      const double du = u6 - us, dv = v6 - vs;
      const double L = std::max(1.0, std::sqrt(du * du + dv * dv));
      const double ox = dv * 14.5788 / L, oy = -du * 14.5788 / L;
      v.bunkers_right = {v.mean_wind_0_6km.u + ox, v.mean_wind_0_6km.v + oy};
      v.bunkers_left = {v.mean_wind_0_6km.u - ox, v.mean_wind_0_6km.v - oy};
    }
  }
}

}  // namespace

void draw_skewt_parameters(SoundingCanvas& c, const SkewtValues& v, std::uint32_t W, std::uint32_t H,
                           std::uint32_t split) {
  const std::int32_t x0 = std::int32_t(split), top = std::int32_t(H / 2);
  c.begin_text_panel("skewt values", {x0, top, std::int32_t(W), std::int32_t(H)});
  c.fill_rect(x0, top, std::int32_t(W - split), std::int32_t(H - H / 2), pack_rgba(18, 18, 32));
  c.draw_rect(x0, top, std::int32_t(W - split), std::int32_t(H - H / 2), pack_rgba(50, 50, 70));
  const auto heading = [&](int dy, const char* t) { c.draw_text(t, x0 + 6, top + dy, pack_rgba(100, 180, 255), 1); };
  const auto row = [&](int dy, const char* label, const std::string& value) {
    c.draw_text(label, x0 + 6, top + dy, pack_rgba(140, 140, 150), 1);
    c.draw_text(value, std::int32_t(W) - 8 - SoundingCanvas::text_width(value, 1), top + dy, pack_rgba(230, 230, 230),
                1);
  };
  const auto unit = [](double x, int d, const char* u) { return fixed_text(x, d) + u; };
  const auto motion = [](WindVector w) {
    const auto [d, s] = toward_direction(w);
    return fixed_text(d, 0) + "/" + fixed_text(s, 0) + " KT";
  };
  heading(6, "CAPE / CIN");
  row(19, "SB CAPE", unit(v.sb_cape, 0, " J/KG"));
  row(32, "ML CAPE", unit(v.ml_cape, 0, " J/KG"));
  row(45, "MU CAPE", unit(v.mu_cape, 0, " J/KG"));
  row(58, "SB CIN", unit(v.sb_cin, 0, " J/KG"));
  row(71, "ML CIN", unit(v.ml_cin, 0, " J/KG"));
  row(84, "DCAPE", unit(v.dcape, 0, " J/KG"));
  heading(99, "HEIGHTS");
  c.draw_text("ML PARCEL", std::int32_t(W) - 8 - SoundingCanvas::text_width("ML PARCEL", 1), top + 99,
              pack_rgba(140, 140, 150), 1);
  row(112, "LCL", unit(v.lcl_height, 0, " M"));
  row(125, "LFC", unit(v.lfc_height, 0, " M"));
  row(138, "EL", unit(v.el_height, 0, " M"));
  heading(153, "LAPSE RATES");
  row(166, "0-3 KM", unit(v.lapse_0_3km, 1, " C/KM"));
  row(179, "3-6 KM", unit(v.lapse_3_6km, 1, " C/KM"));
  row(192, "700-500", unit(v.lapse_700_500, 1, " C/KM"));
  heading(207, "BULK SHEAR");
  row(220, "0-1 KM", unit(v.shear_0_1km, 0, " KT"));
  row(233, "0-3 KM", unit(v.shear_0_3km, 0, " KT"));
  row(246, "0-6 KM", unit(v.shear_0_6km, 0, " KT"));
  heading(261, "OTHER");
  row(274, "PWAT", unit(v.pwat_mm, 1, " MM"));
  row(287, "K-INDEX", fixed_text(v.k_index_value, 0));
  row(300, "TT", fixed_text(v.total_totals_value, 0));
  heading(315, "STORM MOTION");
  row(328, "BNK RM", motion(v.bunkers_right));
  row(341, "BNK LM", motion(v.bunkers_left));
}

void draw_skewt_hodograph(SoundingCanvas& c, const SoundingProfile& prof, const SkewtValues& v, std::uint32_t W,
                          std::uint32_t H, std::uint32_t split) {
  const std::int32_t x0 = std::int32_t(split), iw = std::int32_t(W - split), ih = std::int32_t(H / 2);
  c.begin_text_panel("skewt hodograph", {x0, 0, std::int32_t(W), ih});
  c.fill_rect(x0, 0, iw, ih, pack_rgba(18, 18, 32));
  c.draw_rect(x0, 0, iw, ih, pack_rgba(50, 50, 70));
  c.draw_text("HODOGRAPH", x0 + 4, 3, pack_rgba(100, 180, 255), 1);
  const std::int32_t cx = x0 + iw / 2, cy = std::int32_t(H / 4) + 8;
  const std::int32_t k = std::min(ih, iw) / 2;
  const double s = double(k < 41 ? 20 : k - 20) / 60.0;
  const auto ring = [&](double kt) { return trunc_i32(kt * s); };
  for (int kt : {20, 40, 60}) {
    c.draw_circle(cx, cy, ring(kt), pack_rgba(55, 55, 65));
    c.draw_text(fmt::format("{}", kt), cx + ring(kt) + 2, std::int32_t(H / 4) + 3, pack_rgba(140, 140, 150), 1);
  }
  const std::int32_t r60 = ring(60);
  c.draw_line_int(cx - r60, cy, cx + r60, cy, pack_rgba(55, 55, 65));
  c.draw_line_int(cx, cy - r60, cx, cy + r60, pack_rgba(55, 55, 65));
  const Rgba bands[] = {pack_rgba(255, 60, 60), pack_rgba(60, 220, 60), pack_rgba(60, 120, 255),
                        pack_rgba(180, 80, 220)};
  const auto px = [&](double u) { return double(cx + trunc_i32(u * s)); };
  const auto py = [&](double w) { return double(cy - trunc_i32(w * s)); };
  bool have = false;
  double lx = 0, ly = 0;
  for (int i = 0; i <= 120; ++i) {
    const double z = prof.hght[prof.sfc] + 100.0 * i;
    const double p = pres_at_height(prof, z);
    const double u = interp_at_pressure(prof.pres, prof.u, p), w = interp_at_pressure(prof.pres, prof.v, p);
    if (std::isnan(p) || std::isnan(u) || std::isnan(w)) continue;
    const double x = px(u), y = py(w);
    const double h = 100.0 * i;
    const Rgba color = bands[h < 3000 ? 0 : h < 6000 ? 1 : h < 9000 ? 2 : 3];
    if (have && x >= x0 && x < W && y >= 0 && y < ih) c.draw_line(lx, ly, x, y, color);
    lx = x;
    ly = y;
    have = true;
  }
  if (finite(v.bunkers_right.u) && finite(v.bunkers_right.v)) {
    const std::int32_t bx = std::int32_t(px(v.bunkers_right.u)), by = std::int32_t(py(v.bunkers_right.v));
    for (int d = -4; d <= 4; ++d) {
      c.blend_pixel(bx + d, by, pack_rgba(255, 200, 60));
      if (d != 0) c.blend_pixel(bx, by + d, pack_rgba(255, 200, 60));
    }
  }
  if (finite(v.mean_wind_0_6km.u) && finite(v.mean_wind_0_6km.v))
    c.draw_circle(std::int32_t(px(v.mean_wind_0_6km.u)), std::int32_t(py(v.mean_wind_0_6km.v)), 4,
                  pack_rgba(200, 200, 200));
  const char* legend[] = {"0-3KM", "3-6KM", "6-9KM", "9-12KM"};
  for (int i = 0; i < 4; ++i) {
    const std::int32_t y = ih - 52 + 12 * i;
    const std::int32_t a = std::max(0, x0 + 4), b = std::min(std::int32_t(W) - 1, x0 + 13);
    c.fill_rect(a, y + 2, b - a + 1, 6, bands[i]);
    c.draw_text(legend[i], x0 + 18, y, pack_rgba(140, 140, 150), 1);
  }
}

namespace {

SoundingCanvas draw_skewt(const SoundingProfile& prof, const SkewtValues& v, std::uint32_t W, std::uint32_t H) {
  SoundingCanvas c(W, H, pack_rgba(10, 10, 22));
  const std::uint32_t split = std::uint32_t(0.7 * double(W));
  Layout l{W, H, split, double(split) - 125.0, double(H) - 66.0, 0};
  l.bottom = trunc_i32(l.ph + 28.0);
  c.begin_text_panel("skewt", {0, 0, std::int32_t(split), std::int32_t(H)});
  draw_background(c, l);
  draw_shading(c, l, v);
  draw_profile_column(c, l, prof.pres, prof.tmpc, pack_rgba(255, 50, 50), 2);
  draw_profile_column(c, l, prof.pres, prof.dwpc, pack_rgba(50, 255, 50), 2);
  draw_profile_column(c, l, prof.pres, prof.wetbulb, pack_rgba(0, 220, 220, 180), 0);
  if (!v.ml_parcel.trace_pres.empty())
    draw_path_dashed(c, l, v.ml_parcel.trace_pres, v.ml_parcel.trace_vtmp, pack_rgba(255, 210, 50), 8, 5);
  if (!v.mu_parcel.trace_pres.empty())
    draw_path_dashed(c, l, v.mu_parcel.trace_pres, v.mu_parcel.trace_vtmp, pack_rgba(255, 165, 0, 230), 8, 5);
  if (v.downdraft.trace_pres.size() > 1 && v.downdraft.trace_tmpc.size() > 1)
    draw_path_dashed(c, l, v.downdraft.trace_pres, v.downdraft.trace_tmpc, pack_rgba(220, 80, 220, 200), 6, 4);
  draw_barbs(c, l, prof);
  draw_labels(c, l, prof, v);
  draw_skewt_hodograph(c, prof, v, W, H, split);
  draw_skewt_parameters(c, v, W, H, split);
  return c;
}

}  // namespace

SoundingCanvas render_skewt(const SoundingProfile& prof, std::uint32_t W, std::uint32_t H) {
  return draw_skewt(prof, compute_skewt_values(prof), W, H);
}

SoundingCanvas render_skewt(const SoundingProfile& prof, const SkewtParcels& parcels, std::uint32_t W,
                            std::uint32_t H) {
  return draw_skewt(prof, compute_skewt_values(prof, parcels), W, H);
}

}  // namespace velmor::sounding
