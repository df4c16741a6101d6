/*
 * Finds which rows and columns of a grid a map frame needs, then cuts coordinates and values to
 * that window. The path runs from environment settings and grid spacing to a margin in cells, from
 * the frame's bounds to an index box of inside points, and from both to a selection that the crop
 * functions apply to arrays. The second half works in the projected plane: it builds a frame from
 * a seed window, scans for the cells inside that frame's extent, and projects the final window
 * again. Index boxes found without column flags go into a small store shared by later calls, keyed
 * by coordinate addresses, shape and exact bounds. Windows are half-open, while index boxes
 * include their last row and column.
 */
#include "velmor/products/projected_frame/domain_crop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <variant>

#include "velmor/core/env.hpp"
#include "velmor/core/recent_values.hpp"
#include "velmor/products/direct/overlays.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"

namespace velmor::products {
namespace {

using render::GeoBounds;

bool is_latlon(const std::optional<core::GridProjection>& p) {
  return p && std::holds_alternative<core::LatitudeLongitudeProjection>(*p);
}

// Whether n columns of the step between the first two longitudes close the circle.
bool closes_circle(std::span<const float> lon, std::size_t nx) {
  if (nx < 2 || lon.size() < 2) return false;
  // The shorter way round matters where the first two columns straddle the date line: 179.75 to
  // -180 gives -359.75, which becomes a step of 0.25.
  double d = double(lon[1]) - double(lon[0]);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  d = std::abs(d);
  if (!std::isfinite(d) || d < 1e-9) return false;
  // Two layouts pass: 1440 columns of 0.25 degrees give 360 from nx * d, and 1441 columns with a
  // repeated seam column give 360 from (nx - 1) * d. The slack of one and a half steps absorbs
  // rounding in the float step, which is multiplied by the whole column count.
  const double tol = std::max(1.5 * d, 1e-6);
  return std::abs(double(nx) * d - 360.0) <= tol || std::abs(double(nx - 1) * d - 360.0) <= tol;
}

std::uint64_t pad_cells_from_env() {
  return core::env_u64("VELMOR_DOMAIN_CROP_PAD_CELLS", core::EnvTrim::No).value_or(6);
}

// The smallest positive finite step between neighbours along three sampled
// rows (longitudes, the shorter way round) and three sampled columns
// (latitudes); none without one.
std::optional<double> sampled_grid_step(const core::LatLonGrid& grid) {
  // Needs at least one row and one column, since ny - 1 and nx - 1 below would wrap round at zero;
  // domain_crop_selection checks this first. On tiny grids the sampled rows or columns coincide,
  // which does not change a minimum.
  const std::size_t nx = grid.nx(), ny = grid.ny();
  const auto& lat = grid.lat();
  const auto& lon = grid.lon();
  double best = std::numeric_limits<double>::infinity();
  const auto take = [&](double d) {
    // Zero steps are dropped so that a repeated coordinate, such as a doubled pole or seam point,
    // does not become the grid's step.
    if (std::isfinite(d) && d > 0.0) best = std::min(best, d);
  };
  for (std::size_t r : {std::size_t{0}, ny / 2, ny - 1}) {
    for (std::size_t i = 0; i + 1 < nx; ++i) {
      double d = std::abs(render::wrap_longitude(lon[r * nx + i + 1]) - render::wrap_longitude(lon[r * nx + i]));
      if (d > 180.0) d = 360.0 - d;
      take(d);
    }
  }
  for (std::size_t c : {std::size_t{0}, nx / 2, nx - 1}) {
    for (std::size_t r = 0; r + 1 < ny; ++r) take(std::abs(double(lat[(r + 1) * nx + c]) - double(lat[r * nx + c])));
  }
  if (!std::isfinite(best)) return std::nullopt;
  return best;
}

// The margin in cells of a latitude/longitude grid: the degree margin over
// its step, in 12..96 (12..128 with the Lambert presentation variant).
std::uint64_t latlon_pad_cells(const core::LatLonGrid& grid, std::uint64_t pad) {
  const bool lambert = projection_variant_from_env() == ProjectionVariant::LambertPresentation;
  const auto deg = core::env_f64("VELMOR_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG", core::EnvTrim::No);
  // At a step of 0.25 degrees the margin is 12 / 0.25 = 48 cells, or 18 / 0.25 = 72 with the
  // Lambert variant. A setting that is zero, negative or not finite falls back to these defaults.
  const double g = deg && std::isfinite(*deg) && *deg > 0.0 ? *deg : (lambert ? 18.0 : 12.0);
  if (grid.nx() < 2 && grid.ny() < 2) return std::max<std::uint64_t>(pad, 24);
  const auto step = sampled_grid_step(grid);
  if (!step) return std::max<std::uint64_t>(pad, 24);
  const double cells = std::ceil(g / std::max(*step, 1e-6));
  // Converting a double beyond the integer's range is undefined in C++, so huge quotients saturate
  // before the cast.
  std::uint64_t k = cells >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(cells);
  k = std::clamp<std::uint64_t>(k, 12, lambert ? 128 : 96);
  // The clamp binds the degree margin alone: at 0.1 degrees 120 cells become 96, yet a larger
  // plain cell setting passed in as pad still wins.
  return std::max(pad, k);
}

bool lon_inside(double lon, double west, double east) {
  // A box with west greater than east crosses the date line: for 170 to -170, both 175 and -175
  // are inside and 0 is not.
  return west <= east ? lon >= west && lon <= east : lon >= west || lon <= east;
}

// The circular window round the marked columns, or none when the margins
// close the largest gap (all columns then).
std::optional<CropSelection> circular_columns(const std::vector<std::size_t>& marked, std::size_t nx, std::uint64_t pad,
                                              std::uint64_t y_start, std::uint64_t y_end) {
  // Expects at least one marked column, in ascending order, because front and back are read at
  // once. The window is the complement of the widest unmarked gap. With nx = 10, columns 0, 1 and
  // 9 marked and pad = 1, the gap is the 7 columns between 1 and 9, so the window runs from 8
  // across the seam through 2.
  std::size_t best_gap = 0, before = marked.back(), after = marked.front();
  bool found = false;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    const bool last = i + 1 == marked.size();
    const std::size_t next = last ? marked.front() : marked[i + 1];
    // The last marked column's gap runs over the row's end: the columns after it plus those before
    // the first marked one.
    const std::size_t gap = last ? (nx - 1 - marked[i]) + marked.front() : next - marked[i] - 1;
    if (!found || gap > best_gap) {
      found = true;
      best_gap = gap;
      before = marked[i];
      after = next;
    }
  }
  // The first test keeps 2 * pad from overflowing. Past this line at least one column stays
  // outside the window, so a wrapped selection has x_end strictly below x_start, as
  // crop_field_wrapped_f32 requires.
  if (pad > std::numeric_limits<std::uint64_t>::max() / 2 || 2 * pad >= best_gap) return std::nullopt;
  // pad < gap < nx here, so both ends come back into 0..nx-1 with one turn.
  const std::uint64_t x_start = after >= pad ? after - pad : after + nx - pad;
  // This is the last column included, hence last + 1 as the exclusive end. If it lies left of
  // x_start the window crosses the seam; marked columns 3 and 4 of 10 with pad 1 give the plain
  // window 2 to 6 instead.
  const std::uint64_t last = (before + pad) % nx;
  CropSelection s{{x_start, last + 1, y_start, y_end}, last < x_start};
  return s;
}

// Declared ahead because the field overload of grid_wraps_globally calls it before its definition.
bool wraps_globally(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection);

core::CoreError window_error(const CropSelection& s, std::size_t nx) {
  // Inverted or out-of-range windows reach this code, so each difference is held at zero instead
  // of wrapping to a huge unsigned size in the error.
  const std::uint64_t width = s.wrapped ? (nx > s.window.x_start ? nx - s.window.x_start : 0) + s.window.x_end
                                        : (s.window.x_end >= s.window.x_start ? s.window.x_end - s.window.x_start : 0);
  const std::uint64_t height = s.window.y_end >= s.window.y_start ? s.window.y_end - s.window.y_start : 0;
  return core::CoreError::invalid_grid_shape(width, height);
}

}  // namespace

