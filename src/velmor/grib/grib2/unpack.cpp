#include "velmor/grib/grib2/unpack.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "velmor/core/bytes.hpp"
#include "velmor/core/huge_pages.hpp"
#include "velmor/grib/grib2/unpack_ccsds.hpp"
#include "velmor/grib/grib2/unpack_complex.hpp"
#include "velmor/grib/grib2/unpack_internal.hpp"
#include "velmor/grib/grib2/unpack_jpeg2000.hpp"
#include "velmor/grib/grib2/unpack_png.hpp"

namespace velmor::grib {

namespace {

using namespace unpacking;

// Below this many values a loop is not worth splitting over the pool.
constexpr std::size_t kParallelGrain = 1u << 16;

// Runs body(lo, hi) over [0, count), split over the pool for large counts.
template <typename Body>
void for_ranges(std::size_t count, const Body& body) {
  if (count < 2 * kParallelGrain) {
    body(std::size_t{0}, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kParallelGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Readers of field i of equally wide packed integers starting at `p`, for widths with their
// own loop. Each reads only octets of the field itself, so a field lying wholly inside the
// data is read without further checks.
struct Fields8 {
  const std::uint8_t* p;
  std::uint64_t operator()(std::size_t i) const { return p[i]; }
};
struct Fields12 {
  const std::uint8_t* p;
  // Field i takes the top 12 bits of the two octets from octet 1.5 × i (even i) or their
  // bottom 12 bits (odd i).
  std::uint64_t operator()(std::size_t i) const {
    const unsigned pair = core::load<std::endian::big, std::uint16_t>(p + i + i / 2);
    return (pair >> (i & 1 ? 0 : 4)) & 0xFFFu;
  }
  // Fields [lo, lo + n) for even `lo` and `n`: each pair of fields fills three octets.
  template <typename Int>
  void read(std::size_t lo, std::size_t n, Int* out) const {
    const std::uint8_t* q = p + lo / 2 * 3;
    for (std::size_t k = 0; k < n; k += 2, q += 3) {
      out[k] = static_cast<Int>((unsigned{q[0]} << 4) | (q[1] >> 4));
      out[k + 1] = static_cast<Int>(((q[1] & 0xFu) << 8) | q[2]);
    }
  }
};
struct Fields16 {
  const std::uint8_t* p;
  std::uint64_t operator()(std::size_t i) const { return core::load<std::endian::big, std::uint16_t>(p + 2 * i); }
};
struct Fields24 {
  const std::uint8_t* p;
  std::uint64_t operator()(std::size_t i) const {
    const std::uint8_t* q = p + 3 * i;
    return (std::uint64_t{q[0]} << 16) | (std::uint64_t{q[1]} << 8) | q[2];
  }
};
// Any width up to 56 bits, from one 8-octet word; the caller keeps those eight octets inside
// the data.
struct FieldsWord {
  const std::uint8_t* p;
  std::uint32_t width;
  std::uint64_t operator()(std::size_t i) const {
    const std::uint64_t bit = std::uint64_t{i} * width;
    const auto word = core::load<std::endian::big, std::uint64_t>(p + (bit >> 3));
    return (word << (bit & 7)) >> (64 - width);
  }
};
// Any width, through the checked bit reader: the last few fields of the generic case, and
// fields wider than 56 bits.
struct FieldsChecked {
  Bytes data;
  std::uint32_t width;
  std::uint64_t operator()(std::size_t i) const { return read_bits(data, std::uint64_t{i} * width, width); }
};

// Fields [lo, lo + n) into `out`: by the reader's own block read where it has one, else one at
// a time.
template <typename Int, typename Field>
void read_fields(const Field& field, std::size_t lo, std::size_t n, Int* out) {
  if constexpr (requires { field.read(lo, n, out); }) {
    field.read(lo, n, out);
  } else {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<Int>(field(lo + k));
  }
}

// Appends the scaled fields [lo, hi) to `out` (doubles, or floats each narrowed from the double
// it would have been), whose capacity the caller has reserved. They
// are made a block at a time in small buffers that stay in the first-level cache and then
// appended, so the vector's memory is written once, never zero-filled first. The integers of a
// block are read first, then scaled, each in a loop of fixed length that the compiler can turn
// into vector instructions; `Int` holds a field (int32 converts to double in vector registers,
// wider integers only one at a time). Blocks start at lo + a multiple of their even length, so a
// range that starts at an even field keeps every block read of a 12-bit range on whole pairs.
template <typename Int, typename Field, typename Out>
void append_scaled(Out& out, const Field field, std::size_t lo, std::size_t hi, const Scaling scale) {
  using T = typename Out::value_type;
  constexpr std::size_t kBlock = 512;
  Int ints[kBlock];
  T block[kBlock];
  for (; hi - lo >= kBlock; lo += kBlock) {
    read_fields(field, lo, kBlock, ints);
    for (std::size_t k = 0; k < kBlock; ++k) block[k] = static_cast<T>(scale(static_cast<double>(ints[k])));
    out.insert(out.end(), block, block + kBlock);
  }
  for (; lo < hi; ++lo) out.push_back(static_cast<T>(scale(static_cast<double>(field(lo)))));
}

// Appends the first `count` `width`-bit fields of `data`, each scaled, to `out`, but only
// fields lying wholly inside `data`: that one check, made here for all of them, lets the loops
// read without bounds checks.
template <typename Out>
void append_fields(Out& out, Bytes data, std::uint32_t width, std::size_t count, const Scaling& scale) {
  if (width == 0) return;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, 8 * std::uint64_t{data.size()} / width));
  if (count == 0) return;
  out.reserve(out.size() + count);
  const std::uint8_t* p = data.data();
  switch (width) {
    case 8:
      return append_scaled<std::int32_t>(out, Fields8{p}, 0, count, scale);
    case 12:
      return append_scaled<std::int32_t>(out, Fields12{p}, 0, count, scale);
    case 16:
      return append_scaled<std::int32_t>(out, Fields16{p}, 0, count, scale);
    case 24:
      return append_scaled<std::int32_t>(out, Fields24{p}, 0, count, scale);
    default:
      break;
  }
  // Field i starts in octet floor(i × width / 8); its word of eight octets stays inside the
  // data while that octet is at most size − 8, i.e. for i < 8 × (size − 7) / width.
  std::size_t fast = 0;
  if (width <= 56 && data.size() >= 8) {
    const std::uint64_t limit = 8 * (std::uint64_t{data.size()} - 7);
    fast = static_cast<std::size_t>(std::min<std::uint64_t>(count, (limit + width - 1) / width));
  }
  if (width <= 31) {
    append_scaled<std::int32_t>(out, FieldsWord{p, width}, 0, fast, scale);
  } else {
    append_scaled<std::uint64_t>(out, FieldsWord{p, width}, 0, fast, scale);
  }
  append_scaled<std::uint64_t>(out, FieldsChecked{data, width}, fast, count, scale);
}

// The whole `width`-bit fields in `octets`, but no more than `limit`: values past the grid's
// point count are dropped anyway, so a damaged section never makes them.
std::size_t whole_fields(std::size_t octets, std::uint32_t width, std::uint64_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(8 * static_cast<std::uint64_t>(octets) / width, limit));
}

Values simple_values(Bytes data, const DataRepresentation& d, std::uint64_t limit) {
  const Scaling scale(d);
  if (d.bits_per_value == 0) {
    if (data.empty()) return {};
    return Values{scale.constant()};
  }
  Values out;
  append_fields(out, data, d.bits_per_value, whole_fields(data.size(), d.bits_per_value, limit), scale);
  return out;
}

// Template 5.4: big-endian IEEE numbers of the precision's width, unscaled.
std::expected<Values, GribError> unpack_ieee(Bytes data, const DataRepresentation& d, std::uint64_t limit) {
  if (data.empty()) return Values{};
  const unsigned width = d.bits_per_value;
  if (width != 32 && width != 64) {
    return unpack_fail(fmt::format("IEEE float packing: unsupported bits_per_value={} (expected 32 or 64)", width));
  }
  const std::size_t step = width / 8;
  Values out(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() / step, limit)));
  for_ranges(out.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const std::uint8_t* p = data.data() + i * step;
      if (width == 32) {
        out[i] = static_cast<double>(core::load<std::endian::big, float>(p));
      } else {
        out[i] = core::load<std::endian::big, double>(p);
      }
    }
  });
  return out;
}

