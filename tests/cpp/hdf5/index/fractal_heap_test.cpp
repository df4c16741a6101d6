#include "velmor/hdf5/index/fractal_heap.hpp"

#include <gtest/gtest.h>

#include "../test_print.hpp"

#include "../h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Hdf5Error::Kind;
using testing::append_le;
using testing::put_le;
constexpr std::uint64_t kUndefined = UINT64_MAX;

// A heap with 8-byte offsets and lengths: two blocks a row, rows of 64, 64, 128 and 256 bytes,
// direct blocks up to 128 bytes, 16-bit heap offsets.
struct HeapSpec {
  std::uint16_t width = 2;
  std::uint64_t starting_block = 64;
  std::uint64_t max_direct = 128;
  std::uint16_t offset_bits = 16;
  std::uint64_t root = kUndefined;
  std::uint16_t rows = 0;
  std::uint16_t filters_length = 0;
};

Bytes header_bytes(const HeapSpec& s) {
  Bytes b{'F', 'R', 'H', 'P', 0};
  append_le(b, 7, 2);  // heap ID length
  append_le(b, s.filters_length, 2);
  b.push_back(0);         // flags
  append_le(b, 4096, 4);  // maximum managed object size
  append_le(b, 1, 8);     // next huge object ID
  append_le(b, kUndefined, 8);
  append_le(b, 0, 8);
  append_le(b, kUndefined, 8);
  for (int i = 0; i < 8; ++i) append_le(b, 100 + i, 8);
  append_le(b, s.width, 2);
  append_le(b, s.starting_block, 8);
  append_le(b, s.max_direct, 8);
  append_le(b, s.offset_bits, 2);
  append_le(b, 1, 2);  // starting rows
  append_le(b, s.root, 8);
  append_le(b, s.rows, 2);
  if (s.filters_length) {
    append_le(b, 333, 8);  // filtered root direct block size
    append_le(b, 5, 4);    // filter mask
    b.insert(b.end(), s.filters_length, 0xAB);
  }
  append_le(b, jenkins_lookup3(b), 4);
  return b;
}

// A storage of `size` bytes with the header at 0.
Bytes heap_file(const HeapSpec& spec, std::size_t size) {
  Bytes file(size, 0);
  const Bytes header = header_bytes(spec);
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

FractalHeapHeader parse_header(const HeapSpec& spec) {
  const Bytes bytes = header_bytes(spec);
  ByteCursor cur(bytes);
  return *parse_fractal_heap_header(cur, 8, 8);
}

// An indirect block at `at` whose child entries are `children`.
void put_indirect_block(Bytes& file, std::size_t at, const std::vector<std::uint64_t>& children) {
  Bytes b{'F', 'H', 'I', 'B', 0};
  append_le(b, 0, 8);  // heap header address
  append_le(b, 0, 2);  // block offset
  for (std::uint64_t c : children) append_le(b, c, 8);
  std::copy(b.begin(), b.end(), file.begin() + at);
}

Bytes managed_id(std::uint64_t offset, std::uint64_t length, int length_bytes = 4) {
  Bytes id{0x00};
  append_le(id, offset, 2);
  append_le(id, length, length_bytes);
  return id;
}

TEST(FractalHeap, HeaderFieldsAndChecks) {
  HeapSpec spec;
  spec.root = 300;
  spec.rows = 4;
  const Bytes header = header_bytes(spec);
  ByteCursor cur(header);
  auto parsed = parse_fractal_heap_header(cur, 8, 8);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->heap_id_length, 7);
  EXPECT_EQ(parsed->max_managed_object_size, 4096u);
  EXPECT_EQ(parsed->managed_space, 100u);
  EXPECT_EQ(parsed->tiny_object_count, 107u);
  EXPECT_EQ(parsed->table_width, 2);
  EXPECT_EQ(parsed->starting_block_size, 64u);
  EXPECT_EQ(parsed->max_direct_block_size, 128u);
  EXPECT_EQ(parsed->max_heap_size_bits, 16);
  EXPECT_EQ(parsed->root_block_address, 300u);
  EXPECT_EQ(parsed->current_root_rows, 4);
  EXPECT_EQ(cur.pos(), header.size());

  // A header near the end of the storage is read from the shorter window.
  Bytes file(1000, 0);
  file.insert(file.end(), header.begin(), header.end());
  EXPECT_EQ(open_fractal_heap(BytesStorage(file), 1000, 8, 8), parsed);

  Bytes bad = header;
  bad[0] = 'X';
  EXPECT_EQ(open_fractal_heap(BytesStorage(bad), 0, 8, 8).error(), Hdf5Error::of(Kind::InvalidFractalHeapSignature));
  bad = header;
  bad[4] = 1;
  EXPECT_EQ(open_fractal_heap(BytesStorage(bad), 0, 8, 8).error().message(), "unsupported fractal heap version 1");
  bad = header;
  bad[20] ^= 1;
  const std::size_t covered = header.size() - 4;
  EXPECT_EQ(
      open_fractal_heap(BytesStorage(bad), 0, 8, 8).error(),
      Hdf5Error::checksum_mismatch(testing::get_le32(header, covered), jenkins_lookup3(std::span(bad).first(covered))));
  bad.assign(header.begin(), header.begin() + 40);
  EXPECT_EQ(open_fractal_heap(BytesStorage(bad), 0, 8, 8).error().kind(), Kind::UnexpectedEof);
  EXPECT_EQ(open_fractal_heap(BytesStorage(bad), 40, 8, 8).error(), Hdf5Error::unexpected_eof(0, 4, 0));
  EXPECT_EQ(open_fractal_heap(BytesStorage(bad), 41, 8, 8).error(), Hdf5Error::unexpected_eof(41, 0, 0));
}

