/*
 * Tests how attribute values are turned into numbers, typed arrays and strings. The first tests
 * build attributes in memory from a datatype, raw bytes and a shape, which gives exact control
 * over padding, width, byte order and missing bytes. The others open HDF5 files, look an attribute
 * up on a dataset or group and compare the decoded value with what h5py or libhdf5 reports.
 * Variable-length strings are stored as references into the file's heap, so reading a list of them
 * needs the open file as well as the attribute.
 */
#include "velmor/hdf5/objects/attribute_api.hpp"

#include <gtest/gtest.h>

#include "../corpus.hpp"
#include "../test_print.hpp"

#include <cstring>
#include <map>

#include "velmor/hdf5/objects/group.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Row;

Datatype string_type(StringSize size, StringPadding padding) { return Datatype{StringType{size, {}, padding}}; }
// The default empty shape makes a scalar, which counts as one element. Raw bytes and shape are not
// matched here, so tests can pass too few or too many bytes.
Attribute attribute(Datatype type, Bytes raw, std::vector<std::uint64_t> shape = {}) {
  return Attribute{"a", std::move(shape), std::move(type), std::move(raw)};
}

TEST(Attributes, FixedStringsByTheirPadding) {
  struct Case {
    Bytes bytes;
    StringPadding padding;
    std::string text;
  };
  // Each padding removes only its own filler: space padding keeps zero bytes, null padding drops
  // trailing zeros but keeps the one inside "a\0b", and null termination cuts at the first zero,
  // whatever follows. The explicit lengths 5 and 3 are needed because a plain literal would end at
  // its first zero.
  const std::vector<Case> cases = {
      {{'a', 'b', 'c', 0, 0}, StringPadding::NullPad, "abc"},
      {{'a', 'b', 'c', ' ', ' '}, StringPadding::SpacePad, "abc"},
      {{'a', 'b', 0, 'c', 'd'}, StringPadding::NullTerminate, "ab"},
      {{'a', 'b', 'c', 0, 0}, StringPadding::SpacePad, std::string("abc\0\0", 5)},
      {{'a', 0, 'b', 0}, StringPadding::NullPad, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_fixed_string(c.bytes, c.padding), c.text);
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The index in the message counts
  // bytes from 0.
  EXPECT_EQ(decode_fixed_string(Bytes{'a', 0xC3}, StringPadding::NullPad).error(),
            Hdf5Error::invalid_data("invalid string data: incomplete utf-8 byte sequence from index 1"));
}

TEST(Attributes, NumbersFromTheFirstElement) {
  const Datatype u2{FixedPointType{2, false, ByteOrder::LittleEndian}};
  const Datatype i2{FixedPointType{2, true, ByteOrder::LittleEndian}};
  // The same two bytes read as 65535 or -1, depending only on the sign flag of the type.
  EXPECT_EQ(attribute_f64(attribute(u2, {0xFF, 0xFF})), 65535.0);
  EXPECT_EQ(attribute_f64(attribute(i2, {0xFF, 0xFF})), -1.0);
  // With several elements the first one is returned and the rest are ignored without an error.
  EXPECT_EQ(attribute_f64(attribute(i2, {5, 0, 0xFF, 0xFF}, {2})), 5.0);
  EXPECT_EQ(attribute_f64(attribute(Datatype{FixedPointType{3, true, {}}}, {1, 2, 3})).error(),
            Hdf5Error::type_mismatch("numeric", "FixedPoint(size=3)"));
  EXPECT_EQ(attribute_f64(attribute(Datatype{FloatingPointType{2, {}}}, {1, 2})).error(),
            Hdf5Error::type_mismatch("f32 or f64", "FloatingPoint(size=2)"));
  // The width is a supported one, so the type check passes and the missing bytes are reported.
  EXPECT_EQ(attribute_f64(attribute(Datatype{FloatingPointType{8, {}}}, {1, 2})).error(),
            Hdf5Error::invalid_data("expected 8 bytes, got 2"));
  // Text that looks like a number is not parsed; the string class alone is reason to refuse it.
  const Datatype text = string_type(StringSize::Fixed(2), StringPadding::NullPad);
  EXPECT_EQ(attribute_f64(attribute(text, {'1', '2'})).error(),
            Hdf5Error::type_mismatch("numeric", fmt_datatype_debug(text)));
}

TEST(Attributes, TypedReadsTakeEveryElementOfTheirOwnClassAndWidth) {
  const Datatype i2be{FixedPointType{2, true, ByteOrder::BigEndian}};
  const Datatype i2{FixedPointType{2, true, ByteOrder::LittleEndian}};
  const Datatype u1{FixedPointType{1, false, ByteOrder::LittleEndian}};
  const Datatype f4{FloatingPointType{4, ByteOrder::LittleEndian}};
  struct Case {
    Attribute attribute;
    std::expected<std::vector<std::uint16_t>, Hdf5Error> as_u16;
  };
  // The length is checked per element, at the requested width, before the type. One u8 byte is
  // therefore "too short" for u16, while two bytes get as far as the type mismatch. With no
  // elements neither check is reached, so even a string type gives an empty list. Big-endian 1, 2
  // reads as 1 x 256 + 2 = 258.
  const std::vector<Case> cases = {
      {attribute(i2be, {1, 2, 3, 4}, {2}), std::vector<std::uint16_t>{258, 772}},
      {attribute(i2, {0xFF, 0xFF}), std::vector<std::uint16_t>{65535}},  // scalar, signed bits as unsigned
      {attribute(i2, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 9, 9, 9}, {2, 3}),
       std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}},  // flat, spare bytes ignored
      {attribute(string_type(StringSize::Fixed(3), StringPadding::NullPad), {}, {0}), std::vector<std::uint16_t>{}},
      {attribute(i2, {1, 0, 2, 0, 3}, {3}),
       std::unexpected(Hdf5Error::invalid_data("attribute data too short: need 6 bytes, have 5"))},
      {attribute(u1, {7}), std::unexpected(Hdf5Error::invalid_data("attribute data too short: need 2 bytes, have 1"))},
      {attribute(u1, {7, 8}), std::unexpected(Hdf5Error::type_mismatch("u16", "FixedPoint(size=1)"))},
      {attribute(f4, {0, 0, 0, 0}), std::unexpected(Hdf5Error::type_mismatch("u16", fmt_datatype_debug(f4)))},
      // A shape that promises far more than the bytes hold fails at the first missing element.
      {attribute(i2, {1, 0}, {1ull << 40}),
       std::unexpected(Hdf5Error::invalid_data("attribute data too short: need 4 bytes, have 2"))},
  };
  for (const Case& c : cases) EXPECT_EQ(read_attribute_typed<std::uint16_t>(c.attribute), c.as_u16);
  EXPECT_EQ(read_attribute_typed<std::int16_t>(attribute(i2, {0xFF, 0xFF})), std::vector<std::int16_t>{-1});
  EXPECT_EQ(read_attribute_typed<float>(attribute(f4, {0, 0, 0x80, 0x3F})), std::vector<float>{1.0f});
  // Eight bytes are given so that the length suffices for a double and the mismatch of the 4-byte
  // type is what gets reported.
  EXPECT_EQ(read_attribute_typed<double>(attribute(f4, {0, 0, 0x80, 0x3F, 0, 0, 0, 0})).error(),
            Hdf5Error::type_mismatch("f64", "FloatingPoint(size=4)"));
  // Width and class must match but signedness need not: the unsigned byte 0x80 reads as -128.
  EXPECT_EQ(read_attribute_typed<std::int8_t>(attribute(u1, {0x80, 1}, {2})), (std::vector<std::int8_t>{-128, 1}));
}

