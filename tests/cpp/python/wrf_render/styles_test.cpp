// The style records of the projected-map specs: each reader on a table of texts, in object and
// array form, with the exact error texts and positions the caller sees.
#include "velmor/python/wrf_render/styles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor::python {
namespace {

// Runs one reader through core::json_parse_with and folds success and failure into a single
// string, so that a table row can hold either outcome. The value read is dropped; tests that need
// it call the parser themselves.
template <class Read>
std::string error_of(Read read, std::string_view text) {
  auto r = core::json_parse_with(text, read);
  return r ? std::string("<ok>") : r.error().message();
}

struct Case {
  std::string_view text;
  std::string_view message;  // "<ok>" when the text reads
};

// Works through the table with EXPECT, so a failing row does not hide the rows after it, and
// streams the text because the message alone would not tell which row failed.
template <class Read>
void expect_cases(Read read, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(error_of(read, c.text), c.message) << c.text;
}

TEST(StyleRecords, ColorForms) {
  // The keys come in no particular order and the unknown key "x" carries a nested value, which the
  // reader has to skip whole before it can find "g" behind it.
  auto c = core::json_parse_with(R"({"a": 128, "b": 3, "x": [1, {"y": 2}], "g": 2, "r": 1})", read_color);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (Color{1, 2, 3, 128}));
  // The word packs red in the lowest byte and alpha in the highest: r=1, g=2, b=3, a=128 gives
  // 0x80, 0x03, 0x02, 0x01 from the top down.
  EXPECT_EQ(c->word(), 0x80030201u);
  EXPECT_EQ((Color{0, 0, 0, 255}.word()), 0xFF000000u);
  // Columns count from 1. A bad number is reported at its last character, so 256 ends at column
  // 10, and a short array at its closing bracket. A fifth element counts as trailing characters
  // and is reported where it starts. A repeated key is caught at its own closing quote, before its
  // second value is read.
  expect_cases(read_color,
               {
                   {"[0, 0, 255, 255]", "<ok>"},
                   {"[0, 0, 256, 255]", "invalid value: integer `256`, expected u8 at line 1 column 10"},
                   {"[0, -1, 0, 255]", "invalid value: integer `-1`, expected u8 at line 1 column 6"},
                   {"[0, 1.5, 0, 255]", "invalid type: floating point `1.5`, expected u8 at line 1 column 7"},
                   {"[0, 0, 0]", "invalid length 3, expected struct Color with 4 elements at line 1 column 9"},
                   {"[0, 0, 0, 0, 0]", "trailing characters at line 1 column 14"},
                   {R"({"r": 1, "g": 2, "b": 3})", "missing field `a` at line 1 column 24"},
                   {R"({"g": 2, "b": 3, "a": 4})", "missing field `r` at line 1 column 24"},
                   {R"({"r": 1, "r": 2, "g": 2, "b": 3, "a": 4})", "duplicate field `r` at line 1 column 12"},
                   {"\"red\"", "invalid type: string \"red\", expected struct Color at line 1 column 5"},
               });
}

