/*
 * Turns resolved recipes into fetch groups by merging them into a map keyed by the product
 * actually fetched. Each recipe's planned family goes through the product choice first, so recipes
 * planned from different families can end in one group, and one family can be split over two.
 * Patterns and selectors are then added without duplicates. WRF isobaric recipes add a second
 * request, which takes the same route through the product choice.
 */
#include "velmor/products/direct/direct_fetch_plan.hpp"

#include <algorithm>
#include <map>

namespace velmor::products {

std::string_view extract_mode_name(ExtractMode mode) {
  return mode == ExtractMode::IndexedSubset ? "IndexedSubset" : "WholeFileStructuredExtract";
}

std::string direct_fetch_product(const DirectRenderContext& context, std::string_view planned_family,
                                 std::span<const core::FieldSelector> selectors) {
  // An override wins over the HRRR rule below, and its result is not looked up again.
  if (!context.direct_product_overrides.empty()) {
    auto it = context.direct_product_overrides.find(std::string(planned_family));
    if (it != context.direct_product_overrides.end()) return it->second;
  }
  if (context.model == core::ModelId::Hrrr && planned_family == "nat") {
    // Decided per call, so on HRRR a smoke recipe keeps all its selectors on "nat" while another
    // "nat" recipe goes to "sfc". An empty selector list counts as no smoke.
    const bool smoke = std::any_of(selectors.begin(), selectors.end(), [](const core::FieldSelector& s) {
      return s.field == core::CanonicalField::SmokeMassDensity ||
             s.field == core::CanonicalField::ColumnIntegratedSmoke;
    });
    return smoke ? "nat" : "sfc";
  }
  return std::string(planned_family);
}

// Matching ignores ASCII case and takes '_' for '-', so "D01_HIST3D" gives "d01-hist2d". Text that
// does not match is returned in its original spelling, not the normalised one.
std::string wrf_companion_product(std::string_view product) {
  std::string text(product);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::string(product);
  const std::string_view head = std::string_view(text).substr(0, dash);
  const std::string_view tail = std::string_view(text).substr(dash + 1);
  // At least one digit must follow the 'd': "d-hist3d" is left unchanged.
  const bool head_ok = head.size() >= 2 && head[0] == 'd' &&
                       std::all_of(head.begin() + 1, head.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (head_ok && tail == "hist3d") return std::string(head) + "-hist2d";
  if (head_ok && tail == "future3d") return std::string(head) + "-future2d";
  return std::string(product);
}

namespace {

template <typename T>
void push_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

DirectFetchGroup& group_of(std::map<std::string, DirectFetchGroup>& groups, const std::string& product) {
  auto [it, inserted] = groups.try_emplace(product);
  if (inserted) it->second.product = product;
  return it->second;
}

}  // namespace

std::vector<DirectFetchGroup> build_direct_fetch_plan(const DirectRenderContext& context,
                                                      std::span<const ResolvedDirectRecipe> recipes) {
  // Keyed by product, so taking the groups out in key order is the byte-wise sort.
  std::map<std::string, DirectFetchGroup> groups;
  for (const ResolvedDirectRecipe& r : recipes) {
    const std::string planned(r.plan.product);
    const std::vector<core::FieldSelector> selectors = models::plan_field_selectors(r.plan);
    DirectFetchGroup& group = group_of(groups, direct_fetch_product(context, planned, selectors));
    group.planned_families.insert(planned);
    // A full-file recipe adds no patterns but still adds its selectors; patterns from other
    // recipes in the group stay.
    if (!r.plan.full_file_fetch)
      for (const std::string& pattern : models::collect_variable_patterns(r.plan))
        push_unique(group.idx_patterns, pattern);
    for (const core::FieldSelector& s : selectors) push_unique(group.selectors, s);

    const auto& filled = r.recipe->filled->selector;
    if (context.model == core::ModelId::WrfGdex && filled &&
        filled->vertical.kind() == core::VerticalLevelKind::IsobaricHpa) {
      // The companion follows the overridden product, and can itself be overridden below. Text
      // without a 2-D counterpart comes back as is, so surface pressure is then asked of that
      // product.
      const std::string companion = wrf_companion_product(direct_fetch_product(context, planned, {}));
      const core::FieldSelector surface_pressure{core::CanonicalField::Pressure, core::VerticalLevel::surface(), {}};
      DirectFetchGroup& target = group_of(groups, direct_fetch_product(context, companion, {&surface_pressure, 1}));
      target.planned_families.insert(companion);
      // No pattern is added with this selector, so a group made only here has empty idx_patterns.
      push_unique(target.selectors, surface_pressure);
    }
  }
  std::vector<DirectFetchGroup> plan;
  plan.reserve(groups.size());
  for (auto& [product, group] : groups) plan.push_back(std::move(group));
  return plan;
}

std::expected<std::vector<DirectFetchGroup>, DirectRecipeError> plan_direct_fetches(
    const DirectRenderContext& context) {
  auto resolved = resolve_direct_recipes(context.model, context.recipe_slugs);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return build_direct_fetch_plan(context, *resolved);
}

}  // namespace velmor::products
