/*
 * Builds GRIB2 messages section by section and checks what the parser makes of them: record fields
 * for good input, exact error text for bad input. Sections are wrapped by message() and the bytes
 * go through parse_ok or parse_error; the ownership test goes on to unpack values. A record comes
 * out for each section 4, carrying the grid in force and the sections 5 to 7 that follow it.
 * Positions given to the builder count octets from one, while offsets in error texts count from
 * zero.
 */
#include "velmor/grib/grib2/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "grib_builder.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::grib {
namespace {

using namespace velmor::grib::testing;

// The check is non-fatal: a failed parse is reported with its error text and the caller goes on
// with an empty vector, so an ASSERT on the size is what stops a test before it indexes. The error
// text is evaluated only when the check fails, when there is an error to read.
std::vector<Grib2Message> parse_ok(const Bytes& bytes) {
  auto r = parse_grib2_messages(bytes);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : std::vector<Grib2Message>{};
}

// Success returns a marker text that equals no expected message, so the caller's comparison fails
// readably. The kind is checked here, so callers compare text alone.
std::string parse_error(const Bytes& bytes) {
  auto r = parse_grib2_messages(bytes);
  if (r) return "<no error>";
  EXPECT_EQ(r.error().kind(), GribError::Kind::Parse);
  return r.error().message();
}

// Four 8-bit values on a 2 by 2 grid, the first chosen by the caller to tell fields apart. With
// reference value 1 and both scales 0, one_field(5) unpacks to 6, 2, 3, 4.
Bytes one_field(std::uint8_t value_octet = 0x5A) {
  return message({section1(2024, 5, 17, 6), lat_lon_grid(2, 2), product(0, 2, 3), simple_packing(1.0f, 0, 0, 8, 4),
                  no_bitmap(), data({value_octet, 1, 2, 3})});
}

TEST(Grib2Parser, BuffersWithoutMessagesAreEmpty) {
  const Bytes no_magic(64, 'x');
  // Finding no magic is an empty result, not an error. Fifteen octets is one short of the 16 that
  // section 0 takes.
  for (const Bytes& b : {Bytes{}, Bytes(15, 0), no_magic}) EXPECT_TRUE(parse_ok(b).empty());
}

// The trailing "GRI" is a partial magic and must be passed over like the other stray octets, not
// reported as a truncated message.
TEST(Grib2Parser, SkipsOctetsAroundMessagesAndKeepsOrder) {
  const Bytes bytes =
      concat({Bytes{'j', 'u', 'n', 'k'}, one_field(1), Bytes(7, 0xEE), one_field(2), Bytes{'G', 'R', 'I'}});
  const auto records = parse_ok(bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].data[0], 1);
  EXPECT_EQ(records[1].data[0], 2);
  const Grib2Message& m = records[0];
  EXPECT_EQ(m.reference_time, (DateTime{2024, 5, 17, 6, 0, 0}));
  EXPECT_EQ(m.product.parameter_category, 2);
  EXPECT_EQ(m.product.parameter_number, 3);
  EXPECT_EQ(m.grid.nx, 2u);
  EXPECT_EQ(m.grid.num_points, 4u);
  EXPECT_DOUBLE_EQ(m.grid.lat_first, 50.0);
  EXPECT_DOUBLE_EQ(m.grid.lon_last, 11.0);
  EXPECT_DOUBLE_EQ(m.grid.dx, 1.0);
  EXPECT_EQ(m.data_representation.bits_per_value, 8);
  EXPECT_EQ(m.data_representation.num_packed_values, 4u);
  EXPECT_FALSE(m.bitmap.has_value());
}

