#include "velmor/hdf5/dense_storage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_print.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "../memory_allowance.hpp"
#include "h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/file/walk.hpp"
#include "velmor/hdf5/index/btree_v1.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/index/fractal_heap.hpp"
#include "velmor/hdf5/object_header.hpp"
#include "velmor/hdf5/objects/group.hpp"

namespace velmor::hdf5 {
namespace {

constexpr std::uint64_t kUndefined = UINT64_MAX;

struct Opened {
  Hdf5File file;
  std::vector<HeaderMessage> messages;
};

// The file and the header messages of the object at `path`.
Opened open_object(const std::string& name, const std::string& path) {
  auto file = open_hdf5_path((testing::corpus_dir() / name).string());
  EXPECT_TRUE(file.has_value());
  auto objects = walk_file(*file);
  EXPECT_TRUE(objects.has_value());
  auto it = std::find_if(objects->begin(), objects->end(), [&](const WalkedObject& o) { return o.path == path; });
  EXPECT_NE(it, objects->end());
  auto header = cached_object_header(*file, it->address);
  EXPECT_TRUE(header.has_value());
  return {*file, (*header)->messages};
}

std::vector<std::string> names(const std::vector<AttributeMessage>& attributes) {
  std::vector<std::string> out;
  for (const auto& a : attributes) out.push_back(a.name);
  return out;
}

AttributeInfo& attribute_info(std::vector<HeaderMessage>& messages) {
  for (auto& m : messages) {
    if (auto* info = std::get_if<AttributeInfo>(&m.value)) return *info;
  }
  throw std::runtime_error("no attribute info message");
}

TEST(DenseStorage, AttributesThroughEitherIndex) {
  auto [file, messages] = open_object("btrees_latest.h5", "/ordered");
  const auto collect = [&](const std::vector<HeaderMessage>& m) {
    auto got = collect_attribute_messages(m, file.storage(), 8, 8);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got ? names(*got) : std::vector<std::string>{};
  };
  auto by_name = collect(messages);
  ASSERT_EQ(by_name.size(), 40u);

  // Without the name index the creation-order index serves, in creation order; so it does
  // when the name index is damaged.
  std::vector<std::string> created;
  for (int i = 39; i >= 0; --i) created.push_back(fmt::format("o{:02d}", i));
  auto no_name_index = messages;
  attribute_info(no_name_index).name_index_address = kUndefined;
  EXPECT_EQ(collect(no_name_index), created);
  auto damaged_name_index = messages;
  attribute_info(damaged_name_index).name_index_address = 0;
  EXPECT_EQ(collect(damaged_name_index), created);

  // No usable index: only the compact attributes, which always come first.
  auto no_index = messages;
  attribute_info(no_index).name_index_address = kUndefined;
  attribute_info(no_index).creation_order_index_address = kUndefined;
  AttributeMessage compact;
  compact.name = "compact";
  no_index.insert(no_index.begin(), HeaderMessage{12, compact});
  EXPECT_EQ(collect(no_index), std::vector<std::string>{"compact"});
  auto mixed = messages;
  mixed.insert(mixed.begin(), HeaderMessage{12, compact});
  auto both = collect(mixed);
  ASSERT_EQ(both.size(), 41u);
  EXPECT_EQ(both[0], "compact");
  EXPECT_TRUE(std::equal(by_name.begin(), by_name.end(), both.begin() + 1));

  // An undefined heap means no dense attributes; a heap that cannot be read fails.
  auto no_heap = messages;
  attribute_info(no_heap).fractal_heap_address = kUndefined;
  EXPECT_EQ(collect(no_heap), std::vector<std::string>{});
  auto bad_heap = messages;
  attribute_info(bad_heap).fractal_heap_address = 0;
  EXPECT_EQ(collect_attribute_messages(bad_heap, file.storage(), 8, 8).error(),
            Hdf5Error::of(Hdf5Error::Kind::InvalidFractalHeapSignature));
}

TEST(DenseStorage, StoredLinksKeepSoftAndExternalLinks) {
  auto [file, messages] = open_object("btrees_latest.h5", "/many");
  auto links = stored_links(messages, file.storage(), 8, 8);
  ASSERT_TRUE(links.has_value()) << links.error().message();
  ASSERT_EQ(links->size(), 302u);
  auto soft = std::find_if(links->begin(), links->end(), [](const LinkMessage& l) { return l.name == "soft"; });
  ASSERT_NE(soft, links->end());
  EXPECT_EQ(soft->target, LinkTarget(SoftLinkTarget{"/many/d001"}));
  auto external =
      std::find_if(links->begin(), links->end(), [](const LinkMessage& l) { return l.name == "elsewhere"; });
  ASSERT_NE(external, links->end());
  EXPECT_EQ(external->target, LinkTarget(ExternalLinkTarget{"other.h5", "/x"}));
}

// A group whose link heap passes through DEFLATE and whose link names (6002 bytes each) are
// too long for managed objects: every link is a filtered huge object, found through the heap's
// huge-object B-tree and inflated.
TEST(DenseStorage, FilteredHugeLinksAsH5pyListsThem) {
  const auto rows = testing::edge_case_rows("links");
  if (rows.empty()) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  auto file = open_hdf5_path((testing::edge_cases_dir() / "huge_links.h5").string());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto root = root_group(*file);
  ASSERT_TRUE(root.has_value());
  auto packed = child_group(*root, "packed");
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  const auto links = list_group_links(*packed);
  ASSERT_TRUE(links.has_value()) << links.error().message();
  ASSERT_EQ(std::to_string(links->size()), rows[0][3]);
  const auto target = child_dataset(*root, "target");
  ASSERT_TRUE(target.has_value());
  std::vector<std::string> names;
  for (const LinkEntry& link : *links) {
    EXPECT_EQ(std::to_string(link.name.size()), rows[0][4]);
    EXPECT_EQ(link.address, target->address);
    names.push_back(link.name.substr(0, 3));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.front(), "00x");
  EXPECT_EQ(names.back(), "11x");
}

using Bytes = std::vector<std::uint8_t>;

// The header messages of the object at `path` of `file`, found by walking it.
std::vector<HeaderMessage> object_messages(const Hdf5File& file, const std::string& path) {
  auto objects = walk_file(file);
  EXPECT_TRUE(objects.has_value()) << objects.error().message();
  if (!objects) return {};
  auto it = std::find_if(objects->begin(), objects->end(), [&](const WalkedObject& o) { return o.path == path; });
  EXPECT_NE(it, objects->end());
  if (it == objects->end()) return {};
  auto header = cached_object_header(file, it->address);
  EXPECT_TRUE(header.has_value());
  return header ? (*header)->messages : std::vector<HeaderMessage>{};
}

template <class T>
const T& only_message(const std::vector<HeaderMessage>& messages) {
  for (const auto& m : messages) {
    if (const T* found = m.get_if<T>()) return *found;
  }
  throw std::runtime_error("message not found");
}

// Calls `patch` on the file offset of every record of the version 2 B-tree at `address` (8-byte
// offsets and lengths), internal nodes' records too, and writes each node's checksum anew.
void patch_btree_records(Bytes& bytes, std::uint64_t address, const std::function<void(std::size_t)>& patch) {
  const auto tree = open_btree_v2(BytesStorage(bytes), address, 8, 8).value();
  const std::function<void(std::uint64_t, std::uint32_t, std::uint64_t)> visit =
      [&](std::uint64_t node, std::uint32_t depth, std::uint64_t count) {
        std::size_t end = node + 6 + count * tree.record_size;
        for (std::uint64_t i = 0; i < count; ++i) patch(node + 6 + i * tree.record_size);
        if (depth > 0) {
          const auto widths = btree_v2_pointer_widths(tree.node_size, tree.record_size, 8, depth);
          for (std::uint64_t i = 0; i <= count; ++i, end += 8 + widths.record_count + widths.total_records) {
            std::uint64_t child = 0, records = 0;
            for (int b = 0; b < 8; ++b) child |= std::uint64_t{bytes[end + b]} << (8 * b);
            for (std::uint64_t b = 0; b < widths.record_count; ++b)
              records |= std::uint64_t{bytes[end + 8 + b]} << (8 * b);
            visit(child, depth - 1, records);
          }
        }
        testing::put_le(bytes, end, jenkins_lookup3(std::span(bytes).subspan(node, end - node)), 4);
      };
  visit(tree.root_address, tree.depth, tree.root_record_count);
}

using testing::LargeReadCounter;

// shared_attrs.h5 with the first `repeats` records of its small attributes made to name the heap
// object of its 880 kB attribute "big" (all of them for -1), checksums written anew.
Bytes with_shared_big_attribute(int repeats) {
  Bytes bytes = testing::read_bytes_file(testing::heap_objects_dir() / "shared_attrs.h5");
  auto file = open_hdf5_bytes(bytes).value();
  const auto messages = object_messages(file, "/d");
  const auto& info = only_message<AttributeInfo>(messages);
  EXPECT_FALSE(info.creation_order_index_address.has_value());
  // Dense attribute records begin with the 8-byte heap ID; the one huge object is "big".
  const auto tree = open_btree_v2(file.storage(), info.name_index_address, 8, 8).value();
  Bytes big;
  const auto records = btree_v2_records(file.storage(), tree, 8, 8, {}, std::nullopt).value();
  for (const auto& record : records) {
    const Bytes& id = record.get_if<BTreeV2Record::AttributeName>()->heap_id;
    if ((id[0] & 0x30) == 0x10) big = id;
  }
  EXPECT_EQ(big.size(), 8u);
  int left = repeats;
  patch_btree_records(bytes, info.name_index_address, [&](std::size_t at) {
    if (left == 0 || std::equal(big.begin(), big.end(), bytes.begin() + at)) return;
    std::copy(big.begin(), big.end(), bytes.begin() + at);
    --left;
  });
  return bytes;
}

// Records of a damaged name index may all name one large stored attribute: it is read and
// decoded once however many records name it, and the copies together may not pass four times
// the file's size.
TEST(DenseStorage, AttributesNamedByManyRecordsAreDecodedOnceAndBounded) {
  const Bytes plain = testing::read_bytes_file(testing::heap_objects_dir() / "shared_attrs.h5");
  // The crafted copies keep every object where the file has it.
  const std::uint64_t d = resolve_object_path(open_hdf5_bytes(plain).value(), "/d").value().address;
  auto collect = [d](const Bytes& bytes, int* large_reads = nullptr) {
    auto storage = std::make_shared<LargeReadCounter>(bytes, 800'000);
    auto file = open_file_object(storage).value();
    auto got = collect_attribute_messages(cached_object_header(file, d).value()->messages, file.storage(), 8, 8);
    if (large_reads) *large_reads = storage->large_reads;
    return got;
  };
  auto attributes = collect(plain);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
  ASSERT_EQ(attributes->size(), 401u);

  // Two records more name "big": three equal attributes, one read of its bytes.
  int large_reads = 0;
  auto shared = collect(with_shared_big_attribute(2), &large_reads);
  ASSERT_TRUE(shared.has_value()) << shared.error().message();
  ASSERT_EQ(shared->size(), 401u);
  std::vector<const AttributeMessage*> bigs;
  for (const auto& a : *shared) {
    if (a.name == "big") bigs.push_back(&a);
  }
  ASSERT_EQ(bigs.size(), 3u);
  EXPECT_EQ(bigs[0]->data.size(), 880'000u);
  EXPECT_EQ(*bigs[1], *bigs[0]);
  EXPECT_EQ(*bigs[2], *bigs[0]);
  EXPECT_EQ(large_reads, 1);

  // All 400: refused once the copies pass the bound, within a small allowance, and so is the
  // walk of the whole file.
  const Bytes crafted = with_shared_big_attribute(-1);
  const std::string refused =
      fmt::format("invalid data: dense attributes of one object hold more than {} bytes, 4 times the file's size",
                  4 * plain.size());
  {
    velmor::testing::AddressSpaceCap cap(std::uint64_t{100} << 20);
    auto all = collect(crafted);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().message(), refused);
    auto walked = walk_hdf5_bytes(crafted);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().message(), refused);
  }
}

// The huge-object B-tree of the heap at `heap_address`.
BTreeV2Header huge_object_tree(const Hdf5File& file, std::uint64_t heap_address) {
  const auto heap = open_fractal_heap(file.storage(), heap_address, 8, 8).value();
  return open_btree_v2(file.storage(), heap.huge_objects_btree_address, 8, 8).value();
}

// Huge objects are found by key in their B-tree: deep enough that the search passes internal
// nodes, every attribute and link comes back with its own value.
TEST(DenseStorage, HugeObjectsAreFoundByKey) {
  auto attrs_file = open_hdf5_path((testing::heap_objects_dir() / "many_huge_attrs.h5").string()).value();
  const auto messages = object_messages(attrs_file, "/d");
  EXPECT_GE(huge_object_tree(attrs_file, only_message<AttributeInfo>(messages).fractal_heap_address).depth, 1);
  auto attributes = collect_attribute_messages(messages, attrs_file.storage(), 8, 8);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
  ASSERT_EQ(attributes->size(), 600u);
  std::set<std::string> seen;
  for (const AttributeMessage& a : *attributes) {
    SCOPED_TRACE(a.name);
    seen.insert(a.name);
    const std::int64_t base = std::stoll(a.name.substr(1)) * 1000;
    ASSERT_EQ(a.data.size(), 520u * 8);
    for (std::size_t k = 0; k < 520; k += 173) {
      std::int64_t v = 0;
      std::memcpy(&v, a.data.data() + 8 * k, 8);
      EXPECT_EQ(v, base + static_cast<std::int64_t>(k));
    }
  }
  EXPECT_EQ(seen.size(), 600u);

  const auto links_path = testing::heap_objects_dir() / "many_huge_links.h5";
  if (!std::filesystem::exists(links_path)) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  auto links_file = open_hdf5_path(links_path.string()).value();
  const auto packed = object_messages(links_file, "/packed");
  const auto& info = only_message<LinkInfo>(packed);
  EXPECT_GE(huge_object_tree(links_file, info.fractal_heap_address).depth, 1);
  auto links = dense_links(links_file.storage(), info, 8, 8);
  ASSERT_TRUE(links.has_value()) << links.error().message();
  ASSERT_EQ(links->size(), 2000u);
  std::set<std::string> names;
  for (const LinkMessage& link : *links) {
    EXPECT_EQ(link.name.size(), 4205u);
    EXPECT_EQ(link.name.find_first_not_of('x', 5), std::string::npos);
    names.insert(link.name.substr(0, 5));
  }
  ASSERT_EQ(names.size(), 2000u);
  EXPECT_EQ(*names.begin(), "00000");
  EXPECT_EQ(*names.rbegin(), "01999");
}

// Counts the reads of exactly `length` bytes.
class SizedReadCounter final : public Storage {
 public:
  SizedReadCounter(Bytes bytes, std::uint64_t length) : inner_(std::move(bytes)), length_(length) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<StorageBuffer, core::StorageError> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override {
    if (length == length_) ++reads;
    return inner_.read_range(offset, length);
  }
  mutable std::atomic<int> reads{0};

