/*
 * Checks the text and the structure of Hdf5Error values. A table holds one sample for each kind,
 * in the order of the enumerators, and a loop compares each sample's kind, message and debug form
 * with the expected ones. The other tests cover what the table does not: contexts nested two deep
 * and followed back through source(), the operating system error kept by io(), payload accessors,
 * equality, payloads that are refused, and escaping in the debug form.
 */
#include "velmor/hdf5/error.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include <cerrno>

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// One row of the table: the error, the text a user reads and the structural form. The row's
// position carries meaning too, because the loop compares it with the numeric value of the error's
// kind.
struct Case {
  Hdf5Error error;
  const char* display;
  const char* debug;
};

// The rows must follow the order of the Kind enumerators. A kind added in the middle of the enum
// needs its row at the same position here, or the rows after it no longer match their index.
TEST(Hdf5Error, EveryVariantDisplaysItsTextAndDebugForm) {
  // Numbers are shown differently in the two forms. The checksum 4660 is 0x1234, so it displays as
  // 0x00001234, padded to eight digits, while the debug form keeps the decimal 4660. The offset
  // 4096 displays as 0x1000 without padding.
  const std::vector<Case> cases = {
      {Hdf5Error::io(OsError::unexpected_eof("failed to fill whole buffer")), "I/O error: failed to fill whole buffer",
       "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {Hdf5Error::invalid_magic(), "invalid HDF5 magic bytes", "InvalidMagic"},
      {Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 4), "unsupported superblock version 4",
       "UnsupportedSuperblockVersion(4)"},
      {Hdf5Error::of(Kind::UnsupportedObjectHeaderVersion, 3), "unsupported object header version 3",
       "UnsupportedObjectHeaderVersion(3)"},
      {Hdf5Error::of(Kind::UnsupportedBTreeVersion, 9), "unsupported B-tree version 9", "UnsupportedBTreeVersion(9)"},
      {Hdf5Error::of(Kind::UnsupportedSymbolTableNodeVersion, 2), "unsupported symbol table node version 2",
       "UnsupportedSymbolTableNodeVersion(2)"},
      {Hdf5Error::of(Kind::UnsupportedLocalHeapVersion, 1), "unsupported local heap version 1",
       "UnsupportedLocalHeapVersion(1)"},
      {Hdf5Error::of(Kind::UnsupportedGlobalHeapVersion, 2), "unsupported global heap version 2",
       "UnsupportedGlobalHeapVersion(2)"},
      {Hdf5Error::of(Kind::UnsupportedFractalHeapVersion, 1), "unsupported fractal heap version 1",
       "UnsupportedFractalHeapVersion(1)"},
      {Hdf5Error::of(Kind::UnsupportedDataspaceVersion, 3), "unsupported dataspace version 3",
       "UnsupportedDataspaceVersion(3)"},
      {Hdf5Error::of(Kind::UnsupportedDatatypeClass, 11), "unsupported datatype class 11",
       "UnsupportedDatatypeClass(11)"},
      {Hdf5Error::of(Kind::UnsupportedLayoutClass, 7), "unsupported layout class 7", "UnsupportedLayoutClass(7)"},
      {Hdf5Error::of(Kind::UnsupportedLayoutVersion, 5), "unsupported layout version 5", "UnsupportedLayoutVersion(5)"},
      {Hdf5Error::of(Kind::UnsupportedFilterPipelineVersion, 3), "unsupported filter pipeline version 3",
       "UnsupportedFilterPipelineVersion(3)"},
      {Hdf5Error::of(Kind::UnsupportedFillValueVersion, 4), "unsupported fill value version 4",
       "UnsupportedFillValueVersion(4)"},
      {Hdf5Error::of(Kind::UnsupportedLinkVersion, 2), "unsupported link message version 2",
       "UnsupportedLinkVersion(2)"},
      {Hdf5Error::of(Kind::UnsupportedLinkType, 65), "unsupported link type 65", "UnsupportedLinkType(65)"},
      {Hdf5Error::of(Kind::UnsupportedAttributeVersion, 4), "unsupported attribute message version 4",
       "UnsupportedAttributeVersion(4)"},
      {Hdf5Error::of(Kind::UnsupportedBTreeV2RecordType, 12), "unsupported B-tree v2 record type 12",
       "UnsupportedBTreeV2RecordType(12)"},
      {Hdf5Error::of(Kind::UnsupportedChunkIndexType, 6), "unsupported chunk indexing type 6",
       "UnsupportedChunkIndexType(6)"},
      {Hdf5Error::of(Kind::UnsupportedOffsetSize, 3), "unsupported size of offsets: 3", "UnsupportedOffsetSize(3)"},
      {Hdf5Error::of(Kind::UnsupportedLengthSize, 255), "unsupported size of lengths: 255",
       "UnsupportedLengthSize(255)"},
      {Hdf5Error::of(Kind::InvalidBTreeSignature), "invalid B-tree signature", "InvalidBTreeSignature"},
      {Hdf5Error::of(Kind::InvalidSymbolTableNodeSignature), "invalid symbol table node signature",
       "InvalidSymbolTableNodeSignature"},
      {Hdf5Error::of(Kind::InvalidLocalHeapSignature), "invalid local heap signature", "InvalidLocalHeapSignature"},
      {Hdf5Error::of(Kind::InvalidGlobalHeapSignature), "invalid global heap signature", "InvalidGlobalHeapSignature"},
      {Hdf5Error::of(Kind::InvalidFractalHeapSignature), "invalid fractal heap signature",
       "InvalidFractalHeapSignature"},
      {Hdf5Error::of(Kind::InvalidObjectHeaderSignature), "invalid object header signature",
       "InvalidObjectHeaderSignature"},
      {Hdf5Error::of(Kind::InvalidBTreeV2Signature, std::string("header")), "invalid B-tree v2 signature: header",
       "InvalidBTreeV2Signature { context: \"header\" }"},
      {Hdf5Error::of(Kind::InvalidFixedArraySignature, std::string("data block")),
       "invalid fixed array signature: data block", "InvalidFixedArraySignature { context: \"data block\" }"},
      {Hdf5Error::of(Kind::InvalidExtensibleArraySignature, std::string("index block")),
       "invalid extensible array signature: index block",
       "InvalidExtensibleArraySignature { context: \"index block\" }"},
      {Hdf5Error::checksum_mismatch(4660, 255), "checksum mismatch: expected 0x00001234, got 0x000000ff",
       "ChecksumMismatch { expected: 4660, actual: 255 }"},
      {Hdf5Error::unexpected_eof(8, 1, 0), "unexpected end of data at offset 8 (need 1 bytes, have 0)",
       "UnexpectedEof { offset: 8, needed: 1, available: 0 }"},
      {Hdf5Error::offset_out_of_bounds(4096), "offset 0x1000 is out of bounds", "OffsetOutOfBounds(4096)"},
      {Hdf5Error::of(Kind::GroupNotFound, std::string("grid")), "group not found: grid", "GroupNotFound(\"grid\")"},
      {Hdf5Error::of(Kind::DatasetNotFound, std::string("x")), "dataset not found: x", "DatasetNotFound(\"x\")"},
      {Hdf5Error::of(Kind::AttributeNotFound, std::string("units")), "attribute not found: units",
       "AttributeNotFound(\"units\")"},
      {Hdf5Error::type_mismatch("f32", "FixedPoint { size: 1 }"),
       "type mismatch: expected f32, got FixedPoint { size: 1 }",
       "TypeMismatch { expected: \"f32\", actual: \"FixedPoint { size: 1 }\" }"},
      {Hdf5Error::of(Kind::UnsupportedFilter, std::string("id 32000")), "unsupported filter: id 32000",
       "UnsupportedFilter(\"id 32000\")"},
      {Hdf5Error::of(Kind::DecompressionError, std::string("bad stream")), "decompression error: bad stream",
       "DecompressionError(\"bad stream\")"},
      {Hdf5Error::filter_error("data too short for Fletcher-32 checksum"),
       "filter pipeline error: data too short for Fletcher-32 checksum",
       "FilterError(\"data too short for Fletcher-32 checksum\")"},
      {Hdf5Error::invalid_data("unsupported variable integer size: 0"),
       "invalid data: unsupported variable integer size: 0", "InvalidData(\"unsupported variable integer size: 0\")"},
      {Hdf5Error::slice_out_of_bounds(1, 10, 5), "slice out of bounds: dimension 1, index 10, size 5",
       "SliceOutOfBounds { dim: 1, index: 10, size: 5 }"},
      {Hdf5Error::of(Kind::UndefinedAddress), "undefined address (0xFFFFFFFFFFFFFFFF)", "UndefinedAddress"},
      {Hdf5Error::other("abc"), "abc", "Other(\"abc\")"},
      {Hdf5Error::context("/a", Hdf5Error::of(Kind::DatasetNotFound, std::string("x"))), "/a: dataset not found: x",
       "Context { path: \"/a\", source: DatasetNotFound(\"x\") }"},
  };
  // Stops the test before the loop when a kind has no row or a row has no kind. Together with the
  // index check below, this gives every value from 0 up to the count exactly one row.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(Hdf5Error::kKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The display text is added to the failure output, since a bare index would be hard to find in
    // a table this long.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.display;
    EXPECT_EQ(c.error.message(), c.display);
    // The free function must give the same text as the member message(), so both are held against
    // one expected string.
    EXPECT_EQ(fmt_hdf5_error(c.error), c.display);
    EXPECT_EQ(fmt_hdf5_error_debug(c.error), c.debug);
  }
}

