#include "velmor/grib/grib2/unpack_complex.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_internal.hpp"

namespace velmor::grib {

namespace {

using namespace unpacking;

constexpr std::uint64_t round_up_to_octet(std::uint64_t bit) { return (bit + 7) & ~std::uint64_t{7}; }

// The all-ones field of `width` bits (of its last 64 bits for wider fields).
constexpr std::uint64_t all_ones(std::uint64_t width) {
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// Where the group descriptors and the values lie in the data, and how to read a group's
// width and length. The three descriptor tables and the values each start on an octet.
class Groups {
 public:
  Groups(Bytes data, const DataRepresentation& d) : data_(data), d_(d) {
    const std::uint64_t ng = d.num_groups;
    width_bit_ = round_up_to_octet(ng * d.bits_per_value);
    length_bit_ = round_up_to_octet(width_bit_ + ng * d.group_width_bits);
    value_bit_ = round_up_to_octet(length_bit_ + ng * d.group_length_bits);
  }
  std::uint64_t count() const { return d_.num_groups; }
  std::uint64_t value_bit() const { return value_bit_; }
  std::uint64_t reference(std::uint64_t g) const { return read_bits(data_, g * d_.bits_per_value, d_.bits_per_value); }
  std::uint64_t width(std::uint64_t g) const {
    return read_bits(data_, width_bit_ + g * d_.group_width_bits, d_.group_width_bits) + d_.group_width_reference;
  }
  // Saturates instead of wrapping, so that a damaged length can only look too long.
  std::uint64_t length(std::uint64_t g) const {
    if (g + 1 == count()) return d_.last_group_length;
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(read_bits(data_, length_bit_ + g * d_.group_length_bits, d_.group_length_bits)) *
            d_.group_length_increment +
        d_.group_length_reference;
    return scaled > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(scaled);
  }

 private:
  Bytes data_;
  const DataRepresentation& d_;
  std::uint64_t width_bit_, length_bit_, value_bit_;
};

// The number of values the groups hold, after checking that their descriptors and values lie
// inside `data` and that they hold no more values than the grid has points.
std::expected<std::uint64_t, GribError> checked_value_count(Bytes data, const Groups& groups, std::uint64_t limit) {
  const std::uint64_t ng = groups.count();
  if (ng > limit) {
    return unpack_fail(fmt::format("complex packing: {} groups for a grid of {} points", ng, limit));
  }
  const std::uint64_t total_bits = 8 * static_cast<std::uint64_t>(data.size());
  if (groups.value_bit() > total_bits) {
    return unpack_fail(
        fmt::format("complex packing: the descriptors of {} groups need {} octets but the section holds {}", ng,
                    groups.value_bit() / 8, data.size()));
  }
  const std::uint64_t value_bits = total_bits - groups.value_bit();
  std::uint64_t count = 0;
  std::uint64_t bits = 0;
  for (std::uint64_t g = 0; g < ng; ++g) {
    const std::uint64_t length = groups.length(g);
    if (length > limit - count) {
      return unpack_fail(fmt::format("complex packing: the groups hold more values than the grid's {} points", limit));
    }
    count += length;
    const std::uint64_t width = groups.width(g);
    // length ≤ 10^8 and width ≤ value_bits < 2^35 once checked, so the product cannot wrap.
    if (length != 0 && (width > value_bits || !core::in_bounds(bits, length * width, value_bits))) {
      return unpack_fail(
          fmt::format("complex packing: the values of the groups need more than the {} octets the section "
                      "holds",
                      data.size()));
    }
    bits += length * width;
  }
  return count;
}

// Hands the values of every group in order to `sink`: sink.value(x) with x the packed value
// plus its group reference, or sink.missing() for a value that `Mgmt` (the missing-value
// management: 0 none, 1 primary, 2 primary and secondary) marks missing. The sink is a local
// copy, so that the values it writes cannot alias its own state and that stays in registers.
template <unsigned Mgmt, typename Sink>
void walk_groups(Bytes data, const DataRepresentation& d, const Groups& groups, Sink sink) {
  const std::uint64_t ref_missing = all_ones(d.bits_per_value);
  std::uint64_t pos = groups.value_bit();
  for (std::uint64_t g = 0; g < groups.count(); ++g) {
    const std::uint64_t ref = groups.reference(g);
    const std::uint64_t width = groups.width(g);
    const std::uint64_t length = groups.length(g);
    if (width == 0) {
      const bool missing = Mgmt >= 1 && (ref == ref_missing || (Mgmt == 2 && ref == ref_missing - 1));
      for (std::uint64_t j = 0; j < length; ++j) {
        if (missing) {
          sink.missing();
        } else {
          sink.value(ref);
        }
      }
      continue;
    }
    const std::uint64_t primary = all_ones(width);
    const auto take = [&](std::uint64_t raw) {
      if constexpr (Mgmt >= 1) {
        if (raw == primary || (Mgmt == 2 && raw == primary - 1)) {
          sink.missing();
          return;
        }
      }
      sink.value(raw + ref);
    };
    const std::uint64_t end = pos + length * width;
    if (width <= 56 && core::in_bounds(end >> 3, 8, data.size())) {
      // Every field of the group lies 8 octets or more before the end: whole words are read.
      const auto w = static_cast<unsigned>(width);
      const std::uint8_t* base = data.data();
      for (; pos != end; pos += w) {
        const auto word = core::load<std::endian::big, std::uint64_t>(base + (pos >> 3));
        take((word << (pos & 7)) >> (64 - w));
      }
    } else {
      // Wider fields keep their last 64 bits.
      const std::uint64_t skip = width > 64 ? width - 64 : 0;
      const auto w = static_cast<std::uint32_t>(width - skip);
      for (; pos != end; pos += width) take(read_bits(data, pos + skip, w));
    }
  }
}

template <typename Sink>
void walk_groups(Bytes data, const DataRepresentation& d, const Groups& groups, const Sink& sink) {
  switch (d.missing_value_management) {
    case 1:
      walk_groups<1>(data, d, groups, sink);
      break;
    case 2:
      walk_groups<2>(data, d, groups, sink);
      break;
    default:
      walk_groups<0>(data, d, groups, sink);
      break;
  }
}

// Template 5.2: each value scaled as it comes.
struct ScaledValues {
  double* out;
  Scaling scale;
  void value(std::uint64_t x) { *out++ = scale(static_cast<double>(x)); }
  void missing() { *out++ = kNaN; }
};

// Template 5.3: the overall minimum added, the first values in place of the first values
// that are present, and the differencing of `Order` (1 or 2; 0 for any other order, which is
// not integrated) undone in order over the values that are present. Integers are signed and
// wrap around.
template <int Order>
struct RestoredValues {
  double* out;
  Scaling scale;
  std::uint64_t minimum;
  const std::vector<std::uint64_t>& first;
  std::size_t seen = 0;
  std::uint64_t last = 0, before_last = 0;

  void value(std::uint64_t x) {
    std::uint64_t v;
    if (seen < first.size()) [[unlikely]] {
      v = first[seen++];
    } else if constexpr (Order == 1) {
      v = x + minimum + last;
    } else if constexpr (Order == 2) {
      v = x + minimum + 2 * last - before_last;
    } else {
      v = x + minimum;
    }
    before_last = last;
    last = v;
    *out++ = scale(static_cast<double>(static_cast<std::int64_t>(v)));
  }
  void missing() { *out++ = kNaN; }
};

}  // namespace

std::expected<std::vector<double>, GribError> unpack_complex(Bytes data, const DataRepresentation& d,
                                                             std::uint64_t limit) {
  if (d.num_groups == 0) return Values{};
  const Groups groups(data, d);
  VELMOR_TRY(count, checked_value_count(data, groups, limit));
  Values out(static_cast<std::size_t>(count));
  ScaledValues sink{out.data(), Scaling(d)};
  walk_groups(data, d, groups, sink);
  return out;
}

std::expected<std::vector<double>, GribError> unpack_spatial_differencing(Bytes data, const DataRepresentation& d,
                                                                          std::uint64_t limit) {
  const unsigned order = d.spatial_order;
  const unsigned octets = d.spatial_extra_octets;
  if (order == 0 || octets == 0) return unpack_complex(data, d, limit);
  // A constant field has no groups and may leave the data section empty, descriptors and all:
  // it is the reference value everywhere.
  if (d.num_groups == 0) return Values{};
  const std::size_t descriptors = std::size_t{order + 1} * octets;
  if (data.size() < descriptors) {
    return unpack_fail(
        fmt::format("spatial differencing: the data section holds {} octets, fewer than the {} of its first "
                    "values and overall minimum",
                    data.size(), descriptors));
  }
  const std::uint32_t field_bits = 8 * octets;
  std::vector<std::uint64_t> first(order);
  for (unsigned k = 0; k < order; ++k) first[k] = read_bits(data, std::uint64_t{k} * field_bits, field_bits);
  // Sign and magnitude: the top bit of the minimum's first octet is its sign.
  const std::uint64_t min_bit = std::uint64_t{order} * field_bits;
  const std::uint64_t magnitude = read_bits(data, min_bit + 1, field_bits - 1);
  const std::uint64_t minimum = read_bits(data, min_bit, 1) ? std::uint64_t{0} - magnitude : magnitude;

  const Bytes rest = data.subspan(descriptors);
  const Groups groups(rest, d);
  VELMOR_TRY(count, checked_value_count(rest, groups, limit));
  Values out(static_cast<std::size_t>(count));
  const Scaling scale(d);
  const auto restore = [&]<int Order>() {
    RestoredValues<Order> sink{out.data(), scale, minimum, first};
    walk_groups(rest, d, groups, sink);
  };
  switch (order) {
    case 1:
      restore.template operator()<1>();
      break;
    case 2:
      restore.template operator()<2>();
      break;
    default:
      restore.template operator()<0>();
      break;
  }
  return out;
}

std::expected<std::vector<double>, GribError> unpack_spectral_complex(Bytes data, const DataRepresentation& d,
                                                                      std::uint64_t limit) {
  const std::uint64_t count = d.num_packed_values != 0 ? d.num_packed_values : limit;
  // (J + 1)(J + 2) numbers: real and imaginary parts of (J + 1)(J + 2) / 2 coefficients.
  auto truncation = static_cast<std::uint64_t>(std::sqrt(1.0 + 4.0 * static_cast<double>(count)));
  while (truncation * truncation > 1 + 4 * count) --truncation;
  while ((truncation + 1) * (truncation + 1) <= 1 + 4 * count) ++truncation;
  const std::uint64_t j = truncation >= 3 ? (truncation - 3) / 2 : 0;
  if ((j + 1) * (j + 2) != count) {
    return unpack_fail(
        fmt::format("spherical harmonics complex packing: {} values are not the coefficients of a "
                    "triangular truncation",
                    count));
  }
  const std::uint64_t js = d.spectral_subset_j;
  if (js != d.spectral_subset_k || js != d.spectral_subset_m || js > j) {
    return unpack_fail(
        fmt::format("spherical harmonics complex packing: the unpacked subset J={}, K={}, M={} is not a "
                    "triangular truncation within J={}",
                    d.spectral_subset_j, d.spectral_subset_k, d.spectral_subset_m, j));
  }
  // The subset's J alone sets the count: encoders that change J leave the count in section 5
  // as it was.
  const std::uint64_t unpacked = (js + 1) * (js + 2);
  if (d.spectral_subset_precision != 1) {
    return unpack_fail(
        fmt::format("spherical harmonics complex packing: unpacked numbers of precision {} are not read "
                    "(expected 1, IEEE single)",
                    d.spectral_subset_precision));
  }
  const unsigned bits = d.bits_per_value;
  const std::uint64_t octets = 4 * unpacked + ((count - unpacked) * bits + 7) / 8;
  if (octets > data.size()) {
    return unpack_fail(
        fmt::format("spherical harmonics complex packing: the section holds {} octets, fewer than the {} of "
                    "its {} values",
                    data.size(), octets, count));
  }

  const Scaling scale(d);
  const double laplacian = static_cast<double>(d.laplacian_scaling) / 1e6;
  std::vector<double> factor(j + 1, 1.0);
  for (std::uint64_t n = 1; n <= j; ++n) {
    factor[n] = 1.0 / std::pow(static_cast<double>(n * (n + 1)), laplacian);
  }
  Values out(static_cast<std::size_t>(count));
  double* o = out.data();
  std::uint64_t next_float = 0;
  std::uint64_t next_bit = 32 * unpacked;
  const auto packed = [&] {
    const std::uint64_t x = read_bits(data, next_bit, bits);
    next_bit += bits;
    return scale(static_cast<double>(x));
  };
  for (std::uint64_t m = 0; m <= j; ++m) {
    for (std::uint64_t n = m; n <= j; ++n) {
      if (n <= js) {
        for (int part = 0; part < 2; ++part) {
          *o++ = static_cast<double>(core::load<std::endian::big, float>(data.data() + 4 * next_float++));
        }
      } else {
        *o++ = packed() * factor[n];
        // Order 0 has no imaginary part: whatever was packed for it reads as 0.
        const double imaginary = packed() * factor[n];
        *o++ = m == 0 ? 0.0 : imaginary;
      }
    }
  }
  return out;
}

}  // namespace velmor::grib
