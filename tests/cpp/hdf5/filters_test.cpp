#include "velmor/hdf5/filters.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <set>

#include <libdeflate.h>
#include <lz4.h>

#include "../memory_allowance.hpp"
#include "h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/filters/nbit.hpp"
#include "velmor/hdf5/filters/scaleoffset.hpp"
#include "velmor/hdf5/object_header.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;
using testing::append_le;

using testing::operator+;

Bytes be(std::uint64_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

Bytes zlib(const Bytes& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

struct DatasetInfo {
  std::vector<Filter> filters;
  std::uint64_t element_size = 0;
  std::uint64_t chunk_bytes = 0;
};

DatasetInfo dataset_info(const std::string& file, std::uint64_t address) {
  static std::map<std::string, std::shared_ptr<BytesStorage>> storages;
  auto& storage = storages[file];
  if (!storage) storage = std::make_shared<BytesStorage>(testing::messages_bytes(file));
  auto sb = parse_superblock(*storage);
  EXPECT_TRUE(sb.has_value());
  auto header = parse_object_header(*storage, address, sb->size_of_offsets, sb->size_of_lengths);
  EXPECT_TRUE(header.has_value()) << header.error().message();
  auto messages = resolve_shared_messages(header->messages, *storage, sb->size_of_offsets, sb->size_of_lengths);
  DatasetInfo info;
  for (const auto& m : *messages) {
    if (const auto* p = m.get_if<FilterPipeline>()) info.filters = p->filters;
    if (const auto* t = m.get_if<DatatypeMessage>()) info.element_size = datatype_size(t->datatype);
    if (const auto* l = m.get_if<DataLayout>()) {
      const auto& c = std::get<DataLayout::Chunked>(l->value);
      info.chunk_bytes = c.element_size ? c.element_size : 1;
      for (std::uint32_t d : c.dims) info.chunk_bytes *= d;
    }
  }
  return info;
}

TEST(FilterPipeline, ChunksWrittenByLibhdf5DecodeToTheBytesH5pyReturns) {
  const bool lz4 = testing::messages_tsv("lz4.tsv").at(0).at(0) == "available";
  const FilterRegistry registry = default_filter_registry();
  std::set<std::uint16_t> ids;
  std::set<std::vector<std::uint16_t>> chains;
  int compared = 0, edges = 0;
  for (const auto& row : testing::messages_tsv("chunks.tsv")) {
    SCOPED_TRACE(row[2]);
    const DatasetInfo info = dataset_info(row[0], std::stoull(row[1]));
    ASSERT_EQ(info.chunk_bytes, std::stoull(row[5]));
    std::vector<std::uint16_t> chain;
    for (const auto& f : info.filters) {
      ids.insert(f.id);
      chain.push_back(f.id);
    }
    chains.insert(chain);
    const Bytes raw = testing::read_bytes_file(testing::messages_dir() / row[2]);
    const auto mask = static_cast<std::uint32_t>(std::stoul(row[3]));
    auto decoded = apply_filter_pipeline(raw, info.filters, mask, info.element_size, info.chunk_bytes, &registry);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->size(), info.chunk_bytes);  // edge chunks are stored whole too
    auto builtin = apply_filter_pipeline(raw, info.filters, mask, info.element_size, info.chunk_bytes, nullptr);
    ASSERT_TRUE(builtin.has_value());
    EXPECT_EQ(*builtin, *decoded);
    if (row[4] == "-") {
      ++edges;
      continue;
    }
    EXPECT_EQ(*decoded, testing::read_bytes_file(testing::messages_dir() / row[4]));
    ++compared;
  }
  EXPECT_GT(compared, 300);
  EXPECT_GT(edges, 0);
  std::set<std::uint16_t> expected_ids = {1, 2, 3, 5, 6};
  if (lz4) expected_ids.insert(32004);
  EXPECT_EQ(ids, expected_ids);
  EXPECT_TRUE(chains.count({2, 1, 3}));  // shuffle, DEFLATE, Fletcher-32
  EXPECT_TRUE(chains.count({6, 1}));     // scale-offset then DEFLATE
  EXPECT_TRUE(chains.count({5, 1}));     // n-bit then DEFLATE
  if (lz4) {
    EXPECT_TRUE(chains.count({2, 32004}));
  } else {
    std::printf("note: hdf5plugin is not installed; LZ4 is checked only on hand-built chunks\n");
  }
}

TEST(FilterPipeline, DamagedChunksAndParametersNeverCrash) {
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const FilterRegistry registry = default_filter_registry();
  std::set<std::string> seen;
  for (const auto& row : testing::messages_tsv("chunks.tsv")) {
    const DatasetInfo info = dataset_info(row[0], std::stoull(row[1]));
    std::string chain;
    for (const auto& f : info.filters) chain += std::to_string(f.id) + ",";
    if (!seen.insert(row[0] + chain).second) continue;  // one chunk per filter chain
    const Bytes raw = testing::read_bytes_file(testing::messages_dir() / row[2]);
    for (int trial = 0; trial < 60; ++trial) {
      Bytes damaged = raw;
      std::vector<Filter> filters = info.filters;
      switch (trial % 3) {
        case 0:
          damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          break;
        case 1:
          damaged.resize(next() % damaged.size());
          break;
        default: {
          auto& f = filters[next() % filters.size()];
          if (!f.client_data.empty()) f.client_data[next() % f.client_data.size()] = next() % 70;
        }
      }
      (void)apply_filter_pipeline(damaged, filters, 0, info.element_size, info.chunk_bytes, &registry);
    }
  }
  EXPECT_GT(seen.size(), 20u);
}

TEST(FilterPipeline, MaskOrderAndUnknownFilters) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes shuffled = {1, 5, 2, 6, 3, 7, 4, 8};  // two elements of 4 bytes, as planes
  const std::vector<Filter> filters = {{2, std::nullopt, {4}}, {1, std::nullopt, {6}}};
  const FilterRegistry registry = default_filter_registry();
  // Shuffle at 0, DEFLATE at 1: inflate first, unshuffle second.
  auto both = apply_filter_pipeline(zlib(shuffled), filters, 0, 4, 8, &registry);
  ASSERT_TRUE(both.has_value()) << both.error().message();
  EXPECT_EQ(*both, data);
  // Mask 0b10: only the unshuffle runs, on the stored bytes. Every bit set: stored as is.
  EXPECT_EQ(apply_filter_pipeline(shuffled, filters, 0b10, 4, 8, &registry).value(), data);
  EXPECT_EQ(apply_filter_pipeline(shuffled, filters, 0b11, 4, 8, &registry).value(), shuffled);
  EXPECT_EQ(apply_filter_pipeline(data, {}, 0, 4, 8, &registry).value(), data);
  // Szip and an unregistered id.
  const std::vector<Filter> szip = {{4, std::nullopt, {}}};
  EXPECT_EQ(apply_filter_pipeline(data, szip, 0, 4, 8, &registry).error(),
            Hdf5Error::of(Kind::UnsupportedFilter, "filter id 4"));
  EXPECT_EQ(apply_filter_pipeline(data, szip, 0, 4, 8, nullptr).error(),
            Hdf5Error::of(Kind::UnsupportedFilter, "szip"));
  const std::vector<Filter> other = {{307, "bzip2", {}}};
  EXPECT_EQ(apply_filter_pipeline(data, other, 0, 4, 8, &registry).error().message(),
            "unsupported filter: filter id 307");
  EXPECT_EQ(apply_filter_pipeline(data, other, 0, 4, 8, nullptr).error().message(),
            "unsupported filter: filter id 307");
  // The first failing filter ends the walk; a registered id replaces the built-in one.
  FilterRegistry custom = default_filter_registry();
  custom.register_filter(
      1,
      [](const Filter&, std::span<const std::uint8_t>, std::uint64_t,
         std::uint64_t) -> std::expected<std::vector<std::uint8_t>, Hdf5Error> { return Bytes(8, 9); });
  EXPECT_EQ(apply_filter_pipeline(data, std::vector<Filter>{{1, std::nullopt, {}}}, 0, 4, 8, &custom).value(),
            Bytes(8, 9));
  EXPECT_EQ(apply_filter_pipeline(Bytes{1, 2, 3}, std::vector<Filter>{{3, std::nullopt, {}}, {1, std::nullopt, {}}}, 0,
                                  4, 8, &registry)
                .error()
                .kind(),
            Kind::DecompressionError);
}

