// Bundle fetch planning: the lanes' requests of one hour merged into one bundle per distinct
// key, every requester kept; key order and key texts.
#include "velmor/products/runtime/fetch_plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::products {
namespace {

using core::ModelId;
using core::SourceId;
constexpr BundleKind kSurface = BundleKind::SurfaceAnalysis;
constexpr BundleKind kPressure = BundleKind::PressureAnalysis;
constexpr BundleKind kNative = BundleKind::NativeAnalysis;

using Texts = std::vector<std::string>;

// One planning call: with `alias` set it is plan_bundle_fetch_with_alias with `family` and
// those patterns, else plan_bundle_fetch.
struct Call {
  // When alias is set, family must be set too, because the test dereferences it for that call. An
  // alias list that is empty still goes through the alias function, unlike one that is not set.
  BundleKind kind = kSurface;
  std::uint16_t hour = 6;
  std::optional<std::string> product_override;
  std::optional<std::string> family;
  std::optional<Texts> alias;
};

// The requesters are listed in the order in which the bundle keeps them, not in the order of the
// calls.
struct Expected {
  std::string key_text;
  std::vector<BundleRequester> requesters;
};

// One row of the table. The bundles are listed in key order, and the name becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct PlanCase {
  const char* name;
  ModelId model;
  std::vector<Call> calls;
  std::vector<Expected> bundles;
};

// The patterns are compared as they stand, so a row has to give them sorted and without repeats.
BundleRequester req(BundleKind kind, std::optional<std::string> override_, std::optional<std::string> family,
                    Texts patterns = {}) {
  return {kind, std::move(override_), std::move(family), std::move(patterns)};
}

// The builder's own forecast hour is always 6 here, whatever hour a call asks for, and it starts
// with no bundles.
FetchPlanBuilder builder(ModelId model, std::optional<SourceId> source = SourceId::Aws) {
  return {.cycle = {"20240615", 12}, .forecast_hour = 6, .source = source, .model = model};
}

// Calls sharing a key merge, and equal requesters within a key collapse into one. In the
// catalogue-override row, the override "sfc" names the product HRRR's surface kind already uses,
// so one bundle results, but the two requesters differ in their override and both stay, the one
// without it first. In the hours row the calls ask for 12, 3 and 3, and the bundles come out as
// f003 surface, f003 pressure and f012 surface, because the hour is compared before the kind.
PlanCase kPlanCases[] = {
    {"SameRequestTwice",
     ModelId::Hrrr,
     {{kSurface, 6, {}, "derived"}, {kSurface, 6, {}, "derived"}},
     {{"surface_analysis@hrrr:2024061512z+f006:sfc", {req(kSurface, {}, "derived")}}}},
    {"TwoFamiliesTwoRequestersInFamilyOrder",
     ModelId::Hrrr,
     {{kPressure, 6, {}, "windowed"}, {kPressure, 6, {}, "derived"}, {kPressure, 6, {}, std::nullopt}},
     {{"pressure_analysis@hrrr:2024061512z+f006:prs",
       {req(kPressure, {}, {}), req(kPressure, {}, "derived"), req(kPressure, {}, "windowed")}}}},
    {"OverrideEqualToCatalogueSharesTheBundle",
     ModelId::Hrrr,
     {{kSurface, 6, "sfc", "a"}, {kSurface, 6, {}, "a"}},
     {{"surface_analysis@hrrr:2024061512z+f006:sfc", {req(kSurface, {}, "a"), req(kSurface, "sfc", "a")}}}},
    {"OverrideNamesAnotherProduct",
     ModelId::Hrrr,
     {{kNative, 6, "sfc", "thermo-native:sfc"}, {kNative, 6, {}, "native"}},
     {{"native_analysis@hrrr:2024061512z+f006:nat", {req(kNative, {}, "native")}},
      {"native_analysis@hrrr:2024061512z+f006:sfc", {req(kNative, "sfc", "thermo-native:sfc")}}}},
    {"OneProductForTwoKindsStaysTwoBundles",
     ModelId::Gfs,
     {{kPressure, 6, {}, "p"}, {kSurface, 6, {}, "s"}},
     {{"surface_analysis@gfs:2024061512z+f006:pgrb2.0p25", {req(kSurface, {}, "s")}},
      {"pressure_analysis@gfs:2024061512z+f006:pgrb2.0p25", {req(kPressure, {}, "p")}}}},
    {"AliasPatternsUniqueAndSorted",
     ModelId::Hrrr,
     {{kNative, 6, {}, "windowed", Texts{"b", "a", "b"}},
      {kNative, 6, {}, "windowed", Texts{"a", "b"}},
      {kNative, 6, {}, "plain", Texts{}}},
     {{"native_analysis@hrrr:2024061512z+f006:nat",
       {req(kNative, {}, "plain"), req(kNative, {}, "windowed", {"a", "b"})}}}},
    {"PatternsTellRequestersApart",
     ModelId::Hrrr,
     {{kSurface, 6, {}, "w", Texts{"WIND:10 m above ground"}},
      {kSurface, 6, {}, "w", Texts{"APCP:surface"}},
      {kSurface, 6, {}, "w", Texts{"APCP:surface", "WIND:10 m above ground"}},
      {kSurface, 6, {}, "w"}},
     {{"surface_analysis@hrrr:2024061512z+f006:sfc",
       {req(kSurface, {}, "w"), req(kSurface, {}, "w", {"APCP:surface"}),
        req(kSurface, {}, "w", {"APCP:surface", "WIND:10 m above ground"}),
        req(kSurface, {}, "w", {"WIND:10 m above ground"})}}}},
    {"EachBundleKeepsItsRequestsHour",
     ModelId::HrrrAk,
     {{kSurface, 12, {}, {}}, {kSurface, 3, {}, {}}, {kPressure, 3, {}, {}}},
     {{"surface_analysis@hrrr-ak:2024061512z+f003:sfc", {req(kSurface, {}, {})}},
      {"pressure_analysis@hrrr-ak:2024061512z+f003:prs", {req(kPressure, {}, {})}},
      {"surface_analysis@hrrr-ak:2024061512z+f012:sfc", {req(kSurface, {}, {})}}}},
    {"EmptyBuilder", ModelId::Hrrr, {}, {}},
};

