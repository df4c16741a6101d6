/*
 * Carries points from latitude and longitude to the projected plane and back, and settles which
 * projection a set of points gets. The auto-projection functions pick a template from the latitude
 * range and the longitudes, and resolve_projection turns a template into a MapProjection whose
 * constants the forward and inverse formulas share, so both sides must change together. Lambert
 * points go forward through the lambert_lanes kernel; the other kinds have their latitude clamped
 * and longitude wrapped, then reach their own forward overload. The inverse runs in two stages:
 * row does the work that depends on y alone, and at finishes it for each x. A Row is therefore
 * meaningful only to an InverseProjection holding the same projection.
 */
#include "velmor/render/projection/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmor/render/projection/grid_lanes.hpp"
#include "velmor/render/projection/lambert_lanes.hpp"

namespace velmor::render {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double R = EARTH_RADIUS_M;
// Twice 6 370 000 m, the radius the two Robinson scales below are also built on. These three are
// literals and do not follow a change to EARTH_RADIUS_M.
constexpr double two_r = 12'740'000.0;
constexpr double robinson_x_scale = 5'406'219.0;  // 0.8487 R
constexpr double robinson_y_scale = 8'614'151.0;  // 1.3523 R
// Holds latitudes just short of the poles, where the tangent in Mercator and polar stereographic
// runs to zero or grows without bound; Mercator would take the logarithm of zero at -90.
constexpr double max_lat = 89.999;
constexpr double sin_10_deg = 0.17364817766693033;

constexpr double to_rad(double deg) { return deg * (pi / 180.0); }
constexpr double to_deg(double rad) { return rad * (180.0 / pi); }

// Robinson's table at |latitude| 0, 5, ..., 90: parallel length and distance
// from the equator, as ratios.
constexpr double robinson_x[19] = {1.0,    0.9986, 0.9954, 0.99,   0.9822, 0.973,  0.96,   0.9427, 0.9216, 0.8962,
                                   0.8679, 0.835,  0.7986, 0.7597, 0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
// Must stay strictly increasing and end at 1.0: InverseProjection::row searches this table to turn
// y back into latitude and treats anything above 1 as off the map.
constexpr double robinson_y[19] = {0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,  0.434,  0.4958, 0.5571,
                                   0.6176, 0.6769, 0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0};

// ---- forward, one kind at a time ------------------------------------------------
// `lat` is already clamped to +-89.999, `dlon` is the wrapped offset from the
// central longitude in degrees.

ProjectedPoint forward(const MapProjection::Geographic&, double lat, double dlon) { return {dlon, lat}; }

// Interpolates linearly between the 5-degree table entries and restores the hemisphere's sign at
// the end. Latitude 47 gives i = 9 and f = 0.4, so X = 0.8962 - 0.0283 * 0.4 = 0.88488 and Y =
// 0.5571 + 0.0605 * 0.4 = 0.5813.
ProjectedPoint forward(const MapProjection::Robinson&, double lat, double dlon) {
  const double a = std::min(std::fabs(lat), 90.0);
  // Has to come before the cast below, since converting NaN to an integer is undefined. The NaN
  // survives std::min because it is the first argument.
  if (std::isnan(a)) return {nan, nan};
  // The cap at 17 keeps i + 1 inside the 19 entries; a latitude of exactly 90 would then read the
  // last interval with f = 1.
  const std::size_t i = std::min<std::size_t>(std::size_t(std::floor(a / 5.0)), 17);
  const double f = (a - 5.0 * double(i)) / 5.0;
  const double X = robinson_x[i] + (robinson_x[i + 1] - robinson_x[i]) * f;
  const double Y = robinson_y[i] + (robinson_y[i + 1] - robinson_y[i]) * f;
  const double s = std::signbit(lat) ? -1.0 : 1.0;
  return {dlon * X * robinson_x_scale * pi / 180.0, Y * robinson_y_scale * s};
}

// The origin latitude on the central meridian lands on (0, 0), because rho0 is this same radius
// taken at the origin. rho carries the sign of n, so it is negative for a southern cone; the
// inverse relies on that.
ProjectedPoint forward(const MapProjection::AlbersEqualArea& p, double lat, double dlon) {
  const double phi = to_rad(lat);
  const double q = p.c - 2.0 * p.n * std::sin(phi);
  // A NaN latitude must stay NaN rather than be clipped to 0.
  const double rho = R * std::sqrt(std::isnan(q) ? q : std::max(q, 0.0)) / p.n;
  const double theta = p.n * to_rad(dlon);
  return {rho * std::sin(theta), p.rho0 - rho * std::cos(theta)};
}

// The pole is the plane's origin and rho the distance from it. The central meridian runs down from
// the north pole (dlon 0 gives y = -rho) but up from the south pole, which keeps north upward
// along it in both cases.
ProjectedPoint forward(const MapProjection::PolarStereographic& p, double lat, double dlon) {
  const double phi = to_rad(lat);
  const double l = to_rad(dlon);
  if (!p.south_pole) {
    const double rho = p.k * two_r * std::tan(pi / 4.0 - phi / 2.0);
    return {rho * std::sin(l), -rho * std::cos(l)};
  }
  const double rho = p.k * two_r * std::tan(pi / 4.0 + phi / 2.0);
  return {rho * std::sin(l), rho * std::cos(l)};
}

// y is 0 at the equator; k scales both axes alike, which keeps the projection conformal.
ProjectedPoint forward(const MapProjection::Mercator& p, double lat, double dlon) {
  const double phi = to_rad(lat);
  return {to_rad(dlon) * p.k * R, std::log(std::tan(pi / 4.0 + phi / 2.0)) * p.k * R};
}

// Lambert takes the raw degrees to the same kernel that project_list uses, with a count of one.
// The clamping and wrapping below do not apply to it, so a change to them leaves Lambert points as
// they are.
template <class Kind>
ProjectedPoint project_with(const Kind& k, double lat, double lon) {
  if constexpr (std::is_same_v<Kind, MapProjection::LambertConformal>) {
    ProjectedPoint q;
    lambert::lambert_lanes(k, &lat, &lon, 1, &q.x, &q.y);
    return q;
  } else {
    // An infinite latitude is no point, not a pole.
    const double clamped = std::isfinite(lat) ? std::clamp(lat, -max_lat, max_lat) : nan;
    return forward(k, clamped, wrap_longitude(lon - k.central_lon_deg));
  }
}

// Starts as an inverted, infinite range; min and max mean something only when any is true.
struct Extremes {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool any = false;
};

Extremes finite_extremes(std::span<const float> values) {
  const grid_lanes::Range r = grid_lanes::finite_range(values);
  if (!r.any) return {};
  return Extremes{r.min, r.max, true};
}

// Degrees of longitude that the finite longitudes span around the globe (360
// less the widest empty gap); none with fewer than two distinct values.
std::optional<double> longitude_coverage(std::span<const float> lons) {
  std::vector<double> v;
  v.reserve(lons.size());
  for (float f : lons) {
    if (!std::isfinite(f)) continue;
    double r = std::fmod(double(f), 360.0);
    if (r < 0.0) r += 360.0;
    v.push_back(r);
  }
  std::sort(v.begin(), v.end());
  // Meridians repeat on each row of a grid, so near-equal values are merged; after sorting, equal
  // ones are neighbours.
  const auto last =
      std::unique(v.begin(), v.end(), [](double kept, double next) { return std::fabs(kept - next) < 1e-9; });
  v.erase(last, v.end());
  if (v.size() < 2) return std::nullopt;
  // Starts from the gap that crosses 0/360, which the loop over neighbours cannot see. For 350, 0
  // and 10 the sorted list is 0, 10, 350: this gap is 10, the widest is 340, and the coverage is
  // 20 degrees.
  double gap = v.front() + 360.0 - v.back();
  for (std::size_t i = 1; i < v.size(); ++i) gap = std::max(gap, v[i] - v[i - 1]);
  return std::clamp(360.0 - gap, 0.0, 360.0);
}

}  // namespace

// The result lies in (-180, 180], so -180 becomes 180 and 190 becomes -170. NaN and infinities
// come out as NaN.
double wrap_longitude(double lon) {
  // Already in range: the remainder would give the value back unchanged.
  if (lon > -180.0 && lon <= 180.0) return lon;
  const double r = std::fmod(lon, 360.0);
  if (r > 180.0) return r - 360.0;
  if (r <= -180.0) return r + 360.0;
  return r;
}

namespace {

// The wrapped west and the wrapped east, raised by 360 when it lies west of it.
std::pair<double, double> eastward_edges(const GeoBounds& b) {
  const double w = wrap_longitude(b.west), e = wrap_longitude(b.east);
  return {w, e >= w ? e : e + 360.0};
}

}  // namespace

// Measures eastward from west to east, so 170 to -170 is 20 degrees and not 340.
double longitude_span(const GeoBounds& b) {
  const double d = std::fabs(b.east - b.west);
  // Has to look at the raw edges: -180 and 180 both wrap to 180, and a whole globe would come out
  // with a span of 0.
  if (d >= 359.0) return std::min(d, 360.0);
  const auto [w, e] = eastward_edges(b);
  return e - w;
}

// Halves the eastward span, so a box from 170 to -170 is centred on (170 + 190) / 2 = 180. A
// global box has no middle of its own and gets 0.
double central_longitude(const GeoBounds& b) {
  if (longitude_span(b) >= 359.0) return 0.0;
  const auto [w, e] = eastward_edges(b);
  return wrap_longitude((e + w) / 2.0);
}

// Keeps cone parallels usable: near a pole the formulas degenerate, and near the equator the cone
// constant vanishes. 88 becomes 85, 0.5 becomes 10, -0.5 becomes -10 and exactly 0 becomes 10. NaN
// passes through.
double normalize_parallel(double lat) {
  if (std::isnan(lat)) return lat;
  const double c = std::clamp(lat, -85.0, 85.0);
  if (std::fabs(c) < 1.0) return c < 0.0 ? -10.0 : 10.0;
  return c;
}

// Averages directions rather than numbers, so 179 and -179 give 180 and not 0. None when there is
// no direction to average.
std::optional<double> mean_longitude(std::span<const float> lons) {
  const grid_lanes::Direction d = grid_lanes::longitude_direction(lons);
  if (!d.any) return std::nullopt;
  const double s = d.sin_sum, k = d.cos_sum;
  // Directions that cancel, as around a full circle, leave atan2 with rounding noise; 0 is a
  // stable answer.
  if (std::fabs(s) < 1e-9 && std::fabs(k) < 1e-9) return 0.0;
  return wrap_longitude(to_deg(std::atan2(s, k)));
}

// Builds the cone constant n, the factor f and the origin radius rho0, which makes the origin
// latitude y = 0 on the central meridian. Angles are normalized before use, but the degree fields
// store the arguments as passed; passing those back in yields the same constants.
MapProjection::LambertConformal lambert_conformal_constants(double parallel_1_deg, double parallel_2_deg,
                                                            double central_lon_deg, double origin_lat_deg) {
  const double phi1 = to_rad(normalize_parallel(parallel_1_deg));
  const double phi0 = to_rad(normalize_parallel(origin_lat_deg));
  double n;
  const double phi2 = to_rad(normalize_parallel(parallel_2_deg));
  // Parallels that only meet after clamping (0.2 and 0.7 both become 10)
  // would give 0/0 in the secant formula; their cone is the tangent one.
  if (std::fabs(parallel_1_deg - parallel_2_deg) < 1e-10 || phi1 == phi2) {
    n = std::sin(phi1);
  } else {
    // Secant cone through both parallels: 30 and 60 give ln(cos 30 / cos 60) / ln(tan 75 / tan 60)
    // = 0.5493 / 0.7677, about 0.716.
    n = (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
        (std::log(std::tan(pi / 4.0 + phi2 / 2.0)) - std::log(std::tan(pi / 4.0 + phi1 / 2.0)));
  }
  // Parallels mirrored about the equator, such as 30 and -30, cancel to n = 0, and f below divides
  // by n. The cone then becomes tangent at the origin latitude: with origin 20, n = sin 20, about
  // 0.342.
  if (std::fabs(n) < 1e-8) {
    const double a = std::fabs(phi0) >= 1e-8 ? phi0 : std::fabs(phi1) >= 1e-8 ? phi1 : to_rad(10.0);
    n = std::sin(a);
  }
  MapProjection::LambertConformal p;
  p.n = n;
  p.f = std::cos(phi1) * std::pow(std::tan(pi / 4.0 + phi1 / 2.0), n) / n;
  p.rho0 = R * p.f / std::pow(std::tan(pi / 4.0 + phi0 / 2.0), n);
  p.central_lon_rad = to_rad(central_lon_deg);
  p.parallel_1_deg = parallel_1_deg;
  p.parallel_2_deg = parallel_2_deg;
  p.central_lon_deg = central_lon_deg;
  p.origin_lat_deg = origin_lat_deg;
  return p;
}

// Each kind reads only some of the arguments: central_lon and lons serve Geographic alone,
// origin_lat and lats serve Lambert alone, and the rest use just the template's own numbers. It
// fails for a Geographic template with neither a central longitude nor a finite one in lons, and
// for an unsupported kind.
std::expected<MapProjection, std::string> resolve_projection(const ProjectionTemplate& tmpl,
                                                             std::optional<double> origin_lat,
                                                             std::optional<double> central_lon,
                                                             std::span<const float> lats, std::span<const float> lons) {
  using T = ProjectionTemplate;
  using P = MapProjection;
  using Result = std::expected<MapProjection, std::string>;
  return std::visit(
      [&](const auto& t) -> Result {
        using K = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<K, T::Geographic>) {
          if (central_lon) return P{P::Geographic{wrap_longitude(*central_lon)}};
          const auto mean = mean_longitude(lons);
          if (!mean) return std::unexpected(std::string("projection requires at least one finite longitude"));
          return P{P::Geographic{*mean}};
        } else if constexpr (std::is_same_v<K, T::Robinson>) {
          return P{P::Robinson{t.central_lon_deg}};
        } else if constexpr (std::is_same_v<K, T::AlbersEqualArea>) {
          const double phi1 = to_rad(normalize_parallel(t.parallel_1_deg));
          const double phi2 = to_rad(normalize_parallel(t.parallel_2_deg));
          const double phi0 = to_rad(std::clamp(t.origin_lat_deg, -max_lat, max_lat));
          // The mean of the two sines, so 30 and -30 cancel to 0. Since rho divides by n, the
          // first parallel alone then sets the cone, here n = 0.5.
          double n = (std::sin(phi1) + std::sin(phi2)) / 2.0;
          if (std::fabs(n) < 1e-8) n = std::sin(phi1);
          if (std::fabs(n) < 1e-8) n = sin_10_deg;
          const double c = std::cos(phi1) * std::cos(phi1) + 2.0 * n * std::sin(phi1);
          const double rho0 = R * std::sqrt(std::max(c - 2.0 * n * std::sin(phi0), 0.0)) / n;
          return P{P::AlbersEqualArea{n, c, rho0, t.central_lon_deg}};
        } else if constexpr (std::is_same_v<K, T::LambertConformal>) {
          double origin;
          // A given origin wins, then the middle of the finite latitudes (20 to 50 gives 35), and
          // the mean of the parallels only when no latitude is finite.
          if (origin_lat) {
            origin = *origin_lat;
          } else if (const Extremes e = finite_extremes(lats); e.any) {
            origin = (e.min + e.max) / 2.0;
          } else {
            origin = (t.parallel_1_deg + t.parallel_2_deg) / 2.0;
          }
          return P{lambert_conformal_constants(t.parallel_1_deg, t.parallel_2_deg, t.central_lon_deg,
                                               normalize_parallel(origin))};
        } else if constexpr (std::is_same_v<K, T::PolarStereographic>) {
          const double phits = to_rad(normalize_parallel(t.true_scale_lat_deg));
          return P{P::PolarStereographic{t.central_lon_deg, (1.0 + std::sin(phits)) / 2.0, t.south_pole}};
        } else if constexpr (std::is_same_v<K, T::Mercator>) {
          const double phits = to_rad(normalize_parallel(t.true_scale_lat_deg));
          return P{P::Mercator{t.central_lon_deg, std::max(std::cos(phits), 1e-6)}};
        } else {
          return std::unexpected(std::string("projection template is not supported by velmor-render"));
        }
      },
      tmpl.kind);
}

ProjectedPoint project_point(const MapProjection& projection, double lat, double lon) {
  return std::visit([&](const auto& k) { return project_with(k, lat, lon); }, projection.kind);
}

namespace {

// Works up to the shortest of the four spans and leaves later output entries untouched. The kind
// is resolved once per list, outside the loop.
template <class T>
void project_list(const MapProjection& projection, std::span<const T> lats, std::span<const T> lons,
                  std::span<double> x, std::span<double> y) {
  const std::size_t n = std::min({lats.size(), lons.size(), x.size(), y.size()});
  std::visit(
      [&](const auto& k) {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, MapProjection::LambertConformal>) {
          lambert::lambert_lanes(k, lats.data(), lons.data(), n, x.data(), y.data());
          return;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const ProjectedPoint p = project_with(k, double(lats[i]), double(lons[i]));
          x[i] = p.x;
          y[i] = p.y;
        }
      },
      projection.kind);
}

}  // namespace

