// PNG packing (5.41): images of every pixel layout, built here octet by octet, and damaged ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../memory_allowance.hpp"
#include "grib_builder.hpp"
#include "packed_row.hpp"
#include "velmor/grib/grib2/unpack_png.hpp"

namespace velmor::grib {
namespace {

using testing::Bytes;
using testing::outcome;
using testing::unpack_image;

std::uint32_t crc32(const Bytes& b) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::uint8_t x : b) {
    c ^= x;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void append_u32(Bytes& out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void chunk(Bytes& png, const char* type, const Bytes& body) {
  append_u32(png, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  append_u32(png, crc32(typed));
}

// A PNG of `rows` (each without its filter octet), stored uncompressed in its zlib stream.
Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color,
          const std::vector<Bytes>& rows) {
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  Bytes z = {0x78,
             0x01,
             0x01,
             static_cast<std::uint8_t>(raw.size()),
             static_cast<std::uint8_t>(raw.size() >> 8),
             static_cast<std::uint8_t>(~raw.size()),
             static_cast<std::uint8_t>(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t x : raw) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  append_u32(z, (b << 16) | a);
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  append_u32(ihdr, width);
  append_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

TEST(Png, EveryPixelLayout) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::uint8_t depth, color, bits;
    std::vector<Bytes> rows;
    std::vector<double> samples;
  };
  const Case cases[] = {
      // Several pixels to an octet, rows padded to whole octets: every one is a value.
      {"1-bit grey", 10, 2, 1, 0, 1, {{0b10110011, 0b01000000}, {0b01111111, 0b11000000}}, {1, 0, 1, 1, 0, 0, 1,
                                                                                            1, 0, 1, 0, 1, 1, 1,
                                                                                            1, 1, 1, 1, 1, 1}},
      {"2-bit grey",
       5,
       2,
       2,
       0,
       2,
       {{0b00011011, 0b11000000}, {0b10010011, 0b01000000}},
       {0, 1, 2, 3, 3, 2, 1, 0, 3, 1}},
      {"4-bit grey", 3, 1, 4, 0, 3, {{0xA5, 0xF0}}, {10, 5, 15}},
      {"8-bit grey", 3, 1, 8, 0, 8, {{7, 0, 255}}, {7, 0, 255}},
      // Wider pixels big-endian; colour channels together are one value.
      {"16-bit grey for 12 bits", 2, 1, 16, 0, 12, {{0x0F, 0xFF, 0x01, 0x02}}, {4095, 258}},
      {"8-bit RGB", 2, 1, 8, 2, 24, {{1, 2, 3, 0xFF, 0, 0}}, {0x010203, 0xFF0000}},
      {"8-bit RGBA", 1, 2, 8, 6, 32, {{0x12, 0x34, 0x56, 0x78}, {0, 0, 0, 9}}, {0x12345678, 9}},
      {"8-bit palette indices", 2, 1, 8, 3, 8, {{4, 2}}, {4, 2}},
  };
  for (const Case& c : cases) {
    Bytes image = png(c.width, c.height, c.depth, c.color, c.rows);
    if (c.color == 3) {
      // A palette image needs its palette before the data.
      Bytes plte(3 * 8, 0);
      Bytes with;
      chunk(with, "PLTE", plte);
      image.insert(image.begin() + 33, with.begin(), with.end());
    }
    const auto values = unpack_image(41, c.width * c.height, image, c.bits);
    ASSERT_TRUE(values.has_value()) << c.what << ": " << values.error().message();
    std::vector<double> want;
    for (double s : c.samples) want.push_back(s + 1.0);
    EXPECT_EQ(*values, want) << c.what;
  }
}

TEST(Png, DamagedImagesFail) {
  const Bytes good = png(3, 1, 8, 0, {{7, 0, 255}});
  EXPECT_TRUE(unpack_image(41, 3, {})->empty());
  Bytes bad_signature = good;
  bad_signature[1] = 'Q';
  EXPECT_TRUE(outcome(unpack_image(41, 3, bad_signature)).starts_with("Unpack error: PNG decode error: "));
  // The image data cut short: the header reads, the frame does not.
  Bytes cut(good.begin(), good.begin() + 33 + 12);
  EXPECT_TRUE(outcome(unpack_image(41, 3, cut)).starts_with("Unpack error: PNG frame error: "))
      << outcome(unpack_image(41, 3, cut));
  // An image with more pixels than the grid is refused before it is decoded.
  EXPECT_EQ(outcome(unpack_image(41, 2, good)),
            "Unpack error: PNG image of 3 x 1 pixels holds more values than the grid's 2 points");
  Bytes huge = good;
  testing::put(huge, 17, 0x7FFFFFFF, 4);
  testing::put(huge, 30, crc32(Bytes(huge.begin() + 12, huge.begin() + 29)), 4);
  EXPECT_EQ(outcome(unpack_image(41, 3, huge)),
            "Unpack error: PNG image of 2147483647 x 1 pixels holds more values than the grid's 3 "
            "points");
}

// The frame is held to the decoder's 64 MiB, checked from the header before any of it is
// taken: a 16-bit grey image of 8192 x 4096 pixels (64 MiB) with a few rows of data fails on
// its data, one row more is refused by its size, each within a small allowance beyond it.
TEST(Png, FrameMemoryLimit) {
  const Bytes row(8192 * 2, 0x11);
  for (const std::uint32_t height : {4096u, 4097u}) {
    SCOPED_TRACE(height);
    Bytes image = png(8192, 1, 16, 0, {row});
    testing::put(image, 21, height, 4);
    testing::put(image, 30, crc32(Bytes(image.begin() + 12, image.begin() + 29)), 4);
    const std::uint64_t frame = std::uint64_t{8192} * 2 * height;
    velmor::testing::AddressSpaceCap cap((height == 4096 ? frame : 0) + (std::uint64_t{16} << 20));
    const std::string refused = outcome(unpack_image(41, 8192 * height, image));
    if (height == 4096) {
      EXPECT_TRUE(refused.starts_with("Unpack error: PNG frame error: ")) << refused;
    } else {
      EXPECT_EQ(refused,
                "Unpack error: PNG decode error: a frame of 8192 x 4097 pixels takes 67125248 bytes, above "
                "the memory limit of 67108864 bytes");
    }
  }
}

}  // namespace
}  // namespace velmor::grib
