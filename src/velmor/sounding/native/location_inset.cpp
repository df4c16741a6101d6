/*
 * Draws the sounding page's location map: graticule, basemap lines, the averaging box if there is
 * one, and a marker on the point. inset_window first fixes the visible range in degrees; lines are
 * then clipped to it in degrees and only afterwards turned into pixels. A radius that is absent,
 * not finite or not positive counts as 0, meaning no box in that direction. When there is no
 * position to map, draw_location_unknown paints the same panel with a notice instead.
 */
#include "velmor/sounding/native/location_inset.hpp"

#include <fmt/format.h>
#include <cmath>

#include "velmor/core/text.hpp"
#include "velmor/render/basemap/basemap.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::sounding::native {

using namespace palette;

namespace {

double valid_radius(const std::optional<double>& r) { return r && std::isfinite(*r) && *r > 0.0 ? *r : 0.0; }

// One bit per side, so a point beyond a corner carries two: north-west is 8 + 1 = 9. Points on an
// edge count as inside. NaN fails every comparison and also gets 0, so a zero code alone does not
// prove a point is inside.
int outcode(const GeoWindow& w, double x, double y) {
  int code = 0;
  if (x < w.west)
    code |= 1;
  else if (x > w.east)
    code |= 2;
  if (y < w.south)
    code |= 4;
  else if (y > w.north)
    code |= 8;
  return code;
}

bool inside(const GeoWindow& w, double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && x >= w.west && x <= w.east && y >= w.south && y <= w.north;
}

// The graticule lines d apart from lo to hi: visit(t) for every multiple t of d in [lo, hi],
// counted first so that no window (however far its ends lie) draws more than a window's worth
// of lines.
template <class Visit>
void graticule(double lo, double hi, double d, Visit&& visit) {
  constexpr double kMostLines = 1024.0;
  // Works in multiples of d: from 34.3 to 36.1 at 0.5, first is 69 and lines is 72 - 69 + 1 = 4,
  // giving 34.5, 35, 35.5 and 36.
  const double first = std::ceil(lo / d);
  const double lines = std::floor(hi / d) - first + 1.0;
  // Written as a negated comparison so that a NaN count is refused too, before the cast to int
  // below.
  if (!std::isfinite(first) || !(lines >= 1.0) || lines > kMostLines) return;
  for (int k = 0; k < static_cast<int>(lines); ++k) visit(d * (first + k));
}

}  // namespace

// 190 gives -170, and 180 gives -180. NaN and infinities pass through unchanged.
double wrapped_longitude(double lon) {
  // The mirror of the map frames' (-180, 180]: their wrap is exact however large the value
  // (a remainder by 360), and negating on both sides moves the closed end to -180.
  return std::isfinite(lon) ? -render::wrap_longitude(-lon) : lon;
}

// The method name or a single radius is enough, so this can be true while no box is drawn: the
// outline needs both radii.
bool is_box_mode(const ColumnMetadata& m) {
  const std::string method_lower = m.sample_method ? core::ascii_lower(*m.sample_method) : std::string();
  const bool method = method_lower == "box-mean" || method_lower == "box_mean";
  return method || valid_radius(m.box_radius_lat_deg) > 0.0 || valid_radius(m.box_radius_lon_deg) > 0.0;
}

