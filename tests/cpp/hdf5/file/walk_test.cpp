/*
 * Walks whole HDF5 files and compares the objects found with a listing of what libhdf5 reports for
 * the same files. The listing is read from a table into one record per object path, and the
 * walker's result is turned into a map by path so that the two can be matched. Further tests read
 * attribute values from a deep fractal heap, expect a filtered heap to be refused, and damage
 * copies of the files, once with a precise cycle in a B-tree and once with scattered bit flips.
 */
#include "velmor/hdf5/file/walk.hpp"

#include <gtest/gtest.h>

#include "../test_print.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "../h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/dense_storage.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/index/fractal_heap.hpp"
#include "velmor/hdf5/object_header.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Hdf5Error::Kind;

// Gathers all listing rows of one object. An empty index means that no chunk list is expected from
// the walker. Each entry of chunks holds offsets, address, size and filter mask as text, in that
// order.
struct ExpectedObject {
  std::string kind;
  std::uint64_t address = 0;
  std::vector<std::string> links;
  std::vector<std::string> attributes;
  std::string index;  // "v1" or "v2" for B-tree-indexed datasets
  std::vector<std::vector<std::string>> chunks;
};

// What libhdf5 reports about one file, by object path.
std::map<std::string, ExpectedObject> expected_listing(const std::string& file) {
  std::map<std::string, ExpectedObject> out;
  for (const auto& row : testing::read_tsv(testing::corpus_dir() / "listing.tsv")) {
    // The columns are row type, file and object path, then fields that depend on the type. Rows
    // with fewer than four columns are passed over, since every type reads at least row[3].
    if (row.size() < 4 || row[1] != file) continue;
    // Creates the record at the first row that names the path, so the rows of an object may come
    // in any order.
    ExpectedObject& object = out[row[2]];
    if (row[0] == "object") {
      object.kind = row[3];
      object.address = std::stoull(row[4]);
    } else if (row[0] == "link") {
      object.links.push_back(row[3]);
    } else if (row[0] == "attr") {
      object.attributes.push_back(row[3]);
    } else if (row[0] == "index") {
      object.index = row[3];
    } else if (row[0] == "chunk") {
      object.chunks.push_back({row[3], row[4], row[5], row[6]});
    }
  }
  return out;
}

// Gives the form of the listing's offsets column: {3, 0} becomes "3,0", and an empty list an empty
// string.
std::string join(const std::vector<std::uint64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out;
}

// Lowercase and without padding, so 4096 becomes 0x1000; the expected cycle errors write the node
// address this way.
std::string hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Returns the first message of type T in header order, or null if there is none. The pointer leads
// into the header, so the caller has to keep the header alive while using it.
template <class T>
const T* find_message(const ObjectHeader& header) {
  for (const auto& m : header.messages) {
    if (const T* found = m.get_if<T>()) return found;
  }
  return nullptr;
}

std::map<std::string, WalkedObject> by_path(std::vector<WalkedObject> objects) {
  std::map<std::string, WalkedObject> out;
  for (auto& object : objects) {
    // Copied because the object is moved into the map by the next statement, which still needs the
    // path as key and for its failure text.
    const std::string path = object.path;
    EXPECT_TRUE(out.emplace(path, std::move(object)).second) << "listed twice: " << path;
  }
  return out;
}

// Words other than "bytes" and "path" select the memory map. A failed mapping is wrapped as an I/O
// error, so callers deal with one error type for all three ways.
std::expected<Hdf5File, Hdf5Error> open_by(const std::string& how, const std::filesystem::path& file) {
  if (how == "bytes") return open_hdf5_bytes(testing::read_bytes_file(file));
  if (how == "path") return open_hdf5_path(file.string());
  auto map = core::MemoryMap::open(file.string());
  if (!map) return std::unexpected(Hdf5Error::io(map.error()));
  return open_hdf5_mmap(*map);
}

// A named datatype (h5py's f["committed_type"] = np.dtype(...)) is walked as what it is, with
// its attributes, and never as a group or a dataset.
TEST(Walk, NamedDatatypesAreNeitherGroupsNorDatasets) {
  for (const char* name : {"named_types_earliest.h5", "named_types_latest.h5"}) {
    SCOPED_TRACE(name);
    auto file = open_hdf5_path((testing::edge_cases_dir() / name).string());
    ASSERT_TRUE(file.has_value()) << file.error().message();
    auto walked = walk_file(*file);
    ASSERT_TRUE(walked.has_value()) << walked.error().message();
    const auto objects = by_path(std::move(*walked));
    ASSERT_TRUE(objects.contains("/committed_type"));
    const WalkedObject& type = objects.at("/committed_type");
    EXPECT_TRUE(type.is_named_datatype);
    EXPECT_FALSE(type.is_group);
    EXPECT_TRUE(type.links.empty());
    EXPECT_EQ(type.attributes, std::vector<std::string>{"note"});
    // No value at all, which differs from an empty list: the walker has no chunk index to report
    // for this object.
    EXPECT_FALSE(type.chunks.has_value());
    for (const char* other : {"/", "/group", "/typed", "/values"}) {
      ASSERT_TRUE(objects.contains(other)) << other;
      EXPECT_FALSE(objects.at(other).is_named_datatype) << other;
    }
    EXPECT_TRUE(objects.at("/group").is_group);
    EXPECT_FALSE(objects.at("/typed").is_group);
  }
}

