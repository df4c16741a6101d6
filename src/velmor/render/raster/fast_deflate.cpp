#include "velmor/render/raster/fast_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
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

// How often each literal/length symbol comes up in filtered RGBA rows, in 1/100000: counted
// over rendered maps and sounding pages with Up and with no filter (under the matches this
// coder finds), blended with a smooth prior so that bytes and lengths those images happened to
// miss keep reasonable codes. Literal 0 (flat areas under Up) and 255 (white, opaque alpha)
// lead, small differences either side of 0 follow; among the runs, full-length ones (258) and
// the lengths of a pixel or a few lead. The code built from these is the same for every stream.
constexpr std::array<std::uint16_t, lit_len_symbols> symbol_weights = {
    5636, 625, 395, 444,  561,  735,  1211, 816, 632, 762,  883,  901,  879,  745,  848,  375,  583, 268,  330,  438,
    527,  423, 449, 270,  221,  421,  493,  194, 259, 359,  262,  561,  215,  389,  201,  235,  401, 238,  197,  238,
    443,  290, 413, 207,  193,  197,  205,  191, 190, 196,  134,  139,  160,  105,  104,  185,  182, 101,  139,  129,
    115,  113, 97,  100,  93,   137,  94,   165, 176, 91,   162,  93,   117,  85,   95,   136,  136, 89,   131,  126,
    105,  169, 95,  114,  93,   87,   123,  89,  133, 126,  83,   85,   134,  170,  133,  83,   97,  157,  114,  135,
    143,  121, 121, 129,  88,   117,  108,  104, 133, 148,  117,  100,  85,   126,  139,  100,  129, 227,  126,  153,
    217,  111, 89,  111,  161,  117,  128,  186, 87,  131,  158,  225,  121,  110,  133,  97,   166, 250,  93,   101,
    172,  279, 154, 153,  121,  94,   173,  117, 99,  165,  113,  185,  201,  78,   154,  257,  100, 121,  130,  133,
    162,  153, 83,  130,  118,  84,   157,  169, 126, 148,  109,  192,  136,  102,  155,  106,  145, 95,   129,  177,
    178,  108, 129, 205,  124,  227,  98,   93,  140, 145,  117,  126,  153,  171,  149,  132,  193, 112,  127,  125,
    150,  124, 147, 178,  148,  194,  101,  160, 234, 139,  282,  131,  177,  161,  280,  193,  179, 151,  253,  192,
    245,  158, 132, 129,  161,  287,  263,  198, 198, 169,  345,  269,  273,  124,  264,  509,  621, 336,  327,  334,
    414,  343, 887, 509,  1024, 1119, 934,  567, 614, 416,  831,  489,  395,  867,  681,  3877, 1,   218,  3508, 1373,
    195,  160, 624, 1139, 181,  419,  543,  699, 964, 1614, 1306, 1191, 1416, 1673, 1326, 1046, 849, 1185, 842,  529,
    467,  604, 578, 481,  337,  4619,
};

std::vector<std::uint64_t> model_weights() { return {symbol_weights.begin(), symbol_weights.end()}; }

// One piece of the block header: `bits` bits of `value`, low first.
struct HeaderPiece {
  std::uint32_t value;
  std::uint8_t bits;
};

// The literal/length code, fixed for every stream.
struct Tables {
  std::vector<std::uint8_t> lengths;  // of the 286 literal/length symbols
  std::array<std::uint16_t, 256> literal_code{};
  std::array<std::uint8_t, 256> literal_bits{};
  std::uint16_t end_code = 0;
  std::uint8_t end_bits = 0;
  // A match of length L: its length code and extra bits; the distance follows.
  std::array<std::uint32_t, max_match + 1> match_code{};
  std::array<std::uint8_t, max_match + 1> match_bits{};
};

