#pragma once
// The data layout message: where a dataset's raw data lives (in the message, in one block, or
// in chunks found through a chunk index).
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5 {

namespace layout_detail {
struct SingleChunk {
  std::uint64_t filtered_size = 0;  // 0 unless the message says the chunk is filtered
  std::uint32_t filter_mask = 0;
  bool operator==(const SingleChunk&) const = default;
};
struct Compact {
  std::vector<std::uint8_t> data;
  bool operator==(const Compact&) const = default;
};
struct Contiguous {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  bool operator==(const Contiguous&) const = default;
};
}  // namespace layout_detail

// The kind of chunk index at a chunked layout's address. The index walks take their
// parameters from the index structures themselves, so none are kept here.
struct ChunkIndexing {
  using SingleChunk = layout_detail::SingleChunk;
  struct Implicit {
    bool operator==(const Implicit&) const = default;
  };
  struct FixedArray {
    bool operator==(const FixedArray&) const = default;
  };
  struct ExtensibleArray {
    bool operator==(const ExtensibleArray&) const = default;
  };
  struct BTreeV2 {
    bool operator==(const BTreeV2&) const = default;
  };
  struct BTreeV1 {
    bool operator==(const BTreeV1&) const = default;
  };
  std::variant<SingleChunk, Implicit, FixedArray, ExtensibleArray, BTreeV2, BTreeV1> value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ChunkIndexing&) const = default;
};

namespace layout_detail {
// Layout versions 1 to 3 list the element size after the chunk dimensions: `dims` holds the
// dimensions and `element_size` that last entry. Versions 4 and 5 keep every listed entry in
// `dims` (the element-size dimension included) and `element_size` is 0.
struct Chunked {
  std::vector<std::uint32_t> dims;
  ChunkIndexing indexing;
  std::uint64_t address = 0;
  std::uint32_t element_size = 0;
  bool operator==(const Chunked&) const = default;
};
}  // namespace layout_detail

struct DataLayout {
  using Compact = layout_detail::Compact;
  using Contiguous = layout_detail::Contiguous;
  using Chunked = layout_detail::Chunked;
  std::variant<Compact, Contiguous, Chunked> value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const DataLayout&) const = default;
};

// Versions 1 to 5; ends at the body end.
std::expected<DataLayout, Hdf5Error> decode_data_layout(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                        std::uint8_t size_of_lengths, std::uint64_t body_length);
// The chunked part of versions 4 and 5, the cursor placed after the layout class byte; every
// chunk dimension is read `extra_width` (0 or 1) bytes wider than the message says.
std::expected<DataLayout::Chunked, Hdf5Error> decode_chunked_layout_v4(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                                       std::uint8_t size_of_lengths,
                                                                       std::uint8_t extra_width);

}  // namespace velmor::hdf5
