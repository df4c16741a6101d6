/*
 * Holds the fixed recipe table and answers lookups on it from constant data. Caller text is
 * normalised, then tried against the slugs, the aliases and the refused names in turn, and a match
 * becomes a DerivedRecipe whose numeric value is its row index. The row lookup, the model listing
 * and the range predicates all rest on that same index, so the enum and the table must change
 * together.
 */
#include "velmor/products/derived/catalogue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmor/core/text.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;

// Row i must describe the enumerator with value i, since lookups cast between the two without a
// check. Moving a row alone would make its slug parse to a different recipe. If the count grew
// without a new row, the last element would be value-initialised with an empty slug, which blank
// input would then match.
constexpr std::array<DerivedRecipeRow, kDerivedRecipeCount> kRows{{
    {"sbcape", "SBCAPE", false, false},
    {"sbcin", "SBCIN", false, false},
    {"sblcl", "SBLCL", false, false},
    {"mlcape", "MLCAPE", false, false},
    {"mlcin", "MLCIN", false, false},
    {"mucape", "MUCAPE", false, false},
    {"mucin", "MUCIN", false, false},
    {"dcape", "DCAPE", false, false},
    {"sbecape", "SBECAPE", false, true},
    {"mlecape", "MLECAPE", false, true},
    {"muecape", "MUECAPE", false, true},
    {"sb_ecape_derived_cape_ratio", "SB ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"ml_ecape_derived_cape_ratio", "ML ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"mu_ecape_derived_cape_ratio", "MU ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"sb_ecape_native_cape_ratio", "SB ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"ml_ecape_native_cape_ratio", "ML ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"mu_ecape_native_cape_ratio", "MU ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"sbncape", "SBNCAPE", false, true},
    {"sbecin", "SBECIN", false, true},
    {"mlecin", "MLECIN", false, true},
    {"ecape_scp", "ECAPE SCP (EXP)", true, true},
    {"ecape_ehi_0_1km", "ECAPE EHI 0-1 km (EXP)", true, true},
    {"ecape_ehi_0_3km", "ECAPE EHI 0-3 km (EXP)", true, true},
    {"ecape_stp", "ECAPE STP (EXP)", true, true},
    {"theta_e_2m_10m_winds", "2 m Theta-e, 10 m Wind Barbs", false, false},
    {"vpd_2m", "2 m Vapor Pressure Deficit", false, false},
    {"dewpoint_depression_2m", "2 m Dewpoint Depression", false, false},
    {"wetbulb_2m", "2 m Wet-Bulb Temperature", false, false},
    {"fire_weather_composite", "Fire Weather Composite", false, false},
    {"apparent_temperature_2m", "2 m Apparent Temperature", false, false},
    {"heat_index_2m", "2 m Heat Index", false, false},
    {"wind_chill_2m", "2 m Wind Chill", false, false},
    {"lifted_index", "Surface-Based Lifted Index", false, false},
    {"lapse_rate_700_500", "700-500 mb Virtual Temperature Lapse Rate", false, false},
    {"lapse_rate_0_3km", "0-3 km Lapse Rate", false, false},
    {"bulk_shear_0_1km", "0-1 km Bulk Shear", false, false},
    {"bulk_shear_0_6km", "0-6 km Bulk Shear", false, false},
    {"srh_0_1km", "0-1 km SRH", false, false},
    {"srh_0_3km", "0-3 km SRH", false, false},
    {"ehi_0_1km", "EHI 0-1 km", false, false},
    {"ehi_0_3km", "EHI 0-3 km", false, false},
    {"stp_fixed", "STP (FIXED)", false, false},
    {"scp_mu_0_3km_0_6km_proxy", "SCP (MU / 0-3 km / 0-6 km PROXY)", true, false},
    {"temperature_advection_700mb", "700 mb Temperature Advection", false, false},
    {"temperature_advection_850mb", "850 mb Temperature Advection", false, false},
}};

struct Alias {
  std::string_view text;
  DerivedRecipe recipe;
};

// Texts here must already be in normalised form, lower case with underscores, because they are
// compared with the normalised key; an entry with a hyphen or capital could never match. Several
// texts may lead to one recipe, and "ecape_ehi" without a depth means the 0-1 km row.
constexpr Alias kAliases[] = {
    {"downdraft_cape", R::Dcape},
    {"sbecape_derived_cape_ratio", R::SbEcapeDerivedCapeRatio},
    {"mlecape_derived_cape_ratio", R::MlEcapeDerivedCapeRatio},
    {"muecape_derived_cape_ratio", R::MuEcapeDerivedCapeRatio},
    {"sbecape_native_cape_ratio", R::SbEcapeNativeCapeRatio},
    {"mlecape_native_cape_ratio", R::MlEcapeNativeCapeRatio},
    {"muecape_native_cape_ratio", R::MuEcapeNativeCapeRatio},
    {"ecape_ehi", R::EcapeEhi01km},
    {"ecape_ehi_01km", R::EcapeEhi01km},
    {"ecape_ehi_03km", R::EcapeEhi03km},
    {"2m_theta_e_10m_winds", R::ThetaE2m10mWinds},
    {"2m_vpd", R::Vpd2m},
    {"vapor_pressure_deficit_2m", R::Vpd2m},
    {"2m_vapor_pressure_deficit", R::Vpd2m},
    {"2m_dewpoint_depression", R::DewpointDepression2m},
    {"2m_wetbulb", R::Wetbulb2m},
    {"wet_bulb_2m", R::Wetbulb2m},
    {"2m_wet_bulb", R::Wetbulb2m},
    {"fire_wx", R::FireWeatherComposite},
    {"fire_weather", R::FireWeatherComposite},
    {"2m_apparent_temperature", R::ApparentTemperature2m},
    {"2m_heat_index", R::HeatIndex2m},
    {"2m_wind_chill", R::WindChill2m},
    {"ehi_sb_0_1km_proxy", R::Ehi01km},
    {"ehi_sb_0_3km_proxy", R::Ehi03km},
};

