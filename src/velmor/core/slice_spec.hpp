#pragma once
// One dimension of a hyperslab selection: a single position, or positions start, start + step,
// ... below end. end = UINT64_MAX takes a dimension to its end.
#include <cstdint>
#include <variant>

namespace velmor::core {

struct SliceIndex {
  std::uint64_t index = 0;
};

struct SliceRange {
  std::uint64_t start = 0;
  std::uint64_t end = UINT64_MAX;
  std::uint64_t step = 1;
};

using SliceSpec = std::variant<SliceIndex, SliceRange>;

inline SliceSpec slice_index(std::uint64_t index) { return SliceIndex{index}; }
inline SliceSpec slice_range(std::uint64_t start, std::uint64_t end, std::uint64_t step = 1) {
  return SliceRange{start, end, step};
}
inline SliceSpec slice_all() { return SliceRange{}; }

}  // namespace velmor::core
