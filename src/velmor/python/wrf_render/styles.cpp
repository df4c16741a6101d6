/*
 * Turns JSON into small style records and writes colours back out. Each record reader owns one
 * static field table, built on its first call and reused by later ones; the contour and barb
 * tables hand their nested colour to read_color and use the optional read, so null becomes an
 * empty result. The order of the entries in a table is the order of the array form, so moving an
 * entry changes which inputs are understood.
 */
#include "velmor/python/wrf_render/styles.hpp"

#include <string_view>

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::json_field;
using core::json_usize;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;

namespace {

// Indexed by LinePattern: read_line_pattern casts the position found here, so "Dashed" at 1
// becomes LinePattern::Dashed. Keep both orders equal.
constexpr std::string_view kPatternNames[] = {"Solid", "Dashed"};

JsonResult<void> read_usize(JsonReader& r, std::uint64_t& out) { return core::json_read(r, out, json_usize); }

JsonResult<void> read_optional_usize(JsonReader& r, std::optional<std::uint64_t>& out) {
  return core::json_read(r, out, json_usize);
}

}  // namespace

JsonResult<Color> read_color(JsonReader& r) {
  // Alpha is not marked defaulted, so a colour must give all four channels even though Color
  // itself starts at a = 255.
  static const JsonRecord<Color> rec("Color", {
                                                  json_field("r", &Color::r),
                                                  json_field("g", &Color::g),
                                                  json_field("b", &Color::b),
                                                  json_field("a", &Color::a),
                                              });
  return rec.read(r);
}

JsonResult<LinePattern> read_line_pattern(JsonReader& r) {
  // The 2 is the length of kPatternNames and must grow with it.
  auto i = r.read_variant(kPatternNames, 2);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<LinePattern>(*i);
}

JsonResult<std::optional<ContourStyle>> read_contour_style(JsonReader& r) {
  using S = ContourStyle;
  // The defaulted entries come last, which lets the array form stop after show_extrema.
  static const JsonRecord<S> rec("ContourStyle",
                                 {
                                     json_field("color", &S::color, read_color),
                                     json_field("width", &S::width),
                                     json_field("labels", &S::labels),
                                     json_field("show_extrema", &S::show_extrema),
                                     json_field("pattern", &S::pattern, read_line_pattern).defaulted(),
                                     json_field("major_every", &S::major_every, read_optional_usize).defaulted(),
                                     json_field("major_width", &S::major_width).defaulted(),
                                 });
  return rec.read_optional(r);
}

JsonResult<std::optional<WindBarbStyle>> read_wind_barb_style(JsonReader& r) {
  using S = WindBarbStyle;
  static const JsonRecord<S> rec("WindBarbStyle", {
                                                      json_field("stride_x", &S::stride_x, read_usize),
                                                      json_field("stride_y", &S::stride_y, read_usize),
                                                      json_field("color", &S::color, read_color),
                                                      json_field("width", &S::width),
                                                      json_field("length_px", &S::length_px),
                                                  });
  return rec.read_optional(r);
}

// Writes a key, so the writer must be inside an open object. The colour goes out in object form
// even if it was read as an array.
void write_color_field(core::JsonWriter& w, const Color& c) {
  w.key("color").begin_object();
  w.member("r", c.r).member("g", c.g).member("b", c.b).member("a", c.a);
  w.end_object();
}

}  // namespace velmor::python
