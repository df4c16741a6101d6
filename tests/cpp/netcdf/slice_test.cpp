/*
 * Checks slice reads of classic netCDF variables stage by stage. A selection is first normalized
 * against the variable's sizes and the record count, which clips ranges and yields the result
 * shape; the normalized dimensions then become a copy plan of strides and one contiguous block
 * size. The first three tests call these stages directly on variables that exist only in memory.
 * The others lay out small files byte by byte, open them and compare shape, values or the complete
 * error text of a read, including which check speaks first when several would fail.
 */
#include "velmor/netcdf/classic/slice.hpp"

#include <gtest/gtest.h>

#include "nc_test_support.hpp"
#include "velmor/netcdf/classic/selection.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf {
namespace {

using namespace testing;  // the hand-made file builders; C1 and C5 name the formats

// Builds just enough of a variable for the selection code. The record flag sits on the variable
// alone, so a record variable may give 0 as its first size: the record count passed to the
// normalizer takes its place.
NcVariable variable(std::vector<std::uint64_t> sizes, bool is_record = false) {
  NcVariable v;
  v.name = "v";
  for (std::uint64_t s : sizes) v.dimensions.push_back(NcDimension{"d", s, false});
  v.is_record = is_record;
  return v;
}

// Gives "read" on success, so one string comparison covers both outcomes and a read that should
// have failed shows up clearly in the test output.
std::string slice_error(const NcFile& f, const char* name, const std::vector<SliceSpec>& sel) {
  auto a = nc_read_slice_f64(f, name, sel);
  return a ? "read" : a.error().message();
}

TEST(ClassicSelection, RangesAreClippedAndCounted) {
  struct Case {
    SliceSpec spec;
    std::uint64_t count;
    bool is_full;
  };
  // All cases run on one dimension of size 5. The end is clipped to the size, so 2..100 leaves 2,
  // 3, 4, and 0..5 by 2 leaves 0, 2, 4. A start equal to the size is allowed and selects nothing.
  // With the largest step, rounding up as (4 + step - 1) / step would wrap around to 2 / step = 0,
  // yet element 1 must still be counted.
  const Case cases[] = {
      {slice_range(2, 100), 3, false}, {slice_range(0, 5, 2), 3, false},
      {slice_range(3, 2), 0, false},   {slice_range(0, 5), 5, true},
      {slice_range(0, 100), 5, true},  {slice_range(0, 4), 4, false},
      {slice_range(5, 9), 0, false},   {slice_range(1, UINT64_MAX, UINT64_MAX), 1, false},
      {slice_all(), 5, true},
  };
  for (const Case& c : cases) {
    auto s = normalize_classic_selection(variable({5}), {c.spec}, 0);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->shape, std::vector<std::uint64_t>{c.count});
    EXPECT_EQ(s->element_count, c.count);
    // std::get throws unless the entry is a range, so this also pins that slice_all is normalized
    // to a range and not to a kind of its own.
    const auto& r = std::get<ClassicRangeSelection>(s->dims[0]);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.is_full, c.is_full);
  }
  // Index entries leave no axis.
  auto s = normalize_classic_selection(variable({4, 3, 2}), {slice_index(0), slice_all(), slice_all()}, 0);
  EXPECT_EQ(s->shape, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(s->element_count, 6u);
  // The record count stands in for a record variable's first size only.
  EXPECT_EQ(normalize_classic_selection(variable({0, 2}, true), {slice_all(), slice_all()}, 7)->shape,
            (std::vector<std::uint64_t>{7, 2}));
  EXPECT_EQ(normalize_classic_selection(variable({3, 2}), {slice_all(), slice_all()}, 7)->shape,
            (std::vector<std::uint64_t>{3, 2}));
  // Without dimensions the element count is the empty product, 1: a scalar still has one value to
  // read.
  auto scalar = normalize_classic_selection(variable({}), {}, 0);
  EXPECT_TRUE(scalar->shape.empty());
  EXPECT_EQ(scalar->element_count, 1u);
}

