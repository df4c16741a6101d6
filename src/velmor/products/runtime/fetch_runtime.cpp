/*
 * Fetches the files a plan needs and passes the state on to the decode functions. Bundles are
 * reduced to distinct FetchKeys; fetch_keys runs one worker per key, in waves of threads, and
 * writes the outcomes to the shared state once the threads are joined. A worker goes through
 * run_fetch_worker to fetch_planned_bundle, which gathers the key's patterns from the plan and
 * calls the loader. With a surface gate set, load_planned_bundles may hold back the files that
 * only pressure bundles read until the surface bundles are decoded and the gate has answered.
 */
#include "velmor/products/runtime/fetch_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "velmor/core/atomic.hpp"
#include "velmor/io/loader.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/products/runtime/bundle_load.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

using FetchResult = std::expected<FetchedBundle, std::string>;

// What one key's worker handed back; neither set when its thread never ran.
struct WorkerSlot {
  std::optional<FetchResult> result;
  bool panicked = false;
};

bool needs_whole_file(const BundleRequester& r) {
  return r.extra_patterns.empty() && r.planned_family && r.planned_family->starts_with("thermo-native:");
}

// An exception from either way of starting, such as std::system_error from std::thread, is caught
// in fetch_keys and counts as a failed start.
std::thread start_worker(const FetchWorkerHooks& hooks, std::function<void()> body) {
  if (hooks.start_thread) return hooks.start_thread(std::move(body));
  return std::thread(std::move(body));
}

}  // namespace

std::strong_ordering FetchKey::operator<=>(const FetchKey& o) const {
  if (auto c = model <=> o.model; c != 0) return c;
  if (auto c = cycle.date_yyyymmdd <=> o.cycle.date_yyyymmdd; c != 0) return c;
  if (auto c = cycle.hour_utc <=> o.cycle.hour_utc; c != 0) return c;
  if (auto c = forecast_hour <=> o.forecast_hour; c != 0) return c;
  if (auto c = compare_sources(source, o.source); c != 0) return c;
  return product <=> o.product;
}

FetchKey fetch_key_of(const PlannedBundleKey& key) {
  return {key.model, key.cycle, key.forecast_hour, key.source, key.product};
}

// With seven keys a plan pinned to Nomads runs waves of 3, 3 and 1; another or no pinned source
// runs all seven at once. For one or more keys the width is at least 1, so the wave loop advances.
std::size_t fetch_wave_width(std::optional<core::SourceId> plan_source, std::size_t keys) {
  return plan_source == core::SourceId::Nomads ? std::min<std::size_t>(keys, 3) : keys;
}

// Merges the patterns of the bundles that read this file. An empty result means the whole file,
// which is why the early returns drop whatever was gathered before them.
std::vector<std::string> fetch_patterns_for_key(const std::vector<PlannedBundle>& bundles, const FetchKey& key) {
  std::vector<std::string> patterns;
  if (key.source == core::SourceId::Nomads) return patterns;
  for (const PlannedBundle& bundle : bundles) {
    if (fetch_key_of(bundle.key) != key) continue;
    // One such requester decides for the whole key, even if other bundles of the file could do
    // with a few patterns.
    if (std::ranges::any_of(bundle.requesters, needs_whole_file)) return {};
    std::vector<std::string> candidates = grib_selector_candidates(bundle.key.model, bundle.kind, bundle.product);
    for (const BundleRequester& r : bundle.requesters) {
      for (const std::string& extra : r.extra_patterns) push_unique_string(candidates, extra);
    }
    // A bundle without patterns cannot be narrowed. Skipping it instead would let another bundle's
    // patterns cut down the file it needs.
    if (candidates.empty()) return {};
    // Lists {A, B} and {B, C} of two bundles merge to {A, B, C}.
    for (const std::string& c : candidates) push_unique_string(patterns, c);
  }
  return patterns;
}

