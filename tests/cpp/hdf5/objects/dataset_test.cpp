/*
 * Hand-built object header messages go into dataset_from_messages, and the tests check which
 * dataset comes out, or that none does. Small builders make the messages and attributes, and
 * `open` passes them on with a fixed link, so a case differs from its neighbours just in the
 * messages it lists. The last test instead calls open_dataset on addresses in a corpus file.
 */
#include "velmor/hdf5/objects/dataset.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using U64s = std::vector<std::uint64_t>;

HeaderMessage message(HeaderMessage::Variant value) { return HeaderMessage{0, std::move(value)}; }
// `dims` is copied, not moved, because braced initializers run left to right and the rank at the
// end still reads dims.size().
Dataspace simple(U64s dims) { return Dataspace{dims, std::nullopt, DataspaceKind::Simple, std::uint8_t(dims.size())}; }
const Datatype kI4{FixedPointType{4, true, ByteOrder::LittleEndian}};
const Datatype kF8{FloatingPointType{8, ByteOrder::LittleEndian}};

// An `element_size` of 0 goes with dimensions that carry the element size as a trailing entry:
// {10, 20, 4} stands for 10 x 20 chunks of 4-byte elements, the same as {10, 20} with 4.
DataLayout chunked(std::vector<std::uint32_t> dims, std::uint32_t element_size = 0) {
  return DataLayout{DataLayout::Chunked{std::move(dims), ChunkIndexing{ChunkIndexing::Implicit{}}, 100, element_size}};
}

AttributeMessage attr(std::string name, Dataspace space, Bytes data) {
  return AttributeMessage{std::move(name), kI4, std::move(space), std::move(data)};
}

std::optional<Dataset> open(std::vector<HeaderMessage> messages, std::vector<AttributeMessage> attributes = {}) {
  return dataset_from_messages(testing::corpus_file("links_latest.h5"), LinkEntry{"v", 42}, messages,
                               std::move(attributes));
}

TEST(DatasetOpen, TakesTheLastOfEachMessageAndSettlesTheChunkDimensions) {
  auto ds = open({message(simple({10, 20})), message(DatatypeMessage{kI4, 4}), message(DatatypeMessage{kF8, 8}),
                  message(chunked({10, 20, 4}))});
  ASSERT_TRUE(ds.has_value());
  // Two datatype messages are given and the later one wins. The layout's trailing 4 still becomes
  // the element size, although the datatype that was kept is 8 bytes wide.
  EXPECT_EQ(ds->datatype, kF8);
  EXPECT_EQ(ds->name, "v");
  EXPECT_EQ(ds->address, 42u);
  const auto& layout = std::get<DataLayout::Chunked>(ds->layout.value);
  EXPECT_EQ(layout.dims, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(layout.element_size, 4u);
  EXPECT_FALSE(ds->filters.has_value());
  EXPECT_FALSE(ds->fill_value.has_value());
  // Both caches exist from the start but are empty, so they can be dereferenced before a first
  // read.
  EXPECT_EQ(ds->location_cache->size(), 0u);
  EXPECT_EQ(ds->all_locations->get(), nullptr);
  // A copy shares the caches.
  const Dataset copy = *ds;
  EXPECT_EQ(copy.location_cache, ds->location_cache);
  EXPECT_EQ(copy.chunk_cache, ds->chunk_cache);

  auto kept = open({message(simple({10, 20})), message(DatatypeMessage{kI4, 4}), message(chunked({10, 20}, 4)),
                    message(FilterPipeline{})});
  EXPECT_EQ(std::get<DataLayout::Chunked>(kept->layout.value).dims, (std::vector<std::uint32_t>{10, 20}));
  // An empty pipeline gives a present but empty filter list, unlike the missing message above,
  // which gives no list.
  EXPECT_EQ(kept->filters, std::vector<Filter>{});

  // Missing messages, and chunk dimensions that cannot serve the dataset, open nothing.
  EXPECT_FALSE(open({message(simple({4})), message(DatatypeMessage{kI4, 4})}).has_value());
  EXPECT_FALSE(open({message(DatatypeMessage{kI4, 4}), message(chunked({4}))}).has_value());
  // Without its trailing 4 the layout is {10, 0}, and a chunk dimension of zero is refused. The
  // next case has one chunk dimension for a dataspace of two.
  EXPECT_FALSE(open({message(simple({10, 20})), message(DatatypeMessage{kI4, 4}), message(chunked({10, 0, 4}))}));
  EXPECT_FALSE(open({message(simple({10, 20})), message(DatatypeMessage{kI4, 4}), message(chunked({10}))}));
}

TEST(DatasetOpen, FillValueFromTheMessageElseFromASingleFillValueAttribute) {
  const Dataspace one = simple({1});
  const Dataspace scalar{{}, std::nullopt, DataspaceKind::Scalar, 0};
  const std::vector<HeaderMessage> base{message(simple({4})), message(DatatypeMessage{kI4, 4}),
                                        message(DataLayout{DataLayout::Contiguous{0, 16}})};
  auto with = [&](std::optional<FillValue> fill) {
    auto m = base;
    if (fill) m.push_back(message(*fill));
    return m;
  };
  auto from_attr = open(base, {attr("_FillValue", one, {1, 2, 3, 4})});
  EXPECT_EQ(from_attr->fill_value, (FillValue{Bytes{1, 2, 3, 4}, true, 0}));
  // The trailing 2 and the nines show that the message is taken whole, with nothing merged in from
  // the attribute.
  auto message_wins = open(with(FillValue{Bytes{9, 9, 9, 9}, true, 2}), {attr("_FillValue", one, {1, 2, 3, 4})});
  EXPECT_EQ(message_wins->fill_value, (FillValue{Bytes{9, 9, 9, 9}, true, 2}));
  EXPECT_FALSE(open(with(FillValue{std::nullopt, true, 0}))->fill_value.has_value());
  // Two elements are not a single fill value, and the next case shows that the attribute name is
  // matched with its case.
  EXPECT_FALSE(open(base, {attr("_FillValue", simple({2}), Bytes(8))})->fill_value.has_value());
  EXPECT_FALSE(open(base, {attr("_fillvalue", one, Bytes(4))})->fill_value.has_value());
  // A scalar counts as one element even with no bytes; the result is then an empty value with its
  // flag false.
  EXPECT_EQ(open(base, {attr("_FillValue", scalar, {})})->fill_value, (FillValue{Bytes{}, false, 0}));
}

TEST(DatasetOpen, OpensNothingWhereNoDatasetIs) {
  const Hdf5File& file = testing::corpus_file("links_latest.h5");
  // The corpus file may already hold headers from earlier use, so the check below compares with
  // this count instead of an exact number.
  const std::size_t before = file.cached_header_count();
  // The root group has no data layout message; its header stays cached.
  EXPECT_FALSE(open_dataset(file, LinkEntry{"/", file.superblock().root_address()}).has_value());
  EXPECT_GE(file.cached_header_count(), std::max<std::size_t>(before, 1));
  EXPECT_FALSE(open_dataset(file, LinkEntry{"x", 3}).has_value());
}

}  // namespace
}  // namespace velmor::hdf5
