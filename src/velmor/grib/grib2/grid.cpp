#include "velmor/grib/grib2/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "velmor/core/grid_winds.hpp"
#include "velmor/grib/grib2/grid_math.hpp"
#include "velmor/grib/grib2/unpack.hpp"

// Four-lane vector values never cross a function boundary here (the row kernel takes
// pointers), so the calling convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmor::grib {
namespace {

constexpr double kEarthRadius = 6371229.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = std::numbers::pi;
constexpr double kPoleThreshold = 1e-10;
constexpr double kTangentConeThreshold = 1e-6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scanning-mode flags, by their values.
constexpr std::uint8_t kPointsWestward = 128;
constexpr std::uint8_t kRowsNorthward = 64;
constexpr std::uint8_t kColumnsConsecutive = 32;
constexpr std::uint8_t kAlternateRows = 16;

// Directions in which the stored points advance, as signs on the grid's x and y axes
// (x eastward, y northward).
struct Directions {
  double x;
  double y;
};
Directions directions(std::uint8_t scanning_mode) {
  return {(scanning_mode & kPointsWestward) ? -1.0 : 1.0, (scanning_mode & kRowsNorthward) ? 1.0 : -1.0};
}

// Longitudes of a projected grid: one turn at most is taken off or added.
double fold_once(double lon) {
  if (lon > 360) return lon - 360;
  if (lon < -180) return lon + 360;
  return lon;
}

// Reduces a longitude that lies many turns away without changing one that lies near, so that
// the repeated folds below stay short on damaged grids.
double near_turns(double lon) { return std::abs(lon) > 7200 ? std::fmod(lon, 360.0) : lon; }

// Row-major coordinates with column i and row j counted from the first grid point in the
// directions the points and rows run.
struct Plane {
  std::size_t nx = 0, ny = 0;
  std::vector<double> lat, lon;
};

// `slack` more entries may be written past the end; they are cut off again by
// `to_storage_order`.
std::optional<Plane> new_plane(const GridDefinition& g, std::size_t slack = 0) {
  const std::uint64_t n = std::uint64_t{g.nx} * g.ny;
  if (n == 0 || n > MAX_GRID_POINTS) return std::nullopt;
  // A shape that disagrees with the point count section 3 declares comes from a damaged
  // section: taken at its word it could ask for far more memory than the message describes.
  if (auto declared = grid_point_count(g); !declared || *declared != n) return std::nullopt;
  Plane p;
  p.nx = g.nx;
  p.ny = g.ny;
  p.lat.resize(n + slack);
  p.lon.resize(n + slack);
  return p;
}

// Fills every point from its column and row: `point(i, j, lat, lon)`.
template <typename PointFn>
void fill_points(Plane& p, PointFn&& point) {
  for (std::size_t j = 0; j < p.ny; ++j) {
    double* lat = p.lat.data() + j * p.nx;
    double* lon = p.lon.data() + j * p.nx;
    for (std::size_t i = 0; i < p.nx; ++i) point(i, j, lat[i], lon[i]);
  }
}

// Grids whose latitude depends only on the row and longitude only on the column.
void fill_separable(Plane& p, std::span<const double> row_lat, std::span<const double> col_lon) {
  for (std::size_t j = 0; j < p.ny; ++j) {
    std::fill_n(p.lat.begin() + j * p.nx, p.nx, row_lat[j]);
    std::copy(col_lon.begin(), col_lon.end(), p.lon.begin() + j * p.nx);
  }
}

// The plane in storage order: columns consecutive instead of rows, and every other line
// reversed, as the scanning mode says.
GridCoordinates to_storage_order(Plane&& p, std::uint8_t scanning_mode) {
  p.lat.resize(p.nx * p.ny);
  p.lon.resize(p.nx * p.ny);
  GridCoordinates out;
  if (scanning_mode & kColumnsConsecutive) {
    out.latitudes.resize(p.lat.size());
    out.longitudes.resize(p.lon.size());
    for (std::size_t i = 0; i < p.nx; ++i) {
      for (std::size_t j = 0; j < p.ny; ++j) {
        out.latitudes[i * p.ny + j] = p.lat[j * p.nx + i];
        out.longitudes[i * p.ny + j] = p.lon[j * p.nx + i];
      }
    }
  } else {
    out.latitudes = std::move(p.lat);
    out.longitudes = std::move(p.lon);
  }
  if (scanning_mode & kAlternateRows) {
    const std::size_t line = (scanning_mode & kColumnsConsecutive) ? p.ny : p.nx;
    for (std::size_t start = line; start < out.latitudes.size(); start += 2 * line) {
      std::reverse(out.latitudes.begin() + start, out.latitudes.begin() + start + line);
      std::reverse(out.longitudes.begin() + start, out.longitudes.begin() + start + line);
    }
  }
  return out;
}

// Newton's method on P_m(cos θ) for the k-th zero (0-based from the north), started from the
// asymptotic estimate; returns the latitude in degrees.
double gaussian_latitude(std::uint32_t m, std::uint32_t k) {
  const double md = m;
  double theta = kPi * (4.0 * (k + 1) - 1.0) / (4.0 * md + 2.0);
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double x = std::cos(theta);
    double p0 = 1.0, p1 = x;  // P_{n-1}, P_n
    for (std::uint32_t n = 2; n <= m; ++n) {
      const double p2 = ((2.0 * n - 1.0) * x * p1 - (n - 1.0) * p0) / n;
      p0 = p1;
      p1 = p2;
    }
    // dP_m/dθ = −m (P_{m−1} − x P_m) / sin θ.
    const double step = p1 * std::sin(theta) / (md * (p0 - x * p1));
    theta += step;
    if (!(std::abs(step) > 1e-15)) break;
  }
  return 90.0 - theta * kRadToDeg;
}

