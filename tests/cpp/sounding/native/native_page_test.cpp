/*
 * Draws native sounding pages over a composed sounding PNG and checks the decoded result, mostly
 * at fixed pixel positions. Most tests start from the same supercell profile, take its parameters,
 * compose the base image and pass all of these to the page renderer, so an image and its numbers
 * belong together. The last two tests enter through a column analysis instead and compare that
 * route with the explicit one. Coordinates assume a 2400 by 1800 layout whose right-hand panels
 * occupy columns 1176 to 1679.
 */
#include "velmor/sounding/native/native_page.hpp"

#include <gtest/gtest.h>

#include "../render/supercell.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/page/compositor.hpp"

namespace velmor::sounding::native {
namespace {

using namespace palette;
const EcapeTriple kNoEcape = {EcapeParcelValues::missing(), EcapeParcelValues::missing(), EcapeParcelValues::missing()};

// The profile is rebuilt from the supercell columns so that it can carry the given metadata, which
// supplies the title. The order in the constructor matters: parameters need the profile, and the
// composed image needs both. One Page can be rendered repeatedly, because render() only reads the
// stored PNG.
struct Page {
  SoundingProfile profile;
  SoundingParameters prm;
  std::vector<std::uint8_t> composed;
  explicit Page(ProfileMetadata meta = {}) {
    const SoundingProfile base = testing::supercell_profile();
    profile = new_profile_from_uv(base.pres, base.hght, base.tmpc, base.dwpc, base.u, base.v, {}, meta).value();
    prm = compute_sounding_parameters(profile);
    composed = compose_sounding_png(profile, prm, kNoEcape);
  }
  SoundingCanvas render(const ColumnMetadata& m) const {
    auto png = render_native_sounding_page(composed, profile, prm, kNoEcape, m);
    EXPECT_TRUE(png.has_value());
    return decode_png_canvas(*png).value();
  }
};

// Each size is one pixel short in a single dimension, so the width and height limits are tested
// separately. The red pixel on a plain ground would reveal a shifted or redrawn image.
TEST(NativePage, UndersizedInputsComeBackUnchanged) {
  for (auto [w, h] : {std::pair{2399u, 1800u}, std::pair{2400u, 1799u}}) {
    SoundingCanvas in(w, h, pack_rgba(3, 4, 5, 6));
    in.set_pixel(7, 8, kRed);
    const auto png = encode_canvas_png(in).value();
    const SoundingProfile p = testing::supercell_profile();
    auto out = render_native_sounding_page(png, p, compute_sounding_parameters(p), kNoEcape, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(decode_png_canvas(*out).value().pixels, in.pixels);
  }
}

TEST(NativePage, BytesThatAreNotAnImageFailAndTheImageFallsBack) {
  const SoundingProfile p = testing::supercell_profile();
  const std::vector<std::uint8_t> junk(100, 7);
  const auto out = render_native_sounding_page(junk, p, compute_sounding_parameters(p), kNoEcape, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), SoundingBridgeError::Kind::Image);
}

// Each part is trimmed before joining, and a part left empty takes its separator with it: a space
// and a tab leave just the bare heading.
TEST(NativePage, TitleTrimmedAndCentred) {
  EXPECT_EQ(native_page_title({" KOUN ", "", NAN, NAN, NAN}), "velmor Sounding Analysis - KOUN");
  EXPECT_EQ(native_page_title({"", " 00Z", NAN, NAN, NAN}), "velmor Sounding Analysis - 00Z");
  EXPECT_EQ(native_page_title({"A", "B", NAN, NAN, NAN}), "velmor Sounding Analysis - A - B");
  EXPECT_EQ(native_page_title({" ", "\t", NAN, NAN, NAN}), "velmor Sounding Analysis");
  const Page page({" KOUN ", "", NAN, NAN, NAN});
  const SoundingCanvas c = page.render({});
  // The bounds start inverted and close in on every pixel that differs from the band colour,
  // giving the extent of the title's ink. Ink may begin a little right of the text origin, hence
  // the 8 pixel allowance: a width of 600 puts the origin at 900 and accepts 900 to 907.
  std::int32_t lo = 2400, hi = -1;
  for (std::uint32_t y = 0; y < 43; ++y)
    for (std::uint32_t x = 0; x < 2400; ++x)
      if (c.pixel(x, y) != kTitleBand) lo = std::min<std::int32_t>(lo, x), hi = std::max<std::int32_t>(hi, x);
  const std::int32_t w = page_text_width("velmor Sounding Analysis - KOUN", kTitleStyle);
  EXPECT_GE(lo, (2400 - w) / 2);
  EXPECT_LT(lo, (2400 - w) / 2 + 8);
  EXPECT_LE(hi, (2400 - w) / 2 + w);
  for (std::uint32_t x = 0; x < 2400; ++x) ASSERT_EQ(c.pixel(x, 43), kPanelBorder) << x;
}

TEST(NativePage, CompositorPixelsKeptOutsideThePanelsAndInTheInsetWithoutALocation) {
  const Page page;  // the profile has no location and neither has the metadata
  const SoundingCanvas composed = decode_png_canvas(page.composed).value();
  const SoundingCanvas c = page.render({});
  // These rows lie between the title's rule at 43 and the border at 1164. Every seventh column is
  // sampled on either side of the panels.
  for (std::uint32_t y = 44; y < 1164; ++y) {
    for (std::uint32_t x = 0; x < 1176; x += 7) ASSERT_EQ(c.pixel(x, y), composed.pixel(x, y)) << x << "," << y;
    for (std::uint32_t x = 1680; x < 2400; x += 7) ASSERT_EQ(c.pixel(x, y), composed.pixel(x, y)) << x << "," << y;
  }
  // Without a location the inset's slot holds its title and "No Data" in its middle, as the
  // storm-slinky panel says it: no second hodograph, no map.
  std::size_t title = 0, middle = 0;
  for (int y = 45; y < 603; ++y) {
    for (int x = 1177; x < 1679; ++x) {
      if (c.pixel(x, y) == kPanelFill) continue;
      const bool in_title = y >= 58 && y < 58 + 30 && x < 1190 + page_text_width("SOUNDING LOCATION", kHeadingStyle);
      // The slot is 504 pixels wide and the text is centred in it. A text 80 pixels wide would
      // have to stay within columns 1388 to 1469, including two spare pixels on the right.
      const bool in_middle = y >= 324 && y < 324 + 30 &&
                             x >= 1176 + (504 - page_text_width("No Data", kBodyStyle)) / 2 &&
                             x < 1176 + (504 + page_text_width("No Data", kBodyStyle)) / 2 + 2;
      ASSERT_TRUE(in_title || in_middle) << x << "," << y;
      title += in_title, middle += in_middle;
    }
  }
  // An empty slot would pass the loop above, so these counts prove that both texts were drawn.
  EXPECT_GT(title, 100u);
  EXPECT_GT(middle, 40u);
  EXPECT_EQ(c.pixel(1176, 300), kPanelBorder);
  EXPECT_EQ(c.pixel(1176, 700), kPanelBorder);   // the summary panel is drawn
  EXPECT_EQ(c.pixel(1190, 1034), kPanelBorder);  // and the source panel
  EXPECT_EQ(c.pixel(0, 1164), kPanelBorder);
}

// The panels and the map centre stay at their 2400-pixel positions, while the title band, its rule
// and the lower panel fill extend towards the new right edge.
TEST(NativePage, WiderCanvasKeepsPanelsInPlace) {
  const Page page;
  SoundingCanvas wide(3000, 1800, pack_rgba(10, 10, 22));
  const auto png = encode_canvas_png(wide).value();
  ColumnMetadata m;
  m.latitude_deg = 35.0;
  m.longitude_deg = -97.5;
  const auto out = render_native_sounding_page(png, page.profile, page.prm, kNoEcape, m);
  const SoundingCanvas c = decode_png_canvas(out.value()).value();
  EXPECT_EQ(c.pixel(1176, 300), kPanelBorder);
  EXPECT_EQ(c.pixel(1428, 343), kRed);
  EXPECT_EQ(c.pixel(2999, 43), kPanelBorder);
  EXPECT_EQ(c.pixel(2999, 10), kTitleBand);
  EXPECT_EQ(c.pixel(2989, 1500), kPanelFill);
}

TEST(NativePage, ImageOfTheAnalysisIsTheNativePage) {
  std::vector<double> u, v;
  const SoundingProfile prof = testing::supercell_profile();
  // The profile holds winds in knots but the column input takes m/s, so 10 kt goes in as about
  // 5.14.
  for (double x : prof.u) u.push_back(x * kKnotsToMs);
  for (double x : prof.v) v.push_back(x * kKnotsToMs);
  ColumnInput column{prof.pres, prof.hght, prof.tmpc, prof.dwpc, u, v, {}, {}};
  column.metadata.latitude_deg = 35.0;
  column.metadata.longitude_deg = -97.5;
  const auto analysis = analyze_sounding_column(column).value();
  const SoundingCanvas c = decode_png_canvas(render_sounding_image(analysis)).value();
  EXPECT_EQ(c.pixel(2, 2), kTitleBand);
  EXPECT_EQ(c.pixel(1428, 343), kRed);
}

// Both routes must give identical pixels, with a point location and with a box mean. The padded
// station name also takes the title's trimming through each route.
TEST(NativePage, ImageDrawnOnTheComposedCanvasEqualsTheRoundTripThroughPng) {
  std::vector<double> u, v;
  const SoundingProfile prof = testing::supercell_profile();
  for (double x : prof.u) u.push_back(x * kKnotsToMs);
  for (double x : prof.v) v.push_back(x * kKnotsToMs);
  for (bool box : {false, true}) {
    ColumnInput column{prof.pres, prof.hght, prof.tmpc, prof.dwpc, u, v, {}, {}};
    column.metadata.station_id = " WK82 ";
    column.metadata.latitude_deg = 35.2;
    column.metadata.longitude_deg = -97.4;
    if (box) {
      column.metadata.sample_method = "box-mean";
      column.metadata.box_radius_lat_deg = 0.5;
      column.metadata.box_radius_lon_deg = 0.75;
    }
    const auto a = analyze_sounding_column(column).value();
    const auto composed = compose_sounding_png(a.profile, a.parameters, a.ecape);
    const auto via_png = render_native_sounding_page(composed, a.profile, a.parameters, a.ecape, a.metadata).value();
    const SoundingCanvas direct = decode_png_canvas(render_sounding_image(a)).value();
    ASSERT_EQ(direct.width, 2400u);
    EXPECT_TRUE(direct.pixels == decode_png_canvas(via_png).value().pixels) << (box ? "box mean" : "point");
  }
}

}  // namespace
}  // namespace velmor::sounding::native
