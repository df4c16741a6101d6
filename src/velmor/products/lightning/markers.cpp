/*
 * Converts flashes into plus-shaped markers ready to draw. glm_flash_markers works out an age per
 * flash, sorts indices by that age, then projects, colours and sizes each flash in the sorted
 * order. The age, colour and size rules are functions of their arguments alone, and the only
 * shared data is the constant colour ramp, so calls need no particular order.
 */
#include "velmor/products/lightning/markers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace velmor::products {
namespace {

// Parts are doubles on the 0 to 255 scale, so a blend is rounded once, in channel. The stops must
// ascend in at, because glm_age_color takes the first one that is not below the fraction.
struct Stop {
  double at;
  double r, g, b, a;
};

// #FFFFFF, #FFE680, #FFA030, #FF3A1F, #A30815.
constexpr std::array<Stop, 5> kRamp = {{{0.0, 255, 255, 255, 255},
                                        {0.25, 255, 230, 128, 255},
                                        {0.5, 255, 160, 48, 255},
                                        {0.75, 255, 58, 31, 255},
                                        {1.0, 163, 8, 21, 255}}};

std::uint8_t channel(double lower, double upper, double t) {
  return std::uint8_t(std::clamp(std::round(lower + (upper - lower) * t), 0.0, 255.0));
}

}  // namespace

double glm_flash_age_minutes(const core::UtcDateTime& reference, const core::UtcDateTime& time) {
  // Computed in 128 bits because a nanosecond count overflows 64 bits beyond about 292 years.
  const __int128 ns = (__int128(reference.unix_seconds) - time.unix_seconds) * 1'000'000'000 +
                      (std::int64_t(reference.nanos) - std::int64_t(time.nanos));
  const __int128 ms = ns / 1'000'000;  // truncated toward zero
  return ms <= 0 ? 0.0 : double(ms) / 60000.0;
}

render::Rgba glm_age_color(double fraction) {
  for (std::size_t i = 1; i < kRamp.size(); ++i) {
    // The negated test also skips a NaN fraction at each stop, so NaN ends at the last colour. For
    // 0.6 the search stops at 0.75 with t = 0.1 / 0.25 = 0.4, giving 255, 119, 41.
    if (!(fraction <= kRamp[i].at)) continue;
    const Stop& lo = kRamp[i - 1];
    const Stop& hi = kRamp[i];
    const double width = hi.at - lo.at;
    const double t = std::abs(width) < 1e-9 ? 0.0 : std::clamp((fraction - lo.at) / width, 0.0, 1.0);
    return render::pack_rgba(channel(lo.r, hi.r, t), channel(lo.g, hi.g, t), channel(lo.b, hi.b, t),
                             channel(lo.a, hi.a, t));
  }
  const Stop& last = kRamp.back();
  return render::pack_rgba(std::uint8_t(last.r), std::uint8_t(last.g), std::uint8_t(last.b), std::uint8_t(last.a));
}

std::uint32_t glm_marker_size(std::optional<double> area_m2) {
  // An area of 1e6 square metres gives s = 0 and size 4, 1e9 gives s = 3 and size 12. The floor of
  // 1.0 keeps zero and negative areas out of the logarithm.
  const double s = area_m2 ? std::log10(std::max(*area_m2, 1.0)) - 6.0 : -6.0;
  return std::uint32_t(std::round(std::clamp(s / 3.0, 0.0, 1.0) * 8.0 + 4.0));
}

render::ProjectedXY glm_marker_position(double lat, double lon, const render::MapProjection::LambertConformal& lcc) {
  const render::ProjectedPoint p = render::project_point(render::MapProjection{lcc}, lat, lon);
  return {p.x, p.y};
}

std::vector<render::PointMarker> glm_flash_markers(std::span<const GlmFlash> flashes,
                                                   const core::UtcDateTime& reference, double window_min,
                                                   const render::MapProjection::LambertConformal& lcc) {
  std::vector<double> ages(flashes.size());
  for (std::size_t i = 0; i < flashes.size(); ++i) ages[i] = glm_flash_age_minutes(reference, flashes[i].time_utc);
  std::vector<std::size_t> order(flashes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices rather than flashes, since the span is read-only and ages must stay matched to
  // it.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ages[a] > ages[b]; });

  const double window = window_min > 1.0 ? window_min : 1.0;
  const render::MapProjection projection{lcc};
  std::vector<render::PointMarker> out(flashes.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const GlmFlash& f = flashes[order[k]];
    const render::ProjectedPoint p = render::project_point(projection, f.lat, f.lon);
    render::PointMarker& m = out[k];
    m.x = p.x;
    m.y = p.y;
    m.color = glm_age_color(std::min(ages[order[k]] / window, 1.0));
    m.radius = glm_marker_size(f.area_m2);
    m.line_width = 2;
    m.shape = render::marker_plus;
    // The newest flashes are white: a dark rim keeps them on a white basemap.
    m.outline = render::pack_rgba(20, 20, 20, 255);
    m.outline_width = 1;
  }
  return out;
}

}  // namespace velmor::products
