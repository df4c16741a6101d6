#include "velmor/core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor/core/unicode_upper_table.hpp"

namespace velmor::core {
namespace {

// What stands at a byte of 0x80 or above: a well-formed sequence of `length` bytes, or a bad
// one described as in Utf8Error.
struct Sequence {
  std::size_t length;
  bool ok;
  bool incomplete;
};

// p[0] >= 0x80, `avail` >= 1 bytes readable. The lead byte fixes the length and the range of
// the second byte, which is what rules out overlong forms (E0, F0), surrogates (ED) and
// values past U+10FFFF (F4); later bytes are plain continuation bytes.
inline Sequence sequence_at(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k == avail) return {k, false, true};
    if (p[k] < lo || p[k] > hi) return {k, false, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {length, true, false};
}

// The first byte at or after i that is not ASCII, or n. Texts are mostly ASCII, so eight
// bytes are tested at a time.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t n, std::size_t i) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (; n - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & kHigh) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

char32_t utf8_next(std::string_view s, std::size_t& pos, bool* malformed) {
  const unsigned char* p = bytes_of(s) + pos;
  if (p[0] < 0x80) {
    ++pos;
    return p[0];
  }
  const Sequence seq = sequence_at(p, s.size() - pos);
  if (!seq.ok) {
    ++pos;
    if (malformed) *malformed = true;
    return kReplacementChar;
  }
  // The lead byte keeps 7 - length bits of the value.
  char32_t cp = p[0] & (0x7F >> seq.length);
  for (std::size_t k = 1; k < seq.length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  pos += seq.length;
  return cp;
}

bool utf8_valid(std::string_view s) { return !utf8_first_error(s); }

std::optional<Utf8Error> utf8_first_error(std::string_view s) {
  const unsigned char* p = bytes_of(s);
  const std::size_t n = s.size();
  for (std::size_t i = skip_ascii(p, n, 0); i < n; i = skip_ascii(p, n, i)) {
    const Sequence seq = sequence_at(p + i, n - i);
    if (!seq.ok) return Utf8Error{i, seq.length, seq.incomplete};
    i += seq.length;
  }
  return std::nullopt;
}

std::optional<std::string> utf8_error_text(std::string_view s) {
  const auto bad = utf8_first_error(s);
  if (!bad) return std::nullopt;
  if (bad->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", bad->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad->length, bad->index);
}

std::string utf8_lossy(std::string_view s, Utf8Replace mode) {
  const unsigned char* p = bytes_of(s);
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n);
  std::size_t copied = 0;  // bytes of s already in out
  for (std::size_t i = skip_ascii(p, n, 0); i < n; i = skip_ascii(p, n, i)) {
    const Sequence seq = sequence_at(p + i, n - i);
    if (!seq.ok) {
      out.append(s.data() + copied, i - copied);
      for (std::size_t k = mode == Utf8Replace::EachByte ? seq.length : 1; k > 0; --k) out += "\xEF\xBF\xBD";
      copied = i + seq.length;
    }
    i += seq.length;
  }
  out.append(s.data() + copied, n - copied);
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void utf8_append_upper(std::string& out, char32_t cp) {
  const UpperMapping* first = kUpperMappings;
  const UpperMapping* last = kUpperMappings + kUpperMappingCount;
  const UpperMapping* it =
      std::lower_bound(first, last, static_cast<std::uint32_t>(cp),
                       [](const UpperMapping& m, std::uint32_t value) { return m.code_point < value; });
  if (it == last || it->code_point != cp) {
    utf8_append(out, cp);
    return;
  }
  for (std::uint32_t up : it->upper) {
    if (up == 0) break;
    utf8_append(out, static_cast<char32_t>(up));
  }
}

}  // namespace velmor::core