// Latitudes of `ny` consecutive Gaussian parallels from the one at `lat_first` toward
// `lat_last`; none when the grid does not sit on its Gaussian parallels.
std::optional<std::vector<double>> gaussian_rows(const GridDefinition& g, std::size_t ny) {
  const std::uint32_t n = g.gaussian_parallels;
  if (n == 0 || n > MAX_GAUSSIAN_PARALLELS || ny > 2u * n || !std::isfinite(g.lat_first)) {
    return std::nullopt;
  }
  const std::uint32_t m = 2 * n;
  const double colat = (90.0 - g.lat_first) * kDegToRad;
  const double guess = std::round((colat * (4.0 * m + 2.0) / kPi + 1.0) / 4.0) - 1.0;
  if (!(guess >= -1 && guess <= m)) return std::nullopt;  // not on the globe
  std::optional<std::uint32_t> first;
  double best = 0.25 * 90.0 / n;
  const auto centre = static_cast<std::int64_t>(guess);
  for (std::int64_t k = centre - 1; k <= centre + 1; ++k) {
    if (k < 0 || k >= m) continue;
    const double d = std::abs(gaussian_latitude(m, static_cast<std::uint32_t>(k)) - g.lat_first);
    if (d <= best) {
      best = d;
      first = static_cast<std::uint32_t>(k);
    }
  }
  if (!first) return std::nullopt;
  const bool southward = !(g.lat_last > g.lat_first);
  if (southward ? *first + (ny - 1) >= m : *first < ny - 1) return std::nullopt;
  std::vector<double> rows(ny);
  for (std::size_t j = 0; j < ny; ++j) {
    const std::uint32_t k = southward ? *first + static_cast<std::uint32_t>(j) : *first - static_cast<std::uint32_t>(j);
    // Zeros mirror about the equator: compute in the northern half for the same accuracy.
    rows[j] = k < n ? gaussian_latitude(m, k) : -gaussian_latitude(m, m - 1 - k);
  }
  return rows;
}