TEST(Grib2Parser, SectionsBetweenProductsBelongToThePrecedingField) {
  // 3, 4, 5, 6, 7, 4, 5, 6(254), 7: two fields on one grid, the second reusing the bitmap.
  const Bytes bytes =
      message({lat_lon_grid(4, 2), product(0, 0, 0), simple_packing(1.0f, 0, 0, 8), bitmap({0xF0}), data({1, 2, 3, 4}),
               product(0, 1, 1), simple_packing(2.0f, 0, 1, 4), bitmap_indicator(254), data({9})});
  const auto records = parse_ok(bytes);
  ASSERT_EQ(records.size(), 2u);
  // The second product has no section 3 of its own, so it takes the grid already in force.
  EXPECT_EQ(records[0].grid, records[1].grid);
  EXPECT_EQ(records[0].data_representation.reference_value, 1.0f);
  EXPECT_EQ(records[1].data_representation.reference_value, 2.0f);
  EXPECT_EQ(records[1].data_representation.decimal_scale, 1);
  EXPECT_EQ(records[0].data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(records[1].data, (Bytes{9}));
  // Bitmap octets are read from the most significant bit down: 0xF0 gives four present points,
  // then four absent ones, one flag for each point of the 4 by 2 grid.
  const std::vector<bool> expected = {true, true, true, true, false, false, false, false};
  EXPECT_EQ(records[0].bitmap, expected);
  EXPECT_EQ(records[1].bitmap, expected);
  EXPECT_EQ(records[1].product.parameter_category, 1);
  // No section 1: the reference time is 2000-01-01 00:00:00.
  EXPECT_EQ(records[0].reference_time, DateTime{});
}

TEST(Grib2Parser, MessagesOutliveTheBytesTheyWereParsedFrom) {
  // Runs under the sanitizer build too: a view of the caller's bytes would read freed memory.
  std::vector<Grib2Message> from_span, from_shared;
  {
    // The order matters: the span is parsed while bytes still holds the data, and only then are
    // the bytes moved into the shared buffer. Both go out of scope at the end of this block, so
    // whatever the records use later they must own or share.
    Bytes bytes = concat({one_field(5), one_field(6)});
    from_span = parse_ok(bytes);
    const core::StorageBuffer shared(std::move(bytes));
    auto parsed = parse_grib2_messages(shared);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    from_shared = std::move(*parsed);
    ASSERT_EQ(from_shared.size(), 2u);
    // Shared bytes are referenced, not copied.
    EXPECT_GE(from_shared[0].data.begin(), shared.begin());
    // Together with the check on the first record's start, this places the data inside the shared
    // buffer; a copy would lie elsewhere in memory.
    EXPECT_LE(from_shared[1].data.end(), shared.end());
  }
  // A copy of one message keeps the bytes alive on its own.
  const Grib2Message kept = from_shared[1];
  // Drops the other record that shares the buffer, leaving the copy as its last holder when the
  // values are unpacked below.
  from_shared.clear();
  ASSERT_EQ(from_span.size(), 2u);
  // The reference value 1 is added to each sample, so the leading octets 5 and 6 read as 6 and 7.
  for (const auto& [m, first] : {std::pair{from_span[0], 6.0}, {from_span[1], 7.0}, {kept, 7.0}}) {
    const auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    EXPECT_EQ(*values, (std::vector<double>{first, 2, 3, 4}));
  }
}

TEST(Grib2Parser, ProductWithoutItsOwnSectionsGetsEmptyParts) {
  const Bytes bytes = message(
      {lat_lon_grid(2, 2), product(), product(0, 0, 1), simple_packing(1.0f, 0, 0, 8), bitmap({0xC0}), data({1, 2})});
  const auto records = parse_ok(bytes);
  ASSERT_EQ(records.size(), 2u);
  // Sections 5 to 7 come after the second product and belong to it alone. The first product still
  // yields a record, with default packing parameters, no bitmap and no data.
  EXPECT_EQ(records[0].data_representation, DataRepresentation{});
  EXPECT_FALSE(records[0].bitmap.has_value());
  EXPECT_TRUE(records[0].data.empty());
  EXPECT_EQ(records[1].data, (Bytes{1, 2}));
}

TEST(Grib2Parser, BitmapReuseNeverCrossesMessages) {
  const Bytes first = message({lat_lon_grid(2, 2), product(), simple_packing(0, 0, 0, 8), bitmap({0xFF}), data({1})});
  const Bytes second =
      message({lat_lon_grid(2, 2), product(), simple_packing(0, 0, 0, 8), bitmap_indicator(254), data({1})});
  const auto records = parse_ok(concat({first, second}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].bitmap.has_value());
  // Indicator 254 asks for the bitmap defined earlier in the same message. Here there is none, so
  // the field has no bitmap and the parse still succeeds; carrying over the one from the first
  // message would mask the wrong field.
  EXPECT_FALSE(records[1].bitmap.has_value());

  // Indicator 0 with no octets is an empty, present bitmap.
  const auto empty = parse_ok(message({lat_lon_grid(2, 2), product(), bitmap({}), data({1})}));
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_TRUE(empty[0].bitmap.has_value());
  EXPECT_TRUE(empty[0].bitmap->empty());
}

TEST(Grib2Parser, EndMarkerStopsTheWalkAndMissingMarkerEndsAtTotalLength) {
  // A "7777" followed by a broken section: the walk stops before it.
  Bytes early = one_field();
  // The added octets are an end marker and then a header for section 9 with length 1. A section
  // length below 5 is an error, so reading past the marker would fail the parse.
  early.insert(early.end() - 4, {'7', '7', '7', '7', 0, 0, 0, 1, 9});
  // The total length has to grow with the insertion; otherwise the message would end at its old
  // length and the early marker would not be what stops the walk.
  put(early, 9, early.size(), 8);
  EXPECT_EQ(parse_ok(early).size(), 1u);
  // The last argument leaves out the end marker, so the walk has to finish by reaching the total
  // length.
  const Bytes unterminated = message({lat_lon_grid(2, 2), product(), data({7})}, 0, 2, 0, false);
  const auto records = parse_ok(unterminated);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data, (Bytes{7}));
}

