/*
 * Pins down text measuring and drawing: pixel sizes, line heights, widths, clipping, halos, marker
 * labels, fitting to a width, number formatting and the search for font files. Most tests pass the
 * embedded faces explicitly, so their exact numbers don't depend on installed fonts or the
 * environment. Drawing is checked either by the bounds of the changed pixels or by comparing whole
 * canvases with an equivalent set of simpler calls. The font search tests set environment
 * variables, which the whole process shares, within their own scopes.
 */
#include "velmor/render/text/text.hpp"

#include "scoped_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

namespace velmor::render {
namespace {

constexpr Rgba black = pack_rgba(0, 0, 0);
constexpr Rgba white = pack_rgba(255, 255, 255);

// One pair for all tests, regular then bold, kept until the process ends so that threads can hold
// a reference to it.
const RenderFonts& embedded() {
  static const RenderFonts fonts{embedded_font(false), embedded_font(true)};
  return fonts;
}

std::string font_path(const char* name) { return std::string(VELMOR_SOURCE_DIR) + "/assets/fonts/" + name; }

// Columns and rows of the pixels that differ from the background.
struct Ink {
  // Bounds are inclusive. They start inverted so that the first differing pixel replaces all four;
  // while count is 0 they mean nothing, so check count first.
  std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), x1 = -1, y0 = std::numeric_limits<std::int64_t>::max(),
               y1 = -1;
  std::size_t count = 0;
};
// Compares exactly, so the faintest soft edge of a glyph counts as ink.
Ink ink_of(const RgbaCanvas& c, Rgba background) {
  Ink k;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      if (c.pixel(x, y) != background) {
        k.x0 = std::min<std::int64_t>(k.x0, x);
        k.x1 = std::max<std::int64_t>(k.x1, x);
        k.y0 = std::min<std::int64_t>(k.y0, y);
        k.y1 = std::max<std::int64_t>(k.y1, y);
        ++k.count;
      }
  return k;
}

TEST(Text, PixelSizes) {
  struct Case {
    std::uint32_t step;
    float scale;
    bool bold;
    float px;
  };
  // The regular sizes here are 8 + 4 x step and the bold ones 3 more, then multiplied by a scale
  // held between 0.65 and 2. Step 2 bold at 1.5 is (8 + 8 + 3) x 1.5 = 28.5; step 1 at scale 3 is
  // 12 x 2 = 24, not 36.
  const Case cases[] = {{1, 1.0f, false, 12}, {1, 1.0f, true, 15},          {2, 1.0f, false, 16},  {2, 1.0f, true, 19},
                        {3, 1.0f, false, 20}, {5, 1.0f, true, 31},          {0, 1.0f, false, 8},   {0, 1.0f, true, 11},
                        {1, 3.0f, false, 24}, {1, 0.5f, false, 12 * 0.65f}, {2, 1.5f, true, 28.5f}};
  for (const Case& c : cases) EXPECT_EQ(text_pixel_size(c.step, c.scale, c.bold), c.px) << c.step << " " << c.scale;
}

TEST(Text, EmbeddedFacesAndLineHeights) {
  const RenderFonts& f = embedded();
  ASSERT_TRUE(f.regular);
  ASSERT_TRUE(f.bold);
  // In font units. Ascender minus descender plus gap is 1000 + 326 + 0 = 1326, the divisor that
  // turns a pixel size into pixels per unit in the tests below.
  EXPECT_EQ(f.regular->ascender(), 1000);
  EXPECT_EQ(f.regular->descender(), -326);
  EXPECT_EQ(f.regular->line_gap(), 0);
  EXPECT_EQ(text_line_height(f, 1, 1.0f, false), 12u);
  EXPECT_EQ(text_line_height(f, 2, 1.0f, true), 19u);
  EXPECT_EQ(text_line_height(f, 1, 1.0f, true), 15u);
  EXPECT_EQ(text_line_height(f, 6, 1.0f, false), 32u);
  EXPECT_EQ(text_line_height(f, 0, 1.0f, false), 8u) << "step 0 keeps base size 8 here";
  EXPECT_EQ(text_line_height(f, 1, 0.9f, false), 11u) << "ceil(10.8)";
  // The process-wide pair is the embedded one when no variable is set.
  if (!std::getenv("VELMOR_RENDER_FONT_REGULAR") && !std::getenv("WRF_RENDER_FONT_REGULAR")) {
    EXPECT_EQ(text_line_height(1, 1.0f, false), 12u);
    EXPECT_EQ(text_line_height(2, 1.0f, true), 19u);
    // The same address twice: the pair is held, not loaded again for each call.
    EXPECT_EQ(&render_fonts(), &render_fonts());
  }
}

TEST(Text, WidthsWithAFace) {
  const RenderFonts& f = embedded();
  // A trailing space adds nothing after visible glyphs, while text made of spaces alone, below, is
  // measured by its advances.
  EXPECT_EQ(text_width(f, "AB ", 1, 1.0f, false), text_width(f, "AB", 1, 1.0f, false));
  // Three spaces of 200 units at 12 / 1326 px per unit: 5.43 -> 6.
  EXPECT_EQ(text_width(f, "   ", 1, 1.0f, false), 6u);
  EXPECT_EQ(text_width(f, "", 1, 1.0f, false), 0u);
  // Width treats step 0 as step 1, unlike the line height, which is 8 for step 0 and 12 for step
  // 1.
  EXPECT_EQ(text_width(f, "Temperature", 0, 1.0f, false), text_width(f, "Temperature", 1, 1.0f, false));
  EXPECT_GT(text_width(f, "Temperature", 1, 1.0f, true), text_width(f, "Temperature", 1, 1.0f, false));
  EXPECT_GT(text_width(f, "WWW", 3, 1.0f, false), text_width(f, "WWW", 1, 1.0f, false));
  // No kerning beyond the face's own kerning table (these faces have none):
  // a pair is as wide as its glyphs side by side.
  const auto glyphs = f.regular->layout(U"AV", 12.0f / 1326.0f, 0.0f, 0.0f);
  ASSERT_EQ(glyphs.size(), 2u);
  // The layout starts at x = 0, so the second glyph must sit exactly one advance along.
  EXPECT_EQ(glyphs[1].x, glyphs[0].advance);
}

TEST(Text, BoldFallsBackToRegularAtBoldSize) {
  // A null bold handle is allowed; the regular face then stands in for it.
  const RenderFonts only_regular{embedded().regular, nullptr};
  // The bold base size 15 is 12 x 1.25 of the regular face.
  EXPECT_EQ(text_width(only_regular, "Heavy rain", 1, 1.0f, true),
            text_width(only_regular, "Heavy rain", 1, 1.25f, false));
  EXPECT_EQ(text_line_height(only_regular, 1, 1.0f, true), 15u);
  RgbaCanvas a(120, 30, white), b(120, 30, white);
  draw_text(only_regular, a, "Heavy rain", 2, 2, black, 1, 1.0f, true);
  draw_text(only_regular, b, "Heavy rain", 2, 2, black, 1, 1.25f, false);
  // Equal pixels, not just equal widths: size, baseline and glyphs all have to agree.
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Text, BitmapFontWithoutFaces) {
  const RenderFonts none{};
  // A character cell is 8 px wide per step: 3 x 8 x 2 = 48. Step 0 counts as step 1, giving 24.
  EXPECT_EQ(text_width(none, "abc", 2, 1.0f, false), 48u);
  EXPECT_EQ(text_width(none, "abc", 0, 1.0f, false), 24u);
  EXPECT_EQ(text_line_height(none, 1, 1.0f, false), 12u);
  // 8 px per step here, whereas step 1 above gives 12 and not 8.
  EXPECT_EQ(text_line_height(none, 3, 1.0f, false), 24u);
  EXPECT_EQ(text_width(none, "\xc3\xa9", 1, 1.0f, false), 8u) << "one character, one cell";

  RgbaCanvas c(40, 12, white);
  const Rgba translucent = pack_rgba(200, 10, 10, 77);
  draw_text(none, c, "H\xc3\xa9!", 1, 2, translucent, 1, 1.0f, false);
  // Counts the changed pixels in one 8 px wide strip over the full canvas height. The text starts
  // at x = 1, so its cells start at 1, 9 and 17.
  const auto cell_ink = [&](std::uint32_t x0) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < 12; ++y)
      for (std::uint32_t x = x0; x < x0 + 8; ++x) n += c.pixel(x, y) != white;
    return n;
  };
  EXPECT_GT(cell_ink(1), 0u);
  // The character still takes up its cell, which is why '!' is looked for at 17 and not at 9.
  EXPECT_EQ(cell_ink(9), 0u) << "no bitmap glyph outside ASCII";
  EXPECT_GT(cell_ink(17), 0u);
  // Bits are stamped, not blended: the colour's own alpha lands in the canvas.
  EXPECT_EQ(c.pixel(1, 2), translucent) << "top-left bit of 'H'";

  RgbaCanvas big(60, 40, white);
  draw_text(none, big, "H", -4, -4, black, 2, 1.0f, false);
  // From the origin -4, pixel (4, 0) lies 8 right and 4 down, which is bit column 4, row 2 of the
  // glyph. Pixel (5, 1) falls in the same 2x2 block, and (3, 0) in the blank column 3.
  EXPECT_EQ(big.pixel(4, 0), black) << "2x2 blocks, clipped at the canvas edge";
  EXPECT_EQ(big.pixel(5, 1), black);
  EXPECT_EQ(big.pixel(3, 0), white);
}

