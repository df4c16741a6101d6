#pragma once
// Packed bit fields for hand-made data sections: most significant bit first, as GRIB2 and
// CCSDS streams store them.
#include <cstdint>
#include <vector>

namespace velmor::grib::testing {

class BitWriter {
 public:
  // The low `width` bits of `value`.
  BitWriter& put(std::uint64_t value, unsigned width) {
    for (unsigned k = width; k-- > 0;) bit((value >> k) & 1u);
    return *this;
  }
  // `zeros` 0 bits and a 1: a fundamental sequence.
  BitWriter& fs(unsigned zeros) {
    for (unsigned k = 0; k < zeros; ++k) bit(0);
    bit(1);
    return *this;
  }
  // Zero bits up to the next octet boundary.
  BitWriter& align() {
    while (bits_ % 8 != 0) bit(0);
    return *this;
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void bit(unsigned b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bits_ = 0;
};

}  // namespace velmor::grib::testing
