#include "velmor/hdf5/index/btree_v2.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../test_print.hpp"

#include "../h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Hdf5Error::Kind;
using Record = BTreeV2Record;
using testing::append_le;
constexpr std::uint64_t kUndefined = UINT64_MAX;
constexpr std::uint32_t kNodeSize = 128;  // nodes are placed 128 bytes apart

struct Tree {
  std::uint8_t type = 5;
  std::uint16_t record_size = 11;
  std::uint16_t depth = 0;
  std::uint64_t root = 0;
  std::uint16_t root_count = 0;
  std::uint64_t total = 1;
};

Bytes with_checksum(Bytes b) {
  append_le(b, jenkins_lookup3(b), 4);
  return b;
}

Bytes header_bytes(const Tree& t) {
  Bytes b{'B', 'T', 'H', 'D', 0, t.type};
  append_le(b, kNodeSize, 4);
  append_le(b, t.record_size, 2);
  append_le(b, t.depth, 2);
  b.push_back(100);
  b.push_back(40);
  append_le(b, t.root, 8);
  append_le(b, t.root_count, 2);
  append_le(b, t.total, 8);
  return with_checksum(b);
}

BTreeV2Header header(const Tree& t) {
  const Bytes bytes = header_bytes(t);
  ByteCursor cur(bytes);
  return *parse_btree_v2_header(cur, 8, 8);
}

// A link-name record: the hash, then a 7-byte heap ID that repeats the hash's low byte.
Bytes link_record(std::uint32_t hash) {
  Bytes b;
  append_le(b, hash, 4);
  b.insert(b.end(), 7, static_cast<std::uint8_t>(hash));
  return b;
}

Record link(std::uint32_t hash) { return {Record::LinkName{hash, Bytes(7, static_cast<std::uint8_t>(hash))}}; }

Bytes leaf(std::uint8_t type, const std::vector<Bytes>& records) {
  Bytes b{'B', 'T', 'L', 'F', 0, type};
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  return with_checksum(b);
}

struct Child {
  std::uint64_t address;
  std::uint64_t count;
  std::uint64_t total = 0;
};

// An internal node whose child pointers hold a 1-byte record count and, when `total_width`
// is not 0, a total-record count of that width.
Bytes internal(std::uint8_t type, const std::vector<Bytes>& records, const std::vector<Child>& children,
               int total_width = 0) {
  Bytes b{'B', 'T', 'I', 'N', 0, type};
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  for (const Child& c : children) {
    append_le(b, c.address, 8);
    append_le(b, c.count, 1);
    if (total_width) append_le(b, c.total, total_width);
  }
  return with_checksum(b);
}

void put(Bytes& file, std::size_t at, const Bytes& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
}

std::expected<std::vector<Record>, Hdf5Error> records(const Bytes& file, const Tree& t,
                                                      std::vector<std::uint32_t> chunk_dims = {},
                                                      std::optional<ChunkRange> range = std::nullopt) {
  return btree_v2_records(BytesStorage(file), header(t), 8, 8, chunk_dims, range);
}

TEST(BTreeV2, PointerWidthsFollowTheNodeSize) {
  // 512-byte nodes with 11-byte records: 45 records a leaf, 1149 in a depth-1 subtree.
  EXPECT_EQ(btree_v2_pointer_widths(512, 11, 8, 1), (BTreeV2PointerWidths{1, 0}));
  EXPECT_EQ(btree_v2_pointer_widths(512, 11, 8, 2), (BTreeV2PointerWidths{1, 2}));
  EXPECT_EQ(btree_v2_pointer_widths(kNodeSize, 11, 8, 2), (BTreeV2PointerWidths{1, 1}));
  EXPECT_EQ(btree_v2_pointer_widths(4096, 8, 8, 1), (BTreeV2PointerWidths{2, 0}));
  EXPECT_EQ(btree_v2_pointer_widths(4, 8, 8, 3).record_count, 1u);  // a node size below 10 holds nothing
}

TEST(BTreeV2, HeaderFieldsAndChecks) {
  Tree t{8, 17, 2, 4096, 3, 99};
  const Bytes bytes = header_bytes(t);
  auto h = open_btree_v2(BytesStorage(bytes), 0, 8, 8);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(*h, (BTreeV2Header{8, kNodeSize, 17, 2, 100, 40, 4096, 3, 99}));
  Bytes bad = bytes;
  bad[3] = 'X';
  EXPECT_EQ(open_btree_v2(BytesStorage(bad), 0, 8, 8).error().message(), "invalid B-tree v2 signature: header");
  bad = bytes;
  bad[4] = 2;
  EXPECT_EQ(open_btree_v2(BytesStorage(bad), 0, 8, 8).error().message(), "unsupported B-tree version 2");
  bad = bytes;
  bad[10] ^= 1;
  EXPECT_EQ(open_btree_v2(BytesStorage(bad), 0, 8, 8).error().kind(), Kind::ChecksumMismatch);
  EXPECT_EQ(open_btree_v2(BytesStorage(Bytes(bytes.begin(), bytes.end() - 1)), 0, 8, 8).error(),
            Hdf5Error::unexpected_eof(0, 38, 37));
}

