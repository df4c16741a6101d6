/*
 * Turns a GOES ABI netCDF file into a scene with its scan angles and projection, loads one
 * variable onto that grid, and computes where pixels lie on the Earth. open_abi_scene joins the
 * identity parsed from the file name with the axes and projection read from the file; load_abi_cmi
 * builds on it and accepts a variable once its shape fits. For navigation, view_of reduces the
 * projection to constants, trig prepares each angle, and navigate joins one column and one row
 * into a position. abi_scene_lat_lon runs that over the whole grid in parallel, abi_scene_bounds
 * over a coarse sample.
 */
#include "velmor/products/satellite/abi/scene.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmor/core/text.hpp"
#include "velmor/products/satellite/abi/scaled_read.hpp"

namespace velmor::products {
namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
// A quiet NaN given by its bits, so pixels without a position hold the same pattern everywhere.
const float kNoPosition = std::bit_cast<float>(std::uint32_t{0x7FC00000});

// The constants of the view; none when the projection is unusable.
struct View {
  // H is the satellite's distance from the Earth's centre, C is H² - a², W is (a/b)² and lambda0
  // is the origin longitude in radians. A height of 35786023 with a = 6378137 gives H = 42164160.
  double H, C, W, lambda0;
  SweepAxis sweep;
};

std::optional<View> view_of(const AbiProjection& p) {
  const double a = p.semi_major_axis, b = p.semi_minor_axis;
  // Finiteness is tested first because a NaN compares false and would pass the `<= 0` tests below.
  if (!std::isfinite(p.perspective_point_height) || !std::isfinite(a) || !std::isfinite(b) ||
      !std::isfinite(p.longitude_of_projection_origin))
    return std::nullopt;
  const double H = p.perspective_point_height + a;
  if (a <= 0 || H <= 0 || b <= 0) return std::nullopt;
  return View{H, H * H - a * a, (a * a) / (b * b), p.longitude_of_projection_origin * kRadPerDeg, p.sweep_angle_axis};
}

struct Trig {
  double c, s;
  bool finite;
};
Trig trig(double angle) { return {std::cos(angle), std::sin(angle), std::isfinite(angle)}; }

struct Position {
  double lat, lon;
};

// The point where the line of sight at scan angles (x, y) meets the ellipsoid. With sweep X
// (GOES-R) the outer rotation is y: direction (cos x cos y, -sin x, cos x sin y). With sweep Y
// (the Meteosat convention) it is x: direction (cos x cos y, -sin x cos y, sin y).
inline std::optional<Position> navigate(const View& v, const Trig& x, const Trig& y) {
  if (!x.finite || !y.finite) return std::nullopt;
  double A, B;
  if (v.sweep == SweepAxis::X) {
    // alpha = x, beta = y.
    A = (v.W * (y.s * y.s) + y.c * y.c) * (x.c * x.c) + x.s * x.s;
  } else {
    // The squares of x's cosine and sine sum to 1 up to rounding, so with sweep Y the coefficient
    // depends on the row angle.
    A = (x.c * x.c + x.s * x.s) * (y.c * y.c) + v.W * (y.s * y.s);
  }
  B = -2.0 * v.H * x.c * y.c;
  // The distance r along the line of sight solves A r² + B r + C = 0. A negative discriminant
  // means the line misses the ellipsoid; zero, a line that just touches it, is kept.
  const double D = B * B - 4.0 * A * v.C;
  if (D < 0) return std::nullopt;
  // The smaller root is the near side of the Earth, the one in view. At x = y = 0, A is 1, B is
  // -2H and D is 4a², so r = H - a, the satellite's height.
  const double r = (-B - std::sqrt(D)) / (2.0 * A);
  // Written as a negated test so that a NaN r is refused too.
  if (!(std::isfinite(r) && r > 0)) return std::nullopt;
  // sx runs from the satellite towards the Earth's centre, which makes v.H - sx the point's
  // distance from the centre along that axis.
  const double sx = r * x.c * y.c;
  double sy, sz;
  if (v.sweep == SweepAxis::X) {
    sy = -r * x.s;
    sz = r * x.c * y.s;
  } else {
    sy = -r * x.s * y.c;
    sz = r * y.s;
  }
  // The ratio inside is the tangent of the geocentric latitude; multiplying by W = a²/b² makes it
  // the tangent of the geodetic latitude.
  const double lat = std::atan((sz / std::hypot(v.H - sx, sy)) * v.W) * kDegPerRad;
  // Wraps the longitude into (-180, 180]. fmod keeps the sign of its first argument, hence the
  // correction below: -190 becomes -10, then 350, then 170. An input of 180 comes out as -180 and
  // is turned back to 180.
  double lon = std::fmod((v.lambda0 - std::atan(sy / (v.H - sx))) * kDegPerRad + 180.0, 360.0);
  if (lon < 0) lon += 360.0;
  lon -= 180.0;
  if (lon == -180.0) lon = 180.0;
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  return Position{lat, lon};
}

std::vector<Trig> trig_of(const std::vector<double>& angles) {
  std::vector<Trig> out;
  out.reserve(angles.size());
  for (double a : angles) out.push_back(trig(a));
  return out;
}

// Every step-th index plus the last one, so the far edge is included. With n = 10 and m = 4 the
// step is 2, giving 0, 2, 4, 6, 8 and 9, which is more than m. m must not be zero. For n = 0 the
// result is the single index 0, which callers have to test against the real size.
std::vector<std::size_t> sample_indices(std::size_t n, std::size_t m) {
  const std::size_t step = std::max<std::size_t>(1, n / m);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; i += step) out.push_back(i);
  const std::size_t last = n == 0 ? 0 : n - 1;
  if (out.empty() || out.back() != last) out.push_back(last);
  return out;
}