TEST(Attributes, TypedReadsOfAttributesWrittenByH5py) {
  const Dataset ds = *resolve_object_path(testing::corpus_file("links_latest.h5"), "a/b/data");
  EXPECT_EQ(read_attribute_typed<std::int16_t>(*dataset_attribute(ds, "offsets")),
            (std::vector<std::int16_t>{-3, 4, 5}));
  EXPECT_EQ(read_attribute_typed<std::uint16_t>(*dataset_attribute(ds, "count")), std::vector<std::uint16_t>{65535});
  EXPECT_EQ(read_attribute_typed<double>(*dataset_attribute(ds, "scale")), std::vector<double>{0.5});
  // A string attribute is refused as a float whatever its text says.
  EXPECT_EQ(read_attribute_typed<float>(*dataset_attribute(ds, "units")).error().kind(), Hdf5Error::Kind::TypeMismatch);
}

TEST(Attributes, TextsAndListsOfTexts) {
  const Datatype four = string_type(StringSize::Fixed(4), StringPadding::NullPad);
  // Ten bytes are cut into pieces of 4, 4 and 2: a last piece that is too short is kept as a
  // shorter string.
  EXPECT_EQ(attribute_strings(attribute(four, Bytes(10, 'x'), {3})), (std::vector<std::string>{"xxxx", "xxxx", "xx"}));
  // Eight bytes hold two whole strings, and the third that the shape promises is left out, with no
  // empty string in its place.
  EXPECT_EQ(attribute_strings(attribute(four, Bytes(8, 'x'), {3}))->size(), 2u);
  EXPECT_TRUE(attribute_strings(attribute(four, Bytes(8, 'x'), {0}))->empty());
  // The fixed size limits the value to its first 4 bytes, so the "z" after them is not part of it.
  EXPECT_EQ(attribute_string(attribute(four, {'a', 'b', 0, 0, 'z'})), "ab");
  // A variable-size String type keeps clean text as it is, trailing spaces included.
  const Datatype variable = string_type(StringSize::Variable(), StringPadding::SpacePad);
  EXPECT_EQ(attribute_string(attribute(variable, Bytes{'t', 'e', 'x', 't', ' ', 'w', 'i', 't', 'h', ' ', ' ', ' '})),
            "text with   ");
  EXPECT_EQ(attribute_string(attribute(variable, Bytes{'s', 'h', 'o', 'r', 't', ' '})), "short");
  const Datatype vlen{VarLenType{Datatype{FixedPointType{1, false, {}}}}};
  // Without a file the raw bytes of a variable-length value are taken as text up to the first
  // zero. A list of them is refused below, since its bytes may be references.
  EXPECT_EQ(attribute_string(attribute(vlen, Bytes{'h', 'i', 0, 'x'})), "hi");
  EXPECT_EQ(attribute_strings(attribute(vlen, Bytes{})).error().kind(), Hdf5Error::Kind::TypeMismatch);
  EXPECT_EQ(attribute_string(attribute(Datatype{FloatingPointType{4, {}}}, Bytes(4))).error(),
            Hdf5Error::type_mismatch("String", fmt_datatype_debug(Datatype{FloatingPointType{4, {}}})));
}

