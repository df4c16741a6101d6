// The registry records of every model.
#include "velmor/models/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "velmor/models/sources.hpp"

namespace velmor::models {
namespace {

using core::ModelId;
using core::ModelRunRequest;

TEST(ModelRegistryRecord, MatchesTheCatalogue) {
  for (std::size_t i = 0; i < core::kModelCount; ++i) {
    auto model = static_cast<ModelId>(i);
    const ModelRegistryRecord& r = model_registry_record(model);
    EXPECT_EQ(r.model, model);
    EXPECT_FALSE(r.description.empty());
    EXPECT_TRUE(std::is_sorted(r.cycle_hours_utc.begin(), r.cycle_hours_utc.end()));
    ASSERT_FALSE(r.sources.empty());
    for (std::size_t k = 0; k < r.sources.size(); ++k) EXPECT_EQ(r.sources[k].priority, k + 1);
    // Every default product resolves somewhere at the model's first cycle.
    std::uint16_t fh = model == ModelId::Href || model == ModelId::Nbm || model == ModelId::Refs ? 1 : 0;
    auto urls = resolve_source_urls(ModelRunRequest{model, core::CycleSpec{"20240101", r.cycle_hours_utc.front()}, fh,
                                                    std::string(r.default_product)});
    EXPECT_TRUE(urls) << core::model_id_slug(model) << ": " << urls.error().message();
  }
  const auto& sref = model_registry_record(ModelId::Sref);
  EXPECT_EQ(sref.cycle_hours_utc.front(), 3);
  EXPECT_EQ(sref.default_product, "ensprod/pgrb212/mean_3hrly");
  EXPECT_EQ(sref.ensemble_mode, EnsembleMode::MemberGribFiles);
  const auto& hiresw = model_registry_record(ModelId::Hiresw);
  EXPECT_EQ(std::vector<std::uint8_t>(hiresw.cycle_hours_utc.begin(), hiresw.cycle_hours_utc.end()),
            (std::vector<std::uint8_t>{0, 12}));
  EXPECT_EQ(model_registry_record(ModelId::RrfsPublic).cycle_hours_utc.size(), 8u);
  EXPECT_EQ(model_registry_record(ModelId::Hrrr).cycle_hours_utc.size(), 24u);
  EXPECT_EQ(model_registry_record(ModelId::Aifs).max_forecast_hour, 43848);
  EXPECT_EQ(model_registry_record(ModelId::Rtma).max_forecast_hour, 0);
  EXPECT_EQ(model_registry_record(ModelId::Urma).max_forecast_hour, 0);
  const auto& wrf = model_registry_record(ModelId::WrfGdex);
  EXPECT_EQ(wrf.max_forecast_hour, 0);
  EXPECT_EQ(runtime_family_name(wrf.runtime_family), "wrf_netcdf_archive");
  EXPECT_EQ(runtime_family_name(model_registry_record(ModelId::Gfs).runtime_family), "grib2_forecast");
  EXPECT_EQ(ensemble_mode_name(model_registry_record(ModelId::Gefs).ensemble_mode), "member_grib_files");
  EXPECT_EQ(ensemble_mode_name(EnsembleMode::MemberDimensionNetcdf), "member_dimension_netcdf");
  const auto& hrrr = model_registry_record(ModelId::Hrrr).sources;
  EXPECT_EQ(hrrr[0].max_age_hours, 48u);
  EXPECT_EQ(hrrr[3].notes, "Azure mirror without .idx coverage");
  EXPECT_EQ(model_registry_record(ModelId::Nam).sources[0].max_age_hours, 72u);
  EXPECT_EQ(model_registry_record(ModelId::Nam).sources[1].max_age_hours, std::nullopt);
}

}  // namespace
}  // namespace velmor::models
