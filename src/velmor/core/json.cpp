// The JSON reader: syntax, positions, depth rule and the typed reading operations.
#include "velmor/core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "velmor/core/utf8.hpp"

namespace velmor::core {
namespace {

using K = JsonErrorKind;

// Fixed wording for the syntax kinds. Kinds that carry text of their own, such as InvalidType,
// fall to the empty default, so error() and peek_error() are to be called with syntax kinds only.
std::string_view syntax_text(JsonErrorKind kind) {
  switch (kind) {
    case K::EofWhileParsingList:
      return "EOF while parsing a list";
    case K::EofWhileParsingObject:
      return "EOF while parsing an object";
    case K::EofWhileParsingString:
      return "EOF while parsing a string";
    case K::EofWhileParsingValue:
      return "EOF while parsing a value";
    case K::ExpectedColon:
      return "expected `:`";
    case K::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case K::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case K::ExpectedSomeIdent:
      return "expected ident";
    case K::ExpectedSomeValue:
      return "expected value";
    case K::ExpectedDoubleQuote:
      return "expected `\"`";
    case K::InvalidEscape:
      return "invalid escape";
    case K::InvalidNumber:
      return "invalid number";
    case K::NumberOutOfRange:
      return "number out of range";
    case K::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case K::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case K::KeyMustBeAString:
      return "key must be a string";
    case K::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case K::TrailingComma:
      return "trailing comma";
    case K::TrailingCharacters:
      return "trailing characters";
    case K::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case K::RecursionLimitExceeded:
      return "recursion limit exceeded";
    default:
      return "";
  }
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which hex4 tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns count when nothing matches, which read_record takes as an unknown member. An alias gives
// the index of its field, so a key and its alias in one object count as a duplicate.
std::size_t match_field(std::string_view key, const JsonRecordField* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].key == key) return i;
    for (auto alias : fields[i].aliases)
      if (alias == key) return i;
  }
  return count;
}

std::size_t match_name(std::string_view text, const std::string_view* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (names[i] == text) return i;
  return count;
}

}  // namespace

// ---- errors ----------------------------------------------------------------------------

JsonError JsonError::invalid_type(std::string_view found, std::string_view expected) {
  // The errors built by these named functions have no position yet; JsonReader::fix adds the line
  // and column from where the reader stands.
  std::string t = "invalid type: ";
  t.append(found).append(", expected ").append(expected);
  return {K::InvalidType, std::move(t)};
}

JsonError JsonError::invalid_value(std::string_view found, std::string_view expected) {
  std::string t = "invalid value: ";
  t.append(found).append(", expected ").append(expected);
  return {K::InvalidValue, std::move(t)};
}

JsonError JsonError::invalid_length(std::size_t n, std::string_view expected) {
  std::string t = "invalid length " + std::to_string(n) + ", expected ";
  t.append(expected);
  return {K::InvalidLength, std::move(t)};
}

JsonError JsonError::missing_field(std::string_view key) {
  std::string t = "missing field `";
  t.append(key).append("`");
  return {K::MissingField, std::move(t)};
}

JsonError JsonError::duplicate_field(std::string_view key) {
  std::string t = "duplicate field `";
  t.append(key).append("`");
  return {K::DuplicateField, std::move(t)};
}

JsonError JsonError::number_out_of_range() {
  return {K::NumberOutOfRange, std::string(syntax_text(K::NumberOutOfRange))};
}

JsonError JsonError::path_not_utf8() { return {K::Custom, "path contains invalid UTF-8 characters"}; }

// The wording depends on the count: one name stands alone, two are joined by "or", and three or
// more follow "one of", parted by commas.
JsonError JsonError::unknown_variant(std::string_view text, const std::string_view* names, std::size_t count) {
  std::string t = "unknown variant `";
  t.append(text).append("`, ");
  if (count == 0) {
    t += "there are no variants";
  } else {
    t += "expected ";
    auto quoted = [&](std::size_t i) { t.append("`").append(names[i]).append("`"); };
    if (count == 1) {
      quoted(0);
    } else if (count == 2) {
      quoted(0);
      t += " or ";
      quoted(1);
    } else {
      t += "one of ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i) t += ", ";
        quoted(i);
      }
    }
  }
  return {K::UnknownVariant, std::move(t)};
}