std::expected<FetchedBundle, std::string> fetch_planned_bundle(const std::vector<PlannedBundle>& bundles, FetchKey key,
                                                               const std::filesystem::path& cache_root, bool use_cache,
                                                               const std::optional<core::EnsembleSelector>& ensemble,
                                                               bool single_copy) {
  std::vector<std::string> patterns = fetch_patterns_for_key(bundles, key);
  if (auto bound = models::check_forecast_hour_bound(key.model, key.forecast_hour); !bound) {
    return std::unexpected(bound.error().message());
  }
  // The request copies the key's fields because the key itself is moved into the result
  // afterwards.
  io::FetchRequest request{
      .request = {key.model, key.cycle, key.forecast_hour, key.product},
      .variable_patterns = std::move(patterns),
      .earth2_ensemble = ensemble,
      .source_override = key.source,
  };
  const auto start = std::chrono::steady_clock::now();
  if (single_copy) {
    // A cache hit's bytes stay in its mapped file, a fetch's are taken over.
    auto loaded = io::load_request_buffer(cache_root, request, use_cache);
    if (!loaded) return std::unexpected(io::fmt_io_error(loaded.error()));
    // Taken before the digest, so fetch_ms leaves hashing out; the other branch likewise stops the
    // clock before its copy.
    const core::DurationMs ms = core::elapsed_ms(start);
    // The digest is taken while the bytes are still the fetch's, so that its records keep it.
    if (loaded->fetched.bytes_sha256.empty()) loaded->fetched.bytes_sha256 = core::sha256_hex(loaded->bytes.bytes());
    return FetchedBundle{std::move(key), ms, std::move(request), std::move(loaded->fetched), std::move(loaded->bytes)};
  }
  auto fetched = io::load_request_bytes(cache_root, request, use_cache);
  if (!fetched) return std::unexpected(io::fmt_io_error(fetched.error()));
  const core::DurationMs ms = core::elapsed_ms(start);
  core::StorageBuffer bytes = core::StorageBuffer::copy_of(fetched->bytes);
  return FetchedBundle{std::move(key), ms, std::move(request), std::move(*fetched), std::move(bytes)};
}

InputFetchRecord fetched_bundle_record(std::string planned_family, std::vector<std::string> planned_aliases,
                                       const FetchedBundle& bundle) {
  // The fetch can describe itself when it still holds its bytes. If both buffers are empty there
  // is nothing to put in their place, and the same route serves.
  if (!bundle.fetched.bytes.empty() || bundle.bytes.empty()) {
    return build_input_fetch_record(std::move(planned_family), std::move(planned_aliases), bundle.fetch_request,
                                    bundle.fetched);
  }
  // Everything but the bytes' identity from the fetch as it is (its path left out, so that the
  // file is not measured for nothing), then the identity of the bytes the bundle holds.
  io::FetchedBytes shell = bundle.fetched;
  shell.bytes_path.clear();
  InputFetchRecord record =
      build_input_fetch_record(std::move(planned_family), std::move(planned_aliases), bundle.fetch_request, shell);
  record.bytes_len = bundle.bytes.size();
  record.bytes_sha256 =
      bundle.fetched.bytes_sha256.empty() ? core::sha256_hex(bundle.bytes.bytes()) : bundle.fetched.bytes_sha256;
  return record;
}

std::expected<FetchedBundle, std::string> run_fetch_worker(const std::vector<PlannedBundle>& bundles, FetchKey key,
                                                           std::filesystem::path cache_root, bool use_cache,
                                                           const LoadOptions& options) {
  // An exception leaving a thread's function would end the process through std::terminate. Here
  // one from the hook or the fetch becomes the key's error text instead.
  try {
    if (options.hooks.before_fetch) options.hooks.before_fetch(key);
    return fetch_planned_bundle(bundles, std::move(key), cache_root, use_cache, options.earth2_ensemble,
                                options.single_copy);
  } catch (...) {
    return std::unexpected(std::string(kFetchWorkerPanicked));
  }
}