TEST(FilterPipeline, OutputIsBoundedByTheChunkSize) {
  const FilterRegistry registry = default_filter_registry();
  const std::vector<Filter> deflate = {{1, std::nullopt, {}}};
  // A chunk that inflates to fewer or more bytes than the chunk holds is an error.
  auto short_chunk = apply_filter_pipeline(zlib(Bytes(100, 7)), deflate, 0, 1, 128, &registry);
  ASSERT_FALSE(short_chunk.has_value());
  EXPECT_EQ(short_chunk.error(), Hdf5Error::filter_error("decoded chunk holds 100 bytes, expected 128"));
  EXPECT_EQ(apply_filter_pipeline(Bytes(10, 0), {}, 0, 1, 8, &registry).error().kind(), Kind::FilterError);
  // A stream that would inflate far past the chunk stops at the bound instead of growing.
  auto bomb = apply_filter_pipeline(zlib(Bytes(16 << 20, 0)), deflate, 0, 1, 1000, &registry);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().kind(), Kind::DecompressionError);
  // A registered filter that ignores the bound is caught after it runs.
  FilterRegistry greedy;
  greedy.register_filter(
      1,
      [](const Filter&, std::span<const std::uint8_t>, std::uint64_t,
         std::uint64_t) -> std::expected<std::vector<std::uint8_t>, Hdf5Error> { return Bytes(1 << 20, 0); });
  EXPECT_EQ(apply_filter_pipeline(Bytes{1}, deflate, 0, 1, 16, &greedy).error().kind(), Kind::FilterError);
  EXPECT_EQ(filter_output_limit(UINT64_MAX), UINT64_MAX);
}

