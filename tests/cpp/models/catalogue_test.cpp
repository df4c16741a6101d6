// Source resolution, registry records and the models error.
#include <gtest/gtest.h>

#include "test_hosts.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::models {
namespace {

using core::ModelId;
using core::ModelRunRequest;
using core::SourceId;

// Builds a request for the fixed date 20240101, so that expected URLs can be written out in full.
ModelRunRequest run(ModelId model, std::uint8_t hour, std::uint16_t fh, std::string product) {
  return ModelRunRequest{model, core::CycleSpec{"20240101", hour}, fh, std::move(product)};
}

// Shared by the tests that compare complete URLs; it holds no state of its own.
class ResolveSourceUrls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::point_hosts_at_test_servers(); }
};

TEST_F(ResolveSourceUrls, GfsListsFourSourcesAndOnlyTheArchiveLacksAnInventory) {
  auto got = resolve_source_urls(run(ModelId::Gfs, 0, 3, "pgrb2.0p25"));
  ASSERT_TRUE(got) << got.error().message();
  // The first three sources share one path layout, with the inventory at the same URL plus .idx.
  // Ncei uses another: a month directory 202401, the cycle as 0000 and forecast hour 3 as 003, and
  // it has no inventory.
  std::vector<SourceCandidate> want = {
      {SourceId::Nomads,
       "http://nomads.test/pub/data/nccf/com/gfs/prod/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003",
       "http://nomads.test/pub/data/nccf/com/gfs/prod/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003.idx"},
      {SourceId::Aws, "http://aws-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003",
       "http://aws-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003.idx"},
      {SourceId::Google, "http://google-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003",
       "http://google-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003.idx"},
      {SourceId::Ncei,
       "http://ncei.test/data/global-forecast-system/access/grid-004-0.5-degree/analysis/202401/20240101/"
       "gfs_4_20240101_0000_003.grb2",
       std::nullopt},
  };
  // Compares source, GRIB URL and inventory URL together, and the order of the candidates with
  // them.
  EXPECT_EQ(*got, want);
}

TEST_F(ResolveSourceUrls, CandidateOrderAndInventoriesFollowEachModelsSourceList) {
  struct Case {
    ModelId model;
    std::uint8_t hour;
    std::uint16_t fh;
  };
  // The hours are picked so that no source refuses them. The size check below needs this, because
  // a refusing source is dropped from the result.
  for (Case c : {Case{ModelId::Hrrr, 12, 6}, Case{ModelId::HrrrAk, 0, 1}, Case{ModelId::Gefs, 0, 6},
                 Case{ModelId::Nam, 0, 6}, Case{ModelId::Nbm, 0, 6}, Case{ModelId::Rtma, 0, 0},
                 Case{ModelId::Aifs, 0, 6}, Case{ModelId::WrfGdex, 0, 6}, Case{ModelId::Refs, 0, 6}}) {
    const ModelRegistryRecord& rec = model_registry_record(c.model);
    auto got = resolve_source_urls(run(c.model, c.hour, c.fh, std::string(rec.default_product)));
    ASSERT_TRUE(got) << got.error().message();
    // Equal sizes make it valid to index both lists with the same i.
    ASSERT_EQ(got->size(), rec.sources.size()) << core::model_id_slug(c.model);
    for (std::size_t i = 0; i < got->size(); ++i) {
      const SourceCandidate& cand = (*got)[i];
      EXPECT_EQ(cand.source, rec.sources[i].source);
      // A URL with this scheme would mean that a source had no real address for the request.
      EXPECT_FALSE(cand.grib_url.starts_with("unsupported://"));
      // The registry flag decides whether an inventory URL is present, and when it is, it must be
      // derived from the candidate's own GRIB URL.
      if (rec.sources[i].idx_available) {
        EXPECT_EQ(cand.idx_url, cand.grib_url + ".idx");
      } else {
        EXPECT_EQ(cand.idx_url, std::nullopt) << cand.grib_url;
      }
    }
  }
  auto hrrr = resolve_source_urls(run(ModelId::Hrrr, 12, 6, "sfc"));
  EXPECT_EQ(hrrr->back().source, SourceId::Azure);
  EXPECT_EQ(hrrr->back().grib_url, "http://azure-hrrr.test/hrrr.20240101/conus/hrrr.t12z.wrfsfcf06.grib2");
  auto aifs = resolve_source_urls(run(ModelId::Aifs, 0, 6, "oper"));
  // The two local archives use their own URL schemes rather than http. Cycle hour 0 becomes T00Z
  // and forecast hour 6 becomes lead006.
  EXPECT_EQ((*aifs)[1].grib_url, "aifs-inference://aifs/20240101T00Z/lead006.nc");
  EXPECT_EQ((*aifs)[2].grib_url, "earth2-archive://aifs/20240101T00Z/lead006.nc");
}