constexpr const char* kScpRefusal =
    "scp/scp_effective require effective SRH and effective bulk wind difference; velmor-products does not yet derive "
    "those effective-layer kinematics from HRRR profiles";
constexpr const char* kStpRefusal =
    "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
    "velmor-products does not yet derive effective SRH or EBWD from HRRR profiles";

// Bit k set: ModelId k supports the derived recipes.
constexpr std::uint32_t kSupportedModels = 0x6C5FFF;

// Trimming comes first so that outer blanks do not turn into underscores. For example " 2m-VPD "
// becomes "2m_vpd", which the alias table maps to Vpd2m. Inner characters are replaced one for
// one, so two spaces give two underscores and match nothing.
std::string normalise(std::string_view text) {
  std::string out = core::ascii_lower(core::trim_unicode_space(text));
  std::replace(out.begin(), out.end(), '-', '_');
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// The cast relies on the enumerators running from 0 to 44 without gaps or explicit values.
constexpr std::array<DerivedRecipe, kDerivedRecipeCount> make_all() {
  std::array<DerivedRecipe, kDerivedRecipeCount> all{};
  for (std::size_t i = 0; i < kDerivedRecipeCount; ++i) all[i] = static_cast<DerivedRecipe>(i);
  return all;
}
// Static storage keeps the span handed out by all_derived_recipes valid for the whole program.
constexpr std::array<DerivedRecipe, kDerivedRecipeCount> kAll = make_all();

}  // namespace

// An enum value beyond the table makes at() throw std::out_of_range instead of reading past the
// end.
const DerivedRecipeRow& derived_recipe_row(DerivedRecipe recipe) { return kRows.at(static_cast<std::size_t>(recipe)); }

std::span<const DerivedRecipe> all_derived_recipes() { return kAll; }

std::expected<DerivedRecipe, std::string> parse_derived_recipe(std::string_view text) {
  const std::string key = normalise(text);
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].slug == key) return static_cast<DerivedRecipe>(i);
  }
  for (const Alias& a : kAliases) {
    if (a.text == key) return a.recipe;
  }
  // Refused names are tested only after both tables, so a slug or alias with the same text would
  // take precedence.
  if (key == "scp" || key == "scp_effective") return std::unexpected(std::string(kScpRefusal));
  if (key == "stp_effective") return std::unexpected(std::string(kStpRefusal));
  return std::unexpected(fmt::format("unsupported derived recipe '{}'", key));
}

std::expected<std::vector<DerivedRecipe>, std::string> parse_derived_recipe_list(std::span<const std::string> texts) {
  std::vector<DerivedRecipe> out;
  for (const std::string& text : texts) {
    auto recipe = parse_derived_recipe(text);
    // The prefix keeps the caller's spelling while the unsupported-recipe message quotes the
    // normalised key: "Foo Bar" yields "Foo Bar: unsupported derived recipe 'foo_bar'".
    if (!recipe) return std::unexpected(fmt::format("{}: {}", text, recipe.error()));
    // Duplicates are judged after parsing, so "vpd_2m" followed by "2m_vpd" leaves one entry.
    if (std::find(out.begin(), out.end(), *recipe) == out.end()) out.push_back(*recipe);
  }
  return out;
}

bool is_ecape_derived_recipe(std::string_view text) {
  const auto recipe = parse_derived_recipe(text);
  return recipe && derived_recipe_row(*recipe).is_ecape;
}

std::vector<std::string> derived_recipes_for_model(core::ModelId model) {
  std::vector<std::string> out;
  const auto bit = static_cast<unsigned>(model);
  // Bit 22 is the highest one set in the mask. The range test runs first because shifting a 32-bit
  // value by 32 or more is undefined.
  if (bit >= 23 || ((kSupportedModels >> bit) & 1u) == 0) return out;
  for (DerivedRecipe r : kAll) {
    // Aifs gets no native-CAPE ratio rows; the derived-CAPE ratios stay in its list.
    if (model == core::ModelId::Aifs &&
        (r == R::SbEcapeNativeCapeRatio || r == R::MlEcapeNativeCapeRatio || r == R::MuEcapeNativeCapeRatio)) {
      continue;
    }
    out.emplace_back(derived_recipe_slug(r));
  }
  return out;
}

bool derived_recipe_needs_pressure(DerivedRecipe recipe) {
  const auto i = static_cast<std::size_t>(recipe);
  // Rows 0 to 7 are the parcel rows and 32 onward the lifted index, lapse rates, kinematics and
  // composites. The entraining-CAPE rows 8 to 23 answer false here, as do the 2 m rows 24 to 31.
  // Inserting an enumerator shifts these bounds.
  return i <= 7 || i >= 32;
}

bool is_two_metre_recipe(DerivedRecipe recipe) {
  const auto i = static_cast<std::size_t>(recipe);
  return i >= 24 && i <= 31;
}

bool derived_recipe_requirements(std::span<const DerivedRecipe> recipes) {
  // One matching recipe is enough, and an empty set gives false.
  return std::any_of(recipes.begin(), recipes.end(), derived_recipe_needs_pressure);
}

}  // namespace velmor::products