TEST(ClassicSelection, RefusedSelections) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::vector<SliceSpec> sel;
    std::string text;
  };
  // The two step cases share a start of 6, beyond the size 5: with step 0 the step is reported, so
  // it is tested before the start. In the last case the count 2^32 * 2^32 = 2^64 would wrap to 0
  // in 64 bits and pass for an empty result.
  const Case cases[] = {
      {{4, 3, 2}, {slice_all(), slice_all()}, "selection has 2 dimensions but variable 'v' has 3"},
      {{4, 5}, {slice_index(0), slice_index(5)}, "index 5 out of bounds for dimension 1 (size 5)"},
      {{5}, {slice_range(6, 9, 0)}, "slice step cannot be 0"},
      {{5}, {slice_range(6, 9, 1)}, "slice start 6 out of bounds for dimension 0 (size 5)"},
      {{1ull << 32, 1ull << 32},
       {slice_all(), slice_all()},
       "classic slice result element count exceeds platform usize"},
  };
  for (const Case& c : cases) {
    auto s = normalize_classic_selection(variable(c.sizes), c.sel, 0);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), NcError::invalid_data(c.text));
  }
}

TEST(ClassicCopyPlan, TrailingWholeDimensionsFormTheBlock) {
  const std::vector<std::uint64_t> shape = {4, 3, 2};
  // Returns the dims by value, since the normalized selection they belong to is a temporary that
  // ends with the statement.
  auto dims = [&](std::vector<SliceSpec> sel) { return normalize_classic_selection(variable(shape), sel, 0)->dims; };
  auto whole = build_classic_copy_plan(4, shape, dims({slice_all(), slice_all(), slice_all()}));
  EXPECT_EQ(whole->strides, (std::vector<std::uint64_t>{6, 2, 1}));
  EXPECT_EQ(whole->block_start_dim, 0u);
  EXPECT_EQ(whole->block_element_count, 24u);
  EXPECT_EQ(whole->block_byte_len, 96u);
  // A step of 2 breaks the first dimension up, so the block begins at dimension 1 and holds 3 * 2
  // = 6 elements.
  auto stepped = build_classic_copy_plan(2, shape, dims({slice_range(0, 4, 2), slice_all(), slice_all()}));
  EXPECT_EQ(stepped->block_start_dim, 1u);
  EXPECT_EQ(stepped->block_element_count, 6u);
  // The last dimension is only partly selected, so no trailing dimension is whole. The block start
  // then equals the number of dimensions, 3, and each block is a single element.
  auto last = build_classic_copy_plan(1, shape, dims({slice_all(), slice_all(), slice_range(1, 2)}));
  EXPECT_EQ(last->block_start_dim, 3u);
  EXPECT_EQ(last->block_element_count, 1u);

  // The first stride is the product of the later sizes, 2^40 * 2^40 = 2^80, which does not fit in
  // 64 bits.
  EXPECT_EQ(classic_row_major_strides({7, 1ull << 40, 1ull << 40}, "lbl").error(), NcError::overflow("lbl"));
  EXPECT_EQ(classic_row_major_strides({UINT64_MAX, 2}, "lbl")->front(), 2u);  // the first size is never used
  // 2^62 elements can be counted, but at 8 bytes each the block takes 2^65 bytes, so only the
  // conversion to bytes overflows.
  const std::vector<std::uint64_t> big = {1ull << 62};
  auto full = normalize_classic_selection(variable(big), {slice_all()}, 0)->dims;
  EXPECT_EQ(build_classic_copy_plan(8, big, full).error(),
            NcError::overflow("classic slice contiguous block size in bytes"));
}

