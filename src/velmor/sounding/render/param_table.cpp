/*
 * Paints a three-column table of numbers onto a black raster. draw_parameter_table draws the upper
 * section of each column first, and the row each of those returns becomes the vertical origin of
 * the section beneath it, so a longer list pushes the lower section down. A number passes through
 * number_text, which turns a missing value into M, then value_cell, which pads it to a fixed
 * character count, then draw_text and put_pixel, where clipping happens. Glyphs come from a
 * 256-entry table built at compile time. No state is kept between calls beyond the image being
 * drawn.
 */
#include "velmor/sounding/render/param_table.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "velmor/sounding/render/skewt.hpp"

namespace velmor::sounding {
namespace {

using render::pack_rgba;
using render::Rgba;

// Horizontal advance per byte: six font columns, each drawn two pixels wide. Column positions in
// the sections below are worked out from it, so changing it means moving them too.
constexpr std::int64_t kCellW = 12;

// Glyph bodies as 5-bit rows (0x10 the leftmost body column) for rows 1 to 8 of the cell;
// rows 0 and 9 are blank and the body sits in columns 1 to 5.
struct GlyphBody {
  char ch;
  std::array<std::uint8_t, 8> rows;
};

// The order of entries does not matter, because build_font places each one by its character code.
// A character with no entry prints as the solid block, so a label using a new character needs an
// entry here.
constexpr GlyphBody kBodies[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00}}, {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00}},
    {'*', {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00}}, {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00}},
    {'A', {0x04, 0x0A, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C, 0x00}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x00}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00}}, {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00}},
    {'^', {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00}}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00}}, {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08, 0x00}},
    {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00}}, {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11, 0x00}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E, 0x00}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00}}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00}},
    {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00}}, {'~', {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00}},
};

using GlyphRows = std::array<std::uint8_t, 10>;

constexpr std::array<GlyphRows, 256> build_font() {
  std::array<GlyphRows, 256> font{};
  for (auto& g : font) g.fill(0x7C);  // the solid block of bytes without a glyph
  for (const GlyphBody& b : kBodies) {
    // The cast matters where char is signed: a code above 127 would otherwise become a negative
    // index.
    GlyphRows& g = font[std::uint8_t(b.ch)];
    // Clears the default block first. The body fills just rows 1 to 8, so rows 0 and 9 would
    // otherwise keep a solid bar.
    g.fill(0);
    // Shifting by two moves the five body bits under draw_text's column mask: 0x10 becomes 0x40,
    // which is 0x80 >> 1 and so column 1, while 0x01 becomes 0x04, column 5. Column 0 stays blank
    // as spacing.
    for (std::size_t r = 0; r < b.rows.size(); ++r) g[r + 1] = std::uint8_t(b.rows[r] << 2);
  }
  // The at sign doubles as the degree sign (0xB0): a small ring at the top of the cell.
  constexpr GlyphRows ring{0x10, 0x28, 0x10, 0, 0, 0, 0, 0, 0, 0};
  font['@'] = ring;
  // Text is drawn byte by byte, so the degree sign has to arrive as this single byte. Its two-byte
  // UTF-8 form would take two cells, the first a solid block.
  font[0xB0] = ring;
  return font;
}

// Has an entry for each possible byte, so lookups by std::uint8_t need no range check.
constexpr std::array<GlyphRows, 256> kFont = build_font();

// ---- table layout ----

constexpr Rgba kCyan = pack_rgba(0, 255, 255);
constexpr Rgba kRuleGrey = pack_rgba(110, 110, 110);
constexpr Rgba kDim = pack_rgba(80, 80, 80);
constexpr Rgba kWhite = pack_rgba(255, 255, 255);
constexpr Rgba kRed = pack_rgba(255, 80, 80);
constexpr Rgba kOrange = pack_rgba(255, 165, 0);
constexpr Rgba kYellow = pack_rgba(255, 255, 0);
constexpr Rgba kGreen = pack_rgba(0, 255, 0);
// A 20-pixel glyph cell plus a gap of 4 pixels.
constexpr std::int64_t kRowStep = 24;

// The finite test comes first, so NaN and both infinities count as missing. The tolerance also
// takes in rounded fill values: -9998.5 is 0.5 away and is missing, while -9997 is 2 away and
// prints as a number.
bool missing(double v) { return !std::isfinite(v) || std::fabs(v + 9999.0) <= 1.0; }

std::string number_text(double v, int decimals) {
  if (missing(v)) return "M";
  return fixed_text(v, decimals);
}

