/*
 * Checks parse_superblock against values listed for generated files and against headers edited
 * byte by byte. The parser looks for the signature at a few offsets, then reads fields whose
 * widths the header itself gives, and for the newer layout compares a checksum. Edits to
 * checksummed fields must be followed by reseal, or the parse would end in a checksum mismatch.
 * Truncated copies fix which error each kind of short input gives.
 */
#include "velmor/hdf5/superblock.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include <atomic>

#include "h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;

using testing::CountingStorage;

std::expected<Superblock, Hdf5Error> parse(Bytes bytes) { return parse_superblock(BytesStorage(std::move(bytes))); }

using testing::get_le32;
using testing::put_le;

// Rewrites the checksum of a version 2 or 3 superblock at offset 0 after an edit.
void reseal(Bytes& b) {
  // The checksum follows 12 fixed bytes and four addresses of b[9] bytes each. With 8-byte
  // addresses it covers 44 bytes and is stored at 44..48.
  std::size_t covered = 12 + 4 * std::size_t{b[9]};
  put_le(b, covered, jenkins_lookup3(std::span(b).first(covered)), 4);
}

TEST(Superblock, MatchesWhatLibhdf5ReportsForEveryVersionAndUserBlock) {
  // The columns are file name, version, offset size, length size, superblock offset, root address
  // and end-of-file address.
  for (const auto& row : testing::generated_tsv("superblocks.tsv")) {
    SCOPED_TRACE(row[0]);
    Bytes file = testing::generated_bytes(row[0]);
    auto sb = parse(file);
    ASSERT_TRUE(sb.has_value()) << sb.error().message();
    EXPECT_EQ(sb->version, std::stoi(row[1]));
    EXPECT_EQ(sb->size_of_offsets, std::stoi(row[2]));
    EXPECT_EQ(sb->size_of_lengths, std::stoi(row[3]));
    EXPECT_EQ(sb->superblock_offset, std::stoull(row[4]));
    EXPECT_EQ(sb->root_address(), std::stoull(row[5]));
    EXPECT_EQ(sb->end_of_file_address, std::stoull(row[6]));
    EXPECT_EQ(sb->base_address, sb->superblock_offset);
    // The root address counts from the superblock, so a user block in front must be added to find
    // the header in the file.
    const std::uint64_t root = sb->superblock_offset + sb->root_address();
    // Versions 0 and 1 reach the root group through a symbol table entry, later ones through an
    // object header address. Fields that the newer layout lacks read as 0, or as UINT64_MAX for
    // addresses, whatever the offset size is.
    if (sb->version <= 1) {
      ASSERT_TRUE(sb->root_symbol_table_entry.has_value());
      EXPECT_FALSE(sb->root_object_header_address.has_value());
      EXPECT_EQ(sb->root_symbol_table_entry->cache_type, 1u);
      EXPECT_TRUE(sb->root_symbol_table_entry->btree_address.has_value());
      EXPECT_TRUE(sb->root_symbol_table_entry->local_heap_address.has_value());
      EXPECT_EQ(sb->group_leaf_node_k, 4);
      EXPECT_EQ(sb->group_internal_node_k, 16);
      EXPECT_EQ(sb->free_space_address, undefined_address(sb->size_of_offsets));
      EXPECT_EQ(file.at(root), 1);  // a version 1 object header starts with its version
    } else {
      EXPECT_FALSE(sb->root_symbol_table_entry.has_value());
      EXPECT_EQ(sb->group_leaf_node_k, 0);
      EXPECT_EQ(sb->free_space_address, UINT64_MAX);
      EXPECT_EQ(sb->driver_info_address, UINT64_MAX);
      EXPECT_EQ(std::string(file.begin() + root, file.begin() + root + 4), "OHDR");
    }
  }
}

