/*
 * Plans, fetches and decodes the hourly GRIB2 files behind the windowed products.
 * plan_windowed_input_fetches merges four hour sets into one plan and returns the loaded bundles;
 * the load_windowed_* functions then pick each hour's file out of those bundles, go through the
 * decoded-payload cache, and fall back to decoding the bytes. Planning and lookup meet on the pair
 * of forecast hour and product name, so both must use the name windowed_input_product gives.
 * Failures stay with their hour as text, and the other hours of the set still load.
 */
#include "velmor/products/windowed/hourly_inputs.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "velmor/core/warnings.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/remote_fetch.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/gridded/payload_cache.hpp"
#include "velmor/products/windowed/payload_cache.hpp"

namespace velmor::products {
namespace {

constexpr std::array<std::string_view, 1> kApcpSelectors = {"APCP:surface"};
// These selectors carry no level, so helicity of other layers may arrive in the subset;
// decode_windowed_field_list does the filtering by level.
constexpr std::array<std::string_view, 2> kUhSelectors = {"UPHL", "MXUPHL"};
constexpr std::array<std::string_view, 1> kWindSelectors = {"WIND:10 m above ground"};
constexpr std::array<std::string_view, 3> kSnapshotSelectors = {"TMP:2 m above ground", "RH:2 m above ground",
                                                                "DPT:2 m above ground"};
constexpr const char* kUhMissingWindow = "native UH message missing hourly max-window metadata";

// Compares the first surface alone, with a tolerance for levels that do not come out of their
// scaled encoding as exact numbers: 10.2 passes for 10, 10.25 does not.
bool level_is(const grib::Grib2Message& m, double level) {
  return std::fabs(m.product.first_surface_value - level) < 0.25;
}

// The unit of the statistical block when there is one, else of the forecast time; 1 is hours.
std::uint8_t time_unit(const grib::Grib2Message& m) {
  return m.product.interval_time_unit.value_or(m.product.time_unit);
}

// The range length when it is in hours and fits a window.
std::optional<std::uint16_t> hourly_range(const grib::Grib2Message& m) {
  // A length above 65535 is refused before the cast, which would otherwise wrap: 65536 would
  // become a window of 0 hours.
  if (time_unit(m) != 1 || !m.product.interval_length || *m.product.interval_length > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*m.product.interval_length);
}

// Unpacks one message into the row order the payloads promise, north row first. Any unpacking
// error becomes plain text, the error type the hour results carry.
std::expected<std::vector<double>, std::string> values_of(const grib::Grib2Message& m) {
  auto v = grib::unpack_message_values(m);
  if (!v) return std::unexpected(v.error().message());
  // Bit 0x40 of the GRIB2 scanning mode means rows run from south to north, so they are flipped
  // here. Without this, such a grid would be stored upside down and no longer line up with
  // north-first fields.
  if (m.grid.scanning_mode & 0x40) grib::flip_grid_rows(*v, m.grid.nx, m.grid.ny);
  return std::move(*v);
}

std::expected<std::vector<grib::Grib2Message>, std::string> parse(std::span<const std::uint8_t> bytes) {
  auto messages = grib::parse_grib2_messages(bytes);
  if (!messages) return std::unexpected(messages.error().message());
  return std::move(*messages);
}

// Chooses the decoder by payload type at compile time. The two decoders return different types, so
// the branch not taken has to be discarded by if constexpr or the template would not compile.
template <class Payload>
std::expected<Payload, std::string> decode_family(WindowedInputFamily family, std::span<const std::uint8_t> bytes,
                                                  std::uint16_t forecast_hour) {
  if constexpr (std::is_same_v<Payload, HrrrSurfaceSnapshotDecode>) {
    (void)family;
    (void)forecast_hour;
    return decode_windowed_snapshot(bytes);
  } else {
    return decode_windowed_field_list(family, bytes, forecast_hour);
  }
}

// One family over the set: the fetched file of each hour, its entry looked up, else decoded
// and stored.
template <class Payload>
WindowedHourlyLoad<Payload> load_family(WindowedInputFamily family, const LoadedBundles* results,
                                        const WindowedBatchContext& context, const WindowedHours& hours,
                                        const WindowedHourServed& served = {}) {
  // Each hour of the set ends with exactly one entry in hour_results, while fetch_records gets an
  // entry just for hours with a fetched file, including those whose decode then fails.
  WindowedHourlyLoad<Payload> out;
  const std::string_view product = windowed_input_product(context.model);
  // One read buffer for the family's entries, released with the load.
  std::vector<std::uint8_t> scratch;
  for (std::uint16_t hour : hours) {
    // A null results pointer and an hour absent from the results take the same path;
    // windowed_hour_fetch_error_text tells them apart in the text it builds.
    const FetchedBundle* fetch = results ? find_windowed_hour_fetch(*results, hour, product) : nullptr;
    if (fetch == nullptr) {
      out.hour_results.emplace(hour, std::unexpected(windowed_hour_fetch_error_text(results, hour, product)));
      continue;
    }
    out.fetch_ms += fetch->fetch_ms;
    // The clock starts before the record is made, so decode_ms also covers that step, the cache
    // read and the cache write, not just the unpacking.
    const auto start = std::chrono::steady_clock::now();
    InputFetchRecord record = windowed_fetch_record(context, *fetch);
    // Copied out because the record is moved into the fetch record below, while the hash is needed
    // for both the cache read and the cache write.
    const std::string source_sha256 = record.bytes_sha256;
    // A placeholder error: either a cache hit or the decode below replaces it before it is stored.
    std::expected<Payload, std::string> result = std::unexpected(std::string());
    bool done = false;
    auto entry = decoded_cache_path(context.cache_root, fetch->fetch_request, windowed_family_cache_name(family));
    // A cache that cannot be read or written costs the hour a decode, never its payload.
    if (context.use_cache && !entry) {
      core::report_warning(context.cache_root,
                           fmt::format("decoded-payload cache: no entry for {} f{:03}: {}; decoding the fetched bytes",
                                       windowed_family_cache_name(family), hour, entry.error().message()));
    }
    const bool cached = context.use_cache && entry.has_value();
    if (cached) {
      std::optional<std::size_t> cells;
      bool asked = false;
      // Gives the cache reader the grid size of the source file on request. Parsing the file costs
      // time, so it waits until asked, and the flag keeps it to one attempt even when parsing
      // fails and cells stays empty. The product is taken in std::size_t so that a large grid does
      // not overflow a narrower type.
      const WindowedPayloadSource source{source_sha256, [&]() -> std::optional<std::size_t> {
                                           if (!asked) {
                                             asked = true;
                                             auto messages = grib::parse_grib2_messages(fetch->bytes);
                                             if (messages && !messages->empty()) {
                                               const auto& g = messages->front().grid;
                                               cells = std::size_t(g.nx) * g.ny;
                                             }
                                           }
                                           return cells;
                                         }};
      // Three outcomes: an error is warned about and leads to a decode, an empty optional is a
      // plain miss and leads to a decode, and a payload is moved out and ends the search.
      auto hit = read_windowed_payload_entry<Payload>(*entry, source, &scratch);
      if (!hit) {
        warn_payload_read_failed(entry->path, hit.error());
      } else if (*hit) {
        result = std::move(**hit);
        done = true;
      }
    }
    if (!done) {
      result = decode_family<Payload>(family, fetch->bytes, hour);
      // Failed decodes are not stored, so a later load tries the bytes again. A failed store is
      // just a warning, because the payload is already in hand.
      if (result && cached) {
        if (auto stored = write_windowed_payload_entry(*entry, source_sha256, *result); !stored) {
          warn_payload_store_failed(entry->path, stored.error());
        }
      }
    }
    out.decode_ms += core::elapsed_ms(start);
    WindowedFetchRecord fr;
    fr.forecast_hour = hour;
    fr.planned_family = std::string(product);
    fr.resolved_url = fetch->fetched.resolved_url;
    fr.resolved_family = fetch->fetch_request.request.product;
    // A source named by the request takes precedence; resolved_source on the next line keeps the
    // one that answered, so the two can differ.
    fr.source = fetch->fetch_request.source_override.value_or(fetch->fetched.resolved_source);
    fr.resolved_source = fetch->fetched.resolved_source;
    fr.fetch_cache_hit = fetch->fetched.fetch_cache_hit;
    fr.record = std::move(record);
    out.fetch_records.push_back(std::move(fr));
    out.hour_results.emplace(hour, std::move(result));
    // Called after a failed decode too, and last in the loop body: nothing here reads the fetch
    // afterwards, so the callback is free to let the file's bytes go.
    if (served) served(*fetch);
  }
  return out;
}

}  // namespace

// Looks the fetch up by address and builds the record on a miss, adding it to the shared map so
// that the next family reading the same file reuses it. No lock is taken here, so loaders that
// share a map must not fill it at the same time.
InputFetchRecord windowed_fetch_record(const WindowedBatchContext& context, const FetchedBundle& fetch) {
  if (context.fetch_records != nullptr) {
    if (auto it = context.fetch_records->find(&fetch); it != context.fetch_records->end()) return it->second;
  }
  InputFetchRecord record = fetched_bundle_record(std::string(windowed_input_product(context.model)), {}, fetch);
  if (context.fetch_records != nullptr) context.fetch_records->emplace(&fetch, record);
  return record;
}

// The one source of the product name for planning, lookup and records. A change here moves all
// three together, which they need, since find_windowed_hour_fetch compares the name exactly.
std::string_view windowed_input_product(core::ModelId model) {
  return models::product_for_kind(model, core::AnalysisKind::SurfaceAnalysis);
}

// The order matters beyond the fetch: decode_windowed_field_list joins these strings with "or" in
// its error text. The snapshot's list is returned after the switch, so every path returns a value.
std::span<const std::string_view> windowed_family_selectors(WindowedInputFamily family) {
  switch (family) {
    case WindowedInputFamily::Apcp:
      return kApcpSelectors;
    case WindowedInputFamily::Uh25:
      return kUhSelectors;
    case WindowedInputFamily::Wind10mMax:
      return kWindSelectors;
    case WindowedInputFamily::SurfaceSnapshot:
      break;
  }
  return kSnapshotSelectors;
}

std::string_view windowed_family_empty_text(WindowedInputFamily family) {
  switch (family) {
    case WindowedInputFamily::Apcp:
      return "no APCP surface accumulation fields were found in subset";
    case WindowedInputFamily::Uh25:
      return "no native 2-5 km UH max fields were found in subset";
    case WindowedInputFamily::Wind10mMax:
      return "no native 10 m wind max fields were found in subset";
    case WindowedInputFamily::SurfaceSnapshot:
      break;
  }
  return "no native 2 m temperature/RH/dewpoint fields were found in subset";
}

// The product name comes from run.model here but from context.model in the loaders. Both must give
// the same name, or the loaders would find none of the planned hours.
std::optional<LoadedBundles> plan_windowed_input_fetches(const WindowedBatchContext& context, const WindowedRun& run,
                                                         const WindowedHours& apcp, const WindowedHours& uh,
                                                         const WindowedHours& wind, const WindowedHours& snapshot) {
  WindowedHours all;
  for (const WindowedHours* set : {&apcp, &uh, &wind, &snapshot}) all.insert(set->begin(), set->end());
  FetchPlanBuilder builder{run.cycle, context.forecast_hour, run.source, run.model, {}};
  const std::string product(windowed_input_product(run.model));
  // Example: hour 6 in both apcp and uh gets the selectors APCP:surface, UPHL and MXUPHL, so one
  // file serves both families. Hours come in ascending order from the set, without duplicates.
  for (std::uint16_t hour : all) {
    const BundleFetchRequest request{product, hour, core::AnalysisKind::NativeAnalysis};
    std::vector<std::string> selectors;
    const auto add = [&](WindowedInputFamily family, const WindowedHours& set) {
      if (!set.contains(hour)) return;
      for (std::string_view s : windowed_family_selectors(family)) push_unique_string(selectors, s);
    };
    add(WindowedInputFamily::Apcp, apcp);
    add(WindowedInputFamily::Uh25, uh);
    add(WindowedInputFamily::Wind10mMax, wind);
    add(WindowedInputFamily::SurfaceSnapshot, snapshot);
    // One planned fetch per hour: the builder merges equal requests.
    if (apcp.contains(hour) || wind.contains(hour) || snapshot.contains(hour)) {
      plan_bundle_fetch_with_alias(builder, request, product, selectors);
    }
    if (uh.contains(hour)) plan_bundle_fetch_with_alias(builder, request, product, selectors);
  }
  FetchPlan plan = finish_fetch_plan(std::move(builder));
  // No hours means nothing to load; callers pass the empty result on as a null pointer, which the
  // loaders report as "planner produced no bundles".
  if (plan.bundles.empty()) return std::nullopt;
  LoadOptions options;
  options.cache_root = context.cache_root;
  options.use_cache = context.use_cache;
  // The loaders read each hour's file through the decoders' buffer alone: one copy of every
  // hour is held, not two.
  options.single_copy = true;
  return load_planned_bundles(std::move(plan), options);
}

const FetchedBundle* find_windowed_hour_fetch(const LoadedBundles& results, std::uint16_t hour,
                                              std::string_view product) {
  for (const auto& [key, fetch] : results.fetched) {
    // Scans all fetched bundles, since hour and product are just a part of the key. The pointer
    // refers into results and is valid no longer than they are.
    if (key.forecast_hour == hour && key.product == product) return &fetch;
  }
  return nullptr;
}

// Meant for an hour that find_windowed_hour_fetch did not find. It separates three cases: no
// results at all, a recorded fetch error, and an hour that appears in neither the fetched files
// nor the errors.
std::string windowed_hour_fetch_error_text(const LoadedBundles* results, std::uint16_t hour, std::string_view product) {
  if (results == nullptr) return fmt::format("planner produced no bundles for hour {}", hour);
  for (const auto& [key, text] : results->fetch_errors) {
    // Then what each source answered, so that a value left out for it is not read as missing.
    if (key.forecast_hour != hour || key.product != product) continue;
    const std::string outcome = io::fetch_failure_outcome(text);
    // When the outcome adds nothing to the error text, it is left out so that the same words are
    // not printed twice.
    if (outcome == text) return fmt::format("hour {} fetch failed: {}", hour, text);
    return fmt::format("hour {} fetch failed: {}; f{:03} could not be fetched ({})", hour, text, hour, outcome);
  }
  return fmt::format("planner missed windowed hour {}", hour);
}

// Filters the file's messages by family, works out each one's window length, and keeps one field
// per window. Messages of other families are expected, because the file holds the union of
// selectors for its hour.
std::expected<WindowFieldList, std::string> decode_windowed_field_list(WindowedInputFamily family,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::uint16_t forecast_hour) {
  auto messages = parse(bytes);
  if (!messages) return std::unexpected(std::move(messages.error()));
  WindowFieldList out;
  const auto has_window = [&](std::uint16_t w) {
    return std::any_of(out.fields.begin(), out.fields.end(), [w](const WindowField& f) { return f.window_hours == w; });
  };
  for (const grib::Grib2Message& m : *messages) {
    const auto& p = m.product;
    std::optional<std::uint16_t> window;
    switch (family) {
      case WindowedInputFamily::Apcp:
        if (m.discipline != 0 || p.parameter_category != 1 || p.parameter_number != 8 || p.first_surface_type != 1) {
          continue;
        }
        // Precipitation without a usable hourly range counts as accumulated since the start of the
        // run: at forecast hour 6 its window becomes 6. A message with a range of 1 hour keeps 1.
        window = hourly_range(m).value_or(forecast_hour);
        break;
      case WindowedInputFamily::Uh25:
        if (p.parameter_category != 7 || (p.parameter_number != 199 && p.parameter_number != 15) ||
            (p.first_surface_type != 118 && p.first_surface_type != 103) || !level_is(m, 5000)) {
          continue;
        }
        window = hourly_range(m);
        // A matching helicity message without an hourly range fails the whole hour, whereas a wind
        // message in the same state is skipped below.
        if (!window) return std::unexpected(std::string(kUhMissingWindow));
        break;
      // Serves Wind10mMax. SurfaceSnapshot would land here as well and be matched as wind, so its
      // bytes belong in decode_windowed_snapshot.
      default:
        if (m.discipline != 0 || p.parameter_category != 2 || p.parameter_number != 1 || p.first_surface_type != 103 ||
            !level_is(m, 10)) {
          continue;
        }
        window = hourly_range(m);
        if (!window) continue;
        break;
    }
    // The first message of a window wins. Testing before values_of spares the unpacking of
    // duplicates and keeps the windows unique, as WindowFieldList requires.
    if (has_window(*window)) continue;
    auto values = values_of(m);
    // One matching message that cannot be unpacked fails the hour, even if other fields were
    // already collected.
    if (!values) return std::unexpected(std::move(values.error()));
    out.fields.push_back(WindowField{*window, std::move(*values)});
  }
  // The hour and the message it lacks are named: a file that is there but lacks the message
  // is otherwise told from no other hour's.
  if (out.fields.empty()) {
    std::string wanted;
    for (const std::string_view s : windowed_family_selectors(family))
      wanted += (wanted.empty() ? "" : " or ") + std::string(s);
    // For precipitation at hour 6 the text ends in "the f006 file has no APCP:surface message";
    // for helicity the last part reads "UPHL or MXUPHL".
    return std::unexpected(fmt::format("{}: the f{:03} file has no {} message", windowed_family_empty_text(family),
                                       forecast_hour, wanted));
  }
  // Messages come in file order, while the payload promises ascending windows: a file with 6 h
  // before 1 h ends up as 1, 6.
  std::sort(out.fields.begin(), out.fields.end(),
            [](const WindowField& a, const WindowField& b) { return a.window_hours < b.window_hours; });
  return out;
}

// Collects up to three 2 m fields from one file. Unlike the windowed families it checks no time
// range, and a repeated field replaces the earlier one.
std::expected<HrrrSurfaceSnapshotDecode, std::string> decode_windowed_snapshot(std::span<const std::uint8_t> bytes) {
  auto messages = parse(bytes);
  if (!messages) return std::unexpected(std::move(messages.error()));
  HrrrSurfaceSnapshotDecode out;
  for (const grib::Grib2Message& m : *messages) {
    const auto& p = m.product;
    if (m.discipline != 0 || p.first_surface_type != 103 || !level_is(m, 2)) continue;
    std::optional<std::vector<double>>* slot = nullptr;
    if (p.parameter_category == 0 && p.parameter_number == 0) slot = &out.temperature_2m;
    if (p.parameter_category == 1 && p.parameter_number == 1) slot = &out.relative_humidity_2m;
    if (p.parameter_category == 0 && p.parameter_number == 6) slot = &out.dewpoint_2m;
    if (slot == nullptr) continue;
    auto values = values_of(m);
    if (!values) return std::unexpected(std::move(values.error()));
    *slot = std::move(*values);  // the last of each kind wins
  }
  // One field is enough for success, so a reader of the payload must check each optional before
  // using it.
  if (!out.temperature_2m && !out.relative_humidity_2m && !out.dewpoint_2m) {
    return std::unexpected(std::string(windowed_family_empty_text(WindowedInputFamily::SurfaceSnapshot)));
  }
  return out;
}

WindowedHourlyLoad<WindowFieldList> load_windowed_apcp(const LoadedBundles* results,
                                                       const WindowedBatchContext& context,
                                                       const WindowedHours& hours) {
  return load_family<WindowFieldList>(WindowedInputFamily::Apcp, results, context, hours);
}
WindowedHourlyLoad<WindowFieldList> load_windowed_uh25(const LoadedBundles* results,
                                                       const WindowedBatchContext& context,
                                                       const WindowedHours& hours) {
  return load_family<WindowFieldList>(WindowedInputFamily::Uh25, results, context, hours);
}
WindowedHourlyLoad<WindowFieldList> load_windowed_wind10m_max(const LoadedBundles* results,
                                                              const WindowedBatchContext& context,
                                                              const WindowedHours& hours) {
  return load_family<WindowFieldList>(WindowedInputFamily::Wind10mMax, results, context, hours);
}
// The one loader here that takes a served callback, which it hands straight to load_family.
WindowedHourlyLoad<HrrrSurfaceSnapshotDecode> load_windowed_surface_snapshot(const LoadedBundles* results,
                                                                             const WindowedBatchContext& context,
                                                                             const WindowedHours& hours,
                                                                             const WindowedHourServed& served) {
  return load_family<HrrrSurfaceSnapshotDecode>(WindowedInputFamily::SurfaceSnapshot, results, context, hours, served);
}

// Splits the hours by whether earlier already has their file. With hours 1 to 6 and files for 1 to
// 3, those three load from earlier and 4 to 6 are fetched anew. An hour whose earlier fetch failed
// counts as missing, so it is tried again.
WindowedHourlyLoad<WindowFieldList> load_windowed_apcp_hours(const LoadedBundles* earlier,
                                                             const WindowedBatchContext& context,
                                                             const WindowedRun& run, const WindowedHours& hours) {
  const std::string_view product = windowed_input_product(context.model);
  WindowedHours held, missing;
  for (std::uint16_t h : hours) {
    (earlier && find_windowed_hour_fetch(*earlier, h, product) ? held : missing).insert(h);
  }
  WindowedHourlyLoad<WindowFieldList> out;
  if (!held.empty()) out = load_windowed_apcp(earlier, context, held);
  if (!missing.empty()) {
    // The fresh fetches die with this call: their records are not kept by address.
    WindowedBatchContext own = context;
    own.fetch_records = nullptr;
    const std::optional<LoadedBundles> fresh = plan_windowed_input_fetches(own, run, missing, {}, {}, {});
    // The payloads and records in more own their data, so they can outlive fresh, which is
    // destroyed at the end of this block.
    WindowedHourlyLoad<WindowFieldList> more = load_windowed_apcp(fresh ? &*fresh : nullptr, own, missing);
    out.fetch_ms += more.fetch_ms;
    out.decode_ms += more.decode_ms;
    for (auto& r : more.fetch_records) out.fetch_records.push_back(std::move(r));
    // held and missing share no hour, so emplace cannot meet an existing key and drop a result.
    for (auto& [h, r] : more.hour_results) out.hour_results.emplace(h, std::move(r));
  }
  return out;
}

}  // namespace velmor::products
