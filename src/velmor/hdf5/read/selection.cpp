/*
 * Resolves slice specs against a dataset's shape and works out where the selected or decoded bytes
 * lie. The result of normalize_selection feeds contiguous_selection_range, which pairs it with
 * per-dimension strides to find a single byte run. For chunked data, chunk_selection_overlap does
 * the per-dimension clipping, while copy_chunk_to_output moves whole rows using two sets of
 * strides. Size calculations report overflow as an error; the copying code has no error result and
 * leaves out what does not fit.
 */
#include "velmor/hdf5/read/selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/dataset.hpp"

namespace velmor::hdf5 {
namespace {

// The builtin stores the wrapped result even on overflow, so `out` may be used only when this
// returns true.
bool mul_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// dst[at, at + n) and src[from, from + n) both inside their buffers, offsets in elements.
void copy_row(std::span<const std::uint8_t> src, std::uint64_t from, std::span<std::uint8_t> dst, std::uint64_t at,
              std::uint64_t e, std::uint64_t n) {
  // `from` and `at` count elements of `e` bytes, but `n` is already in bytes and must not be
  // scaled again.
  std::uint64_t src_byte, dst_byte, src_end, dst_end;
  if (!mul_fits(from, e, src_byte) || !mul_fits(at, e, dst_byte)) return;
  if (!add_fits(src_byte, n, src_end) || !add_fits(dst_byte, n, dst_end)) return;
  // A row that does not fit is dropped whole, never shortened. Both ends were computed with
  // overflow checks, so a wrapped sum cannot pass as a small one.
  if (src_end > src.size() || dst_end > dst.size() || n == 0) return;
  std::memcpy(dst.data() + dst_byte, src.data() + src_byte, static_cast<std::size_t>(n));
}

// An empty dimension counts as whole (0..0, count 0). A range with step 3 over a dimension of size
// 1 does not, although it selects everything there.
bool is_whole(const DimSelection& s, std::uint64_t size) {
  return s.start == 0 && s.step == 1 && s.end == size && s.count == size;
}

}  // namespace

Hdf5Error size_overflow(std::string_view label) {
  return Hdf5Error::invalid_data(fmt::format("{} exceeds platform usize capacity", label));
}

std::expected<std::uint64_t, Hdf5Error> checked_add_usize(std::uint64_t a, std::uint64_t b, std::string_view label) {
  std::uint64_t out;
  if (!add_fits(a, b, out)) return std::unexpected(size_overflow(label));
  return out;
}

std::expected<std::uint64_t, Hdf5Error> checked_mul_usize(std::uint64_t a, std::uint64_t b, std::string_view label) {
  std::uint64_t out;
  if (!mul_fits(a, b, out)) return std::unexpected(size_overflow(label));
  return out;
}

std::expected<std::uint64_t, Hdf5Error> checked_shape_product(std::span<const std::uint64_t> dims,
                                                              std::string_view label) {
  std::uint64_t product = 1;
  // The order of dimensions matters: a leading 0 keeps the product at 0, while large dimensions
  // ahead of a 0 can overflow and fail before it is reached.
  for (std::uint64_t d : dims) VELMOR_TRY_ASSIGN(product, checked_mul_usize(product, d, label));
  return product;
}

std::expected<std::vector<std::uint64_t>, Hdf5Error> row_major_strides(std::span<const std::uint64_t> shape,
                                                                       std::string_view label) {
  std::vector<std::uint64_t> strides(shape.size());
  std::uint64_t stride = 1;
  // Testing before decrementing lets the unsigned index run down to 0 without wrapping. Shape {4,
  // 5, 6} gives strides {30, 6, 1}.
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = stride;
    if (k > 0) VELMOR_TRY_ASSIGN(stride, checked_mul_usize(stride, shape[k], label));
  }
  return strides;
}

std::expected<NormalizedSelection, Hdf5Error> normalize_selection(std::span<const SliceSpec> specs,
                                                                  std::span<const std::uint64_t> dims) {
  if (specs.size() != dims.size()) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("slice has {} dimensions but dataset has {}", specs.size(), dims.size())));
  }
  NormalizedSelection out;
  out.dims.reserve(dims.size());
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const std::uint64_t d = dims[i];
    if (const auto* index = std::get_if<SliceIndex>(&specs[i])) {
      if (index->index >= d) return std::unexpected(Hdf5Error::slice_out_of_bounds(i, index->index, d));
      // An index becomes a range of one position. It adds nothing to result_shape and leaves
      // element_count alone, since its factor is 1; index < d also means index + 1 cannot wrap.
      out.dims.push_back({index->index, index->index + 1, 1, 1});
      continue;
    }
    const auto& r = std::get<SliceRange>(specs[i]);
    if (r.step == 0) return std::unexpected(Hdf5Error::invalid_data("slice step cannot be 0"));
    if (r.start > d) return std::unexpected(Hdf5Error::slice_out_of_bounds(i, r.start, d));
    const std::uint64_t end = std::min(r.end, d);
    // Counts positions rounding up: 2..10 with step 3 gives (10 - 2 - 1) / 3 + 1 = 3, namely 2, 5
    // and 8. Adding step - 1 before dividing could wrap for a huge step. The comparison keeps the
    // subtraction from wrapping when the range is empty or reversed.
    const std::uint64_t count = end > r.start ? (end - r.start - 1) / r.step + 1 : 0;
    out.dims.push_back({r.start, end, r.step, count});
    out.result_shape.push_back(count);
    VELMOR_TRY_ASSIGN(out.element_count, checked_mul_usize(out.element_count, count, "slice result element count"));
  }
  return out;
}