std::string JsonError::message() const {
  if (line_ == 0) return text_;
  return text_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// ---- numbers -----------------------------------------------------------------------------

double JsonNumber::as_f64() const {
  // Integers above 2^53 may round here: 9007199254740993 becomes 9007199254740992.
  switch (kind) {
    case Kind::U64:
      return static_cast<double>(u);
    case Kind::I64:
      return static_cast<double>(i);
    case Kind::F64:
      break;
  }
  return f;
}

std::string JsonNumber::found() const {
  switch (kind) {
    case Kind::U64:
      return "integer `" + std::to_string(u) + "`";
    case Kind::I64:
      return "integer `" + std::to_string(i) + "`";
    case Kind::F64:
      break;
  }
  return "floating point `" + json_f64_text(f) + "`";
}

// ---- reader basics ---------------------------------------------------------------------

int JsonReader::peek() {
  // Leaves the reader on the byte it returns, so a second call gives the same answer. The cast
  // keeps bytes from 0x80 up from turning negative.
  while (i_ < n_) {
    char c = p_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return kEnd;
}

namespace {
JsonError positioned(const char* p, std::size_t index, JsonErrorKind kind, std::string text) {
  // Line: one more than the line feeds before the line's start; column: bytes of the line
  // before the index.
  std::size_t start = index;
  while (start > 0 && p[start - 1] != '\n') --start;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start; ++k)
    if (p[k] == '\n') ++line;
  return {kind, std::move(text), line, index - start};
}
}  // namespace

std::size_t json_error_offset(std::string_view text, const JsonError& error) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < error.line(); ++line) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  return std::min(start + error.column(), text.size());
}

// Returns the containers still open at the offset, outermost first. For [10, {"a": 5 scanned to
// its end, the comma raises the array's index to 1, and the object after it has key a and in_value
// set. No syntax is checked, so text that failed to parse gives an answer too; a closing bracket
// ends the innermost container whatever its type.
std::vector<JsonOpenContainer> json_open_containers(std::string_view text, std::size_t offset) {
  std::vector<JsonOpenContainer> open;
  // Containers below the named levels are only counted: whatever the text's nesting, the scan
  // keeps kJsonNamedLevels records and the key being read at each.
  std::size_t unnamed = 0;
  // Null below the named levels, so commas, colons and keys down there do not alter the record of
  // the container above.
  const auto innermost = [&]() -> JsonOpenContainer* { return unnamed == 0 && !open.empty() ? &open.back() : nullptr; };
  const std::size_t end = std::min(offset, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    const char ch = text[i];
    if (ch == '"') {
      // Only a key of a named object is kept; any other string is passed over.
      JsonOpenContainer* at = innermost();
      // In an object, a string before the colon is a key and one after it is a value; in_value
      // tells them apart.
      const bool key = at != nullptr && at->object && !at->in_value;
      if (key) at->key.clear();
      // Starts past the opening quote and stops on the closing one, so brackets, commas and colons
      // inside a string are not taken for structure.
      for (++i; i < end && text[i] != '"'; ++i) {
        // Steps onto the byte after a backslash, so an escaped quote does not end the string.
        if (text[i] == '\\') ++i;
        if (key && i < end) at->key += text[i];
      }
      continue;
    }
    switch (ch) {
      case '{':
      case '[':
        // With a limit of 2, the third nested bracket raises unnamed to 1, and the next closing
        // bracket lowers it before any record is popped, so records and brackets stay paired.
        if (unnamed == 0 && open.size() < kJsonNamedLevels) {
          open.push_back({ch == '{', 0, {}, false});
        } else {
          ++unnamed;
        }
        break;
      case '}':
      case ']':
        if (unnamed != 0) {
          --unnamed;
        } else if (!open.empty()) {
          open.pop_back();
        }
        break;
      case ':':
        if (JsonOpenContainer* at = innermost(); at != nullptr && at->object) at->in_value = true;
        break;
      case ',':
        if (JsonOpenContainer* at = innermost()) {
          // Counting commas makes index the zero-based place of the element or member being read.
          ++at->index;
          at->in_value = false;
        }
        break;
      default:
        break;
    }
  }
  return open;
}

// Places the error after the bytes consumed so far, which fits cases where the offending byte has
// been taken.
JsonError JsonReader::error(JsonErrorKind kind) const {
  return positioned(p_, i_, kind, std::string(syntax_text(kind)));
}

// Counts the byte at i_ as if it were consumed, so the column names the byte just peeked at. For
// [1 2] the reader stands at index 3 and reports column 4, the place of the 2. At the end of the
// text the index stays at n_.
JsonError JsonReader::peek_error(JsonErrorKind kind) const {
  return positioned(p_, i_ < n_ ? i_ + 1 : n_, kind, std::string(syntax_text(kind)));
}

// An error that already has a place keeps it, so one raised in a nested value still points there
// on the way out.
JsonError JsonReader::fix(JsonError err) const {
  if (err.has_position()) return err;
  return positioned(p_, i_, err.kind(), err.text());
}

