// The map, data-preparation, lightning and GOES request records: each text to its record, or to the
// reader's exact message and position, with aliases, duplicates, array forms, nulls and ranges.
#include "velmor/python/requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::python {
namespace {

// One row of a refusal table: the JSON text given to a reader and the whole message it must
// return. Both members are views of string literals, so a row owns nothing and stays valid for the
// length of the program.
struct Case {
  std::string_view text;
  std::string_view message;
};

// Turns a parse result into one comparable string. An accepted text gives "<ok>", which no reader
// message in these tables equals, so a row can also state that a text must be accepted, as the row
// with trailing blank lines does.
template <class Parse>
std::string error_of(Parse parse, std::string_view text) {
  // The parser comes in as a function argument, so the same helper serves the readers of all five
  // record types.
  auto r = parse(text);
  return r ? std::string("<ok>") : r.error().message();
}

// The record read, without the warnings of its unknown keys (request_warnings_test holds those).
template <class Parse>
auto read(Parse parse, std::string_view text) {
  // The error is touched only when the expectation fails, because gtest evaluates the streamed
  // operands only then. Reading the error of a successful result would not be valid.
  auto r = parse(text);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  // A failed parse is already recorded above, so the test goes on with a default record instead of
  // dereferencing an empty result. Such a record can equal R{}, which is why the expectation above
  // is needed as well as the caller's comparison.
  auto out = r ? *r : typename decltype(r)::value_type{};
  // The requires test is resolved for each record type, so a record without a warnings member
  // still compiles. Clearing the list lets a record read from text with unknown keys compare equal
  // to one built by hand.
  if constexpr (requires { out.warnings; }) out.warnings.clear();
  return out;
}

// n array elements: the given ones, then nulls up to n, with the map at its position.
std::string array_of(std::size_t n, std::size_t map_at = 0) {
  // Positions count from 1 and map_at 0 means no map, so array_of(3, 2) gives [null,{},null]. With
  // nulls alone the text is 5n + 1 characters long, and a map shortens it by 2; the columns
  // expected for overlong arrays rest on these lengths.
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    // The test on map_at comes first so that 0 selects no element; i is zero-based, hence i + 1.
    s += (map_at && i + 1 == map_at) ? "{}" : "null";
  }
  return s + "]";
}

