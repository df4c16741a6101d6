/*
 * Checks the JSON text written for the model catalogue and for resolved download URLs, along with
 * the errors of the URL call. Exact text is compared where layout matters, and the catalogue is
 * also parsed back to check values by member. A URL request passes through argument checks first
 * and source resolution second, while aifs requests go to a lookup that the caller supplies. The
 * three error kinds, Request, Resolution and Archive, tell at which of these stages a call failed.
 */
#include "velmor/models/catalogue_json.hpp"

#include <gtest/gtest.h>

#include "test_hosts.hpp"
#include "velmor/core/json.hpp"

namespace velmor::models {
namespace {

using core::JsonValue;

class CatalogueJson : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, because the expected URLs name test hosts such
  // as nomads.test.
  static void SetUpTestSuite() { testing::point_hosts_at_test_servers(); }
};

TEST_F(CatalogueJson, ListModelsWritesEveryRecordInOrder) {
  const std::string text = list_models_json();
  // The first record as written, one member or element a line.
  const std::string head =
      "[\n"
      "  {\n"
      "    \"id\": \"Hrrr\",\n"
      "    \"description\": \"HRRR 3 km CONUS rapid-refresh forecast\",\n"
      "    \"default_product\": \"sfc\",\n"
      "    \"cycle_hours_utc\": [\n"
      "      0,\n"
      "      1,\n";
  // substr clamps to the text's length, so output that is too short fails the comparison instead
  // of throwing.
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Joins the last cycle hour to the first source, which pins the member order between them and
  // the commas.
  const std::string hrrr_tail =
      "      23\n"
      "    ],\n"
      "    \"max_forecast_hour\": 48,\n"
      "    \"sources\": [\n"
      "      {\n"
      "        \"id\": \"Nomads\",\n"
      "        \"idx_available\": true,\n"
      "        \"priority\": 1,\n"
      "        \"max_age_hours\": 48,\n"
      "        \"notes\": \"Operational NOMADS feed\"\n"
      "      },\n";
  EXPECT_NE(text.find(hrrr_tail), std::string::npos);
  // The text ends at the closing bracket, with no newline after it.
  EXPECT_TRUE(text.ends_with("    \"ensemble_mode\": \"deterministic\"\n  }\n]"));

  auto parsed = JsonValue::parse(text);
  ASSERT_TRUE(parsed);
  const auto& models = parsed->as_array();
  // Must hold before the fixed indexes below are used. The loop then shows that records stand in
  // ModelId order, since index i is cast straight to the id.
  ASSERT_EQ(models.size(), core::kModelCount);
  for (std::size_t i = 0; i < models.size(); ++i)
    EXPECT_EQ(models[i].find("id")->as_string(), core::model_id_name(static_cast<core::ModelId>(i)));
  const JsonValue& hrrr = models.front();
  EXPECT_EQ(hrrr.find("cycle_hours_utc")->size(), 24u);
  // Index 3 is the fourth source. Its missing age limit is written as an explicit null; the member
  // itself has to be there, because the result of find is dereferenced.
  const JsonValue& azure = hrrr.find("sources")->as_array()[3];
  EXPECT_EQ(azure.find("id")->as_string(), "Azure");
  EXPECT_FALSE(azure.find("idx_available")->as_bool());
  EXPECT_TRUE(azure.find("max_age_hours")->is_null());
  const JsonValue& wrf = models.back();
  EXPECT_EQ(wrf.find("runtime_family")->as_string(), "wrf_netcdf_archive");
  // 43848 is above 32767, so a signed 16-bit value could not carry it.
  EXPECT_EQ(models[9].find("max_forecast_hour")->as_uint(), 43848u);
  EXPECT_EQ(models[9].find("sources")->as_array()[2].find("id")->as_string(), "Earth2Archive");
}

TEST_F(CatalogueJson, ResolveUrlsUsesTheDefaultProductAndWritesEachCandidate) {
  auto text = resolve_urls_json("hrrr", "20240101", 12, 6, std::nullopt, {});
  ASSERT_TRUE(text) << text.error().message();
  // The path is the same for the four sources and only the prefix before it changes. Forecast hour
  // 6 appears as f06 and cycle hour 12 as t12z.
  const std::string file = "hrrr.20240101/conus/hrrr.t12z.wrfsfcf06.grib2";
  // Azure has no inventory file, so its idx_url is null, while the other three repeat the GRIB URL
  // with .idx added.
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"source\": \"Nomads\",\n"
            "    \"grib_url\": \"http://nomads.test/pub/data/nccf/com/hrrr/prod/" +
                file +
                "\",\n"
                "    \"idx_url\": \"http://nomads.test/pub/data/nccf/com/hrrr/prod/" +
                file +
                ".idx\"\n"
                "  },\n"
                "  {\n"
                "    \"source\": \"Aws\",\n"
                "    \"grib_url\": \"http://aws-hrrr.test/" +
                file +
                "\",\n"
                "    \"idx_url\": \"http://aws-hrrr.test/" +
                file +
                ".idx\"\n"
                "  },\n"
                "  {\n"
                "    \"source\": \"Google\",\n"
                "    \"grib_url\": \"http://google-hrrr.test/" +
                file +
                "\",\n"
                "    \"idx_url\": \"http://google-hrrr.test/" +
                file +
                ".idx\"\n"
                "  },\n"
                "  {\n"
                "    \"source\": \"Azure\",\n"
                "    \"grib_url\": \"http://azure-hrrr.test/" +
                file +
                "\",\n"
                "    \"idx_url\": null\n"
                "  }\n"
                "]");
  // The model name is trimmed and matched without regard to case, and naming sfc gives the same
  // text as leaving the product out.
  EXPECT_EQ(resolve_urls_json(" HRRR ", "20240101", 12, 6, "sfc", {}), text);
  EXPECT_EQ(serialize_resolved_urls({}), "[]");
}

