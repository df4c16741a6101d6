/*
 * Derives storm ingredients from model volumes: storm-relative helicity, bulk shear, and CAPE/CIN,
 * each for a single column or a whole grid. The wind entry points check the shapes, load a column
 * relative to its ground, and apply the same per-column function in both forms, so a grid cell and
 * a single column follow the same arithmetic. Helicity first needs a storm motion, estimated from
 * the mean wind and shear of the lowest 6 km, and then sums over the layers up to the requested
 * depth. The CAPE entry points only check and trim their inputs before handing them to the grid
 * code.
 */
#include "velmor/calc/composite.hpp"

#include "velmor/calc/cape_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/calc/cape_grid.hpp"
#include "velmor/calc/grid_columns.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMeanWindTopM = 6000.0;
constexpr double kBunkersDeviationMs = 7.5;
constexpr double kCalmShearMs = 0.1;
// Wind columns are cheap: hand the pool a few hundred at a time. A CAPE column is costly enough
// to be a task of its own.
constexpr std::size_t kWindGrain = 256;

// Needs z0 and z1 to differ, since their difference is the divisor; the callers here pick layers
// of non-zero thickness.
double lerp_at(double x, double z0, double z1, double y0, double y1) { return y0 + (y1 - y0) * (x - z0) / (z1 - z0); }

// The heights set the number of levels; longer wind arrays are accepted and their extra values
// ignored.
void require_wind(Column z, Column u, Column v) {
  detail::require(u.size() >= z.size() && v.size() >= z.size(), "wind column shorter than its heights");
}

struct CapeInputs {
  Column pressure_pa, temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg;
};

// Inputs may be longer than the volume but not shorter. Pressure must be given for every cell
// here, unlike in CapeGridInputs, which also takes one shared set of levels.
detail::VolumeShape check_cape(const CapeInputs& in, std::size_t nx, std::size_t ny, std::size_t nz) {
  const detail::VolumeShape s = detail::volume_shape(nx, ny, nz);
  for (Column f : {in.pressure_pa, in.temperature_c, in.qvapor_kgkg, in.height_m}) {
    detail::require_volume(f, s, "CAPE column: 3-D input shorter than nx*ny*nz");
  }
  for (Column f : {in.psfc_pa, in.t2_k, in.q2_kgkg}) {
    detail::require(f.size() >= s.cells, "CAPE column: surface input shorter than nx*ny");
  }
  return s;
}

// The checked inputs as the grid path takes them: exactly the cells of the volume.
CapeGridInputs grid_inputs(const CapeInputs& in, const detail::VolumeShape& s, std::size_t nx, std::size_t ny,
                           std::size_t nz) {
  // The trim is needed because the grid path rejects arrays of any other length. On a 1 x 1 grid
  // the trimmed pressure has nz values and is read as shared levels, which picks the same
  // elements.
  const std::size_t cells = s.cells * nz;
  return {nx,
          ny,
          nz,
          in.pressure_pa.first(cells),
          in.temperature_c.first(cells),
          in.qvapor_kgkg.first(cells),
          in.height_m.first(cells),
          in.psfc_pa.first(s.cells),
          in.t2_k.first(s.cells),
          in.q2_kgkg.first(s.cells)};
}

detail::VolumeShape check_wind(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                               const WindGround& ground) {
  const detail::VolumeShape s = detail::volume_shape(nx, ny, nz);
  for (Column f : {u, v, height}) detail::require_volume(f, s, "wind column: 3-D input shorter than nx*ny*nz");
  detail::require_ground(ground, s);
  return s;
}

// South of the equator the left-moving storm is used and the sign flipped, so cyclonic helicity
// comes out positive in both hemispheres. Latitude 0 and non-finite latitudes are treated as
// northern.
double hemisphere_srh(const detail::WindColumn& w, double lat, double depth_m) {
  if (std::isfinite(lat) && lat < 0.0) return -srh_bunkers(w.z, w.u, w.v, depth_m, true);
  return srh_bunkers(w.z, w.u, w.v, depth_m, false);
}

