// NetCDF-4 files written by netCDF4-python (tests/fixtures/netcdf/gen_nc4.py), read by us and
// compared with netCDF4-python's raw values and dimension lists; and the access layer over them.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "nc_test_support.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/nc4/read.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf {
// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of NcDimension
// and outside the unnamed one. A failed comparison then prints, for example, time(3, unlimited) or
// x(4).
inline void PrintTo(const NcDimension& d, std::ostream* os) {
  *os << d.name << "(" << d.size << (d.is_unlimited ? ", unlimited)" : ")");
}
namespace {

using namespace velmor::netcdf::testing;

std::filesystem::path nc4_path(const std::string& name) { return nc4_generated_dir() / name; }

// Opens each file on first use and keeps it for the rest of the run, so tests share its metadata
// as well. The reference stays valid when further files are added, since a std::map does not move
// its elements. A failure throws, because the ASSERT macros need a function returning void. The
// map has no lock: call this from the test's own thread, not from threads it starts.
const NcFile& nc4_file(const std::string& name) {
  static std::map<std::string, NcFile> files;
  auto it = files.find(name);
  if (it == files.end()) {
    auto f = nc_open_path(nc4_path(name).string());
    if (!f) throw std::runtime_error(name + ": " + f.error().message());
    it = files.emplace(name, std::move(*f)).first;
  }
  return it->second;
}

// The same cache for the access layer. It opens the file again and shares nothing with nc4_file,
// so the two views are compared as separate readers.
const NetcdfHandle& handle(const std::string& name) {
  static std::map<std::string, NetcdfHandle> handles;
  auto it = handles.find(name);
  if (it == handles.end()) {
    auto h = open_netcdf_path(nc4_path(name).string());
    if (!h) throw std::runtime_error(name + ": " + h.error().message());
    it = handles.emplace(name, std::move(*h)).first;
  }
  return it->second;
}

// Follows a slash-separated path down from the root, giving null when a part names no child. Empty
// parts are skipped, so "/" and "" both give the root itself. The result points into the given
// tree and lives no longer than it does.
const NcGroup* group_at(const NcGroup& root, const std::string& path) {
  const NcGroup* g = &root;
  for (const std::string& part : split(path, '/')) {
    if (part.empty()) continue;
    const NcGroup* next = nullptr;
    for (const NcGroup& c : g->groups) {
      if (c.name == part) next = &c;
    }
    if (!next) return nullptr;
    g = next;
  }
  return g;
}

// Sends each variable of the peer's table through several routes that must agree: the netCDF
// reader by path, the same reader over bytes in memory, the access layer by name, and a variable
// handle found first. Shape is checked on the first route, values on all of them.
TEST(Nc4Peers, ValuesEqualNetcdf4PythonRawValues) {
  auto owned = nc_from_bytes(read_file(nc4_path("groups.nc")));
  ASSERT_TRUE(owned);
  // Columns used here: 0 the file, 1 the variable's path, 3 its shape, 4 its values.
  for (const auto& row : generated_tsv("nc4_vars.tsv", nc4_generated_dir())) {
    const std::string& file = row.at(0);
    const std::string& path = row.at(1);
    SCOPED_TRACE(file + " " + path);
    const auto shape = parse_shape(row.at(3));
    const auto values = parse_doubles(row.at(4));
    auto read = nc_read_variable_f64(nc4_file(file), path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->shape(), shape);
    EXPECT_TRUE(same_values(read->values(), values));
    if (file == "groups.nc") {
      auto from_bytes = nc_read_variable_f64(*owned, path);
      ASSERT_TRUE(from_bytes);
      EXPECT_TRUE(same_values(from_bytes->values(), values));
    }
    // Through the access layer, whole and through a variable handle.
    auto access = read_variable_f64(handle(file), path);
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_TRUE(same_values(access->values(), values));
    // Coordinate variables are dimension scales: dimensions of the group, not variables.
    if (path == "x") {
      // The reads above succeeded for x although the lookup finds no such variable: reading goes
      // by HDF5 path, the lookup by the netCDF view. Without a variable there is no handle to
      // test, so the row ends here.
      EXPECT_FALSE(nc_find_variable(nc4_file(file), path));
      continue;
    }
    auto var = find_variable(handle(file), path);
    ASSERT_TRUE(var);
    auto flat = variable_read_f64(*var);
    ASSERT_TRUE(flat);
    EXPECT_TRUE(same_values(*flat, values));
  }
}

TEST(Nc4Peers, GroupsSeeTheirOwnDimensionsThenTheUnshadowedInheritedOnes) {
  // Keyed by file and group path. The dimensions keep the order of the table's rows, and the
  // comparison below is ordered too, so a group must list them in the peer's order.
  std::map<std::pair<std::string, std::string>, std::vector<NcDimension>> want;
  for (const auto& row : generated_tsv("nc4_dims.tsv", nc4_generated_dir())) {
    // netCDF-C never extends the scale of an unlimited dimension (its stored extent is 0): the
    // length is the longest extent of the variables along it, as netCDF-C reports it.
    want[{row.at(0), row.at(1)}].push_back(NcDimension{row.at(2), parse_u64(row.at(3)), row.at(4) == "1"});
  }
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(want.empty());
  for (const auto& [key, dims] : want) {
    SCOPED_TRACE(key.first + " " + key.second);
    auto tree = nc4_metadata_tree(*nc4_file(key.first).nc4());
    ASSERT_TRUE(tree) << tree.error().message();
    const NcGroup* g = group_at(**tree, key.second);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->dimensions, dims);
  }
  // The root alone carries no child groups but the same root data.
  auto root = nc4_root_group(*nc4_file("groups.nc").nc4());
  auto tree = nc4_metadata_tree(*nc4_file("groups.nc").nc4());
  ASSERT_TRUE(root && tree);
  EXPECT_TRUE((*root)->groups.empty());
  EXPECT_EQ((*tree)->groups.size(), 2u);
  // The root read alone and the root of the whole tree have to agree, since callers may use either
  // one.
  EXPECT_EQ((*root)->dimensions, (*tree)->dimensions);
  EXPECT_EQ((*root)->variables, (*tree)->variables);
  EXPECT_EQ((*tree)->name, "/");
  // The values compared are pointers, so the second call must return the very same tree and not
  // just an equal one.
  EXPECT_EQ(nc4_metadata_tree(*nc4_file("groups.nc").nc4()).value(), *tree);  // built once
}

