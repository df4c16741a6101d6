/*
 * Checks the plain-text side of the core ids: slugs and aliases parsed to models and sources,
 * cycle dates and hours validated, and the wording of the errors these steps give. Most tests run
 * a table of inputs through one function and compare the value or the exact message. The last test
 * covers the printing of floats without an exponent.
 */
#include "velmor/core/ids.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace velmor::core;

TEST(ModelIds, ParsesSlugsAndAliasesAfterTrimmingAndLowerCasing) {
  struct Case {
    std::string_view text;
    ModelId want;
  };
  // Trimming covers Unicode spaces as well as ASCII ones: U+3000 and U+00A0 around "rap" are
  // dropped. Lower-casing comes before the lookup, so "Gfs_0.25" is looked up as "gfs_0.25".
  const Case cases[] = {
      {" HRRR\t", ModelId::Hrrr},           {"Gfs_0.25", ModelId::Gfs},
      {"EUROPEAN", ModelId::EcmwfOpenData}, {"wrf", ModelId::WrfGdex},
      {"HrrrAk", ModelId::HrrrAk},          {"\u3000rap\u00a0", ModelId::Rap},
      {"aifs-single-1.1", ModelId::Aifs},   {"fire-weather", ModelId::RrfsFireWx},
  };
  for (const auto& c : cases) {
    auto got = parse_model_id(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_EQ(model_id_slug(ModelId::WrfGdex), "wrf");
  EXPECT_EQ(model_id_name(ModelId::WrfGdex), "WrfGdex");
}

TEST(ModelIds, RejectsWithTrimmedLowerCasedText) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A variant name is not by itself an accepted spelling: "EcmwfOpenData" is refused, while
  // "HrrrAk" above is accepted. The whole text must match, so neither the shortened "hrr" nor
  // "hrrr-" finds a model. Blank input is an error too, quoted as empty text.
  const Case cases[] = {
      {"EcmwfOpenData", "unknown model 'ecmwfopendata'"},
      {"  GFS-X  ", "unknown model 'gfs-x'"},
      {"", "unknown model ''"},
      {" \t ", "unknown model ''"},
      {"hrr", "unknown model 'hrr'"},
      {"hrrr-", "unknown model 'hrrr-'"},
  };
  for (const auto& c : cases) {
    auto got = parse_model_id(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::UnknownModel);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(SourceIds, ParsesAndRejects) {
  EXPECT_EQ(parse_source_id("AIFSv2_Inference").value(), SourceId::AifsInference);
  EXPECT_EQ(parse_source_id("Earth2").value(), SourceId::Earth2Archive);
  EXPECT_EQ(source_id_slug(SourceId::Earth2Archive), "earth2-archive");
  auto bad = parse_source_id("s3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown source 's3'");
  EXPECT_EQ(parse_source_id(" ").error().message(), "unknown source ''");
}

TEST(CycleSpecs, ValidatesDateThenHour) {
  struct Case {
    std::string_view date;
    int hour;
    std::string_view error;
  };
  // An empty error marks a row that must be accepted. Years follow the Gregorian leap rule, so
  // 2000 and year 0 have a 29 February and 1900 does not. "2024+229" has the right length, so it
  // is its plus sign that gets it refused. The last row is wrong in both date and hour, and the
  // date is reported.
  const Case cases[] = {
      {"20240229", 12, ""},
      {"20000229", 0, ""},
      {"00000229", 23, ""},
      {"20230229", 12, "invalid cycle date '20230229', expected YYYYMMDD"},
      {"19000229", 12, "invalid cycle date '19000229', expected YYYYMMDD"},
      {"2024022", 12, "invalid cycle date '2024022', expected YYYYMMDD"},
      {"202402290", 12, "invalid cycle date '202402290', expected YYYYMMDD"},
      {"2024-2-29", 12, "invalid cycle date '2024-2-29', expected YYYYMMDD"},
      {"2024+229", 12, "invalid cycle date '2024+229', expected YYYYMMDD"},
      {"20241301", 12, "invalid cycle date '20241301', expected YYYYMMDD"},
      {"20240431", 12, "invalid cycle date '20240431', expected YYYYMMDD"},
      {"20240101", 24, "invalid cycle hour 24, expected 0..23"},
      {"20230229", 99, "invalid cycle date '20230229', expected YYYYMMDD"},
  };
  for (const auto& c : cases) {
    // The hour is narrowed to eight bits here, so table rows must stay within 0 to 255; a row with
    // 256 would arrive as hour 0 and be accepted.
    auto got = new_cycle_spec(c.date, static_cast<std::uint8_t>(c.hour));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.date;
      EXPECT_EQ(got->date_yyyymmdd, c.date);
      EXPECT_EQ(got->hour_utc, c.hour);
    } else {
      ASSERT_FALSE(got) << c.date;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The validator alone tolerates a plus sign in a part, as an unsigned reader does.
  EXPECT_TRUE(parse_cycle_date("+0240101"));
}

// The message is the sentence for users, while the debug form shows the variant with its members
// or its quoted text. Levels print in the shortest digits that identify the float, so 0.1f appears
// as 0.1 and not as 0.100000001.
TEST(CoreErrors, MessagesAndDebugForms) {
  EXPECT_EQ(CoreError::invalid_grid_shape(0, 3).message(), "invalid grid shape: nx=0, ny=3");
  EXPECT_EQ(CoreError::invalid_grid_shape(0, 3).debug(), "InvalidGridShape { nx: 0, ny: 3 }");
  EXPECT_EQ(CoreError::invalid_field_data_length(6, 5).message(), "invalid field data length: expected 6, got 5");
  EXPECT_EQ(CoreError::invalid_pressure_level(2, 850.0f).message(), "invalid pressure level at index 2: 850");
  EXPECT_EQ(CoreError::invalid_pressure_level(0, 0.1f).message(), "invalid pressure level at index 0: 0.1");
  EXPECT_EQ(CoreError::invalid_pressure_level(1, std::nanf("")).message(), "invalid pressure level at index 1: NaN");
  EXPECT_EQ(CoreError::invalid_hybrid_level(3, 7).message(), "invalid hybrid level at index 3: 7");
  EXPECT_EQ(CoreError::invalid_time_stamp("x").message(), "invalid UTC timestamp 'x', expected YYYY-MM-DDTHH:MM:SSZ");
  EXPECT_EQ(CoreError::invalid_forecast_hour(1000).message(), "invalid forecast hour 1000");
  EXPECT_EQ(CoreError::empty_pressure_levels().message(), "pressure-level volume requires at least one level");
  EXPECT_EQ(CoreError::empty_hybrid_levels().message(), "hybrid-level volume requires at least one level");
  EXPECT_EQ(CoreError::unknown_model("gfs-x").debug(), "UnknownModel(\"gfs-x\")");
}

TEST(FormatF32Plain, ShortestRoundTripDigitsWithoutExponent) {
  // Large values are padded with zeros after their shortest digits instead of showing the exact
  // binary value, as 3e38f does. Negative zero keeps its sign, and NaN and infinity become words.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {850.0f, "850"},
      {1013.25f, "1013.25"},
      {0.1f, "0.1"},
      {-12.5f, "-12.5"},
      {1e-7f, "0.0000001"},
      {1.5e-3f, "0.0015"},
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {3e38f, "300000000000000000000000000000000000000"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    const std::string text = format_f32_plain(c.value);
    EXPECT_EQ(text, c.text);
    // NaN is unequal even to itself, so only finite values are read back. Zero and negative zero
    // compare equal, which leaves the text comparison above to check the sign.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << text;
    }
  }
}
