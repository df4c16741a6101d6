#include "velmor/hdf5/read/dataset_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/dataset.hpp"
#include "velmor/hdf5/read/chunk_read.hpp"
#include "velmor/hdf5/read/element.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::vector<std::uint64_t> widen(std::span<const std::uint32_t> dims) { return {dims.begin(), dims.end()}; }

// Where a block of stored elements (the whole contiguous data, or one decoded chunk stored at
// its full size) lies in the dataset.
struct Block {
  Bytes bytes;
  std::span<const std::uint64_t> origin;  // first position per dimension
  std::span<const std::uint64_t> shape;   // full shape, which gives the row pitch
};

// Copies the selected elements that lie in the block into `out` (the selection's elements in
// row-major order, `out_strides` over the selection's counts). Rows and elements that would
// fall outside either buffer are left out.
class SelectionCopy {
 public:
  SelectionCopy(std::span<const std::uint64_t> dims, const NormalizedSelection& sel, std::uint64_t element_size,
                std::span<std::uint8_t> out, std::span<const std::uint64_t> out_strides)
      : dims_(dims), sel_(sel.dims), e_(element_size), out_(out), out_strides_(out_strides) {}

  void copy(const Block& block) {
    const std::size_t rank = dims_.size();
    if (rank == 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({block.bytes.size(), out_.size(), e_}));
      if (n > 0) std::memcpy(out_.data(), block.bytes.data(), n);
      return;
    }
    first_.resize(rank);
    last_.resize(rank);
    for (std::size_t d = 0; d < rank; ++d) {
      const DimSelection& s = sel_[d];
      std::uint64_t limit;  // past the block, the dataset and the selection
      if (__builtin_add_overflow(block.origin[d], block.shape[d], &limit)) limit = UINT64_MAX;
      limit = std::min({limit, dims_[d], s.end});
      const std::uint64_t j0 = block.origin[d] <= s.start ? 0 : (block.origin[d] - s.start + s.step - 1) / s.step;
      const std::uint64_t j1 = limit > s.start ? std::min(s.count, (limit - s.start + s.step - 1) / s.step) : 0;
      if (j0 >= j1) return;
      first_[d] = j0;
      last_[d] = j1;
    }
    block_strides_.assign(rank, 1);
    for (std::size_t d = rank - 1; d-- > 0;) block_strides_[d] = block_strides_[d + 1] * block.shape[d + 1];
    std::vector<std::uint64_t> j(first_.begin(), first_.end() - 1);
    const DimSelection& inner = sel_[rank - 1];
    const std::uint64_t run = last_[rank - 1] - first_[rank - 1];
    for (;;) {
      std::uint64_t src = 0, dst = 0;
      for (std::size_t d = 0; d + 1 < rank; ++d) {
        src += (sel_[d].start + j[d] * sel_[d].step - block.origin[d]) * block_strides_[d];
        dst += j[d] * out_strides_[d];
      }
      const std::uint64_t j_first = first_[rank - 1];
      src += inner.start + j_first * inner.step - block.origin[rank - 1];
      dst += j_first;
      if (inner.step == 1) {
        put(block.bytes, src, dst, run);
      } else {
        for (std::uint64_t k = 0; k < run; ++k) put(block.bytes, src + k * inner.step, dst + k, 1);
      }
      std::size_t d = rank - 1;
      while (d-- > 0) {
        if (++j[d] < last_[d]) break;
        j[d] = first_[d];
      }
      if (d == static_cast<std::size_t>(-1)) return;
    }
  }

 private:
  void put(Bytes src, std::uint64_t from, std::uint64_t at, std::uint64_t n) {
    std::uint64_t a, b, len;
    if (__builtin_mul_overflow(from, e_, &a) || __builtin_mul_overflow(at, e_, &b) ||
        __builtin_mul_overflow(n, e_, &len)) {
      return;
    }
    if (a > src.size() || len > src.size() - a || b > out_.size() || len > out_.size() - b) return;
    std::memcpy(out_.data() + b, src.data() + a, static_cast<std::size_t>(len));
  }

  std::span<const std::uint64_t> dims_;
  std::span<const DimSelection> sel_;
  std::uint64_t e_;
  std::span<std::uint8_t> out_;
  std::span<const std::uint64_t> out_strides_;
  std::vector<std::uint64_t> first_, last_, block_strides_;
};

