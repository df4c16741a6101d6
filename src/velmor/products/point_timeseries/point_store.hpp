#pragma once
// The warmed point store: every grid point inside a latitude/longitude box, for a set of
// forecast hours of one run, cropped into memory once so that later point series inside the box
// are answered without fetching or decoding. Immutable once built; shared read-only.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor/products/point_timeseries/point_timeseries.hpp"

namespace velmor::products {

struct PointStoreWarmRequest {
  std::string date_yyyymmdd;
  std::vector<std::uint16_t> forecast_hours;
  std::vector<std::string> variables;
  std::filesystem::path cache_dir;
  // West, east, south, north in degrees.
  std::array<double, 4> bounds{};
  std::optional<std::uint8_t> cycle_utc;
  bool use_cache = true;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
};

struct PointStoreHour {
  std::uint16_t forecast_hour = 0;
  std::string valid_time_utc;
  // One value per store point, in store-point order.
  std::unordered_map<core::FieldSelector, std::vector<float>> fields;
  // The precipitation of the last hour alone, per store point, when the file has it.
  std::vector<float> precip_last_hour;
};

struct PointTimeseriesStore {
  std::string store_id;
  PointRunInfo run;
  std::vector<PointVariable> variables;
  std::vector<std::uint16_t> requested_forecast_hours;
  std::vector<std::uint16_t> loaded_forecast_hours;
  // Source-grid index (ascending), latitude and longitude of each store point.
  std::vector<std::uint64_t> grid_indices;
  std::vector<float> lats, lons;
  std::array<double, 4> bounds{};
  std::uint64_t nx = 1;
  std::map<std::uint16_t, PointStoreHour> hours;
  std::uint64_t memory_bytes_estimate = 0;
};

struct PointStoreWarmReport {
  std::uint32_t schema_version = 1;
  std::string store_id;
  PointRunInfo run;
  std::array<double, 4> bounds{};
  std::vector<PointVariableDescriptor> variables;
  std::vector<std::uint16_t> requested_forecast_hours;
  std::vector<std::uint16_t> loaded_forecast_hours;
  std::uint64_t grid_points = 0;
  std::vector<PointFetchRecord> fetches;
  std::vector<PointBlocker> blockers;
  std::uint64_t memory_bytes_estimate = 0;
  core::DurationMs total_ms = 0;
};

struct WarmedPointStore {
  PointTimeseriesStore store;
  PointStoreWarmReport report;
};

// "<model>:<date>:<HH>:<source>:<w>:<e>:<s>:<n>:f<min>-f<max>:<keys>", bounds with three
// decimals, hours with three digits.
std::string point_store_id(const PointRunInfo& run, const std::array<double, 4>& bounds,
                           std::span<const std::uint16_t> requested_hours, std::span<const PointVariable> variables);

std::expected<WarmedPointStore, std::string> warm_point_timeseries_store(const PointStoreWarmRequest& request);

PointHourSamples store_hour_samples(const PointStoreHour& hour, const PointGridPoint& grid_point,
                                    std::size_t store_index);

// The nearest store point's series; reads the store only.
std::expected<PointTimeseriesReport, std::string> sample_point_timeseries_store(
    const PointTimeseriesStore& store, double lat_deg, double lon_deg, core::PointSampleMethod method,
    std::span<const std::uint16_t> forecast_hours);

}  // namespace velmor::products