std::uint64_t inverse_raster_pad_cells_from_env() {
  const auto v = core::env_u64("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", core::EnvTrim::No);
  return v && *v != 0 ? *v : 1000;
}

bool grid_wraps_globally(const core::SelectedField2D& field) { return wraps_globally(field.grid, field.projection); }

bool grid_wraps_globally(const core::LatLonGrid& grid) {
  if (!is_regular_latlon_grid(grid.lat(), grid.lon())) return false;
  const std::size_t nx = grid.nx();
  if (nx <= 1 || grid.ny() == 0 || grid.lon().size() < nx) return false;
  return closes_circle(grid.lon(), nx);
}

namespace {

bool wraps_globally(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection) {
  // A known projection other than latitude/longitude never wraps. With no projection the
  // coordinates themselves must prove regular, while a declared latitude/longitude projection goes
  // straight to the circle test.
  if (projection && !is_latlon(projection)) return false;
  if (!projection) return grid_wraps_globally(grid);
  const std::size_t nx = grid.nx();
  if (nx <= 1 || grid.ny() == 0 || grid.lon().size() < nx) return false;
  return closes_circle(grid.lon(), nx);
}

}  // namespace

namespace {

// The boxes found last (four at most, the latest first), each with its grid and bounds: the
// same frame is asked of the same grid several times a map (its crop, its wind strides) and map
// after map of a kept grid. The grid copy holds its coordinates, which never change, so a grid
// sharing them (the same first latitude's address while they are held) has the same points.
struct KeptInside {
  core::LatLonGrid grid;
  GeoBounds bounds;
  // An empty result is kept as well, so a frame that misses the grid need not be searched for
  // again.
  std::optional<InsideBox> box;
};

core::RecentValues<KeptInside, 4>& kept_insides() {
  static core::RecentValues<KeptInside, 4> store;
  return store;
}

bool same_bounds(const GeoBounds& a, const GeoBounds& b) {
  // Comparing bits lets a NaN bound match itself, which == would not. It also tells 0.0 from -0.0,
  // at the cost of no more than a repeated search.
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  return bits(a.west) == bits(b.west) && bits(a.east) == bits(b.east) && bits(a.south) == bits(b.south) &&
         bits(a.north) == bits(b.north);
}

std::optional<InsideBox> points_inside(const core::LatLonGrid& grid, const GeoBounds& bounds,
                                       std::vector<std::uint8_t>* columns);

}  // namespace

