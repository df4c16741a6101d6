/*
 * Builds GRIB2 octets in two steps: a Section is a zero-filled block of fixed length whose setters
 * write big-endian fields at 1-based octets, and message() joins finished sections between the
 * 16-octet indicator and the end marker, then writes the total length. Helpers prepare common
 * sections and leave what they do not set at zero. Nothing here checks section order, counts or
 * bounds, so a test can state contradictory headers but must keep its own writes inside the
 * section.
 */
#pragma once
// Hand-made GRIB2 messages for tests: sections are built octet by octet, numbered from 1 as in
// the code tables, and wrapped into a message with its indicator section and end marker.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace velmor::grib::testing {

using Bytes = std::vector<std::uint8_t>;

// Big-endian `value` in `width` octets at 1-based `octet` of `s`.
inline void put(Bytes& s, std::size_t octet, std::uint64_t value, std::size_t width) {
  // The most significant octet goes first: 0x0102 in 2 octets becomes 01 02. Bits beyond `width`
  // are dropped silently, and `width` may be at most 8.
  for (std::size_t k = 0; k < width; ++k) {
    s[octet - 1 + k] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - k)));
  }
}

// Sign-and-magnitude form of `value` in `width` octets.
inline std::uint64_t signed_field(std::int64_t value, std::size_t width) {
  // This is not two's complement: −5 in 2 octets is 0x8005, not 0xFFFB. The magnitude must leave
  // the top bit free.
  const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
  return value < 0 ? sign | static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
}

class Section {
 public:
  Section(std::uint8_t number, std::size_t length) : bytes_(length, 0) {
    // Octets 1 to 4 hold the section's length and octet 5 its number, so `length` must be at least
    // 5.
    put(bytes_, 1, length, 4);
    bytes_[4] = number;
  }
  Section& u(std::size_t octet, std::uint64_t value, std::size_t width) {
    put(bytes_, octet, value, width);
    return *this;
  }
  Section& s(std::size_t octet, std::int64_t value, std::size_t width) {
    return u(octet, signed_field(value, width), width);
  }
  Section& f32(std::size_t octet, float value) { return u(octet, std::bit_cast<std::uint32_t>(value), 4); }
  Section& tail(std::span<const std::uint8_t> octets, std::size_t from_octet) {
    for (std::size_t k = 0; k < octets.size(); ++k) bytes_[from_octet - 1 + k] = octets[k];
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Section section1(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour = 0,
                        std::uint8_t minute = 0, std::uint8_t second = 0) {
  Section s(1, 21);
  s.u(13, year, 2).u(15, month, 1).u(16, day, 1).u(17, hour, 1).u(18, minute, 1).u(19, second, 1);
  return s;
}

// A regular lat/lon grid (template 3.0) of nx × ny points, 1° apart, north to south.
inline Section lat_lon_grid(std::uint32_t nx, std::uint32_t ny, std::uint8_t scanning = 0) {
  Section s(3, 72);
  s.u(7, std::uint64_t{nx} * ny, 4).u(13, 0, 2).u(15, 6, 1);
  // A basic angle of 0 with all-ones subdivisions selects the default unit of 10⁻⁶ degree, hence
  // 50'000'000 for 50°.
  s.u(31, nx, 4).u(35, ny, 4).u(39, 0, 4).u(43, 0xFFFFFFFF, 4);
  s.s(47, 50'000'000, 4).s(51, 10'000'000, 4);
  // `ny - 1` is unsigned, so both sizes must be at least 1. Three rows end at 48°, four columns at
  // 13°.
  s.s(56, 50'000'000 - std::int64_t{ny - 1} * 1'000'000, 4);
  s.s(60, 10'000'000 + std::int64_t{nx - 1} * 1'000'000, 4);
  s.u(64, 1'000'000, 4).u(68, 1'000'000, 4).u(72, scanning, 1);
  return s;
}

inline Section product(std::uint16_t template_number = 0, std::uint8_t category = 0, std::uint8_t number = 0,
                       std::size_t length = 34) {
  Section s(4, length);
  s.u(8, template_number, 2);
  // A section shorter than 11 octets has no room for these two.
  if (length >= 11) s.u(10, category, 1).u(11, number, 1);
  return s;
}

inline Section simple_packing(float reference, std::int16_t binary, std::int16_t decimal, std::uint8_t bits,
                              std::uint32_t count = 0, std::uint16_t template_number = 0) {
  Section s(5, 21);
  // A packed X decodes as (R + X · 2^E) / 10^D: reference 10, binary 1, decimal 1 and X = 5 give
  // 2.
  s.u(6, count, 4).u(10, template_number, 2).f32(12, reference);
  s.s(16, binary, 2).s(18, decimal, 2).u(20, bits, 1);
  return s;
}

inline Section ieee_packing(std::uint8_t precision, std::uint32_t count = 0) {
  Section s(5, 12);
  s.u(6, count, 4).u(10, 4, 2).u(12, precision, 1);
  return s;
}

inline Section no_bitmap() { return Section(6, 6).u(6, 255, 1); }

inline Section bitmap(std::initializer_list<std::uint8_t> octets) {
  Section s(6, 6 + octets.size());
  // Indicator 0 means that the bitmap follows, from octet 7.
  s.u(6, 0, 1).tail(std::span(octets.begin(), octets.size()), 7);
  return s;
}

inline Section bitmap_indicator(std::uint8_t indicator) { return Section(6, 6).u(6, indicator, 1); }

inline Section data(std::span<const std::uint8_t> octets) {
  Section s(7, 5 + octets.size());
  s.tail(octets, 6);
  return s;
}
inline Section data(std::initializer_list<std::uint8_t> octets) {
  return data(std::span(octets.begin(), octets.size()));
}

// A whole message: indicator section, the sections in order, "7777". `total_length`
// overrides the length written in section 0.
inline Bytes message(std::initializer_list<Section> sections, std::uint8_t discipline = 0, std::uint8_t edition = 2,
                     std::uint64_t total_length = 0, bool end_marker = true) {
  Bytes m = {'G', 'R', 'I', 'B', 0, 0, discipline, edition, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Section& s : sections) m.insert(m.end(), s.bytes().begin(), s.bytes().end());
  if (end_marker) m.insert(m.end(), {'7', '7', '7', '7'});
  // Comes last, since the length counts the end marker. An override of 0 means the real size, so a
  // written length of 0 cannot be asked for.
  put(m, 9, total_length != 0 ? total_length : m.size(), 8);
  return m;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace velmor::grib::testing
