/*
 * Checks the parameter band along the bottom of the 2400 x 1800 page: how numbers become text,
 * which colour a number gets, and where draw_native_parameter_table puts panels, rules and values.
 * The text and colour rules are tested alone first, then the drawing is read back pixel by pixel.
 * Drawing tests start from empty_data, so that a test sets just the values it looks for. The pixel
 * positions are the layout itself, so moving a panel or a rule means changing them here too.
 */
#include "velmor/sounding/native/param_band.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::sounding::native {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using namespace palette;

TEST(FormatValueWithUnit, DecimalsRoundingAndMissing) {
  // Ties go to the even digit (2.5 gives 2, 3.5 gives 4), a rounded negative loses its sign (-0.4
  // gives 0), and asking for 5 decimals still yields two. Large numbers are written out without an
  // exponent. NaN and both infinities give "--" with no unit.
  const struct {
    double v;
    const char* unit;
    int decimals;
    const char* want;
  } cases[] = {
      {1.25, "in", 2, "1.25 in"},
      {85.0, "%", 0, "85 %"},
      {3450.0, "m", 0, "3450 m"},
      {21.5, "C", 1, "21.5 C"},
      {999.6, "J/kg", 0, "1000 J/kg"},
      {-0.4, "J/kg", 0, "0 J/kg"},
      {2.5, "m", 0, "2 m"},
      {3.5, "m", 0, "4 m"},
      {1.0 / 3, "in", 5, "0.33 in"},
      {1e22, "m", 0, "10000000000000000000000 m"},
      {kNaN, "m", 0, "--"},
      {kInf, "m", 1, "--"},
      {-kInf, "kt", 0, "--"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value_with_unit(c.v, c.unit, c.decimals), c.want) << c.v;
}

TEST(ColourRules, TheUnroundedValueDecides) {
  // Each threshold belongs to the stronger colour: 1000 is already yellow, and for CINH, which
  // grows downwards, -50 is already orange. 999.6 stays white although it is printed as 1000.
  // Values that are not finite turn grey.
  const struct {
    Rgba (*rule)(double);
    double v;
    Rgba want;
  } cases[] = {
      {energy_colour, 999.6, kWhite},  {energy_colour, 1000, kYellow},  {energy_colour, 2499.7, kYellow},
      {energy_colour, 2500, kOrange},  {energy_colour, 4000, kRed},     {energy_colour, kNaN, kGrey},
      {cinh_colour, -0.4, kGreen},     {cinh_colour, -50, kOrange},     {cinh_colour, -100, kRed},
      {cinh_colour, kInf, kGrey},      {helicity_colour, 74.9, kWhite}, {helicity_colour, 75, kYellow},
      {helicity_colour, 150, kOrange}, {helicity_colour, 300, kRed},    {shear_colour, 39.9, kWhite},
      {shear_colour, 40, kYellow},     {shear_colour, 60, kRed},        {lapse_colour, 6.5, kYellow},
      {lapse_colour, 7.5, kOrange},    {lapse_colour, 8.5, kRed},       {lapse_colour, -kInf, kGrey},
      {stp_colour, 0.99, kWhite},      {stp_colour, 1, kYellow},        {stp_colour, 2, kOrange},
      {stp_colour, 4, kRed},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.v), c.want) << c.v;
}

NativeTableData empty_data() {
  // Value-initialisation leaves the lists empty but the numbers at 0, which would be drawn as real
  // readings.
  NativeTableData d{};
  // A double added to NativeTableData has to be added to this list as well, or it stays 0 in these
  // tests instead of missing.
  for (double* p : {&d.pwat_in,
                    &d.mean_mixr_gkg,
                    &d.sfc_rh_pct,
                    &d.low_rh_pct,
                    &d.mid_rh_pct,
                    &d.dgz_rh_pct,
                    &d.freezing_level_m,
                    &d.wb_zero_m,
                    &d.mu_mpl_m,
                    &d.theta_3km_k,
                    &d.lcl_temp_c,
                    &d.conv_temp_c,
                    &d.max_temp_c,
                    &d.k_index,
                    &d.total_totals,
                    &d.tei,
                    &d.tehi,
                    &d.tts,
                    &d.vtp_mod,
                    &d.stp_cin,
                    &d.stp_fixed,
                    &d.supercell,
                    &d.ship,
                    &d.dcp,
                    &d.wndg,
                    &d.dcape_jkg,
                    &d.downdraft_temp_c,
                    &d.mmp,
                    &d.esp,
                    &d.sig_severe,
                    &d.lhp,
                    &d.wind_1km_dir_deg,
                    &d.wind_1km_speed_kt,
                    &d.wind_6km_dir_deg,
                    &d.wind_6km_speed_kt})
    *p = kNaN;
  return d;
}