TEST(FractalHeap, ObjectsOfARootDirectBlock) {
  // Current rows 0: every object lies at root address + heap offset.
  HeapSpec spec;
  spec.root = 180;
  Bytes file = heap_file(spec, 512);
  for (std::size_t i = 200; i < 300; ++i) file[i] = static_cast<std::uint8_t>(i);
  BytesStorage storage(file);
  auto heap = open_fractal_heap(storage, 0, 8, 8);
  ASSERT_TRUE(heap.has_value());
  EXPECT_EQ(*read_fractal_heap_object(*heap, managed_id(20, 3), storage, 8), (Bytes{200, 201, 202}));
  EXPECT_EQ(*read_fractal_heap_object(*heap, managed_id(119, 1, 1), storage, 8), (Bytes{43}));
  EXPECT_EQ(read_fractal_heap_object(*heap, managed_id(300, 100), storage, 8).error(),
            Hdf5Error::unexpected_eof(480, 100, 32));

  // Empty objects read nothing: they come back even when the heap has no root block.
  const FractalHeapHeader empty_heap = parse_header(HeapSpec{});
  EXPECT_EQ(*read_fractal_heap_object(empty_heap, Bytes{0x00, 5, 0}, storage, 8), Bytes{});
  EXPECT_EQ(*read_fractal_heap_object(empty_heap, managed_id(5, 0), storage, 8), Bytes{});
  EXPECT_EQ(read_fractal_heap_object(empty_heap, managed_id(5, 1), storage, 8).error(),
            Hdf5Error::of(Kind::UndefinedAddress));
}

TEST(FractalHeap, HeapIdErrors) {
  HeapSpec spec;
  spec.root = 0;
  const FractalHeapHeader heap = parse_header(spec);
  FractalHeapHeader wide = heap;
  wide.max_heap_size_bits = 72;
  BytesStorage storage(header_bytes(spec));
  const std::vector<std::tuple<FractalHeapHeader, Bytes, Hdf5Error>> cases = {
      {heap, {}, Hdf5Error::invalid_data("empty fractal heap ID")},
      // A huge object's key leads to the heap's huge-object B-tree, which this heap lacks.
      {heap, {0x10, 1, 2, 3}, Hdf5Error::of(Kind::UndefinedAddress)},
      {heap, {0x20, 1, 2, 3}, Hdf5Error::other("fractal heap tiny objects not yet supported")},
      {heap, {0xF0, 1, 2, 3}, Hdf5Error::invalid_data("unknown fractal heap ID type 3")},
      {heap,
       {0x00, 1},
       Hdf5Error::invalid_data("fractal heap ID too short: need 2 offset bytes after type byte, have 1")},
      {wide, Bytes(12, 0), Hdf5Error::invalid_data("fractal heap offsets of 72 bits do not fit in 64 bits")},
      {heap, Bytes(12, 0),
       Hdf5Error::invalid_data("fractal heap object length field of 9 bytes does not fit in 64 bits")},
  };
  for (const auto& [h, id, error] : cases) {
    SCOPED_TRACE(error.message());
    EXPECT_EQ(read_fractal_heap_object(h, id, storage, 8).error(), error);
  }
}

// Heap IDs long enough to hold a huge object's fields hold them directly: the stored bytes
// must lie in the file, and a filtered object may not claim more than DEFLATE can give back.
// (The files h5py writes keep short IDs and a huge-object B-tree; those are read in the
// attribute and dense link tests.)
TEST(FractalHeap, DirectHugeObjectIdsAreBoundedByTheFile) {
  Bytes file(200, 0);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i);
  BytesStorage storage(file);
  FractalHeapHeader plain;
  plain.heap_id_length = 17;
  FractalHeapHeader filtered = plain;
  filtered.heap_id_length = 29;
  filtered.io_filters_length = 1;
  auto id = [](std::uint64_t address, std::uint64_t length, std::optional<std::uint64_t> unfiltered) {
    Bytes b{0x10};
    append_le(b, address, 8);
    append_le(b, length, 8);
    if (unfiltered) {
      append_le(b, 0, 4);
      append_le(b, *unfiltered, 8);
    }
    return b;
  };
  EXPECT_EQ(*read_fractal_heap_object(plain, id(150, 3, std::nullopt), storage, 8, 8), (Bytes{150, 151, 152}));
  EXPECT_EQ(read_fractal_heap_object(plain, id(150, 60, std::nullopt), storage, 8, 8).error(),
            Hdf5Error::unexpected_eof(150, 60, 50));
  EXPECT_EQ(read_fractal_heap_object(plain, id(UINT64_MAX - 1, 4, std::nullopt), storage, 8, 8).error().kind(),
            Kind::OffsetOutOfBounds);
  EXPECT_EQ(read_fractal_heap_object(filtered, id(10, 20, 20 * 1032 + 1032), storage, 8, 8).error(),
            Hdf5Error::invalid_data("fractal heap huge object of 20 stored bytes claims 21672 bytes unfiltered"));
  // The ID of a huge object too short for its fields.
  EXPECT_EQ(read_fractal_heap_object(plain, Bytes{0x10, 1, 2}, storage, 8, 8).error().kind(), Kind::UnexpectedEof);
}