void project_points(const MapProjection& projection, std::span<const float> lats, std::span<const float> lons,
                    std::span<double> x, std::span<double> y) {
  project_list(projection, lats, lons, x, y);
}

void project_points(const MapProjection& projection, std::span<const double> lats, std::span<const double> lons,
                    std::span<double> x, std::span<double> y) {
  project_list(projection, lats, lons, x, y);
}

std::optional<ProjectionTemplate> auto_projection_for_points(std::span<const float> lats, std::span<const float> lons) {
  const Extremes e = finite_extremes(lats);
  if (!e.any) return std::nullopt;
  return auto_projection_for_latitudes(e.min, e.max, lons);
}

// Expects finite limits with lat_min no greater than lat_max. The result is Geographic for
// near-global data, otherwise a Lambert cone centred on the mean longitude; none when no longitude
// is finite.
std::optional<ProjectionTemplate> auto_projection_for_latitudes(double lat_min, double lat_max,
                                                                std::span<const float> lons) {
  const Extremes e{lat_min, lat_max, true};
  const double span = std::fabs(e.max - e.min);
  const auto central = mean_longitude(lons);
  if (!central) return std::nullopt;
  // Both tests must hold, so a tall but narrow strip still gets a cone. Coverage copies and sorts
  // the longitudes, which is why the cheap latitude test goes first.
  if (span >= 100.0) {
    if (const auto coverage = longitude_coverage(lons); coverage && *coverage >= 300.0)
      return ProjectionTemplate{ProjectionTemplate::Geographic{}};
  }
  double p1, p2;
  // Parallels on both sides of the equator would work against each other in n, so one tangent
  // parallel is set at three quarters of the farther edge, at least 5 degrees out. -10 to 40 gives
  // 30; -4 to 3 gives -5.
  if (e.max > 0.0 && e.min < 0.0) {
    const double d = std::fabs(e.max) >= std::fabs(e.min) ? e.max : e.min;
    const double p = std::copysign(std::max(5.0, 0.75 * std::fabs(d)), d);
    p1 = p2 = normalize_parallel(p);
  } else if (span < 6.0) {
    p1 = p2 = normalize_parallel((e.min + e.max) / 2.0);
  } else {
    // Sets the parallels a sixth of the span inside each edge, within 2 to 12 degrees: 20 to 50
    // gives w = 5 and parallels 25 and 45.
    const double w = std::clamp(span / 6.0, 2.0, 12.0);
    p1 = normalize_parallel(e.min + w);
    p2 = normalize_parallel(e.max - w);
    // Clamping at 85 can bring the two together: 84 to 90 gives 86 and 88, both cut to 85.
    if (std::fabs(p1 - p2) < 0.25) p2 = p1;
  }
  return ProjectionTemplate{ProjectionTemplate::LambertConformal{p1, p2, *central}};
}

