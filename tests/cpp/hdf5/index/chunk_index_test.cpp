/*
 * Checks how chunk coordinates turn into file addresses through a chunk grid and three kinds of
 * index: implicit, extensible array and fixed array. The implicit and grid tests work on small
 * hand-made extents, and the extensible array test on a header filled in by hand. The fixed array
 * tests load a corpus file into memory, keep its bytes beside the parsed header and grid, and look
 * chunks up again after changing single bytes. Each such change stays in the local copy and
 * carries over to the later lookups of the same test, so the order of the steps matters.
 */
#include "velmor/hdf5/index/chunk_index.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include "velmor/hdf5/index/extensible_array.hpp"
#include "velmor/hdf5/index/fixed_array.hpp"
#include "velmor/hdf5/objects/group.hpp"

namespace velmor::hdf5 {
namespace {

using U64s = std::vector<std::uint64_t>;
using U32s = std::vector<std::uint32_t>;
constexpr std::uint64_t kBase = 1000;
// Passed as the end of the storage, an absolute position and not a length counted from kBase.
constexpr std::uint64_t kRoom = 1 << 20;

// Leaves out the chunk size, so a comparison covers only offsets, addresses and their order; sizes
// are checked separately.
std::vector<std::pair<U64s, std::uint64_t>> placed(const std::vector<ChunkLocation>& locations) {
  std::vector<std::pair<U64s, std::uint64_t>> out;
  for (const ChunkLocation& l : locations) out.emplace_back(l.offsets, l.address);
  return out;
}

TEST(ImplicitIndex, PlacesEveryChunkOfTheGridBackToBack) {
  // Partial chunks count as whole ones: ceil(10 / 4) = 3 rows by ceil(7 / 4) = 2 columns. Each
  // takes 4 x 4 x 8 = 128 bytes, and the last dimension varies fastest.
  const ChunkGrid grid = *chunk_grid(U64s{10, 7}, {}, U32s{4, 4});
  auto all = implicit_chunk_locations(kBase, grid, 8, std::nullopt, kRoom);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(placed(*all), (std::vector<std::pair<U64s, std::uint64_t>>{{{0, 0}, kBase},
                                                                       {{0, 4}, kBase + 128},
                                                                       {{4, 0}, kBase + 256},
                                                                       {{4, 4}, kBase + 384},
                                                                       {{8, 0}, kBase + 512},
                                                                       {{8, 4}, kBase + 640}}));
  for (const ChunkLocation& l : *all) EXPECT_EQ(l.size, 128u);
  // A range holds chunk coordinates, not element offsets, and both ends are inclusive: rows 1 to 2
  // of column 1.
  const ChunkRange box{{1, 1}, {2, 1}};
  EXPECT_EQ(placed(*implicit_chunk_locations(kBase, grid, 8, box, kRoom)),
            (std::vector<std::pair<U64s, std::uint64_t>>{{{4, 4}, kBase + 384}, {{8, 4}, kBase + 640}}));
  // Ranges are clipped to the grid: nothing past the indexed storage.
  const ChunkRange beyond{{2, 1}, {9, 9}};
  EXPECT_EQ(placed(*implicit_chunk_locations(kBase, grid, 8, beyond, kRoom)),
            (std::vector<std::pair<U64s, std::uint64_t>>{{{8, 4}, kBase + 640}}));
  // Row 3 is already past the last row, 2, so clipping leaves an empty result and not an error.
  EXPECT_TRUE(implicit_chunk_locations(kBase, grid, 8, ChunkRange{{3, 0}, {5, 1}}, kRoom)->empty());
  // Rank 0: one chunk of one element; a dimension of extent 0 still gives coordinate 0.
  auto scalar = implicit_chunk_locations(kBase, *chunk_grid({}, {}, {}), 8, std::nullopt, kRoom);
  EXPECT_EQ(placed(*scalar), (std::vector<std::pair<U64s, std::uint64_t>>{{{}, kBase}}));
  EXPECT_EQ(scalar->front().size, 8u);
  // The extent of 0 counts as one chunk row, which gives 1 x 2 chunks.
  EXPECT_EQ(implicit_chunk_locations(kBase, *chunk_grid(U64s{0, 8}, {}, U32s{2, 4}), 1, std::nullopt, kRoom)->size(),
            2u);
  // An index whose chunks pass the end of the file, and grids that cannot be divided, are refused.
  EXPECT_EQ(implicit_chunk_locations(kBase, grid, 8, std::nullopt, kBase + 700).error().kind(),
            Hdf5Error::Kind::InvalidData);
  EXPECT_EQ(chunk_grid(U64s{10}, {}, U32s{0}).error(), Hdf5Error::invalid_data("chunk dimension 0 is 0"));
  EXPECT_EQ(chunk_grid(U64s{10, 7}, {}, U32s{4}).error().kind(), Hdf5Error::Kind::InvalidData);
  // The range has one coordinate per end where the grid has two dimensions.
  EXPECT_EQ(implicit_chunk_locations(kBase, grid, 8, ChunkRange{{0}, {0}}, kRoom).error().kind(),
            Hdf5Error::Kind::InvalidData);
}

TEST(ChunkGrid, NumbersChunksOverTheMaximumExtentAndTheUnlimitedDimensionFirst) {
  // Current 10 x 12 of a 20 x 30 maximum, chunks 3 x 4: rows of ceil(30 / 4) = 8 chunks.
  const ChunkGrid fixed = *chunk_grid(U64s{10, 12}, U64s{20, 30}, U32s{3, 4});
  // Row 1, column 2 gives 1 x 8 + 2 = 10; offsets_of reverses this and scales by the chunk
  // dimensions to (3, 8).
  EXPECT_EQ(fixed.linear_index(U64s{1, 2}), 10u);
  EXPECT_EQ(fixed.offsets_of(10), (U64s{3, 8}));
  EXPECT_EQ(fixed.offsets_of(3), std::nullopt);  // column 3 lies past the current extent
  // The unlimited second dimension numbered slowest: index = column x 3 + row.
  const ChunkGrid swizzled = *chunk_grid(U64s{6, 10}, U64s{6, UINT64_MAX}, U32s{2, 3}, true);
  // Three rows of chunks (6 / 2) make this 2 x 3 + 1 = 7.
  EXPECT_EQ(swizzled.linear_index(U64s{1, 2}), 7u);
  EXPECT_EQ(swizzled.offsets_of(7), (U64s{2, 6}));
  // Without the reordering, the unlimited dimension is counted by its current extent, ceil(10 / 3)
  // = 4 columns, so the index is 1 x 4 + 2 = 6.
  const ChunkGrid plain = *chunk_grid(U64s{6, 10}, U64s{6, UINT64_MAX}, U32s{2, 3});
  EXPECT_EQ(plain.linear_index(U64s{1, 2}), 6u);
}

TEST(ExtensibleArray, SuperBlockTable) {
  ExtensibleArrayHeader h;
  h.index_block_elements = 4;
  h.data_block_min_elements = 16;
  h.secondary_block_min_pointers = 4;
  h.max_elements_bits = 32;
  const SuperBlockTable t = *super_block_table(h);
  EXPECT_EQ(t.super_blocks, 29u);
  EXPECT_EQ(t.direct_super_blocks, 4u);
  // The data blocks of the first four rows: 1 + 1 + 2 + 2. The other 29 - 4 = 25 super blocks are
  // reached through secondary addresses.
  EXPECT_EQ(t.direct_data_blocks, 6u);
  EXPECT_EQ(t.secondary_addresses, 25u);
  // Each row holds the number of data blocks, the elements per block and the first element index.
  // The first row starts at 4 because the index block itself holds elements 0 to 3, and each later
  // start adds the row before: 52 + 2 x 32 = 116.
  const std::vector<SuperBlockRow> first{{1, 16, 4}, {1, 32, 20}, {2, 32, 52}, {2, 64, 116}, {4, 64, 244}};
  EXPECT_EQ(std::vector<SuperBlockRow>(t.rows.begin(), t.rows.begin() + 5), first);
  // Element 70 falls in row 2, which covers 52 to 115, at 70 - 52 = 18 within its first block of
  // 32.
  const auto pos = extensible_array_position(h, t, 70);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(std::make_tuple(pos->super_block, pos->data_block, pos->element), std::make_tuple(2ull, 0ull, 18ull));
  // Element 3 sits in the index block, so it has no data block position.
  EXPECT_EQ(extensible_array_position(h, t, 3), std::nullopt);
  EXPECT_EQ(t.rows[13].data_blocks, 64u);
  EXPECT_EQ(t.rows[13].block_elements, 2048u);
  // 12 is not a power of two.
  h.data_block_min_elements = 12;
  EXPECT_EQ(super_block_table(h).error().kind(), Hdf5Error::Kind::InvalidData);
}

// The fixed array index of a corpus dataset: its bytes, and where its header and data block are.
struct FixedArrayBytes {
  // A private copy of the whole file, which tests may alter without touching the shared corpus
  // file.
  std::vector<std::uint8_t> bytes;
  std::uint64_t header = 0;
  // Parsed from the unaltered file; locations() does not use it and reads the header again from
  // the bytes.
  FixedArrayHeader h;
  ChunkGrid grid;
};

FixedArrayBytes fixed_array(const std::string& path) {
  const Hdf5File& file = testing::corpus_file("datasets_latest.h5");
  const Dataset ds = *resolve_object_path(file, path);
  // The dataset must have a chunked layout, or std::get throws.
  const auto& chunked = std::get<DataLayout::Chunked>(ds.layout.value);
  FixedArrayBytes out{testing::read_bytes_file(testing::corpus_dir() / "datasets_latest.h5"), chunked.address, {}, {}};
  out.h = *read_fixed_array_header(file.storage(), chunked.address, 8, 8);
  out.grid = *chunk_grid(ds.dataspace.dims, {}, chunked.dims);
  return out;
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> locations(const FixedArrayBytes& a,
                                                               const std::optional<ChunkRange>& range) {
  // Built anew on each call, so changes made to the bytes since the last lookup are seen.
  const BytesStorage storage(a.bytes);
  return fixed_array_chunk_locations(storage, a.header, 8, 8, a.grid, range);
}

TEST(FixedArray, PagesOnlyPastOnePageAndSkipsPagesNeverWritten) {
  FixedArrayBytes paged = fixed_array("/fixed_paged");  // 3000 entries, pages 0 and 2 written
  // Pages hold 2^10 = 1024 entries, so 3000 entries need three pages, and page 1 covers chunks
  // 1024 to 2047.
  EXPECT_EQ(paged.h.page_bits, 10);
  auto all = locations(paged, std::nullopt);
  ASSERT_TRUE(all.has_value());
  // Chunks 0 to 999 and 2500 to 2599 were written: pages 0 and 2 of three.
  const std::uint64_t block = paged.h.data_block_address;
  // The page bitmap follows a 6-byte prefix and the 8-byte header address. Bits run from the
  // highest down: 0xA0 is 1010 0000, so pages 0 and 2 are set.
  EXPECT_EQ(paged.bytes[block + 6 + 8], 0xA0);
  EXPECT_EQ(all->size(), 1100u);
  EXPECT_EQ(locations(paged, ChunkRange{{900}, {2550}})->size(), 100u + 51u);
  // The data block's checksums are not verified; the header's is.
  paged.bytes[block + 6 + 8 + 1] ^= 0xFF;  // the data block checksum after the 1-byte bitmap
  EXPECT_EQ(locations(paged, std::nullopt)->size(), all->size());
  // The header is 12 bytes, checksum included, plus two 8-byte fields, so this alters the last
  // checksum byte.
  paged.bytes[paged.header + 12 + 8 + 8 - 1] ^= 0xFF;
  EXPECT_EQ(locations(paged, std::nullopt).error().kind(), Hdf5Error::Kind::ChecksumMismatch);

  FixedArrayBytes filtered = fixed_array("/fixed_gzip_partial");
  EXPECT_EQ(filtered.h.client_id, 1);
  const auto filtered_all = locations(filtered, std::nullopt);
  ASSERT_TRUE(filtered_all);
  for (const ChunkLocation& l : *filtered_all) EXPECT_GT(l.size, 0u);
  // A grid larger than the array is refused rather than read past its entries.
  filtered.grid = *chunk_grid(U64s{400, 30}, {}, U32s{8, 8});
  EXPECT_EQ(locations(filtered, ChunkRange{{49}, {49}}).error().kind(), Hdf5Error::Kind::InvalidData);
  filtered.bytes[filtered.header] = 'X';
  // The changed byte also breaks the header checksum, so this error shows that the signature is
  // compared first.
  EXPECT_EQ(locations(filtered, std::nullopt).error(),
            Hdf5Error::of(Hdf5Error::Kind::InvalidFixedArraySignature, "header signature mismatch"));
}

TEST(FixedArray, FilteredEntriesNeedRoomForTheirSizeAndMask) {
  // Entry size 8 + 4: no byte left for the chunk size; 8 + 7: a size of 3 bytes.
  const std::vector<std::uint8_t> entry{1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 5, 0, 0, 0};
  ByteCursor none(entry);
  EXPECT_EQ(decode_fixed_array_entries(none, 1, true, 8, 12).error(),
            Hdf5Error::invalid_data("unsupported variable integer size: 0"));
  ByteCursor three(entry);
  EXPECT_EQ(decode_fixed_array_entries(three, 1, true, 8, 15), (std::vector<ArrayEntry>{{1, 0x302010, 5}}));
  ByteCursor small(entry);
  // At 11 bytes the address and mask alone do not fit, which is a different error from a size
  // field of width 0.
  EXPECT_EQ(decode_fixed_array_entries(small, 1, true, 8, 11).error(),
            Hdf5Error::invalid_data("invalid fixed array entry size"));
  ByteCursor plain(entry);
  // Unfiltered entries yield only the address; size and mask stay 0.
  EXPECT_EQ(decode_fixed_array_entries(plain, 1, false, 8, 15), (std::vector<ArrayEntry>{{1, 0, 0}}));
}

}  // namespace
}  // namespace velmor::hdf5
