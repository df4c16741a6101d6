#include "velmor/hdf5/heaps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_print.hpp"

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "h5py_fixtures.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;

using testing::append_le;
void append_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

TEST(SymbolTable, RootGroupMembersMatchLibhdf5) {
  std::map<std::string, std::map<std::string, std::uint64_t>> expected_members;
  std::map<std::string, std::vector<std::uint64_t>> nodes;
  for (const auto& row : testing::generated_tsv("symbols.tsv")) {
    if (row[1] == "node") nodes[row[0]].push_back(std::stoull(row[2]));
    if (row[1] == "member") expected_members[row[0]][row[2]] = std::stoull(row[3]);
  }
  ASSERT_EQ(nodes.size(), 2u);
  for (const auto& [name, node_addrs] : nodes) {
    SCOPED_TRACE(name);
    auto raw = testing::generated_storage(name);
    auto sb = parse_superblock(raw);
    ASSERT_TRUE(sb.has_value());
    auto storage = storage_from_base(raw, sb->superblock_offset);
    const SymbolTableEntry& root = *sb->root_symbol_table_entry;
    auto heap = read_local_heap(*storage, *root.local_heap_address, sb->size_of_offsets, sb->size_of_lengths);
    ASSERT_TRUE(heap.has_value()) << heap.error().message();
    EXPECT_EQ(*local_heap_string(*heap, 0, *storage), "");

    std::map<std::string, std::uint64_t> found;
    for (std::uint64_t addr : node_addrs) {
      auto buf = storage->read_range(addr, storage->len() - addr);
      ASSERT_TRUE(buf.has_value());
      ByteCursor cur(buf->bytes());
      auto entries = parse_symbol_table_node(cur, sb->size_of_offsets);
      ASSERT_TRUE(entries.has_value()) << entries.error().message();
      for (const SymbolTableEntry& e : *entries) {
        auto member = local_heap_string(*heap, e.link_name_offset, *storage);
        ASSERT_TRUE(member.has_value()) << member.error().message();
        found[*member] = e.object_header_address;
        // Subgroups cache their B-tree and heap; datasets cache nothing.
        EXPECT_EQ(e.cache_type == 1, member->size() == 9 && std::stoi(member->substr(7)) % 3 == 0) << *member;
        EXPECT_EQ(e.btree_address.has_value(), e.cache_type == 1);
      }
    }
    EXPECT_EQ(found, expected_members[name]);
  }
}

TEST(LocalHeap, HeaderAndStringErrors) {
  // A heap whose data segment (16 bytes at address 32) holds "ab", "", and an unterminated tail.
  Bytes file;
  append_text(file, "HEAP");
  file.insert(file.end(), {0, 0, 0, 0});
  append_le(file, 16, 8);  // data segment size
  append_le(file, 99, 8);  // free list offset
  append_le(file, 32, 8);  // data segment address
  file.resize(32, 0);
  file.insert(file.end(), {'a', 'b', 0, 0, 0xC3, 0x28, 0, 'x', 'y', 'z', 'z', 'z', 'z', 'z', 'z', 'z'});
  BytesStorage storage(file);
  auto heap = read_local_heap(storage, 0, 8, 8);
  ASSERT_TRUE(heap.has_value());
  EXPECT_EQ(*heap, (LocalHeap{16, 99, 32}));
  EXPECT_EQ(*local_heap_string(*heap, 0, storage), "ab");
  EXPECT_EQ(*local_heap_string(*heap, 1, storage), "b");
  EXPECT_EQ(*local_heap_string(*heap, 3, storage), "");
  EXPECT_EQ(local_heap_string(*heap, 4, storage).error().message(),
            "invalid data: invalid UTF-8 in local heap string: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(local_heap_string(*heap, 7, storage).error().message(),
            "invalid data: local heap string missing null terminator");
  EXPECT_EQ(local_heap_string(*heap, 16, storage).error(), Hdf5Error::offset_out_of_bounds(16));
  LocalHeap wrapping{UINT64_MAX, 0, UINT64_MAX - 4};
  EXPECT_EQ(local_heap_string(wrapping, 5, storage).error(), Hdf5Error::offset_out_of_bounds(5));
  LocalHeap beyond{1000, 0, 32};  // segment claimed past the end of the storage
  EXPECT_EQ(local_heap_string(beyond, 0, storage).error().kind(), Kind::UnexpectedEof);

  Bytes v1 = file;
  v1[4] = 1;
  EXPECT_EQ(read_local_heap(BytesStorage(v1), 0, 8, 8).error(), Hdf5Error::of(Kind::UnsupportedLocalHeapVersion, 1));
  Bytes sig = file;
  sig[0] = 'X';
  EXPECT_EQ(read_local_heap(BytesStorage(sig), 0, 8, 8).error(), Hdf5Error::of(Kind::InvalidLocalHeapSignature));
  EXPECT_EQ(read_local_heap(BytesStorage(file), 0, 8, 3).error(), Hdf5Error::of(Kind::UnsupportedLengthSize, 3));
}

