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

// Whether a colour appears in the value area of a row (right-aligned to `right`).
bool shows(const SoundingCanvas& c, std::int32_t right, std::int32_t y, Rgba colour) {
  for (std::int32_t yy = y - 1; yy < y + 30; ++yy)
    for (std::int32_t x = right - 120; x <= right; ++x)
      if (c.pixel(std::uint32_t(x), std::uint32_t(yy)) == colour) return true;
  return false;
}

TEST(SummaryPanel, ValuesColouredByTheirRules) {
  const struct {
    double cape, shear;
    Rgba cape_colour, shear_colour;
  } cases[] = {{2500, 40, kOrange, kYellow}, {2499.7, 39.9, kYellow, kWhite}};
  for (const auto& k : cases) {
    SoundingCanvas c(2400, 1800, 0);
    draw_summary_panel(c, data_with(k.cape, k.shear));
    EXPECT_TRUE(shows(c, 1412, 730, k.cape_colour)) << k.cape;    // SB CAPE, found by name in any case
    EXPECT_TRUE(shows(c, 1412, 730 + 4 * 36, kGrey)) << k.cape;   // missing DCAPE
    EXPECT_TRUE(shows(c, 1662, 730, kWhite));                     // missing LCL is white
    EXPECT_TRUE(shows(c, 1662, 730 + 3 * 36, kGreen));            // WB Zero green even when missing
    EXPECT_TRUE(shows(c, 1662, 970, k.shear_colour)) << k.shear;  // 0-6km Shear, right column
    EXPECT_TRUE(shows(c, 1412, 970, kRed));                       // Eff SRH of 310
    EXPECT_EQ(c.pixel(1190, 716), kGrid);
    EXPECT_EQ(c.pixel(1662, 920), kGrid);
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
