#pragma once
// Unpacking of the data section of one GRIB2 field into one double per grid point, with the
// bitmap applied (NaN where it marks a point missing).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <type_traits>
#include <vector>

#include "velmor/core/bytes.hpp"
#include "velmor/grib/error.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// No grid may claim more points than this.
inline constexpr std::uint64_t MAX_GRID_POINTS = 100'000'000;

// The values of one field in storage order, at most one per grid point.
std::expected<std::vector<double>, GribError> unpack_message_values(const Grib2Message& message);

// Reverses the row order of an `nx` × `ny` row-major grid in place; leaves `values` alone when
// either size is 0 or its length is not `nx` × `ny`.
void flip_grid_rows(std::span<double> values, std::uint32_t nx, std::uint32_t ny);

// The grid's point count N that unpacked values are cut to.
std::expected<std::uint64_t, GribError> grid_point_count(const GridDefinition& grid);

namespace detail {
std::uint64_t read_bits_slow(std::span<const std::uint8_t> data, std::uint64_t bit_pos, std::uint32_t width);

}  // namespace detail

// `width` bits from bit `bit_pos` (bit 0 = top bit of the first octet), most significant first.
// Bits past the end of `data` read as 0; fields wider than 64 bits keep their last 64 bits.
inline std::uint64_t read_bits(std::span<const std::uint8_t> data, std::uint64_t bit_pos, std::uint32_t width) {
  if (width == 0) return 0;
  const std::uint64_t first = bit_pos >> 3;
  const std::size_t size = data.size();
  if (width <= 56 && first < size && ((bit_pos + width - 1) >> 3) < size) {
    std::uint64_t word = 0;
    if (size - first >= 8) {
      word = core::load<std::endian::big, std::uint64_t>(data.data() + first);
    } else {
      for (std::size_t k = 0; k < 8; ++k) {
        word = (word << 8) | (first + k < size ? data[first + k] : 0u);
      }
    }
    return (word << (bit_pos & 7)) >> (64 - width);
  }
  return detail::read_bits_slow(data, bit_pos, width);
}

// The scaling rule of packed integers: (X × 2^E + R) × 10^(−D), in that order.
class Scaling {
 public:
  explicit Scaling(const DataRepresentation& d)
      : two_e_(std::ldexp(1.0, d.binary_scale)),
        reference_(static_cast<double>(d.reference_value)),
        ten_minus_d_(std::pow(10.0, -static_cast<double>(d.decimal_scale))) {}
  double operator()(double x) const { return (x * two_e_ + reference_) * ten_minus_d_; }
  // R × 10^(−D): the value of a field packed with no bits.
  double constant() const { return reference_ * ten_minus_d_; }
  double two_e() const { return two_e_; }
  double reference() const { return reference_; }
  double ten_minus_d() const { return ten_minus_d_; }

 private:
  double two_e_;
  double reference_;
  double ten_minus_d_;
};

std::vector<double> scale_packed_values(std::span<const std::int64_t> packed, const DataRepresentation& d);

// Simple packing: every whole `bits_per_value` field of `data`, scaled. With 0 bits the one
// value R × 10^(−D), or none when `data` is empty.
std::vector<double> unpack_simple(std::span<const std::uint8_t> data, const DataRepresentation& d);

}  // namespace velmor::grib
