/*
 * Checks that a shape's element count fits in 64 bits and equals the number of values given.
 */
#include "velmor/core/array.hpp"

#include <fmt/format.h>

namespace velmor::core {

std::optional<std::string> array_shape_problem(const std::vector<std::uint64_t>& shape, std::uint64_t value_count) {
  std::uint64_t count = 1;
  bool has_zero = false;
  // A zero extent makes the count 0 even where the other extents would overflow, so it is looked
  // for first.
  for (std::uint64_t n : shape) has_zero = has_zero || n == 0;
  for (std::uint64_t n : shape) {
    if (has_zero) {
      count = 0;
      break;
    }
    if (n != 0 && count > UINT64_MAX / n) {
      return fmt::format("the element count of shape [{}] exceeds u64", fmt::join(shape, ", "));
    }
    count *= n;
  }
  if (count != value_count) {
    return fmt::format("shape [{}] holds {} values, got {}", fmt::join(shape, ", "), count, value_count);
  }
  return std::nullopt;
}

}  // namespace velmor::core