// Takes one level of depth for a container about to be opened; end_seq, end_map and read_variant
// make the matching leave() call. From a remaining depth of 3, two nested containers open and the
// third is refused, with the counter put back to 1.
JsonResult<void> JsonReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(peek_error(K::RecursionLimitExceeded));
  }
  return {};
}

// Reads what follows the first letter of null, true or false. The byte after the word is not
// looked at: nullx passes here and fails at the next check for a comma, a bracket or the end.
JsonResult<void> JsonReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingValue));
    char c = p_[i_++];
    if (c != expected) return std::unexpected(error(K::ExpectedSomeIdent));
  }
  return {};
}

// Reads the unwanted value to describe it, so the position falls after a scalar but before a
// container's bracket. If the value is itself malformed, its syntax error is returned instead.
// Callers test for the end of the text first, since here it would be reported as
// ExpectedSomeValue.
JsonError JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      bump();
      if (auto r = ident("ull"); !r) return std::move(r.error());
      found = "null";
      break;
    case 't':
      bump();
      if (auto r = ident("rue"); !r) return std::move(r.error());
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (auto r = ident("alse"); !r) return std::move(r.error());
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string s;
      if (auto r = parse_str(s); !r) return std::move(r.error());
      found = "string " + json_quote(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(K::ExpectedSomeValue);
      std::size_t start = i_;
      if (c == '-') bump();
      auto n = parse_number(c != '-', start);
      if (!n) return std::move(n.error());
      found = n->found();
      break;
    }
  }
  return fix(JsonError::invalid_type(found, expected));
}

// ---- numbers -------------------------------------------------------------------------------

// `start` is where the number's text begins ('-' or first digit); a '-' is already consumed.
JsonResult<JsonNumber> JsonReader::parse_number(bool positive, std::size_t start) {
  // Gathers the digits in 64 bits and picks the kind at the end: non-negative integers become U64,
  // negative ones I64. A fraction, an exponent, too many digits or -0 give F64.
  if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingValue));
  int c = static_cast<unsigned char>(p_[i_++]);
  std::uint64_t sig = 0;
  if (c == '0') {
    // A leading zero is not JSON: 0 is accepted, 01 is refused at the 1.
    if (is_digit(peek_raw())) return std::unexpected(peek_error(K::InvalidNumber));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (int d = peek_raw(); is_digit(d); d = peek_raw()) {
      auto digit = static_cast<std::uint64_t>(d - '0');
      // Tested before multiplying, so sig cannot wrap. The maximum is 18446744073709551615: with
      // sig at 1844674407370955161 a next digit of 5 still fits and a 6 does not.
      if (sig >= kMax / 10 && (sig > kMax / 10 || digit > kMax % 10)) {
        // Too long for 64 bits: the rest of the number is read as a double.
        auto f = parse_float_tail(positive, start, true);
        if (!f) return std::unexpected(std::move(f.error()));
        return JsonNumber::from_f64(*f);
      }
      bump();
      sig = sig * 10 + digit;
    }
  } else {
    return std::unexpected(error(K::InvalidNumber));
  }
  int d = peek_raw();
  if (d == '.' || d == 'e' || d == 'E') {
    auto f = parse_float_tail(positive, start, sig != 0);
    if (!f) return std::unexpected(std::move(f.error()));
    return JsonNumber::from_f64(*f);
  }
  if (positive) return JsonNumber::from_u64(sig);
  if (sig == 0) return JsonNumber::from_f64(-0.0);  // "-0" is a double
  // The magnitude of the lowest int64 value, 2^63, does not fit a positive int64, so cast and
  // negate cannot make it and it gets its own line. Larger magnitudes become doubles.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (sig < kMinMagnitude) return JsonNumber::from_i64(-static_cast<std::int64_t>(sig));
  if (sig == kMinMagnitude) return JsonNumber::from_i64(std::numeric_limits<std::int64_t>::min());
  return JsonNumber::from_f64(-static_cast<double>(sig));
}

