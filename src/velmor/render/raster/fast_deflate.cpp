#include "velmor/render/raster/fast_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmor::render::fast_deflate {
namespace {

constexpr std::size_t lit_len_symbols = 286;  // literals, end of block, 29 length codes
constexpr std::size_t end_of_block = 256;
constexpr unsigned max_code_bits = 15;
constexpr std::size_t min_match = 3, max_match = 258;
// Input is coded in pieces of at most this much, each of which may go out stored (whose length
// field is 16-bit) when coding it would not make it smaller.
constexpr std::size_t piece_bytes = 65535;

constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Lengths of a prefix code of at most `limit` bits for the symbols of non-zero weight
// (package-merge, so the code is optimal for the weights and complete). Symbols of weight 0 get
// no code. Needs at least two symbols of non-zero weight.
std::vector<std::uint8_t> limited_code_lengths(const std::vector<std::uint64_t>& weights, unsigned limit) {
  struct Item {
    std::uint64_t weight;
    std::vector<std::uint16_t> symbols;
  };
  std::vector<Item> leaves;
  for (std::size_t s = 0; s < weights.size(); ++s)
    if (weights[s] != 0) leaves.push_back({weights[s], {std::uint16_t(s)}});
  std::stable_sort(leaves.begin(), leaves.end(), [](const Item& a, const Item& b) { return a.weight < b.weight; });
  std::vector<Item> list = leaves;
  for (unsigned level = 1; level < limit; ++level) {
    std::vector<Item> packages;
    for (std::size_t k = 0; k + 1 < list.size(); k += 2) {
      Item p{list[k].weight + list[k + 1].weight, list[k].symbols};
      p.symbols.insert(p.symbols.end(), list[k + 1].symbols.begin(), list[k + 1].symbols.end());
      packages.push_back(std::move(p));
    }
    std::vector<Item> merged;
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
               [](const Item& a, const Item& b) { return a.weight < b.weight; });
    list = std::move(merged);
  }
  std::vector<std::uint8_t> lengths(weights.size(), 0);
  for (std::size_t k = 0; k < 2 * leaves.size() - 2; ++k)
    for (std::uint16_t s : list[k].symbols) ++lengths[s];
  return lengths;
}

