#pragma once
// A map that keeps its entries in least-recently-used order and gives up its oldest entry on
// request. It never evicts by itself: the caches that use it decide what to drop and when.
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velmor::hdf5 {

template <class K, class V, class Hash = std::hash<K>>
class LruMap {
 public:
  explicit LruMap(std::size_t expected_entries = 0) { index_.reserve(expected_entries); }

  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  bool contains(const K& key) const { return index_.contains(key); }

  // The value under `key`, now the most recently used entry; nullptr when absent.
  V* get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  // The value without touching the order.
  const V* peek(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // Puts the value as the most recently used entry, replacing one under the same key.
  void put(K key, V value) {
    if (V* held = get(key)) {
      *held = std::move(value);
      return;
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
  }

  // Removes and returns the least recently used entry.
  std::optional<std::pair<K, V>> pop_oldest() {
    if (order_.empty()) return std::nullopt;
    index_.erase(order_.back().first);
    std::pair<K, V> oldest = std::move(order_.back());
    order_.pop_back();
    return oldest;
  }

 private:
  using Order = std::list<std::pair<K, V>>;  // most recently used first
  Order order_;
  std::unordered_map<K, typename Order::iterator, Hash> index_;
};

}  // namespace velmor::hdf5