TEST(Filters, DeflateAndShuffle) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 / 3);
  EXPECT_EQ(deflate_filter(zlib(data), 1 << 20).value(), data);
  Bytes damaged = zlib(data);
  damaged[damaged.size() / 2] ^= 0xFF;
  damaged[4] ^= 0x55;
  auto e = deflate_filter(damaged, 1 << 20);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind(), Kind::DecompressionError);
  EXPECT_TRUE(e.error().text().starts_with("DEFLATE decompression failed: ")) << e.error().text();
  EXPECT_FALSE(deflate_filter(Bytes{0x78}, 100).has_value());  // ends before the stream does
  // From a small first buffer the output grows to what the stream holds, and no further than
  // the bound; a damaged stream fails as it does from a large one.
  for (std::uint64_t first : {1ull, 4999ull, 5000ull, 1ull << 20}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(deflate_filter(zlib(data), 1 << 20, first).value(), data);
    EXPECT_EQ(deflate_filter(zlib(data), 4999, first).error(),
              Hdf5Error::of(Kind::DecompressionError, "DEFLATE decompression failed: output exceeds 4999 bytes"));
    EXPECT_EQ(deflate_filter(damaged, 1 << 20, first).error().kind(), Kind::DecompressionError);
  }

  // 10 bytes of 4-byte elements: two whole elements as four planes of two, two bytes as they are.
  const Bytes in = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(unshuffle_filter(in, 4), (Bytes{0, 2, 4, 6, 1, 3, 5, 7, 8, 9}));
  EXPECT_EQ(unshuffle_filter(in, 1), in);
  EXPECT_EQ(unshuffle_filter(Bytes{1, 2}, 4), (Bytes{1, 2}));
  EXPECT_TRUE(unshuffle_filter({}, 4).empty());
}