// Reads the rest of a number that is a double (further integer digits, fraction, exponent)
// and converts the whole text, correctly rounded.
JsonResult<double> JsonReader::parse_float_tail(bool positive, std::size_t start, bool nonzero) {
  // On entry nonzero tells whether a digit other than 0 was seen so far. Digits that parse_number
  // already consumed are counted again from start, for the magnitude test at the end.
  std::int64_t int_digits = 0;
  for (std::size_t k = start; k < i_; ++k) int_digits += is_digit(p_[k]) ? 1 : 0;
  while (is_digit(peek_raw())) {
    bump();
    ++int_digits;
  }
  std::int64_t frac_zeros = 0;  // zeros before the first non-zero digit of the fraction
  bool frac_nonzero_seen = false;
  if (peek_raw() == '.') {
    bump();
    bool any = false;
    for (int c = peek_raw(); is_digit(c); c = peek_raw()) {
      if (c != '0') {
        nonzero = true;
        frac_nonzero_seen = true;
      } else if (!frac_nonzero_seen) {
        ++frac_zeros;
      }
      bump();
      any = true;
    }
    // A digit must follow the point: 1. at the end of the text is an early end, 1.x an invalid
    // number.
    if (!any) return std::unexpected(peek_error(peek_raw() == kEnd ? K::EofWhileParsingValue : K::InvalidNumber));
  }
  std::int64_t exponent = 0;
  int e = peek_raw();
  if (e == 'e' || e == 'E') {
    bump();
    bool positive_exp = true;
    int s = peek_raw();
    if (s == '+') {
      bump();
    } else if (s == '-') {
      bump();
      positive_exp = false;
    }
    if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingValue));
    int c = static_cast<unsigned char>(p_[i_++]);
    if (!is_digit(c)) return std::unexpected(error(K::InvalidNumber));
    std::int32_t exp = c - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    for (c = peek_raw(); is_digit(c); c = peek_raw()) {
      bump();
      std::int32_t digit = c - '0';
      // The exponent is about to pass the int32 range. A non-zero number with such a positive
      // exponent is too large. A zero, or a negative exponent, gives zero with its sign, once the
      // remaining digits are consumed and the reader stands past the number.
      if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10)) {
        if (nonzero && positive_exp) return std::unexpected(error(K::NumberOutOfRange));
        while (is_digit(peek_raw())) bump();
        return positive ? 0.0 : -0.0;
      }
      exp = exp * 10 + digit;
    }
    exponent = positive_exp ? exp : -static_cast<std::int64_t>(exp);
  }
  double value = 0.0;
  // Converts the text as a whole, sign included, instead of scaling the digits read so far, which
  // would round twice. from_chars does not depend on the locale.
  auto r = std::from_chars(p_ + start, p_ + i_, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range one way or the other: the decimal magnitude tells which.
    std::int64_t magnitude = 0;
    // A zero integer part can only be a single 0, as leading zeros were refused, so testing one
    // byte is enough.
    const bool int_nonzero = int_digits > 0 && !(int_digits == 1 && p_[positive ? start : start + 1] == '0');
    // from_chars gives the same error for too large and too small. 1e400 has one integer digit and
    // gives 401, so it is out of range; 1e-400 gives -399 and becomes 0; 0.001e-400 has two
    // fraction zeros and gives -402, also 0.
    magnitude = int_nonzero ? int_digits + exponent : exponent - frac_zeros;
    if (magnitude > 0) return std::unexpected(error(K::NumberOutOfRange));
    return positive ? 0.0 : -0.0;
  }
  return value;
}

JsonResult<JsonNumber> JsonReader::read_number(std::string_view expected) {
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  // Taken before the sign is consumed, since a conversion to double reads the text from the minus
  // on.
  std::size_t start = i_;
  if (c == '-') {
    bump();
    return parse_number(false, start);
  }
  if (is_digit(c)) return parse_number(true, start);
  return std::unexpected(invalid_type(expected));
}

// The kind decides the error: -5 and a number above max are invalid values, while a double is an
// invalid type even if whole. So 5.0, 1e2, -0 and integers too long for 64 bits are type errors,
// as read_number returns them as F64.
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case JsonNumber::Kind::U64:
      if (n->u <= max) return n->u;
      return std::unexpected(fix(JsonError::invalid_value(n->found(), expected)));
    case JsonNumber::Kind::I64:
      return std::unexpected(fix(JsonError::invalid_value(n->found(), expected)));
    case JsonNumber::Kind::F64:
      break;
  }
  return std::unexpected(fix(JsonError::invalid_type(n->found(), expected)));
}

// Non-negative input arrives as U64 and is compared unsigned, so max must not be negative: the
// cast would turn it into a huge bound.
JsonResult<std::int64_t> JsonReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case JsonNumber::Kind::U64:
      if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
      return std::unexpected(fix(JsonError::invalid_value(n->found(), expected)));
    case JsonNumber::Kind::I64:
      if (n->i >= min && n->i <= max) return n->i;
      return std::unexpected(fix(JsonError::invalid_value(n->found(), expected)));
    case JsonNumber::Kind::F64:
      break;
  }
  return std::unexpected(fix(JsonError::invalid_type(n->found(), expected)));
}

JsonResult<double> JsonReader::read_f64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  return n->as_f64();
}

// ---- strings -------------------------------------------------------------------------------