 private:
  BytesStorage inner_;
  std::uint64_t length_;
};

// 600 attributes, each its own huge object found by key in a B-tree of several nodes: the
// searches read each node of the tree once (and check it once), not once per search; the
// attributes are h5py's.
TEST(DenseStorage, HugeObjectSearchesReadEachNodeOnce) {
  const Bytes bytes = testing::read_bytes_file(testing::heap_objects_dir() / "many_huge_attrs.h5");
  auto plain = open_hdf5_bytes(bytes).value();
  const auto messages = object_messages(plain, "/d");
  const auto& info = only_message<AttributeInfo>(messages);
  const auto tree = huge_object_tree(plain, info.fractal_heap_address);
  ASSERT_GE(tree.depth, 1);
  ASSERT_EQ(tree.total_records, 600u);
  // The nodes of the tree, each read once by a whole walk (none lies within a node size of the
  // file's end, so each read is of the node size).
  SizedReadCounter walk_storage(bytes, tree.node_size);
  ASSERT_EQ(btree_v2_records(walk_storage, tree, 8, 8, {}, std::nullopt).value().size(), 600u);
  const int huge_nodes = walk_storage.reads;
  ASSERT_GE(huge_nodes, 3);
  // The name index's nodes are read once too, by the listing.
  const auto names = open_btree_v2(plain.storage(), info.name_index_address, 8, 8).value();
  ASSERT_EQ(names.node_size, tree.node_size);
  ASSERT_EQ(btree_v2_records(walk_storage, names, 8, 8, {}, std::nullopt).value().size(), 600u);
  const int nodes = walk_storage.reads;

  SizedReadCounter storage(bytes, tree.node_size);
  auto attributes = collect_attribute_messages(messages, storage, 8, 8);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
  ASSERT_EQ(attributes->size(), 600u);
  for (const AttributeMessage& a : *attributes) {
    std::int64_t last = 0;
    std::memcpy(&last, a.data.data() + 8 * 519, 8);
    ASSERT_EQ(last, std::stoll(a.name.substr(1)) * 1000 + 519) << a.name;
  }
  EXPECT_LE(storage.reads, nodes);  // 600 searches of depth + 1 nodes each before

  // Through the open file's indexes a second listing reads the name index again, and none of
  // the huge-object tree's nodes: they are checked once per open.
  auto counted_storage = std::make_shared<SizedReadCounter>(bytes, tree.node_size);
  auto file = open_file_object(counted_storage).value();
  for (int listing = 0; listing < 2; ++listing) {
    const int before = counted_storage->reads;
    auto again = collect_attribute_messages(messages, file.storage(), 8, 8, &file.huge_object_indexes());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, *attributes);
    EXPECT_LE(counted_storage->reads - before, listing == 0 ? nodes : nodes - huge_nodes) << listing;
    EXPECT_GE(counted_storage->reads - before, nodes - huge_nodes) << listing;  // the name index, each time
  }

