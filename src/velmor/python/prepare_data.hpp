#pragma once
// Data preparation: every requested product of one model run resolved to the GRIB2 bytes it
// needs, each distinct download run once through the fetch cache (several at a time on a pool
// private to the call when asked), and a report of what was prepared, skipped and failed.
// Nothing is decoded or drawn.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// More parallel downloads than this only queue up at the servers and the cache locks; a larger
// request is served with this many, and the report says so.
inline constexpr std::uint64_t kMaxDownloadWorkers = 32;

// "Derived map product does not have a precise GRIB fetch warm plan; …": the error text of a
// derived product that is skipped.
extern const char* const kDerivedSkipMessage;

// What one requested product needs, before the forecast hours are applied: a recipe's plan,
// the whole-file fallback of a family named by the text itself, or a skipped derived product.
struct PrepareProductPlan {
  std::string requested_product;
  std::string fetch_product;
  std::vector<std::string> variable_patterns;
  std::optional<std::string> fetch_policy;
  std::optional<std::string> fetch_mode;
  std::optional<std::string> plan_error;
  std::string plan_kind;
  bool skipped = false;
};

// One distinct download of the plan.
struct PrepareFetchJob {
  PrepareProductPlan plan;
  io::FetchRequest request;
  std::uint64_t ordinal = 0;
  std::uint16_t forecast_hour = 0;
};

// Exactly one of the entries is set.
struct PrepareFetchOutcome {
  std::optional<core::JsonValue> prepared;
  std::optional<core::JsonValue> error;
  std::uint64_t ordinal = 0;
  std::uint64_t bytes = 0;
  bool cache_hit = false;
  // Fetched, and not kept in the cache.
  bool unkept = false;
};

// One download through the fetch cache; a failure is the outcome's error entry.
PrepareFetchOutcome run_prepare_fetch_job(const PrepareFetchJob& job, const std::filesystem::path& cache_root,
                                          bool use_cache);
std::vector<PrepareFetchOutcome> run_prepare_fetch_jobs_in_order(std::span<const PrepareFetchJob> jobs,
                                                                 const std::filesystem::path& cache_root,
                                                                 bool use_cache);

// The jobs through `run` on a pool of `threads` threads built for the call, outcomes in job
// order. An exception thrown by a job is caught inside it and rethrown here, on the calling
// thread, once every job has ended; a pool that cannot be built is the pool's error text.
using PrepareJobRunner = std::function<PrepareFetchOutcome(const PrepareFetchJob&)>;
std::expected<std::vector<PrepareFetchOutcome>, std::string> run_prepare_fetch_jobs_parallel(
    std::span<const PrepareFetchJob> jobs, std::size_t threads, const PrepareJobRunner& run);

// The whole request: settles the run, plans, downloads and writes the report (keys sorted,
// two-space indentation). Failures of single products, hours or downloads are report entries.
HandlerResult run_prepare_model_data_request(const PrepareModelDataRequestJson& request);

}  // namespace velmor::python