std::expected<std::vector<double>, GoesError> axis_values(const netcdf::NetcdfHandle& handle, std::string_view name) {
  auto read = read_scaled_variable(handle, name);
  if (!read) return std::unexpected(std::move(read.error()));
  // The values arrive as float and are widened, so the angles carry float precision.
  return std::vector<double>(read->values.begin(), read->values.end());
}

}  // namespace

netcdf::NcOpenOptions abi_open_options() {
  netcdf::NcOpenOptions o;
  o.chunk_cache_bytes = std::uint64_t{64} << 20;
  o.chunk_cache_slots = 521;
  o.filters = nullptr;
  o.lenient = true;  // metadata mode 1: a dimension scale with unreadable metadata is skipped
  return o;
}

std::expected<AbiScene, GoesError> open_abi_scene(const std::string& path) {
  auto name = parse_goes_filename(path);
  if (!name) return std::unexpected(GoesError(std::move(name.error())));
  auto handle = netcdf::open_netcdf_path(path, abi_open_options());
  if (!handle) return std::unexpected(GoesError(std::move(handle.error())));
  AbiScene scene;
  scene.path = path;
  scene.product_id = name->product_id;
  auto x = axis_values(*handle, "x");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = axis_values(*handle, "y");
  if (!y) return std::unexpected(std::move(y.error()));
  scene.x = std::move(*x);
  scene.y = std::move(*y);
  // The sizes are taken from the scene's own lists, after the moves above; *x and *y no longer
  // hold the angles here.
  scene.width = scene.x.size();
  scene.height = scene.y.size();
  if (scene.x.empty() || scene.y.empty()) {
    return std::unexpected(invalid_data_error(fmt::format("GOES ABI file has empty fixed grid axes: {}", path)));
  }
  auto projection = netcdf::find_variable(*handle, "goes_imager_projection");
  if (!projection) return std::unexpected(invalid_data_error("variable not found: goes_imager_projection"));
  // Paired by position with kNames: a new field needs its attribute name at the same index and a
  // larger loop bound below.
  double* fields[] = {&scene.projection.perspective_point_height, &scene.projection.semi_major_axis,
                      &scene.projection.semi_minor_axis, &scene.projection.longitude_of_projection_origin};
  static constexpr const char* kNames[] = {"perspective_point_height", "semi_major_axis", "semi_minor_axis",
                                           "longitude_of_projection_origin"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = projection_attribute_f64(*projection, kNames[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = *v;
  }
  // Unlike the four numbers above, the sweep axis is optional: a missing attribute, or one without
  // text, leaves X.
  scene.projection.sweep_angle_axis = SweepAxis::X;
  if (const netcdf::NcAttribute* sweep = netcdf::find_attribute(*projection, "sweep_angle_axis")) {
    if (auto text = netcdf::attribute_text(*sweep)) scene.projection.sweep_angle_axis = parse_sweep_angle_axis(*text);
  }
  scene.sector = abi_scene_sector(scene.product_id);
  scene.satellite = std::move(name->satellite);
  scene.start_time = name->start_time;
  scene.end_time = name->end_time;
  scene.channel = name->channel;
  return scene;
}

std::expected<double, GoesError> projection_attribute_f64(const netcdf::VariableHandle& variable,
                                                          std::string_view name) {
  if (const netcdf::NcAttribute* a = netcdf::find_attribute(variable, name)) {
    if (auto v = netcdf::attribute_as_f64(*a)) return *v;
  }
  return std::unexpected(invalid_data_error(fmt::format("missing numeric projection attribute: {}", name)));
}

SweepAxis parse_sweep_angle_axis(std::string_view text) {
  return core::ascii_lower(core::trim_unicode_space(text)) == "y" ? SweepAxis::Y : SweepAxis::X;
}

AbiSceneSector abi_scene_sector(std::string_view product_id) {
  // The ending alone decides, in either case: "ABI-L2-CMIPC" gives Conus, "ABI-L2-CMIPM1" Meso1
  // and "ABI-L2-CMIPM" Meso. The upper-cased copy serves the comparison, while Other keeps the id
  // as it was passed.
  const std::string upper = core::ascii_upper(product_id);
  using K = AbiSceneSector::Kind;
  if (upper.size() >= 2 && upper.ends_with("M1")) return {K::Meso1, {}};
  if (upper.size() >= 2 && upper.ends_with("M2")) return {K::Meso2, {}};
  if (upper.ends_with('C')) return {K::Conus, {}};
  if (upper.ends_with('F')) return {K::FullDisk, {}};
  if (upper.ends_with('M')) return {K::Meso, {}};
  return {K::Other, std::string(product_id)};
}

std::expected<AbiCmi, GoesError> load_abi_cmi(const std::string& path, std::string_view variable) {
  auto scene = open_abi_scene(path);
  if (!scene) return std::unexpected(std::move(scene.error()));
  // The scene keeps no handle, so the file is opened a second time for the variable.
  auto handle = netcdf::open_netcdf_path(path, abi_open_options());
  if (!handle) return std::unexpected(GoesError(std::move(handle.error())));
  auto read = read_scaled_variable(*handle, variable);
  if (!read) return std::unexpected(std::move(read.error()));
  // Must come before the return below, which moves the scene and the values away.
  auto fits = check_grid_shape(*scene, *read);
  if (!fits) return std::unexpected(std::move(fits.error()));
  return AbiCmi{std::move(*scene), std::string(variable), std::move(read->values), std::move(read->units)};
}

std::expected<void, GoesError> check_grid_shape(const AbiScene& scene, const ScaledVariable& variable) {
  std::size_t n;
  // An overflowing product is replaced by the largest size, so a wrapped, small number cannot
  // match a short list of values.
  if (__builtin_mul_overflow(scene.width, scene.height, &n)) n = std::numeric_limits<std::size_t>::max();
  if (variable.values.size() != n) {
    return std::unexpected(
        invalid_data_error(fmt::format("GOES ABI variable {} length {} does not match grid {}x{}", variable.name,
                                       variable.values.size(), scene.width, scene.height)));
  }
  const std::vector<std::uint64_t>& s = variable.shape;
  const bool flat = s.size() == 1 && s[0] == n;
  // The order of the extents matters even when the count is right: for width 5 and height 3, [3,
  // 5] and [15] pass, while [5, 3] and [1, 3, 5] are refused.
  const bool grid = s.size() == 2 && s[0] == scene.height && s[1] == scene.width;
  if (!flat && !grid) {
    return std::unexpected(
        invalid_data_error(fmt::format("GOES ABI variable {} shape [{}] does not match grid {}x{}", variable.name,
                                       fmt::join(s, ", "), scene.width, scene.height)));
  }
  return {};
}

AbiLatLon abi_scene_lat_lon(const AbiScene& scene) {
  const std::size_t width = scene.x.size(), height = scene.y.size();
  AbiLatLon out;
  // Filling with NaN up front lets the loop skip pixels without a position and gives an unusable
  // projection full-size lists.
  out.lat.assign(width * height, kNoPosition);
  out.lon.assign(width * height, kNoPosition);
  const auto view = view_of(scene.projection);
  if (!view) return out;
  // Sines and cosines are computed once per column and once per row instead of once per pixel.
  const std::vector<Trig> columns = trig_of(scene.x);
  const std::vector<Trig> rows = trig_of(scene.y);
  // Each task writes just the slices of its own rows in lists that are already at full size, so no
  // locking is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      float* lat = out.lat.data() + r * width;
      float* lon = out.lon.data() + r * width;
      for (std::size_t c = 0; c < width; ++c) {
        if (auto p = navigate(*view, columns[c], rows[r])) {
          lat[c] = static_cast<float>(p->lat);
          lon[c] = static_cast<float>(p->lon);
        }
      }
    }
  });
  return out;
}