GeoWindow inset_window(double lat, double lon, double r_lat, double r_lon) {
  constexpr double k = 480.0 / 466.0;
  // The window reaches 3.2 radii from the centre, leaving map around the box, but at least 0.55
  // degrees: a radius of 0.1 would give only 0.32.
  const double a0 = r_lat > 0.0 ? std::max(3.2 * r_lat, 0.55) : 1.25;
  const double c = std::fabs(std::cos(lat * 0.017453292519943295));
  const double b0 = r_lon > 0.0 ? std::max(3.2 * r_lon, 0.55) : 1.25 / std::max(c, 0.35);
  // The floor keeps the division below from stretching the window without limit near the poles,
  // where the cosine goes to 0.
  const double cp = std::max(c, 0.25);
  const double g = cp * b0;
  double lon_half, lat_half;
  // Widens whichever direction is too small for the ratio k, counting a degree of longitude as cp
  // degrees of latitude. A point at latitude 60 starts with a0 = 1.25 and g = 0.5 * 2.5 = 1.25;
  // the ratio 1 is below 1.03, so lon_half becomes about 2.58.
  if (g / std::max(a0, 0.001) < k) {
    lon_half = a0 * k / cp;
    lat_half = a0;
  } else {
    lon_half = b0;
    lat_half = g / k;
  }
  lon_half = std::max(lon_half, 0.35);
  lat_half = std::max(lat_half, 0.35);
  // These limits come after the ratio is set, so a very large box gives up the proportions rather
  // than the size limit.
  if (lat_half > 8.0) lat_half = 8.0;
  if (lon_half > 12.0) lon_half = 12.0;
  // Cutting at 89 degrees means that near a pole the point is no longer in the middle of the
  // window.
  return {lon - lon_half, lon + lon_half, std::max(lat - lat_half, -89.0), std::min(lat + lat_half, 89.0)};
}