TEST(Superblock, ParsesOverMappedAndPositionalSources) {
  std::string path = (testing::generated_dir() / "ub1024_latest.h5").string();
  auto expected = parse(testing::generated_bytes("ub1024_latest.h5"));
  ASSERT_TRUE(expected.has_value());
  // The same file read through a mapping, through file reads and from memory must give equal
  // structs, field for field.
  auto mapped = parse_superblock(std::shared_ptr<const Storage>(*MmapStorage::open(path)));
  auto file = parse_superblock(std::shared_ptr<const Storage>(*FileStorage::open(path)));
  ASSERT_TRUE(mapped.has_value());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*mapped, *expected);
  EXPECT_EQ(*file, *expected);
}

TEST(Superblock, SearchesOnlyZeroAndPowersOfTwoFrom512) {
  // Seven bytes cannot hold the 8-byte signature, so the source is not read at all.
  CountingStorage tiny(Bytes(7, 0));
  EXPECT_EQ(parse_superblock(tiny).error(), Hdf5Error::invalid_magic());
  EXPECT_EQ(tiny.reads.load(), 0);
  // With 519 bytes the signature fits at 0 but not at 512, which would need 520, so one read is
  // made.
  CountingStorage short_file(Bytes(519, 0));
  EXPECT_EQ(parse_superblock(short_file).error(), Hdf5Error::invalid_magic());
  EXPECT_EQ(short_file.reads.load(), 1);

  const Bytes plain = testing::generated_bytes("sb_earliest.h5");
  // 1536 is a multiple of 512 but not a power of two, so a superblock there is not found. The
  // filler 0xAB keeps the earlier candidates from matching.
  for (std::size_t block : {1536u, 2048u, 4096u}) {
    SCOPED_TRACE(block);
    Bytes moved(block, 0xAB);
    moved.insert(moved.end(), plain.begin(), plain.end());
    auto sb = parse(moved);
    if (block == 1536) {
      EXPECT_EQ(sb.error(), Hdf5Error::invalid_magic());
    } else {
      ASSERT_TRUE(sb.has_value());
      EXPECT_EQ(sb->superblock_offset, block);
      EXPECT_EQ(sb->root_address(), parse(plain)->root_address());
    }
  }
}

TEST(Superblock, VerifiesTheChecksumAfterReadingEveryField) {
  Bytes file = testing::generated_bytes("sb_v108.h5");
  std::size_t covered = 12 + 4 * std::size_t{file[9]};
  // The flipped bit is in the stored checksum, not in the bytes it covers. The parse therefore
  // fails with the altered value as expected and the sum of the intact bytes as actual.
  file[covered + 1] ^= 0x10;
  const std::uint32_t stored = get_le32(file, covered);
  auto sb = parse(file);
  ASSERT_FALSE(sb.has_value());
  EXPECT_EQ(sb.error().kind(), Kind::ChecksumMismatch);
  EXPECT_EQ(sb.error().expected_checksum(), stored);
  EXPECT_EQ(sb.error().actual_checksum(), jenkins_lookup3(std::span(file).first(covered)));
}

TEST(Superblock, ExtensionAddressIsAbsentOnlyWhenUndefined) {
  Bytes file = testing::generated_bytes("sizes4_v108.h5");
  ASSERT_EQ(file[9], 4);
  // With 4-byte addresses the extension address is the second one, at 12 + 4 = 16. All ones at
  // that width means undefined, while 0 is an ordinary address and must stay present.
  put_le(file, 16, 0xFFFFFFFFu, 4);
  reseal(file);
  EXPECT_FALSE(parse(file)->superblock_extension_address.has_value());
  put_le(file, 16, 0, 4);
  reseal(file);
  EXPECT_EQ(parse(file)->superblock_extension_address, std::optional<std::uint64_t>(0));
}

