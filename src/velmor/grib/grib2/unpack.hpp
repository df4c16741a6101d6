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

// The values of a simple-packed field with at least one bit a value and no bitmap, each narrowed
// to float from the double unpack_message_values gives, into `out` (emptied first), with no list
// of doubles in between; false, leaving `out` alone, for any other message or one whose values
// unpack_message_values would cut, widen or refuse.
bool unpack_simple_floats(const Grib2Message& message, std::vector<float>& out);

// Reverses the row order of an `nx` × `ny` row-major grid in place; leaves `values` alone when
// either size is 0 or its length is not `nx` × `ny`.
void flip_grid_rows(std::span<double> values, std::uint32_t nx, std::uint32_t ny);

// The grid's point count N that unpacked values are cut to.
std::expected<std::uint64_t, GribError> grid_point_count(const GridDefinition& grid);

// Packed fields are read with core's most-significant-bit-first reader.
using core::read_bits;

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