JsonResult<std::uint16_t> JsonReader::hex4() {
  // With fewer than four bytes left the reader moves to the end, so the error is placed there.
  if (n_ - i_ < 4) {
    i_ = n_;
    return std::unexpected(error(K::EofWhileParsingString));
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(p_[i_ + k]);
    // A bad digit is only remembered, so all four bytes are consumed before the error and the
    // column lies after the group.
    ok = ok && h >= 0;
    v = static_cast<std::uint16_t>((v << 4) | (h & 0xF));
  }
  i_ += 4;
  if (!ok) return std::unexpected(error(K::InvalidEscape));
  return v;
}

JsonResult<void> JsonReader::parse_escape(std::string& out) {
  if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingString));
  char c = p_[i_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(K::InvalidEscape));
  }
  auto n = hex4();
  if (!n) return std::unexpected(std::move(n.error()));
  // A trailing surrogate cannot come first, and half a pair has no UTF-8 form.
  if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(K::LoneLeadingSurrogateInHexEscape));
  if (*n < 0xD800 || *n > 0xDBFF) {
    utf8_append(out, *n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingString));
    if (p_[i_++] != want) return std::unexpected(error(K::UnexpectedEndOfHexEscape));
  }
  auto n2 = hex4();
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(K::LoneLeadingSurrogateInHexEscape));
  // Joins ten bits from each half. In hex, D83D and DE00 give 3D shifted up by ten bits plus 200,
  // that is F600, and adding 10000 makes 1F600.
  utf8_append(out, ((static_cast<std::uint32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
  return {};
}

// After the opening quote; appends the decoded text.
JsonResult<void> JsonReader::parse_str(std::string& out) {
  // Marks the first byte not yet copied: a plain stretch is appended in one go when an escape or
  // the closing quote ends it.
  std::size_t start = i_;
  bool high = false;
  for (;;) {
    while (i_ < n_) {
      auto c = static_cast<unsigned char>(p_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high = high || c >= 0x80;
      ++i_;
    }
    if (i_ == n_) return std::unexpected(error(K::EofWhileParsingString));
    char c = p_[i_];
    if (c == '"') {
      out.append(p_ + start, i_ - start);
      ++i_;
      // Needed only when raw bytes outside ASCII were seen. It runs at the closing quote, so a bad
      // escape later in the string is reported before bad UTF-8.
      if (high && !utf8_valid(out)) return std::unexpected(error(K::InvalidUnicodeCodePoint));
      return {};
    }
    if (c == '\\') {
      out.append(p_ + start, i_ - start);
      ++i_;
      if (auto r = parse_escape(out); !r) return r;
      start = i_;
      continue;
    }
    // Consumed first, so the place is just after the control byte; for a raw line feed that is
    // column 0 of the next line.
    ++i_;
    return std::unexpected(error(K::ControlCharacterWhileParsingString));
  }
}

// After the opening quote; checks escapes but keeps nothing.
JsonResult<void> JsonReader::skip_str() {
  for (;;) {
    while (i_ < n_) {
      auto c = static_cast<unsigned char>(p_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ == n_) return std::unexpected(error(K::EofWhileParsingString));
    char c = p_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c != '\\') return std::unexpected(error(K::ControlCharacterWhileParsingString));
    ++i_;
    if (i_ >= n_) return std::unexpected(error(K::EofWhileParsingString));
    char e = p_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (auto h = hex4(); !h) return std::unexpected(std::move(h.error()));
        break;
      default:
        return std::unexpected(error(K::InvalidEscape));
    }
  }
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c != '"') return std::unexpected(invalid_type(expected));
  bump();
  std::string s;
  if (auto r = parse_str(s); !r) return std::unexpected(std::move(r.error()));
  return s;
}

// ---- literals ------------------------------------------------------------------------------

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c == 't' || c == 'f') {
    bump();
    if (auto r = ident(c == 't' ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
    return c == 't';
  }
  return std::unexpected(invalid_type(expected));
}

JsonResult<void> JsonReader::read_null(std::string_view expected) {
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c != 'n') return std::unexpected(invalid_type(expected));
  bump();
  return ident("ull");
}

// Consumes a null and returns true, or consumes at most whitespace and returns false, leaving the
// value to the next read. The end of the text also gives false, and that next read reports it.
JsonResult<bool> JsonReader::take_null() {
  if (peek() != 'n') return false;
  bump();
  if (auto r = ident("ull"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

// ---- containers ----------------------------------------------------------------------------

JsonResult<void> JsonReader::open(char bracket, std::string_view expected) {
  // Depth is taken before the bracket is consumed, so a recursion error points at the bracket.
  // After success the caller must finish with end_seq or end_map, where the level is given back.
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c != bracket) return std::unexpected(invalid_type(expected));
  if (auto r = enter(); !r) return r;
  bump();
  return {};
}

JsonResult<void> JsonReader::begin_seq(std::string_view expected) { return open('[', expected); }

// Before an element or member: gives kClosed at the closing bracket; otherwise consumes the
// comma that must separate it from the previous one and gives the byte that starts it.
JsonResult<int> JsonReader::item_start(bool& first, char close, JsonErrorKind eof, JsonErrorKind no_comma) {
  // The caller starts first as true for each container and hands the same variable to the later
  // calls. The closing bracket is left for end_seq or end_map to consume.
  int c = peek();
  if (c == close) return kClosed;
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c == kEnd) {
    return std::unexpected(peek_error(eof));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(no_comma));
  }
  // Only a comma can lead here with a closing bracket, as in [1,].
  if (c == close) return std::unexpected(peek_error(K::TrailingComma));
  return c;
}