// An LZ4 chunk in the layout of filter 32004: total, block size, then each block.
Bytes lz4_chunk(const Bytes& data, std::uint32_t block_size) {
  Bytes out = be(data.size(), 8) + be(block_size, 4);
  for (std::size_t at = 0; at < data.size(); at += block_size) {
    const std::size_t n = std::min<std::size_t>(block_size, data.size() - at);
    Bytes block(LZ4_compressBound(static_cast<int>(n)));
    int c = LZ4_compress_default(reinterpret_cast<const char*>(data.data() + at), reinterpret_cast<char*>(block.data()),
                                 static_cast<int>(n), static_cast<int>(block.size()));
    if (static_cast<std::size_t>(c) >= n) {  // incompressible: stored as it is
      block.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    } else {
      block.resize(c);
    }
    out = out + be(block.size(), 4) + block;
  }
  return out;
}

TEST(Filters, Lz4) {
  Bytes data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i / 10) % 7);
  // Several blocks, the last one shorter; and one stored block.
  for (std::uint32_t block : {10000u, 4096u, 999u, 1u << 30}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(lz4_filter(lz4_chunk(data, block), 1 << 20).value(), data);
  }
  Bytes noise = {3, 141, 59, 26, 5, 35, 89, 79};
  Bytes stored = be(8, 8) + be(8, 4) + be(8, 4) + noise;
  EXPECT_EQ(lz4_filter(stored, 100).value(), noise);
  EXPECT_TRUE(lz4_filter(be(0, 8) + Bytes{1, 2, 3}, 100).value().empty());
  EXPECT_TRUE(lz4_filter(be(50, 8), 100).value().empty());

  auto error_text = [](const Bytes& in, std::uint64_t max = 1 << 20) {
    auto r = lz4_filter(in, max);
    EXPECT_FALSE(r.has_value());
    if (r) return std::string("decoded");
    EXPECT_EQ(r.error().kind(), Kind::DecompressionError);
    return r.error().text();
  };
  EXPECT_EQ(error_text(Bytes{1, 2, 3}), "LZ4: input too short for header");
  EXPECT_EQ(error_text(be(8, 8) + Bytes{0, 0}), "LZ4: truncated block header");
  EXPECT_EQ(error_text(be(8, 8) + be(8, 4) + be(8, 4) + Bytes{1, 2}), "LZ4: truncated block data");
  Bytes chunk = lz4_chunk(data, 4096);
  EXPECT_EQ(error_text(Bytes(chunk.begin(), chunk.end() - 10)), "LZ4: truncated block data");
  Bytes corrupt = chunk;
  for (std::size_t i = 16; i < 40; ++i) corrupt[i] = 0xFF;
  EXPECT_TRUE(error_text(corrupt).starts_with("LZ4: "));
  EXPECT_EQ(error_text(be(UINT64_MAX, 8) + be(8, 4), 1000),
            "LZ4: declared size 18446744073709551615 exceeds the chunk size");
  EXPECT_EQ(error_text(be(8, 8) + be(0, 4)), "LZ4: block size 0");

  // A chunk of 1 GiB declared, one block of 100 bytes: refused before memory is taken for the
  // declared size; a block of the most LZ4 can expand to decodes.
  {
    velmor::testing::AddressSpaceCap cap(std::uint64_t{64} << 20);
    EXPECT_EQ(error_text(be(1 << 30, 8) + be(1 << 30, 4) + be(100, 4) + Bytes(100, 0x11), std::uint64_t{1} << 30),
              "LZ4: a block of 100 bytes cannot decompress to 1073741824 bytes");
    // Two blocks of 16 MiB: the second cannot expand that far.
    const Bytes zeros(16 << 20, 0);
    const Bytes packed = lz4_chunk(zeros, 16 << 20);
    Bytes two =
        be(32 << 20, 8) + be(16 << 20, 4) + Bytes(packed.begin() + 12, packed.end()) + be(100, 4) + Bytes(100, 0x11);
    EXPECT_EQ(error_text(two, 32 << 20), "LZ4: a block of 100 bytes cannot decompress to 16777216 bytes");
    EXPECT_EQ(lz4_filter(packed, 16 << 20).value(), zeros);
  }
}

