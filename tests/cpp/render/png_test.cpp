/*
 * Encodes small canvases with each compression setting and reads the results back by independent
 * means: chunk by chunk, through libdeflate for the filtered rows, and through libspng or Pillow
 * for the pixels. Pixel comparisons are exact, alpha included. The helpers that decode or split a
 * stream report through EXPECT and still return, so one damaged stream can show up as several
 * failures in the calling test. Further tests cover the filter chosen for a row, successive
 * encodings on one thread, refused canvases and the setting names.
 */
#include "velmor/render/raster/png.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace velmor::render {
namespace {

// Keep these in the order of the enumerators' values, from 0 up: the one-thread test fills a
// vector in this order and indexes it by the setting's value. A setting added here also runs
// through the layout test, which expects filter Up of whatever is neither Fastest nor Adaptive.
constexpr PngCompression all_settings[] = {PngCompression::Default, PngCompression::Fast, PngCompression::Fastest,
                                           PngCompression::Adaptive};

// The header fields are kept because rgba is always converted to 8-bit RGBA and so can't show the
// form in which the file stores its pixels.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::uint8_t bit_depth = 0, color_type = 0, interlace = 0;
  std::vector<std::uint8_t> rgba;
};

// libspng, as an independent reader of what we wrote.
Decoded decode_with_spng(const std::vector<std::uint8_t>& png) {
  // The checks here are EXPECT because gtest's fatal ASSERT needs a function returning void.
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  d.width = ihdr.width;
  d.height = ihdr.height;
  d.bit_depth = ihdr.bit_depth;
  d.color_type = ihdr.color_type;
  d.interlace = ihdr.interlace_method;
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
  d.rgba.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  return d;
}

// The length and CRC are checked while splitting and not kept.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// PNG integers are big-endian. The casts come before the shifts, since a byte of 128 or more
// promoted to int and shifted by 24 would reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  // Skips the 8-byte signature, which the layout test compares itself.
  std::size_t off = 8;
  while (off + 12 <= png.size()) {
    const std::uint32_t len = be32(&png[off]);
    // The loop condition leaves at least the 12 bytes of length, type and CRC, so the subtraction
    // can't wrap. A length running past the end stops the walk, and the check of off after the
    // loop then fails.
    if (len > png.size() - off - 12) break;
    Chunk c{
        std::string(png.begin() + std::ptrdiff_t(off + 4), png.begin() + std::ptrdiff_t(off + 8)),
        std::vector<std::uint8_t>(png.begin() + std::ptrdiff_t(off + 8), png.begin() + std::ptrdiff_t(off + 8 + len))};
    // The CRC covers the type and the data but not the length, hence the start at off + 4 and the
    // len + 4 bytes.
    EXPECT_EQ(be32(&png[off + 8 + len]), libdeflate_crc32(0, &png[off + 4], len + 4)) << c.type;
    out.push_back(std::move(c));
    off += 12 + len;
  }
  EXPECT_EQ(off, png.size());
  return out;
}

// The fixed seed gives the same noise on every run and platform, as the standard defines the
// output of mt19937.
RgbaCanvas sample_canvas(std::uint32_t w, std::uint32_t h) {
  RgbaCanvas c(w, h);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Smooth bands, some noise, and transparent and translucent areas.
      const auto r = std::uint8_t((x * 7 + y * 3) & 0xFF);
      const auto g = std::uint8_t(((x / 5) * 40) & 0xFF);
      const auto b = std::uint8_t(rng() & 0xFF);
      // The three left columns are fully transparent yet carry varying colours, so the exact
      // comparisons also cover colour under zero alpha. A canvas of up to 3 pixels wide would be
      // transparent throughout.
      const std::uint8_t a = x < 3 ? 0 : (y % 4 == 0 ? 128 : 255);
      c.set_pixel(x, y, pack_rgba(r, g, b, a));
    }
  return c;
}

// The smallest canvas: its single pixel has no neighbour to the left or above for a filter to
// predict from.
TEST(Png, OnePixelWhiteEverySetting) {
  const RgbaCanvas c(1, 1, pack_rgba(255, 255, 255));
  for (PngCompression s : all_settings) {
    auto png = encode_png(c, s);
    ASSERT_TRUE(png) << png_compression_text(s);
    const Decoded d = decode_with_spng(png->bytes);
    EXPECT_EQ(d.width, 1u);
    EXPECT_EQ(d.height, 1u);
    EXPECT_EQ(d.rgba, (std::vector<std::uint8_t>{255, 255, 255, 255}));
  }
}