JsonResult<bool> JsonReader::next_element(bool& first) {
  auto c = item_start(first, ']', K::EofWhileParsingList, K::ExpectedListCommaOrEnd);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == kClosed) return false;
  if (*c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  return true;
}

JsonResult<void> JsonReader::end_seq() {
  leave();
  int c = peek();
  if (c == ']') {
    bump();
    return {};
  }
  // read_record stops after its last field, so elements may be left over: for two fields, [1, 2,
  // 3] ends here at the second comma with TrailingCharacters.
  if (c == ',') {
    bump();
    return std::unexpected(peek_error(peek() == ']' ? K::TrailingComma : K::TrailingCharacters));
  }
  return std::unexpected(peek_error(c == kEnd ? K::EofWhileParsingList : K::TrailingCharacters));
}

// Calls element with the reader at the start of an item. The callback must consume exactly one
// value, or the comma check after it fails; its error ends the loop and is returned unchanged.
JsonResult<void> JsonReader::read_seq(std::string_view expected, JsonFnRef<JsonResult<void>()> element) {
  if (auto r = begin_seq(expected); !r) return r;
  bool first = true;
  for (;;) {
    auto more = next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto r = element(); !r) return r;
  }
  return end_seq();
}

JsonResult<void> JsonReader::begin_map(std::string_view expected) { return open('{', expected); }

// An empty optional means the object is closed, which differs from an empty string used as a key.
// The colon is left to the caller.
JsonResult<std::optional<std::string>> JsonReader::next_key(bool& first) {
  auto start = item_start(first, '}', K::EofWhileParsingObject, K::ExpectedObjectCommaOrEnd);
  if (!start) return std::unexpected(std::move(start.error()));
  const int c = *start;
  if (c == kClosed) return std::optional<std::string>{};
  if (c == '"') {
    bump();
    std::string key;
    if (auto r = parse_str(key); !r) return std::unexpected(std::move(r.error()));
    return std::optional<std::string>(std::move(key));
  }
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  return std::unexpected(peek_error(K::KeyMustBeAString));
}

JsonResult<void> JsonReader::colon() {
  int c = peek();
  if (c == ':') {
    bump();
    return {};
  }
  return std::unexpected(peek_error(c == kEnd ? K::EofWhileParsingObject : K::ExpectedColon));
}

JsonResult<void> JsonReader::end_map() {
  leave();
  int c = peek();
  if (c == '}') {
    bump();
    return {};
  }
  return std::unexpected(peek_error(c == ','    ? K::TrailingComma
                                    : c == kEnd ? K::EofWhileParsingObject
                                                : K::TrailingCharacters));
}

// Keys go to the callback in text order, repeated ones too, so a callback that cares about
// duplicates must look for them itself.
JsonResult<void> JsonReader::read_map(std::string_view expected, JsonFnRef<JsonResult<void>(std::string&&)> member) {
  if (auto r = begin_map(expected); !r) return r;
  bool first = true;
  for (;;) {
    auto key = next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (auto r = colon(); !r) return r;
    if (auto r = member(std::move(**key)); !r) return r;
  }
  return end_map();
}

// A content error raised while a container is open is placed where the container's end
// check leaves the reader: past the closing bracket when that comes next.
void JsonReader::settle_after_map() {
  if (peek() == '}') bump();
}

void JsonReader::settle_after_seq() {
  int c = peek();
  if (c == ']') {
    bump();
  } else if (c == ',') {
    bump();
    peek();
  }
}

