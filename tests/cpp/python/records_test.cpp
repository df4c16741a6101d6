// The nested request records: sounding metadata, the map request's ensemble choice and the
// point of a point request, each in object and array form, as values on their own and inside
// a holder record the way the requests carry them.
#include "velmor/python/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velmor/core/json_record.hpp"

namespace velmor::python {
namespace {

using core::GeoPoint;
using core::JsonReader;

// Runs one reader over a whole text and gives its message. An accepted text gives "<ok>", so a
// refusal that went missing appears as a plain string mismatch and the remaining cases still run.
template <class Read>
std::string error_of(Read read, std::string_view text) {
  auto r = core::json_parse_with(text, read);
  return r ? std::string("<ok>") : r.error().message();
}

struct Case {
  std::string_view text;
  std::string_view message;  // "<ok>" when the text reads
};

// A refusal is recorded as a test failure, with its message, and a default record is returned so
// that the rest of the test can go on.
SoundingMetadata metadata(std::string_view text) {
  auto r = core::json_parse_with(text, deserialize_sounding_metadata);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : SoundingMetadata{};
}

TEST(SoundingMetadata, ObjectAndArrayForms) {
  const SoundingMetadata two = metadata(R"({"station_id": "KOUN", "valid_time": "2024-05-01T00:00Z"})");
  EXPECT_EQ(two, (SoundingMetadata{"KOUN", "2024-05-01T00:00Z"}));

  // The braces follow the member order, and the array form below uses that same order: two texts,
  // latitude, longitude, elevation, method, then the latitude and longitude radius. Moving a
  // member would change what an array means.
  const SoundingMetadata full{"K\"OUN", "t", 40.0, -97.5, 357.25, "box_mean", 0.25, 0.5};
  // Keys may come in any order. Names are matched with case, so `Station_ID` is an unknown key and
  // its number is skipped rather than refused as a wrong type. The whole number 40 reads as the
  // double 40.0.
  EXPECT_EQ(metadata(R"({"box_radius_lon_deg": 0.5, "sample_method": "box_mean", "Station_ID": 1,
                         "elevation_m": 357.25, "extra": [{"a": null}], "longitude_deg": -97.5,
                         "latitude_deg": 40, "valid_time": "t", "box_radius_lat_deg": 0.25,
                         "station_id": "K\"OUN"})"),
            full);
  EXPECT_EQ(metadata(R"(["K\"OUN", "t", 40, -97.5, 357.25, "box_mean", 0.25, 0.5])"), full);
  // An array may stop early; the fields after its end stay unset.
  EXPECT_EQ(metadata(R"(["KOUN", "t", 35.2, -97.4, 357])"), (SoundingMetadata{"KOUN", "t", 35.2, -97.4, 357.0}));
  // A null in an array holds its place, so later values still land in their own fields.
  EXPECT_EQ(metadata(R"(["KOUN", "t", null, null, null, null, null, null])"), (SoundingMetadata{"KOUN", "t"}));
  EXPECT_EQ(metadata(R"(["KOUN", "t", null, 1, 2])").latitude_deg, std::nullopt);
  // An empty text equals one left out, since the two text fields default to an empty string. The
  // number fields are optionals and do tell absence from zero.
  EXPECT_EQ(metadata(R"({"station_id": "", "valid_time": "", "latitude_deg": null})"), SoundingMetadata{});
  // Every field is optional and null is absent: what is not known is left out, as a column
  // without metadata has none of it.
  EXPECT_EQ(metadata(R"({"station_id": "KOUN"})"), SoundingMetadata{"KOUN"});
  // The same rule for both forms: a missing or null text becomes an empty string, and a missing or
  // null number stays nullopt. `Station_ID` again does not fill the station, so that case expects
  // an empty one.
  const std::pair<std::string_view, SoundingMetadata> partial[] = {
      {R"({})", {}},
      {R"({"valid_time":"t"})", {"", "t"}},
      {R"({"Station_ID":"K","valid_time":"t"})", {"", "t"}},
      {R"({"station_id":null,"valid_time":"t"})", {"", "t"}},
      {R"({"station_id":"K","valid_time":null})", {"K"}},
      {R"({"station_id":null,"valid_time":null,"sample_method":null,"box_radius_lat_deg":null})", {}},
      {R"({"latitude_deg":35.2})", {"", "", 35.2}},
      {R"([])", {}},
      {R"(["K"])", {"K"}},
      {R"(["K","t",1,2])", {"K", "t", 1.0, 2.0}},
      {R"([null,"t",1,2,3])", {"", "t", 1.0, 2.0, 3.0}},
      {R"(["K",null,1,2,3])", {"K", "", 1.0, 2.0, 3.0}},
  };
  for (const auto& [text, want] : partial) EXPECT_EQ(metadata(text), want) << text;
  EXPECT_EQ(metadata(R"({"latitude_deg": 35.2, "station_id": "KOUN"})"), (SoundingMetadata{"KOUN", "", 35.2}));
  // No ranges and no time parsing.
  const SoundingMetadata odd = metadata(R"({"station_id": "x", "valid_time": "yesterday", "latitude_deg": 200})");
  EXPECT_EQ(odd.latitude_deg, 200.0);
  EXPECT_EQ(odd.valid_time, "yesterday");
}

TEST(SoundingMetadata, Refusals) {
  // Columns count from 1 and name the last character read. A wrong value is reported at its end,
  // so `"KOUN"` gives column 6; a duplicate is reported at the closing quote of the second key,
  // even when the first value was null. A syntax error points at the character that does not fit,
  // such as the brace after a trailing comma. Empty text gives column 0.
  const Case cases[] = {
      {R"({"station_id":"K","valid_time":5})", "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"station_id":"K","valid_time":"t","latitude_deg":null,"latitude_deg":1})",
       "duplicate field `latitude_deg` at line 1 column 69"},
      {R"({"station_id":"K","station_id":"L","valid_time":"t"})", "duplicate field `station_id` at line 1 column 30"},
      {R"({"station_id":"K","valid_time":"t","latitude_deg":"40.1"})",
       "invalid type: string \"40.1\", expected f64 at line 1 column 56"},
      {R"({"station_id":"K","valid_time":"t","sample_method":5})",
       "invalid type: integer `5`, expected a string at line 1 column 52"},
      {R"({"station_id":"K","valid_time":"t","elevation_m":true})",
       "invalid type: boolean `true`, expected f64 at line 1 column 53"},
      {R"(["K","t",1,2,3,"m",4,5,6])", "trailing characters at line 1 column 24"},
      {R"(["K","t","1",2,3])", "invalid type: string \"1\", expected f64 at line 1 column 12"},
      {"null", "invalid type: null, expected struct SoundingMetadata at line 1 column 4"},
      {R"("KOUN")", "invalid type: string \"KOUN\", expected struct SoundingMetadata at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct SoundingMetadata at line 1 column 1"},
      {R"({"station_id":"K","valid_time":"t",})", "trailing comma at line 1 column 36"},
      {R"({"station_id":"K" "valid_time":"t"})", "expected `,` or `}` at line 1 column 19"},
      {R"({"station_id" "K"})", "expected `:` at line 1 column 15"},
      {R"({"station_id":"K","valid_time":"t")", "EOF while parsing an object at line 1 column 34"},
      // A skipped value is checked as a value, without the list rules of fields.
      {R"({"x":[1,],"station_id":"K","valid_time":"t"})", "expected value at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(deserialize_sounding_metadata, c.text), c.message) << c.text;
}

// Null and a refused text both return nullopt, but a refusal has also been recorded as a failure.
std::optional<RenderMapsEnsembleRequestJson> ensemble(std::string_view text) {
  auto r = core::json_parse_with(text, deserialize_render_maps_ensemble_selector);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : std::nullopt;
}

TEST(EnsembleSelectorRecord, ObjectAndArrayForms) {
  using E = RenderMapsEnsembleRequestJson;
  // Null means that no choice was made, while an empty object or array is a choice with nothing
  // filled in. The two must stay distinct.
  EXPECT_EQ(ensemble("null"), std::nullopt);
  EXPECT_EQ(ensemble(" {} "), E{});
  EXPECT_EQ(ensemble("[]"), E{});
  EXPECT_EQ(ensemble(R"({"selector": "member", "member_index": 3})"), (E{"member", 3, {}}));
  // 65535 is the largest index that fits in 16 bits; the refusals below begin at 65536.
  EXPECT_EQ(ensemble(R"({"member_index": 65535})"), (E{{}, 65535, {}}));
  // Null inside the record leaves that field unset, as if the key were missing.
  EXPECT_EQ(ensemble(R"({"stat": "p90", "selector": null, "member_index": null})"), (E{{}, {}, "p90"}));
  // The capital letter makes `Selector` an unknown key, so it is skipped and the record stays
  // empty.
  EXPECT_EQ(ensemble(R"({"Selector": "member", "extra": {"a": [1, 2]}})"), E{});
  // Texts are taken as given; the map handler judges them.
  EXPECT_EQ(ensemble(R"({"selector": "  MEMBER ", "stat": "\u00e9"})"), (E{"  MEMBER ", {}, "\xc3\xa9"}));
  EXPECT_EQ(ensemble(R"(["member"])"), (E{"member", {}, {}}));
  // The reader does not check the fields against each other: a member index next to the selector
  // `stat` is kept.
  EXPECT_EQ(ensemble(R"(["stat", 4, "p90"])"), (E{"stat", 4, "p90"}));
  EXPECT_EQ(ensemble(R"([null, null, "mean"])"), (E{{}, {}, "mean"}));
}

TEST(EnsembleSelectorRecord, Refusals) {
  // An integer outside 0 to 65535 is an invalid value, whereas a number written with a fraction or
  // an exponent is an invalid type even when it is whole, and `2e0` is quoted as `2.0`. A fourth
  // array element is refused even when it is null. The cut-off word `nul` is reported as an early
  // end, not as a wrong word.
  const Case cases[] = {
      {R"({"member_index":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 21"},
      {R"({"member_index":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 18"},
      {R"({"member_index":2.0})", "invalid type: floating point `2.0`, expected u16 at line 1 column 19"},
      {R"({"member_index":2e0})", "invalid type: floating point `2.0`, expected u16 at line 1 column 19"},
      {R"({"member_index":"2"})", "invalid type: string \"2\", expected u16 at line 1 column 19"},
      {R"({"selector":null,"selector":"stat"})", "duplicate field `selector` at line 1 column 27"},
      {R"({"stat":"p90","stat":"p10"})", "duplicate field `stat` at line 1 column 20"},
      {R"({"selector":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"stat":["p90"]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"(["member",1,"p90",null])", "trailing characters at line 1 column 19"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct RenderMapsEnsembleRequestJson at line 1 column 1"},
      {R"("member")",
       "invalid type: string \"member\", expected struct RenderMapsEnsembleRequestJson at line 1 column 8"},
      {"true", "invalid type: boolean `true`, expected struct RenderMapsEnsembleRequestJson at line 1 column 4"},
      {R"({"selector":"member")", "EOF while parsing an object at line 1 column 20"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(deserialize_render_maps_ensemble_selector, c.text), c.message) << c.text;
}

// Nullopt stands for a null text here; a refused text returns it too, after recording the failure.
std::optional<GeoPoint> point(std::string_view text) {
  auto r = core::json_parse_with(text, deserialize_geo_point);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : std::nullopt;
}

TEST(GeoPointReader, ObjectAndArrayForms) {
  EXPECT_EQ(point(R"({"lat_deg": 35, "lon_deg": -97.5})"), (GeoPoint{35.0, -97.5}));
  // The key order does not matter and the unknown `name` is skipped.
  EXPECT_EQ(point(R"({"lon_deg": -97.5, "name": "OKC", "lat_deg": 35})"), (GeoPoint{35.0, -97.5}));
  // In the array form latitude comes first.
  EXPECT_EQ(point("[35, -97.5]"), (GeoPoint{35.0, -97.5}));
  // The array form carries no names and is not reordered.
  EXPECT_EQ(point("[-97.5, 35]"), (GeoPoint{-97.5, 35.0}));
  EXPECT_EQ(point("null"), std::nullopt);
  // No range is applied.
  EXPECT_EQ(point(R"({"lat_deg": 120, "lon_deg": -540.25})"), (GeoPoint{120.0, -540.25}));
  EXPECT_EQ(point("[1e2, -0.0]")->lon_deg, 0.0);
  // Negative zero compares equal to zero, so the check above cannot see a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(point("[1e2, -0.0]")->lon_deg));
}

TEST(GeoPointReader, Refusals) {
  // Unlike the two records above, a point needs both numbers: a missing or null one is refused.
  // With both missing, `lat_deg` is named. The error for a missing field stands at the closing
  // brace, as only there is it known to be absent. A short array is reported with its length at
  // the closing bracket, a long one at its first extra element, so `[1,2,3]` gives column 6.
  const Case cases[] = {
      {R"({"lon_deg":1})", "missing field `lat_deg` at line 1 column 13"},
      {R"({"lat_deg":1})", "missing field `lon_deg` at line 1 column 13"},
      {R"({})", "missing field `lat_deg` at line 1 column 2"},
      {R"({"Lat_deg":1,"lon_deg":2})", "missing field `lat_deg` at line 1 column 25"},
      {R"({"lat_deg":1,"lat_deg":2,"lon_deg":3})", "duplicate field `lat_deg` at line 1 column 22"},
      {R"({"lat_deg":null,"lon_deg":3})", "invalid type: null, expected f64 at line 1 column 15"},
      {R"({"lat_deg":"35","lon_deg":3})", "invalid type: string \"35\", expected f64 at line 1 column 15"},
      {"[1]", "invalid length 1, expected struct GeoPoint with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct GeoPoint with 2 elements at line 1 column 2"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,null]", "invalid type: null, expected f64 at line 1 column 7"},
      {R"("35,-97")", "invalid type: string \"35,-97\", expected struct GeoPoint at line 1 column 8"},
      {"35", "invalid type: integer `35`, expected struct GeoPoint at line 1 column 2"},
      {"false", "invalid type: boolean `false`, expected struct GeoPoint at line 1 column 5"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(deserialize_geo_point, c.text), c.message) << c.text;
}

// The three as the requests hold them: ensemble and point optional with null as absence,
// metadata defaulted with null refused; errors keep their place in the whole text.
struct Holder {
  // Nullopt covers both a null value and a key that is not there.
  std::optional<RenderMapsEnsembleRequestJson> ensemble;
  std::optional<GeoPoint> point;
  // Not an optional: when the key is absent this is a default record, so a holder cannot tell
  // absent metadata from an empty one.
  SoundingMetadata metadata;
};

// The record description is built on the first call and kept for the life of the program, so the
// returned reference stays valid. The order of the fields is also the order of the holder's array
// form, which makes an array read as ensemble, point, metadata.
const core::JsonRecord<Holder>& holder_record() {
  using core::json_field;
  static const core::JsonRecord<Holder> rec(
      "Holder", {
                    json_field("ensemble", &Holder::ensemble, deserialize_render_maps_ensemble_selector),
                    json_field("point", &Holder::point, deserialize_geo_point),
                    json_field("metadata", &Holder::metadata, deserialize_sounding_metadata).defaulted(),
                });
  return rec;
}

TEST(NestedRecords, NullHoldersAndPositionsInTheWholeText) {
  // Metadata is left out here, not given as null, because null is refused for it.
  auto none = holder_record().parse(R"({"ensemble": null, "point": null})");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->ensemble);
  EXPECT_FALSE(none->point);
  EXPECT_EQ(none->metadata, SoundingMetadata{});
  // An empty object gives the same result as explicit nulls for the two optional fields.
  auto absent = holder_record().parse("{}");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->ensemble);
  EXPECT_FALSE(absent->point);

  // Object and array forms may be mixed freely within one holder, and the text may run over more
  // than one line.
  auto given = holder_record().parse(
      R"({"point": [35, -97.5], "ensemble": {"selector": "stat", "stat": "p50"},
          "metadata": ["KOUN", "t", 1, 2, 3]})");
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(given->point, (GeoPoint{35, -97.5}));
  EXPECT_EQ(given->ensemble->stat, "p50");
  // The third number of the array is the elevation, after latitude and longitude.
  EXPECT_EQ(given->metadata.elevation_m, 3.0);
  // The holder's own array form may stop before metadata, which then takes its default.
  auto array_form = holder_record().parse(R"([null, [1, 2]])");
  ASSERT_TRUE(array_form) << array_form.error().message();
  EXPECT_FALSE(array_form->ensemble);
  EXPECT_EQ(array_form->point, (GeoPoint{1, 2}));

  // Works like error_of, but reads through the holder so that positions refer to the outer text.
  auto err = [](std::string_view text) {
    auto r = holder_record().parse(text);
    return r ? std::string("<ok>") : r.error().message();
  };
  // A default applies only when the key is missing; a null that is written out still goes to the
  // metadata reader, which refuses it.
  EXPECT_EQ(err(R"({"metadata": null})"), "invalid type: null, expected struct SoundingMetadata at line 1 column 17");
  // The column starts again on each line: the closing bracket of `[1]` is character 14 of the
  // second line, counting the indent.
  EXPECT_EQ(err("{\n  \"point\": [1]\n}"),
            "invalid length 1, expected struct GeoPoint with 2 elements at line 2 column 14");
  // The error sits two levels deep, and its line and column still count from the start of the
  // whole text and not from the inner object.
  EXPECT_EQ(err("{\n  \"ensemble\": {\n    \"member_index\": 70000\n  }\n}"),
            "invalid value: integer `70000`, expected u16 at line 3 column 25");
  EXPECT_EQ(err(R"({"metadata": {"valid_time": 5}})"),
            "invalid type: integer `5`, expected a string at line 1 column 29");
  // The null given first already counts as the field being set, so the second `point` is a
  // duplicate.
  EXPECT_EQ(err(R"({"point": null, "point": [1, 2]})"), "duplicate field `point` at line 1 column 23");
}

}  // namespace
}  // namespace velmor::python