// Magnitude of the vector wind difference, not the difference of speeds: winds of (5, 0) and (20,
// 20) give sqrt(15*15 + 20*20) = 25 m/s. Heights beyond the column take the wind of its nearest
// end.
double shear_of(const detail::WindColumn& w, double bottom_m, double top_m) {
  const double du = interp_by_height(top_m, w.z, w.u) - interp_by_height(bottom_m, w.z, w.u);
  const double dv = interp_by_height(top_m, w.z, w.v) - interp_by_height(bottom_m, w.z, w.v);
  return std::sqrt(du * du + dv * dv);
}

// One value per column of a wind grid, each task with its own column copy.
template <class PerColumn>
std::vector<double> wind_grid(Column u, Column v, Column height, const WindGround& ground, const detail::VolumeShape& s,
                              PerColumn&& f) {
  std::vector<double> out(s.cells);
  detail::parallel_ranges(s.cells, kWindGrain, [&](std::size_t c0, std::size_t c1) {
    // One working column serves the whole range and is reloaded for each cell. The callable f runs
    // on several threads at once, so it must not modify shared state.
    detail::WindColumn w(s.nz);
    for (std::size_t c = c0; c < c1; ++c) {
      w.load(u, v, height, s.cells, c, ground);
      out[c] = f(w, c);
    }
  });
  return out;
}

}  // namespace

std::vector<double> extract_column(Column field, std::size_t nx, std::size_t ny, std::size_t nz, std::size_t i,
                                   std::size_t j) {
  const detail::VolumeShape s = detail::volume_shape(nx, ny, nz);
  detail::require(i < nx && j < ny, "extract_column: point outside the grid");
  detail::require_volume(field, s, "extract_column: field shorter than nx*ny*nz");
  std::vector<double> out(nz);
  // With nx = 4 and ny = 3, point (1, 2) at level 1 is element 1 + 4*(2 + 3*1) = 21.
  for (std::size_t k = 0; k < nz; ++k) out[k] = field[i + nx * (j + ny * k)];
  return out;
}

// Piecewise-linear interpolation in height, clamped at the column ends.
double interp_by_height(double x, Column z, Column y) {
  const std::size_t n = z.size();
  if (n == 0) return kNaN;
  detail::require(y.size() >= n, "interp_by_height: values shorter than heights");
  if (x <= z[0]) return y[0];
  if (x >= z[n - 1]) return y[n - 1];
  // The first enclosing pair wins. As x is already above z[0], that pair has z[k - 1] < x when no
  // height is NaN, so repeated heights do not lead to a division by zero.
  for (std::size_t k = 1; k < n; ++k) {
    if (z[k - 1] <= x && x <= z[k]) return lerp_at(x, z[k - 1], z[k], y[k - 1], y[k]);
  }
  // Reached when no pair encloses x, as with a NaN x or NaN heights.
  return y[n - 1];
}

