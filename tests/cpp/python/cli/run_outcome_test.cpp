#include "velmor/python/cli/run_outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::python::cli {
namespace {

TEST(RunOutcome, PointSeriesWithoutASingleValueGivesItsFirstBlocker) {
  struct Case {
    std::string report;
    std::optional<std::string> blocker;
  };
  for (const Case& c : std::vector<Case>{
           // Every variable keeps its key with null: nothing was sampled.
           {R"({"hours":[{"forecast_hour":0,"values":{"mslp_hpa":null,"temperature_2m_c":null}}],
                "blockers":[{"forecast_hour":0,"reason":"point (50.0, 10.0) is outside the hrrr grid"},
                            {"forecast_hour":1,"reason":"later"}]})",
            "point (50.0, 10.0) is outside the hrrr grid"},
           // One value in one hour is a series.
           {R"({"hours":[{"values":{"a":null}},{"values":{"a":null,"b":1005.2}}],
                "blockers":[{"reason":"missing GRIB message for selector x"}]})",
            std::nullopt},
           // Nothing sampled and no cause listed: no cause to give.
           {R"({"hours":[{"values":{"a":null}}]})", std::nullopt},
           {R"([1])", std::nullopt},
       }) {
    EXPECT_EQ(point_timeseries_nothing_produced(c.report), c.blocker) << c.report;
  }
}

}  // namespace
}  // namespace velmor::python::cli
