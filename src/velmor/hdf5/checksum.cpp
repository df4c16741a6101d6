/*
 * Computes the two checksums used on HDF5 data and compares them with stored values.
 * jenkins_lookup3 hashes 12-byte blocks into three words, while fletcher32 keeps two running
 * 16-bit sums; word supplies the little-endian reads for the hash and for the stored Fletcher
 * value.
 */
#include "velmor/hdf5/checksum.hpp"

namespace velmor::hdf5 {
namespace {

// k must stay within 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// The rotation counts and the order of the steps define the hash: any change makes stored
// checksums stop matching.
void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c;
  a ^= rot(c, 4);
  c += b;
  b -= a;
  b ^= rot(a, 6);
  a += c;
  c -= b;
  c ^= rot(b, 8);
  b += a;
  a -= c;
  a ^= rot(c, 16);
  c += b;
  b -= a;
  b ^= rot(a, 19);
  a += c;
  c -= b;
  c ^= rot(b, 4);
  b += a;
}

void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
}

// Little-endian word of up to 4 bytes; missing bytes count as zero.
std::uint32_t word(const std::uint8_t* p, std::size_t n) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < n && i < 4; ++i) w |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return w;
}

// Adds the carry back into the low half. One pass can leave a carry: 0x1FFFF becomes 0x10000, and
// a second pass gives 1.
std::uint32_t fold(std::uint32_t s) { return (s & 0xFFFF) + (s >> 16); }

}  // namespace

std::uint32_t jenkins_lookup3(std::span<const std::uint8_t> bytes) {
  std::size_t length = bytes.size();
  std::uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + static_cast<std::uint32_t>(length);
  const std::uint8_t* k = bytes.data();
  // Strictly greater, so the last 1 to 12 bytes are left for final_mix: 24 bytes take one mix
  // round, then the final one.
  while (length > 12) {
    a += word(k, 4);
    b += word(k + 4, 4);
    c += word(k + 8, 4);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Reached only for empty input, which hashes to the seed 0xDEADBEEF.
  if (length == 0) return c;
  a += word(k, length);
  if (length > 4) b += word(k + 4, length - 4);
  if (length > 8) c += word(k + 8, length - 8);
  final_mix(a, b, c);
  return c;
}

std::expected<void, Hdf5Error> verify_lookup3(std::span<const std::uint8_t> covered, std::uint32_t stored) {
  std::uint32_t computed = jenkins_lookup3(covered);
  if (computed != stored) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return {};
}

std::uint32_t fletcher32(std::span<const std::uint8_t> bytes) {
  std::uint32_t s1 = 0, s2 = 0;
  std::size_t words = bytes.size() / 2;
  const std::uint8_t* p = bytes.data();
  while (words > 0) {
    // Limits how long folding can wait: from zero, 360 words of 0xFFFF bring s2 to 65535 * 64980 =
    // 4258464300, still below 2^32.
    std::size_t block = words > 360 ? 360 : words;
    words -= block;
    for (std::size_t i = 0; i < block; ++i, p += 2) {
      s1 += (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
      s2 += s1;
    }
    s1 = fold(s1);
    s2 = fold(s2);
  }
  // An odd last byte is the high half of a word padded with zero: 0xAB counts as 0xAB00.
  if (bytes.size() % 2 != 0) {
    s1 += static_cast<std::uint32_t>(*p) << 8;
    s2 += s1;
    s1 = fold(s1);
    s2 = fold(s2);
  }
  s1 = fold(s1);
  s2 = fold(s2);
  return (s2 << 16) | s1;
}

std::expected<std::vector<std::uint8_t>, Hdf5Error> fletcher32_filter(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(Hdf5Error::filter_error("data too short for Fletcher-32 checksum"));
  auto data = bytes.first(bytes.size() - 4);
  std::uint32_t stored = word(bytes.data() + data.size(), 4);
  std::uint32_t computed = fletcher32(data);
  if (stored != computed) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace velmor::hdf5
