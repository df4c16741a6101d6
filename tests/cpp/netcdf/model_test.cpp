/*
 * Checks the netCDF model without opening a file: the texts and kind numbers of the errors, and
 * the sizes, debug forms, equality and classic codes of the types. Errors are made by the
 * factories of NcError and then asked for their message, debug form, kind and wrapped cause. Types
 * come either straight from a Kind, where it needs no payload, or from factories that attach one,
 * and go to the free functions for size and equality. The expected texts are literals, so a change
 * of wording in the model shows up here.
 */
#include <gtest/gtest.h>

#include "nc_test_support.hpp"
#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {
namespace {

using K = NcType::Kind;

TEST(NcError, EveryVariantDisplaysItsTextAndDebugForm) {
  struct Case {
    NcError error;
    const char* display;
    const char* debug;
  };
  // Order matters: the kind numbers below are matched by position, and the checks after them take
  // entry 0 as the I/O error and entry 10 as the HDF5 one. A new case in the middle shifts all of
  // these.
  const std::vector<Case> cases = {
      {NcError::io(core::OsError::from_errno(ENOENT)), "I/O error: No such file or directory (os error 2)",
       "Io(Os { code: 2, message: \"No such file or directory\" })"},
      {NcError::invalid_magic(), "invalid NetCDF magic bytes", "InvalidMagic"},
      {NcError::unsupported_version(3), "unsupported NetCDF format version 3", "UnsupportedVersion(3)"},
      {NcError::variable_not_found("t"), "variable not found: t", "VariableNotFound(\"t\")"},
      {NcError::dimension_not_found("x"), "dimension not found: x", "DimensionNotFound(\"x\")"},
      {NcError::attribute_not_found("a\"b"), "attribute not found: a\"b", "AttributeNotFound(\"a\\\"b\")"},
      {NcError::group_not_found("/g"), "group not found: /g", "GroupNotFound(\"/g\")"},
      {NcError::type_mismatch("numeric type", "Char"), "type mismatch: expected numeric type, got Char",
       "TypeMismatch { expected: \"numeric type\", actual: \"Char\" }"},
      {NcError::invalid_data("bad\n"), "invalid data: bad\n", "InvalidData(\"bad\\n\")"},
      {NcError::overflow("variable element count"), "invalid data: variable element count exceeds u64 capacity",
       "InvalidData(\"variable element count exceeds u64 capacity\")"},
      {NcError::hdf5(hdf5::Hdf5Error::of(hdf5::Hdf5Error::Kind::GroupNotFound, std::string("/forecast"))),
       "HDF5 error: group not found: /forecast", "Hdf5(GroupNotFound(\"/forecast\"))"},
      {NcError::nc4_not_enabled(), "NetCDF-4 support not enabled (build with NetCDF-4 support)", "Nc4NotEnabled"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].error.message(), cases[i].display) << i;
    EXPECT_EQ(cases[i].error.debug(), cases[i].debug) << i;
  }
  // The variants keep their numbers: Io 0 ... Nc4NotEnabled 10 (overflow is an InvalidData).
  const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10};
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(static_cast<int>(cases[i].error.kind()), kinds[i]) << i;
  // A wrapped cause stays reachable through its accessor, so callers can test the inner kind
  // instead of parsing the text.
  EXPECT_NE(cases[0].error.io_error(), nullptr);
  ASSERT_NE(cases[10].error.hdf5_error(), nullptr);
  EXPECT_EQ(cases[10].error.hdf5_error()->kind(), hdf5::Hdf5Error::Kind::GroupNotFound);
}

