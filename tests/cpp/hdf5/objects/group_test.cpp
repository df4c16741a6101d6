/*
 * Path lookup, link listing and object classification are checked against corpus rows and
 * hand-picked paths. resolve_object_path wraps a failure in a context error that carries the full
 * path, while child_group, child_dataset and resolve_soft_link return the bare cause, so the
 * expected errors differ in shape between them. Tests that count cache entries or need special
 * files open their own file; the others use the corpus files.
 */
#include "velmor/hdf5/objects/group.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include <algorithm>
#include <map>

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using testing::corpus_file;
using testing::Row;

std::vector<std::string> names(const std::vector<LinkEntry>& links) {
  std::vector<std::string> out;
  for (const LinkEntry& l : links) out.push_back(l.name);
  return out;
}

TEST(Groups, PathsResolveAsLibhdf5Resolves) {
  std::size_t checked = 0;
  // A row holds the file, the path, the expected outcome and, for a dataset, its address in
  // decimal.
  for (const Row& row : testing::corpus_rows("path")) {
    SCOPED_TRACE(row[1] + " '" + row[2] + "'");
    auto ds = resolve_object_path(corpus_file(row[1]), row[2]);
    if (row[3] == "dataset") {
      ASSERT_TRUE(ds.has_value()) << ds.error().message();
      EXPECT_EQ(ds->address, std::stoull(row[4]));
    } else {
      ASSERT_FALSE(ds.has_value());
      EXPECT_EQ(ds.error().kind(), Kind::Context);
      // The outer error must repeat the path exactly as given, slashes included; the cause beneath
      // it is left to the next test.
      EXPECT_EQ(ds.error().text(), row[2]);
    }
    ++checked;
  }
  // Without this count an empty listing would pass, since the loop would check nothing.
  EXPECT_GT(checked, 20u);  // both link files and the NetCDF-4 file
}

TEST(Groups, PathErrorsNameTheirCause) {
  for (const char* file : {"links_latest.h5", "links_earliest.h5"}) {
    SCOPED_TRACE(file);
    const Hdf5File& f = corpus_file(file);
    // A path of slashes has no component to look up, so the whole text is reported as the missing
    // dataset.
    EXPECT_EQ(resolve_object_path(f, "///").error(),
              Hdf5Error::context("///", Hdf5Error::of(Kind::DatasetNotFound, "///")));
    // A dot is looked up as an ordinary link name, not as the current group.
    EXPECT_EQ(resolve_object_path(f, "a/./values").error(),
              Hdf5Error::context("a/./values", Hdf5Error::of(Kind::GroupNotFound, ".")));
    EXPECT_EQ(resolve_object_path(f, "a/values/x").error().message(),
              "a/values/x: group not found: 'values' is a dataset, not a group");
    // `b` exists but is a group, as the member listing of `a` below shows. Asking for it as a
    // dataset reports it as not found, under its last component alone.
    EXPECT_EQ(resolve_object_path(f, "a/b").error().message(), "a/b: dataset not found: b");
    // A dangling soft link and a soft-link cycle are simply not listed.
    EXPECT_EQ(resolve_object_path(f, "loop1").error().message(), "loop1: dataset not found: loop1");
    const Group root = *root_group(f);
    EXPECT_EQ(root.name, "/");
    EXPECT_EQ(root.address, f.superblock().root_address());
    const auto listed = names(*list_group_links(root));
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), "soft_abs") != listed.end());
    for (const char* absent : {"dangling", "loop1", "loop2", "outside"}) {
      EXPECT_TRUE(std::find(listed.begin(), listed.end(), absent) == listed.end()) << absent;
    }
    // Every chain of the cycle ends at the depth limit, so the listings below miss the link.
    EXPECT_EQ(resolve_soft_link(root, "/loop1").error(), Hdf5Error::other("soft link target '/loop1' not found"));
    // A missing group on the way is named by its component, while a missing last component, as in
    // the next case, is reported with the whole target.
    EXPECT_EQ(resolve_soft_link(root, "/nowhere/data").error(), Hdf5Error::of(Kind::GroupNotFound, "nowhere"));
    EXPECT_EQ(resolve_soft_link(root, "/a/missing").error(),
              Hdf5Error::other("soft link target '/a/missing' not found"));
    // Slashes alone resolve to the root here, whereas resolve_object_path refuses such a path.
    EXPECT_EQ(resolve_soft_link(root, "//"), root.address);
    EXPECT_EQ(child_group(root, "dangling").error(), Hdf5Error::of(Kind::GroupNotFound, "dangling"));
    // An object of the wrong kind gives the same error as a missing name.
    EXPECT_EQ(child_dataset(root, "a").error(), Hdf5Error::of(Kind::DatasetNotFound, "a"));
  }
}

