#include "velmor/hdf5/read/dataset_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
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
      // The selected positions j (start + j * step) inside [origin, limit): written as
      // ceil(a / step) without the a + step - 1 that wraps for steps near 2^64.
      const auto ceil_div = [&](std::uint64_t a) { return a / s.step + (a % s.step != 0); };
      const std::uint64_t j0 = block.origin[d] <= s.start ? 0 : ceil_div(block.origin[d] - s.start);
      const std::uint64_t j1 = limit > s.start ? std::min(s.count, ceil_div(limit - s.start)) : 0;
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

// A chunk whose offsets do not place it in every dimension has no place in the result.
std::expected<void, Hdf5Error> check_offsets(const ChunkLocation& location, std::size_t rank) {
  if (location.offsets.size() >= rank) return {};
  return std::unexpected(Hdf5Error::invalid_data(
      fmt::format("chunk at {:#x} has {} offsets for {} dimensions", location.address, location.offsets.size(), rank)));
}

// The selection's first and last stored bytes lie inside contiguous storage of `size` bytes;
// InvalidData "contiguous selection byte range {}..{} exceeds dataset storage length {}"
// otherwise. Every selected element lies between the two, so no copy can fall short.
std::expected<void, Hdf5Error> check_selection_stored(std::span<const std::uint64_t> strides,
                                                      const NormalizedSelection& sel, std::uint64_t e,
                                                      std::uint64_t size) {
  std::uint64_t first = 0, last = 0;
  for (std::size_t d = 0; d < sel.dims.size(); ++d) {
    const DimSelection& s = sel.dims[d];
    VELMOR_TRY(start, checked_mul_usize(s.start, strides[d], "contiguous selection start offset"));
    VELMOR_TRY(span, checked_mul_usize(s.count - 1, s.step, "contiguous selection byte end"));
    VELMOR_TRY(at, checked_add_usize(s.start, span, "contiguous selection byte end"));
    VELMOR_TRY(end, checked_mul_usize(at, strides[d], "contiguous selection byte end"));
    VELMOR_TRY_ASSIGN(first, checked_add_usize(first, start, "contiguous selection start offset"));
    VELMOR_TRY_ASSIGN(last, checked_add_usize(last, end, "contiguous selection byte end"));
  }
  VELMOR_TRY(first_byte, checked_mul_usize(first, e, "contiguous selection byte offset"));
  VELMOR_TRY(last_end, checked_add_usize(last, 1, "contiguous selection byte end"));
  VELMOR_TRY(end_byte, checked_mul_usize(last_end, e, "contiguous selection byte end"));
  if (end_byte <= size) return {};
  return std::unexpected(Hdf5Error::invalid_data(fmt::format(
      "contiguous selection byte range {}..{} exceeds dataset storage length {}", first_byte, end_byte, size)));
}

// True when the layout holds no stored data: contiguous storage of size 0 or at the undefined
// address, or a chunk index at the undefined address. Such data reads as the fill value.
bool nothing_stored(const Dataset& ds) {
  if (const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>()) {
    return contiguous->size == 0 || is_undefined_address(ds.file, contiguous->address);
  }
  if (const auto* chunked = ds.layout.get_if<DataLayout::Chunked>())
    return is_undefined_address(ds.file, chunked->address);
  return false;
}

// Storage this reader does not read is refused before anything else: data kept in external
// files would otherwise read as the fill value of storage never written.
std::expected<void, Hdf5Error> check_storage_read(const Dataset& ds) {
  if (ds.external_storage) return std::unexpected(Hdf5Error::other("external storage is not supported"));
  return {};
}

// Compact and contiguous data must hold the `need` bytes a read takes from their start (for
// `count` elements) before a result of that size is allocated: a dataspace that claims more
// than the file stores must not commit memory for it first. Chunked and never-written storage
// allocate what the read asks for.
std::expected<void, Hdf5Error> check_stored_covers(const Dataset& ds, std::uint64_t need, std::uint64_t count) {
  if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
    if (compact->data.size() < need) return std::unexpected(short_data_error(compact->data.size(), need, count));
    return {};
  }
  const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>();
  if (!contiguous || nothing_stored(ds)) return {};
  if (contiguous->size < need) return std::unexpected(short_data_error(contiguous->size, need, count));
  // A size the file cannot hold fails as the read itself would.
  if (auto ok = core::check_storage_range(contiguous->address, need, ds.file.storage().len()); !ok)
    return std::unexpected(storage_error(ok.error()));
  return {};
}