// Colour by thresholds, highest first; a value below all of them (or NaN) is white.
struct Highlight {
  // A tier left at INFINITY is passed over by finite values. Positive infinity still satisfies the
  // first test and gives red.
  double red = INFINITY, orange = INFINITY, yellow = INFINITY;
  Rgba of(double v) const {
    if (v >= red) return kRed;
    if (v >= orange) return kOrange;
    if (v >= yellow) return kYellow;
    return kWhite;
  }
};
constexpr Highlight kPlain{};

// Right-aligns text so that its last cell ends just before pixel column `right`. With width 5 and
// right 316, "1234" becomes " 1234" and starts at 316 - 60 = 256. Text that is too long keeps its
// leading characters, so width has to cover the longest value expected. The start is held at 0 on
// a narrow image, which shifts the text right instead of cutting its front.
void value_cell(TableImage& img, const std::string& text, std::size_t width, std::int64_t right, std::int64_t y,
                Rgba c) {
  std::string fitted = text.size() >= width ? text.substr(0, width) : std::string(width - text.size(), ' ') + text;
  img.draw_text(fitted, std::max<std::int64_t>(0, right - kCellW * std::int64_t(fitted.size())), y, c);
}

void number_cell(TableImage& img, double v, int decimals, std::size_t width, std::int64_t right, std::int64_t y,
                 Rgba c) {
  value_cell(img, number_text(v, decimals), width, right, y, c);
}

// The left-aligned counterpart of value_cell. Cutting the name at width keeps it out of the first
// number column: 7 characters from x = 16 end at 100, and the first parcel cell starts at 112.
void name_cell(TableImage& img, const std::string& name, std::size_t width, std::int64_t x, std::int64_t y, Rgba c) {
  std::string fitted = name.size() >= width ? name.substr(0, width) : name + std::string(width - name.size(), ' ');
  img.draw_text(fitted, x, y, c);
}

// One pixel high, with both ends included. Unlike draw_rule it does not swap its ends, so it draws
// nothing when x1 is less than x0.
void hline(TableImage& img, std::int64_t x0, std::int64_t x1, std::int64_t y) {
  for (std::int64_t x = x0; x <= x1; ++x) img.put_pixel(x, y, kDim);
}

void section_title(TableImage& img, std::string_view title, std::int64_t x, std::int64_t right, std::int64_t y) {
  img.draw_text(title, x, y, kCyan);
  // The title's glyphs cover rows y to y + 19, so the rule at y + 24 leaves four blank rows below
  // them.
  img.draw_rule(x, right, y + 24, kRuleGrey);
}

struct Text {
  std::string_view text;
  std::int64_t x;
};

void texts(TableImage& img, std::initializer_list<Text> items, std::int64_t y, Rgba c) {
  for (const Text& t : items) img.draw_text(t.text, t.x, y, c);
}

// Returns the row just below the last parcel row.
std::int64_t draw_parcels(TableImage& img, const ParameterTableData& d, std::int64_t x2) {
  section_title(img, "PARCELS", 16, x2 - 20, 6);
  // Each heading ends on the same pixel as the right edge of its numbers: CAPE starts at 268 and
  // is 48 pixels wide, giving the 316 passed to number_cell below. Move a heading and its cell
  // together. These positions do not scale with the image. The last one ends at 772, which stays
  // left of the divider at x2 - 10 for a width of 2400, where x2 is 792.
  texts(img,
        {{"PCL", 16},
         {"ECAPE", 112},
         {"NCAPE", 184},
         {"CAPE", 268},
         {"3CAPE", 328},
         {"6CAPE", 400},
         {"CINH", 484},
         {"LCL", 568},
         {"LFC", 652},
         {"EL", 748}},
        34, kWhite);
  texts(img, {{"J/kg", 124}, {"J/kg", 196}, {"J/kg", 268}, {"J/kg", 340}, {"J/kg", 412}, {"J/kg", 484}}, 58, kDim);
  texts(img, {{"m", 592}, {"m", 676}, {"m", 760}}, 58, kDim);
  hline(img, 16, x2 - 20, 82);
  constexpr Highlight cape{4000, 3000, 2000};
  // Rows start three pixels below the line at 82. An empty list returns 85, and three parcels
  // return 85 + 3 * 24 = 157.
  std::int64_t y = 85;
  for (const ParcelTableRow& r : d.parcels) {
    name_cell(img, r.name, 7, 16, y, kWhite);
    number_cell(img, r.ecape, 0, 5, 172, y, kWhite);
    number_cell(img, r.ncape, 1, 5, 244, y, kWhite);
    number_cell(img, r.cape, 0, 5, 316, y, cape.of(r.cape));
    number_cell(img, r.cape_3km, 0, 5, 388, y, kWhite);
    number_cell(img, r.cape_6km, 0, 5, 460, y, kWhite);
    number_cell(img, r.cinh, 0, 5, 532, y, kWhite);
    number_cell(img, r.lcl, 0, 5, 604, y, kWhite);
    number_cell(img, r.lfc, 0, 5, 688, y, kWhite);
    number_cell(img, r.el, 0, 5, 772, y, kWhite);
    y += kRowStep;
  }
  return y;
}

