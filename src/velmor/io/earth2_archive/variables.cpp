#include "velmor/io/earth2_archive/variables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/classic/slice.hpp"
#include "velmor/netcdf/nc4/read.hpp"

namespace velmor::io {
namespace {

IoError archive_error(std::string text) { return IoError::earth2_archive(std::move(text)); }

std::string shape_text(std::span<const std::uint64_t> dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

// The IEEE total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The key's own inverse: the same flip of the magnitude bits of negative values.
double from_total_order_key(std::int64_t key) {
  return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
}

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

std::string_view statistic_suffix(core::EnsembleStatistic s) { return core::ensemble_statistic_text(s); }

std::string statistic_label(core::EnsembleStatistic s) { return fmt::format("ensemble {}", statistic_suffix(s)); }

bool is_identity_order(const Earth2Grid& grid) {
  for (std::size_t k = 0; k < grid.column_order.size(); ++k) {
    if (grid.column_order[k] != k) return false;
  }
  return true;
}

bool is_field_shape(std::span<const std::uint64_t> dims, const Earth2Grid& grid) {
  return (dims.size() == 1 && dims[0] == static_cast<std::uint64_t>(grid.nx) * grid.ny) ||
         (dims.size() == 2 && dims[0] == grid.ny && dims[1] == grid.nx);
}

bool is_member_shape(std::span<const std::uint64_t> dims, const Earth2Grid& grid) {
  return dims.size() == 3 && dims[1] == grid.ny && dims[2] == grid.nx;
}

// The variable's dimension sizes; none when it is not there.
std::optional<std::vector<std::uint64_t>> variable_shape(const Earth2ArchiveHandle& handle, std::string_view name) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    auto dataset = hdf5::resolve_object_path(*file, name);
    if (!dataset) return std::nullopt;
    return dataset->dataspace.dims;
  }
  auto variable = netcdf::find_variable(*handle.netcdf(), name);
  if (!variable) return std::nullopt;
  std::vector<std::uint64_t> dims;
  for (const auto& d : variable->dimensions) dims.push_back(d.length);
  return dims;
}

std::optional<std::string_view> netcdf_path(const netcdf::NetcdfHandle& handle) {
  if (!handle.path) return std::nullopt;
  return std::string_view(*handle.path);
}

// The percentile of one point's members, given as total-order keys: the element at
// min(round_half_away((M - 1) q), M - 1) of the ascending order.
std::int64_t percentile_key(std::span<std::int64_t> x, std::size_t index) {
  const std::size_t m = x.size();
  if (m <= 20) {
    for (std::size_t i = 1; i < m; ++i) {
      const std::int64_t v = x[i];
      std::size_t j = i;
      for (; j > 0 && v < x[j - 1]; --j) x[j] = x[j - 1];
      x[j] = v;
    }
    return x[index];
  }
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(index), x.end());
  return x[index];
}