// The whole read's checks, before its buffer is allocated.
std::expected<void, Hdf5Error> check_whole_read(const Dataset& ds) {
  VELMOR_TRY_VOID(check_storage_read(ds));
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  VELMOR_TRY(need, checked_mul_usize(count, datatype_size(ds.datatype), "dataset size in bytes"));
  return check_stored_covers(ds, need, count);
}

// The end of the stored bytes a selection of contiguous storage reaches, checked against the
// stored size as the read checks it.
std::expected<std::uint64_t, Hdf5Error> contiguous_selection_end(const Dataset& ds,
                                                                 const DataLayout::Contiguous& contiguous,
                                                                 const NormalizedSelection& sel) {
  const std::uint64_t e = datatype_size(ds.datatype);
  VELMOR_TRY(strides, row_major_strides(ds.dataspace.dims, "dataset stride"));
  VELMOR_TRY(run, contiguous_selection_range(ds.dataspace.dims, strides, sel, e, contiguous.size));
  if (run) return run->byte_offset + run->byte_length;  // inside the stored size, so no wrap
  VELMOR_TRY_VOID(check_selection_stored(strides, sel, e, contiguous.size));
  return contiguous.size;
}

// The selection read's checks, before its buffer is allocated: compact data is taken whole,
// contiguous data up to the selection's last byte.
std::expected<void, Hdf5Error> check_selection_read(const Dataset& ds, const NormalizedSelection& sel) {
  VELMOR_TRY_VOID(check_storage_read(ds));
  if (sel.element_count == 0 || sel.dims.size() != ds.dataspace.dims.size()) return {};
  if (ds.layout.get_if<DataLayout::Compact>()) return check_whole_read(ds);
  const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>();
  if (!contiguous || nothing_stored(ds)) return {};
  VELMOR_TRY(end, contiguous_selection_end(ds, *contiguous, sel));
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  return check_stored_covers(ds, end, count);
}

// A null dataspace has no elements and no shape to select from: its selections fail as its
// whole typed read does, rather than select the one element of an empty shape.
std::expected<void, Hdf5Error> check_not_null(const Dataset& ds) {
  if (ds.dataspace.kind != DataspaceKind::Null || !ds.dataspace.dims.empty()) return {};
  return std::unexpected(
      Hdf5Error::invalid_data(fmt::format("array shape error: {}", *core::array_shape_problem({}, 0))));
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
    if (auto held = ds.raw_data_cache->get(); held && held->size() == out.size()) {
      std::memcpy(out.data(), held->data(), out.size());
      return {};
    }
  }
  // Chunks that were never written read as the fill value.
  if (!complete) fill_with_fill_value(ds, out);
  VELMOR_TRY(dataset_strides, row_major_strides(dims, "dataset stride"));
  VELMOR_TRY(chunk_strides, row_major_strides(chunk_dims, "chunk stride"));
  for (const ChunkLocation& location : locations) {
    VELMOR_TRY_VOID(check_offsets(location, dims.size()));
    VELMOR_TRY(chunk, read_chunk_cached(ds, location, layout.address, chunk_dims, e));
    copy_chunk_to_output(*chunk, out,
                         ChunkCopyGeometry{location.offsets, chunk_dims, dims, dataset_strides, chunk_strides, e});
  }
  if (cacheable) {
    ds.raw_data_cache->set_if_empty(std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end()));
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
  // Where the box is not covered once by its listed chunks (a chunk never written, or an index
  // that lists one twice), the positions no chunk supplies read as the fill value.
  if (locations.size() != box_chunks) fill_with_fill_value(ds, out);
  for (const ChunkLocation& location : locations) {
    VELMOR_TRY_VOID(check_offsets(location, dims.size()));
    VELMOR_TRY(chunk, read_chunk_cached(ds, location, layout.address, chunk_dims, e));
    copy.copy(Block{*chunk, location.offsets, chunk_dims});
  }
  return {};
}

}  // namespace