std::optional<InsideBox> grid_points_inside(const core::LatLonGrid& grid, const GeoBounds& bounds,
                                            std::vector<std::uint8_t>* columns) {
  // Kept entries hold no column flags, so a caller that wants them gets a fresh search. An empty
  // coordinate array has no address that could identify its grid.
  if (columns != nullptr || grid.lat().empty()) return points_inside(grid, bounds, columns);
  // The shape is compared along with the addresses because the same points laid out in rows of
  // another length would have another index box.
  const auto same = [&](const KeptInside& e) {
    return e.grid.lat().data() == grid.lat().data() && e.grid.lon().data() == grid.lon().data() &&
           e.grid.nx() == grid.nx() && e.grid.ny() == grid.ny() && same_bounds(e.bounds, bounds);
  };
  if (const std::optional<KeptInside> kept = kept_insides().touch(same)) return kept->box;
  const std::optional<InsideBox> box = points_inside(grid, bounds, nullptr);
  kept_insides().add_unless(KeptInside{grid, bounds, box}, same);
  return box;
}

namespace {

std::optional<InsideBox> points_inside(const core::LatLonGrid& grid, const GeoBounds& bounds,
                                       std::vector<std::uint8_t>* columns) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  const float* lat = grid.lat().data();
  const float* lon = grid.lon().data();
  if (nx == 0 || ny == 0 || grid.lat().size() < nx * ny || grid.lon().size() < nx * ny) return std::nullopt;
  // Nearly full spans skip the longitude test: the ends -180 and 180 are the same meridian, so
  // once wrapped they could shrink a whole-globe box to a single line.
  const bool all_lons = render::longitude_span(bounds) >= 359.0;
  const double west = render::wrap_longitude(bounds.west), east = render::wrap_longitude(bounds.east);
  const double south = bounds.south, north = bounds.north;
  const auto is_inside = [&](std::size_t k) {
    const double la = lat[k], lo = lon[k];
    if (!std::isfinite(la) || !std::isfinite(lo) || la < south || la > north) return false;
    if (all_lons) return true;
    // Longitudes already in (-180, 180] skip the wrapping call, which would otherwise run for each
    // point tested.
    return lon_inside(lo > -180.0 && lo <= 180.0 ? lo : render::wrap_longitude(lo), west, east);
  };
  // The minima start past the end, so row_min still equal to ny after the loop means that no row
  // had a point inside.
  InsideBox box{ny, 0, nx, 0};
  // The early return above leaves this vector untouched, so its flags may be read only when a box
  // comes back.
  if (columns != nullptr) columns->assign(nx, 0);
  for (std::size_t r = 0; r < ny; ++r) {
    const std::size_t row = r * nx;
    std::size_t first = nx, last = 0;
    if (columns != nullptr) {
      // Flags need the row tested in full: circular_columns looks for gaps between marked columns,
      // which a search from both ends would miss.
      for (std::size_t c = 0; c < nx; ++c) {
        if (!is_inside(row + c)) continue;
        first = std::min(first, c);
        last = c;
        (*columns)[c] = 1;
      }
    } else {
      // Only the outermost points of the row count: search in from both ends.
      first = 0;
      while (first < nx && !is_inside(row + first)) ++first;
      if (first == nx) continue;
      // This search needs no lower guard beyond first, since the point at first is already known
      // to be inside.
      last = nx - 1;
      while (last > first && !is_inside(row + last)) --last;
    }
    if (first == nx) continue;
    box.row_min = std::min(box.row_min, r);
    // Rows are visited in ascending order, so the latest row with a hit is the maximum.
    box.row_max = r;
    box.col_min = std::min(box.col_min, first);
    box.col_max = std::max(box.col_max, last);
  }
  if (box.row_min == ny) return std::nullopt;
  return box;
}

}  // namespace