std::vector<double> reduce_statistic(std::span<const double> values, std::size_t m, std::size_t s,
                                     core::EnsembleStatistic statistic) {
  using Stat = core::EnsembleStatistic;
  std::vector<double> out(s);
  switch (statistic) {
    case Stat::Mean:
    case Stat::Std: {
      // Whole planes added in member order: each point's sum is the same sequence of additions
      // as a per-point loop, but the memory is walked plane by plane.
      // Each point's members are added in member order; points go in blocks whose sums stay
      // in the first-level cache while every member plane streams past.
      constexpr std::size_t kSumBlock = 2048;
      std::fill(out.begin(), out.end(), 0.0);
      for (std::size_t p0 = 0; p0 < s; p0 += kSumBlock) {
        const std::size_t n = std::min(kSumBlock, s - p0);
        double* __restrict sum = out.data() + p0;
        for (std::size_t i = 0; i < m; ++i) {
          const double* __restrict plane = values.data() + i * s + p0;
          for (std::size_t p = 0; p < n; ++p) sum[p] += plane[p];
        }
      }
      const double count = static_cast<double>(m);
      for (double& v : out) v /= count;
      if (statistic == Stat::Mean) return out;
      std::vector<double> squares(s, 0.0);
      for (std::size_t p0 = 0; p0 < s; p0 += kSumBlock) {
        const std::size_t n = std::min(kSumBlock, s - p0);
        double* __restrict sq = squares.data() + p0;
        const double* __restrict mean = out.data() + p0;
        for (std::size_t i = 0; i < m; ++i) {
          const double* __restrict plane = values.data() + i * s + p0;
          for (std::size_t p = 0; p < n; ++p) {
            const double d = plane[p] - mean[p];
            sq[p] += d * d;
          }
        }
      }
      for (std::size_t p = 0; p < s; ++p) out[p] = std::sqrt(squares[p] / count);
      return out;
    }
    case Stat::Min:
    case Stat::Max: {
      // NaN members are passed over; a point whose members are all NaN stays NaN.
      const bool want_min = statistic == Stat::Min;
      std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
      for (std::size_t i = 0; i < m; ++i) {
        const double* plane = values.data() + i * s;
        for (std::size_t p = 0; p < s; ++p) {
          const double x = plane[p];
          if (std::isnan(x)) continue;
          double& acc = out[p];
          if (std::isnan(acc) || (want_min ? x < acc : x > acc)) acc = x;
        }
      }
      return out;
    }
    case Stat::P10:
    case Stat::P50:
    case Stat::P90: {
      const double q = statistic == Stat::P10 ? 0.1 : statistic == Stat::P50 ? 0.5 : 0.9;
      const std::size_t index = std::min(static_cast<std::size_t>(std::round(static_cast<double>(m - 1) * q)), m - 1);
      // Points are taken in blocks so that the member planes are read a row of points at a
      // time; the values are compared as integer keys of the same total order.
      constexpr std::size_t kBlock = 256;
      std::vector<std::int64_t> block(kBlock * m);
      for (std::size_t p0 = 0; p0 < s; p0 += kBlock) {
        const std::size_t n = std::min(kBlock, s - p0);
        for (std::size_t i = 0; i < m; ++i) {
          const double* plane = values.data() + i * s + p0;
          for (std::size_t k = 0; k < n; ++k) block[k * m + i] = total_order_key(plane[k]);
        }
        for (std::size_t k = 0; k < n; ++k) {
          out[p0 + k] = from_total_order_key(percentile_key(std::span(block.data() + k * m, m), index));
        }
      }
      return out;
    }
  }
  return out;
}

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
  if (r > 180.0) r -= 360.0;
  if (r <= -180.0) r += 360.0;
  return r;
}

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
  if (lat.empty() || lon.empty()) return std::unexpected(archive_error("lat/lon coordinates are empty"));
  Earth2Grid grid;
  grid.nx = lon.size();
  grid.ny = lat.size();
  for (double& v : lon) v = normalize_longitude(v);
  grid.column_order.resize(grid.nx);
  std::iota(grid.column_order.begin(), grid.column_order.end(), std::size_t{0});
  std::stable_sort(grid.column_order.begin(), grid.column_order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(lon[a], lon[b]); });
  grid.lat.resize(grid.nx * grid.ny);
  grid.lon.resize(grid.nx * grid.ny);
  for (std::size_t j = 0; j < grid.ny; ++j) {
    for (std::size_t k = 0; k < grid.nx; ++k) {
      grid.lat[j * grid.nx + k] = lat[j];
      grid.lon[j * grid.nx + k] = lon[grid.column_order[k]];
    }
  }
  return grid;
}

bool earth2_variable_exists(const Earth2ArchiveHandle& handle, std::string_view name) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) return hdf5::resolve_object_path(*file, name).has_value();
  return netcdf::find_variable(*handle.netcdf(), name).has_value();
}

std::expected<std::vector<double>, IoError> take_member_plane(std::string_view name, std::span<const double> values,
                                                              std::uint64_t member, std::uint64_t plane,
                                                              const Earth2Grid& grid) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(member, 1, &end) || __builtin_mul_overflow(end, plane, &end) || end > values.size()) {
    return std::unexpected(
        archive_error(fmt::format("member {} slice for variable {} is out of bounds", member, name)));
  }
  return apply_column_order(values.subspan(member * plane, plane), grid);
}