TEST(Grib2Parser, EditionOtherThanTwoFailsTheWholeCall) {
  const Bytes edition1 = message({}, 0, 1);
  // The good message in front is not returned: one unsupported edition turns the whole result into
  // an error.
  EXPECT_EQ(parse_error(concat({one_field(), edition1})), "Parse error: Unsupported GRIB edition: 1");
}

TEST(Grib2Parser, DamagedMessageLengths) {
  Bytes zero = one_field();
  // The total length fills octets 9 to 16 of section 0. In the cases below, octets placed in front
  // of the message shift that position by their count.
  put(zero, 9, 0, 8);
  EXPECT_EQ(parse_error(zero), "Parse error: Invalid message length: 0 at offset 0");

  Bytes beyond = concat({Bytes(3, 0), one_field()});
  // Three leading octets move the length field from 9 to 12, and the end is reported from the
  // start of the buffer: 3 + 1000 = 1003.
  put(beyond, 12, 1000, 8);
  EXPECT_EQ(parse_error(beyond),
            fmt::format("Parse error: Message extends beyond file: msg_end=1003, file_len={}", beyond.size()));

  // A length whose end would wrap around is still reported as running past the file.
  Bytes wrap = concat({Bytes(5, 0), one_field()});
  // The message starts at offset 5, so its end is 5 + 18446744073709551615, which is more than 64
  // bits hold. Wrapped, it would be 4 and look as if it lay within the file; the message must show
  // the true sum.
  put(wrap, 14, 0xFFFFFFFFFFFFFFFFull, 8);
  EXPECT_EQ(parse_error(wrap), fmt::format("Parse error: Message extends beyond file: msg_end=18446744073709551620, "
                                           "file_len={}",
                                           wrap.size()));

  // A magic too close to the end to hold section 0.
  Bytes tail = concat({Bytes(20, 0), Bytes{'G', 'R', 'I', 'B', 0, 0, 0, 2}});
  // The magic is at offset 20 and the length field 8 octets further on, at 28, exactly where the
  // buffer ends.
  EXPECT_EQ(parse_error(tail), "Parse error: read_u64: offset 28 out of range (len=28)");
  Bytes tiny = concat({Bytes(16, 0), Bytes{'G', 'R', 'I', 'B'}});
  // With nothing after the magic, the first read to fail is the discipline octet at 16 + 6 = 22,
  // ahead of the edition and the length.
  EXPECT_EQ(parse_error(tiny), "Parse error: read_u8: offset 22 out of range (len=20)");
}

// A message around one section whose length is given by `section`.
Bytes around(const Section& section) { return message({section}); }