TEST(ClassicSlice, FixedVariablesBlockByBlock) {
  // byte v(4, 3, 2) holding 1 .. 24, ending exactly at the end of the file.
  auto [bytes, h] = laid_out(C1, 0, {{"z", 4}, {"y", 3}, {"x", 2}}, {{"v", {0, 1, 2}, 1, 24, 0}});
  put(bytes, h, seq_bytes(24));
  auto f = open_bytes(bytes);
  struct Case {
    std::vector<SliceSpec> sel;
    std::vector<std::uint64_t> shape;
    std::vector<double> values;
  };
  // Element (z, y, x) holds 1 + 6z + 2y + x. With z 1 and 2, y 1 and x 0 that gives 9 and 15; the
  // range 0..9 by 5 over x finds only x = 0. Index entries drop their axis, while the empty range
  // in the last case keeps one of length 0.
  const Case cases[] = {
      {{slice_index(0), slice_all(), slice_all()}, {3, 2}, {1, 2, 3, 4, 5, 6}},
      {{slice_range(0, 4, 2), slice_all(), slice_all()}, {2, 3, 2}, {1, 2, 3, 4, 5, 6, 13, 14, 15, 16, 17, 18}},
      {{slice_all(), slice_all(), slice_range(1, 2)}, {4, 3, 1}, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}},
      {{slice_index(3), slice_index(2), slice_index(1)}, {}, {24}},
      {{slice_range(1, 3), slice_index(1), slice_range(0, 9, 5)}, {2, 1}, {9, 15}},
      {{slice_all(), slice_range(3, 9), slice_all()}, {4, 0, 2}, {}},
  };
  for (const Case& c : cases) {
    auto a = nc_read_slice_f64(f, "v", c.sel);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->shape(), c.shape);
    EXPECT_EQ(a->values(), c.values);
  }
  // One byte short: the last block no longer fits.
  bytes.pop_back();
  EXPECT_EQ(slice_error(open_bytes(bytes), "v", {slice_all(), slice_all(), slice_range(1, 2)}),
            "invalid data: variable 'v' slice data extends beyond file");
  // With x = 0 the last element wanted is 23, which is still in the shortened file. The bounds
  // test therefore follows the blocks actually read, not the full extent of the variable.
  EXPECT_EQ(classic_read_slice_typed<std::int8_t>(*open_bytes(bytes).classic(), "v",
                                                  {slice_all(), slice_all(), slice_range(0, 1)})
                ->values()
                .back(),
            23);
}

TEST(ClassicSlice, ChecksRunNameTypeSelectionInThatOrder) {
  // Both variables would fail a later check as well: c has one dimension but gets an empty
  // selection, and the data of s starts far beyond the file. The error returned thus shows which
  // check ran first.
  auto [bytes, h] = laid_out(C1, 0, {{"x", 3}}, {{"c", {0}, 2, 4, 0}, {"s", {}, 3, 4, 100000}});
  auto f = open_bytes(bytes);
  EXPECT_EQ(nc_read_slice_f64(f, "q", {}).error(), NcError::variable_not_found("q"));
  EXPECT_EQ(nc_read_slice_f64(f, "/c", {}).error(), NcError::variable_not_found("/c"));
  EXPECT_EQ(nc_read_slice_f64(f, "c", {}).error(), NcError::type_mismatch("numeric type", "Char"));
  EXPECT_EQ(classic_read_slice_typed<float>(*f.classic(), "s", {}).error(), NcError::type_mismatch("Float", "Short"));
  EXPECT_EQ(slice_error(f, "s", {slice_all()}), "invalid data: selection has 1 dimensions but variable 's' has 0");
  EXPECT_EQ(slice_error(f, "s", {}), "invalid data: variable 's' slice data extends beyond file");
}

TEST(ClassicSlice, RecordVariablesRecordByRecord) {
  // a: short(4) per record, beside c: byte per record; stride 8 + 4, 3 records.
  auto [bytes, h] = laid_out(C1, 3, {{"rec", 0}, {"x", 4}}, {{"a", {0, 1}, 3, 8, 0}, {"c", {0}, 1, 1, 8}});
  for (std::uint8_t r = 0; r < 3; ++r) {
    // Element i of record r in a is 10r + i, and c holds 100 + r, so a value names the place it
    // came from. These 9 bytes leave 3 bytes of padding before the next record.
    put(bytes, h + 12 * r,
        {0, static_cast<std::uint8_t>(10 * r), 0, static_cast<std::uint8_t>(10 * r + 1), 0,
         static_cast<std::uint8_t>(10 * r + 2), 0, static_cast<std::uint8_t>(10 * r + 3),
         static_cast<std::uint8_t>(100 + r)});
  }
  auto f = open_bytes(bytes);
  auto a = nc_read_slice_f64(f, "a", {slice_range(0, 3, 2), slice_index(1)});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->shape(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(a->values(), (std::vector<double>{1, 21}));
  EXPECT_EQ(nc_read_slice_f64(f, "a", {slice_all(), slice_index(1)})->values(), (std::vector<double>{1, 11, 21}));
  EXPECT_EQ(nc_read_slice_f64(f, "a", {slice_index(2), slice_range(1, 9, 2)})->values(), (std::vector<double>{21, 23}));
  // The open end is clipped to the record count 3, leaving records 1 and 2.
  EXPECT_EQ(nc_read_slice_f64(f, "c", {slice_range(1, UINT64_MAX)})->values(), (std::vector<double>{101, 102}));
  EXPECT_EQ(slice_error(f, "c", {slice_index(3)}), "invalid data: index 3 out of bounds for dimension 0 (size 3)");

  // Without records, a range selects nothing and the data is never looked at.
  auto none = testing::classic_header(C1, 0, {{"rec", 0}, {"x", 4}}, {{"a", {0, 1}, 3, 8, 99999}});
  auto empty = nc_read_slice_f64(open_bytes(none), "a", {slice_all(), slice_all()});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->shape(), (std::vector<std::uint64_t>{0, 4}));
  // An index has to name an existing record, so it is refused where a range over zero records is
  // merely empty.
  EXPECT_EQ(slice_error(open_bytes(none), "a", {slice_index(0), slice_all()}),
            "invalid data: index 0 out of bounds for dimension 0 (size 0)");
}

