/*
 * Gathers the fields for a batch of direct maps and decides which recipes can be drawn. The
 * recipes are resolved and turned into fetch groups, and each group is matched to an already
 * loaded bundle, whose fields come from the field cache or one decode. A group that fails adds
 * blockers and the loop goes on, so one bad product does not stop the others. A last pass over the
 * recipes sorts them into drawable and blocked, and needs the blocked selectors of all groups to
 * be known. Only a failure to create the output folder or resolve the recipes ends the whole
 * batch.
 */
#include "velmor/products/direct/batch.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "velmor/core/warnings.hpp"
#include "velmor/io/field_cache.hpp"
#include "velmor/products/direct/layer_lists.hpp"

namespace velmor::products {

namespace {

using Clock = std::chrono::steady_clock;

// One common selector is enough. The test covers all selectors of the recipe's plan, not just the
// filled field.
bool shares_selector(const ResolvedDirectRecipe& recipe, const DirectFetchGroup& group) {
  for (const core::FieldSelector& s : models::plan_field_selectors(recipe.plan))
    if (std::find(group.selectors.begin(), group.selectors.end(), s) != group.selectors.end()) return true;
  return false;
}

// Every later step indexes values and coordinates by nx × ny; a field that
// does not hold that many is refused before it enters the batch.
std::expected<void, core::CoreError> check_field_shape(const core::SelectedField2D& field) {
  const std::size_t nx = field.grid.nx(), ny = field.grid.ny();
  std::size_t n = 0;
  // The product is computed with an overflow check, since a wrapped nx × ny could happen to equal
  // the length of a short coordinate list. The builtin returns true on overflow, and n is not used
  // then.
  if (__builtin_mul_overflow(nx, ny, &n) || field.grid.lat().size() != n || field.grid.lon().size() != n)
    return std::unexpected(core::CoreError::invalid_grid_shape(nx, ny));
  if (field.values.size() != n)
    return std::unexpected(core::CoreError::invalid_field_data_length(n, field.values.size()));
  return {};
}

// The error_code overload reports failure without throwing. A folder that already exists is no
// error.
std::expected<void, std::string> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("failed to create {}: {}", dir.string(), ec.message()));
  return {};
}

// A linear search, because the map's key holds more than the product name. The first bundle with
// that product is taken, and the pointer stays valid while loaded is unchanged.
const FetchedBundle* find_loaded(const LoadedHourFetches& loaded, const std::string& product) {
  for (const auto& [key, bundle] : loaded.fetched)
    if (key.product == product) return &bundle;
  return nullptr;
}

std::string missing_fetch_reason(const LoadedHourFetches& loaded, const std::string& product) {
  for (const auto& [key, error] : loaded.fetch_errors) {
    if (key.product != product) continue;
    // The source the failed fetch was made for wins over the hour's source; with neither known the
    // text says 'any source'.
    const std::optional<core::SourceId> source = key.source ? key.source : loaded.source;
    return fmt::format("direct fetch failed for canonical family '{}' from {}: {}", product,
                       source ? core::source_id_name(*source) : std::string_view("any source"), error);
  }
  return fmt::format("direct planner missed fetch for canonical family '{}'", product);
}

// What one group yielded. The missing selectors are those the decoder found no message for; they
// do not make the group fail.
struct GroupFields {
  std::vector<core::SelectedField2D> fields;  // cache hits first, then decoded
  std::vector<core::FieldSelector> missing;
  std::uint64_t hits = 0, misses = 0;
};