TEST(BTreeV2, RecordsComeInKeyOrder) {
  // An empty tree reads no node.
  for (const Tree& t : {Tree{5, 11, 0, 0, 0, 1}, Tree{5, 11, 0, 0, 2, 0}, Tree{5, 11, 0, kUndefined, 2, 2}}) {
    EXPECT_EQ(*records(Bytes{}, t), std::vector<Record>{});
  }
  Bytes flat;
  put(flat, 0, leaf(5, {link_record(3), link_record(1), link_record(2)}));
  EXPECT_EQ(*records(flat, Tree{5, 11, 0, 0, 3}), (std::vector<Record>{link(3), link(1), link(2)}));

  // Depth 1: child 0's records, root record 0, child 1's records, ...
  Bytes one;
  put(one, 0, internal(5, {link_record(20), link_record(40)}, {{128, 2}, {256, 1}, {384, 2}}));
  put(one, 128, leaf(5, {link_record(10), link_record(11)}));
  put(one, 256, leaf(5, {link_record(30)}));
  put(one, 384, leaf(5, {link_record(50), link_record(51)}));
  EXPECT_EQ(*records(one, Tree{5, 11, 1, 0, 2}),
            (std::vector<Record>{link(10), link(11), link(20), link(30), link(40), link(50), link(51)}));
  // An undefined child is skipped.
  put(one, 0, internal(5, {link_record(20), link_record(40)}, {{128, 2}, {kUndefined, 1}, {384, 2}}));
  EXPECT_EQ(*records(one, Tree{5, 11, 1, 0, 2}),
            (std::vector<Record>{link(10), link(11), link(20), link(40), link(50), link(51)}));

  // Depth 2: the pointers of the root also carry a total-record count (1 byte here).
  Bytes two;
  put(two, 0, internal(5, {link_record(50)}, {{128, 1, 3}, {256, 1, 3}}, 1));
  put(two, 128, internal(5, {link_record(20)}, {{384, 1}, {512, 1}}));
  put(two, 256, internal(5, {link_record(80)}, {{640, 1}, {768, 1}}));
  for (int i = 0; i < 4; ++i) put(two, 384 + 128 * i, leaf(5, {link_record(10 + 30 * i + (i >= 2 ? 30 : 0))}));
  EXPECT_EQ(*records(two, Tree{5, 11, 2, 0, 1}),
            (std::vector<Record>{link(10), link(20), link(40), link(50), link(100), link(80), link(130)}));
}

// The link-name record whose hash is `hash`, searched by key; the reads made on the way.
std::pair<std::optional<Record>, int> find_link(const Bytes& file, const Tree& t, std::uint32_t hash) {
  testing::CountingStorage storage(file);
  auto found = btree_v2_find(storage, header(t), 8, 8, [hash](const Record& r) -> std::weak_ordering {
    return hash <=> r.get_if<Record::LinkName>()->name_hash;
  });
  EXPECT_TRUE(found.has_value()) << found.error().message();
  return {found.value_or(std::nullopt), storage.reads.load()};
}

