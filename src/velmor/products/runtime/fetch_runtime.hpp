#pragma once
// The fetch-decode runtime: a FetchPlan becomes loaded bundles in three stages that never
// overlap. The state record is built from the plan; every distinct file of the plan is
// fetched once through the loader (io::load_request_bytes), on worker threads, with the union
// of the `.idx` patterns its bundles need; then the surface and pressure bundles are decoded
// on the calling thread (bundle_load.hpp). No decode starts before the last fetch has ended,
// except with a surface gate (LoadOptions), where the surface bundles are fetched and decoded
// before the files that only pressure bundles read are fetched.
//
// Fetches run in waves: one thread per distinct file, all files in one wave, except on the
// NOAA operational server, where waves of three keep the pacing's promise of at most three
// requests at once. Each wave is joined, in start order, before the next starts; results come
// back only through the joins, so the state record is written by the calling thread alone. A
// plan of one file is fetched on the calling thread. The call as a whole never fails: a file
// that fails records its text in `fetch_errors`, and what a missing file means is decided by
// the bundles that need it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/runtime/fetch_plan.hpp"

namespace velmor::products {

// One distinct file: a planned bundle's key without its kind, so the bundles of one hour that
// differ only in kind share a fetch. Ordered by its fields in declared order (no source after
// every source).
struct FetchKey {
  core::ModelId model = core::ModelId::Hrrr;
  core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<core::SourceId> source;
  std::string product;
  std::strong_ordering operator<=>(const FetchKey& other) const;
  bool operator==(const FetchKey&) const = default;
};

FetchKey fetch_key_of(const PlannedBundleKey& key);

// One successful fetch.
struct FetchedBundle {
  FetchKey fetch_key;
  // The wall time of the loader call.
  core::DurationMs fetch_ms = 0;
  io::FetchRequest fetch_request;
  io::FetchedBytes fetched;
  // The bytes the decoders read (the messages they parse share them): a copy of fetched.bytes,
  // or with LoadOptions::single_copy the fetched bytes themselves, taken over without a copy;
  // fetched.bytes is then empty and fetched.bytes_sha256 holds their digest.
  core::StorageBuffer bytes;
};

// The input-fetch record of one fetched file, as build_input_fetch_record makes it of the
// fetched bytes, wherever the bundle holds them.
InputFetchRecord fetched_bundle_record(std::string planned_family, std::vector<std::string> planned_aliases,
                                       const FetchedBundle& bundle);

// What a worker sees of how it is run; both empty in normal use. Tests use them to watch the
// waves and to make a thread fail to start or a worker throw.
struct FetchWorkerHooks {
  // Starts a thread running the body, as std::thread's constructor does (throwing
  // std::system_error when the system refuses); empty: std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
  // Called on the worker's thread before its fetch.
  std::function<void(const FetchKey&)> before_fetch;
};

struct LoadedBundles;

struct LoadOptions {
  // Root of the fetch cache and of the decoded-payload cache.
  std::filesystem::path cache_root;
  // Copied into every fetch request.
  std::optional<core::EnsembleSelector> earth2_ensemble;
  // Try the fetch cache before any download, and the decoded-payload cache before any decode.
  bool use_cache = true;
  // Each fetched file held once, in the decoders' buffer (FetchedBundle::bytes), instead of
  // twice: for loads of many files whose callers read the bytes only through that buffer and
  // take their records through fetched_bundle_record.
  bool single_copy = false;
  FetchWorkerHooks hooks;
  // When set, and the plan has surface bundles and files that only pressure bundles read,
  // those files wait until the surface bundles are decoded: the gate then looks at them, and a
  // text it returns stops the load there, recorded as the fetch error of every file not
  // fetched. No text: the load goes on as without a gate. A domain outside the grid is so found
  // out before the pressure-level files.
  std::function<std::optional<std::string>(const LoadedBundles& surface)> surface_gate;
};

// What a load that decoded only a window of the hour's grid kept of it: the window, and the
// fetched files' lengths and digests, taken before their bytes were released.
struct PreparedCropRecord {
  std::uint64_t source_nx = 0;
  std::uint64_t source_ny = 0;
  std::uint64_t crop_x_start = 0;
  std::uint64_t crop_x_end = 0;
  std::uint64_t crop_y_start = 0;
  std::uint64_t crop_y_end = 0;
  std::uint64_t cropped_nx = 0;
  std::uint64_t cropped_ny = 0;
  std::uint64_t surface_fetch_bytes_len = 0;
  std::uint64_t pressure_fetch_bytes_len = 0;
  // Lower-case hex SHA-256 of each fetch's bytes.
  std::string surface_fetch_sha256;
  std::string pressure_fetch_sha256;
  bool operator==(const PreparedCropRecord&) const = default;
};

// The state of one call and its result.
struct LoadedBundles {
  // The sum of fetch_ms over the successful fetches (not the stage's elapsed time).
  core::DurationMs fetch_ms_total = 0;
  core::DurationMs decode_surface_ms_total = 0;
  core::DurationMs decode_pressure_ms_total = 0;
  FetchPlan plan;
  core::CycleSpec cycle;
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  std::uint16_t forecast_hour = 0;
  std::map<FetchKey, FetchedBundle> fetched;
  std::map<FetchKey, std::string> fetch_errors;
  std::map<PlannedBundleKey, DecodedSurfaceFamily> surface_bundles;
  std::map<PlannedBundleKey, DecodedPressureFamily> pressure_bundles;
  std::map<PlannedBundleKey, std::string> bundle_errors;
  // Only for a load that decoded a crop of the grid (its fetch records then hold no bytes).
  std::optional<PreparedCropRecord> prepared_crop;
};

// Error texts of the fetch stage.
inline constexpr const char* kFetchWorkerPanicked = "planner fetch worker panicked";
inline constexpr const char* kFailedToSpawnThread = "failed to spawn thread";

// The three stages (with LoadOptions::surface_gate between the surface files and the others);
// never fails as a whole.
LoadedBundles load_planned_bundles(FetchPlan plan, const LoadOptions& options);

// The fetch stage: fills fetched, fetch_errors and fetch_ms_total. A thread that cannot be
// started fails nothing else: the workers already started are joined, and every key not
// fetched by then records "failed to spawn thread". A worker that throws records "planner
// fetch worker panicked" for its key alone.
void fetch_planned_bundles(LoadedBundles& state, const LoadOptions& options);

// How many fetches of a plan run at once: all keys, or at most three on the NOAA server.
std::size_t fetch_wave_width(std::optional<core::SourceId> plan_source, std::size_t keys);

// The variable patterns of one file: the selector candidates of its bundles followed by their
// requesters' extra patterns, each text once; empty (the whole file) on the NOAA server, for a
// bundle without candidates, or when a thermo-native requester needs the whole file.
std::vector<std::string> fetch_patterns_for_key(const std::vector<PlannedBundle>& bundles, const FetchKey& key);

// One file through the loader, timed; the error text on failure. `single_copy` as in
// LoadOptions.
std::expected<FetchedBundle, std::string> fetch_planned_bundle(const std::vector<PlannedBundle>& bundles, FetchKey key,
                                                               const std::filesystem::path& cache_root, bool use_cache,
                                                               const std::optional<core::EnsembleSelector>& ensemble,
                                                               bool single_copy = false);

// The body of one worker: fetch_planned_bundle with the hook before it; an exception that
// escapes them ends as "planner fetch worker panicked".
std::expected<FetchedBundle, std::string> run_fetch_worker(const std::vector<PlannedBundle>& bundles, FetchKey key,
                                                           std::filesystem::path cache_root, bool use_cache,
                                                           const LoadOptions& options);

}  // namespace velmor::products