std::expected<void, Hdf5Error> check_out(std::span<std::uint8_t> out, std::uint64_t count, std::uint64_t e) {
  VELMOR_TRY(bytes, checked_mul_usize(count, e, "read result size in bytes"));
  if (bytes != out.size()) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("read buffer of {} bytes for {} bytes of data", out.size(), bytes)));
  }
  return {};
}

std::expected<void, Hdf5Error> read_chunked_whole(const Dataset& ds, const DataLayout::Chunked& layout,
                                                  std::span<std::uint8_t> out) {
  const std::uint64_t e = datatype_size(ds.datatype);
  const std::vector<std::uint64_t>& dims = ds.dataspace.dims;
  const std::vector<std::uint64_t> chunk_dims = widen(layout.dims);
  VELMOR_TRY(locations, collect_chunk_locations(ds, layout.address, layout.dims, layout.indexing,
                                                ChunkQuery{dims, dims.size(), e, std::nullopt}));
  VELMOR_TRY(expected, dataset_chunk_count(dims, chunk_dims));
  const bool complete = locations.size() == expected;
  const bool cacheable = complete && out.size() <= kAssembledBytesLimit;
  if (cacheable) {
    if (auto held = ds.assembled_bytes->get(); held && held->size() == out.size()) {
      std::memcpy(out.data(), held->data(), out.size());
      return {};
    }
  }
  // Chunks that were never written read as the fill value.
  if (!complete) fill_with_fill_value(ds, out);
  VELMOR_TRY(dataset_strides, row_major_strides(dims, "dataset stride"));
  VELMOR_TRY(chunk_strides, row_major_strides(chunk_dims, "chunk stride"));
  for (const ChunkLocation& location : locations) {
    if (location.offsets.size() < dims.size()) {
      return std::unexpected(Hdf5Error::invalid_data(fmt::format(
          "chunk at {:#x} has {} offsets for {} dimensions", location.address, location.offsets.size(), dims.size())));
    }
    VELMOR_TRY(chunk, read_chunk_cached(ds, location, layout.address, chunk_dims, e));
    copy_chunk_to_output(*chunk, out,
                         ChunkCopyPlan{location.offsets, chunk_dims, dims, dataset_strides, chunk_strides, e});
  }
  if (cacheable) {
    ds.assembled_bytes->set_if_empty(std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end()));
  }
  return {};
}

std::expected<void, Hdf5Error> read_chunked_selection(const Dataset& ds, const DataLayout::Chunked& layout,
                                                      const NormalizedSelection& sel, std::span<std::uint8_t> out,
                                                      SelectionCopy& copy) {
  const std::uint64_t e = datatype_size(ds.datatype);
  const std::vector<std::uint64_t>& dims = ds.dataspace.dims;
  const std::vector<std::uint64_t> chunk_dims = widen(layout.dims);
  // The box of chunks that hold selected positions.
  ChunkRange box;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const DimSelection& s = sel.dims[d];
    box.lo.push_back(s.start / chunk_dims[d]);
    box.hi.push_back((s.start + (s.count - 1) * s.step) / chunk_dims[d]);
  }
  VELMOR_TRY(box_chunks, selected_chunk_count(box.lo, box.hi));
  // A sparse strided selection can span many more chunks than it selects elements; the whole
  // listing, made once for the dataset, then costs no more than the index itself.
  std::optional<ChunkRange> range;
  if (box_chunks <= std::max<std::uint64_t>(sel.element_count, 64)) range = box;
  VELMOR_TRY(locations, collect_chunk_locations(ds, layout.address, layout.dims, layout.indexing,
                                                ChunkQuery{dims, dims.size(), e, range}));
  if (!range) {
    std::erase_if(locations, [&](const ChunkLocation& l) {
      for (std::size_t d = 0; d < dims.size() && d < l.offsets.size(); ++d) {
        const std::uint64_t c = l.offsets[d] / chunk_dims[d];
        if (c < box.lo[d] || c > box.hi[d]) return true;
      }
      return false;
    });
  }
  if (locations.size() < box_chunks) fill_with_fill_value(ds, out);
  for (const ChunkLocation& location : locations) {
    if (location.offsets.size() < dims.size()) continue;
    VELMOR_TRY(chunk, read_chunk_cached(ds, location, layout.address, chunk_dims, e));
    copy.copy(Block{*chunk, location.offsets, chunk_dims});
  }
  return {};
}

}  // namespace

