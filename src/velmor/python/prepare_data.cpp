#include "velmor/python/prepare_data.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/io/loader.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/models/urls.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/python/cli/run_outcome.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/map_products.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

const char* const kDerivedSkipMessage =
    "Derived map product does not have a precise GRIB fetch warm plan; skipping full-file fallback warm so "
    "render/Sovrent can build it from the needed fields.";

namespace {

using core::JsonValue;
using Object = JsonValue::Object;

JsonValue text_list(const std::vector<std::string>& texts) {
  JsonValue::Array out;
  for (const std::string& t : texts) out.emplace_back(t);
  return JsonValue(std::move(out));
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

// Paths are written as text; bytes that are no UTF-8 become U+FFFD.
JsonValue path_text(const std::filesystem::path& path) { return JsonValue(core::utf8_lossy(path.native())); }

PrepareProductPlan plan_product(const std::string& product, core::ModelId model,
                                const std::vector<std::string>& derived_slugs) {
  PrepareProductPlan p;
  p.requested_product = product;
  auto plan = models::plot_recipe_fetch_plan(product, model);
  if (plan) {
    p.fetch_product = std::string(plan->product);
    if (!plan->full_file_fetch) p.variable_patterns = models::collect_variable_patterns(*plan);
    p.fetch_policy = plan->full_file_fetch ? "WholeFile" : "PreferIndexedSubset";
    p.fetch_mode = plan->full_file_fetch ? "WholeFileStructuredExtract" : "IndexedSubset";
    p.plan_kind = "plot_recipe_fetch_plan";
    return p;
  }
  p.plan_error = plan.error().message();
  // The product text itself becomes the file family of the fallback; it reaches URLs and
  // cache folders only through the model's URL rules and the cache layout, which refuse or
  // sanitise what they cannot use.
  p.fetch_product = product;
  const std::string lower = core::ascii_lower(product);
  const bool derived = std::find(derived_slugs.begin(), derived_slugs.end(), lower) != derived_slugs.end() ||
                       products::is_ecape_derived_recipe(lower);
  p.plan_kind = derived ? "derived_recipe_no_fetch_plan" : "direct_product_fallback";
  p.skipped = derived;
  return p;
}

JsonValue skipped_entry(const PrepareProductPlan& p) {
  return JsonValue(Object{{"requested_product", p.requested_product},
                          {"fetch_product", p.fetch_product},
                          {"plan_kind", p.plan_kind},
                          {"stage", "plan_fetch"},
                          {"skipped", true},
                          {"error", kDerivedSkipMessage},
                          {"variable_patterns", text_list(p.variable_patterns)},
                          {"plan_error", optional_text(p.plan_error)}});
}

JsonValue unbuilt_entry(const PrepareProductPlan& p, std::uint16_t hour, std::string message) {
  return JsonValue(Object{{"requested_product", p.requested_product},
                          {"fetch_product", p.fetch_product},
                          {"forecast_hour", hour},
                          {"stage", "build_request"},
                          {"error", std::move(message)},
                          {"plan_error", optional_text(p.plan_error)}});
}

struct Settled {
  core::ModelId model;
  std::optional<core::SourceId> source;
  core::CycleSpec cycle;
};

// Every hour must be one the run publishes (render-maps' intake rule): without a cycle, one
// that some cycle of the model publishes. A cycle hour above 23 is left to the cycle check.
std::expected<void, HandlerError> check_published_hours(core::ModelId model, std::optional<std::uint8_t> cycle,
                                                        std::span<const std::uint16_t> hours) {
  if (cycle && *cycle > 23) return {};
  for (const std::uint16_t h : hours) {
    if (auto published = models::check_published_forecast_hour(model, cycle, h); !published)
      return std::unexpected(HandlerError::value(published.error().message()));
  }
  return {};
}

// Preparing is filling the cache: a cache folder that cannot be made or written is refused
// before anything is fetched, naming the folder. Nothing is made to find it out: the folder, or
// the nearest folder above it that is there and that it would be made in, must be a folder this
// process may write in.
std::expected<void, HandlerError> check_cache_writable(const std::filesystem::path& cache_root) {
  namespace fs = std::filesystem;
  fs::path at = cache_root.empty() ? fs::path(".") : cache_root;
  std::error_code ec;
  while (!fs::exists(fs::symlink_status(at, ec)) && at.has_relative_path() && at.has_parent_path() &&
         at.parent_path() != at)
    at = at.parent_path();
  if (!fs::exists(fs::symlink_status(at, ec))) at = ".";
  std::string cause;
  if (!fs::is_directory(at, ec))
    cause = std::error_code(ENOTDIR, std::generic_category()).message();
  else if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    cause = std::error_code(errno, std::generic_category()).message();
  if (cause.empty()) return {};
  return std::unexpected(HandlerError::value(
      fmt::format("the cache folder {} cannot be written ({}): prepare-data keeps what it fetches there, so nothing "
                  "was fetched. Choose a writable folder with --cache-dir (a request's `cache_dir`)",
                  core::utf8_lossy(cache_root.native()), cause)));
}

std::expected<Settled, HandlerError> settle_run(const PrepareModelDataRequestJson& r,
                                                std::span<const std::uint16_t> hours,
                                                const std::optional<std::filesystem::path>& cache_to_fill) {
  auto model = parse_request_model(r.model.value_or("hrrr"));
  if (!model) return std::unexpected(HandlerError::value(std::move(model.error())));
  if (!r.date_yyyymmdd)
    return std::unexpected(HandlerError::value("prepare-model-data request requires date_yyyymmdd"));
  if (auto dated = check_run_date_not_after_today(*r.date_yyyymmdd); !dated)
    return std::unexpected(HandlerError::value(std::move(dated.error())));
  if (auto runs = check_model_runs_cycle(*model, r.cycle_utc); !runs)
    return std::unexpected(HandlerError::value(std::move(runs.error())));
  std::optional<core::SourceId> source;
  if (r.source) {
    auto parsed = parse_request_source(*r.source);
    if (!parsed) return std::unexpected(HandlerError::value(std::move(parsed.error())));
    source = *parsed;
  }
  // Hours no run publishes are refused before the search for the run asks anything.
  if (auto published = check_published_hours(*model, r.cycle_utc, hours); !published)
    return std::unexpected(std::move(published.error()));
  // After the request's own checks, before the newest-run search asks anything.
  if (cache_to_fill) {
    if (auto writable = check_cache_writable(*cache_to_fill); !writable) return std::unexpected(writable.error());
  }
  std::string date = *r.date_yyyymmdd;
  std::uint8_t hour = 0;
  if (r.cycle_utc) {
    hour = *r.cycle_utc;
  } else {
    auto run = io::find_latest_run(*model, source, date);
    if (!run) return std::unexpected(HandlerError::runtime(run.error().message()));
    date = run->cycle.date_yyyymmdd;
    hour = run->cycle.hour_utc;
    if (!source) source = run->source;
  }
  // The date is checked before the hour.
  auto cycle = core::new_cycle_spec(date, hour);
  if (!cycle) return std::unexpected(HandlerError::value(cycle.error().message()));
  if (!r.cycle_utc) {
    if (auto published = check_published_hours(*model, cycle->hour_utc, hours); !published)
      return std::unexpected(std::move(published.error()));
  }
  return Settled{*model, source, std::move(*cycle)};
}

// The segments of a product word as the URL rules split it.
std::vector<std::string> product_segments(std::string_view product) {
  std::vector<std::string> out;
  std::string word = models::normalize_product_token(product);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= word.size(); ++i) {
    if (i == word.size() || word[i] == '_' || word[i] == '/') {
      if (i > start) out.push_back(word.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Whether a product that no plan covers names a file of the model. Some URL rules give their
// default file to any word they do not know (HRRR's surface file), so a word counts only when
// the rules refuse none of it and it leads elsewhere than a word no rule knows would, or it
// names a segment of one of the model's own surface, pressure or native families.
bool names_model_file(const core::ModelRunRequest& run, core::SourceId source) {
  auto url = models::build_model_urls(source, run);
  if (!url) return url.error().kind() != models::ModelsError::Kind::UnsupportedProduct;
  core::ModelRunRequest unknown = run;
  unknown.product = "velmor_no_such_file_word";
  auto fallback = models::build_model_urls(source, unknown);
  if (!fallback || *fallback != *url) return true;
  const std::vector<std::string> words = product_segments(run.product);
  for (const core::AnalysisKind kind : {core::AnalysisKind::SurfaceAnalysis, core::AnalysisKind::PressureAnalysis,
                                        core::AnalysisKind::NativeAnalysis}) {
    for (const std::string& family : product_segments(models::product_for_kind(run.model, kind)))
      if (std::find(words.begin(), words.end(), family) != words.end()) return true;
  }
  return false;
}

}  // namespace

std::expected<PrepareModelDataRequestJson, HandlerError> read_prepare_model_data_args(const RequestArgs& args) {
  return read_request_record(parse_prepare_model_data_request(args.request_json), "prepare-model-data",
                             args.request_json);
}

namespace {

// The planned mode told as it was done: a whole file where the source sent one.
std::optional<std::string> fetched_mode(const PrepareProductPlan& p, const io::FetchedBytes& fetched) {
  if (!p.fetch_mode) return std::nullopt;
  return fetched.indexed_subset ? "IndexedSubset" : "WholeFileStructuredExtract";
}

}  // namespace

namespace {

// A path the report names only when it is there.
JsonValue existing_path_text(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec) ? path_text(path) : JsonValue();
}

// The loaders' note that what they fetched was used without the cache: prepare-data uses
// nothing it fetches, it only keeps it.
constexpr std::string_view kUsedNotes[] = {"; the fetched bytes are used", "; the fetched data are used"};

// A cache warning in prepare-data's words: where a loader says the bytes were used anyway, that
// they were not kept.
std::string kept_nothing_text(std::string text) {
  for (const std::string_view note : kUsedNotes) {
    if (!text.ends_with(note)) continue;
    text.resize(text.size() - note.size());
    text += "; the fetched bytes were not kept";
    break;
  }
  return text;
}

// Why the bytes of `path` are not in the fetch cache: the loader's warning about it, without
// the note that the bytes were used anyway (here they are not).
std::string unstored_cause(const core::WarningCollector& warnings, const std::filesystem::path& path) {
  // First the folder that could not be made or written and why, then the loader's own account.
  const std::filesystem::path folder = core::unwritable_folder(path);
  std::error_code ec;
  // A file where the folder should be, as the run's summary judges it; a folder that is not there
  // at all is no file in its place.
  const bool in_place = std::filesystem::exists(std::filesystem::symlink_status(folder, ec)) &&
                        !std::filesystem::is_directory(folder, ec);
  std::string cause;
  if (!in_place && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    cause = std::error_code(errno, std::generic_category()).message();
  std::string account = "fetch cache: could not store " + path.string();
  const std::string needle = "could not store " + path.string() + ":";
  for (std::string text : warnings.texts()) {
    if (text.find(needle) == std::string::npos) continue;
    for (const std::string_view note : kUsedNotes)
      if (text.ends_with(note)) text.resize(text.size() - note.size());
    account = std::move(text);
    break;
  }
  if (in_place)
    return fmt::format("not kept: the cache folder {} cannot be made: a file stands in its place: {}", folder.string(),
                       account);
  // The folder can be written: the write itself failed (a full disk, a file-size limit).
  if (cause.empty()) {
    const std::size_t colon = account.rfind(": ");
    cause = colon != std::string::npos ? account.substr(colon + 2) : std::string("the write failed");
  }
  return fmt::format("not kept: the cache folder {} cannot be written ({}): {}", folder.string(), cause, account);
}

// The one warning of a run without the cache.
std::string unkept_text(std::uint64_t files, std::uint64_t bytes) {
  return fmt::format(
      "prepare-data ran without the cache (--no-cache, a request's `no_cache`): the {} fetched {} ({} bytes) were not "
      "kept, so a later run "
      "fetches them again",
      files, files == 1 ? "file" : "files", bytes);
}

}  // namespace

PrepareFetchOutcome run_prepare_fetch_job(const PrepareFetchJob& job, const std::filesystem::path& cache_root,
                                          bool use_cache) {
  PrepareFetchOutcome out;
  out.ordinal = job.ordinal;
  const PrepareProductPlan& p = job.plan;
  const auto failed = [&](std::string message) {
    out.error = JsonValue(Object{{"requested_product", p.requested_product},
                                 {"fetch_product", p.fetch_product},
                                 {"plan_kind", p.plan_kind},
                                 {"forecast_hour", job.forecast_hour},
                                 {"stage", "fetch"},
                                 {"error", std::move(message)},
                                 {"variable_patterns", text_list(p.variable_patterns)},
                                 {"plan_error", optional_text(p.plan_error)}});
    return out;
  };
  // This job's own warnings, to name the cause of an entry it could not store; the run's
  // collector tells standard error.
  const core::WarningCollector warnings(cache_root, core::WarningCollector::Scope::Part);
  auto fetched = io::load_request_bytes(cache_root, job.request, use_cache);
  if (!fetched) return failed(io::fmt_io_error(fetched.error()));
  // Preparing means filling the cache: bytes fetched but not stored there are a failure. A
  // local archive's file is read in place, and answers as it is.
  std::error_code ec;
  if (use_cache && !fetched->bytes_path.empty() && !std::filesystem::is_regular_file(fetched->bytes_path, ec)) {
    out.unkept = true;
    return failed(unstored_cause(warnings, fetched->bytes_path));
  }
  out.bytes = fetched->bytes.size();
  out.cache_hit = fetched->fetch_cache_hit;
  out.prepared = JsonValue(Object{{"requested_product", p.requested_product},
                                  {"fetch_product", p.fetch_product},
                                  {"plan_kind", p.plan_kind},
                                  {"fetch_policy", optional_text(p.fetch_policy)},
                                  {"fetch_mode", optional_text(fetched_mode(p, *fetched))},
                                  {"forecast_hour", job.forecast_hour},
                                  {"source", core::source_id_name(fetched->resolved_source)},
                                  {"url", fetched->resolved_url},
                                  {"bytes", out.bytes},
                                  {"cache_hit", out.cache_hit},
                                  {"cache_path", existing_path_text(fetched->bytes_path)},
                                  {"metadata_path", existing_path_text(fetched->metadata_path)},
                                  {"variable_patterns", text_list(p.variable_patterns)},
                                  {"plan_error", optional_text(p.plan_error)}});
  return out;
}

std::vector<PrepareFetchOutcome> run_prepare_fetch_jobs_in_order(std::span<const PrepareFetchJob> jobs,
                                                                 const std::filesystem::path& cache_root,
                                                                 bool use_cache) {
  std::vector<PrepareFetchOutcome> out;
  out.reserve(jobs.size());
  for (const PrepareFetchJob& job : jobs) out.push_back(run_prepare_fetch_job(job, cache_root, use_cache));
  return out;
}

std::expected<std::vector<PrepareFetchOutcome>, std::string> run_prepare_fetch_jobs_parallel(
    std::span<const PrepareFetchJob> jobs, std::size_t threads, const PrepareJobRunner& run) {
  std::vector<PrepareFetchOutcome> out(jobs.size());
  std::exception_ptr failure;
  std::mutex failure_lock;
  try {
    tbb::task_arena pool(static_cast<int>(std::max<std::size_t>(threads, 1)));
    pool.initialize();
    pool.execute([&] {
      tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
        // Caught here, so that one job's failure neither cancels the others nor leaves the
        // pool through its own threads.
        try {
          out[i] = run(jobs[i]);
        } catch (...) {
          std::lock_guard lock(failure_lock);
          if (!failure) failure = std::current_exception();
        }
      });
    });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (failure) std::rethrow_exception(failure);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
  return out;
}

HandlerResult run_prepare_model_data_request(const PrepareModelDataRequestJson& r) {
  const std::vector<std::uint16_t> hours = r.forecast_hours && !r.forecast_hours->empty()
                                               ? *r.forecast_hours
                                               : std::vector<std::uint16_t>{r.forecast_hour.value_or(0)};
  const std::filesystem::path cache_root = r.cache_dir ? *r.cache_dir : default_cache_root();
  const bool use_cache = r.use_cache.value_or(true) && !r.no_cache.value_or(false);
  auto settled = settle_run(r, hours, use_cache ? std::optional(cache_root) : std::nullopt);
  if (!settled) return std::unexpected(std::move(settled.error()));
  const core::ModelId model = settled->model;
  const std::vector<std::string> product_list =
      r.products && !r.products->empty() ? *r.products : std::vector<std::string>{default_render_product(model)};
  const std::uint64_t workers =
      std::min(std::max<std::uint64_t>(r.download_workers.value_or(1), 1), kMaxDownloadWorkers);

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> derived_slugs = products::derived_recipes_for_model(model);
  const std::span<const models::SourceEntry> sources = models::model_registry_record(model).sources;
  std::set<std::tuple<std::string, std::uint16_t, std::vector<std::string>>> keys;
  std::uint64_t counter = 0, skipped = 0;
  JsonValue::Array errors;
  std::vector<PrepareFetchJob> jobs;
  std::vector<PrepareProductPlan> plans;
  for (const std::string& product : product_list) {
    PrepareProductPlan p = plan_product(product, model, derived_slugs);
    // A product that is no recipe and names no file of the model is refused before anything
    // is fetched, as render-maps refuses it.
    if (p.plan_kind == "direct_product_fallback" && !sources.empty() &&
        !names_model_file({model, settled->cycle, hours.front(), p.fetch_product},
                          settled->source.value_or(sources.front().source))) {
      std::vector<std::string> names = products::catalog_entries_for_model(model);
      names.insert(names.end(), derived_slugs.begin(), derived_slugs.end());
      const std::vector<std::string_view> views(names.begin(), names.end());
      return std::unexpected(
          HandlerError::value(with_accepted_words(fmt::format("unknown or unsupported product '{}' for model {}",
                                                              echoed_name(product), core::model_id_slug(model)),
                                                  trim_lowercase(product), views, "velmor capabilities")));
    }
    plans.push_back(std::move(p));
  }
  for (PrepareProductPlan& p : plans) {
    if (p.skipped) {
      errors.push_back(skipped_entry(p));
      ++skipped;
      continue;
    }
    for (const std::uint16_t hour : hours) {
      if (!keys.emplace(p.fetch_product, hour, p.variable_patterns).second) continue;
      const std::uint64_t ordinal = counter++;
      if (auto bound = models::check_forecast_hour_bound(model, hour); !bound) {
        errors.push_back(unbuilt_entry(p, hour, bound.error().message()));
        continue;
      }
      io::FetchRequest request{
          {model, settled->cycle, hour, p.fetch_product}, p.variable_patterns, std::nullopt, settled->source};
      jobs.push_back(PrepareFetchJob{p, std::move(request), ordinal, hour});
    }
  }

  // A cache that cannot be written fails each fetch of the run (preparing is filling it), and
  // is told once on standard error.
  const core::WarningCollector cache_warnings(cache_root, core::WarningCollector::Scope::Fill);
  std::vector<PrepareFetchOutcome> outcomes;
  if (workers <= 1 || jobs.size() < 2) {
    outcomes = run_prepare_fetch_jobs_in_order(jobs, cache_root, use_cache);
  } else {
    auto ran = run_prepare_fetch_jobs_parallel(
        jobs, std::min<std::uint64_t>(jobs.size(), workers),
        [&](const PrepareFetchJob& job) { return run_prepare_fetch_job(job, cache_root, use_cache); });
    if (!ran) return std::unexpected(HandlerError::runtime(std::move(ran.error())));
    outcomes = std::move(*ran);
  }

  // Each error beside its fixed text in the reader's words, as the command line tells it.
  const auto with_message = [&](JsonValue entry) {
    const JsonValue* error = entry.find("error");
    const JsonValue* hour = entry.find("forecast_hour");
    if (error == nullptr || !error->is_string()) return entry;
    JsonValue where = JsonValue::object();
    where.set("model", JsonValue(std::string(core::model_id_slug(model))));
    where.set("date_yyyymmdd", JsonValue(settled->cycle.date_yyyymmdd));
    where.set("cycle_utc", JsonValue(std::uint64_t{settled->cycle.hour_utc}));
    if (settled->source) where.set("source", JsonValue(std::string(core::source_id_slug(*settled->source))));
    if (hour != nullptr) where.set("forecast_hour", *hour);
    if (auto words = cli::cause_in_user_words(error->as_string(), where)) entry.set("message", JsonValue(*words));
    return entry;
  };
  JsonValue::Array prepared;
  std::uint64_t total_bytes = 0, cache_hits = 0, unkept = 0;
  for (PrepareFetchOutcome& o : outcomes) {
    unkept += o.unkept ? 1 : 0;
    if (o.prepared) {
      prepared.push_back(std::move(*o.prepared));
      total_bytes += o.bytes;
      cache_hits += o.cache_hit ? 1 : 0;
    } else if (o.error) {
      errors.push_back(with_message(std::move(*o.error)));
    }
  }
  const std::uint64_t prepared_count = prepared.size(), error_count = errors.size();
  // Without the cache nothing fetched is kept: said once, on standard error and in the report.
  if (!use_cache && prepared_count > 0) core::report_warning(cache_root, unkept_text(prepared_count, total_bytes));
  const std::uint64_t fatal = error_count > skipped ? error_count - skipped : 0;
  JsonValue::Array hour_list, product_texts;
  for (const std::uint16_t h : hours) hour_list.emplace_back(h);
  const std::uint64_t elapsed = static_cast<std::uint64_t>(core::elapsed_ms(start));
  JsonValue report(Object{
      {"schema", "velmor.prepare_model_data.v1"},
      // Preparing is keeping: a run that could not keep an hour it fetched did not do its work.
      {"ok", (prepared_count > 0 || fatal == 0) && unkept == 0},
      {"partial", prepared_count > 0 && fatal > 0},
      {"model", core::model_id_name(model)},
      {"date_yyyymmdd", settled->cycle.date_yyyymmdd},
      {"cycle_utc", settled->cycle.hour_utc},
      {"source", settled->source ? JsonValue(core::source_id_name(*settled->source)) : JsonValue()},
      {"forecast_hours", JsonValue(std::move(hour_list))},
      {"requested_products", text_list(product_list)},
      {"cache_root", path_text(cache_root)},
      {"use_cache", use_cache},
      {"download_workers", workers},
      {"planned_fetch_count", jobs.size()},
      {"prepared_count", prepared_count},
      {"error_count", error_count},
      {"fatal_error_count", fatal},
      {"skipped_fetch_count", skipped},
      {"cache_hits", cache_hits},
      {"total_bytes", total_bytes},
      {"elapsed_ms", elapsed},
      {"prepared", JsonValue(std::move(prepared))},
      {"errors", JsonValue(std::move(errors))},
  });
  // What the request asked that was not done (unknown keys, replaced options), then what the
  // cache could not keep, only when any.
  std::vector<std::string> warning_texts = r.warnings;
  for (std::string& text : cache_warnings.texts()) warning_texts.push_back(kept_nothing_text(std::move(text)));
  set_report_warnings(report, warning_texts);
  return report.to_pretty_string();
}

}  // namespace velmor::python