// Templates 0, 1 and 40: latitudes per row, longitudes per column, before rotation.
std::vector<double> regular_row_latitudes(const GridDefinition& g, std::size_t ny) {
  if (g.template_number == 40) {
    if (auto rows = gaussian_rows(g, ny)) return std::move(*rows);
  }
  const double step = ny >= 2 ? (g.lat_last - g.lat_first) / static_cast<double>(ny - 1) : 0.0;
  std::vector<double> lat(ny);
  for (std::size_t j = 0; j < ny; ++j) lat[j] = g.lat_first + static_cast<double>(j) * step;
  return lat;
}

std::vector<double> regular_column_longitudes(const GridDefinition& g, std::size_t nx) {
  // The points run from the first longitude to the last one eastward, or westward when the
  // scanning mode says so, crossing the 0° meridian where they must.
  double last = g.lon_last;
  if (g.scanning_mode & kPointsWestward) {
    if (last > g.lon_first) last -= 360;
  } else if (last < g.lon_first) {
    last += 360;
  }
  const double step = nx >= 2 ? (last - g.lon_first) / static_cast<double>(nx - 1) : 0.0;
  std::vector<double> lon(nx);
  for (std::size_t i = 0; i < nx; ++i) {
    double v = near_turns(g.lon_first + static_cast<double>(i) * step);
    while (v > 360) v -= 360;
    while (v < -180) v += 360;
    lon[i] = v;
  }
  return lon;
}

std::optional<Plane> regular(const GridDefinition& g) {
  auto p = new_plane(g);
  if (!p) return p;
  const auto lat = regular_row_latitudes(g, p->ny);
  const auto lon = regular_column_longitudes(g, p->nx);
  fill_separable(*p, lat, lon);
  return p;
}

std::optional<Plane> rotated(const GridDefinition& g) {
  auto p = new_plane(g);
  if (!p) return p;
  const auto rlat = regular_row_latitudes(g, p->ny);
  const auto rlon = regular_column_longitudes(g, p->nx);
  const double theta = -g.south_pole_lat * kDegToRad;
  const double sin_t = std::sin(theta), cos_t = std::cos(theta);
  const double pole_lon = g.south_pole_lon * kDegToRad;
  const double alpha = g.rotation_angle * kDegToRad;
  std::vector<double> cos_l(p->nx), sin_l(p->nx);
  for (std::size_t i = 0; i < p->nx; ++i) {
    const double l = rlon[i] * kDegToRad - alpha;
    cos_l[i] = std::cos(l);
    sin_l[i] = std::sin(l);
  }
  for (std::size_t j = 0; j < p->ny; ++j) {
    const double phi = rlat[j] * kDegToRad;
    const double sin_p = std::sin(phi), cos_p = std::cos(phi);
    double* lat = p->lat.data() + j * p->nx;
    double* lon = p->lon.data() + j * p->nx;
    for (std::size_t i = 0; i < p->nx; ++i) {
      lat[i] = std::asin(cos_t * cos_l[i] * cos_p + sin_t * sin_p) * kRadToDeg;
      double v = (std::atan2(sin_l[i] * cos_p, cos_l[i] * cos_p * sin_t - sin_p * cos_t) + pole_lon) * kRadToDeg;
      v = near_turns(v);
      while (v < -180) v += 360;
      while (v >= 360) v -= 360;
      lon[i] = v;
    }
  }
  return p;
}