TEST(Nc4Groups, OneBuildServesEveryThread) {
  // Opened afresh rather than taken from the cache, where an earlier test may already have built
  // the metadata and left the threads nothing to compete for.
  auto fresh = nc_open_path(nc4_path("groups.nc").string());
  ASSERT_TRUE(fresh);
  const NcGroup* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own slot, and the slots are read only after the joins, so the test
  // itself needs no lock. A failed build becomes null.
  for (auto& s : seen) threads.emplace_back([&] { s = nc4_root_group(*fresh->nc4()).value_or(nullptr); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  // Needed beside the loop above: if the build failed in every thread, all the slots would be null
  // and still equal.
  EXPECT_NE(seen[0], nullptr);
}

TEST(Nc4Variables, CarryTheirTypesDimensionsSizesAndUserAttributesOnly) {
  const NcFile& f = nc4_file("groups.nc");
  EXPECT_EQ(f.format(), NcFormat::Nc4);
  EXPECT_EQ(nc4_file("classic.nc").format(), NcFormat::Nc4Classic);
  const NcVariable* temp = nc_find_variable(f, "temp").value();
  EXPECT_EQ(temp->dtype, NcType(NcType::Kind::Float));
  ASSERT_EQ(temp->dimensions.size(), 3u);
  EXPECT_EQ(temp->dimensions[0], (NcDimension{"time", 3, true}));
  EXPECT_EQ(temp->dimensions[2], (NcDimension{"x", 4, false}));
  EXPECT_TRUE(temp->is_record);
  // 3 times by 3 rows by 4 columns is 36 floats of 4 bytes, 144 bytes in all.
  EXPECT_EQ(temp->data_size, 36u * 4);  // from the dataset's own extents
  // One step along time: 3 by 4 floats, 48 bytes, a third of the whole.
  EXPECT_EQ(temp->record_size, 12u * 4);
  // Gathered by name so that order does not matter here; the count below then shows that nothing
  // else came along.
  std::map<std::string, NcAttrValue> attrs;
  for (const NcAttribute& a : temp->attributes) attrs[a.name] = a.value;
  EXPECT_EQ(attrs.size(), 4u);  // DIMENSION_LIST and the other bookkeeping stay hidden
  EXPECT_EQ(attrs.at("_FillValue"), NcAttrValue{std::vector<float>{-999.0f}});
  EXPECT_EQ(attrs.at("scale_factor"), NcAttrValue{std::vector<float>{0.5f}});
  EXPECT_EQ(attrs.at("add_offset"), NcAttrValue{std::vector<float>{100.0f}});
  EXPECT_EQ(attrs.at("units"), NcAttrValue{std::string("K")});
  const NcVariable* packed = nc_find_variable(f, "packed").value();
  EXPECT_EQ(packed->attributes.at(1), (NcAttribute{"scale_factor", NcAttrValue{std::vector<double>{0.01}}}));
  const NcVariable* ub = nc_find_variable(f, "ub").value();
  // The type stays signed, and only the _Unsigned attribute tells that the bytes are meant as
  // unsigned. Neither reader applies it: the values come out as -128 to 127.
  EXPECT_EQ(ub->dtype, NcType(NcType::Kind::Byte));
  EXPECT_EQ(ub->attributes, (std::vector<NcAttribute>{{"_Unsigned", NcAttrValue{std::string("true")}}}));
  EXPECT_EQ(nc_find_variable(f, "label").value()->dtype, NcType(NcType::Kind::String));
  const NcVariable* scalar = nc_find_variable(f, "scalar").value();
  EXPECT_TRUE(scalar->dimensions.empty());
  EXPECT_EQ(scalar->data_size, 8u);
  // With no dimension to step along, the record is the whole variable: one value of 8 bytes.
  EXPECT_EQ(scalar->record_size, 8u);
  // A nested variable sees its parent's shadowing time.
  const NcVariable* var = nc_find_variable(f, "grp/sub/var").value();
  EXPECT_EQ(var->name, "var");
  // time is the one grp defines, of length 2 and fixed, not the root's unlimited one of length 3;
  // x is not redefined on the way down and comes from the root.
  EXPECT_EQ(var->dimensions, (std::vector<NcDimension>{{"time", 2, false}, {"x", 4, false}}));
  // Global attributes: no _NCProperties.
  const NcGroup* root = nc4_root_group(*f.nc4()).value();
  std::vector<std::string> names;
  for (const NcAttribute& a : root->attributes) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"title", "history", "version"}));
  // Several variable-length strings are a list of texts.
  EXPECT_EQ(nc_find_attribute(f, "history").value()->value,
            (NcAttrValue{std::vector<std::string>{"made", "by a test"}}));
  // A single number is still a list of one, whereas a single string, as in the next check, is a
  // plain text and not a list.
  EXPECT_EQ(nc_find_attribute(f, "version").value()->value, (NcAttrValue{std::vector<std::int32_t>{7}}));
  EXPECT_EQ(nc_find_attribute(f, "grp/note").value()->value, (NcAttrValue{std::string("inner")}));
}

