#pragma once
// JSON for every request, report, manifest and cache record: one streaming reader with
// fixed error texts and positions, one writer (compact and pretty), and a value type whose
// objects keep their keys sorted. Typed record readers are in json_record.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor::core {

enum class JsonErrorKind : std::uint8_t {
  // Syntax errors.
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  ExpectedDoubleQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
  // Content errors.
  InvalidType,
  InvalidValue,
  InvalidLength,
  MissingField,
  DuplicateField,
  UnknownVariant,
  Custom,
};

// A reading or writing failure. line() == 0 means the error has no position.
class JsonError {
 public:
  JsonError(JsonErrorKind kind, std::string text, std::size_t line = 0, std::size_t column = 0)
      : kind_(kind), text_(std::move(text)), line_(line), column_(column) {}

  // Content errors without a position; a reader gives them one with JsonReader::fix.
  static JsonError invalid_type(std::string_view found, std::string_view expected);
  static JsonError invalid_value(std::string_view found, std::string_view expected);
  static JsonError invalid_length(std::size_t n, std::string_view expected);
  static JsonError missing_field(std::string_view key);
  static JsonError duplicate_field(std::string_view key);
  // "unknown variant `x`, expected `A`" / "`A` or `B`" / "one of `A`, `B`, `C`".
  static JsonError unknown_variant(std::string_view text, const std::string_view* names, std::size_t count);
  static JsonError custom(std::string text) { return {JsonErrorKind::Custom, std::move(text)}; }
  // Writing errors, without a position: a number a value tree cannot hold, and a path whose
  // bytes are not UTF-8 ("path contains invalid UTF-8 characters").
  static JsonError number_out_of_range();
  static JsonError path_not_utf8();