TEST(ClassicSlice, TheUnlimitedDimensionMustComeFirst) {
  auto [bytes, h] = laid_out(C1, 2, {{"time", 0}, {"x", 3}}, {{"b", {1, 0}, 1, 4, 0}, {"ok", {0, 1}, 1, 4, 4}});
  put(bytes, h, seq_bytes(16));
  const NcFile f = open_bytes(bytes);
  EXPECT_EQ(
      slice_error(f, "b", {slice_all(), slice_all()}),
      "invalid data: record variable 'b' has the unlimited dimension 'time' at position 1: only the first may be");
  // The refusal concerns b alone; the same file still opens and its well-formed variable reads
  // normally.
  EXPECT_EQ(slice_error(f, "ok", {slice_all(), slice_index(2)}), "read");
}

TEST(ClassicSlice, RecordCountsTheFileCannotHoldEndInAnError) {
  // 2^64 - 1 records claimed, three stored: the read stops at the first missing one.
  auto [bytes, h] = laid_out(C5, UINT64_MAX, {{"time", 0}}, {{"b", {0}, 1, 4, 0}});
  put(bytes, h, {1, 2, 3});
  auto f = open_bytes(bytes);
  EXPECT_EQ(slice_error(f, "b", {slice_all()}), "invalid data: variable 'b' slice data extends beyond file");
  // The claimed record count does no harm by itself: records 1 and 2 are stored, so a slice that
  // stays on them succeeds.
  EXPECT_EQ(nc_read_slice_f64(f, "b", {slice_range(1, 3)})->values(), (std::vector<double>{2, 3}));
  // Records that lie on top of each other would repeat without bound.
  auto [overlap, oh] = laid_out(C5, 1ull << 40, {{"time", 0}}, {{"a", {0}, 1, 0, 0}, {"b", {0}, 1, 0, 0}});
  put(overlap, oh, {9});
  EXPECT_EQ(slice_error(open_bytes(overlap), "b", {slice_all()}),
            "invalid data: record variable 'b' has 1 bytes per record but records are 0 bytes apart");
  // One record cannot repeat, so the zero stride is accepted: record 12345 lies at 12345 * 0, on
  // the one stored byte.
  EXPECT_EQ(nc_read_slice_f64(open_bytes(overlap), "b", {slice_index(12345)})->values(), std::vector<double>{9});
}

TEST(ClassicSlice, ManyDimensionsDoNotExhaustTheStack) {
  // 200000 dimensions of size 1, each selected by a stepped range: a walk as deep as that.
  const std::vector<std::uint64_t> ids(200000, 0);
  auto [bytes, h] = laid_out(C1, 0, {{"one", 1}}, {{"v", ids, 3, 4, 0}});
  put(bytes, h, {0x12, 0x34});
  // Each range finds the single element of its dimension, so the result is one big-endian short,
  // yet every range keeps its axis and the array has 200000 of them.
  const std::vector<SliceSpec> sel(ids.size(), slice_range(0, UINT64_MAX, 2));
  auto a = nc_read_slice_f64(open_bytes(bytes), "v", sel);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->values(), std::vector<double>{0x1234});
  EXPECT_EQ(a->ndim(), ids.size());
}

}  // namespace
}  // namespace velmor::netcdf
