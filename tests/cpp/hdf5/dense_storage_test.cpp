#include "velmor/hdf5/dense_storage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_print.hpp"

#include <algorithm>

#include "h5py_fixtures.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/file/walk.hpp"
#include "velmor/hdf5/index/btree_v1.hpp"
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
