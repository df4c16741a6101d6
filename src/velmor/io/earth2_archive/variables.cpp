/*
 * Turns a named archive variable into nx * ny doubles in the grid's column order, for the
 * deterministic run, one member or an ensemble statistic. The Earth2Grid has to be read first: its
 * sizes tell a plain field from a member variable, and its column order is applied to the fields
 * read later. A variable read tries the cheapest source first: a ready aggregate for a statistic,
 * then a slice of one member, and last the whole array, reduced in memory. Each reader branches on
 * handle.hdf5(); when that is null, the netCDF handle is dereferenced instead. Failures are
 * returned as IoError values that name the variable.
 */
#include "velmor/io/earth2_archive/variables.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/io/earth2_archive/member_statistics.hpp"
#include "velmor/netcdf/classic/slice.hpp"
#include "velmor/netcdf/nc4/read.hpp"

namespace velmor::io {
namespace {

IoError archive_error(std::string text) { return IoError::earth2_archive(std::move(text)); }

std::string shape_text(std::span<const std::uint64_t> dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

std::string_view statistic_suffix(core::EnsembleStatistic s) { return core::ensemble_statistic_text(s); }

std::string statistic_label(core::EnsembleStatistic s) { return fmt::format("ensemble {}", statistic_suffix(s)); }

// Lets reduce_members hand back its result without a second copy when the columns already lie in
// order. An order of {3, 0, 1, 2} fails at k = 0.
bool is_identity_order(const Earth2Grid& grid) {
  for (std::size_t k = 0; k < grid.column_order.size(); ++k) {
    if (grid.column_order[k] != k) return false;
  }
  return true;
}

// Accepts a flat list of nx * ny values or exactly [ny, nx]. With nx = 1440 and ny = 721, both
// [1038240] and [721, 1440] pass, while the transposed [1440, 721] does not. The cast widens nx
// before the product is taken.
bool is_field_shape(std::span<const std::uint64_t> dims, const Earth2Grid& grid) {
  return (dims.size() == 1 && dims[0] == static_cast<std::uint64_t>(grid.nx) * grid.ny) ||
         (dims.size() == 2 && dims[0] == grid.ny && dims[1] == grid.nx);
}

// The member count in dims[0] is not looked at, so [0, ny, nx] passes too; callers must deal with
// an empty member dimension themselves.
bool is_member_shape(std::span<const std::uint64_t> dims, const Earth2Grid& grid) {
  return dims.size() == 3 && dims[1] == grid.ny && dims[2] == grid.nx;
}

// The variable's dimension sizes; none when it is not there.
std::optional<std::vector<std::uint64_t>> variable_shape(const Earth2ArchiveHandle& handle, std::string_view name) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    auto dataset = hdf5::resolve_object_path(*file, name);
    // The reason for a failed lookup is dropped here. read_earth2_variable then goes on to its
    // full read, which meets the failure again and reports it with the cause.
    if (!dataset) return std::nullopt;
    return dataset->dataspace.dims;
  }
  auto variable = netcdf::find_variable(*handle.netcdf(), name);
  if (!variable) return std::nullopt;
  std::vector<std::uint64_t> dims;
  for (const auto& d : variable->dimensions) dims.push_back(d.length);
  return dims;
}

// The view does not own its characters, so it must not outlive the handle. A handle without a path
// gives none, which is passed on as such to the cached read.
std::optional<std::string_view> netcdf_path(const netcdf::NetcdfHandle& handle) {
  if (!handle.path) return std::nullopt;
  return std::string_view(*handle.path);
}

// Takes an array still in file column order and puts it in grid order only after count and shape
// have passed. The member_slice flag changes nothing but the wording of the errors, and member is
// ignored when it is false.
std::expected<std::vector<double>, IoError> checked_field(std::string_view name, const netcdf::ArrayF64& array,
                                                          const Earth2Grid& grid, bool member_slice,
                                                          std::uint64_t member) {
  const std::uint64_t expected = static_cast<std::uint64_t>(grid.nx) * grid.ny;
  if (array.size() != expected) {
    if (member_slice) {
      return std::unexpected(archive_error(fmt::format("member {} slice for variable {} had {} values, expected {}",
                                                       member, name, array.size(), expected)));
    }
    return std::unexpected(
        archive_error(fmt::format("variable {} had {} values, expected {}", name, array.size(), expected)));
  }
  // The right count is not enough: a [nx, ny] or [1, ny, nx] array holds just as many values, but
  // is refused here because its layout is not one of the accepted ones.
  if (!is_field_shape(array.shape(), grid)) {
    if (member_slice) {
      return std::unexpected(
          archive_error(fmt::format("member {} slice for variable {} had unsupported shape {}; expected [{}, {}]",
                                    member, name, shape_text(array.shape()), grid.ny, grid.nx)));
    }
    return std::unexpected(archive_error(fmt::format("variable {} had unsupported shape {}; expected [{}, {}]", name,
                                                     shape_text(array.shape()), grid.ny, grid.nx)));
  }
  return apply_column_order(array.values(), grid);
}

}  // namespace