DomainCrop domain_crop_selection(const core::SelectedField2D& field, const GeoBounds& frame) {
  return domain_crop_selection(field.grid, field.projection, frame);
}

DomainCrop domain_crop_selection(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection,
                                 const GeoBounds& frame) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  const auto& lat = grid.lat();
  const auto& lon = grid.lon();
  DomainCrop out;

  // The margin can only grow through these steps. With default settings, a 0.25 degree
  // latitude/longitude grid goes from 6 to 48 cells, and to 1000 where choose_map_projection
  // yields a projection.
  std::uint64_t pad = pad_cells_from_env();
  if (is_latlon(projection) && nx > 0 && ny > 0) pad = latlon_pad_cells(grid, pad);
  if (choose_map_projection(projection, frame, lat, lon)) {
    pad = std::max(pad, inverse_raster_pad_cells_from_env());
    out.wrap = wraps_globally(grid, projection);
  }
  std::vector<std::uint8_t> column_marked;
  const auto inside = grid_points_inside(grid, frame, out.wrap ? &column_marked : nullptr);
  // No point inside means no selection, which callers take as the whole field, not as an empty
  // one.
  if (!inside) return out;
  const auto [row_min, row_max, col_min, col_max] = *inside;

  // Both ends stop at the grid's edges, and high returns an exclusive end. It compares pad with n
  // - i first so that i + pad + 1 cannot overflow: with n = 100 and pad = 6, row 90 gives 97 and
  // row 95 gives 100.
  const auto low = [&](std::size_t i) -> std::uint64_t { return i >= pad ? i - pad : 0; };
  const auto high = [&](std::size_t i, std::size_t n) -> std::uint64_t {
    return pad >= n - i ? n : std::min<std::uint64_t>(i + pad + 1, n);
  };
  const std::uint64_t y_start = low(row_min), y_end = high(row_max, ny);
  CropSelection s{{low(col_min), high(col_max, nx), y_start, y_end}, false};
  if (out.wrap) {
    // The box's column range is of no use on a global grid: points at columns 0 and nx - 1 are
    // neighbours across the seam but would span the full row. All columns are therefore the
    // starting choice, narrowed only if a circular window exists.
    s.window.x_start = 0;
    s.window.x_end = nx;
    if (render::longitude_span(frame) < 359.0 && closes_circle(lon, nx)) {
      std::vector<std::size_t> marked;
      for (std::size_t c = 0; c < nx; ++c)
        if (column_marked[c]) marked.push_back(c);
      if (auto circular = circular_columns(marked, nx, pad, y_start, y_end)) s = *circular;
    }
  }
  // A window equal to the grid is reported as no selection, which spares crop_grid_to_frame the
  // copying. The wrap flag found above is still returned.
  if (!s.wrapped && s.window == CropWindow{0, nx, 0, ny}) return out;
  out.selection = s;
  return out;
}