std::optional<Plane> mercator(const GridDefinition& g) {
  auto p = new_plane(g);
  if (!p) return p;
  const Directions dir = directions(g.scanning_mode);
  const double rc = kEarthRadius * std::cos(g.lad * kDegToRad);
  const double y0 = rc * std::log(std::tan(g.lat_first * kDegToRad / 2 + kPi / 4));
  const double x0 = rc * (g.lon_first * kDegToRad);
  const double dx = dir.x * g.dx, dy = dir.y * g.dy;
  std::vector<double> lat(p->ny), lon(p->nx);
  for (std::size_t j = 0; j < p->ny; ++j) {
    lat[j] = (2 * std::atan(std::exp((static_cast<double>(j) * dy + y0) / rc)) - kPi / 2) * kRadToDeg;
  }
  for (std::size_t i = 0; i < p->nx; ++i) {
    lon[i] = ((static_cast<double>(i) * dx + x0) / rc) * kRadToDeg;
  }
  fill_separable(*p, lat, lon);
  return p;
}

std::optional<Plane> polar_stereographic(const GridDefinition& g) {
  auto p = new_plane(g);
  if (!p) return p;
  const Directions dir = directions(g.scanning_mode);
  const double k = (1 + std::sin(std::abs(g.lad * kDegToRad))) * 0.5 * 12742458.0;
  const bool south = (g.projection_center_flag & 128) != 0;
  const double lat1 = g.lat_first * kDegToRad;
  const double lov = g.lov * kDegToRad;
  const double delta = g.lon_first * kDegToRad - lov;
  double l, h;
  if (south) {
    h = l = k * std::tan(kPi / 4 + lat1 / 2);
  } else {
    l = k * std::tan(kPi / 4 - lat1 / 2);
    h = -l;
  }
  const double x0 = std::sin(delta) * l, y0 = std::cos(delta) * h;
  const double dx = dir.x * g.dx, dy = dir.y * g.dy;
  fill_points(*p, [&](std::size_t i, std::size_t j, double& lat, double& lon) {
    const double x = static_cast<double>(i) * dx + x0;
    const double y = static_cast<double>(j) * dy + y0;
    const double rho = std::sqrt(x * x + y * y);
    if (south) {
      lat = std::abs(rho) < kPoleThreshold ? -90.0 : (2 * std::atan(rho / k) - kPi / 2) * kRadToDeg;
      lon = fold_once((std::atan2(x, y) + lov) * kRadToDeg);
    } else {
      lat = std::abs(rho) < kPoleThreshold ? 90.0 : (kPi / 2 - 2 * std::atan(rho / k)) * kRadToDeg;
      lon = fold_once((std::atan2(x, -y) + lov) * kRadToDeg);
    }
  });
  return p;
}

struct LambertConstants {
  double log_rf;  // ln |RF|
  double inv_n;
  double n;
  double lov;  // radians
};

// Fast-path flags of four or eight points.
using Flags4 = std::uint8_t __attribute__((vector_size(4)));
using Flags8 = std::uint8_t __attribute__((vector_size(8)));