// Resolves the box's edges on each call; for many points against one box, keep a GeoBoundsTest
// instead.
bool geo_bounds_contains(const GeoBounds& b, double lat, double lon) { return GeoBoundsTest(b).contains(lat, lon); }

// west and east are resolved only for a box that is not global; contains returns before reading
// them otherwise.
GeoBoundsTest::GeoBoundsTest(const GeoBounds& b) : south(b.south), north(b.north), global(longitude_span(b) >= 359.0) {
  if (!global) std::tie(west, east) = eastward_edges(b);
}

// All four edges count as inside, and a non-finite coordinate is outside even a global box.
bool GeoBoundsTest::contains(double lat, double lon) const {
  if (!std::isfinite(lat) || !std::isfinite(lon) || lat < south || lat > north) return false;
  if (global) return true;
  const double l = wrap_longitude(lon);
  // An east above 180 means the box crosses the antimeridian, while l never exceeds 180. For 170
  // to 190, 175 passes the first test and -175 the second, as it is at most -170.
  if (east <= 180.0) return west <= l && l <= east;
  return l >= west || l <= east - 360.0;
}

// finite_box takes x before y, hence longitudes first. No wrapping is done here, so the box is not
// shortened across the antimeridian.
std::optional<GeoBounds> finite_coordinate_box(std::span<const float> lats, std::span<const float> lons) {
  const grid_lanes::Box b = grid_lanes::finite_box(lons, lats);
  if (!b.any) return std::nullopt;
  return GeoBounds{b.x_min, b.x_max, b.y_min, b.y_max};
}