// Returns the row just below the last shear row.
std::int64_t draw_shear(TableImage& img, const ParameterTableData& d, std::int64_t x2, std::int64_t x3) {
  section_title(img, "SHEAR / HELICITY", x2, x3 - 20, 6);
  texts(img,
        {{"Layer", x2},
         {"EHI", x2 + 192},
         {"SRH", x2 + 264},
         {"Shear", x2 + 312},
         {"MnWnd", x2 + 384},
         {"SRWind", x2 + 468}},
        34, kWhite);
  texts(img, {{"m2/s2", x2 + 240}, {"kts", x2 + 336}, {"kts", x2 + 408}, {"deg/kt", x2 + 468}}, 58, kDim);
  hline(img, x2, x3 - 20, 82);
  constexpr Highlight srh{400, 200, 100};
  // There is no orange tier here: 45 kt is yellow and 60 kt goes straight to red.
  constexpr Highlight shear{60, INFINITY, 40};
  std::int64_t y = 85;
  for (const ShearTableRow& r : d.shear) {
    name_cell(img, r.name, 13, x2, y, kWhite);
    number_cell(img, r.ehi, 1, 5, x2 + 228, y, kWhite);
    number_cell(img, r.srh, 0, 5, x2 + 300, y, srh.of(r.srh));
    number_cell(img, r.bulk_shear, 0, 5, x2 + 372, y, shear.of(r.bulk_shear));
    number_cell(img, r.mean_wind, 0, 5, x2 + 444, y, kWhite);
    // Direction and speed are useful only as a pair, so if either is missing the cell shows one M
    // instead of half a value. The seven characters of the cell fit the longest usual form, such
    // as 350/100.
    const std::string sr = missing(r.sr_wind_dir) || missing(r.sr_wind_speed)
                               ? std::string("M")
                               : number_text(r.sr_wind_dir, 0) + "/" + number_text(r.sr_wind_speed, 0);
    value_cell(img, sr, 7, x2 + 540, y, kWhite);
    y += kRowStep;
  }
  return y;
}

struct LabelledValue {
  std::string_view label;
  double value;
  int decimals;
};

// Returns the row below the taller (right) column.
std::int64_t draw_indices(TableImage& img, const ParameterTableData& d, std::int64_t x3, std::int64_t width) {
  section_title(img, "INDICES", x3, width - 16, 6);
  const LabelledValue left[] = {
      {"PW (in)", d.pw_in, 2},
      {"MeanW g/kg", d.mean_mixing_ratio, 1},
      {"SfcRH %", d.sfc_rh, 0},
      {"LowRH %", d.low_rh, 0},
      {"MidRH %", d.mid_rh, 0},
      {"DGZRH %", d.dgz_rh, 0},
      {"FrzLvl m", d.freezing_level_m, 0},
      {"WBZ m", d.wet_bulb_zero_m, 0},
      {"MU MPL m", d.mu_mpl_m, 0},
      {"3km Theta", d.theta_3km, 0},
      {"LCL Tmp C", d.lcl_temp_c, 1},
      {"0-3km CAPE", d.cape_0_3km, 0},
  };
  const LabelledValue right[] = {
      {"K-Index", d.k_index, 1},
      {"TotTots", d.total_totals, 1},
      {"TEI", d.tei, 1},
      {"TEHI", d.tehi, 1},
      {"TTS", d.tts, 1},
      {"ConvT", d.convective_temp, 1},
      {"MaxT", d.max_temp, 1},
      {"DCAPE", d.dcape, 0},
      {"DwnT", d.downdraft_temp, 1},
      {"MMP", d.mmp, 2},
      {"SigSvr", d.sig_severe, 0},
      {"ESP", d.esp, 1},
      {"WNDG", d.wndg, 1},
  };
  // The right list sets the row count and the left one is bounds-checked against it. Left entries
  // beyond the length of the right list would not be drawn.
  const std::size_t rows = std::size(right);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t y = 34 + kRowStep * std::int64_t(i);
    if (i < std::size(left)) {
      img.draw_text(left[i].label, x3, y, kCyan);
      // The seven-character cell starts at x3 + 108, but a ten-character label runs to x3 + 120.
      // They share one cell, which works because a padding space sets no pixels; a value of up to
      // six characters stays clear of the label.
      number_cell(img, left[i].value, left[i].decimals, 7, x3 + 192, y, kWhite);
    }
    img.draw_text(right[i].label, x3 + 216, y, kCyan);
    // The highlight is tied to the label's text, so renaming the entry above also means changing
    // it here.
    const Rgba c = right[i].label == "SigSvr" ? kYellow : kWhite;
    number_cell(img, right[i].value, right[i].decimals, 7, x3 + 408, y, c);
  }
  // With 13 rows this is 34 + 312 = 346, whatever the data holds.
  return 34 + kRowStep * std::int64_t(rows);
}