TEST(Text, DrawsInsideItsMeasuredBox) {
  const RenderFonts& f = embedded();
  RgbaCanvas c(200, 40, white);
  draw_text(f, c, "Height 500 mb", 10, 5, black, 2, 1.0f, false);
  const Ink k = ink_of(c, white);
  ASSERT_GT(k.count, 50u);
  EXPECT_GE(k.x0, 10);
  EXPECT_LT(k.x1, 10 + std::int64_t(text_width(f, "Height 500 mb", 2, 1.0f, false)));
  EXPECT_GE(k.y0, 5);
  EXPECT_LT(k.y1, 5 + std::int64_t(text_line_height(f, 2, 1.0f, false)));
  // The lower bound: ink reaches to within 4 px of the measured width, so a measure that is far
  // too wide fails as well.
  EXPECT_GT(k.x1, 10 + std::int64_t(text_width(f, "Height 500 mb", 2, 1.0f, false)) - 4);
  // Blending soft edges onto an opaque canvas must leave every pixel opaque.
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(alpha_of(c.pixel(x, y)), 255);
  RgbaCanvas large(60, 60, white);
  draw_text(f, large, "H", 5, 5, black, 8, 1.0f, true);
  bool solid = false;
  for (std::uint32_t y = 0; y < large.height; ++y)
    for (std::uint32_t x = 0; x < large.width; ++x) solid |= large.pixel(x, y) == black;
  EXPECT_TRUE(solid) << "the stems of a large H are fully covered";

  // A transparent colour draws nothing; text off the canvas is clipped.
  RgbaCanvas t(50, 20, white);
  draw_text(f, t, "Hidden", 2, 2, pack_rgba(0, 0, 0, 0), 1, 1.0f, false);
  draw_text(f, t, "Far away", 5000, -5000, black, 1, 1.0f, false);
  // Glyph positions beyond the int32 range must not wrap round into the canvas.
  draw_text(f, t, "Far away", std::numeric_limits<std::int32_t>::max(), 0, black, 9, 2.0f, true);
  EXPECT_EQ(t.pixels, RgbaCanvas(50, 20, white).pixels);
  // Clipping at the canvas edge cuts the glyphs without moving them.
  RgbaCanvas edge(50, 20, white), whole(90, 40, white);
  // The second drawing is the first moved by (20, 20): -7 + 20 = 13 and -4 + 20 = 16. There the
  // text starts inside the canvas, so it serves as the uncut reference.
  draw_text(f, edge, "Edge", -7, -4, black, 2, 1.0f, true);
  draw_text(f, whole, "Edge", 13, 16, black, 2, 1.0f, true);
  // Without ink on the small canvas the comparison below could pass on blank pixels.
  EXPECT_GT(ink_of(edge, white).count, 0u);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 50; ++x) ASSERT_EQ(edge.pixel(x, y), whole.pixel(x + 20, y + 20)) << x << "," << y;
}