  JsonErrorKind kind() const { return kind_; }
  // The error's own text, without position.
  const std::string& text() const { return text_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  // The text followed by " at line L column C" when the error has a position.
  std::string message() const;

 private:
  JsonErrorKind kind_;
  std::string text_;
  std::size_t line_;
  std::size_t column_;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// The byte of a text that an error's position names (the line counted from 1, the column in
// bytes of the line before it); the text's size when the position lies past its end.
std::size_t json_error_offset(std::string_view text, const JsonError& error);

// One container open at some byte of a JSON text: for an object, the member whose key was
// read last and whether its value is being read; for an array, the element being read.
struct JsonOpenContainer {
  bool object = false;
  std::size_t index = 0;  // commas seen at this level
  std::string key;
  bool in_value = false;  // objects: past the member's colon
};

// How many of the outermost containers json_open_containers names.
inline constexpr std::size_t kJsonNamedLevels = 8;

// The containers open at byte `offset`, outermost first, at most kJsonNamedLevels of them: a
// scan of the text before it, which the reader has already taken as well-formed up to there.
// Error messages use it to name the member a value belongs to; its memory is that of the keys
// it names, however deep the text nests.
std::vector<JsonOpenContainer> json_open_containers(std::string_view text, std::size_t offset);

// A number as read: unsigned and negative integers stay exact, anything with a fraction,
// an exponent, "-0" or beyond 64 bits is a double.
struct JsonNumber {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  JsonNumber() : u(0) {}
  static JsonNumber from_u64(std::uint64_t v) {
    JsonNumber n;
    n.kind = Kind::U64;
    n.u = v;
    return n;
  }
  static JsonNumber from_i64(std::int64_t v) {
    JsonNumber n;
    n.kind = Kind::I64;
    n.i = v;
    return n;
  }
  static JsonNumber from_f64(double v) {
    JsonNumber n;
    n.kind = Kind::F64;
    n.f = v;
    return n;
  }
  double as_f64() const;
  // "integer `5`", "integer `-5`" or "floating point `1.5`".
  std::string found() const;
};

// Shortest round-trip text of a double in the writer's form: "1.0", "0.1", "1e20", "1e-7",
// "1.5e300", "-0.0"; "NaN", "inf", "-inf" for non-finite values. Writes at most 32 bytes.
std::size_t json_format_f64(double value, char* out);
std::string json_f64_text(double value);
// The JSON string literal of a text (quotes included), escaped as the writer does.
std::string json_quote(std::string_view text);

class JsonValue;

// Calls a callable by reference without owning it (for the reader's callbacks).
template <class Sig>
class JsonFnRef;
template <class R, class... A>
class JsonFnRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, JsonFnRef>) JsonFnRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// How a record field behaves when the text does not give it.
enum class JsonNeed : std::uint8_t {
  Required,   // missing in either form is an error
  Optional,   // absent in the object form; required in the array form
  Defaulted,  // keeps the record's default in both forms
};

struct JsonRecordField {
  std::string_view key;
  std::vector<std::string_view> aliases;
  JsonNeed need = JsonNeed::Required;
};

// The streaming reader over UTF-8 text. Every operation leaves the reader at the first byte
// after what it read; every failure is a positioned JsonError. Containers nest at most 127
// levels (the outermost counts as level 1), in values read and skipped alike.
class JsonReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) : p_(text.data()), n_(text.size()) {}

  // Skips whitespace and returns the next byte (0..255), or kEnd.
  int peek();
  // Consumes one byte.
  void bump() { ++i_; }
  std::size_t offset() const { return i_; }
  std::string_view text() const { return {p_, n_}; }

  // Errors at the current byte, at the byte after it (where a peeked byte ends), and a
  // position for an error that has none (content errors raised by callers).
  JsonError error(JsonErrorKind kind) const;
  JsonError peek_error(JsonErrorKind kind) const;
  JsonError fix(JsonError err) const;
  // The invalid-type error for the value that starts here: scalars are consumed to name them,
  // containers are not. Syntax errors in the scalar win.
  JsonError invalid_type(std::string_view expected);

  // Scalars. Each skips leading whitespace and names `expected` in its invalid-type error.
  JsonResult<std::string> read_string(std::string_view expected = "a string");
  JsonResult<bool> read_bool(std::string_view expected = "a boolean");
  JsonResult<JsonNumber> read_number(std::string_view expected);
  // Integers within [0, max] / [min, max]; others are invalid values, fractions invalid types.
  JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  JsonResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  JsonResult<double> read_f64(std::string_view expected = "f64");
  // `null` only (the unit value).
  JsonResult<void> read_null(std::string_view expected = "unit");
  // If the next value is `null`, consumes it and gives true (optional values).
  JsonResult<bool> take_null();
  // Any JSON value as a tree.
  JsonResult<JsonValue> read_value();
  // Checks and discards one value of any depth without recursion.
  JsonResult<void> skip_value();

  // Arrays: begin_seq consumes "[" (or fails as an invalid type naming `expected`);
  // next_element gives false at "]" (left unread) and otherwise leaves the reader at the
  // element; end_seq consumes "]".
  JsonResult<void> begin_seq(std::string_view expected);
  JsonResult<bool> next_element(bool& first);
  JsonResult<void> end_seq();
  // All of an array; `element` reads one element at the reader's position.
  JsonResult<void> read_seq(std::string_view expected, JsonFnRef<JsonResult<void>()> element);

  // Objects: begin_map consumes "{"; next_key gives the decoded key or nothing at "}" (left
  // unread); colon consumes ":"; end_map consumes "}".
  JsonResult<void> begin_map(std::string_view expected);
  JsonResult<std::optional<std::string>> next_key(bool& first);
  JsonResult<void> colon();
  JsonResult<void> end_map();
  // All of an object; `member` gets the key after the colon has been read and reads the value.
  JsonResult<void> read_map(std::string_view expected, JsonFnRef<JsonResult<void>(std::string&&)> member);

  // A record in object form (keys and aliases, duplicates, missing fields) or array form
  // (fields by position), named "struct <name>" in its errors. `read_field(i)` reads the
  // value of field i at the reader's position.
  JsonResult<void> read_record(std::string_view name, const JsonRecordField* fields, std::size_t count,
                               JsonFnRef<JsonResult<void>(std::size_t)> read_field);

  // An enumeration written as "Name" or {"Name": null}; gives the index of the name.
  JsonResult<std::size_t> read_variant(const std::string_view* names, std::size_t count);

  // After the top-level value: only whitespace may follow.
  JsonResult<void> finish();

 private:
  friend struct JsonReaderAccess;
  static constexpr int kClosed = -2;
  JsonResult<int> item_start(bool& first, char close, JsonErrorKind eof, JsonErrorKind no_comma);
  int peek_raw() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : kEnd; }
  JsonResult<void> enter();
  JsonResult<void> open(char bracket, std::string_view expected);
  void leave() { ++remaining_depth_; }
  void settle_after_map();
  void settle_after_seq();
  JsonResult<void> ident(std::string_view rest);
  JsonResult<JsonNumber> parse_number(bool positive, std::size_t start);
  JsonResult<double> parse_float_tail(bool positive, std::size_t start, bool nonzero);
  JsonResult<void> parse_str(std::string& out);
  JsonResult<void> parse_escape(std::string& out);
  JsonResult<std::uint16_t> hex4();
  JsonResult<void> skip_str();
  JsonResult<void> skip_number();
  JsonResult<JsonValue> read_value_at(int c);

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
};

