// The colour scale reader and writer: the kind anywhere, field errors at the scale's end, the
// positional form's length errors, the name-list and colour forms, and the written form.
#include "velmor/python/wrf_render/scale_spec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::python {
namespace {

// Runs read_scale_spec as the reader of a whole text, so the line and column in an error count
// from the start of that text.
core::JsonResult<ScaleSpec> parse(std::string_view text) {
  return core::json_parse_with(text, [](core::JsonReader& r) { return read_scale_spec(r); });
}

// The position stays in the message, because where an error is reported is part of what the
// refusals check.
std::string error_of(std::string_view text) {
  auto s = parse(text);
  return s ? std::string("ok") : s.error().message();
}

TEST(ScaleSpec, ReadsBothVariantsWithTheKindAnywhere) {
  // The value that all five texts must give. Four of them name neither extend nor mask_below, so
  // it also fixes the defaults: Both, and no mask.
  const PaletteScale cape{PaletteName::Cape, {0.0, 500.0, 1000.0}, render::Extend::Both, std::nullopt};
  // The kind may stand first, in the middle or last, so the fields have to be held until it is
  // known. A palette may be a name or a one-key map with null or an empty map. "colors" is no
  // palette field, and its 5 is skipped without a type check.
  for (std::string_view text :
       {R"({"kind": "palette", "palette": "cape", "levels": [0, 500, 1000]})",
        R"({"palette": "cape", "levels": [0, 500, 1000], "kind": "palette"})",
        R"({"palette": {"cape": null}, "kind": "palette", "levels": [0, 500, 1000.0]})",
        R"({"palette": {"cape": {}}, "colors": 5, "levels": [0, 500, 1000], "kind": "palette"})",
        R"(["palette", "cape", [0, 500, 1000], "Both", null])"}) {
    auto s = parse(text);
    ASSERT_TRUE(s) << text << ": " << s.error().message();
    // Comparing as ScaleSpec checks the variant as well as its fields.
    EXPECT_EQ(*s, ScaleSpec(cape)) << text;
  }
  // Levels keep their falling order, one colour is positional and the other has named channels,
  // and the unknown "x" is skipped.
  auto d = parse(R"({"kind": "discrete", "levels": [3, 1], "extend": {"Max": null}, "mask_below": 2.5,
                     "colors": [[255, 0, 0, 255], {"r": 0, "g": 0, "b": 255, "a": 128, "x": 1}]})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(*d, ScaleSpec(DiscreteScale{{3.0, 1.0}, {{255, 0, 0, 255}, {0, 0, 255, 128}}, render::Extend::Max, 2.5}));
  // In the positional form the mask is the fourth value after the kind; the integer 7 is read as a
  // double.
  EXPECT_EQ(std::get<PaletteScale>(*parse(R"(["palette", "srh", [], "Min", 7])")).mask_below, 7.0);
  EXPECT_EQ(std::get<PaletteScale>(*parse(R"(["palette", "shaded_overlay", [], "Min", 7])")).palette,
            PaletteName::ShadedOverlay);
}