TEST(Text, SharedFacesAcrossThreads) {
  const RenderFonts& f = embedded();
  // Twenty translucent texts at shifting places, steps and weights pile up on one canvas, so a
  // wrong glyph in one of them changes the final pixels.
  auto draw = [&f] {
    RgbaCanvas c(160, 60, white);
    for (int i = 0; i < 20; ++i) {
      draw_text(f, c, "Wind gust 45 kt", i % 7, 4 + i % 5, pack_rgba(0, 0, 0, 90), 1 + i % 3, 1.0f, i % 2 == 0);
      (void)text_width(f, "Wind gust 45 kt", 2, 1.0f, true);
    }
    return c;
  };
  const RgbaCanvas reference = draw();
  // Sized before the threads start: each holds a reference to its own element, which growing the
  // vector would invalidate.
  std::vector<RgbaCanvas> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &draw] { r = draw(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.pixels, reference.pixels);
}

TEST(Text, FontVariables) {
  const std::string regular = font_path("SourceSans3-Regular.ttf");
  const std::string semibold = font_path("SourceSans3-Semibold.ttf");
  ASSERT_TRUE(load_font_file(semibold));
  // A missing file, a file that is no font and a directory all give an empty handle, not an
  // exception.
  EXPECT_FALSE(load_font_file("/nonexistent/font.ttf"));
  EXPECT_FALSE(load_font_file(font_path("OFL-LICENSE.md")));
  EXPECT_FALSE(load_font_file("/"));

  // The width of one word tells the faces apart. The face always goes into the regular slot, so a
  // semibold one is measured at the regular size too.
  auto width_of = [](const FontHandle& face) {
    return text_width(RenderFonts{face, nullptr}, "Dewpoint", 3, 1.0f, false);
  };
  const auto regular_w = width_of(embedded().regular);
  const auto semibold_w = width_of(embedded().bold);
  // If both faces gave the same width, the checks below could not tell which one was loaded.
  ASSERT_NE(regular_w, semibold_w);
  {
    // A variable naming a missing file ends the search of the variables.
    EnvVar a("VELMOR_RENDER_FONT_REGULAR", "/nonexistent/font.ttf");
    EnvVar b("WRF_RENDER_FONT_REGULAR", semibold);
    const FontHandle face = load_render_font(false);
    ASSERT_TRUE(face);
    // The second variable names the semibold file, so this width shows that it was not consulted.
    EXPECT_EQ(width_of(face), regular_w);
  }
  {
    EnvVar a("VELMOR_RENDER_FONT_REGULAR", std::nullopt);
    EnvVar b("WRF_RENDER_FONT_REGULAR", semibold);
    EXPECT_EQ(width_of(load_render_font(false)), semibold_w);
  }
  {
    EnvVar a("VELMOR_RENDER_FONT_BOLD", regular);
    EnvVar b("WRF_RENDER_FONT_BOLD", std::nullopt);
    // A file named for bold is taken as it is: the regular face gives the regular width.
    EXPECT_EQ(width_of(load_render_font(true)), regular_w);
  }
  {
    // Text that is not valid Unicode counts as unset.
    EnvVar a("VELMOR_RENDER_FONT_BOLD", std::string(semibold) + "\xff");
    // The regular file is named here on purpose. Were the invalid text taken as a missing file,
    // the search of the variables would end and this one would not be reached.
    EnvVar b("WRF_RENDER_FONT_BOLD", regular);
    EXPECT_EQ(width_of(load_render_font(true)), regular_w);
  }
}

