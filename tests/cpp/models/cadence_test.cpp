/*
 * Checks the forecast hour lists of the models against a hand-written table, then against the
 * membership test. The table cases fix the list's length, ends and some sample hours for a model
 * and cycle hour. The last test needs no expected values: it walks the hours one by one and
 * requires model_publishes_forecast_hour to yield the same sequence as model_forecast_hours, so
 * the two functions cannot drift apart.
 */
#include "velmor/models/cadence.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace velmor::models {
namespace {

using core::ModelId;

struct CadenceCase {
  ModelId model;
  int cycle_hour;
  std::size_t count;
  int first;  // -1 when the list is empty
  int last;
  // Sample hours chosen around step changes and ends; they are checked both in the list and
  // through the membership test.
  std::vector<int> present;
  std::vector<int> absent;
};

class ModelForecastHours : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(ModelForecastHours, MatchesTheTable) {
  const CadenceCase& c = GetParam();
  auto h8 = static_cast<std::uint8_t>(c.cycle_hour);
  std::vector<std::uint16_t> hours = model_forecast_hours(c.model, h8);
  // Stops this case on a wrong length, so that a count above zero below proves the list is not
  // empty before front() and back() are read.
  ASSERT_EQ(hours.size(), c.count);
  EXPECT_TRUE(std::is_sorted(hours.begin(), hours.end()));
  // In a sorted list equal hours are neighbours, so finding no equal pair rules out duplicates.
  EXPECT_EQ(std::adjacent_find(hours.begin(), hours.end()), hours.end());
  if (c.count > 0) {
    EXPECT_EQ(hours.front(), c.first);
    EXPECT_EQ(hours.back(), c.last);
  }
  for (int h : c.present) {
    EXPECT_TRUE(std::binary_search(hours.begin(), hours.end(), h)) << h;
    EXPECT_TRUE(model_publishes_forecast_hour(c.model, h8, static_cast<std::uint16_t>(h))) << h;
  }
  for (int h : c.absent) {
    EXPECT_FALSE(std::binary_search(hours.begin(), hours.end(), h)) << h;
    EXPECT_FALSE(model_publishes_forecast_hour(c.model, h8, static_cast<std::uint16_t>(h))) << h;
  }
}

// Counts follow from the steps. Gfs has hours 0 to 120 hourly (121) and then 123 to 384 by 3 (88),
// which makes 209. Gefs has 81 hours up to 240 by 3 and 24 more by 6, which makes 105.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelForecastHours,
    ::testing::Values(
        CadenceCase{ModelId::Hrrr, 0, 49, 0, 48, {19, 47}, {49}},
        CadenceCase{ModelId::Hrrr, 1, 19, 0, 18, {17}, {19, 48}}, CadenceCase{ModelId::HrrrAk, 18, 49, 0, 48, {}, {}},
        CadenceCase{ModelId::HrrrAk, 23, 19, 0, 18, {}, {}},
        CadenceCase{ModelId::Gfs, 6, 209, 0, 384, {120, 123, 381}, {121, 122, 382, 385}},
        CadenceCase{ModelId::Gdas, 0, 10, 0, 9, {}, {10}},
        CadenceCase{ModelId::Gefs, 12, 105, 0, 384, {237, 240, 246, 252}, {1, 243, 249, 387, 390}},
        CadenceCase{ModelId::Aigfs, 0, 65, 0, 384, {6}, {3}}, CadenceCase{ModelId::Aigefs, 7, 65, 0, 384, {}, {}},
        CadenceCase{ModelId::Hgefs, 0, 41, 0, 240, {234}, {246}},
        CadenceCase{ModelId::EcmwfOpenData, 12, 85, 0, 360, {141, 144, 150, 156}, {147, 153, 366}},
        CadenceCase{ModelId::EcmwfOpenData, 0, 85, 0, 360, {}, {}},
        CadenceCase{ModelId::EcmwfOpenData, 18, 49, 0, 144, {}, {150}},
        CadenceCase{ModelId::EcmwfOpenData, 6, 49, 0, 144, {}, {}},
        CadenceCase{ModelId::EcmwfOpenData, 3, 0, -1, -1, {}, {0}},
        CadenceCase{ModelId::EcmwfOpenData, 2, 0, -1, -1, {}, {0}},
        CadenceCase{ModelId::Aifs, 0, 7309, 0, 43848, {43842}, {3, 43849, 43854}},
        CadenceCase{ModelId::Aifs, 1, 0, -1, -1, {}, {0}}, CadenceCase{ModelId::Rap, 9, 52, 0, 51, {22}, {52}},
        CadenceCase{ModelId::Rap, 10, 22, 0, 21, {}, {22}}, CadenceCase{ModelId::Rap, 2, 22, 0, 21, {}, {22}},
        CadenceCase{ModelId::Rap, 21, 52, 0, 51, {}, {}},
        CadenceCase{ModelId::Nam, 0, 53, 0, 84, {36, 39}, {37, 38, 40}},
        CadenceCase{ModelId::Hiresw, 12, 49, 0, 48, {}, {49}}, CadenceCase{ModelId::Href, 0, 48, 1, 48, {}, {0, 49}},
        CadenceCase{ModelId::Sref, 3, 30, 0, 87, {84}, {86, 90}}, CadenceCase{ModelId::Rtma, 5, 1, 0, 0, {}, {1}},
        CadenceCase{ModelId::Urma, 23, 1, 0, 0, {}, {1}}, CadenceCase{ModelId::Nbm, 0, 264, 1, 264, {}, {0, 265}},
        CadenceCase{ModelId::RrfsA, 0, 61, 0, 60, {}, {61}}, CadenceCase{ModelId::RrfsPublic, 3, 61, 0, 60, {}, {}},
        CadenceCase{ModelId::Refs, 0, 60, 1, 60, {}, {0}}, CadenceCase{ModelId::RrfsFireWx, 0, 37, 0, 36, {}, {37}},
        CadenceCase{ModelId::WrfGdex, 17, 24, 0, 23, {}, {24}}));

TEST(ModelForecastHoursTotal, EveryModelAndCycleHourAgreesWithTheMembershipTest) {
  for (std::size_t m = 0; m < core::kModelCount; ++m) {
    auto model = static_cast<ModelId>(m);
    for (std::uint8_t h = 0; h < 24; ++h) {
      std::vector<std::uint16_t> hours = model_forecast_hours(model, h);
      std::size_t seen = 0;
      // Runs 12 hours past 43848, the longest hour in the table, to catch a membership test that
      // accepts too much.
      for (unsigned f = 0; f <= 43860; ++f) {
        if (model_publishes_forecast_hour(model, h, static_cast<std::uint16_t>(f))) {
          // Guards the index on the next line when more hours are accepted than listed.
          ASSERT_LT(seen, hours.size());
          ASSERT_EQ(hours[seen], f) << core::model_id_slug(model) << " " << int{h};
          ++seen;
        }
      }
      // A smaller count means the list holds hours that the membership test refuses.
      EXPECT_EQ(seen, hours.size()) << core::model_id_slug(model) << " " << int{h};
    }
  }
}

}  // namespace
}  // namespace velmor::models
