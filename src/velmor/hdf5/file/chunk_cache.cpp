/*
 * Keeps decoded chunks and chunk location lists in memory under locks, so repeated reads can skip
 * the work. Chunks are bounded both by bytes and by entry count, and location lists by count
 * alone. get_or_load ties the chunk side together: it looks in the cache, joins a load already
 * running for the key, or runs the loader itself and inserts the result. Results are shared
 * pointers, so an evicted chunk lives on while a reader holds it.
 */
#include "velmor/hdf5/file/chunk_cache.hpp"

#include <algorithm>

namespace velmor::hdf5 {
namespace {

// Stands in when a caller asks for zero slots.
constexpr std::uint64_t kDefaultSlots = 521;

// 64-bit FNV-1a over whole words, mixed once more so that nearby coordinates spread.
std::uint64_t hash_words(std::uint64_t seed, std::span<const std::uint64_t> words) {
  std::uint64_t h = seed ^ 0xcbf29ce484222325ull;
  for (std::uint64_t w : words) {
    h ^= w;
    h *= 0x100000001b3ull;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace

// Copies the coordinates, so the key may outlive the caller's span; up to kInline of them are
// stored without a heap allocation.
ChunkKey::ChunkKey(std::span<const std::uint64_t> coords, std::uint64_t index_address)
    : count_(coords.size()), index_address_(index_address) {
  if (count_ <= kInline) {
    std::copy(coords.begin(), coords.end(), inline_.begin());
  } else {
    heap_.assign(coords.begin(), coords.end());
  }
}

bool ChunkKey::operator==(const ChunkKey& other) const {
  const auto a = coords();
  const auto b = other.coords();
  // The four-iterator form also compares lengths, so {1, 2} and {1, 2, 0} differ.
  return index_address_ == other.index_address_ && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const {
  return static_cast<std::size_t>(hash_words(key.index_address(), key.coords()));
}

ChunkCache::ChunkCache(std::uint64_t byte_budget, std::uint64_t slots)
    : lru_(static_cast<std::size_t>(std::min<std::uint64_t>(slots == 0 ? kDefaultSlots : slots, 1u << 16))),
      budget_(byte_budget),
      slots_(slots == 0 ? kDefaultSlots : slots) {}

std::uint64_t ChunkCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t ChunkCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

bool ChunkCache::contains(const ChunkKey& key) const {
  std::lock_guard lock(mutex_);
  return lru_.contains(key);
}

SharedChunk ChunkCache::find(const ChunkKey& key) {
  std::lock_guard lock(mutex_);
  const SharedChunk* held = lru_.get(key);
  return held ? *held : nullptr;
}

// The caller gets the chunk back even when it is not cached, as with a zero budget or a chunk
// larger than the whole budget.
SharedChunk ChunkCache::insert(const ChunkKey& key, std::vector<std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const std::uint64_t n = shared->size();
  if (budget_ == 0 || n > budget_) return shared;
  std::lock_guard lock(mutex_);
  auto drop = [&](std::uint64_t length) { total_ -= std::min(total_, length); };
  // Make room for n bytes. The bytes of an entry under the same key are counted as freed only
  // once the rest fits, so a replacement may first evict others (or the old entry itself).
  for (;;) {
    // The inner min keeps the unsigned subtraction from wrapping. With budget 100 and total 90, a
    // chunk of 30 does not fit, so the oldest entry goes; if that was 50 bytes, 60 are free and
    // the loop ends.
    if (n <= budget_ - std::min(total_, budget_)) {
      if (const SharedChunk* old = lru_.peek(key)) drop((*old)->size());
      break;
    }
    auto oldest = lru_.pop_oldest();
    if (!oldest) break;
    drop(oldest->second->size());
  }
  total_ += n;
  // Replacing an existing key adds no entry, so only a new key evicts for the slot limit.
  if (!lru_.contains(key) && lru_.size() >= slots_) {
    if (auto oldest = lru_.pop_oldest()) drop(oldest->second->size());
  }
  lru_.put(key, shared);
  return shared;
}

// Unregisters the load first, so later callers no longer join it, then wakes the waiters. They
// hold their own shared pointer to the load.
void ChunkCache::finish_load(const ChunkKey& key, InFlightLoad& load) {
  std::lock_guard lock(mutex_);
  in_flight_.erase(key);
  {
    // Setting done under the lock that waiters use means none can test it, miss the change and
    // then sleep through the notification.
    std::lock_guard done_lock(load.lock);
    load.done = true;
  }
  load.finished.notify_all();
}

std::expected<SharedChunk, Hdf5Error> ChunkCache::get_or_load(const ChunkKey& key, const Loader& load) {
  std::shared_ptr<InFlightLoad> mine;
  // A waiter loops back after waking and looks again. If the load failed or its chunk was not
  // kept, it finds nothing and may become the loader itself.
  while (!mine) {
    std::shared_ptr<InFlightLoad> other;
    {
      std::lock_guard lock(mutex_);
      if (const SharedChunk* held = lru_.get(key)) return *held;
      auto it = in_flight_.find(key);
      if (it != in_flight_.end()) {
        other = it->second;
      } else {
        mine = std::make_shared<InFlightLoad>();
        in_flight_.emplace(key, mine);
      }
    }
    if (other) {
      std::unique_lock wait_lock(other->lock);
      other->finished.wait(wait_lock, [&] { return other->done; });
    }
  }
  // Waiters must wake however the load ends, an exception included.
  struct Finish {
    ChunkCache& cache;
    const ChunkKey& key;
    InFlightLoad& load;
    ~Finish() { cache.finish_load(key, load); }
  } finish{*this, key, *mine};
  // Runs without mutex_ held, so a slow load does not block access to other chunks.
  auto bytes = load();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The chunk is inserted before finish is destroyed, so woken waiters can find it in the cache.
  return insert(key, std::move(*bytes));
}

std::shared_ptr<ChunkCache> new_chunk_cache(std::uint64_t byte_budget, std::uint64_t slots) {
  return std::make_shared<ChunkCache>(byte_budget, slots);
}

std::size_t ChunkLocationCache::KeyHash::operator()(const Key& key) const {
  // The hash of lo seeds the hash of hi, so both bounds and the index address affect the result.
  return static_cast<std::size_t>(hash_words(hash_words(key.index_address, key.range.lo), key.range.hi));
}

SharedChunkLocations ChunkLocationCache::get(const ChunkRange& range, std::uint64_t index_address) {
  std::lock_guard lock(mutex_);
  const SharedChunkLocations* held = map_.get(Key{range, index_address});
  return held ? *held : nullptr;
}

void ChunkLocationCache::put(const ChunkRange& range, std::uint64_t index_address, SharedChunkLocations locations) {
  Key key{range, index_address};
  std::lock_guard lock(mutex_);
  // Evicts only for a new key, since overwriting one does not grow the map.
  if (!map_.contains(key) && map_.size() >= kCapacity) map_.pop_oldest();
  map_.put(std::move(key), std::move(locations));
}

std::size_t ChunkLocationCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace velmor::hdf5
