/*
 * Checks the composed 2400 x 1800 sounding page and its PNG form. Most page tests go through
 * page_of, which computes the parameters and leaves ECAPE missing, and then read back pixels or
 * the record of drawn texts. The blending helper is tested alone on a four-pixel canvas. The last
 * test takes the full path from column to analysis to encoded bytes and walks the PNG chunks by
 * hand.
 */
#include "velmor/sounding/page/compositor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "../render/supercell.hpp"
#include "../sounding_fixtures.hpp"
#include "velmor/sounding/render/storm_motion.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

constexpr Rgba kBackground = pack_rgba(10, 10, 22);
constexpr Rgba kDivider = pack_rgba(50, 50, 70);
const EcapeTriple kNoEcape = {EcapeParcelValues::missing(), EcapeParcelValues::missing(), EcapeParcelValues::missing()};

SoundingCanvas page_of(const SoundingProfile& p) {
  return compose_sounding_page(p, compute_sounding_parameters(p), kNoEcape);
}

TEST(ComposeSoundingPage, OpaquePageWithDividersAndTitleBand) {
  const SoundingCanvas page = page_of(testing::supercell_profile());
  ASSERT_EQ(page.width, 2400u);
  ASSERT_EQ(page.height, 1800u);
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < page.pixels.size(); i += 4) ASSERT_EQ(page.pixels[i], 255) << i / 4;
  for (std::uint32_t x = 0; x < 2400; ++x) ASSERT_EQ(page.pixel(x, 1164), kDivider) << x;
  // The vertical divider fills the rows between the title band, which takes rows 0 to 43, and the
  // horizontal divider at 1164.
  for (std::uint32_t y = 44; y <= 1163; ++y) ASSERT_EQ(page.pixel(1680, y), kDivider) << y;
  for (std::uint32_t x = 1680; x < 2400; ++x) ASSERT_EQ(page.pixel(x, 644), kDivider) << x;
  // Two spots near opposite corners of the title band, well away from the centred text.
  EXPECT_EQ(page.pixel(3, 3), pack_rgba(30, 30, 50));
  EXPECT_EQ(page.pixel(2396, 40), pack_rgba(30, 30, 50));
}

TEST(ComposeSoundingPage, TitleCentredFromMetadata) {
  testing::Columns c = testing::layered(1000, 150, 10, 30, 5, [](double z) { return std::pair{z / 300.0, 4.0}; });
  // Returns the first and last columns where the band's 44 rows differ from its fill. A blank band
  // would give (2400, -1), which the upper limit on lo catches.
  const auto title_span = [&](ProfileMetadata m) {
    const SoundingProfile p = new_profile_from_uv(c.pres, c.hght, c.tmpc, c.dwpc, c.u, c.v, {}, m).value();
    const SoundingCanvas page = page_of(p);
    std::int32_t lo = 2400, hi = -1;
    for (std::uint32_t y = 0; y < 44; ++y) {
      for (std::uint32_t x = 0; x < 2400; ++x) {
        if (page.pixel(x, y) != pack_rgba(30, 30, 50))
          lo = std::min<std::int32_t>(lo, x), hi = std::max<std::int32_t>(hi, x);
      }
    }
    return std::pair{lo, hi};
  };
  // Without a station the title has no dash. With a station but no time it keeps a trailing space,
  // which counts towards the width and so shifts the centring slightly.
  for (const auto& [meta, title] : std::vector<std::pair<ProfileMetadata, std::string>>{
           {{}, "velmor Sounding Analysis"},
           {{"KOUN", "", kNaN, kNaN, kNaN}, "velmor Sounding Analysis - KOUN "},
           {{"KOUN", "2026-05-20 00Z", kNaN, kNaN, kNaN}, "velmor Sounding Analysis - KOUN 2026-05-20 00Z"}}) {
    // The division is whole: a width of 301 starts at 1200 - 150 = 1050 and ends at 1351, and the
    // checks allow one more column on either side.
    const std::int32_t w = SoundingCanvas::text_width(title, 1);
    const auto [lo, hi] = title_span(meta);
    SCOPED_TRACE(title);
    EXPECT_GE(lo, 1200 - w / 2 - 1);
    EXPECT_LE(hi, 1200 - w / 2 + w + 1);
    EXPECT_LT(lo, 1200 - w / 2 + 12);  // the text starts where it should, not merely inside
  }
}