TEST(NcType, ElementSizesAndDiagnosticTexts) {
  const NcType opaque = NcType::opaque(16, "blob");
  const NcType array = NcType::array(K::Short, {3, 4});
  const NcType compound =
      NcType::compound(12, {NcCompoundField{"a", 0, K::Int}, NcCompoundField{"b", 4, NcType::vlen(K::Byte)}});
  EXPECT_EQ(nc_element_size(opaque), 16u);
  // The element count times the base size: 3 * 4 shorts of 2 bytes give 24.
  EXPECT_EQ(nc_element_size(array), 24u);
  // With no dimensions the product is the empty one, 1, so the size is that of a single short.
  EXPECT_EQ(nc_element_size(NcType::array(K::Short, {})), 2u);
  EXPECT_EQ(nc_element_size(compound), 12u);  // whatever its fields add up to
  EXPECT_EQ(nc_element_size(NcType::vlen(K::Double)), 8u);
  const std::pair<K, std::uint64_t> atomic[] = {{K::Byte, 1},  {K::Char, 1},   {K::Short, 2},  {K::Int, 4},
                                                {K::Float, 4}, {K::Double, 8}, {K::UByte, 1},  {K::UShort, 2},
                                                {K::UInt, 4},  {K::Int64, 8},  {K::UInt64, 8}, {K::String, 8}};
  // The bare kind converts to an NcType at the call, so the same function serves atomic and
  // composite types.
  for (auto [kind, size] : atomic) EXPECT_EQ(nc_element_size(kind), size);

  EXPECT_EQ(NcType(K::UInt64).debug(), "UInt64");
  EXPECT_EQ(opaque.debug(), "Opaque { size: 16, tag: \"blob\" }");
  EXPECT_EQ(array.debug(), "Array { base: Short, dims: [3, 4] }");
  EXPECT_EQ(compound.debug(),
            "Compound { size: 12, fields: [NcCompoundField { name: \"a\", offset: 0, dtype: Int }, "
            "NcCompoundField { name: \"b\", offset: 4, dtype: VLen { base: Byte } }] }");
  EXPECT_EQ(NcType::compound(0, {}).debug(), "Compound { size: 0, fields: [] }");
}

TEST(NcType, EqualityComparesThePayloadsInOrder) {
  const auto field = [](const char* n, std::uint64_t off) { return NcCompoundField{n, off, K::Int}; };
  EXPECT_TRUE(nc_type_equals(K::Int, K::Int));
  EXPECT_FALSE(nc_type_equals(K::Int, K::UInt));
  EXPECT_TRUE(nc_type_equals(NcType::compound(8, {field("a", 0), field("b", 4)}),
                             NcType::compound(8, {field("a", 0), field("b", 4)})));
  // The same two fields with the same offsets, listed the other way round, make a different type:
  // fields are compared by position, not looked up by name.
  EXPECT_FALSE(nc_type_equals(NcType::compound(8, {field("a", 0), field("b", 4)}),
                              NcType::compound(8, {field("b", 4), field("a", 0)})));
  // Both hold 3 shorts, yet they differ, because the dimension lists are compared and not the
  // element counts.
  EXPECT_FALSE(nc_type_equals(NcType::array(K::Short, {3}), NcType::array(K::Short, {3, 1})));
  EXPECT_FALSE(nc_type_equals(NcType::opaque(4, "x"), NcType::opaque(4, "y")));
  EXPECT_TRUE(nc_type_equals(NcType::vlen(NcType::array(K::Byte, {2})), NcType::vlen(NcType::array(K::Byte, {2}))));
  // A compound needs its size and fields, which a bare kind cannot supply, so the constructor
  // throws rather than make a type without them.
  EXPECT_THROW(NcType{K::Compound}, std::logic_error);
}

TEST(NcType, ClassicCodesMapOneToElevenAndRefuseTheRest) {
  for (std::uint32_t code = 1; code <= 11; ++code) {
    ASSERT_TRUE(NcType::from_classic_code(code));
    // Codes start at 1 and kinds at 0: code 1 must give kind 0 and code 11 kind 10. Reordering the
    // enumerators would therefore break the mapping.
    EXPECT_EQ(static_cast<std::uint32_t>(NcType::from_classic_code(code)->kind()), code - 1);
  }
  EXPECT_FALSE(NcType::from_classic_code(0));
  EXPECT_FALSE(NcType::from_classic_code(12));
}

}  // namespace
}  // namespace velmor::netcdf
