/*
 * Decodes integers and decimal-scaled floats that were stored as small offsets from a common
 * minimum. scaleoffset_filter checks the client data and the 21-byte header, unpacks each offset
 * into the low bytes of its element, and then restores the values in place by adding the minimum
 * or putting in the fill value. All of this works on little-endian bytes, so the swap to
 * big-endian order comes last. Two cases skip the restoring: data the client data marks as
 * untouched, and offsets as wide as the type itself.
 */
#include "velmor/hdf5/filters/scaleoffset.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "velmor/core/bytes.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Output = std::expected<std::vector<std::uint8_t>, Hdf5Error>;

// Bytes 0 to 3 hold the bit count, byte 4 the length of the minimum, and the minimum follows from
// byte 5. Packed data starts at byte 21 however long the minimum is.
constexpr std::size_t kHeader = 21;

// Positions in the client data, so the order of the names matters. The fill value runs from word 8
// to the end.
enum Word { kScaleType, kScaleFactor, kElements, kClass, kSize, kSign, kOrder, kFillDefined, kFill };

std::unexpected<Hdf5Error> fail(const char* text) { return std::unexpected(Hdf5Error::filter_error(text)); }

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) { return core::load_uint<std::endian::little>(p, n); }

void store_le(std::uint8_t* p, std::size_t n, std::uint64_t v) { core::store_uint<std::endian::little>(p, n, v); }

// Filled by position in scaleoffset_filter; a field moved here has to move there as well. `words`
// is a view of the caller's client data and must not outlive it.
struct Params {
  std::uint32_t scale_type, scale_factor, class_code, sign, order, fill_defined;
  std::uint64_t count, size, width;  // elements N, element size S, W = 8 x S
  std::span<const std::uint32_t> words;
};

// The fill value: words 8 onward, 4 little-endian bytes each, cut to S bytes.
std::expected<std::vector<std::uint8_t>, Hdf5Error> scaleoffset_fill_bytes(const Params& p) {
  // The subtraction cannot wrap, since scaleoffset_filter insists on 20 words; that leaves 12
  // words, or 48 bytes, for the fill value.
  if (p.size > 4 * (p.words.size() - kFill)) return fail("scaleoffset fill value is truncated");
  std::vector<std::uint8_t> fill(static_cast<std::size_t>(p.size));
  for (std::size_t i = 0; i < fill.size(); ++i)
    fill[i] = static_cast<std::uint8_t>(p.words[kFill + i / 4] >> (8 * (i % 4)));
  return fill;
}

// Element k takes its minbits bits into the low bytes of a little-endian number.
std::expected<void, Hdf5Error> unpack_scaleoffset_bits(std::vector<std::uint8_t>& out, const Params& p,
                                                       std::span<const std::uint8_t> packed, std::uint64_t minbits) {
  core::BitReader reader(packed);
  const std::uint64_t spare = p.width - minbits;
  const std::size_t top = static_cast<std::size_t>(p.size - 1 - spare / 8);
  const unsigned top_bits = 8 - static_cast<unsigned>(spare % 8);
  const std::size_t s = static_cast<std::size_t>(p.size);
  for (std::size_t k = 0; k < p.count; ++k) {
    std::uint8_t* element = out.data() + k * s;
    for (std::size_t b = top + 1; b-- > 0;) {
      auto bits = reader.read(b == top ? top_bits : 8);
      if (!bits) return fail("scaleoffset packed stream ended early");
      element[b] = static_cast<std::uint8_t>(*bits);
    }
  }
  return {};
}

// The largest offset minbits can hold, such as 7 for 3 bits, which stands for the fill value when
// one is defined. The shift needs minbits below 64; callers ensure it by checking the element size
// first, with full-width data already handled elsewhere.
std::uint64_t marker_of(std::uint64_t minbits) { return minbits == 0 ? 0 : (std::uint64_t{1} << minbits) - 1; }

