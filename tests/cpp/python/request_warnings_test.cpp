#include "velmor/python/request_warnings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmor/python/requests.hpp"

namespace velmor::python {
namespace {

TEST(RequestWarnings, NearestKnownWordIsASlipOfTheKeyboard) {
  const std::vector<std::string_view> keys = {"domain", "domains", "products", "date_yyyymmdd", "cycle_utc"};
  struct Case {
    std::string_view word;
    std::optional<std::string_view> want;
  };
  for (const Case& c : {Case{"domian", "domain"}, Case{"product", "products"}, Case{"prodcts", "products"},
                        Case{"domainss", "domains"}, Case{"cycle_uct", "cycle_utc"}, Case{"zz", std::nullopt},
                        Case{"colour", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(nearest_known_word(c.word, keys), c.want) << c.word;
  }
}

TEST(RequestWarnings, UnknownKeysOfEveryRequestAreNamed) {
  auto maps = parse_render_maps_request(R"({"date": "20240301", "domian": "conus", "product": ["x"], "Width": 5})");
  ASSERT_TRUE(maps.has_value());
  // Keys in key order; aliases ("date") are known; the suggestion is the key a request writes.
  EXPECT_EQ(maps->warnings, (std::vector<std::string>{"unknown request key `Width` ignored (did you mean `width`?)",
                                                      "unknown request key `domian` ignored (did you mean `domain`?)",
                                                      "unknown request key `product` ignored (did you mean "
                                                      "`products`?)"}));
  auto prepare = parse_prepare_model_data_request(R"({"date": "20240301", "forecast_hour": 1})");
  ASSERT_TRUE(prepare.has_value());
  EXPECT_TRUE(prepare->warnings.empty());
  // The array form has no keys to judge.
  auto array = parse_render_maps_request(R"(["hrrr"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->warnings.empty());
}

}  // namespace
}  // namespace velmor::python