TEST(Grib2Parser, EveryMalformedSectionGivesItsMessage) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  Bytes truncated = message({});
  truncated.insert(truncated.end() - 4, {0, 0, 0});  // three octets, then "7777" is not at p
  // The total length becomes 20, which leaves four octets after section 0: three zeros and a '7'.
  // That is neither an end marker nor enough for the five octets of a section header.
  put(truncated, 9, truncated.size() - 3, 8);
  Bytes short_length = message({Section(3, 14)});
  // The first section starts at offset 16, so its length field is at octet 17. A length of 4 could
  // not even cover the section's own header.
  put(short_length, 17, 4, 4);
  Bytes long_length = message({Section(3, 14)});
  put(long_length, 17, 100, 4);
  Section template1_80(3, 80);
  template1_80.u(13, 1, 2);
  // Rotated grids are checked in two steps: the 72 octets shared with template 0, then the pole
  // and angle up to octet 84. At 70 octets the first step fails, so the error names template 0; at
  // 80 it is the second.
  Section template1_70(3, 70);
  template1_70.u(13, 1, 2);
  // Makes a section 3 with nothing but its template number set, at octets 13 and 14, so the length
  // alone decides the outcome. A length of 71 is one octet short of what template 0 reads.
  const auto grid_of = [](std::uint16_t t, std::size_t length) {
    Section s(3, length);
    s.u(13, t, 2);
    return s;
  };
  const auto data_rep = [](std::uint16_t t, std::size_t length) {
    Section s(5, length);
    s.u(10, t, 2);
    return s;
  };
  // Some rows depend on the order of checks. 29 February 2024 is a real date, so hour 24 is
  // reached and reported as a time. Complex packing with 19 octets fails in the simple packing
  // header it shares. Two run-length levels of two octets, starting at octet 18, need 21 octets,
  // so 20 are too few.
  const std::vector<Case> cases = {
      {"truncated header", truncated, "Truncated section header"},
      {"length below 5", short_length, "Invalid section 3 length: 4 at offset 16"},
      {"length past the end", long_length, "Invalid section 3 length: 100 at offset 16"},
      {"section 1", around(Section(1, 18)), "Section 1 too short"},
      {"date", around(section1(2023, 2, 29)), "Invalid date: 2023-2-29"},
      {"month", around(section1(2024, 13, 1)), "Invalid date: 2024-13-1"},
      {"time", around(section1(2024, 2, 29, 24, 0, 0)), "Invalid time: 24:0:0"},
      {"section 3", around(Section(3, 13)), "Section 3 too short"},
      {"template 0", around(grid_of(0, 71)), "Section 3 template 0 too short"},
      {"template 1 at 80", around(template1_80), "Section 3 template 1 (Rotated Lat/Lon) too short"},
      {"template 1 at 70", around(template1_70), "Section 3 template 0 too short"},
      {"template 10", around(grid_of(10, 71)), "Section 3 template 10 (Mercator) too short"},
      {"template 20", around(grid_of(20, 64)), "Section 3 template 20 (Polar Stereographic) too short"},
      {"template 30", around(grid_of(30, 80)), "Section 3 template 30 too short"},
      {"template 40", around(grid_of(40, 71)), "Section 3 template 40 (Gaussian) too short"},
      {"template 90", around(grid_of(90, 71)), "Section 3 template 90 (Space View) too short"},
      {"section 4", around(Section(4, 10)), "Section 4 too short"},
      {"section 5", around(Section(5, 11)), "Section 5 too short"},
      {"simple packing", around(data_rep(0, 19)), "Section 5 simple packing too short"},
      {"complex packing", around(data_rep(2, 46)), "Section 5 complex packing too short"},
      {"complex header", around(data_rep(2, 19)), "Section 5 simple packing too short"},
      {"spatial differencing", around(data_rep(3, 48)), "Section 5 complex+spatial too short"},
      {"CCSDS", around(data_rep(42, 24)), "Section 5 CCSDS packing too short"},
      {"run-length", around(data_rep(200, 16)), "Section 5 run-length packing too short"},
      {"run-length levels", around(Section(data_rep(200, 20)).u(15, 2, 2)), "Section 5 run-length packing too short"},
      {"section 6", around(Section(6, 5)), "Section 6 too short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.bytes), "Parse error: " + c.message) << c.what;
  }
  // Templates without their own layout read the plain header only when it is there.
  EXPECT_EQ(parse_ok(message({product(), data_rep(99, 19)})).size(), 1u);
  EXPECT_EQ(parse_ok(message({grid_of(3, 20), product()})).size(), 1u);
}

