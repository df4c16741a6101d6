// The render spec of the projected map functions: its 19 fields in both forms, the layer
// records, and the reader's messages, including the expectation texts of every spec record.
#include "velmor/python/wrf_render/render_spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "velmor/python/wrf_render/cross_section.hpp"

namespace velmor::python {
namespace {

// The five required fields as object members without the braces, so that object() can append more
// members before it closes the text.
constexpr std::string_view kRequired =
    R"("output_path": "o.png", "product_key": "t2", "field_units": "K",
       "scale": {"kind": "palette", "palette": "temperature", "levels": [1, 2], "extend": "Both"},
       "projection": {"map_proj": 6})";
// The same five values in positional order, without the brackets, so that a test can append
// optional values or cut the list short.
constexpr std::string_view kRequiredArray =
    R"("o.png", "t2", "K", {"kind": "palette", "palette": "temperature", "levels": [1, 2], "extend": "Both"},
       {"map_proj": 6})";

// Extra members go after the required ones. A test of an optional field therefore reaches it with
// a spec that is otherwise complete, and no missing-field error hides the one it looks for.
std::string object(std::string_view extra = "") {
  std::string s = "{" + std::string(kRequired);
  if (!extra.empty()) s += ", " + std::string(extra);
  return s + "}";
}

// The last " at line " is the cut, so the same words earlier in a message would survive. A message
// without a position comes back whole, because substr then runs to the end. "<ok>" keeps an
// accepted text apart from a refusal.
std::string error_of(std::string_view text) {
  auto r = parse_render_spec(text);
  if (r) return "<ok>";
  std::string m = r.error().message();
  return m.substr(0, m.rfind(" at line "));  // the message without its position
}

// A refused text fails the test and yields a default spec, so the caller does not read an empty
// result. The error text is evaluated only when the check fails, when there is an error to read.
RenderSpec spec_of(std::string_view text) {
  auto r = parse_render_spec(text);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : RenderSpec{};
}

TEST(RenderSpec, RequiredFieldsAloneLeaveEveryOptionalFieldAbsent) {
  // The 14 optional fields, which with the 5 required ones make 19.
  const std::string nulls = R"("width": null, "height": null, "colorbar": null, "tick_step": null, "title": null,
      "subtitle_left": null, "subtitle_center": null, "subtitle_right": null, "visual_mode": null,
      "basemap_style": null, "domain_frame": null, "contour": null, "overlay": null, "wind_barbs": null)";
  // Three ways to leave a field out must give the same spec: not named, named with null, and an
  // array that ends after the required values.
  for (const std::string& text : {object(), object(nulls), "[" + std::string(kRequiredArray) + "]"}) {
    const RenderSpec s = spec_of(text);
    EXPECT_EQ(s.output_path, "o.png");
    EXPECT_EQ(s.product_key, "t2");
    EXPECT_EQ(s.field_units, "K");
    EXPECT_EQ(s.surface.projection.map_proj, 6);
    const ProjectedSurfaceSpec& f = s.surface;
    // An optional in a condition tells whether it holds a value, not what the value is: a colorbar
    // set to false would count as present here.
    EXPECT_FALSE(f.width || f.height || f.colorbar || f.tick_step || f.title || f.subtitle_left || f.subtitle_center ||
                 f.subtitle_right || f.visual_mode || f.basemap_style || f.domain_frame);
    EXPECT_FALSE(s.contour || s.overlay || s.wind_barbs);
  }
}

