#pragma once
// Hyperslab selections of classic variables: resolving a selection against a variable's
// shape, the copy plan that merges trailing whole dimensions into contiguous blocks, and the
// strided copies of big-endian values out of the file's bytes in row-major order.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {

struct ClassicIndexSelection {
  std::uint64_t index = 0;  // below the dimension size
  bool operator==(const ClassicIndexSelection&) const = default;
};

struct ClassicRangeSelection {
  bool is_full = false;  // start 0, step 1, the whole dimension
  std::uint64_t start = 0;
  std::uint64_t step = 1;  // never 0
  std::uint64_t count = 0;
  bool operator==(const ClassicRangeSelection&) const = default;
};

using ClassicDimSelection = std::variant<ClassicIndexSelection, ClassicRangeSelection>;

struct ClassicSelection {
  std::vector<ClassicDimSelection> dims;  // one per dimension of the variable
  std::vector<std::uint64_t> shape;       // the count of each range: the result's shape
  std::uint64_t element_count = 1;
};

struct ClassicCopyPlan {
  std::vector<ClassicDimSelection> dims;
  std::vector<std::uint64_t> strides;  // row-major element strides
  std::uint64_t block_start_dim = 0;   // first of the trailing whole dimensions
  std::uint64_t block_element_count = 1;
  std::uint64_t block_byte_len = 0;
  std::uint64_t element_size = 0;
};

// What one slab is read from: views only.
struct ClassicSliceSource {
  std::span<const std::uint8_t> data;  // the whole file
  std::string_view variable_name;
  const ClassicCopyPlan& plan;
  std::uint64_t base_offset;  // byte offset of logical element 0
};

struct ClassicRecordSource {
  std::span<const std::uint8_t> data;
  std::string_view variable_name;
  const ClassicSelection& record_selection;  // the dimensions after the record dimension
  const ClassicCopyPlan& plan;
  std::uint64_t data_offset;
  std::uint64_t record_stride;
};

// Resolves `selection` against the variable's dimension sizes; a record variable's first
// size is `numrecs`.
std::expected<ClassicSelection, NcError> normalize_classic_selection(const NcVariable& variable,
                                                                     const std::vector<SliceSpec>& selection,
                                                                     std::uint64_t numrecs);
NcError classic_slice_count_error();
NcError classic_record_coordinate_error();
std::vector<std::uint64_t> classic_selection_shape(const std::vector<ClassicDimSelection>& dims);
std::expected<std::vector<std::uint64_t>, NcError> classic_row_major_strides(const std::vector<std::uint64_t>& shape,
                                                                             std::string_view label);
// `element_size` is 1, 2, 4 or 8; `shape` and `dims` have one entry per dimension.
std::expected<ClassicCopyPlan, NcError> build_classic_copy_plan(std::uint64_t element_size,
                                                                const std::vector<std::uint64_t>& shape,
                                                                const std::vector<ClassicDimSelection>& dims);

// How many of `count` values to reserve room for: no more than the file's bytes past
// `base_offset` can hold. Selected positions are distinct and ascending and a read past the
// file's end fails, so a count the file cannot hold never becomes an allocation.
inline std::uint64_t classic_slab_room(std::span<const std::uint8_t> data, std::uint64_t base_offset,
                                       std::uint64_t count, std::uint64_t element_size) {
  const std::uint64_t len = data.size();
  const std::uint64_t room = (len - (base_offset < len ? base_offset : len)) / element_size;
  return count < room ? count : room;
}

// The `element_count` selected values, in row-major order of the selection.
template <class T>
std::expected<std::vector<T>, NcError> read_classic_slab(const ClassicSliceSource& source, std::uint64_t element_count);
// Appends the values of record `record` to `out`.
template <class T>
std::expected<void, NcError> read_classic_record_slab(const ClassicRecordSource& source, std::uint64_t record,
                                                      std::vector<T>& out);

}  // namespace velmor::netcdf