// ---------------------------------------------------------------- scale-offset

// Values of `bits` bits each, packed most significant bit first.
Bytes pack_bits(const std::vector<std::uint64_t>& values, unsigned bits) {
  Bytes out;
  unsigned used = 8;
  for (std::uint64_t v : values) {
    for (unsigned k = bits; k-- > 0;) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((v >> k) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> used);
      ++used;
    }
  }
  return out;
}

Bytes so_header(std::uint32_t minbits, std::uint64_t minimum) {
  Bytes b;
  append_le(b, minbits, 4);
  b.push_back(8);
  append_le(b, minimum, 8);
  b.insert(b.end(), 8, 0);
  return b;
}

Words so_words(std::uint32_t scale_type, std::uint32_t factor, std::uint32_t n, std::uint32_t cls, std::uint32_t size,
               std::uint32_t sign = 1, std::uint32_t order = 0, std::optional<std::uint64_t> fill = std::nullopt) {
  Words w = {scale_type, factor, n, cls, size, sign, order, fill ? 1u : 0u};
  w.resize(20, 0);
  if (fill) {
    w[8] = static_cast<std::uint32_t>(*fill);
    w[9] = static_cast<std::uint32_t>(*fill >> 32);
  }
  return w;
}

template <class T>
std::vector<T> as_values(const Bytes& b) {
  std::vector<T> out(b.size() / sizeof(T));
  std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
  return out;
}

