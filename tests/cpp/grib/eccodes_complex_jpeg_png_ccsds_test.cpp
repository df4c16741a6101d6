// Complex packing (with and without spatial differencing), JPEG 2000, PNG and CCSDS messages
// written by ecCodes, decoded by us and compared with ecCodes' decoding of the same files,
// to the last bit. Damaged copies must give errors, never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "eccodes_cases.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::grib {
namespace {

using testing::Bytes;

// Our reading of the data representation values the generator reports.
const std::map<std::string, std::function<double(const Grib2Message&)>>& data_fields() {
  using M = const Grib2Message&;
  static const std::map<std::string, std::function<double(M)>> table = {
      {"data.template", [](M m) { return m.data_representation.template_number; }},
      {"data.num_packed_values", [](M m) { return m.data_representation.num_packed_values; }},
      {"data.bits_per_value", [](M m) { return m.data_representation.bits_per_value; }},
      {"data.binary_scale", [](M m) { return m.data_representation.binary_scale; }},
      {"data.decimal_scale", [](M m) { return m.data_representation.decimal_scale; }},
      {"data.reference_value", [](M m) { return m.data_representation.reference_value; }},
      {"data.num_groups", [](M m) { return m.data_representation.num_groups; }},
      {"data.missing_value_management", [](M m) { return m.data_representation.missing_value_management; }},
      {"data.spatial_order", [](M m) { return m.data_representation.spatial_order; }},
      {"data.spatial_extra_octets", [](M m) { return m.data_representation.spatial_extra_octets; }},
      {"data.ccsds_flags", [](M m) { return m.data_representation.ccsds_flags; }},
      {"data.ccsds_block_size", [](M m) { return m.data_representation.ccsds_block_size; }},
      {"data.ccsds_rsi", [](M m) { return m.data_representation.ccsds_rsi; }},
      {"bitmap", [](M m) { return m.bitmap.has_value() ? 1 : 0; }},
  };
  return table;
}

struct PackingSet {
  static constexpr const char* name = "packings";
};

class EccodesPackings : public testing::EccodesSuite<PackingSet> {
 protected:
  static Grib2Message parsed(const std::string& name) {
    auto messages = parse_grib2_messages(cases_.message(name));
    EXPECT_TRUE(messages.has_value()) << messages.error().message();
    EXPECT_EQ(messages ? messages->size() : 0, 1u);
    return messages && !messages->empty() ? messages->front() : Grib2Message{};
  }
};

TEST_F(EccodesPackings, ValuesMatchEccodesToTheBit) {
  for (const std::string& name : cases_.names) {
    SCOPED_TRACE(name);
    const Grib2Message m = parsed(name);
    for (const auto& [key, want] : cases_.meta(name)) {
      const auto it = data_fields().find(key);
      if (it == data_fields().end()) continue;  // grid and product: the basic set checks them
      EXPECT_EQ(it->second(m), std::stod(want)) << key;
    }
    auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    testing::expect_same_values(*values, cases_.values(name));
  }
}

// The cases meant to reach a path really do: missing values through the packing itself, not a
// bitmap; PNG pixels narrower than an octet; a JP2 file rather than a code stream.
TEST_F(EccodesPackings, CasesReachTheirPaths) {
  for (const std::string name : {"complex_missing", "spatial1_missing", "spatial2_missing", "complex_secondary_missing",
                                 "spatial2_secondary_missing"}) {
    SCOPED_TRACE(name);
    const Grib2Message m = parsed(name);
    EXPECT_FALSE(m.bitmap.has_value());
    EXPECT_NE(m.data_representation.missing_value_management, 0);
    const auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value());
    EXPECT_TRUE(std::any_of(values->begin(), values->end(), [](double v) { return std::isnan(v); }));
  }
  for (const std::string name : {"png_1bit_packed", "png_2bit_packed", "png_4bit_packed"}) {
    const Grib2Message m = parsed(name);
    // IHDR bit depth: signature (8), chunk length and type (8), width and height (8).
    ASSERT_GT(m.data.size(), 24u);
    EXPECT_EQ(m.data[24], m.data_representation.bits_per_value) << name;
  }
  const Grib2Message jp2 = parsed("jpeg_jp2");
  ASSERT_GT(jp2.data.size(), 12u);
  EXPECT_EQ(jp2.data[4], 'j');
  for (const std::string name : {"spatial1_smooth", "spatial2_rough"}) {
    EXPECT_EQ(parsed(name).data_representation.spatial_order, name[7] - '0') << name;
  }
}