TEST(Nc4Lookups, WalkSlashPathsThroughTheGroupTree) {
  const NcFile& f = nc4_file("groups.nc");
  // Leading, doubled and trailing slashes are ignored, so all of these name the same variable.
  for (const char* path : {"grp/sub/var", "/grp//sub/var/", "//grp/sub/var"}) {
    auto v = nc_find_variable(f, path);
    ASSERT_TRUE(v) << path;
    EXPECT_EQ((*v)->name, "var");
  }
  // Covers paths with no name in them, a missing leaf, a missing group, and a variable used as if
  // it were a group. The error repeats the path as the caller wrote it, slashes included.
  for (const char* path : {"", "/", "///", "grp/sub/nothing", "nothing/var", "temp/x", "other/t2"}) {
    auto v = nc_find_variable(f, path);
    ASSERT_FALSE(v) << path;
    EXPECT_EQ(v.error(), NcError::variable_not_found(path));
  }
  EXPECT_EQ(nc_find_dimension(f, "grp/sub/y").value()->size, 3u);         // inherited from the root
  EXPECT_EQ(nc_find_dimension(f, "grp/time").value()->size, 2u);          // its own, shadowing
  EXPECT_TRUE(nc_find_dimension(f, "other/time").value()->is_unlimited);  // the root's
  EXPECT_FALSE(nc_find_dimension(f, "grp/z"));                            // a sibling's: never seen
  // Dimensions are inherited from enclosing groups, attributes are not: title belongs to the root
  // and is not found under grp.
  EXPECT_EQ(nc_find_attribute(f, "grp/title").error(), NcError::attribute_not_found("grp/title"));
}

