#include "velmor/hdf5/read/dataset_read.hpp"

#include <gtest/gtest.h>

#include "../../memory_allowance.hpp"
#include "../corpus.hpp"
#include "../test_print.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

template <class T>
struct Tag {
  using type = T;
};

// Calls f(Tag<T>{}) for the element type of a numpy code ("i1" ... "f8").
template <class F>
void with_element_type(const std::string& code, F f) {
  if (code == "i1") return f(Tag<std::int8_t>{});
  if (code == "u1") return f(Tag<std::uint8_t>{});
  if (code == "i2") return f(Tag<std::int16_t>{});
  if (code == "u2") return f(Tag<std::uint16_t>{});
  if (code == "i4") return f(Tag<std::int32_t>{});
  if (code == "u4") return f(Tag<std::uint32_t>{});
  if (code == "i8") return f(Tag<std::int64_t>{});
  if (code == "u8") return f(Tag<std::uint64_t>{});
  if (code == "f4") return f(Tag<float>{});
  if (code == "f8") return f(Tag<double>{});
  ADD_FAILURE() << "no element type for " << code;
}

// The stored type's own element type and, for integers, the one of the other signedness,
// which takes the stored bits unchanged.
std::vector<std::string> readers_of(const std::string& dtype) {
  std::string code = dtype.substr(1);
  if (code[0] == 'f') return {code};
  std::string other = code;
  other[0] = code[0] == 'i' ? 'u' : 'i';
  return {code, other};
}

// A typed result holds libhdf5's values (given in the stored byte order) in the given shape.
template <class T>
void expect_stored_values(const std::expected<NdArray<T>, Hdf5Error>& got, const Bytes& stored, bool big_endian,
                          const std::vector<std::uint64_t>& shape) {
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->shape(), shape);
  ASSERT_EQ(got->size() * sizeof(T), stored.size());
  Bytes bytes(stored.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), got->values().data(), bytes.size());
  if (big_endian) {
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(T)) {
      std::reverse(bytes.begin() + i, bytes.begin() + i + sizeof(T));
    }
  }
  EXPECT_EQ(bytes, stored);
}

std::vector<std::uint64_t> parse_shape(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) out.push_back(std::stoull(part));
  return out;
}

