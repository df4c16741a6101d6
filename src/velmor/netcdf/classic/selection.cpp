/*
 * Turns a selection into values in three stages. normalize_classic_selection checks each index or
 * range against the dimension sizes, build_classic_copy_plan works out strides and the largest
 * trailing block that is contiguous, and BlockWalk visits the remaining outer positions and
 * decodes one block at each. Offsets count elements from the variable's logical element 0 until
 * read_block converts them to bytes. The fixed and the record entry points share that walk and
 * differ in the base offset they give it. Plan, element count and source must come from the same
 * selection, because the walk does not compare them.
 */
#include "velmor/netcdf/classic/selection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/hdf5/try.hpp"
#include "velmor/netcdf/classic/element.hpp"

namespace velmor::netcdf {
namespace {

// offset + position × stride, with the walk's two overflow texts.
std::expected<std::uint64_t, NcError> advance_offset(std::uint64_t offset, std::uint64_t position,
                                                     std::uint64_t stride) {
  // Both offsets are in elements, not bytes. With offset 5, position 3 and stride 4 the result is
  // 17.
  std::uint64_t step, out;
  if (mul_overflows(position, stride, step))
    return std::unexpected(NcError::overflow("classic slice logical element offset"));
  if (add_overflows(offset, step, out)) {
    return std::unexpected(NcError::invalid_data("classic slice logical element offset exceeds u64"));
  }
  return out;
}

// Coordinate of the j-th selected position, start + j × step: start 2 and step 3 give 2, 5, 8 for
// j = 0, 1, 2. The caller keeps j below the range's count; only overflow is tested here.
std::expected<std::uint64_t, NcError> range_coordinate(const ClassicRangeSelection& r, std::uint64_t j) {
  std::uint64_t step, c;
  if (mul_overflows(j, r.step, step)) return std::unexpected(NcError::overflow("classic slice coordinate"));
  if (add_overflows(r.start, step, c))
    return std::unexpected(NcError::invalid_data("classic slice coordinate exceeds u64"));
  return c;
}

// The walk over the selected positions of the dimensions before the block, in row-major
// order, appending each block's values to `out`. It is the depth-first walk over the range
// dimensions (index dimensions fold into the offset), kept on an explicit stack so that a
// variable of very many dimensions cannot exhaust the call stack.
template <class T>
class BlockWalk {
 public:
  BlockWalk(const ClassicSliceSource& source, std::vector<T>& out) : src_(source), plan_(source.plan), out_(out) {}

  // Each pass of the loop holds a position that is either the block or a range dimension, since
  // descend stops nowhere else; that is why the std::get below cannot meet an index. Take shape
  // {4, 5} with rows 1 and 3 and columns 0 and 1: the strides are {5, 1}, a block is one element,
  // and the offsets read are 5, 6, 15 and 16.
  std::expected<void, NcError> run(std::uint64_t depth, std::uint64_t offset) {
    VELMOR_HDF5_TRY(at, descend(depth, offset));
    while (true) {
      auto [dim, off] = at;
      if (dim == plan_.block_start_dim) {
        VELMOR_HDF5_TRY_VOID(read_block(off));
      } else {
        const auto& r = std::get<ClassicRangeSelection>(plan_.dims[dim]);
        // enter computes a coordinate without looking at the count, so an empty range must not
        // open a frame. It adds nothing and the walk resumes at the next outer position.
        if (r.count != 0) {
          // The frame keeps the offset from before this dimension, so every position is computed
          // afresh from it and nothing has to be subtracted when j moves on.
          frames_.push_back(Frame{dim, 0, off});
          VELMOR_HDF5_TRY_ASSIGN(at, enter(frames_.back()));
          continue;
        }
      }
      // This subtree is done: move to the next position of the innermost open range.
      bool resumed = false;
      while (!frames_.empty() && !resumed) {
        // The reference stays valid through enter, which does not touch frames_. Only the pop
        // below ends the frame, and f is not used after it.
        Frame& f = frames_.back();
        if (++f.j < std::get<ClassicRangeSelection>(plan_.dims[f.dim]).count) {
          VELMOR_HDF5_TRY_ASSIGN(at, enter(f));
          resumed = true;
        } else {
          frames_.pop_back();
        }
      }
      // No open range is left, so the walk is complete. When the block starts at dimension 0 no
      // frame was ever pushed, and the walk ends here after its single block.
      if (!resumed) return {};
    }
  }