TEST(Nc4Reads, GoByPathAndRefuseWhatIsNotNumeric) {
  const hdf5::Hdf5File& h = nc4_file("groups.nc").nc4()->hdf5;
  for (const char* path : {"/x", "x/", "//x"}) EXPECT_EQ(nc4_read_variable_f64(h, path).value().size(), 4u) << path;
  // A path without any name is refused as a missing variable, while a name the file does not hold,
  // as below, gives the HDF5 layer's error.
  EXPECT_EQ(nc4_read_variable_f64(h, "/").error(), NcError::variable_not_found("/"));
  auto label = nc4_read_variable_f64(h, "label");
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().message(), "type mismatch: expected numeric type, got String");
  EXPECT_EQ(nc4_read_variable_f64(h, "missing").error().kind(), NcError::Kind::Hdf5);
  // A slice: index 0 on the records, whole y and every other x.
  auto slice = nc4_read_slice_f64(h, "temp", {slice_index(1), slice_all(), slice_range(1, UINT64_MAX, 2)});
  ASSERT_TRUE(slice) << slice.error().message();
  EXPECT_EQ(slice->shape(), (std::vector<std::uint64_t>{3, 2}));
  // The fixed time index drops its axis, leaving y and x; the open end stops at the size of x, so
  // columns 1 and 3 remain. Record 0 holds the 12 values -5.5 to 5.5, so record 1 starts at 6.5
  // and its column 1 is 7.5, the first value here.
  EXPECT_EQ(slice->values(), (std::vector<double>{7.5, 9.5, 11.5, 13.5, 15.5, 17.5}));
  // Two selections for a variable of three dimensions: the missing one is not filled in as a whole
  // axis, the read is refused.
  EXPECT_EQ(nc_read_slice_f64(nc4_file("groups.nc"), "temp", {slice_index(0), slice_all()}).error().kind(),
            NcError::Kind::Hdf5);
}

TEST(Nc4Groups, ALinkBackToAnAncestorIsACycleNotEndlessRecursion) {
  auto f = nc_open_path(nc4_path("loop.h5").string());
  // Opening succeeds, because the cycle is met when the lookup builds the group tree.
  ASSERT_TRUE(f) << f.error().message();
  auto v = nc_find_variable(*f, "a/b/d");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), NcError::Kind::InvalidData);
  EXPECT_NE(v.error().message().find("links back to one of its ancestors"), std::string::npos) << v.error().message();
  // Reads by path do not walk the tree and still work.
  EXPECT_EQ(nc4_read_variable_f64(f->nc4()->hdf5, "a/b/d").value().values(), (std::vector<double>{0, 1, 2}));
}

TEST(NetcdfAccess, OpensLooksUpAndReadsFirstFields) {
  const NetcdfHandle& h = handle("groups.nc");
  ASSERT_TRUE(h.hdf5.has_value());
  auto from_bytes = open_netcdf_bytes(read_file(nc4_path("groups.nc")));
  ASSERT_TRUE(from_bytes);
  // A file opened from bytes has no path to remember, but it does keep its HDF5 view for the
  // fallback.
  EXPECT_FALSE(from_bytes->path.has_value());
  EXPECT_TRUE(from_bytes->hdf5.has_value());
  // The first field of a stacked variable, and a 2-D variable whole.
  auto first = read_first_field_2d(h, "temp");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->shape(), (std::vector<std::uint64_t>{3, 4}));
  // These two ends identify the field as time 0, since the values of time 1 begin above 5.5.
  EXPECT_EQ(first->values().front(), -5.5);
  EXPECT_EQ(first->values().back(), 5.5);
  EXPECT_EQ(read_first_field_2d(h, "packed").value().shape(), (std::vector<std::uint64_t>{3, 4}));
  // A dimension scale is no netCDF variable: the HDF5 dataset of the name serves.
  EXPECT_EQ(read_first_field_2d(h, "x").value().values(), (std::vector<double>{10, 20, 30, 40}));
  auto missing = read_first_field_2d(h, "nothing");
  ASSERT_FALSE(missing);
  // This is the access layer's own error and has no "NetCDF read error:" prefix, unlike a failure
  // passed on from the reader.
  EXPECT_EQ(missing.error().message(), "variable not found: nothing");
  // The netCDF error stands when the fallback cannot read either.
  auto label = read_variable_f64(h, "label");
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().kind(), NetcdfAccessError::Kind::Netcdf);
  EXPECT_EQ(label.error().message(), "NetCDF read error: type mismatch: expected numeric type, got String");
  // Lookups give none, never errors.
  auto temp = find_variable(h, "temp");
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->dimensions[0].name, "time");
  EXPECT_EQ(temp->dimensions[0].length, 3u);
  EXPECT_TRUE(temp->dimensions[0].unlimited);
  EXPECT_EQ(attribute_as_f64(*find_attribute(*temp, "scale_factor")), 0.5);
  // Names are matched with case, so Units does not find units; a miss gives null, which must be
  // tested before the result is dereferenced.
  EXPECT_EQ(find_attribute(*temp, "Units"), nullptr);
  EXPECT_EQ(attribute_text(*find_attribute(*temp, "units")), "K");
  EXPECT_FALSE(find_variable(h, "nothing"));
  EXPECT_FALSE(find_dimension(h, "nothing"));
  // The record count is in the metadata, and grp keeps its own time.
  EXPECT_EQ(find_dimension(h, "time")->length, 3u);
  EXPECT_EQ(find_dimension(h, "grp/time")->length, 2u);
  EXPECT_EQ(attribute_text(*global_attribute(h, "title")), "nested groups");
  EXPECT_FALSE(global_attribute(h, "units"));  // only on a variable
}

