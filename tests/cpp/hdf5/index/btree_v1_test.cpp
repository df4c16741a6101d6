#include "velmor/hdf5/index/btree_v1.hpp"

#include <gtest/gtest.h>

#include "../test_print.hpp"

#include "../h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Hdf5Error::Kind;
using testing::append_le;
constexpr std::uint64_t kUndefined = UINT64_MAX;

Bytes group_key(std::uint64_t heap_offset) {
  Bytes b;
  append_le(b, heap_offset, 8);
  return b;
}

Bytes chunk_key(std::uint32_t size, std::uint32_t mask, const std::vector<std::uint64_t>& offsets) {
  Bytes b;
  append_le(b, size, 4);
  append_le(b, mask, 4);
  for (std::uint64_t o : offsets) append_le(b, o, 8);
  return b;
}

// A node with 8-byte offsets: keys.size() == children.size() + 1.
Bytes node(std::uint8_t type, std::uint8_t level, const std::vector<Bytes>& keys,
           const std::vector<std::uint64_t>& children) {
  Bytes b{'T', 'R', 'E', 'E', type, level};
  append_le(b, children.size(), 2);
  append_le(b, kUndefined, 8);
  append_le(b, kUndefined, 8);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    b.insert(b.end(), keys[i].begin(), keys[i].end());
    if (i < children.size()) append_le(b, children[i], 8);
  }
  return b;
}

void put(Bytes& file, std::size_t at, const Bytes& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
}

BTreeV1Entry chunk_entry(std::vector<std::uint64_t> offsets, std::uint64_t child) {
  return {BTreeV1ChunkKey{std::move(offsets), 64, 0}, child};
}

// A rank-2 chunk tree with chunks of 4 x 4: the root at 0 over three leaves, the last empty.
Bytes chunk_tree() {
  Bytes file;
  const auto key = [](std::uint64_t a, std::uint64_t b) { return chunk_key(64, 0, {a, b, 0}); };
  put(file, 0, node(1, 1, {key(0, 0), key(4, 0), key(8, 0), key(8, 0)}, {200, 400, 600}));
  put(file, 200, node(1, 0, {key(0, 0), key(0, 4), key(4, 0)}, {1000, 1001}));
  put(file, 400, node(1, 0, {key(4, 0), key(4, 4), key(8, 0)}, {1002, 1003}));
  put(file, 600, node(1, 0, {key(8, 0)}, {}));
  return file;
}

const std::vector<std::uint32_t> kChunk44 = {4, 4};

TEST(BTreeV1, ChunkTreeInKeyOrder) {
  BytesStorage storage(chunk_tree());
  auto all = btree_v1_chunk_locations(storage, 0, 8, 8, 2, kChunk44, std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(*all, (std::vector<BTreeV1Entry>{chunk_entry({0, 0, 0}, 1000), chunk_entry({0, 4, 0}, 1001),
                                             chunk_entry({4, 0, 0}, 1002), chunk_entry({4, 4, 0}, 1003)}));

  // One chunk index in every dimension selects exactly that chunk.
  auto one = btree_v1_chunk_locations(storage, 0, 8, 8, 2, kChunk44, ChunkRange{{1, 0}, {1, 0}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::vector<BTreeV1Entry>{chunk_entry({4, 0, 0}, 1002)}));

  auto locations = btree_v1_chunk_index_locations(storage, 0, 8, 8, 2, kChunk44, ChunkRange{{0, 1}, {1, 1}});
  ASSERT_TRUE(locations.has_value());
  EXPECT_EQ(*locations, (std::vector<ChunkLocation>{{{0, 4}, 1001, 64, 0}, {{4, 4}, 1003, 64, 0}}));

  // An undefined root is an empty tree: nothing is read.
  EXPECT_EQ(*btree_v1_chunk_locations(BytesStorage(Bytes{}), kUndefined, 8, 8, 2, kChunk44, std::nullopt),
            std::vector<BTreeV1Entry>{});
}

TEST(BTreeV1, GroupTreeKeysAreHeapOffsets) {
  Bytes file;
  put(file, 0, node(0, 0, {group_key(0), group_key(8), group_key(16)}, {500, 600}));
  // A dimension count changes nothing for group keys.
  for (std::optional<std::uint32_t> ndims : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{3}}) {
    auto entries = btree_v1_chunk_locations(BytesStorage(file), 0, 8, 8, ndims, {}, std::nullopt);
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    EXPECT_EQ(*entries, (std::vector<BTreeV1Entry>{{BTreeV1GroupKey{0}, 500}, {BTreeV1GroupKey{8}, 600}}));
  }
  EXPECT_EQ(btree_v1_chunk_index_locations(BytesStorage(file), 0, 8, 8, 2, kChunk44, std::nullopt).error(),
            Hdf5Error::invalid_data("expected raw data key in chunk B-tree"));
}

