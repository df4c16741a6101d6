#pragma once
// The bit stream of the packing filters (scale-offset, n-bit): values follow one another with
// no alignment, each byte read from its most significant bit down.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmor::hdf5::detail {

class PackedBitReader {
 public:
  explicit PackedBitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next n bits (0 to 8), most significant first, in the low bits of the result; nullopt
  // when the stream ends first.
  std::optional<std::uint8_t> read(unsigned n) {
    unsigned value = 0;
    while (n > 0) {
      if (index_ >= bytes_.size()) return std::nullopt;
      const unsigned take = n < bits_left_ ? n : bits_left_;
      const unsigned bits = (bytes_[index_] >> (bits_left_ - take)) & ((1u << take) - 1);
      value = (value << take) | bits;
      bits_left_ -= take;
      n -= take;
      if (bits_left_ == 0) {
        ++index_;
        bits_left_ = 8;
      }
    }
    return static_cast<std::uint8_t>(value);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t index_ = 0;
  unsigned bits_left_ = 8;
};

}  // namespace velmor::hdf5::detail