// A root indirect block of 4 rows at 100: entries 0-5 are direct blocks, entry 6 (row 3, heap
// offsets 512 to 767) a child indirect block of 2 rows at 300, whose entry 1 (its offsets 64
// to 127) is the direct block at 600.
struct NestedHeap {
  HeapSpec spec{2, 64, 128, 16, 100, 4};
  Bytes file = heap_file(spec, 1024);
  FractalHeapHeader header = parse_header(spec);
  NestedHeap() {
    put_indirect_block(file, 100, {800, 801, 802, 803, 804, 805, 300, kUndefined});
    put_indirect_block(file, 300, {900, 600, 901, kUndefined});
    for (std::size_t i = 600; i < 664; ++i) file[i] = static_cast<std::uint8_t>(i - 600);
  }
};

TEST(FractalHeap, NestedIndirectBlocksAddTheirOffsets) {
  NestedHeap heap;
  BytesStorage storage(heap.file);
  EXPECT_EQ(*find_direct_block(heap.header, 100, 600, storage, 8, 4), (FractalHeapDirectBlock{600, 576, 64}));
  EXPECT_EQ(*find_direct_block(heap.header, 100, 130, storage, 8, 4), (FractalHeapDirectBlock{802, 128, 64}));
  EXPECT_EQ(*find_direct_block(heap.header, 100, 400, storage, 8, 4), (FractalHeapDirectBlock{805, 384, 128}));
  EXPECT_EQ(*read_fractal_heap_object(heap.header, managed_id(600, 4), storage, 8), (Bytes{24, 25, 26, 27}));

  EXPECT_EQ(find_direct_block(heap.header, 100, 800, storage, 8, 4).error(),
            Hdf5Error::of(Kind::UndefinedAddress));  // entry 7
  EXPECT_EQ(find_direct_block(heap.header, 100, 720, storage, 8, 4).error(),
            Hdf5Error::of(Kind::UndefinedAddress));  // the child's entry 3
  EXPECT_EQ(find_direct_block(heap.header, 100, 5000, storage, 8, 4).error(),
            Hdf5Error::invalid_data("fractal heap offset 5000 not found in doubling table"));
  EXPECT_EQ(find_direct_block(heap.header, 100, 5, storage, 8, 0).error(),
            Hdf5Error::invalid_data("fractal heap offset 5 not found in doubling table"));
  EXPECT_EQ(find_direct_block(heap.header, 600, 5, storage, 8, 4).error(),
            Hdf5Error::invalid_data("expected FHIB signature at offset 0x258, got [0, 1, 2, 3]"));
  EXPECT_EQ(find_direct_block(heap.header, 1022, 5, storage, 8, 4).error(),
            Hdf5Error::invalid_data("expected FHIB signature at offset 0x3fe, got [0, 0]"));
}

TEST(FractalHeap, SelfReferencingIndirectBlockEnds) {
  // Width 1 and a starting block larger than the direct-block limit: the child of row 0 has as
  // many rows as its parent, and here it is the parent itself.
  const HeapSpec spec{1, 256, 128, 16, 100, 1};
  Bytes file = heap_file(spec, 512);
  put_indirect_block(file, 100, {100});
  EXPECT_EQ(find_direct_block(parse_header(spec), 100, 10, BytesStorage(file), 8, 1).error(),
            Hdf5Error::invalid_data("fractal heap indirect blocks nest deeper than 64 levels"));
}

TEST(FractalHeap, FilteredHeapIsRefused) {
  HeapSpec spec;
  spec.root = 300;
  spec.filters_length = 6;
  BytesStorage storage(heap_file(spec, 512));
  auto heap = open_fractal_heap(storage, 0, 8, 8);
  ASSERT_TRUE(heap.has_value()) << heap.error().message();
  EXPECT_EQ(heap->io_filters_length, 6);
  EXPECT_EQ(heap->filtered_root_direct_block_size, 333u);
  EXPECT_EQ(heap->io_filter_mask, 5u);
  EXPECT_EQ(read_fractal_heap_object(*heap, managed_id(4, 2), storage, 8).error(),
            Hdf5Error::other("fractal heap I/O filters not yet supported"));
  EXPECT_EQ(*read_fractal_heap_object(*heap, managed_id(4, 0), storage, 8), Bytes{});
}

}  // namespace
}  // namespace velmor::hdf5