double normalize_longitude(double lon) {
  if (!std::isfinite(lon)) return std::numeric_limits<double>::quiet_NaN();
  // fmod is exact, so the result is lon - k * 360 for a whole k, as repeated steps would give.
  double r = std::fmod(lon, 360.0);
  // fmod keeps the sign of its first argument, so r lies strictly between -360 and 360 and at most
  // one of the two steps applies. 350 becomes -10, -190 becomes 170, and both 540 and -180 end at
  // 180, the closed end of the range.
  if (r > 180.0) r -= 360.0;
  if (r <= -180.0) r += 360.0;
  return r;
}

// Only columns are reordered. Rows keep the latitude order of the file, so fields need no row step
// to match the grid.
std::expected<Earth2Grid, IoError> read_earth2_grid(const Earth2ArchiveHandle& handle) {
  std::vector<double> lat;
  std::vector<double> lon;
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    VELMOR_TRY_ASSIGN(lat, read_earth2_coordinate(*file, "lat"));
    VELMOR_TRY_ASSIGN(lon, read_earth2_coordinate(*file, "lon"));
  } else {
    for (auto [name, out] : {std::pair{"lat", &lat}, std::pair{"lon", &lon}}) {
      auto read = netcdf::read_variable_f64(*handle.netcdf(), name);
      if (!read)
        return std::unexpected(archive_error(fmt::format("failed to read {}: {}", name, read.error().message())));
      *out = std::move(*read).take_values();
    }
  }
  // Both axes must have points, since their sizes become nx and ny, against which later reads
  // check their shapes.
  if (lat.empty() || lon.empty()) return std::unexpected(archive_error("lat/lon coordinates are empty"));
  Earth2Grid grid;
  grid.nx = lon.size();
  grid.ny = lat.size();
  // Folding must come before the sort, because it is what puts the columns out of order. File
  // longitudes 0, 90, 180, 270 become 0, 90, 180, -90; the column order is then {3, 0, 1, 2} and
  // the grid runs -90, 0, 90, 180.
  for (double& v : lon) v = normalize_longitude(v);
  grid.column_order.resize(grid.nx);
  std::iota(grid.column_order.begin(), grid.column_order.end(), std::size_t{0});
  // Equal longitudes keep their file order, as when a file holds both 0 and 360, which fold to the
  // same value. A plain < would not do: a NaN from normalize_longitude would break the strict weak
  // ordering that std::stable_sort requires.
  std::stable_sort(grid.column_order.begin(), grid.column_order.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_less(lon[a], lon[b]); });
  grid.lat.resize(grid.nx * grid.ny);
  grid.lon.resize(grid.nx * grid.ny);
  for (std::size_t j = 0; j < grid.ny; ++j) {
    for (std::size_t k = 0; k < grid.nx; ++k) {
      grid.lat[j * grid.nx + k] = lat[j];
      // Entry k of column_order is the file column that supplies grid column k. The longitudes are
      // stored already reordered, so a field lines up with them only after apply_column_order.
      grid.lon[j * grid.nx + k] = lon[grid.column_order[k]];
    }
  }
  return grid;
}

bool earth2_variable_exists(const Earth2ArchiveHandle& handle, std::string_view name) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) return hdf5::resolve_object_path(*file, name).has_value();
  return netcdf::find_variable(*handle.netcdf(), name).has_value();
}