TEST(ComposeSoundingPage, ConstantWindsDrawTheirWindsWithoutStormMotionsAndSlinkyEmpty) {
  const SoundingProfile p = testing::make_uv(testing::layered(1000, 150, 10, 30, 5, [](double) {
    return std::pair{20.0, 10.0};
  }));
  const SoundingCanvas page = page_of(p);
  // No shear, so no Bunkers motion: the hodograph still draws the column's winds (its 0 km
  // marker), its title and rings, and no storm-motion label.
  std::vector<std::string> texts;
  // Boxes refer to their panel by index. Filtering by panel name keeps a "0" written elsewhere on
  // the page from passing for the hodograph's marker.
  for (const TextRecord::Box& b : page.texts.boxes)
    if (page.texts.panels[b.panel].name == "hodograph") texts.push_back(b.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Hodograph (kts)"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0"), texts.end());
  for (const std::string& t : texts)
    EXPECT_FALSE(t.ends_with(" RM") || t.ends_with(" LM") || t.starts_with("MW=")) << t;
  // No right mover: the storm slinky is the empty panel.
  SoundingCanvas want(2400, 1800, kBackground);
  // Draws into the same rectangle as the page does. The comparison starts one pixel in, at 1681
  // and 645, because the page's dividers lie on the first column and row.
  draw_storm_slinky(want, {}, 1680, 644, 720, 520);
  for (std::uint32_t y = 645; y < 1164; ++y) {
    for (std::uint32_t x = 1681; x < 2400; ++x) ASSERT_EQ(page.pixel(x, y), want.pixel(x, y)) << x << "," << y;
  }
}

TEST(BlendOnto, ByAlphaAndSkippingBeyondTheSource) {
  // The starting alpha of 7 tells written pixels from skipped ones: a blended pixel ends at 255
  // even when its source is fully transparent, and the skipped one keeps 7.
  render::RgbaCanvas page(4, 1, pack_rgba(100, 100, 100, 7));
  const std::vector<std::uint8_t> src = {200, 0, 50, 0,    // transparent: colour kept
                                         200, 0, 50, 255,  // opaque: replaced
                                         200, 0, 50, 128,  // half
                                         9,   9};          // a pixel cut short: skipped
  blend_onto(page, src, 4, 1, 4, 0, 0);
  EXPECT_EQ(page.pixel(0, 0), pack_rgba(100, 100, 100, 255));
  EXPECT_EQ(page.pixel(1, 0), pack_rgba(200, 0, 50, 255));
  // Here a is about 0.502, and the channels are cut, not rounded: red 150.2 gives 150, green 49.8
  // gives 49 and blue 74.9 gives 74.
  const float a = 128.0f / 255.0f;
  EXPECT_EQ(page.pixel(2, 0), pack_rgba(std::uint8_t(100 * (1 - a) + 200 * a), std::uint8_t(100 * (1 - a)),
                                        std::uint8_t(100 * (1 - a) + 50 * a), 255));
  EXPECT_EQ(page.pixel(3, 0), pack_rgba(100, 100, 100, 7));
}

// PNG stores its integers with the highest byte first. The caller must make sure that four bytes
// can be read at p.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(ComposeSoundingPng, OnlyCriticalChunksOfAnRgbaImage) {
  std::vector<double> u, v;
  const SoundingProfile prof = testing::supercell_profile();
  // A column in m/s: the profile's knots converted back.
  for (double x : prof.u) u.push_back(x * kKnotsToMs);
  for (double x : prof.v) v.push_back(x * kKnotsToMs);
  const auto analysis = analyze_sounding_column({prof.pres, prof.hght, prof.tmpc, prof.dwpc, u, v, {}, {}});
  ASSERT_TRUE(analysis.has_value());
  const std::vector<std::uint8_t> png = render_sounding_image(*analysis);
  const std::uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // Eight bytes of signature plus a full IHDR chunk: 4 length, 4 type, 13 data and 4 checksum make
  // 25.
  ASSERT_GT(png.size(), 8u + 25u);
  ASSERT_EQ(std::memcmp(png.data(), sig, 8), 0);
  std::vector<std::string> types;
  // The length counts the data alone, so a chunk takes 12 bytes more. IHDR at offset 8 with 13
  // bytes of data puts the next chunk at 33.
  for (std::size_t off = 8; off + 12 <= png.size();) {
    const std::uint32_t len = be32(&png[off]);
    types.emplace_back(reinterpret_cast<const char*>(&png[off + 4]), 4);
    if (types.back() == "IHDR") {
      EXPECT_EQ(be32(&png[off + 8]), 2400u);
      EXPECT_EQ(be32(&png[off + 12]), 1800u);
      EXPECT_EQ(png[off + 16], 8);  // bit depth
      EXPECT_EQ(png[off + 17], 6);  // RGBA
      EXPECT_EQ(png[off + 20], 0);  // not interlaced
    }
    off += 12 + std::size_t(len);
  }
  // Needs at least IHDR, one IDAT and IEND. It also has to stop the test here, since front and
  // back are undefined on an empty list.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
}

}  // namespace
}  // namespace velmor::sounding