// Template 5.50: the real part of coefficient (0,0) unscaled, then the simple-packed rest. The
// standard layout keeps that coefficient in section 5; a section too short to hold it is read
// as carrying it in the first four data octets instead.
Values unpack_spectral_simple(Bytes data, const DataRepresentation& d, std::uint64_t limit) {
  double first;
  Bytes packed = data;
  if (d.spectral_real_part_00) {
    first = static_cast<double>(*d.spectral_real_part_00);
  } else {
    if (data.size() < 4) return {};
    first = static_cast<double>(core::load<std::endian::big, float>(data.data()));
    packed = data.subspan(4);
  }
  if (d.bits_per_value == 0 || packed.empty()) return Values{first};
  const std::size_t count = whole_fields(packed.size(), d.bits_per_value, limit - 1);
  Values out;
  out.reserve(1 + count);
  out.push_back(first);
  append_fields(out, packed, d.bits_per_value, count, Scaling(d));
  return out;
}

// Template 5.61: simple packing of ln(value + B).
Values unpack_log_preprocessed(Bytes data, const DataRepresentation& d, std::uint64_t limit) {
  Values out = simple_values(data, d, limit);
  const double b = d.preprocessing_parameter;
  for (double& v : out) v = std::exp(v) - b;
  return out;
}