TEST(NetcdfAccess, Hdf5FallbackTriesElementTypesInOrder) {
  const NetcdfHandle& h = handle("groups.nc");
  // Goes straight to the HDF5 object, past the netCDF view, so the fallback is tested alone. A
  // wrong name throws at value() and fails the test.
  auto dataset = [&](const char* name) { return hdf5::resolve_object_path(*h.hdf5, name).value(); };
  EXPECT_EQ(read_hdf5_dataset_f64(dataset("ub")).value().values(), (std::vector<double>{-128, -1, 0, 127}));
  EXPECT_EQ(read_hdf5_dataset_f64(dataset("u8")).value().values(), (std::vector<double>{0, 1, 254, 255}));
  // 65535 does not fit a signed 16-bit integer, so this dataset shows that the unsigned type is
  // read as such and not wrapped to -1.
  EXPECT_EQ(read_hdf5_dataset_f64(dataset("other/zv")).value().values(), (std::vector<double>{0, 1, 2, 65534, 65535}));
  auto scalar = read_hdf5_dataset_f64(dataset("scalar"));
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->shape().empty());
  EXPECT_EQ(scalar->values(), (std::vector<double>{2.5}));
  // No attempt reads 64-bit integers: the unsigned byte attempt's refusal is reported.
  auto i64 = read_hdf5_dataset_f64(dataset("i64"));
  ASSERT_FALSE(i64);
  EXPECT_EQ(i64.error().message(), "HDF5 read error: i64: type mismatch: expected u8, got FixedPoint(size=8)");
  const std::vector<SliceSpec> first{slice_index(0), slice_all(), slice_all()};
  // The slice is an optional second argument, passed by address; without it the whole dataset is
  // read. The fixed index removes the time axis from the shape.
  EXPECT_EQ(read_hdf5_dataset_f64(dataset("temp"), &first).value().shape(), (std::vector<std::uint64_t>{3, 4}));
  const std::vector<SliceSpec> beyond{slice_index(9), slice_all(), slice_all()};
  // An index past the end is an error and is not cut back to the last record, though a range may
  // have an end beyond the size.
  EXPECT_EQ(read_hdf5_dataset_f64(dataset("temp"), &beyond).error().message(),
            "HDF5 read error: slice out of bounds: dimension 0, index 9, size 3");
}

}  // namespace
}  // namespace velmor::netcdf

namespace velmor::netcdf {
namespace {

TEST(NetcdfAccess, ClassicFilesHaveNoHdf5FallbackAndKeepTheReadersErrors) {
  using namespace velmor::netcdf::testing;
  auto h = open_netcdf_path((generated_dir() / "multi_cdf1.nc").string());
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_FALSE(h->hdf5.has_value());
  EXPECT_EQ(find_dimension(*h, "time")->length, 3u);
  auto missing = read_variable_f64(*h, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), NetcdfAccessError::Kind::Netcdf);
  EXPECT_EQ(missing.error().message(), "NetCDF read error: variable not found: nothing");
  // The same missing name gives a different kind here than in read_variable_f64, so callers that
  // test the kind must know which function they called.
  EXPECT_EQ(read_first_field_2d(*h, "nothing").error().kind(), NetcdfAccessError::Kind::VariableNotFound);
  auto first = read_first_field_2d(*h, "r_byte");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->shape(), (std::vector<std::uint64_t>{3, 4}));
  auto whole = read_variable_f64(*h, "r_byte");
  ASSERT_TRUE(whole);
  // The first field is record 0, the leading 3 * 4 = 12 values of the whole variable, as the
  // record dimension varies slowest.
  EXPECT_EQ(std::vector<double>(whole->values().begin(), whole->values().begin() + 12), first->values());
  // The three letters pass as magic, so the refusal is about the version byte 3 and not about the
  // magic. The four bytes are enough to decide it.
  auto bad = open_netcdf_bytes(std::vector<std::uint8_t>{'C', 'D', 'F', 3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "NetCDF read error: unsupported NetCDF format version 3");
}

}  // namespace
}  // namespace velmor::netcdf