void draw_storm_motions(TableImage& img, const ParameterTableData& d, std::int64_t x2, std::int64_t p) {
  section_title(img, "STORM MOTIONS", 16, x2 - 20, p + 8);
  texts(img, {{"Motion", 16}, {"Dir", 244}, {"Spd kts", 304}}, p + 36, kWhite);
  hline(img, 16, x2 - 20, p + 60);
  // Must stay in the order and number of ParameterTableData::storm_motions, since the loop runs
  // over that array and indexes this one without a check.
  constexpr std::string_view labels[] = {"Bunkers R", "Bunkers L", "Corfidi DN", "Corfidi UP"};
  for (std::size_t i = 0; i < d.storm_motions.size(); ++i) {
    const std::int64_t y = p + 63 + kRowStep * std::int64_t(i);
    img.draw_text(labels[i], 16, y, kWhite);
    number_cell(img, d.storm_motions[i].direction, 0, 4, 280, y, kWhite);
    number_cell(img, d.storm_motions[i].speed, 0, 4, 388, y, kWhite);
  }
  const std::string wind =
      fmt::format("1km: {}/{} kt  6km: {}/{} kt", number_text(d.wind_1km_dir, 0), number_text(d.wind_1km_speed, 0),
                  number_text(d.wind_6km_dir, 0), number_text(d.wind_6km_speed, 0));
  // A fixed offset that relies on there being four motions: the last row starts at p + 135 and
  // ends at p + 154. A fifth would start at p + 159 and run into this line.
  img.draw_text(wind, 16, p + 163, kGreen);
}

void draw_lapse_rates(TableImage& img, const ParameterTableData& d, std::int64_t x2, std::int64_t x3, std::int64_t s) {
  section_title(img, "LAPSE RATES (C/km)", x2, x3 - 20, s + 8);
  constexpr Highlight lapse{9, 8, 7};
  // The title sits at s + 8 and its rule covers s + 32 and s + 33, so the rows begin just under
  // it. This section has no heading or unit rows.
  std::int64_t y = s + 36;
  for (const LapseRateTableRow& r : d.lapse_rates) {
    name_cell(img, r.name, 12, x2, y, kWhite);
    number_cell(img, r.lapse_rate, 1, 5, x2 + 228, y, lapse.of(r.lapse_rate));
    y += kRowStep;
  }
}

void draw_composites(TableImage& img, const ParameterTableData& d, std::int64_t x3, std::int64_t width,
                     std::int64_t i) {
  section_title(img, "COMPOSITES", x3, width - 16, i + 8);
  struct Composite {
    std::string_view label;
    double value;
    Highlight rule;
    // Colour used when the value is NaN or infinite. The -9999 fill value is finite, so it goes
    // through the thresholds and comes out white.
    Rgba non_finite;
  };
  constexpr Highlight stp{4, 2, 1};
  const Composite rows[] = {
      {"STP(cin)", d.stp_cin, stp, kYellow},
      {"STP(fix)", d.stp_fixed, stp, kYellow},
      {"SHIP", d.ship, {2, INFINITY, 1}, kWhite},
      {"Supercell", d.supercell, {8, 4, 1}, kWhite},
      {"VTP mod", d.vtp_mod, stp, kYellow},
      {"DCP", d.dcp, kPlain, kWhite},
      {"LHP", d.lhp, kPlain, kWhite},
      {"BRN Shear", d.brn_shear, kPlain, kWhite},
  };
  std::int64_t y = i + 36;
  for (const Composite& r : rows) {
    img.draw_text(r.label, x3, y, kCyan);
    // Highlight::of is asked about finite values only; otherwise positive infinity would turn red
    // even under kPlain.
    const Rgba c = std::isfinite(r.value) ? r.rule.of(r.value) : r.non_finite;
    number_cell(img, r.value, 1, 7, x3 + 228, y, c);
    y += kRowStep;
  }
}

}  // namespace

