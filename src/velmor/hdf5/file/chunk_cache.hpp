#pragma once
// The caches of the chunked read path: the file-wide cache of decoded chunks, bounded by a
// byte budget and a slot count, which also makes concurrent readers of one chunk wait for a
// single read and decode; and the per-dataset cache of the chunk locations of recent
// selections.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/file/lru_map.hpp"
#include "velmor/hdf5/index/chunks.hpp"

namespace velmor::hdf5 {

// A chunk of one dataset: its coordinates (the chunk location's offsets) and the dataset's
// chunk index address, which no other chunked dataset of the file shares. Keys of up to four
// dimensions hold their coordinates without an allocation.
class ChunkKey {
 public:
  ChunkKey(std::span<const std::uint64_t> coords, std::uint64_t index_address);

  std::span<const std::uint64_t> coords() const {
    if (count_ <= kInline) return {inline_.data(), count_};
    return heap_;
  }
  std::uint64_t index_address() const { return index_address_; }
  bool operator==(const ChunkKey& other) const;

 private:
  static constexpr std::size_t kInline = 4;
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t count_ = 0;
  std::uint64_t index_address_ = 0;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const;
};

using SharedChunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// One chunk load under way; the threads that want the same chunk wait on it. `done` goes from
// false to true once, under `lock`.
struct InFlightLoad {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
};

// Shared by every dataset of one open file. The lock guards the maps and the byte total and is
// held only for map and counter work, never while a chunk is read or decoded; it may be held
// while an InFlightLoad's lock is taken, never the other way round.
class ChunkCache {
 public:
  // A budget of 0 caches nothing; slots of 0 mean 521.
  ChunkCache(std::uint64_t byte_budget, std::uint64_t slots);

  std::uint64_t byte_budget() const { return budget_; }
  std::uint64_t slots() const { return slots_; }
  // The summed byte lengths of the chunks held.
  std::uint64_t total_bytes() const;
  std::size_t entry_count() const;
  bool contains(const ChunkKey& key) const;

  // The decoded chunk under `key`, now the most recently used; nullptr when not held.
  SharedChunk find(const ChunkKey& key);

  // Caches the decoded bytes as the most recently used entry, evicting the least recently used
  // entries until they fit the budget and the slots, and returns them shared. Bytes larger than
  // the budget (or any bytes with a budget of 0) are returned without being cached.
  SharedChunk insert(const ChunkKey& key, std::vector<std::uint8_t> bytes);

  using Loader = std::function<std::expected<std::vector<std::uint8_t>, Hdf5Error>()>;
  // The decoded chunk under `key`: from the cache, else loaded by `load`. While one thread
  // loads a chunk, the others that ask for it wait (without spinning) and then take the cached
  // result; when the load failed they find nothing and load it themselves, so a failure is
  // never cached. `load` runs without any of the cache's locks.
  std::expected<SharedChunk, Hdf5Error> get_or_load(const ChunkKey& key, const Loader& load);

 private:
  void finish_load(const ChunkKey& key, InFlightLoad& load);

  mutable std::mutex mutex_;
  LruMap<ChunkKey, SharedChunk, ChunkKeyHash> lru_;
  std::unordered_map<ChunkKey, std::shared_ptr<InFlightLoad>, ChunkKeyHash> in_flight_;
  std::uint64_t total_ = 0;
  std::uint64_t budget_;
  std::uint64_t slots_;
};

std::shared_ptr<ChunkCache> new_chunk_cache(std::uint64_t byte_budget, std::uint64_t slots);
inline SharedChunk chunk_cache_insert(ChunkCache& cache, const ChunkKey& key, std::vector<std::uint8_t> bytes) {
  return cache.insert(key, std::move(bytes));
}

using SharedChunkLocations = std::shared_ptr<const std::vector<ChunkLocation>>;

// The chunk locations of the 32 most recently used chunk boxes of one dataset, keyed by the
// box and the chunk index address. Its lock is held only for a lookup or a put.
class ChunkLocationCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  ChunkLocationCache() : map_(kCapacity) {}
  // The list cached for the box, now the most recently used; nullptr when not held.
  SharedChunkLocations get(const ChunkRange& range, std::uint64_t index_address);
  // Caches the list as the most recently used, replacing one under the same key and evicting
  // the least recently used when 32 are held.
  void put(const ChunkRange& range, std::uint64_t index_address, SharedChunkLocations locations);
  std::size_t size() const;

 private:
  struct Key {
    ChunkRange range;
    std::uint64_t index_address = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  mutable std::mutex mutex_;
  LruMap<Key, SharedChunkLocations, KeyHash> map_;
};

// A cell that is set at most once and then never changes: a second setter's value is dropped.
// Readers see it empty or holding the first value, never anything in between.
template <class T>
class OnceCell {
 public:
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Sets the cell if it is still empty and returns what it holds afterwards.
  std::shared_ptr<const T> set_if_empty(std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace velmor::hdf5