// Compares whole records, so a key that landed in the wrong field or changed a neighbour would
// show up, and not just a wrong value in the field under test.
TEST(RenderMapsRequest, ReadsEveryFieldAliasAndForm) {
  using R = RenderMapsRequestJson;
  EXPECT_EQ(read(parse_render_maps_request, "{}"), R{});
  // Blank space before, inside and after the empty array is skipped, and the trailing newline does
  // not count as trailing characters.
  EXPECT_EQ(read(parse_render_maps_request, " [ ] \n"), R{});

  // The reader checks JSON types and integer ranges, not meaning. Cycle 24, a west edge greater
  // than the east edge, the space after CONUS and the capitals of FASTEST all come through
  // unchanged. 65535, 4294967295 and 18446744073709551615 are the largest values their fields
  // hold. Keys are case-sensitive, so "Model" and "Date" count as unknown and their values may
  // have any type.
  const R full = read(parse_render_maps_request, R"({
    "model": "gfs", "date": "20250101", "cycle": 24, "forecastHour": 65535, "source": "aws",
    "region": "west", "domain": "CONUS ", "domains": ["a", "b"], "bounds": [170, -170.5, 10, 20],
    "out": "out/maps", "cache_dir": "/c", "use_cache": true, "no_cache": false, "source_mode": "FASTEST",
    "products": [" T2m "], "direct_recipes": ["x"], "derived_recipes": ["y"], "width": 0,
    "height": 4294967295, "place_label_density": "Major_And_Aux",
    "direct_product_overrides": {"a": "1", "a": "2", "b": ""}, "surface_product_override": "sfc",
    "pressure_product_override": "prs", "allow_large_heavy_domain": true, "windowed_products": ["qpf_6h"],
    "composites": [], "grid_overlays": [{"kind": [null, 1.5]}], "domain_jobs": 18446744073709551615,
    "ensemble": {"selector": "member", "member_index": 3},
    "Model": "ignored", "Date": 5, "comment": [{"a": null}, null]})");
  R want;
  want.model = "gfs";
  want.date_yyyymmdd = "20250101";
  want.cycle_utc = 24;
  want.forecast_hour = 65535;
  want.source = "aws";
  want.region = "west";
  want.domain = "CONUS ";
  want.domains = std::vector<std::string>{"a", "b"};
  want.bounds = std::vector<double>{170, -170.5, 10, 20};
  want.out_dir = "out/maps";
  want.cache_dir = "/c";
  want.use_cache = true;
  want.no_cache = false;
  want.source_mode = "FASTEST";
  want.products = std::vector<std::string>{" T2m "};
  want.direct_recipes = std::vector<std::string>{"x"};
  want.derived_recipes = std::vector<std::string>{"y"};
  want.output_width = 0;
  want.output_height = 4294967295u;
  want.place_label_density = "Major_And_Aux";
  // Inside this map a repeated key is no error and the later value wins, so "a" ends as "2". A
  // repeated field of the request itself is refused, as the Refusals test shows.
  want.direct_product_overrides = {{"a", "2"}, {"b", ""}};
  want.surface_product_override = "sfc";
  want.pressure_product_override = "prs";
  want.allow_large_heavy_domain = true;
  want.windowed_products = std::vector<std::string>{"qpf_6h"};
  // An empty list is a value of its own here and must not be folded into an absent field, which
  // would compare unequal.
  want.composites = std::vector<core::JsonValue>{};
  // The elements are kept as general JSON values, so the null and the 1.5 inside the overlay must
  // survive the reading untouched.
  want.grid_overlays = std::vector<core::JsonValue>{*core::JsonValue::parse(R"({"kind": [null, 1.5]})")};
  want.domain_jobs = 18446744073709551615ull;
  want.ensemble = RenderMapsEnsembleRequestJson{"member", 3, {}};
  EXPECT_EQ(full, want);

  // Keys under their own names; null is absence for every optional field.
  const R own = read(parse_render_maps_request,
                     R"({"date_yyyymmdd": "d", "cycle_utc": 6, "forecast_hour": 1, "out_dir": "o",
                         "output_width": 1, "output_height": 2, "model": null, "ensemble": null,
                         "direct_product_overrides": {}})");
  // Checked field by field, since the point is which key fills which member. The nulls given for
  // model and ensemble must leave those members empty rather than raise a type error.
  EXPECT_EQ(own.date_yyyymmdd, "d");
  EXPECT_EQ(own.cycle_utc, 6);
  EXPECT_EQ(own.out_dir, std::filesystem::path("o"));
  EXPECT_EQ(own.output_height, 2u);
  EXPECT_EQ(own.model, std::nullopt);
  EXPECT_EQ(own.ensemble, std::nullopt);

  // Array form: fields by position; a short array leaves the rest at their defaults.
  R gfs;
  gfs.model = "gfs";
  gfs.date_yyyymmdd = "20250101";
  gfs.cycle_utc = 6;
  // Three elements fill the first three fields in declaration order, so moving a field in the
  // record would change what this text means.
  EXPECT_EQ(read(parse_render_maps_request, R"(["gfs", "20250101", 6])"), gfs);
  // All 29 fields are given. Element 21 is direct_product_overrides, which is a plain map and not
  // an optional one: it refuses null, so it needs {} where the other 28 take null.
  EXPECT_EQ(read(parse_render_maps_request, array_of(29, 21)), R{});
}

