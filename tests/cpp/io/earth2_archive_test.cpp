#include "velmor/io/earth2_archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/io/extract.hpp"

namespace velmor::io {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Earth2Archive, SniffsNetcdfAndHdf5ArchivesOfModelFields) {
  const std::string hdf5("\x89HDF\r\n\x1a\n", 8);
  const std::vector<std::pair<std::string, bool>> cases = {
      {hdf5 + "lat..lon..t2m", true},
      {hdf5 + "member lon lat", true},
      {std::string("CDF\x01", 4) + "lat lon t1000", true},
      {std::string("CDF\x02", 4) + "latlont2m", true},
      {std::string("CDF\x05", 4) + "lat lon member", true},
      {std::string("CDF\x03", 4) + "lat lon t2m", false},
      {hdf5 + "lat t2m", false},
      {hdf5 + "lat lon u10", false},
      {"GRIB lat lon t2m", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sniff_earth2_netcdf(bytes(text)), want) << text;
}

TEST(Earth2Archive, ReadingSaysTheReaderIsNotBuilt) {
  const std::vector<core::FieldSelector> selectors;
  auto r = read_earth2_selected_fields({}, "/archive/x.nc", selectors, core::EnsembleSelector::deterministic());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::Earth2Archive);
  EXPECT_NE(r.error().message().find("/archive/x.nc"), std::string::npos);
}

}  // namespace
}  // namespace velmor::io
