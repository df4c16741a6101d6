// Source resolution: candidate order, inventories and the error of the preferred failing source.
#include "velmor/models/sources.hpp"

#include <gtest/gtest.h>

#include "test_hosts.hpp"
#include "velmor/models/registry.hpp"

namespace velmor::models {
namespace {

using core::ModelId;
using core::ModelRunRequest;
using core::SourceId;

ModelRunRequest run(ModelId model, std::uint8_t hour, std::uint16_t fh, std::string product) {
  return ModelRunRequest{model, core::CycleSpec{"20240101", hour}, fh, std::move(product)};
}

class ResolveSourceUrls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::point_hosts_at_test_servers(); }
};

TEST_F(ResolveSourceUrls, GfsListsFourSourcesAndOnlyTheArchiveLacksAnInventory) {
  auto got = resolve_source_urls(run(ModelId::Gfs, 0, 3, "pgrb2.0p25"));
  ASSERT_TRUE(got) << got.error().message();
  std::vector<SourceCandidate> want = {
      {SourceId::Nomads, "http://nomads.test/pub/data/nccf/com/gfs/prod/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003",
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
  EXPECT_EQ(*got, want);
}

TEST_F(ResolveSourceUrls, CandidateOrderAndInventoriesFollowEachModelsSourceList) {
  struct Case {
    ModelId model;
    std::uint8_t hour;
    std::uint16_t fh;
  };
  for (Case c : {Case{ModelId::Hrrr, 12, 6}, Case{ModelId::HrrrAk, 0, 1}, Case{ModelId::Gefs, 0, 6},
                 Case{ModelId::Nam, 0, 6}, Case{ModelId::Nbm, 0, 6}, Case{ModelId::Rtma, 0, 0},
                 Case{ModelId::Aifs, 0, 6}, Case{ModelId::WrfGdex, 0, 6}, Case{ModelId::Refs, 0, 6}}) {
    const ModelRegistryRecord& rec = model_registry_record(c.model);
    auto got = resolve_source_urls(run(c.model, c.hour, c.fh, std::string(rec.default_product)));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), rec.sources.size()) << core::model_id_slug(c.model);
    for (std::size_t i = 0; i < got->size(); ++i) {
      const SourceCandidate& cand = (*got)[i];
      EXPECT_EQ(cand.source, rec.sources[i].source);
      EXPECT_FALSE(cand.grib_url.starts_with("unsupported://"));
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
  EXPECT_EQ((*aifs)[1].grib_url, "aifs-inference://aifs/20240101T00Z/lead006.nc");
  EXPECT_EQ((*aifs)[2].grib_url, "earth2-archive://aifs/20240101T00Z/lead006.nc");
}

TEST_F(ResolveSourceUrls, OneFailingSourceDoesNotHideTheOthers) {
  // The open-data step rule refuses hour 7; the two local archives still answer.
  auto got = resolve_source_urls(run(ModelId::Aifs, 0, 7, "oper"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].source, SourceId::AifsInference);
  EXPECT_EQ((*got)[1].source, SourceId::Earth2Archive);
}

TEST_F(ResolveSourceUrls, ErrorsComeFromThePreferredFailingSource) {
  struct Case {
    ModelRunRequest request;
    ModelsError::Kind kind;
    const char* message;
  };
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
  auto core_error = resolve_source_urls(ModelRunRequest{ModelId::Hrrr, core::CycleSpec{"20240101", 24}, 0, "sfc"});
  ASSERT_FALSE(core_error);
  ASSERT_NE(core_error.error().cause(), nullptr);
  EXPECT_EQ(core_error.error().cause()->kind(), core::CoreError::Kind::InvalidCycleHour);
}

}  // namespace
}  // namespace velmor::models
