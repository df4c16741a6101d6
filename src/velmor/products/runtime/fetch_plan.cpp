/*
 * Collects the lanes' requests in a map ordered by bundle key and turns that map into a plan. Both
 * plan_bundle_fetch functions build a requester and hand it to add_requester, which makes the key
 * from the request and the builder's model, cycle and source. finish_fetch_plan then moves the
 * bundles out in key order and empties the map.
 */
#include "velmor/products/runtime/fetch_plan.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "velmor/models/recipe_plans.hpp"

namespace velmor::products {
namespace {

// The key holds the resolved product, the requester the override as given. If the catalogue
// product is "sfc", a request without override and one overriding with "sfc" share one bundle but
// stay two requesters.
PlannedBundleKey add_requester(FetchPlanBuilder& builder, const BundleFetchRequest& request,
                               BundleRequester requester) {
  PlannedBundleKey key{
      .model = builder.model,
      .cycle = builder.cycle,
      .forecast_hour = request.forecast_hour,
      .source = builder.source,
      .kind = request.kind,
      .product = request.product_override ? *request.product_override
                                          : std::string(models::product_for_kind(builder.model, request.kind)),
  };
  auto [at, added] = builder.bundles.try_emplace(key);
  if (added) {
    at->second.key = key;
    at->second.product = key.product;
    at->second.kind = key.kind;
    at->second.planned_kind = key.kind;
  }
  at->second.requesters.insert(std::move(requester));
  return key;
}

}  // namespace

std::string_view bundle_kind_slug(BundleKind kind) { return core::analysis_kind_slug(kind); }

std::string_view bundle_kind_short_name(BundleKind kind) {
  switch (kind) {
    case BundleKind::SurfaceAnalysis:
      return "surface";
    case BundleKind::PressureAnalysis:
      return "pressure";
    case BundleKind::NativeAnalysis:
      return "native";
  }
  return {};
}

// The standard comparison of optionals would put an empty one first; here it goes last.
std::strong_ordering compare_sources(std::optional<core::SourceId> a, std::optional<core::SourceId> b) {
  if (a && b) return *a <=> *b;
  if (!a && !b) return std::strong_ordering::equal;
  return a ? std::strong_ordering::less : std::strong_ordering::greater;
}

// The first differing field decides: within one model and cycle, f006 comes before f012 whatever
// the source, kind or product. The builder's map merges by this order, so bundles differing only
// in a field left out here would become one.
std::strong_ordering PlannedBundleKey::operator<=>(const PlannedBundleKey& o) const {
  if (auto c = model <=> o.model; c != 0) return c;
  if (auto c = cycle.date_yyyymmdd <=> o.cycle.date_yyyymmdd; c != 0) return c;
  if (auto c = cycle.hour_utc <=> o.cycle.hour_utc; c != 0) return c;
  if (auto c = forecast_hour <=> o.forecast_hour; c != 0) return c;
  if (auto c = compare_sources(source, o.source); c != 0) return c;
  if (auto c = kind <=> o.kind; c != 0) return c;
  return product <=> o.product;
}

std::string planned_bundle_key_text(const PlannedBundleKey& key) {
  // The widths are minimums: hour 6 prints as 006, while 1000 would print in full.
  return fmt::format("{}@{}:{}{:02}z+f{:03}:{}", bundle_kind_slug(key.kind), core::model_id_slug(key.model),
                     key.cycle.date_yyyymmdd, key.cycle.hour_utc, key.forecast_hour, key.product);
}

PlannedBundleKey plan_bundle_fetch(FetchPlanBuilder& builder, const BundleFetchRequest& request,
                                   std::optional<std::string_view> planned_family) {
  BundleRequester requester{
      .kind = request.kind,
      .product_override = request.product_override,
      .planned_family = planned_family ? std::optional<std::string>(*planned_family) : std::nullopt,
  };
  return add_requester(builder, request, std::move(requester));
}

PlannedBundleKey plan_bundle_fetch_with_alias(FetchPlanBuilder& builder, const BundleFetchRequest& request,
                                              std::string_view planned_family,
                                              std::vector<std::string> extra_patterns) {
  // Unique and sorted, {"b", "a", "b"} and {"a", "b"} give equal requesters, which the bundle's
  // set keeps once.
  std::vector<std::string> patterns;
  patterns.reserve(extra_patterns.size());
  for (const std::string& p : extra_patterns) push_unique_string(patterns, p);
  std::stable_sort(patterns.begin(), patterns.end());
  BundleRequester requester{
      .kind = request.kind,
      .product_override = request.product_override,
      .planned_family = std::string(planned_family),
      .extra_patterns = std::move(patterns),
  };
  return add_requester(builder, request, std::move(requester));
}

FetchPlan finish_fetch_plan(FetchPlanBuilder&& builder) {
  FetchPlan plan{
      .cycle = std::move(builder.cycle),
      .forecast_hour = builder.forecast_hour,
      .source = builder.source,
      .model = builder.model,
  };
  plan.bundles.reserve(builder.bundles.size());
  // The map key can be dropped because each bundle carries its own copy.
  for (auto& [key, bundle] : builder.bundles) plan.bundles.push_back(std::move(bundle));
  builder.bundles.clear();
  return plan;
}

void push_unique_string(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace velmor::products