std::array<std::uint8_t, 10> table_glyph_rows(std::uint8_t byte) { return kFont[byte]; }

TableImage::TableImage(std::uint32_t w, std::uint32_t h, Rgba fill) {
  width = w;
  height = h;
  pixels = filled_pixels(w, h, fill);
}

// Coordinates are signed and wide so that a position left of or above the image can be tested
// before the unsigned cast, where -1 would wrap to a huge value. The sections depend on this check
// and do no clipping of their own.
void TableImage::put_pixel(std::int64_t x, std::int64_t y, Rgba color) {
  if (x < 0 || y < 0 || x >= std::int64_t(width) || y >= std::int64_t(height)) return;
  set_pixel(std::uint32_t(x), std::uint32_t(y), color);
}

void TableImage::draw_rule(std::int64_t x0, std::int64_t x1, std::int64_t y, Rgba color) {
  // Clamping the columns up front avoids stepping through pixels off the image. A zero-width image
  // gives hi = -1 and an empty loop; rows are left to put_pixel.
  const std::int64_t lo = std::max<std::int64_t>(0, std::min(x0, x1));
  const std::int64_t hi = std::min(std::max(x0, x1), std::int64_t(width) - 1);
  for (std::int64_t row = y; row < y + 2; ++row)
    for (std::int64_t x = lo; x <= hi; ++x) put_pixel(x, row, color);
}

std::int64_t TableImage::draw_text(std::string_view text, std::int64_t x, std::int64_t y, Rgba color) {
  std::int64_t cell_x = x;
  for (const char ch : text) {
    const GlyphRows& g = kFont[std::uint8_t(ch)];
    for (std::int64_t r = 0; r < 10; ++r)
      for (std::int64_t c = 0; c < 6; ++c) {
        // Unset bits leave the image as it was, so text has no background of its own and spaces
        // erase nothing.
        if ((g[std::size_t(r)] & (0x80 >> c)) == 0) continue;
        // Each font pixel becomes a 2 x 2 block, turning 6 x 10 into 12 x 20. Row 3, column 2
        // covers x + 4 to x + 5 and y + 6 to y + 7 of its cell.
        for (std::int64_t dy = 0; dy < 2; ++dy)
          for (std::int64_t dx = 0; dx < 2; ++dx) put_pixel(cell_x + 2 * c + dx, y + 2 * r + dy, color);
      }
    cell_x += kCellW;
  }
  return cell_x;
}

TableImage draw_parameter_table(const ParameterTableData& data, std::uint32_t width, std::uint32_t height) {
  TableImage img(width, height, pack_rgba(0, 0, 0, 255));
  // Widened to 64 bits before the percentages are taken, so the multiplication cannot wrap for
  // large widths.
  const std::int64_t w = width;
  const std::int64_t x2 = w * 33 / 100;
  const std::int64_t x3 = w * 66 / 100;
  // These three calls must come before the lower sections, which take their origins from the
  // results. The height has to cover the longest column; the right one, starting its composites
  // from 346, needs 570 rows.
  const std::int64_t p = draw_parcels(img, data, x2);
  const std::int64_t s = draw_shear(img, data, x2, x3);
  const std::int64_t i = draw_indices(img, data, x3, w);
  draw_storm_motions(img, data, x2, p);
  draw_lapse_rates(img, data, x2, x3, s);
  draw_composites(img, data, x3, w, i);
  // The dividers come last, so they stay unbroken where text crosses them. Each lies midway in the
  // 20-pixel gap between one column's rule and the next column's start, and is held at pixel
  // column 0 when the image is too narrow for that.
  for (std::int64_t y = 0; y < std::int64_t(height); ++y) {
    img.put_pixel(std::max<std::int64_t>(0, x2 - 10), y, kDim);
    img.put_pixel(std::max<std::int64_t>(0, x3 - 10), y, kDim);
  }
  return img;
}

}  // namespace velmor::sounding