std::expected<void, Hdf5Error> read_dataset_into(const Dataset& ds, std::span<std::uint8_t> out) {
  const std::uint64_t e = datatype_size(ds.datatype);
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  VELMOR_TRY_VOID(check_out(out, count, e));
  if (out.empty()) return {};
  if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
    const std::size_t n = std::min(out.size(), compact->data.size());
    std::memcpy(out.data(), compact->data.data(), n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
    return {};
  }
  if (const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>()) {
    if (contiguous->size == 0 || is_undefined_address(ds.file, contiguous->address)) {
      fill_with_fill_value(ds, out);
      return {};
    }
    VELMOR_TRY(stored, read_range(ds.file.storage(), contiguous->address, contiguous->size));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stored.length()));
    std::memcpy(out.data(), stored.bytes().data(), n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
    return {};
  }
  const auto& chunked = std::get<DataLayout::Chunked>(ds.layout.value);
  if (is_undefined_address(ds.file, chunked.address)) {
    fill_with_fill_value(ds, out);
    return {};
  }
  return read_chunked_whole(ds, chunked, out);
}

std::expected<void, Hdf5Error> read_selection_into(const Dataset& ds, const NormalizedSelection& sel,
                                                   std::span<std::uint8_t> out) {
  const std::uint64_t e = datatype_size(ds.datatype);
  VELMOR_TRY_VOID(check_out(out, sel.element_count, e));
  if (out.empty()) return {};
  const std::vector<std::uint64_t>& dims = ds.dataspace.dims;
  if (sel.dims.size() != dims.size()) return std::unexpected(Hdf5Error::invalid_data("selection of another rank"));
  const std::vector<std::uint64_t> counts = selection_shape(sel.dims);
  VELMOR_TRY(out_strides, row_major_strides(counts, "slice result stride"));
  SelectionCopy copy(dims, sel, e, out, out_strides);
  std::vector<std::uint64_t> origin(dims.size(), 0);
  if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
    std::fill(out.begin(), out.end(), 0);
    copy.copy(Block{compact->data, origin, dims});
    return {};
  }
  if (const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>()) {
    if (contiguous->size == 0 || is_undefined_address(ds.file, contiguous->address)) {
      fill_with_fill_value(ds, out);
      return {};
    }
    VELMOR_TRY(strides, row_major_strides(dims, "dataset stride"));
    VELMOR_TRY(run, contiguous_selection_range(dims, strides, sel, e, contiguous->size));
    if (run) {
      VELMOR_TRY(at, checked_add_usize(contiguous->address, run->byte_offset, "contiguous selection address"));
      VELMOR_TRY(stored, read_range(ds.file.storage(), at, run->byte_length));
      std::memcpy(out.data(), stored.bytes().data(), out.size());
      return {};
    }
    VELMOR_TRY(stored, read_range(ds.file.storage(), contiguous->address, contiguous->size));
    std::fill(out.begin(), out.end(), 0);
    copy.copy(Block{stored.bytes(), origin, dims});
    return {};
  }
  const auto& chunked = std::get<DataLayout::Chunked>(ds.layout.value);
  if (is_undefined_address(ds.file, chunked.address)) {
    fill_with_fill_value(ds, out);
    return {};
  }
  return read_chunked_selection(ds, chunked, sel, out, copy);
}