TEST(StyleRecords, LinePatternNames) {
  // A name without data may also be written as an object with that name as its key, and then its
  // value must be null. The table below shows 1 refused in that place.
  auto dashed = core::json_parse_with(R"({"Dashed": null})", read_line_pattern);
  ASSERT_TRUE(dashed) << dashed.error().message();
  EXPECT_EQ(*dashed, LinePattern::Dashed);
  // Names match case for case, so "solid" is unknown. A bare null is an error here, although the
  // contour and wind barb readers take it as "no style".
  expect_cases(read_line_pattern,
               {
                   {"\"Solid\"", "<ok>"},
                   {"\"solid\"", "unknown variant `solid`, expected `Solid` or `Dashed` at line 1 column 7"},
                   {"\"Dotted\"", "unknown variant `Dotted`, expected `Solid` or `Dashed` at line 1 column 8"},
                   {R"({"Dashed": 1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
                   {"null", "expected value at line 1 column 1"},
               });
}

TEST(StyleRecords, ContourStyleForms) {
  // Only the first four elements are required. An array that stops there leaves the pattern Solid
  // and both major fields empty.
  auto blue = core::json_parse_with("[[0, 0, 255, 255], 2, true, false]", read_contour_style);
  ASSERT_TRUE(blue) << blue.error().message();
  ASSERT_TRUE(blue->has_value());
  // Two layers are unwrapped: the parse result, then the optional style inside it. That is why
  // has_value is asserted separately above.
  const ContourStyle& s = **blue;
  EXPECT_EQ(s.color, (Color{0, 0, 255, 255}));
  EXPECT_EQ(s.width, 2u);
  EXPECT_TRUE(s.labels);
  EXPECT_FALSE(s.show_extrema);
  EXPECT_EQ(s.pattern, LinePattern::Solid);
  EXPECT_FALSE(s.major_every.has_value());
  EXPECT_FALSE(s.major_width.has_value());

  // Every field is given, in an order unlike that of the array form, with an unknown nested key at
  // the end that must not disturb them.
  auto full = core::json_parse_with(
      R"({"major_width": 3, "pattern": "Dashed", "major_every": 4, "show_extrema": true, "labels": false,
          "width": 1, "color": {"r": 1, "g": 2, "b": 3, "a": 4}, "other": {"deep": [[[]]]}})",
      read_contour_style);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ((*full)->pattern, LinePattern::Dashed);
  EXPECT_EQ((*full)->major_every, 4u);
  EXPECT_EQ((*full)->major_width, 3u);

  // Null is a successful read of an empty optional, so the outer check passes while the inner
  // value is absent.
  auto none = core::json_parse_with("null", read_contour_style);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  expect_cases(
      read_contour_style,
      {
          {"[[0, 0, 0, 255], 1, true, true, \"Dashed\", null, null]", "<ok>"},
          {R"({"color": [0, 0, 0, 255], "width": 1, "labels": true})",
           "missing field `show_extrema` at line 1 column 53"},
          {R"({"width": 1})", "missing field `color` at line 1 column 12"},
          {"[[0, 0, 0, 255], 1, true]",
           "invalid length 3, expected struct ContourStyle with 7 elements at line 1 column 25"},
          {R"({"color": [0, 0, 0, 255], "width": 1, "labels": true, "show_extrema": false,
                       "pattern": "dashed"})",
           "unknown variant `dashed`, expected `Solid` or `Dashed` at line 2 column 42"},
          {R"({"color": [0, 0, 0, 255], "width": -2, "labels": true, "show_extrema": false})",
           "invalid value: integer `-2`, expected u32 at line 1 column 37"},
          {R"({"color": [0, 0, 0, 255], "width": 1, "labels": 1, "show_extrema": false})",
           "invalid type: integer `1`, expected a boolean at line 1 column 49"},
          {R"({"color": [0, 0, 0, 255], "width": 1, "labels": true, "show_extrema": false,
                       "major_every": -1})",
           "invalid value: integer `-1`, expected usize at line 2 column 40"},
          {R"({"color": [0, 0, 0, 255], "width": 1, "width": 2})", "duplicate field `width` at line 1 column 45"},
          {"[[0, 0, 0, 255], 1, true, true, \"Solid\", 1, 2, 3]", "trailing characters at line 1 column 48"},
      });
}

TEST(StyleRecords, WindBarbStyleForms) {
  // The array order is stride_x, stride_y, color, width, length_px. The stride of 0 is kept as
  // read, and the integer 24 is accepted for the floating-point length.
  auto s = core::json_parse_with(R"([0, 3, [10, 20, 30, 255], 1, 24])", read_wind_barb_style);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->stride_x, 0u);  // the layer raises it to 1
  EXPECT_EQ((*s)->stride_y, 3u);
  EXPECT_EQ((*s)->color, (Color{10, 20, 30, 255}));
  EXPECT_EQ((*s)->length_px, 24.0);

  // No field is optional here, so four elements are already too few. With only "stride_y" given,
  // the error names stride_x because the declared order decides, not the text. The strides refuse
  // both a sign and a fraction.
  expect_cases(
      read_wind_barb_style,
      {
          {"null", "<ok>"},
          {R"({"length_px": 20.5, "width": 2, "color": [0, 0, 0, 255], "stride_y": 4, "stride_x": 4})", "<ok>"},
          {R"({"stride_x": 4, "stride_y": 4, "color": [0, 0, 0, 255], "width": 2})",
           "missing field `length_px` at line 1 column 67"},
          {R"({"stride_y": 4})", "missing field `stride_x` at line 1 column 15"},
          {"[4, 4, [0, 0, 0, 255], 2]",
           "invalid length 4, expected struct WindBarbStyle with 5 elements at line 1 column 25"},
          {R"([4, 4, [0, 0, 0, 255], 2, "long"])", "invalid type: string \"long\", expected f64 at line 1 column 32"},
          {"[-4, 4, [0, 0, 0, 255], 2, 20]", "invalid value: integer `-4`, expected usize at line 1 column 3"},
          {"[4.5, 4, [0, 0, 0, 255], 2, 20]", "invalid type: floating point `4.5`, expected usize at line 1 column 4"},
      });
}

// The writer adds a key and its value to an object that is already open, so the caller has to
// begin and end that object around it. The channels come out in r, g, b, a order, and the text
// ends without a newline.
TEST(StyleRecords, ColorEntryWriter) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  write_color_field(w, Color{255, 0, 16, 200});
  w.end_object();
  EXPECT_EQ(w.take(), "{\n  \"color\": {\n    \"r\": 255,\n    \"g\": 0,\n    \"b\": 16,\n    \"a\": 200\n  }\n}");
}

}  // namespace
}  // namespace velmor::python
