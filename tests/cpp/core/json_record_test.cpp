// Record readers: key matching, defaults, the array form, typed values and their errors.
#include "velmor/core/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace velmor::core {
namespace {

// The names stand in the order of the enumerators, so that a name's position is its value: "Dark"
// is at index 1, as is Shade::Dark. A new shade has to be added at the same place in both.
enum class Shade : std::uint8_t { Light, Dark, Auto };
constexpr std::array<std::string_view, 3> kShadeNames{"Light", "Dark", "Auto"};

struct Point {
  double lat_deg = 0;
  double lon_deg = 0;
};

// The order of the fields is the order of the array form, so [45.5, -120] reads as latitude, then
// longitude. Error messages use the name given here, "GeoPoint", not the C++ type's name. Being a
// static inside a function, the record is built on first use, in time for sample_record to refer
// to it.
const JsonRecord<Point>& point_record() {
  static const JsonRecord<Point> rec("GeoPoint", {
                                                     json_field("lat_deg", &Point::lat_deg),
                                                     json_field("lon_deg", &Point::lon_deg),
                                                 });
  return rec;
}

// Holds one member for each kind of value the readers handle. The id is the only member that is
// neither optional nor marked as defaulted in the record below, so it alone must be present in the
// object form. The 7 in count is what remains when the text leaves that field out.
struct Sample {
  std::string id;
  std::uint32_t count = 7;
  std::optional<std::string> tag;
  std::optional<std::uint64_t> jobs;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::uint8_t> hour;
  std::optional<std::uint16_t> fhour;
  std::optional<std::int64_t> offset;
  std::optional<double> ratio;
  std::optional<bool> flag;
  std::vector<std::string> products;
  std::optional<std::vector<double>> bounds;
  std::map<std::string, std::string> overrides;
  std::optional<JsonValue> extra;
  std::optional<Point> point;
  std::optional<Shade> shade;
  std::optional<std::vector<Point>> path;
};

const JsonRecord<Sample>& sample_record() {
  using S = Sample;
  // A defaulted field may be absent, but that does not make null acceptable: products and
  // overrides refuse it, whereas an optional member takes null as no value. An alias is a second
  // key for the same field, and errors still use the first name. The jobs field is a 64-bit member
  // read with json_usize, which makes its errors say "usize".
  static const JsonRecord<S> rec("Sample", {
                                               json_field("id", &S::id),
                                               json_field("count", &S::count).defaulted(),
                                               json_field("tag", &S::tag).alias("label"),
                                               json_field("jobs", &S::jobs, json_usize),
                                               json_field("out_dir", &S::out_dir).alias("out"),
                                               json_field("hour", &S::hour),
                                               json_field("fhour", &S::fhour),
                                               json_field("offset", &S::offset),
                                               json_field("ratio", &S::ratio),
                                               json_field("flag", &S::flag),
                                               json_field("products", &S::products).defaulted(),
                                               json_field("bounds", &S::bounds),
                                               json_field("overrides", &S::overrides).defaulted(),
                                               json_field("extra", &S::extra),
                                               json_field("point", &S::point, point_record()),
                                               json_field("shade", &S::shade, json_enum<Shade>(kShadeNames)),
                                               json_field("path", &S::path, point_record()),
                                           });
  return rec;
}

// Success becomes the text "<ok>", so accepted and refused inputs can be compared in the same way,
// and a text that is wrongly accepted shows up as a plain mismatch.
template <class R>
std::string error_in(const JsonRecord<R>& rec, std::string_view text) {
  auto r = rec.parse(text);
  return r ? std::string("<ok>") : r.error().message();
}
std::string error_of(std::string_view text) { return error_in(sample_record(), text); }

TEST(JsonRecord, ObjectFormReadsEveryValueType) {
  // The integers sit at the ends of their ranges, and jobs and offset would lose digits or
  // overflow if they went through a double. The repeated "k" inside overrides is data, not a
  // field, so the later value wins instead of raising a duplicate error. The point uses the array
  // form, the shade its one-key object form, and the unknown member is skipped whole.
  auto r = sample_record().parse(R"({
    "id": "a\u0062", "count": 3, "label": "t", "jobs": 18446744073709551615,
    "out": "/tmp/x", "hour": 255, "fhour": 65535, "offset": -9223372036854775808,
    "ratio": 2, "flag": false, "products": ["p", "q"], "bounds": [1, -2.5, 1e3],
    "overrides": {"k": "v1", "j": "w", "k": "v2"}, "extra": {"z": [1, {"y": null}]},
    "point": [45.5, -120], "shade": {"Dark": null}, "path": [{"lon_deg": 1, "lat_deg": 2}],
    "unknown": {"deep": [[[{"x": "\u00e9"}]]]}
  })");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "ab");
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->tag, "t");
  EXPECT_EQ(r->jobs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->out_dir, std::filesystem::path("/tmp/x"));
  EXPECT_EQ(r->hour, 255);
  EXPECT_EQ(r->fhour, 65535);
  EXPECT_EQ(r->offset, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r->ratio, 2.0);
  EXPECT_EQ(r->flag, false);
  EXPECT_EQ(r->products, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(r->bounds, (std::vector<double>{1, -2.5, 1000}));
  EXPECT_EQ(r->overrides, (std::map<std::string, std::string>{{"j", "w"}, {"k", "v2"}}));
  // A free-form value keeps its structure but not its spacing: the spaces after the colons and the
  // comma are gone when it is written out again.
  EXPECT_EQ(r->extra->to_string(), R"({"z":[1,{"y":null}]})");
  EXPECT_EQ(r->point->lat_deg, 45.5);
  EXPECT_EQ(r->point->lon_deg, -120.0);
  EXPECT_EQ(r->shade, Shade::Dark);
  ASSERT_EQ(r->path->size(), 1u);
  EXPECT_EQ((*r->path)[0].lat_deg, 2.0);
}