TEST(RenderMapsRequest, Refusals) {
  // Inserts a thirtieth element just before the closing bracket. The 29 valid elements end at
  // column 143, the extra comma is column 144, and the reader reports the character after it,
  // column 145.
  const std::string thirty = array_of(29, 21).insert(array_of(29, 21).size() - 1, ",null");
  // Values nest at most 127 levels, the request itself being level 1, read into fields or
  // skipped under a key no field reads.
  const auto nested = [](std::size_t levels) {
    // The key and its colon take 14 characters with the opening brace, so bracket number k stands
    // at column 14 + k. 126 brackets plus the request make the allowed 127 levels; the 127th
    // bracket, at column 141, is one too many.
    return "{\"composites\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const auto deep_unknown = [](std::size_t levels) {
    // Here the prefix is 5 characters, so the 127th bracket is at column 132. With 300 levels the
    // error still falls there, which shows that a skipped value is stopped at the limit and not
    // read to its full depth.
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(error_of(parse_render_maps_request, thirty), "trailing characters at line 1 column 145");
  EXPECT_EQ(error_of(parse_render_maps_request, nested(126)), "<ok>");
  EXPECT_EQ(error_of(parse_render_maps_request, nested(127)), "recursion limit exceeded at line 1 column 141");
  EXPECT_EQ(error_of(parse_render_maps_request, deep_unknown(126)), "<ok>");
  EXPECT_EQ(error_of(parse_render_maps_request, deep_unknown(300)), "recursion limit exceeded at line 1 column 132");
  // The column depends on the kind of error. A wrong scalar is reported at its last character: in
  // {"cycle_utc":256} the number ends at column 16. A wrong map or list is reported before its
  // bracket, so {"composites":{}} gives 14 though the brace is at 15. A duplicate is reported at
  // the closing quote of the second key and carries the field's own name, whichever spelling came
  // first, and a first value of null still counts. "Invalid value" means an integer out of range,
  // "invalid type" another kind of JSON value; 6.0 is not taken as an integer.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"date":"20250101","date_yyyymmdd":"x"})", "duplicate field `date_yyyymmdd` at line 1 column 34"},
      {R"({"out":"a","out_dir":"b"})", "duplicate field `out_dir` at line 1 column 20"},
      {R"({"cycle_utc":1,"cycle":2})", "duplicate field `cycle_utc` at line 1 column 22"},
      {R"({"forecastHour":1,"forecast_hour":2})", "duplicate field `forecast_hour` at line 1 column 33"},
      {R"({"width":1,"output_width":2})", "duplicate field `output_width` at line 1 column 25"},
      {R"({"height":1,"output_height":2})", "duplicate field `output_height` at line 1 column 27"},
      {R"({"model":null,"model":"b"})", "duplicate field `model` at line 1 column 21"},
      {R"({"cycle_utc":256})", "invalid value: integer `256`, expected u8 at line 1 column 16"},
      {R"({"cycle_utc":"12"})", "invalid type: string \"12\", expected u8 at line 1 column 17"},
      {R"({"cycle_utc":6.0})", "invalid type: floating point `6.0`, expected u8 at line 1 column 16"},
      {R"({"forecast_hour":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19"},
      {R"({"output_width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {R"({"domain_jobs":-1})", "invalid value: integer `-1`, expected usize at line 1 column 17"},
      {R"({"domain_jobs":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 18"},
      {R"({"direct_product_overrides":null})", "invalid type: null, expected a map at line 1 column 32"},
      {R"({"direct_product_overrides":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 34"},
      {R"({"direct_product_overrides":["a"]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"bounds":[1,null]})", "invalid type: null, expected f64 at line 1 column 17"},
      {R"({"domains":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"composites":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"use_cache":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"out_dir":5})", "invalid type: integer `5`, expected path string at line 1 column 12"},
      {R"({"ensemble":{"member_index":70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 33"},
      {R"({"ensemble":5})",
       "invalid type: integer `5`, expected struct RenderMapsEnsembleRequestJson at line 1 column 13"},
      {R"({"comment":[1,}})", "expected value at line 1 column 15"},
      {R"({"model":"a",})", "trailing comma at line 1 column 14"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{} \n \r\n", "<ok>"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct RenderMapsRequestJson at line 1 column 1"},
      {"null", "invalid type: null, expected struct RenderMapsRequestJson at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct RenderMapsRequestJson at line 1 column 3"},
  };
  // The text is streamed into the message so that a failing row can be told from the others;
  // EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_render_maps_request, c.text), c.message) << c.text;
}

// This record has 11 fields and each of them accepts null, so the full array form needs no map
// element.
TEST(PrepareModelDataRequest, ReadsFieldsAliasesAndForms) {
  using P = PrepareModelDataRequestJson;
  EXPECT_EQ(read(parse_prepare_model_data_request, "{}"), P{});
  EXPECT_EQ(read(parse_prepare_model_data_request, "[]"), P{});
  EXPECT_EQ(read(parse_prepare_model_data_request, array_of(11)), P{});
  // Again nothing is judged for sense: the empty model, the seven-digit date, the source that is
  // no slug, and use_cache together with no_cache all pass. The forecast hours keep their order
  // and their repeated 3. The unknown key "x" holds nested lists and maps, which must be skipped
  // as a whole for the reading to go on.
  const P full = read(parse_prepare_model_data_request,
                      R"({"model": "", "date": "2025010", "cycle": 255, "forecastHour": 6,
                          "forecast_hours": [3, 1, 3], "source": "NOT A SLUG", "products": [],
                          "cache_dir": "c", "use_cache": true, "no_cache": true,
                          "download_workers": 18446744073709551615, "x": {"a": [[1], [2, {"b": null}]]}})");
  // Built by position, so the order of these values must follow the declaration order of the
  // record's members.
  const P want{"",
               "2025010",
               255,
               6,
               std::vector<std::uint16_t>{3, 1, 3},
               "NOT A SLUG",
               std::vector<std::string>{},
               std::filesystem::path("c"),
               true,
               true,
               18446744073709551615ull};
  EXPECT_EQ(full, want);
  const P own = read(parse_prepare_model_data_request,
                     R"({"date_yyyymmdd": "d", "cycle_utc": 0, "forecast_hour": 65535, "model": null,
                         "download_workers": 0})");
  // Absent fields and the null model are empty, while the zeros for cycle and workers are present
  // values. Comparing with 0 and not with an empty member keeps the two apart.
  EXPECT_EQ(own, (P{std::nullopt, "d", 0, 65535, {}, {}, {}, {}, {}, {}, 0}));
  EXPECT_EQ(read(parse_prepare_model_data_request, R"(["hrrr", "20250101", 12])"), (P{"hrrr", "20250101", 12}));
}

