#include "velmor/render/raster/spare_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "velmor/render/map/records.hpp"

namespace velmor::render {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// A list with room for n values and nothing written: large rooms stay address space only.
template <class T>
std::vector<T> room_for(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  return v;
}

// The straightforward rule, kept apart from the code under test: every list seen so far in the
// order it came, sorted by capacity largest first (a stable sort, so earlier before later among
// lists as large), the smallest let go while over the bounds, after each list that comes.
struct ReferenceList {
  struct Entry {
    std::size_t capacity;
    const void* data;
  };
  std::vector<Entry> entries;
  std::size_t bytes = 0;

  void keep(Entry e, std::size_t element_size, SpareBounds bounds) {
    entries.push_back(e);
    bytes += e.capacity * element_size;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.capacity > b.capacity; });
    while (entries.size() > bounds.lists || bytes > bounds.bytes) {
      bytes -= entries.back().capacity * element_size;
      entries.pop_back();
    }
  }
};

template <class T>
void expect_same_lists(const SpareLists<T>& kept, const ReferenceList& reference, const std::string& where) {
  ASSERT_EQ(kept.lists.size(), reference.entries.size()) << where;
  EXPECT_EQ(kept.bytes, reference.bytes) << where;
  for (std::size_t k = 0; k < kept.lists.size(); ++k) {
    EXPECT_EQ(kept.lists[k].capacity(), reference.entries[k].capacity) << where << ", list " << k;
    EXPECT_EQ(static_cast<const void*>(kept.lists[k].data()), reference.entries[k].data) << where << ", list " << k;
  }
}

// Lists of the given rooms (in values) kept one after the other, against the reference after
// every one; then lists taken out from the middle, the end and the front.
template <class T>
void check_keeping(const char* name, SpareBounds bounds, const std::vector<std::size_t>& rooms) {
  SpareLists<T> kept;
  ReferenceList reference;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    std::vector<T> list = room_for<T>(rooms[i]);
    const ReferenceList::Entry entry{list.capacity(), list.data()};
    kept.keep(std::move(list), bounds);
    reference.keep(entry, sizeof(T), bounds);
    expect_same_lists(kept, reference, std::string(name) + ", after list " + std::to_string(i));
  }
  ASSERT_FALSE(kept.lists.empty()) << name;
  for (const std::size_t k : {kept.lists.size() / 2, kept.lists.size() - 1, std::size_t{0}}) {
    if (k >= kept.lists.size()) continue;
    const std::vector<T> out = kept.take(k);
    EXPECT_EQ(out.capacity(), reference.entries[k].capacity) << name << ", take " << k;
    EXPECT_EQ(static_cast<const void*>(out.data()), reference.entries[k].data) << name << ", take " << k;
    reference.bytes -= reference.entries[k].capacity * sizeof(T);
    reference.entries.erase(reference.entries.begin() + std::ptrdiff_t(k));
    expect_same_lists(kept, reference, std::string(name) + ", after take " + std::to_string(k));
  }
}

// Rooms of frame-sized buffers and grid-sized lists, many of them alike (a map's canvas and its
// masks, a grid's latitudes and longitudes), some that pass a byte bound alone.
std::vector<std::size_t> map_like_rooms(std::size_t unit, std::size_t count, std::uint32_t seed) {
  const std::size_t shapes[] = {unit / 4, unit, unit, 3 * unit, 6 * unit, 6 * unit, 6 * unit, 16 * unit, 50 * unit};
  std::mt19937 rng(seed);
  std::vector<std::size_t> rooms;
  for (std::size_t i = 0; i < count; ++i) rooms.push_back(shapes[rng() % std::size(shapes)]);
  return rooms;
}

// Each user's bounds: a thread's spare pixels, those handed on when threads end, and a buffer
// pool's lists left by its ended threads (the largest few of each kind, whatever their size).
TEST(SpareLists, KeepTheLargestWithinEachUsersBounds) {
  check_keeping<std::uint8_t>("a thread's pixels", {12, 48 * MiB}, map_like_rooms(MiB, 60, 1));
  check_keeping<std::uint8_t>("pixels handed on", {48, 192 * MiB}, map_like_rooms(MiB, 200, 2));
  check_keeping<double>("a pool's f64 lists left", {8}, map_like_rooms(1 << 17, 200, 3));
  check_keeping<ProjectedXY>("a pool's point lists left", {8}, map_like_rooms(1 << 16, 200, 4));
  // Degenerate lists and bounds: lists without room are kept below every other, and a bound
  // of no list keeps nothing.
  check_keeping<double>("lists without room", {3}, {0, 5, 0, 5, 0, 7});
  SpareLists<std::uint8_t> none;
  none.keep(room_for<std::uint8_t>(10), {0});
  EXPECT_TRUE(none.lists.empty());
  EXPECT_EQ(none.bytes, 0u);
  // A list larger than the byte bound alone goes too, after every smaller one (its users keep no
  // such list).
  check_keeping<std::uint8_t>("one too large", {12, 48 * MiB}, {MiB, 2 * MiB, 49 * MiB, 3 * MiB});
}