std::vector<std::uint64_t> selection_shape(std::span<const DimSelection> dims) {
  std::vector<std::uint64_t> shape;
  shape.reserve(dims.size());
  for (const DimSelection& d : dims) shape.push_back(d.count);
  return shape;
}

std::expected<std::uint64_t, Hdf5Error> dataset_chunk_count(std::span<const std::uint64_t> dims,
                                                            std::span<const std::uint64_t> chunk_dims) {
  std::uint64_t count = 1;
  for (std::size_t d = 0; d < std::min(dims.size(), chunk_dims.size()); ++d) {
    if (chunk_dims[d] == 0) return std::unexpected(Hdf5Error::invalid_data(fmt::format("chunk dimension {} is 0", d)));
    // Quotient plus remainder test rounds up without a sum that could overflow: 10 over chunks of
    // 4 gives 2 + 1 = 3. A dimension of 0 has no chunks and makes the total 0.
    const std::uint64_t along = dims[d] / chunk_dims[d] + (dims[d] % chunk_dims[d] != 0 ? 1 : 0);
    VELMOR_TRY_ASSIGN(count, checked_mul_usize(count, along, "full dataset chunk count"));
  }
  return count;
}

std::expected<std::uint64_t, Hdf5Error> selected_chunk_count(std::span<const std::uint64_t> first,
                                                             std::span<const std::uint64_t> last) {
  std::uint64_t count = 1;
  for (std::size_t d = 0; d < std::min(first.size(), last.size()); ++d) {
    std::uint64_t along;
    // Both ends are inclusive, so 2 to 5 is four chunks. The + 1 overflows only for a span from 0
    // to the largest 64-bit value.
    if (!add_fits(last[d] - first[d], 1, along)) return std::unexpected(size_overflow("selected chunk count"));
    VELMOR_TRY_ASSIGN(count, checked_mul_usize(count, along, "selected chunk count"));
  }
  return count;
}

ChunkOverlap chunk_selection_overlap(std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> chunk_dims,
                                     std::span<const std::uint64_t> dims, std::span<const DimSelection> sel) {
  ChunkOverlap out;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    std::uint64_t chunk_end;
    // A chunk at the edge may reach past the dataset, so its end is clipped; an end that overflows
    // is treated as past the edge too.
    if (!add_fits(offsets[i], chunk_dims[i], chunk_end) || chunk_end > dims[i]) chunk_end = dims[i];
    const std::uint64_t hi = std::min(chunk_end, sel[i].end);
    const std::uint64_t lo = std::max(offsets[i], sel[i].start);
    // One dimension without overlap empties the whole result, so the entries gathered for earlier
    // dimensions are discarded.
    if (lo >= hi) return {};
    // With dimension 10, a chunk at 8..12 and a selection of 5..10, lo is 8 and hi is 10: two
    // positions, starting at 0 in the chunk and at 3 in the result.
    out.counts.push_back(hi - lo);
    out.block_starts.push_back(lo - offsets[i]);
    out.result_starts.push_back(lo - sel[i].start);
  }
  return out;
}