// Canonical codes for `lengths`, bit-reversed because DEFLATE sends a code's first bit in the
// lowest bit position.
std::vector<std::uint16_t> reversed_codes(const std::vector<std::uint8_t>& lengths) {
  std::array<std::uint16_t, max_code_bits + 2> count{}, next{};
  for (std::uint8_t l : lengths) ++count[l];
  count[0] = 0;
  std::uint16_t code = 0;
  for (unsigned bits = 1; bits <= max_code_bits + 1; ++bits) {
    code = std::uint16_t((code + count[bits - 1]) << 1);
    next[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    const std::uint16_t c = next[l]++;
    std::uint16_t r = 0;
    for (unsigned b = 0; b < l; ++b) r = std::uint16_t(r | (((c >> b) & 1u) << (l - 1 - b)));
    codes[s] = r;
  }
  return codes;
}

// What the fixed table expects of filtered RGBA rows: bytes that differ little from 0 (Up
// filter over smooth or flat areas) or are near 255 (white and opaque alpha, and small negative
// differences), runs of a repeated pixel or of zeros, short ones at edges and long ones across
// flat areas. Relative weights; only their order of magnitude matters.
std::vector<std::uint64_t> model_weights() {
  std::vector<std::uint64_t> w(lit_len_symbols, 0);
  for (unsigned v = 0; v < 256; ++v) {
    const double d = std::min(v, 256 - v);
    w[v] = std::uint64_t(1 + 1.0e6 / ((1.0 + d) * (1.0 + d)));
  }
  w[255] = std::max(w[255], w[0] / 4);
  w[end_of_block] = 1;
  for (std::size_t c = 0; c < length_base.size(); ++c) {
    // Short runs a little rarer than a literal 0, longer ones falling off, full-length runs
    // as common as the commonest short ones.
    const double per_length = 2.0e5 / (1.0 + double(c) * double(c) * 0.6);
    w[257 + c] = std::uint64_t(1 + per_length);
  }
  w[285] = 300000;
  return w;
}

// One piece of the block header: `bits` bits of `value`, low first.
struct HeaderPiece {
  std::uint32_t value;
  std::uint8_t bits;
};

struct Tables {
  std::array<std::uint16_t, 256> literal_code{};
  std::array<std::uint8_t, 256> literal_bits{};
  std::uint16_t end_code = 0;
  std::uint8_t end_bits = 0;
  // A match of length L at distance 1 or 4: the length code with its extra bits, then the
  // distance code (one bit: 0 for distance 1, 1 for distance 4, at the top).
  std::array<std::uint32_t, max_match + 1> match_code{};
  std::array<std::uint8_t, max_match + 1> match_bits{};
  std::vector<HeaderPiece> header;  // HLIT ... the last distance code length
  std::size_t header_bits = 0;
  unsigned longest_literal = 0;
};

Tables build_tables() {
  Tables t;
  const std::vector<std::uint8_t> lengths = limited_code_lengths(model_weights(), max_code_bits);
  const std::vector<std::uint16_t> codes = reversed_codes(lengths);
  for (unsigned v = 0; v < 256; ++v) {
    t.literal_code[v] = codes[v];
    t.literal_bits[v] = lengths[v];
    t.longest_literal = std::max<unsigned>(t.longest_literal, lengths[v]);
  }
  t.end_code = codes[end_of_block];
  t.end_bits = lengths[end_of_block];
  for (std::size_t len = min_match; len <= max_match; ++len) {
    std::size_t c = length_base.size() - 1;
    while (length_base[c] > len) --c;
    const unsigned sym_bits = lengths[257 + c], extra = length_extra[c];
    const std::uint32_t v = codes[257 + c] | (std::uint32_t(len - length_base[c]) << sym_bits);
    t.match_code[len] = v;
    t.match_bits[len] = std::uint8_t(sym_bits + extra + 1);
  }

  // Distance codes 0 (distance 1) and 3 (distance 4), one bit each: a complete code.
  std::vector<std::uint8_t> all(lengths);
  const std::uint8_t dist_lengths[4] = {1, 0, 0, 1};
  all.insert(all.end(), dist_lengths, dist_lengths + 4);
  // The code lengths go out one code-length symbol each, themselves Huffman coded.
  std::vector<std::uint64_t> cl_weights(19, 0);
  for (std::uint8_t l : all) ++cl_weights[l];
  const std::vector<std::uint8_t> cl_lengths = limited_code_lengths(cl_weights, 7);
  const std::vector<std::uint16_t> cl_codes = reversed_codes(cl_lengths);
  static constexpr std::uint8_t cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::size_t hclen = 19;
  while (hclen > 4 && cl_lengths[cl_order[hclen - 1]] == 0) --hclen;
  auto add = [&](std::uint32_t value, unsigned bits) {
    t.header.push_back({value, std::uint8_t(bits)});
    t.header_bits += bits;
  };
  add(lit_len_symbols - 257, 5);
  add(4 - 1, 5);
  add(std::uint32_t(hclen - 4), 4);
  for (std::size_t k = 0; k < hclen; ++k) add(cl_lengths[cl_order[k]], 3);
  for (std::uint8_t l : all) add(cl_codes[l], cl_lengths[l]);
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

// LSB-first bit writer over a 64-bit buffer. After flush() at most 7 bits are pending, so up to
// 56 bits may be put before the next flush. Flushing stores 8 bytes, so the output needs that
// much slack beyond the last byte written.
struct BitWriter {
  std::uint8_t* out;
  std::uint64_t buf = 0;
  unsigned n = 0;

  void put(std::uint64_t v, unsigned bits) {
    buf |= v << n;
    n += bits;
  }
  void flush() {
    store64(out, buf);
    out += n >> 3;
    buf >>= n & 56;  // n < 64
    n &= 7;
  }
  // Pads to a byte boundary with zero bits and flushes: nothing pending afterwards.
  void align() {
    n = (n + 7) & ~7u;
    flush();
    buf = 0;
  }
  std::size_t bit_position(const std::uint8_t* base) const { return std::size_t(out - base) * 8 + n; }
};

// Length of the run at p repeating the bytes `dist` before it, at most `limit` (p + limit lies
// within the input).
inline std::size_t run_length(const std::uint8_t* p, std::size_t dist, std::size_t limit) {
  std::size_t len = 0;
  for (; len + 8 <= limit; len += 8) {
    const std::uint64_t x = load64(p + len) ^ load64(p + len - dist);
    if (x != 0) return len + std::size_t(std::countr_zero(x) >> 3);
  }
  while (len < limit && p[len] == p[len - dist]) ++len;
  return len;
}

inline void put_match(BitWriter& w, const Tables& t, std::size_t len, bool dist4) {
  const unsigned bits = t.match_bits[len];
  w.put(t.match_code[len] | (std::uint64_t(dist4) << (bits - 1)), bits);
  w.flush();
}

// High bit of each byte of v set where that byte is non-zero.
inline std::uint64_t nonzero_bytes(std::uint64_t v) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return (((v & low7) + low7) | v) & ~low7;
}

// Codes bytes [from, to) of `in` (n bytes in all; bytes before `from` are history) as
// literals and matches.
void code_symbols(BitWriter& w, const Tables& t, const std::uint8_t* in, std::size_t n, std::size_t from,
                  std::size_t to) {
  std::size_t i = from;
  // Near the start of the stream and the end of the input, byte by byte.
  auto slow_step = [&] {
    const std::uint8_t* p = in + i;
    const std::size_t limit = std::min(max_match, to - i);
    if (limit >= min_match) {
      if (i >= 4) {
        const std::size_t len = run_length(p, 4, limit);
        if (len >= min_match) {
          put_match(w, t, len, true);
          i += len;
          return;
        }
      }
      if (i >= 1) {
        const std::size_t len = run_length(p, 1, limit);
        if (len >= min_match) {
          put_match(w, t, len, false);
          i += len;
          return;
        }
      }
    }
    w.put(t.literal_code[*p], t.literal_bits[*p]);
    w.flush();
    ++i;
  };
  while (i < to && i < 4) slow_step();
  const std::size_t fast_end = std::min(to, n >= 8 ? n - 7 : 0);
  while (i < fast_end) {
    const std::uint8_t* p = in + i;
    const std::uint64_t word = load64(p);
    const std::uint64_t x4 = word ^ load64(p - 4);
    if ((x4 & 0xFFFFFF) == 0 && to - i >= min_match) {
      const std::size_t len = run_length(p, 4, std::min(max_match, to - i));
      put_match(w, t, len, true);
      i += len;
      continue;
    }
    const std::uint64_t x1 = word ^ load64(p - 1);
    if ((x1 & 0xFFFFFF) == 0 && to - i >= min_match) {
      const std::size_t len = run_length(p, 1, std::min(max_match, to - i));
      put_match(w, t, len, false);
      i += len;
      continue;
    }
    // Byte k of m4 (m1) is zero when a run of 3 at distance 4 (1) starts k bytes on; up to the
    // first such position, or 6 bytes (as far as this word tells), everything is a literal.
    const std::uint64_t m4 = x4 | (x4 >> 8) | (x4 >> 16), m1 = x1 | (x1 >> 8) | (x1 >> 16);
    const std::uint64_t may_start = ~(nonzero_bytes(m4) & nonzero_bytes(m1)) & 0x0000808080808080ULL;
    std::size_t k = may_start == 0 ? 6 : std::size_t(std::countr_zero(may_start) >> 3);
    // k is 0 only when a run starts here but is cut short by the end of the piece.
    k = std::clamp<std::size_t>(k, 1, to - i);
    for (std::size_t j = 0; j < k; ++j) {
      w.put(t.literal_code[p[j]], t.literal_bits[p[j]]);
      if (j == 2) w.flush();
    }
    w.flush();
    i += k;
  }
  while (i < to) slow_step();
}

std::size_t header_bytes() { return (tables().header_bits + 7) / 8; }

}  // namespace

