/*
 * Holds the lookup3 and Fletcher-32 functions to fixed values, to checksums found in generated
 * HDF5 files, and to short or altered input. The lookup3 functions take the covered octets and the
 * stored sum separately, while the Fletcher-32 filter takes a chunk with its sum in the last four
 * octets and returns the data without it.
 */
#include "velmor/hdf5/checksum.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include "h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(JenkinsLookup3, PublishedValues) {
  EXPECT_EQ(jenkins_lookup3({}), 0xDEADBEEFu);
  EXPECT_EQ(jenkins_lookup3(text("Four score and seven years ago")), 0x17770551u);
}

TEST(JenkinsLookup3, MatchesTheChecksumsLibhdf5Stores) {
  // Version 2 and 3 superblocks end with the hash of the bytes before it (28 bytes with
  // 4-byte addresses, 44 with 8-byte ones).
  for (const char* name : {"sb_v108.h5", "sb_latest.h5", "sizes4_v108.h5"}) {
    SCOPED_TRACE(name);
    Bytes file = testing::generated_bytes(name);
    // Twelve fixed octets precede four addresses, whose width is octet 9: 12 + 4 × 8 = 44.
    std::size_t covered = 12 + 4 * std::size_t{file[9]};
    std::uint32_t stored = testing::get_le32(file, covered);
    EXPECT_EQ(jenkins_lookup3(std::span(file).first(covered)), stored);
    EXPECT_TRUE(verify_lookup3(std::span(file).first(covered), stored).has_value());
    // The error carries the stored sum first and the computed one second.
    auto bad = verify_lookup3(std::span(file).first(covered), stored ^ 1);
    EXPECT_EQ(bad.error(), Hdf5Error::checksum_mismatch(stored ^ 1, stored));
  }
}

TEST(JenkinsLookup3, NeedsNoAlignment) {
  Bytes buf(64 + 1);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 31);
  // The same 64 octets, copied to the start of their own allocation.
  Bytes shifted(buf.begin() + 1, buf.end());
  EXPECT_EQ(jenkins_lookup3(std::span(buf).subspan(1)), jenkins_lookup3(shifted));
}

TEST(Fletcher32, DecodesChunksWrittenByLibhdf5) {
  for (const auto& row : testing::generated_tsv("fletcher.tsv")) {
    SCOPED_TRACE(row[0]);
    Bytes chunk = testing::generated_bytes(row[0]);
    Bytes data = testing::generated_bytes(row[1]);
    auto out = fletcher32_filter(chunk);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, data);
  }
}

TEST(Fletcher32, ShortDamagedAndEmptyInputs) {
  auto short_input = fletcher32_filter(Bytes{1, 2, 3});
  EXPECT_EQ(short_input.error().message(), "filter pipeline error: data too short for Fletcher-32 checksum");
  // Only a checksum: the sum over no data is 0, so it matches.
  auto empty = fletcher32_filter(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  Bytes chunk = testing::generated_bytes("fletcher_long.chunk");
  const std::uint32_t good = fletcher32(std::span(chunk).first(chunk.size() - 4));
  // This octet lies in the stored sum, not the data, so `good` remains the computed value.
  chunk[chunk.size() - 2] ^= 0x40;
  const std::uint32_t changed = testing::get_le32(chunk, chunk.size() - 4);
  EXPECT_EQ(fletcher32_filter(chunk).error(), Hdf5Error::checksum_mismatch(changed, good));
}

}  // namespace
}  // namespace velmor::hdf5