// Two contexts around one end-of-data error. Each context puts its path and a colon in front of
// its source's text, so the outermost path is read first.
TEST(Hdf5Error, ContextNestsAndKeepsItsSource) {
  Hdf5Error inner = Hdf5Error::unexpected_eof(16, 8, 3);
  Hdf5Error outer = Hdf5Error::context("/outer", Hdf5Error::context("/inner", inner));
  EXPECT_EQ(outer.message(), "/outer: /inner: unexpected end of data at offset 16 (need 8 bytes, have 3)");
  // These two checks abort the test on failure, because the lines after them dereference the
  // pointers and a null would crash the whole test program.
  ASSERT_NE(outer.source(), nullptr);
  ASSERT_NE(outer.source()->source(), nullptr);
  // Compares the errors by value, so it holds whether or not the chain stores a copy of the inner
  // error.
  EXPECT_EQ(*outer.source()->source(), inner);
  // The innermost error is no context and has a null source(), which is where a caller following
  // the chain stops.
  EXPECT_EQ(outer.source()->source()->source(), nullptr);
  EXPECT_EQ(outer.io_error(), nullptr);
}

TEST(Hdf5Error, IoKeepsTheOperatingSystemError) {
  // ENOENT is 2 on Linux. The texts below spell out that number and the C library's wording for
  // it, so they hold only on a platform that uses both.
  Hdf5Error e = Hdf5Error::io(OsError::from_errno(ENOENT));
  ASSERT_NE(e.io_error(), nullptr);
  EXPECT_EQ(e.io_error()->os_code(), ENOENT);
  EXPECT_EQ(e.message(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
  // The operating system error is not a link in the source() chain; callers reach it through
  // io_error().
  EXPECT_EQ(e.source(), nullptr);
}

TEST(Hdf5Error, PayloadAccessorsAndEquality) {
  // The two checksums differ, so accessors that returned each other's value would be noticed.
  Hdf5Error c = Hdf5Error::checksum_mismatch(1, 2);
  EXPECT_EQ(c.expected_checksum(), 1u);
  EXPECT_EQ(c.actual_checksum(), 2u);
  EXPECT_EQ(Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 4).number(), 4);
  EXPECT_NE(Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 4), Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 5));
  // The same number under another kind is a different error; comparing payloads alone would make
  // these two equal.
  EXPECT_NE(Hdf5Error::of(Kind::UnsupportedSuperblockVersion, 4), Hdf5Error::of(Kind::UnsupportedLinkType, 4));
  // A payload that does not match the variant is a programming error.
  EXPECT_THROW(Hdf5Error::of(Kind::UnexpectedEof), std::logic_error);
  // The opposite case to the line above: InvalidMagic carries no payload and is given a number,
  // while UnexpectedEof carries three numbers and is given none.
  EXPECT_THROW(Hdf5Error::of(Kind::InvalidMagic, std::uint8_t{1}), std::logic_error);
}

TEST(Hdf5Error, DebugEscapesTexts) {
  EXPECT_EQ(Hdf5Error::other("a\"b\\c\n\t\x01").debug(), "Other(\"a\\\"b\\\\c\\n\\t\\u{1}\")");
}

}  // namespace
}  // namespace velmor::hdf5
