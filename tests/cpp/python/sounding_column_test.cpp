// The sounding column reader (its own "Invalid sounding column: " errors) and the result text.
#include "velmor/python/sounding_column.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../python_dumps.hpp"

namespace velmor::python {
namespace {

// Members without the outer braces, so that more can be appended before the closing one. The text
// is 121 characters long, and the columns expected in Refusals count on it: with the opening
// brace, a comma and "omega_pa_s": added, a null ends at column 140. A change here moves those
// columns.
constexpr std::string_view kSix = R"("pressure_hpa":[1000,850.5],"height_m_msl":[0,1500],"temperature_c":[20,10],)"
                                  R"("dewpoint_c":[10,5],"u_ms":[1,2],"v_ms":[3,4])";

// Extra goes straight after the last member, so it has to bring its own leading comma. Left empty,
// it gives an object of the six required lists alone.
std::string object(std::string_view extra = "") { return "{" + std::string(kSix) + std::string(extra) + "}"; }

// For texts that should read. A refusal is recorded with the text and its message, and an empty
// column is returned so that the caller's own comparisons still run.
SoundingColumn column(const std::string& text) {
  auto r = parse_sounding_column(text);
  EXPECT_TRUE(r) << text << ": " << r.error().message;
  return r ? *r : SoundingColumn{};
}

TEST(SoundingColumn, ObjectAndArrayForms) {
  // The two trailing empty braces are omega_pa_s and metadata, which every text compared with this
  // value leaves out.
  const SoundingColumn six{{1000, 850.5}, {0, 1500}, {20, 10}, {10, 5}, {1, 2}, {3, 4}, {}, {}};
  EXPECT_EQ(column(object()), six);
  // Unknown keys are passed over and names are matched by case: "Metadata" taken for metadata
  // would be refused, since null is no metadata (see Refusals).
  EXPECT_EQ(column(object(R"(,"source":"hrrr","Metadata":null)")), six);
  // The array form goes by position, and omega and metadata may be missing from its end.
  EXPECT_EQ(column("[[1000,850.5],[0,1500],[20,10],[10,5],[1,2],[3,4]]"), six);
  SoundingColumn full = six;
  full.omega_pa_s = {-0.5, 0};
  full.metadata = {"KOUN", "2024-05-01T00:00Z", 35.2, -97.4, 357.0};
  // Metadata is itself read from an array here and from an object in the next check. The integer
  // 357 reads as the double 357.0.
  EXPECT_EQ(column(object(R"(,"omega_pa_s":[-0.5,0],"metadata":["KOUN","2024-05-01T00:00Z",35.2,-97.4,357])")), full);
  EXPECT_EQ(column(R"([[1000,850.5],[0,1500],[20,10],[10,5],[1,2],[3,4],[-0.5,0],)"
                   R"({"station_id":"KOUN","valid_time":"2024-05-01T00:00Z","latitude_deg":35.2,)"
                   R"("longitude_deg":-97.4,"elevation_m":357}])"),
            full);
  // Metadata known only in part: what is left out or null is absent.
  for (const std::string_view meta : {R"({})", R"({"valid_time":"t"})", R"({"station_id":null,"valid_time":"t"})",
                                      R"({"valid_time":"t","latitude_deg":null})", R"(["",null])"}) {
    // Everything but valid_time stays at its default, so a null station_id and an empty one
    // compare equal. The two-element array shows that metadata, too, may stop early.
    SoundingColumn want = six;
    want.metadata.valid_time = meta.find("\"t\"") == std::string_view::npos ? "" : "t";
    EXPECT_EQ(column(object(R"(,"metadata":)" + std::string(meta))), want) << meta;
  }
  // Lengths and order are the analysis's to check.
  EXPECT_EQ(column(R"({"pressure_hpa":[1],"height_m_msl":[],"temperature_c":[],"dewpoint_c":[],"u_ms":[],"v_ms":[]})")
                .pressure_hpa,
            std::vector<double>{1});
}

TEST(SoundingColumn, Refusals) {
  struct Case {
    std::string text;
    std::string message;  // after "Invalid sounding column: "
  };
  // Positions are part of the contract. NaN fails at its first letter as "expected value", but the
  // minus of -Infinity already starts a number, so the failure is "invalid number" one column
  // later, at the I. The array length error speaks of 8 elements although six are enough; five
  // lists are one too few.
  const Case cases[] = {
      {"[[1000],[0],[20],[10],[1]]",
       "invalid length 5, expected struct SoundingColumn with 8 elements at line 1 column 26"},
      {"[]", "invalid length 0, expected struct SoundingColumn with 8 elements at line 1 column 2"},
      {"[[1],[0],[2],[1],[1],[2],[],[\"K\",\"t\",1,2,3],5]", "trailing characters at line 1 column 45"},
      {R"({"pressure_hpa":[1000],"height_m_msl":[0],"temperature_c":[20],"dewpoint_c":[10]})",
       "missing field `u_ms` at line 1 column 81"},
      {"{}", "missing field `pressure_hpa` at line 1 column 2"},
      {object(R"(,"omega_pa_s":null)"), "invalid type: null, expected a sequence at line 1 column 140 (`omega_pa_s`)"},
      {object(R"(,"metadata":null)"),
       "invalid type: null, expected struct SoundingMetadata at line 1 column 138 (`metadata`)"},
      {object(R"(,"metadata":{"station_id":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 149 (`metadata`)"},
      {object(R"(,"pressure_hpa":[1])"), "duplicate field `pressure_hpa` at line 1 column 137"},
      {R"({"pressure_hpa":[1,null]})", "invalid type: null, expected f64 at line 1 column 23 (`pressure_hpa` index 1)"},
      {R"({"pressure_hpa":[NaN]})", "expected value at line 1 column 18 (`pressure_hpa` index 0)"},
      {R"({"pressure_hpa":[Infinity]})", "expected value at line 1 column 18 (`pressure_hpa` index 0)"},
      // The key and index of a bad value, in either form and across lines; a key's text with
      // brackets, commas or quotes in it misleads nothing.
      {"{\"pressure_hpa\":[1000,\n 900,\n NaN]}", "expected value at line 3 column 2 (`pressure_hpa` index 2)"},
      {R"({"x[,\"":[1,[2]],"temperature_c":[1,2,3,4,-Infinity]})",
       "invalid number at line 1 column 44 (`temperature_c` index 4)"},
      {"[[1000,900],[0,1000],[20,10],[10,NaN]]", "expected value at line 1 column 34 (`dewpoint_c` index 1)"},
      {R"({"pressure_hpa":null})", "invalid type: null, expected a sequence at line 1 column 20 (`pressure_hpa`)"},
      {R"({"pressure_hpa":"1000"})",
       "invalid type: string \"1000\", expected a sequence at line 1 column 22 (`pressure_hpa`)"},
      {"null", "invalid type: null, expected struct SoundingColumn at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = parse_sounding_column(c.text);
    // Stops the test when a text is read after all, because the next checks use the error.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, HandlerError::Kind::Value);
    EXPECT_EQ(r.error().message, "Invalid sounding column: " + c.message) << c.text;
  }
}

// Three steps in a fixed order: the raw text is rewritten, then parsed, then the infinities are
// restored in the column. Parsing first would fail, as the reader refuses NaN and Infinity.
TEST(SoundingColumn, NonFiniteFromPythonIsMissing) {
  // What json.dumps writes for float('nan') and the infinities; texts keep theirs.
  std::string text = R"({"metadata":{"station_id":"NaN \"Infinity\"","valid_time":"","latitude_deg":NaN},)"
                     R"("pressure_hpa":[1000,NaN],"height_m_msl":[0,-Infinity],"temperature_c":[Infinity,1],)"
                     R"("dewpoint_c":[1,1],"u_ms":[1,1],"v_ms":[1,1]})";
  // Rewrites text in place and returns one record for each infinity in a level list. Here that is
  // two: height index 1 and temperature index 0. The NaN in pressure leaves no record, nor does
  // the quoted station name.
  const std::vector<LevelInfinity> infinities = nonfinite_to_missing(text);
  SoundingColumn c = column(text);
  EXPECT_EQ(c.pressure_hpa, (std::vector<double>{1000, -9999}));
  EXPECT_EQ(c.height_m_msl, (std::vector<double>{0, -9999}));
  EXPECT_EQ(c.temperature_c, (std::vector<double>{-9999, 1}));
  // The infinities of the level lists come back, for the analysis to name; NaN stays missing.
  ASSERT_EQ(infinities.size(), 2u);
  // Until this call a former NaN and a former infinity are both -9999 in the column; the records
  // alone tell them apart.
  put_back_infinities(c, infinities);
  EXPECT_EQ(c.pressure_hpa, (std::vector<double>{1000, -9999}));
  EXPECT_EQ(c.height_m_msl, (std::vector<double>{0, -std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(c.temperature_c, (std::vector<double>{std::numeric_limits<double>::infinity(), 1}));
  // The scan has to follow escaped quotes to know that it is still inside a string.
  EXPECT_EQ(c.metadata.station_id, "NaN \"Infinity\"");
  EXPECT_FALSE(c.metadata.latitude_deg.has_value());  // absent, not a place at -9999
  // In the array form the place decides: a NaN in the first list becomes -9999, while the Infinity
  // in the metadata becomes null and is not recorded.
  std::string array = "[[1000,NaN],[0,1],[1,1],[1,1],[1,1],[1,1],[],[\"K\",\"t\",Infinity,1,2]]";
  EXPECT_TRUE(nonfinite_to_missing(array).empty());
  EXPECT_EQ(array, "[[1000,-9999],[0,1],[1,1],[1,1],[1,1],[1,1],[],[\"K\",\"t\",null,1,2]]");
  std::string listed = "[[1000,900],[0,1],[1,-Infinity],[1,1],[1,1],[1,1]]";
  const std::vector<LevelInfinity> in_array = nonfinite_to_missing(listed);
  ASSERT_EQ(in_array.size(), 1u);
  // Lists count from 0 in array order, so 2 is the temperature, and index 1 is its second level.
  EXPECT_EQ(in_array[0].list, 2u);
  EXPECT_EQ(in_array[0].index, 1u);
}

// The JSON has to equal what Python dumps for the same dict, including member order, spacing and
// escapes. The station name holds a quote and the time a non-ASCII letter and a newline, to
// exercise the escaping.
TEST(SoundingRenderResult, FromTheColumnAsPythonDumps) {
  SoundingColumn c = column(object(R"(,"metadata":{"station_id":"K\"OUN","valid_time":"é\n"})"));
  // The path is reported as given: "out/../snd.png" is not shortened.
  const SoundingRenderResult with = sounding_render_result(c, "out/../snd.png");
  SoundingRenderResult without = sounding_render_result(column(object()), "snd.png");
  // Warnings are not taken from the column; they are set on the finished result.
  without.warnings = {"level index 0 (1000 hPa) lies below"};
  EXPECT_EQ(with.levels, 2u);
  EXPECT_TRUE(with.renderer.starts_with("velmor-sounding native"));
  EXPECT_TRUE(with.renderer.ends_with("renderer"));
  // These are Python dict literals, so the doubled backslash leaves a \n escape for Python to
  // read.
  const auto expected = velmor::testing::python_dumps({
      "{'renderer': '" + std::string(kSoundingRendererText) +
          "', 'output_path': 'out/../snd.png', 'levels': 2, 'station_id': 'K\"OUN', 'valid_time': 'é\\n', 'warnings': "
          "[]}",
      "{'renderer': '" + std::string(kSoundingRendererText) +
          "', 'output_path': 'snd.png', 'levels': 2, 'station_id': '', 'valid_time': '', 'warnings': ['level index 0 "
          "(1000 hPa) lies below']}",
  });
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(serialize_sounding_render_result(with), expected[0]);
  EXPECT_EQ(serialize_sounding_render_result(without), expected[1]);
}

}  // namespace
}  // namespace velmor::python
