/*
 * Holds drawing, measuring and layout through the glyph cache to the same calls made while a
 * GlyphCacheBypass object is alive, pixel for pixel and with no tolerance. The helpers render one
 * fixed set of texts, so two canvases can be compared whole. The cache and its statistics are
 * shared by the whole process, so the tests that count entries or bytes clear it first and read
 * the numbers straight after drawing. Further tests replace faces, sweep sizes, draw huge glyphs
 * and draw from several threads.
 */
#include "velmor/render/text/glyph_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr Rgba white = pack_rgba(255, 255, 255);

// The path starts from a macro set by the build, so it doesn't depend on the working directory.
std::string source_font(const char* name) { return std::string(VELMOR_SOURCE_DIR) + "/assets/fonts/" + name; }

// The embedded pair, and a face with a kerning table when the system has
// one, so that kerned layouts go through the cache too.
struct Faces {
  std::string name;
  // Regular face first, then bold.
  RenderFonts fonts;
};
const std::vector<Faces>& faces() {
  // Built on the first call and kept until the process ends, so references into it stay valid.
  // Initialisation of a local static is thread-safe, which lets the drawing threads below call
  // this too.
  static const std::vector<Faces> all = [] {
    std::vector<Faces> v{{"embedded", {embedded_font(false), embedded_font(true)}}};
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // On a system without this file the tests run with the embedded pair alone.
    if (std::filesystem::exists(dejavu))
      v.push_back({"dejavu", {load_font_file(dejavu), load_font_file(source_font("SourceSans3-Semibold.ttf"))}});
    return v;
  }();
  return all;
}

struct DrawCase {
  const char* text;
  std::int32_t x, y;
  std::uint32_t step;
  float scale;
  bool bold;
};

// Plain and repeated ASCII, accents, symbols and Greek, characters the faces
// lack, malformed UTF-8, and boxes cut by every canvas edge.
const DrawCase draw_cases[] = {
    {"Temperature 2 m (degC)", 3, 2, 1, 1.0f, false},
    {"AVAVAV WAVE To Ty Yo", 5, 10, 3, 1.0f, true},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, 30, 2, 1.37f, false},
    {"Température −5 °C ± 0,5 µm", 7, 40, 2, 0.65f, false},
    {"Ωμέγα Ψ ∆θ", 11, 60, 4, 1.0f, true},
    {"雨 \xF0\x9F\x8C\xA7 rain", 2, 80, 2, 1.0f, false},
    {"bad \xC3 utf \xFF\xFE 8", 4, 100, 1, 2.0f, false},
    {"Left edge cut", -9, 120, 3, 1.0f, false},
    {"Top edge cut", 20, -7, 3, 1.0f, true},
    {"Right edge cut off the canvas", 200, 130, 5, 1.0f, false},
    {"Bottom edge", 30, 165, 6, 1.0f, true},
    {"Tiny 0123456789", 1, 140, 0, 0.65f, false},
    {"Big Ag", 90, 60, 6, 2.0f, true},
};

// The default colour is translucent, so the result depends on blending and on the order in which
// overlapping texts are drawn, not just on which pixels are covered.
RgbaCanvas draw_all(const RenderFonts& fonts, Rgba color = pack_rgba(20, 40, 200, 230)) {
  RgbaCanvas c(260, 180, white);
  for (const DrawCase& d : draw_cases) draw_text(fonts, c, d.text, d.x, d.y, color, d.step, d.scale, d.bold);
  draw_text_with_halo(fonts, c, "Halo 1012 hPa", 40, 150, pack_rgba(0, 0, 0), pack_rgba(255, 255, 255, 230), 2, 2, 1.0f,
                      false);
  draw_marker_label(fonts, c, 2, "L", 987.25, 200, 40, pack_rgba(200, 0, 0));
  return c;
}

// Widths keep the order of draw_cases, so two results compare entry by entry.
std::vector<std::uint32_t> widths_of(const RenderFonts& fonts) {
  std::vector<std::uint32_t> w;
  for (const DrawCase& d : draw_cases) w.push_back(text_width(fonts, d.text, d.step, d.scale, d.bold));
  return w;
}