std::expected<void, Hdf5Error> read_dataset_into(const Dataset& ds, std::span<std::uint8_t> out) {
  VELMOR_TRY_VOID(check_storage_read(ds));
  const std::uint64_t e = datatype_size(ds.datatype);
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  VELMOR_TRY_VOID(check_out(out, count, e));
  if (out.empty()) return {};
  // Stored data shorter than the dataspace is refused, not padded: libhdf5 refuses short
  // compact data and reads past a short contiguous size, so any padding would be a value
  // no other reader of the file sees.
  VELMOR_TRY_VOID(check_stored_covers(ds, out.size(), count));
  if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
    std::memcpy(out.data(), compact->data.data(), out.size());
    return {};
  }
  if (const auto* contiguous = ds.layout.get_if<DataLayout::Contiguous>()) {
    if (contiguous->size == 0 || is_undefined_address(ds.file, contiguous->address)) {
      fill_with_fill_value(ds, out);
      return {};
    }
    VELMOR_TRY(stored, read_range(ds.file.storage(), contiguous->address, out.size()));
    std::memcpy(out.data(), stored.bytes().data(), out.size());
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
  VELMOR_TRY_VOID(check_storage_read(ds));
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
    VELMOR_TRY_VOID(check_whole_read(ds));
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
    VELMOR_TRY_VOID(check_selection_stored(strides, sel, e, contiguous->size));
    VELMOR_TRY(stored, read_range(ds.file.storage(), contiguous->address, contiguous->size));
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
  VELMOR_TRY_VOID(check_whole_read(ds));
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  VELMOR_TRY(bytes, checked_mul_usize(count, datatype_size(ds.datatype), "dataset size in bytes"));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  VELMOR_TRY_VOID(read_dataset_into(ds, out));
  return out;
}

std::expected<SelectionBytes, Hdf5Error> read_selection_bytes(const Dataset& ds, std::span<const SliceSpec> specs) {
  VELMOR_TRY_VOID(check_not_null(ds));
  VELMOR_TRY(sel, normalize_selection(specs, ds.dataspace.dims));
  VELMOR_TRY_VOID(check_selection_read(ds, sel));
  VELMOR_TRY(bytes, checked_mul_usize(sel.element_count, datatype_size(ds.datatype), "slice result size in bytes"));
  SelectionBytes out{sel.result_shape, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes))};
  VELMOR_TRY_VOID(read_selection_into(ds, sel, out.bytes));
  return out;
}