 private:
  struct Frame {
    std::uint64_t dim;
    std::uint64_t j;
    std::uint64_t offset;  // before this dimension's coordinate is added
  };
  struct Position {
    std::uint64_t dim;
    std::uint64_t offset;
  };

  // Position j of the frame's range, then on through the following index dimensions.
  std::expected<Position, NcError> enter(const Frame& f) {
    // Frames are pushed for range dimensions only, so this std::get holds.
    const auto& r = std::get<ClassicRangeSelection>(plan_.dims[f.dim]);
    VELMOR_HDF5_TRY(c, range_coordinate(r, f.j));
    VELMOR_HDF5_TRY(o, advance_offset(f.offset, c, plan_.strides[f.dim]));
    return descend(f.dim + 1, o);
  }

  // Folds index dimensions from `dim` on until a range dimension or the block is reached.
  std::expected<Position, NcError> descend(std::uint64_t dim, std::uint64_t offset) {
    // With index dimensions 2 and 1 at strides 12 and 4, an incoming offset of 0 becomes 28 in one
    // call, without a frame. Dimensions of the block are left alone because the block is read
    // whole.
    for (; dim < plan_.block_start_dim; ++dim) {
      const auto* index = std::get_if<ClassicIndexSelection>(&plan_.dims[dim]);
      if (index == nullptr) break;
      VELMOR_HDF5_TRY_ASSIGN(offset, advance_offset(offset, index->index, plan_.strides[dim]));
    }
    return Position{dim, offset};
  }

  // Converts the element offset to a byte range and tests it against the file before `out` grows.
  // With base offset 100, element size 4, offset 5 and a block of 3 elements, the range is [120,
  // 132). A failure leaves the values of earlier blocks in `out`.
  std::expected<void, NcError> read_block(std::uint64_t offset) {
    std::uint64_t byte, first, end;
    if (mul_overflows(offset, plan_.element_size, byte)) {
      return std::unexpected(NcError::overflow("classic slice element byte offset"));
    }
    if (add_overflows(src_.base_offset, byte, first)) {
      return std::unexpected(NcError::invalid_data("classic slice byte offset exceeds platform usize"));
    }
    if (add_overflows(first, plan_.block_byte_len, end)) {
      return std::unexpected(NcError::invalid_data("classic slice byte range exceeds platform usize"));
    }
    if (end > src_.data.size()) {
      return std::unexpected(
          NcError::invalid_data(fmt::format("variable '{}' slice data extends beyond file", src_.variable_name)));
    }
    const std::size_t at = out_.size();
    out_.resize(at + static_cast<std::size_t>(plan_.block_element_count));
    // out_.data() is taken after the resize, which may have moved the storage; `at` is an index
    // for the same reason.
    decode_be_into(src_.data.data() + first, static_cast<std::size_t>(plan_.block_element_count), out_.data() + at);
    return {};
  }

