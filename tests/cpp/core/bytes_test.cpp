/*
 * Checks range tests and byte readers against one shared 8-byte array. Sequential reads advance a
 * position and absolute reads leave it alone. A read that does not fit yields nullopt and does not
 * move the reader.
 */
#include "velmor/core/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace velmor::core {
namespace {

// The first four bytes are 1.0f in big-endian order.
constexpr std::array<std::uint8_t, 8> kBytes = {0x3F, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03, 0xFF};

TEST(InBounds, NeverOverflows) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t off, len, size;
    bool ok;
  };
  // A plain off + len would wrap: 4 + kMax gives 3, which looks as if it fits in 8. An empty range
  // may start at the end (8 of 8) but not past it (9 of 8).
  for (const Case& c :
       {Case{0, 0, 0, true}, Case{0, 8, 8, true}, Case{8, 0, 8, true}, Case{9, 0, 8, false}, Case{1, 8, 8, false},
        Case{4, kMax, 8, false}, Case{kMax, 1, 8, false}, Case{kMax, kMax, kMax, false}, Case{0, kMax, kMax, true}}) {
    EXPECT_EQ(in_bounds(c.off, c.len, c.size), c.ok) << c.off << " " << c.len << " " << c.size;
  }
}

TEST(ByteReader, BothByteOrders) {
  BigEndianReader be(kBytes);
  EXPECT_EQ(be.read<float>(), 1.0f);
  EXPECT_EQ(be.read<std::uint16_t>(), 0x0102);
  EXPECT_EQ(be.read_uint(2), 0x03FFu);
  EXPECT_EQ(be.remaining(), 0u);

  LittleEndianReader le(kBytes);
  EXPECT_EQ(le.read<std::uint32_t>(), 0x0000803Fu);
  EXPECT_EQ(le.read<std::int32_t>(), static_cast<std::int32_t>(0xFF030201u));
  EXPECT_EQ(LittleEndianReader(kBytes).read<std::uint64_t>(), 0xFF0302010000803FULL);
}

TEST(ByteReader, FailedReadsKeepThePosition) {
  // Starting at 6 leaves two bytes, too few for the reads of 4 and 3. Width 0 is refused even
  // though it would fit.
  BigEndianReader r(kBytes, 6);
  EXPECT_EQ(r.read<std::uint32_t>(), std::nullopt);
  EXPECT_EQ(r.read_bytes(3), std::nullopt);
  EXPECT_FALSE(r.skip(3));
  EXPECT_EQ(r.read_uint(0), std::nullopt);
  EXPECT_EQ(r.read_uint(9), std::nullopt);
  EXPECT_EQ(r.pos(), 6u);
  ASSERT_TRUE(r.read_bytes(2));
  EXPECT_EQ(r.remaining(), 0u);

  // A position past the end is kept as given; remaining stays at 0 instead of wrapping from 8 -
  // 100.
  r.set_pos(100);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.read<std::uint8_t>(), std::nullopt);
  EXPECT_EQ(r.pos(), 100u);
}

TEST(ByteReader, AbsoluteReadsDoNotMove) {
  const BigEndianReader r(kBytes, 2);
  EXPECT_EQ(r.at<std::uint8_t>(7), 0xFF);
  EXPECT_EQ(r.at<std::uint16_t>(7), std::nullopt);
  EXPECT_EQ(r.uint_at(4, 3), 0x010203u);
  EXPECT_EQ(r.uint_at(std::numeric_limits<std::uint64_t>::max(), 1), std::nullopt);
  EXPECT_EQ(r.pos(), 2u);
}

}  // namespace
}  // namespace velmor::core