TEST(Groups, MembersAndAttributes) {
  const Hdf5File& f = corpus_file("links_latest.h5");
  const Group a = *child_group(*root_group(f), "a");
  EXPECT_EQ(a.name, "a");
  const GroupMembers members = *group_members(a);
  std::vector<std::string> groups, datasets;
  // Members carry the name of the link that led to them, so `soft_group` appears under its own
  // name and not its target's. The names are sorted below because the listing order is not part of
  // the check.
  for (const Group& g : members.groups) groups.push_back(g.name);
  for (const Dataset& d : members.datasets) datasets.push_back(d.name);
  // The soft link to a group lists as a group, the one to a dataset as a dataset.
  std::sort(groups.begin(), groups.end());
  std::sort(datasets.begin(), datasets.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"b", "soft_group"}));
  EXPECT_EQ(datasets, (std::vector<std::string>{"soft_rel", "values"}));
  EXPECT_EQ(group_attribute(*root_group(f), "nope").error(), Hdf5Error::of(Kind::AttributeNotFound, "nope"));
  EXPECT_EQ(group_attributes(*root_group(f))->size(), 3u);
  // Dense links: twenty datasets and a soft link to one of them.
  const Group dense = *child_group(*root_group(f), "dense");
  EXPECT_EQ(list_group_links(dense)->size(), 21u);
  // The target of the soft link appears twice, under its own name and under the link's; members
  // are not merged by address.
  EXPECT_EQ(group_members(dense)->datasets.size(), 21u);
}

TEST(Groups, OnePathOneCachedDataset) {
  // A file opened here starts with its own caches, so the exact counts below do not depend on
  // other tests.
  auto file = open_hdf5_path((testing::corpus_dir() / "links_latest.h5").string());
  ASSERT_TRUE(file.has_value());
  const auto first = resolve_object_path(*file, "a/values");
  ASSERT_TRUE(first.has_value());
  const std::size_t headers = file->cached_header_count();
  // Leading, doubled and trailing slashes are dropped, so these spellings share one cache entry
  // with `a/values`.
  for (const char* same : {"/a/values", "//a/values/", "a//values"}) {
    auto again = resolve_object_path(*file, same);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->address, first->address);
    // Equal addresses would also hold for a dataset opened afresh; the shared cache shows that the
    // stored one was returned.
    EXPECT_EQ(again->location_cache, first->location_cache);  // the first dataset's caches
  }
  EXPECT_EQ(file->cached_dataset_count(), 1u);
  EXPECT_EQ(file->cached_header_count(), headers);  // no group walked again
  EXPECT_FALSE(resolve_object_path(*file, "a/nope").has_value());
  EXPECT_EQ(file->cached_dataset_count(), 1u);  // failures are not cached
}

TEST(Groups, ClassifiesGroupsAndDatasets) {
  const Hdf5File& f = corpus_file("links_earliest.h5");
  const Group root = *root_group(f);
  // The root has a symbol table entry in the superblock, so the classification below covers groups
  // of the older format.
  EXPECT_TRUE(root.name == "/" && f.superblock().root_symbol_table_entry.has_value());
  // True means a group and false a dataset. Where no object can be read, as at address 5, there is
  // no value, so callers must not take a failure for false.
  EXPECT_EQ(classify_object(f, root.address), true);
  EXPECT_EQ(classify_object(f, resolve_object_path(f, "a/values")->address), false);
  EXPECT_FALSE(classify_object(f, 5).has_value());
}

// h5py's f["committed_type"] = np.dtype(...) stores a named datatype: neither a group nor a
// dataset, in every file version.
TEST(Groups, NamedDatatypesAreNeitherGroupsNorDatasets) {
  for (const char* name : {"named_types_earliest.h5", "named_types_latest.h5"}) {
    SCOPED_TRACE(name);
    auto file = open_hdf5_path((testing::edge_cases_dir() / name).string());
    ASSERT_TRUE(file.has_value()) << file.error().message();
    const Group root = *root_group(*file);
    std::map<std::string, std::uint64_t> address;
    const auto links = list_group_links(root);
    ASSERT_TRUE(links.has_value()) << links.error().message();
    for (const LinkEntry& link : *links) address[link.name] = link.address;
    // This must hold before the lookup below, because operator[] would insert address 0 for a
    // missing name and the query would run on that.
    ASSERT_TRUE(address.contains("committed_type"));
    EXPECT_EQ(is_named_datatype(*file, address["committed_type"]), true);
    for (const char* other : {"group", "values", "typed"}) EXPECT_EQ(is_named_datatype(*file, address[other]), false);
    EXPECT_EQ(is_named_datatype(*file, root.address), false);
    // The link is listed with the others, but opening it as a group fails as if the name did not
    // exist.
    const auto as_group = child_group(root, "committed_type");
    ASSERT_FALSE(as_group.has_value());
    EXPECT_EQ(as_group.error(), Hdf5Error::of(Kind::GroupNotFound, "committed_type"));
    const auto listed = group_members(root);
    // A named datatype must be left out of the members without making the whole listing fail.
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    const GroupMembers& members = *listed;
    for (const Group& g : members.groups) EXPECT_NE(g.name, "committed_type");
    for (const Dataset& d : members.datasets) EXPECT_NE(d.name, "committed_type");
    // The loops above would pass on empty lists; finding `typed` shows that real datasets are
    // still listed.
    EXPECT_TRUE(std::any_of(members.datasets.begin(), members.datasets.end(),
                            [](const Dataset& d) { return d.name == "typed"; }));
  }
}

}  // namespace
}  // namespace velmor::hdf5
