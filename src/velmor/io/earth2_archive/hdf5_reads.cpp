/*
 * Reads floating-point datasets of HDF5 archive files and returns grid fields as doubles, row by
 * row in the grid's column order. A read first settles the stored width, since the typed readers
 * need it at compile time, then widens the values and, for fields, reorders the columns. Field
 * reads keep two outcomes apart: an empty optional for a variable that cannot be resolved or has
 * an unknown shape, and an error for a failed read or a member that cannot be served. The cached
 * entry point keeps open files per thread.
 */
#include "velmor/io/earth2_archive/hdf5_reads.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/file/lru_map.hpp"
#include "velmor/hdf5/messages/datatype.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"
#include "velmor/io/earth2_archive/open.hpp"

namespace velmor::io {
namespace {

enum class FloatWidth { F32, F64 };

// Integers and floats of other sizes, such as 2-byte ones, end in the error, so later code has two
// widths to handle.
std::expected<FloatWidth, IoError> float_width(const hdf5::Dataset& dataset) {
  if (const auto* f = dataset.datatype.get_if<hdf5::FloatingPointType>()) {
    if (f->size == 4) return FloatWidth::F32;
    if (f->size == 8) return FloatWidth::F64;
  }
  return std::unexpected(IoError::earth2_archive(fmt::format("unsupported Earth2 HDF5 dtype for {}: {}", dataset.name,
                                                             hdf5::fmt_datatype_debug(dataset.datatype))));
}

template <class T>
std::vector<double> widen(hdf5::NdArray<T>&& array) {
  if constexpr (std::is_same_v<T, double>) {
    return std::move(array).take_values();
  } else {
    const std::vector<T>& v = array.values();
    return std::vector<double>(v.begin(), v.end());
  }
}

std::string shape_text(const std::vector<std::uint64_t>& dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

// The calling thread's open archive files, by path text.
hdf5::LruMap<std::string, hdf5::Hdf5File>& thread_cache() {
  // Each thread has its own map, so lookups need no lock, and a path used on two threads is held
  // in both maps.
  thread_local hdf5::LruMap<std::string, hdf5::Hdf5File> cache(kEarth2FileCacheCapacity);
  return cache;
}

// Output column k takes stored column column_order[k], not the reverse: with nx = 4 and the order
// {1, 2, 3, 0}, a row 10, 20, 30, 40 becomes 20, 30, 40, 10. `values` must hold nx * ny items, and
// column_order nx indices below nx.
template <class T>
std::vector<double> column_ordered(std::span<const T> values, const Earth2Grid& grid) {
  std::vector<double> out(values.size());
  for (std::size_t j = 0; j < grid.ny; ++j) {
    const T* row = values.data() + j * grid.nx;
    double* dst = out.data() + j * grid.nx;
    for (std::size_t k = 0; k < grid.nx; ++k) dst[k] = static_cast<double>(row[grid.column_order[k]]);
  }
  return out;
}

}  // namespace

std::vector<double> apply_column_order(std::span<const double> values, const Earth2Grid& grid) {
  return column_ordered(values, grid);
}

std::vector<double> apply_column_order(std::span<const float> values, const Earth2Grid& grid) {
  return column_ordered(values, grid);
}

// Keeps the file's own width, so a float dataset stays at 4 bytes per value until a caller widens
// it.
std::expected<Earth2StoredValues, IoError> read_earth2_dataset_stored(const hdf5::Dataset& dataset) {
  FloatWidth width{};
  VELMOR_TRY_ASSIGN(width, float_width(dataset));
  auto wrap = [&](const hdf5::Hdf5Error& e) {
    return IoError::earth2_archive(fmt::format("{}: {}", dataset.name, e.message()));
  };
  if (width == FloatWidth::F32) {
    auto a = hdf5::read_dataset_typed<float>(dataset);
    if (!a) return std::unexpected(wrap(a.error()));
    return std::move(*a).take_values();
  }
  auto a = hdf5::read_dataset_typed<double>(dataset);
  if (!a) return std::unexpected(wrap(a.error()));
  return std::move(*a).take_values();
}

std::expected<std::vector<double>, IoError> read_earth2_dataset_f64(const hdf5::Dataset& dataset) {
  Earth2StoredValues stored;
  VELMOR_TRY_ASSIGN(stored, read_earth2_dataset_stored(dataset));
  // Doubles are moved out without a copy. Floats are copied while both vectors are alive, 12 bytes
  // per value: about 12.5 MB for 721 by 1440 values.
  if (auto* wide = std::get_if<std::vector<double>>(&stored)) return std::move(*wide);
  const auto& narrow = std::get<std::vector<float>>(stored);
  return std::vector<double>(narrow.begin(), narrow.end());
}

std::expected<std::vector<double>, IoError> read_earth2_selection_f64(const hdf5::Dataset& dataset,
                                                                      std::span<const core::SliceSpec> selection) {
  FloatWidth width{};
  VELMOR_TRY_ASSIGN(width, float_width(dataset));
  if (width == FloatWidth::F32) {
    auto a = hdf5::read_selection_typed<float>(dataset, selection);
    if (!a) return std::unexpected(IoError::earth2_archive(a.error().message()));
    return widen(std::move(*a));
  }
  auto a = hdf5::read_selection_typed<double>(dataset, selection);
  if (!a) return std::unexpected(IoError::earth2_archive(a.error().message()));
  return widen(std::move(*a));
}

// A name that cannot be resolved is an error here, unlike in read_earth2_field_values. The values
// come back in stored order.
std::expected<std::vector<double>, IoError> read_earth2_coordinate(const hdf5::Hdf5File& file, std::string_view name) {
  auto dataset = hdf5::resolve_object_path(file, name);
  if (!dataset) {
    return std::unexpected(
        IoError::earth2_archive(fmt::format("failed to open {}: {}", name, dataset.error().message())));
  }
  return read_earth2_dataset_f64(*dataset);
}

std::expected<std::optional<std::vector<double>>, IoError> read_earth2_field_values(
    const hdf5::Hdf5File& file, const Earth2Grid& grid, std::string_view name, std::optional<std::uint64_t> member) {
  auto dataset = hdf5::resolve_object_path(file, name);
  if (!dataset) return std::nullopt;
  const std::vector<std::uint64_t>& dims = dataset->dataspace.dims;
  // The cast comes before the multiplication, so the product is formed in 64 bits.
  const std::uint64_t expected = static_cast<std::uint64_t>(grid.nx) * grid.ny;
  const bool member_shape = dims.size() == 3 && dims[1] == grid.ny && dims[2] == grid.nx;
  // Reads one member's whole plane, not the full dataset; the open-ended ranges cover both grid
  // axes.
  auto plane = [&](std::uint64_t m) {
    const std::vector<core::SliceSpec> selection = {core::slice_index(m), core::slice_range(0, UINT64_MAX),
                                                    core::slice_range(0, UINT64_MAX)};
    return read_earth2_selection_f64(*dataset, selection);
  };
  std::vector<double> values;
  if (member) {
    // An explicit member needs the three-axis shape and fails without it, while the same odd shape
    // with no member asked for gives an empty optional.
    if (!member_shape) {
      return std::unexpected(IoError::earth2_archive(fmt::format(
          "member {} selector requested for variable {} with unsupported shape {}; expected [member, {}, {}]", *member,
          name, shape_text(dims), grid.ny, grid.nx)));
    }
    // Members count from zero: with 10 in the file, 9 is the last one accepted.
    if (*member >= dims[0]) {
      return std::unexpected(IoError::earth2_archive(
          fmt::format("member {} requested for variable {}, but file has {} members", *member, name, dims[0])));
    }
    VELMOR_TRY_ASSIGN(values, plane(*member));
  } else if ((dims.size() == 1 && dims[0] == expected) ||
             (dims.size() == 2 && dims[0] == grid.ny && dims[1] == grid.nx)) {
    VELMOR_TRY_ASSIGN(values, read_earth2_dataset_f64(*dataset));
  } else if (member_shape) {
    // Without a requested member the first one is read, so there must be at least one.
    if (dims[0] == 0) {
      return std::unexpected(IoError::earth2_archive(fmt::format("variable {} has an empty member dimension", name)));
    }
    VELMOR_TRY_ASSIGN(values, plane(0));
  } else {
    return std::nullopt;
  }
  // column_ordered indexes nx * ny values without testing the length, so a short read has to stop
  // here.
  if (values.size() != expected) {
    return std::unexpected(
        IoError::earth2_archive(fmt::format("variable {} had {} values, expected {}", name, values.size(), expected)));
  }
  return apply_column_order(values, grid);
}

std::expected<std::optional<std::vector<double>>, IoError> read_earth2_field_values_cached(
    std::optional<std::string_view> path, const Earth2Grid& grid, std::string_view name,
    std::optional<std::uint64_t> member) {
  if (!path) return std::nullopt;
  auto& cache = thread_cache();
  const std::string key(*path);
  std::optional<hdf5::Hdf5File> file;
  if (const hdf5::Hdf5File* held = cache.get(key)) {
    // The file is copied out, so the read below does not depend on the cache entry staying in
    // place.
    file = *held;
  } else {
    auto opened = open_earth2_hdf5(key);
    // A failed open is not remembered; the next call for this path tries again.
    if (!opened) return std::unexpected(opened.error());
    // The cache gets its copy before `opened` is moved from below; the other order would store a
    // moved-from file.
    cache.put(key, *opened);
    // Bounded: the least recently used file is closed (its map released) first.
    while (cache.size() > kEarth2FileCacheCapacity) cache.pop_oldest();
    file = std::move(*opened);
  }
  return read_earth2_field_values(*file, grid, name, member);
}

// Counts the calling thread's files only.
std::size_t earth2_file_cache_size() { return thread_cache().size(); }

}  // namespace velmor::io
