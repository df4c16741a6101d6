/*
 * Joins a hand-written table of model facts with each model's source list to give one constant
 * record per model. The table position is the model id, both when records are built and when they
 * are looked up. Records are built together on first use and then handed out by reference. Their
 * text, cycle hours and sources are views of static data, so nothing is copied or freed.
 */
#include "velmor/models/registry.hpp"

#include <array>

namespace velmor::models {
namespace {

using core::ModelId;

// The cycle lists need static storage because records keep spans of them. Each is in ascending
// order, as the record's field promises.
constexpr std::uint8_t kHourly[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr std::uint8_t kSynoptic[] = {0, 6, 12, 18};
constexpr std::uint8_t kTwice[] = {0, 12};
constexpr std::uint8_t kSref[] = {3, 9, 15, 21};
constexpr std::uint8_t kThreeHourly[] = {0, 3, 6, 9, 12, 15, 18, 21};

// The part of a record written by hand; the model id and sources are added when records are built,
// so neither can disagree with the row's position.
struct Row {
  std::string_view description;
  std::string_view default_product;
  std::span<const std::uint8_t> cycles;
  // Sixteen bits hold up to 65535, enough for the largest entry, 43848 hours (1827 days).
  std::uint16_t max_forecast_hour;
  RuntimeFamily family;
  EnsembleMode ensemble;
};

// Short names that keep each table row readable.
constexpr auto G = RuntimeFamily::Grib2Forecast;
constexpr auto D = EnsembleMode::Deterministic;
constexpr auto M = EnsembleMode::MemberGribFiles;

// In ModelId order.
constexpr Row kRows[core::kModelCount] = {
    {"HRRR 3 km CONUS rapid-refresh forecast", "sfc", kHourly, 48, G, D},
    {"HRRR Alaska rapid-refresh forecast", "sfc", kHourly, 48, G, D},
    {"GFS global 0.25 degree atmospheric grid", "pgrb2.0p25", kSynoptic, 384, G, D},
    {"GDAS global data-assimilation analysis/forecast grids", "pgrb2.0p25", kSynoptic, 9, G, D},
    {"GEFS global 0.5 degree ensemble forecast", "pgrb2ap5/gec00", kSynoptic, 384, G, M},
    {"NOAA AI-GFS global data-driven forecast", "sfc", kSynoptic, 384, G, D},
    {"NOAA AI-GEFS ensemble-stat global data-driven forecast", "sfc/avg", kSynoptic, 384, G, M},
    {"NOAA HGEFS hybrid AI/GEFS ensemble-stat global forecast", "sfc/avg", kSynoptic, 240, G, M},
    {"ECMWF IFS Cycle 50r1 open-data 0.25 degree feed", "oper", kSynoptic, 360, G, D},
    {"ECMWF AIFS Single v2 open-data and Earth2Archive forecast", "oper", kSynoptic, 43848, G, D},
    {"RAP hourly North America forecast grids", "awp130pgrb", kHourly, 51, G, D},
    {"NAM CONUS/North America/nest regional forecast grids", "awip12", kSynoptic, 84, G, D},
    {"HIRESW high-resolution regional ARW/FV3 forecast grids", "arw_2p5km/conus", kTwice, 48, G, M},
    {"HREF CONUS ensemble products", "ensprod/conus/sprd", kSynoptic, 48, G, M},
    {"SREF regional ensemble member/statistic forecast grids", "ensprod/pgrb212/mean_3hrly", kSref, 87, G, M},
    {"RTMA 2.5 km hourly surface analysis", "2dvaranl_ndfd", kHourly, 0, G, D},
    {"URMA 2.5 km hourly surface analysis", "2dvaranl_ndfd", kHourly, 0, G, D},
    {"National Blend of Models gridded core forecast", "core/co", kHourly, 264, G, D},
    {"RRFS-A AWS open data feed with CONUS/NA/HI/PR variants", "prs-conus", kHourly, 60, G, D},
    {"RRFS public prototype 3 km CONUS deterministic forecast", "prs-conus", kThreeHourly, 60, G, D},
    {"REFS RRFS ensemble post-processed mean/spread/probability products", "mean-conus", kSynoptic, 60, G, M},
    {"RRFS public 1.5 km fire-weather nest deterministic forecast", "2dfld-firewx", kSynoptic, 36, G, D},
    {"WRF NetCDF/wrfout datasets; UCAR GDEX is one supported source", "d612005-hist2d", kHourly, 0,
     RuntimeFamily::WrfNetcdfArchive, D},
};

// Turns index i into the model id, so row 0 describes the model whose id is 0. A row put in the
// wrong place would still compile but give every model after it another's facts; a new model needs
// its row at the matching position.
std::array<ModelRegistryRecord, core::kModelCount> build_records() {
  std::array<ModelRegistryRecord, core::kModelCount> out{};
  for (std::size_t i = 0; i < core::kModelCount; ++i) {
    const Row& r = kRows[i];
    auto model = static_cast<ModelId>(i);
    // Values are given by position in the order ModelRegistryRecord declares its fields, which
    // differs from the order in Row. Reordering either struct means checking this list.
    out[i] = ModelRegistryRecord{
        r.description, r.default_product, r.cycles,  model_source_entries(model), r.max_forecast_hour,
        model,         r.family,          r.ensemble};
  }
  return out;
}

}  // namespace

std::string_view runtime_family_name(RuntimeFamily family) {
  switch (family) {
    case RuntimeFamily::Grib2Forecast:
      return "grib2_forecast";
    case RuntimeFamily::LocalNetcdfForecast:
      return "local_netcdf_forecast";
    case RuntimeFamily::WrfNetcdfArchive:
      return "wrf_netcdf_archive";
  }
  // An empty name results only from a value outside the enumerators.
  return "";
}

std::string_view ensemble_mode_name(EnsembleMode mode) {
  switch (mode) {
    case EnsembleMode::Deterministic:
      return "deterministic";
    case EnsembleMode::MemberGribFiles:
      return "member_grib_files";
    case EnsembleMode::MemberDimensionNetcdf:
      return "member_dimension_netcdf";
  }
  return "";
}

const ModelRegistryRecord& model_registry_record(ModelId model) {
  // Initialised once, even with concurrent first calls, and kept until the program ends, so
  // callers may hold the returned reference.
  static const std::array<ModelRegistryRecord, core::kModelCount> records = build_records();
  // The id is used as an index unchecked and must be below kModelCount.
  return records[static_cast<std::size_t>(model)];
}

}  // namespace velmor::models