// Cohen-Sutherland clipping: each pass moves one outside end along the line to a window edge and
// codes it again. With a window from 0 to 10 both ways, (-5, 5) to (5, 5) becomes (0, 5) to (5,
// 5).
std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>> clip_segment(const GeoWindow& w,
                                                                                            double x0, double y0,
                                                                                            double x1, double y1) {
  int c0 = outcode(w, x0, y0), c1 = outcode(w, x1, y1);
  for (;;) {
    if ((c0 | c1) == 0) break;
    // Both ends lie beyond the same side, so no part of the segment can cross the window.
    if (c0 & c1) return std::nullopt;
    const bool first = c0 != 0;
    const int code = first ? c0 : c1;
    double x, y;
    if (code & (8 | 4)) {
      if (std::fabs(y1 - y0) < 1e-12) return std::nullopt;
      y = code & 8 ? w.north : w.south;
      x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
    } else {
      if (std::fabs(x1 - x0) < 1e-12) return std::nullopt;
      x = code & 2 ? w.east : w.west;
      y = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    if (first) {
      x0 = x, y0 = y, c0 = outcode(w, x0, y0);
    } else {
      x1 = x, y1 = y, c1 = outcode(w, x1, y1);
    }
  }
  // Catches ends with NaN coordinates, whose code of 0 lets them leave the loop as if they were
  // inside.
  if (!inside(w, x0, y0) || !inside(w, x1, y1)) return std::nullopt;
  return std::pair{std::pair{x0, y0}, std::pair{x1, y1}};
}

// Each coordinate falls back on its own, so the pair may mix a column latitude with a profile
// longitude. The profile's values are returned unchecked.
std::pair<double, double> sounding_location(const ProfileMetadata& profile, const ColumnMetadata& m) {
  const double lat = m.latitude_deg && std::isfinite(*m.latitude_deg) ? *m.latitude_deg : profile.latitude_deg;
  const double lon = m.longitude_deg && std::isfinite(*m.longitude_deg) ? *m.longitude_deg : profile.longitude_deg;
  return {lat, lon};
}

void draw_location_inset(SoundingCanvas& c, double lat, double lon_in, const ColumnMetadata& m) {
  c.begin_text_panel("location inset", {1176, 44, 1680, 604});
  const double lon = wrapped_longitude(lon_in);
  const bool box = is_box_mode(m);
  const double r_lat = valid_radius(m.box_radius_lat_deg), r_lon = valid_radius(m.box_radius_lon_deg);
  const GeoWindow w = inset_window(lat, lon, r_lat, r_lon);

  c.fill_rect(1176, 44, 504, 560, kPanelFill);
  c.draw_rect(1176, 44, 504, 560, kPanelBorder);
  draw_page_text(c, box ? "BOX FOOTPRINT" : "SOUNDING LOCATION", 1190, 58, kAccent, kHeadingStyle);
  draw_page_text_right(c, fmt::format("{:.3f}, {:.3f}", lat, lon), 1666, 64, kGrey, kBodyStyle);
  c.fill_rect(kMapX, kMapY, kMapWidth, kMapHeight, kMapFill);
  c.draw_rect(kMapX, kMapY, kMapWidth, kMapHeight, kGrid);

  const double span = std::max(w.north - w.south, w.east - w.west);
  // The spacing follows the longer side in degrees, which keeps the line count low: a span of 1.13
  // gets lines every 0.25 degrees, one of 5.15 every whole degree.
  const double d = span <= 1.25 ? 0.25 : span <= 3.0 ? 0.5 : 1.0;
  graticule(w.south, w.north, d, [&](double t) {
    const std::int32_t y = map_y(w, t);
    c.draw_line_int(kMapX, y, kMapX + kMapWidth, y, kGrid);
  });
  graticule(w.west, w.east, d, [&](double t) {
    const std::int32_t x = map_x(w, t);
    c.draw_line_int(x, kMapY + kMapHeight, x, kMapY, kGrid);
  });

  const auto segment = [&](double x0, double y0, double x1, double y1, Rgba colour, bool thick) {
    const auto part = clip_segment(w, x0, y0, x1, y1);
    if (!part) return;
    const std::int32_t px0 = map_x(w, part->first.first), py0 = map_y(w, part->first.second);
    const std::int32_t px1 = map_x(w, part->second.first), py1 = map_y(w, part->second.second);
    if (!thick) return c.draw_line_int(px0, py0, px1, py1, colour);
    // Drawing the line five times, shifted in a plus shape, thickens it evenly whichever way it
    // runs.
    static constexpr int shifts[5][2] = {{-1, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 1}};
    for (const auto& s : shifts) c.draw_line_int(px0 + s[0], py0 + s[1], px1 + s[0], py1 + s[1], colour);
  };
  // The world's line sets in their white look; county lines are not part of the inset's map.
  for (const render::BasemapLineSet& set : render::detailed_line_sets(true)) {
    if (set.role == render::LineRole::County) continue;
    const bool dark = set.role == render::LineRole::Coast || set.role == render::LineRole::Lake;
    for (const render::GeoLine& line : set.lines)
      for (std::size_t i = 1; i < line.size(); ++i)
        segment(line[i - 1].first, line[i - 1].second, line[i].first, line[i].second,
                dark ? kBasemapDark : kBasemapLight, false);
  }
  if (box && r_lat > 0.0 && r_lon > 0.0) {
    const double xs[4] = {lon - r_lon, lon + r_lon, lon + r_lon, lon - r_lon};
    const double ys[4] = {lat - r_lat, lat - r_lat, lat + r_lat, lat + r_lat};
    // The corners run round from the south-west, and the remainder joins the last back to the
    // first. Each side is clipped separately, so a box partly outside the window still shows its
    // visible edges.
    for (int i = 0; i < 4; ++i) segment(xs[i], ys[i], xs[(i + 1) % 4], ys[(i + 1) % 4], kOrange, true);
  }
  // Drawn after the basemap and the box so that neither covers the marker.
  draw_poi_marker(c, w, lat, lon);
  draw_page_text(c, box ? "box mean" : "point sample", 1190, 568, kGrey, kBodyStyle);
}

void draw_location_unknown(SoundingCanvas& c, const ColumnMetadata& m) {
  c.begin_text_panel("location inset", {1176, 44, 1680, 604});
  c.fill_rect(1176, 44, 504, 560, kPanelFill);
  c.draw_rect(1176, 44, 504, 560, kPanelBorder);
  draw_page_text(c, is_box_mode(m) ? "BOX FOOTPRINT" : "SOUNDING LOCATION", 1190, 58, kAccent, kHeadingStyle);
  const std::string none = "No Data";
  draw_page_text(c, none, 1176 + (504 - page_text_width(none, kBodyStyle)) / 2, 44 + 560 / 2, kGrey, kBodyStyle);
}

}  // namespace velmor::sounding::native