RgbaCanvas draw_bypassed(const RenderFonts& fonts) {
  // Must be a named object: it has to live until draw_all has returned.
  const GlyphCacheBypass bypass;
  return draw_all(fonts);
}

TEST(GlyphCache, DrawingEqualsTheUncachedPath) {
  for (const Faces& f : faces()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(f.fonts.regular);
    std::vector<std::uint32_t> widths_bypassed;
    {
      // The inner braces end the bypass before the cached calls below.
      const GlyphCacheBypass bypass;
      widths_bypassed = widths_of(f.fonts);
    }
    const RgbaCanvas reference = draw_bypassed(f.fonts);
    // The first drawing after this starts from an empty cache and the second finds what the first
    // stored.
    clear_glyph_cache();
    const RgbaCanvas cold = draw_all(f.fonts);
    const RgbaCanvas warm = draw_all(f.fonts);
    EXPECT_EQ(cold.pixels, reference.pixels);
    EXPECT_EQ(warm.pixels, reference.pixels);
    EXPECT_EQ(widths_of(f.fonts), widths_bypassed);

    // A warm repeat rasterises nothing and reads no glyph again.
    const GlyphCacheStats before = glyph_cache_stats();
    (void)draw_all(f.fonts);
    const GlyphCacheStats after = glyph_cache_stats();
    // This also needs every glyph of draw_all to stay cached between passes; a dropped entry would
    // count as a new miss.
    EXPECT_EQ(after.misses, before.misses);
    EXPECT_GT(after.hits, before.hits);
  }
}

TEST(GlyphCache, LayoutsEqualTheUncachedPath) {
  for (const Faces& f : faces()) {
    SCOPED_TRACE(f.name);
    const FontFace& face = *f.fonts.regular;
    // Pixels per font unit. For the embedded face, 1326 units high, 12 / 1326 is a 12 px size and
    // 0.05 about 66 px.
    for (const float factor : {12.0f / 1326.0f, 0.0173f, 0.05f}) {
      const std::u32string text = U"AVATAR Wave, To·Ty — Ωμ é 雨";
      std::vector<PlacedGlyph> uncached;
      {
        const GlyphCacheBypass bypass;
        // The fractional origin makes a cached position that was rounded or tied to another origin
        // show up.
        uncached = face.layout(text, factor, 3.25f, 17.5f);
      }
      // The second round finds whatever the first one stored.
      for (int round = 0; round < 2; ++round) {
        const auto cached = face.layout(text, factor, 3.25f, 17.5f);
        // A fatal check, since the loop indexes both vectors by the same i.
        ASSERT_EQ(cached.size(), uncached.size());
        for (std::size_t i = 0; i < cached.size(); ++i) {
          EXPECT_EQ(cached[i].glyph, uncached[i].glyph);
          EXPECT_EQ(cached[i].x, uncached[i].x) << i;
          EXPECT_EQ(cached[i].y, uncached[i].y);
          EXPECT_EQ(cached[i].advance, uncached[i].advance);
          // Also fatal: the box of the uncached glyph is read below only because both sides are
          // known to have one.
          ASSERT_EQ(cached[i].box.has_value(), uncached[i].box.has_value());
          if (cached[i].box) {
            EXPECT_EQ(cached[i].box->x0, uncached[i].box->x0);
            EXPECT_EQ(cached[i].box->y0, uncached[i].box->y0);
            EXPECT_EQ(cached[i].box->x1, uncached[i].box->x1);
            EXPECT_EQ(cached[i].box->y1, uncached[i].box->y1);
          }
        }
      }
    }
  }
}

// Faces come and go (a font variable names another file); a new face that
// happens to reuse a freed face's address must not draw the old one's glyphs.
TEST(GlyphCache, ReplacedFacesDoNotShareEntries) {
  const std::string files[] = {source_font("SourceSans3-Regular.ttf"), source_font("SourceSans3-Semibold.ttf")};
  for (int i = 0; i < 6; ++i) {
    // The handle dies at the end of each round, which frees the face before the other file is
    // loaded.
    const RenderFonts fonts{load_font_file(files[i % 2]), nullptr};
    ASSERT_TRUE(fonts.regular);
    EXPECT_EQ(draw_all(fonts).pixels, draw_bypassed(fonts).pixels) << i;
  }
}