  // The cache of one search's nodes: a second search through it reads nothing.
  BTreeV2NodeCache cache;
  testing::CountingStorage counted(bytes);
  auto key_of = [](std::uint64_t key) {
    return [key](std::span<const std::uint8_t> raw) {
      return key <=> core::load_uint<std::endian::little>(raw.data() + 16, 8);
    };
  };
  ASSERT_TRUE(btree_v2_find_raw(counted, tree, 8, key_of(1), &cache).value().has_value());
  const int first = counted.reads;
  EXPECT_EQ(first, tree.depth + 1);
  EXPECT_LT(tree.depth + 1, huge_nodes);
  EXPECT_EQ(cache.nodes_checked(), static_cast<std::uint64_t>(first));
  ASSERT_TRUE(btree_v2_find_raw(counted, tree, 8, key_of(1), &cache).value().has_value());
  EXPECT_EQ(counted.reads, first);
  EXPECT_EQ(btree_v2_find_raw(counted, tree, 8, key_of(100'000), &cache).value(), std::nullopt);
}

// Counts the bytes read at or past `from` (inside the file).
class TailReadCounter final : public Storage {
 public:
  TailReadCounter(Bytes bytes, std::uint64_t from) : inner_(std::move(bytes)), from_(from) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<StorageBuffer, core::StorageError> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override {
    if (offset >= from_ && offset < len()) bytes += length;
    return inner_.read_range(offset, length);
  }
  mutable std::atomic<std::uint64_t> bytes{0};

 private:
  BytesStorage inner_;
  std::uint64_t from_;
};

// Huge-object B-trees rewritten by hand (appended to h5py's files, checksums computed anew):
// one leaf of all 600 records, right and with its checksum wrong; a root whose two pointers
// reach one leaf with 300 and 150 records, every checksum right; a root over 25 empty leaves
// that each declare 1 MiB. h5py reads the first and refuses the others. Here every attribute of
// the first is read, the others list none of the attributes whose search meets the damage (of
// the twice-counted leaf, only those below the count first met), and two listings
// through the open file read no more of the rewritten tree than its bytes (a search per
// attribute read the failed leaf, the twice-counted leaf, or a leaf's declared 1 MiB, again
// before); the nodes kept hold no more than the file.
TEST(DenseStorage, DamagedHugeObjectTreesAreReadOncePerOpen) {
  std::map<std::string, std::string> h5py;
  for (const auto& row : testing::read_tsv(testing::heap_objects_dir() / "huge_trees.txt")) {
    const auto space = row.at(0).find(' ');
    h5py[row[0].substr(0, space)] = row[0].substr(space + 1);
  }
  struct Case {
    std::string file;
    std::string h5py;
    std::size_t huge;  // at most this many attributes of 520 values listed
  };
  const std::vector<Case> cases = {{"huge_one_leaf.h5", "600", 600},
                                   {"huge_one_leaf_bad_checksum.h5", "refused", 0},
                                   {"huge_two_counts.h5", "refused", 301},
                                   {"huge_empty_leaves.h5", "refused", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(h5py[c.file], c.h5py);
    Bytes bytes = testing::read_bytes_file(testing::heap_objects_dir() / c.file);
    auto plain = open_hdf5_bytes(bytes).value();
    const auto messages = object_messages(plain, "/d");
    const auto& info = only_message<AttributeInfo>(messages);
    // The rewritten tree lies past the end of the file h5py wrote, where its root begins or
    // (two counts) its leaf.
    const BTreeV2Header tree = huge_object_tree(plain, info.fractal_heap_address);
    const std::uint64_t tree_start =
        tree.depth == 1 && c.file == "huge_two_counts.h5" ? tree.root_address - (6 + 300 * 24 + 4) : tree.root_address;
    const std::uint64_t tree_bytes = bytes.size() - tree_start;
    auto storage = std::make_shared<TailReadCounter>(bytes, tree_start);
    auto file = open_file_object(storage).value();
    for (int listing = 0; listing < 2; ++listing) {
      auto attributes = collect_attribute_messages(messages, file.storage(), 8, 8, &file.huge_object_indexes());
      ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
      const auto huge = std::count_if(attributes->begin(), attributes->end(),
                                      [](const AttributeMessage& a) { return a.data.size() == 520 * 8; });
      // Which of the two counts a search meets first decides which half is read.
      EXPECT_LE(std::size_t(huge), c.huge) << listing;
      if (c.h5py != "refused") {
        EXPECT_EQ(std::size_t(huge), c.huge) << listing;
      }
    }
    EXPECT_LE(storage->bytes, tree_bytes);
    const auto index = file.huge_object_indexes().for_heap(info.fractal_heap_address);
    EXPECT_LE(index->nodes().bytes_held(), bytes.size());
  }
}

// Records with distinct heap IDs (their reserved bits differ) that all name one huge object of
// 880 kB that is no attribute message (its record made to point at the file's first bytes):
// every byte read counts against the bound whether it decodes or not, so the object is refused
// after a few reads instead of reading and copying it 64 times over.
TEST(DenseStorage, BytesReadForDenseAttributesCountWhetherTheyDecodeOrNot) {
  Bytes bytes = with_shared_big_attribute(0);
  auto file = open_hdf5_bytes(bytes).value();
  const std::uint64_t d = resolve_object_path(file, "/d").value().address;
  const auto messages = object_messages(file, "/d");
  const auto& info = only_message<AttributeInfo>(messages);
  const auto heap = open_fractal_heap(file.storage(), info.fractal_heap_address, 8, 8).value();
  std::uint64_t stored = 0;
  patch_btree_records(bytes, heap.huge_objects_btree_address, [&](std::size_t at) {
    for (int b = 0; b < 8; ++b) stored |= std::uint64_t{bytes[at + 8 + b]} << (8 * b);
    testing::put_le(bytes, at, 0, 8);  // the superblock on: no attribute message
  });
  ASSERT_GT(stored, 800'000u);
  Bytes big;
  int variant = 1;
  patch_btree_records(bytes, info.name_index_address, [&](std::size_t at) {
    if ((bytes[at] & 0x30) == 0x10) {
      big = Bytes(bytes.begin() + at, bytes.begin() + at + 8);
      return;
    }
    if (variant >= 64 || big.empty()) return;
    std::copy(big.begin(), big.end(), bytes.begin() + at);
    bytes[at] = static_cast<std::uint8_t>(0x10 | (variant & 0x0F) | (variant >> 4) << 6);
    ++variant;
  });
  ASSERT_EQ(variant, 64);
  auto storage = std::make_shared<LargeReadCounter>(bytes, 800'000);
  auto crafted = open_file_object(storage).value();
  const std::string refused =
      fmt::format("invalid data: dense attributes of one object hold more than {} bytes, 4 times the file's size",
                  4 * bytes.size());
  velmor::testing::AddressSpaceCap cap(std::uint64_t{100} << 20);
  auto got = collect_attribute_messages(cached_object_header(crafted, d).value()->messages, crafted.storage(), 8, 8);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), refused);
  // The bound of four times the file's 905 kB, in reads of 880 kB.
  EXPECT_LE(storage->large_reads, static_cast<int>(4 * bytes.size() / stored) + 1);
}

// The links of a filtered heap: a damaged index whose every record names the first link's heap
// object has it read and inflated once, and its copies count against the bound of the file.
// A read with a bound refuses an object that claims more before inflating it.
TEST(DenseStorage, DenseLinksAreReadOncePerIdAndBounded) {
  const auto path = testing::heap_objects_dir() / "many_huge_links.h5";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  Bytes bytes = testing::read_bytes_file(path);
  auto file = open_hdf5_bytes(bytes).value();
  const auto messages = object_messages(file, "/packed");
  const auto& info = only_message<LinkInfo>(messages);
  std::optional<Bytes> first;
  patch_btree_records(bytes, info.name_index_address, [&](std::size_t at) {
    if (!first) {
      first = Bytes(bytes.begin() + at + 4, bytes.begin() + at + 11);
    } else {
      std::copy(first->begin(), first->end(), bytes.begin() + at + 4);
    }
  });
  auto storage = std::make_shared<LargeReadCounter>(bytes, 40);
  auto crafted = open_file_object(storage).value();
  const std::uint64_t packed = child_group(root_group(file).value(), "packed").value().address;
  const auto header = cached_object_header(crafted, packed).value();
  const int before = storage->large_reads;
  auto links = dense_links(crafted.storage(), only_message<LinkInfo>(header->messages), 8, 8);
  ASSERT_FALSE(links.has_value());
  EXPECT_EQ(links.error().message(),
            fmt::format("invalid data: dense links of one object hold more than {} bytes, 4 times the file's size",
                        4 * bytes.size()));
  // The object's stored bytes once, beside the index's nodes.
  const auto index = open_btree_v2(crafted.storage(), info.name_index_address, 8, 8).value();
  SizedReadCounter nodes(bytes, index.node_size);
  ASSERT_TRUE(btree_v2_records(nodes, index, 8, 8, {}, std::nullopt).has_value());
  // Beside them the heap's header and the huge-object tree's nodes: a few reads, not 2,000.
  EXPECT_LE(storage->large_reads - before, nodes.reads + 8);

  const auto heap = open_fractal_heap(file.storage(), info.fractal_heap_address, 8, 8).value();
  HeapReadBound bound;
  bound.max_bytes = 4000;  // the name alone takes 4205
  auto refused = read_fractal_heap_object(heap, *first, file.storage(), 8, 8, nullptr, &bound);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(bound.exceeded);
  HeapReadBound roomy;
  auto object = read_fractal_heap_object(heap, *first, file.storage(), 8, 8, nullptr, &roomy);
  ASSERT_TRUE(object.has_value()) << object.error().message();
  EXPECT_GT(object->size(), 4205u);
  EXPECT_FALSE(roomy.exceeded);
  EXPECT_GT(roomy.stored, 0u);
  EXPECT_LT(roomy.stored, 1000u);  // 4,200 "x" compress well
}

// A dense link that a damaged name index names twice is listed once (the listing keeps what it
// listed by name and address, so two thousand links cost no more than their lookups).
TEST(DenseStorage, ARepeatedDenseLinkIsListedOnce) {
  const auto path = testing::heap_objects_dir() / "many_huge_links.h5";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  Bytes bytes = testing::read_bytes_file(path);
  const std::uint64_t packed = [&] {
    auto file = open_hdf5_bytes(bytes).value();
    const auto root = root_group(file).value();
    const auto group = child_group(root, "packed").value();
    const auto links = list_group_links(group);
    EXPECT_EQ(links.value().size(), 2000u);
    const auto messages = cached_object_header(file, group.address).value()->messages;
    // Link-name records: the name's hash, then the 7-byte heap ID; the second names the first's.
    std::optional<std::size_t> first;
    patch_btree_records(bytes, only_message<LinkInfo>(messages).name_index_address, [&](std::size_t at) {
      if (!first) {
        first = at;
      } else if (*first != SIZE_MAX) {
        std::copy_n(bytes.begin() + *first + 4, 7, bytes.begin() + at + 4);
        first = SIZE_MAX;
      }
    });
    return group.address;
  }();
  auto file = open_hdf5_bytes(bytes).value();
  const auto messages = cached_object_header(file, packed).value()->messages;
  EXPECT_EQ(dense_links(file.storage(), only_message<LinkInfo>(messages), 8, 8).value().size(), 2000u);
  const auto links = list_group_links(child_group(root_group(file).value(), "packed").value()).value();
  ASSERT_EQ(links.size(), 1999u);
  std::set<std::string> names;
  for (const LinkEntry& link : links) names.insert(link.name);
  EXPECT_EQ(names.size(), 1999u);
}

// A filtered huge object whose record claims 1032 times its stored size: the link heap's one
// object (about 600 kB of DEFLATE data, a link name of a million letters) inflates into a
// buffer that follows the bytes produced, so the walk fails within a small allowance instead of
// taking the claimed 600 MB first. The file as written walks within the same allowance.
TEST(DenseStorage, FilteredHugeObjectsTakeTheMemoryTheyProduce) {
  const auto path = testing::heap_objects_dir() / "long_link.h5";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "libhdf5 could not write a filtered heap";
  const Bytes plain = testing::read_bytes_file(path);
  Bytes crafted = plain;
  std::uint64_t stored = 0;
  {
    auto file = open_hdf5_bytes(plain).value();
    const auto packed = object_messages(file, "/packed");
    const auto& info = only_message<LinkInfo>(packed);
    const auto heap = open_fractal_heap(file.storage(), info.fractal_heap_address, 8, 8).value();
    ASSERT_GT(heap.io_filters_length, 0);
    auto links = dense_links(file.storage(), info, 8, 8);
    ASSERT_TRUE(links.has_value()) << links.error().message();
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().name.size(), 1'000'000u);
    // A filtered record: address, stored length, filter mask, unfiltered size, key.
    patch_btree_records(crafted, heap.huge_objects_btree_address, [&](std::size_t at) {
      for (int b = 0; b < 8; ++b) stored |= std::uint64_t{crafted[at + 8 + b]} << (8 * b);
      testing::put_le(crafted, at + 20, stored * 1032, 8);
    });
  }
  ASSERT_GT(stored, 500'000u);
  const std::uint64_t allowance = plain.size() + (std::uint64_t{64} << 20);
  {
    velmor::testing::AddressSpaceCap cap(allowance);
    auto walked = walk_hdf5_bytes(plain);
    ASSERT_TRUE(walked.has_value()) << walked.error().message();
    EXPECT_EQ(walked->size(), 3u);  // the root, /packed and /target, which the long name links to
  }
  {
    velmor::testing::AddressSpaceCap cap(allowance);
    auto walked = walk_hdf5_bytes(crafted);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().kind(), Hdf5Error::Kind::FilterError) << walked.error().message();
  }
}

TEST(DenseStorage, SymbolTableNodeChecks) {
  auto [file, messages] = open_object("btrees_earliest.h5", "/many");
  const SymbolTableMessage* table = nullptr;
  for (const auto& m : messages) {
    if (!table) table = m.get_if<SymbolTableMessage>();
  }
  ASSERT_NE(table, nullptr);
  auto nodes = btree_v1_chunk_locations(file.storage(), table->btree_address, 8, 8, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(nodes.has_value());
  const std::uint64_t snod = nodes->at(1).child_address;
  auto bytes = testing::read_bytes_file(testing::corpus_dir() / "btrees_earliest.h5");
  const std::vector<std::pair<std::size_t, std::uint8_t>> patches = {{snod, 'X'}, {snod + 4, 2}};
  const std::vector<std::string> messages_expected = {
      fmt::format("invalid data: expected SNOD signature at offset {:#x}", snod),
      "invalid data: unsupported symbol table node version 2"};
  for (std::size_t i = 0; i < patches.size(); ++i) {
    auto damaged = bytes;
    damaged[patches[i].first] = patches[i].second;
    BytesStorage storage(damaged);
    EXPECT_EQ(symbol_table_links(storage, *table, 8, 8).error().message(), messages_expected[i]);
  }
}

}  // namespace
}  // namespace velmor::hdf5