TEST(ScaleOffset, Integers) {
  auto run = [](const Bytes& in, const Words& w) { return scaleoffset_filter(in, w, 1 << 20); };
  // minbits 0: every value is the minimum, or the fill value when one is defined.
  EXPECT_EQ(as_values<std::int32_t>(run(so_header(0, 42), so_words(2, 0, 3, 0, 4)).value()),
            (std::vector<std::int32_t>{42, 42, 42}));
  EXPECT_EQ(as_values<std::int32_t>(run(so_header(0, 42), so_words(2, 0, 2, 0, 4, 1, 0, 7)).value()),
            (std::vector<std::int32_t>{7, 7}));
  // 16-bit values in 3 bits, a negative minimum wrapping around.
  EXPECT_EQ(as_values<std::int16_t>(
                run(so_header(3, static_cast<std::uint16_t>(-5)) + pack_bits({0, 5, 7, 2}, 3), so_words(2, 0, 4, 0, 2))
                    .value()),
            (std::vector<std::int16_t>{-5, 0, 2, -3}));
  // 32-bit values in 12 bits; the all-ones marker is the fill value.
  EXPECT_EQ(as_values<std::uint32_t>(
                run(so_header(12, 1000) + pack_bits({4095, 4094, 1}, 12), so_words(2, 0, 3, 0, 4, 0, 0, 99)).value()),
            (std::vector<std::uint32_t>{99, 5094, 1001}));
  // minbits equal to the width: stored whole, reversed for a big-endian dataset.
  EXPECT_EQ(run(so_header(16, 0) + Bytes{1, 2, 3, 4}, so_words(2, 0, 2, 0, 2, 0, 1)).value(), (Bytes{2, 1, 4, 3}));
  // Scale type not 0 and factor equal to the width: the whole input, header included.
  const Bytes whole = so_header(5, 5) + Bytes{1, 2, 3};
  EXPECT_EQ(run(whole, so_words(1, 32, 2, 0, 4)).value(), whole);
  // Leftover packed bits are ignored; one bit short fails.
  EXPECT_TRUE(run(so_header(4, 0) + Bytes{0x12, 0x34, 0xFF}, so_words(2, 0, 4, 0, 1)).has_value());
  auto filter_text = [&](const Bytes& in, const Words& w) {
    auto r = run(in, w);
    EXPECT_FALSE(r.has_value());
    return r ? std::string("decoded") : r.error().message();
  };
  EXPECT_EQ(filter_text(so_header(7, 0) + pack_bits({1, 2, 3}, 7), so_words(2, 0, 4, 0, 1)),
            "filter pipeline error: scaleoffset packed stream ended early");
  EXPECT_EQ(filter_text(whole, Words(19, 0)),
            "filter pipeline error: scaleoffset client data length does not match the required parameter count");
  EXPECT_EQ(filter_text(whole, so_words(0, 0, 1, 0, 4)),
            "filter pipeline error: scaleoffset integer filter has an invalid scale type");
  EXPECT_EQ(filter_text(whole, so_words(2, 0, 1, 2, 4)),
            "filter pipeline error: scaleoffset datatype class is not supported");
  EXPECT_EQ(filter_text(Bytes(20, 0), so_words(2, 0, 1, 0, 4)),
            "filter pipeline error: scaleoffset payload is shorter than the filter header");
  EXPECT_EQ(filter_text(so_header(33, 0), so_words(2, 0, 1, 0, 4)),
            "filter pipeline error: scaleoffset header encodes more bits than the datatype can hold");
  EXPECT_EQ(filter_text(so_header(32, 0) + Bytes(7, 0), so_words(2, 0, 2, 0, 4)),
            "filter pipeline error: scaleoffset payload is shorter than the expected output");
  EXPECT_EQ(filter_text(so_header(3, 0) + Bytes(8, 0), so_words(2, 0, 2, 0, 4, 2)),
            "filter pipeline error: scaleoffset integer sign code is not supported");
  EXPECT_EQ(filter_text(so_header(3, 0) + Bytes(8, 0), so_words(2, 0, 2, 0, 3)),
            "filter pipeline error: scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values");
  EXPECT_EQ(filter_text(so_header(3, 0) + Bytes(8, 0), so_words(2, 0, 1, 0, 49, 0, 0, 1)),
            "filter pipeline error: scaleoffset fill value is truncated");
  // An element count the chunk cannot hold is refused before anything is allocated.
  EXPECT_EQ(scaleoffset_filter(so_header(3, 0), so_words(2, 0, 0xFFFFFFFF, 0, 8), 4096).error().kind(),
            Kind::FilterError);
}

TEST(ScaleOffset, DScaleFloats) {
  auto run = [](const Bytes& in, const Words& w) { return scaleoffset_filter(in, w, 1 << 20); };
  // D = 2, minimum 273.15, stored 125: 1.25 + 273.15 in double precision.
  auto f8 = as_values<double>(
      run(so_header(8, std::bit_cast<std::uint64_t>(273.15)) + Bytes{125, 0}, so_words(0, 2, 2, 1, 8)).value());
  EXPECT_EQ(f8, (std::vector<double>{125 / 100.0 + 273.15, 273.15}));
  // D = -1 multiplies by 10.
  auto f4 = as_values<float>(
      run(so_header(4, 0) + Bytes{0x30}, so_words(0, static_cast<std::uint32_t>(-1), 2, 1, 4)).value());
  EXPECT_EQ(f4, (std::vector<float>{30.0f, 0.0f}));
  // A single-precision minimum and the fill marker.
  const std::uint32_t min_bits = std::bit_cast<std::uint32_t>(1.5f);
  auto filled = as_values<float>(run(so_header(3, min_bits) + pack_bits({7, 2}, 3),
                                     so_words(0, 1, 2, 1, 4, 0, 0, std::bit_cast<std::uint32_t>(-9.0f)))
                                     .value());
  EXPECT_EQ(filled, (std::vector<float>{-9.0f, static_cast<float>(2 / 10.0) + 1.5f}));
  EXPECT_EQ(run(so_header(0, 0), so_words(1, 0, 1, 1, 4)).error(),
            Hdf5Error::of(Kind::UnsupportedFilter, "scaleoffset float E-scale"));
  EXPECT_EQ(run(so_header(0, 0), so_words(5, 3, 1, 1, 4)).error().text(),
            "scaleoffset float filter has an invalid scale type");
  const Bytes whole = so_header(1, 0) + Bytes{9};
  EXPECT_EQ(run(whole, so_words(5, 32, 1, 1, 4)).value(), whole);
  EXPECT_EQ(run(so_header(3, 0) + Bytes(4, 0), so_words(0, 1, 2, 1, 2)).error().text(),
            "scaleoffset floating-point decode only supports 4-byte and 8-byte values");
  // 16-byte values of 100 bits: refused before the fill marker 2^100 - 1 is formed (a shift the
  // sanitizers report as undefined).
  EXPECT_EQ(run(so_header(100, 0) + Bytes(13, 0xFF), so_words(0, 1, 1, 1, 16, 0, 0, 1)).error().text(),
            "scaleoffset floating-point decode only supports 4-byte and 8-byte values");
}