// Bunkers et al. (2000) internal dynamics method on a height-weighted 0-6 km mean wind: the
// storm moves 7.5 m/s to the right (left) of the lowest-level-to-6 km shear vector.
std::optional<WindVector> srh_storm_motion(Column z, Column u, Column v, bool left_mover) {
  require_wind(z, u, v);
  const std::size_t n = z.size();
  if (n < 2) return std::nullopt;
  // Trapezoids of the layers below 6 km; a layer through 6 km ends there, with the wind
  // interpolated at 6 km (a NaN upper height counts as 6 km and keeps the level's wind).
  double w = 0.0, su = 0.0, sv = 0.0;
  for (std::size_t k = 0; k + 1 < n && z[k] < kMeanWindTopM; ++k) {
    const double z1 = z[k + 1];
    const bool through = z1 > kMeanWindTopM;
    // For a layer from 5000 to 7000 m with u going from 20 to 30 m/s, dz is 1000 m, u1 is 25 m/s
    // and the layer adds 1000 * 22.5 to su.
    const double dz = (z1 < kMeanWindTopM ? z1 : kMeanWindTopM) - z[k];
    // Repeated or descending heights give no positive thickness and carry no weight.
    if (!(dz > 0.0)) continue;
    const double u1 = through ? lerp_at(kMeanWindTopM, z[k], z1, u[k], u[k + 1]) : u[k + 1];
    const double v1 = through ? lerp_at(kMeanWindTopM, z[k], z1, v[k], v[k + 1]) : v[k + 1];
    w += dz;
    su += dz * (u[k] + u1) / 2.0;
    sv += dz * (v[k] + v1) / 2.0;
  }
  // No weight means that no layer of positive thickness starts below 6 km, so there is no mean
  // wind to divide out.
  if (!(w > 0.0)) return std::nullopt;
  const WindVector mean{su / w, sv / w};
  // In a column that ends below 6 km the interpolation clamps, so the shear then runs to the top
  // level instead.
  const double du = interp_by_height(kMeanWindTopM, z, u) - u[0];
  const double dv = interp_by_height(kMeanWindTopM, z, v) - v[0];
  const double s = std::sqrt(du * du + dv * dv);
  // Near-calm shear has no dependable direction and would make the divisor below tiny, so the mean
  // wind is returned without a deviation. The negated test also sends a NaN shear this way.
  if (!(s > kCalmShearMs)) return mean;
  // Scales the shear vector to 7.5 m/s, which is then turned a quarter circle. For a shear of (30,
  // 0), d is 0.25 and the right mover gets 7.5 m/s subtracted from its v, which is to the right of
  // the shear.
  const double d = kBunkersDeviationMs / s;
  if (left_mover) return WindVector{mean.u - d * dv, mean.v + d * du};
  return WindVector{mean.u + d * dv, mean.v - d * du};
}

// Storm-relative helicity, layer sum of the storm-relative winds' cross products
// (Davies-Jones et al. 1990, eq. 1 in layer form).
double helicity_to_depth(Column z, Column u, Column v, double depth_m, WindVector c) {
  require_wind(z, u, v);
  const std::size_t n = z.size();
  double srh = 0.0;
  for (std::size_t k = 0; k + 1 < n && z[k] < depth_m; ++k) {
    const double z1 = z[k + 1];
    // The last layer is cut at depth_m, with its upper wind interpolated there. A NaN upper height
    // also counts as depth_m but keeps the level's own wind.
    const double top = z1 < depth_m ? z1 : depth_m;
    if (z[k] >= top) continue;
    const bool through = z1 > depth_m;
    const double u1 = through ? lerp_at(depth_m, z[k], z1, u[k], u[k + 1]) : u[k + 1];
    const double v1 = through ? lerp_at(depth_m, z[k], z1, v[k], v[k + 1]) : v[k + 1];
    // Winds that veer with height add positive helicity: with a storm at rest, (0, 10) below and
    // (10, 10) above give 10*10 - 0*10 = 100 m2/s2.
    srh += (v[k] - c.v) * (u1 - c.u) - (u[k] - c.u) * (v1 - c.v);
  }
  return srh;
}

double srh_bunkers(Column z, Column u, Column v, double depth_m, bool left_mover) {
  const std::optional<WindVector> motion = srh_storm_motion(z, u, v, left_mover);
  // A column without a storm motion yields 0, which callers cannot tell from a true zero helicity.
  return motion ? helicity_to_depth(z, u, v, depth_m, *motion) : 0.0;
}

double srh_column(Column u, Column v, Column height, Column lat_deg, std::size_t nx, std::size_t ny, std::size_t nz,
                  double depth_m, std::size_t column, const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  detail::require_column(column, s);
  detail::require(lat_deg.size() >= s.cells, "srh: latitude shorter than nx*ny");
  detail::WindColumn w(nz);
  w.load(u, v, height, s.cells, column, ground);
  return hemisphere_srh(w, lat_deg[column], depth_m);
}

