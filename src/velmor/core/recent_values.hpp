#pragma once
// A few values kept from call to call, the latest first, for a cache whose entries are found by
// a test of the caller's own (the same grid coordinates, the same bytes): shared by every thread
// of the process. At most N are kept; the oldest go first, freed once the lock is released.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::core {

template <class T, std::size_t N>
class RecentValues {
 public:
  // Copies of the entries `pick` takes, the latest first.
  template <class Pick>
  std::vector<T> copies_if(const Pick& pick) {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (const T& e : entries_)
      if (pick(e)) out.push_back(e);
    return out;
  }

  // A copy of the first entry `pick` takes, made the latest; none when it takes none.
  template <class Pick>
  std::optional<T> touch(const Pick& pick) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), pick);
    if (it == entries_.end()) return std::nullopt;
    std::rotate(entries_.begin(), it, it + 1);
    return entries_.front();
  }

  // `value` as the latest entry, unless `pick` takes one already there.
  template <class Pick>
  void add_unless(T value, const Pick& pick) {
    std::vector<T> dropped;
    std::lock_guard lock(mutex_);
    if (std::any_of(entries_.begin(), entries_.end(), pick)) return;
    entries_.insert(entries_.begin(), std::move(value));
    while (entries_.size() > N) {
      dropped.push_back(std::move(entries_.back()));
      entries_.pop_back();
    }
  }
  void add(T value) {
    add_unless(std::move(value), [](const T&) { return false; });
  }

 private:
  std::mutex mutex_;
  std::vector<T> entries_;
};

}  // namespace velmor::core