void copy_chunk_to_output(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                          const ChunkCopyGeometry& plan) {
  const std::size_t rank = plan.dataset_dims.size();
  const std::uint64_t e = plan.element_size;
  if (rank == 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({src.size(), dst.size(), e}));
    if (n > 0) std::memcpy(dst.data(), src.data(), n);
    return;
  }
  std::vector<std::uint64_t> extent(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::uint64_t off = plan.chunk_offsets[i], dim = plan.dataset_dims[i];
    // The offset is compared first because dim - off would wrap for a chunk beyond the edge. A
    // chunk of 4 at offset 8 in a dimension of 10 keeps 2 positions.
    extent[i] = off >= dim ? 0 : std::min(plan.chunk_dims[i], dim - off);
    if (extent[i] == 0) return;
  }
  const std::uint64_t base = linear_offset(plan.chunk_offsets.first(rank), plan.dataset_strides);
  std::uint64_t row_bytes;
  if (!mul_fits(extent[rank - 1], e, row_bytes)) return;
  if (rank == 1) {
    // Rank 1 has a single row, cut to the bytes the chunk holds, so a short chunk still delivers
    // its beginning. In higher ranks a row that overruns the chunk is dropped.
    copy_row(src, 0, dst, base, e, std::min<std::uint64_t>(row_bytes, src.size()));
    return;
  }
  // Odometer over the leading dimensions, the last of them fastest.
  std::vector<std::uint64_t> k(rank - 1, 0);
  // The body runs before the odometer advances, which is right because every extent is nonzero by
  // now.
  for (;;) {
    std::uint64_t from = 0, at = base;
    for (std::size_t d = 0; d + 1 < rank; ++d) {
      from += k[d] * plan.chunk_strides[d];
      at += k[d] * plan.dataset_strides[d];
    }
    // For a 5 x 7 dataset and a 2 x 4 chunk at (2, 4), the base is 18 and the rows have 3
    // elements: the first goes from 0 to 18, the second from 4 to 25.
    copy_row(src, from, dst, at, e, row_bytes);
    std::size_t d = rank - 1;
    // Advances the last leading dimension and carries leftwards. If every digit rolls over, the
    // final decrement wraps `d`, which is the end condition tested below.
    while (d-- > 0) {
      if (++k[d] < extent[d]) break;
      k[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return;
  }
}

std::expected<std::optional<ContiguousRange>, Hdf5Error> contiguous_selection_range(
    std::span<const std::uint64_t> dims, std::span<const std::uint64_t> strides, const NormalizedSelection& selection,
    std::uint64_t element_size, std::uint64_t stored_length) {
  const auto& sel = selection.dims;
  if (sel.size() != dims.size()) return std::nullopt;
  for (const DimSelection& s : sel) {
    if (s.step != 1) return std::nullopt;
  }
  // A leading dimension with one selected position only shifts the start of the run. The first
  // dimension not skipped may be partial, and those after it must be whole. A dimension of size 1
  // stops the skipping as well, so dims {1, 10} with positions 2..5 of the second yield none.
  std::size_t first = 0;
  while (first < sel.size() && sel[first].count == 1 && !(dims[first] == 1 && is_whole(sel[first], 1))) ++first;
  for (std::size_t d = first + 1; d < sel.size(); ++d) {
    if (!is_whole(sel[d], dims[d])) return std::nullopt;
  }
  // For dims {4, 5, 6} with index 2, range 1..3 and a whole last dimension, the offset is 2 * 30 +
  // 1 * 6 = 66 elements and the length 12. `strides` needs an entry for each dimension.
  std::uint64_t element_offset = 0;
  for (std::size_t d = 0; d < sel.size(); ++d) {
    VELMOR_TRY(step, checked_mul_usize(sel[d].start, strides[d], "contiguous selection start offset"));
    VELMOR_TRY_ASSIGN(element_offset, checked_add_usize(element_offset, step, "contiguous selection start offset"));
  }
  VELMOR_TRY(byte_offset, checked_mul_usize(element_offset, element_size, "contiguous selection byte offset"));
  VELMOR_TRY(byte_length, checked_mul_usize(element_size, selection.element_count, "contiguous selection byte length"));
  VELMOR_TRY(byte_end, checked_add_usize(byte_offset, byte_length, "contiguous selection byte end"));
  if (byte_end > stored_length) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("contiguous selection byte range {}..{} exceeds dataset storage length {}",
                                            byte_offset, byte_end, stored_length)));
  }
  return ContiguousRange{byte_offset, byte_length};
}

std::uint64_t linear_offset(std::span<const std::uint64_t> index, std::span<const std::uint64_t> strides) {
  std::uint64_t out = 0;
  // `strides` must be at least as long as `index`; extra strides are ignored.
  for (std::size_t i = 0; i < index.size(); ++i) out += index[i] * strides[i];
  return out;
}

void fill_with_fill_value(const Dataset& dataset, std::span<std::uint8_t> out) {
  const std::vector<std::uint8_t>* fill =
      dataset.fill_value && dataset.fill_value->value ? &*dataset.fill_value->value : nullptr;
  const std::size_t f = fill ? fill->size() : 0;
  // A missing fill value, one without bytes and an empty byte list all end here, which also
  // protects the division below from a zero divisor.
  if (f == 0) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  const std::size_t whole = out.size() / f * f;
  if (whole > 0) {
    // Doubling copies: the buffer fills in log2(length / f) block copies.
    std::memcpy(out.data(), fill->data(), f);
    // The source is the part already filled, and n never exceeds `done`, so the two memcpy ranges
    // cannot overlap. With f = 4 and whole = 20, `done` goes 4, 8, 16, 20.
    for (std::size_t done = f; done < whole;) {
      const std::size_t n = std::min(done, whole - done);
      std::memcpy(out.data() + done, out.data(), n);
      done += n;
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(whole), out.end(), 0);
}

std::vector<std::uint8_t> fill_value_buffer(const Dataset& dataset, std::uint64_t length) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  fill_with_fill_value(dataset, out);
  return out;
}

}  // namespace velmor::hdf5