std::expected<std::vector<float>, core::CoreError> crop_field_wrapped_f32(std::span<const float> values, std::size_t nx,
                                                                          const CropSelection& selection) {
  const CropWindow& w = selection.window;
  // A wrapped window with x_end equal to x_start would hold every column and is refused. An empty
  // plain window passes here; crop_grid_to_frame rejects empty sizes itself.
  const bool fits = selection.wrapped ? w.x_end < w.x_start && w.x_start < nx && w.y_start <= w.y_end
                                      : w.x_start <= w.x_end && w.x_end <= nx && w.y_start <= w.y_end;
  if (!fits) return std::unexpected(window_error(selection, nx));
  std::size_t needed = 0;
  // An overflowing product must be caught before the length test, because the truncated result
  // could look small enough to pass.
  if (__builtin_mul_overflow(nx, w.y_end, &needed)) return std::unexpected(window_error(selection, nx));
  if (values.size() < needed) return std::unexpected(core::CoreError::invalid_field_data_length(needed, values.size()));
  if (!selection.wrapped) {
    auto plain = crop_field_2d_f32(values, nx, w);
    if (!plain) return std::unexpected(window_error(selection, nx));
    return std::move(*plain);
  }
  std::vector<float> out;
  out.reserve(selection.width(nx) * selection.height());
  for (std::size_t y = w.y_start; y < w.y_end; ++y) {
    const auto row = values.begin() + std::ptrdiff_t(y * nx);
    // The row's tail comes first, then its head. For nx = 10 and a window from 8 to 3, the output
    // row holds columns 8, 9, 0, 1, 2, which is (10 - 8) + 3 = 5 values.
    out.insert(out.end(), row + std::ptrdiff_t(w.x_start), row + std::ptrdiff_t(nx));
    out.insert(out.end(), row, row + std::ptrdiff_t(w.x_end));
  }
  return out;
}

std::expected<GridCrop, core::CoreError> crop_grid_to_frame(const core::SelectedField2D& field,
                                                            const GeoBounds& frame) {
  GridCrop out;
  const DomainCrop crop = domain_crop_selection(field, frame);
  // The returned grid is left default-constructed here, so a caller must look at selection before
  // using it.
  if (!crop.selection) return out;
  const CropSelection& s = *crop.selection;
  const std::size_t nx = field.grid.nx();
  const std::size_t width = s.width(nx), height = s.height();
  if (width == 0 || height == 0) return std::unexpected(core::CoreError::invalid_grid_shape(width, height));

  // Latitudes and longitudes go through the same selection, which keeps each pair at the same
  // index as the values crop_field_with cuts later.
  auto lat = crop_field_wrapped_f32(field.grid.lat(), nx, s);
  if (!lat) return std::unexpected(std::move(lat.error()));
  auto lon = crop_field_wrapped_f32(field.grid.lon(), nx, s);
  if (!lon) return std::unexpected(std::move(lon.error()));
  if (crop.wrap && render::longitude_span(frame) < 359.0 && grid_wraps_globally(field)) {
    // Whole turns into [c - 180, c + 180), so the cropped rows run on without a seam.
    const double c = render::central_longitude(frame);
    for (float& v : *lon) {
      if (!std::isfinite(v)) continue;
      // With the frame centred on 180 the range is [0, 360): -170 gives floor(-170 / 360) = -1 and
      // becomes 190, while 170 stays. Neighbours across the date line then increase steadily.
      // Non-finite longitudes are left as they are.
      const double turns = std::floor((double(v) - (c - 180.0)) / 360.0);
      v = float(double(v) - 360.0 * turns);
    }
  }
  auto grid = core::new_lat_lon_grid(width, height, std::move(*lat), std::move(*lon));
  if (!grid) return std::unexpected(std::move(grid.error()));
  out.selection = s;
  out.grid = std::move(*grid);
  return out;
}

