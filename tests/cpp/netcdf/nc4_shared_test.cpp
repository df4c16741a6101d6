// Objects shared many times over, in files written at test time by h5py and netCDF4-python
// (tests/fixtures/netcdf/gen_nc4_shared.py): a group reached by two links at every level, a
// string attribute of 20,000 strings in the global heap, and thousands of variables whose
// dimension references share global heap collections. Values are compared with the peers'.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "../hdf5/h5py_fixtures.hpp"
#include "nc_test_support.hpp"
#include "nc_tree_json.hpp"
#include "velmor/hdf5/file/walk.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/nc4/read.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf {
namespace {

using namespace velmor::netcdf::testing;

// The files of one kind of the generator, written once per test run, and its listing.
struct SharedKind {
  ScratchDir dir;
  core::JsonValue listing;
};

const SharedKind& shared(const std::string& kind) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<SharedKind>> kinds;
  std::lock_guard hold(lock);
  auto& slot = kinds[kind];
  if (!slot) {
    slot = std::make_unique<SharedKind>();
    slot->dir.path = run_generator("gen_nc4_shared.py", "shared_" + kind, kind);
    std::ifstream in(slot->dir.path / (kind + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    slot->listing = core::JsonValue::parse(text.str()).value();
  }
  return *slot;
}

std::filesystem::path shared_path(const std::string& kind, const std::string& name) {
  return shared(kind).dir.path / name;
}

void expect_tree_as_peer(const std::string& kind, const std::string& name) {
  auto file = nc_open_path(shared_path(kind, name).string());
  ASSERT_TRUE(file) << file.error().message();
  auto ours = core::JsonValue::parse(nc_tree_json(*file));
  ASSERT_TRUE(ours);
  std::vector<std::string> differences;
  tree_diff(*ours, *shared(kind).listing.find(name), "", differences);
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
}

std::string deepest(std::size_t depth, const char* leaf) {
  std::string path = "g0";
  for (std::size_t i = 0; i < depth; ++i) path += "/a";
  return path + "/" + leaf;
}

// g(i)/a and g(i)/b both lead to g(i+1): 2^depth paths to the last group. netCDF-C refuses such
// a file; the tree is refused at the first second link, each group having been built once, while
// the root (which the access layer reads) and reads by path still answer.
TEST(Nc4SharedGroups, AGroupLinkedTwiceIsRefusedAtItsSecondLink) {
  for (std::size_t depth : {3, 16, 40}) {
    SCOPED_TRACE(depth);
    const std::string path = shared_path("groups", fmt::format("linked_{}.h5", depth)).string();
    auto file = nc_open_path(path);
    ASSERT_TRUE(file) << file.error().message();
    auto tree = nc4_metadata_tree(*file->nc4());
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().kind(), NcError::Kind::InvalidData);
    const std::string message = tree.error().message();
    // Depth first, the last group is built through the first links; its second link is refused.
    EXPECT_NE(message.find(fmt::format("group '/{}' at address", deepest(depth - 1, "b"))), std::string::npos)
        << message;
    EXPECT_NE(
        message.find(fmt::format("is also linked as '/{}': the groups do not form a tree", deepest(depth - 1, "a"))),
        std::string::npos)
        << message;
    EXPECT_EQ(nc_find_variable(*file, deepest(depth, "d")).error().kind(), NcError::Kind::InvalidData);

    auto root = nc4_root_group(*file->nc4());
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_TRUE((*root)->variables.empty());
    EXPECT_TRUE(open_netcdf_path(path));
    EXPECT_EQ(nc4_read_variable_f64(file->nc4()->hdf5, deepest(depth, "d")).value().values(),
              (std::vector<double>{0, 1, 2}));

    // The HDF5 walk lists every object once, under its first path.
    auto objects = hdf5::walk_file(file->nc4()->hdf5);
    ASSERT_TRUE(objects) << objects.error().message();
    ASSERT_EQ(objects->size(), depth + 4);  // the root, g0 .. g(depth), d and its scale n
    std::set<std::string> paths;
    for (const hdf5::WalkedObject& o : *objects) paths.insert(o.path);
    EXPECT_EQ(paths.size(), objects->size());
    EXPECT_TRUE(paths.contains("/" + deepest(depth, "d")));
    EXPECT_EQ((*objects)[1].links, (std::vector<std::string>{"a", "b"}));
  }
}

TEST(Nc4SharedGroups, ThePlainTreeOfTheSameGroupsReadsAsNetcdf4Python) {
  expect_tree_as_peer("groups", "tree_16.h5");
  auto file = nc_open_path(shared_path("groups", "tree_16.h5").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(nc_read_variable_f64(*file, deepest(16, "d")).value().values(), (std::vector<double>{0, 1, 2}));
}

// netCDF4-python wrote the file; h5py then linked the group twin a second time, as solo/again.
// netCDF4-python reads every variable of it. The group view is refused, once: the failed build
// is kept, and a hundred lookups read nothing more. The root's variable and dimension and the
// group reached by one path are found as netCDF4-python reads them; lookups through twin, by
// either of its paths, fail with the refusal of its second link.
TEST(Nc4SharedGroups, OneGroupLinkedTwiceLeavesTheRestOfTheTreeFound) {
  const core::JsonValue& peer = *shared("relinked").listing.find("relinked.nc");
  auto storage = std::make_shared<hdf5::testing::CountingStorage>(
      hdf5::testing::read_bytes_file(shared_path("relinked", "relinked.nc")));
  auto hdf5_file = hdf5::open_file_object(storage);
  ASSERT_TRUE(hdf5_file) << hdf5_file.error().message();
  const NcFile file(NcFormat::Nc4, Nc4File{*hdf5_file, std::make_shared<Nc4Metadata>(), true});

  auto tree = nc4_metadata_tree(*file.nc4());
  ASSERT_FALSE(tree);
  const std::string refusal = tree.error().message();
  EXPECT_NE(refusal.find("group '/twin' at address"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("is also linked as '/solo/again': the groups do not form a tree"), std::string::npos)
      << refusal;
  const int reads = storage->reads;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(nc_find_variable(file, "t"));
    ASSERT_EQ(nc_find_variable(file, "twin/w").error().message(), refusal);
  }
  EXPECT_EQ(file.nc4()->metadata->builds, 1u);  // the build is not made again
  EXPECT_EQ(storage->reads, reads);

  EXPECT_EQ(nc_find_dimension(file, "x").value()->size, static_cast<std::uint64_t>(*peer.find("x")->to_f64()));
  EXPECT_EQ(nc_find_dimension(file, "solo/x").value()->size, 3u);  // inherited from the root
  for (const char* path : {"t", "solo/s"}) {
    std::vector<double> expected;
    for (const core::JsonValue& x : peer.find(path)->as_array()) expected.push_back(*x.to_f64());
    EXPECT_EQ(nc_read_variable_f64(file, path).value().values(), expected) << path;
  }
  for (const char* path : {"twin/w", "/solo/again/w", "twin/inner/i", "solo/again/inner/i"}) {
    auto refused = nc_find_variable(file, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), refusal) << path;
  }
  EXPECT_EQ(nc_find_dimension(file, "twin/x").error().message(), refusal);
  EXPECT_EQ(nc_find_variable(file, "solo/nothing").error().kind(), NcError::Kind::VariableNotFound);
}

// 20,000 references into the global heap, each found in collections read once.
TEST(Nc4SharedStrings, TwentyThousandStringsReadAsTheyWereWritten) {
  expect_tree_as_peer("strings", "strings.h5");
  const core::JsonValue& h5py = *shared("strings").listing.find("h5py");
  auto file = hdf5::open_hdf5_path(shared_path("strings", "strings.h5").string());
  ASSERT_TRUE(file);
  auto root = hdf5::root_group(*file);
  ASSERT_TRUE(root);
  auto names = hdf5::group_attribute(*root, "names");
  ASSERT_TRUE(names) << names.error().message();
  auto texts = hdf5::attribute_strings(*names, *file);
  ASSERT_TRUE(texts) << texts.error().message();
  const auto& expected = h5py.find("names")->as_array();
  ASSERT_EQ(texts->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*texts)[i], expected[i].as_string()) << i;
  const std::size_t collections = file->cached_global_heap_count();
  EXPECT_LT(collections, 1000u);  // many strings to a collection
  EXPECT_EQ(hdf5::attribute_strings(*names, *file).value(), *texts);
  EXPECT_EQ(file->cached_global_heap_count(), collections);