// Steps 3 and 4 of one group: the cache, then one decode of what it lacked.
std::expected<GroupFields, std::string> read_group_fields(const DirectFetchGroup& group, const FetchedBundle& bundle,
                                                          const std::filesystem::path& cache_root, bool use_cache,
                                                          const DirectFieldDecoder& decoder,
                                                          core::DurationMs& parse_ms) {
  GroupFields out;
  std::vector<core::FieldSelector> to_decode;
  // Starts as one empty slot per selector, so with the cache off every selector falls through to
  // the decode. Hits are matched to selectors by position.
  std::vector<std::optional<io::CachedSelectedField>> cached(group.selectors.size());
  // The values go into lists kept from earlier maps (given back when the lane is done), whose
  // pages are in place already.
  if (use_cache) cached = io::read_cached_fields(cache_root, bundle.fetch_request, group.selectors, take_float_list);
  for (std::size_t i = 0; i < group.selectors.size(); ++i) {
    if (auto& hit = cached[i]) {
      if (auto ok = check_field_shape(hit->field); !ok) return std::unexpected(ok.error().message());
      out.fields.push_back(std::move(hit->field));
      ++out.hits;
      continue;
    }
    to_decode.push_back(group.selectors[i]);
  }
  // The clock starts after the cache has been read, so parse_ms covers the decode, the shape
  // checks and the cache write. With every field cached it is close to zero.
  const auto parse_start = Clock::now();
  if (!to_decode.empty()) {
    // The location is the file path when the bytes have one, else the URL they came from.
    const std::string location =
        bundle.fetched.bytes_path.empty() ? bundle.fetched.resolved_url : bundle.fetched.bytes_path.string();
    const auto& request = bundle.fetch_request;
    auto decoded = decoder ? decoder(request.request.model, bundle.bytes, location, to_decode, request.earth2_ensemble,
                                     request.request.forecast_hour)
                           : io::decode_selected_fields(request.request.model, bundle.bytes, location, to_decode,
                                                        request.earth2_ensemble, request.request.forecast_hour);
    if (!decoded) return std::unexpected(decoded.error().message());
    // All decoded fields are checked before the cache write below, so a field of the wrong shape
    // is not stored for later runs.
    for (const core::SelectedField2D& field : decoded->fields)
      if (auto ok = check_field_shape(field); !ok) return std::unexpected(ok.error().message());
    if (use_cache) io::write_cached_fields_or_warn(cache_root, request, decoded->fields);
    const std::size_t sent = to_decode.size(), missing = decoded->missing.size();
    // Counts the fields that had to be decoded and were found: 5 sent and 2 without a message give
    // 3 misses. The comparison keeps the unsigned subtraction from wrapping.
    out.misses = sent > missing ? sent - missing : 0;
    for (auto& field : decoded->fields) out.fields.push_back(std::move(field));
    out.missing = std::move(decoded->missing);
  }
  // Set on success only; the early error returns leave the caller's value as it was.
  parse_ms = core::elapsed_ms(parse_start);
  return out;
}

