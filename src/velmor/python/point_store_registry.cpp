/*
 * Keeps warmed point stores findable by id, or by recency when no id is given. Access goes through
 * locked(), which also guards the sequence counter that decides recency, since the map itself is
 * ordered by id.
 */
#include "velmor/python/point_store_registry.hpp"

namespace velmor::python {

// `store` must not be null: its id is read before the lock is taken. Warming a, b, then a again in
// a new registry gives sequences 0, 1 and 2, so a is the newest.
std::expected<void, std::string> PointStoreRegistry::insert(StorePtr store) {
  std::string id = store->store_id;
  return locked([&](Entries& entries) { entries.insert_or_assign(std::move(id), std::pair{store, next_sequence_++}); });
}

std::expected<PointStoreRegistry::StorePtr, std::string> PointStoreRegistry::find(
    const std::optional<std::string>& store_id) {
  // Two layers of expected: the outer one fails on a poisoned lock, the inner one when the lookup
  // finds no store.
  auto found = locked([&](Entries& entries) -> std::expected<StorePtr, std::string> {
    if (store_id) {
      auto it = entries.find(*store_id);
      if (it == entries.end()) return std::unexpected("point timeseries store '" + *store_id + "' is not warmed");
      return it->second.first;
    }
    if (entries.empty()) return std::unexpected(std::string("no point timeseries store is warmed"));
    auto newest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.second > newest->second.second) newest = it;
    }
    return newest->second.first;
  });
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(*found);
}

std::expected<std::size_t, std::string> PointStoreRegistry::size() {
  return locked([](Entries& entries) { return entries.size(); });
}

PointStoreRegistry& PointStoreRegistry::process() {
  // Lives until the process ends: sampling threads may still hold it at unload.
  static PointStoreRegistry* registry = new PointStoreRegistry();
  return *registry;
}

}  // namespace velmor::python
