/*
 * Opens HDF5 files from storage, bytes, a memory map or a path, and serves object headers,
 * datasets and global heap collections from per-file caches. The openers end in open_file_object,
 * which parses the superblock, rebases the storage on it and fills one shared State. Cached reads
 * look up under a lock, read the file with the lock released, then lock again to store. Header and
 * dataset entries stay for as long as the State lives, while heap collections are evicted against
 * a byte budget.
 */
#include "velmor/hdf5/file/file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/hdf5/file/lru_map.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/index/fractal_heap.hpp"
#include "velmor/hdf5/object_header.hpp"

namespace velmor::hdf5 {
namespace {

// What a cached failure counts against the heap cache's budget.
constexpr std::uint64_t kCachedFailureBytes = 64;

}  // namespace

// A member type of Hdf5File::State, whose linkage is external: named outside this file too.
namespace file_detail {
// One heap cache entry, holding either the parsed collection or the error its read gave. `bytes`
// is the charge added to `heap_bytes` when the entry went in, kept here so that eviction subtracts
// exactly the same amount.
struct CachedCollection {
  std::expected<std::shared_ptr<const GlobalHeapCollection>, Hdf5Error> collection;
  std::uint64_t bytes = 0;
};
}  // namespace file_detail
using file_detail::CachedCollection;

// The state behind every copy of a handle. Each of the three mutexes guards the members declared
// after it up to the next mutex, except the heap budget, which is set during the open and only
// read afterwards, and the huge-object indexes. No function here holds two of the three at once.
struct Hdf5File::State {
  Superblock superblock;
  std::shared_ptr<const Storage> storage;  // by file address
  std::shared_ptr<ChunkCache> chunk_cache;
  std::shared_ptr<const FilterRegistry> filters;
  mutable std::mutex header_lock;
  // Never evicted while the file is open.
  std::unordered_map<std::uint64_t, std::shared_ptr<const ObjectHeader>> headers;
  mutable std::mutex dataset_lock;
  // Without the file handle, so that a cached dataset does not keep its file open.
  std::unordered_map<std::string, std::shared_ptr<const DatasetInfo>> datasets;
  mutable std::mutex heap_lock;
  LruMap<std::uint64_t, CachedCollection> heaps;
  // Equals the sum of `bytes` over the entries in `heaps`; each insertion and eviction must adjust
  // both together.
  std::uint64_t heap_bytes = 0;
  std::uint64_t heap_budget = kGlobalHeapCacheBytes;
  std::uint64_t heap_parsed = 0;  // collection bytes parsed over the open, each parse counted
  mutable HugeObjectIndexes huge_indexes;
};

// The accessors that return references point into the shared State, so a reference is valid only
// while some copy of the handle is alive. A caller that must outlast the handle copies the
// shared_ptr instead.
const Superblock& Hdf5File::superblock() const { return state_->superblock; }
const Storage& Hdf5File::storage() const { return *state_->storage; }
const std::shared_ptr<const Storage>& Hdf5File::shared_storage() const { return state_->storage; }
ChunkCache& Hdf5File::chunk_cache() const { return *state_->chunk_cache; }
HugeObjectIndexes& Hdf5File::huge_object_indexes() const { return state_->huge_indexes; }
const std::shared_ptr<ChunkCache>& Hdf5File::shared_chunk_cache() const { return state_->chunk_cache; }
const FilterRegistry& Hdf5File::filter_registry() const { return *state_->filters; }
const std::shared_ptr<const FilterRegistry>& Hdf5File::shared_filter_registry() const { return state_->filters; }

std::shared_ptr<const DatasetInfo> Hdf5File::cached_dataset(const std::string& key) const {
  std::lock_guard lock(state_->dataset_lock);
  auto it = state_->datasets.find(key);
  // The shared_ptr is copied into the return value before the lock is released, so a concurrent
  // store cannot disturb it.
  return it == state_->datasets.end() ? nullptr : it->second;
}

void Hdf5File::store_dataset(const std::string& key, std::shared_ptr<const DatasetInfo> dataset) const {
  std::lock_guard lock(state_->dataset_lock);
  // A second store under the same key replaces the entry; callers that hold the earlier dataset
  // keep it alive through their own pointer.
  state_->datasets.insert_or_assign(key, std::move(dataset));
}

std::size_t Hdf5File::cached_dataset_count() const {
  std::lock_guard lock(state_->dataset_lock);
  return state_->datasets.size();
}

std::size_t Hdf5File::cached_header_count() const {
  std::lock_guard lock(state_->header_lock);
  return state_->headers.size();
}

std::expected<Hdf5File, Hdf5Error> open_file_object(std::shared_ptr<const Storage> storage, OpenOptions options) {
  VELMOR_TRY(superblock, parse_superblock(*storage));
  auto state = std::make_shared<Hdf5File::State>();
  // Uses the superblock's offset, so it has to come before the superblock is moved into the state
  // on the next statement.
  state->storage = storage_from_base(std::move(storage), superblock.superblock_offset);
  state->superblock = std::move(superblock);
  state->chunk_cache = new_chunk_cache(options.chunk_cache_bytes, options.chunk_cache_slots);
  const std::uint64_t file_bytes = state->storage->len();
  // The multiplication saturates instead of wrapping. With the default option of 64 MiB, a 10 MiB
  // file gives max(64, 40) = 64 MiB and a 100 MiB file gives max(64, 400) = 400 MiB. The length is
  // that of the rebased storage.
  state->heap_budget =
      std::max(options.global_heap_cache_bytes,
               file_bytes > UINT64_MAX / kGlobalHeapFileMultiple ? UINT64_MAX : kGlobalHeapFileMultiple * file_bytes);
  state->filters =
      options.filters ? std::move(options.filters) : std::make_shared<const FilterRegistry>(default_filter_registry());
  return Hdf5File(std::move(state));
}

std::expected<Hdf5File, Hdf5Error> open_hdf5_bytes(std::vector<std::uint8_t> bytes, OpenOptions options) {
  return open_file_object(std::make_shared<BytesStorage>(std::move(bytes)), std::move(options));
}

std::expected<Hdf5File, Hdf5Error> open_hdf5_mmap(std::shared_ptr<const core::MemoryMap> map, OpenOptions options) {
  return open_file_object(std::make_shared<MmapStorage>(std::move(map)), std::move(options));
}

std::expected<Hdf5File, Hdf5Error> open_hdf5_path(const std::string& path, OpenOptions options) {
  auto storage = FileStorage::open(path);
  if (!storage) return std::unexpected(Hdf5Error::io(storage.error()));
  return open_file_object(std::move(*storage), std::move(options));
}

std::expected<std::shared_ptr<const ObjectHeader>, Hdf5Error> cached_object_header(const Hdf5File& file,
                                                                                   std::uint64_t address) {
  Hdf5File::State& state = *file.state_;
  {
    std::lock_guard lock(state.header_lock);
    auto it = state.headers.find(address);
    if (it != state.headers.end()) return it->second;
  }
  const std::uint8_t so = file.size_of_offsets();
  const std::uint8_t sl = file.size_of_lengths();
  VELMOR_TRY(header, parse_object_header(*state.storage, address, so, sl));
  // Shared messages are resolved before the header becomes const and visible to other threads, so
  // no reader sees a partly resolved one.
  VELMOR_TRY_ASSIGN(header.messages, resolve_shared_messages(std::move(header.messages), *state.storage, so, sl));
  auto shared = std::make_shared<const ObjectHeader>(std::move(header));
  std::lock_guard lock(state.header_lock);
  state.headers.insert_or_assign(address, shared);
  return shared;
}

std::expected<std::shared_ptr<const GlobalHeapCollection>, Hdf5Error> cached_global_heap_collection(
    const Hdf5File& file, std::uint64_t address) {
  Hdf5File::State& state = *file.state_;
  {
    std::lock_guard lock(state.heap_lock);
    // The pointer from `get` refers into the map and another thread's eviction could free it, so
    // the result is copied out while the lock is still held.
    if (const CachedCollection* held = state.heaps.get(address)) return held->collection;
  }
  {
    // Parses are counted before they are made, so that collections overlapping one another
    // cannot be read again and again, each read evicting the others.
    std::lock_guard lock(state.heap_lock);
    const std::uint64_t file_bytes = state.storage->len();
    // The division tests for overflow before the product and sum are formed. A 1 MiB file with a
    // 64 MiB budget gets 16 * 1 + 64 = 80 MiB.
    const std::uint64_t allowance = file_bytes > (UINT64_MAX - state.heap_budget) / kGlobalHeapParseMultiple
                                        ? UINT64_MAX
                                        : kGlobalHeapParseMultiple * file_bytes + state.heap_budget;
    // The most that a collection starting at `address` could occupy is the rest of the file; an
    // address at or past the end leaves 0.
    const std::uint64_t left = address < file_bytes ? file_bytes - address : 0;
    // Equivalent to heap_parsed + left > allowance, arranged so that nothing wraps. With an
    // allowance of 80 MiB and 1 MiB left, the read is refused once more than 79 MiB have been
    // parsed.
    if (state.heap_parsed > allowance - std::min(allowance, left)) {
      return std::unexpected(Hdf5Error::invalid_data(fmt::format(
          "global heap collections have been parsed for more than {} bytes, {} times the file's size: they overlap",
          allowance, kGlobalHeapParseMultiple)));
    }
  }
  CachedCollection read;
  auto objects = read_global_heap_object(*state.storage, address, file.size_of_lengths());
  if (objects) {
    std::uint64_t parsed = 0;
    // Must run before the objects are moved into the index below. Each object counts its data plus
    // 16, so objects of 100 and 28 bytes add 116 + 44 = 160. A failed read adds nothing.
    for (const GlobalHeapObject& object : *objects) parsed += object.data.size() + 16;
    std::lock_guard lock(state.heap_lock);
    state.heap_parsed += parsed;
  }
  if (objects) {
    auto indexed = std::make_shared<const GlobalHeapCollection>(std::move(*objects));
    // Each object also takes its index entry and vector: count those with its data.
    read.bytes = indexed->data_bytes() + indexed->objects().size() * (sizeof(GlobalHeapObject) + 16);
    read.collection = std::move(indexed);
  } else {
    read.collection = std::unexpected(std::move(objects.error()));
    read.bytes = kCachedFailureBytes;
  }
  // An entry too big for the whole budget is handed back uncached, before the eviction loop could
  // empty the cache for it.
  if (read.bytes > state.heap_budget) return read.collection;
  std::lock_guard lock(state.heap_lock);
  // Another thread may have read the same collection meanwhile: keep the one held.
  if (const CachedCollection* held = state.heaps.get(address)) return held->collection;
  // Drops the oldest entries until the new one fits. With a budget of 100, entries of 40 (oldest)
  // and 50 held and 30 arriving, 120 is too much; dropping the 40 leaves 50 + 30 = 80. Callers
  // still using an evicted collection share its ownership, so it outlives its entry.
  while (state.heap_bytes + read.bytes > state.heap_budget) {
    auto oldest = state.heaps.pop_oldest();
    if (!oldest) break;
    state.heap_bytes -= oldest->second.bytes;
  }
  state.heap_bytes += read.bytes;
  // Copied first because `read` is moved into the map on the next line.
  auto out = read.collection;
  state.heaps.put(address, std::move(read));
  return out;
}

std::size_t Hdf5File::cached_global_heap_count() const {
  std::lock_guard lock(state_->heap_lock);
  return state_->heaps.size();
}

}  // namespace velmor::hdf5
