#pragma once
// One constant record per model: what it is, its default product, cycles, reach and sources.
#include <cstdint>
#include <span>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::models {

enum class RuntimeFamily : std::uint8_t { Grib2Forecast = 0, LocalNetcdfForecast = 1, WrfNetcdfArchive = 2 };
enum class EnsembleMode : std::uint8_t { Deterministic = 0, MemberGribFiles = 1, MemberDimensionNetcdf = 2 };

// "grib2_forecast", "local_netcdf_forecast", "wrf_netcdf_archive"
std::string_view runtime_family_name(RuntimeFamily family);
// "deterministic", "member_grib_files", "member_dimension_netcdf"
std::string_view ensemble_mode_name(EnsembleMode mode);

struct ModelRegistryRecord {
  std::string_view description;
  std::string_view default_product;
  std::span<const std::uint8_t> cycle_hours_utc;  // ascending
  std::span<const SourceEntry> sources;           // priority order
  std::uint16_t max_forecast_hour = 0;            // 0 for analyses and WRF
  core::ModelId model = core::ModelId::Hrrr;
  RuntimeFamily runtime_family = RuntimeFamily::Grib2Forecast;
  EnsembleMode ensemble_mode = EnsembleMode::Deterministic;
};

const ModelRegistryRecord& model_registry_record(core::ModelId model);

}  // namespace velmor::models