// Template 5.200: codes up to the maximum level value are levels (0 = missing), each followed
// by zero or more run codes above it that give, as digits of base 2^n − 1 − max, least
// significant first, the number of repeats beyond the first. Decoding stops once the field's
// value count is reached; trailing codes (octet padding) are ignored.
std::expected<Values, GribError> unpack_run_length(Bytes data, const DataRepresentation& d, std::uint64_t target) {
  const std::uint32_t width = d.bits_per_value;
  if (width == 0 || width > 32) {
    return unpack_fail(fmt::format("run-length packing: unsupported bits_per_value={}", width));
  }
  const std::uint64_t max_value = d.run_length_max_value;
  const std::uint64_t all_ones = (std::uint64_t{1} << width) - 1;
  const std::uint64_t base = all_ones > max_value ? all_ones - max_value : 0;
  const std::size_t fields = whole_fields(data.size(), width, UINT64_MAX);
  const Scaling scale(d);

  Values out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(target, fields)));
  std::size_t i = 0;
  while (out.size() < target) {
    if (i >= fields) {
      return unpack_fail(fmt::format("run-length data ends after {} of {} values", out.size(), target));
    }
    const std::uint64_t level = read_bits(data, std::uint64_t{i} * width, width);
    ++i;
    if (level > max_value) {
      return unpack_fail(fmt::format("run-length code {} at position {} follows no level", level, i - 1));
    }
    const std::uint64_t room = target - out.size();
    std::uint64_t run = 1;
    std::uint64_t factor = 1;
    bool too_long = false;
    while (i < fields) {
      const std::uint64_t code = read_bits(data, std::uint64_t{i} * width, width);
      if (code <= max_value) break;
      ++i;
      const std::uint64_t digit = code - max_value - 1;
      if (digit != 0) {
        if (factor > room || digit > room / factor) {
          too_long = true;
        } else {
          run += digit * factor;
          too_long = too_long || run > room;
        }
      }
      factor = factor > room ? factor : factor * base;
    }
    if (too_long || run > room) {
      return unpack_fail(fmt::format("run-length runs hold more than the field's {} values", target));
    }
    double value = kNaN;
    if (level != 0) {
      if (level > d.run_length_levels.size()) {
        return unpack_fail(
            fmt::format("run-length level {} beyond the {} levels defined", level, d.run_length_levels.size()));
      }
      value = static_cast<double>(d.run_length_levels[level - 1]) * scale.ten_minus_d();
    }
    out.insert(out.end(), static_cast<std::size_t>(run), value);
  }
  return out;
}

// The templates whose rows and columns are read here carry exactly nx × ny points; a count
// that disagrees comes from a damaged section, and taking it at its word could ask for far more
// memory than the message describes (a constant field is expanded to the full count).
std::expected<void, GribError> check_grid_shape(const GridDefinition& g, std::uint64_t n) {
  switch (g.template_number) {
    case 0:
    case 1:
    case 10:
    case 20:
    case 30:
    case 40:
    case 90:
      break;
    default:
      return {};
  }
  if (g.is_reduced || g.nx >= 4294967294u || g.ny >= 4294967294u) return {};
  const std::uint64_t shape = std::uint64_t{g.nx} * g.ny;
  if (shape == n) return {};
  return unpack_fail(fmt::format("grid declares {} points but is {} x {} ({} points)", n, g.nx, g.ny, shape));
}

}  // namespace

std::vector<double> scale_packed_values(std::span<const std::int64_t> packed, const DataRepresentation& d) {
  const Scaling scale(d);
  Values out(packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i) out[i] = scale(static_cast<double>(packed[i]));
  return out;
}