std::size_t zlib_bound(std::size_t n) {
  const std::size_t pieces = n / piece_bytes + 1;
  // Every piece at most stored (5 bytes of header) plus the end of the block before it; the
  // piece being tried may take up to the longest literal code per byte before it is given up;
  // zlib header and trailer, the closing empty block and the bit writer's 8 bytes of slack.
  const std::size_t trial = (std::min(n, piece_bytes) * max_code_bits + 7) / 8 + header_bytes() + 8;
  return 2 + n + pieces * 8 + trial + 4 + 4 + 16;
}

std::size_t zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity) {
  if (capacity < zlib_bound(n)) return 0;
  const Tables& t = tables();
  out[0] = 0x78;  // deflate, 32 KiB window
  out[1] = 0x01;  // fastest coder; 0x7801 is a multiple of 31
  BitWriter w{out + 2};
  bool open = false;  // inside a coded block
  for (std::size_t from = 0; from < n; from += piece_bytes) {
    const std::size_t to = std::min(n, from + piece_bytes);
    const BitWriter saved = w;
    const bool was_open = open;
    if (!open) {
      w.put(0, 1);  // not the last block
      w.put(2, 2);  // dynamic Huffman codes
      w.flush();
      for (const HeaderPiece& h : t.header) {
        w.put(h.value, h.bits);
        w.flush();
      }
      open = true;
    }
    code_symbols(w, t, in, n, from, to);
    const std::size_t coded = w.bit_position(out) - saved.bit_position(out);
    // The same bytes stored: the end of the open block, 3 header bits, padding, LEN and NLEN.
    const std::size_t at = saved.bit_position(out) + (was_open ? t.end_bits : 0) + 3;
    const std::size_t stored = (((at + 7) & ~std::size_t(7)) - saved.bit_position(out)) + 32 + 8 * (to - from);
    if (coded > stored) {
      w = saved;
      if (was_open) w.put(t.end_code, t.end_bits);
      w.put(0, 1);
      w.put(0, 2);  // stored
      w.align();
      const std::uint16_t len = std::uint16_t(to - from);
      const std::uint8_t lens[4] = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(~len),
                                    std::uint8_t(~len >> 8)};
      std::memcpy(w.out, lens, 4);
      std::memcpy(w.out + 4, in + from, to - from);
      w.out += 4 + (to - from);
      open = false;
    }
  }
  if (open) w.put(t.end_code, t.end_bits);
  // The last block: empty, with the fixed codes (whose end of block is seven 0 bits).
  w.put(1, 1);
  w.put(1, 2);
  w.put(0, 7);
  w.align();
  const std::uint32_t adler = libdeflate_adler32(1, in, n);
  const std::uint8_t tail[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
                                std::uint8_t(adler)};
  std::memcpy(w.out, tail, 4);
  return std::size_t(w.out + 4 - out);
}

}  // namespace velmor::render::fast_deflate