// What a selection text asks for: "empty", "index-only", "strided" or "unit-step".
std::string selection_kind(const std::vector<SliceSpec>& specs) {
  bool all_index = true, strided = false;
  for (const SliceSpec& spec : specs) {
    if (const auto* r = std::get_if<core::SliceRange>(&spec)) {
      all_index = false;
      strided = strided || r->step != 1;
    }
  }
  return all_index ? "index-only" : strided ? "strided" : "unit-step";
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

TEST(DatasetRead, TypedReadsOfEveryElementTypeEqualLibhdf5sInBothSignednesses) {
  std::map<std::string, std::string> dtypes;  // "file path" -> numpy type
  std::set<std::string> covered;              // "type layout kind"
  for (const Row& row : corpus_rows("dataset")) {
    dtypes[row[1] + " " + row[2]] = row[4];
    if (row[4].size() != 3 || row[4][1] == 'S') continue;
    SCOPED_TRACE(row[1] + " " + row[2]);
    const Dataset ds = open(row);
    for (const std::string& code : readers_of(row[4])) {
      with_element_type(code, [&]<class T>(Tag<T>) {
        expect_stored_values(read_dataset_typed<T>(ds), corpus_values(row[6]), row[4][0] == '>', ds.dataspace.dims);
      });
    }
  }
  for (const Row& row : corpus_rows("slice")) {
    SCOPED_TRACE(row[1] + " " + row[2] + " " + row[3]);
    const std::string dtype = dtypes.at(row[1] + " " + row[2]);
    const Dataset ds = open(row);
    const std::vector<SliceSpec> specs = testing::parse_specs(row[3]);
    const std::vector<std::uint64_t> shape = parse_shape(row.size() > 5 ? row[5] : "");
    const bool empty = std::find(shape.begin(), shape.end(), 0) != shape.end();
    covered.insert(dtype + " " + index_kind(ds) + " " + (empty ? "empty" : selection_kind(specs)));
    for (const std::string& code : readers_of(dtype)) {
      with_element_type(code, [&]<class T>(Tag<T>) {
        expect_stored_values(read_selection_typed<T>(ds, specs), corpus_values(row[4]), dtype[0] == '>', shape);
      });
    }
  }
  // Every element type in both byte orders, on every layout, through every kind of window.
  for (const std::string base : {"i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8"}) {
    for (const std::string& order :
         base[1] == '1' ? std::vector<std::string>{"|"} : std::vector<std::string>{"<", ">"}) {
      for (const std::string layout : {"compact", "contiguous", "fixed"}) {
        for (const std::string kind : {"unit-step", "strided", "index-only", "empty"}) {
          EXPECT_TRUE(covered.count(order + base + " " + layout + " " + kind))
              << order + base << " " << layout << " " << kind;
        }
      }
    }
  }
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

// Stored data shorter than the dataspace: libhdf5 refuses the compact one, reads past the
// short contiguous size as if it were right, and hands out stale buffer bytes for the chunk
// that inflates short (the listing holds what it did). We refuse wherever a value would be
// made up, and read what lies inside the stored data.
TEST(DatasetRead, StoredDataShorterThanItsDataspaceIsRefused) {
  std::map<std::string, std::string> libhdf5;
  for (const Row& row : corpus_rows("damaged")) libhdf5[row[1]] = row[3];
  struct Case {
    std::string file;
    std::string spec;  // "" for the whole read
    std::expected<std::vector<std::int32_t>, std::string> values;
  };
  const std::vector<Case> cases = {
      {"damaged_compact.h5", "",
       std::unexpected("d: invalid data: stored data of 16 bytes is shorter than the 24 bytes of its 12 elements")},
      {"damaged_compact.h5", "r0:2:1",
       std::unexpected("invalid data: stored data of 16 bytes is shorter than the 24 bytes of its 12 elements")},
      {"damaged_contiguous.h5", "",
       std::unexpected("d: invalid data: stored data of 14 bytes is shorter than the 24 bytes of its 12 elements")},
      {"damaged_contiguous.h5", "i0,r0:-:1", std::vector<std::int32_t>{1, 2, 3, 4}},
      {"damaged_contiguous.h5", "r0:-:1,r0:-:1",
       std::unexpected("invalid data: contiguous selection byte range 0..24 exceeds dataset storage length 14")},
      {"damaged_contiguous.h5", "r0:2:1,r1:3:1", std::vector<std::int32_t>{2, 3, 6, 7}},
      {"damaged_contiguous.h5", "r0:2:1,r1:4:1",
       std::unexpected("invalid data: contiguous selection byte range 2..16 exceeds dataset storage length 14")},
      {"damaged_contiguous.h5", "r0:2:1,r0:3:2", std::vector<std::int32_t>{1, 3, 5, 7}},
      {"damaged_contiguous.h5", "r0:-:2,r0:-:1",
       std::unexpected("invalid data: contiguous selection byte range 0..24 exceeds dataset storage length 14")},
      {"damaged_chunk.h5", "", std::unexpected("d: filter pipeline error: decoded chunk holds 24 bytes, expected 40")},
      {"damaged_chunk.h5", "r12:14:1",
       std::unexpected("filter pipeline error: decoded chunk holds 24 bytes, expected 40")},
      {"damaged_chunk.h5", "r2:9:3", std::vector<std::int32_t>{3, 6, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.spec + "; libhdf5: " + libhdf5[c.file]);
    ASSERT_FALSE(libhdf5[c.file].empty());
    const Dataset ds = *resolve_object_path(corpus_file(c.file), "d");
    // Read through the stored type's own width, widened for the comparison.
    auto read = [&]<class T>(Tag<T>) -> std::expected<std::vector<std::int32_t>, std::string> {
      auto got = c.spec.empty() ? read_dataset_typed<T>(ds) : read_selection_typed<T>(ds, testing::parse_specs(c.spec));
      if (!got) return std::unexpected(got.error().message());
      return std::vector<std::int32_t>(got->values().begin(), got->values().end());
    };
    EXPECT_EQ(datatype_size(ds.datatype) == 2 ? read(Tag<std::int16_t>{}) : read(Tag<std::int32_t>{}), c.values);
  }
}

using velmor::testing::AddressSpaceCap;

const Hdf5File& edge_file(const std::string& name) {
  static std::map<std::string, Hdf5File> files;
  auto it = files.find(name);
  if (it == files.end()) {
    auto file = open_hdf5_path((testing::edge_cases_dir() / name).string());
    if (!file) throw std::runtime_error(name + ": " + file.error().message());
    it = files.emplace(name, std::move(*file)).first;
  }
  return it->second;
}

Dataset edge_dataset(const std::string& file, const std::string& path) {
  auto ds = resolve_object_path(edge_file(file), path);
  if (!ds) throw std::runtime_error(file + " " + path + ": " + ds.error().message());
  return std::move(*ds);
}

// A whole read ("" spec) or a selection, as values or the error's text.
template <class T>
std::expected<std::vector<T>, std::string> typed_values(const Dataset& ds, const std::string& spec) {
  auto got = spec.empty() ? read_dataset_typed<T>(ds) : read_selection_typed<T>(ds, testing::parse_specs(spec));
  if (!got) return std::unexpected(got.error().message());
  return got->values();
}

// A dataspace patched to claim far more than its 616 (or 520, 760) stored bytes: the reads
// fail on the stored size before their result exists, under a cap of 64 MiB more address
// space, where the 1.8 GB or 11.5 EB results would have been allocated and zero-filled first.
TEST(DatasetRead, StoredSizeIsCheckedBeforeTheResultIsAllocated) {
  struct Case {
    std::string path;
    std::string spec;
    std::expected<std::vector<double>, std::string> values;
  };
  const std::string whole_7 = "stored data of 616 bytes is shorter than the 1879048192 bytes of its 234881024 elements";
  const std::vector<Case> cases = {
      {"contiguous", "", std::unexpected("contiguous: invalid data: " + whole_7)},
      {"contiguous", "i0,r0:3:1", std::vector<double>{0, 1, 2}},
      {"contiguous", "i6,r0:3:1",
       std::unexpected(std::string(
           "invalid data: contiguous selection byte range 1610612736..1610612760 exceeds dataset storage length 616"))},
      {"contiguous", "r0:7:1,r0:11:1",
       std::unexpected(std::string(
           "invalid data: contiguous selection byte range 0..1610612824 exceeds dataset storage length 616"))},
      {"compact", "", std::unexpected("compact: invalid data: " + whole_7)},
      {"compact", "i0,r0:3:1", std::unexpected("invalid data: " + whole_7)},
      {"contiguous_huge", "",
       std::unexpected(std::string("contiguous_huge: invalid data: stored data of 760 bytes is shorter than the "
                                   "11529215046068469760 bytes of its 1441151880758558720 elements"))},
      {"compact_huge", "i4,r0:2:1",
       std::unexpected(std::string("invalid data: stored data of 520 bytes is shorter than the "
                                   "11529215046068469760 bytes of its 1441151880758558720 elements"))},
  };
  std::vector<Dataset> datasets;
  for (const Case& c : cases) datasets.push_back(edge_dataset("oversized.h5", c.path));
  AddressSpaceCap cap(64ull << 20);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path + " " + c.spec);
    EXPECT_EQ(typed_values<double>(datasets[i], c.spec), c.values);
    // The byte reads check first too.
    if (c.spec.empty()) {
      const auto bytes = read_dataset_bytes(datasets[i]);
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(c.path + ": " + bytes.error().message(), c.values.error());
    } else {
      const auto bytes = read_selection_bytes(datasets[i], testing::parse_specs(c.spec));
      EXPECT_EQ(bytes.has_value(), c.values.has_value());
      if (!bytes) {
        EXPECT_EQ(bytes.error().message(), c.values.error());
      }
    }
  }
}

// Datasets of strings whose datatype claims 1,145,241,608 bytes an element, never written or
// written in part: h5py refuses to read each as float64, and so does every typed read here,
// before a buffer of the claimed size (2.29 GB for the two elements) is taken; a cap of 64 MiB
// more address space holds them.
TEST(DatasetRead, AClaimedElementSizeIsRefusedBeforeAFillBufferIsTaken) {
  const auto refused = testing::edge_case_rows("refused");
  ASSERT_EQ(refused.size(), 3u);
  for (const auto& row : refused) {
    SCOPED_TRACE(row[2]);
    const Dataset ds = edge_dataset(row[1], row[2]);
    ASSERT_EQ(datatype_size(ds.datatype), 1145241608u);
    AddressSpaceCap cap(64ull << 20);
    for (const std::string spec : {"", "r0:2:1", "i1"}) {
      SCOPED_TRACE(spec);
      const auto as_f64 = typed_values<double>(ds, spec);
      ASSERT_FALSE(as_f64.has_value());
      EXPECT_NE(as_f64.error().find("type mismatch: expected f64, got String"), std::string::npos) << as_f64.error();
      const auto as_i16 = typed_values<std::int16_t>(ds, spec);
      ASSERT_FALSE(as_i16.has_value());
      EXPECT_NE(as_i16.error().find("type mismatch: expected i16"), std::string::npos) << as_i16.error();
    }
    // Nothing selected takes nothing, and checks no type.
    EXPECT_EQ(typed_values<double>(ds, "r1:1:1"), std::vector<double>{});
  }
}

// Integers of fewer bits than their size, at a bit offset, and floats with their own field
// layout (a 27-bit float in 4 bytes, a 40-bit big-endian one at bit 8 of 8 bytes), stored as
// they are and under the n-bit filter: every value is h5py's. A float layout whose range
// float32 cannot hold is refused, not rounded.
TEST(DatasetRead, ReducedPrecisionIntegersAndOtherFloatLayoutsReadAsLibhdf5Does) {
  const auto rows = testing::edge_case_rows("values");
  int checked = 0;
  for (const Row& row : rows) {
    if (row[1] != "layouts.h5") continue;
    SCOPED_TRACE(row[2]);
    const Dataset ds = edge_dataset(row[1], row[2]);
    const std::vector<std::string> texts(row.begin() + 4, row.end());
    if (row[2] == "/float_wide_exponent") {
      const auto got = read_dataset_typed<float>(ds);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().source()->kind(), Hdf5Error::Kind::TypeMismatch);
      EXPECT_EQ(got.error().message(),
                "float_wide_exponent: type mismatch: expected f32, got FloatingPoint(size=4, sign at bit 31, exponent "
                "of 9 bits at bit 22 with bias 255, mantissa of 22 bits at bit 0, normalization 2)");
      EXPECT_EQ(read_selection_typed<float>(ds, testing::parse_specs("r0:2:1")).error().kind(),
                Hdf5Error::Kind::TypeMismatch);
      continue;
    }
    with_element_type(row[3].substr(1), [&]<class T>(Tag<T>) {
      std::vector<T> want;
      for (const std::string& t : texts) {
        if constexpr (std::is_floating_point_v<T>) {
          want.push_back(static_cast<T>(std::strtod(t.c_str(), nullptr)));
        } else {
          want.push_back(static_cast<T>(std::stoll(t)));
        }
      }
      const auto whole = typed_values<T>(ds, "");
      ASSERT_TRUE(whole.has_value()) << whole.error();
      ASSERT_EQ(whole->size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*whole)[i], want[i]) << i;
        if constexpr (std::is_floating_point_v<T>) {
          EXPECT_EQ(std::signbit((*whole)[i]), std::signbit(want[i])) << i;
        }
      }
      EXPECT_EQ(typed_values<T>(ds, "i1,r1:4:2"), (std::vector<T>{want[5], want[7]}));
      ++checked;
    });
  }
  EXPECT_EQ(checked, 10);
}

