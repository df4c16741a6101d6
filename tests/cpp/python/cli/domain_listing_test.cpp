/*
 * Checks the domain listing and the capabilities document from the caller's side: the text is
 * built, parsed back into JSON, and its counts, order and keys are compared with fixed
 * expectations. The listing tests go through one helper that builds and parses in a single step,
 * while refusals call the builder directly to read the error. The fixed counts follow the built-in
 * catalog, so adding or removing a metro, region, route or model means changing them here too. The
 * last test ties the two documents together by requiring the same domain count in both.
 */
#include "velmor/python/cli/domain_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/python/cli/capabilities.hpp"

namespace velmor::python {
namespace {

using core::JsonValue;

// An absent kind or limit is passed on as such, which is different from an empty kind or a limit
// of 0. Comparing parsed values lets whole listings be tested for equality.
core::JsonValue listing(std::optional<std::string> kind, std::optional<std::uint64_t> limit = std::nullopt) {
  auto text = list_domains_document(kind, limit);
  EXPECT_TRUE(text) << (text ? "" : text.error().message);
  return *JsonValue::parse(*text);
}

TEST(DomainListing, SortBySlugIsStable) {
  // The tag tells apart entries with equal slugs, so the test can see whether their input order
  // survived the sort.
  auto with_slug = [](JsonValue slug, int tag) {
    JsonValue v = JsonValue::object();
    v.set("slug", std::move(slug));
    v.set("tag", JsonValue(tag));
    return v;
  };
  // The sort keys are "b", "ab", "", "a", "", "b", which gives the tags n, 3, 2, 1, 0, 4. An
  // unstable sort could swap n with 3, or 0 with 4.
  std::vector<JsonValue> values = {with_slug("b", 0), with_slug("ab", 1),         JsonValue(5),
                                   with_slug("a", 2), with_slug(JsonValue(3), 3), with_slug("b", 4)};
  sort_json_by_slug(values);
  // 5 and the numeric slug sort as "" and keep their order; "a" before "ab"; the two "b" too.
  std::vector<std::string> order;
  for (const auto& v : values) order.push_back(v.is_object() ? std::to_string(v.find("tag")->as_uint()) : "n");
  EXPECT_EQ(order, (std::vector<std::string>{"n", "3", "2", "1", "0", "4"}));
}

TEST(DomainListing, KindsLimitsAndOrder) {
  const JsonValue all = listing(std::nullopt);
  const auto& domains = all.find("domains")->as_array();
  EXPECT_EQ(all.find("count")->as_uint(), domains.size());
  // Starting at 1 keeps i - 1 in range. Equal neighbouring slugs are accepted.
  for (std::size_t i = 1; i < domains.size(); ++i)
    EXPECT_LE(domains[i - 1].find("slug")->as_string(), domains[i].find("slug")->as_string());

  // The kind is trimmed and lower-cased before it is matched, and "city" is another word for the
  // same kind.
  const JsonValue metros = listing(std::string(" METRO "));
  EXPECT_EQ(metros.find("count")->as_uint(), 58u);
  EXPECT_EQ(listing(std::string("city")), metros);
  EXPECT_EQ(listing(std::string("region")).find("count")->as_uint(), 14u);
  // A watch area is a known kind with no entries, so it gives an empty listing and not an error.
  // The space is accepted in place of the underscore.
  EXPECT_EQ(listing(std::string("Watch Area")).find("count")->as_uint(), 0u);
  EXPECT_EQ(listing(std::string("watch")).find("domains")->as_array().size(), 0u);

  // Routes are listed with the box around their two points.
  const JsonValue routes = listing(std::string("route"));
  ASSERT_EQ(routes.find("count")->as_uint(), 6u);
  for (const auto& r : routes.find("domains")->as_array()) {
    // The four bounds are two low-high pairs. The first pair may be equal, the second must have
    // some extent.
    const auto& b = r.find("bounds")->as_array();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_LE(*b[0].to_f64(), *b[1].to_f64());
    EXPECT_LT(*b[2].to_f64(), *b[3].to_f64());
    EXPECT_EQ(r.find("kind")->as_string(), "route");
  }

  // A limit of 0 means no entries, not "no limit".
  EXPECT_EQ(listing(std::nullopt, 0).find("count")->as_uint(), 0u);
  const JsonValue three = listing(std::string("metro"), 3);
  ASSERT_EQ(three.find("count")->as_uint(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three.find("domains")->as_array()[i], metros.find("domains")->as_array()[i]);
  // A limit above the 58 metros changes nothing, and the document does not mention it.
  EXPECT_EQ(listing(std::string("metro"), 1000), metros);

  // The kinds listed after each refusal, a near one first.
  constexpr std::string_view kinds = "; expected one of country, region, metro or route";
  // The message quotes the kind after normalizing: "Cities " becomes 'cities' and "watch-aera"
  // becomes 'watch_aera'. Only the first entry spells out std::pair, and the type of the other
  // braced entries is deduced from it.
  for (auto [kind, shown] : {std::pair{"Cities ", "'cities'"},
                             {"metros", "'metros' (did you mean `metro`?)"},
                             {"", "''"},
                             {"planet", "'planet'"},
                             {"watch-aera", "'watch_aera' (did you mean `watch_area`?)"}}) {
    auto bad = list_domains_document(std::string(kind), std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, HandlerError::Kind::Value);
    EXPECT_EQ(bad.error().message, "unsupported domain kind " + std::string(shown) + std::string(kinds));
  }
}

TEST(DomainListing, EntryForm) {
  const JsonValue conus = listing(std::string("region"));
  // Points into the parsed document above, which has to outlive it.
  const JsonValue* entry = nullptr;
  for (const auto& d : conus.find("domains")->as_array())
    if (d.find("slug")->as_string() == "conus") entry = &d;
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry->members()) keys.push_back(k);
  // The list is exact, so a new key in an entry fails here as well as a missing or reordered one.
  EXPECT_EQ(keys, (std::vector<std::string>{"bounds", "groups", "kind", "label", "slug", "tags"}));
  EXPECT_EQ(entry->find("kind")->as_string(), "region");
  // Bounds are written as floats even when whole ("-127.0").
  auto text = list_domains_document(std::string("region"), std::nullopt);
  EXPECT_NE(text->find(".0,"), std::string::npos);
}

TEST(Capabilities, ModelRows) {
  const JsonValue doc = *JsonValue::parse(build_capabilities_document());
  EXPECT_EQ(doc.members().front().first, "agent_api");
  EXPECT_EQ(doc.members().back().first, "version");
  EXPECT_EQ(doc.find("version")->as_string(), "0.5.11");
  const auto& models = doc.find("models")->as_array();
  ASSERT_EQ(models.size(), 23u);
  // An unknown id is recorded as a failure and the first model is returned, so the reference stays
  // valid and the remaining checks still run. This relies on the size assertion above.
  auto model = [&](std::string_view id) -> const JsonValue& {
    for (const auto& m : models)
      if (m.find("id")->as_string() == id) return m;
    ADD_FAILURE() << id;
    return models[0];
  };
  EXPECT_EQ(model("hrrr").find("windowed_products")->size(), 49u);
  EXPECT_EQ(model("gfs").find("windowed_products")->as_array(), JsonValue::Array{JsonValue("qpf_total")});
  for (auto id : {"hgefs", "aifs", "href", "wrf"}) EXPECT_EQ(model(id).find("windowed_products")->size(), 0u) << id;
  // These models have no derived recipes of their own, yet their light and heavy lists are still
  // filled.
  for (auto id : {"href", "rtma", "urma", "nbm", "refs"}) {
    EXPECT_EQ(model(id).find("derived_recipes")->size(), 0u) << id;
    EXPECT_EQ(model(id).find("light_derived_recipes")->size(), 29u);
    EXPECT_EQ(model(id).find("heavy_derived_recipes")->size(), 16u);
  }
  EXPECT_EQ(model("aifs").find("derived_recipes")->size(), 42u);
  EXPECT_EQ(model("aifs").find("max_forecast_hour")->as_uint(), 43848u);
  EXPECT_EQ(model("wrf").find("runtime_family")->as_string(), "wrf_netcdf_archive");
  EXPECT_EQ(model("gefs").find("ensemble_mode")->as_string(), "member_grib_files");
  // Comparing the written form checks the order of the hours as well as their values.
  EXPECT_EQ(model("sref").find("cycle_hours_utc")->to_string(), "[3,9,15,21]");
  EXPECT_EQ(model("rrfs-public").find("cycle_hours_utc")->to_string(), "[0,3,6,9,12,15,18,21]");
  const auto& light = model("hrrr").find("light_derived_recipes")->as_array();
  EXPECT_EQ(light.front().as_string(), "sbcape");
  EXPECT_EQ(light.back().as_string(), "temperature_advection_850mb");
  EXPECT_EQ(model("hrrr").find("heavy_derived_recipes")->as_array().back().as_string(), "ecape_stp");
  EXPECT_EQ(doc.find("domains")->find("count")->as_uint(), listing(std::nullopt).find("count")->as_uint() + 0);
  // Two builds must give identical text, so nothing that varies between calls may enter the
  // document.
  EXPECT_EQ(build_capabilities_document(), build_capabilities_document());
}

}  // namespace
}  // namespace velmor::python