  // The source, the plan and the output are borrowed, so all three must outlive the walk.
  const ClassicSliceSource& src_;
  const ClassicCopyPlan& plan_;
  std::vector<T>& out_;
  std::vector<Frame> frames_;
};

}  // namespace

// One text for two products: the counts of all ranges here, and those of the inner ranges in
// read_record_slice.
NcError classic_slice_count_error() {
  return NcError::invalid_data("classic slice result element count exceeds platform usize");
}

NcError classic_record_coordinate_error() {
  return NcError::invalid_data("classic record slice coordinate exceeds u64");
}

// Works through the dimensions in order, so the first one that fails decides the error. Indexes
// are checked strictly, while the end of a range is clamped.
std::expected<ClassicSelection, NcError> normalize_classic_selection(const NcVariable& variable,
                                                                     const std::vector<SliceSpec>& selection,
                                                                     std::uint64_t numrecs) {
  std::vector<std::uint64_t> sizes;
  for (const NcDimension& d : variable.dimensions) sizes.push_back(d.size);
  // The record dimension's own size is ignored in favour of `numrecs`, so bounds and clamping
  // follow the records that the caller counts.
  if (variable.is_record && !sizes.empty()) sizes[0] = numrecs;
  if (selection.size() != sizes.size()) {
    return std::unexpected(NcError::invalid_data(fmt::format("selection has {} dimensions but variable '{}' has {}",
                                                             selection.size(), variable.name, sizes.size())));
  }
  ClassicSelection out;
  out.dims.reserve(sizes.size());
  for (std::size_t d = 0; d < sizes.size(); ++d) {
    const std::uint64_t s = sizes[d];
    if (const auto* index = std::get_if<SliceIndex>(&selection[d])) {
      // An index equal to the size is refused, so a dimension of size 0 accepts no index at all. A
      // range may start at the size and is then empty.
      if (index->index >= s) {
        return std::unexpected(NcError::invalid_data(
            fmt::format("index {} out of bounds for dimension {} (size {})", index->index, d, s)));
      }
      out.dims.push_back(ClassicIndexSelection{index->index});
      continue;
    }
    const auto& r = std::get<SliceRange>(selection[d]);
    if (r.step == 0) return std::unexpected(NcError::invalid_data("slice step cannot be 0"));
    if (r.start > s) {
      return std::unexpected(
          NcError::invalid_data(fmt::format("slice start {} out of bounds for dimension {} (size {})", r.start, d, s)));
    }
    const std::uint64_t end = std::min(r.end, s);
    // Rounds up without adding step first, which could overflow. Start 2, end 9 and step 3 give (9
    // - 2 - 1) / 3 + 1 = 3, for positions 2, 5 and 8. The test before it keeps the subtraction
    // from wrapping, and the last position stays below `end`.
    const std::uint64_t count = end <= r.start ? 0 : (end - r.start - 1) / r.step + 1;
    // Only ranges reach this point, so an index adds no axis and no factor. A selection of indexes
    // alone has an empty shape and an element count of 1.
    out.shape.push_back(count);
    if (mul_overflows(out.element_count, count, out.element_count)) return std::unexpected(classic_slice_count_error());
    // `end` is already clamped, so a range reaching past the dimension still counts as full.
    // Fullness is what lets the copy plan merge the dimension into a block.
    out.dims.push_back(ClassicRangeSelection{r.start == 0 && r.step == 1 && end == s, r.start, r.step, count});
  }
  return out;
}

std::vector<std::uint64_t> classic_selection_shape(const std::vector<ClassicDimSelection>& dims) {
  std::vector<std::uint64_t> shape;
  for (const ClassicDimSelection& d : dims) {
    if (const auto* r = std::get_if<ClassicRangeSelection>(&d)) shape.push_back(r->count);
  }
  return shape;
}

// Works backwards from the last dimension, whose stride is 1: shape {2, 3, 4} gives {12, 4, 1}.
// The first length is never multiplied in. An empty or one-dimensional shape skips the loop.
std::expected<std::vector<std::uint64_t>, NcError> classic_row_major_strides(const std::vector<std::uint64_t>& shape,
                                                                             std::string_view label) {
  std::vector<std::uint64_t> strides(shape.size(), 1);
  for (std::size_t k = shape.size(); k-- > 1;) {
    if (mul_overflows(strides[k], shape[k], strides[k - 1])) return std::unexpected(NcError::overflow(label));
  }
  return strides;
}

std::expected<ClassicCopyPlan, NcError> build_classic_copy_plan(std::uint64_t element_size,
                                                                const std::vector<std::uint64_t>& shape,
                                                                const std::vector<ClassicDimSelection>& dims) {
  ClassicCopyPlan plan;
  VELMOR_HDF5_TRY_ASSIGN(plan.strides, classic_row_major_strides(shape, "classic slice stride"));
  // Moves the block start left over trailing full ranges. For shape {2, 3, 4} with an index
  // followed by two full ranges, b ends at 1 and a block has 12 elements. If the last dimension is
  // not full, b stays at the end and a block is one element, as it is for a scalar.
  std::size_t b = dims.size();
  while (b > 0) {
    const auto* r = std::get_if<ClassicRangeSelection>(&dims[b - 1]);
    if (r == nullptr || !r->is_full) break;
    --b;
  }
  plan.block_start_dim = b;
  for (std::size_t k = b; k < shape.size(); ++k) {
    if (mul_overflows(plan.block_element_count, shape[k], plan.block_element_count)) {
      return std::unexpected(NcError::overflow("classic slice contiguous block element count"));
    }
  }
  if (mul_overflows(plan.block_element_count, element_size, plan.block_byte_len)) {
    return std::unexpected(NcError::overflow("classic slice contiguous block size in bytes"));
  }
  plan.element_size = element_size;
  // The plan owns a copy of the selection, so it does not depend on the caller's vector.
  plan.dims = dims;
  return plan;
}

template <class T>
std::expected<std::vector<T>, NcError> read_classic_slab(const ClassicSliceSource& source,
                                                         std::uint64_t element_count) {
  std::vector<T> out;
  // The block length comes from the dimension sizes, so an empty selection must return before the
  // walk starts.
  if (element_count == 0) return out;
  // Only a reservation: the number of values returned is decided by the walk.
  out.reserve(static_cast<std::size_t>(classic_slab_room(source.data, source.base_offset, element_count, sizeof(T))));
  VELMOR_HDF5_TRY_VOID(BlockWalk<T>(source, out).run(0, 0));
  return out;
}

template <class T>
std::expected<void, NcError> read_classic_record_slab(const ClassicRecordSource& source, std::uint64_t record,
                                                      std::vector<T>& out) {
  std::uint64_t offset;
  // Start of the record in bytes: record 3 with stride 16 and data offset 200 begins at 248. The
  // multiplication is tested first, and the addition runs only if it held. This test comes before
  // the one for an empty selection, so an overflow is reported even when nothing would be read.
  if (mul_overflows(record, source.record_stride, offset) || add_overflows(offset, source.data_offset, offset)) {
    return std::unexpected(NcError::invalid_data("classic record byte offset exceeds platform usize"));
  }
  if (source.record_selection.element_count == 0) return {};
  // The record's start takes the place of the variable's data offset, so the inner dimensions are
  // walked as if they were a fixed variable.
  const ClassicSliceSource slab{source.data, source.variable_name, source.plan, offset};
  return BlockWalk<T>(slab, out).run(0, 0);
}

#define VELMOR_NC_INSTANTIATE(T)                                                                                  \
  template std::expected<std::vector<T>, NcError> read_classic_slab<T>(const ClassicSliceSource&, std::uint64_t); \
  template std::expected<void, NcError> read_classic_record_slab<T>(const ClassicRecordSource&, std::uint64_t,    \
                                                                    std::vector<T>&);
// The template bodies are in this file alone, so each numeric type needs an instantiation here for
// callers such as slice.cpp to link.
VELMOR_NC_FOR_EACH_NUMERIC(VELMOR_NC_INSTANTIATE)
#undef VELMOR_NC_INSTANTIATE

}  // namespace velmor::netcdf
