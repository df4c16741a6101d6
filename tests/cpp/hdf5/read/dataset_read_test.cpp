#include "velmor/hdf5/read/dataset_read.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "velmor/hdf5/objects/dataset.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/chunk_read.hpp"

namespace velmor::hdf5 {
namespace {

using testing::corpus_file;
using testing::corpus_rows;
using testing::corpus_values;
using testing::Row;
using Bytes = std::vector<std::uint8_t>;

Dataset open(const Row& row) {
  auto ds = resolve_object_path(corpus_file(row[1]), row[2]);
  if (!ds) throw std::runtime_error(row[1] + " " + row[2] + ": " + ds.error().message());
  return std::move(*ds);
}

std::string index_kind(const Dataset& ds) {
  if (ds.layout.get_if<DataLayout::Compact>()) return "compact";
  if (ds.layout.get_if<DataLayout::Contiguous>()) return "contiguous";
  const auto& i = std::get<DataLayout::Chunked>(ds.layout.value).indexing;
  if (i.get_if<ChunkIndexing::SingleChunk>()) return "single";
  if (i.get_if<ChunkIndexing::Implicit>()) return "implicit";
  if (i.get_if<ChunkIndexing::FixedArray>()) return "fixed";
  if (i.get_if<ChunkIndexing::ExtensibleArray>()) return "extensible";
  if (i.get_if<ChunkIndexing::BTreeV2>()) return "btree2";
  return "btree1";
}

// The corpus's chunks of one dataset as (offsets, address, size, mask) texts, sorted.
std::vector<std::string> expected_chunks(const Row& dataset) {
  std::vector<std::string> out;
  for (const Row& row : corpus_rows("chunk")) {
    if (row[1] == dataset[1] && row[2] == dataset[2])
      out.push_back(row[3] + " " + row[4] + " " + row[5] + " " + row[6]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// libhdf5 reports the full chunk size of an unfiltered chunk, which the index records as 0.
std::vector<std::string> texts(const std::vector<ChunkLocation>& locations, std::uint64_t chunk_bytes) {
  std::vector<std::string> out;
  for (const ChunkLocation& l : locations) {
    std::string offsets;
    for (std::uint64_t o : l.offsets) offsets += (offsets.empty() ? "" : ",") + std::to_string(o);
    out.push_back(offsets + " " + std::to_string(l.address) + " " + std::to_string(l.size ? l.size : chunk_bytes) +
                  " " + std::to_string(l.filter_mask));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The typed read of the stored type's own element type gives libhdf5's values in host order.
template <class T>
void expect_typed(const Dataset& ds, const Bytes& stored, bool big_endian) {
  auto array = read_dataset_typed<T>(ds);
  ASSERT_TRUE(array.has_value()) << array.error().message();
  ASSERT_EQ(array->size() * sizeof(T), stored.size());
  Bytes got(stored.size());
  if (!got.empty()) std::memcpy(got.data(), array->values().data(), got.size());
  if (big_endian) {
    for (std::size_t i = 0; i < got.size(); i += sizeof(T)) std::reverse(got.begin() + i, got.begin() + i + sizeof(T));
  }
  EXPECT_EQ(got, stored);
  EXPECT_EQ(array->shape(), ds.dataspace.dims);
}

void expect_typed_read(const Dataset& ds, const std::string& dtype, const Bytes& stored) {
  const bool be = dtype[0] == '>';
  const std::string t = dtype.substr(1);
  if (t == "i1") return expect_typed<std::int8_t>(ds, stored, be);
  if (t == "u1") return expect_typed<std::uint8_t>(ds, stored, be);
  if (t == "i2") return expect_typed<std::int16_t>(ds, stored, be);
  if (t == "u2") return expect_typed<std::uint16_t>(ds, stored, be);
  if (t == "i4") return expect_typed<std::int32_t>(ds, stored, be);
  if (t == "u4") return expect_typed<std::uint32_t>(ds, stored, be);
  if (t == "i8") return expect_typed<std::int64_t>(ds, stored, be);
  if (t == "u8") return expect_typed<std::uint64_t>(ds, stored, be);
  if (t == "f4") return expect_typed<float>(ds, stored, be);
  if (t == "f8") return expect_typed<double>(ds, stored, be);
  ADD_FAILURE() << "no element type for " << dtype;
}

TEST(DatasetRead, WholeReadsEqualLibhdf5sForEveryLayoutIndexAndFilter) {
  std::set<std::string> kinds;
  for (const Row& row : corpus_rows("dataset")) {
    SCOPED_TRACE(row[1] + " " + row[2]);
    const Dataset ds = open(row);
    EXPECT_EQ(index_kind(ds), row[3]);
    kinds.insert(row[3]);
    const Bytes want = corpus_values(row[6]);
    auto got = read_dataset_bytes(ds);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
    expect_typed_read(ds, row[4], want);
    // Read again: from the chunk cache, or the assembled bytes, the same values.
    EXPECT_EQ(read_dataset_bytes(ds), want);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"compact", "contiguous", "single", "implicit", "fixed", "extensible",
                                          "btree2", "btree1"}));
}

TEST(DatasetRead, HyperslabsEqualLibhdf5s) {
  std::size_t n = 0;
  for (const Row& row : corpus_rows("slice")) {
    SCOPED_TRACE(row[1] + " " + row[2] + " " + row[3]);
    const Dataset ds = open(row);
    auto got = read_selection_bytes(ds, testing::parse_specs(row[3]));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->bytes, corpus_values(row[4]));
    ++n;
  }
  EXPECT_GT(n, 100u);
}

TEST(DatasetRead, ChunkIndexesYieldTheChunksLibhdf5Reports) {
  for (const Row& row : corpus_rows("dataset")) {
    const Dataset ds = open(row);
    const auto* chunked = ds.layout.get_if<DataLayout::Chunked>();
    if (!chunked) continue;
    SCOPED_TRACE(row[1] + " " + row[2]);
    const std::uint64_t e = datatype_size(ds.datatype);
    const auto& dims = ds.dataspace.dims;
    auto all = collect_chunk_locations(ds, chunked->address, chunked->dims, chunked->indexing,
                                       ChunkQuery{dims, dims.size(), e, std::nullopt});
    ASSERT_TRUE(all.has_value()) << all.error().message();
    std::uint64_t chunk_bytes = e;
    for (std::uint32_t c : chunked->dims) chunk_bytes *= c;
    // libhdf5 lists the chunks of an extensible array whose unlimited dimension is not the
    // first by offsets in its numbering order; their reads are checked above.
    if (row[2] != "/extensible_second") {
      EXPECT_EQ(texts(*all, chunk_bytes), expected_chunks(row));
    }
    if (dims.empty() || chunked->indexing.get_if<ChunkIndexing::SingleChunk>()) continue;
    // A box in the middle of the grid: exactly the listed chunks inside it.
    ChunkRange box;
    for (std::size_t d = 0; d < dims.size(); ++d) {
      const std::uint64_t count = (dims[d] + chunked->dims[d] - 1) / chunked->dims[d];
      box.lo.push_back(count / 3);
      box.hi.push_back(count == 0 ? 0 : std::max(count / 3, count - 1 - count / 4));
    }
    auto ranged = collect_chunk_locations(ds, chunked->address, chunked->dims, chunked->indexing,
                                          ChunkQuery{dims, dims.size(), e, box});
    ASSERT_TRUE(ranged.has_value()) << ranged.error().message();
    std::vector<ChunkLocation> inside;
    for (const ChunkLocation& l : *all) {
      bool in = true;
      for (std::size_t d = 0; d < dims.size(); ++d) {
        const std::uint64_t c = l.offsets[d] / chunked->dims[d];
        in = in && c >= box.lo[d] && c <= box.hi[d];
      }
      if (in) inside.push_back(l);
    }
    EXPECT_EQ(texts(*ranged, chunk_bytes), texts(inside, chunk_bytes));
  }
}

TEST(DatasetRead, ConcurrentReadersOfOneDatasetAgree) {
  const Row* row = nullptr;
  const auto rows = corpus_rows("dataset");
  for (const Row& r : rows) {
    if (r[1] == "datasets_latest.h5" && r[2] == "/btree2_gzip") row = &r;
  }
  ASSERT_NE(row, nullptr);
  // A file of its own, so that every chunk starts uncached.
  auto file = open_hdf5_path((testing::corpus_dir() / (*row)[1]).string());
  ASSERT_TRUE(file.has_value());
  const Dataset ds = *resolve_object_path(*file, (*row)[2]);
  const Bytes want = corpus_values((*row)[6]);
  std::vector<std::expected<Bytes, Hdf5Error>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = read_dataset_bytes(ds); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

TEST(DatasetRead, SelectionAndReadErrors) {
  const Dataset ds = *resolve_object_path(corpus_file("datasets_latest.h5"), "fixed_gzip_partial");
  EXPECT_EQ(read_selection_bytes(ds, std::vector<SliceSpec>{core::slice_all()}).error(),
            Hdf5Error::invalid_data("slice has 1 dimensions but dataset has 2"));
  EXPECT_EQ(read_selection_bytes(ds, std::vector<SliceSpec>{core::slice_index(40), core::slice_all()}).error(),
            Hdf5Error::slice_out_of_bounds(0, 40, 40));
  // The element decoders refuse another size; the whole read names the dataset.
  const auto wrong = read_dataset_typed<float>(ds);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "fixed_gzip_partial: type mismatch: expected f32, got FixedPoint { size: 8, signed: true, byte_order: "
            "LittleEndian }");
  // An empty selection reads nothing.
  auto none =
      read_selection_typed<std::int64_t>(ds, std::vector<SliceSpec>{core::slice_range(40, 50), core::slice_all()});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->shape(), (std::vector<std::uint64_t>{0, 30}));
  EXPECT_EQ(none->size(), 0u);
}

}  // namespace
}  // namespace velmor::hdf5
