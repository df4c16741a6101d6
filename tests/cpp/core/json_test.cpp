// Reader syntax, positions and depth rule; value trees; writer forms.
#include "velmor/core/json.hpp"

#include <gtest/gtest.h>

#include "../memory_allowance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velmor::core {
namespace {

// Turns a parse result into one comparable string. A text that parses when it should fail shows up
// as "<ok>" against the expected message, and error() is read only when there is an error.
std::string value_error(std::string_view text) {
  auto v = JsonValue::parse(text);
  return v ? std::string("<ok>") : v.error().message();
}

// Both fields own their text, because some rows are joined at run time, such as "1" followed by
// 309 zeros.
struct ErrCase {
  std::string text;
  std::string message;
};

TEST(JsonReader, EmptyAndBlankTextsEndEarly) {
  EXPECT_EQ(value_error(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(value_error("   "), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(value_error("\n\n  "), "EOF while parsing a value at line 3 column 2");
}

TEST(JsonReader, SyntaxErrorsCarryTheirTextAndPosition) {
  // Overflow is reported at two places. 1e400 is refused at its last byte, column 5, once the
  // whole number is known. The long exponent after 100e is refused at column 14, its tenth digit,
  // before the remaining digits are read. A 1 with 309 zeros is 1e309, above the largest double of
  // about 1.8e308, so plain digits can overflow too.
  const ErrCase cases[] = {
      // literals
      {"n", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulla", "trailing characters at line 1 column 5"},
      {"truz", "expected ident at line 1 column 4"},
      {"faz", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      // numbers
      {"+", "expected value at line 1 column 1"},
      {".0", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"00", "invalid number at line 1 column 2"},
      {"0x80", "trailing characters at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1a", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      // strings
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"lol", "EOF while parsing a string at line 1 column 4"},
      {"\"lol\"a", "trailing characters at line 1 column 6"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83Cx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83C\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD83C", "EOF while parsing a string at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      // arrays
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[]a", "trailing characters at line 1 column 3"},
      // objects
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" ", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}a", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
  };
  // The rows share one expectation, so the streamed text is what tells which of them failed.
  for (const auto& c : cases) EXPECT_EQ(value_error(c.text), c.message) << "text: " << c.text;
}

// The brackets are balanced in both texts, so the second can fail for its depth alone. Column 128
// is the 128th opening bracket itself: the limit acts on entering a container, before anything
// inside it is read.
TEST(JsonReader, DepthLimitCountsTheOutermostContainer) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(JsonValue::parse(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(value_error(deep), "recursion limit exceeded at line 1 column 128");
}

// A skipped value is checked as a read one is, to the same depth: 127 levels pass, the 128th
// is refused where a value tree refuses it, however deep the text goes on.
TEST(JsonReader, SkippingChecksWellFormednessAndDepth) {
  // Runs a skip to the end of the text and gives its outcome in the same form as value_error, so
  // the two can be compared directly. finish() runs only after a good skip, so the message is that
  // of the first failure.
  auto skip = [](std::string_view text) -> std::string {
    JsonReader r(text);
    auto s = r.skip_value();
    if (!s) return s.error().message();
    auto f = r.finish();
    return f ? "<ok>" : f.error().message();
  };
  EXPECT_EQ(skip(R"({"a":[1,-2.5e3,{"b":null}],"c":"\u00e9\n","d":{}})"), "<ok>");
  EXPECT_EQ(skip(std::string(127, '[') + std::string(127, ']')), "<ok>");
  // The two sizes must give the same message, since the refusal comes at the 128th bracket and the
  // 199,872 levels after it in the longer text change nothing. Comparing with value_error ties the
  // skipping limit to the limit for value trees, so neither can move alone.
  for (const std::size_t levels : {128, 200000}) {
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    EXPECT_EQ(skip(deep), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(value_error(deep), skip(deep));
  }
  // Skipping refuses the same kinds of text but does not always word or place the error as a parse
  // does, so the rows of the parsing table cannot be reused here. For "[1,]" a parse says
  // "trailing comma" and a skip "expected value"; for "-" a parse reports the end of the text and
  // a skip an invalid number.
  const ErrCase cases[] = {
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 1}", "expected `,` or `}` at line 1 column 8"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip(c.text), c.message) << "text: " << c.text;
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // The result is dereferenced without a check, so texts passed here must be valid numbers.
  auto num = [](std::string_view t) {
    JsonReader r(t);
    return *r.read_number("f64");
  };
  // The narrowest exact kind wins. Integers without a sign are U64 up to 2^64 - 1, negative ones
  // are I64 down to -2^63, and one step beyond either end the number becomes a double. That is why
  // 18446744073709551616 is reported as 1.8446744073709552e19.
  EXPECT_EQ(num("18446744073709551615").kind, JsonNumber::Kind::U64);
  EXPECT_EQ(num("18446744073709551615").u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(num("-9223372036854775808").kind, JsonNumber::Kind::I64);
  EXPECT_EQ(num("-9223372036854775808").i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(num("-9223372036854775809").kind, JsonNumber::Kind::F64);
  EXPECT_EQ(num("18446744073709551616").found(), "floating point `1.8446744073709552e19`");
  // An integer has no negative zero, so "-0" must become a double to keep its sign.
  EXPECT_EQ(num("-0").found(), "floating point `-0.0`");
  EXPECT_EQ(num("-5").found(), "integer `-5`");
  // The spelling decides, not the value: a fraction part makes a double even when the number is
  // whole.
  EXPECT_EQ(num("6.0").found(), "floating point `6.0`");
  // Too small is not an error as too large is: 1e-400 lies below the least double and reads as
  // zero, while 1e400 is refused.
  EXPECT_EQ(num("1e-400").f, 0.0);
  EXPECT_EQ(num("0.1").f, 0.1);
  // This value lies just under the smallest normal double and 5e-324 is the smallest double above
  // zero. Both are compared exactly, so the reader must round as the compiler does for the same
  // literal.
  EXPECT_EQ(num("2.2250738585072011e-308").f, 2.2250738585072011e-308);
  EXPECT_EQ(num("5e-324").f, 5e-324);
}

TEST(JsonReader, StringEscapesDecode) {
  // The raw string hands the escapes to the reader undecoded. The hex escapes cover each longer
  // UTF-8 length: U+00E9 gives two bytes, U+20AC three, and the pair d83d de00 joins into U+1F600,
  // which takes four. Hex digits are accepted in either case.
  auto v = JsonValue::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(JsonValue, ObjectsKeepKeysSortedAndLastRepeatWins) {
  // Keys sort by byte, not by alphabet: "B" is 0x42 and comes before "a" at 0x61, and "é" starts
  // with 0xC3 and comes last. The first "b" is overwritten, so only 2 is left.
  auto v = JsonValue::parse(R"({"b":1,"a":[true,null],"b":2,"\u00e9":"x","B":-3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_string(), R"({"B":-3,"a":[true,null],"b":2,"é":"x"})");
  // A default-made value takes members through set() and then writes as an object. Setting "zeta"
  // again replaces the integer 1 by the double 2.5, so a replacement may change the kind.
  JsonValue o;
  o.set("zeta", 1);
  o.set("alpha", JsonValue::array());
  o.set("mid", "x");
  o.set("zeta", 2.5);
  EXPECT_EQ(o.to_string(), R"({"alpha":[],"mid":"x","zeta":2.5})");
  ASSERT_NE(o.find("mid"), nullptr);
  EXPECT_EQ(o.find("nope"), nullptr);
  // Reading the text back must give an equal tree, which also means that kinds survive: 2.5 stays
  // a double and "x" a string.
  EXPECT_EQ(*JsonValue::parse(o.to_string()), o);
}

TEST(JsonValue, NumbersRoundTripExactly) {
  // The fixed seed makes each run test the same numbers. Random bit patterns reach every exponent,
  // including very small and very large values, where uniform random doubles would crowd near the
  // top of their range.
  std::mt19937_64 rng(12345);
  for (int k = 0; k < 20000; ++k) {
    double d = std::bit_cast<double>(rng());
    // Infinities and NaN are written as null and could not be read back. Their exponent bits are
    // all ones, which happens about once in 2048 patterns, so roughly ten of the 20000 are left
    // out.
    if (!std::isfinite(d)) continue;
    JsonValue v(d);
    auto back = JsonValue::parse(v.to_string());
    ASSERT_TRUE(back) << v.to_string();
    // Bits are compared because == would take -0.0 for 0.0. The assertion ends the test at the
    // first mismatch instead of printing thousands.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back->to_f64()), std::bit_cast<std::uint64_t>(d)) << v.to_string();
  }
  // Integers must not pass through a double on the way out: 2^64 - 1 would round up to 2^64 and
  // lose its last digits.
  EXPECT_EQ(JsonValue(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
  EXPECT_EQ(JsonValue(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
}

TEST(JsonWriter, DoublesInShortestForm) {
  // Whole values keep ".0" so that they read back as doubles and not as integers. The exponent
  // form begins at 1e16 for large values, with 1e15 still written out, and at 1e-6 for small ones,
  // with 0.000012 still written out. The digits are the fewest that give the same double back,
  // hence 0.1 and not its long expansion.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {3.1, "3.1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.0, "123456.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e308"},
      {std::numeric_limits<double>::epsilon(), "2.220446049250313e-16"},
  };
  for (const auto& [v, text] : cases) {
    // A new writer for each row keeps text() down to that one value.
    JsonWriter w;
    w.value(v);
    EXPECT_EQ(w.text(), text);
  }
  // JSON has no spelling for NaN or the infinities, so the writer puts null in their place and the
  // array stays readable.
  JsonWriter w;
  w.begin_array().value(std::nan("")).value(INFINITY).value(-INFINITY).end_array();
  EXPECT_EQ(w.text(), "[null,null,null]");
  // The plain text function does not make that replacement, so its result is valid JSON for finite
  // numbers only.
  EXPECT_EQ(json_f64_text(INFINITY), "inf");
}

TEST(JsonWriter, StringsEscapedLikeJson) {
  // The slash is written as it is, although the reader also accepts it escaped.
  EXPECT_EQ(json_quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(json_quote("\b\f\n\r\t"), R"("\b\f\n\r\t")");
  // The length is given because the first byte is a NUL, which would otherwise end the literal at
  // once. Control bytes without a short escape take the four-digit form with lower-case hex, and
  // 0x7F passes through unescaped.
  EXPECT_EQ(json_quote(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json_quote("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
  // Bytes that are not UTF-8 become U+FFFD so the output always is.
  EXPECT_EQ(json_quote("a\xFF"
                       "b\xED\xA0\x80"),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // The first two bytes begin a three-byte sequence that the newline cuts short. The newline must
  // not be swallowed as the missing third byte: it is still written as its own escape.
  EXPECT_EQ(json_quote("\xE2\x82\n"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\\n\"");  // one for each byte
  // Every escape reads back to the original text.
  std::string all;
  // Stops at 127 because a lone byte from 128 up is not UTF-8 and would come back as U+FFFD
  // instead of itself.
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(JsonValue::parse(json_quote(all))->as_string(), all);
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  // Both styles run through the same calls, so the two results may differ only in white space.
  // Members come out in call order, unlike those of a value tree, which are sorted. A container as
  // a value needs key() followed by its begin call, while member() writes key and value together.
  auto write = [](JsonStyle style) {
    JsonWriter w(style);
    w.begin_object();
    w.member("id", "Hrrr");
    w.member("hours", std::vector<int>{0, 6});
    w.key("empty_list").begin_array().end_array();
    w.key("empty_map").begin_object().end_object();
    w.key("nested")
        .begin_array()
        .begin_object()
        .member("x", 1.5)
        .member("y", std::optional<int>{})
        .end_object()
        .end_array();
    w.member("ok", true);
    w.end_object();
    return w.take();
  };
  // The empty optional still writes its key, with null as its value.
  EXPECT_EQ(write(JsonStyle::Compact),
            R"({"id":"Hrrr","hours":[0,6],"empty_list":[],"empty_map":{},"nested":[{"x":1.5,"y":null}],"ok":true})");
  // Each level indents by two blanks. Empty containers stay on one line as [] or {}, and no
  // newline follows the last brace.
  EXPECT_EQ(write(JsonStyle::Pretty),
            "{\n"
            "  \"id\": \"Hrrr\",\n"
            "  \"hours\": [\n"
            "    0,\n"
            "    6\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"x\": 1.5,\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}");
  // Here the members change places, "a" before "b", because the text goes through a value tree
  // first.
  EXPECT_EQ(JsonValue::parse(R"({"b":[],"a":{"c":[[]]}})")->to_pretty_string(),
            "{\n  \"a\": {\n    \"c\": [\n      []\n    ]\n  },\n  \"b\": []\n}");
  JsonWriter top(JsonStyle::Pretty);
  top.value(7);
  EXPECT_EQ(top.text(), "7");
}

TEST(JsonWriter, PathsMustBeUtf8) {
  // A path is a byte string that need not be UTF-8. Ordinary strings get U+FFFD for bad bytes, but
  // a path changed that way would name another file, so it is refused. The error has no position
  // because no JSON text was being read.
  JsonWriter w;
  EXPECT_TRUE(w.path("/tmp/caf\xC3\xA9"));
  auto bad = w.path("/tmp/\xFF");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(bad.error().has_position());
  // Value trees refuse the same paths with the same message.
  EXPECT_EQ(JsonValue::from_path("/tmp/caf\xC3\xA9")->as_string(), "/tmp/caf\xC3\xA9");
  // 0xC3 begins a two-byte character that never ends, whereas 0xFF above cannot occur in UTF-8 at
  // all.
  EXPECT_EQ(JsonValue::from_path("/tmp/\xC3").error().message(), "path contains invalid UTF-8 characters");
}

// Durations are 128-bit counts: the writer gives every digit, a tree holds 64 bits.
TEST(JsonWriter, WideCountsInFull) {
  // All bits set gives 2^128 - 1, the largest count. The 1 below is widened before its shift,
  // since shifting a 64-bit value by 64 is undefined.
  const unsigned __int128 big = ~static_cast<unsigned __int128>(0);
  const unsigned __int128 above = static_cast<unsigned __int128>(1) << 64;
  JsonWriter w;
  w.begin_array().value(static_cast<unsigned __int128>(0)).value(above).value(big).end_array();
  EXPECT_EQ(w.text(), "[0,18446744073709551616,340282366920938463463374607431768211455]");
  // 2^64 - 1 is the last count a tree takes and 2^64 the first it refuses. It is refused, not
  // rounded to a double, and the message carries no line or column.
  EXPECT_EQ(JsonValue::from_u128(above - 1)->as_uint(), 18446744073709551615u);
  auto refused = JsonValue::from_u128(above);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), JsonErrorKind::NumberOutOfRange);
  EXPECT_EQ(refused.error().message(), "number out of range");
}

// Error messages name the member a failed value belongs to from the containers open at the
// error's byte. Positions count bytes, so text in other scripts before the error does not carry
// the scan past it.
TEST(JsonOpenContainers, NameTheMemberAtAnErrorsByte) {
  struct Case {
    std::string text;               // "@" marks the error's byte and is not part of the JSON
    std::vector<std::string> keys;  // per open container: its key when in a value, "[i]" for arrays
  };
  // Closed containers leave no trace: in the row with "k" both the inner array and its object have
  // ended, so only index 2 of the outer array is left. An escaped key comes back decoded, and a
  // place between members gives an empty key.
  const Case cases[] = {
      {R"({"date":@5})", {"date"}},
      {R"({"name": "Zürich östlich", "date": 5@})", {"date"}},
      {"{\"a\": 1,\n \"b\": {\"c\": [1, @true]}}", {"b", "c", "[1]"}},
      {R"({"a\"b": @5})", {"a\"b"}},
      {R"({"a": 1, @})", {""}},
      {R"([1, {"k": [2, 3]}, @"x"])", {"[2]"}},
      {R"(@{"a": 1})", {}},
  };
  for (const Case& c : cases) {
    const std::size_t at = c.text.find('@');
    const std::string text = c.text.substr(0, at) + c.text.substr(at + 1);
    // The reader's position of that byte: its line and the bytes of the line before it.
    const std::size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    const std::size_t line = 1 + std::count(text.begin(), text.begin() + start, '\n');
    const JsonError error(JsonErrorKind::InvalidType, "x", line, at - start);
    ASSERT_EQ(json_error_offset(text, error), at) << c.text;
    std::vector<std::string> keys;
    for (const JsonOpenContainer& open : json_open_containers(text, at)) {
      // A key is taken only while its value is open. Between members the test puts an empty
      // string, whatever the container still holds.
      keys.push_back(open.object ? (open.in_value ? open.key : "") : "[" + std::to_string(open.index) + "]");
    }
    EXPECT_EQ(keys, c.keys) << c.text;
  }
  // A position past the text's end names its end.
  EXPECT_EQ(json_error_offset("{}", JsonError(JsonErrorKind::EofWhileParsingValue, "x", 3, 0)), 2u);
}

// The scan keeps the outermost kJsonNamedLevels containers and only counts those below, so a
// text of ten million open brackets (20 MB) is named within a MiB of memory beyond the text:
// past the nest, the member after it; inside it, the outer levels' keys and indexes.
TEST(JsonOpenContainers, KeepOnlyTheNamedLevelsHoweverDeepTheText) {
  constexpr std::size_t kDeep = 10'000'000;
  std::string text = R"({"zzz": )";
  const std::size_t nest = text.size();
  text.append(kDeep, '[');
  text.append(kDeep, ']');
  text += R"(, "width": "bad"})";
  // Eleven containers are open at the digit, three more than are kept. The 1 is the first in the
  // text, so find() lands on the innermost value.
  std::string keys = R"({"a": [{"b": {"c": [0, {"d": {"e": {"f": {"g": {"h": {"i": 1}}}}}}]}}]})";
  const std::size_t deepest = keys.find('1');
  auto names = [](const std::vector<JsonOpenContainer>& open) {
    std::vector<std::string> out;
    for (const JsonOpenContainer& c : open) out.push_back(c.object ? c.key : "[" + std::to_string(c.index) + "]");
    return out;
  };
  // Set only after both texts are built, so their memory is already taken and the scans have 1 MiB
  // to work in. One stored entry for each of ten million open brackets would go far beyond that.
  velmor::testing::AddressSpaceCap cap(std::uint64_t{1} << 20);
  // Starting three bytes before the end steps over the last brace and the closing quote, so the
  // search finds the quote that opens "bad".
  const auto after = json_open_containers(text, text.rfind('"', text.size() - 3));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].object && after[0].in_value);
  EXPECT_EQ(after[0].key, "width");
  // Members count from 0, so "width" is number 1, after "zzz".
  EXPECT_EQ(after[0].index, 1u);
  // Halfway into the opening brackets five million arrays are open. The eight kept are the object
  // and its seven outermost arrays, each at its first element.
  const auto inside = json_open_containers(text, nest + kDeep / 2);
  EXPECT_EQ(names(inside), std::vector<std::string>({"zzz", "[0]", "[0]", "[0]", "[0]", "[0]", "[0]", "[0]"}));
  EXPECT_EQ(inside.size(), kJsonNamedLevels);
  EXPECT_EQ(names(json_open_containers(keys, deepest)),
            std::vector<std::string>({"a", "[0]", "b", "c", "[1]", "d", "e", "f"}));
}

}  // namespace
}  // namespace velmor::core
