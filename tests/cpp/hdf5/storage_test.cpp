/*
 * Checks that read_range reports bad ranges and failed file reads as Hdf5Error values. The
 * in-memory source covers ranges that can be judged from its length, and a file shortened after
 * opening covers a read that fails later.
 */
#include "velmor/hdf5/storage.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include <filesystem>
#include <fstream>

#include "h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// A failed read of a byte source reaches callers as the reader's own error, with the same
// values and the reader's texts.
TEST(Storage, FailedReadsBecomeTheReadersErrors) {
  const BytesStorage bytes(std::vector<std::uint8_t>(100, 7));
  EXPECT_EQ(read_range(bytes, 10, 20)->bytes().size(), 20u);
  // Starting past the end fails even for zero bytes, and the available count is given as 0.
  EXPECT_EQ(read_range(bytes, 101, 0).error(), Hdf5Error::unexpected_eof(101, 0, 0));
  EXPECT_EQ(read_range(bytes, 98, 4).error(), Hdf5Error::unexpected_eof(98, 4, 2));
  EXPECT_EQ(read_range(bytes, 98, 4).error().message(), "unexpected end of data at offset 98 (need 4 bytes, have 2)");
  // Offset plus length overflows 64 bits here, which is reported as a bad offset and not as a
  // short read.
  EXPECT_EQ(read_range(bytes, UINT64_MAX, 2).error(), Hdf5Error::offset_out_of_bounds(UINT64_MAX));
  EXPECT_EQ(read_range(bytes, UINT64_MAX, 2).error().message(), "offset 0xffffffffffffffff is out of bounds");

  testing::ScratchDir scratch{std::filesystem::temp_directory_path() /
                              ("velmor_hdf5_storage_" + std::to_string(::getpid()))};
  std::filesystem::create_directories(scratch.path);
  const auto path = scratch.path / "trunc.bin";
  std::ofstream(path, std::ios::binary).write(std::string(4096, 'x').data(), 4096);
  auto file = *FileStorage::open(path.string());
  // The range 900..1100 fits the 4096 bytes present at opening but not the 1000 left now, so the
  // error comes from the read itself.
  std::filesystem::resize_file(path, 1000);
  auto lost = read_range(*file, 900, 200);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), Hdf5Error::io(OsError::unexpected_eof("failed to fill whole buffer")));
  EXPECT_EQ(lost.error().message(), "I/O error: failed to fill whole buffer");
}

}  // namespace
}  // namespace velmor::hdf5
