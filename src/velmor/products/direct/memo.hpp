#pragma once

// A map from key to value shared by the render workers of one domain-hour,
// filled on demand and never evicted. The first caller that misses a key
// computes its value outside the map's lock; callers that ask for the same
// key meanwhile wait for that value instead of computing it again, so a layer
// is computed once however many recipes and threads want it. Every caller
// gets its own copy and may change it without touching the memo.

#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace velmor::products {

// Hands a caller a plain copy of the stored value.
struct PlainCopy {
  template <class Value>
  Value operator()(const Value& stored) const {
    return stored;
  }
};

// Every caller gets `Copy{}(stored)`.
template <class Key, class Value, class Hash = std::hash<Key>, class Copy = PlainCopy>
class OnceMemo {
 public:
  // The stored value of the key, computed by `compute()` on the first miss. An
  // exception from `compute` reaches every caller waiting on that key and
  // leaves the key absent, so a later call tries again.
  template <class Compute>
  Value get(const Key& key, Compute&& compute) {
    if (!keeps_) return compute();
    std::shared_future<Value> ready;
    std::promise<Value> promise;
    bool computes = false;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) {
        ready = promise.get_future().share();
        entries_.emplace(key, ready);
        computes = true;
      } else {
        ready = it->second;
      }
    }
    if (computes) {
      try {
        promise.set_value(compute());
      } catch (...) {
        {
          std::lock_guard lock(mutex_);
          entries_.erase(key);
        }
        promise.set_exception(std::current_exception());
        throw;
      }
    }
    return Copy{}(ready.get());
  }

  // A memo for one user keeps nothing: each get computes the value and hands
  // it over, saving the copy of what nobody else would ask for.
  void set_keeps(bool keeps) { keeps_ = keeps; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  bool keeps_ = true;
  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_future<Value>, Hash> entries_;
};

}  // namespace velmor::products