// ---------------------------------------------------------------- n-bit

// Client data: the count word first, then the given words.
Words nbit_words(Words rest) {
  Words w = {0};
  w.insert(w.end(), rest.begin(), rest.end());
  w[0] = static_cast<std::uint32_t>(w.size());
  return w;
}

TEST(Nbit, AtomicValues) {
  auto run = [](const Bytes& in, const Words& w) { return nbit_filter(in, w, 1 << 20); };
  // 16-bit little-endian, precision 12 offset 0: byte 1 from 4 bits, byte 0 from 8.
  EXPECT_EQ(run(pack_bits({0xABC, 0x123}, 12), nbit_words({0, 2, 1, 2, 0, 12, 0})).value(),
            (Bytes{0xBC, 0x0A, 0x23, 0x01}));
  // Precision 12 offset 4: byte 1 from 8 bits, byte 0 from 4 bits shifted left by 4.
  EXPECT_EQ(run(pack_bits({0xABC}, 12), nbit_words({0, 1, 1, 2, 0, 12, 4})).value(), (Bytes{0xC0, 0xAB}));
  // 32-bit, precision 5: elements use stream bits 0-4 and 5-9.
  EXPECT_EQ(run(pack_bits({21, 9}, 5), nbit_words({0, 2, 1, 4, 0, 5, 0})).value(), (Bytes{21, 0, 0, 0, 9, 0, 0, 0}));
  // 32-bit big-endian, precision 16: bytes 2 and 3.
  EXPECT_EQ(run(pack_bits({0xBEEF}, 16), nbit_words({0, 1, 1, 4, 1, 16, 0})).value(), (Bytes{0, 0, 0xBE, 0xEF}));
  // Big-endian, precision 11 offset 3 in 16 bits: value bits 3..13.
  EXPECT_EQ(run(pack_bits({0x5A5}, 11), nbit_words({0, 1, 1, 2, 1, 11, 3})).value(), (Bytes{0x2D, 0x28}));
  // Pass-through whatever the descriptor says.
  EXPECT_EQ(run(Bytes{1, 2, 3}, nbit_words({1, 5, 9, 9})).value(), (Bytes{1, 2, 3}));
  // Byte order 2 passes parsing: no element, no error; one element fails.
  EXPECT_TRUE(run({}, nbit_words({0, 0, 1, 2, 2, 8, 0})).value().empty());
  EXPECT_EQ(run(Bytes{1, 2}, nbit_words({0, 1, 1, 2, 2, 8, 0})).error().text(),
            "nbit encountered an unknown byte order");
  // One bit short of the last element.
  EXPECT_EQ(run(pack_bits({1, 2, 3}, 5), nbit_words({0, 4, 1, 1, 0, 5, 0})).error().text(),
            "nbit packed stream ended early");
}