std::expected<void, Hdf5Error> restore_scaleoffset_integers(std::vector<std::uint8_t>& out, const Params& p,
                                                            std::uint64_t minbits, std::uint64_t minimum) {
  std::vector<std::uint8_t> fill;
  if (p.fill_defined != 0) {
    auto f = scaleoffset_fill_bytes(p);
    if (!f) return std::unexpected(std::move(f.error()));
    fill = std::move(*f);
  }
  // The sign code is checked but not used further: addition modulo 2^W gives the same bits for
  // signed and unsigned values.
  if (p.sign > 1) return fail("scaleoffset integer sign code is not supported");
  if (p.size != 1 && p.size != 2 && p.size != 4 && p.size != 8) {
    return fail("scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values");
  }
  const std::uint64_t marker = marker_of(minbits);
  const std::size_t s = static_cast<std::size_t>(p.size);
  for (std::size_t k = 0; k < p.count; ++k) {
    std::uint8_t* element = out.data() + k * s;
    const std::uint64_t r = load_le(element, s);
    // With minbits at 0 both sides are 0, so a defined fill value then fills every element.
    // Without one, each element becomes the minimum.
    if (p.fill_defined != 0 && r == marker) {
      std::memcpy(element, fill.data(), s);
    } else {
      // For a 1-byte minimum of -5, stored as 0xFB, and an offset of 7, the sum 0x102 is cut to
      // 0x02, which is 2.
      store_le(element, s, r + minimum);  // store_le keeps the low S bytes: modulo 2^W
    }
  }
  return {};
}

// Turns scaled integer offsets back into floating-point values: offset / 10^scale_factor +
// minimum. With a factor of 2, an offset of 314 and a minimum of 1.0, the result is 4.14.
std::expected<void, Hdf5Error> restore_scaleoffset_floats(std::vector<std::uint8_t>& out, const Params& p,
                                                          std::uint64_t minbits, std::uint64_t minimum) {
  if (p.scale_type != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilter, "scaleoffset float E-scale"));
  // The factor is a signed number kept in an unsigned word. Without the cast, -1 would become
  // 4294967295 and the divisor infinity.
  const double divisor = std::pow(10.0, static_cast<double>(static_cast<std::int32_t>(p.scale_factor)));
  std::vector<std::uint8_t> fill;
  if (p.fill_defined != 0) {
    auto f = scaleoffset_fill_bytes(p);
    if (!f) return std::unexpected(std::move(f.error()));
    fill = std::move(*f);
  }
  // Before the fill marker: minbits can reach 8 x S, and a shift of 64 or more is undefined.
  if (p.size != 4 && p.size != 8) {
    return fail("scaleoffset floating-point decode only supports 4-byte and 8-byte values");
  }
  const bool use_fill = p.fill_defined != 0;
  const std::uint64_t marker = marker_of(minbits);
  if (p.size == 4) {
    // The minimum is the bit pattern of a float, not an integer to convert; for 4-byte values it
    // lies in the low 32 bits.
    const float min = std::bit_cast<float>(static_cast<std::uint32_t>(minimum));
    for (std::size_t k = 0; k < p.count; ++k) {
      std::uint8_t* element = out.data() + k * 4;
      const auto bits = static_cast<std::uint32_t>(load_le(element, 4));
      if (use_fill && bits == static_cast<std::uint32_t>(marker)) {
        std::memcpy(element, fill.data(), 4);
        continue;
      }
      // The division runs in double and is rounded to float before the minimum is added, so the
      // sum itself is one of floats. Merging the two steps could change the last bit of results.
      const float value = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) / divisor) + min;
      store_le(element, 4, std::bit_cast<std::uint32_t>(value));
    }
  } else if (p.size == 8) {
    const double min = std::bit_cast<double>(minimum);
    for (std::size_t k = 0; k < p.count; ++k) {
      std::uint8_t* element = out.data() + k * 8;
      const std::uint64_t bits = load_le(element, 8);
      if (use_fill && bits == marker) {
        std::memcpy(element, fill.data(), 8);
        continue;
      }
      const double value = static_cast<double>(static_cast<std::int64_t>(bits)) / divisor + min;
      store_le(element, 8, std::bit_cast<std::uint64_t>(value));
    }
  }
  return {};
}

