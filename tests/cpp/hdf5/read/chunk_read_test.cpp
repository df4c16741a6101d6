/*
 * Chunk listing and chunk loading run over storage that counts its reads and can delay or fail
 * those at one offset. Fixture opens a corpus file on that storage, and `chunked` resolves a
 * dataset and gathers the arguments that collect_chunk_locations and read_chunk_cached take.
 * Locations are collected first, since they supply the address to slow down. A test builds its own
 * Fixture, so counters and caches start fresh.
 */
#include "velmor/hdf5/read/chunk_read.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "velmor/hdf5/objects/group.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using U64s = std::vector<std::uint64_t>;

// The corpus file's bytes, counting reads; a read at `slow_at` takes a while, and with `fail`
// set it fails.
class SlowStorage final : public Storage {
 public:
  explicit SlowStorage(Bytes bytes) : inner_(std::move(bytes)) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<StorageBuffer, core::StorageError> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override {
    ++reads;
    // The match is on the start offset; a read that begins earlier and runs across this address is
    // not slowed.
    if (offset == slow_at) {
      ++slow_reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Reading one byte past the end makes the inner storage produce its own error, which the
      // test sees as UnexpectedEof.
      if (fail) return inner_.read_range(inner_.len(), 1);
    }
    return inner_.read_range(offset, length);
  }
  // The counters are mutable because read_range is const, and atomic because several threads read
  // at once.
  mutable std::atomic<int> reads{0}, slow_reads{0};
  // The default matches no real read, so nothing is delayed until a test sets an address.
  std::atomic<std::uint64_t> slow_at{UINT64_MAX};
  std::atomic<bool> fail{false};

 private:
  BytesStorage inner_;
};

struct Fixture {
  // `storage` must stay declared before `file`: members are initialized in declaration order, and
  // `file` is opened from it. Keeping the pointer lets a test change the delay while the file is
  // open.
  std::shared_ptr<SlowStorage> storage =
      std::make_shared<SlowStorage>(testing::read_bytes_file(testing::corpus_dir() / "datasets_latest.h5"));
  Hdf5File file = *open_file_object(storage);
};

struct Chunked {
  Dataset ds;
  DataLayout::Chunked layout;
  U64s chunk_dims;
  std::uint64_t e;
  ChunkQuery all() const { return {ds.dataspace.dims, ds.dataspace.dims.size(), e, std::nullopt}; }
};

Chunked chunked(const Hdf5File& file, const char* path) {
  Dataset ds = *resolve_object_path(file, path);
  // This has to be a copy, because `ds` is moved into the result below.
  const auto layout = std::get<DataLayout::Chunked>(ds.layout.value);
  const U64s dims(layout.dims.begin(), layout.dims.end());
  const std::uint64_t e = datatype_size(ds.datatype);
  return {std::move(ds), layout, dims, e};
}

TEST(ChunkRead, ConcurrentReadersOfOneChunkShareOneLoad) {
  Fixture f;
  const Chunked c = chunked(f.file, "/fixed_gzip_partial");
  const auto locations = *collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, c.all());
  const ChunkLocation& first = locations.front();
  f.storage->slow_at = first.address;
  std::vector<std::expected<SharedChunk, Hdf5Error>> got(6);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    // The delay gives the other threads time to arrive during the first load. One that comes later
    // finds the chunk cached, so the count of slow reads is 1 either way.
    threads.emplace_back([&] { g = read_chunk_cached(c.ds, first, c.layout.address, c.chunk_dims, c.e); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.storage->slow_reads.load(), 1);
  for (const auto& g : got) {
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, *got[0]);
  }
  EXPECT_EQ((*got[0])->size(), 8u * 8 * 8);

  // A load that fails leaves no result: the waiter loads again and meets the same error.
  const ChunkLocation& second = locations[1];
  f.storage->slow_at = second.address;
  f.storage->fail = true;
  std::expected<SharedChunk, Hdf5Error> a, b;
  // The loop after this waits for the second slow read, one having come from the first part, so
  // `tb` starts once this load is under way.
  std::thread ta([&] { a = read_chunk_cached(c.ds, second, c.layout.address, c.chunk_dims, c.e); });
  while (f.storage->slow_reads.load() < 2) std::this_thread::yield();
  std::thread tb([&] { b = read_chunk_cached(c.ds, second, c.layout.address, c.chunk_dims, c.e); });
  ta.join();
  tb.join();
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind(), Hdf5Error::Kind::UnexpectedEof);
  EXPECT_EQ(b.error(), a.error());
  // One slow read for the first chunk, one for `a` and one for `b` make 3; a failure that was
  // cached or shared would leave 2.
  EXPECT_EQ(f.storage->slow_reads.load(), 3);
}

