/*
 * Checks the help given for words that are not recognised: the nearest known word, the list of
 * accepted ones, and the shortened echo of what was sent. The helpers are tried first on small
 * word lists, then whole JSON requests go through the parsers, where the same cut and hint appear
 * in `warnings`. An unknown key does not fail a parse; the request still comes back with the
 * warning beside it.
 */
#include "velmor/python/request_warnings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmor/python/requests.hpp"

namespace velmor::python {
namespace {

// "domainss" is one letter from "domains" and two from "domain", so the closer one must win. A
// word with nothing near it, or an empty one, gives no value rather than the least bad match.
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

TEST(RequestWarnings, ARefusedWordIsToldWithTheWordsTaken) {
  const std::vector<std::string_view> kinds = {"country", "region", "metro", "watch_area"};
  struct Case {
    std::string_view word, where, want;
  };
  // A non-empty `where` takes the place of the list, but the hint stays. "watch" is five letters
  // short of "watch_area" and is still matched by its start, whereas "reg" gets no hint although
  // "region" begins with it.
  for (const Case& c : {
           Case{"metroo", "", "x (did you mean `metro`?); expected one of country, region, metro or watch_area"},
           Case{"planet", "", "x; expected one of country, region, metro or watch_area"},
           Case{"metroo", "velmor list-domains", "x (did you mean `metro`?); see velmor list-domains"},
           // A word typed short of a longer name is near that name's start.
           Case{"watch", "", "x (did you mean `watch_area`?); expected one of country, region, metro or watch_area"},
           Case{"reg", "", "x; expected one of country, region, metro or watch_area"},
       }) {
    EXPECT_EQ(with_accepted_words("x", c.word, kinds, c.where), c.want) << c.word;
  }
  const std::vector<std::string_view> variables = {"temperature_2m_c", "dewpoint_2m_c"};
  // The note brings its own leading space and is empty when nothing is near, so it can be joined
  // straight onto a message.
  EXPECT_EQ(did_you_mean_note("temprature", variables), " (did you mean `temperature_2m_c`?)");
  EXPECT_EQ(did_you_mean_note("pressure", variables), "");
}

TEST(RequestWarnings, EchoedNamesAreCutToAReadableLength) {
  EXPECT_EQ(echoed_name("domian"), "domian");
  EXPECT_EQ(echoed_name(std::string(64, 'k')), std::string(64, 'k'));
  // The limit counts bytes of the name itself; the three dots come on top, and a name of exactly
  // 64 has none.
  EXPECT_EQ(echoed_name(std::string(65, 'k')), std::string(64, 'k') + "...");
  // Never a character cut in two: "ü" takes two bytes and would end past the 64th.
  EXPECT_EQ(echoed_name(std::string(63, 'k') + "\u00fc\u00fc"), std::string(63, 'k') + "...");
  auto maps = parse_render_maps_request("{\"" + std::string(1 << 20, 'k') + "\": 1}");
  ASSERT_TRUE(maps.has_value());
  EXPECT_EQ(maps->warnings,
            (std::vector<std::string>{"unknown request key `" + std::string(64, 'k') + "...` ignored"}));
}

TEST(RequestWarnings, UnknownKeysOfEveryRequestAreNamed) {
  // Capitals sort before small letters, so `Width` is reported first though it is written last. It
  // differs from `width` in case alone and still counts as unknown.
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