// Reads the whole text with `read` and checks that nothing but whitespace follows.
template <class F>
auto json_parse_with(std::string_view text, F&& read) -> decltype(read(std::declval<JsonReader&>())) {
  JsonReader reader(text);
  auto value = read(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// A JSON value tree. Objects keep their members sorted by key (byte order), one per key.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() noexcept : kind_(Kind::Null), u_(0) {}
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  JsonValue(bool v) noexcept : kind_(Kind::Bool), b_(v) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonValue(T v)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        kind_ = Kind::Int;
        i_ = v;
        return;
      }
    }
    kind_ = Kind::UInt;
    u_ = static_cast<std::uint64_t>(v);
  }
  JsonValue(double v) noexcept : kind_(Kind::Double), d_(v) {}
  JsonValue(const char* s) : JsonValue(std::string(s)) {}
  JsonValue(std::string_view s) : JsonValue(std::string(s)) {}
  JsonValue(std::string s) : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
  JsonValue(Array a) : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }
  // Sorts the members; of repeated keys the last one stays.
  JsonValue(Object o);
  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }
  static JsonValue from_number(const JsonNumber& n);
  // A 128-bit count (durations in milliseconds): fails with "number out of range" beyond
  // 64 bits, which is all a tree holds.
  static JsonResult<JsonValue> from_u128(unsigned __int128 v);
  // A path given as its bytes, as a string: fails as JsonWriter::path does.
  static JsonResult<JsonValue> from_path(std::string_view bytes);

  JsonValue(const JsonValue& o);
  JsonValue(JsonValue&& o) noexcept;
  JsonValue& operator=(const JsonValue& o);
  JsonValue& operator=(JsonValue&& o) noexcept;
  ~JsonValue() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::UInt || kind_ == Kind::Int || kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors; the kind must match (checked by the caller).
  bool as_bool() const { return b_; }
  std::uint64_t as_uint() const { return u_; }
  std::int64_t as_int() const { return i_; }
  double as_double() const { return d_; }
  // Whole numbers that fit, else nothing.
  std::optional<std::uint64_t> to_u64() const;
  std::optional<std::int64_t> to_i64() const;
  // Any number as a double, else nothing.
  std::optional<double> to_f64() const;
  const std::string& as_string() const { return s_; }
  const Array& as_array() const { return a_; }
  Array& as_array() { return a_; }
  const Object& members() const { return o_; }

  // Objects: insert or replace (keeps order); lookup. On a non-object, set makes it one.
  JsonValue& set(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // Arrays: append. On a non-array, makes it one.
  JsonValue& push_back(JsonValue value);
  std::size_t size() const;

  bool operator==(const JsonValue& o) const;

  static JsonResult<JsonValue> parse(std::string_view text);
  std::string to_string() const;         // compact
  std::string to_pretty_string() const;  // two-space indentation

 private:
  void destroy() noexcept;
  void copy_from(const JsonValue& o);
  void move_from(JsonValue&& o) noexcept;

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

enum class JsonStyle : std::uint8_t { Compact, Pretty };

// Writes JSON text into a buffer. Pretty style: one member or element per line, two spaces
// per level, ": " after keys, "[]"/"{}" when empty, no newline at the end. Records are
// written member by member in the caller's order; value trees with their sorted keys.
// Strings are expected in UTF-8; a byte sequence that is not is written as U+FFFD.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::Compact) : pretty_(style == JsonStyle::Pretty) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view key);

  JsonWriter& null();
  JsonWriter& value(bool v);
  JsonWriter& value(double v);  // shortest round-trip; non-finite as null
  JsonWriter& value(std::string_view v);
  JsonWriter& value(const char* v) { return value(std::string_view(v)); }
  JsonWriter& value(const std::string& v) { return value(std::string_view(v)); }
  JsonWriter& value(const JsonValue& v);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonWriter& value(T v) {
    if constexpr (std::is_signed_v<T>)
      return write_i64(static_cast<std::int64_t>(v));
    else
      return write_u64(static_cast<std::uint64_t>(v));
  }
  JsonWriter& value(float v) { return value(static_cast<double>(v)); }
  // 128-bit counts (durations in milliseconds) in full.
  JsonWriter& value(unsigned __int128 v);
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  JsonWriter& value(const std::vector<T>& v) {
    begin_array();
    for (const auto& e : v) value(e);
    return end_array();
  }
  // A path given as its bytes: fails with "path contains invalid UTF-8 characters".
  JsonResult<void> path(std::string_view bytes);

  // key(k) followed by value(v).
  template <class T>
  JsonWriter& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  const std::string& text() const& { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    bool has_value;
  };
  void before_value();
  void newline_indent(std::size_t depth);
  JsonWriter& write_u64(std::uint64_t v);
  JsonWriter& write_i64(std::int64_t v);
  template <class T>
  JsonWriter& write_integer(T v);
  JsonWriter& open(char c, bool object);
  JsonWriter& close(char c);

  std::string out_;
  std::vector<Frame> stack_;
  bool pretty_;
  bool after_key_ = false;
};

}  // namespace velmor::core
