#include "velmor/render/raster/gif.hpp"

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>

#include "../simd_targets.hpp"
#include "velmor/render/raster/neuquant.hpp"

namespace velmor::render {
namespace {

TEST(GifDelay, HundredthsWithFloorAndCeiling) {
  const struct {
    std::uint32_t ms;
    std::uint16_t cs;
  } cases[] = {
      {0, 2}, {5, 2}, {29, 2}, {30, 3}, {180, 18}, {1005, 100}, {655349, 65534}, {655350, 65535}, {4294967295u, 65535}};
  for (const auto& c : cases) EXPECT_EQ(gif_delay_hundredths(c.ms), c.cs) << c.ms;
}

RgbaCanvas gradient(std::uint32_t w, std::uint32_t h) {
  RgbaCanvas c(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      c.set_pixel(x, y,
                  pack_rgba(std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)),
                            std::uint8_t((x + y) * 127 / (w + h)), 255));
  return c;
}

// A smooth picture of far more than 256 colours comes back close; a picture of a few flat
// colours keeps each of them nearly exactly.
TEST(NeuQuantPalette, LearnsThePicturesColours) {
  const RgbaCanvas smooth = gradient(320, 240);
  const NeuQuant q(smooth.pixels, 1);
  const auto idx = q.map_pixels(smooth.pixels);
  double err = 0;
  for (std::size_t i = 0; i < idx.size(); ++i)
    for (int c = 0; c < 3; ++c) err += std::abs(int(q.palette()[idx[i] * 4 + c]) - int(smooth.pixels[i * 4 + c]));
  EXPECT_LT(err / double(idx.size() * 3), 6.0);

  // A map-like picture: most pixels one flat colour, the rest smooth grey ramps. Every ramp
  // must keep its own palette entries (a neuron starved by the bias bookkeeping shows as
  // bands several levels wide).
  RgbaCanvas map(400, 300, pack_rgba(75, 87, 85));
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 400; ++x)
      if (x + y < 160 || x > 330) {
        const auto v = std::uint8_t(x > 330 ? 120 + (x - 330) * 130 / 70 : 250 - (x + y) * 150 / 160);
        map.set_pixel(x, y, pack_rgba(v, v, std::uint8_t(v - v / 20)));
      }
  const NeuQuant m(map.pixels, 1);
  const auto mi = m.map_pixels(map.pixels);
  double merr = 0;
  for (std::size_t i = 0; i < mi.size(); ++i)
    for (int c = 0; c < 3; ++c) merr += std::abs(int(m.palette()[mi[i] * 4 + c]) - int(map.pixels[i * 4 + c]));
  EXPECT_LT(merr / double(mi.size() * 3), 0.5);

  const Rgba flat[] = {pack_rgba(250, 10, 10), pack_rgba(10, 200, 30),   pack_rgba(20, 30, 220),
                       pack_rgba(0, 0, 0),     pack_rgba(255, 255, 255), pack_rgba(128, 128, 0)};
  RgbaCanvas blocks(300, 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) blocks.set_pixel(x, y, flat[(x / 50 + y / 100 * 3) % 6]);
  const NeuQuant b(blocks.pixels, 1);
  for (Rgba colour : flat) {
    const std::uint8_t i = b.index_of(red_of(colour), green_of(colour), blue_of(colour), 255);
    const int d = std::abs(int(b.palette()[i * 4]) - red_of(colour)) +
                  std::abs(int(b.palette()[i * 4 + 1]) - green_of(colour)) +
                  std::abs(int(b.palette()[i * 4 + 2]) - blue_of(colour));
    EXPECT_LE(d, 6) << std::hex << colour;
  }
}

// The learning runs in whole-number lanes, so every vector unit (down to the one-lane
// fallback) learns the same palette to the bit: smooth ramps beside flat colours, and one flat
// colour alone, where the bias of the one winning neuron runs to its limit, and three pixels.
TEST(NeuQuantPalette, SameOnEveryVectorUnit) {
  RgbaCanvas mixed = gradient(180, 120);
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 120; x < 180; ++x)
      mixed.set_pixel(x, y, y < 60 ? pack_rgba(20, 90, 200) : pack_rgba(240, 240, 10));
  const RgbaCanvas flat(90, 70, pack_rgba(75, 87, 85));
  RgbaCanvas three(3, 1, pack_rgba(255, 0, 0));
  three.set_pixel(1, 0, pack_rgba(0, 255, 0));
  three.set_pixel(2, 0, pack_rgba(0, 0, 255));
  for (const RgbaCanvas* picture : std::initializer_list<const RgbaCanvas*>{&mixed, &flat, &three}) {
    std::vector<std::array<std::uint8_t, NeuQuant::kNetSize * 4>> palettes;
    test::for_each_simd_target([&] {
      palettes.push_back(NeuQuant(picture->pixels, 1).palette());
      EXPECT_EQ(palettes.back(), palettes.front());
    });
    EXPECT_GE(palettes.size(), 2u);
  }
  const NeuQuant one(flat.pixels, 1);
  const std::uint8_t i = one.index_of(75, 87, 85, 255);
  EXPECT_EQ(int(one.palette()[i * 4]), 75);
  EXPECT_EQ(int(one.palette()[i * 4 + 1]), 87);
  EXPECT_EQ(int(one.palette()[i * 4 + 2]), 85);
}