bool unpack_simple_floats(const Grib2Message& message, std::vector<float>& out) {
  const DataRepresentation& d = message.data_representation;
  if (d.template_number != 0 || d.bits_per_value == 0 || message.bitmap) return false;
  // Every check of unpack_message_values that could fail, or cut or widen the values, sends the
  // message there instead.
  auto count = grid_point_count(message.grid);
  if (!count || !check_grid_shape(message.grid, *count) || d.num_packed_values > *count) return false;
  const Bytes data = message.data.bytes();
  const std::size_t fields = whole_fields(data.size(), d.bits_per_value, *count);
  if (fields != *count) return false;
  out.clear();
  core::reserve_populated(out, fields);
  append_fields(out, data, d.bits_per_value, fields, Scaling(d));
  return true;
}

std::vector<double> unpack_simple(Bytes data, const DataRepresentation& d) {
  return simple_values(data, d, UINT64_MAX);
}

std::expected<std::uint64_t, GribError> grid_point_count(const GridDefinition& grid) {
  std::uint64_t n;
  if (grid.num_points >= 1 && grid.num_points < MAX_GRID_POINTS) {
    n = grid.num_points;
  } else {
    if (grid.is_reduced) {
      if (!grid.points_per_row || grid.points_per_row->empty()) {
        return unpack_fail("grid has 0 data points");
      }
      n = 0;
      for (std::uint32_t c : *grid.points_per_row) n += c;
    } else {
      n = std::uint64_t{grid.nx} * grid.ny;
    }
    if (n > MAX_GRID_POINTS) {
      return unpack_fail(
          fmt::format("grid has {} points which exceeds the 100M sanity limit (nx={}, ny={}, is_reduced={})", n,
                      grid.nx, grid.ny, grid.is_reduced));
    }
  }
  if (n == 0) return unpack_fail("grid has 0 data points");
  return n;
}

std::expected<std::vector<double>, GribError> unpack_message_values(const Grib2Message& message) {
  auto count = grid_point_count(message.grid);
  if (!count) return Fail(std::move(count.error()));
  const std::uint64_t n = *count;
  if (auto shape = check_grid_shape(message.grid, n); !shape) return Fail(shape.error());
  const DataRepresentation& d = message.data_representation;
  const Bytes data = message.data.bytes();
  // A field cannot carry values for more points than its grid has.
  if (d.num_packed_values > n) {
    return unpack_fail(fmt::format("data representation declares {} packed values but the grid has {} points",
                                   d.num_packed_values, n));
  }

  std::expected<Values, GribError> unpacked;
  switch (d.template_number) {
    case 0:
      unpacked = simple_values(data, d, n);
      break;
    case 2:
      unpacked = unpack_complex(data, d, n);
      break;
    case 3:
      unpacked = unpack_spatial_differencing(data, d, n);
      break;
    case 4:
      unpacked = unpack_ieee(data, d, n);
      break;
    case 40:
      unpacked = unpack_jpeg2000(data, d, n);
      break;
    case 41:
      unpacked = unpack_png(data, d, n);
      break;
    case 42:
      unpacked = unpack_ccsds(data, d, n);
      break;
    case 50:
      unpacked = unpack_spectral_simple(data, d, n);
      break;
    case 51:
      unpacked = unpack_spectral_complex(data, d, n);
      break;
    case 61:
      unpacked = unpack_log_preprocessed(data, d, n);
      break;
    case 200:
      unpacked = unpack_run_length(data, d, d.num_packed_values != 0 ? d.num_packed_values : n);
      break;
    default:
      return Fail(GribError::unsupported_template(d.template_number, "data representation"));
  }
  if (!unpacked) return unpacked;
  Values values = std::move(*unpacked);

  // A field packed with no bits is one constant over the whole grid.
  if (d.bits_per_value == 0 && values.size() < 2) {
    const double constant = values.size() == 1 ? values[0] : Scaling(d).constant();
    values.assign(static_cast<std::size_t>(n), constant);
  }

  if (message.bitmap) {
    const std::vector<bool>& bitmap = *message.bitmap;
    // Entries past N would be cut below, so they are never made.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(bitmap.size(), n));
    Values mapped(length, kNaN);
    std::size_t next = 0;
    for (std::size_t i = 0; i < length && next < values.size(); ++i) {
      if (bitmap[i]) mapped[i] = values[next++];
    }
    return mapped;
  }
  if (values.size() > n) values.resize(static_cast<std::size_t>(n));
  return values;
}

void flip_grid_rows(std::span<double> values, std::uint32_t nx, std::uint32_t ny) {
  if (nx == 0 || ny == 0 || values.size() != std::uint64_t{nx} * ny) return;
  for (std::uint32_t i = 0; i < ny / 2; ++i) {
    double* a = values.data() + std::size_t{i} * nx;
    double* b = values.data() + std::size_t{ny - 1 - i} * nx;
    std::swap_ranges(a, a + nx, b);
  }
}

}  // namespace velmor::grib