TEST(Superblock, Version1AddsTheIndexedStorageK) {
  Bytes v0 = testing::generated_bytes("sb_earliest.h5");
  auto base = parse(v0);
  ASSERT_TRUE(base.has_value());
  // Version 1 shares the first 24 bytes with version 0 and then has four more, so the addresses
  // and the root entry move from 24 to 28. Apart from the version byte nothing else is changed,
  // and both parses must agree on those fields.
  Bytes v1(v0.begin(), v0.begin() + 24);
  v1[8] = 1;
  v1.insert(v1.end(), {32, 0, 0, 0});  // indexed storage K, reserved
  v1.insert(v1.end(), v0.begin() + 24, v0.end());
  auto sb = parse(v1);
  ASSERT_TRUE(sb.has_value()) << sb.error().message();
  EXPECT_EQ(sb->version, 1);
  EXPECT_EQ(sb->indexed_storage_k, 32);
  EXPECT_EQ(sb->root_symbol_table_entry, base->root_symbol_table_entry);
  EXPECT_EQ(sb->end_of_file_address, base->end_of_file_address);
  EXPECT_EQ(base->indexed_storage_k, 0);
}

TEST(Superblock, DamagedHeaders) {
  Bytes v0 = testing::generated_bytes("sb_earliest.h5");
  // The 256-byte read is clipped to what the storage holds: 96 bytes are the whole superblock.
  EXPECT_TRUE(parse(Bytes(v0.begin(), v0.begin() + 96)).has_value());
  // The last 16 bytes of the root entry start at 80, so a cut at 95 leaves 15 of them.
  EXPECT_EQ(parse(Bytes(v0.begin(), v0.begin() + 95)).error(), Hdf5Error::unexpected_eof(80, 16, 15));

  Bytes version4 = v0;
  version4[8] = 4;
  EXPECT_EQ(parse(version4).error(), Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 4));
  Bytes odd_offsets = v0;
  // Byte 13 holds the offset size in this version, and 3 is not a supported width.
  odd_offsets[13] = 3;
  EXPECT_EQ(parse(odd_offsets).error(), Hdf5Error::of(Kind::UnsupportedOffsetSize, 3));

  // Positions of a short read count from the superblock, not from the storage start.
  Bytes ub = testing::generated_bytes("ub1024_latest.h5");
  // The addresses start at 12, 20 and 28 from the superblock. Thirty bytes leave 2 of the third,
  // and the reported 28 does not include the 1024 in front.
  EXPECT_EQ(parse(Bytes(ub.begin(), ub.begin() + 1024 + 30)).error(), Hdf5Error::unexpected_eof(28, 8, 2));
}

TEST(Superblock, EveryTruncationFailsCleanly) {
  for (const char* name : {"sb_earliest.h5", "sb_latest.h5", "sizes4_v108.h5"}) {
    SCOPED_TRACE(name);
    Bytes file = testing::generated_bytes(name);
    // Newer headers take 12 bytes, four addresses and a 4-byte checksum, so 48 bytes at width 8
    // and 32 at width 4. The older layout is 24 bytes, four 8-byte addresses and a 40-byte root
    // entry, 96 in all.
    const std::size_t full = file[8] >= 2 ? 16 + 4 * std::size_t{file[9]} : 24 + 4 * 8 + 40;
    for (std::size_t cut = 0; cut < full; ++cut) {
      auto sb = parse(Bytes(file.begin(), file.begin() + cut));
      ASSERT_FALSE(sb.has_value()) << cut;
      // Below 8 bytes no signature can be found. From 8 on it is found and a later field runs
      // short.
      EXPECT_EQ(sb.error().kind(), cut < 8 ? Kind::InvalidMagic : Kind::UnexpectedEof) << cut;
    }
    // Parsing at exactly this length shows that the loop stopped at the true boundary.
    EXPECT_TRUE(parse(Bytes(file.begin(), file.begin() + full)).has_value());
  }
}

TEST(Superblock, UndefinedAddressPerWidth) {
  // The undefined address is all ones at the file's own width, so 0xFFFF is undefined for 2-byte
  // offsets only.
  EXPECT_EQ(undefined_address(2), 0xFFFFu);
  EXPECT_EQ(undefined_address(4), 0xFFFFFFFFu);
  EXPECT_EQ(undefined_address(8), UINT64_MAX);
}

}  // namespace
}  // namespace velmor::hdf5
