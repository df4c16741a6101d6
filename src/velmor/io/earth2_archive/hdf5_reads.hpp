#pragma once
// Archive variables read through the HDF5 reader as 64-bit floats on the archive grid: the
// element types taken (4- and 8-byte floats in either byte order, values as stored), the
// shapes recognised ([nx*ny], [ny, nx], [member, ny, nx]), one member read as a hyperslab of
// one plane, and a small per-thread cache of open archive files.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/slice_spec.hpp"
#include "velmor/io/error.hpp"

namespace velmor::hdf5 {
class Hdf5File;
struct Dataset;
}  // namespace velmor::hdf5

namespace velmor::io {

// The grid of one archive file: rows in the file's latitude order, columns sorted by longitude
// normalised to (-180, 180]. `lat` and `lon` hold every point (ny * nx, row-major); output
// column k is the file's longitude column column_order[k].
struct Earth2Grid {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<std::size_t> column_order;
  std::size_t nx = 0;
  std::size_t ny = 0;
};

// The most archive files one thread keeps open; the least recently used is closed first.
inline constexpr std::size_t kEarth2FileCacheCapacity = 4;

// output[j*nx + k] = values[j*nx + column_order[k]]; `values` holds exactly ny * nx values.
std::vector<double> apply_column_order(std::span<const double> values, const Earth2Grid& grid);
std::vector<double> apply_column_order(std::span<const float> values, const Earth2Grid& grid);
std::expected<std::vector<double>, IoError> read_earth2_dataset_f64(const hdf5::Dataset& dataset);
// The values at the width they are stored: 4-byte floats stay 32-bit (in native byte order), so a
// reduction over members reads half the memory and widens each value as it goes.
using Earth2StoredValues = std::variant<std::vector<float>, std::vector<double>>;
std::expected<Earth2StoredValues, IoError> read_earth2_dataset_stored(const hdf5::Dataset& dataset);
std::expected<std::vector<double>, IoError> read_earth2_selection_f64(const hdf5::Dataset& dataset,
                                                                      std::span<const core::SliceSpec> selection);
std::expected<std::vector<double>, IoError> read_earth2_coordinate(const hdf5::Hdf5File& file, std::string_view name);
// One field in grid column order; none when the variable is missing or its shape is not one
// of a field (without a member index).
std::expected<std::optional<std::vector<double>>, IoError> read_earth2_field_values(
    const hdf5::Hdf5File& file, const Earth2Grid& grid, std::string_view name, std::optional<std::uint64_t> member);
// The same through the calling thread's cache of open files; none without a path.
std::expected<std::optional<std::vector<double>>, IoError> read_earth2_field_values_cached(
    std::optional<std::string_view> path, const Earth2Grid& grid, std::string_view name,
    std::optional<std::uint64_t> member);
// How many files the calling thread's cache holds (for tests of its bound).
std::size_t earth2_file_cache_size();

}  // namespace velmor::io