Tables build_tables() {
  Tables t;
  t.lengths = limited_code_lengths(model_weights(), max_code_bits);
  const std::vector<std::uint16_t> codes = reversed_codes(t.lengths);
  for (unsigned v = 0; v < 256; ++v) {
    t.literal_code[v] = codes[v];
    t.literal_bits[v] = t.lengths[v];
  }
  t.end_code = codes[end_of_block];
  t.end_bits = t.lengths[end_of_block];
  for (std::size_t len = min_match; len <= max_match; ++len) {
    std::size_t c = length_base.size() - 1;
    while (length_base[c] > len) --c;
    const unsigned sym_bits = t.lengths[257 + c];
    t.match_code[len] = codes[257 + c] | (std::uint32_t(len - length_base[c]) << sym_bits);
    t.match_bits[len] = std::uint8_t(sym_bits + length_extra[c]);
  }
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

constexpr std::size_t max_distance = 32768;

// The distances a stream matches at, their codes, and the block header that announces them.
// Distance 4 (the pixel before) and 1 (the byte before) always; the same byte in the row
// above when the caller gives a row length the window reaches.
struct Distances {
  std::size_t row = 0;                  // 0: not used
  std::array<std::uint32_t, 3> code{};  // for distance 4, 1, row: code and extra bits
  std::array<std::uint8_t, 3> bits{};
  std::vector<HeaderPiece> header;  // HLIT ... the last distance code length
  std::size_t header_bits = 0;
};

Distances distances_for(std::size_t row_distance) {
  static constexpr std::uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  Distances d;
  const Tables& t = tables();
  if (row_distance > 4 && row_distance <= max_distance) d.row = row_distance;
  std::vector<std::uint8_t> dist_lengths(4, 0);
  std::size_t row_code = 0;
  if (d.row == 0) {
    dist_lengths[0] = dist_lengths[3] = 1;
  } else {
    row_code = 29;
    while (dist_base[row_code] > d.row) --row_code;
    dist_lengths.resize(row_code + 1, 0);
    dist_lengths[3] = 1;
    dist_lengths[0] = dist_lengths[row_code] = 2;
  }
  const std::vector<std::uint16_t> dist_codes = reversed_codes(dist_lengths);
  d.code[0] = dist_codes[3];
  d.bits[0] = dist_lengths[3];
  d.code[1] = dist_codes[0];
  d.bits[1] = dist_lengths[0];
  if (d.row != 0) {
    const unsigned extra = row_code < 4 ? 0 : unsigned(row_code / 2 - 1);
    d.code[2] = dist_codes[row_code] | (std::uint32_t(d.row - dist_base[row_code]) << dist_lengths[row_code]);
    d.bits[2] = std::uint8_t(dist_lengths[row_code] + extra);
  }

  // The code lengths go out one code-length symbol each, themselves Huffman coded.
  std::vector<std::uint8_t> all(t.lengths);
  all.insert(all.end(), dist_lengths.begin(), dist_lengths.end());
  std::vector<std::uint64_t> cl_weights(19, 0);
  for (std::uint8_t l : all) ++cl_weights[l];
  const std::vector<std::uint8_t> cl_lengths = limited_code_lengths(cl_weights, 7);
  const std::vector<std::uint16_t> cl_codes = reversed_codes(cl_lengths);
  static constexpr std::uint8_t cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::size_t hclen = 19;
  while (hclen > 4 && cl_lengths[cl_order[hclen - 1]] == 0) --hclen;
  auto add = [&](std::uint32_t value, unsigned bits) {
    d.header.push_back({value, std::uint8_t(bits)});
    d.header_bits += bits;
  };
  add(lit_len_symbols - 257, 5);
  add(std::uint32_t(dist_lengths.size() - 1), 5);
  add(std::uint32_t(hclen - 4), 4);
  for (std::size_t k = 0; k < hclen; ++k) add(cl_lengths[cl_order[k]], 3);
  for (std::uint8_t l : all) add(cl_codes[l], cl_lengths[l]);
  return d;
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
// The earlier bytes are indexed from their own start: `len - dist` would wrap as an unsigned
// offset while len < dist.
inline std::size_t run_length(const std::uint8_t* p, std::size_t dist, std::size_t limit) {
  const std::uint8_t* back = p - dist;
  std::size_t len = 0;
  for (; len + 8 <= limit; len += 8) {
    const std::uint64_t x = load64(p + len) ^ load64(back + len);
    if (x != 0) return len + std::size_t(std::countr_zero(x) >> 3);
  }
  while (len < limit && p[len] == back[len]) ++len;
  return len;
}

// A match of `len` bytes at the distance of slot `which` (0: 4, 1: 1, 2: the row above).
inline void put_match(BitWriter& w, const Tables& t, const Distances& d, std::size_t len, int which) {
  w.put(t.match_code[len], t.match_bits[len]);
  w.put(d.code[which], d.bits[which]);
  w.flush();
}

// High bit of each byte of v set where that byte is non-zero.
inline std::uint64_t nonzero_bytes(std::uint64_t v) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return (((v & low7) + low7) | v) & ~low7;
}

// Byte k of the result has its high bit set when no run of 3 starts k bytes on, by x, the
// word at p xor the word one distance back.
inline std::uint64_t no_run_starts(std::uint64_t x) { return nonzero_bytes(x | (x >> 8) | (x >> 16)); }

// Codes bytes [from, to) of `in` (n bytes in all; bytes before `from` are history) as
// literals and matches, greedily: the longest of the runs at distance 4 and the row above
// (distance 4 alone when it already runs far), else a run at distance 1, else a literal.
void code_symbols(BitWriter& w, const Tables& t, const Distances& d, const std::uint8_t* in, std::size_t n,
                  std::size_t from, std::size_t to) {
  constexpr std::size_t long_enough = 32;
  std::size_t i = from;
  // Near the start of the stream and the end of the input, byte by byte.
  auto slow_step = [&] {
    const std::uint8_t* p = in + i;
    const std::size_t limit = std::min(max_match, to - i);
    std::size_t best = 0;
    int which = 0;
    if (limit >= min_match) {
      const std::size_t dist[3] = {4, 1, d.row};
      for (int k : {0, 2, 1}) {
        if (dist[k] == 0 || i < dist[k] || (k == 1 && best >= min_match)) continue;
        const std::size_t len = run_length(p, dist[k], limit);
        if (len > best) {
          best = len;
          which = k;
        }
      }
    }
    if (best >= min_match) {
      put_match(w, t, d, best, which);
      i += best;
      return;
    }
    w.put(t.literal_code[*p], t.literal_bits[*p]);
    w.flush();
    ++i;
  };
  while (i < to && i < 4) slow_step();
  const std::size_t fast_end = std::min(to, n >= 8 ? n - 7 : 0);
  while (i < fast_end) {
    const std::uint8_t* p = in + i;
    const bool row = d.row != 0 && i >= d.row;
    const std::uint64_t word = load64(p);
    const std::uint64_t x4 = word ^ load64(p - 4);
    const std::uint64_t xr = row ? word ^ load64(p - d.row) : ~std::uint64_t(0);
    if (((x4 & 0xFFFFFF) == 0 || (xr & 0xFFFFFF) == 0) && to - i >= min_match) {
      const std::size_t limit = std::min(max_match, to - i);
      std::size_t len = (x4 & 0xFFFFFF) == 0 ? run_length(p, 4, limit) : 0;
      int which = 0;
      if (row && len < long_enough && (xr & 0xFFFFFF) == 0) {
        const std::size_t up = run_length(p, d.row, limit);
        if (up > len) {
          len = up;
          which = 2;
        }
      }
      put_match(w, t, d, len, which);
      i += len;
      continue;
    }
    const std::uint64_t x1 = word ^ load64(p - 1);
    if ((x1 & 0xFFFFFF) == 0 && to - i >= min_match) {
      const std::size_t len = run_length(p, 1, std::min(max_match, to - i));
      put_match(w, t, d, len, 1);
      i += len;
      continue;
    }
    // Up to the first position where a run may start, or 6 bytes (as far as this word tells),
    // everything is a literal.
    const std::uint64_t may_start =
        ~(no_run_starts(x4) & no_run_starts(xr) & no_run_starts(x1)) & 0x0000808080808080ULL;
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

// The longest block header any row distance gives.
constexpr std::size_t max_header_bytes = (5 + 5 + 4 + 19 * 3 + (lit_len_symbols + 30) * 7 + 7) / 8;

}  // namespace

std::size_t zlib_bound(std::size_t n) {
  const std::size_t pieces = n / piece_bytes + 1;
  // Every piece at most stored (5 bytes of header) plus the end of the block before it; the
  // piece being tried may take up to the longest literal code per byte before it is given up;
  // zlib header and trailer, the closing empty block and the bit writer's 8 bytes of slack.
  const std::size_t trial = (std::min(n, piece_bytes) * max_code_bits + 7) / 8 + max_header_bytes + 8;
  return 2 + n + pieces * 8 + trial + 4 + 4 + 16;
}

std::size_t zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity,
                          std::size_t row_distance) {
  if (capacity < zlib_bound(n)) return 0;
  const Tables& t = tables();
  const Distances d = distances_for(row_distance);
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
      for (const HeaderPiece& h : d.header) {
        w.put(h.value, h.bits);
        w.flush();
      }
      open = true;
    }
    code_symbols(w, t, d, in, n, from, to);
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