std::expected<std::vector<std::uint8_t>, Hdf5Error> read_dataset_bytes(const Dataset& ds) {
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  VELMOR_TRY(bytes, checked_mul_usize(count, datatype_size(ds.datatype), "dataset size in bytes"));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  VELMOR_TRY_VOID(read_dataset_into(ds, out));
  return out;
}

std::expected<SelectionBytes, Hdf5Error> read_selection_bytes(const Dataset& ds, std::span<const SliceSpec> specs) {
  VELMOR_TRY(sel, normalize_selection(specs, ds.dataspace.dims));
  VELMOR_TRY(bytes, checked_mul_usize(sel.element_count, datatype_size(ds.datatype), "slice result size in bytes"));
  SelectionBytes out{sel.result_shape, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes))};
  VELMOR_TRY_VOID(read_selection_into(ds, sel, out.bytes));
  return out;
}

namespace {

// The values of `count` stored elements read by `read`: straight into T's storage for T's
// native layout, else through a byte buffer and the element decoders.
template <class T, class Read>
std::expected<NdArray<T>, Hdf5Error> typed(const Dataset& ds, std::uint64_t count, std::vector<std::uint64_t> shape,
                                           Read read) {
  std::vector<T> values;
  if (is_native_layout<T>(ds.datatype)) {
    VELMOR_TRY_VOID(checked_mul_usize(count, sizeof(T), "typed result size in bytes"));
    values.resize(static_cast<std::size_t>(count));
    VELMOR_TRY_VOID(read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(values.data()), count * sizeof(T))));
  } else {
    VELMOR_TRY(size, checked_mul_usize(count, datatype_size(ds.datatype), "read result size in bytes"));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    VELMOR_TRY_VOID(read(std::span<std::uint8_t>(bytes)));
    VELMOR_TRY_ASSIGN(values, decode_elements<T>(bytes, ds.datatype, count));
  }
  auto array = NdArray<T>::from_shape(std::move(shape), std::move(values));
  if (!array) return std::unexpected(Hdf5Error::invalid_data(fmt::format("array shape error: {}", array.error())));
  return std::move(*array);
}

}  // namespace

template <class T>
std::expected<NdArray<T>, Hdf5Error> read_dataset_typed(const Dataset& ds) {
  auto result = [&]() -> std::expected<NdArray<T>, Hdf5Error> {
    VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
    return typed<T>(ds, count, ds.dataspace.dims,
                    [&](std::span<std::uint8_t> out) { return read_dataset_into(ds, out); });
  }();
  if (!result) return std::unexpected(Hdf5Error::context(ds.name, std::move(result.error())));
  return result;
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> read_selection_typed(const Dataset& ds, std::span<const SliceSpec> specs) {
  VELMOR_TRY(sel, normalize_selection(specs, ds.dataspace.dims));
  return typed<T>(ds, sel.element_count, sel.result_shape,
                  [&](std::span<std::uint8_t> out) { return read_selection_into(ds, sel, out); });
}

#define VELMOR_HDF5_TYPED_READ(T)                                                      \
  template std::expected<NdArray<T>, Hdf5Error> read_dataset_typed<T>(const Dataset&); \
  template std::expected<NdArray<T>, Hdf5Error> read_selection_typed<T>(const Dataset&, std::span<const SliceSpec>);
VELMOR_HDF5_TYPED_READ(std::int8_t)
VELMOR_HDF5_TYPED_READ(std::uint8_t)
VELMOR_HDF5_TYPED_READ(std::int16_t)
VELMOR_HDF5_TYPED_READ(std::uint16_t)
VELMOR_HDF5_TYPED_READ(std::int32_t)
VELMOR_HDF5_TYPED_READ(std::uint32_t)
VELMOR_HDF5_TYPED_READ(std::int64_t)
VELMOR_HDF5_TYPED_READ(std::uint64_t)
VELMOR_HDF5_TYPED_READ(float)
VELMOR_HDF5_TYPED_READ(double)
#undef VELMOR_HDF5_TYPED_READ

}  // namespace velmor::hdf5
