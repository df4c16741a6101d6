#pragma once
// Which GRIB file families (bundles) of a model hour the lanes need. Each lane describes its
// needs to a FetchPlanBuilder; the builder merges them into one PlannedBundle per distinct
// bundle, and every lane that asked for it stays recorded as a requester. Two bundles that
// differ only in kind (one product serving both surface and pressure fields) stay two bundles;
// the runtime fetches their file once. Planning is bookkeeping only: no input or output, no
// failure.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"

namespace velmor::products {

// The catalogue's analysis kind: surface, pressure or native family.
using BundleKind = core::AnalysisKind;

// "surface_analysis", "pressure_analysis", "native_analysis": the kind inside key texts.
std::string_view bundle_kind_slug(BundleKind kind);
// "surface", "pressure", "native": the kind in runtime messages and decoded-cache file names.
std::string_view bundle_kind_short_name(BundleKind kind);

// What a lane asks for.
struct BundleFetchRequest {
  // Replaces the catalogue's product for this kind when given.
  std::optional<std::string> product_override;
  std::uint16_t forecast_hour = 0;
  BundleKind kind = BundleKind::SurfaceAnalysis;
};

// One lane's request as a planned bundle keeps it. Ordered by its fields in declared order;
// an absent text sorts before a present one, texts and lists compare element by element.
struct BundleRequester {
  BundleKind kind = BundleKind::SurfaceAnalysis;
  std::optional<std::string> product_override;
  // The name under which the lane knows the bundle. "thermo-native:…" on a requester without
  // extra patterns means the lane needs the whole file.
  std::optional<std::string> planned_family;
  // `.idx` patterns the lane needs beyond its kind's selector candidates; unique and sorted.
  std::vector<std::string> extra_patterns;
  auto operator<=>(const BundleRequester&) const = default;
  bool operator==(const BundleRequester&) const = default;
};

// Sources in catalogue order; no pinned source sorts after every source.
std::strong_ordering compare_sources(std::optional<core::SourceId> a, std::optional<core::SourceId> b);

// Identifies a planned bundle. Ordered by model (catalogue order), cycle (date text, then
// hour), forecast hour, source (catalogue order; no source after every source), kind, product.
struct PlannedBundleKey {
  core::ModelId model = core::ModelId::Hrrr;
  core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<core::SourceId> source;
  BundleKind kind = BundleKind::SurfaceAnalysis;
  std::string product;
  std::strong_ordering operator<=>(const PlannedBundleKey& other) const;
  bool operator==(const PlannedBundleKey&) const = default;
};

// "{kind slug}@{model slug}:{date}{hour:02}z+f{forecast hour:03}:{product}", e.g.
// "surface_analysis@hrrr:2024061512z+f006:sfc"; the source is not shown.
std::string planned_bundle_key_text(const PlannedBundleKey& key);

struct PlannedBundle {
  PlannedBundleKey key;
  // Equal to key.product and key.kind.
  std::string product;
  BundleKind kind = BundleKind::SurfaceAnalysis;
  // The request's kind once more, for the lanes' fetch summaries.
  BundleKind planned_kind = BundleKind::SurfaceAnalysis;
  // Never empty in a plan.
  std::set<BundleRequester> requesters;
  bool operator==(const PlannedBundle&) const = default;
};

// The plan of one hour while the lanes fill it.
struct FetchPlanBuilder {
  core::CycleSpec cycle;
  // The plan's hour as a whole; each bundle takes its own hour from its request.
  std::uint16_t forecast_hour = 0;
  // Pinned for every bundle of the plan.
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  std::map<PlannedBundleKey, PlannedBundle> bundles;
};

struct FetchPlan {
  core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  // Ascending by key.
  std::vector<PlannedBundle> bundles;
};

// Records the request (with its planned family, if any, and no extra patterns) in the bundle
// its key names, adding the bundle when it is new; an equal requester is kept once.
PlannedBundleKey plan_bundle_fetch(FetchPlanBuilder& builder, const BundleFetchRequest& request,
                                   std::optional<std::string_view> planned_family);

// The same with a planned family and extra patterns, which are made unique (first appearance
// kept) and sorted.
PlannedBundleKey plan_bundle_fetch_with_alias(FetchPlanBuilder& builder, const BundleFetchRequest& request,
                                              std::string_view planned_family, std::vector<std::string> extra_patterns);

FetchPlan finish_fetch_plan(FetchPlanBuilder&& builder);

// Appends `text` unless an equal text is already listed, so the list keeps first appearances.
void push_unique_string(std::vector<std::string>& list, std::string_view text);

}  // namespace velmor::products