std::expected<core::SelectedField2D, core::CoreError> crop_field_with(const core::SelectedField2D& field,
                                                                      const GridCrop& crop) {
  if (!crop.selection) return field;
  const CropSelection& s = *crop.selection;
  const std::size_t width = s.width(field.grid.nx()), height = s.height();
  // The row length comes from the field's own grid, so a crop made from a grid of another shape
  // would pick the wrong cells.
  auto values = crop_field_wrapped_f32(field.values, field.grid.nx(), s);
  if (!values) return std::unexpected(std::move(values.error()));
  if (values->size() != width * height)
    return std::unexpected(core::CoreError::invalid_field_data_length(width * height, values->size()));
  // The cut grid is copied, not moved, because the same GridCrop may serve further fields.
  return core::SelectedField2D{field.selector,     field.units,      crop.grid,
                               std::move(*values), field.projection, field.grid_relative_winds};
}

std::expected<core::SelectedField2D, core::CoreError> crop_field_to_frame(const core::SelectedField2D& field,
                                                                          const GeoBounds& frame) {
  auto crop = crop_grid_to_frame(field, frame);
  if (!crop) return std::unexpected(std::move(crop.error()));
  return crop_field_with(field, *crop);
}

namespace {

using Wide = unsigned __int128;

// The window of `grid` whose points, projected with `projection`, lie inside `extent`, within
// `scan` (a window of the grid); whether that box touches an edge of `scan` that is not an edge
// of the grid (it may then go on outside the scan). None when no point of the scan is inside.
struct ScanResult {
  std::optional<CropWindow> inside;
  bool cut_short = false;
};
std::expected<ScanResult, std::string> scan_inside(const core::LatLonGrid& grid,
                                                   const render::MapProjection& projection, const CropWindow& scan,
                                                   const render::ProjectedExtent& extent) {
  // Only the scanned part is projected, so the box found below is in indices of that part.
  auto part = crop_lat_lon_grid(grid, scan);
  if (!part) return std::unexpected(part.error().message());
  auto points = render::project_and_crop_grid(part->lat(), part->lon(), projection, std::nullopt, 0.0, 1.0);
  if (!points) return std::unexpected(std::move(points.error()));
  auto box = projected_crop_window(part->nx(), part->ny(), points->x, points->y, extent, 0);
  if (!box) return std::unexpected(box.error().message());
  ScanResult out;
  if (std::holds_alternative<CropEmpty>(*box)) return out;
  // Starting from the whole part covers the full-grid outcome, which carries no window of its own.
  CropWindow w{0, part->nx(), 0, part->ny()};
  if (const auto* window = std::get_if<CropWindow>(&*box)) w = *window;
  // Back to indices of the full grid: in a scan starting at column 100, columns 20 to 40 become
  // 120 to 140.
  w = CropWindow{scan.x_start + w.x_start, scan.x_start + w.x_end, scan.y_start + w.y_start, scan.y_start + w.y_end};
  out.cut_short = (w.x_start == scan.x_start && scan.x_start > 0) ||
                  (w.x_end == scan.x_end && scan.x_end < grid.nx()) ||
                  (w.y_start == scan.y_start && scan.y_start > 0) || (w.y_end == scan.y_end && scan.y_end < grid.ny());
  out.inside = w;
  return out;
}

// The seed grown by enough cells to hold the frame's extent if the cells were spaced in the
// plane as the seed's are (a quarter more, and two cells): where to look first.
CropWindow first_scan(const CropWindow& seed, const render::ProjectedMap& frame, std::uint64_t nx, std::uint64_t ny) {
  // The bounds start inverted. If no frame point is finite the spans stay negative, cells returns
  // none, and the scan falls back to the whole grid.
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  for (std::size_t i = 0; i < frame.x.size() && i < frame.y.size(); ++i) {
    if (!std::isfinite(frame.x[i]) || !std::isfinite(frame.y[i])) continue;
    x0 = std::min(x0, frame.x[i]), x1 = std::max(x1, frame.x[i]);
    y0 = std::min(y0, frame.y[i]), y1 = std::max(y1, frame.y[i]);
  }
  const render::ProjectedExtent& e = frame.extent;
  const auto cells = [](double beyond, double span, std::uint64_t count) -> std::optional<std::uint64_t> {
    if (!(span > 0.0) || count < 2) return std::nullopt;
    // For a seed 101 columns wide spanning 1000 plane units, with the extent 100 units beyond it,
    // this is ceil(100 / 1000 * 100 * 1.25) + 2 = 15 columns.
    const double c = std::ceil(std::max(beyond, 0.0) / span * double(count - 1) * 1.25) + 2.0;
    if (!std::isfinite(c) || c >= 1e15) return std::nullopt;
    return std::uint64_t(c);
  };
  // The larger overhang of the two sides is used for both, so a seed off the frame's centre is
  // still grown far enough on its short side.
  const auto gx = cells(std::max(x0 - e.x_min, e.x_max - x1), x1 - x0, seed.width());
  const auto gy = cells(std::max(y0 - e.y_min, e.y_max - y1), y1 - y0, seed.height());
  if (!gx || !gy) return CropWindow{0, nx, 0, ny};
  return padded_window(seed, *gx, *gy, nx, ny);
}

}  // namespace