// ---- inverse ----------------------------------------------------------------

InverseProjection::InverseProjection(const MapProjection& projection) : projection_(projection) {}

// What a and b hold depends on the kind: a is the latitude for Geographic, Robinson and Mercator,
// with b the parallel's relative length for Robinson; for the two cones a is the y distance from
// the apex and b its square. A row with skip set yields no position at any x.
InverseProjection::Row InverseProjection::row(double y) const {
  Row r;
  r.y = y;
  r.skip = !std::isfinite(y);
  if (r.skip) return r;
  std::visit(
      [&](const auto& p) {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, MapProjection::Geographic>) {
          r.a = std::clamp(y, -max_lat, max_lat);
        } else if constexpr (std::is_same_v<K, MapProjection::Robinson>) {
          const double Y = std::fabs(y) / robinson_y_scale;
          // The slight excess over 1 lets a y on the pole line survive rounding; the clamp of t
          // below then pulls it back to 90 degrees.
          if (Y > 1.000000001) {
            r.skip = true;
            return;
          }
          std::size_t k = 0;
          // Finds the last entry below Y, starting at 17 so that k + 1 stays in the table; k stays
          // 0 near the equator. Y = 0.5813 gives k = 9 and t = 0.0242 / 0.0605 = 0.4, which is
          // latitude 47 again.
          for (std::size_t i = 17; i >= 1; --i)
            if (robinson_y[i] + 1e-12 < Y) {
              k = i;
              break;
            }
          const double dy = robinson_y[k + 1] - robinson_y[k];
          const double t = std::fabs(dy) <= 1e-12 ? 0.0 : std::clamp((Y - robinson_y[k]) / dy, 0.0, 1.0);
          r.a = std::copysign((double(k) + t) * 5.0, y);
          r.b = robinson_x[k] + (robinson_x[k + 1] - robinson_x[k]) * t;
          r.skip = r.b <= 0.0;
        } else if constexpr (std::is_same_v<K, MapProjection::AlbersEqualArea> ||
                             std::is_same_v<K, MapProjection::LambertConformal>) {
          r.a = p.rho0 - y;
          r.b = r.a * r.a;
        } else if constexpr (std::is_same_v<K, MapProjection::PolarStereographic>) {
          // Polar stereographic has no inverse here, so every one of its rows is skipped.
          r.skip = true;
        } else {
          // Written as a negation so that a NaN k is caught too.
          if (!(p.k > 0.0)) {
            r.skip = true;
            return;
          }
          const double lat = to_deg(2.0 * std::atan(std::exp(y / (R * p.k))) - pi / 2.0);
          r.a = std::clamp(lat, -max_lat, max_lat);
        }
      },
      projection_.kind);
  return r;
}