TEST_F(CatalogueJson, ResolveUrlsRefusalsAndFailures) {
  struct Case {
    const char* model;
    const char* date;
    // Kept as int for readable rows and narrowed to the parameter types at the call; the values
    // used here fit.
    int hour;
    int forecast_hour;
    std::optional<std::string_view> product;
    ResolveUrlsError::Kind kind;
    const char* message;
  };
  using Kind = ResolveUrlsError::Kind;
  // The row with date 2024010x and hour 24 has two faults and reports the date, which fixes the
  // order of the checks. Hour 241 for gefs passes the request stage and is refused only during
  // resolution, hence the different kind.
  const Case cases[] = {
      {"gfs-x", "20240101", 0, 0, std::nullopt, Kind::Request, "unknown model 'gfs-x'"},
      {"gfs", "2024-01-01", 0, 0, std::nullopt, Kind::Request, "invalid cycle date '2024-01-01', expected YYYYMMDD"},
      {"gfs", "20240101", 24, 0, std::nullopt, Kind::Request, "invalid cycle hour 24, expected 0..23"},
      {"gfs", "2024010x", 24, 0, std::nullopt, Kind::Request, "invalid cycle date '2024010x', expected YYYYMMDD"},
      {"gfs", "20240101", 0, 1000, std::nullopt, Kind::Request, "invalid forecast hour 1000"},
      {"aifs", "20240101", 0, 43849, std::nullopt, Kind::Request, "invalid forecast hour 43849"},
      {"gfs", "20240101", 0, 3, "foo", Kind::Resolution, "unsupported product 'foo' for model 'gfs'"},
      {"gefs", "20240101", 0, 241, std::nullopt, Kind::Resolution,
       "unsupported forecast hour '241' for model 'gefs' cycle '00z': GEFS pgrb2ap5 fields are expected "
       "every 3 hours through f384"},
  };
  for (const Case& c : cases) {
    auto got = resolve_urls_json(c.model, c.date, static_cast<std::uint8_t>(c.hour),
                                 static_cast<std::uint16_t>(c.forecast_hour), c.product, {});
    // error() may only be read when there is no value, so a call that succeeds by surprise must
    // end the test here.
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind(), c.kind) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
    // The wrapped error is kept whole, not only its text.
    if (c.kind == Kind::Request) {
      ASSERT_NE(got.error().core_cause(), nullptr);
      EXPECT_EQ(got.error().core_cause()->message(), c.message);
    } else {
      ASSERT_NE(got.error().models_cause(), nullptr);
      EXPECT_EQ(got.error().models_cause()->message(), c.message);
    }
  }
  // The bound does not depend on the model's own longest forecast hour.
  EXPECT_TRUE(resolve_urls_json("gfs", "20240101", 0, 999, std::nullopt, {}));
}

TEST_F(CatalogueJson, AifsGoesToTheArchiveLookup) {
  core::ModelRunRequest seen;
  // Stands in for the local archive. It records the request it was given, fails for hour 12 and
  // otherwise returns one fixed candidate.
  ArchiveUrlLookup lookup =
      [&](const core::ModelRunRequest& r) -> std::expected<std::vector<SourceCandidate>, std::string> {
    seen = r;
    if (r.forecast_hour == 12) return std::unexpected(std::string("archive file is missing: /x"));
    return std::vector<SourceCandidate>{{core::SourceId::Earth2Archive, "file:///archive/lead006.nc", std::nullopt}};
  };
  // Hour 1000 is no multiple of 6 (1000 = 166 * 6 + 4), yet it reaches the lookup: the step rule
  // is not applied before it.
  auto text = resolve_urls_json("aifs", "20240101", 0, 1000, std::nullopt, lookup);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"source\": \"Earth2Archive\",\n    \"grib_url\": \"file:///archive/lead006.nc\",\n"
            "    \"idx_url\": null\n  }\n]");
  // The omitted product has become oper by the time the lookup sees the request.
  EXPECT_EQ(seen, (core::ModelRunRequest{core::ModelId::Aifs, core::CycleSpec{"20240101", 0}, 1000, "oper"}));
  // The lookup's error string comes back unchanged as the message.
  auto missing = resolve_urls_json("aifs", "20240101", 0, 12, "oper", lookup);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ResolveUrlsError::Kind::Archive);
  EXPECT_EQ(missing.error().message(), "archive file is missing: /x");
  // Without a lookup aifs reports an error of its own, whereas the hrrr and gfs calls above
  // succeed with an empty one.
  auto no_lookup = resolve_urls_json("aifs", "20240101", 0, 12, "oper", {});
  ASSERT_FALSE(no_lookup);
  EXPECT_EQ(no_lookup.error().kind(), ResolveUrlsError::Kind::Archive);
  EXPECT_EQ(no_lookup.error().message(), "no local archive lookup is available for aifs");
}

}  // namespace
}  // namespace velmor::models