TEST(Walk, LinksAttributesAndChunksMatchLibhdf5) {
  // The first file covers symbol tables and version 1 B-trees, the second dense groups and version
  // 2 B-trees. The three ways of opening show that the listing does not depend on the kind of
  // storage.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"btrees_earliest.h5", "bytes"}, {"btrees_latest.h5", "mmap"}, {"btrees_latest.h5", "path"}};
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name + " over " + how);
    const auto expected = expected_listing(name);
    // An unknown file name gives an empty map, so a missing listing is reported here and not as a
    // wrong count.
    ASSERT_FALSE(expected.empty());
    auto file = open_by(how, testing::corpus_dir() / name);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    auto walked = walk_file(*file);
    ASSERT_TRUE(walked.has_value()) << walked.error().message();
    const auto objects = by_path(std::move(*walked));
    // Paths are unique in both maps, so equal sizes and the lookup of each expected path below
    // also rule out extra objects.
    ASSERT_EQ(objects.size(), expected.size());
    for (const auto& [path, want] : expected) {
      SCOPED_TRACE(path);
      auto it = objects.find(path);
      ASSERT_NE(it, objects.end());
      const WalkedObject& got = it->second;
      EXPECT_EQ(got.is_group ? "group" : "dataset", want.kind);
      EXPECT_EQ(got.address, want.address);
      // A symbol table lists its links in name order, as libhdf5 does; a dense group in the
      // order of its name hashes.
      if (name == "btrees_earliest.h5") {
        EXPECT_EQ(got.links, want.links);
      } else {
        EXPECT_EQ(sorted(got.links), sorted(want.links));
      }
      EXPECT_EQ(sorted(got.attributes), sorted(want.attributes));
      if (want.index.empty()) {
        EXPECT_FALSE(got.chunks.has_value());
        continue;
      }
      ASSERT_TRUE(got.chunks.has_value());
      auto header = cached_object_header(*file, got.address);
      ASSERT_TRUE(header.has_value());
      const auto* layout = find_message<DataLayout>(**header)->get_if<DataLayout::Chunked>();
      ASSERT_NE(layout, nullptr);
      // Both lines run for each indexed dataset, so the layout must have the index named in the
      // listing and must not have the other one.
      EXPECT_EQ(layout->indexing.get_if<ChunkIndexing::BTreeV1>() != nullptr, want.index == "v1");
      EXPECT_EQ(layout->indexing.get_if<ChunkIndexing::BTreeV2>() != nullptr, want.index == "v2");
      // Unfiltered chunks of a version 2 B-tree carry no size.
      const bool sized = want.index == "v1" || find_message<FilterPipeline>(**header) != nullptr;
      std::vector<std::vector<std::string>> chunks;
      for (const ChunkLocation& c : *got.chunks) {
        chunks.push_back(
            {join(c.offsets), std::to_string(c.address), std::to_string(c.size), std::to_string(c.filter_mask)});
      }
      auto want_chunks = want.chunks;
      if (!sized) {
        // Column 2 is the size. The walker gives 0 for these chunks, so the expected rows are
        // changed to match.
        for (auto& row : want_chunks) row[2] = "0";
      }
      // Rows are sorted as text, which puts "10,0" before "2,0". That does not matter, because
      // both sides get the same order; the order in which the walker lists chunks is not checked.
      std::sort(want_chunks.begin(), want_chunks.end());
      std::sort(chunks.begin(), chunks.end());
      EXPECT_EQ(chunks, want_chunks);
    }
  }
}

