#include "velmor/core/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace velmor::core {
namespace {

constexpr std::array<std::uint8_t, 8> kBytes = {0x3F, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03, 0xFF};

TEST(InBounds, NeverOverflows) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t off, len, size;
    bool ok;
  };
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
  BigEndianReader r(kBytes, 6);
  EXPECT_EQ(r.read<std::uint32_t>(), std::nullopt);
  EXPECT_EQ(r.read_bytes(3), std::nullopt);
  EXPECT_FALSE(r.skip(3));
  EXPECT_EQ(r.read_uint(0), std::nullopt);
  EXPECT_EQ(r.read_uint(9), std::nullopt);
  EXPECT_EQ(r.pos(), 6u);
  ASSERT_TRUE(r.read_bytes(2));
  EXPECT_EQ(r.remaining(), 0u);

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

TEST(StoreUint, WritesTheLowBytesInEitherOrder) {
  std::array<std::uint8_t, 4> b{};
  store_uint<std::endian::big>(b.data(), 3, 0xAABBCCDDu);
  EXPECT_EQ(b, (std::array<std::uint8_t, 4>{0xBB, 0xCC, 0xDD, 0x00}));
  store_uint<std::endian::little>(b.data(), 4, 0x01020304u);
  EXPECT_EQ(b, (std::array<std::uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(load_uint<std::endian::little>(b.data(), 4), 0x01020304u);
}

// Bit k of the bytes, counted from the top bit of the first byte; 0 past the end.
std::uint64_t reference_bits(ByteSpan data, std::uint64_t pos, std::uint32_t width) {
  std::uint64_t v = 0;
  for (std::uint32_t k = 0; k < width; ++k) {
    const std::uint64_t b = pos + k;
    v = (v << 1) | (b / 8 < data.size() ? (data[b / 8] >> (7 - b % 8)) & 1u : 0u);
  }
  return v;
}

TEST(ReadBits, EveryPositionAndWidthMatchesBitByBitReading) {
  std::array<std::uint8_t, 13> data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x9D * (i + 1) ^ 0x5A);
  // Widths past 56 and fields that end past the data take the slow path; both must agree.
  for (std::uint64_t pos = 0; pos < 8 * data.size() + 9; ++pos) {
    for (std::uint32_t width : {0u, 1u, 3u, 8u, 13u, 32u, 56u, 57u, 64u}) {
      ASSERT_EQ(read_bits(data, pos, width), reference_bits(data, pos, width)) << pos << " " << width;
    }
  }
  // A field wider than 64 bits keeps its last 64.
  EXPECT_EQ(read_bits(data, 0, 72), reference_bits(data, 8, 64));
  EXPECT_EQ(read_bits(data, std::numeric_limits<std::uint64_t>::max() - 3, 8), 0u);
}

TEST(BitReader, ReadsFieldsInTurnAndStopsAtTheEnd) {
  constexpr std::array<std::uint8_t, 3> b = {0b1011'0011, 0b1000'0001, 0xFF};
  BitReader r(b);
  EXPECT_EQ(r.read(3), 0b101u);
  EXPECT_EQ(r.read(7), 0b1'0011'10u);
  EXPECT_EQ(r.read(0), 0u);
  EXPECT_EQ(r.bit_pos(), 10u);
  EXPECT_EQ(r.remaining_bits(), 14u);
  EXPECT_EQ(r.read(15), std::nullopt);
  EXPECT_EQ(r.bit_pos(), 10u);
  EXPECT_EQ(r.read(14), 0b00'0001'1111'1111u);
  EXPECT_EQ(r.read(1), std::nullopt);
  EXPECT_EQ(r.read(0), 0u);

  const std::array<std::uint8_t, 9> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  BitReader wide(nine, 4);
  EXPECT_EQ(wide.read(64), 0x1020304050607080ULL);
  EXPECT_EQ(wide.read(65), std::nullopt);
  EXPECT_EQ(BitReader(nine, 100).remaining_bits(), 0u);
}

}  // namespace
}  // namespace velmor::core