TEST_F(ResolveSourceUrls, OneFailingSourceDoesNotHideTheOthers) {
  // The open-data step rule refuses hour 7; the two local archives still answer.
  auto got = resolve_source_urls(run(ModelId::Aifs, 0, 7, "oper"));
  ASSERT_TRUE(got);
  // At hour 6 aifs gives three candidates with AifsInference at index 1. At hour 7 the first one
  // drops out and the rest move up, so a candidate's index does not identify its source.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].source, SourceId::AifsInference);
  EXPECT_EQ((*got)[1].source, SourceId::Earth2Archive);
}

// An error is returned only when no source can answer. A null message marks a row that must
// succeed, and its kind is then not read.
TEST_F(ResolveSourceUrls, ErrorsComeFromThePreferredFailingSource) {
  struct Case {
    ModelRunRequest request;
    ModelsError::Kind kind;
    const char* message;
  };
  // The product is normalised before it is reported: " Foo.Bar " is trimmed, lowered and its dot
  // turned into an underscore, giving foo_bar. The row with date 2024-1-01 shows that a request
  // built without new_cycle_spec still has its date checked here.
  const Case cases[] = {
      {run(ModelId::Gefs, 0, 241, "pgrb2ap5/gec00"), ModelsError::Kind::UnsupportedForecastHour,
       "unsupported forecast hour '241' for model 'gefs' cycle '00z': GEFS pgrb2ap5 fields are expected "
       "every 3 hours through f384"},
      {run(ModelId::Gfs, 0, 3, " Foo.Bar "), ModelsError::Kind::UnsupportedProduct,
       "unsupported product 'foo_bar' for model 'gfs'"},
      {run(ModelId::Rtma, 0, 0, "foo"), ModelsError::Kind::UnsupportedProduct,
       "unsupported product 'foo' for model 'rtma'"},
      {run(ModelId::Aifs, 0, 7, "wave"), ModelsError::Kind::UnsupportedForecastHour, nullptr},
      {run(ModelId::EcmwfOpenData, 6, 3, "foo"), ModelsError::Kind::UnsupportedProduct,
       "unsupported product 'foo' for model 'ecmwf-open-data'"},
      {ModelRunRequest{ModelId::Hrrr, core::CycleSpec{"2024-1-01", 0}, 0, "sfc"}, ModelsError::Kind::Core,
       "invalid cycle date '2024-1-01', expected YYYYMMDD"},
  };
  for (const Case& c : cases) {
    auto got = resolve_source_urls(c.request);
    if (c.message == nullptr) {
      EXPECT_TRUE(got);  // the local archives answer
      continue;
    }
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Cycle hour 24 is one past the last valid hour. The case stands apart from the table because it
  // looks at the kind of the wrapped core error, not at the text.
  auto core_error = resolve_source_urls(ModelRunRequest{ModelId::Hrrr, core::CycleSpec{"20240101", 24}, 0, "sfc"});
  ASSERT_FALSE(core_error);
  // cause() is a pointer and may be null, so it is tested before the dereference.
  ASSERT_NE(core_error.error().cause(), nullptr);
  EXPECT_EQ(core_error.error().cause()->kind(), core::CoreError::Kind::InvalidCycleHour);
}

TEST(ModelRegistryRecord, MatchesTheCatalogue) {
  for (std::size_t i = 0; i < core::kModelCount; ++i) {
    auto model = static_cast<ModelId>(i);
    const ModelRegistryRecord& r = model_registry_record(model);
    // Records are looked up by model; this catches one filed under the wrong id.
    EXPECT_EQ(r.model, model);
    EXPECT_FALSE(r.description.empty());
    // front() is used below as the model's first cycle, which needs the hours in ascending order.
    EXPECT_TRUE(std::is_sorted(r.cycle_hours_utc.begin(), r.cycle_hours_utc.end()));
    ASSERT_FALSE(r.sources.empty());
    // Priorities count from 1 without gaps in list order, so the source at index 0 has priority 1.
    for (std::size_t k = 0; k < r.sources.size(); ++k) EXPECT_EQ(r.sources[k].priority, k + 1);
    // Every default product resolves somewhere at the model's first cycle.
    std::uint16_t fh = model == ModelId::Href || model == ModelId::Nbm || model == ModelId::Refs ? 1 : 0;
    // Href, Nbm and Refs have no hour 0: their lists in the cadence test begin at 1, so those
    // three are asked for hour 1.
    auto urls = resolve_source_urls(
        ModelRunRequest{model, core::CycleSpec{"20240101", r.cycle_hours_utc.front()}, fh,
                        std::string(r.default_product)});
    // The streamed text is evaluated only when the check fails, which is why error() can be called
    // there.
    EXPECT_TRUE(urls) << core::model_id_slug(model) << ": " << urls.error().message();
  }
  const auto& sref = model_registry_record(ModelId::Sref);
  // Sref starts at 3, not 0, so code must not assume that a model has a cycle at midnight.
  EXPECT_EQ(sref.cycle_hours_utc.front(), 3);
  EXPECT_EQ(sref.default_product, "ensprod/pgrb212/mean_3hrly");
  EXPECT_EQ(sref.ensemble_mode, EnsembleMode::MemberGribFiles);
  const auto& hiresw = model_registry_record(ModelId::Hiresw);
  // Copied into a vector so that the whole list can be compared at once.
  EXPECT_EQ(std::vector<std::uint8_t>(hiresw.cycle_hours_utc.begin(), hiresw.cycle_hours_utc.end()),
            (std::vector<std::uint8_t>{0, 12}));
  EXPECT_EQ(model_registry_record(ModelId::RrfsPublic).cycle_hours_utc.size(), 8u);
  EXPECT_EQ(model_registry_record(ModelId::Hrrr).cycle_hours_utc.size(), 24u);
  EXPECT_EQ(model_registry_record(ModelId::Aifs).max_forecast_hour, 43848);
  EXPECT_EQ(model_registry_record(ModelId::Rtma).max_forecast_hour, 0);
  EXPECT_EQ(model_registry_record(ModelId::Urma).max_forecast_hour, 0);
  const auto& wrf = model_registry_record(ModelId::WrfGdex);
  // The record's longest forecast hour is separate from the model's hour list: it is 0 here, while
  // the cadence test expects hours 0 to 23 for the same model.
  EXPECT_EQ(wrf.max_forecast_hour, 0);
  EXPECT_EQ(runtime_family_name(wrf.runtime_family), "wrf_netcdf_archive");
  EXPECT_EQ(runtime_family_name(model_registry_record(ModelId::Gfs).runtime_family), "grib2_forecast");
  EXPECT_EQ(ensemble_mode_name(model_registry_record(ModelId::Gefs).ensemble_mode), "member_grib_files");
  EXPECT_EQ(ensemble_mode_name(EnsembleMode::MemberDimensionNetcdf), "member_dimension_netcdf");
  const auto& hrrr = model_registry_record(ModelId::Hrrr).sources;
  EXPECT_EQ(hrrr[0].max_age_hours, 48u);
  EXPECT_EQ(hrrr[3].notes, "Azure mirror without .idx coverage");
  EXPECT_EQ(model_registry_record(ModelId::Nam).sources[0].max_age_hours, 72u);
  // The second Nam source has no age limit, and that is held as an empty optional rather than as
  // zero.
  EXPECT_EQ(model_registry_record(ModelId::Nam).sources[1].max_age_hours, std::nullopt);
}

TEST(ModelsErrorText, MessagesAndDebugForms) {
  // The text has eight characters, like a valid date, so the refusal comes from the dashes and not
  // from the length.
  auto core_error = core::new_cycle_spec(std::string_view("2023-1-1"), 0).error();
  struct Case {
    ModelsError error;
    const char* message;
    const char* debug;
  };
  // The message uses the model's slug and the debug form its enum name, which can differ widely:
  // WrfGdex is 'wrf' in a message. Cycle hour 6 is padded to 06z in the message and stays 6 in the
  // debug form.
  const Case cases[] = {
      {ModelsError::core(core_error), "invalid cycle date '2023-1-1', expected YYYYMMDD",
       "Core(InvalidCycleDate(\"2023-1-1\"))"},
      {ModelsError::unsupported_product(ModelId::HrrrAk, "foo"), "unsupported product 'foo' for model 'hrrr-ak'",
       "UnsupportedProduct { model: HrrrAk, product: \"foo\" }"},
      {ModelsError::unsupported_forecast_hour(ModelId::Gefs, 6, 243, "why"),
       "unsupported forecast hour '243' for model 'gefs' cycle '06z': why",
       "UnsupportedForecastHour { model: Gefs, cycle_hour: 6, forecast_hour: 243, reason: \"why\" }"},
      {ModelsError::unknown_plot_recipe("Temp 2m"), "unknown plot recipe 'Temp 2m'",
       "UnknownPlotRecipe { slug: \"Temp 2m\" }"},
      {ModelsError::unsupported_plot_recipe_model("sbcape", ModelId::WrfGdex, "no pressure levels"),
       "plot recipe 'sbcape' is not supported for model 'wrf': no pressure levels",
       "UnsupportedPlotRecipeModel { recipe: \"sbcape\", model: WrfGdex, reason: \"no pressure levels\" }"},
      {ModelsError::no_available_run(ModelId::HrrrAk),
       "no working source found for model 'hrrr-ak' while probing latest availability",
       "NoAvailableRun { model: HrrrAk }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Only the error made from a core error has a cause; the product error at index 1 returns null.
  EXPECT_EQ(cases[0].error.cause()->kind(), core::CoreError::Kind::InvalidCycleDate);
  EXPECT_EQ(cases[1].error.cause(), nullptr);
}

}  // namespace
}  // namespace velmor::models