// libhdf5 reads the external file; this reader opens none and says so for every read.
TEST(DatasetRead, ExternalStorageIsRefused) {
  const Row row = testing::edge_case_rows("values").back();
  ASSERT_EQ(row[1], "external.h5");
  ASSERT_EQ(row.size(), 4u + 20u);  // h5py reads the 20 stored values
  const Dataset ds = edge_dataset("external.h5", "ext");
  EXPECT_EQ(ds.dataspace.dims, (std::vector<std::uint64_t>{4, 5}));
  const Hdf5Error refused = Hdf5Error::other("external storage is not supported");
  EXPECT_EQ(typed_values<std::int32_t>(ds, ""), std::unexpected("ext: " + refused.message()));
  EXPECT_EQ(typed_values<std::int32_t>(ds, "i1,r0:5:2"), std::unexpected(refused.message()));
  EXPECT_EQ(read_dataset_bytes(ds).error(), refused);
  EXPECT_EQ(read_selection_bytes(ds, testing::parse_specs("r0:4:1,r0:5:1")).error(), refused);
  Bytes out(80);
  EXPECT_EQ(read_dataset_into(ds, out).error(), refused);
}

// h5py reads an h5py.Empty dataset as Empty. The whole read and every selection fail alike,
// for every element type, and never hand out a value.
TEST(DatasetRead, NullDataspacesFailAlikeWholeAndSelected) {
  const auto rows = testing::edge_case_rows("empty");
  ASSERT_EQ(rows.size(), 10u);
  const std::string shape_error = "invalid data: array shape error: shape [] holds 1 values, got 0";
  for (const Row& row : rows) {
    SCOPED_TRACE(row[2]);
    const Dataset ds = edge_dataset(row[1], row[2]);
    EXPECT_EQ(ds.dataspace.kind, DataspaceKind::Null);
    with_element_type(row[3].substr(1), [&]<class T>(Tag<T>) {
      EXPECT_EQ(typed_values<T>(ds, ""), std::unexpected(ds.name + ": " + shape_error));
      EXPECT_EQ(read_selection_typed<T>(ds, std::vector<SliceSpec>{}).error().message(), shape_error);
      EXPECT_EQ(read_selection_typed<T>(ds, std::vector<SliceSpec>{core::slice_all()}).error().message(), shape_error);
    });
    EXPECT_EQ(read_selection_bytes(ds, std::vector<SliceSpec>{}).error().message(), shape_error);
    EXPECT_EQ(read_dataset_bytes(ds)->size(), 0u);
  }
}