TEST(NativeParameterTable, BandPanelsSeparatorsAndRules) {
  // The odd fill colour shows which pixels the drawing left alone: row 1163 keeps it, and row 1164
  // is the band's top border.
  SoundingCanvas c(2400, 1800, pack_rgba(1, 2, 3));
  draw_native_parameter_table(c, empty_data());
  EXPECT_EQ(c.pixel(0, 1163), pack_rgba(1, 2, 3));
  for (std::uint32_t x : {0u, 1200u, 2399u}) EXPECT_EQ(c.pixel(x, 1164), kPanelBorder) << x;
  EXPECT_EQ(c.pixel(5, 1170), kMapFill);  // band background
  EXPECT_EQ(c.pixel(5, 1799), kMapFill);
  // Edges are checked in pairs, the last pixel inside and the first outside: the left panel still
  // fills column 1099 and has ended at 1100, and the right one fills 2389 and has ended at 2390.
  EXPECT_EQ(c.pixel(12, 1176), kPanelFill);  // left panel
  EXPECT_EQ(c.pixel(1099, 1789), kPanelFill);
  EXPECT_EQ(c.pixel(1100, 1789), kMapFill);
  EXPECT_EQ(c.pixel(1750, 1174), kPanelFill);  // right panel x 1750..2389
  EXPECT_EQ(c.pixel(2389, 1500), kPanelFill);
  EXPECT_EQ(c.pixel(2390, 1500), kMapFill);
  EXPECT_EQ(c.pixel(12, 1790), kMapFill);
  // The two separators stand at x 1119 and 1739, in the gaps beside the middle of the band, and
  // run from row 1178 to row 1785.
  EXPECT_EQ(c.pixel(1119, 1178), kGrid);
  EXPECT_EQ(c.pixel(1739, 1785), kGrid);
  EXPECT_EQ(c.pixel(1739, 1786), kMapFill);
  EXPECT_EQ(c.pixel(1119, 1177), kMapFill);      // between the panels
  EXPECT_EQ(c.pixel(2374, 1228), kPanelBorder);  // THERMODYNAMICS rule ends at 2374
  EXPECT_EQ(c.pixel(2375, 1228), kPanelFill);
  EXPECT_EQ(c.pixel(1050, 1284), kGrid);  // PARCELS header rule
  EXPECT_EQ(c.pixel(1051, 1284), kPanelFill);
  EXPECT_EQ(c.pixel(1080, 1228), kPanelBorder);
}

TEST(NativeParameterTable, SmallCanvasesTakeOnlyTheClippedPart) {
  // A canvas 1164 rows high ends just above the band's first row, so nothing may be written.
  SoundingCanvas low(2400, 1164, pack_rgba(1, 2, 3));
  draw_native_parameter_table(low, empty_data());
  // Pixels take four bytes, so i / 4 is the pixel's index, split into column and row by the width
  // 2400.
  for (std::size_t i = 0; i < low.pixels.size(); i += 4)
    ASSERT_EQ(low.pixel(std::uint32_t(i / 4 % 2400), std::uint32_t(i / 4 / 2400)), pack_rgba(1, 2, 3));
  // The left panel reaches x 1099, so a width of 1000 cuts through it; the part that fits must
  // still be drawn up to the last column.
  SoundingCanvas narrow(1000, 1800, pack_rgba(1, 2, 3));
  draw_native_parameter_table(narrow, empty_data());
  EXPECT_EQ(narrow.pixel(999, 1164), kPanelBorder);
  EXPECT_EQ(narrow.pixel(999, 1500), kPanelFill);
}

// Where a text is drawn: the columns of a region that differ from the panel fill.
std::pair<std::int32_t, std::int32_t> ink_columns(const SoundingCanvas& c, std::int32_t x0, std::int32_t x1,
                                                  std::int32_t y0, std::int32_t y1, Rgba background) {
  // Without any ink the result is (x1, x0 - 1), so lo exceeds hi. For columns 100 to 200 that is
  // (200, 99), which fails the caller's lower bound on hi.
  std::int32_t lo = x1, hi = x0 - 1;
  for (std::int32_t y = y0; y < y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x)
      if (c.pixel(std::uint32_t(x), std::uint32_t(y)) != background) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

TEST(NativeParameterTable, ValuesRightAlignedAndLhpBelowTheCanvas) {
  NativeTableData d = empty_data();
  // The first number is ECAPE and the third CAPE. Both print as 1000, so only the colour tells
  // whether the raw value was used.
  d.parcels.push_back({"SFC", 999.6, kNaN, 1000, kNaN, kNaN, -0.4, kNaN, kNaN, kNaN});
  d.lhp = 12.0;
  SoundingCanvas c(2400, 1800, 0);
  draw_native_parameter_table(c, d);
  // ECAPE's "1000" ends at x 182 and its ink is white-ish.
  const auto [lo, hi] = ink_columns(c, 100, 200, 1296, 1330, kPanelFill);
  // Right alignment puts the text's start at 182 minus its width. The ink may stop a few columns
  // short of 182, as a glyph need not fill its advance, but not before 176.
  EXPECT_GE(lo, 182 - page_text_width("1000", {3}));
  EXPECT_LE(hi, 182);
  EXPECT_GE(hi, 176);
  bool yellow = false, white = false;
  for (std::uint32_t y = 1296; y < 1330; ++y) {
    for (std::uint32_t x = 100; x <= 182; ++x) white |= c.pixel(x, y) == kWhite;
    for (std::uint32_t x = 300; x <= 374; ++x) yellow |= c.pixel(x, y) == kYellow;
  }
  EXPECT_TRUE(white);   // 999.6 shows 1000 in white
  EXPECT_TRUE(yellow);  // 1000 in yellow
  // Nothing of the LHP label reaches the canvas: the last rows of the right column's labels
  // area hold only the band background.
  for (std::uint32_t x = 2074; x < 2200; ++x) EXPECT_EQ(c.pixel(x, 1799), kMapFill) << x;
}

}  // namespace
}  // namespace velmor::sounding::native