TEST(Png, StreamLayoutFiltersAndExactPixels) {
  const RgbaCanvas c = sample_canvas(61, 37);
  for (PngCompression s : all_settings) {
    SCOPED_TRACE(std::string(png_compression_text(s)));
    auto png = encode_png(c, s);
    ASSERT_TRUE(png);
    const std::vector<std::uint8_t>& bytes = png->bytes;
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const auto chunks = chunks_of(bytes);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(be32(&chunks[0].data[0]), 61u);
    EXPECT_EQ(be32(&chunks[0].data[4]), 37u);
    // Bit depth 8, colour type 6 (RGBA), then compression method, filter method and interlace, all
    // 0.
    EXPECT_EQ(std::vector<std::uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()),
              (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));

    // One filter for every row: Up for default and fast, None for fastest; adaptive checked below.
    std::vector<std::uint8_t> raw(37 * (61 * 4 + 1));
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    // raw holds 37 rows of one filter byte and 61 * 4 = 244 pixel bytes, 9065 in all. Given a
    // place for the actual size, libdeflate accepts a shorter output as success, so got is
    // compared afterwards.
    ASSERT_EQ(
        libdeflate_zlib_decompress(dec, chunks[1].data.data(), chunks[1].data.size(), raw.data(), raw.size(), &got),
        LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(dec);
    ASSERT_EQ(got, raw.size());
    // PNG numbers the filters None 0, Sub 1, Up 2, Average 3 and Paeth 4.
    const std::uint8_t want = s == PngCompression::Fastest ? 0 : 2;
    if (s != PngCompression::Adaptive) {
      for (std::size_t row = 0; row < 37; ++row) EXPECT_EQ(raw[row * (61 * 4 + 1)], want) << row;
    }

    const Decoded d = decode_with_spng(bytes);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.color_type, 6);
    EXPECT_EQ(d.interlace, 0);
    EXPECT_EQ(d.rgba, c.pixels) << "transparent and translucent alpha survive";
  }
  // Holds although the blue channel is noise: the other three channels have to make up for it.
  EXPECT_LT(encode_png(c, PngCompression::Default)->bytes.size(), c.pixels.size());
}

// The adaptive setting: every row takes the filter among Sub, Up, Average and Paeth (never
// None) whose output has the least sum of signed magnitudes, computed here from the PNG
// definitions; on a tie the earlier one. Returns the filter types used.
std::set<int> expect_least_sum_filters(const RgbaCanvas& c) {
  std::set<int> used;
  auto png = encode_png(c, PngCompression::Adaptive);
  EXPECT_TRUE(png);
  if (!png) return used;
  const auto chunks = chunks_of(png->bytes);
  EXPECT_EQ(chunks.size(), 3u);
  if (chunks.size() != 3) return used;
  const std::size_t stride = std::size_t(c.width) * 4;
  std::vector<std::uint8_t> raw(c.height * (stride + 1));
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  EXPECT_EQ(libdeflate_zlib_decompress(dec, chunks[1].data.data(), chunks[1].data.size(), raw.data(), raw.size(), &got),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(dec);
  EXPECT_EQ(got, raw.size());
  for (std::size_t y = 0; y < c.height; ++y) {
    const std::uint8_t* row = c.pixels.data() + y * stride;
    std::vector<std::uint8_t> prev(stride, 0);
    // Filters predict from the unfiltered row above; above the first row PNG takes zeros, as prev
    // already holds.
    if (y > 0) prev.assign(row - stride, row);
    // Indexed by filter type; entry 0 stays unused because None is not a candidate.
    std::uint64_t sums[5] = {};
    for (int f = 1; f <= 4; ++f)
      for (std::size_t i = 0; i < stride; ++i) {
        // a is the byte one pixel (4 bytes) to the left, b the one above, cc the one above left;
        // those left of the row count as 0.
        const int a = i >= 4 ? row[i - 4] : 0, b = prev[i], cc = i >= 4 ? prev[i - 4] : 0;
        const int p = a + b - cc, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
        const int pred = f == 1                   ? a
                         : f == 2                 ? b
                         : f == 3                 ? (a + b) / 2
                         : (pa <= pb && pa <= pc) ? a
                         : pb <= pc               ? b
                                                  : cc;
        // The residue is taken modulo 256 and read as signed: 10 - 250 = -240 becomes 16 and costs
        // 16, while 0 - 1 becomes 255, read as -1, and costs 1.
        const int v = std::int8_t(std::uint8_t(row[i] - pred));
        sums[f] += std::uint64_t(std::abs(v));
      }
    int best = 1;
    for (int f = 2; f <= 4; ++f)
      if (sums[f] < sums[best]) best = f;
    EXPECT_EQ(raw[y * (stride + 1)], best) << "row " << y;
    // Records what the stream holds, not what was computed, so the caller counts the encoder's own
    // choices.
    used.insert(raw[y * (stride + 1)]);
  }
  EXPECT_EQ(decode_with_spng(png->bytes).rgba, c.pixels);
  return used;
}

// Rows of flat colour, steps and noise make each filter win somewhere; canvases of bytes
// drawn at random, of widths that leave no, some or most bytes to the end of a vector, reach
// every Paeth case.
TEST(Png, AdaptiveFilterChoosesLeastSignedSum) {
  RgbaCanvas c = sample_canvas(53, 40);
  // One colour along each row, 9 more red than the row above. From row 11 on Paeth costs 9, for
  // the first pixel alone, while Up costs 53 * 9 = 477.
  for (std::uint32_t y = 10; y < 20; ++y)
    for (std::uint32_t x = 0; x < 53; ++x) c.set_pixel(x, y, pack_rgba(std::uint8_t(y * 9), 40, 200, 255));
  // Red grows by 5 along the row and by 1 down. From row 21 on Up costs 1 a pixel, 53 in all, and
  // Sub more than 5 * 52 = 260.
  for (std::uint32_t y = 20; y < 30; ++y)
    for (std::uint32_t x = 0; x < 53; ++x) c.set_pixel(x, y, pack_rgba(std::uint8_t(x * 5 + y), 7, 7, 255));
  // Those two bands alone make two filters certain, Paeth and Up.
  EXPECT_GE(expect_least_sum_filters(c).size(), 2u);

  std::mt19937 rng(11);
  // At width 1 there is no left neighbour, so Paeth predicts the same as Up and the tie must go to
  // Up.
  for (std::uint32_t w : {1u, 2u, 16u, 17u, 33u, 70u, 301u}) {
    SCOPED_TRACE(w);
    RgbaCanvas noise(w, 9);
    for (std::uint8_t& v : noise.pixels) v = std::uint8_t(rng());
    // Smooth rows in between, where the rarer filters win.
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t y : {3u, 4u, 5u}) noise.set_pixel(x, y, pack_rgba(std::uint8_t(x * 3 + y), 9, 250, 255));
    expect_least_sum_filters(noise);
  }
}

