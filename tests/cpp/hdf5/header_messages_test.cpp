/*
 * Checks the decoders of HDF5 object header messages against bodies spelled out byte by byte, so
 * each expected value can be followed back to its bytes. A test builds a body from literals and
 * little-endian fields and sends it through the dispatcher under its numeric message type. It then
 * compares either the decoded struct or the error. The helpers add a check of their own: a
 * successful decode has to consume the whole body, so a field read with the wrong width shows up
 * even when the values happen to match. A few tests call a decoder directly, where the dispatcher
 * would hide the case. Apart from one constant datatype body, the tests share no state.
 */
#include "velmor/hdf5/messages/header_messages.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include "h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;
using testing::append_le;

using testing::operator+;

// Gives the low n bytes of v, least significant first: le(300, 2) is 2C 01. Higher bytes are
// dropped silently, so n must be wide enough for the value, and at most 8.
Bytes le(std::uint64_t v, int n) {
  Bytes b;
  append_le(b, v, n);
  return b;
}

// Decodes one body through the dispatcher with 8-byte offsets and lengths; the cursor must end
// exactly at the body end.
std::expected<HeaderMessage, Hdf5Error> decode(std::uint16_t type, const Bytes& body) {
  ByteCursor cur(body);
  auto m = decode_header_message(type, body.size(), cur, 8, 8);
  if (m) {
    // Checked only on success, as a failed decode may stop anywhere. This is what proves that
    // padding, reserved bytes and dropped fields are consumed.
    EXPECT_EQ(cur.pos(), body.size()) << "type " << type;
  }
  return m;
}

// Unwraps a decode that has to succeed and hold a T. On failure it records the error and returns a
// default T, so the calling test runs on and reports its other mismatches; T must therefore be
// default constructible.
template <class T>
T decode_as(std::uint16_t type, const Bytes& body) {
  auto m = decode(type, body);
  EXPECT_TRUE(m.has_value()) << m.error().message();
  if (!m) return T{};
  EXPECT_EQ(m->type, type);
  // The pointer leads into the local m, so the value is copied out before m goes away.
  const T* v = m->get_if<T>();
  EXPECT_NE(v, nullptr);
  return v ? *v : T{};
}

Hdf5Error decode_error(std::uint16_t type, const Bytes& body) {
  auto m = decode(type, body);
  EXPECT_FALSE(m.has_value());
  return m ? Hdf5Error::other("decoded") : m.error();
}

// A 4-byte little-endian signed integer datatype description.
const Bytes kInt4 = {0x10, 0x08, 0x00, 0x00, 4, 0, 0, 0, 0, 0, 32, 0};

