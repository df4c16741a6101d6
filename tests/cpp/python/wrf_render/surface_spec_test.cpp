// The map-surface spec of the geometry and overlay functions: its defaults, both forms, the
// two name lists read with it, and the exact reader errors with their positions.
#include "velmor/python/wrf_render/surface_spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor::python {
namespace {

// Gives the message of a failed parse, or "<ok>", so that good and bad texts can be compared in
// the same way.
std::string error_of(std::string_view text) {
  auto r = parse_projected_surface_spec(text);
  return r ? std::string("<ok>") : r.error().message();
}

// Returns the spec itself for tests that look at values. ASSERT cannot be used in a function that
// returns a value, so a failed parse is recorded with EXPECT and a default spec is handed back
// instead of dereferencing the error.
ProjectedSurfaceSpec spec_of(std::string_view text) {
  auto r = parse_projected_surface_spec(text);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : ProjectedSurfaceSpec{};
}

// The projection is the only required field. The accessors ending in or_default supply values such
// as 1100 by 850 without storing them, so an absent field can still be told apart from one that
// was given.
TEST(ProjectedSurfaceSpec, ProjectionAloneIsComplete) {
  const ProjectedSurfaceSpec s = spec_of(R"({"projection": {"map_proj": 6}})");
  EXPECT_EQ(s.projection.map_proj, 6);
  EXPECT_EQ(s.width_or_default(), 1100u);
  EXPECT_EQ(s.height_or_default(), 850u);
  EXPECT_TRUE(s.colorbar_or_default());
  EXPECT_FALSE(s.has_title());
  EXPECT_EQ(s.visual_mode_or_default(), render::VisualMode::FilledMeteorology);
  EXPECT_FALSE(s.basemap_style.has_value());
  EXPECT_FALSE(s.domain_frame.has_value());
  EXPECT_FALSE(s.tick_step.has_value());
}

TEST(ProjectedSurfaceSpec, FieldsAndForms) {
  // The two forms can be mixed: an array for the spec with an object for its projection. Stopping
  // after three elements leaves the remaining fields empty.
  const ProjectedSurfaceSpec a = spec_of(R"([{"map_proj": 6}, 800, 600])");
  EXPECT_EQ(a.width, 800u);
  EXPECT_EQ(a.height, 600u);
  EXPECT_FALSE(a.colorbar.has_value());

  // All twelve elements in order, which pins each position: the four texts are elements six to
  // nine, so "r" must land in subtitle_right. In the nested projection array, 60 is the third
  // element and becomes truelat2.
  const ProjectedSurfaceSpec full = spec_of(
      R"([[1, 30, 60, -98, 39, -98], 1, 2, false, 5, "t", "l", "c", "r", {"panel_member": null}, "white", false])");
  EXPECT_EQ(full.projection.truelat2, 60.0);
  EXPECT_EQ(full.width, 1u);
  EXPECT_EQ(full.colorbar, false);
  EXPECT_EQ(full.tick_step, 5.0);
  EXPECT_EQ(full.subtitle_right, "r");
  EXPECT_EQ(full.visual_mode, render::VisualMode::PanelMember);
  EXPECT_EQ(full.basemap_style, BasemapStyle::White);
  EXPECT_EQ(full.domain_frame, false);

  // The tick step is a floating-point field and takes 5 as well as 5.0. The width is stricter: the
  // error table refuses 1200.0 for it.
  EXPECT_EQ(spec_of(R"({"projection": {"map_proj": 6}, "tick_step": 5})").tick_step, 5.0);
  EXPECT_EQ(spec_of(R"({"projection": {"map_proj": 6}, "tick_step": 5.0})").tick_step, 5.0);
  // has_title goes by presence, not by content. An empty title counts, and so does a subtitle with
  // no title at all.
  EXPECT_TRUE(spec_of(R"({"projection": {"map_proj": 6}, "title": ""})").has_title());
  EXPECT_TRUE(spec_of(R"({"projection": {"map_proj": 6}, "subtitle_center": "x"})").has_title());
  // An explicit null reads the same as leaving the field out.
  EXPECT_FALSE(spec_of(R"({"projection": {"map_proj": 6}, "width": null})").width.has_value());
  EXPECT_EQ(spec_of(R"({"projection": {"map_proj": 6}, "basemap_style": {"white": null}})").basemap_style,
            BasemapStyle::White);
  EXPECT_EQ(spec_of(R"({"projection": {"map_proj": 6}, "visual_mode": "comparison_panel"})").visual_mode,
            render::VisualMode::ComparisonPanel);
  // The unknown key stands before the projection, so the reader must skip its nested value
  // completely to reach the required field.
  EXPECT_EQ(spec_of(R"({"skip": {"a": [1, {"b": [null, "x"]}]}, "projection": {"map_proj": 6}})").projection.map_proj,
            6);
}

TEST(ProjectedSurfaceSpec, ReaderErrors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const std::string_view modes =
      "one of `filled_meteorology`, `upper_air_analysis`, `overlay_analysis`, `severe_diagnostic`, "
      "`panel_member`, `comparison_panel`";
  // A named string, because the table below keeps only a view of it. A temporary built inside the
  // row would be gone before the loop compares it.
  const std::string bad_mode =
      "unknown variant `Panel_member`, expected " + std::string(modes) + " at line 1 column 61";
  const Case cases[] = {
      {"{}", "missing field `projection` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct ProjectedSurfaceSpec with 12 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct ProjectedSurfaceSpec at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"projection": {"map_proj": 6}} x)", "trailing characters at line 1 column 33"},
      {R"({"projection": {"map_proj": 6}, "width": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 43"},
      {R"({"projection": {"map_proj": 6}, "width": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
      {R"({"projection": {"map_proj": 6}, "width": 1200.0})",
       "invalid type: floating point `1200.0`, expected u32 at line 1 column 47"},
      {R"({"projection": {"map_proj": 6}, "colorbar": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 45"},
      {R"({"projection": {"map_proj": 6}, "title": 3})",
       "invalid type: integer `3`, expected a string at line 1 column 42"},
      {R"({"projection": {"map_proj": 6}, "basemap_style": "Filled"})",
       "unknown variant `Filled`, expected one of `filled`, `white`, `none` at line 1 column 57"},
      {R"({"projection": {"map_proj": 6}, "basemap_style": {"white": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 60"},
      {R"({"projection": {"map_proj": 6}, "basemap_style": 2})", "expected value at line 1 column 50"},
      {R"({"projection": {"map_proj": 6}, "visual_mode": "Panel_member"})", bad_mode},
      {R"({"projection": {"map_proj": 6}, "visual_mode": nul})", "expected ident at line 1 column 51"},
      {R"({"projection": {"map_proj": 6}, "visual_mode": {}})", "expected value at line 1 column 49"},
      {R"({"projection": {"map_proj": 6}, "visual_mode": true})", "expected value at line 1 column 48"},
      {R"({"projection": {"map_proj": 6}, "visual_mode": {"panel_member": null, "x": null}})",
       "expected value at line 1 column 68"},
      {R"({"projection": {"map_proj": 6}, "width": null, "width": 3})", "duplicate field `width` at line 1 column 54"},
      {R"({"projection": {"map_proj": 1.0}})", "invalid type: floating point `1.0`, expected i32 at line 1 column 31"},
      {R"({"projection": {"truelat1": 30}})", "missing field `map_proj` at line 1 column 31"},
      {R"({"projection": [1, 30]})",
       "invalid length 2, expected struct ProjectionSpec with 6 elements at line 1 column 22"},
      {R"([{"map_proj": 6}, 1, 2, true, null, null, null, null, null, null, null, null, 0])",
       "trailing characters at line 1 column 79"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// An unknown key is skipped with its value up to the depth a field may nest, and refused past
// it: the render spec object itself is level 1, so 126 brackets read and 127 put the innermost at level 128.
TEST(ProjectedSurfaceSpec, DeeplyNestedUnknownKeyIsSkippedUpToTheDepthLimit) {
  const std::string head = R"({"projection": {"map_proj": 6}, "x": )";
  for (const int levels : {126, 127, 200}) {
    // The parentheses choose the constructor that repeats a character; with braces the two
    // arguments would become a two-character string.
    const std::string deep = head + std::string(levels, '[') + std::string(levels, ']') + '}';
    // The error sits on the first bracket past the limit, so 127 and 200 levels give the same
    // column. The head is 37 characters long, which puts bracket 127 at column 164.
    EXPECT_EQ(error_of(deep),
              levels == 126 ? "<ok>" : "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127))
        << levels;
  }
}

// An empty optional and BasemapStyle::None are both written as "none", so the written record does
// not show whether the style was left unset.
TEST(ProjectedSurfaceSpec, BasemapStyleField) {
  const std::pair<std::optional<BasemapStyle>, std::string_view> rows[] = {
      {BasemapStyle::Filled, "filled"}, {BasemapStyle::White, "white"}, {BasemapStyle::None, "none"}, {{}, "none"}};
  for (const auto& [style, name] : rows) {
    core::JsonWriter w(core::JsonStyle::Pretty);
    w.begin_object();
    write_basemap_style_field(w, style);
    w.end_object();
    EXPECT_EQ(w.take(), "{\n  \"basemap_style\": \"" + std::string(name) + "\"\n}");
  }
}

}  // namespace
}  // namespace velmor::python