std::optional<AbiBounds> abi_scene_bounds(const AbiScene& scene, std::size_t samples) {
  const auto view = view_of(scene.projection);
  if (!view) return std::nullopt;
  // At least 2, which also keeps sample_indices from dividing by zero.
  const std::size_t m = std::max<std::size_t>(samples, 2);
  std::optional<AbiBounds> box;
  for (std::size_t r : sample_indices(scene.y.size(), m)) {
    // Skips the index 0 that sample_indices returns for an empty axis.
    if (r >= scene.y.size()) continue;
    const Trig row = trig(scene.y[r]);
    for (std::size_t c : sample_indices(scene.x.size(), m)) {
      if (c >= scene.x.size()) continue;
      auto p = navigate(*view, trig(scene.x[c]), row);
      if (!p) continue;
      const float lat = static_cast<float>(p->lat), lon = static_cast<float>(p->lon);
      if (!std::isfinite(lat) || !std::isfinite(lon)) continue;
      if (!box) {
        // The first position seeds all four edges; starting from the zeros of a default AbiBounds
        // would pull latitude 0 and longitude 0 into the box.
        box = AbiBounds{lon, lon, lat, lat};
      } else {
        box->west = std::min<double>(box->west, lon);
        box->east = std::max<double>(box->east, lon);
        box->south = std::min<double>(box->south, lat);
        box->north = std::max<double>(box->north, lat);
      }
    }
  }
  return box;
}

}  // namespace velmor::products
