#include "velmor/sounding/render/param_table.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::sounding {
namespace {

using render::pack_rgba;
using render::Rgba;

constexpr Rgba kBlack = pack_rgba(0, 0, 0);
constexpr Rgba kWhite = pack_rgba(255, 255, 255);
constexpr Rgba kCyan = pack_rgba(0, 255, 255);
constexpr Rgba kGrey = pack_rgba(80, 80, 80);
constexpr Rgba kRuleGrey = pack_rgba(110, 110, 110);
constexpr Rgba kRed = pack_rgba(255, 80, 80);
constexpr Rgba kOrange = pack_rgba(255, 165, 0);
constexpr Rgba kYellow = pack_rgba(255, 255, 0);
constexpr Rgba kGreen = pack_rgba(0, 255, 0);

Rgba at(const TableImage& img, std::int64_t x, std::int64_t y) { return img.pixel(std::uint32_t(x), std::uint32_t(y)); }

// Inked pixels of the image, as (x, y) pairs.
std::vector<std::pair<int, int>> inked(const TableImage& img, Rgba fill = kBlack) {
  std::vector<std::pair<int, int>> out;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.pixel(x, y) != fill) out.emplace_back(int(x), int(y));
  return out;
}

// ---- font and raster ----

TEST(TableFont, TellingRowsAndBlock) {
  using Rows = std::array<std::uint8_t, 10>;
  const Rows block{0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C};
  const Rows ring{0x10, 0x28, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    std::uint8_t byte;
    Rows rows;
  } cases[] = {
      {'A', {0x00, 0x10, 0x28, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x00, 0x00}},
      {'0', {0x00, 0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00, 0x00}},
      {'g', {0x00, 0x00, 0x00, 0x3C, 0x44, 0x44, 0x3C, 0x04, 0x38, 0x00}},
      {'-', {0x00, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'@', ring},
      {0xB0, ring},
      {' ', Rows{}},
      {'!', block},
      {'?', block},
      {';', block},
      {'"', block},
      {'\'', block},
      {'$', block},
      {'{', block},
      {'}', block},
      {'\\', block},
      {0xC3, block},
      {0x00, block},
  };
  for (const auto& c : cases) EXPECT_EQ(table_glyph_rows(c.byte), c.rows) << int(c.byte);
}

TEST(TableFont, EveryGlyphKeepsToItsCell) {
  const std::string glyphs = "#%&()*+,-./0123456789:<=>[]^_|~ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string descenders = "gjpqy,_";
  for (const char ch : glyphs) {
    const auto rows = table_glyph_rows(std::uint8_t(ch));
    EXPECT_EQ(rows[0], 0) << ch;
    EXPECT_EQ(rows[9], 0) << ch;
    if (descenders.find(ch) == std::string::npos) {
      EXPECT_EQ(rows[8], 0) << ch;
    }
    bool any = false;
    for (const auto r : rows) {
      EXPECT_EQ(r & 0x83, 0) << ch;  // column 0 and the two undrawn bits stay clear
      any = any || r != 0;
    }
    EXPECT_TRUE(any) << ch;
  }
  // Lower-case letters have shapes of their own.
  for (char ch = 'a'; ch <= 'z'; ++ch)
    EXPECT_NE(table_glyph_rows(std::uint8_t(ch)), table_glyph_rows(std::uint8_t(ch - 'a' + 'A'))) << ch;
}

TEST(TableImage, GlyphCellsAndAdvance) {
  TableImage img(40, 24, kBlack);
  EXPECT_EQ(img.draw_text("MM", 0, 0, kWhite), 24);
  for (const auto& [x, y] : inked(img)) {
    const int cx = x % 12;
    EXPECT_GE(cx, 2);
    EXPECT_LE(cx, 11);
    EXPECT_LT(y, 20);
  }
  EXPECT_EQ(at(img, 2, 2), kWhite);  // "M" row 1 sets column 1: a 2 x 2 block at (2, 2)
  EXPECT_EQ(at(img, 3, 3), kWhite);
  EXPECT_EQ(at(img, 14, 2), kWhite);  // the second cell starts at x 12
  EXPECT_EQ(at(img, 12, 2), kBlack);
  EXPECT_EQ(img.draw_text("", 7, 0, kWhite), 7);
  EXPECT_EQ(img.draw_text("x", -30, 0, kWhite), -18);  // off the left: nothing drawn, advance still counts
}

TEST(TableImage, UnknownByteIsSolidBlock) {
  TableImage img(36, 24, kBlack);
  img.draw_text("a?", 0, 0, kRed);
  int block = 0;
  for (const auto& [x, y] : inked(img, kBlack))
    if (x >= 12) {
      EXPECT_EQ(at(img, x, y), kRed);
      EXPECT_TRUE(x >= 14 && x <= 23 && y <= 19) << x << "," << y;
      ++block;
    }
  EXPECT_EQ(block, 200);  // 10 x 20 pixels
  // A multi-byte character is drawn byte by byte: "\u00B0" is a block (0xC2) and the ring (0xB0).
  TableImage deg(36, 24, kBlack);
  EXPECT_EQ(deg.draw_text("\xC2\xB0", 0, 0, kWhite), 24);
  EXPECT_EQ(inked(deg).size(), 200u + 4 * 4);
}

TEST(TableImage, RuleClipsAndIsTwoRows) {
  TableImage img(2400, 10, kBlack);
  img.draw_rule(5000, 16, 3, kRuleGrey);
  EXPECT_EQ(at(img, 15, 3), kBlack);
  for (const int x : {16, 1000, 2399}) {
    EXPECT_EQ(at(img, x, 3), kRuleGrey);
    EXPECT_EQ(at(img, x, 4), kRuleGrey);
    EXPECT_EQ(at(img, x, 2), kBlack);
    EXPECT_EQ(at(img, x, 5), kBlack);
  }
  EXPECT_EQ(inked(img).size(), 2u * (2400 - 16));
  TableImage none(100, 10, kBlack);
  none.draw_rule(100, 200, 0, kWhite);  // starts beyond the last column
  none.draw_rule(0, 50, 10, kWhite);    // below the image
  none.draw_rule(0, 10, 9, kWhite);     // only row 9 is inside
  EXPECT_EQ(inked(none).size(), 11u);
}

TEST(TableImage, TextAtTheBottomIsCutNotWrapped) {
  TableImage img(24, 30, kBlack);
  img.draw_text("??", 0, 20, kWhite);
  const auto px = inked(img);
  EXPECT_EQ(px.size(), 2u * 10 * 10);  // rows 20 to 29 of two blocks
  for (const auto& [x, y] : px) EXPECT_GE(y, 20);
  TableImage right(18, 20, kWhite);
  right.draw_text("??", 0, 0, kBlack);  // the second block is cut at column 17
  EXPECT_EQ(inked(right, kWhite).size(), 200u + 4 * 20);
}

// ---- the table ----

// Whether the cells at (x, y) show exactly text in colour c on black.
::testing::AssertionResult shows(const TableImage& img, std::string_view text, std::int64_t x, std::int64_t y, Rgba c) {
  TableImage ref(std::uint32_t(12 * text.size()), 20, kBlack);
  ref.draw_text(text, 0, 0, c);
  for (std::int64_t yy = y; yy < y + 20 && yy < std::int64_t(img.height); ++yy)
    for (std::int64_t xx = x; xx < x + 12 * std::int64_t(text.size()) && xx < std::int64_t(img.width); ++xx)
      if (at(img, xx, yy) != at(ref, xx - x, yy - y))
        return ::testing::AssertionFailure()
               << "\"" << text << "\" at (" << x << ", " << y << ") differs at (" << xx << ", " << yy << ")";
  return ::testing::AssertionSuccess();
}

ParameterTableData sample_data(std::size_t parcels) {
  ParameterTableData d;
  const char* names[] = {"SFC", "ML", "MU", "FCST", "EFF"};
  for (std::size_t i = 0; i < parcels; ++i)
    d.parcels.push_back({names[i % 5], 3100, 0.3, 1500.0 + 700.0 * double(i), 90, 800, -25, 900, 1400, 12000});
  d.shear = {{"0-1 km", 1.2, 150, 22, 18, 120, 15}, {"0-3 km", 2.6, 260, 38, 25, 140, 20}};
  d.lapse_rates = {{"Sfc-3km", 7.4}, {"3-6km", 6.5}};
  d.storm_motions = {{{250, 28}, {310, 15}, {270, 45}, {200, 10}}};
  d.pw_in = 1.57;
  d.sig_severe = 45000;
  d.stp_cin = 2.5;
  d.wind_1km_dir = 190;
  d.wind_1km_speed = 25;
  d.wind_6km_dir = 250;
  d.wind_6km_speed = 48;
  return d;
}

TEST(ParameterTable, FixedLayoutAtCompositorSize) {
  const TableImage img = draw_parameter_table(sample_data(5), 2400, 636);
  ASSERT_EQ(img.width, 2400u);
  ASSERT_EQ(img.height, 636u);
  EXPECT_EQ(at(img, 0, 0), kBlack);
  EXPECT_EQ(at(img, 2399, 635), kBlack);
  // Separators over every row at X2 - 10 and X3 - 10.
  for (const int y : {0, 300, 635}) {
    EXPECT_EQ(at(img, 782, y), kGrey);
    EXPECT_EQ(at(img, 1574, y), kGrey);
  }
  // Rules under the titles, two rows at row 30.
  for (const auto& [x0, x1] : {std::pair{16, 772}, std::pair{792, 1564}, std::pair{1584, 2384}}) {
    for (const int y : {30, 31}) {
      EXPECT_EQ(at(img, x0, y), kRuleGrey) << x0;
      EXPECT_EQ(at(img, x1, y), kRuleGrey) << x1;
    }
    EXPECT_EQ(at(img, x0 - 1, 30), kBlack) << x0;
    EXPECT_EQ(at(img, x1 + 1, 30), kBlack) << x1;
    EXPECT_EQ(at(img, x0, 32), kBlack) << x0;
  }
  // One-pixel unit lines on row 82 under PARCELS and SHEAR.
  for (const int x : {16, 772, 792, 1564}) EXPECT_EQ(at(img, x, 82), kGrey) << x;
  EXPECT_EQ(at(img, 16, 83), kBlack);

  const struct {
    std::string_view text;
    int x, y;
    Rgba c;
  } cells[] = {
      {"PARCELS", 16, 6, kCyan},
      {"SHEAR / HELICITY", 792, 6, kCyan},
      {"INDICES", 1584, 6, kCyan},
      {"PCL", 16, 34, kWhite},
      {"ECAPE", 112, 34, kWhite},
      {"EL", 748, 34, kWhite},
      {"J/kg", 124, 58, kGrey},
      {"m", 760, 58, kGrey},
      {"SFC    ", 16, 85, kWhite},
      {" 3100", 112, 85, kWhite},    // ECAPE, right edge 172
      {"  0.3", 184, 85, kWhite},    // NCAPE
      {" 1500", 256, 85, kWhite},    // CAPE below 2000
      {" 2200", 256, 109, kYellow},  // 2000 and up
      {" 2900", 256, 133, kYellow},
      {" 3600", 256, 157, kOrange},
      {" 4300", 256, 181, kRed},
      {"  -25", 472, 85, kWhite},  // CINH
      {"12000", 712, 85, kWhite},  // EL, right edge 772
      {"Layer", 792, 34, kWhite},
      {"SRWind", 1260, 34, kWhite},
      {"m2/s2", 1032, 58, kGrey},
      {"deg/kt", 1260, 58, kGrey},
      {"0-1 km       ", 792, 85, kWhite},
      {"  1.2", 960, 85, kWhite},    // EHI, right edge X2 + 228
      {"  150", 1032, 85, kYellow},  // SRH from 100
      {"  260", 1032, 109, kOrange},
      {"   22", 1104, 85, kWhite},    // shear below 40
      {" 120/15", 1248, 85, kWhite},  // SRWind, width 7, right edge X2 + 540
      {"PW (in)", 1584, 34, kCyan},
      {"   1.57", 1692, 34, kWhite},  // right edge X3 + 192
      {"K-Index", 1800, 34, kCyan},
      {"0-3km CAPE", 1584, 298, kCyan},
      {"WNDG", 1800, 322, kCyan},
      {"SigSvr", 1800, 274, kCyan},
      {"  45000", 1908, 274, kYellow},  // always yellow
      // STORM MOTIONS with P = 205.
      {"STORM MOTIONS", 16, 213, kCyan},
      {"Motion", 16, 241, kWhite},
      {"Spd kts", 304, 241, kWhite},
      {"Bunkers R", 16, 268, kWhite},
      {" 250", 232, 268, kWhite},
      {"  28", 340, 268, kWhite},
      {"Corfidi UP", 16, 340, kWhite},
      {"1km: 190/25 kt  6km: 250/48 kt", 16, 368, kGreen},
      // LAPSE RATES with S = 85 + 2 x 24 = 133.
      {"LAPSE RATES (C/km)", 792, 141, kCyan},
      {"Sfc-3km     ", 792, 169, kWhite},
      {"  7.4", 960, 169, kYellow},
      {"  6.5", 960, 193, kWhite},
      // COMPOSITES with I = 346.
      {"COMPOSITES", 1584, 354, kCyan},
      {"STP(cin)", 1584, 382, kCyan},
      {"    2.5", 1728, 382, kOrange},
      {"BRN Shear", 1584, 550, kCyan},
  };
  for (const auto& c : cells) EXPECT_TRUE(shows(img, c.text, c.x, c.y, c.c));
  for (const int y : {213 + 24, 213 + 25}) EXPECT_EQ(at(img, 16, y), kRuleGrey);  // rule at P + 32
  EXPECT_EQ(at(img, 16, 265), kGrey);                                             // line at P + 60
  for (const int y : {354 + 24, 354 + 25}) EXPECT_EQ(at(img, 2384, y), kRuleGrey);
}

TEST(ParameterTable, NoParcelRowsMoveStormMotionsUp) {
  ParameterTableData d = sample_data(0);
  const TableImage img = draw_parameter_table(d, 2400, 636);
  EXPECT_TRUE(shows(img, "STORM MOTIONS", 16, 93, kCyan));
  const char* labels[] = {"Bunkers R", "Bunkers L", "Corfidi DN", "Corfidi UP"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(shows(img, labels[i], 16, 148 + 24 * i, kWhite));
  EXPECT_TRUE(shows(img, "1km: 190/25 kt  6km: 250/48 kt", 16, 248, kGreen));
}

TEST(ParameterTable, CellFittingAndMissingValues) {
  ParameterTableData d;
  d.parcels = {{"MOSTUNSTABLE", NAN, 12345.6, 1999, -9999, -9998.5, -9998.9, 0, 0, 0},
               {"X", 0, 1234.56, 2000, 0, 0, 0, 0, 0, 0}};
  d.shear = {{"0-500m", 0, 100, 60, 0, NAN, 10}};
  d.stp_cin = NAN;
  d.stp_fixed = -9999;
  d.ship = NAN;
  d.vtp_mod = INFINITY;
  d.supercell = 4;
  d.lhp = 7.26;
  d.pw_in = -9999.5;
  d.wind_1km_dir = NAN;
  d.wind_6km_speed = -9999;
  d.storm_motions[0] = {115, 11};
  const TableImage img = draw_parameter_table(d, 2400, 636);
  const struct {
    std::string_view text;
    int x, y;
    Rgba c;
  } cells[] = {
      {"MOSTUNS", 16, 85, kWhite},      // name cut to 7
      {"    M", 112, 85, kWhite},       // NaN ECAPE
      {"12345", 184, 85, kWhite},       // first five characters of 12345.6
      {" 1999", 256, 85, kWhite},       // just below 2000
      {"1234.", 184, 109, kWhite},      // four digits and the point
      {" 2000", 256, 109, kYellow},     // exactly 2000
      {"    M", 328, 85, kWhite},       // -9999
      {"    M", 400, 85, kWhite},       // within 1 of -9999
      {"    M", 472, 85, kWhite},       // -9998.9
      {"  100", 1032, 85, kYellow},     // SRH of exactly 100
      {"   60", 1104, 85, kRed},        // shear from 60
      {"      M", 1248, 85, kWhite},    // a missing direction makes the whole SR wind "M"
      {"      M", 1692, 34, kWhite},    // PW within 1 of -9999
      {"      M", 1728, 382, kYellow},  // NaN STP(cin)
      {"      M", 1728, 406, kWhite},   // finite -9999 STP(fix): its value's colour
      {"      M", 1728, 430, kWhite},   // NaN SHIP
      {"    4.0", 1728, 454, kOrange},  // Supercell from 4
      {"      M", 1728, 478, kYellow},  // infinite VTP
      {"    7.3", 1728, 526, kWhite},   // LHP 7.26 in a width-7 cell
      {" 115", 232, 196, kWhite},       // Bunkers R with P = 133
      {"  11", 340, 196, kWhite},      {"1km: M/0 kt  6km: 0/M kt", 16, 296, kGreen},
  };
  for (const auto& c : cells) EXPECT_TRUE(shows(img, c.text, c.x, c.y, c.c));
}

TEST(ParameterTable, RowsRunOffAndShortImagesShowTheTop) {
  ParameterTableData d = sample_data(30);  // far more rows than fit
  const TableImage tall = draw_parameter_table(d, 2400, 636);
  EXPECT_TRUE(shows(tall, "SFC    ", 16, 85 + 24 * 20, kWhite));  // row 21 of 30, still drawn at its place
  EXPECT_TRUE(shows(tall, "ML     ", 16, 85 + 24 * 21, kWhite));
  const TableImage short_img = draw_parameter_table(sample_data(5), 2400, 40);
  EXPECT_TRUE(shows(short_img, "PARCELS", 16, 6, kCyan));
  EXPECT_TRUE(shows(short_img, "PCL", 16, 34, kWhite));  // cut at the bottom edge
  EXPECT_EQ(at(short_img, 782, 39), kGrey);
  // Degenerate sizes draw what fits and never fail.
  EXPECT_EQ(draw_parameter_table(d, 0, 0).pixels.size(), 0u);
  const TableImage narrow = draw_parameter_table(d, 30, 100);
  EXPECT_EQ(at(narrow, 0, 99), kGrey);  // both separators clamp to column 0
}

}  // namespace
}  // namespace velmor::sounding
