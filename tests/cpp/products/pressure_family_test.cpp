// The pressure family against GRIB2 files that ecCodes writes at test time
// (tests/fixtures/products/gen_family_fixtures.py): common levels, the height and moisture
// fallbacks, optional volumes whole or absent, crops, the requested hour of a file of several,
// one grid per family, the cache in front, and the shape check before a surface meets it.
#include "velmor/products/gridded/pressure_family.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "family_files.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Doubles = std::vector<double>;
using Bytes = std::vector<std::uint8_t>;

// Expected numbers are taken from ecCodes' reading of the same file, so the tests need no copied
// constants. A lookup finds the message with our own parser and then asks the peer for the message
// of that index.
class PressureFamily : public FamilyFiles {
 protected:
  // The environment belongs to the whole process. A value left set would switch the optional
  // volumes off in later tests that run in the same process, even when the test that set it ended
  // early on an ASSERT.
  void TearDown() override { ::unsetenv("VELMOR_PRESSURE_OPTIONAL_FIELDS"); }

  // ecCodes' values of the file's isobaric message of (category, number) at `hpa`.
  static Doubles values(const std::string& name, std::uint8_t category, std::uint8_t number, double hpa) {
    const auto messages = *grib::parse_grib2_messages(bytes(name));
    for (std::size_t m = 0; m < messages.size(); ++m) {
      const grib::ProductDefinition& p = messages[m].product;
      // Type 100 is an isobaric surface, whose value GRIB2 gives in Pa, hence the factor: 850 hPa
      // is looked up as 85000.
      if (p.parameter_category == category && p.parameter_number == number && p.first_surface_type == 100 &&
          p.first_surface_value == hpa * 100) {
        // The first match wins. The index m carries over to the peer, so both readers must count
        // the messages of a file alike.
        return peer(name, m).values;
      }
    }
    // This marks the test failed without stopping it. The empty result then fails the size check
    // in expect_values.
    ADD_FAILURE() << "no message " << int(category) << "/" << int(number) << " at " << hpa;
    return {};
  }
  // The same at each level in turn, transformed point by point.
  template <class F>
  static Doubles stacked(const std::string& name, std::uint8_t category, std::uint8_t number,
                         std::initializer_list<double> levels, F f) {
    // Levels follow one another in the order given, as in the decoded volumes. With 6x4 points and
    // levels {1000, 850}, values 0 to 23 belong to 1000 hPa and 24 to 47 to 850 hPa.
    Doubles out;
    for (const double hpa : levels) {
      for (const double v : values(name, category, number, hpa)) out.push_back(f(v, hpa));
    }
    return out;
  }
  static PayloadEntry entry(std::uint16_t hour = 0) { return FamilyFiles::entry(hour, "pressure"); }
};

// The tolerance is relative for magnitudes above 1 and a flat 1e-12 below: 2.5e-10 for a value of
// 250, but 1e-12 for a humidity of 0.01. Unequal sizes return before the loop, so it cannot index
// past the shorter vector.
void expect_values(const Doubles& got, const Doubles& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-12 * std::max(1.0, std::abs(want[k]))) << k;
}