// Latitudes and longitudes of one row of a Lambert grid whose cone apex lies ahead
// (sign × y > 0), a vector of V's lanes at a time, writing `count` rounded up to a multiple of
// the lanes: (RF / ρ)^(1/n) as exp((ln|RF| − ln(ρ²) / 2) / n) and atan2(x, y) as atan(x / y).
// `fast[i]` is cleared where the point needs the formulas as they stand: at the apex, and where
// the exponent leaves the range of the vector exponential. Each lane is computed on its own, so
// a point's coordinates do not depend on its neighbours or on the processor's vector width.
template <class V>
[[gnu::always_inline]] inline void lambert_row_of(const double* xs, std::size_t count, double y,
                                                  const LambertConstants& k, double* lat, double* lon,
                                                  std::uint8_t* fast) {
  constexpr std::size_t L = grid_math::width_of<V>;
  constexpr double kPole2 = kPoleThreshold * kPoleThreshold;
  const V yv = grid_math::splat<V>(y);
  const double inv_y = 1 / y;
  auto load = [](const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](double* p, V v) { __builtin_memcpy(p, &v, sizeof v); };
  // The flags a vector at a time: 1 where the lane's test holds, else 0. Each comparison is
  // made 0 or 1 on its own before two are combined: g++ takes two comparison masks combined
  // as they are apart lane by lane at eight lanes.
  using Flags = std::conditional_t<L == 4, Flags4, Flags8>;
  auto flags = [](grid_math::IntOf<V> holds) { return __builtin_convertvector(holds & 1, Flags); };
  auto store_flags = [](std::uint8_t* p, Flags f) { __builtin_memcpy(p, &f, sizeof f); };
  auto load_flags = [](const std::uint8_t* p) {
    Flags f;
    __builtin_memcpy(&f, p, sizeof f);
    return f;
  };
  // One function at a time over the whole row: short independent iterations that the
  // processor overlaps, where one long chain per point would wait on its own latency.
  for (std::size_t i = 0; i < count; i += L) {
    const V x = load(xs + i);
    const V rho2 = x * x + yv * yv;
    store_flags(fast + i, flags(rho2 >= kPole2) & flags(rho2 <= std::numeric_limits<double>::max()));
    store(lat + i, rho2);
    store(lon + i, x * inv_y);
  }
  for (std::size_t i = 0; i < count; i += L) {
    store(lat + i, (k.log_rf - 0.5 * grid_math::log(load(lat + i))) * k.inv_n);
  }
  for (std::size_t i = 0; i < count; i += L) {
    const V arg = load(lat + i);
    const V abs_arg = grid_math::as_double<V>(grid_math::as_int(arg) & 0x7fffffffffffffff);
    store_flags(fast + i, load_flags(fast + i) & flags(abs_arg <= 700.0));
    store(lat + i, grid_math::exp(arg));
  }
  for (std::size_t i = 0; i < count; i += L) {
    store(lat + i, (2 * grid_math::atan(load(lat + i)) - kPi / 2) * kRadToDeg);
  }
  for (std::size_t i = 0; i < count; i += L) {
    const V v = (grid_math::atan(load(lon + i)) / k.n + k.lov) * kRadToDeg;
    // Folded once, as every projected longitude.
    store(lon + i, grid_math::select(v > 360.0, v - 360.0, grid_math::select(v < -180.0, v + 360.0, v)));
  }
}

// The row kernel is built in four lanes and in eight, the eight for processors with AVX-512
// (one register there) and picked at run time; the results are the same bits either way.
// g++ builds an AVX2 copy of the four-lane kernel beside the baseline one and picks it at load
// time. clang refuses a vector value passed between such a copy and the helpers it inlines (it
// checks the calling convention before inlining), so a clang build keeps the baseline four-lane
// copy alone: the lanes are plain IEEE arithmetic either way, so only the speed differs.
// The eight-lane copy runs only where the processor has AVX-512: elsewhere a vector wider than
// the registers would live on the stack, stored and reloaded at each operation.
#if defined(__clang__)
#define VELMOR_LAMBERT_ROW_CLONES
#else
#define VELMOR_LAMBERT_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif
VELMOR_LAMBERT_ROW_CLONES void lambert_row_4(const double* xs, std::size_t count, double y, const LambertConstants& k,
                                             double* lat, double* lon, std::uint8_t* fast) {
  lambert_row_of<grid_math::V4>(xs, count, y, k, lat, lon, fast);
}
#if !defined(__clang__)
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void lambert_row_8(const double* xs, std::size_t count,
                                                                                 double y, const LambertConstants& k,
                                                                                 double* lat, double* lon,
                                                                                 std::uint8_t* fast) {
  lambert_row_of<grid_math::V8>(xs, count, y, k, lat, lon, fast);
}
#endif

// Entries a row kernel may write past the row's end: the widest kernel's lanes less one.
constexpr std::size_t kRowSlack = 7;

