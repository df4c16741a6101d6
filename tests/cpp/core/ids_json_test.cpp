/*
 * Checks the JSON text of model and source ids and of model run requests, in both directions. One
 * fixed request is written to exact text, read back and compared, and hand-written texts in other
 * accepted forms must give that same request. Texts that must be refused are matched on how their
 * error message begins. The tests share only the function that builds the request, so they can run
 * in any order.
 */
#include "velmor/core/ids_json.hpp"

#include <gtest/gtest.h>

using namespace velmor::core;

namespace {
// The cycle hour (12) and the forecast hour (6) differ, so a reader or writer that swapped them
// would fail the comparisons.
ModelRunRequest sample() { return ModelRunRequest{ModelId::HrrrAk, CycleSpec{"20240229", 12}, 6, "sfc"}; }
}  // namespace

TEST(IdsJson, WritesVariantNamesAndFieldOrder) {
  EXPECT_EQ(serialize_source_id(SourceId::Earth2Archive), "\"Earth2Archive\"");
  EXPECT_EQ(
      serialize_model_run_request(sample()),
      R"({"model":"HrrrAk","cycle":{"date_yyyymmdd":"20240229","hour_utc":12},"forecast_hour":6,"product":"sfc"})");
}

// Responses name models and sources by variant, never by slug, in any member position.
TEST(IdsJson, MembersInPrettyRecords) {
  JsonWriter w(JsonStyle::Pretty);
  w.begin_object();
  w.key("model");
  write_json(w, ModelId::WrfGdex);
  w.key("other");
  write_json(w, ModelId::EcmwfOpenData);
  w.key("source");
  write_json(w, SourceId::Earth2Archive);
  w.key("fallback");
  write_json(w, SourceId::Nomads);
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"model\": \"WrfGdex\",\n  \"other\": \"EcmwfOpenData\",\n  \"source\": \"Earth2Archive\",\n"
            "  \"fallback\": \"Nomads\"\n}");
  // The casts walk the ids by number, so the enumerators must run from 0 to the count minus one
  // without gaps. A name must also differ from its slug, as "WrfGdex" does from "wrf".
  for (std::size_t i = 0; i < kModelCount; ++i) {
    const auto id = static_cast<ModelId>(i);
    EXPECT_EQ(model_id_from_name(model_id_name(id)), id);
    EXPECT_NE(model_id_name(id), model_id_slug(id));
  }
  for (std::size_t i = 0; i < kSourceCount; ++i) {
    const auto id = static_cast<SourceId>(i);
    EXPECT_EQ(source_id_from_name(source_id_name(id)), id);
    EXPECT_NE(source_id_name(id), source_id_slug(id));
  }
}

TEST(IdsJson, ReadsBackObjectAndArrayForms) {
  auto back = deserialize_model_run_request(serialize_model_run_request(sample()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample());

  // The first text reverses the members, adds an unknown one, and gives the cycle as an array and
  // the model as a one-key object holding null. The second is an array in member order whose cycle
  // is an object.
  const char* forms[] = {
      R"({"product":"sfc","extra":[1,{"a":null}],"forecast_hour":6,"cycle":["20240229",12],"model":{"HrrrAk":null}})",
      R"(["HrrrAk",{"hour_utc":12,"date_yyyymmdd":"20240229"},6,"sfc"])",
  };
  for (const char* text : forms) {
    auto got = deserialize_model_run_request(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, sample());
  }
  // Stored cycles are not re-validated.
  auto odd = deserialize_model_run_request(R"(["Gfs",["2024-01-01",30],0,"x"])");
  // Hour 30 is no hour of the day but fits in eight bits, so it is kept; 256 below does not fit
  // and is refused.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->cycle.date_yyyymmdd, "2024-01-01");
  EXPECT_EQ(odd->cycle.hour_utc, 30);
}

TEST(IdsJson, Refusals) {
  struct Case {
    const char* text;
    const char* prefix;
  };
  const Case cases[] = {
      {R"({"model":"Hrrr","cycle":["20240101",0],"forecast_hour":1})", "missing field `product`"},
      {R"({"model":"hrrr","cycle":["20240101",0],"forecast_hour":1,"product":"sfc"})",
       "unknown variant `hrrr`, expected one of `Hrrr`"},
      {R"({"model":"Hrrr","model":"Gfs"})", "duplicate field `model`"},
      {R"(["Hrrr",["20240101",0],1])", "invalid length 3, expected struct ModelRunRequest with 4 elements"},
      {R"(["Hrrr",["20240101"],1,"sfc"])", "invalid length 1, expected struct CycleSpec with 2 elements"},
      {R"(["Hrrr",["20240101",0],1,"sfc",5])", "trailing characters"},
      {R"("Hrrr")", "invalid type: string \"Hrrr\", expected struct ModelRunRequest"},
      {R"(["Hrrr",7,1,"sfc"])", "invalid type: integer `7`, expected struct CycleSpec"},
      {R"(["Hrrr",["20240101",256],1,"sfc"])", "invalid value: integer `256`, expected u8"},
      {R"(["Hrrr",["20240101",0],65536,"sfc"])", "invalid value: integer `65536`, expected u16"},
      {R"([5,["20240101",0],1,"sfc"])", "expected value"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_model_run_request(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message().rfind(c.prefix, 0), 0u) << c.text << " -> " << got.error().message();
  }
}
