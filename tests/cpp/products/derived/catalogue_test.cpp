/*
 * Pins the observable contract of the derived recipe catalogue: how free text becomes a recipe,
 * how recipes map to table rows, and which recipes a model is offered. Parsing returns either a
 * recipe or an error text, and the tests compare both sides exactly. The table tests rely on the
 * numeric value of a recipe being its row index, so reordering rows breaks them. The list, ECAPE
 * and model checks then build on the same texts and slugs.
 */
#include "velmor/products/derived/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::products {
namespace {

using R = DerivedRecipe;

// Compared character for character with the parser's error, so any rewording in the catalogue has
// to be repeated here. Four spellings share it.
const std::string kScp =
    "scp/scp_effective require effective SRH and effective bulk wind difference; velmor-products does not yet derive "
    "those effective-layer kinematics from HRRR profiles";
const std::string kStp =
    "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
    "velmor-products does not yet derive effective SRH or EBWD from HRRR profiles";

TEST(DerivedCatalogue, TextsParseAfterNormalisationOrAreRefusedWithTheirMessage) {
  struct Case {
    std::string text;
    // The alternative held decides the check: a recipe means parsing must succeed, a string means
    // it must fail with exactly that message.
    std::variant<R, std::string> expected;
  };
  // The refusals show the normalised form: ends are trimmed, letters lowered, and a space or
  // hyphen becomes an underscore. Runs are not collapsed, so two spaces give '2m__vpd', which
  // misses the alias that '2m vpd' reaches. Trimming also covers the no-break and em spaces around
  // 'mucape'.
  const std::vector<Case> cases = {
      {"  SBCAPE \t", R::Sbcape},
      {"Fire-Weather", R::FireWeatherComposite},
      {"2m vpd", R::Vpd2m},
      {"ECAPE-EHI", R::EcapeEhi01km},
      {"ecape_ehi_01km", R::EcapeEhi01km},
      {"ehi_sb_0_3km_proxy", R::Ehi03km},
      {"downdraft_cape", R::Dcape},
      {"\u00a0mucape\u2003", R::Mucape},
      {"temperature_advection_850mb", R::TemperatureAdvection850mb},
      {"scp", kScp},
      {" SCP ", kScp},
      {"scp-effective", kScp},
      {"Scp Effective", kScp},
      {"STP-Effective", kStp},
      {"stp", std::string("unsupported derived recipe 'stp'")},
      {"", std::string("unsupported derived recipe ''")},
      {"   ", std::string("unsupported derived recipe ''")},
      {"Foo Bar", std::string("unsupported derived recipe 'foo_bar'")},
      {"2m  vpd", std::string("unsupported derived recipe '2m__vpd'")},
      {"sbcap", std::string("unsupported derived recipe 'sbcap'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_derived_recipe(c.text);
    if (std::holds_alternative<R>(c.expected)) {
      // ASSERT leaves the whole test on failure, so the value is not dereferenced on an error, and
      // later cases do not run.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, std::get<R>(c.expected));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(DerivedCatalogue, EverySlugParsesToItsOwnRowInTableOrder) {
  ASSERT_EQ(all_derived_recipes().size(), kDerivedRecipeCount);
  std::size_t ecape = 0;
  for (std::size_t i = 0; i < kDerivedRecipeCount; ++i) {
    const R r = all_derived_recipes()[i];
    // The enum value doubles as the table index, so a new recipe must take the same position in
    // both.
    EXPECT_EQ(static_cast<std::size_t>(r), i);
    EXPECT_EQ(parse_derived_recipe(derived_recipe_slug(r)), r);
    // ECAPE rows form one contiguous block, 8 to 23 inclusive, which is 23 - 8 + 1 = 16 rows.
    // Inserting a row before or inside it shifts these bounds.
    EXPECT_EQ(derived_recipe_row(r).is_ecape, i >= 8 && i <= 23) << i;
    ecape += derived_recipe_row(r).is_ecape;
  }
  EXPECT_EQ(ecape, 16u);
  EXPECT_EQ(derived_recipe_row(R::StpFixed).title, "STP (FIXED)");
  EXPECT_TRUE(derived_recipe_row(R::ScpMu03km06kmProxy).experimental);
  EXPECT_FALSE(derived_recipe_row(R::Sbncape).experimental);
}

TEST(DerivedCatalogue, ListsKeepFirstOccurrencesAndFailWithTheTextAsGiven) {
  const std::vector<std::string> dupes = {"sbcape", "SBCAPE", "2m_vpd", "vpd_2m", "mlcape"};
  // Duplicates are judged by the parsed recipe and not by spelling: '2m_vpd' and 'vpd_2m' both
  // give Vpd2m, so five texts leave three recipes.
  EXPECT_EQ(parse_derived_recipe_list(dupes), (std::vector<R>{R::Sbcape, R::Vpd2m, R::Mlcape}));
  const std::vector<std::string> bad = {"sbcape", " Bogus "};
  // The prefix keeps the caller's spaces and capitals, while the quoted name inside the message is
  // the normalised one.
  EXPECT_EQ(parse_derived_recipe_list(bad).error(), " Bogus : unsupported derived recipe 'bogus'");
  EXPECT_EQ(parse_derived_recipe_list({}), std::vector<R>{});
}

TEST(DerivedCatalogue, EcapeTextsModelsAndPressureNeeds) {
  EXPECT_TRUE(is_ecape_derived_recipe("sbecape_native_cape_ratio"));
  EXPECT_FALSE(is_ecape_derived_recipe("scp_mu_0_3km_0_6km_proxy"));
  // Text that does not parse answers false here instead of raising an error, whether it is a
  // refused name or nonsense.
  EXPECT_FALSE(is_ecape_derived_recipe("scp"));
  EXPECT_FALSE(is_ecape_derived_recipe("nonsense"));

  const auto aifs = derived_recipes_for_model(core::ModelId::Aifs);
  // Three fewer than the 45 HRRR gets. The ML native CAPE ratio is among those left out, while the
  // SB derived ratio stays.
  EXPECT_EQ(aifs.size(), 42u);
  EXPECT_NE(std::find(aifs.begin(), aifs.end(), "sb_ecape_derived_cape_ratio"), aifs.end());
  EXPECT_EQ(std::find(aifs.begin(), aifs.end(), "ml_ecape_native_cape_ratio"), aifs.end());
  const auto hrrr = derived_recipes_for_model(core::ModelId::Hrrr);
  ASSERT_EQ(hrrr.size(), 45u);
  EXPECT_EQ(hrrr.front(), "sbcape");
  EXPECT_EQ(hrrr.back(), "temperature_advection_850mb");
  for (core::ModelId m :
       {core::ModelId::Href, core::ModelId::Rtma, core::ModelId::Urma, core::ModelId::Nbm, core::ModelId::Refs}) {
    EXPECT_TRUE(derived_recipes_for_model(m).empty()) << core::model_id_slug(m);
  }
  for (core::ModelId m : {core::ModelId::Sref, core::ModelId::RrfsFireWx, core::ModelId::WrfGdex}) {
    EXPECT_EQ(derived_recipes_for_model(m).size(), 45u) << core::model_id_slug(m);
  }

  // An ECAPE recipe in the list does not by itself turn the answer true, and an empty list needs
  // nothing.
  EXPECT_FALSE(derived_recipe_requirements(std::vector<R>{R::Vpd2m, R::Sbecape}));
  EXPECT_TRUE(derived_recipe_requirements(std::vector<R>{R::WindChill2m, R::LiftedIndex}));
  EXPECT_TRUE(derived_recipe_requirements(std::vector<R>{R::Dcape}));
  EXPECT_FALSE(derived_recipe_requirements(std::vector<R>{}));
}

}  // namespace
}  // namespace velmor::products