TEST(Walk, DenseAttributesInNestedHeapBlocksKeepTheirValues) {
  // 200 attributes of 4000 bytes pass the heap's direct blocks of the root indirect block, so
  // most of them live in direct blocks of child indirect blocks.
  auto file = open_hdf5_path((testing::corpus_dir() / "btrees_latest.h5").string());
  ASSERT_TRUE(file.has_value());
  const auto expected = expected_listing("btrees_latest.h5");
  auto header = cached_object_header(*file, expected.at("/big_attrs").address);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  const auto* info = find_message<AttributeInfo>(**header);
  ASSERT_NE(info, nullptr);
  auto heap = open_fractal_heap(file->storage(), info->fractal_heap_address, 8, 8);
  ASSERT_TRUE(heap.has_value()) << heap.error().message();
  // Zero rows would mean that the heap's root is a single direct block, with no indirect blocks to
  // descend into.
  EXPECT_GT(heap->current_root_rows, 0);
  // Tests the file rather than the reader: the heap must be larger than four full rows of the
  // largest direct blocks, or the values below could be read without entering a child indirect
  // block.
  EXPECT_GT(heap->managed_space, 4 * heap->max_direct_block_size * heap->table_width);

  auto attributes = collect_attribute_messages((*header)->messages, file->storage(), 8, 8);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
  ASSERT_EQ(attributes->size(), 200u);
  for (const AttributeMessage& a : *attributes) {
    SCOPED_TRACE(a.name);
    // The number after the first three characters of the name is where the data starts counting.
    // The data is 1000 little-endian 32-bit integers, so for number 7 the element 333, at byte
    // 1332, holds 340.
    const int base = std::stoi(a.name.substr(3));
    ASSERT_EQ(a.data.size(), 4000u);
    // Samples the elements 0, 333, 666 and 999, so both ends of each value are covered.
    for (int i = 0; i < 1000; i += 333) EXPECT_EQ(static_cast<int>(testing::get_le32(a.data, 4 * i)), base + i);
  }
}

TEST(Walk, FilteredFractalHeapIsRefused) {
  const auto expected = expected_listing("filtered_heap.h5");
  // No rows for this file means that it was not produced, which skips the test instead of failing
  // it.
  if (expected.empty()) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  auto file = open_hdf5_path((testing::corpus_dir() / "filtered_heap.h5").string());
  ASSERT_TRUE(file.has_value());
  auto header = cached_object_header(*file, expected.at("/packed").address);
  ASSERT_TRUE(header.has_value());
  const auto* info = find_message<LinkInfo>(**header);
  ASSERT_NE(info, nullptr);
  auto heap = open_fractal_heap(file->storage(), info->fractal_heap_address, 8, 8);
  ASSERT_TRUE(heap.has_value()) << heap.error().message();
  // Opening the heap succeeds although it has filters; the refusal comes later, when the walk
  // needs the links stored in it.
  EXPECT_GT(heap->io_filters_length, 0);
  auto walked = walk_file(*file);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), Hdf5Error::other("fractal heap I/O filters not yet supported"));
}

// Damaged copies: the first child pointer of a B-tree's root (an internal node) is made to
// point at the root itself.
struct Cycle {
  // Both fields are looked up in the listing, so the file and the path must appear there.
  std::string file;
  std::string path;
};