  auto v = hdf5::child_dataset(*root, "v");
  ASSERT_TRUE(v);
  auto labels = hdf5::attribute_strings(hdf5::dataset_attribute(*v, "labels").value(), *file);
  ASSERT_TRUE(labels);
  ASSERT_EQ(labels->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*labels)[i], h5py.find("labels")->as_array()[i].as_string());
}

// Thousands of variables on one unlimited dimension: names, dimensions and the values of the
// variables written as netCDF4-python reads them, through the netCDF view and the access layer.
TEST(Nc4SharedVariables, ThousandsOfVariablesOnAnUnlimitedDimension) {
  for (std::size_t count : {2000, 8000}) {
    SCOPED_TRACE(count);
    const std::string name = fmt::format("vars_{}.nc", count);
    const core::JsonValue& peer = *shared("variables").listing.find(name);
    auto file = nc_open_path(shared_path("variables", name).string());
    ASSERT_TRUE(file) << file.error().message();
    auto tree = nc4_metadata_tree(*file->nc4());
    ASSERT_TRUE(tree) << tree.error().message();
    const NcGroup& root = **tree;
    EXPECT_EQ(root.dimensions, (std::vector<NcDimension>{{"time", 3, true}, {"x", 2, false}}));
    std::set<std::string> ours, theirs;
    for (const NcVariable& v : root.variables) {
      ours.insert(v.name);
      ASSERT_EQ(v.dimensions, root.dimensions) << v.name;
    }
    for (const core::JsonValue& v : peer.find("names")->as_array()) theirs.insert(v.as_string());
    EXPECT_EQ(ours.size(), count);
    EXPECT_EQ(ours, theirs);
    auto handle = open_netcdf_path(shared_path("variables", name).string());
    ASSERT_TRUE(handle);
    EXPECT_EQ(find_dimension(*handle, "time")->length, 3u);
    for (const auto& [variable, values] : peer.find("data")->members()) {
      std::vector<double> expected;
      for (const core::JsonValue& x : values.as_array()) expected.push_back(*x.to_f64());
      EXPECT_EQ(find_variable(*handle, variable)->dimensions[0].length, 3u) << variable;
      // Variables never written hold no records in the file; netCDF-C reads them as fill.
      if (expected.front() == -2147483647.0) continue;
      EXPECT_EQ(nc_read_variable_f64(*file, variable).value().values(), expected) << variable;
    }
  }
}

}  // namespace
}  // namespace velmor::netcdf
