/*
 * Exercises two caches: one keeps chunk bytes under a byte budget and a slot limit, the other
 * keeps lists of chunk locations. Most chunks have a length or fill byte of their own, so totals
 * and contents show which entries survived. The threaded tests go through get_or_load, where one
 * caller runs the loader while others asking for the same key wait, and they use sleeps and atomic
 * flags to make the calls overlap.
 */
#include "velmor/hdf5/file/chunk_cache.hpp"

#include <gtest/gtest.h>

#include "../test_print.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two of these keys are equal when c and index are equal, since the second coordinate stays 0.
ChunkKey key(std::uint64_t c, std::uint64_t index = 1000) { return ChunkKey(std::vector<std::uint64_t>{c, 0}, index); }

TEST(ChunkKey, EqualityAndHash) {
  const std::vector<std::uint64_t> long_coords = {1, 2, 3, 4, 5, 6};
  const ChunkKey a(long_coords, 7);
  EXPECT_EQ(a, ChunkKey(long_coords, 7));
  // Equal keys must hash alike, or a key built afresh would not find its entry. Unequal keys may
  // share a hash, so the reverse is not checked.
  EXPECT_EQ(ChunkKeyHash{}(a), ChunkKeyHash{}(ChunkKey(long_coords, 7)));
  EXPECT_EQ(std::vector<std::uint64_t>(a.coords().begin(), a.coords().end()), long_coords);
  EXPECT_FALSE(a == ChunkKey(long_coords, 8));
  EXPECT_FALSE(key(1) == key(2));
  // The number of coordinates counts: {1} and {1, 0} are different keys, although the extra
  // coordinate is 0.
  EXPECT_FALSE(ChunkKey(std::vector<std::uint64_t>{1}, 7) == ChunkKey(std::vector<std::uint64_t>{1, 0}, 7));
  EXPECT_EQ(ChunkKey({}, 3).coords().size(), 0u);
}

TEST(ChunkCache, BudgetAndSlots) {
  // A budget of 0 caches nothing, and a chunk larger than the budget is returned uncached.
  ChunkCache none(0, 521);
  // The chunk comes back even when nothing was stored, so a caller can use the result without
  // asking whether it was cached.
  EXPECT_EQ(*none.insert(key(1), Bytes(10, 1)), Bytes(10, 1));
  EXPECT_EQ(none.entry_count(), 0u);
  ChunkCache small(64, 521);
  small.insert(key(1), Bytes(60, 1));
  // 65 bytes exceed the budget of 64. Key 1 must survive this insert, since evicting it could not
  // make room.
  EXPECT_EQ(small.insert(key(2), Bytes(65, 2))->size(), 65u);
  EXPECT_FALSE(small.contains(key(2)));
  EXPECT_TRUE(small.contains(key(1)));
  EXPECT_EQ(small.total_bytes(), 60u);

  // Two slots: after A, B, C the cache holds B and C.
  ChunkCache two(1 << 20, 2);
  // The budget of 1 MiB is far off, so the slot limit alone evicts: the 10 bytes go, and 20 + 30 =
  // 50 stay.
  two.insert(key(1), Bytes(10));
  two.insert(key(2), Bytes(20));
  two.insert(key(3), Bytes(30));
  EXPECT_FALSE(two.contains(key(1)));
  EXPECT_TRUE(two.contains(key(2)) && two.contains(key(3)));
  EXPECT_EQ(two.total_bytes(), 50u);
  // A slot count of 0 gives 521 slots, not a cache without slots.
  EXPECT_EQ(ChunkCache(1, 0).slots(), 521u);
}

TEST(ChunkCache, EvictsLeastRecentlyUsed) {
  ChunkCache cache(100, 521);
  cache.insert(key(1), Bytes(40));
  cache.insert(key(2), Bytes(40));
  ASSERT_NE(cache.find(key(1)), nullptr);  // now the most recently used
  // 80 bytes are held and 40 more would make 120, above the budget of 100, so one entry has to go.
  // The find above turned that entry from key 1 into key 2.
  cache.insert(key(3), Bytes(40));
  EXPECT_TRUE(cache.contains(key(1)));
  EXPECT_FALSE(cache.contains(key(2)));
  EXPECT_EQ(cache.total_bytes(), 80u);
  EXPECT_EQ(cache.find(key(2)), nullptr);
}

TEST(ChunkCache, ReplacingAKeyCountsItsBytesOnce) {
  ChunkCache cache(100, 521);
  cache.insert(key(1), Bytes(30, 1));
  cache.insert(key(1), Bytes(50, 2));
  EXPECT_EQ(cache.total_bytes(), 50u);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(*cache.find(key(1)), Bytes(50, 2));

  // The old bytes count as freed only once the rest fits: here the other entry goes first.
  cache.insert(key(2), Bytes(40));
  ASSERT_NE(cache.find(key(1)), nullptr);
  // Even without the old 50 bytes of key 1 the sum would be 40 + 70 = 110, above 100, so key 2 has
  // to go.
  cache.insert(key(1), Bytes(70, 3));
  EXPECT_FALSE(cache.contains(key(2)));
  EXPECT_EQ(cache.total_bytes(), 70u);
}

