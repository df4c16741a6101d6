/*
 * Plans which product family a plot recipe needs from a model, and which fields and inventory
 * patterns go with it. plot_recipe_fetch_plan finds the recipe, gathers every blocker, and only
 * for an unblocked recipe reduces the fields to a few flags from which the family is chosen. The
 * selector and pattern helpers then read the finished plan. A separate table answers the family
 * for a general analysis kind, without a recipe, and can differ from the recipe choice.
 */
#include "velmor/models/recipe_plans.hpp"

#include <array>
#include <initializer_list>
#include <stdexcept>

namespace velmor::models {
namespace {

using core::ModelId;
using core::StatisticalProductKind;

// What the product-family choice depends on.
struct FieldFacts {
  // Each flag means that at least one field has the property, so several can be true together; the
  // order of tests in recipe_family then decides.
  bool native = false;
  bool surface = false;
  bool probability = false;
  bool spread = false;
  bool mean = false;
  // Set by any product kind other than Default, so it is also true whenever probability, spread or
  // mean is.
  bool statistic = false;
};

FieldFacts facts_of(const RecipeFieldList& fields) {
  FieldFacts f;
  for (const RecipeFieldSpec* s : fields) {
    f.native |= s->kind == RecipeFieldKind::Native;
    f.surface |= s->kind == RecipeFieldKind::Surface;
    // The kind flags are taken before this skip, so a field without a selector still counts as
    // native or surface but adds nothing to the statistical flags.
    if (!s->selector) continue;
    const StatisticalProductKind k = s->selector->product.kind();
    f.probability |= k == StatisticalProductKind::Probability;
    f.spread |= k == StatisticalProductKind::EnsembleStandardDeviation || k == StatisticalProductKind::EnsembleSpread;
    f.mean |= k == StatisticalProductKind::EnsembleMean;
    f.statistic |= k != StatisticalProductKind::Default;
  }
  return f;
}

// True when no field falls outside `keys`; the fields need not cover all the keys. An empty field
// list is therefore true as well.
bool every_key_in(const RecipeFieldList& fields, std::initializer_list<std::string_view> keys) {
  for (const RecipeFieldSpec* s : fields) {
    bool found = false;
    for (std::string_view k : keys) found |= s->key == k;
    if (!found) return false;
  }
  return true;
}

// The tests run from specific to general, and the first match wins. Cloud cover must be tested
// before the surface rule, which would send surface-kind cloud fields to the hist2d family. A mix
// such as reflectivity with a pressure field fails the first test and ends at hist3d.
std::string_view wrf_family(const RecipeFieldList& fields, const FieldFacts& f) {
  if (every_key_in(fields, {"composite_reflectivity", "radar_reflectivity_1km_agl"})) return "d612005-hist2d";
  for (const RecipeFieldSpec* s : fields)
    if (s->key == "updraft_helicity") return "d612005-hist3d";
  if (every_key_in(fields, {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover", "total_cloud_cover"}))
    return "d612005-hist3d";
  if (f.surface && !f.native) return "d612005-hist2d";
  return "d612005-hist3d";
}

// One recipe gets one family, so a mixed field list is settled by the order of the conditionals.
// The returned views point at string literals and stay valid for the whole run.
std::string_view recipe_family(ModelId model, const RecipeFieldList& fields, const FieldFacts& f) {
  switch (model) {
    case ModelId::Hrrr:
    case ModelId::HrrrAk:
      // Native outranks surface: a recipe with one native and two surface fields takes "nat", and
      // "prs" is left for recipes with neither.
      return f.native ? "nat" : f.surface ? "sfc" : "prs";
    case ModelId::Gfs:
    case ModelId::Gdas:
      return "pgrb2.0p25";
    case ModelId::Gefs:
      // Spread is tested before mean, so a recipe holding both takes "gespr"; with neither flag
      // the choice is "gec00".
      return f.spread ? "pgrb2ap5/gespr" : f.mean ? "pgrb2ap5/geavg" : "pgrb2ap5/gec00";
    case ModelId::Aigfs:
      return f.surface ? "sfc" : "pres";
    case ModelId::Aigefs:
    case ModelId::Hgefs:
      if (f.surface) return f.spread ? "sfc/spr" : "sfc/avg";
      return f.spread ? "pres/spr" : "pres/avg";
    case ModelId::EcmwfOpenData:
    case ModelId::Aifs:
      return "oper";
    case ModelId::Rap:
      return "awp130pgrb";
    case ModelId::Nam:
      return "awip12";
    case ModelId::Hiresw:
      return "arw_2p5km/conus";
    case ModelId::Href:
      // Mean is tested first here, unlike Gefs, and the spread family is the fallback even when no
      // field is a spread.
      return f.mean ? "ensprod/conus/mean" : f.probability ? "ensprod/conus/prob" : "ensprod/conus/sprd";
    case ModelId::Sref:
      return f.probability ? "ensprod/pgrb212/prob_3hrly" : "arw/ctl/pgrb132";
    case ModelId::Rtma:
    case ModelId::Urma:
      return "2dvaranl_ndfd";
    case ModelId::Nbm:
      return f.statistic ? "qmd/co" : "core/co";
    case ModelId::RrfsA:
      // The native test looks redundant, as its result equals the fallback, but it keeps a recipe
      // with both native and surface fields from taking "nat-na".
      return f.native ? "prs-conus" : f.surface ? "nat-na" : "prs-conus";
    case ModelId::RrfsPublic:
      return f.native || f.surface ? "2dfld-conus" : "prs-conus";
    case ModelId::Refs:
      // Probability, spread and native are tried in that order; "mean-conus" is the fallback and
      // needs no mean field.
      return f.probability ? "prob-conus" : f.spread ? "sprd-conus" : f.native ? "pmmn-conus" : "mean-conus";
    case ModelId::RrfsFireWx:
      return f.native || f.surface ? "2dfld-firewx" : "prs-firewx";
    case ModelId::WrfGdex:
      return wrf_family(fields, f);
  }
  return {};
}

bool fetched_whole(ModelId model) {
  return model == ModelId::EcmwfOpenData || model == ModelId::Aifs || model == ModelId::WrfGdex;
}

}  // namespace

// Titles sharing a reason are joined, with groups in order of first appearance. Blockers A (x), B
// (y), C (x) give "A, C: x; B: y". No blockers give an empty string.
std::string group_blocker_reasons(const std::vector<RecipeFieldBlocker>& blockers) {
  std::vector<bool> done(blockers.size(), false);
  std::string out;
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    if (done[i]) continue;
    if (!out.empty()) out += "; ";
    out += blockers[i].title;
    // Starting after i is enough: any earlier blocker with the same reason would already have
    // marked i as done.
    for (std::size_t j = i + 1; j < blockers.size(); ++j) {
      if (!done[j] && blockers[j].reason == blockers[i].reason) {
        done[j] = true;
        out += ", ";
        out += blockers[j].title;
      }
    }
    out += ": ";
    out += blockers[i].reason;
  }
  return out;
}

namespace {

// Surface, pressure and native bundle families, per model.
struct KindFamilies {
  std::string_view surface, pressure, native;
};
// Rows are found by the ModelId value, so their order must follow the enum; a swapped row would
// silently give another model's family. Too few rows would still compile and leave empty views at
// the end.
constexpr std::array<KindFamilies, core::kModelCount> kKindFamilies = {{
    {"sfc", "prs", "nat"},                                                                       // Hrrr
    {"sfc", "prs", "nat"},                                                                       // HrrrAk
    {"pgrb2.0p25", "pgrb2.0p25", "pgrb2.0p25"},                                                  // Gfs
    {"pgrb2.0p25", "pgrb2.0p25", "pgrb2.0p25"},                                                  // Gdas
    {"pgrb2ap5/gec00", "pgrb2ap5/gec00", "pgrb2ap5/gec00"},                                      // Gefs
    {"sfc", "pres", "sfc"},                                                                      // Aigfs
    {"sfc/avg", "pres/avg", "sfc/avg"},                                                          // Aigefs
    {"sfc/avg", "pres/avg", "sfc/avg"},                                                          // Hgefs
    {"oper", "oper", "oper"},                                                                    // EcmwfOpenData
    {"oper", "oper", "oper"},                                                                    // Aifs
    {"awp130pgrb", "awp130pgrb", "awp130pgrb"},                                                  // Rap
    {"awip3d", "awip3d", "awip12"},                                                              // Nam
    {"arw_2p5km/conus", "arw_2p5km/conus", "arw_2p5km/conus"},                                   // Hiresw
    {"ensprod/conus/sprd", "ensprod/conus/sprd", "ensprod/conus/sprd"},                          // Href
    {"ensprod/pgrb212/mean_3hrly", "ensprod/pgrb212/mean_3hrly", "ensprod/pgrb212/mean_3hrly"},  // Sref
    {"2dvaranl_ndfd", "2dvaranl_ndfd", "2dvaranl_ndfd"},                                         // Rtma
    {"2dvaranl_ndfd", "2dvaranl_ndfd", "2dvaranl_ndfd"},                                         // Urma
    {"core/co", "core/co", "core/co"},                                                           // Nbm
    {"nat-na", "prs-na", "nat-na"},                                                              // RrfsA
    {"2dfld-conus", "prs-conus", "prs-conus"},                                                   // RrfsPublic
    {"mean-conus", "mean-conus", "mean-conus"},                                                  // Refs
    {"2dfld-firewx", "prs-firewx", "2dfld-firewx"},                                              // RrfsFireWx
    {"d612005-hist2d", "d612005-hist3d", "d612005-hist3d"},                                      // WrfGdex
}};

}  // namespace

// An unknown slug fails before the model is considered. The product is chosen only after the
// blocker check, so a returned plan has no blocked field.
std::expected<RecipeFetchPlan, ModelsError> plot_recipe_fetch_plan(std::string_view slug, ModelId model) {
  const PlotRecipe* recipe = find_plot_recipe(slug);
  if (!recipe) return std::unexpected(ModelsError::unknown_plot_recipe(std::string(slug)));

  RecipeFetchPlan plan;
  plan.fields = recipe_field_list(*recipe);
  plan.recipe_slug = recipe->slug;
  plan.model = model;

  std::vector<RecipeFieldBlocker> blockers;
  // The sequence is drained rather than stopped at its first item, so the error names every
  // blocked field at once.
  RecipeFieldBlockers seq = recipe_field_blockers(plan.fields, model);
  while (auto b = seq.next()) blockers.push_back(std::move(*b));
  if (!blockers.empty())
    return std::unexpected(
        ModelsError::unsupported_plot_recipe_model(std::string(recipe->slug), model, group_blocker_reasons(blockers)));

  plan.product = recipe_family(model, plan.fields, facts_of(plan.fields));
  plan.full_file_fetch = fetched_whole(model);
  // Both flags are set together: a model whose files are fetched whole needs no patterns to select
  // messages.
  plan.no_variable_patterns = plan.full_file_fetch;
  return plan;
}

std::vector<core::FieldSelector> plan_field_selectors(const RecipeFetchPlan& plan) {
  std::vector<core::FieldSelector> out;
  out.reserve(plan.fields.size());
  for (const RecipeFieldSpec* f : plan.fields) {
    // A missing selector is a programming error rather than a request failure, hence an exception
    // and not an expected value. Without the check the dereference would be undefined.
    if (!f->selector) throw std::logic_error("plot recipe fetch plan only returns selector-backed fields");
    out.push_back(*f->selector);
  }
  return out;
}

// Patterns keep the order in which the fields first name them, and exact repeats are dropped:
// fields with {P, Q} and {Q, R} give P, Q, R. The plan's no_variable_patterns flag is not read
// here.
std::vector<std::string> collect_variable_patterns(const RecipeFetchPlan& plan) {
  std::vector<std::string> out;
  for (const RecipeFieldSpec* f : plan.fields) {
    for (std::string_view p : f->idx_patterns) {
      bool seen = false;
      for (const std::string& q : out) seen |= q == p;
      if (!seen) out.emplace_back(p);
    }
  }
  return out;
}

// The model value indexes the table unchecked, so it must be a real enumerator. A kind outside the
// three cases gives an empty view.
std::string_view product_for_kind(ModelId model, core::AnalysisKind kind) {
  const KindFamilies& k = kKindFamilies[static_cast<std::size_t>(model)];
  switch (kind) {
    case core::AnalysisKind::SurfaceAnalysis:
      return k.surface;
    case core::AnalysisKind::PressureAnalysis:
      return k.pressure;
    case core::AnalysisKind::NativeAnalysis:
      return k.native;
  }
  return {};
}

}  // namespace velmor::models
