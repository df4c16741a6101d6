/*
 * Checks how a list of per-dimension slices is turned into reads and copies of a stored array.
 * normalize_selection resolves the slices against the dataset's shape into DimSelection values,
 * which read here as start, end, step and count. The byte range test and the chunk overlap checks
 * work on those values, with strides from row_major_strides or written out by hand. Chunk copying
 * and fill buffers are tested on small byte vectors whose results can be counted by hand. Errors
 * are compared as whole values, so their texts are fixed here too.
 */
#include "velmor/hdf5/read/selection.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include <numeric>

#include "velmor/hdf5/objects/dataset.hpp"

namespace velmor::hdf5 {
namespace {

using U64s = std::vector<std::uint64_t>;
constexpr std::uint64_t kEnd = UINT64_MAX;

TEST(Selection, NormalizesEveryKindOfSpec) {
  // Index 3 becomes the one-element range 3..4 and drops its axis from result_shape, while
  // selection_shape keeps it as a 1. The open end kEnd is clamped to 7, and step 2 then picks 0,
  // 2, 4 and 6, a count of 4.
  auto sel =
      normalize_selection(std::vector<SliceSpec>{core::slice_index(3), core::slice_range(0, kEnd, 2)}, U64s{5, 7});
  ASSERT_TRUE(sel.has_value());
  EXPECT_EQ(sel->dims, (std::vector<DimSelection>{{3, 4, 1, 1}, {0, 7, 2, 4}}));
  EXPECT_EQ(sel->result_shape, U64s{4});
  EXPECT_EQ(sel->element_count, 4u);
  EXPECT_EQ(selection_shape(sel->dims), (U64s{1, 4}));

  struct Case {
    SliceSpec spec;
    std::uint64_t size;
    std::optional<DimSelection> want;
    std::optional<Hdf5Error> error;
  };
  // A range may start at the size itself and is then empty, but an index may not. A reversed range
  // keeps its end 3 and counts zero. The zero step is reported even though its start 5 also lies
  // beyond size 3, so the step is checked first. Range 1..8 with step 3 picks 1, 4 and 7.
  const std::vector<Case> cases = {
      {core::slice_range(7, 9), 7, DimSelection{7, 7, 1, 0}, std::nullopt},
      {core::slice_range(8, 9), 7, std::nullopt, Hdf5Error::slice_out_of_bounds(0, 8, 7)},
      {core::slice_index(7), 7, std::nullopt, Hdf5Error::slice_out_of_bounds(0, 7, 7)},
      {core::slice_range(5, 3), 9, DimSelection{5, 3, 1, 0}, std::nullopt},
      {core::slice_range(5, 10, 0), 3, std::nullopt, Hdf5Error::invalid_data("slice step cannot be 0")},
      {core::slice_range(1, 8, 3), 10, DimSelection{1, 8, 3, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = normalize_selection(std::vector<SliceSpec>{c.spec}, U64s{c.size});
    if (c.error) {
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->dims[0], *c.want);
    }
  }
  // A scalar has no dimensions, yet it still holds one element, the value of an empty product.
  auto scalar = normalize_selection({}, U64s{});
  EXPECT_TRUE(scalar->dims.empty() && scalar->result_shape.empty());
  EXPECT_EQ(scalar->element_count, 1u);
  EXPECT_EQ(normalize_selection(std::vector<SliceSpec>{core::slice_all()}, U64s{2, 3}).error(),
            Hdf5Error::invalid_data("slice has 1 dimensions but dataset has 2"));
  // Three axes of 2^22 give 2^66 elements, which does not fit in 64 bits.
  EXPECT_EQ(normalize_selection(std::vector<SliceSpec>(3, core::slice_all()), U64s(3, 1ull << 22)).error(),
            Hdf5Error::invalid_data("slice result element count exceeds platform usize capacity"));
}

TEST(Selection, ShapeArithmetic) {
  EXPECT_EQ(row_major_strides(U64s{4, 5, 6}, "s"), (U64s{30, 6, 1}));
  EXPECT_EQ(row_major_strides(U64s{7}, "s"), U64s{1});
  EXPECT_EQ(row_major_strides(U64s{}, "s"), U64s{});
  // The first size does not enter any stride, so the overflow has to come from the two later ones:
  // 2^40 * 2^40 = 2^80.
  EXPECT_EQ(row_major_strides(U64s{1, 1ull << 40, 1ull << 40}, "chunk stride").error(),
            Hdf5Error::invalid_data("chunk stride exceeds platform usize capacity"));
  // Partial chunks count as whole ones: 100 / 30 rounds up to 4, and 7 / 7 gives 1.
  EXPECT_EQ(dataset_chunk_count(U64s{100, 7}, U64s{30, 7}), 4u);
  EXPECT_EQ(dataset_chunk_count(U64s{}, U64s{}), 1u);
  EXPECT_EQ(dataset_chunk_count(U64s{100}, U64s{0}).error().kind(), Hdf5Error::Kind::InvalidData);
  // Both arguments are chunk indices and the last is inclusive: (3 - 1 + 1) * (2 - 2 + 1) = 3.
  EXPECT_EQ(selected_chunk_count(U64s{1, 2}, U64s{3, 2}), 3u);
  EXPECT_EQ(checked_add_usize(UINT64_MAX, 1, "x").error(),
            Hdf5Error::invalid_data("x exceeds platform usize capacity"));
  EXPECT_EQ(checked_shape_product(U64s{}, "x"), 1u);
  // 1 * 10 + 2 * 1 = 12. The stride 99 has no coordinate to go with it and is ignored.
  EXPECT_EQ(linear_offset(U64s{1, 2}, U64s{10, 1, 99}), 12u);

  const std::vector<DimSelection> window{{40, 45, 1, 5}};
  // The chunk covers 30..50 once clipped to the dataset. The window 40..45 takes 5 elements from
  // it, starting 10 into the chunk and at 0 in the output.
  EXPECT_EQ(chunk_selection_overlap(U64s{30}, U64s{30}, U64s{50}, window), (ChunkOverlap{{5}, {10}, {0}}));
  const std::vector<DimSelection> before{{0, 30, 1, 30}};
  // The selection ends at 30, exactly where the chunk begins, so nothing overlaps and the result
  // is the empty default.
  EXPECT_EQ(chunk_selection_overlap(U64s{30}, U64s{30}, U64s{50}, before), ChunkOverlap{});
}

TEST(Selection, ContiguousRuns) {
  const U64s dims{4, 5, 6}, strides{30, 6, 1};
  // The default of 480 bytes is the whole array, 4 * 5 * 6 elements of 4 bytes. No single run is a
  // successful nullopt, and an error is kept for a run that leaves the storage.
  auto one_run = [&](std::vector<SliceSpec> specs, std::uint64_t stored = 480) {
    return contiguous_selection_range(dims, strides, *normalize_selection(specs, dims), 4, stored);
  };
  EXPECT_EQ(one_run({core::slice_index(2), core::slice_range(1, 3), core::slice_all()}),
            (ContiguousRange{(2 * 30 + 1 * 6) * 4, 2 * 6 * 4}));
  // Rows 1 and 2 of two different planes have the other rows between them, so they cannot be one
  // run.
  EXPECT_EQ(one_run({core::slice_range(0, 2), core::slice_range(1, 3), core::slice_all()}), std::nullopt);
  EXPECT_EQ(one_run({core::slice_all(), core::slice_all(), core::slice_range(0, 6, 2)}), std::nullopt);
  EXPECT_EQ(one_run({core::slice_range(1, 3), core::slice_all(), core::slice_all()}), (ContiguousRange{120, 240}));
  EXPECT_EQ(one_run({core::slice_index(3), core::slice_all(), core::slice_all()}, 400).error(),
            Hdf5Error::invalid_data("contiguous selection byte range 360..480 exceeds dataset storage length 400"));
}

TEST(Selection, ChunkCopiesClipEdgeChunksAndReadFullChunkRows) {
  // A 5 x 7 dataset of 1-byte elements; the chunk at (4, 6) of a 2 x 3 grid holds one element.
  const U64s dims{5, 7}, chunk{2, 3}, strides{7, 1}, chunk_strides{3, 1};
  std::vector<std::uint8_t> out(35, 0);
  std::vector<std::uint8_t> full(6);
  std::iota(full.begin(), full.end(), 1);
  // Row 4, column 6 lands at 4 * 7 + 6 = 34. The chunk's second row and its other columns fall
  // outside the dataset and are dropped.
  copy_chunk_to_output(full, out, ChunkCopyGeometry{U64s{4, 6}, chunk, dims, strides, chunk_strides, 1});
  EXPECT_EQ(out[34], 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 34);
  copy_chunk_to_output(full, out, ChunkCopyGeometry{U64s{4, 3}, chunk, dims, strides, chunk_strides, 1});
  // Columns 3 to 5 of row 4 are bytes 31 to 33. The final 1 is left from the copy before.
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 31, out.end())), (std::vector<std::uint8_t>{1, 2, 3, 1}));
  // A chunk too short for its second row copies its first only.
  std::vector<std::uint8_t> rows(35, 0);
  copy_chunk_to_output(std::vector<std::uint8_t>{9, 9, 9, 9}, rows,
                       ChunkCopyGeometry{U64s{0, 0}, chunk, dims, strides, chunk_strides, 1});
  EXPECT_EQ((std::vector<std::uint8_t>(rows.begin(), rows.begin() + 10)),
            (std::vector<std::uint8_t>{9, 9, 9, 0, 0, 0, 0, 0, 0, 0}));
  // Rank 0 copies one element.
  std::vector<std::uint8_t> scalar(2, 0);
  copy_chunk_to_output(std::vector<std::uint8_t>{5, 6, 7}, scalar, ChunkCopyGeometry{{}, {}, {}, {}, {}, 2});
  EXPECT_EQ(scalar, (std::vector<std::uint8_t>{5, 6}));
}

TEST(Selection, FillBuffersRepeatWholeFillValues) {
  DatasetInfo info;
  info.fill_value = FillValue{std::vector<std::uint8_t>{1, 2, 3, 4}, true, 2};
  Dataset ds{info, testing::corpus_file("links_latest.h5")};
  // Two whole values fill 8 of the 10 bytes. The rest stays zero rather than taking part of a
  // value, and a buffer of 3 bytes gets no value at all.
  EXPECT_EQ(fill_value_buffer(ds, 10), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(fill_value_buffer(ds, 3), (std::vector<std::uint8_t>{0, 0, 0}));
  ds.fill_value.reset();
  EXPECT_EQ(fill_value_buffer(ds, 5), std::vector<std::uint8_t>(5, 0));
}

}  // namespace
}  // namespace velmor::hdf5