TEST(BTreeV1, DamagedNodes) {
  const Bytes leaf = node(1, 0, {chunk_key(1, 0, {0, 0, 0}), chunk_key(1, 0, {4, 0, 0})}, {9});
  Bytes bad_signature = leaf;
  bad_signature[0] = 'X';
  Bytes bad_type = leaf;
  bad_type[4] = 2;
  const Bytes truncated(leaf.begin(), leaf.end() - 1);
  const struct {
    Bytes file;
    std::optional<std::uint32_t> ndims;
    std::vector<std::uint32_t> chunk_dims;
    std::optional<ChunkRange> range;
    Hdf5Error error;
  } cases[] = {
      {bad_signature, 2, kChunk44, {}, Hdf5Error::of(Kind::InvalidBTreeSignature)},
      {bad_type, 2, kChunk44, {}, Hdf5Error::invalid_data("unknown v1 B-tree node type: 2")},
      {leaf, std::nullopt, {}, {}, Hdf5Error::invalid_data("ndims required for raw data chunk B-tree keys")},
      {truncated, 2, kChunk44, {}, Hdf5Error::unexpected_eof(0, leaf.size(), leaf.size() - 1)},
      {Bytes{'T', 'R', 'E'}, 2, kChunk44, {}, Hdf5Error::unexpected_eof(0, 4, 3)},
      {Bytes{'T', 'R', 'E', 'E', 1}, 2, kChunk44, {}, Hdf5Error::unexpected_eof(5, 1, 0)},
      {leaf, 2, {4, 0}, {}, Hdf5Error::invalid_data("chunk dimension 1 is 0")},
      {leaf, 2, kChunk44, ChunkRange{{0}, {0, 0}},
       Hdf5Error::invalid_data("chunk range has 1 and 2 bounds for 2 chunk dimensions")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(btree_v1_chunk_locations(BytesStorage(c.file), 0, 8, 8, c.ndims, c.chunk_dims, c.range).error(), c.error);
  }
}

TEST(BTreeV1, CyclesAndDepthAreBounded) {
  const auto k = group_key(0);
  // A root whose child is the root, and one whose two children are one node.
  Bytes self;
  put(self, 0, node(0, 1, {k, k}, {0}));
  Bytes shared;
  put(shared, 0, node(0, 1, {k, k, k}, {100, 100}));
  put(shared, 100, node(0, 0, {k, k}, {7}));
  EXPECT_EQ(btree_v1_chunk_locations(BytesStorage(self), 0, 8, 8, std::nullopt, {}, std::nullopt).error(),
            Hdf5Error::invalid_data("v1 B-tree node at 0x0 overlaps a node already read (a cycle?)"));
  EXPECT_EQ(btree_v1_chunk_locations(BytesStorage(shared), 0, 8, 8, std::nullopt, {}, std::nullopt).error(),
            Hdf5Error::invalid_data("v1 B-tree node at 0x64 overlaps a node already read (a cycle?)"));

  // A chain of distinct nodes, each the only child of the one before.
  const auto chain = [&](int levels) {
    Bytes file;
    for (int i = 0; i < levels; ++i) {
      const bool last = i == levels - 1;
      put(file, 64 * i, node(0, last ? 0 : 1, {k, k}, {last ? 7u : 64u * (i + 1)}));
    }
    return file;
  };
  auto deepest = btree_v1_chunk_locations(BytesStorage(chain(32)), 0, 8, 8, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
  EXPECT_EQ(deepest->size(), 1u);
  EXPECT_EQ(btree_v1_chunk_locations(BytesStorage(chain(33)), 0, 8, 8, std::nullopt, {}, std::nullopt).error(),
            Hdf5Error::invalid_data("v1 B-tree deeper than 32 levels at 0x800"));
}

TEST(BTreeV1, ChunkInRange) {
  const ChunkRange range{{1, 2}, {3, 2}};
  const struct {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> dims;
    std::optional<ChunkRange> range;
    bool in;
  } cases[] = {
      {{0, 0}, {4, 4}, std::nullopt, true},
      {{4, 8}, {4, 4}, range, true},
      {{12, 11}, {4, 4}, range, true},
      {{16, 8}, {4, 4}, range, false},
      {{4, 12}, {4, 4}, range, false},
      {{4, 8, 999}, {4, 4}, range, true},  // the trailing element-size offset is not tested
      {{4}, {4, 4}, range, true},
      {{4, 8}, {4, 0}, range, false},
      {{4, 8}, {4, 4, 4}, ChunkRange{{1}, {3}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_in_range(c.range, c.offsets, c.dims), c.in) << ::testing::PrintToString(c.offsets);
  }
}

}  // namespace
}  // namespace velmor::hdf5