TEST(ScaleSpec, Refusals) {
  struct Case {
    std::string_view text, message;
  };
  // Errors about the kind are reported where they are met: in `{"kind": "Palette"}` column 18 is
  // the closing quote of the value. Field errors wait for the end of the scale: in the "both" case
  // column 52 is the closing brace, and the space after it does not count. That text also lacks a
  // palette, yet the bad extend is what gets reported. Positional lengths leave out the kind, so
  // `["palette", "cape"]` has length 1.
  const Case cases[] = {
      {R"("cape")", "invalid type: string \"cape\", expected internally tagged enum ScaleSpec at line 1 column 6"},
      {"null", "invalid type: null, expected internally tagged enum ScaleSpec at line 1 column 4"},
      {R"({"kind": "Palette"})", "unknown variant `Palette`, expected `palette` or `discrete` at line 1 column 18"},
      {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
      {R"({"kind": "palette", "kind": "palette"})", "duplicate field `kind` at line 1 column 27"},
      {R"({"palette": "cape", "levels": []})", "missing field `kind` at line 1 column 33"},
      {"[]", "missing field `kind` at line 1 column 2"},
      // Field errors: at the end of the whole scale.
      {R"({"kind": "palette", "levels": [1], "extend": "both"} )",
       "unknown variant `both`, expected one of `Neither`, `Min`, `Max`, `Both` at line 1 column 52"},
      {R"({"kind": "palette", "palette": {"cape": 1}, "levels": []})",
       "invalid type: integer `1`, expected unit at line 1 column 57"},
      {R"({"kind": "palette", "palette": {}, "levels": []})",
       "invalid value: map, expected map with a single key at line 1 column 48"},
      {R"({"kind": "palette", "palette": 3, "levels": []})",
       "invalid type: integer `3`, expected string or map at line 1 column 47"},
      {R"({"kind": "palette", "palette": "capes", "levels": []})",
       "unknown variant `capes`, expected one of `cape`, `three_cape`, `ehi`, `srh`, `stp`, `lapse_rate`, `uh`, "
       "`ml_metric`, `reflectivity`, `winds`, `temperature`, `dewpoint`, `rh`, `rel_vort`, `sim_ir`, "
       "`geopot_anomaly`, `precip`, `shaded_overlay` at line 1 column 53"},
      {R"({"kind": "palette", "levels": [1], "levels": [2], "palette": "cape"})",
       "duplicate field `levels` at line 1 column 68"},
      {R"({"kind": "palette", "levels": [1]})", "missing field `palette` at line 1 column 34"},
      {R"({"kind": "discrete", "colors": []})", "missing field `levels` at line 1 column 34"},
      {R"({"kind": "discrete", "levels": []})", "missing field `colors` at line 1 column 34"},
      {R"({"kind": "palette", "palette": "cape", "levels": 1})",
       "invalid type: integer `1`, expected a sequence at line 1 column 51"},
      {R"({"kind": "palette", "palette": "cape", "levels": ["1"]})",
       "invalid type: string \"1\", expected f64 at line 1 column 55"},
      {R"({"kind": "palette", "palette": "cape", "levels": [], "mask_below": "5"})",
       "invalid type: string \"5\", expected f64 at line 1 column 71"},
      {R"({"kind": "discrete", "levels": [], "colors": [[255, 0, 0]]})",
       "invalid length 3, expected struct Color with 4 elements at line 1 column 59"},
      {R"({"kind": "discrete", "levels": [], "colors": [[1, 2, 3, 4, 5]]})",
       "invalid length 5, expected 4 elements in sequence at line 1 column 63"},
      {R"({"kind": "discrete", "levels": [], "colors": [[256, 0, 0, 0]]})",
       "invalid value: integer `256`, expected u8 at line 1 column 62"},
      {R"({"kind": "discrete", "levels": [], "colors": [{"r": 0, "g": 0, "b": 0}]})",
       "missing field `a` at line 1 column 72"},
      {R"({"kind": "discrete", "levels": [], "colors": [{"r": 0, "r": 0}]})",
       "duplicate field `r` at line 1 column 64"},
      {R"({"kind": "discrete", "levels": [], "colors": ["red"]})",
       "invalid type: string \"red\", expected struct Color at line 1 column 53"},
      {R"({"kind": "discrete", "levels": [], "colors": [[1.5, 0, 0, 0]]})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 62"},
      // The positional form's lengths: 0, 1, then 3 for two or three, and a sequence past four.
      {R"(["palette"])",
       "invalid length 0, expected struct variant ScaleSpec::Palette with 4 elements at line 1 column 11"},
      {R"(["palette", "cape"])",
       "invalid length 1, expected struct variant ScaleSpec::Palette with 4 elements at line 1 column 19"},
      {R"(["palette", "cape", [0, 1]])",
       "invalid length 3, expected struct variant ScaleSpec::Palette with 4 elements at line 1 column 27"},
      {R"(["discrete", [0, 1], [], "Max"])",
       "invalid length 3, expected struct variant ScaleSpec::Discrete with 4 elements at line 1 column 31"},
      {R"(["palette", "cape", [0], "Max", null, 1])",
       "invalid length 5, expected 4 elements in sequence at line 1 column 40"},
  };
  // The match is exact, so a change of spacing in a text can move the expected column.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(ScaleSpec, WrittenScalesReadBackEqual) {
  // Both variants, with and without a mask, and a discrete scale with empty lists, which has to
  // survive the round trip too.
  const ScaleSpec scales[] = {
      PaletteScale{PaletteName::GeopotAnomaly, {-2.5, 0.0, 1e-7}, render::Extend::Neither, std::nullopt},
      DiscreteScale{{1.0, 2.0}, {{1, 2, 3, 4}}, render::Extend::Min, -3.0},
      DiscreteScale{{}, {}, render::Extend::Both, std::nullopt},
  };
  for (const ScaleSpec& s : scales) {
    // Each scale gets its own writer, so a text holds one scale and nothing from the pass before.
    core::JsonWriter w(core::JsonStyle::Pretty);
    write_scale_spec(w, s);
    const std::string text = w.take();
    auto back = parse(text);
    ASSERT_TRUE(back) << text << back.error().message();
    // Equality is exact for doubles as well, so the written digits of 1e-7 must read back to the
    // same value.
    EXPECT_EQ(*back, s) << text;
  }
  core::JsonWriter w(core::JsonStyle::Pretty);
  write_scale_spec(w, scales[0]);
  // Pins the written layout, which a round trip alone would not notice: two spaces of indent, one
  // level to a line, 0.0 with its decimal part, and 1e-7 in exponent form. An absent mask is
  // written as null and not left out, and the kind comes first.
  EXPECT_EQ(w.take(),
            "{\n  \"kind\": \"palette\",\n  \"palette\": \"geopot_anomaly\",\n  \"levels\": [\n    -2.5,\n    0.0,\n"
            "    1e-7\n  ],\n  \"extend\": \"Neither\",\n  \"mask_below\": null\n}");
}

}  // namespace
}  // namespace velmor::python