// Gives no position where x lies off the map or the formulas have no answer. Geographic and
// Mercator put no limit on a finite x, so a frame wider than 360 degrees repeats its longitudes.
std::optional<GeoPosition> InverseProjection::at(const Row& r, double x) const {
  if (r.skip) return std::nullopt;
  const std::optional<GeoPosition> raw = std::visit(
      [&](const auto& p) -> std::optional<GeoPosition> {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, MapProjection::Geographic>) {
          if (!std::isfinite(x)) return std::nullopt;
          return GeoPosition{r.a, x + p.central_lon_deg};
        } else if constexpr (std::is_same_v<K, MapProjection::Robinson>) {
          if (!std::isfinite(x)) return std::nullopt;
          const double lon = to_deg(x / (r.b * robinson_x_scale));
          // At this latitude x lies beyond the end of the parallel, outside Robinson's curved
          // edge; the small excess allows for rounding on the edge itself.
          if (std::fabs(lon) > 180.000001) return std::nullopt;
          return GeoPosition{r.a, lon + p.central_lon_deg};
        } else if constexpr (std::is_same_v<K, MapProjection::AlbersEqualArea> ||
                             std::is_same_v<K, MapProjection::LambertConformal>) {
          const double r2 = x * x + r.b;
          const double rho = std::sqrt(r2);
          // A zero radius is the apex of the cone, where the longitude is undefined.
          if (r2 == 0.0 || !std::isfinite(rho) || std::fabs(p.n) < 1e-12) return std::nullopt;
          // For a southern cone rho is negative in the forward formula, so both atan2 arguments
          // are flipped to recover the same theta. With n = -0.5 and an offset of 20 degrees theta
          // is -10; without the flip atan2 would return an angle half a turn away.
          const double s = p.n >= 0.0 ? 1.0 : -1.0;
          const double theta = std::atan2(s * x, s * r.a);
          const double lon = to_deg(theta / p.n) + p.central_lon_deg;
          if constexpr (std::is_same_v<K, MapProjection::AlbersEqualArea>) {
            const double v = rho * std::fabs(p.n) / R;
            // Solves the forward radius for the sine of the latitude; beyond 1 in size, the point
            // lies outside the area the globe fills.
            const double q = (p.c - v * v) / (2.0 * p.n);
            if (!std::isfinite(q) || std::fabs(q) > 1.0) return std::nullopt;
            return GeoPosition{to_deg(std::asin(q)), lon};
          } else {
            if (std::fabs(p.f) < 1e-12) return std::nullopt;
            // f and s * rho are the forward formula rearranged to tan(pi/4 + lat/2) to the power
            // n. A negative t would have no real root for a general exponent, so it is turned away
            // first.
            const double t = R * p.f / (s * rho);
            if (!(t > 0.0) || !std::isfinite(t)) return std::nullopt;
            return GeoPosition{to_deg(2.0 * std::atan(std::pow(t, 1.0 / p.n)) - pi / 2.0), lon};
          }
        } else if constexpr (std::is_same_v<K, MapProjection::PolarStereographic>) {
          return std::nullopt;
        } else {
          if (!std::isfinite(x)) return std::nullopt;
          return GeoPosition{r.a, to_deg(x / (R * p.k)) + p.central_lon_deg};
        }
      },
      projection_.kind);
  if (!raw) return std::nullopt;
  // Adding the central longitude can leave the range: centre 170 plus 20 is 190, returned as -170.
  const GeoPosition g{raw->lat, wrap_longitude(raw->lon)};
  if (!std::isfinite(g.lat) || !std::isfinite(g.lon)) return std::nullopt;
  return g;
}

}  // namespace velmor::render