// Lists of variable-length strings (h5py's attrs["names"] = ["ab", "cde"]) are fetched one by
// one from the global heap; fixed-size lists read as without the file.
TEST(Attributes, ListsOfVariableLengthStringsReadAsH5pyWroteThem) {
  for (const char* name : {"named_types_earliest.h5", "named_types_latest.h5"}) {
    SCOPED_TRACE(name);
    auto file = open_hdf5_path((testing::edge_cases_dir() / name).string());
    ASSERT_TRUE(file.has_value()) << file.error().message();
    const auto ds = resolve_object_path(*file, "values");
    ASSERT_TRUE(ds.has_value()) << ds.error().message();
    const Attribute names = *dataset_attribute(*ds, "names");
    EXPECT_EQ(attribute_strings(names, *file), (std::vector<std::string>{"ab", "cde"}));
    // Empty strings keep their place in the list, so the positions match what was written.
    EXPECT_EQ(attribute_strings(*dataset_attribute(*ds, "with_empty"), *file), (std::vector<std::string>{"", "x", ""}));
    const Datatype four = string_type(StringSize::Fixed(4), StringPadding::NullPad);
    EXPECT_EQ(attribute_strings(attribute(four, Bytes(10, 'x'), {3}), *file),
              (std::vector<std::string>{"xxxx", "xxxx", "xx"}));
    Attribute short_list = names;
    // Two references take 2 x 16 = 32 bytes; with one byte less the list is refused before any
    // string is fetched.
    short_list.raw_data.pop_back();
    Attribute unresolved = names;
    // A reference starts with a 4-byte length, so byte 4 is the first byte of the collection
    // address. Flipping it sends the lookup of element 0 to the wrong place.
    unresolved.raw_data[4] ^= 0xff;  // the first element's collection address
    const std::pair<const Attribute*, std::string> refused[] = {
        {&short_list, "invalid data: 2 variable-length strings need 32 bytes, the attribute holds 31"},
        {&unresolved, "invalid data: variable-length string 0 of 2 cannot be resolved"},
    };
    // One bad element refuses the whole list; the good second string is not returned alone.
    for (const auto& [a, message] : refused) {
      const auto texts = attribute_strings(*a, *file);
      ASSERT_FALSE(texts.has_value());
      EXPECT_EQ(texts.error().message(), message);
    }
  }
}