namespace {

// Fetches the distinct `keys` (with the patterns of every bundle of the plan that reads them)
// and adds them to fetched, fetch_errors and fetch_ms_total.
void fetch_keys(LoadedBundles& state, const std::vector<FetchKey>& keys, const LoadOptions& options) {
  const std::vector<PlannedBundle>& bundles = state.plan.bundles;
  const std::size_t n = keys.size();
  // Sized once and never resized: each worker writes only the slot of its own index, so no lock is
  // needed, and the slots are read after the joins.
  std::vector<WorkerSlot> slots(n);

  const auto run = [&](std::size_t i) {
    WorkerSlot& slot = slots[i];
    try {
      // The key and the cache root are copied before run_fetch_worker enters its own try block, so
      // a failing copy is caught here.
      slot.result = run_fetch_worker(bundles, keys[i], options.cache_root, options.use_cache, options);
    } catch (...) {
      slot.panicked = true;
    }
  };

  // A single key runs on the calling thread, without the start_thread hook.
  if (n <= 1) {
    for (std::size_t i = 0; i < n; ++i) run(i);
  } else {
    const std::size_t width = fetch_wave_width(state.plan.source, n);
    bool spawn_failed = false;
    for (std::size_t begin = 0; begin < n && !spawn_failed; begin += width) {
      const std::size_t end = std::min(begin + width, n);
      std::vector<std::thread> wave;
      // With the room reserved, push_back does not have to allocate after a thread has started;
      // destroying a thread that is still joinable would end the process.
      wave.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        try {
          // The index is captured by value because the loop goes on changing it while the worker
          // runs.
          wave.push_back(start_worker(options.hooks, [&run, i] { run(i); }));
        } catch (...) {
          // The keys of this wave not started yet and those of later waves stay unfetched.
          spawn_failed = true;
          break;
        }
      }
      // Also reached after a failed start, so the workers already running finish and their results
      // are kept.
      for (std::thread& t : wave) t.join();
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    WorkerSlot& slot = slots[i];
    if (slot.panicked) {
      state.fetch_errors.insert_or_assign(keys[i], kFetchWorkerPanicked);
    } else if (!slot.result) {
      state.fetch_errors.insert_or_assign(keys[i], kFailedToSpawnThread);
    } else if (!*slot.result) {
      state.fetch_errors.insert_or_assign(keys[i], std::move(slot.result->error()));
    } else {
      // A sum over files, not elapsed time: two parallel fetches of 400 ms each add 800.
      state.fetch_ms_total += (*slot.result)->fetch_ms;
      state.fetched.insert_or_assign(keys[i], std::move(**slot.result));
    }
  }
}

}  // namespace

void fetch_planned_bundles(LoadedBundles& state, const LoadOptions& options) {
  std::set<FetchKey> distinct;
  // The set keeps one key for bundles that differ only in kind, so their file is fetched once.
  for (const PlannedBundle& bundle : state.plan.bundles) distinct.insert(fetch_key_of(bundle.key));
  state.fetch_ms_total = 0;
  state.fetched.clear();
  state.fetch_errors.clear();
  fetch_keys(state, std::vector<FetchKey>(distinct.begin(), distinct.end()), options);
}

LoadedBundles load_planned_bundles(FetchPlan plan, const LoadOptions& options) {
  LoadedBundles state;
  state.cycle = plan.cycle;
  state.source = plan.source;
  state.model = plan.model;
  state.forecast_hour = plan.forecast_hour;
  // Moved last, since the lines above still copy from the plan.
  state.plan = std::move(plan);
  if (!options.surface_gate) {
    fetch_planned_bundles(state, options);
    return decode_planned_bundles(std::move(state), options);
  }
  // Every file but those only pressure bundles read first, then those once the gate has seen
  // the surface bundles.
  std::set<FetchKey> first, later;
  bool surface = false;
  for (const PlannedBundle& bundle : state.plan.bundles) {
    const bool pressure = bundle.kind == BundleKind::PressureAnalysis;
    surface = surface || bundle.kind == BundleKind::SurfaceAnalysis;
    (pressure ? later : first).insert(fetch_key_of(bundle.key));
  }
  // A file that a surface or native bundle also reads is not held back, even if a pressure bundle
  // needs it too.
  for (const FetchKey& key : first) later.erase(key);
  // Without a surface bundle the gate would have nothing to judge, and without later files nothing
  // to stop; it is not called in either case.
  if (!surface || later.empty()) {
    fetch_planned_bundles(state, options);
    return decode_planned_bundles(std::move(state), options);
  }
  fetch_keys(state, std::vector<FetchKey>(first.begin(), first.end()), options);
  decode_planned_surface_bundles(state, options);
  if (std::optional<std::string> stop = options.surface_gate(state)) {
    // The gate's text becomes the fetch error of each file held back, and decoding copies it to
    // the bundles that read them.
    for (const FetchKey& key : later) state.fetch_errors.insert_or_assign(key, *stop);
  } else {
    fetch_keys(state, std::vector<FetchKey>(later.begin(), later.end()), options);
  }
  // Runs after a stop too: native bundles and pressure bundles whose file came with the first
  // group are still handled.
  decode_planned_bundles_after_surface(state, options);
  return state;
}

}  // namespace velmor::products
