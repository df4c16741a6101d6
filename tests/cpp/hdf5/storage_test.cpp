#include "velmor/hdf5/storage.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include "test_print.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include "h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
namespace fs = std::filesystem;

fs::path scratch_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  static testing::ScratchDir scratch{fs::temp_directory_path() / ("velmor_hdf5_storage_" + std::to_string(::getpid()))};
  fs::create_directories(scratch.path);
  fs::path p = scratch.path / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return p;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

struct Source {
  const char* name;
  std::function<std::shared_ptr<const Storage>(const std::vector<std::uint8_t>&)> make;
};

const std::vector<Source>& sources() {
  static const std::vector<Source> all = {
      {"bytes", [](const auto& b) { return std::make_shared<BytesStorage>(b); }},
      {"mmap", [](const auto& b) { return *MmapStorage::open(scratch_file("m.bin", b).string()); }},
      {"file", [](const auto& b) { return *FileStorage::open(scratch_file("f.bin", b).string()); }},
      {"offset",
       [](const auto& b) {
         std::vector<std::uint8_t> padded(512 + b.size(), 0xEE);
         std::copy(b.begin(), b.end(), padded.begin() + 512);
         return storage_from_base(std::make_shared<BytesStorage>(padded), 512);
       }},
  };
  return all;
}

TEST(Storage, EverySourceAppliesTheSameBoundsRules) {
  const auto bytes = pattern(100);
  for (const Source& src : sources()) {
    SCOPED_TRACE(src.name);
    auto s = src.make(bytes);
    EXPECT_EQ(s->len(), 100u);
    EXPECT_FALSE(s->is_empty());

    auto mid = s->read_range(10, 20);
    ASSERT_TRUE(mid.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(mid->bytes().begin(), mid->bytes().end()),
              std::vector<std::uint8_t>(bytes.begin() + 10, bytes.begin() + 30));

    auto at_end = s->read_range(100, 0);
    ASSERT_TRUE(at_end.has_value());
    EXPECT_TRUE(at_end->empty());

    auto past = s->read_range(101, 0);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), Hdf5Error::unexpected_eof(101, 0, 0));

    auto partial = s->read_range(98, 4);
    ASSERT_FALSE(partial.has_value());
    EXPECT_EQ(partial.error(), Hdf5Error::unexpected_eof(98, 4, 2));

    auto overflow = s->read_range(UINT64_MAX, 2);
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error(), Hdf5Error::offset_out_of_bounds(UINT64_MAX));
    EXPECT_EQ(overflow.error().message(), "offset 0xffffffffffffffff is out of bounds");
  }
}

TEST(Storage, InMemoryAndMappedRangesAreViewsThatOutliveTheSource) {
  const auto bytes = pattern(64);
  StorageBuffer a, b;
  {
    auto mem = std::make_shared<BytesStorage>(bytes);
    a = *mem->read_range(8, 8);
    auto again = *mem->read_range(8, 8);
    EXPECT_EQ(a.bytes().data(), again.bytes().data());  // no copy
    auto map = *MmapStorage::open(scratch_file("view.bin", bytes).string());
    b = *map->read_range(60, 4);
  }
  EXPECT_EQ(storage_buffer_slice(a)[0], bytes[8]);
  EXPECT_EQ(a.offset(), 8u);
  EXPECT_EQ(a.length(), 8u);
  EXPECT_EQ(storage_buffer_slice(b)[3], bytes[63]);
}

TEST(Storage, FileTruncatedAfterOpenFailsToFillTheBuffer) {
  fs::path p = scratch_file("trunc.bin", pattern(4096));
  auto s = *FileStorage::open(p.string());
  fs::resize_file(p, 1000);
  EXPECT_EQ(s->len(), 4096u);  // the length taken at open
  auto head = s->read_range(0, 1000);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->bytes()[999], pattern(1000)[999]);
  auto lost = s->read_range(900, 200);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), Kind::Io);
  EXPECT_EQ(lost.error().message(), "I/O error: failed to fill whole buffer");
  ASSERT_NE(lost.error().io_error(), nullptr);
  EXPECT_TRUE(lost.error().io_error()->is_unexpected_eof());
}

TEST(Storage, OpeningAMissingFileIsAnIoError) {
  for (auto e :
       {FileStorage::open("/nonexistent/velmor.h5").error(), MmapStorage::open("/nonexistent/velmor.h5").error()}) {
    EXPECT_EQ(e.kind(), Kind::Io);
    ASSERT_NE(e.io_error(), nullptr);
    EXPECT_EQ(e.io_error()->os_code(), ENOENT);
  }
}

TEST(Storage, EmptyFilesMapAndReadAsEmpty) {
  fs::path p = scratch_file("empty.bin", {});
  auto map = MmapStorage::open(p.string());
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE((*map)->is_empty());
  EXPECT_TRUE((*map)->read_range(0, 0).has_value());
  auto file = *FileStorage::open(p.string());
  EXPECT_TRUE(file->is_empty());
  EXPECT_EQ(file->read_range(0, 1).error(), Hdf5Error::unexpected_eof(0, 1, 0));
}

TEST(Storage, FileReadsFromManyThreadsAtOnce) {
  const auto bytes = pattern(1 << 16);
  auto s = *FileStorage::open(scratch_file("threads.bin", bytes).string());
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::uint64_t off = static_cast<std::uint64_t>((t * 977 + i * 131) % 60000);
        auto r = s->read_range(off, 1000);
        if (r && std::equal(r->bytes().begin(), r->bytes().end(), bytes.begin() + off)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::accumulate(ok.begin(), ok.end(), 0), 800);
}

}  // namespace
}  // namespace velmor::hdf5