Hdf5Error error_with_context(Hdf5Error error, std::string_view context) {
  return Hdf5Error::context(std::string(context), std::move(error));
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> fill_value_result(const Dataset& ds, std::uint64_t count,
                                                       std::vector<std::uint64_t> shape) {
  // The type is refused before the buffer is taken: once T reads it, its elements are of T's
  // size, so the buffer is never sized from a datatype size the file merely claims.
  if (count != 0) VELMOR_TRY_VOID(check_decodes_as<T>(ds.datatype));
  VELMOR_TRY(total, checked_mul_usize(count, datatype_size(ds.datatype), "fill result size in bytes"));
  return decode_element_bytes<T>(ds.datatype, fill_value_buffer(ds, total), count, std::move(shape));
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> decode_dataset_bytes(const Dataset& ds, std::span<const std::uint8_t> bytes) {
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  return decode_element_bytes<T>(ds.datatype, bytes, count, ds.dataspace.dims);
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> empty_dataset_result(const Dataset& ds) {
  VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
  return fill_value_result<T>(ds, count, ds.dataspace.dims);
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> slice_decoded_array(const NdArray<T>& full, const NormalizedSelection& sel) {
  const std::vector<std::uint64_t>& dims = full.shape();
  bool fits = sel.dims.size() == dims.size();
  for (std::size_t d = 0; fits && d < dims.size(); ++d) fits = sel.dims[d].end <= dims[d];
  if (!fits) return std::unexpected(Hdf5Error::invalid_data("selection does not fit the decoded array"));
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(sel.element_count));
  if (sel.element_count != 0) {
    // Strides of the full array; its element count fits, so none of them overflows.
    std::vector<std::uint64_t> strides(dims.size(), 1);
    for (std::size_t d = dims.size(); d-- > 1;) strides[d - 1] = strides[d] * dims[d];
    std::vector<std::uint64_t> position(sel.dims.size(), 0);
    for (std::uint64_t k = 0; k < sel.element_count; ++k) {
      std::uint64_t at = 0;
      for (std::size_t d = 0; d < sel.dims.size(); ++d) {
        at += (sel.dims[d].start + position[d] * sel.dims[d].step) * strides[d];
      }
      values.push_back(full.values()[static_cast<std::size_t>(at)]);
      for (std::size_t d = sel.dims.size(); d-- > 0;) {
        if (++position[d] < sel.dims[d].count) break;
        position[d] = 0;
      }
    }
  }
  return array_of_shape<T>(sel.result_shape, std::move(values));
}

namespace {

// Stored little-endian bytes are copied straight into T's storage only on a host whose own
// order they are.
static_assert(std::endian::native == std::endian::little);

// The values of `count` stored elements read by `read`: straight into T's storage for T's
// native layout, else through a byte buffer and the element decoders.
template <class T, class Read>
std::expected<NdArray<T>, Hdf5Error> typed(const Dataset& ds, std::uint64_t count, std::vector<std::uint64_t> shape,
                                           Read read) {
  if (is_native_layout<T>(ds.datatype)) {
    VELMOR_TRY_VOID(checked_mul_usize(count, sizeof(T), "typed result size in bytes"));
    std::vector<T> values(static_cast<std::size_t>(count));
    VELMOR_TRY_VOID(read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(values.data()), count * sizeof(T))));
    return array_of_shape<T>(std::move(shape), std::move(values));
  }
  if (count != 0) VELMOR_TRY_VOID(check_decodes_as<T>(ds.datatype));
  VELMOR_TRY(size, checked_mul_usize(count, datatype_size(ds.datatype), "read result size in bytes"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  VELMOR_TRY_VOID(read(std::span<std::uint8_t>(bytes)));
  return decode_element_bytes<T>(ds.datatype, bytes, count, std::move(shape));
}

}  // namespace

template <class T>
std::expected<NdArray<T>, Hdf5Error> read_dataset_typed(const Dataset& ds) {
  auto result = [&]() -> std::expected<NdArray<T>, Hdf5Error> {
    VELMOR_TRY_VOID(check_whole_read(ds));
    if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
      return decode_dataset_bytes<T>(ds, compact->data);
    }
    if (nothing_stored(ds)) return empty_dataset_result<T>(ds);
    VELMOR_TRY(count, dataspace_element_count(ds.dataspace));
    return typed<T>(ds, count, ds.dataspace.dims,
                    [&](std::span<std::uint8_t> out) { return read_dataset_into(ds, out); });
  }();
  if (!result) return std::unexpected(error_with_context(std::move(result.error()), ds.name));
  return result;
}

template <class T>
std::expected<NdArray<T>, Hdf5Error> read_selection_typed(const Dataset& ds, std::span<const SliceSpec> specs) {
  VELMOR_TRY_VOID(check_not_null(ds));
  VELMOR_TRY(sel, normalize_selection(specs, ds.dataspace.dims));
  VELMOR_TRY_VOID(check_selection_read(ds, sel));
  // Compact data is decoded whole first, so that a datatype T cannot take is reported even
  // when nothing is selected; the selected values are then picked out of it.
  if (const auto* compact = ds.layout.get_if<DataLayout::Compact>()) {
    VELMOR_TRY(full, decode_dataset_bytes<T>(ds, compact->data));
    return slice_decoded_array(full, sel);
  }
  if (sel.element_count == 0) return fill_value_result<T>(ds, 0, sel.result_shape);
  if (nothing_stored(ds)) return fill_value_result<T>(ds, sel.element_count, sel.result_shape);
  return typed<T>(ds, sel.element_count, sel.result_shape,
                  [&](std::span<std::uint8_t> out) { return read_selection_into(ds, sel, out); });
}

#define VELMOR_HDF5_TYPED_READ(T)                                                                                      \
  template std::expected<NdArray<T>, Hdf5Error> fill_value_result<T>(const Dataset&, std::uint64_t,                    \
                                                                     std::vector<std::uint64_t>);                      \
  template std::expected<NdArray<T>, Hdf5Error> decode_dataset_bytes<T>(const Dataset&,                                \
                                                                        std::span<const std::uint8_t>);                \
  template std::expected<NdArray<T>, Hdf5Error> empty_dataset_result<T>(const Dataset&);                               \
  template std::expected<NdArray<T>, Hdf5Error> slice_decoded_array<T>(const NdArray<T>&, const NormalizedSelection&); \
  template std::expected<NdArray<T>, Hdf5Error> read_dataset_typed<T>(const Dataset&);                                 \
  template std::expected<NdArray<T>, Hdf5Error> read_selection_typed<T>(const Dataset&, std::span<const SliceSpec>);
VELMOR_HDF5_FOR_EACH_ELEMENT_TYPE(VELMOR_HDF5_TYPED_READ)
#undef VELMOR_HDF5_TYPED_READ

}  // namespace velmor::hdf5
