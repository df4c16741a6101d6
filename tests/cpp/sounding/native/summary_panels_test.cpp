#include "velmor/sounding/native/summary_panels.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::sounding::native {
namespace {

using namespace palette;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

NativeTableData data_with(double sb_cape, double shear06) {
  NativeTableData d{};
  d.parcels = {{"SURFACE", kNaN, kNaN, sb_cape, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}};
  d.shear_rows = {{"Sfc-6km", kNaN, kNaN, shear06, kNaN, kNaN, kNaN},
                  {"eff inflow", kNaN, 310, kNaN, kNaN, kNaN, kNaN}};
  d.dcape_jkg = kNaN;
  d.wb_zero_m = kNaN;
  d.freezing_level_m = kNaN;
  return d;
}

// Whether a row shows its label at (x, y) and `value` right-aligned on `right` one pixel
// higher in `colour`: the row's pixels equal those of the texts drawn alone on the panel fill.
bool row_shows(const SoundingCanvas& c, std::int32_t x, std::int32_t right, std::int32_t y, const char* label,
               const char* value, Rgba colour) {
  SoundingCanvas want(2400, 1800, kPanelFill);
  draw_page_text(want, label, x, y, kAccent, kBodyStyle);
  draw_page_text_right(want, value, right, y - 1, colour, kBodyStyle);
  for (std::int32_t yy = y - 1; yy < y + 34; ++yy)
    for (std::int32_t xx = x; xx <= right; ++xx)
      if (c.pixel(std::uint32_t(xx), std::uint32_t(yy)) != want.pixel(std::uint32_t(xx), std::uint32_t(yy)))
        return false;
  return true;
}

TEST(SummaryPanel, ValuesColouredByTheirRules) {
  const struct {
    double cape, shear;
    Rgba cape_colour, shear_colour;
  } cases[] = {{2500, 40, kOrange, kYellow}, {2499.7, 39.9, kYellow, kWhite}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cape);
    SoundingCanvas c(2400, 1800, 0);
    draw_summary_panel(c, data_with(k.cape, k.shear));
    // SB CAPE, found by name whatever the letter case; both values read 2500 J/kg.
    EXPECT_TRUE(row_shows(c, 1190, 1412, 730, "SB CAPE", "2500 J/kg", k.cape_colour));
    // Rows not found (Mixed-Layer) are missing: grey under the energy rule.
    EXPECT_TRUE(row_shows(c, 1190, 1412, 730 + 2 * 36, "ML CAPE", "--", kGrey));
    EXPECT_TRUE(row_shows(c, 1440, 1662, 730, "LCL", "--", kWhite));
    EXPECT_TRUE(row_shows(c, 1440, 1662, 730 + 3 * 36, "WB Zero", "--", kGreen));
    // SHEAR / MOTION below the DCAPE row, its rows above the source panel.
    EXPECT_TRUE(row_shows(c, 1440, 1662, 994, "0-6km Shear", "40 kt", k.shear_colour));
    EXPECT_TRUE(row_shows(c, 1190, 1412, 994, "Eff SRH", "310 m2/s2", kRed));
    EXPECT_TRUE(row_shows(c, 1190, 1412, 958, "0-3km SRH", "--", kGrey));
    EXPECT_EQ(c.pixel(1190, 716), kGrid);
    EXPECT_EQ(c.pixel(1662, 946), kGrid);
    EXPECT_EQ(c.pixel(1176, 604), kPanelBorder);
  }
}

TEST(SourcePanel, FrameAndTextRows) {
  SoundingCanvas c(2400, 1800, 0);
  draw_source_panel(c, {});
  EXPECT_EQ(c.pixel(1190, 1034), kPanelBorder);
  EXPECT_EQ(c.pixel(1661, 1145), kPanelBorder);
  EXPECT_EQ(c.pixel(1198, 1088), kGrid);
  EXPECT_EQ(c.pixel(1654, 1088), kGrid);
  // "method  point" and "box     --" both drawn: light ink on the two rows.
  const auto ink = [&](std::uint32_t y0, std::uint32_t y1) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = 1200; x < 1500; ++x) n += c.pixel(x, y) != kPanelFill;
    return n;
  };
  EXPECT_GT(ink(1094, 1122), 50);
  EXPECT_GT(ink(1125, 1145), 20);
}

}  // namespace
}  // namespace velmor::sounding::native