TEST(PrepareModelDataRequest, Refusals) {
  // A null is accepted for a whole field but not inside a list: [1,null] in forecast_hours fails
  // at column 25, the end of that null. Element ranges are checked too, so 65536 is refused as a
  // u16. In the array form a type error is found by position: [1,2,3] fails on its first element
  // because the first field is a string. The twelve nulls fail at column 57, one past the comma
  // that follows the eleventh.
  const Case cases[] = {
      {R"({"date":"1","date_yyyymmdd":"2"})", "duplicate field `date_yyyymmdd` at line 1 column 27"},
      {R"({"cycle":1,"cycle_utc":2})", "duplicate field `cycle_utc` at line 1 column 22"},
      {R"({"forecast_hour":1,"forecastHour":2})", "duplicate field `forecast_hour` at line 1 column 33"},
      {R"({"model":null,"model":"x"})", "duplicate field `model` at line 1 column 21"},
      {R"({"cycle_utc":256})", "invalid value: integer `256`, expected u8 at line 1 column 16"},
      {R"({"forecast_hours":[1,65536]})", "invalid value: integer `65536`, expected u16 at line 1 column 26"},
      {R"({"forecast_hours":[1,null]})", "invalid type: null, expected u16 at line 1 column 25"},
      {R"({"forecast_hours":5})", "invalid type: integer `5`, expected a sequence at line 1 column 19"},
      {R"({"download_workers":-1})", "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"download_workers":"2"})", "invalid type: string \"2\", expected usize at line 1 column 23"},
      {R"({"use_cache":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"cache_dir":1})", "invalid type: integer `1`, expected path string at line 1 column 14"},
      {R"({"products":["a",null]})", "invalid type: null, expected a string at line 1 column 21"},
      {"[1,2,3]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])", "trailing characters at line 1 column 57"},
      {"true", "invalid type: boolean `true`, expected struct PrepareModelDataRequestJson at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_prepare_model_data_request, c.text), c.message) << c.text;
}

// The alias is tested by comparing two readings with each other, and the following cases compare
// with a default or a hand-built record.
TEST(RenderGlmLightningRequest, ReadsMembersAliasAndForms) {
  using L = RenderGlmLightningRequestJson;
  EXPECT_EQ(read(parse_render_glm_lightning_request, "{}"), L{});
  EXPECT_EQ(read(parse_render_glm_lightning_request, "[]"), L{});
  EXPECT_EQ(read(parse_render_glm_lightning_request, array_of(9)), L{});
  EXPECT_EQ(read(parse_render_glm_lightning_request, R"({"out": "x"})"),
            read(parse_render_glm_lightning_request, R"({"out_dir": "x"})"));
  // A null field and an unknown key both leave the record at its defaults, so the two together
  // still equal an empty request.
  EXPECT_EQ(read(parse_render_glm_lightning_request, R"({"domain": null, "resolution": "2km"})"), L{});
  // The five bounds are kept as they stand, since the reader does not count them. The integer 5
  // for max_age_min becomes 5.0: a floating-point field accepts an integer, though an integer
  // field refuses a decimal.
  const L full = read(parse_render_glm_lightning_request,
                      R"({"domain": "texas", "bounds": [-100, -90.5, 30, 40, 1], "label": "Texas",
                          "data_dir": "/glm", "out": "o", "width": 4294967295, "height": 0,
                          "max_age_min": 5, "high_speed_png": false})");
  EXPECT_EQ(full, (L{"texas", std::vector<double>{-100, -90.5, 30, 40, 1}, "Texas", "/glm", "o", 4294967295u, 0u, 5.0,
                     false}));
  // The null in the middle keeps its place, so "y" goes to the third field and not to the second.
  EXPECT_EQ(read(parse_render_glm_lightning_request, R"(["x", null, "y"])"), (L{"x", std::nullopt, "y"}));
  // An empty list must come back as a present, empty vector, not as a missing one.
  EXPECT_EQ(read(parse_render_glm_lightning_request, R"({"bounds": []})").bounds, std::vector<double>{});
}

TEST(RenderGlmLightningRequest, Refusals) {
  // No value is converted between JSON types: 1 and "true" are no booleans, "5" is no number, and
  // 1500.0 is no u32 although it is whole. data_dir is read as an ordinary string, so its message
  // says "a string" where a path field says "path string". Nine nulls end at column 45, so the
  // tenth element is reported at column 47.
  const Case cases[] = {
      {R"({"out":"a","out_dir":"b"})", "duplicate field `out_dir` at line 1 column 20"},
      {R"({"width":1,"width":2})", "duplicate field `width` at line 1 column 18"},
      {R"({"width":1500.0})", "invalid type: floating point `1500.0`, expected u32 at line 1 column 15"},
      {R"({"width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"height":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"high_speed_png":1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {R"({"high_speed_png":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 24"},
      {R"({"max_age_min":"5"})", "invalid type: string \"5\", expected f64 at line 1 column 18"},
      {R"({"bounds":[1,"2"]})", "invalid type: string \"2\", expected f64 at line 1 column 16"},
      {R"({"bounds":[1,null]})", "invalid type: null, expected f64 at line 1 column 17"},
      {R"({"data_dir":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"([null,null,null,null,null,null,null,null,null,null])", "trailing characters at line 1 column 47"},
      {"\"x\"", "invalid type: string \"x\", expected struct RenderGlmLightningRequestJson at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_render_glm_lightning_request, c.text), c.message) << c.text;
}

// Besides the usual forms this covers png_compression, which can be written as a bare word or as
// an object with that word as its one key and null as its value.
TEST(RenderGoesSatelliteRequest, ReadsFieldsAliasesAndPngCompressionForms) {
  using S = RenderGoesSatelliteRequestJson;
  EXPECT_EQ(read(parse_render_goes_satellite_request, "{}"), S{});
  EXPECT_EQ(read(parse_render_goes_satellite_request, "[]"), S{});
  EXPECT_EQ(read(parse_render_goes_satellite_request, array_of(29)), S{});
  S out;
  out.out_dir = "x";
  EXPECT_EQ(read(parse_render_goes_satellite_request, R"({"out": "x"})"), out);
  S sector;
  sector.sector = "meso1";
  // "abi_sector" fills the member named sector. "Width" with a capital is an unknown key, so the
  // width stays unset and the record equals one with the sector alone.
  EXPECT_EQ(read(parse_render_goes_satellite_request, R"({"abi_sector": "meso1", "Width": 5})"), sector);
  // Each row holds the value alone; the loop wraps it in an object under its key. The last row
  // checks that blanks inside the object form are allowed.
  const struct {
    std::string_view text;
    std::optional<render::PngCompression> expected;
  } forms[] = {{R"("default")", render::PngCompression::Default},
               {R"("fast")", render::PngCompression::Fast},
               {R"({"fastest": null})", render::PngCompression::Fastest},
               {"null", std::nullopt},
               {R"( { "fast" : null } )", render::PngCompression::Fast}};
  for (const auto& f : forms) {
    const std::string text = "{\"png_compression\": " + std::string(f.text) + "}";
    EXPECT_EQ(read(parse_render_goes_satellite_request, text).png_compression, f.expected) << text;
  }
  // The integer 15 must arrive as 15.0, the two empty lists must stay present, and the largest
  // 64-bit count must not lose digits by passing through a floating-point number.
  const S r = read(parse_render_goes_satellite_request,
                   R"({"glm_max_age_min": 15, "bounds": [], "products": [], "sequence_count": 18446744073709551615})");
  EXPECT_EQ(r.glm_max_age_min, 15.0);
  EXPECT_EQ(r.bounds, std::vector<double>{});
  EXPECT_EQ(r.products, std::vector<std::string>{});
  EXPECT_EQ(r.sequence_count, 18446744073709551615ull);
  // The nulls hold the places of fields two and four, so "full" reaches the sector and the list
  // reaches the bounds. Three bounds are enough for the reader; their count is checked when the
  // request is settled.
  const S row = read(parse_render_goes_satellite_request, R"(["goes16", null, "full", null, [1, 2, 3]])");
  EXPECT_EQ(row.satellite, "goes16");
  EXPECT_EQ(row.sector, "full");
  EXPECT_EQ(row.bounds, (std::vector<double>{1, 2, 3}));
  // Element 29 is sequence_gif_delay_ms.
  std::string full = array_of(28);
  // Replaces the closing bracket with a comma, so that adding "7]" makes a 29-element array whose
  // last element is the 7.
  full.back() = ',';
  EXPECT_EQ(read(parse_render_goes_satellite_request, full + "7]").sequence_gif_delay_ms, 7u);
}

TEST(RenderGoesSatelliteRequest, Refusals) {
  // Duplicates are reported under the member's own name, so "abi_sector" after "sector" is a
  // repeated `sector`. The compression words are case-sensitive, and "Fast" is an unknown variant
  // at column 25, its closing quote. A number or an empty object there gives "expected value", not
  // a type error, and the object form takes null and nothing else as its value.
  const Case cases[] = {
      {R"({"out":"a","out_dir":"b"})", "duplicate field `out_dir` at line 1 column 20"},
      {R"({"sector":"a","abi_sector":"b"})", "duplicate field `sector` at line 1 column 26"},
      {R"({"width":null,"width":3})", "duplicate field `width` at line 1 column 21"},
      {R"({"width":"800"})", "invalid type: string \"800\", expected u32 at line 1 column 14"},
      {R"({"width":800.0})", "invalid type: floating point `800.0`, expected u32 at line 1 column 14"},
      {R"({"retry_sleep_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"glm_fetch_count":true})", "invalid type: boolean `true`, expected usize at line 1 column 23"},
      {R"({"use_cache":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"cache_dir":1})", "invalid type: integer `1`, expected path string at line 1 column 14"},
      {R"({"products":"c13"})", "invalid type: string \"c13\", expected a sequence at line 1 column 17"},
      {R"({"png_compression":"Fast"})",
       "unknown variant `Fast`, expected one of `default`, `fast`, `fastest` at line 1 column 25"},
      {R"({"png_compression":1})", "expected value at line 1 column 20"},
      {R"({"png_compression":{}})", "expected value at line 1 column 21"},
      {R"({"png_compression":{"fast":0}})", "invalid type: integer `0`, expected unit at line 1 column 28"},
      {R"({"png_compression":{1:null}})", "key must be a string at line 1 column 21"},
      {"null", "invalid type: null, expected struct RenderGoesSatelliteRequestJson at line 1 column 4"},
      {"{} []", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_render_goes_satellite_request, c.text), c.message) << c.text;
  // The 29 nulls that fit end at column 145 and the comma is column 146, so the thirtieth element
  // is reported at column 147.
  EXPECT_EQ(error_of(parse_render_goes_satellite_request, array_of(30)), "trailing characters at line 1 column 147");
}

// In this record the main key is abi_sector and "sector" is the alias, the reverse of the
// satellite request.
TEST(RenderGoesNativeSequenceRequest, ReadsFieldsAliasesAndDateTimes) {
  using N = RenderGoesNativeSequenceRequestJson;
  EXPECT_EQ(read(parse_render_goes_native_sequence_request, "{}"), N{});
  EXPECT_EQ(read(parse_render_goes_native_sequence_request, "[]"), N{});
  EXPECT_EQ(read(parse_render_goes_native_sequence_request, array_of(29)), N{});
  // Each alias fills its main key's field.
  const std::pair<std::string_view, std::string_view> aliases[] = {
      {R"({"sector": "m1"})", R"({"abi_sector": "m1"})"},
      {R"({"domain": "d"})", R"({"domain_slug": "d"})"},
      {R"({"label": "L"})", R"({"domain_label": "L"})"},
      {R"({"out": "o"})", R"({"out_dir": "o"})"},
      {R"({"start": "2024-05-01T11:00:00Z"})", R"({"start_time_utc": "2024-05-01T06:00:00-05:00"})"},
      {R"({"end": "2024-05-01 11:00:00.5z"})", R"({"end_time_utc": "2024-05-01t13:30:00.500+02:30"})"},
  };
  // Equality alone would also hold if both keys were ignored, because both readings would then be
  // the default record. The second expectation rules that out. The two time rows use different
  // offsets for one instant: 13:30:00.500 at +02:30 is 11:00:00.5 in UTC, and a space, a small t
  // or a small z is accepted.
  for (const auto& [alias, main] : aliases) {
    EXPECT_EQ(read(parse_render_goes_native_sequence_request, alias),
              read(parse_render_goes_native_sequence_request, main))
        << alias;
    EXPECT_NE(read(parse_render_goes_native_sequence_request, alias), N{}) << alias;
  }
  // The alias rows compare two readings with each other, so a shift common to both would pass
  // there. This fixes the absolute instant: 06:00 at five hours behind UTC is 11:00 UTC.
  const N t = read(parse_render_goes_native_sequence_request, R"({"start": "2024-05-01T06:00:00-05:00"})");
  EXPECT_EQ(t.start_time_utc, core::utc_date_time(2024, 5, 1, 11, 0, 0));
  // "West" differs from the key west by its capital and must leave the edge empty. The zero for
  // render_workers and the false for high_speed_png must be kept as given values.
  const N n = read(parse_render_goes_native_sequence_request,
                   R"({"downsample": 2, "West": 5, "bounds": [1, 2, 3], "png_compression": {"fast": null},
                       "max_width": 4294967295, "render_workers": 0, "high_speed_png": false})");
  EXPECT_EQ(n.downsample, 2.0);
  EXPECT_EQ(n.west, std::nullopt);
  EXPECT_EQ(n.bounds, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(n.png_compression, render::PngCompression::Fast);
  EXPECT_EQ(n.max_width, 4294967295u);
  EXPECT_EQ(n.render_workers, 0u);
  EXPECT_EQ(n.high_speed_png, false);
  // Element 29 is png_compression.
  std::string full = array_of(28);
  // The same splice as for the satellite request: the bracket gives way to a comma, and the quoted
  // word becomes element 29.
  full.back() = ',';
  EXPECT_EQ(read(parse_render_goes_native_sequence_request, full + "\"fastest\"]").png_compression,
            render::PngCompression::Fastest);
  EXPECT_EQ(read(parse_render_goes_native_sequence_request, R"(["goes16"])").satellite, "goes16");
}

TEST(RenderGoesNativeSequenceRequest, Refusals) {
  // A time that is no string gets a type error, while a string that is no full date-time gets a
  // message naming the missing part: first the time of day, then the UTC offset. Both are reported
  // at the closing quote, so {"start":"2024-05-01"} gives column 21. A null after a given start is
  // still a duplicate.
  const Case cases[] = {
      {R"({"start":"2024-05-01T06:00:00Z","start_time_utc":null})",
       "duplicate field `start_time_utc` at line 1 column 48"},
      {R"({"west":null,"west":1})", "duplicate field `west` at line 1 column 19"},
      {R"({"domain":"a","domain_slug":"b"})", "duplicate field `domain_slug` at line 1 column 27"},
      {R"({"max_width":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 16"},
      {R"({"max_width":"800"})", "invalid type: string \"800\", expected u32 at line 1 column 18"},
      {R"({"max_width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"max_height":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"latest_count":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 19"},
      {R"({"retry_sleep_ms":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 21"},
      {R"({"bounds":[1,null]})", "invalid type: null, expected f64 at line 1 column 17"},
      {R"({"start":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 10"},
      {R"({"start":"2024-05-01"})", "date-time has no time of day at line 1 column 21"},
      {R"({"end":"2024-05-01T06:00:00"})", "date-time has no UTC offset (Z, +HH:MM or -HH:MM) at line 1 column 28"},
      {"1", "invalid type: integer `1`, expected struct RenderGoesNativeSequenceRequestJson at line 1 column 1"},
      {"{}{}", "trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(parse_render_goes_native_sequence_request, c.text), c.message) << c.text;
  // This record also has 29 fields, so the column is found in the same way: 145 for the last
  // fitting null, then the comma, then 147.
  EXPECT_EQ(error_of(parse_render_goes_native_sequence_request, array_of(30)),
            "trailing characters at line 1 column 147");
}

}  // namespace
}  // namespace velmor::python
