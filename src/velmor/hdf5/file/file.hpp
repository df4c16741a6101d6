#pragma once
// An open HDF5 file: the byte source bound to its superblock, the per-file caches and the
// filter registry in force. The handle is cheap to copy; every copy shares the same open file
// and caches, which are released with the last copy. There is no explicit close.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/storage.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::core {
class MemoryMap;
}

namespace velmor::hdf5 {

class ChunkCache;
class FilterRegistry;
class GlobalHeapCollection;
class HugeObjectIndexes;
struct ObjectHeader;
struct DatasetInfo;

struct OpenOptions {
  // The registry of chunk filters; the default registry when absent.
  std::shared_ptr<const FilterRegistry> filters;
  std::uint64_t chunk_cache_bytes = 64ull << 20;  // byte budget of the decoded-chunk cache; 0 caches nothing
  std::uint64_t chunk_cache_slots = 521;          // most chunks it holds; 0 means 521
  // Byte budget of the global heap cache; the cache takes at least kGlobalHeapFileMultiple
  // times the file's size whatever is given (see cached_global_heap_collection).
  std::uint64_t global_heap_cache_bytes = 64ull << 20;
};

class Hdf5File {
 public:
  const Superblock& superblock() const;
  std::uint8_t size_of_offsets() const { return superblock().size_of_offsets; }
  std::uint8_t size_of_lengths() const { return superblock().size_of_lengths; }
  // The bytes by file address: a file address is an offset from the superblock, so with a user
  // block before the superblock this is a window of the source opened.
  const Storage& storage() const;
  const std::shared_ptr<const Storage>& shared_storage() const;
  ChunkCache& chunk_cache() const;
  const std::shared_ptr<ChunkCache>& shared_chunk_cache() const;
  const FilterRegistry& filter_registry() const;
  const std::shared_ptr<const FilterRegistry>& shared_filter_registry() const;
  // How many object headers the header cache holds.
  std::size_t cached_header_count() const;
  // How many global heap collections the heap cache holds.
  std::size_t cached_global_heap_count() const;
  // The huge-object indexes of the file's fractal heaps: the B-tree nodes that listings of
  // dense links and attributes have read and checked, or found damaged, kept while the file is
  // open (each tree's within the file's size).
  HugeObjectIndexes& huge_object_indexes() const;

  // The cache of datasets opened by path: from a normalized path to the dataset first opened
  // under it. It never evicts; its lock is held only for the lookup and the store.
  std::shared_ptr<const DatasetInfo> cached_dataset(const std::string& key) const;
  void store_dataset(const std::string& key, std::shared_ptr<const DatasetInfo> dataset) const;
  std::size_t cached_dataset_count() const;

  // Copies of one open file compare equal.
  bool operator==(const Hdf5File& other) const { return state_ == other.state_; }

  struct State;

 private:
  explicit Hdf5File(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend std::expected<Hdf5File, Hdf5Error> open_file_object(std::shared_ptr<const Storage> storage,
                                                             OpenOptions options);
  friend std::expected<std::shared_ptr<const ObjectHeader>, Hdf5Error> cached_object_header(const Hdf5File& file,
                                                                                            std::uint64_t address);
  friend std::expected<std::shared_ptr<const GlobalHeapCollection>, Hdf5Error> cached_global_heap_collection(
      const Hdf5File& file, std::uint64_t address);
  std::shared_ptr<State> state_;
};

// Opens the file held in `storage`: finds and checks the superblock, and sets up empty caches.
// A failed open leaves nothing behind.
std::expected<Hdf5File, Hdf5Error> open_file_object(std::shared_ptr<const Storage> storage, OpenOptions options = {});
// Takes over the bytes without copying them.
std::expected<Hdf5File, Hdf5Error> open_hdf5_bytes(std::vector<std::uint8_t> bytes, OpenOptions options = {});
// Reads through the caller's read-only map of the whole file.
std::expected<Hdf5File, Hdf5Error> open_hdf5_mmap(std::shared_ptr<const core::MemoryMap> map, OpenOptions options = {});
// Reads the file at `path` with positional reads; a file that cannot be opened is Io.
std::expected<Hdf5File, Hdf5Error> open_hdf5_path(const std::string& path, OpenOptions options = {});

// The object header at `address` with its shared messages resolved, parsed once per open file:
// later requests for the address share the first result. A failed parse is not cached. The
// cache's lock is held only for the lookup and the insertion, never while the file is read,
// so two threads may both parse an uncached header; the later insertion wins.
std::expected<std::shared_ptr<const ObjectHeader>, Hdf5Error> cached_object_header(const Hdf5File& file,
                                                                                   std::uint64_t address);

// The global heap collection at `address`, read and indexed once per open file: later requests
// share the first result, a failed read included (the bytes do not change while the file is
// open). A collection lies inside the file and its index takes at most three bytes for each
// byte it indexes, so the cache's budget is the larger of the option's bytes and
// kGlobalHeapFileMultiple times the file's size: every collection of a file a writer made is
// kept together with all the others, and each is parsed once per open. Past the budget (only
// collections that overlap each other can get there) the least recently used go; the bytes
// parsed into collections over the whole open are bounded by kGlobalHeapParseMultiple times
// the file's size plus the budget, and a collection that would parse beyond that is refused
// (InvalidData) rather than read again and again. The lock is held only for the lookup and
// the insertion, never while the file is read.
inline constexpr std::uint64_t kGlobalHeapCacheBytes = 64ull << 20;
inline constexpr std::uint64_t kGlobalHeapFileMultiple = 4;
inline constexpr std::uint64_t kGlobalHeapParseMultiple = 16;
std::expected<std::shared_ptr<const GlobalHeapCollection>, Hdf5Error> cached_global_heap_collection(
    const Hdf5File& file, std::uint64_t address);

}  // namespace velmor::hdf5