TEST(BTreeV2, SearchByKeyReadsOneNodePerLevel) {
  // Depth 2: root [50] over [20] (leaves 10, 30) and [80] (leaves 60, 90, and an undefined
  // child at the right).
  Bytes two;
  put(two, 0, internal(5, {link_record(50)}, {{128, 1, 3}, {256, 2, 5}}, 1));
  put(two, 128, internal(5, {link_record(20)}, {{384, 1}, {512, 1}}));
  put(two, 256, internal(5, {link_record(80), link_record(95)}, {{640, 1}, {768, 2}, {kUndefined, 0}}));
  put(two, 384, leaf(5, {link_record(10)}));
  put(two, 512, leaf(5, {link_record(30)}));
  put(two, 640, leaf(5, {link_record(60)}));
  put(two, 768, leaf(5, {link_record(88), link_record(90)}));
  const Tree t{5, 11, 2, 0, 1, 9};
  const auto all = records(two, t);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 9u);
  for (const Record& r : *all) {
    const std::uint32_t hash = r.get_if<Record::LinkName>()->name_hash;
    SCOPED_TRACE(hash);
    const auto [found, reads] = find_link(two, t, hash);
    EXPECT_EQ(found, r);
    EXPECT_LE(reads, 3);
  }
  // Keys between, before and after the records end in a leaf or an undefined child.
  for (std::uint32_t hash : {0u, 15u, 25u, 55u, 89u, 94u, 99u}) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(find_link(two, t, hash).first, std::nullopt);
  }
  // An empty tree reads nothing; a damaged node on the path is an error, as in a whole read.
  EXPECT_EQ(find_link(Bytes{}, Tree{5, 11, 0, kUndefined, 1, 1}, 3), (std::pair<std::optional<Record>, int>{}));
  Bytes bad = two;
  bad[640 + 8] ^= 1;
  auto sixty = [](const Record& r) -> std::weak_ordering { return 60u <=> r.get_if<Record::LinkName>()->name_hash; };
  EXPECT_EQ(btree_v2_find(BytesStorage(bad), header(t), 8, 8, sixty).error().kind(), Kind::ChecksumMismatch);
  EXPECT_EQ(find_link(bad, t, 10).first, link(10));  // off the damaged path
}

Bytes chunk_record(std::uint64_t address, std::vector<std::uint64_t> scaled, int extra = 0) {
  Bytes b;
  append_le(b, address, 8);
  for (std::uint64_t s : scaled) append_le(b, s, 8);
  b.insert(b.end(), extra, 0xEE);
  return b;
}

TEST(BTreeV2, ChunkRecordsAndRanges) {
  // Record size 27: two scaled offsets and 3 bytes that every record skips.
  Bytes file;
  put(file, 0, leaf(10, {chunk_record(1000, {0, 0}, 3), chunk_record(2000, {0, 1}, 3), chunk_record(3000, {1, 0}, 3)}));
  const Tree t{10, 27, 0, 0, 3};
  EXPECT_EQ(*records(file, t, {4, 4}),
            (std::vector<Record>{
                {Record::Chunk{1000, {0, 0}}}, {Record::Chunk{2000, {0, 1}}}, {Record::Chunk{3000, {1, 0}}}}));
  EXPECT_EQ(*records(file, t, {4, 4}, ChunkRange{{0, 1}, {1, 1}}),
            (std::vector<Record>{{Record::Chunk{2000, {0, 1}}}}));
  Bytes with_header = file;
  put(with_header, 512, header_bytes(t));
  EXPECT_EQ(*btree_v2_chunk_locations(BytesStorage(with_header), 512, 8, 8, std::vector<std::uint32_t>{4, 4},
                                      ChunkRange{{1, 0}, {1, 0}}),
            (std::vector<ChunkLocation>{{{4, 0}, 3000, 0, 0}}));
  EXPECT_EQ(
      btree_v2_chunk_locations(BytesStorage(with_header), 512, 8, 8, std::vector<std::uint32_t>{4, 4, 2}, std::nullopt)
          .error(),
      Hdf5Error::invalid_data("B-tree v2 chunk record has 2 offsets for 3 chunk dimensions"));

  // Filtered chunks: a 3-byte chunk size, the filter mask, one offset per chunk dimension.
  Bytes filtered;
  Bytes record;
  append_le(record, 4000, 8);
  append_le(record, 0x123456, 3);
  append_le(record, 2, 4);
  append_le(record, 5, 8);
  append_le(record, 6, 8);
  put(filtered, 0, leaf(11, {record}));
  put(filtered, 512, header_bytes(Tree{11, 31, 0, 0, 1}));
  EXPECT_EQ(
      *btree_v2_chunk_locations(BytesStorage(filtered), 512, 8, 8, std::vector<std::uint32_t>{10, 20}, std::nullopt),
      (std::vector<ChunkLocation>{{{50, 120}, 4000, 0x123456, 2}}));

  // Link records pass any range.
  Bytes links;
  put(links, 0, leaf(5, {link_record(7)}));
  EXPECT_EQ(*records(links, Tree{5, 11, 0, 0, 1}, {}, ChunkRange{{9}, {9}}), (std::vector<Record>{link(7)}));
}