TEST(GlobalHeap, CollectionsWrittenByLibhdf5HoldTheVariableLengthData) {
  std::vector<std::uint64_t> collections;
  std::multiset<Bytes> expected;
  for (const auto& row : testing::generated_tsv("gheap.tsv")) {
    if (row[1] == "collection") collections.push_back(std::stoull(row[2]));
    if (row[1] == "object") expected.insert(testing::from_hex(row[2]));
  }
  ASSERT_FALSE(collections.empty());
  auto storage = testing::generated_storage("gheap.h5");
  std::multiset<Bytes> found;
  for (std::uint64_t addr : collections) {
    auto objects = read_global_heap_object(*storage, addr, 8);
    ASSERT_TRUE(objects.has_value()) << objects.error().message();
    std::set<std::uint16_t> indices;
    for (const GlobalHeapObject& o : *objects) {
      EXPECT_TRUE(indices.insert(o.index).second) << "duplicate index " << o.index;
      found.insert(o.data);
    }
  }
  EXPECT_EQ(found, expected);
}

// A collection with 8-byte lengths: objects (index, size) in order, then `tail` raw bytes.
Bytes collection(const std::vector<std::pair<std::uint16_t, std::size_t>>& objects, const Bytes& tail,
                 std::optional<std::uint64_t> declared_size = std::nullopt) {
  Bytes b;
  append_text(b, "GCOL");
  b.insert(b.end(), {1, 0, 0, 0});
  append_le(b, 0, 8);
  for (auto [index, size] : objects) {
    append_le(b, index, 2);
    append_le(b, index * 10, 2);
    append_le(b, 0, 4);
    append_le(b, size, 8);
    for (std::size_t i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(index * 16 + i));
    while (b.size() % 8 != 0) b.push_back(0xEE);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  std::uint64_t size = declared_size.value_or(b.size());
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

TEST(GlobalHeap, ObjectsPaddingAndEndOfCollection) {
  // Index 0 ends the list: what follows is never read.
  Bytes b = collection({{1, 5}, {2, 8}},
                       {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  auto objects = read_global_heap_object(BytesStorage(b), 0, 8);
  ASSERT_TRUE(objects.has_value()) << objects.error().message();
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0], (GlobalHeapObject{1, 10, {16, 17, 18, 19, 20}}));
  EXPECT_EQ((*objects)[1].index, 2);
  EXPECT_EQ((*objects)[1].data.front(), 32);  // 3 padding bytes skipped after the 5-byte object

  // Fewer than 8 + size-of-lengths bytes left: the list ends without reading an index.
  Bytes tail = collection({{1, 8}}, Bytes(15, 0x77));
  EXPECT_EQ(read_global_heap_object(BytesStorage(tail), 0, 8)->size(), 1u);

  // An object that runs past the collection.
  Bytes over = collection({{1, 8}}, {});
  for (int i = 0; i < 8; ++i) over[24 + i] = static_cast<std::uint8_t>(std::uint64_t{20} >> (8 * i));
  EXPECT_EQ(read_global_heap_object(BytesStorage(over), 0, 8).error(), Hdf5Error::unexpected_eof(32, 20, 8));

  // Padding is skipped only when it lies inside the collection.
  Bytes unpadded = collection({{1, 5}}, {});
  unpadded.resize(unpadded.size() - 3);
  for (int i = 0; i < 8; ++i) unpadded[8 + i] = static_cast<std::uint8_t>(unpadded.size() >> (8 * i));
  EXPECT_EQ(read_global_heap_object(BytesStorage(unpadded), 0, 8)->size(), 1u);

  Bytes v2 = collection({}, {});
  v2[4] = 2;
  EXPECT_EQ(read_global_heap_object(BytesStorage(v2), 0, 8).error(),
            Hdf5Error::of(Kind::UnsupportedGlobalHeapVersion, 2));
  Bytes sig = collection({}, {});
  sig[3] = 'X';
  EXPECT_EQ(read_global_heap_object(BytesStorage(sig), 0, 8).error(), Hdf5Error::of(Kind::InvalidGlobalHeapSignature));
  // A collection size beyond the storage is refused before anything is allocated.
  Bytes huge = collection({{1, 8}}, {}, UINT64_MAX / 2);
  EXPECT_EQ(read_global_heap_object(BytesStorage(huge), 0, 8).error().kind(), Kind::UnexpectedEof);
}

TEST(GlobalHeap, IndexedCollectionFindsTheFirstObjectOfAnIndex) {
  Bytes b = collection({{3, 4}, {1, 2}, {3, 6}, {9, 1}}, {});
  auto objects = read_global_heap_object(BytesStorage(b), 0, 8);
  ASSERT_TRUE(objects.has_value()) << objects.error().message();
  const GlobalHeapCollection indexed(*objects);
  EXPECT_EQ(indexed.objects(), *objects);
  EXPECT_EQ(indexed.data_bytes(), 13u);
  ASSERT_NE(indexed.find(3), nullptr);
  EXPECT_EQ(indexed.find(3)->data.size(), 4u);  // the first of the two objects with index 3
  EXPECT_EQ(indexed.find(1)->data, (Bytes{16, 17}));
  EXPECT_EQ(indexed.find(9)->data.size(), 1u);
  for (std::uint16_t missing : {0, 2, 10, 0xFFFF}) EXPECT_EQ(indexed.find(missing), nullptr) << missing;
}

// Every collection is read once per open file, however many references name it; a failed read
// is answered from the cache too.
TEST(GlobalHeap, OpenFileReadsEachCollectionOnce) {
  std::vector<std::uint64_t> collections;
  for (const auto& row : testing::generated_tsv("gheap.tsv")) {
    if (row[1] == "collection") collections.push_back(std::stoull(row[2]));
  }
  ASSERT_FALSE(collections.empty());
  auto file = open_hdf5_bytes(testing::generated_bytes("gheap.h5"));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto storage = testing::generated_storage("gheap.h5");
  for (std::uint64_t addr : collections) {
    auto first = cached_global_heap_collection(*file, addr);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ((*first)->objects(), read_global_heap_object(*storage, addr, 8).value());
    EXPECT_EQ(cached_global_heap_collection(*file, addr).value(), *first);  // the same shared collection
  }
  EXPECT_EQ(file->cached_global_heap_count(), collections.size());
  // The superblock is no collection.
  const Hdf5Error refused = Hdf5Error::of(Kind::InvalidGlobalHeapSignature);
  EXPECT_EQ(cached_global_heap_collection(*file, 0).error(), refused);
  EXPECT_EQ(cached_global_heap_collection(*file, 0).error(), refused);
  EXPECT_EQ(file->cached_global_heap_count(), collections.size() + 1);
}

// The cache's budget follows the file: with no bytes of its own given, a file of 155 kB whose
// collections hold 3,000 strings and the 100 string attributes keeps every collection, so the
// attributes read as h5py reads them and reading them again reads nothing more of the file.
TEST(GlobalHeap, CollectionsAreKeptWithinABudgetTheFileSets) {
  const auto path = testing::heap_objects_dir() / "vlen_attrs.h5";
  std::vector<std::string> h5py;
  {
    std::ifstream in(testing::heap_objects_dir() / "vlen_attrs.txt");
    for (std::string line; std::getline(in, line);) h5py.push_back(line);
  }
  ASSERT_EQ(h5py.size(), 100u);
  auto storage = std::make_shared<testing::CountingStorage>(testing::read_bytes_file(path));
  OpenOptions options;
  options.global_heap_cache_bytes = 0;
  auto file = open_file_object(storage, options);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto root = root_group(*file);
  ASSERT_TRUE(root.has_value()) << root.error().message();
  auto read_all = [&] {
    for (std::size_t i = 0; i < h5py.size(); ++i) {
      const std::string name = fmt::format("a{:03d}", i);
      auto attribute = group_attribute(*root, name);
      ASSERT_TRUE(attribute.has_value()) << name << ": " << attribute.error().message();
      ASSERT_EQ(attribute_string(*attribute).value(), h5py[i]) << name;
    }
  };
  read_all();
  const std::size_t collections = file->cached_global_heap_count();
  EXPECT_GE(collections, 1u);
  const int reads = storage->reads;
  read_all();
  read_all();
  EXPECT_EQ(storage->reads, reads);
  EXPECT_EQ(file->cached_global_heap_count(), collections);
}

// 200 collections nested in one another after the file h5py wrote, each holding the next: no
// writer makes them, and no budget holds them all, so asking for each in turn would parse them
// again and again. The bytes parsed over the open are bounded by the file, and a collection
// past that is refused.
TEST(GlobalHeap, CollectionsThatOverlapAreParsedWithinABoundOfTheFile) {
  Bytes bytes = testing::generated_bytes("gheap.h5");
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  const std::uint64_t start = bytes.size(), nested = 200, tail = 64 << 10;
  const std::uint64_t end = start + 32 * nested + tail;
  std::vector<std::uint64_t> addresses;
  for (std::uint64_t i = 0; i < nested; ++i) {
    const std::uint64_t at = start + 32 * i;
    addresses.push_back(at);
    append_text(bytes, "GCOL");
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    append_le(bytes, end - at, 8);
    append_le(bytes, 1, 2);  // one object, holding the rest of the collection
    append_le(bytes, 0, 6);
    append_le(bytes, end - at - 32, 8);
  }
  bytes.resize(end, 0x33);
  auto storage = std::make_shared<testing::LargeReadCounter>(bytes, tail);
  OpenOptions options;
  options.global_heap_cache_bytes = 0;
  auto file = open_file_object(storage, options);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto first = cached_global_heap_collection(*file, addresses[0]);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ((*first)->objects().size(), 1u);
  EXPECT_EQ((*first)->objects()[0].data.size(), end - start - 32);
  std::optional<Hdf5Error> refused;
  for (int round = 0; round < 2 && !refused; ++round) {
    for (std::uint64_t address : addresses) {
      auto collection = cached_global_heap_collection(*file, address);
      if (!collection) {
        refused = collection.error();
        break;
      }
    }
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind(), Kind::InvalidData);
  EXPECT_NE(refused->message().find("they overlap"), std::string::npos) << refused->message();
  // Sixteen times the file and the budget of four times it, in parses of at least 64 KiB.
  EXPECT_LE(storage->large_reads, static_cast<int>((16 + 4) * bytes.size() / tail) + 2);
}

TEST(SymbolTable, EntryScratchPadAndNodeHeader) {
  Bytes entry;
  append_le(entry, 8, 8);
  append_le(entry, 0x1234, 8);
  append_le(entry, 1, 4);
  append_le(entry, 0, 4);
  append_le(entry, 0xAAAA, 8);
  append_le(entry, 0xBBBB, 8);
  ByteCursor c1(entry);
  auto e1 = parse_symbol_table_entry(c1, 8);
  ASSERT_TRUE(e1.has_value());
  EXPECT_EQ(e1->link_name_offset, 8u);
  EXPECT_EQ(e1->object_header_address, 0x1234u);
  EXPECT_EQ(e1->btree_address, std::optional<std::uint64_t>(0xAAAA));
  EXPECT_EQ(e1->local_heap_address, std::optional<std::uint64_t>(0xBBBB));
  EXPECT_EQ(c1.pos(), 40u);

  Bytes other = entry;
  other[16] = 2;
  ByteCursor c2(other);
  auto e2 = parse_symbol_table_entry(c2, 8);
  EXPECT_EQ(e2->cache_type, 2u);
  EXPECT_FALSE(e2->btree_address.has_value());
  EXPECT_FALSE(e2->local_heap_address.has_value());
  EXPECT_EQ(e2->scratch_pad[0], 0xAA);

  Bytes node;
  append_text(node, "SNOD");
  node.insert(node.end(), {1, 0, 0, 0});
  ByteCursor empty(node);
  EXPECT_TRUE(parse_symbol_table_node(empty, 8)->empty());
  node[6] = 2;  // two symbols claimed, one present
  node.insert(node.end(), entry.begin(), entry.end());
  ByteCursor short_node(node);
  EXPECT_EQ(parse_symbol_table_node(short_node, 8).error(), Hdf5Error::unexpected_eof(48, 8, 0));
  node[4] = 2;
  ByteCursor v2(node);
  EXPECT_EQ(parse_symbol_table_node(v2, 8).error(), Hdf5Error::of(Kind::UnsupportedSymbolTableNodeVersion, 2));
  node[0] = 'X';
  ByteCursor bad(node);
  EXPECT_EQ(parse_symbol_table_node(bad, 8).error(), Hdf5Error::of(Kind::InvalidSymbolTableNodeSignature));
}

}  // namespace
}  // namespace velmor::hdf5