// Pillow, a second independent decoder, when python3 with PIL is present.
TEST(Png, PillowReadsIdenticalPixels) {
  if (std::system("python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 with Pillow";
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("velmor_png_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const RgbaCanvas c = sample_canvas(300, 211);
  for (PngCompression s : all_settings) {
    auto png = encode_png(c, s);
    ASSERT_TRUE(png);
    const auto in = dir / "in.png";
    const auto out = dir / "out.rgba";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->bytes.data()), std::streamsize(png->bytes.size()));
    // A failed assert in the script makes Python exit with a nonzero status, which the check on
    // system catches. The mode is tested first because tobytes follows the image's mode.
    const std::string cmd =
        "python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "assert im.mode == 'RGBA', im.mode; open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
        in.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << png_compression_text(s);
    std::ifstream f(out, std::ios::binary);
    const std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(f), {}};
    EXPECT_EQ(pixels, c.pixels) << png_compression_text(s);
  }
  std::filesystem::remove_all(dir);
}

// A thread keeps its buffers and coders from one image to the next: what an earlier, larger
// image or another setting left in them never shows in a later image, which encodes to the
// bytes a fresh thread writes for it.
TEST(Png, EncodingsOnOneThreadDoNotAffectEachOther) {
  const RgbaCanvas large = sample_canvas(97, 83), small = sample_canvas(13, 5);
  std::vector<std::vector<std::uint8_t>> fresh;
  // A new thread starts without the state this one has built up and encodes nothing but the small
  // canvas. The join makes fresh readable here without a lock.
  std::thread([&] {
    for (PngCompression s : all_settings) fresh.push_back(encode_png(small, s)->bytes);
  }).join();
  for (PngCompression s : all_settings) {
    SCOPED_TRACE(std::string(png_compression_text(s)));
    // Repeated for each setting, so that the small image follows a large one made with the same
    // setting and with the others.
    ASSERT_TRUE(encode_png(large, s));
    for (PngCompression t : all_settings) {
      auto png = encode_png(small, t);
      ASSERT_TRUE(png);
      EXPECT_EQ(png->bytes, fresh[std::size_t(t)]) << png_compression_text(t);
    }
  }
  // Equal bytes only show that the encodings agree; decoding one shows that they hold the right
  // image.
  EXPECT_EQ(decode_with_spng(encode_png(small, PngCompression::Fast)->bytes).rgba, small.pixels);
}

TEST(Png, RefusesCanvasesWithoutPngForm) {
  RgbaCanvas zero_w(0, 5), zero_h(5, 0);
  RgbaCanvas short_buffer(4, 4);
  // 4 * 4 pixels need 64 bytes, so 60 leaves the buffer one pixel short of the stated size.
  short_buffer.pixels.resize(60);
  for (const RgbaCanvas* c : {&zero_w, &zero_h, &short_buffer}) {
    auto png = encode_png(*c, PngCompression::Default);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind(), PngError::Kind::EncodingFailed);
    EXPECT_EQ(png.error().message(), "PNG encoding failed");
  }
}

TEST(Png, SettingTexts) {
  for (PngCompression s : all_settings) EXPECT_EQ(parse_png_compression(png_compression_text(s)), s);
  EXPECT_EQ(png_compression_text(PngCompression::Fastest), "fastest");
  // A capitalised name gives no setting at all; it does not fall back to the default one.
  EXPECT_EQ(parse_png_compression("Default"), std::nullopt);
}

}  // namespace
}  // namespace velmor::render