std::vector<double> srh_grid(Column u, Column v, Column height, Column lat_deg, std::size_t nx, std::size_t ny,
                             std::size_t nz, double depth_m, const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  detail::require(lat_deg.size() >= s.cells, "srh: latitude shorter than nx*ny");
  return wind_grid(u, v, height, ground, s,
                   [&](const detail::WindColumn& w, std::size_t c) { return hemisphere_srh(w, lat_deg[c], depth_m); });
}

double bulk_shear_column(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                         double bottom_m, double top_m, std::size_t column, const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  detail::require_column(column, s);
  detail::WindColumn w(nz);
  w.load(u, v, height, s.cells, column, ground);
  return shear_of(w, bottom_m, top_m);
}

std::vector<double> bulk_shear_grid(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                    double bottom_m, double top_m, const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  return wind_grid(u, v, height, ground, s,
                   [&](const detail::WindColumn& w, std::size_t) { return shear_of(w, bottom_m, top_m); });
}

// Vapour pressure of a mixing ratio, e = p w / (w + eps), and the inverse Magnus formula
// Td = 243.5 ln(e/6.112) / (17.67 - ln(e/6.112)) (Bolton 1980, eq. 11).
double dewpoint_from_mixing_ratio(double p_hpa, double w_kgkg, double floor) {
  // Written so that a NaN mixing ratio fails the comparison and takes the floor, like one that is
  // too small.
  const double w = w_kgkg >= floor ? w_kgkg : floor;
  double e = p_hpa * w / (w + 0.622);
  // Keeps the logarithm defined when the pressure is zero, negative or NaN; this least vapour
  // pressure gives a dew point of about -142 degC. For comparison, 1000 hPa and 0.010 kg/kg give e
  // of about 15.8 hPa and a dew point near 13.9 degC.
  if (!(e >= 1e-10)) e = 1e-10;
  const double a = std::log(e / 6.112);
  return 243.5 * a / (17.67 - a);
}

CapeCinResult cape_cin_column(Column pressure_pa, Column temperature_c, Column qvapor_kgkg, Column height_m,
                              Column psfc_pa, Column t2_k, Column q2_kgkg, std::size_t nx, std::size_t ny,
                              std::size_t nz, CapeParcelKind parcel_kind, std::optional<double> cap_height_m,
                              std::size_t column) {
  const CapeInputs in{pressure_pa, temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg};
  const detail::VolumeShape s = check_cape(in, nx, ny, nz);
  detail::require_column(column, s);
  // Resolves to the overload taking CapeGridInputs, which does the scalar lift.
  return cape_cin_column(grid_inputs(in, s, nx, ny, nz), column, parcel_kind, cap_height_m);
}

CapeCinGrids cape_cin_grid(Column pressure_pa, Column temperature_c, Column qvapor_kgkg, Column height_m,
                           Column psfc_pa, Column t2_k, Column q2_kgkg, std::size_t nx, std::size_t ny, std::size_t nz,
                           CapeParcelKind parcel_kind, std::optional<double> cap_height_m) {
  const CapeInputs in{pressure_pa, temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg};
  const detail::VolumeShape s = check_cape(in, nx, ny, nz);
  // The batched grid path: columns lifted side by side in vector lanes, equal to cape_cin_column
  // of each column within 1e-9 relative.
  const CapeParcelKind kinds[] = {parcel_kind};
  // One kind goes in, so exactly one result comes back and front() exists. It is an lvalue of the
  // temporary vector, and the move avoids copying its four grids.
  return std::move(cape_cin_grids(grid_inputs(in, s, nx, ny, nz), kinds, cap_height_m).front());
}

}  // namespace velmor::calc