TEST(Nbit, CompoundsArraysAndRefusals) {
  auto run = [](const Bytes& in, const Words& w) { return nbit_filter(in, w, 1 << 20); };
  // A compound of an 8-byte no-op member at 0 and a 4-byte atomic at 8.
  const Words compound = {0, 1, 3, 12, 2, 0, 4, 8, 8, 1, 4, 0, 9, 0};
  Bytes stream = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  stream.push_back(0x80);  // 9 bits of 257: 1 0000 0001
  stream.push_back(0x80);
  auto record = run(stream, nbit_words(compound));
  ASSERT_TRUE(record.has_value()) << record.error().message();
  EXPECT_EQ(*record, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x01, 0, 0}));
  Words short_record = compound;
  short_record[3] = 11;
  EXPECT_EQ(run(stream, nbit_words(short_record)).error().text(), "nbit compound member extends past the record size");
  // An array of three 10-bit values in 2-byte items.
  auto array = run(pack_bits({1, 1023, 512}, 10), nbit_words({0, 1, 2, 6, 1, 2, 0, 10, 0}));
  ASSERT_TRUE(array.has_value()) << array.error().message();
  EXPECT_EQ(*array, (Bytes{1, 0, 0xFF, 0x03, 0, 0x02}));

  struct Refusal {
    Words words;
    const char* text;
  };
  const Refusal refusals[] = {
      {{2, 0}, "nbit filter is missing required client data"},
      {{10, 0, 1, 1, 1, 0, 8, 0, 0, 0, 0}, "nbit client data length does not match the encoded parameter count"},
      {nbit_words({0, 1, 1, 1, 0, 8, 0, 7}), "nbit client data contained trailing parameters"},
      {nbit_words({0, 1}), "nbit client data ended while parsing a type descriptor"},
      {nbit_words({0, 1, 1, 2, 0}), "nbit atomic precision is missing"},
      {nbit_words({0, 1, 1, 0, 0, 8, 0}), "nbit atomic size must be non-zero"},
      {nbit_words({0, 1, 1, 1, 0, 9, 0}), "nbit atomic precision is invalid"},
      {nbit_words({0, 1, 1, 1, 0, 0, 0}), "nbit atomic precision is invalid"},
      {nbit_words({0, 1, 1, 1, 0, 6, 3}), "nbit atomic precision and offset exceed the type width"},
      {nbit_words({0, 1, 2, 5, 1, 2, 0, 8, 0}), "nbit array size is inconsistent with its base type"},
      {nbit_words({0, 1, 7}), "nbit encountered an unknown descriptor class"},
      {nbit_words({0, 1, 3, 4, 1}), "nbit compound member offset is missing"},
      // A type of no bytes, however many elements: no-op, compound and array.
      {nbit_words({0, 0xFFFFFFFF, 4, 0}), "nbit type size must be non-zero"},
      {nbit_words({0, 0xFFFFFFFF, 3, 0, 0}), "nbit type size must be non-zero"},
      {nbit_words({0, 0xFFFFFFFF, 2, 0, 1, 1, 0, 8, 0}), "nbit type size must be non-zero"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    auto e = run(Bytes(16, 0), r.words);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), Hdf5Error::filter_error(r.text));
  }
  // Descriptors that nest without end, or visit far more members than the element holds, are
  // refused rather than walked.
  Words deep = {0, 1};
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {2, 1});
  deep.insert(deep.end(), {1, 1, 0, 8, 0});
  EXPECT_EQ(run(Bytes(16, 0), nbit_words(deep)).error().text(), "nbit type descriptor nests too deeply");
  Words empty_members = {0, 1, 3, 1, 10000};
  for (int i = 0; i < 10000; ++i) empty_members.insert(empty_members.end(), {0, 4, 0});
  EXPECT_EQ(run(Bytes(16, 0), nbit_words(empty_members)).error().kind(), Kind::FilterError);
  EXPECT_EQ(nbit_filter(Bytes(16, 0), nbit_words({0, 0xFFFFFFFF, 4, 8}), 4096).error().kind(), Kind::FilterError);
}

}  // namespace
}  // namespace velmor::hdf5