TEST(ChunkCache, OneLoadServesConcurrentReaders) {
  ChunkCache cache(1 << 20, 521);
  std::atomic<int> loads{0};
  const ChunkCache::Loader load = [&]() -> std::expected<Bytes, Hdf5Error> {
    ++loads;
    // Keeps the first load running while the other threads arrive; a quick load could end before
    // they ask, and the count of 1 would then show only ordinary caching.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Bytes(100, 7);
  };
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<SharedChunk> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = *cache.get_or_load(key(1), load); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  // Compares the shared pointers rather than the bytes: all eight readers hold the same chunk.
  for (const auto& chunk : got) EXPECT_EQ(chunk, got[0]);
  EXPECT_EQ(*got[0], Bytes(100, 7));

  // Without a budget every request loads again.
  ChunkCache none(0, 521);
  const ChunkCache::Loader quick = [&]() -> std::expected<Bytes, Hdf5Error> {
    ++loads;
    return Bytes(3, 1);
  };
  none.get_or_load(key(1), quick);
  none.get_or_load(key(1), quick);
  // The counter was already at 1, so the two uncached loads bring it to 3.
  EXPECT_EQ(loads.load(), 3);
}

TEST(ChunkCache, FailedLoadsAreNotCached) {
  ChunkCache cache(1 << 20, 521);
  std::atomic<int> loads{0};
  std::atomic<bool> started{false};
  const ChunkCache::Loader fail = [&]() -> std::expected<Bytes, Hdf5Error> {
    if (++loads == 1) {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(Hdf5Error::unexpected_eof(10, 20, 5));
  };
  std::expected<SharedChunk, Hdf5Error> first, second;
  std::thread a([&] { first = cache.get_or_load(key(1), fail); });
  while (!started) std::this_thread::yield();
  // The second reader waits for the first load, finds nothing cached and loads itself.
  std::thread b([&] { second = cache.get_or_load(key(1), fail); });
  a.join();
  b.join();
  EXPECT_EQ(first.error(), Hdf5Error::unexpected_eof(10, 20, 5));
  EXPECT_EQ(second.error(), first.error());
  // One load for each reader: the first reader's error is not handed to the one waiting, which
  // runs the loader again.
  EXPECT_EQ(loads.load(), 2);
  EXPECT_EQ(cache.entry_count(), 0u);

  // A loader that throws still ends its load: the next reader is not left waiting.
  EXPECT_THROW(cache.get_or_load(key(2), []() -> std::expected<Bytes, Hdf5Error> { throw std::bad_alloc(); }),
               std::bad_alloc);
  // Nor is one already waiting for it: it wakes and loads the chunk itself.
  std::atomic<bool> throwing{false};
  std::expected<SharedChunk, Hdf5Error> waited;
  std::thread thrower([&] {
    // The exception has to be caught within this thread, because one leaving a std::thread
    // function ends the process.
    EXPECT_THROW(cache.get_or_load(key(3),
                                   [&]() -> std::expected<Bytes, Hdf5Error> {
                                     throwing = true;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     throw std::runtime_error("loader failed");
                                   }),
                 std::runtime_error);
  });
  while (!throwing) std::this_thread::yield();
  std::thread waiter(
      [&] { waited = cache.get_or_load(key(3), []() -> std::expected<Bytes, Hdf5Error> { return Bytes(1, 4); }); });
  thrower.join();
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(**waited, Bytes(1, 4));
  // Key 2 is the one whose loader threw bad_alloc. If its load still counted as running, this call
  // would hang.
  auto after = cache.get_or_load(key(2), []() -> std::expected<Bytes, Hdf5Error> { return Bytes(2, 9); });
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(**after, Bytes(2, 9));
}

TEST(ChunkLocationCache, HoldsTheMostRecentBoxes) {
  ChunkLocationCache cache;
  const auto box = [](std::uint64_t i) { return ChunkRange{{i, 0}, {i, 1}}; };
  const auto list = [](std::uint64_t address) {
    return std::make_shared<const std::vector<ChunkLocation>>(std::vector<ChunkLocation>{{{0, 0}, address, 0, 0}});
  };
  for (std::uint64_t i = 0; i < 32; ++i) cache.put(box(i), 500, list(i));
  ASSERT_NE(cache.get(box(0), 500), nullptr);  // box 0 is now the most recent, box 1 the oldest
  cache.put(box(32), 500, list(32));
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_EQ(cache.get(box(1), 500), nullptr);
  EXPECT_EQ((*cache.get(box(0), 500))[0].address, 0u);
  // The number after the box is part of the key, so the same box under 501 is a miss.
  EXPECT_EQ(cache.get(box(0), 501), nullptr);
  cache.put(box(0), 500, list(77));
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_EQ((*cache.get(box(0), 500))[0].address, 77u);
}

}  // namespace
}  // namespace velmor::hdf5