// A field holds no more values than its grid has points: told a smaller grid, images and
// groups that hold more fail before anything that large is made; a CCSDS stream stops there.
TEST_F(EccodesPackings, FieldsLargerThanTheGrid) {
  const std::pair<const char*, const char*> cases[] = {
      {"jpeg_16bit", "JPEG2000 image of 60 x 40 samples holds more values than the grid's 100 points"},
      {"jpeg_jp2", "JPEG2000 image of 60 x 40 samples holds more values than the grid's 100 points"},
      {"png_16bit", "PNG image of 64 x 48 pixels holds more values than the grid's 100 points"},
      {"png_2bit_packed", "PNG image of 64 x 48 pixels holds more values than the grid's 100 points"},
      {"complex_rough", "complex packing: the groups hold more values than the grid's 100 points"},
      {"spatial2_smooth", "complex packing: the groups hold more values than the grid's 100 points"},
  };
  for (const auto& [name, message] : cases) {
    Grib2Message m = parsed(name);
    m.grid.nx = m.grid.ny = 10;
    m.grid.num_points = 100;
    m.data_representation.num_packed_values = 0;
    const auto values = unpack_message_values(m);
    ASSERT_FALSE(values.has_value()) << name;
    EXPECT_EQ(values.error().message(), std::string("Unpack error: ") + message);
  }
  Grib2Message m = parsed("ccsds_16bit");
  m.grid.nx = m.grid.ny = 10;
  m.grid.num_points = 100;
  m.data_representation.num_packed_values = 0;
  const auto values = unpack_message_values(m);
  ASSERT_TRUE(values.has_value());
  const auto all = cases_.values("ccsds_16bit");
  testing::expect_same_values(*values, std::span(all).first(100));
}

TEST_F(EccodesPackings, DamagedCopiesGiveErrorsNotCrashes) {
  std::mt19937 rng(20240611);
  for (const std::string name : {"complex_missing", "spatial2_rough", "spatial1_patchy", "spatial2_secondary_missing",
                                 "jpeg_12bit", "jpeg_jp2", "png_16bit", "png_2bit_packed", "png_24bit", "ccsds_12bit",
                                 "ccsds_block8_rsi3", "ccsds_no_preprocessing", "spectral_complex_subset10"}) {
    SCOPED_TRACE(name);
    const Bytes original = cases_.message(name);
    const auto sections = parse_grib2_messages(original);
    ASSERT_TRUE(sections.has_value());
    // Section 5 onwards is what the unpacking reads: damage lands there most of the time.
    const std::size_t data_start = original.size() - sections->front().data.size() - 4;
    for (std::size_t n = 16; n < original.size(); n += (n < data_start ? 1 : 7)) {
      Bytes cut(original.begin(), original.begin() + n);
      testing::put(cut, 9, n, 8);
      testing::decode_anything(cut);
    }
    for (int round = 0; round < 400; ++round) {
      Bytes damaged = original;
      const int hits = 1 + static_cast<int>(rng() % 4);
      for (int h = 0; h < hits; ++h) {
        const std::size_t from = (rng() % 2) ? std::min<std::size_t>(data_start, 60) : data_start;
        const std::size_t at = from + rng() % (damaged.size() - 4 - from);
        damaged[at] = (rng() % 3 == 0) ? 0xFF : static_cast<std::uint8_t>(rng());
      }
      testing::decode_anything(damaged);
    }
  }
}

}  // namespace
}  // namespace velmor::grib
