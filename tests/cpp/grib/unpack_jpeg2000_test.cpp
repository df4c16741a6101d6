// JPEG 2000 packing (5.40): format detection and the in-memory stream the decoder reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grib_builder.hpp"
#include "packed_row.hpp"
#include "velmor/grib/grib2/unpack_jpeg2000.hpp"

namespace velmor::grib {
namespace {

using testing::Bytes;
using testing::outcome;
using testing::unpack_image;

TEST(Jpeg2000, FormatDetection) {
  const Bytes signature = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A, 0};
  EXPECT_EQ(detect_jpeg2000_format(signature).value(), Jpeg2000Format::Jp2);
  EXPECT_EQ(detect_jpeg2000_format(Bytes{0x0D, 0x0A, 0x87, 0x0A}).value(), Jpeg2000Format::Jp2);
  EXPECT_EQ(detect_jpeg2000_format(Bytes{0xFF, 0x4F, 0xFF, 0x51, 0}).value(), Jpeg2000Format::Codestream);
  for (const Bytes& bad : {Bytes{0xFF, 0x4F, 0xFF}, Bytes{0x89, 'P', 'N', 'G'}, Bytes{0}}) {
    EXPECT_EQ(detect_jpeg2000_format(bad).error().message(),
              "Unpack error: JPEG2000 format detection failed: Can't detect image format from "
              "bytes");
  }
  // No data: no values, no decoder; a JP2 signature with nothing valid after it: no header.
  EXPECT_TRUE(unpack_image(40, 4, {})->empty());
  EXPECT_EQ(outcome(unpack_image(40, 4, signature)), "Unpack error: Failed to read JPEG2000 header");
  EXPECT_EQ(outcome(unpack_image(40, 4, {0xFF, 0x4F, 0xFF, 0x51, 0, 3})),
            "Unpack error: Failed to read JPEG2000 header");
}

TEST(Jpeg2000, MemoryStream) {
  const std::uint8_t octets[] = {1, 2, 3, 4, 5};
  detail::MemoryStream s{0, 5, octets};
  std::uint8_t buffer[8] = {};
  const auto failed = static_cast<std::size_t>(-1);
  EXPECT_EQ(detail::memory_stream_read(nullptr, 2, &s), failed);
  EXPECT_EQ(detail::memory_stream_read(buffer, 0, &s), failed);
  EXPECT_EQ(detail::memory_stream_read(buffer, 3, &s), 3u);
  EXPECT_EQ(detail::memory_stream_read(buffer + 3, 8, &s), 2u);
  EXPECT_EQ(std::memcmp(buffer, octets, 5), 0);
  // At the end a read fails rather than reading nothing.
  EXPECT_EQ(detail::memory_stream_read(buffer, 1, &s), failed);
  // Skips stay inside the data but answer the count asked for.
  s.position = 2;
  EXPECT_EQ(detail::memory_stream_skip(10, &s), 10);
  EXPECT_EQ(s.position, 5u);
  EXPECT_EQ(detail::memory_stream_skip(-7, &s), -7);
  EXPECT_EQ(s.position, 0u);
  EXPECT_EQ(detail::memory_stream_skip(2, &s), 2);
  EXPECT_EQ(s.position, 2u);
  // Seeking to the end is allowed, one past it is not.
  EXPECT_TRUE(detail::memory_stream_seek(5, &s));
  EXPECT_EQ(s.position, 5u);
  EXPECT_FALSE(detail::memory_stream_seek(6, &s));
  EXPECT_EQ(s.position, 5u);
  EXPECT_FALSE(detail::memory_stream_seek(-1, &s));
}

}  // namespace
}  // namespace velmor::grib
