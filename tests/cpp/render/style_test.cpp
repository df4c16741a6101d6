/*
 * Pins the map style rules: how names and environment variables are read, and which colours,
 * widths, margins and fills follow from a plot style and a visual mode. Most drawing checks go
 * from chrome_style, which turns style and mode into a layout, to linework_style or
 * basemap_fill_color, which take that layout and a role. Linework also depends on environment
 * variables, so the tests set them through scoped objects and clear outside values where a default
 * is expected. Those variables belong to the whole process, so these tests can't run on several
 * threads at once.
 */
#include "velmor/render/map/style.hpp"

#include "scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor::render {
namespace {

using VM = VisualMode;
using PS = PlotStyle;

// The loops below go through just these modes, so one left out here is not covered by them.
constexpr VM all_modes[] = {VM::FilledMeteorology, VM::UpperAirAnalysis, VM::OverlayAnalysis,
                            VM::SevereDiagnostic,  VM::PanelMember,      VM::ComparisonPanel};

// The linework variables cleared for the duration of a test.
struct CleanLineworkEnv {
  // Without these, a value set in the shell that runs the tests would change the expected
  // defaults. A test may put its own EnvVar on top; when that one ends, the variable goes back to
  // unset, the state it found.
  EnvVar scale{"VELMOR_LINEWORK_ALPHA_SCALE", std::nullopt};
  EnvVar boost{"VELMOR_LINEWORK_WIDTH_BOOST", std::nullopt};
  EnvVar counties{"VELMOR_SHOW_COUNTIES", std::nullopt};
};

// Outer white space and letter case are ignored and a hyphen counts as an underscore, but a space
// inside the name or a stray underscore at its end makes it unknown. Blank text means Baseline,
// while an unknown name gives no style.
TEST(PlotStyle, ParseNames) {
  const std::pair<const char*, std::optional<PS>> cases[] = {
      {" Clean-Atlas ", PS::CleanAtlas},
      {"QUALITY_2X", PS::CleanAtlasQuality},
      {"", PS::Baseline},
      {" \t\n", PS::Baseline},
      {"\xe2\x80\x83", PS::Baseline},  // an em space is white space too
      {"operational-fast", PS::OperationalFast},
      {"clean atlas", std::nullopt},
      {"classic", PS::Baseline},
      {"production", PS::CleanAtlasFast},
      {"clean_atlas_quality_2x", PS::CleanAtlasQuality},
      {"Presentation", PS::CleanAtlasCombined},
      {"reference", PS::Operational},
      {"ops-quality", PS::OperationalQuality},
      {"operational_quality_2x", PS::OperationalQuality},
      {"ops_fast_", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_plot_style(text), want) << '"' << text << '"';
  EXPECT_EQ(style_family(PS::CleanAtlasCombined), StyleFamily::Clean);
  EXPECT_EQ(style_family(PS::Operational), StyleFamily::Operational);
}

TEST(PlotStyle, FromEnvironment) {
  // Unset, unknown and badly encoded values fall back to OperationalFast. A variable that is set
  // but blank is no such case, because blank text parses as Baseline.
  const std::pair<std::optional<std::string>, PS> cases[] = {
      {std::nullopt, PS::OperationalFast},
      {"not-a-style", PS::OperationalFast},
      {"", PS::Baseline},
      {"   ", PS::Baseline},
      {" ops ", PS::Operational},
      {"clean\xff", PS::OperationalFast},  // not UTF-8
  };
  for (const auto& [value, want] : cases) {
    EnvVar v("VELMOR_PLOT_STYLE", value);
    EXPECT_EQ(plot_style_from_env(), want) << value.value_or("(unset)");
  }
}

TEST(PlotStyle, VisualModeTexts) {
  for (VM m : all_modes) EXPECT_EQ(parse_visual_mode(visual_mode_text(m)), m);
  EXPECT_EQ(visual_mode_text(VM::SevereDiagnostic), "severe_diagnostic");
  // Unlike style names, mode names have to match in case.
  EXPECT_FALSE(parse_visual_mode("Severe_Diagnostic"));
  EXPECT_TRUE(is_compact(VM::PanelMember) && is_compact(VM::ComparisonPanel) && !is_compact(VM::SevereDiagnostic));
}

TEST(LineworkSettings, AlphaScaleAndWidthBoost) {
  // A usable number is held between 0.25 and 2, so 5 becomes 2 and 1e-3 becomes 0.25. Zero,
  // negative, non-finite and unparsable values give 1 and not the nearest limit.
  const std::pair<std::optional<std::string>, float> scales[] = {
      {std::nullopt, 1.0f}, {"5", 2.0f},   {"0.1", 0.25f},  {"0", 1.0f},    {"-1", 1.0f},
      {"NaN", 1.0f},        {"inf", 1.0f}, {" 1.5 ", 1.5f}, {"+0.5", 0.5f}, {"abc", 1.0f},
      {"1.5x", 1.0f},       {"", 1.0f},    {"1e-3", 0.25f}, {"\xff", 1.0f},
  };
  for (const auto& [value, want] : scales) {
    EnvVar v("VELMOR_LINEWORK_ALPHA_SCALE", value);
    EXPECT_EQ(linework_alpha_scale(), want) << value.value_or("(unset)");
  }
  // Whole numbers are capped at 4, so 9 gives 4. 99999999999 doesn't fit in 32 bits and is treated
  // as unparsable, which gives 0 and not the cap.
  const std::pair<std::optional<std::string>, std::uint32_t> boosts[] = {
      {std::nullopt, 0}, {"9", 4},           {"+2", 2},  {"-1", 0},  {" 3 ", 3},
      {"", 0},           {"99999999999", 0}, {"1.0", 0}, {"++1", 0},
  };
  for (const auto& [value, want] : boosts) {
    EnvVar v("VELMOR_LINEWORK_WIDTH_BOOST", value);
    EXPECT_EQ(linework_width_boost(), want) << value.value_or("(unset)");
  }
}

TEST(LineworkStyle, OperationalFamily) {
  CleanLineworkEnv env;
  const Rgba red = pack_rgba(200, 10, 10, 255);
  auto op = [](VM m) { return chrome_style(PS::OperationalFast, m); };
  // Coast is drawn black whatever colour is passed; the passed alpha counts as an upper limit.
  // Here min(255, 230) = 230, and the width of 3 comes down to 1.
  EXPECT_EQ(linework_style(op(VM::FilledMeteorology), LineRole::Coast, red, 3).color, pack_rgba(0, 0, 0, 230));
  EXPECT_EQ(linework_style(op(VM::FilledMeteorology), LineRole::Coast, red, 3).width, 1u);
  EXPECT_EQ(linework_style(op(VM::UpperAirAnalysis), LineRole::Coast, red, 3).width, 2u);
  EXPECT_EQ(linework_style(op(VM::UpperAirAnalysis), LineRole::State, red, 1).color, pack_rgba(0, 0, 0, 210));
  EXPECT_EQ(linework_style(op(VM::OverlayAnalysis), LineRole::State, red, 1).color, pack_rgba(0, 0, 0, 185));
  EXPECT_EQ(linework_style(op(VM::OverlayAnalysis), LineRole::Lake, red, 5).width, 2u);
  // Generic keeps its colour, its alpha capped at 150, width up to 4.
  const LineStyle g = linework_style(op(VM::FilledMeteorology), LineRole::Generic, red, 9);
  EXPECT_EQ(g.color, pack_rgba(200, 10, 10, 150));
  EXPECT_EQ(g.width, 4u);
  {
    EnvVar boost("VELMOR_LINEWORK_WIDTH_BOOST", "4");
    EnvVar scale("VELMOR_LINEWORK_ALPHA_SCALE", "0.5");
    const LineStyle c = linework_style(op(VM::FilledMeteorology), LineRole::Coast, red, 1);
    EXPECT_EQ(c.width, 4u);  // min(1 + 4, 4)
    // The scale acts on the capped alpha: 230 * 0.5 = 115.
    EXPECT_EQ(c.color, pack_rgba(0, 0, 0, 115));
    EXPECT_EQ(linework_style(op(VM::SevereDiagnostic), LineRole::County, red, 1).width, 4u);  // min(4, 3) + 1
  }
  // Low-alpha overlays keep their own alpha below the cap.
  EXPECT_EQ(alpha_of(linework_style(op(VM::FilledMeteorology), LineRole::Coast, pack_rgba(0, 0, 0, 40), 1).color), 40);
}

TEST(LineworkStyle, CleanFamily) {
  CleanLineworkEnv env;
  const LayoutStyle clean = chrome_style(PS::CleanAtlas, VM::OverlayAnalysis);
  EXPECT_EQ(linework_style(clean, LineRole::Lake, pack_rgba(1, 2, 3, 70), 1).color, pack_rgba(70, 86, 102, 70));
  EXPECT_EQ(linework_style(clean, LineRole::Lake, pack_rgba(1, 2, 3, 255), 1).color, pack_rgba(70, 86, 102, 92));
  EXPECT_EQ(linework_style(clean, LineRole::Coast, pack_rgba(1, 2, 3, 255), 7).width, 2u);
  {
    // The layout was built before these variables were set, yet the results below change, so it is
    // linework_style that reads them, when it is called, and not chrome_style.
    EnvVar scale("VELMOR_LINEWORK_ALPHA_SCALE", "2.0");
    EnvVar boost("VELMOR_LINEWORK_WIDTH_BOOST", "3");
    const LineStyle lake = linework_style(clean, LineRole::Lake, pack_rgba(1, 2, 3, 70), 1);
    // 70 * 2 = 140 goes past the 92 that limits a lake's alpha above: the limit does not cut the
    // scaled value.
    EXPECT_EQ(lake.color, pack_rgba(70, 86, 102, 140));
    EXPECT_EQ(lake.width, 4u);
    // Generic: own colour, alpha not scaled, width up to 8.
    const LineStyle g = linework_style(clean, LineRole::Generic, pack_rgba(9, 8, 7, 100), 6);
    EXPECT_EQ(g.color, pack_rgba(9, 8, 7, 100));
    // min(6 + 3, 8): the boost is added before the cap.
    EXPECT_EQ(g.width, 8u);
    EXPECT_EQ(linework_style(clean, LineRole::County, 0xFFFFFFFFu, 1).width, 4u);
  }
}

TEST(LineworkStyle, BaselineFamilyIgnoresTuning) {
  EnvVar scale("VELMOR_LINEWORK_ALPHA_SCALE", "0.25");
  EnvVar boost("VELMOR_LINEWORK_WIDTH_BOOST", "4");
  const Rgba own = pack_rgba(5, 6, 7, 33);
  const LineStyle g = linework_style(chrome_style(PS::Baseline, VM::FilledMeteorology), LineRole::Generic, own, 0);
  // The colour passes through with its alpha of 33, which a scale of 0.25 would have cut to about
  // 8, and a width of 0 is raised to 1.
  EXPECT_EQ(g.color, own);
  EXPECT_EQ(g.width, 1u);
  EXPECT_TRUE(g.visible);
  const LineStyle c = linework_style(chrome_style(PS::Baseline, VM::FilledMeteorology), LineRole::Coast, own, 9);
  // A fixed colour: the passed alpha of 33 does not lower the 220, as it would for a coast in the
  // operational family.
  EXPECT_EQ(c.color, pack_rgba(22, 26, 32, 220));
  EXPECT_EQ(c.width, 2u);
  const LineStyle lake = linework_style(chrome_style(PS::Baseline, VM::SevereDiagnostic), LineRole::Lake, own, 9);
  EXPECT_EQ(lake.color, pack_rgba(82, 96, 110, 125));
  EXPECT_EQ(lake.width, 1u);
  const LineStyle intl =
      linework_style(chrome_style(PS::Baseline, VM::ComparisonPanel), LineRole::International, own, 9);
  EXPECT_EQ(intl.color, pack_rgba(92, 100, 110, 255));
}

TEST(LineworkStyle, CountyVisibility) {
  CleanLineworkEnv env;
  auto shown = [](PS s, VM m) { return linework_style(chrome_style(s, m), LineRole::County, 0xFF000000u, 1).visible; };
  for (VM m : all_modes) {
    EXPECT_EQ(shown(PS::Baseline, m), m != VM::FilledMeteorology && m != VM::SevereDiagnostic) << int(m);
    EXPECT_EQ(shown(PS::CleanAtlasFast, m), m != VM::FilledMeteorology) << int(m);
    EXPECT_EQ(shown(PS::OperationalQuality, m), m == VM::SevereDiagnostic) << int(m);
  }
  // A readable value overrides the defaults of the modes: yes and true, trimmed and in any letter
  // case, show counties, while other text such as maybe hides them even in SevereDiagnostic, where
  // they show by default.
  for (const auto& [value, want] :
       {std::pair{"Yes", true}, std::pair{" TRUE ", true}, std::pair{"0", false}, std::pair{"maybe", false}}) {
    EnvVar v("VELMOR_SHOW_COUNTIES", value);
    for (VM m : all_modes) EXPECT_EQ(shown(PS::Operational, m), want) << value << " " << int(m);
  }
  // A lone lead byte is not valid UTF-8 and counts as unset, so the defaults by mode apply again.
  EnvVar broken("VELMOR_SHOW_COUNTIES", "\xc3");
  EXPECT_TRUE(shown(PS::Operational, VM::SevereDiagnostic));
  EXPECT_FALSE(shown(PS::Operational, VM::FilledMeteorology));
}

TEST(ChromeStyle, MarginsAndColours) {
  const LayoutStyle ops = chrome_style(PS::Operational, VM::SevereDiagnostic);
  EXPECT_EQ(ops.margins.side_margin, 20u);
  EXPECT_EQ(ops.margins.header_min, 52u);
  EXPECT_EQ(ops.margins.bottom_margin, 8u);
  EXPECT_EQ(ops.margins.colorbar_thickness, 16u);
  EXPECT_EQ(ops.margins.colorbar_inset, 54u);
  EXPECT_TRUE(ops.vertical_colorbar);
  EXPECT_TRUE(ops.draw_map_border);
  EXPECT_EQ(ops.map_border_color, pack_rgba(0, 0, 0, 255));
  EXPECT_EQ(ops.colorbar_separator_color, pack_rgba(255, 255, 255, 115));

  const LayoutStyle ops_panel = chrome_style(PS::OperationalFast, VM::PanelMember);
  EXPECT_FALSE(ops_panel.vertical_colorbar);
  EXPECT_EQ(ops_panel.margins.colorbar_gap, 7u);

  const LayoutStyle clean = chrome_style(PS::CleanAtlasQuality, VM::UpperAirAnalysis);
  EXPECT_EQ(clean.margins.colorbar_inset, 104u);
  EXPECT_EQ(clean.canvas_color, pack_rgba(246, 248, 250));
  EXPECT_EQ(clean.map_area_color, pack_rgba(242, 244, 243));
  EXPECT_EQ(clean.map_border_color, pack_rgba(46, 56, 68, 118));
  EXPECT_EQ(clean.subtitle_color, pack_rgba(82, 92, 106));
  // The layout carries its style and mode along, so linework_style and basemap_fill_color need no
  // separate arguments for them.
  EXPECT_EQ(clean.plot_style, PS::CleanAtlasQuality);
  EXPECT_EQ(clean.visual_mode, VM::UpperAirAnalysis);
  EXPECT_EQ(chrome_style(PS::CleanAtlas, VM::ComparisonPanel).margins.side_margin, 10u);

  const LayoutStyle base = chrome_style(PS::Baseline, VM::UpperAirAnalysis);
  EXPECT_EQ(base.canvas_color, pack_rgba(246, 247, 249));
  EXPECT_EQ(base.map_area_color, pack_rgba(238, 235, 227));
  EXPECT_FALSE(base.draw_map_border);
  EXPECT_EQ(base.map_border_color, 0u);
  EXPECT_EQ(chrome_style(PS::Baseline, VM::PanelMember).margins.colorbar_inset, 42u);
  EXPECT_EQ(chrome_style(PS::Baseline, VM::FilledMeteorology).margins.colorbar_inset, 86u);
}

TEST(BasemapFill, ByFamilyAndMode) {
  auto fill = [](PS s, VM m, PolygonRole r) {
    return basemap_fill_color(chrome_style(s, m), r, pack_rgba(1, 2, 3, 4));
  };
  // Baseline gives no fill for ocean or land in these modes, yet the loop at the end expects
  // Generic to return the passed colour even under FilledMeteorology.
  EXPECT_FALSE(fill(PS::Baseline, VM::FilledMeteorology, PolygonRole::Ocean));
  EXPECT_FALSE(fill(PS::Baseline, VM::ComparisonPanel, PolygonRole::Land));
  EXPECT_EQ(fill(PS::Baseline, VM::PanelMember, PolygonRole::Lake), pack_rgba(242, 247, 250));
  EXPECT_EQ(fill(PS::Baseline, VM::UpperAirAnalysis, PolygonRole::Land), pack_rgba(232, 228, 217));
  EXPECT_EQ(fill(PS::Baseline, VM::SevereDiagnostic, PolygonRole::Ocean), pack_rgba(246, 250, 253));
  EXPECT_EQ(fill(PS::CleanAtlas, VM::OverlayAnalysis, PolygonRole::Lake), pack_rgba(231, 240, 247));
  // The mode matters within a family too: this call and the next differ in mode alone and give
  // different ocean colours.
  EXPECT_EQ(fill(PS::CleanAtlasFast, VM::SevereDiagnostic, PolygonRole::Ocean), pack_rgba(238, 244, 249));
  EXPECT_EQ(fill(PS::CleanAtlasFast, VM::UpperAirAnalysis, PolygonRole::Ocean), pack_rgba(238, 243, 247));
  EXPECT_EQ(fill(PS::OperationalFast, VM::PanelMember, PolygonRole::Lake), pack_rgba(232, 244, 253));
  for (PS s : {PS::Baseline, PS::CleanAtlas, PS::Operational})
    EXPECT_EQ(fill(s, VM::FilledMeteorology, PolygonRole::Generic), pack_rgba(1, 2, 3, 4));
}

}  // namespace
}  // namespace velmor::render
