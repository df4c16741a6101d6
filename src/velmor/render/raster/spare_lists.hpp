#pragma once

// Spare memory a render thread keeps for its next maps, and what it leaves to the threads after
// it. A render worker may live for one call only, and the lists of a continental map are megabytes
// each: fresh ones cost a page fault every 4 KiB. So a thread keeps its largest spare lists within
// bounds, leaves them to a shared list when it ends, and the next thread takes them over at its
// first take. The canvas's spare pixels (render/raster/canvas) and the render buffer pool
// (render/map/render_state) both do so, each with its own bounds and its own lists.

#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

namespace velmor::render {

// How many lists, and how many bytes of room in all, a list of spares may hold.
struct SpareBounds {
  std::size_t lists = 0;
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// Spare lists by capacity, largest first, and their room in bytes.
template <class T>
struct SpareLists {
  std::vector<std::vector<T>> lists;
  std::size_t bytes = 0;

  static std::size_t room(const std::vector<T>& list) { return list.capacity() * sizeof(T); }

  // Keeps the list in its place by capacity, after those as large, then lets the smallest go
  // while over the bounds (the one just kept among them).
  void keep(std::vector<T>&& list, SpareBounds bounds) {
    const std::size_t capacity = list.capacity();
    auto at = lists.begin();
    while (at != lists.end() && at->capacity() >= capacity) ++at;
    bytes += room(list);
    lists.insert(at, std::move(list));
    while (lists.size() > bounds.lists || bytes > bounds.bytes) {
      bytes -= room(lists.back());
      lists.pop_back();
    }
  }

  // Takes list k out (0 is the largest).
  std::vector<T> take(std::size_t k) {
    std::vector<T> out = std::move(lists[k]);
    lists.erase(lists.begin() + std::ptrdiff_t(k));
    bytes -= room(out);
    return out;
  }
};

// What the threads that ended left for the threads after them, of one kind: a `Left` (its user's
// own type, so that no two users share one) behind a lock. It is made at first use and never
// destroyed: threads may end while the process exits, after the statics are gone. Threads end in
// any order, and one may end while another takes over.
template <class Left>
class HandedOn {
 public:
  // A thread that ends: leave(left) under the lock.
  template <class F>
  static void leave(F&& leave) {
    Shared& s = shared();
    const std::lock_guard hold(s.lock);
    leave(s.left);
  }

  // A thread's first take: take(left) under the lock, when `taken_over` is still false; it is then
  // true, so that a thread takes over only once.
  template <class F>
  static void take_over(bool& taken_over, F&& take) {
    if (taken_over) return;
    taken_over = true;
    Shared& s = shared();
    const std::lock_guard hold(s.lock);
    take(s.left);
  }

 private:
  struct Shared {
    std::mutex lock;
    Left left;
  };
  static Shared& shared() {
    static Shared* s = new Shared;
    return *s;
  }
};

}  // namespace velmor::render
