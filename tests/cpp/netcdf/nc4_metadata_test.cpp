// NetCDF-4 metadata that netCDF-C resolves beyond what the HDF5 objects say at face value:
// unlimited dimensions whose scales were never extended, named datatypes, string-list
// attributes, non-coordinate variables that share a dimension's name. Files written at test
// time by netCDF4-python and h5py (tests/fixtures/netcdf/gen_nc4_meta.py); each whole tree is
// compared with netCDF4-python's.
#include <gtest/gtest.h>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../memory_allowance.hpp"
#include "nc_test_support.hpp"
#include "nc_tree_json.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf {
namespace {

using namespace velmor::netcdf::testing;

const std::filesystem::path& meta_dir() {
  static std::once_flag once;
  static ScratchDir scratch;
  std::call_once(once, [] { scratch.path = run_generator("gen_nc4_meta.py", "nc4meta"); });
  return scratch.path;
}

const core::JsonValue& peer_listing() {
  static const core::JsonValue listing = [] {
    std::ifstream in(meta_dir() / "meta.json");
    std::stringstream text;
    text << in.rdbuf();
    return core::JsonValue::parse(text.str()).value();
  }();
  return listing;
}

TEST(Nc4Metadata, WholeTreesEqualNetcdf4Python) {
  for (const char* name : {"binned.nc", "strings.nc", "noncoord.nc", "nested.nc", "declared.nc"}) {
    SCOPED_TRACE(name);
    for (bool from_path : {true, false}) {
      auto file = from_path ? nc_open_path((meta_dir() / name).string()) : nc_from_bytes(read_file(meta_dir() / name));
      ASSERT_TRUE(file) << file.error().message();
      auto ours = core::JsonValue::parse(nc_tree_json(*file));
      ASSERT_TRUE(ours);
      std::vector<std::string> differences;
      tree_diff(*ours, *peer_listing().find(name), "", differences);
      EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    }
  }
}

TEST(Nc4Metadata, UnlimitedLengthsAndNamesAsNetcdfCReportsThem) {
  auto binned = nc_open_path((meta_dir() / "binned.nc").string());
  ASSERT_TRUE(binned);
  // Named datatypes are not groups; the scales' stored extent 0 gives way to the variables'.
  auto tree = nc4_metadata_tree(*binned->nc4());
  ASSERT_TRUE(tree);
  ASSERT_EQ((*tree)->groups.size(), 1u);
  EXPECT_TRUE((*tree)->groups[0].groups.empty());
  EXPECT_EQ((*tree)->groups[0].dimensions,
            (std::vector<NcDimension>{{"binListDim", 2, true}, {"binDataDim", 2, true}, {"binIndexDim", 2160, true}}));
  EXPECT_EQ(nc_find_attribute(*binned, "keywords").value()->value,
            (NcAttrValue{std::vector<std::string>{"ocean", "", "chlorophyll"}}));
  // A root dimension used only in a child group takes that group's extent, also at the root.
  auto nested = open_netcdf_path((meta_dir() / "nested.nc").string());
  ASSERT_TRUE(nested);
  EXPECT_EQ(find_dimension(*nested, "time")->length, 4u);
  // The non-coordinate variable reads under its netCDF name, never the dimension's scale.
  auto noncoord = open_netcdf_path((meta_dir() / "noncoord.nc").string());
  ASSERT_TRUE(noncoord);
  auto x = find_variable(*noncoord, "x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->dimensions.size(), 2u);
  EXPECT_EQ(read_variable_f64(*noncoord, "x").value().values(), (std::vector<double>{-2, -1, 0, 1, 2, 3}));
  EXPECT_FALSE(find_variable(*noncoord, "_nc4_non_coord_x"));
}

// Declared but never written: three variables of 200 million elements along an unlimited
// dimension. Opening reads metadata only, so it fits in a small address-space allowance
// (where a read of the declared data would need gigabytes).
TEST(Nc4Metadata, OpeningReadsNoDataOfDeclaredVariables) {
  const std::string path = (meta_dir() / "declared.nc").string();
  velmor::testing::AddressSpaceCap cap(std::uint64_t{64} << 20);
  auto h = open_netcdf_path(path);
  ASSERT_TRUE(h) << h.error().message();
  auto t = find_dimension(*h, "t");
  auto a = find_variable(*h, "a");
  ASSERT_TRUE(t && a);
  EXPECT_EQ(t->length, 200'000'000u);
  EXPECT_EQ(a->dimensions[0].length, 200'000'000u);
}

}  // namespace
}  // namespace velmor::netcdf