TEST(RenderSpec, AllNineteenFieldsInBothForms) {
  // The 14 optional values in positional order, from width to wind_barbs.
  const std::string rest =
      R"(800, 600, false, 5, "T", "L", "C", "R", "severe_diagnostic", "white", false, {"levels": [0, 10, 20]},
         {"scale": {"kind": "discrete", "levels": [0, 1], "colors": [[1, 2, 3, 4]], "extend": "Neither"}},
         [4, 6, [0, 0, 0, 255], 2, 18.5])";
  const RenderSpec a = spec_of("[" + std::string(kRequiredArray) + ", " + rest + "]");
  // The members come in the reverse of the positional order, so the result cannot depend on it.
  // Enum values are written as a one-key map with null, where the array uses the plain name.
  // "Width" differs in case from the real field and is skipped like "extra", nested value
  // included.
  const RenderSpec b = spec_of(object(
      R"("wind_barbs": {"stride_x": 4, "stride_y": 6, "color": [0, 0, 0, 255], "width": 2, "length_px": 18.5},
         "overlay": {"scale": {"kind": "discrete", "levels": [0, 1], "colors": [[1, 2, 3, 4]], "extend": "Neither"}},
         "contour": {"levels": [0, 10, 20]}, "domain_frame": false, "basemap_style": {"white": null},
         "visual_mode": {"severe_diagnostic": null}, "subtitle_right": "R", "subtitle_center": "C",
         "subtitle_left": "L", "title": "T", "tick_step": 5, "colorbar": false, "height": 600, "width": 800,
         "Width": "skipped", "extra": [1, {"x": null}])"));
  for (const RenderSpec* s : {&a, &b}) {
    EXPECT_EQ(s->surface.width, 800u);
    EXPECT_EQ(s->surface.height, 600u);
    // An absent optional does not equal false, so this also proves that the value was read.
    EXPECT_EQ(s->surface.colorbar, false);
    EXPECT_EQ(s->surface.tick_step, 5.0);
    EXPECT_EQ(s->surface.title, "T");
    EXPECT_EQ(s->surface.subtitle_right, "R");
    EXPECT_EQ(s->surface.visual_mode, render::VisualMode::SevereDiagnostic);
    EXPECT_EQ(s->surface.basemap_style, BasemapStyle::White);
    EXPECT_EQ(s->surface.domain_frame, false);
    ASSERT_TRUE(s->contour);
    EXPECT_EQ(s->contour->levels, (std::vector<double>{0, 10, 20}));
    // Style was left out of the contour record and stays absent, so the layer builder can still
    // tell it from a given one.
    EXPECT_FALSE(s->contour->style);
    ASSERT_TRUE(s->overlay);
    EXPECT_FALSE(s->overlay->visual_mode);
    EXPECT_TRUE(std::holds_alternative<DiscreteScale>(s->overlay->scale));
    ASSERT_TRUE(s->wind_barbs);
    EXPECT_EQ(s->wind_barbs->stride_y, 6u);
    EXPECT_EQ(s->wind_barbs->length_px, 18.5);
  }
  // A null holds an optional place, so a later field can follow an absent one.
  const RenderSpec c = spec_of("[" + std::string(kRequiredArray) + R"(, null, 300])");
  // Five required values, then null for width and 300 for height; the other twelve are simply not
  // there.
  EXPECT_FALSE(c.surface.width);
  EXPECT_EQ(c.surface.height, 300u);
}