// Reverses each element on its own. Fill values were copied in as little-endian bytes too, so they
// need the same turn.
void swap_element_bytes(std::vector<std::uint8_t>& out, std::uint64_t size) {
  if (size <= 1) return;
  const std::size_t s = static_cast<std::size_t>(size);
  for (std::size_t at = 0; at + s <= out.size(); at += s) std::reverse(out.begin() + at, out.begin() + at + s);
}

}  // namespace

Output scaleoffset_filter(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                          std::uint64_t max_output) {
  // Every index in Word is below 20, so the reads that follow stay in range.
  if (client_data.size() != 20) {
    return fail("scaleoffset client data length does not match the required parameter count");
  }
  const auto& w = client_data;
  Params p{w[kScaleType], w[kScaleFactor], w[kClass],
           w[kSign],      w[kOrder],       w[kFillDefined],
           w[kElements],  w[kSize],        std::uint64_t{w[kSize]} * 8,
           client_data};
  // Returns the input with no header removed, and so has to be chosen before the header is read.
  // The size of the result is left to the pipeline's checks.
  auto pass_through = [&]() -> Output { return std::vector<std::uint8_t>(input.begin(), input.end()); };
  if (p.class_code == 1) {
    // Tested before the pass-through comparison, so E-scale is reported as unsupported even where
    // the scale factor equals the width.
    if (p.scale_type == 1) return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilter, "scaleoffset float E-scale"));
    if (p.scale_type != 0) {
      if (p.scale_factor == p.width) return pass_through();
      return fail("scaleoffset float filter has an invalid scale type");
    }
  } else {
    if (p.scale_type != 0 && p.scale_factor == p.width) return pass_through();
    if (p.class_code != 0) return fail("scaleoffset datatype class is not supported");
    if (p.scale_type != 2) return fail("scaleoffset integer filter has an invalid scale type");
  }

  if (input.size() < kHeader) return fail("scaleoffset payload is shorter than the filter header");
  const std::uint64_t minbits = load_le(input.data(), 4);
  // Keeps width - minbits from wrapping in the unpacking step.
  if (minbits > p.width) return fail("scaleoffset header encodes more bits than the datatype can hold");
  // The length byte is capped at 8, the size of the result, which also keeps the read within the
  // header: 5 + 8 = 13 of 21 bytes.
  const std::uint64_t minimum = load_le(input.data() + 5, std::min<std::size_t>(input[4], 8));
  const std::uint64_t out_size = p.count * p.size;  // both below 2^32: no overflow
  if (out_size > max_output) {
    return std::unexpected(
        Hdf5Error::filter_error(fmt::format("scaleoffset output of {} bytes exceeds the chunk size", out_size)));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
  const auto packed = input.subspan(kHeader);
  // At full width the payload holds whole values, with neither a minimum to add nor a marker to
  // match. An element size of 0 also ends up here, as minbits can then be nothing but 0, and
  // yields an empty output.
  if (minbits == p.width) {
    if (packed.size() < out_size) return fail("scaleoffset payload is shorter than the expected output");
    std::copy_n(packed.begin(), out.size(), out.begin());
  } else {
    // With 0 bits nothing was packed, and the zeros already in the output serve as the offsets.
    if (minbits != 0) {
      auto unpacked = unpack_scaleoffset_bits(out, p, packed, minbits);
      if (!unpacked) return std::unexpected(std::move(unpacked.error()));
    }
    auto restored = p.class_code == 0 ? restore_scaleoffset_integers(out, p, minbits, minimum)
                                      : restore_scaleoffset_floats(out, p, minbits, minimum);
    if (!restored) return std::unexpected(std::move(restored.error()));
  }
  if (p.order != 0) swap_element_bytes(out, p.size);
  return out;
}

}  // namespace velmor::hdf5