namespace {

// Members lie one after another, each taking `plane` values, so a member is a contiguous run that
// can be viewed in place before it is reordered.
template <class T>
std::expected<std::vector<double>, IoError> member_plane(std::string_view name, std::span<const T> values,
                                                         std::uint64_t member, std::uint64_t plane,
                                                         const Earth2Grid& grid) {
  std::uint64_t end = 0;
  // Computes (member + 1) * plane with overflow checks, so a huge member number cannot wrap round
  // to a small offset. With a plane of 4 and 12 values, member 2 ends at 12 and is taken from
  // offset 8, while member 3 would end at 16 and is refused. Once this passes, member * plane
  // below cannot overflow either.
  if (__builtin_add_overflow(member, 1, &end) || __builtin_mul_overflow(end, plane, &end) || end > values.size()) {
    return std::unexpected(
        archive_error(fmt::format("member {} slice for variable {} is out of bounds", member, name)));
  }
  return apply_column_order(values.subspan(member * plane, plane), grid);
}

template <class T>
std::expected<std::vector<double>, IoError> reduce_members(std::string_view name, std::span<const T> values,
                                                           std::uint64_t members, std::uint64_t plane,
                                                           const Earth2Grid& grid,
                                                           const core::EnsembleSelector& selector) {
  // Tested before the size check, because an empty array with zero members would satisfy that one
  // and leave a statistic nothing to work on.
  if (members == 0)
    return std::unexpected(archive_error(fmt::format("variable {} has an empty member dimension", name)));
  std::uint64_t want = 0;
  if (__builtin_mul_overflow(plane, members, &want) || values.size() != want) {
    return std::unexpected(archive_error(fmt::format("variable {} had {} values, expected {} for {} members", name,
                                                     values.size(), plane * members, members)));
  }
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Deterministic:
      // The deterministic run of a member variable is its member 0.
      return member_plane(name, values, 0, plane, grid);
    case core::EnsembleSelectorKind::Member: {
      const std::uint64_t n = selector.member_number();
      // member_plane would refuse this number as well, but here the error can say how many members
      // the file has.
      if (n >= members) {
        return std::unexpected(archive_error(
            fmt::format("member {} requested for variable {}, but file has {} members", n, name, members)));
      }
      return member_plane(name, values, n, plane, grid);
    }
    case core::EnsembleSelectorKind::Statistic:
      break;
  }
  // The statistic is taken in file column order and the single resulting plane is reordered
  // afterwards, which spares reordering every member first.
  std::vector<double> reduced = reduce_member_statistic(values, members, plane, selector.statistic_value());
  if (is_identity_order(grid)) return reduced;
  return apply_column_order(reduced, grid);
}

}  // namespace

// Checks only that the requested member lies inside the values; unlike reduce_earth2_members, it
// does not require their count to be a whole number of members.
std::expected<std::vector<double>, IoError> take_member_plane(std::string_view name, std::span<const double> values,
                                                              std::uint64_t member, std::uint64_t plane,
                                                              const Earth2Grid& grid) {
  return member_plane(name, values, member, plane, grid);
}

// The shared template is local to this source file, so other files reach it through this overload
// and the float one below.
std::expected<std::vector<double>, IoError> reduce_earth2_members(std::string_view name, std::span<const double> values,
                                                                  std::uint64_t members, std::uint64_t plane,
                                                                  const Earth2Grid& grid,
                                                                  const core::EnsembleSelector& selector) {
  return reduce_members(name, values, members, plane, grid, selector);
}

std::expected<std::vector<double>, IoError> reduce_earth2_members(std::string_view name, std::span<const float> values,
                                                                  std::uint64_t members, std::uint64_t plane,
                                                                  const Earth2Grid& grid,
                                                                  const core::EnsembleSelector& selector) {
  return reduce_members(name, values, members, plane, grid, selector);
}

// Does not compare the member number with the file's member count; read_earth2_variable does so
// before it calls this.
std::expected<std::vector<double>, IoError> read_earth2_member_slice(const Earth2ArchiveHandle& handle,
                                                                     const Earth2Grid& grid, std::string_view name,
                                                                     std::uint64_t member) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    std::optional<std::vector<double>> values;
    VELMOR_TRY_ASSIGN(values, read_earth2_field_values(*file, grid, name, member));
    if (!values) return std::unexpected(archive_error(fmt::format("variable {} not found in Earth2 HDF5 file", name)));
    // The vector sits inside an optional, so a plain return of *values would copy the whole field.
    return std::move(*values);
  }
  const netcdf::NetcdfHandle& nc = *handle.netcdf();
  std::optional<std::vector<double>> values;
  // An empty result is not an error: it means that this route did not supply the field, and the
  // general netCDF reader below takes over.
  VELMOR_TRY_ASSIGN(values, read_earth2_field_values_cached(netcdf_path(nc), grid, name, member));
  if (values) return std::move(*values);
  // Three axes are named, so the variable must be stored as [member, ny, nx]. The first is fixed
  // at the member and the other two are left open-ended; checked_field then confirms that one full
  // plane came back.
  const std::vector<core::SliceSpec> selection = {core::slice_index(member), core::slice_range(0, UINT64_MAX),
                                                  core::slice_range(0, UINT64_MAX)};
  auto slice = nc.file->nc4() ? netcdf::nc4_read_slice_f64(nc.file->nc4()->hdf5, name, selection)
                              : netcdf::classic_read_slice_f64(*nc.file, name, selection);
  if (!slice) {
    return std::unexpected(archive_error(fmt::format("failed to read member {} slice for {}: {}", member, name,
                                                     netcdf::NetcdfAccessError::netcdf(slice.error()).message())));
  }
  return checked_field(name, *slice, grid, true, member);
}

