// The JSON writer: number and string forms, compact and pretty layout.
#include <charconv>
#include <cmath>
#include <cstring>

#include "velmor/core/atomic.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Plain bytes are copied in runs and only escaped bytes break a run. For the three bytes a"b, the
// quote at i = 1 appends "a", then the escape, and sets run to 2; the append after the loop copies
// the "b".
void append_quoted(std::string& out, std::string_view s) {
  // Bytes that are not UTF-8 are written as U+FFFD, one for each byte, so the output always is.
  if (!utf8_valid(s)) {
    // The recursion ends after one step because the replaced text passes the check above.
    append_quoted(out, utf8_lossy(s, Utf8Replace::EachByte));
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    // The cast keeps bytes from 0x80 up above the 0x20 test, so multi-byte characters are copied
    // as they are; as a signed char they would be negative and look like control bytes.
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      default:
        break;
    }
    if (esc == nullptr && c >= 0x20) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (esc != nullptr) {
      out.append(esc);
    } else {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// Shortest digits that read back to the same double, laid out as: plain decimals with ".0"
// for whole numbers below 1e16, "0.000ddd" down to 1e-5, exponent form ("1e20", "1.5e-7")
// beyond.
std::size_t json_format_f64(double value, char* out) {
  char* o = out;
  // NaN is tested before the sign, so a NaN with its sign bit set is still written without a
  // minus.
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  // signbit also sees the sign of negative zero, which value < 0 would miss; it comes out as
  // "-0.0".
  if (std::signbit(value)) {
    *o++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(o, "inf", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  if (value == 0.0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  // sci holds d[.ddd]e(+|-)xx
  char digits[24];
  int length = 0;
  const char* p = sci;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[length++] = *p;
  while (length > 1 && digits[length - 1] == '0') --length;
  int exp10 = 0;
  // p stands on the 'e'. from_chars takes a minus but no plus, so a '+' is stepped over while a
  // '-' is left for it to read.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp10);
  // kk is where the decimal point falls within the digits, and k counts the zeros missing before
  // it. 1500 is 1.5e+03: digits "15", length 2, kk 4, k 2, written as "15", "00", ".0".
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  const int k = kk - length;
  auto put = [&](const char* s, int n) {
    std::memcpy(o, s, static_cast<std::size_t>(n));
    o += n;
  };
  if (k >= 0 && kk <= 16) {
    put(digits, length);
    for (int i = 0; i < k; ++i) *o++ = '0';
    put(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12", ".", "5".
    put(digits, kk);
    *o++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    // 0.00125 has digits "125" and kk -2, so two zeros go between "0." and the digits.
    put("0.", 2);
    for (int i = 0; i < -kk; ++i) *o++ = '0';
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    // The exponent starts at most 20 bytes into out (sign, 17 digits, point, 'e') and is given 8
    // more, so out needs room for 28. No terminating zero is written; callers use the returned
    // length.
    auto r = std::to_chars(o, o + 8, kk - 1);
    o = r.ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::string json_f64_text(double value) {
  char buf[32];
  return std::string(buf, json_format_f64(value, buf));
}

// ---- writer ------------------------------------------------------------------------------

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Writes the separator a value needs. After a key there is none to write, because key() has
// already put the comma and the indent in front of the name.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.has_value) out_.push_back(',');
  if (pretty_) newline_indent(stack_.size());
  f.has_value = true;
}

JsonWriter& JsonWriter::open(char c, bool object) {
  // This has to come before the push: the comma and the has_value mark belong to the enclosing
  // frame, not to the container being opened.
  before_value();
  out_.push_back(c);
  stack_.push_back({object, false});
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  // Read before the frame is popped. A container that held nothing closes on the same line, so
  // pretty output still gives "{}" and "[]"; otherwise the bracket is indented at the depth left
  // after the pop.
  bool had = !stack_.empty() && stack_.back().has_value;
  if (!stack_.empty()) stack_.pop_back();
  if (pretty_ && had) newline_indent(stack_.size());
  out_.push_back(c);
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{', true); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('[', false); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view key) {
  if (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.has_value) out_.push_back(',');
    if (pretty_) newline_indent(stack_.size());
    f.has_value = true;
  }
  append_quoted(out_, key);
  out_.append(pretty_ ? ": " : ":");
  // Makes the next before_value() write nothing, so the value follows its colon directly.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::value(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  // null() calls before_value() itself, so this test comes first; the other order could write the
  // comma twice. JSON has no form for NaN or the infinities.
  if (!std::isfinite(v)) return null();
  before_value();
  char buf[32];
  out_.append(buf, json_format_f64(v, buf));
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view v) {
  before_value();
  append_quoted(out_, v);
  return *this;
}

template <class T>
JsonWriter& JsonWriter::write_integer(T v) {
  before_value();
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::write_u64(std::uint64_t v) { return write_integer(v); }
JsonWriter& JsonWriter::value(unsigned __int128 v) {
  before_value();
  out_.append(u128_to_string(v));
  return *this;
}
JsonWriter& JsonWriter::write_i64(std::int64_t v) { return write_integer(v); }

JsonResult<void> JsonWriter::path(std::string_view bytes) {
  // Unlike value(), which replaces bad bytes, a path is refused, since a replaced byte would name
  // another file. The check comes before any output, so a refused path writes nothing.
  if (!utf8_valid(bytes)) return std::unexpected(JsonError::path_not_utf8());
  value(bytes);
  return {};
}

// Walks the tree by calling itself for elements and members, so the call depth follows the nesting
// of the value.
JsonWriter& JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      return null();
    case JsonValue::Kind::Bool:
      return value(v.as_bool());
    case JsonValue::Kind::UInt:
      return write_u64(v.as_uint());
    case JsonValue::Kind::Int:
      return write_i64(v.as_int());
    case JsonValue::Kind::Double:
      return value(v.as_double());
    case JsonValue::Kind::String:
      return value(std::string_view(v.as_string()));
    case JsonValue::Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      return end_array();
    case JsonValue::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.members()) {
        key(k);
        value(e);
      }
      return end_object();
  }
  return *this;
}

}  // namespace velmor::core