// A test's own kind of hand-on, apart from the render threads' own.
struct LeftInTest {
  SpareLists<int> lists;
};
constexpr SpareBounds kLeftInTestBounds{8};

// A thread takes over only at its first take; later takes find the flag set and leave what is
// there for other threads.
TEST(HandedOn, TakenOverOnceByEachThread) {
  bool emptied = false;
  HandedOn<LeftInTest>::take_over(emptied, [](LeftInTest& left) { left.lists = {}; });
  HandedOn<LeftInTest>::leave([](LeftInTest& left) { left.lists.keep(room_for<int>(3), kLeftInTestBounds); });
  bool taken_over = false;
  std::size_t calls = 0, taken = 0;
  for (int round = 0; round < 3; ++round) {
    HandedOn<LeftInTest>::take_over(taken_over, [&](LeftInTest& left) {
      ++calls;
      taken += left.lists.lists.size();
      left.lists = {};
    });
    HandedOn<LeftInTest>::leave([](LeftInTest& left) { left.lists.keep(room_for<int>(4), kLeftInTestBounds); });
  }
  EXPECT_TRUE(taken_over);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(taken, 1u);
  bool drained = false;
  HandedOn<LeftInTest>::take_over(drained, [&](LeftInTest& left) {
    EXPECT_EQ(left.lists.lists.size(), 3u) << "left after the first take: one list a round";
    left.lists = {};
  });
}

// Threads end in any order, and while others take over: each list left is taken by one thread at
// most (or let go under the bounds), never by two, and the shared list stays within its bounds,
// largest first. Every list's room is its name.
TEST(HandedOn, ThreadsEndInAnyOrderWhileOthersTakeOver) {
  bool drained = false;
  HandedOn<LeftInTest>::take_over(drained, [](LeftInTest& left) { left.lists = {}; });

  constexpr int kThreads = 16, kListsEach = 5;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::vector<std::size_t>> taken(kThreads);
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      bool taken_over = false;
      HandedOn<LeftInTest>::take_over(taken_over, [&](LeftInTest& left) {
        for (const std::vector<int>& l : left.lists.lists) taken[t].push_back(l.capacity());
        left.lists = {};
      });
      HandedOn<LeftInTest>::leave([&](LeftInTest& left) {
        for (int k = 0; k < kListsEach; ++k)
          left.lists.keep(room_for<int>(std::size_t(1000 + t * kListsEach + k)), kLeftInTestBounds);
        const auto& lists = left.lists.lists;
        if (lists.size() > kLeftInTestBounds.lists) ++faults[t];
        for (std::size_t k = 1; k < lists.size(); ++k)
          if (lists[k - 1].capacity() < lists[k].capacity()) ++faults[t];
      });
    });
  }
  while (ready.load() != kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& t : threads) t.join();

  std::vector<std::size_t> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t], 0) << "thread " << t << " found the shared list out of its bounds or order";
    for (const std::size_t room : taken[t]) {
      const std::size_t name = room - 1000;
      EXPECT_LT(name, std::size_t(kThreads * kListsEach));
      EXPECT_NE(int(name) / kListsEach, t) << "a thread takes over only what others left";
      all.push_back(room);
    }
  }
  bool last = false;
  HandedOn<LeftInTest>::take_over(last, [&](LeftInTest& left) {
    EXPECT_LE(left.lists.lists.size(), kLeftInTestBounds.lists);
    for (const std::vector<int>& l : left.lists.lists) all.push_back(l.capacity());
    left.lists = {};
  });
  const std::set<std::size_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size()) << "no list is taken twice";
  // After any thread's end the shared list holds at least as many lists as one thread leaves.
  EXPECT_GE(all.size(), std::size_t(kListsEach));
}

}  // namespace
}  // namespace velmor::render