TEST(HeaderMessages, Dataspace) {
  auto scalar = decode_as<Dataspace>(1, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  // Version 1 has no type byte, so the kind follows from the rank: 0 is scalar here and 2 is
  // simple below.
  EXPECT_EQ(scalar.kind, DataspaceKind::Scalar);
  EXPECT_TRUE(scalar.dims.empty());
  auto null = decode_as<Dataspace>(1, Bytes{2, 0, 0, 2});
  EXPECT_EQ(null.kind, DataspaceKind::Null);
  // Version 1 with maximum sizes and a permutation: two of each, the permutation dropped.
  auto v1 = decode_as<Dataspace>(
      1, Bytes{1, 2, 3, 0, 0, 0, 0, 0} + le(5, 8) + le(6, 8) + le(UINT64_MAX, 8) + le(6, 8) + le(1, 8) + le(0, 8));
  // The 16 permutation bytes still have to be consumed: 8 header bytes and 32 of sizes reach only
  // byte 40 of 56, and decode would report the cursor. A maximum of UINT64_MAX means unlimited and
  // is kept as it is.
  EXPECT_EQ(v1.dims, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(v1.max_dims, (std::vector<std::uint64_t>{UINT64_MAX, 6}));
  EXPECT_EQ(v1.kind, DataspaceKind::Simple);
  // Version 2: the kind comes from the type byte alone.
  auto v2 = decode_as<Dataspace>(1, Bytes{2, 1, 0, 0} + le(7, 8));
  // Type byte 0 means scalar even though the rank is 1, and the dimension is kept all the same.
  EXPECT_EQ(v2.kind, DataspaceKind::Scalar);
  EXPECT_EQ(v2.dims, std::vector<std::uint64_t>{7});
  EXPECT_EQ(decode_error(1, Bytes{3, 0, 0, 0}), Hdf5Error::of(Kind::UnsupportedDataspaceVersion, 3));
  EXPECT_EQ(decode_error(1, Bytes{2, 0, 0, 3}).text(), "unknown dataspace type: 3");
  // Rank 1 asks for an 8-byte dimension where a single byte is left.
  EXPECT_EQ(decode_error(1, Bytes{2, 1, 0, 1, 0}).kind(), Kind::UnexpectedEof);
}

TEST(HeaderMessages, FillValues) {
  struct Case {
    std::uint16_t type;
    Bytes body;
    FillValue expected;
  };
  // Version 3 packs its settings into one flags byte: bits 2-3 are the write time, bit 4 marks the
  // value undefined, bit 5 says a value follows. So 0x2A gives write time 2 with a value, 0x0C
  // gives write time 3, and 0x30 sets both bits 4 and 5. In the last case, of the old type 4, four
  // bytes trail the 8-byte value and must be consumed too.
  const Case cases[] = {
      {5, Bytes{2, 1, 2, 1} + le(0, 4), {std::nullopt, true, 2}},               // defined, size 0
      {5, Bytes{2, 1, 1, 1} + le(2, 4) + Bytes{7, 8}, {Bytes{7, 8}, true, 1}},  // fill never
      {5, Bytes{1, 1, 7, 0}, {std::nullopt, false, 0}},                         // unknown write time
      {5, Bytes{3, 0x2A} + le(2, 4) + Bytes{1, 2}, {Bytes{1, 2}, true, 2}},     // v3 with a value
      {5, Bytes{3, 0x0C}, {std::nullopt, false, 0}},                            // write time 3 reads as 0
      {5, Bytes{3, 0x30}, {std::nullopt, false, 0}},                            // undefined wins
      {4, Bytes{}, {std::nullopt, false, 0}},                                   // old, empty
      {4, le(8, 4) + Bytes{1, 2, 3, 4, 5, 6, 7, 8} + Bytes(4, 0), {Bytes{1, 2, 3, 4, 5, 6, 7, 8}, true, 0}},
  };
  for (const auto& c : cases) {
    // All cases fail on the same line, so the body is printed to tell which one it was.
    SCOPED_TRACE(::testing::PrintToString(c.body));
    EXPECT_EQ(decode_as<FillValue>(c.type, c.body), c.expected);
  }
  EXPECT_EQ(decode_error(5, Bytes{4, 0}), Hdf5Error::of(Kind::UnsupportedFillValueVersion, 4));
}

TEST(HeaderMessages, FilterPipelines) {
  // Version 2: id 1 has no name length; id 32004 has a name.
  Bytes v2 = Bytes{2, 2} + le(1, 2) + le(0, 2) + le(1, 2) + le(6, 4) + le(32004, 2) + le(4, 2) + le(0, 2) + le(1, 2) +
             Bytes{'l', 'z', '4', 0} + le(0, 4);
  // Version 2 leaves out the name length for ids below 256. Id 1 is therefore followed by flags 0,
  // a count of 1 and the value 6; taking the flags for a name length would shift everything after
  // them.
  auto p = decode_as<FilterPipeline>(11, v2);
  // Stops the test here, because the next lines index both filters.
  ASSERT_EQ(p.filters.size(), 2u);
  EXPECT_EQ(p.filters[0], (Filter{1, std::nullopt, {6}}));
  EXPECT_EQ(p.filters[1], (Filter{32004, "lz4", {0}}));
  // Version 1: a name of length 8 needs no padding; 3 client values are followed by 4 padding
  // bytes; a name of length 3 is padded to 8.
  Bytes v1 = Bytes{1, 2, 0, 0, 0, 0, 0, 0} + le(2, 2) + le(8, 2) + le(0, 2) + le(3, 2) +
             Bytes{'s', 'h', 'u', 'f', 'f', 'l', 'e', 0} + le(4, 4) + le(5, 4) + le(6, 4) + le(0, 4) + le(3, 2) +
             le(3, 2) + le(0, 2) + le(0, 2) + Bytes{'f', 'l', 0, 0, 0, 0, 0, 0};
  // Unlike version 2, every filter has a name length field here, whatever its id. The second
  // filter has no client values, so no padding follows its name.
  p = decode_as<FilterPipeline>(11, v1);
  ASSERT_EQ(p.filters.size(), 2u);
  // The declared length of 8 counts the terminator, which the decoded name no longer holds.
  EXPECT_EQ(p.filters[0], (Filter{2, "shuffle", {4, 5, 6}}));
  EXPECT_EQ(p.filters[1], (Filter{3, "fl", {}}));
  EXPECT_EQ(decode_error(11, Bytes{3, 0}), Hdf5Error::of(Kind::UnsupportedFilterPipelineVersion, 3));
}

// An attribute message: version, flags, the three sizes, [character set], name, type, space.
Bytes attribute(std::uint8_t version, std::uint8_t flags, const std::string& name, const Bytes& type,
                const Bytes& space, const Bytes& data) {
  // Only version 1 pads the name, type and space to 8 bytes, and the size fields hold the unpadded
  // lengths. For "units" with a 4-byte integer type the sizes are 6 and 12 while the fields take 8
  // and 16 bytes, so a decoder has to round up by itself. The data is not padded in any version.
  Bytes n(name.begin(), name.end());
  n.push_back(0);
  Bytes b{version, flags};
  append_le(b, n.size(), 2);
  append_le(b, type.size(), 2);
  append_le(b, space.size(), 2);
  // The character set byte, present from version 3 on; 0 is ASCII.
  if (version == 3) b.push_back(0);
  auto padded = [&](Bytes x) {
    if (version == 1)
      while (x.size() % 8) x.push_back(0);
    return x;
  };
  return b + padded(n) + padded(type) + padded(space) + data;
}

TEST(HeaderMessages, Attributes) {
  const Bytes scalar_space{1, 0, 0, 0, 0, 0, 0, 0};
  auto v1 = decode_as<AttributeMessage>(12, attribute(1, 0, "units", kInt4, scalar_space, le(42, 4)));
  EXPECT_EQ(v1.name, "units");
  EXPECT_EQ(v1.datatype, (Datatype{FixedPointType{4, true, ByteOrder::LittleEndian}}));
  // The body has no size field for the data. Its length is element count times element size, here
  // 1 * 4.
  EXPECT_EQ(v1.data, le(42, 4));
  // Dimensions [2, 3] of an 8-byte type hold 48 bytes; a null dataspace none.
  Bytes f8 = {0x11, 0x20, 0x3F, 0x00, 8, 0, 0, 0, 0, 0, 64, 0, 52, 11, 0, 52, 0xFF, 0x03, 0, 0};
  Bytes space23 = Bytes{2, 2, 0, 1} + le(2, 8) + le(3, 8);
  auto v3 = decode_as<AttributeMessage>(12, attribute(3, 0, "grid", f8, space23, Bytes(48, 0x5A)));
  EXPECT_EQ(v3.data.size(), 48u);
  EXPECT_EQ(v3.dataspace.dims, (std::vector<std::uint64_t>{2, 3}));
  auto null = decode_as<AttributeMessage>(12, attribute(2, 0, "nothing", kInt4, Bytes{2, 0, 0, 2}, {}));
  EXPECT_TRUE(null.data.empty());
  // Shared datatype or dataspace: refused in version 3 and in version 2 alike, never read as an
  // inline description.
  Bytes shared_type = Bytes{3, 2} + le(800, 8);
  for (std::uint8_t version : {2, 3}) {
    // Bit 0 marks the datatype as shared and bit 1 the dataspace, so these are each alone and both
    // together. The exact text is compared to tie the refusal to the flags and not to a failed
    // parse of the description bytes.
    for (std::uint8_t flags : {1, 2, 3}) {
      auto e = decode_error(12, attribute(version, flags, "t", shared_type, scalar_space, le(0, 4)));
      EXPECT_EQ(e.kind(), Kind::InvalidData);
      EXPECT_EQ(e.text(), "shared datatype/dataspace in attribute v" + std::to_string(version) + " is not supported");
    }
  }
  EXPECT_EQ(decode_error(12, Bytes{4, 0}), Hdf5Error::of(Kind::UnsupportedAttributeVersion, 4));
  // Data past the body, and an element count whose byte size passes 64 bits.
  EXPECT_EQ(decode_error(12, attribute(3, 0, "a", kInt4, scalar_space, Bytes{1, 2})).kind(), Kind::UnexpectedEof);
  // (2^63 - 1) * 3 does not fit in 64 bits. The product has to be refused as InvalidData; if it
  // wrapped round, the size would be wrong and the failure, if one came, would be of another kind.
  Bytes huge = Bytes{2, 2, 0, 1} + le(UINT64_MAX / 2, 8) + le(3, 8);
  EXPECT_EQ(decode_error(12, attribute(3, 0, "a", kInt4, huge, {})).kind(), Kind::InvalidData);
}

TEST(HeaderMessages, SharedMessageBodies) {
  // Shared message bodies have a decoder of their own, so the check that the whole body is
  // consumed is repeated here.
  auto decode_shared = [](const Bytes& body) {
    ByteCursor cur(body);
    auto r = decode_shared_message(cur, 8, body.size());
    if (r) {
      EXPECT_EQ(cur.pos(), body.size());
    }
    return r;
  };
  // Version 1 has six reserved bytes between the type and the address, so the address starts at
  // byte 8. Version 2 below puts it straight after the type, at byte 2.
  auto v1 = decode_shared(Bytes{1, 0, 0, 0, 0, 0, 0, 0} + le(0x1234, 8));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(std::get<SharedMessage::ObjectHeaderAddress>(v1->value).address, 0x1234u);
  auto heap = decode_shared(Bytes{3, 1, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(heap.has_value());
  // Type 1 in version 3 refers to a heap object: the 8 bytes are an opaque id and are kept in file
  // order, not turned into a number.
  EXPECT_EQ(std::get<SharedMessage::HeapId>(heap->value).id, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto committed = decode_shared(Bytes{2, 2} + le(99, 8));
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(std::get<SharedMessage::ObjectHeaderAddress>(committed->value).address, 99u);
  EXPECT_EQ(decode_shared(Bytes{3, 4}).error().text(), "unknown shared message type: 4");
  EXPECT_EQ(decode_shared(Bytes{4, 0}).error().text(), "unsupported shared message version: 4");
}

TEST(HeaderMessages, SmallMessages) {
  // The text ends at the first zero, yet the zeros after it count as consumed.
  EXPECT_EQ(decode_as<Comment>(13, Bytes{'h', 'i', 0, 0}).text, "hi");
  // The old form of this message is passed over: its bytes are consumed and the time reads as 0.
  EXPECT_EQ(decode_as<ModificationTime>(14, Bytes{9, 9, 9, 9}).seconds, 0u);
  auto mtime = Bytes{1, 0, 0, 0} + le(1700000000, 4) + Bytes(4, 0);  // a 12-byte body
  // The time ends at byte 8, and the four surplus bytes must be consumed as well.
  EXPECT_EQ(decode_as<ModificationTime>(18, mtime).seconds, 1700000000u);
  EXPECT_EQ(decode_error(18, Bytes{2, 0, 0, 0, 0, 0, 0, 0}).text(), "unsupported modification time version: 2");
  EXPECT_EQ(decode_as<SymbolTableMessage>(17, le(10, 8) + le(20, 8)), (SymbolTableMessage{10, 20}));
  EXPECT_EQ(decode_as<BTreeKValues>(19, Bytes{0} + le(64, 2) + le(16, 2) + le(4, 2)).indexed_storage_k, 64);
  EXPECT_EQ(decode_as<ReferenceCount>(22, Bytes{0} + le(3, 4)).count, 3u);
  // Types without a decoder are not an error. They come back with their number and raw bytes, even
  // when the body is empty.
  EXPECT_EQ(decode_as<UnknownMessage>(9, Bytes{1, 2, 3}), (UnknownMessage{9, {1, 2, 3}}));
  EXPECT_EQ(decode_as<UnknownMessage>(23, Bytes{}), (UnknownMessage{23, {}}));
  auto external = decode_as<ExternalFileList>(7, Bytes{1, 0, 0, 0} + le(4, 2) + le(2, 2) + le(500, 8) + le(1, 8) +
                                                     le(0, 8) + le(16, 8) + le(9, 8) + le(8, 8) + le(24, 8));
  EXPECT_EQ(external.heap_address, 500u);
  // Four slots are allocated but two are used, and only the used ones are in the body. Each holds
  // a name offset in the heap, an offset in the external file and a size.
  EXPECT_EQ(external.slots, (std::vector<ExternalFileSlot>{{1, 0, 16}, {9, 8, 24}}));
  auto type = decode_as<DatatypeMessage>(3, kInt4);
  EXPECT_EQ(type.declared_size, 4u);
  EXPECT_EQ(decode_error(13, Bytes{0xFF, 0}).kind(), Kind::InvalidData);  // not UTF-8
}

// ---------------------------------------------------------------- links and indexes

TEST(LinkMessages, LinksOfEveryKind) {
  struct Case {
    const char* what;
    Bytes body;
    LinkMessage expected;
  };
  // The flags byte decides which fields exist. Bits 0-1 give the width of the name length as a
  // power of two, bit 2 adds the creation order, bit 3 the link type and bit 4 the character set.
  // So 0x0B (bits 0, 1 and 3) has a type byte and a length of 2^3 = 8 bytes, and 0x14 (bits 2 and
  // 4) has an 8-byte order, a character set byte and a 1-byte length. Without bit 3 the link is
  // hard.
  const Case cases[] = {
      {"flags 0: hard, 1-byte name length",
       Bytes{1, 0, 3, 'a', 'b', 'c'} + le(0x800, 8),
       {std::nullopt, "abc", HardLinkTarget{0x800}}},
      {"flags 0x0B: type byte, 8-byte name length",
       Bytes{1, 0x0B, 0} + le(1, 8) + Bytes{'x'} + le(0x10, 8),
       {std::nullopt, "x", HardLinkTarget{0x10}}},
      {"flags 0x14: creation order and character set",
       Bytes{1, 0x14} + le(77, 8) + Bytes{1, 1, 'y'} + le(5, 8),
       {77, "y", HardLinkTarget{5}}},
      {"soft",
       Bytes{1, 0x08, 1, 1, 's'} + le(8, 2) + Bytes{'/', 'g', 'r', 'p', '/', 'v', 'a', 'r'},
       {std::nullopt, "s", SoftLinkTarget{"/grp/var"}}},
      {"external with spare bytes",
       Bytes{1, 0x08, 64, 1, 'e'} + le(20, 2) + Bytes{0, 'f', '.', 'h', '5', 0, '/', 'a', '/', 'b', 0, 0, 0} +
           Bytes(7, 0),
       {std::nullopt, "e", ExternalLinkTarget{"f.h5", "/a/b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_as<LinkMessage>(6, c.body), c.expected);
  }
  EXPECT_EQ(decode_error(6, Bytes{1, 0x08, 2, 1, 'z', 0, 0}), Hdf5Error::of(Kind::UnsupportedLinkType, 2));
  EXPECT_EQ(decode_error(6, Bytes{2, 0}), Hdf5Error::of(Kind::UnsupportedLinkVersion, 2));
  // An external link whose texts run past its information length fails inside those bytes.
  EXPECT_EQ(decode_error(6, Bytes{1, 0x08, 64, 1, 'e'} + le(3, 2) + Bytes{0, 'f', 'g', 'h', 0, 0}).kind(),
            Kind::UnexpectedEof);
}

TEST(LinkMessages, LinkInfoAttributeInfoAndGroupInfo) {
  // Flags bit 0 adds the maximum creation index, before the addresses, and bit 1 adds the address
  // of the creation order index, after them.
  auto link_info = decode_as<LinkInfo>(2, Bytes{0, 3} + le(9, 8) + le(100, 8) + le(200, 8) + le(300, 8));
  EXPECT_EQ(link_info, (LinkInfo{9, 100, 200, 300, true, true}));
  // Same shape as the link info, but the maximum creation index takes 2 bytes instead of 8.
  auto attr_info = decode_as<AttributeInfo>(21, Bytes{0, 3} + le(9, 2) + le(100, 8) + le(200, 8) + le(300, 8));
  EXPECT_EQ(attr_info, (AttributeInfo{9, 100, 200, 300, true, true}));
  // Fields the flags leave out become nullopt, while an undefined address that is present stays
  // UINT64_MAX.
  auto plain = decode_as<LinkInfo>(2, Bytes{0, 0} + le(UINT64_MAX, 8) + le(UINT64_MAX, 8));
  EXPECT_EQ(plain, (LinkInfo{std::nullopt, UINT64_MAX, UINT64_MAX, std::nullopt, false, false}));
  EXPECT_EQ(decode_error(2, Bytes{1, 0}).text(), "unsupported link info version: 1");
  EXPECT_EQ(decode_error(21, Bytes{1, 0}).text(), "unsupported attribute info version: 1");

  EXPECT_EQ(decode_as<GroupInfo>(10, Bytes{0, 0}), GroupInfo{});
  EXPECT_EQ(decode_as<GroupInfo>(10, Bytes{0, 3} + le(8, 2) + le(6, 2) + le(4, 2) + le(8, 2)), (GroupInfo{8, 6, 4, 8}));
  // Bit 0 covers the first pair of fields and bit 1 the second. With bit 1 alone the first value
  // read has to land in the third field.
  EXPECT_EQ(decode_as<GroupInfo>(10, Bytes{0, 2} + le(4, 2) + le(8, 2)), (GroupInfo{std::nullopt, std::nullopt, 4, 8}));
  EXPECT_EQ(decode_error(10, Bytes{1, 0}).text(), "unsupported group info version: 1");
}

// ---------------------------------------------------------------- data layout

Bytes v4_chunked(std::uint8_t version, std::uint8_t flags, std::uint8_t width, const std::vector<std::uint64_t>& dims,
                 std::uint8_t index, const Bytes& info) {
  // Writes a chunked layout of version 4 or 5: class 2, flags, rank, dimension width, the
  // dimensions, the index type with its own parameters, then the fixed address 0x4000. Each
  // dimension has to fit in `width` bytes, or its high bytes are lost.
  Bytes b{version, 2, flags, static_cast<std::uint8_t>(dims.size()), width};
  for (std::uint64_t d : dims) append_le(b, d, width);
  b.push_back(index);
  return b + info + le(0x4000, 8);
}

TEST(DataLayout, EveryVersionAndClass) {
  auto chunked = [](const DataLayout& l) {
    // Returns a copy, since the layouts passed in are often temporaries. Another class gives a
    // default value, so the checks fail instead of following a null pointer.
    return l.get_if<DataLayout::Chunked>() ? *l.get_if<DataLayout::Chunked>() : DataLayout::Chunked{};
  };
  // Versions 1 and 2.
  auto v1_contig =
      decode_as<DataLayout>(8, Bytes{1, 3, 1, 0, 0, 0, 0, 0} + le(0x900, 8) + le(100, 4) + le(200, 4) + le(8, 4));
  // There is no size field in this version; the size is the product of the dimensions, the last
  // being the element size: 100 * 200 * 8 = 160000.
  EXPECT_EQ(*v1_contig.get_if<DataLayout::Contiguous>(), (DataLayout::Contiguous{0x900, 160000}));
  auto v1_empty = decode_as<DataLayout>(8, Bytes{1, 0, 1, 0, 0, 0, 0, 0} + le(0x900, 8));
  // With no dimensions the size is 0, not the 1 of an empty product.
  EXPECT_EQ(v1_empty.get_if<DataLayout::Contiguous>()->size, 0u);
  auto v2_chunk = chunked(
      decode_as<DataLayout>(8, Bytes{2, 3, 2, 0, 0, 0, 0, 0} + le(0x700, 8) + le(10, 4) + le(20, 4) + le(4, 4)));
  // The third stored dimension is the element size and is split off, leaving the two real ones.
  EXPECT_EQ(v2_chunk.dims, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(v2_chunk.element_size, 4u);
  EXPECT_NE(v2_chunk.indexing.get_if<ChunkIndexing::BTreeV1>(), nullptr);
  // Compact data has no address in version 1: the dimension is followed by a 4-byte size and the
  // bytes themselves.
  auto v1_compact = decode_as<DataLayout>(8, Bytes{1, 1, 0, 0, 0, 0, 0, 0} + le(3, 4) + le(3, 4) + Bytes{7, 8, 9});
  EXPECT_EQ(v1_compact.get_if<DataLayout::Compact>()->data, (Bytes{7, 8, 9}));
  EXPECT_EQ(decode_error(8, Bytes{1, 0, 3, 0, 0, 0, 0, 0}), Hdf5Error::of(Kind::UnsupportedLayoutClass, 3));
  // Version 3.
  auto v3 = chunked(decode_as<DataLayout>(8, Bytes{3, 2, 3} + le(0x500, 8) + le(10, 4) + le(20, 4) + le(4, 4)));
  EXPECT_EQ(v3.dims, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(v3.element_size, 4u);
  EXPECT_EQ(v3.address, 0x500u);
  EXPECT_TRUE(decode_as<DataLayout>(8, Bytes{3, 0, 0, 0}).get_if<DataLayout::Compact>()->data.empty());
  EXPECT_EQ(*decode_as<DataLayout>(8, Bytes{3, 1} + le(1, 8) + le(2, 8)).get_if<DataLayout::Contiguous>(),
            (DataLayout::Contiguous{1, 2}));
  EXPECT_EQ(decode_error(8, Bytes{3, 3}), Hdf5Error::of(Kind::UnsupportedLayoutClass, 3));
  EXPECT_EQ(decode_error(8, Bytes{6, 1}), Hdf5Error::of(Kind::UnsupportedLayoutVersion, 6));
  EXPECT_EQ(decode_error(8, Bytes{0, 1}), Hdf5Error::of(Kind::UnsupportedLayoutVersion, 0));
  // Versions 4 and 5: every index type; the element size stays a dimension.
  struct IndexCase {
    std::uint8_t index;
    Bytes info;
    // Expected position in the indexing variant, which is the index type less one.
    std::size_t kind;
  };
  // The parameters take 0, 0, 1, 5 and 6 bytes. The address comes after them, so a wrong length
  // for any type breaks both the address and the end position.
  const IndexCase indexes[] = {
      {1, {}, 0}, {2, {}, 1}, {3, {10}, 2}, {4, {32, 4, 4, 16, 10}, 3}, {5, le(2048, 4) + Bytes{100, 40}, 4}};
  for (std::uint8_t version : {4, 5}) {
    for (const auto& c : indexes) {
      SCOPED_TRACE(std::to_string(version) + " index " + std::to_string(c.index));
      auto l = chunked(decode_as<DataLayout>(8, v4_chunked(version, 0, 1, {10, 20, 4}, c.index, c.info)));
      EXPECT_EQ(l.dims, (std::vector<std::uint32_t>{10, 20, 4}));
      // Unlike in version 3, nothing is split off: the trailing 4 stays in dims and the element
      // size is left at 0.
      EXPECT_EQ(l.element_size, 0u);
      EXPECT_EQ(l.indexing.value.index(), c.kind);
      EXPECT_EQ(l.address, 0x4000u);
    }
  }
  // A filtered single chunk carries its size and mask only with flags bit 1.
  auto filtered = chunked(decode_as<DataLayout>(8, v4_chunked(4, 2, 2, {300, 4}, 1, le(1234, 8) + le(5, 4))));
  EXPECT_EQ(*filtered.indexing.get_if<ChunkIndexing::SingleChunk>(), (ChunkIndexing::SingleChunk{1234, 5}));
  auto plain = chunked(decode_as<DataLayout>(8, v4_chunked(4, 1, 2, {300, 4}, 1, {})));
  EXPECT_EQ(*plain.indexing.get_if<ChunkIndexing::SingleChunk>(), (ChunkIndexing::SingleChunk{0, 0}));
  // Wide dimensions keep their low 32 bits.
  EXPECT_EQ(chunked(decode_as<DataLayout>(8, v4_chunked(5, 0, 8, {0x100000005}, 2, {}))).dims,
            std::vector<std::uint32_t>{5});
}

TEST(DataLayout, Version4SecondReadingWithWiderDimensions) {
  // Width 0 fails the first reading; the second reads each dimension as one byte.
  Bytes zero_width = Bytes{4, 2, 0, 2, 0, 6, 4, 2} + le(0x4000, 8);
  // The retry widens 0 to 1, so the bytes 6 and 4 are the dimensions, 2 is the index type and the
  // address ends the body exactly.
  auto l = decode_as<DataLayout>(8, zero_width);
  EXPECT_EQ(l.get_if<DataLayout::Chunked>()->dims, (std::vector<std::uint32_t>{6, 4}));
  ByteCursor cur(zero_width);
  // The layout decoder starts after the version and class bytes. Called directly it shows the
  // error of the first reading, which the dispatcher never reports for this body.
  cur.skip_bytes(2).value();
  EXPECT_EQ(decode_chunked_layout_v4(cur, 8, 8, 0).error().text(), "unsupported variable integer size: 0");
  // Version 5 gets no second reading.
  zero_width[0] = 5;
  EXPECT_EQ(decode_error(8, zero_width).text(), "unsupported variable integer size: 0");
  // Index type 6: version 5 fails at once; version 4 reads again one byte wider, whose outcome
  // is the result (here the index type byte lands on the address's second byte, 0x40).
  Bytes bad_index = v4_chunked(5, 0, 1, {10, 4}, 6, {});
  EXPECT_EQ(decode_error(8, bad_index), Hdf5Error::of(Kind::UnsupportedChunkIndexType, 6));
  bad_index[0] = 4;
  // At width 2 the bytes 0A 04 form the first dimension, and the index byte 06 with the address's
  // first byte 00 the second. The next byte, 0x40, is then taken as the index type.
  EXPECT_EQ(decode_error(8, bad_index), Hdf5Error::of(Kind::UnsupportedChunkIndexType, 0x40));
  // Width 8 read one wider shows as 9.
  Bytes width8 = Bytes{4, 2, 0, 1, 8} + le(5, 8) + Bytes{7} + le(0x4000, 8);
  // Index type 7 fails the first reading. The retry asks for width 8 + 1 = 9, and its error
  // replaces the first one.
  EXPECT_EQ(decode_error(8, width8).text(), "unsupported variable integer size: 9");
}

TEST(HeaderMessages, TruncatedBodiesFailCleanly) {
  // Every prefix of valid bodies either decodes or fails; none reads past its bytes.
  const std::vector<std::pair<std::uint16_t, Bytes>> bodies = {
      {1, Bytes{1, 2, 3, 0, 0, 0, 0, 0} + le(5, 8) + le(6, 8) + le(5, 8) + le(6, 8) + le(1, 8) + le(0, 8)},
      {5, Bytes{3, 0x2A} + le(2, 4) + Bytes{1, 2}},
      {6, Bytes{1, 0x08, 64, 1, 'e'} + le(9, 2) + Bytes{0, 'f', 0, '/', 'a', 0, 0, 0, 0}},
      {8, v4_chunked(4, 2, 2, {300, 4}, 1, le(1234, 8) + le(5, 4))},
      {11, Bytes{2, 1} + le(32004, 2) + le(4, 2) + le(0, 2) + le(1, 2) + Bytes{'l', 'z', '4', 0} + le(0, 4)},
      {12, attribute(1, 0, "units", kInt4, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, le(42, 4))},
      {2, Bytes{0, 3} + le(9, 8) + le(100, 8) + le(200, 8) + le(300, 8)},
  };
  for (const auto& [type, body] : bodies) {
    // Stops one byte short of the whole body, so every cut, the empty one included, is expected to
    // fail.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
      Bytes part(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
      ByteCursor cur(part);
      // The size passed is that of the whole body while the cursor holds only the cut part, so a
      // decoder that trusted the declared size would run off the end. The decode helper would pass
      // the shortened size and miss this.
      auto m = decode_header_message(type, body.size(), cur, 8, 8);
      EXPECT_FALSE(m.has_value()) << "type " << type << " cut " << cut;
    }
  }
}

}  // namespace
}  // namespace velmor::hdf5