// Attribute values larger than the fractal heap keeps as managed objects (80 kB, 120 kB and
// 1 MB beside small ones, on a dataset and on a group with dense attributes) are libhdf5's
// huge objects: each is listed and reads as h5py reads it.
TEST(Attributes, HugeDenseAttributesReadAsH5pyReadsThem) {
  auto file = open_hdf5_path((testing::edge_cases_dir() / "huge_attrs.h5").string());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const auto root = root_group(*file);
  ASSERT_TRUE(root.has_value());
  const auto group = child_group(*root, "g");
  ASSERT_TRUE(group.has_value()) << group.error().message();
  const auto dataset = resolve_object_path(*file, "d");
  ASSERT_TRUE(dataset.has_value()) << dataset.error().message();
  const auto rows = testing::edge_case_rows("attr");
  ASSERT_EQ(rows.size(), 30u);
  std::map<std::string, std::size_t> listed = {{"/d", dataset_attributes(*dataset).size()},
                                               {"/g", group_attributes(*group)->size()}};
  // Listing and lookup by name are separate calls, so the counts are checked here and each value
  // is fetched by its name below.
  EXPECT_EQ(listed["/d"], 15u);
  EXPECT_EQ(listed["/g"], 15u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row[2] + " " + row[3]);
    const auto a = row[2] == "/d" ? dataset_attribute(*dataset, row[3]) : group_attribute(*group, row[3]);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const Bytes want = testing::read_bytes_file(testing::edge_cases_dir() / row[5]);
    Bytes got;
    // Copies the typed values back into raw bytes for comparison with the expected file. The
    // assertion leaves the lambda only, so after a failed read got stays empty and the size check
    // below fails too. The files are little-endian, so the bytes match on a little-endian host.
    auto keep = [&](const auto& values) {
      ASSERT_TRUE(values.has_value()) << values.error().message();
      got.resize(values->size() * sizeof((*values)[0]));
      std::memcpy(got.data(), values->data(), got.size());
    };
    if (row[4] == "<f8") {
      keep(read_attribute_typed<double>(*a));
    } else {
      ASSERT_EQ(row[4], "<i4");
      keep(read_attribute_typed<std::int32_t>(*a));
    }
    EXPECT_EQ(got.size(), want.size());
    // Compared inside EXPECT_TRUE so that a mismatch in a value of about 1 MB does not print both
    // buffers.
    EXPECT_TRUE(got == want);
  }
}

TEST(Attributes, ReadAsLibhdf5Reads) {
  std::size_t checked = 0;
  for (const Row& row : testing::corpus_rows("attr")) {
    SCOPED_TRACE(row[1] + " " + row[2] + " " + row[3]);
    const Hdf5File& file = testing::corpus_file(row[1]);
    std::expected<Attribute, Hdf5Error> a;
    // The root is a group and not a dataset, so its attributes are reached through a different
    // call.
    if (row[2] == "/") {
      a = group_attribute(*root_group(file), row[3]);
    } else {
      auto ds = resolve_object_path(file, row[2]);
      ASSERT_TRUE(ds.has_value()) << ds.error().message();
      a = dataset_attribute(*ds, row[3]);
    }
    ASSERT_TRUE(a.has_value()) << a.error().message();
    // An expected empty text leaves the last column out of the row, so a missing column is read as
    // "".
    const std::string want = row.size() > 5 ? row[5] : "";
    if (row[4] == "f64") {
      EXPECT_EQ(attribute_f64(*a), std::stod(want));
    } else if (row[4] == "str") {
      EXPECT_EQ(attribute_string(*a), want);
    } else {
      auto texts = attribute_strings(*a);
      ASSERT_TRUE(texts.has_value()) << texts.error().message();
      std::string joined;
      for (const std::string& t : *texts) joined += (joined.empty() ? "" : "|") + t;
      EXPECT_EQ(joined, want);
    }
    ++checked;
  }
  // A missing or nearly empty table would make the loop pass without testing much; this count
  // prevents that.
  EXPECT_GT(checked, 20u);
  auto ds = *resolve_object_path(testing::corpus_file("links_latest.h5"), "a/b/data");
  // Attribute names are case-sensitive: "units" exists on this dataset, "UNITS" does not. The
  // error carries the name that was asked for.
  EXPECT_EQ(dataset_attribute(ds, "UNITS").error(), Hdf5Error::of(Hdf5Error::Kind::AttributeNotFound, "UNITS"));
  // Several variable-length strings keep their heap references (16 bytes each).
  const Attribute names = *dataset_attribute(ds, "vlen_names");
  EXPECT_EQ(names.shape, std::vector<std::uint64_t>{2});
  EXPECT_EQ(names.raw_data.size(), 32u);
  EXPECT_EQ(attribute_strings(names, ds.file), (std::vector<std::string>{"x", "yz"}));
  // One that cannot be fetched keeps its stored bytes.
  AttributeMessage broken{"b", names.datatype, Dataspace{{}, std::nullopt, DataspaceKind::Scalar, 0}, Bytes(16, 0)};
  // Builds a 16-byte reference: length 3 in bytes 0 to 3, address 16 in bytes 4 to 11, object 1 in
  // bytes 12 to 15. No string can be fetched from there.
  broken.data[0] = 3;
  broken.data[4] = 0x10;
  broken.data[12] = 1;
  // build_attribute reports no error for this; the caller gets the 16 stored bytes back unchanged,
  // along with the scalar's empty shape.
  EXPECT_EQ(build_attribute(broken, ds.file).raw_data, broken.data);
  EXPECT_EQ(build_attribute(broken, ds.file).shape, std::vector<std::uint64_t>{});
}

}  // namespace
}  // namespace velmor::hdf5