TEST(Text, CandidateFiles) {
  EnvVar x("XDG_DATA_HOME", "/xdg");
  EnvVar h("HOME", "/home/u");
  EnvVar p("USERPROFILE", std::nullopt);
  // Only the list of paths is checked, so none of these files has to exist.
  const auto regular = font_candidate_paths(false);
  ASSERT_EQ(regular.size(), 22u);
  EXPECT_EQ(regular[0], "/xdg/fonts/DejaVuSans.ttf");
  EXPECT_EQ(regular[2], "/xdg/fonts/NotoSans-Regular.ttf");
  // Each user directory contributes three files: XDG at 0 to 2, .local/share/fonts at 3 to 5 and
  // .fonts at 6 to 8. The system paths therefore start at 9, and setting XDG_DATA_HOME does not
  // drop the HOME directories.
  EXPECT_EQ(regular[3], "/home/u/.local/share/fonts/DejaVuSans.ttf");
  EXPECT_EQ(regular[8], "/home/u/.fonts/NotoSans-Regular.ttf");
  EXPECT_EQ(regular[9], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(regular.back(), "C:\\Windows\\Fonts\\arial.ttf");
  const auto bold = font_candidate_paths(true);
  EXPECT_EQ(bold[17], "/mnt/c/Windows/Fonts/arialbd.ttf");
  EXPECT_EQ(bold[18], "/mnt/c/Windows/Fonts/segoeuib.ttf");
}

TEST(Text, FitToWidth) {
  const RenderFonts& f = embedded();
  const std::uint32_t full = text_width(f, "Temperature", 1, 1.0f, false);
  // The limit is inclusive: a text exactly as wide as it is returned whole, and one pixel less
  // cuts it.
  EXPECT_EQ(fit_text_to_width(f, "Temperature", full, 1, false), "Temperature");
  const std::string cut = fit_text_to_width(f, "Temperature", full - 1, 1, false);
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  // rfind from position 0 is a prefix test: what stands before the dots must be the start of the
  // text.
  EXPECT_EQ(std::string("Temperature").rfind(cut.substr(0, cut.size() - 3), 0), 0u);
  EXPECT_LE(text_width(f, cut, 1, 1.0f, false), full - 1);
  // The dots are the least a cut text can become, even for a limit of 2, so callers can't rely on
  // the result fitting a very small width.
  EXPECT_EQ(fit_text_to_width(f, "Temperature", 2, 1, false), "...");
  const std::uint32_t dots = text_width(f, "...", 1, 1.0f, false);
  EXPECT_EQ(fit_text_to_width(f, "Temperature", dots + 1, 1, false), "...");
  // Each character is two bytes long and the 8 px beyond the dots leave room for at least one, so
  // a cut by bytes could leave half a character.
  const std::string accented =
      fit_text_to_width(f, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", dots + 8, 1, false);
  EXPECT_EQ(accented.substr(0, 2), "\xc3\xa9") << "characters are never split";

  // At a smaller scale more of the text fits the same width.
  const std::uint32_t small = text_width(f, "Temperature", 1, 0.82f, false);
  // Makes the last check meaningful: the width that suffices at scale 0.82 has to be too small at
  // scale 1.
  ASSERT_LT(small, full);
  EXPECT_EQ(fit_text_to_width(f, "Temperature", small, 1, 0.82f, false), "Temperature");
  EXPECT_NE(fit_text_to_width(f, "Temperature", small, 1, false), "Temperature");
}

TEST(Text, Halo) {
  const RenderFonts& f = embedded();
  constexpr Rgba halo = pack_rgba(255, 255, 0, 200);
  RgbaCanvas c(60, 30, white), want(60, 30, white);
  draw_text_with_halo(f, c, "Ok", 10, 5, black, halo, 2, 2, 1.0f, false);
  // The halo colour is translucent, so overlapping stamps add up: leaving one out, or stamping the
  // centre too, would change the pixels.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dx != 0 || dy != 0) draw_text(f, want, "Ok", 10 + dx, 5 + dy, halo, 2, 1.0f, false);
  draw_text(f, want, "Ok", 10, 5, black, 2, 1.0f, false);
  EXPECT_EQ(c.pixels, want.pixels) << "24 stamps round the text, then the text";

  RgbaCanvas plain(60, 30, white);
  draw_text(f, plain, "Ok", 10, 5, black, 2, 1.0f, false);
  // A radius of zero, a negative radius and a fully transparent halo colour each leave just the
  // plain text.
  for (auto [color, radius] :
       {std::pair{halo, std::int64_t(0)}, {halo, std::int64_t(-3)}, {pack_rgba(9, 9, 9, 0), std::int64_t(2)}}) {
    RgbaCanvas d(60, 30, white);
    draw_text_with_halo(f, d, "Ok", 10, 5, black, color, radius, 2, 1.0f, false);
    EXPECT_EQ(d.pixels, plain.pixels) << radius;
  }
}

TEST(Text, LabelValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers print as 64-bit integers, so infinities and 1e20 stop at the integer limits.
  // Others are rounded to one decimal and lose a trailing ".0": 7.96 becomes 8.0, then "8". That
  // is why -0.04 gives "-0" while -0.0, a whole number, gives "0". As a double 0.15 lies just
  // below the half and rounds down; 0.25 is an exact tie and goes to the even digit.
  const std::pair<double, const char*> cases[] = {
      {1012.0, "1012"},
      {inf, "9223372036854775807"},
      {-inf, "-9223372036854775808"},
      {12.34, "12.3"},
      {7.96, "8"},
      {0.04, "0"},
      {-0.04, "-0"},
      {3.0, "3"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.15, "0.1"},
      {0.25, "0.2"},
      {-0.0, "0"},
      {1e20, "9223372036854775807"},
      {10.04, "10"},
      {99.96, "100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_label_value(v), text) << v;
}

TEST(Text, MarkerLabels) {
  const RenderFonts& f = embedded();
  RgbaCanvas c(120, 120, pack_rgba(40, 80, 160));
  draw_marker_label(f, c, 2, "H", 1012.0, 60, 60, pack_rgba(200, 0, 0));
  const Ink k = ink_of(c, pack_rgba(40, 80, 160));
  ASSERT_GT(k.count, 100u);
  // The ink includes the halo round the letter and the value, so the tolerances allow for uneven
  // glyph shapes.
  EXPECT_NEAR(double(k.x0 + k.x1) / 2.0, 60.0, 3.0) << "centred on x";
  EXPECT_NEAR(double(k.y0 + k.y1) / 2.0, 60.0, 6.0) << "stacked around y";
  bool red = false, halo = false;
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 120; ++x) {
      red |= c.pixel(x, y) == pack_rgba(200, 0, 0);
      // Red and blue both high means near white: the background has too little red and the label
      // colour no blue.
      halo |= red_of(c.pixel(x, y)) > 230 && blue_of(c.pixel(x, y)) > 230;
    }
  EXPECT_TRUE(red);
  EXPECT_TRUE(halo);

  RgbaCanvas edge(30, 30, white);
  // Labels centred on opposite corners are partly cut off; what is left must still be drawn.
  draw_marker_label(f, edge, 0, "L", -3.75, 0, 0, black);
  draw_marker_label(f, edge, 9, "L", 5.0, 29, 29, black);
  EXPECT_GT(ink_of(edge, white).count, 0u);
}

}  // namespace
}  // namespace velmor::render