TEST(Grib2Parser, GridTemplates) {
  Section rotated = lat_lon_grid(3, 2);
  Section r(3, 84);
  // Copies octets 6 to 72 of the plain grid, leaving out its length and section number. The
  // template number must be written after this, because the copied range includes octets 13 and
  // 14, which still say template 0.
  r.tail(std::span(rotated.bytes()).subspan(5, 67), 6);
  r.u(1, 84, 4).u(13, 1, 2).s(73, -40'000'000, 4).s(77, 10'000'000, 4).f32(81, 12.5f);
  // The grid is copied out of the temporary vector; a reference to it would dangle once the
  // statement ends.
  auto g = parse_ok(message({r, product()}))[0].grid;
  EXPECT_EQ(g.template_number, 1);
  EXPECT_DOUBLE_EQ(g.south_pole_lat, -40.0);
  EXPECT_DOUBLE_EQ(g.south_pole_lon, 10.0);
  EXPECT_DOUBLE_EQ(g.rotation_angle, 12.5);
  EXPECT_EQ(g.nx, 3u);

  // Angles in units of basic angle / subdivisions: 1/1000 degree.
  Section milli = lat_lon_grid(2, 2);
  // The raw -45500 becomes -45500 / 1000 = -45.5 degrees, and the increment 250 becomes 0.25.
  // Without this override angles are in millionths of a degree.
  milli.u(39, 1, 4).u(43, 1000, 4).s(47, -45'500, 4).u(64, 250, 4);
  g = parse_ok(message({milli, product()}))[0].grid;
  EXPECT_DOUBLE_EQ(g.lat_first, -45.5);
  EXPECT_DOUBLE_EQ(g.dx, 0.25);

  // Units differ within this template: latitudes are in millionths of a degree, while the grid
  // length is in millimetres, so 12000000 reads as 12000 metres.
  Section mercator(3, 72);
  mercator.u(13, 10, 2)
      .u(31, 5, 4)
      .u(35, 4, 4)
      .s(39, -10'000'000, 4)
      .s(48, 20'000'000, 4)
      .u(60, 0x40, 1)
      .u(65, 12'000'000, 4);
  g = parse_ok(message({mercator, product()}))[0].grid;
  EXPECT_DOUBLE_EQ(g.lat_first, -10.0);
  EXPECT_DOUBLE_EQ(g.lad, 20.0);
  EXPECT_DOUBLE_EQ(g.dx, 12000.0);
  EXPECT_EQ(g.scanning_mode, 0x40);

  // The apparent diameter stays a plain count of 3622, while the sub-satellite point is in
  // thousandths of a grid length, so 1856000 reads as 1856. The camera distance is in millionths
  // of the Earth's radius from its centre: 6.6107 radii less one gives the height above the
  // surface, scaled by the radius in metres.
  Section space(3, 72);
  space.u(13, 90, 2)
      .u(31, 3712, 4)
      .u(35, 3712, 4)
      .s(43, -75'000'000, 4)
      .u(48, 3622, 4)
      .u(56, 1'856'000, 4)
      .u(64, 0x40, 1)
      .u(69, 6'610'700, 4);
  g = parse_ok(message({space, product()}))[0].grid;
  EXPECT_DOUBLE_EQ(g.sub_satellite_lon, -75.0);
  EXPECT_DOUBLE_EQ(g.dx, 3622.0);
  EXPECT_DOUBLE_EQ(g.xp, 1856.0);
  EXPECT_DOUBLE_EQ(g.camera_altitude_m, (6'610'700 / 1e6 - 1.0) * 6371229.0);

  // Quasi-regular Gaussian: Ni missing sets is_reduced; the row list needs its octets.
  Section reduced(3, 72 + 2 * 3);
  reduced.u(11, 2, 1).u(13, 40, 2).u(31, 0xFFFFFFFF, 4).u(35, 3, 4).u(68, 2, 4);
  reduced.u(73, 4, 2).u(75, 8, 2).u(77, 4, 2);
  g = parse_ok(message({reduced, product()}))[0].grid;
  EXPECT_TRUE(g.is_reduced);
  EXPECT_EQ(g.points_per_row, (std::vector<std::uint32_t>{4, 8, 4}));
  // The latitude step comes from the 2 parallels between pole and equator at octet 68: 90 / 2 =
  // 45.
  EXPECT_DOUBLE_EQ(g.dy, 45.0);
  // Three rows need six octets of list and there is room for two. The grid still parses as
  // reduced, but the row list is absent rather than partly filled.
  Section short_list(3, 72 + 2);
  short_list.u(11, 2, 1).u(13, 40, 2).u(31, 0xFFFFFFFF, 4).u(35, 3, 4);
  g = parse_ok(message({short_list, product()}))[0].grid;
  EXPECT_TRUE(g.is_reduced);
  EXPECT_FALSE(g.points_per_row.has_value());
  // Entries of the width octet 11 names.
  Section wide(3, 72 + 4 * 2);
  // 70000 is above 65535, so it comes back whole only if entries are read as four octets.
  wide.u(11, 4, 1).u(13, 40, 2).u(31, 0xFFFFFFFF, 4).u(35, 2, 4).u(73, 70000, 4).u(77, 5, 4);
  g = parse_ok(message({wide, product()}))[0].grid;
  EXPECT_EQ(g.points_per_row, (std::vector<std::uint32_t>{70000, 5}));
}

TEST(Grib2Parser, ScaledValuesAreSignAndMagnitude) {
  struct Case {
    std::uint8_t scale;
    std::uint32_t value;
    double expected;
  };
  // 0x81 is a scale of −1; 0xFF marks the scale missing, 0xFFFFFFFF the value.
  const Case cases[] = {{2, 50000, 500.0}, {0, 85000, 85000.0}, {0x81, 3, 30.0},
                        {0x83, 2, 2000.0}, {0xFF, 3, 3.0},      {0, 0xFFFFFFFF, 0.0}};
  // A value is divided by ten to the power of its scale: 50000 at scale 2 is 500, and 3 at scale
  // -1 is 30. For a surface, a missing scale counts as 0 and a missing value reads as 0.
  for (const Case& c : cases) {
    Section p = product(0, 0, 0, 34);
    p.u(23, 100, 1).u(24, c.scale, 1).u(25, c.value, 4);
    const auto m = parse_ok(message({p}))[0];
    EXPECT_DOUBLE_EQ(m.product.first_surface_value, c.expected) << int(c.scale) << " " << c.value;
  }

  Section prob = product(5, 1, 8, 47);
  prob.u(35, 2, 1).u(36, 3, 1).u(37, 1, 1);
  // The lower limit is -25 / 10 = -2.5. The upper scale 0x82 is -2, so 7 becomes 700.
  prob.u(38, 1, 1).s(39, -25, 4).u(43, 0x82, 1).u(44, 7, 4);
  auto p = parse_ok(message({prob}))[0].product;
  EXPECT_EQ(p.probability_number, 2);
  EXPECT_EQ(p.probability_count, 3);
  EXPECT_EQ(p.probability_type, 1);
  EXPECT_EQ(p.lower_limit, -2.5);
  EXPECT_EQ(p.upper_limit, 700.0);
  // The lower limit loses its scale and the upper its value; either loss alone makes a limit
  // absent. This differs from the surface value above, which falls back to a number.
  prob.u(38, 255, 1).u(44, 0xFFFFFFFF, 4);
  p = parse_ok(message({prob}))[0].product;
  EXPECT_FALSE(p.lower_limit.has_value());
  EXPECT_FALSE(p.upper_limit.has_value());

  // Section 5 scale factors: E = −3 and D = −2 are 0x8003 and 0x8002.
  const auto d = parse_ok(message({product(), simple_packing(1.5f, -3, -2, 12)}))[0].data_representation;
  EXPECT_EQ(d.binary_scale, -3);
  EXPECT_EQ(d.decimal_scale, -2);
  EXPECT_EQ(d.reference_value, 1.5f);
}

TEST(Grib2Parser, ProductTemplates) {
  // Three ensemble octets, 35 to 37, come before the interval part, so the end time starts at
  // octet 38 here and at 35 in template 8. The same shift accounts for the 3 added to the length.
  Section ens = product(11, 0, 0, 58 + 3);
  ens.u(35, 3, 1).u(36, 12, 1).u(37, 31, 1);
  ens.u(38, 2024, 2).u(40, 3, 1).u(41, 1, 1).u(42, 6, 1).u(50, 1, 1).u(52, 1, 1).u(53, 6, 4);
  auto p = parse_ok(message({ens}))[0].product;
  EXPECT_EQ(p.ensemble_type, 3);
  EXPECT_EQ(p.perturbation_number, 12);
  EXPECT_EQ(p.ensemble_size, 31);
  EXPECT_EQ(p.interval_end, (DateTime{2024, 3, 1, 6, 0, 0}));
  EXPECT_EQ(p.statistical_process, 1);
  EXPECT_EQ(p.interval_time_unit, 1);
  EXPECT_EQ(p.interval_length, 6u);

  // Template 8 of 50 octets: the end of the interval, but not its statistics.
  Section acc = product(8, 1, 8, 50);
  acc.u(35, 2024, 2).u(37, 2, 1).u(38, 29, 1).u(39, 23, 1);
  p = parse_ok(message({acc}))[0].product;
  EXPECT_EQ(p.interval_end, (DateTime{2024, 2, 29, 23, 0, 0}));
  EXPECT_FALSE(p.statistical_process.has_value());
  // An invalid end date stays absent without failing.
  acc.u(38, 30, 1);
  // February has no 30th in 2024 either. An impossible date in section 1 fails the parse, but here
  // it costs just this one optional field.
  EXPECT_FALSE(parse_ok(message({acc}))[0].product.interval_end.has_value());

  Section pct = product(10, 0, 0, 35);
  pct.u(35, 90, 1);
  EXPECT_EQ(parse_ok(message({pct}))[0].product.percentile, 90);
  Section derived = product(2, 0, 0, 36);
  derived.u(35, 0, 1).u(36, 21, 1);
  p = parse_ok(message({derived}))[0].product;
  EXPECT_EQ(p.derived_forecast, 0);
  EXPECT_EQ(p.ensemble_size, 21);

  // A section too short for the common part leaves it zero.
  Section tiny = product(1, 9, 9, 20);
  p = parse_ok(message({tiny}))[0].product;
  EXPECT_EQ(p.template_number, 1);
  // The category octet lies within the 20 octets and was set to 9, yet it reads 0: the common part
  // is read as a whole or not at all.
  EXPECT_EQ(p.parameter_category, 0);
  EXPECT_FALSE(p.ensemble_type.has_value());
}

TEST(Grib2Parser, DataRepresentationTemplates) {
  // IEEE: 12 octets, the precision octet names the width.
  for (auto [precision, bits] : {std::pair{1, 32}, {2, 64}, {3, 128}, {7, 0}}) {
    // Precision 7 has no width, so it gives 0 bits and the parse still succeeds.
    const auto d = parse_ok(message({product(), ieee_packing(precision, 3)}))[0].data_representation;
    EXPECT_EQ(d.template_number, 4);
    EXPECT_EQ(d.bits_per_value, bits);
    EXPECT_EQ(d.num_packed_values, 3u);
  }
  // Neighbouring octets hold different values, so a field read one octet off gives a wrong number.
  // Octets 48 and 49 belong to spatial differencing, beyond the 47 that complex packing needs.
  Section complex(5, 49);
  complex.u(10, 3, 2)
      .f32(12, 4.0f)
      .u(20, 7, 1)
      .u(22, 1, 1)
      .u(32, 1234, 4)
      .u(36, 2, 1)
      .u(37, 3, 1)
      .u(38, 100000, 4)
      .u(42, 5, 1)
      .u(43, 77, 4)
      .u(47, 6, 1)
      .u(48, 2, 1)
      .u(49, 3, 1);
  auto d = parse_ok(message({product(), complex}))[0].data_representation;
  EXPECT_EQ(d.num_groups, 1234u);
  EXPECT_EQ(d.group_width_reference, 2);
  EXPECT_EQ(d.group_width_bits, 3);
  EXPECT_EQ(d.group_length_reference, 100000u);
  EXPECT_EQ(d.group_length_increment, 5);
  EXPECT_EQ(d.last_group_length, 77u);
  EXPECT_EQ(d.group_length_bits, 6);
  EXPECT_EQ(d.spatial_order, 2);
  EXPECT_EQ(d.spatial_extra_octets, 3);
  Section ccsds(5, 25);
  ccsds.u(10, 42, 2).u(20, 16, 1).u(22, 14, 1).u(23, 32, 1).u(24, 128, 2);
  d = parse_ok(message({product(), ccsds}))[0].data_representation;
  EXPECT_EQ(d.ccsds_flags, 14);
  EXPECT_EQ(d.ccsds_block_size, 32);
  EXPECT_EQ(d.ccsds_rsi, 128);
  Section spectral(5, 24);
  // The float follows the bit width directly, from octet 21, and fills the section to its last
  // octet.
  spectral.u(10, 50, 2).u(20, 16, 1).f32(21, -1.25f);
  EXPECT_EQ(parse_ok(message({product(), spectral}))[0].data_representation.spectral_real_part_00, -1.25f);
  Section run_length(5, 17 + 4);
  // The decimal scale is a single octet here, with the sign in its top bit: 0x82 is -2. The levels
  // are kept as stored, 150 and 275, without the scale applied.
  run_length.u(10, 200, 2).u(12, 8, 1).u(13, 3, 2).u(15, 2, 2).u(17, 0x82, 1).u(18, 150, 2).u(20, 275, 2);
  d = parse_ok(message({product(), run_length}))[0].data_representation;
  EXPECT_EQ(d.bits_per_value, 8);
  EXPECT_EQ(d.run_length_max_value, 3);
  EXPECT_EQ(d.decimal_scale, -2);
  EXPECT_EQ(d.run_length_levels, (std::vector<std::uint16_t>{150, 275}));
}

TEST(Grib2Parser, OctetReaders) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Readers take offsets counted from zero, so offset 1 starts at the octet 0x02. Octets are
  // joined with the most significant first.
  EXPECT_EQ(read_u16(b, 1).value(), 0x0203);
  EXPECT_EQ(read_u32(b, 4).value(), 0x05060708u);
  EXPECT_EQ(read_u64(b, 0).value(), 0x0102030405060708ull);
  EXPECT_EQ(read_u8(b, 8).error().message(), "Parse error: read_u8: offset 8 out of range (len=8)");
  // Four octets from offset 5 would end at 9, one past the buffer, even though the offset itself
  // is inside.
  EXPECT_EQ(read_u32(b, 5).error().message(), "Parse error: read_u32: offset 5 out of range (len=8)");
  // Adding the width 2 to this offset wraps around to 1, which would pass a plain comparison with
  // the length 8. The bounds check has to hold without that sum.
  EXPECT_EQ(read_u16(b, SIZE_MAX).error().message(),
            fmt::format("Parse error: read_u16: offset {} out of range (len=8)", SIZE_MAX));
  // The top bit is a sign and the rest a magnitude, so 0x8002 is -2; as two's complement it would
  // be -32766. A sign bit with magnitude zero is plain 0, not the smallest integer.
  EXPECT_EQ(sign_magnitude16(0x8002), -2);
  EXPECT_EQ(sign_magnitude32(0x80000000u), 0);
  EXPECT_EQ(sign_magnitude32(0x7FFFFFFFu), 2147483647);
}

TEST(GribError, MessagesAndDebugForms) {
  const GribError u = GribError::unsupported_template(7, "data representation");
  EXPECT_EQ(u.message(), "Unsupported data representation template: 7");
  EXPECT_EQ(u.debug(), "UnsupportedTemplate { template: 7, detail: \"data representation\" }");
  EXPECT_EQ(u.template_number(), 7);
  EXPECT_EQ(GribError::unpack("x").message(), "Unpack error: x");
  // The debug form quotes its text and escapes inner quotes, whereas message() gives the text as
  // it is behind a prefix.
  EXPECT_EQ(GribError::parse("say \"hi\"").debug(), "Parse(\"say \\\"hi\\\"\")");
  const GribError io = GribError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind(), GribError::Kind::Io);
  // The words after the prefix are the system's description of the error code, as POSIX platforms
  // give it.
  EXPECT_EQ(io.message(), "I/O error: No such file or directory");
}

}  // namespace
}  // namespace velmor::grib