TEST(RenderSpec, ReaderMessages) {
  const std::string req(kRequiredArray);
  // Cutting req at its last comma drops the projection and leaves 4 elements. Fourteen nulls fill
  // the optional places, so the 1 after them is a twentieth element and counts as trailing
  // characters. A field given twice is refused even if the first value was null. 1.1e3 is reported
  // as `1100.0`, so messages show the parsed number and not its spelling.
  const struct {
    // Owned strings, because many texts are joined from temporaries that are gone once the table
    // is built.
    std::string text;
    std::string message;
  } cases[] = {
      {"{}", "missing field `output_path`"},
      {R"({"output_path": "o", "product_key": "p"})", "missing field `field_units`"},
      {"[" + req.substr(0, req.rfind(',')) + "]", "invalid length 4, expected struct RenderSpec with 19 elements"},
      {"[" + req + ", null, null, null, null, null, null, null, null, null, null, null, null, null, null, 1]",
       "trailing characters"},
      {"null", "invalid type: null, expected struct RenderSpec"},
      {R"("abc")", "invalid type: string \"abc\", expected struct RenderSpec"},
      {object(R"("title": null, "title": "x")"), "duplicate field `title`"},
      {object(R"("width": 1100.0)"), "invalid type: floating point `1100.0`, expected u32"},
      {object(R"("width": 1.1e3)"), "invalid type: floating point `1100.0`, expected u32"},
      {object(R"("width": -1)"), "invalid value: integer `-1`, expected u32"},
      {object(R"("width": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {object(R"("colorbar": 1)"), "invalid type: integer `1`, expected a boolean"},
      {object(R"("title": 5)"), "invalid type: integer `5`, expected a string"},
      {object(R"("visual_mode": "Severe_diagnostic")"),
       "unknown variant `Severe_diagnostic`, expected one of `filled_meteorology`, `upper_air_analysis`, "
       "`overlay_analysis`, `severe_diagnostic`, `panel_member`, `comparison_panel`"},
      {object(R"("visual_mode": "filled_meteorolo")"),
       "unknown variant `filled_meteorolo`, expected one of `filled_meteorology`, `upper_air_analysis`, "
       "`overlay_analysis`, `severe_diagnostic`, `panel_member`, `comparison_panel`"},
      {object(R"("visual_mode": 3)"), "expected value"},
      {"{" + std::string(kRequired) + R"(, "Width": [1, )", "EOF while parsing a value"},
      {object(R"("contour": {"style": null})"), "missing field `levels`"},
      {object(R"("contour": {"levels": 5})"), "invalid type: integer `5`, expected a sequence"},
      {object(R"("contour": [])"), "invalid length 0, expected struct ContourSpec with 2 elements"},
      {object(R"("contour": 5)"), "invalid type: integer `5`, expected struct ContourSpec"},
      {object(R"("contour": nul)"), "expected ident"},
      {object(R"("overlay": {"visual_mode": "overlay_analysis"})"), "missing field `scale`"},
      {object(R"("overlay": [])"), "invalid length 0, expected struct OverlaySpec with 2 elements"},
      {object(R"("overlay": "x")"), "invalid type: string \"x\", expected struct OverlaySpec"},
      {object() + " x", "trailing characters"},
      {"[" + req + ",]", "trailing comma"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
  // 4294967295 is 2^32 - 1, the largest u32; the table above refuses the next integer.
  EXPECT_EQ(spec_of(object(R"("width": 4294967295)")).surface.width, 4294967295u);
  EXPECT_EQ(spec_of(object(R"("title": "")")).surface.title, "");
  EXPECT_TRUE(spec_of(object(R"("title": "")")).surface.has_title());
  // The inner array is the positional contour with its style left off. Falling and repeated levels
  // pass, so the reader neither sorts nor checks them.
  const RenderSpec desc = spec_of(object(R"("contour": [[30, 20, 20]], "overlay": null)"));
  EXPECT_EQ(desc.contour->levels, (std::vector<double>{30, 20, 20}));
  // An empty level list is accepted, while a missing one is an error.
  EXPECT_EQ(spec_of(object(R"("contour": {"levels": []})")).contour->levels.size(), 0u);
  // The whole message keeps the reader's position.
  auto r = parse_render_spec("{}");
  ASSERT_FALSE(r);
  // render_spec_error_text puts its prefix before the reader's message. Column 2 is the closing
  // brace, where the reader learns that the field is missing.
  EXPECT_EQ(render_spec_error_text(r.error()),
            "Invalid projected map render spec: missing field `output_path` at line 1 column 2");
}

// The expectation and length texts every spec record of these functions names itself by.
TEST(RenderSpec, ExpectationTextsOfTheSpecRecords) {
  // Unlike error_of, this keeps the position at the end of the message, which is why the checks
  // below compare beginnings.
  auto surface = [](std::string_view t) {
    auto r = parse_projected_surface_spec(t);
    return r ? std::string("<ok>") : r.error().message();
  };
  // Puts the value under an optional key of a complete spec. It does not suit projection, which
  // object() already contains.
  auto nested = [](std::string_view key, std::string_view value) {
    return error_of(object(std::string("\"") + std::string(key) + "\": " + std::string(value)));
  };
  // substr stops at the end of a shorter message, so that case compares unequal and does not
  // throw.
  auto starts = [](const std::string& message, std::string_view want) {
    return message.substr(0, want.size()) == want;
  };
  EXPECT_TRUE(starts(surface("5"), "invalid type: integer `5`, expected struct ProjectedSurfaceSpec"));
  // The surface record has the projection and 11 optional fields, 12 in all. The other 7 of the 19
  // belong to the spec around it.
  EXPECT_TRUE(starts(surface("[]"), "invalid length 0, expected struct ProjectedSurfaceSpec with 12 elements"));
  // Projection is the fifth required value, so the array is written out here. The empty levels are
  // valid and let the reader get as far as the 5.
  EXPECT_TRUE(starts(error_of(R"(["o", "t2", "K", {"kind": "palette", "palette": "temperature", "levels": [],
       "extend": "Both"}, 5])"),
                     "invalid type: integer `5`, expected struct ProjectionSpec"));
  EXPECT_TRUE(starts(error_of(R"(["o", "t2", "K", {"kind": "palette", "palette": "temperature", "levels": [],
       "extend": "Both"}, []])"),
                     "invalid length 0, expected struct ProjectionSpec with 6 elements"));
  EXPECT_TRUE(starts(nested("wind_barbs", "5"), "invalid type: integer `5`, expected struct WindBarbStyle"));
  EXPECT_TRUE(starts(nested("wind_barbs", "[]"), "invalid length 0, expected struct WindBarbStyle with 5 elements"));
  EXPECT_TRUE(starts(nested("contour", R"({"levels": [], "style": 5})"),
                     "invalid type: integer `5`, expected struct ContourStyle"));
  EXPECT_TRUE(starts(nested("contour", R"({"levels": [], "style": []})"),
                     "invalid length 0, expected struct ContourStyle with 7 elements"));
  // A colour is the first element of a positional style, so the 5 is read as a colour; the doubled
  // brackets below give an empty colour instead.
  EXPECT_TRUE(
      starts(nested("contour", R"({"levels": [], "style": [5]})"), "invalid type: integer `5`, expected struct Color"));
  EXPECT_TRUE(starts(nested("contour", R"({"levels": [], "style": [[]]})"),
                     "invalid length 0, expected struct Color with 4 elements"));
  auto projection = parse_projection_spec_text("[]");
  ASSERT_FALSE(projection);
  // This parser returns its error as a plain string, and the text is searched because the
  // expectation need not stand at its start.
  EXPECT_NE(projection.error().find("struct ProjectionSpecHolder with 1 element"), std::string::npos)
      << projection.error();
  auto cross = parse_cross_section_request("5");
  ASSERT_FALSE(cross);
  EXPECT_NE(cross.error().find("expected struct CrossSectionRequestSpec"), std::string::npos) << cross.error();
}

}  // namespace
}  // namespace velmor::python