TEST(ChunkRead, ChunksOfAnotherLengthAreRefused) {
  Fixture f;
  const Chunked c = chunked(f.file, "/fixed_u2");  // unfiltered, chunks of 5 x 4 two-byte values
  auto locations = *collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, c.all());
  ChunkLocation full = locations.front();
  // An unfiltered chunk is recorded with size 0, which stands for the full 5 * 4 * 2 = 40 bytes.
  EXPECT_EQ(full.size, 0u);
  EXPECT_EQ((*read_chunk_cached(c.ds, full, c.layout.address, c.chunk_dims, c.e))->size(), 40u);
  ChunkLocation short_one = locations[1];
  // A size other than 0 is taken at its word, so 30 is compared with 40 and refused.
  short_one.size = 30;
  EXPECT_EQ(read_chunk_cached(c.ds, short_one, c.layout.address, c.chunk_dims, c.e).error(),
            Hdf5Error::invalid_data(fmt::format("chunk at {:#x} holds 30 bytes, expected 40", short_one.address)));
  // Filtered: the pipeline's own check.
  const Chunked g = chunked(f.file, "/single_gzip");
  auto single = *collect_chunk_locations(g.ds, g.layout.address, g.layout.dims, g.layout.indexing, g.all());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].offsets, (U64s{0, 0}));
  const U64s bigger{10, 11};
  EXPECT_EQ(read_chunk_cached(g.ds, single[0], g.layout.address + 1, bigger, g.e).error().kind(),
            Hdf5Error::Kind::FilterError);
  // 2^31 * 2^31 = 2^62 elements still fit in 64 bits, but 8 bytes apiece make 2^65. In the next
  // case 2^32 * 2^32 = 2^64 overflows at the element count already, hence the other message.
  EXPECT_EQ(read_chunk_cached(g.ds, single[0], g.layout.address + 2, U64s{1ull << 31, 1ull << 31}, 8).error(),
            Hdf5Error::invalid_data("chunk byte size exceeds platform usize capacity"));
  EXPECT_EQ(read_chunk_cached(g.ds, single[0], g.layout.address + 2, U64s{1ull << 32, 1ull << 32}, 8).error(),
            Hdf5Error::invalid_data("chunk element count exceeds platform usize capacity"));
}

TEST(ChunkRead, LocationListsAreCachedPerDatasetAndBox) {
  Fixture f;
  const Chunked c = chunked(f.file, "/btree2");
  const auto first = *collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, c.all());
  const int reads = f.storage->reads.load();
  EXPECT_EQ(*collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, c.all()), first);
  ChunkQuery box = c.all();
  // Bounds count chunks, not elements, and include both ends: 1 to 2 in two dimensions gives 2 * 2
  // = 4 chunks.
  box.range = ChunkRange{{1, 1}, {2, 2}};
  const auto ranged = *collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, box);
  EXPECT_EQ(ranged.size(), 4u);
  const int after_box = f.storage->reads.load();
  EXPECT_GT(after_box, reads);
  EXPECT_EQ(*collect_chunk_locations(c.ds, c.layout.address, c.layout.dims, c.layout.indexing, box), ranged);
  // Asking for the same box again must cost no read at all.
  EXPECT_EQ(f.storage->reads.load(), after_box);
  // Two different queries leave one entry here, so the full list and the box's list are not both
  // kept in this cache.
  EXPECT_EQ(c.ds.location_cache->size(), 1u);
}

}  // namespace
}  // namespace velmor::hdf5