TEST(GlyphCache, StaysWithinItsBudget) {
  const RenderFonts& fonts = faces().front().fonts;
  clear_glyph_cache();
  // Every scale step gives other glyph sizes: far more bitmaps than fit.
  std::size_t most = 0;
  for (int i = 0; i < 400; ++i) {
    // Runs from 0.65 to about 2.007, nearly the range between the limits that text_pixel_size puts
    // on the scale.
    const float scale = 0.65f + float(i) * 0.0034f;
    RgbaCanvas c(400, 120, white), bypassed(400, 120, white);
    const char* text = "The quick brown fox jumps over 13 lazy dogs";
    draw_text(fonts, c, text, 2, 2, pack_rgba(0, 0, 0), 6, scale, i % 2 == 1);
    // Sampled after every draw, because later evictions can lower the total again.
    most = std::max(most, glyph_cache_stats().bytes);
    if (i % 50 == 0) {
      const GlyphCacheBypass bypass;
      draw_text(fonts, bypassed, text, 2, 2, pack_rgba(0, 0, 0), 6, scale, i % 2 == 1);
      EXPECT_EQ(c.pixels, bypassed.pixels) << i;
    }
  }
  EXPECT_LE(most, glyph_cache_budget_bytes);
  // Without this lower bound a cache that kept nothing would pass.
  EXPECT_GT(most, glyph_cache_budget_bytes / 2) << "the sweep should have filled the cache";
  clear_glyph_cache();
  EXPECT_EQ(glyph_cache_stats().entries, 0u);
  EXPECT_EQ(glyph_cache_stats().bytes, 0u);
}

// Glyphs whose bitmap would crowd out the whole cache are drawn each time
// rather than kept, with the same pixels.
TEST(GlyphCache, HugeGlyphsAreNotKept) {
  const RenderFonts& fonts = faces().front().fonts;
  clear_glyph_cache();
  RgbaCanvas cached(900, 700, white), bypassed(900, 700, white);
  draw_text(fonts, cached, "Wg", -40, -30, pack_rgba(0, 90, 0, 200), 250, 2.0f, true);
  // The eighth leaves room for small entries but not for bitmaps of this size.
  EXPECT_LT(glyph_cache_stats().bytes, glyph_cache_budget_bytes / 8);
  {
    const GlyphCacheBypass bypass;
    draw_text(fonts, bypassed, "Wg", -40, -30, pack_rgba(0, 90, 0, 200), 250, 2.0f, true);
  }
  EXPECT_EQ(cached.pixels, bypassed.pixels);
  // Rules out that both canvases agree merely because nothing was drawn.
  EXPECT_NE(cached.pixels, RgbaCanvas(900, 700, white).pixels);
}

TEST(GlyphCache, ConcurrentDrawingOnSharedFaces) {
  std::vector<RgbaCanvas> references;
  // Drawn before any thread starts, one canvas for each set of faces.
  for (const Faces& f : faces()) references.push_back(draw_bypassed(f.fonts));
  constexpr int threads = 6;
  // Sized up front: each thread appends to its own element, so no lock is needed and the outer
  // vector never moves.
  std::vector<std::vector<RgbaCanvas>> results(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t, &results] {
      // Threads start from different faces and repeat, so misses and hits
      // of the shared faces interleave across threads.
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < faces().size(); ++i)
          results[t].push_back(draw_all(faces()[(i + std::size_t(t)) % faces().size()].fonts));
    });
  for (auto& p : pool) p.join();
  // Result k of thread t came from set (k + t) % n. With two sets, thread 1's k = 3 is round 1, i
  // = 1, hence set (1 + 1) % 2 = 0, and (3 + 1) % 2 = 0 as well.
  for (int t = 0; t < threads; ++t)
    for (std::size_t k = 0; k < results[t].size(); ++k)
      EXPECT_EQ(results[t][k].pixels, references[(k + std::size_t(t)) % faces().size()].pixels) << t << " " << k;
}

}  // namespace
}  // namespace velmor::render