// Reads a record as an array with the fields in table order or as an object with members in any
// order. In an array only a Defaulted field may be left out, while in an object only a Required
// one must be there. read_field gets the field's index and must consume its value; it is not
// called for an absent field.
JsonResult<void> JsonReader::read_record(std::string_view name, const JsonRecordField* fields, std::size_t count,
                                         JsonFnRef<JsonResult<void>(std::size_t)> read_field) {
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c == '[') {
    if (auto r = enter(); !r) return r;
    bump();
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto more = next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) {
        if (auto r = read_field(i); !r) return r;
        continue;
      }
      // The closing bracket is still unread, so the fields past the end come here one by one, and
      // the first that is not Defaulted fails.
      if (fields[i].need == JsonNeed::Defaulted) continue;
      settle_after_seq();
      std::string expected = "struct ";
      expected.append(name).append(" with ").append(std::to_string(count)).append(" elements");
      // For two required fields and the text [7], i is 1: one element where two were due.
      return std::unexpected(fix(JsonError::invalid_length(i, expected)));
    }
    return end_seq();
  }
  if (c == '{') {
    if (auto r = enter(); !r) return r;
    bump();
    std::vector<char> given(count, 0);
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::size_t idx = match_field(**key, fields, count);
      // Checked before the value is read, so a second value does not replace the first.
      if (idx < count && given[idx]) {
        settle_after_map();
        return std::unexpected(fix(JsonError::duplicate_field(fields[idx].key)));
      }
      if (auto r = colon(); !r) return r;
      // An unknown member's value still has to pass the syntax and depth checks of skip_value.
      if (idx == count) {
        if (auto r = skip_value(); !r) return r;
        continue;
      }
      if (auto r = read_field(idx); !r) return r;
      given[idx] = 1;
    }
    // Runs in table order, so with several fields missing the first in the table is reported.
    for (std::size_t i = 0; i < count; ++i) {
      if (!given[i] && fields[i].need == JsonNeed::Required) {
        settle_after_map();
        return std::unexpected(fix(JsonError::missing_field(fields[i].key)));
      }
    }
    return end_map();
  }
  std::string expected = "struct ";
  expected.append(name);
  return std::unexpected(invalid_type(expected));
}

// Accepts a string, or an object with that string as its one key and null as its value, and
// returns the index of the name. The order of names therefore decides which value the caller gets.
JsonResult<std::size_t> JsonReader::read_variant(const std::string_view* names, std::size_t count) {
  auto name_at_string = [&]() -> JsonResult<std::size_t> {
    bump();
    std::string s;
    if (auto r = parse_str(s); !r) return std::unexpected(std::move(r.error()));
    std::size_t idx = match_name(s, names, count);
    if (idx == count) return std::unexpected(fix(JsonError::unknown_variant(s, names, count)));
    return idx;
  };
  int c = peek();
  if (c == '"') return name_at_string();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  if (c != '{') return std::unexpected(peek_error(K::ExpectedSomeValue));
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  bump();
  c = peek();
  if (c != '"') {
    return std::unexpected(peek_error(c == '}'    ? K::ExpectedSomeValue
                                      : c == kEnd ? K::EofWhileParsingValue
                                                  : K::KeyMustBeAString));
  }
  auto idx = name_at_string();
  if (!idx) return idx;
  if (auto r = colon(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read_null("unit"); !r) return std::unexpected(std::move(r.error()));
  leave();
  c = peek();
  if (c == '}') {
    bump();
    return idx;
  }
  return std::unexpected(error(c == kEnd ? K::EofWhileParsingObject : K::ExpectedSomeValue));
}

JsonResult<void> JsonReader::finish() {
  // Whitespace may follow the value, anything else may not: after 1 is read from the text 1 2, the
  // 2 is reported.
  if (peek() != kEnd) return std::unexpected(peek_error(K::TrailingCharacters));
  return {};
}

// ---- skipping ------------------------------------------------------------------------------

JsonResult<void> JsonReader::skip_number() {
  // The sign, if any, is consumed.
  int c = i_ < n_ ? static_cast<unsigned char>(p_[i_]) : kEnd;
  if (c != kEnd) ++i_;
  // Applies the number grammar without computing a value, so there is no range check: 1e999 passes
  // here and is NumberOutOfRange when read.
  if (c == '0') {
    if (is_digit(peek_raw())) return std::unexpected(peek_error(K::InvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_raw())) bump();
  } else {
    return std::unexpected(error(K::InvalidNumber));
  }
  if (peek_raw() == '.') {
    bump();
    bool any = false;
    while (is_digit(peek_raw())) {
      bump();
      any = true;
    }
    if (!any) return std::unexpected(peek_error(K::InvalidNumber));
  }
  int e = peek_raw();
  if (e == 'e' || e == 'E') {
    bump();
    int s = peek_raw();
    if (s == '+' || s == '-') bump();
    int d = i_ < n_ ? static_cast<unsigned char>(p_[i_]) : kEnd;
    if (d != kEnd) ++i_;
    if (!is_digit(d)) return std::unexpected(error(K::InvalidNumber));
    while (is_digit(peek_raw())) bump();
  }
  return {};
}

// Iterative: an explicit stack of open brackets, so no nesting depth can exhaust the call
// stack. The value is checked for well-formedness as it goes, and its containers count
// towards the same depth limit as those read into values: a skipped member nested past it is
// refused where a read one would be.
JsonResult<void> JsonReader::skip_value() {
  // Holds the opening bracket of each container still open; the top tells which closing bracket
  // and which kind of item come next.
  std::vector<char> stack;
  for (;;) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case kEnd:
        return std::unexpected(peek_error(K::EofWhileParsingValue));
      case 'n':
        bump();
        if (auto r = ident("ull"); !r) return r;
        break;
      case 't':
        bump();
        if (auto r = ident("rue"); !r) return r;
        break;
      case 'f':
        bump();
        if (auto r = ident("alse"); !r) return r;
        break;
      case '"':
        bump();
        if (auto r = skip_str(); !r) return r;
        break;
      case '[':
      case '{':
        // The same limit as enter(): with 3 levels remaining, two nested brackets pass (1 and 2
        // are below 3) and the third is refused. remaining_depth_ itself does not change, so
        // nothing has to be given back.
        if (static_cast<int>(stack.size()) + 1 >= remaining_depth_) {
          return std::unexpected(peek_error(K::RecursionLimitExceeded));
        }
        stack.push_back(static_cast<char>(c));
        bump();
        opened = true;
        break;
      default:
        if (c == '-') {
          bump();
        } else if (!is_digit(c)) {
          return std::unexpected(peek_error(K::ExpectedSomeValue));
        }
        if (auto r = skip_number(); !r) return r;
        break;
    }
    if (stack.empty()) return {};
    // After a value (or just after an opening bracket): close brackets and find the next
    // element or member.
    bool accept_comma = !opened;
    // Repeats while brackets close, since a closed container is a finished value of its parent: in
    // [[1]] the first bracket closes the inner array and the next turn closes the outer one.
    for (;;) {
      char frame = stack.back();
      int d = peek();
      if (d == ',' && accept_comma) {
        bump();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        bump();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (d == kEnd)
        return std::unexpected(peek_error(frame == '[' ? K::EofWhileParsingList : K::EofWhileParsingObject));
      // After a value only a comma or the matching bracket may follow. Just after an opening
      // bracket the loop ends instead, so that the first item is read.
      if (accept_comma)
        return std::unexpected(peek_error(frame == '[' ? K::ExpectedListCommaOrEnd : K::ExpectedObjectCommaOrEnd));
      break;
    }
    // In an object the key and colon are consumed here, so the outer loop starts each turn at a
    // value.
    if (stack.back() == '{') {
      int d = peek();
      if (d == kEnd) return std::unexpected(peek_error(K::EofWhileParsingObject));
      if (d != '"') return std::unexpected(peek_error(K::KeyMustBeAString));
      bump();
      if (auto r = skip_str(); !r) return r;
      d = peek();
      if (d == kEnd) return std::unexpected(peek_error(K::EofWhileParsingObject));
      if (d != ':') return std::unexpected(peek_error(K::ExpectedColon));
      bump();
    }
  }
}