// The points of a Lambert conformal grid, one row at a time.
class LambertRows {
 public:
  LambertRows(const GridDefinition& g, detail::RowLanes lanes)
      : nx_(g.nx), eight_(lanes != detail::RowLanes::four && detail::eight_row_lanes_run()) {
    const Directions dir = directions(g.scanning_mode);
    const double phi1 = g.latin1 * kDegToRad, phi2 = g.latin2 * kDegToRad;
    n_ = std::abs(g.latin1 - g.latin2) < kTangentConeThreshold
             ? std::sin(phi1)
             : (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
                   (std::log(std::tan(kPi / 4 + phi2 / 2)) - std::log(std::tan(kPi / 4 + phi1 / 2)));
    rf_ = kEarthRadius * std::cos(phi1) * std::pow(std::tan(kPi / 4 + phi1 / 2), n_) / n_;
    const double rho1 = rf_ / std::pow(std::tan(kPi / 4 + g.lat_first * kDegToRad / 2), n_);
    lov_ = g.lov * kDegToRad;
    const double delta = n_ * (g.lon_first * kDegToRad - lov_);
    inv_n_ = 1 / n_;
    // A cone opening toward the south pole (n < 0) has negative radii: the distance from the
    // apex and the angle are then taken with the opposite sign.
    sign_ = n_ < 0 ? -1.0 : 1.0;
    pole_lat_ = n_ > 0 ? 90.0 : -90.0;
    k_ = LambertConstants{std::log(std::abs(rf_)), inv_n_, n_, lov_};
    xs_.resize(nx_ + kRowSlack);
    const double dx = dir.x * g.dx;
    dy_ = dir.y * g.dy;
    const double x0 = rho1 * std::sin(delta);
    y0_ = rho1 * std::cos(delta);
    for (std::size_t i = 0; i < nx_; ++i) xs_[i] = static_cast<double>(i) * dx + x0;
    // The last lanes repeat the last point, so every point takes the same path.
    std::fill(xs_.begin() + nx_, xs_.end(), xs_[nx_ - 1]);
    fast_.resize(nx_ + kRowSlack);
  }

  // Row j into `lat` and `lon`, each with room for nx + kRowSlack entries: those past the row's
  // end are overwritten with repeats of its last point.
  void row(std::size_t j, double* lat, double* lon) {
    const double y = y0_ - static_cast<double>(j) * dy_;
    if (sign_ * y > 0) {
#if !defined(__clang__)
      if (eight_) {
        lambert_row_8(xs_.data(), nx_, y, k_, lat, lon, fast_.data());
      } else
#endif
      {
        lambert_row_4(xs_.data(), nx_, y, k_, lat, lon, fast_.data());
      }
      for (std::size_t i = 0; i < nx_; ++i) {
        if (!fast_[i]) exact_point(xs_[i], y, lat[i], lon[i]);
      }
    } else {
      for (std::size_t i = 0; i < nx_; ++i) exact_point(xs_[i], y, lat[i], lon[i]);
    }
  }

 private:
  // The formulas as they stand, for the points the fast path leaves out.
  void exact_point(double x, double y, double& lat, double& lon) const {
    const double rho = sign_ * std::abs(std::sqrt(x * x + y * y));
    const double theta = std::atan2(sign_ * x, sign_ * y);
    lat =
        std::abs(rho) < kPoleThreshold ? pole_lat_ : (2 * std::atan(std::pow(rf_ / rho, inv_n_)) - kPi / 2) * kRadToDeg;
    lon = fold_once((theta / n_ + lov_) * kRadToDeg);
  }

  std::size_t nx_;
  bool eight_;  // the eight-lane kernel, only where the processor runs it
  double n_ = 0, rf_ = 0, lov_ = 0, inv_n_ = 0, sign_ = 1, pole_lat_ = 90, dy_ = 0, y0_ = 0;
  LambertConstants k_{};
  std::vector<double> xs_;
  std::vector<std::uint8_t> fast_;
};

std::optional<Plane> lambert_conformal(const GridDefinition& g, detail::RowLanes lanes) {
  auto p = new_plane(g, kRowSlack);
  if (!p) return p;
  LambertRows rows(g, lanes);
  // Rows are filled in order: what a row writes past its end, the next one overwrites.
  for (std::size_t j = 0; j < p->ny; ++j) rows.row(j, p->lat.data() + j * p->nx, p->lon.data() + j * p->nx);
  return p;
}

// The normalised geostationary projection on a sphere: column and row offsets from the
// sub-satellite point are scan angles, the Earth's apparent diameter spanning dx (dy) grid
// lengths.
std::optional<Plane> space_view(const GridDefinition& g) {
  auto p = new_plane(g);
  if (!p) return p;
  const double rs = g.camera_altitude_m + kEarthRadius;
  if (!(rs > kEarthRadius)) {
    std::fill(p->lat.begin(), p->lat.end(), kNaN);
    std::fill(p->lon.begin(), p->lon.end(), kNaN);
    return p;
  }
  // Angles grow eastward along x and southward along y.
  const double sx = g.dx > 0 ? g.dx : 1.0;
  const double sy = g.dy > 0 ? g.dy : 1.0;
  const double apparent = 2 * std::asin(kEarthRadius / rs);
  const double rx = ((g.scanning_mode & kPointsWestward) ? -apparent : apparent) / sx;
  const double ry = ((g.scanning_mode & kRowsNorthward) ? -apparent : apparent) / sy;
  const double c = rs * rs - kEarthRadius * kEarthRadius;
  std::vector<double> cos_x(p->nx), sin_x(p->nx);
  for (std::size_t i = 0; i < p->nx; ++i) {
    const double x = (static_cast<double>(i) - g.xp) * rx;
    cos_x[i] = std::cos(x);
    sin_x[i] = std::sin(x);
  }
  for (std::size_t j = 0; j < p->ny; ++j) {
    const double y = (static_cast<double>(j) - g.yp) * ry;
    const double cos_y = std::cos(y), sin_y = std::sin(y);
    double* lat = p->lat.data() + j * p->nx;
    double* lon = p->lon.data() + j * p->nx;
    for (std::size_t i = 0; i < p->nx; ++i) {
      // Distance along the line of sight to the first intersection with the sphere.
      const double a = rs * cos_x[i] * cos_y;
      const double d = a * a - c;
      if (d < 0) {
        lat[i] = lon[i] = kNaN;
        continue;
      }
      const double sn = a - std::sqrt(d);
      const double s1 = rs - sn * cos_x[i] * cos_y;
      const double s2 = sn * sin_x[i] * cos_y;
      const double s3 = -sn * sin_y;
      lat[i] = std::atan(s3 / std::sqrt(s1 * s1 + s2 * s2)) * kRadToDeg;
      lon[i] = fold_once(std::atan(s2 / s1) * kRadToDeg + g.sub_satellite_lon);
    }
  }
  return p;
}

// Quasi-regular Gaussian grids: each row its own number of points, equally spaced; on a global
// grid they divide the whole circle, elsewhere they run from the first to the last longitude.
GridCoordinates quasi_regular(const GridDefinition& g) {
  if (!g.points_per_row) return {};
  const auto& counts = *g.points_per_row;
  const std::size_t rows = std::min<std::size_t>(g.ny, counts.size());
  std::uint64_t total = 0;
  std::uint32_t widest = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    total += counts[r];
    widest = std::max(widest, counts[r]);
  }
  if (total == 0 || total > MAX_GRID_POINTS) return {};
  if (auto declared = grid_point_count(g); !declared || *declared != total) return {};
  std::vector<double> row_lat;
  if (auto gaussian = gaussian_rows(g, g.ny)) {
    row_lat = std::move(*gaussian);
  } else {
    row_lat.resize(g.ny);
    for (std::size_t r = 0; r < g.ny; ++r) {
      row_lat[r] =
          g.ny == 1 ? g.lat_first
                    : g.lat_first + static_cast<double>(r) * (g.lat_last - g.lat_first) / static_cast<double>(g.ny - 1);
    }
  }
  const double span = g.lon_last - g.lon_first;
  const double widest_step = 360.0 / widest;
  const bool global = std::abs(std::abs(span) + widest_step - 360.0) < 0.5 * widest_step;
  const double turn = (g.scanning_mode & kPointsWestward) ? -360.0 : 360.0;
  GridCoordinates out;
  out.latitudes.reserve(total);
  out.longitudes.reserve(total);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t c = counts[r];
    const double step = c <= 1 ? 0.0 : global ? turn / c : span / (c - 1);
    for (std::uint32_t k = 0; k < c; ++k) {
      out.latitudes.push_back(row_lat[r]);
      out.longitudes.push_back(c == 1 ? g.lon_first : g.lon_first + k * step);
    }
  }
  return out;
}

}  // namespace