class Planning : public ::testing::TestWithParam<PlanCase> {};

// Feeds the row's calls to one builder, finishes the plan and compares every bundle in order.
TEST_P(Planning, MergesIntoOneBundlePerKey) {
  const PlanCase& c = GetParam();
  FetchPlanBuilder b = builder(c.model);
  for (const Call& call : c.calls) {
    const BundleFetchRequest request{call.product_override, call.hour, call.kind};
    // The returned key is how a caller finds its bundle again, so it must already be in the
    // builder after each call.
    const PlannedBundleKey key = call.alias ? plan_bundle_fetch_with_alias(b, request, *call.family, *call.alias)
                                            : plan_bundle_fetch(b, request, call.family);
    // The hour comes from the request, not from the builder's 6.
    EXPECT_EQ(key.forecast_hour, call.hour);
    EXPECT_EQ(key.kind, call.kind);
    EXPECT_TRUE(b.bundles.contains(key));
  }
  // The builder is moved from and must not be used after this.
  const FetchPlan plan = finish_fetch_plan(std::move(b));
  EXPECT_EQ(plan.cycle, (core::CycleSpec{"20240615", 12}));
  // The plan keeps the builder's hour even when its bundles are for hours 3 and 12.
  EXPECT_EQ(plan.forecast_hour, 6);
  EXPECT_EQ(plan.source, SourceId::Aws);
  EXPECT_EQ(plan.model, c.model);
  // Ends the test on a wrong count, before the loop indexes both lists.
  ASSERT_EQ(plan.bundles.size(), c.bundles.size());
  for (std::size_t i = 0; i < c.bundles.size(); ++i) {
    const PlannedBundle& got = plan.bundles[i];
    EXPECT_EQ(planned_bundle_key_text(got.key), c.bundles[i].key_text) << i;
    // Copied into a vector so that the comparison also covers the order.
    EXPECT_EQ(std::vector(got.requesters.begin(), got.requesters.end()), c.bundles[i].requesters) << i;
    EXPECT_EQ(got.key.model, c.model);
    EXPECT_EQ(got.key.source, SourceId::Aws);
    // Product and kind are stored both in the bundle and in its key, and the two copies have to
    // agree.
    EXPECT_EQ(got.product, got.key.product);
    EXPECT_EQ(got.kind, got.key.kind);
    EXPECT_EQ(got.planned_kind, got.key.kind);
    if (i > 0) {
      // Strictly less, so the bundles are sorted and no key appears twice.
      EXPECT_LT(plan.bundles[i - 1].key, got.key);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Planning, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

PlannedBundleKey key(ModelId model, std::string date, std::uint8_t hour, std::uint16_t fh,
                     std::optional<SourceId> source, BundleKind kind, std::string product) {
  return {model, {std::move(date), hour}, fh, source, kind, std::move(product)};
}

// Each row holds two keys and says which is lower. Where a row tests precedence, a later field is
// changed the opposite way, so a comparison that looked at the fields in the wrong order would
// fail.
TEST(PlannedBundleKeyOrder, FieldsCompareInDeclaredOrder) {
  struct Row {
    const char* what;
    PlannedBundleKey lower, higher;
  };
  const PlannedBundleKey base = key(ModelId::Gfs, "20240615", 12, 6, SourceId::Nomads, kPressure, "prs");
  // Copies base and changes only what the row is about, leaving every other field tied.
  const auto with = [&](auto change) {
    PlannedBundleKey k = base;
    change(k);
    return k;
  };
  // The first row makes HRRR lower than GFS although its forecast hour is 99 against 6. Models
  // therefore do not compare by name, where gfs would come first.
  const Row rows[] = {
      {"model before everything", with([](auto& k) {
         k.model = ModelId::Hrrr;
         k.forecast_hour = 99;
       }),
       base},
      {"date bytes", base, with([](auto& k) {
         k.cycle.date_yyyymmdd = "20240616";
         // An hour of 0 is below the base's 12, so the later date has to win before the hour is
         // looked at.
         k.cycle.hour_utc = 0;
       })},
      {"shorter date first", with([](auto& k) { k.cycle.date_yyyymmdd = "2024061"; }), base},
      {"cycle hour", base, with([](auto& k) { k.cycle.hour_utc = 18; })},
      {"forecast hour before source", with([](auto& k) {
         // Hour 5 is lower than 6 even without a source, which on its own would sort last.
         k.forecast_hour = 5;
         k.source = std::nullopt;
       }),
       base},
      {"source in catalogue order", with([](auto& k) { k.source = SourceId::Aws; }), base},
      {"no source after every source", with([](auto& k) { k.source = SourceId::Earth2Archive; }),
       with([](auto& k) { k.source = std::nullopt; })},
      {"source before kind", with([](auto& k) { k.kind = kNative; }),
       with([](auto& k) { k.source = SourceId::Google; })},
      {"kind before product", with([](auto& k) {
         k.kind = kSurface;
         // "zzz" sorts after "prs", so only the kind can make this key the lower one.
         k.product = "zzz";
       }),
       base},
      {"product text, prefix first", with([](auto& k) { k.product = "pr"; }), base},
  };
  for (const Row& r : rows) {
    EXPECT_LT(r.lower, r.higher) << r.what;
    // Checks the reverse as well, so an ordering that calls both keys less than each other cannot
    // pass.
    EXPECT_GT(r.higher, r.lower) << r.what;
  }
  EXPECT_EQ(base <=> base, std::strong_ordering::equal);
}

// The same request planned with and without a pinned source gives different keys, which share one
// text.
TEST(PlannedBundleKeyOrder, PinnedSourceTellsBuildersApart) {
  const BundleFetchRequest request{std::nullopt, 6, kSurface};
  FetchPlanBuilder pinned = builder(ModelId::Hrrr, SourceId::Nomads);
  FetchPlanBuilder unpinned = builder(ModelId::Hrrr, std::nullopt);
  const PlannedBundleKey a = plan_bundle_fetch(pinned, request, std::nullopt);
  const PlannedBundleKey b = plan_bundle_fetch(unpinned, request, std::nullopt);
  EXPECT_NE(a, b);
  // A missing source sorts after a named one, the reverse of std::optional's own order, where an
  // empty optional is the lowest. A defaulted comparison of the key would break this.
  EXPECT_LT(a, b);
  EXPECT_EQ(b.source, std::nullopt);
  // The text leaves the source out.
  EXPECT_EQ(planned_bundle_key_text(a), planned_bundle_key_text(b));
}

// The slug is the form that opens a key text, as in surface_analysis@hrrr; the short name drops
// the suffix.
TEST(BundleKindNames, SlugAndShortName) {
  const std::pair<BundleKind, std::pair<const char*, const char*>> rows[] = {
      {kSurface, {"surface_analysis", "surface"}},
      {kPressure, {"pressure_analysis", "pressure"}},
      {kNative, {"native_analysis", "native"}},
  };
  for (const auto& [kind, names] : rows) {
    EXPECT_EQ(bundle_kind_slug(kind), names.first);
    EXPECT_EQ(bundle_kind_short_name(kind), names.second);
  }
}

TEST(PushUniqueString, KeepsFirstAppearances) {
  Texts list;
  // Seven pushes leave four entries. The list stays in the order of first appearance, with "b"
  // ahead of "a", so it must not be sorted to find repeats.
  for (const char* t : {"b", "a", "b", "", "a", "ab", ""}) push_unique_string(list, t);
  EXPECT_EQ(list, (Texts{"b", "a", "", "ab"}));
}

}  // namespace
}  // namespace velmor::products
