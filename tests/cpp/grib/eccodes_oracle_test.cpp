// GRIB2 files written by ecCodes (generated into a temporary folder by
// tests/fixtures/grib/gen_grib_fixtures.py), decoded by us and compared with ecCodes' own
// reading of the same files. Damaged copies of them must give errors, never crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "eccodes_cases.hpp"
#include "grib_builder.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::grib {
namespace {

using testing::Bytes;
using testing::decode_anything;
using testing::expect_same_values;

// Zero-padded fixed widths matter because the result is compared with the generator's text as a
// whole string: midnight on 7 May 2024 must come out as "2024-05-07 00:00:00".
std::string date_text(const DateTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

template <typename T>
double num(const std::optional<T>& v) {
  // An absent value becomes NaN. EXPECT_NEAR holds for no NaN, so a header the parser left out
  // fails against whatever number is wanted, where a default such as 0 could pass unnoticed.
  return v ? static_cast<double>(*v) : std::nan("");
}

// Our reading of each header value the generator reports, as a number or a text.
struct Field {
  // A table entry fills just one of the two and leaves the other empty. An empty std::function
  // tests false, which is how the header check chooses between comparing text and comparing
  // numbers.
  std::function<double(const Grib2Message&)> number;
  std::function<std::string(const Grib2Message&)> text;
};

// The lookup is one-sided: a reported key with no entry here fails the test, while an entry whose
// key a case does not report goes unused for that case. A new header value in the generator
// therefore needs its entry here as well.
const std::map<std::string, Field>& fields() {
  using M = const Grib2Message&;
  // Built on the first call and shared by later ones, so calling fields() for each key rebuilds
  // nothing. Absent texts read as "-", absent numbers go through num().
  static const std::map<std::string, Field> table = {
      {"discipline", {[](M m) { return m.discipline; }, {}}},
      {"reference_time", {{}, [](M m) { return date_text(m.reference_time); }}},
      {"grid.template", {[](M m) { return m.grid.template_number; }, {}}},
      {"grid.num_points", {[](M m) { return m.grid.num_points; }, {}}},
      {"grid.shape_of_earth", {[](M m) { return m.grid.shape_of_earth; }, {}}},
      {"grid.scanning_mode", {[](M m) { return m.grid.scanning_mode; }, {}}},
      {"grid.nx", {[](M m) { return m.grid.nx; }, {}}},
      {"grid.ny", {[](M m) { return m.grid.ny; }, {}}},
      {"grid.lat_first", {[](M m) { return m.grid.lat_first; }, {}}},
      {"grid.lon_first", {[](M m) { return m.grid.lon_first; }, {}}},
      {"grid.lat_last", {[](M m) { return m.grid.lat_last; }, {}}},
      {"grid.lon_last", {[](M m) { return m.grid.lon_last; }, {}}},
      {"grid.dx", {[](M m) { return m.grid.dx; }, {}}},
      {"grid.dy", {[](M m) { return m.grid.dy; }, {}}},
      {"grid.lov", {[](M m) { return m.grid.lov; }, {}}},
      {"grid.lad", {[](M m) { return m.grid.lad; }, {}}},
      {"grid.latin1", {[](M m) { return m.grid.latin1; }, {}}},
      {"grid.latin2", {[](M m) { return m.grid.latin2; }, {}}},
      {"grid.south_pole_lat", {[](M m) { return m.grid.south_pole_lat; }, {}}},
      {"grid.south_pole_lon", {[](M m) { return m.grid.south_pole_lon; }, {}}},
      {"grid.rotation_angle", {[](M m) { return m.grid.rotation_angle; }, {}}},
      {"grid.projection_center_flag", {[](M m) { return m.grid.projection_center_flag; }, {}}},
      {"grid.resolution_flags", {[](M m) { return m.grid.resolution_flags; }, {}}},
      {"grid.gaussian_parallels", {[](M m) { return m.grid.gaussian_parallels; }, {}}},
      {"grid.points_per_row",
       {{},
        [](M m) { return m.grid.points_per_row ? fmt::format("{}", fmt::join(*m.grid.points_per_row, ",")) : "-"; }}},
      {"product.template", {[](M m) { return m.product.template_number; }, {}}},
      {"product.parameter_category", {[](M m) { return m.product.parameter_category; }, {}}},
      {"product.parameter_number", {[](M m) { return m.product.parameter_number; }, {}}},
      {"product.time_unit", {[](M m) { return m.product.time_unit; }, {}}},
      {"product.forecast_time", {[](M m) { return m.product.forecast_time; }, {}}},
      {"product.first_surface_type", {[](M m) { return m.product.first_surface_type; }, {}}},
      {"product.first_surface_value", {[](M m) { return m.product.first_surface_value; }, {}}},
      {"product.ensemble_type", {[](M m) { return num(m.product.ensemble_type); }, {}}},
      {"product.perturbation_number", {[](M m) { return num(m.product.perturbation_number); }, {}}},
      {"product.ensemble_size", {[](M m) { return num(m.product.ensemble_size); }, {}}},
      {"product.probability_type", {[](M m) { return num(m.product.probability_type); }, {}}},
      {"product.lower_limit", {[](M m) { return num(m.product.lower_limit); }, {}}},
      {"product.upper_limit", {[](M m) { return num(m.product.upper_limit); }, {}}},
      {"product.interval_end",
       {{}, [](M m) { return m.product.interval_end ? date_text(*m.product.interval_end) : "-"; }}},
      {"product.statistical_process", {[](M m) { return num(m.product.statistical_process); }, {}}},
      {"product.interval_length", {[](M m) { return num(m.product.interval_length); }, {}}},
      {"data.template", {[](M m) { return m.data_representation.template_number; }, {}}},
      {"data.num_packed_values", {[](M m) { return m.data_representation.num_packed_values; }, {}}},
      {"data.bits_per_value", {[](M m) { return m.data_representation.bits_per_value; }, {}}},
      {"data.binary_scale", {[](M m) { return m.data_representation.binary_scale; }, {}}},
      {"data.decimal_scale", {[](M m) { return m.data_representation.decimal_scale; }, {}}},
      {"data.reference_value", {[](M m) { return m.data_representation.reference_value; }, {}}},
      {"bitmap", {[](M m) { return m.bitmap.has_value() ? 1 : 0; }, {}}},
  };
  return table;
}

struct BasicSet {
  static constexpr const char* name = "basic";
};
using EccodesFiles = testing::EccodesSuite<BasicSet>;

// Header mismatches use EXPECT, so one run lists all that differ in a case. Parse and unpack
// failures use ASSERT, since what follows would dereference a missing result.
TEST_F(EccodesFiles, HeadersAndValuesMatchEccodes) {
  for (const std::string& name : cases_.names) {
    SCOPED_TRACE(name);
    const Bytes bytes = cases_.message(name);
    auto parsed = parse_grib2_messages(bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ASSERT_EQ(parsed->size(), 1u);
    const Grib2Message& m = parsed->front();

    for (const auto& [key, want] : cases_.meta(name)) {
      const auto it = fields().find(key);
      // An ASSERT, because the next line dereferences the iterator.
      ASSERT_NE(it, fields().end()) << "no reader for " << key;
      if (it->second.text) {
        EXPECT_EQ(it->second.text(m), want) << key;
      } else {
        const double w = std::stod(want);
        const double g = it->second.number(m);
        // The tolerance is relative for magnitudes above 1 and absolute below: 250 allows 2.5e-7,
        // 0.5 allows 1e-9.
        EXPECT_NEAR(g, w, 1e-9 * std::max(1.0, std::fabs(w))) << key;
      }
    }

    auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    expect_same_values(*values, cases_.values(name));
  }
}

TEST_F(EccodesFiles, RowsStoredSouthToNorthFlipNorthFirst) {
  for (const std::string name : {"lambert", "lambert_bitmap"}) {
    SCOPED_TRACE(name);
    const auto parsed = parse_grib2_messages(cases_.message(name));
    ASSERT_TRUE(parsed.has_value());
    const Grib2Message& m = parsed->front();
    // Scanning mode bit 0x40 says that rows run south to north. Without it the case would be
    // stored north first and the flip would prove nothing.
    ASSERT_TRUE(m.grid.scanning_mode & 0x40);
    auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value());
    // Works in place, so the unflipped order has to come from the reference values read next.
    flip_grid_rows(*values, m.grid.nx, m.grid.ny);
    const std::vector<double> stored = cases_.values(name);
    for (std::uint32_t j = 0; j < m.grid.ny; ++j) {
      for (std::uint32_t i = 0; i < m.grid.nx; ++i) {
        const double a = (*values)[j * m.grid.nx + i];
        // Row j after the flip is row ny − 1 − j as stored: with ny = 3, row 0 is checked against
        // stored row 2. Columns keep their order.
        const double b = stored[(m.grid.ny - 1 - j) * m.grid.nx + i];
        // NaN equals nothing, itself included, so it needs its own test. Elsewhere equality is
        // exact, as a flip only moves values.
        EXPECT_TRUE(std::isnan(b) ? std::isnan(a) : a == b) << j << "," << i;
      }
    }
  }
}

TEST_F(EccodesFiles, DamagedCopiesGiveErrorsNotCrashes) {
  // A fixed seed repeats the same damage on every run. One generator serves the whole list, so
  // changing the names or the number of rounds also changes the damage done to the names that
  // follow.
  std::mt19937 rng(20240517);
  for (const std::string name : {"simple_bitmap", "ieee64", "run_length", "reduced_gaussian", "lambert_bitmap",
                                 "probability", "accumulation", "spectral_simple", "log_preprocessing_offset"}) {
    SCOPED_TRACE(name);
    const Bytes original = cases_.message(name);
    ASSERT_GT(original.size(), 16u);
    // Every truncation, as cut off (length past the end) and with the length made to fit, so
    // that the cut falls inside a section.
    for (std::size_t n = 0; n < original.size(); ++n) {
      // n stops short of the full size, which would be no truncation; n = 0 gives an empty input.
      Bytes cut(original.begin(), original.begin() + n);
      decode_anything(cut);
      // The total length sits in octets 9 to 16. A shorter cut has no room for it, and put()
      // checks no bounds. A cut at 100 gets the length 100, so the length no longer gives the cut
      // away.
      if (n >= 16) {
        testing::put(cut, 9, n, 8);
        decode_anything(cut);
      }
    }
    // Random damage to one to four octets, weighted towards the section headers.
    for (int round = 0; round < 1500; ++round) {
      Bytes damaged = original;
      // Hits may fall on the same octet or write the value already there, so a round can change
      // fewer octets than it has hits.
      const int hits = 1 + static_cast<int>(rng() % 4);
      for (int h = 0; h < hits; ++h) {
        // Half of the draws stay within the first 200 octets, the others range over the whole
        // message. The min keeps the index in bounds for shorter messages.
        const std::size_t limit = (rng() % 2) ? std::min<std::size_t>(damaged.size(), 200) : damaged.size();
        const std::size_t at = rng() % limit;
        // One write in three, on average, is 0xFF: all bits set is how GRIB marks a missing value,
        // and it pushes counts and lengths towards their maximum.
        damaged[at] = (rng() % 3 == 0) ? 0xFF : static_cast<std::uint8_t>(rng());
      }
      decode_anything(damaged);
    }
  }
}

}  // namespace
}  // namespace velmor::grib