std::vector<double> gaussian_latitudes(std::uint32_t n) {
  if (n == 0 || n > MAX_GAUSSIAN_PARALLELS) return {};
  std::vector<double> lat(2 * std::size_t{n});
  for (std::uint32_t k = 0; k < n; ++k) {
    lat[k] = gaussian_latitude(2 * n, k);
    lat[2 * n - 1 - k] = -lat[k];
  }
  return lat;
}

GridCoordinates grid_coordinates(const GridDefinition& grid) {
  return detail::grid_coordinates(grid, detail::RowLanes::widest);
}

namespace detail {

bool eight_row_lanes_run() {
#if defined(__clang__)
  return false;
#else
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  }();
  return wide;
#endif
}

GridCoordinates grid_coordinates(const GridDefinition& grid, RowLanes lanes) {
  if (grid.is_reduced) return quasi_regular(grid);
  std::optional<Plane> plane;
  switch (grid.template_number) {
    case 0:
    case 40:
      plane = regular(grid);
      break;
    case 1:
      plane = rotated(grid);
      break;
    case 10:
      plane = mercator(grid);
      break;
    case 20:
      plane = polar_stereographic(grid);
      break;
    case 30:
      plane = lambert_conformal(grid, lanes);
      break;
    case 90:
      plane = space_view(grid);
      break;
    default:
      break;
  }
  if (!plane) return {};
  return to_storage_order(std::move(*plane), grid.scanning_mode);
}

}  // namespace detail