// ---- value trees ---------------------------------------------------------------------------

JsonResult<JsonValue> JsonReader::read_value() {
  // Calls itself through read_seq and read_map; open() takes a depth level for each container,
  // which bounds the recursion.
  int c = peek();
  if (c == kEnd) return std::unexpected(peek_error(K::EofWhileParsingValue));
  return read_value_at(c);
}

// c must be the byte that peek() just returned, still unconsumed, as the readers called here look
// at it again.
JsonResult<JsonValue> JsonReader::read_value_at(int c) {
  switch (c) {
    case 'n':
      bump();
      if (auto r = ident("ull"); !r) return std::unexpected(std::move(r.error()));
      return JsonValue();
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(std::move(b.error()));
      return JsonValue(*b);
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return JsonValue(std::move(*s));
    }
    case '[': {
      JsonValue::Array items;
      auto r = read_seq("a sequence", [&]() -> JsonResult<void> {
        auto v = read_value();
        if (!v) return std::unexpected(std::move(v.error()));
        items.push_back(std::move(*v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      return JsonValue(std::move(items));
    }
    case '{': {
      JsonValue::Object members;
      auto r = read_map("a map", [&](std::string&& key) -> JsonResult<void> {
        auto v = read_value();
        if (!v) return std::unexpected(std::move(v.error()));
        // Members are appended in text order without a search for the key, so a repeated key gives
        // two entries.
        members.emplace_back(std::move(key), std::move(*v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      return JsonValue(std::move(members));
    }
    default: {
      if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(K::ExpectedSomeValue));
      auto n = read_number("any value");
      if (!n) return std::unexpected(std::move(n.error()));
      return JsonValue::from_number(*n);
    }
  }
}

}  // namespace velmor::core