TEST(DatasetRead, FillAndEmptyResultsDecodeLikeStoredData) {
  const Hdf5File& file = corpus_file("datasets_latest.h5");
  const Dataset unwritten = *resolve_object_path(file, "contiguous_unwritten");  // <i4, fill -77, (5, 4)
  const std::vector<SliceSpec> window{core::slice_range(1, 3), core::slice_index(2)};
  const std::vector<SliceSpec> nothing{core::slice_range(5, 9), core::slice_all()};
  EXPECT_EQ(read_selection_typed<std::int32_t>(unwritten, window)->values(), (std::vector<std::int32_t>{-77, -77}));
  EXPECT_EQ(read_selection_typed<std::uint32_t>(unwritten, window)->values(),
            (std::vector<std::uint32_t>{4294967219u, 4294967219u}));
  EXPECT_EQ(read_dataset_typed<std::int32_t>(unwritten)->values(), std::vector<std::int32_t>(20, -77));
  // The fill value is decoded like stored data: another type is refused, unless nothing is selected.
  EXPECT_EQ(read_selection_typed<float>(unwritten, window).error().message(),
            "type mismatch: expected f32, got FixedPoint { size: 4, signed: true, byte_order: LittleEndian }");
  EXPECT_EQ(read_dataset_typed<std::int16_t>(unwritten).error().message(),
            "contiguous_unwritten: type mismatch: expected i16, got FixedPoint(size=4)");
  const auto none = read_selection_typed<float>(unwritten, nothing);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(none->shape(), (std::vector<std::uint64_t>{0, 4}));
  EXPECT_EQ(read_dataset_typed<std::uint16_t>(*resolve_object_path(file, "contiguous_no_fill"))->values(),
            std::vector<std::uint16_t>(3, 0));
  // Compact data is decoded whole before anything is picked: a type it cannot take is refused
  // for an empty selection too.
  const Dataset compact = *resolve_object_path(file, "compact");  // >i2 (6, 7)
  EXPECT_EQ(read_selection_typed<float>(compact, nothing).error().kind(), Hdf5Error::Kind::TypeMismatch);
  EXPECT_EQ(
      read_selection_typed<std::int16_t>(compact, std::vector<SliceSpec>{core::slice_range(6, 9), core::slice_all()})
          ->shape(),
      (std::vector<std::uint64_t>{0, 7}));
  EXPECT_EQ(read_selection_typed<std::int16_t>(compact,
                                               std::vector<SliceSpec>{core::slice_index(2), core::slice_range(1, 9, 3)})
                ->values(),
            (std::vector<std::int16_t>{-5, -2}));
  // A scalar reads as a zero-dimensional array.
  const auto scalar = read_selection_typed<float>(*resolve_object_path(file, "scalar"), std::vector<SliceSpec>{});
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(scalar->shape(), std::vector<std::uint64_t>{});
  EXPECT_EQ(scalar->values(), std::vector<float>{3.25f});
}

