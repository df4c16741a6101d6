/*
 * Opens Hdf5File handles from bytes, a memory map, a path and a storage object, and checks the
 * errors of failed opens, the options a handle keeps and its cache of parsed object headers. For
 * the cache, the storage counts its reads, so a hit shows as an unchanged count.
 */
#include "velmor/hdf5/file/file.hpp"

#include <gtest/gtest.h>

#include "../test_print.hpp"

#include <cerrno>

#include "../h5py_fixtures.hpp"
#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/object_header.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

using testing::CountingStorage;

TEST(Hdf5File, OpensOverBytesMapsAndFiles) {
  // A user block of 1024 bytes before the superblock: the handle reads by file address.
  const auto path = testing::generated_dir() / "ub1024_latest.h5";
  const auto bytes = testing::read_bytes_file(path);
  auto map = core::MemoryMap::open(path.string());
  ASSERT_TRUE(map.has_value());
  std::vector<std::expected<Hdf5File, Hdf5Error>> files;
  files.push_back(open_hdf5_bytes(bytes));
  files.push_back(open_hdf5_mmap(*map));
  files.push_back(open_hdf5_path(path.string()));
  for (auto& file : files) {
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->superblock(), files[0]->superblock());
    EXPECT_EQ(file->superblock().superblock_offset, 1024u);
    // The storage is shorter than the file by the 1024 bytes of the user block, so offsets in it
    // count from the superblock and not from the start of the file.
    EXPECT_EQ(file->storage().len(), bytes.size() - 1024);
    auto root = cached_object_header(*file, file->superblock().root_address());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_FALSE((*root)->messages.empty());
    // The defaults every caller in the system passes.
    EXPECT_EQ(file->chunk_cache().byte_budget(), 64u << 20);
    EXPECT_EQ(file->chunk_cache().slots(), 521u);
  }
}

TEST(Hdf5File, FailedOpens) {
  // 600 bytes reach past offsets 0 and 512, the first two places where HDF5 allows a superblock,
  // and neither holds the signature. Empty input gives the same error, not an end-of-data one.
  EXPECT_EQ(open_hdf5_bytes(std::vector<std::uint8_t>(600, 7)).error(), Hdf5Error::invalid_magic());
  EXPECT_EQ(open_hdf5_bytes({}).error(), Hdf5Error::invalid_magic());
  auto missing = open_hdf5_path((testing::generated_dir() / "no_such_file.h5").string());
  ASSERT_FALSE(missing.has_value());
  // Aborts on any other kind, because the next line dereferences io_error().
  ASSERT_EQ(missing.error().kind(), Kind::Io);
  EXPECT_EQ(missing.error().io_error()->os_code(), ENOENT);
}

TEST(Hdf5File, OptionsAreKept) {
  auto registry = std::make_shared<const FilterRegistry>();
  OpenOptions options{registry, 1000, 3};
  auto file = open_hdf5_bytes(testing::generated_bytes("sb_latest.h5"), options);
  ASSERT_TRUE(file.has_value());
  // Compares addresses: the handle uses the very registry it was given.
  EXPECT_EQ(&file->filter_registry(), registry.get());
  EXPECT_EQ(file->chunk_cache().byte_budget(), 1000u);
  EXPECT_EQ(file->chunk_cache().slots(), 3u);
  auto defaults = open_hdf5_bytes(testing::generated_bytes("sb_latest.h5"));
  ASSERT_TRUE(defaults.has_value());
  EXPECT_NE(defaults->filter_registry().find(1), nullptr);  // DEFLATE
}

TEST(Hdf5File, HeadersAreParsedOncePerFile) {
  auto storage = std::make_shared<CountingStorage>(testing::generated_bytes("sb_earliest.h5"));
  auto file = open_file_object(storage);
  ASSERT_TRUE(file.has_value());
  const std::uint64_t root = file->superblock().root_address();
  auto first = cached_object_header(*file, root);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Taken after the first parse, so the reads for the superblock and the header are not counted
  // against the second request.
  const int reads = storage->reads;
  const Hdf5File copy = *file;
  auto second = cached_object_header(copy, root);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);  // the same shared header, without a read
  EXPECT_EQ(storage->reads, reads);
  // Asked of the copy, though the header was first parsed through the original: both handles use
  // one cache.
  EXPECT_EQ(copy.cached_header_count(), 1u);
  EXPECT_TRUE(copy == *file);

  // A failed parse is not cached: the next request reads again.
  auto bad = cached_object_header(*file, 3);
  ASSERT_FALSE(bad.has_value());
  const int after_failure = storage->reads;
  EXPECT_EQ(cached_object_header(*file, 3).error(), bad.error());
  EXPECT_GT(storage->reads, after_failure);
  // Still only the root header; the two failed requests at address 3 added no entry.
  EXPECT_EQ(file->cached_header_count(), 1u);
}

}  // namespace
}  // namespace velmor::hdf5