// The blocker of a recipe whose filled field (or a composite's component) had
// no GRIB message or came from a failed group; none when it can be drawn.
std::optional<std::string> recipe_blocker(const ResolvedDirectRecipe& r,
                                          const std::unordered_set<core::FieldSelector>& blocked) {
  if (blocked.empty()) return std::nullopt;
  // A composite is judged by the filled selectors of its components, and the first blocked one
  // gives the reason. A component without a known recipe or a filled selector is passed over.
  if (models::is_composite_recipe(*r.recipe)) {
    for (std::string_view component : models::composite_component_slugs(*r.recipe)) {
      const auto* row = models::canonical_recipe_slug(component);
      if (row == nullptr || !row->filled->selector) continue;
      if (blocked.contains(*row->filled->selector))
        return fmt::format("composite component '{}' missing selector {}", component,
                           core::field_selector_key(*row->filled->selector));
    }
    return std::nullopt;
  }
  // Only the filled field is tested. Another selector of the plan that merely had no message does
  // not block the recipe, whereas a failed group blocks each recipe that shares any selector with
  // it.
  const auto& filled = r.recipe->filled->selector;
  if (filled && blocked.contains(*filled)) {
    // Then what that means to the reader: a direct map draws one message of the file.
    const bool run_total = filled->field == core::CanonicalField::TotalPrecipitation;
    return fmt::format("missing GRIB message for filled selector {}: {}", core::field_selector_key(*filled),
                       run_total ? "the file has no run total of precipitation to draw (the qpf_total map sums the "
                                   "hourly buckets)"
                                 : "the file has no such message");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> first_recipe_using_selectors(std::span<const ResolvedDirectRecipe> recipes,
                                                        const DirectFetchGroup& group, std::size_t from) {
  // A group without selectors can match no recipe, so the scan is skipped.
  if (group.selectors.empty()) return std::nullopt;
  for (std::size_t i = from; i < recipes.size(); ++i)
    if (shares_selector(recipes[i], group)) return i;
  return std::nullopt;
}

std::vector<std::string> recipes_using_selectors(std::span<const ResolvedDirectRecipe> recipes,
                                                 const DirectFetchGroup& group) {
  std::vector<std::string> slugs;
  // Resuming at *i + 1 visits each recipe at most once and keeps the slugs in recipe order.
  for (auto i = first_recipe_using_selectors(recipes, group, 0); i;
       i = first_recipe_using_selectors(recipes, group, *i + 1))
    slugs.emplace_back(recipes[*i].recipe->slug);
  return slugs;
}

std::expected<DirectBatchInputs, DirectBatchError> run_direct_batch_plan(const DirectRenderContext& context,
                                                                         const LoadedHourFetches& loaded,
                                                                         const std::filesystem::path& cache_root,
                                                                         bool use_cache,
                                                                         const DirectFieldDecoder& decoder) {
  if (auto made = create_folder(context.out_dir); !made) return std::unexpected(DirectBatchError{made.error(), {}});
  // Failing to make the cache folder is not treated as an error of the batch, unlike the output
  // folder above.
  if (use_cache) core::make_cache_root_or_warn(cache_root);
  auto resolved = resolve_direct_recipes(context.model, context.recipe_slugs);
  if (!resolved) return std::unexpected(DirectBatchError{resolved.error().message(), std::move(resolved.error())});
  const std::vector<ResolvedDirectRecipe>& recipes = *resolved;

  DirectBatchInputs out;
  out.date_yyyymmdd = loaded.cycle.date_yyyymmdd;
  out.hour_utc = loaded.cycle.hour_utc;
  out.source = loaded.source;
  out.model = loaded.model;
  std::unordered_set<core::FieldSelector> blocked;
  // A recipe is blocked once, by its first cause: the missing messages that follow from a
  // failed fetch or decode are not listed again.
  std::unordered_set<std::string> blocked_recipes;

  for (const DirectFetchGroup& group : build_direct_fetch_plan(context, recipes)) {
    // Blocks the group's selectors and each recipe that uses one of them. Recipes blocked by an
    // earlier group keep that first reason: if groups 1 and 2 both fail and a recipe needs both,
    // it is listed once, with the reason of group 1.
    auto fail = [&](const std::string& reason) {
      blocked.insert(group.selectors.begin(), group.selectors.end());
      for (std::string& slug : recipes_using_selectors(recipes, group)) {
        // The insert copies the slug because it is passed as an lvalue, so it can still be moved
        // into the blocker afterwards.
        if (blocked_recipes.insert(slug).second) out.blockers.push_back(DirectRecipeBlocker{std::move(slug), reason});
      }
    };
    // Nothing is fetched here. A product absent from the loaded hour is reported with its recorded
    // fetch error, or as missed by the planner when there is none.
    const FetchedBundle* bundle = find_loaded(loaded, group.product);
    if (bundle == nullptr) {
      fail(missing_fetch_reason(loaded, group.product));
      continue;
    }
    const auto start = Clock::now();
    core::DurationMs parse_ms = 0;
    auto fields = read_group_fields(group, *bundle, cache_root, use_cache, decoder, parse_ms);
    if (!fields) {
      fail(fields.error());
      continue;
    }
    DirectFamilyLoad family;
    family.parse_ms = parse_ms;
    family.extract_ms = core::elapsed_ms(start);
    family.total_ms = core::elapsed_ms(start);
    const io::FetchRequest& request = bundle->fetch_request;
    // Both records below need the alias list: the fetch summary copies it, and the input-fetch
    // record, built second, may then take it by move. Swapping the two would leave the summary
    // with a moved-from list.
    std::vector<std::string> aliases(group.planned_families.begin(), group.planned_families.end());
    family.fetch = DirectFetchSummary{input_fetch_key(request.request, group.product),
                                      group.product,
                                      request.request.product,
                                      aliases,
                                      bundle->fetched.resolved_url,
                                      bundle->fetched.resolved_source,
                                      request.source_override,
                                      request.earth2_ensemble};
    family.input_fetch = fetched_bundle_record(group.product, std::move(aliases), *bundle);
    family.fetch_ms = bundle->fetch_ms;
    family.product = group.product;
    family.extract_cache_hits = fields->hits;
    family.extract_cache_misses = fields->misses;
    // What was done, not what was planned: a source without ranges sends the whole file.
    family.fetch_mode =
        bundle->fetched.indexed_subset ? ExtractMode::IndexedSubset : ExtractMode::WholeFileStructuredExtract;
    family.fetch_cache_hit = bundle->fetched.fetch_cache_hit;

    for (core::SelectedField2D& field : fields->fields) {
      // The selector is copied out first, so the map key does not depend on the field being moved
      // in the next statement.
      const core::FieldSelector selector = field.selector;
      // When two groups deliver the same selector, the later group's field replaces the earlier
      // one.
      out.fields.insert_or_assign(selector, std::move(field));
    }
    // These selectors had no message although the group itself succeeded. They go into the same
    // set as those of failed groups and are turned into blockers in the pass after this loop.
    blocked.insert(fields->missing.begin(), fields->missing.end());
    // The summary is copied here, before the family that holds it is moved into the list.
    out.fetch_truths.insert_or_assign(group.product, family.fetch);
    out.families.push_back(std::move(family));
  }

  for (const ResolvedDirectRecipe& r : recipes) {
    // Recipes already listed by the fail lambda are skipped, so they are neither drawn nor given a
    // second blocker.
    if (blocked_recipes.contains(std::string(r.recipe->slug))) continue;
    if (auto reason = recipe_blocker(r, blocked)) {
      out.blockers.push_back(DirectRecipeBlocker{std::string(r.recipe->slug), std::move(*reason)});
      continue;
    }
    // Reached only by recipes without a blocker; they keep the order in which they were resolved.
    out.recipes.push_back(r);
  }
  return out;
}

}  // namespace velmor::products