TEST(DatasetRead, StepsNearTheTopOfTheRangeSelectTheirStart) {
  const Hdf5File& file = corpus_file("datasets_latest.h5");
  for (const std::string name : {"compact_i4", "contiguous_i4", "fixed_i4"}) {
    SCOPED_TRACE(name);
    const Dataset ds = *resolve_object_path(file, name);
    const auto whole = read_dataset_typed<std::int32_t>(ds);
    ASSERT_TRUE(whole.has_value());
    const std::uint64_t columns = ds.dataspace.dims[1];
    const auto got = read_selection_typed<std::int32_t>(
        ds,
        std::vector<SliceSpec>{core::slice_range(1, UINT64_MAX, UINT64_MAX), core::slice_range(2, 9, UINT64_MAX - 1)});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->shape(), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(got->values(), std::vector<std::int32_t>{whole->values()[columns + 2]});
  }
}

TEST(DatasetRead, WholeReadsKeepTheAssembledBytesUpTo32MiB) {
  for (const auto& [name, kept] : {std::pair{"at_limit", true}, std::pair{"over_limit", false}}) {
    SCOPED_TRACE(name);
    const Dataset ds = *resolve_object_path(corpus_file("cache_limit.h5"), name);
    const auto first = read_dataset_typed<std::uint8_t>(ds);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const std::vector<std::uint8_t>& v = first->values();
    EXPECT_EQ((std::vector<std::uint8_t>{v[0], v[1], v[2], v[3], v.back()}),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 9}));
    const auto held = ds.raw_data_cache->get();
    EXPECT_EQ(held != nullptr, kept);
    if (held) {
      EXPECT_EQ(*held, v);
    }
    // Another element type decodes the same held bytes.
    EXPECT_EQ(read_dataset_typed<std::int8_t>(ds)->values()[2], 3);
  }
}

TEST(DatasetRead, ErrorContextsNest) {
  const Hdf5Error inner = error_with_context(Hdf5Error::invalid_data("bad"), "temperature");
  EXPECT_EQ(inner.message(), "temperature: invalid data: bad");
  EXPECT_EQ(error_with_context(inner, "outer").message(), "outer: temperature: invalid data: bad");
  EXPECT_EQ(error_with_context(Hdf5Error::invalid_data("bad"), "").message(), ": invalid data: bad");
  EXPECT_EQ(*error_with_context(inner, "outer").source(), inner);
}

}  // namespace
}  // namespace velmor::hdf5