TEST(JsonRecord, AbsentAndNullLeaveDefaults) {
  // Null in an optional field counts as absent, and count keeps the 7 from its initializer. Only
  // id is needed for the parse to succeed.
  auto r = sample_record().parse(R"({"id": "x", "tag": null, "shade": null, "point": null})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->tag);
  EXPECT_FALSE(r->shade);
  EXPECT_FALSE(r->point);
  EXPECT_TRUE(r->products.empty());
  auto s = sample_record().parse(R"({"id":"x","shade":"Auto"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->shade, Shade::Auto);
}

TEST(JsonRecord, ContentErrorsNameTheFoundValue) {
  // The column counts the bytes read when the error is raised. In the first row the value 256
  // fills columns 18 to 20, so the error is at 20. A list or object of the wrong type is reported
  // before its opening bracket is read, so {"id":[1]} gives 6, the column of the colon. "Invalid
  // value" means an integer out of range, and "invalid type" another kind of value: 6.0 and 1e2
  // count as floating point though they are whole, as do -0 and 2^64, which is too large for 64
  // bits.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"x","hour":256})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
      {R"({"id":"x","hour":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 19"},
      {R"({"id":"x","hour":"12"})", "invalid type: string \"12\", expected u8 at line 1 column 21"},
      {R"({"id":"x","hour":6.0})", "invalid type: floating point `6.0`, expected u8 at line 1 column 20"},
      {R"({"id":"x","hour":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 19"},
      {R"({"id":"x","fhour":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 23"},
      {R"({"id":"x","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"id":"x","jobs":1e2})", "invalid type: floating point `100.0`, expected usize at line 1 column 20"},
      {R"({"id":"x","jobs":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 37"},
      {R"({"id":"x","offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
      {R"({"id":"x","ratio":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 21"},
      {R"({"id":"x","flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 23"},
      {R"({"id":"x","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":{"a":1}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"x","out":5})", "invalid type: integer `5`, expected path string at line 1 column 17"},
      {R"({"id":"x","products":"p"})", "invalid type: string \"p\", expected a sequence at line 1 column 24"},
      {R"({"id":"x","products":[1]})", "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"id":"x","products":null})", "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"id":"x","bounds":[1,null]})", "invalid type: null, expected f64 at line 1 column 26"},
      {R"({"id":"x","overrides":null})", "invalid type: null, expected a map at line 1 column 26"},
      {R"({"id":"x","overrides":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"id":"x","point":5})", "invalid type: integer `5`, expected struct GeoPoint at line 1 column 19"},
      {R"({"id":"x","point":[1]})", "invalid length 1, expected struct GeoPoint with 2 elements at line 1 column 21"},
      {R"({"id":"x","point":[]})", "invalid length 0, expected struct GeoPoint with 2 elements at line 1 column 20"},
      {R"({"id":"x","point":[1,2,3]})", "trailing characters at line 1 column 24"},
      {R"({"id":"x","point":[1,2,]})", "trailing comma at line 1 column 24"},
      {R"({"id":"x","point":{"lat_deg":1}})", "missing field `lon_deg` at line 1 column 31"},
      {R"({"id":"x","shade":"dark"})",
       "unknown variant `dark`, expected one of `Light`, `Dark`, `Auto` at line 1 column 24"},
      {R"({"id":"x","shade":{"Nope":null}})",
       "unknown variant `Nope`, expected one of `Light`, `Dark`, `Auto` at line 1 column 25"},
      {R"({"id":"x","shade":1})", "expected value at line 1 column 19"},
      {R"({"id":"x","shade":{}})", "expected value at line 1 column 20"},
      {R"({"id":"x","shade":{1:null}})", "key must be a string at line 1 column 20"},
      {R"({"id":"x","shade":{"Dark":1}})", "invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"({"id":"x","shade":{"Dark":null,"x":1}})", "expected value at line 1 column 30"},
      {R"({"id":"x","shade":{"Dark" null}})", "expected `:` at line 1 column 27"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << "text: " << text;
}

TEST(JsonRecord, KeysDuplicatesAndMissingFields) {
  // Keys match by exact case, so "ID" is an unknown key and id is then missing, which is noticed
  // at the closing brace. A repeated field is refused before its second value is read, and a first
  // value of null still counts as seen. Key and alias are one field: "tag" followed by "label" is
  // a duplicate of `tag`. In the out_dir row the space before the colon has been read already,
  // giving column 30 instead of 29.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"ID":"x"})", "missing field `id` at line 1 column 10"},
      {R"({"id":"x","id":"y"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"x","tag":"a","label":"b"})", "duplicate field `tag` at line 1 column 27"},
      {R"({"id":"x","out":"a","out_dir" :"b"})", "duplicate field `out_dir` at line 1 column 30"},
      {R"({"id":"x","tag":null,"tag":"b"})", "duplicate field `tag` at line 1 column 26"},
      {R"({"id":"x","zz":[1,}})", "expected value at line 1 column 19"},
      {R"({"id":"x","zz":tru})", "expected ident at line 1 column 19"},
      {R"({"id":"x"} x)", "trailing characters at line 1 column 12"},
      {R"({"id":"x"}{})", "trailing characters at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"hello\"", "invalid type: string \"hello\", expected struct Sample at line 1 column 7"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << "text: " << text;
  // White space after the record is accepted, unlike the stray characters in the table, and a
  // nested value under an unknown key does not disturb the reading.
  EXPECT_EQ(error_of("{\"id\":\"x\", \"zz\": {\"a\": [1, {\"b\": 2}]}}  \n\r\t "), "<ok>");
}

struct Meta {
  std::string station_id;
  std::string valid_time;
  std::optional<double> latitude_deg;
  std::optional<double> longitude_deg;
  std::optional<double> elevation_m;
  std::optional<std::string> sample_method;
};

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  using M = Meta;
  // In the array form an optional field may be null but still needs its place; only a defaulted
  // field may be left off the end. With sample_method alone defaulted, five or six values are
  // accepted, while four are refused although the missing elevation_m is optional.
  static const JsonRecord<M> rec("SoundingMetadata", {
                                                         json_field("station_id", &M::station_id),
                                                         json_field("valid_time", &M::valid_time),
                                                         json_field("latitude_deg", &M::latitude_deg),
                                                         json_field("longitude_deg", &M::longitude_deg),
                                                         json_field("elevation_m", &M::elevation_m),
                                                         json_field("sample_method", &M::sample_method).defaulted(),
                                                     });
  // The null holds the place of the latitude, so -97.4 lands in the longitude. The sixth value is
  // left off and stays empty.
  auto five = rec.parse(R"(["KOUN", "2024-05-01T00:00Z", null, -97.4, 357])");
  ASSERT_TRUE(five) << five.error().message();
  EXPECT_EQ(five->station_id, "KOUN");
  EXPECT_FALSE(five->latitude_deg);
  EXPECT_EQ(five->longitude_deg, -97.4);
  EXPECT_FALSE(five->sample_method);
  auto err = [&](std::string_view text) { return error_in(rec, text); };
  EXPECT_EQ(err(R"(["K","t",1,2])"),
            "invalid length 4, expected struct SoundingMetadata with 6 elements at line 1 column 13");
  EXPECT_EQ(err(R"(["K","t",1,2,3,"m",9])"), "trailing characters at line 1 column 20");
  EXPECT_EQ(err(R"(["K","t",1,2,3,"m",])"), "trailing comma at line 1 column 20");
  EXPECT_EQ(err(R"(["K","t",1,2,3 4])"), "expected `,` or `]` at line 1 column 16");
  EXPECT_EQ(err(R"([null,"t",1,2,3])"), "invalid type: null, expected a string at line 1 column 5");
  EXPECT_EQ(err(R"({"valid_time":"t"})"), "missing field `station_id` at line 1 column 18");
  // Every field defaulted: any prefix of the array reads.
  static const JsonRecord<M> loose = JsonRecord<M>(rec).all_defaulted();
  // The defaults are set on a copy of the record, so rec keeps its own rules. Not even the two
  // plain strings are required now, and they stay empty.
  auto empty = loose.parse("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->station_id.empty());
  EXPECT_TRUE(loose.parse("{}"));
}

// Nesting: the record is level 1; a container at level 128 fails in a field and under an
// unknown key alike, however deep the skipped value goes on (or whether it ever closes).
TEST(JsonRecord, DepthLimitAppliesToFieldsAndSkippedValues) {
  // Builds a valid record whose named member is a given number of empty arrays inside one another.
  // The record itself takes one level, so 126 brackets reach level 127 and pass.
  auto nest = [](std::string_view key, int levels) {
    return "{\"id\":\"x\",\"" + std::string(key) + "\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(error_of(nest("extra", 126)), "<ok>");
  // 127 brackets: the innermost stands at level 128. Its "[" is at offset 18 + 126.
  EXPECT_EQ(error_of(nest("extra", 127)), "recursion limit exceeded at line 1 column 145");
  EXPECT_EQ(error_of(nest("skipped", 126)), "<ok>");
  // Two bytes more of key: the 128th level's "[" at offset 20 + 126.
  EXPECT_EQ(error_of(nest("skipped", 127)), "recursion limit exceeded at line 1 column 147");
  // The column is the same as for 127 brackets: reading stops at the limit and does not go through
  // the rest of the million.
  EXPECT_EQ(error_of(nest("skipped", 1000000)), "recursion limit exceeded at line 1 column 147");
  std::string unclosed = "{\"id\":\"x\",\"skipped\":" + std::string(1000000, '[');
  // The limit is met long before the end of the text, so the missing brackets are never reported.
  EXPECT_EQ(error_of(unclosed), "recursion limit exceeded at line 1 column 147");
  // Objects count as arrays do, and the levels of a skipped value add to those around it.
  std::string objects = "{\"id\":\"x\",\"skipped\":";
  // Each object adds five bytes, and the first opens at column 21, so the 127th opens at 21 + 126
  // * 5 = 651.
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  EXPECT_EQ(error_of(objects + "1"), "recursion limit exceeded at line 1 column " + std::to_string(21 + 126 * 5));
  EXPECT_EQ(error_of(R"({"id":"x","skipped":[{"a":[1,{"b":[]}]}],"hour":6})"), "<ok>");
  // Nested records count too.
  EXPECT_EQ(error_of(R"({"id":"x","point":[[]]})"), "invalid type: sequence, expected f64 at line 1 column 19");
}

TEST(JsonRecord, CustomLeafReaders) {
  // A field can take its own reader as the third argument, where the records above pass json_usize
  // or a nested record. The reader returns the member's type or an error, and works on the same
  // JsonReader as the rest of the record.
  struct R {
    std::optional<int> level;
  };
  // A reader that accepts the words "low"/"high" or null itself.
  auto level_reader = [](JsonReader& r) -> JsonResult<std::optional<int>> {
    // There are three outcomes: an error to pass on, true when a null was there and has been
    // taken, and false when something else follows, which is then left for read_string.
    auto null = r.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<int>{};
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    if (*s == "low") return 1;
    if (*s == "high") return 2;
    static constexpr std::string_view names[] = {"low", "high"};
    // The error is made from the word and the accepted names alone, then goes through the reader's
    // fix. The final message gives column 14, the closing quote of "mid". Two names are joined
    // with "or", where the three shades above are listed after "one of".
    return std::unexpected(r.fix(JsonError::unknown_variant(*s, names, 2)));
  };
  static const JsonRecord<R> rec("R", {json_field("level", &R::level, level_reader)});
  EXPECT_EQ(rec.parse(R"({"level":"high"})")->level, 2);
  EXPECT_FALSE(rec.parse(R"({"level":null})")->level);
  EXPECT_EQ(rec.parse(R"({"level":"mid"})").error().message(),
            "unknown variant `mid`, expected `low` or `high` at line 1 column 14");
}

}  // namespace
}  // namespace velmor::core