// Puts the lowest byte first: 34 12 00 00 gives 0x1234. Each byte is widened before the shift,
// because shifting an int by 32 or more is undefined. At most 8 bytes fit the result.
std::uint64_t read_le(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// The root of the object's link-name index or chunk index, and the bytes with the cycle.
std::pair<std::uint64_t, Bytes> with_cycle(const Cycle& c) {
  // Addresses from the file are used below as indexes into these bytes, which requires a file
  // without a user block.
  Bytes bytes = testing::read_bytes_file(testing::corpus_dir() / c.file);
  auto file = open_hdf5_bytes(bytes);
  EXPECT_TRUE(file.has_value());
  auto header = cached_object_header(*file, expected_listing(c.file).at(c.path).address);
  EXPECT_TRUE(header.has_value());
  // One of the two addresses is set below, and v1_root being nonzero selects the version 1 branch.
  // v1_key is the size in bytes of one key in that tree.
  std::uint64_t v1_root = 0, v1_key = 0, v2_header = 0;
  if (const auto* table = find_message<SymbolTableMessage>(**header)) {
    v1_root = table->btree_address;
    // The key of a group node is a single 8-byte offset into the local heap.
    v1_key = 8;
  } else if (const auto* info = find_message<LinkInfo>(**header)) {
    v2_header = info->name_index_address;
  } else {
    const auto* layout = find_message<DataLayout>(**header)->get_if<DataLayout::Chunked>();
    if (layout->indexing.get_if<ChunkIndexing::BTreeV1>()) {
      v1_root = layout->address;
      // A chunk key holds two 4-byte fields, then an 8-byte offset for each dimension and one
      // more: with two entries in dims that is 8 + 8 * 3 = 32 bytes.
      v1_key = 8 + 8 * (layout->dims.size() + 1);
    } else {
      v2_header = layout->address;
    }
  }
  if (v1_root != 0) {
    // Byte 5 of a version 1 node is its level. At level 0 the pointers lead to data and not to
    // further nodes, so no cycle could be made.
    EXPECT_GE(bytes[v1_root + 5], 1) << "the root must be an internal node";
    // The node starts with 24 bytes of header and the first key, so in a group the first child
    // pointer lies 32 bytes past the root. These nodes carry no checksum, so one write is enough.
    testing::put_le(bytes, v1_root + 24 + v1_key, v1_root, 8);
    return {v1_root, bytes};
  }
  auto tree = open_btree_v2(file->storage(), v2_header, 8, 8);
  EXPECT_TRUE(tree.has_value());
  EXPECT_GE(tree->depth, 1) << "the root must be an internal node";
  const std::uint64_t root = tree->root_address;
  // A version 2 internal node has a 6-byte prefix, its records and then the child pointers. Ten
  // records of 11 bytes would put the first pointer at 6 + 110 = 116 bytes past the root.
  const std::size_t first_child = root + 6 + std::size_t{tree->root_record_count} * tree->record_size;
  const auto widths = btree_v2_pointer_widths(tree->node_size, tree->record_size, 8, tree->depth);
  // There is one child more than there are records. Each pointer is an 8-byte address with counts
  // after it, and their widths depend on the depth; the checksum follows the last pointer.
  const std::size_t end =
      first_child + (tree->root_record_count + 1) * (8 + widths.record_count + widths.total_records);
  // Runs before the damage: the stored checksum matches only if the layout worked out above is
  // right.
  EXPECT_EQ(read_le(bytes, end, 4), jenkins_lookup3(std::span(bytes).subspan(root, end - root)));
  testing::put_le(bytes, first_child, root, 8);
  // Must follow the write of the pointer. With the old checksum the node would be refused as
  // corrupt before the walk could run into the cycle.
  testing::put_le(bytes, end, jenkins_lookup3(std::span(bytes).subspan(root, end - root)), 4);
  return {root, bytes};
}

TEST(Walk, BTreeCyclesAreInvalidData) {
  const std::vector<std::pair<Cycle, std::string>> cases = {
      {{"btrees_earliest.h5", "/many"}, "v1 B-tree node at {} overlaps a node already read (a cycle?)"},
      {{"btrees_earliest.h5", "/chunked"}, "v1 B-tree node at {} overlaps a node already read (a cycle?)"},
      {{"btrees_latest.h5", "/many"}, "B-tree v2 node at {} overlaps a node already read (a cycle?)"},
      {{"btrees_latest.h5", "/grid"}, "B-tree v2 node at {} overlaps a node already read (a cycle?)"},
  };
  for (const auto& [cycle, text] : cases) {
    SCOPED_TRACE(cycle.file + " " + cycle.path);
    auto [root, bytes] = with_cycle(cycle);
    auto walked = walk_hdf5_bytes(bytes);
    ASSERT_FALSE(walked.has_value());
    std::string message = text;
    // Each text must contain {}, because replace throws when find comes back without a position.
    // The address is filled in here since it is known only once the file has been read.
    message.replace(message.find("{}"), 2, hex(root));
    EXPECT_EQ(walked.error(), Hdf5Error::invalid_data(message));
  }
}

TEST(Walk, DamagedBytesGiveAnErrorOrAListing) {
  // Bytes flipped all over the files' structures: every walk ends, with a listing or an error.
  for (const std::string name : {"btrees_earliest.h5", "btrees_latest.h5"}) {
    const Bytes bytes = testing::read_bytes_file(testing::corpus_dir() / name);
    // The fixed start value makes every run damage the same bits, so a failure can be repeated.
    // The unsigned arithmetic below wraps by definition.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    int failures = 0;
    for (int i = 0; i < 150; ++i) {
      Bytes damaged = bytes;
      for (int k = 0; k < 4; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Flips one bit of a byte in the first quarter of the file. Byte and bit are picked from
        // shifted state, because the lowest bits of such a generator repeat after short periods.
        damaged[(state >> 17) % (damaged.size() / 4)] ^= static_cast<std::uint8_t>(1u << ((state >> 9) % 8));
      }
      if (!walk_hdf5_bytes(damaged).has_value()) ++failures;
    }
    // At least one copy must be refused, which shows that the flips reach bytes the walk depends
    // on. Not every copy has to fail, as a flip may land where the walk does not look.
    EXPECT_GT(failures, 0) << name;
  }
}

}  // namespace
}  // namespace velmor::hdf5