TEST_F(PressureFamily, LevelsCommonToTheRequiredFieldsWithTheirFallbacks) {
  auto decoded = load_pressure_family(entry(), bytes("pressure"), false);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_FALSE(decoded->from_payload_cache);
  // The pair is points along a row first, then rows.
  EXPECT_EQ(decoded->decode_shape, (std::pair<std::uint64_t, std::uint64_t>{6, 4}));
  const PressureFields& f = decoded->fields;
  // 500 hPa has no humidity: dropped. Highest pressure first, whatever the file order.
  EXPECT_EQ(f.pressure_levels_hpa, (Doubles{1000, 850}));
  const auto levels = {1000.0, 850.0};
  const auto same = [](double v, double) { return v; };
  expect_values(f.temperature_c_3d, stacked("pressure", 0, 0, levels, [](double t, double) { return t - 273.15; }));
  // Geopotential only: divided by g.
  expect_values(f.gh_m_3d, stacked("pressure", 3, 4, levels, [](double g, double) { return g * 0.10197162129779283; }));
  expect_values(f.u_ms_3d, stacked("pressure", 2, 2, levels, same));
  expect_values(f.v_ms_3d, stacked("pressure", 2, 3, levels, same));
  // Relative humidity with the temperature of its level.
  Doubles q;
  for (const double hpa : levels) {
    const Doubles rh = values("pressure", 1, 1, hpa), t = values("pressure", 0, 0, hpa);
    for (std::size_t k = 0; k < rh.size(); ++k) {
      const double tc = t[k] - 273.15;
      // Vapour pressure comes out in hPa, which is why the next step can subtract it from the
      // level in hPa. At 50 % and 20 C it is 11.68, and at 1000 hPa the mixing ratio is 0.622 *
      // 11.68 / 988.32, about 0.00735 kg/kg.
      const double e = rh[k] / 100 * 6.112 * std::exp(17.67 * tc / (tc + 243.5));
      q.push_back(0.622 * e / (hpa - e));
    }
  }
  expect_values(f.qvapor_kgkg_3d, q);
  // Optional volumes: complete ones kept (cloud ice under its second identification), one
  // lacking a level absent, the others not in the file.
  ASSERT_TRUE(f.omega_pa_s_3d && f.cloud_ice_kgkg_3d);
  expect_values(*f.omega_pa_s_3d, stacked("pressure", 2, 8, levels, same));
  expect_values(*f.cloud_ice_kgkg_3d, stacked("pressure", 1, 23, levels, same));
  EXPECT_FALSE(f.cloud_liquid_kgkg_3d);
  EXPECT_FALSE(f.absolute_vorticity_s_3d || f.rain_kgkg_3d || f.snow_kgkg_3d || f.graupel_kgkg_3d);
  EXPECT_FALSE(f.pressure_3d_pa);

  ::setenv("VELMOR_PRESSURE_OPTIONAL_FIELDS", " Off ", 1);
  // The setting is read again on each load, and spaces and case do not matter. It takes away the
  // optional volumes found a moment ago and leaves the required ones as they were.
  auto plain = load_pressure_family(entry(), bytes("pressure"), false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->fields.omega_pa_s_3d || plain->fields.cloud_ice_kgkg_3d);
  EXPECT_EQ(plain->fields.temperature_c_3d, f.temperature_c_3d);
}

TEST_F(PressureFamily, ACropIsEveryLevelCutToTheWindow) {
  // Columns 1 to 4 and rows 0 and 1: the ends are exclusive, so the result is 4x2.
  const CropWindow window{1, 5, 0, 2};
  auto whole = load_pressure_family(entry(), bytes("pressure"), false);
  auto cut = load_cropped_pressure_bundle(entry(), bytes("pressure"), false, window);
  // The message is built when the assertion fails, and it has to come from the load that failed:
  // if the cut succeeded, the error is in the whole.
  ASSERT_TRUE(whole && cut) << (cut ? whole.error() : cut.error()).message();
  EXPECT_EQ(cut->decode_shape, (std::pair<std::uint64_t, std::uint64_t>{4, 2}));
  for (auto member : {&PressureFields::temperature_c_3d, &PressureFields::qvapor_kgkg_3d, &PressureFields::u_ms_3d,
                      &PressureFields::v_ms_3d, &PressureFields::gh_m_3d}) {
    // The reference is the whole volume, 6 by 4 points on 2 levels, cut after decoding. Exact
    // equality means that cropping while decoding may not change a single bit.
    EXPECT_EQ(cut->fields.*member, *crop_volume_3d(whole->fields.*member, 6, 4, 2, window));
  }
  EXPECT_EQ(*cut->fields.omega_pa_s_3d, *crop_volume_3d(*whole->fields.omega_pa_s_3d, 6, 4, 2, window));
  // The same crop without a payload entry; the last argument is the hour, which the entry supplied
  // above.
  auto assembled = assemble_cropped_pressure_family(bytes("pressure"), window, 0);
  ASSERT_TRUE(assembled);
  EXPECT_EQ(assembled->fields, cut->fields);
  EXPECT_EQ(assembled->width, 4u);
  EXPECT_EQ(assembled->height, 2u);
}