// Follows the same routes as the member slice, but passes no member number on.
std::expected<std::vector<double>, IoError> read_earth2_field_2d(const Earth2ArchiveHandle& handle,
                                                                 const Earth2Grid& grid, std::string_view name) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    std::optional<std::vector<double>> values;
    VELMOR_TRY_ASSIGN(values, read_earth2_field_values(*file, grid, name, std::nullopt));
    if (!values) return std::unexpected(archive_error(fmt::format("variable {} not found in Earth2 HDF5 file", name)));
    return std::move(*values);
  }
  const netcdf::NetcdfHandle& nc = *handle.netcdf();
  std::optional<std::vector<double>> values;
  VELMOR_TRY_ASSIGN(values, read_earth2_field_values_cached(netcdf_path(nc), grid, name, std::nullopt));
  if (values) return std::move(*values);
  auto read = netcdf::read_first_field_2d(nc, name);
  if (!read) return std::unexpected(archive_error(fmt::format("failed to read {}: {}", name, read.error().message())));
  return checked_field(name, *read, grid, false, 0);
}

// The order of the steps matters: a stored aggregate wins over a computed statistic, and a single
// member is sliced out before the whole array would be loaded. An absent variable falls through to
// the full read, which reports it.
std::expected<std::vector<double>, IoError> read_earth2_variable(const Earth2ArchiveHandle& handle,
                                                                 const Earth2Grid& grid, std::string_view name,
                                                                 const core::EnsembleSelector& selector) {
  const bool statistic = selector.kind() == core::EnsembleSelectorKind::Statistic;
  if (statistic) {
    const std::string aggregate = fmt::format("{}_{}", name, statistic_suffix(selector.statistic_value()));
    // For name t2m and a statistic with suffix mean, t2m_mean is read as a plain field, and the
    // members are never loaded.
    if (earth2_variable_exists(handle, aggregate)) return read_earth2_field_2d(handle, grid, aggregate);
  }
  if (auto dims = variable_shape(handle, name); dims && is_member_shape(*dims, grid) && !statistic) {
    const std::uint64_t m =
        selector.kind() == core::EnsembleSelectorKind::Member ? selector.member_number() : std::uint64_t{0};
    // This also catches an empty member dimension, since 0 >= 0 holds even for the deterministic
    // run.
    if (m >= (*dims)[0]) {
      return std::unexpected(archive_error(
          fmt::format("member {} requested for variable {}, but file has {} members", m, name, (*dims)[0])));
    }
    return read_earth2_member_slice(handle, grid, name, m);
  }
  // Member variables are reduced from the width they are stored at.
  Earth2StoredValues stored;
  std::vector<std::uint64_t> shape;
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    auto dataset = hdf5::resolve_object_path(*file, name);
    if (!dataset) {
      return std::unexpected(archive_error(fmt::format("failed to open {}: {}", name, dataset.error().message())));
    }
    // The stored values are a flat list, so the shape has to be kept separately to tell fields
    // from member variables below.
    shape = dataset->dataspace.dims;
    VELMOR_TRY_ASSIGN(stored, read_earth2_dataset_stored(*dataset));
  } else {
    auto read = netcdf::read_variable_f64(*handle.netcdf(), name);
    if (!read)
      return std::unexpected(archive_error(fmt::format("failed to read {}: {}", name, read.error().message())));
    shape = read->shape();
    stored = std::move(*read).take_values();
  }
  const std::uint64_t plane = static_cast<std::uint64_t>(grid.nx) * grid.ny;
  // The body is compiled once for each stored element type. The return type is spelled out because
  // the branches return different types, which could not be deduced as one.
  return std::visit(
      [&](const auto& held) -> std::expected<std::vector<double>, IoError> {
        const std::span values(held);
        if (is_field_shape(shape, grid)) {
          // A field without a member dimension offers nothing to take a statistic over, so this is
          // an error instead of the field itself.
          if (statistic) {
            const std::string_view suffix = statistic_suffix(selector.statistic_value());
            return std::unexpected(archive_error(fmt::format(
                "{} selector requested for deterministic variable {}; no aggregate variable {}_{} was present",
                statistic_label(selector.statistic_value()), name, name, suffix)));
          }
          if (values.size() != plane) {
            return std::unexpected(
                archive_error(fmt::format("variable {} had {} values, expected {}", name, values.size(), plane)));
          }
          // A member selector also ends here when the variable has no member dimension: it gets
          // the one field, whatever number it asked for.
          return apply_column_order(values, grid);
        }
        // Statistics are the normal case here, since other selectors on a member variable have
        // returned with a slice above.
        if (is_member_shape(shape, grid)) return reduce_members(name, values, shape[0], plane, grid, selector);
        return std::unexpected(
            archive_error(fmt::format("variable {} had unsupported shape {}; expected [{}, {}] or [member, {}, {}]",
                                      name, shape_text(shape), grid.ny, grid.nx, grid.ny, grid.nx)));
      },
      stored);
}

}  // namespace velmor::io