struct GifReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
  static int read(GifFileType* gif, GifByteType* out, int length) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), r->bytes.size() - r->at);
    std::copy_n(r->bytes.data() + r->at, n, out);
    r->at += n;
    return int(n);
  }
};

// Pixels of alpha 0 become the frame's transparent colour whatever their colour channels say,
// any other alpha counts as opaque, and an opaque frame has no transparent colour.
TEST(GifAnimation, TransparentPixelsGetTheTransparentColour) {
  RgbaCanvas holed = gradient(64, 48);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) holed.set_pixel(x, y, pack_rgba(std::uint8_t(x * 16), 200, 30, 0));
  holed.set_pixel(40, 10, pack_rgba(10, 10, 10, 1));
  GifAnimationEncoder enc(18);
  ASSERT_TRUE(enc.add_frame(holed));
  ASSERT_TRUE(enc.add_frame(gradient(64, 48)));
  auto bytes = enc.finish();
  ASSERT_TRUE(bytes);

  GifReader reader{*bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GifReader::read, &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 2);
  GraphicsControlBlock first{}, second{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, 0, &first), GIF_OK);
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, 1, &second), GIF_OK);
  EXPECT_EQ(second.TransparentColor, NO_TRANSPARENT_COLOR);
  ASSERT_NE(first.TransparentColor, NO_TRANSPARENT_COLOR);
  const GifByteType* px = gif->SavedImages[0].RasterBits;
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) EXPECT_EQ(px[y * 64 + x] == first.TransparentColor, x < 16) << x << "," << y;
  DGifCloseFile(gif, &error);
}

TEST(GifAnimation, RefusesWhatItCannotHold) {
  GifAnimationEncoder none(18);
  auto empty = none.finish();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "GIF encoding failed: no frames");

  GifAnimationEncoder enc(18);
  RgbaCanvas wide;
  wide.width = 65536;
  wide.height = 1;
  wide.pixels.assign(65536 * 4, 255);
  auto refused = enc.add_frame(wide);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "GIF encoding failed: a frame of 65536 x 1 pixels exceeds 65535");
  EXPECT_FALSE(enc.add_frame(RgbaCanvas()));

  ASSERT_TRUE(enc.add_frame(gradient(40, 30)));
  auto bytes = enc.finish();
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 20u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "GIF89a");
  EXPECT_EQ(bytes->back(), 0x3B);  // the trailer
}

int append_to(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::vector<std::uint8_t>*>(gif->UserData)
      ->insert(static_cast<std::vector<std::uint8_t>*>(gif->UserData)->end(), data, data + length);
  return length;
}

// The same animation written wholly by giflib, its own line coder compressing the pixels.
std::vector<std::uint8_t> giflib_animation(const std::vector<const RgbaCanvas*>& frames, std::uint16_t delay) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_to, &error);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, int(frames[0]->width), int(frames[0]->height), 8, 0, nullptr);
  static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, sizeof kApp, kApp);
  EGifPutExtensionBlock(gif, sizeof kLoop, kLoop);
  EGifPutExtensionTrailer(gif);
  for (const RgbaCanvas* f : frames) {
    const NeuQuant q(f->pixels, 1);
    std::vector<std::uint8_t> idx = q.map_pixels(f->pixels);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {q.palette()[i * 4], q.palette()[i * 4 + 1], q.palette()[i * 4 + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutImageDesc(gif, 0, 0, int(f->width), int(f->height), false, map);
    GifFreeMapObject(map);
    for (std::uint32_t y = 0; y < f->height; ++y) EGifPutLine(gif, idx.data() + y * f->width, int(f->width));
  }
  EGifCloseFile(gif, &error);
  return out;
}

// Our LZW coder gives giflib's bytes exactly: noise that fills the code table many times over
// (clear codes, 12-bit codes), long runs of one index, a single pixel and a row of two.
TEST(GifAnimation, PixelsCodedByteForByteAsGiflib) {
  RgbaCanvas noise(300, 200);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      seed = seed * 1664525u + 1013904223u;
      noise.set_pixel(x, y, x < 100 ? pack_rgba(40, 60, 80) : pack_rgba(seed >> 24, seed >> 16, seed >> 8));
    }
  const RgbaCanvas smooth = gradient(257, 131), dot(1, 1, pack_rgba(9, 8, 7)), pair(2, 1, pack_rgba(200, 1, 2));
  const std::vector<std::vector<const RgbaCanvas*>> cases = {{&noise, &smooth}, {&pair, &dot}, {&noise, &pair}};
  for (const auto& frames : cases) {
    GifAnimationEncoder enc(18);
    for (const RgbaCanvas* f : frames) ASSERT_TRUE(enc.add_frame(*f));
    auto bytes = enc.finish();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, giflib_animation(frames, 18)) << frames[0]->width;
  }
}

}  // namespace
}  // namespace velmor::render