TEST_F(PressureFamily, AFileOfSeveralHoursYieldsTheRequestedHour) {
  for (const std::uint16_t hour : {3, 6}) {
    SCOPED_TRACE(hour);
    auto decoded = load_pressure_family(entry(hour), bytes("hours"), false);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->fields.pressure_levels_hpa, (Doubles{850, 500}));
    // 250 K + hour + hPa / 100 at the first point of each level.
    EXPECT_NEAR(decoded->fields.temperature_c_3d[0], 250.0 + hour + 8.5 - 273.15, 1e-3);
    // Index 24 is the first point of the second level, after the 6x4 points at 850 hPa. For hour 3
    // that is 250 + 3 + 5 - 273.15 = -15.15 C.
    EXPECT_NEAR(decoded->fields.temperature_c_3d[24], 250.0 + hour + 5.0 - 273.15, 1e-3);
  }
}

TEST_F(PressureFamily, FailuresEndTheLoad) {
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no isobaric message", "surface", "pressure family had no isobaric GRIB messages"},
      {"two grids of one shape", "pressure_mixed_grids", "pressure family contained inconsistent grid shapes"},
      {"rows that are not nx points", "reduced", "decoded pressure field had unexpected grid size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload cache is on here, so the check on the path below means something: a failed load
    // must leave no payload for a later load to pick up.
    auto decoded = load_pressure_family(entry(), bytes(c.file), true);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.message);
    EXPECT_FALSE(fs::exists(entry().path));
  }
  // A window of a single point still fails on the malformed rows, with the crop's own wording.
  auto cut = load_cropped_pressure_bundle(entry(), bytes("reduced"), true, CropWindow{0, 1, 0, 1});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "decoded cropped pressure field had unexpected grid size");
}

TEST_F(PressureFamily, TheDecodedPayloadIsStoredAndAnswersTheNextLoad) {
  const PayloadEntry e = entry();
  auto first = load_pressure_family(e, bytes("pressure"), true);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(fs::exists(e.path));
  // There are no bytes to decode, so this load can succeed only from the stored payload.
  auto second = load_pressure_family(e, std::span<const std::uint8_t>(), true);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->from_payload_cache);
  // A cached answer carries no decode shape. The check below then has to rely on volume sizes
  // alone, 6 * 4 * 2 = 48 values.
  EXPECT_FALSE(second->decode_shape);
  EXPECT_EQ(second->fields, first->fields);
  EXPECT_TRUE(check_pressure_decode_shape(second->fields, second->decode_shape, 6, 4));
}

TEST(PressureDecodeShape, EveryVolumeMustCoverTheSurfaceGrid) {
  PressureFields f;
  // Parentheses matter: this is ten levels of 500, where braces would make two levels, 10 and 500.
  // Ten levels on a 3x2 grid need the 60 values set below.
  f.pressure_levels_hpa = Doubles(10, 500);
  for (auto member : {&PressureFields::temperature_c_3d, &PressureFields::qvapor_kgkg_3d, &PressureFields::u_ms_3d,
                      &PressureFields::v_ms_3d, &PressureFields::gh_m_3d}) {
    f.*member = Doubles(60);
  }
  using Shape = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_TRUE(check_pressure_decode_shape(f, Shape({3, 2}), 3, 2));
  EXPECT_TRUE(check_pressure_decode_shape(f, std::nullopt, 3, 2));
  struct Case {
    const char* name;
    std::function<void(PressureFields&)> change;
    Shape shape;
    std::string message;
  };
  // A 2x3 decode holds as many points as the 3x2 surface, so the volume sizes cannot tell them
  // apart and only the recorded shape reveals it. The other two cases pass no shape and drop one
  // value of 60.
  const std::vector<Case> cases = {
      {"another decode shape", [](PressureFields&) {}, Shape({2, 3}),
       "pressure decode shape 2x3 did not match surface shape 3x2"},
      {"a short volume", [](PressureFields& p) { p.gh_m_3d.pop_back(); }, std::nullopt,
       "pressure decode fields did not match the surface grid shape"},
      {"a short optional volume", [](PressureFields& p) { p.rain_kgkg_3d = Doubles(59); }, std::nullopt,
       "pressure decode optional field rain_kgkg_3d did not match the surface grid shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so a failure cannot come from an earlier case.
    PressureFields changed = f;
    c.change(changed);
    auto checked = check_pressure_decode_shape(changed, c.shape, 3, 2);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.message);
  }
  f.pressure_3d_pa = Doubles(1);  // not examined
  EXPECT_TRUE(check_pressure_decode_shape(f, std::nullopt, 3, 2));
}

}  // namespace
}  // namespace velmor::products