std::expected<std::vector<double>, IoError> reduce_earth2_members(std::string_view name, std::span<const double> values,
                                                                  std::uint64_t members, std::uint64_t plane,
                                                                  const Earth2Grid& grid,
                                                                  const core::EnsembleSelector& selector) {
  if (members == 0)
    return std::unexpected(archive_error(fmt::format("variable {} has an empty member dimension", name)));
  std::uint64_t want = 0;
  if (__builtin_mul_overflow(plane, members, &want) || values.size() != want) {
    return std::unexpected(archive_error(fmt::format("variable {} had {} values, expected {} for {} members", name,
                                                     values.size(), plane * members, members)));
  }
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Deterministic:
      return take_member_plane(name, values, 0, plane, grid);
    case core::EnsembleSelectorKind::Member: {
      const std::uint64_t n = selector.member_number();
      if (n >= members) {
        return std::unexpected(archive_error(
            fmt::format("member {} requested for variable {}, but file has {} members", n, name, members)));
      }
      return take_member_plane(name, values, n, plane, grid);
    }
    case core::EnsembleSelectorKind::Statistic:
      break;
  }
  std::vector<double> reduced = reduce_statistic(values, members, plane, selector.statistic_value());
  if (is_identity_order(grid)) return reduced;
  return apply_column_order(reduced, grid);
}

std::expected<std::vector<double>, IoError> read_earth2_member_slice(const Earth2ArchiveHandle& handle,
                                                                     const Earth2Grid& grid, std::string_view name,
                                                                     std::uint64_t member) {
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    std::optional<std::vector<double>> values;
    VELMOR_TRY_ASSIGN(values, read_earth2_field_values(*file, grid, name, member));
    if (!values) return std::unexpected(archive_error(fmt::format("variable {} not found in Earth2 HDF5 file", name)));
    return std::move(*values);
  }
  const netcdf::NetcdfHandle& nc = *handle.netcdf();
  std::optional<std::vector<double>> values;
  VELMOR_TRY_ASSIGN(values, read_earth2_field_values_cached(netcdf_path(nc), grid, name, member));
  if (values) return std::move(*values);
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

std::expected<std::vector<double>, IoError> read_earth2_variable(const Earth2ArchiveHandle& handle,
                                                                 const Earth2Grid& grid, std::string_view name,
                                                                 const core::EnsembleSelector& selector) {
  const bool statistic = selector.kind() == core::EnsembleSelectorKind::Statistic;
  if (statistic) {
    const std::string aggregate = fmt::format("{}_{}", name, statistic_suffix(selector.statistic_value()));
    if (earth2_variable_exists(handle, aggregate)) return read_earth2_field_2d(handle, grid, aggregate);
  }
  if (auto dims = variable_shape(handle, name); dims && is_member_shape(*dims, grid) && !statistic) {
    const std::uint64_t m =
        selector.kind() == core::EnsembleSelectorKind::Member ? selector.member_number() : std::uint64_t{0};
    if (m >= (*dims)[0]) {
      return std::unexpected(archive_error(
          fmt::format("member {} requested for variable {}, but file has {} members", m, name, (*dims)[0])));
    }
    return read_earth2_member_slice(handle, grid, name, m);
  }
  std::vector<double> values;
  std::vector<std::uint64_t> shape;
  if (const hdf5::Hdf5File* file = handle.hdf5()) {
    auto dataset = hdf5::resolve_object_path(*file, name);
    if (!dataset) {
      return std::unexpected(archive_error(fmt::format("failed to open {}: {}", name, dataset.error().message())));
    }
    shape = dataset->dataspace.dims;
    VELMOR_TRY_ASSIGN(values, read_earth2_dataset_f64(*dataset));
  } else {
    auto read = netcdf::read_variable_f64(*handle.netcdf(), name);
    if (!read)
      return std::unexpected(archive_error(fmt::format("failed to read {}: {}", name, read.error().message())));
    shape = read->shape();
    values = std::move(*read).take_values();
  }
  const std::uint64_t plane = static_cast<std::uint64_t>(grid.nx) * grid.ny;
  if (is_field_shape(shape, grid)) {
    if (statistic) {
      const std::string_view suffix = statistic_suffix(selector.statistic_value());
      return std::unexpected(archive_error(
          fmt::format("{} selector requested for deterministic variable {}; no aggregate variable {}_{} was present",
                      statistic_label(selector.statistic_value()), name, name, suffix)));
    }
    if (values.size() != plane) {
      return std::unexpected(
          archive_error(fmt::format("variable {} had {} values, expected {}", name, values.size(), plane)));
    }
    return apply_column_order(values, grid);
  }
  if (is_member_shape(shape, grid)) return reduce_earth2_members(name, values, shape[0], plane, grid, selector);
  return std::unexpected(
      archive_error(fmt::format("variable {} had unsupported shape {}; expected [{}, {}] or [member, {}, {}]", name,
                                shape_text(shape), grid.ny, grid.nx, grid.ny, grid.nx)));
}

}  // namespace velmor::io