CropWindow padded_window(const CropWindow& w, std::uint64_t dx, std::uint64_t dy, std::uint64_t nx, std::uint64_t ny) {
  // The starts are compared before subtracting to avoid unsigned wrap-round, and the ends are
  // summed in 128 bits so that a huge margin clips to the grid. A window of 3 to 8 grown by 5 on
  // 10 columns becomes 0 to 10.
  return CropWindow{w.x_start > dx ? w.x_start - dx : 0, std::uint64_t(std::min<Wide>(Wide(w.x_end) + dx, nx)),
                    w.y_start > dy ? w.y_start - dy : 0, std::uint64_t(std::min<Wide>(Wide(w.y_end) + dy, ny))};
}

CropOutcome grow_crop(const CropOutcome& outcome, std::uint64_t cells, std::uint64_t nx, std::uint64_t ny) {
  const auto* w = std::get_if<CropWindow>(&outcome);
  // Empty and full-grid outcomes have no edges to move and come back unchanged.
  if (w == nullptr) return outcome;
  const CropWindow g = padded_window(*w, cells, cells, nx, ny);
  if (g == CropWindow{0, nx, 0, ny}) return CropFullGrid{};
  return g;
}

std::expected<FrameCovers, std::string> cover_seed_frames(const core::LatLonGrid& grid,
                                                          const std::optional<core::GridProjection>& projection,
                                                          const CropWindow& seed, const GeoBounds& box,
                                                          std::span<const double> aspects, std::uint64_t halo) {
  const std::uint64_t nx = grid.nx(), ny = grid.ny();
  auto seed_grid = crop_lat_lon_grid(grid, seed);
  if (!seed_grid) return std::unexpected(seed_grid.error().message());
  if (seed_grid->nx() == 0 || seed_grid->ny() == 0)
    return std::unexpected(core::CoreError::invalid_grid_shape(seed.width(), seed.height()).message());

  // Each aspect's seed frame and the cells inside it; the cut is the smallest window holding them all.
  std::vector<std::shared_ptr<const render::ProjectedMap>> seed_frames;
  std::optional<CropWindow> cells;
  // The frames are gathered in a first pass because the common window is known only after all
  // aspects have been scanned; projecting its grid has to wait until then.
  for (const double aspect : aspects) {
    auto seed_frame = shared_projected_map_frame(*seed_grid, projection, box, aspect);
    if (!seed_frame) return std::unexpected(std::move(seed_frame.error()));
    // The cover is projected into the plane the seed frame was built in, and keeps it: labels,
    // places and winds drawn on the cover's frame are put into that plane too.
    const std::optional<render::MapProjection>& plane = (*seed_frame)->projection;
    if (!plane) return std::unexpected(std::string("the domain's frame has no projection"));
    const render::ProjectedExtent& extent = (*seed_frame)->extent;
    CropWindow scan = first_scan(seed, **seed_frame, nx, ny);
    auto found = scan_inside(grid, *plane, scan, extent);
    if (!found) return std::unexpected(std::move(found.error()));
    // The first scan is an estimate from the seed's spacing, and cells may be denser or turned
    // elsewhere in the plane. A box touching the scan's inner edge, or no box, is therefore
    // settled by scanning the whole grid.
    if (found->cut_short || !found->inside) {
      scan = CropWindow{0, nx, 0, ny};
      found = scan_inside(grid, *plane, scan, extent);
      if (!found) return std::unexpected(std::move(found.error()));
    }
    // Stored before the test for inside cells, so an aspect without cells still keeps its place in
    // the order of frames.
    seed_frames.push_back(std::move(*seed_frame));
    if (!found->inside) continue;
    const CropWindow& w = *found->inside;
    // The union in each direction: columns 10 to 40 and 5 to 30 give 5 to 40.
    cells = cells ? CropWindow{std::min(cells->x_start, w.x_start), std::max(cells->x_end, w.x_end),
                               std::min(cells->y_start, w.y_start), std::max(cells->y_end, w.y_end)}
                  : w;
  }
  FrameCovers out;
  // An empty list of aspects ends here too, with an empty outcome and a default-constructed grid.
  if (!cells) {
    out.outcome = CropEmpty{};
    return out;
  }
  out.outcome = grow_crop(*cells, halo, nx, ny);
  if (std::holds_alternative<CropFullGrid>(out.outcome)) {
    out.grid = grid;
  } else {
    // grow_crop was given a window, so it returned either a window or the full grid, and this get
    // cannot throw.
    auto cut = crop_lat_lon_grid(grid, std::get<CropWindow>(out.outcome));
    if (!cut) return std::unexpected(cut.error().message());
    out.grid = std::move(*cut);
  }
  out.frames.reserve(seed_frames.size());
  for (const auto& seed_frame : seed_frames) {
    const std::optional<render::MapProjection>& plane = seed_frame->projection;
    auto points = render::project_and_crop_grid(out.grid.lat(), out.grid.lon(), *plane, std::nullopt, 0.0, 1.0);
    if (!points) return std::unexpected(std::move(points.error()));
    // The seed frame is shared and const, so its parts are copied, not moved. The extent stays the
    // seed's: the halo cells add points beyond the edge without widening the map.
    render::ProjectedMap& frame = out.frames.emplace_back();
    frame.inverse_raster = seed_frame->inverse_raster;
    frame.line_overlays = seed_frame->line_overlays;
    frame.polygon_fills = seed_frame->polygon_fills;
    frame.extent = seed_frame->extent;
    frame.projection = plane;
    frame.x = std::move(points->x);
    frame.y = std::move(points->y);
  }
  return out;
}

std::expected<FrameCover, std::string> cover_seed_frame(const core::LatLonGrid& grid,
                                                        const std::optional<core::GridProjection>& projection,
                                                        const CropWindow& seed, const GeoBounds& box, double aspect,
                                                        std::uint64_t halo) {
  // The span refers to the aspect parameter itself, which outlives this call.
  auto covers = cover_seed_frames(grid, projection, seed, box, std::span<const double>(&aspect, 1), halo);
  if (!covers) return std::unexpected(std::move(covers.error()));
  FrameCover out{covers->outcome, std::move(covers->grid), {}};
  // With an empty outcome there is no frame to take, and the default-constructed one is returned.
  if (!covers->frames.empty()) out.frame = std::move(covers->frames.front());
  return out;
}

}  // namespace velmor::products
