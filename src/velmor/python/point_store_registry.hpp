#pragma once
// The warmed point stores of the process, by store id, behind one lock. Entries are only
// added or replaced, never removed; a sampling call holds its store by shared reference, so a
// replacement never disturbs it. The lock counts as poisoned once an exception has left a
// section run under it: every later call then fails with "point store lock poisoned".
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velmor/products/point_timeseries/point_store.hpp"

namespace velmor::python {

class PointStoreRegistry {
 public:
  using StorePtr = std::shared_ptr<const products::PointTimeseriesStore>;
  using Entries = std::map<std::string, std::pair<StorePtr, std::uint64_t>>;  // store, warm sequence

  // Inserts or replaces the store under its id; it becomes the newest store.
  std::expected<void, std::string> insert(StorePtr store);
  // The store of that id, or with none the newest one warmed; the texts "point timeseries
  // store '<id>' is not warmed" and "no point timeseries store is warmed".
  std::expected<StorePtr, std::string> find(const std::optional<std::string>& store_id);
  std::expected<std::size_t, std::string> size();

  // Runs `section` with the entries under the lock; an exception leaving it poisons the lock
  // and goes on to the caller.
  template <class F>
  auto locked(F&& section) -> std::expected<decltype(section(std::declval<Entries&>())), std::string> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("point store lock poisoned"));
    try {
      if constexpr (std::is_void_v<decltype(section(entries_))>) {
        section(entries_);
        return {};
      } else {
        return section(entries_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // The registry of the process, created on first use.
  static PointStoreRegistry& process();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::uint64_t next_sequence_ = 0;
  Entries entries_;
};

}  // namespace velmor::python
