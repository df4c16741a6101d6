/*
 * Checks how a NetCDF file is recognised and opened, from bytes in memory and from a path. The
 * leading bytes choose the format, and the rest then goes to either the classic header parser or
 * the HDF5 reader, so the tests tell apart errors of detection from errors of the reader behind
 * it. They also pin who holds the data: a copy for bytes, a mapping for paths. The path tests read
 * generated fixtures and write small damaged files beside them.
 */
#include "velmor/netcdf/file.hpp"

#include <gtest/gtest.h>

#include "nc_test_support.hpp"
#include "velmor/netcdf/classic/variable.hpp"

namespace velmor::netcdf {
namespace {

using testing::generated_dir;
using testing::read_file;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(NcOpen, FormatDetectionFromTheFirstBytes) {
  // The explicit length keeps all eight signature bytes. The prefixes of 4 and 7 bytes below must
  // be refused, so a partial match is not enough.
  const std::string hdf5_sig("\x89HDF\r\n\x1A\n", 8);
  struct Case {
    std::string head;
    NcError::Kind kind;
    std::uint8_t version;
  };
  // The version is 0 except where a version byte was read and refused. `CDF\0` needs its length of
  // 4 spelt out, since a plain literal would end at the NUL and test the three-byte case again.
  const Case refused[] = {
      {"", NcError::Kind::InvalidMagic, 0},
      {"CDF", NcError::Kind::InvalidMagic, 0},
      {hdf5_sig.substr(0, 4), NcError::Kind::InvalidMagic, 0},
      {hdf5_sig.substr(0, 7), NcError::Kind::InvalidMagic, 0},
      {"GRIB2...", NcError::Kind::InvalidMagic, 0},
      {std::string("CDF\0", 4), NcError::Kind::UnsupportedVersion, 0},
      {"CDF\x03", NcError::Kind::UnsupportedVersion, 3},
  };
  for (const Case& c : refused) {
    auto f = nc_from_bytes(bytes_of(c.head));
    ASSERT_FALSE(f) << c.head;
    EXPECT_EQ(f.error().kind(), c.kind) << c.head;
    EXPECT_EQ(f.error().version(), c.version) << c.head;
  }
  EXPECT_EQ(nc_from_bytes(bytes_of("CDF\x03")).error().message(), "unsupported NetCDF format version 3");
  // A good version byte with nothing behind it reaches the header parser.
  auto bare = nc_from_bytes(bytes_of("CDF\x01"));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "invalid data: unexpected end of header at offset 4: need 4 bytes, have 0");
  EXPECT_EQ(detect_format(bytes_of("CDF\x02")), NcFormat::Offset64);
  EXPECT_EQ(detect_format(bytes_of("CDF\x05")), NcFormat::Cdf5);
  EXPECT_EQ(detect_format(bytes_of(hdf5_sig)), NcFormat::Nc4);
}

TEST(NcOpen, ClassicFromBytesKeepsItsOwnCopy) {
  // Built once only to learn the header's length h, then again with h as the data offset. This
  // works because the offset field has a fixed width, so its value does not change the length.
  const std::size_t h = testing::classic_header(NcFormat::Cdf5, 0, {}, {{"s", {}, 4, 4, 0}}).size();
  auto bytes = testing::classic_header(NcFormat::Cdf5, 0, {}, {{"s", {}, 4, 4, h}});
  testing::put(bytes, h, {0, 0, 0, 42});
  auto f = nc_from_bytes(bytes);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format(), NcFormat::Cdf5);
  ASSERT_NE(f->classic(), nullptr);
  EXPECT_FALSE(f->classic()->data.is_mapped());
  EXPECT_EQ(f->classic()->root.name, "/");
  EXPECT_TRUE(f->classic()->root.groups.empty());
  // This is the low byte of the stored big-endian 42, so a file still pointing at the buffer would
  // read 7.
  bytes.back() = 7;  // the caller's buffer is not referenced afterwards
  auto v = classic_read_variable_f64(*f, "s");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->values(), std::vector<double>{42});
}

TEST(NcOpen, PathsAreMappedAndFailuresReported) {
  const auto dir = generated_dir();
  auto f = nc_open_path((dir / "multi_cdf2.nc").string());
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format(), NcFormat::Offset64);
  EXPECT_TRUE(f->classic()->data.is_mapped());
  EXPECT_EQ(f->classic()->data.bytes().size(), read_file(dir / "multi_cdf2.nc").size());

  auto missing = nc_open_path((dir / "no_such.nc").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), NcError::Kind::Io);
  EXPECT_EQ(missing.error().io_error()->os_code(), ENOENT);

  testing::write_file(dir / "two.bin", {'C', 'D'});
  EXPECT_EQ(nc_open_path((dir / "two.bin").string()).error().kind(), NcError::Kind::InvalidMagic);
  testing::write_file(dir / "v3.bin", {'C', 'D', 'F', 3});
  EXPECT_EQ(nc_open_path((dir / "v3.bin").string()).error(), NcError::unsupported_version(3));
  auto cut = read_file(dir / "multi_cdf1.nc");
  // Forty bytes keep the magic and version, so detection succeeds and the failure comes from the
  // header parser.
  cut.resize(40);
  testing::write_file(dir / "cut.nc", cut);
  EXPECT_EQ(nc_open_path((dir / "cut.nc").string()).error().kind(), NcError::Kind::InvalidData);
}

TEST(NcOpen, NetCdf4FilesOpenThroughTheHdf5Reader) {
  const auto path = generated_dir() / "nc4.nc";
  auto from_path = nc_open_path(path.string());
  auto from_bytes = nc_from_bytes(read_file(path));
  ASSERT_TRUE(from_path) << from_path.error().message();
  ASSERT_TRUE(from_bytes) << from_bytes.error().message();
  EXPECT_EQ(from_path->format(), NcFormat::Nc4);
  EXPECT_EQ(from_bytes->format(), NcFormat::Nc4);
  EXPECT_NE(from_path->nc4(), nullptr);
  EXPECT_EQ(from_path->classic(), nullptr);
  // A damaged superblock gets the HDF5 reader's own account of it.
  auto head = read_file(path);
  // Leaves the whole 8-byte signature and 4 bytes more, enough to be taken for HDF5 but not to be
  // read.
  head.resize(12);
  auto damaged = nc_from_bytes(head);
  ASSERT_FALSE(damaged);
  ASSERT_EQ(damaged.error().kind(), NcError::Kind::Hdf5);
  EXPECT_NE(damaged.error().hdf5_error()->kind(), hdf5::Hdf5Error::Kind::Other);
}

}  // namespace
}  // namespace velmor::netcdf
