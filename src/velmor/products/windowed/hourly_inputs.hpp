#pragma once
// The hourly inputs of the windowed products. Every forecast hour a batch needs is fetched once,
// as the model's surface GRIB2 file restricted by `.idx` selectors to the union of what its
// families need that hour; each family then picks its messages out of the hour's bytes, through
// the decoded-payload cache of payload_cache.hpp. Every hour of a family's set ends with its
// payload or with the text of why it is missing; a loader never fails as a whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/products/windowed/hourly_payloads.hpp"

namespace velmor::products {

// The input-fetch record of every fetched file of a batch, made once: every family of an hour
// reads the same file, and its record (with the SHA-256 of its bytes) is the same for all. Keyed
// by address, so it must not outlive the fetch results it was filled from.
using WindowedFetchRecords = std::map<const FetchedBundle*, InputFetchRecord>;

// What the loaders read of their batch.
struct WindowedBatchContext {
  std::filesystem::path cache_root;
  // Off: the decoded-payload cache is neither read nor written (nor is the fetch cache asked).
  bool use_cache = true;
  core::ModelId model = core::ModelId::Hrrr;
  std::uint16_t forecast_hour = 0;
  // When set, the records of the fetches are taken from here, and added here when missing.
  WindowedFetchRecords* fetch_records = nullptr;
};

// The record of one fetched file, from the batch's records when it has them.
InputFetchRecord windowed_fetch_record(const WindowedBatchContext& context, const FetchedBundle& fetch);

// The run the batch plans for.
struct WindowedRun {
  core::ModelId model = core::ModelId::Hrrr;
  core::CycleSpec cycle;
  std::optional<core::SourceId> source;
};

// One fetched hour as the run manifest records it.
struct WindowedFetchRecord {
  InputFetchRecord record;
  std::uint16_t forecast_hour = 0;
  std::string planned_family;
  std::string resolved_url;
  std::string resolved_family;
  // The source the request named, else the one that answered.
  core::SourceId source = core::SourceId::Aws;
  core::SourceId resolved_source = core::SourceId::Aws;
  bool fetch_cache_hit = false;
};

template <class Payload>
struct WindowedHourlyLoad {
  core::DurationMs fetch_ms = 0;
  // One per hour that had bytes, in hour order.
  std::vector<WindowedFetchRecord> fetch_records;
  // Every hour of the set.
  WindowedHourResults<Payload> hour_results;
  core::DurationMs decode_ms = 0;
};

// The model's surface product, which every family reads: "sfc" for HRRR, "pgrb2.0p25" for GFS...
std::string_view windowed_input_product(core::ModelId model);
// The family's `.idx` selectors, in order.
std::span<const std::string_view> windowed_family_selectors(WindowedInputFamily family);
// "no APCP surface accumulation fields were found in subset", ...
std::string_view windowed_family_empty_text(WindowedInputFamily family);

// One plan for the four sets: per hour of their union one native bundle of the input product
// with the selectors of the families that need it. None when every set is empty.
std::optional<LoadedBundles> plan_windowed_input_fetches(const WindowedBatchContext& context, const WindowedRun& run,
                                                         const WindowedHours& apcp, const WindowedHours& uh,
                                                         const WindowedHours& wind, const WindowedHours& snapshot);

// The first fetched file of that hour and product, in the fetch map's order.
const FetchedBundle* find_windowed_hour_fetch(const LoadedBundles& results, std::uint16_t hour,
                                              std::string_view product);
// "planner produced no bundles for hour {}", "hour {} fetch failed: {}" or
// "planner missed windowed hour {}".
std::string windowed_hour_fetch_error_text(const LoadedBundles* results, std::uint16_t hour, std::string_view product);

// A family's payload out of one file's bytes, decoded at `forecast_hour`, or the hour's text.
std::expected<WindowFieldList, std::string> decode_windowed_field_list(WindowedInputFamily family,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::uint16_t forecast_hour);
std::expected<HrrrSurfaceSnapshotDecode, std::string> decode_windowed_snapshot(std::span<const std::uint8_t> bytes);

// Told by a loader of each hour whose file has served it (its payload read from the cache or
// decoded from the bytes), with that hour's fetch, in hour order: the last loader of a batch
// lets the file go there.
using WindowedHourServed = std::function<void(const FetchedBundle&)>;

// The cached loaders.
WindowedHourlyLoad<WindowFieldList> load_windowed_apcp(const LoadedBundles* results,
                                                       const WindowedBatchContext& context, const WindowedHours& hours);
WindowedHourlyLoad<WindowFieldList> load_windowed_uh25(const LoadedBundles* results,
                                                       const WindowedBatchContext& context, const WindowedHours& hours);
WindowedHourlyLoad<WindowFieldList> load_windowed_wind10m_max(const LoadedBundles* results,
                                                              const WindowedBatchContext& context,
                                                              const WindowedHours& hours);
WindowedHourlyLoad<HrrrSurfaceSnapshotDecode> load_windowed_surface_snapshot(const LoadedBundles* results,
                                                                             const WindowedBatchContext& context,
                                                                             const WindowedHours& hours,
                                                                             const WindowedHourServed& served = {});

// Precipitation hours that earlier results may lack: the hours they hold are loaded from them,
// the others planned and fetched anew; the two loads merged.
WindowedHourlyLoad<WindowFieldList> load_windowed_apcp_hours(const LoadedBundles* earlier,
                                                             const WindowedBatchContext& context,
                                                             const WindowedRun& run, const WindowedHours& hours);

}  // namespace velmor::products
