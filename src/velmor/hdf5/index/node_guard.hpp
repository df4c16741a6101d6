#pragma once
// Guards of the walks over linked structures of a file (object header continuations, B-tree
// nodes). In a sound file the blocks of one structure never share bytes, so a block that
// overlaps one already read is damage (a cycle at the simplest); refusing it also bounds the
// work of one walk by the size of the file, whatever the pointers say.
#include <cstdint>
#include <iterator>
#include <map>

namespace velmor::hdf5 {

// The deepest B-tree a walk follows. Real trees stay a handful of levels deep (a version 1
// group tree of depth 8 already holds billions of links); a deeper one is damage, and the cap
// keeps the recursion of the walks short.
inline constexpr std::uint32_t kMaxTreeDepth = 32;

// Byte ranges read so far by one walk.
class DisjointRanges {
 public:
  // Records [address, address + length) and returns true, or returns false (recording nothing)
  // when it shares a byte with a range already recorded, or starts where one starts. The
  // caller has read the range, so address + length does not wrap.
  bool add(std::uint64_t address, std::uint64_t length) {
    const std::uint64_t end = address + length;
    auto next = ranges_.lower_bound(address);
    const bool hits_next = next != ranges_.end() && next->first < end;
    const bool hits_prev = next != ranges_.begin() && std::prev(next)->second > address;
    const bool same_start = next != ranges_.end() && next->first == address;
    if (hits_next || hits_prev || same_start) return false;
    ranges_.emplace(address, end);
    return true;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

}  // namespace velmor::hdf5