TEST(BTreeV2, DecodesEveryRecordType) {
  Bytes b;
  append_le(b, 0x0102030405060708ull, 8);
  b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});
  b.insert(b.end(), {9, 8, 0, 0, 0, 7, 0, 0, 0});
  const struct {
    std::uint8_t type;
    std::uint16_t size;
    std::uint64_t heap_id;
    Record record;
  } cases[] = {
      {6, 15, 7, {Record::LinkCreationOrder{0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7}}}},
      {8, 24, 15, {Record::AttributeName{Bytes(b.begin(), b.begin() + 15), 9, 8, 7}}},
      {9, 13, 8, {Record::AttributeCreationOrder{Bytes(b.begin(), b.begin() + 8), 1, 0x05040302}}},
      {7, 5, 0, {Record::OtherRecord{7, {8, 7, 6, 5, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type});
    ByteCursor cur(b);
    auto got = decode_btree_v2_record(cur, c.type, c.size, 8, 8, c.heap_id, 0);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.record);
    EXPECT_EQ(cur.pos(), c.size);
  }
  ByteCursor cur(b);
  EXPECT_EQ(decode_btree_v2_record(cur, 11, 24, 8, 8, 0, 0).error(),
            Hdf5Error::invalid_data("unsupported variable integer size: 12"));
}

TEST(BTreeV2, DamagedNodes) {
  Bytes good;
  put(good, 0, leaf(5, {link_record(1)}));
  Bytes bad_leaf = good;
  bad_leaf[0] = 'X';
  Bytes bad_version = good;
  bad_version[4] = 1;
  Bytes bad_type = leaf(6, {link_record(1)});
  Bytes bad_sum = good;
  bad_sum[8] ^= 1;
  Bytes bad_internal;
  put(bad_internal, 0, internal(8, {link_record(1)}, {{128, 1}, {256, 1}}));
  const Tree t{5, 11, 0, 0, 1};
  const struct {
    Bytes file;
    Tree tree;
    std::string message;
  } cases[] = {
      {bad_leaf, t, "invalid B-tree v2 signature: leaf node"},
      {bad_version, t, "unsupported B-tree version 1"},
      {bad_type, t, "invalid data: B-tree v2 leaf node type mismatch: header says 5, node says 6"},
      {bad_internal, Tree{5, 11, 1, 0, 1},
       "invalid data: B-tree v2 internal node type mismatch: header says 5, node says 8"},
      {good, Tree{5, 11, 1, 0, 1}, "invalid B-tree v2 signature: internal node"},
      {bad_sum, t,
       fmt::format("checksum mismatch: expected {:#010x}, got {:#010x}", testing::get_le32(good, 17),
                   jenkins_lookup3(std::span(bad_sum).first(17)))},
      {Bytes{'B', 'T', 'L'}, t, "unexpected end of data at offset 0 (need 4 bytes, have 3)"},
      {good, Tree{5, 11, 0, 0, 2}, "unexpected end of data at offset 21 (need 7 bytes, have 0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records(c.file, c.tree).error().message(), c.message);
  }
}

TEST(BTreeV2, CyclesDepthAndSizesAreBounded) {
  // An internal node that is its own child, at depth 2 (read as an internal node again) and
  // at depth 1 (read as a leaf).
  Bytes self;
  put(self, 0, internal(5, {link_record(1)}, {{0, 1, 1}, {kUndefined, 1, 1}}, 1));
  EXPECT_EQ(records(self, Tree{5, 11, 2, 0, 1}).error(),
            Hdf5Error::invalid_data("B-tree v2 node at 0x0 overlaps a node already read (a cycle?)"));
  put(self, 0, internal(5, {link_record(1)}, {{0, 1}, {kUndefined, 1}}));
  EXPECT_EQ(records(self, Tree{5, 11, 1, 0, 1}).error(),
            Hdf5Error::invalid_data("B-tree v2 node at 0x0 overlaps a node already read (a cycle?)"));

  Bytes any;
  put(any, 0, leaf(5, {link_record(1)}));
  const struct {
    Tree tree;
    std::vector<std::uint32_t> chunk_dims;
    std::optional<ChunkRange> range;
    std::string text;
  } cases[] = {
      {Tree{5, 11, 32, 0, 1}, {}, {}, "B-tree v2 depth 32 exceeds the limit of 31"},
      {Tree{7, 0, 0, 0, 1}, {}, {}, "B-tree v2 record size is 0"},
      {Tree{10, 7, 0, 0, 1}, {}, {}, "B-tree v2 chunk record size 7 is too small for its fields"},
      {Tree{11, 28, 0, 0, 1}, {4, 4}, {}, "B-tree v2 filtered chunk record size 28 is too small for its fields"},
      {Tree{10, 24, 0, 0, 1}, {4, 4}, ChunkRange{{0}, {0}}, "chunk range has 1 and 1 bounds for 2 chunk offsets"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records(any, c.tree, c.chunk_dims, c.range).error(), Hdf5Error::invalid_data(c.text));
  }
}

}  // namespace
}  // namespace velmor::hdf5