bool for_each_coordinate_row(const GridDefinition& grid, bool last_row_first, const CoordinateRowVisit& visit) {
  if (grid.is_reduced || grid.template_number != 30 || (grid.scanning_mode & (kColumnsConsecutive | kAlternateRows))) {
    return false;
  }
  // The checks of the whole plane, without the plane.
  const std::uint64_t n = std::uint64_t{grid.nx} * grid.ny;
  if (n == 0 || n > MAX_GRID_POINTS) return false;
  if (auto declared = grid_point_count(grid); !declared || *declared != n) return false;
  LambertRows rows(grid, detail::RowLanes::widest);
  std::vector<double> lat(grid.nx + kRowSlack), lon(grid.nx + kRowSlack);
  for (std::size_t k = 0; k < grid.ny; ++k) {
    const std::size_t j = last_row_first ? grid.ny - 1 - k : k;
    rows.row(j, lat.data(), lon.data());
    visit(j, std::span<double>(lat.data(), grid.nx), std::span<double>(lon.data(), grid.nx));
  }
  return true;
}

bool same_grid_points(const GridDefinition& a, const GridDefinition& b) {
  constexpr std::uint8_t component_bit = core::kGridRelativeWindsFlag;
  if ((a.resolution_flags & ~component_bit) != (b.resolution_flags & ~component_bit)) return false;
  if (a.resolution_flags == b.resolution_flags) return a == b;
  GridDefinition other = b;
  other.resolution_flags = a.resolution_flags;
  return a == other;
}

}  // namespace velmor::grib
