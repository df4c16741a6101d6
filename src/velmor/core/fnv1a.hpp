#pragma once

// FNV-1a 64: a small, fast hash for in-process keys (cache keys, ids); not
// for anything an adversary chooses.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace velmor::core {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t basis = 14695981039346656037ULL;
  static constexpr std::uint64_t prime = 1099511628211ULL;

  constexpr Fnv1a64& bytes(std::span<const std::uint8_t> data) {
    for (std::uint8_t b : data) byte(b);
    return *this;
  }
  constexpr Fnv1a64& text(std::string_view data) {
    for (char c : data) byte(std::uint8_t(c));
    return *this;
  }
  // An unsigned integer, least significant byte first.
  constexpr Fnv1a64& word(std::uint64_t v, int byte_count = 8) {
    for (int i = 0; i < byte_count; ++i) byte(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  // A double by its bits, so equal keys are bitwise equal numbers.
  Fnv1a64& number(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return word(bits);
  }
  constexpr std::uint64_t value() const { return hash_; }

 private:
  constexpr void byte(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= prime;
  }
  std::uint64_t hash_ = basis;
};

constexpr std::uint64_t fnv1a_64(std::string_view data) { return Fnv1a64().text(data).value(); }

}  // namespace velmor::core
