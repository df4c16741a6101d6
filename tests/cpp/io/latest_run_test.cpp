// Latest-run discovery against the model-file world: the newest answering cycle that has begun
// by the clock, the day before when the given day has none, products that must answer at one
// source, searches that end without a request, and the line a paced search writes.
#include "velmor/io/latest_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "../../support/model_world.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/download/requests.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::ModelId;
using core::SourceId;
using velmor::testing::ModelWorld;

TEST(CandidateDates, TheDayBeforeByTheCalendar) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"20240301", {"20240229"}}, {"20230301", {"20230228"}},
      {"20240101", {"20231231"}}, {"20240115", {"20240114"}},
      {"20241201", {"20241130"}}, {"20240140", {"20240139"}},
      {"21000301", {"21000228"}}, {"20000301", {"20000229"}},
      {"00010101", {}},           {"2024031", {}},
      {"2024o301", {}},
  };
  for (const auto& [date, before] : cases) {
    std::vector<std::string> expected{date};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(candidate_dates(date), expected) << date;
  }
}

class LatestRunSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last run of 29 February on AWS only (both HRRR families), and its surface file alone
    // on the NOAA server; GFS's 06z run of 1 March on the NOAA server.
    world_ = new ModelWorld(fs::temp_directory_path() / ("velmor_world_latest_" + std::to_string(::getpid())),
                            {"hrrr:20240229:22:0,1:aws", "hrrr:20240229:21:0:nomads", "gfs:20240301:06:0,5:nomads"});
    fs::remove(world_->file("nomads/pub/data/nccf/com/hrrr/prod/hrrr.20240229/conus/hrrr.t21z.wrfprsf00.grib2"));
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override { world_->server().reset(); }
  static int requests() { return static_cast<int>(world_->server().log().size()); }
  static inline ModelWorld* world_ = nullptr;
};

TEST_F(LatestRunSearch, FallsBackToThePreviousDay) {
  auto run = find_latest_run(ModelId::Hrrr, std::nullopt, "20240301");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(*run, (LatestRun{ModelId::Hrrr, {"20240229", 22}, SourceId::Aws}));

  auto nomads = find_latest_run_for_hour(ModelId::Hrrr, SourceId::Nomads, "20240301", 0);
  ASSERT_TRUE(nomads);
  EXPECT_EQ(*nomads, (LatestRun{ModelId::Hrrr, {"20240229", 21}, SourceId::Nomads}));

  auto gfs = find_latest_run_for_hour(ModelId::Gfs, std::nullopt, "20240301", 5);
  ASSERT_TRUE(gfs);
  EXPECT_EQ(*gfs, (LatestRun{ModelId::Gfs, {"20240301", 6}, SourceId::Nomads}));
}

TEST_F(LatestRunSearch, EveryProductAnswersAtOneSource) {
  const std::vector<std::string> both = {"sfc", "prs", "sfc"};
  auto run = find_latest_run_with_products(ModelId::Hrrr, std::nullopt, "20240229", 0, both);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, (LatestRun{ModelId::Hrrr, {"20240229", 22}, SourceId::Aws}));
  // On the NOAA server only the surface file of 21z is there.
  auto nomads = find_latest_run_with_products(ModelId::Hrrr, SourceId::Nomads, "20240229", 0, both);
  ASSERT_FALSE(nomads);
  EXPECT_EQ(nomads.error().kind(), models::ModelsError::Kind::NoAvailableRun);
  EXPECT_EQ(nomads.error().message(),
            "no working source found for model 'hrrr' while probing latest availability: no run of 20240229 or "
            "20240228 on nomads");
}

TEST_F(LatestRunSearch, SomeSearchesEndWithoutARequest) {
  struct Case {
    ModelId model;
    std::optional<SourceId> source;
    std::string date;
    std::uint16_t hour;
  };
  const std::vector<Case> cases = {
      {ModelId::Nam, SourceId::Google, "20240301", 0},  // not one of the model's sources
      {ModelId::Href, std::nullopt, "20240301", 0},     // publishes no hour 0
      {ModelId::Gfs, std::nullopt, "20240301", 1000},   // at the forecast-hour bound
      {ModelId::Gfs, std::nullopt, "2024-03-01", 0},    // no cycle forms
  };
  for (const Case& c : cases) {
    auto run = find_latest_run_for_hour(c.model, c.source, c.date, c.hour);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), models::ModelsError::Kind::NoAvailableRun);
  }
  EXPECT_EQ(requests(), 0);
}

TEST_F(LatestRunSearch, ProbesAskForOneByteOrTheHead) {
  const models::SourceCandidate nomads{
      SourceId::Nomads,
      world_->server().url("/files/nomads/pub/data/nccf/com/gfs/prod/gfs.20240301/06/atmos/gfs.t06z.pgrb2.0p25.f000",
                           "localhost"),
      std::nullopt};
  EXPECT_TRUE(probe_availability(new_probe_agent(), nomads));
  // A redirect to the file is followed; one to nothing is no answer.
  const std::string file = "/files/nomads/pub/data/nccf/com/gfs/prod/gfs.20240301/06/atmos/gfs.t06z.pgrb2.0p25.f005";
  const models::SourceCandidate moved{SourceId::Aws, world_->server().url("/redirect/302?to=" + file), std::nullopt};
  const models::SourceCandidate gone{SourceId::Aws, world_->server().url("/redirect/302?to=/files/none"), std::nullopt};
  EXPECT_TRUE(probe_availability(new_probe_agent(), moved));
  EXPECT_FALSE(probe_availability(new_probe_agent(), gone));
  const std::vector<std::string> log = world_->server().log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("\tGET\t"), std::string::npos);
  EXPECT_NE(log.front().find("bytes=0-0"), std::string::npos);
  EXPECT_NE(log.back().find("\tHEAD\t"), std::string::npos);
}

core::UtcDateTime at(int day_of_feb_or_mar, unsigned hour, unsigned minute) {
  const unsigned month = day_of_feb_or_mar > 29 ? 3 : 2;
  const unsigned day = month == 3 ? day_of_feb_or_mar - 29 : day_of_feb_or_mar;
  return *core::utc_date_time(2024, month, day, hour, minute, 0);
}

// The cycle hours the server was asked about, in order ("t21z" of every logged path).
std::vector<std::string> asked_cycles(const std::vector<std::string>& log) {
  static const std::regex cycle(R"(hrrr\.(\d{8})/conus/hrrr\.(t\d\dz))");
  std::vector<std::string> out;
  for (const std::string& line : log) {
    std::smatch m;
    if (std::regex_search(line, m, cycle)) out.push_back(m[1].str() + m[2].str());
  }
  return out;
}

TEST_F(LatestRunSearch, StartsAtTheNewestCycleThatHasBegun) {
  struct Case {
    std::string what, date;
    core::UtcDateTime now;
    std::optional<LatestRun> found;  // else NoAvailableRun with `error`
    std::string error;
    std::vector<std::string> first_asked;  // the first cycles probed, in order
  };
  const std::vector<Case> cases = {
      // Any time after the day: its last cycle first (22z on AWS).
      {"a past day",
       "20240229",
       at(30, 19, 7),
       LatestRun{ModelId::Hrrr, {"20240229", 22}, SourceId::Aws},
       "",
       {"20240229t23z"}},
      // 22z has not begun at 21:30: 21z (its surface file on the NOAA server) is the newest.
      {"today at 21:30",
       "20240229",
       at(29, 21, 30),
       LatestRun{ModelId::Hrrr, {"20240229", 21}, SourceId::Nomads},
       "",
       {"20240229t21z"}},
      // A cycle has begun at its hour.
      {"today at 22:00",
       "20240229",
       at(29, 22, 0),
       LatestRun{ModelId::Hrrr, {"20240229", 22}, SourceId::Aws},
       "",
       {"20240229t22z"}},
      // Tomorrow has no cycle that has begun: the search goes on with today's.
      {"tomorrow",
       "20240301",
       at(29, 21, 59),
       LatestRun{ModelId::Hrrr, {"20240229", 21}, SourceId::Nomads},
       "",
       {"20240229t21z"}},
      // Only 00z of the day before has begun, and it is not on the server.
      {"just after midnight",
       "20240301",
       at(29, 0, 10),
       std::nullopt,
       "no run of 20240229 on nomads, aws, google or azure",
       {"20240229t00z"}},
      {"two days ahead",
       "20240301",
       at(27, 12, 0),
       std::nullopt,
       "no cycle of 20240301 or 20240229 has begun by 2024-02-27T12:00:00Z",
       {}},
  };
  for (const Case& c : cases) {
    world_->server().reset();
    auto run = find_latest_run_with_products(ModelId::Hrrr, std::nullopt, c.date, 0, {}, c.now);
    const std::vector<std::string> asked = asked_cycles(world_->server().log());
    if (c.found) {
      ASSERT_TRUE(run) << c.what << ": " << run.error().message();
      EXPECT_EQ(*run, *c.found) << c.what;
    } else {
      ASSERT_FALSE(run) << c.what;
      EXPECT_EQ(run.error().message(),
                "no working source found for model 'hrrr' while probing latest availability: " + c.error)
          << c.what;
    }
    ASSERT_GE(asked.size(), c.first_asked.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + c.first_asked.size()), c.first_asked) << c.what;
    if (c.first_asked.empty()) {
      EXPECT_TRUE(asked.empty()) << c.what;
    }
    // No cycle that has not begun is asked about.
    for (const std::string& cycle : asked) {
      auto begun = core::new_cycle_spec(cycle.substr(0, 8), std::stoi(cycle.substr(9, 2)));
      ASSERT_TRUE(begun);
      const auto start = core::utc_date_time(std::stoi(cycle.substr(0, 4)), std::stoi(cycle.substr(4, 2)),
                                             std::stoi(cycle.substr(6, 2)), begun->hour_utc, 0, 0);
      EXPECT_LE(*start, c.now) << c.what << ": " << cycle;
    }
  }
}

// The NOAA server's pacing makes a search wait between its probes; it says once that it is
// looking, and nothing when it does not wait.
TEST_F(LatestRunSearch, SaysOnceThatItWaitsForThePacing) {
  const fs::path state = world_->root() / "pacing" / "velmor_nomads_rate_limit.state";
  const auto search = [&](std::optional<SourceId> source, std::string_view date, bool recent_request) {
    fs::remove(state);
    if (recent_request) {
      // A request went out just now: the first probe waits its turn.
      fs::create_directories(state.parent_path());
      std::ofstream(state) << "last_request_ms=" << core::u128_to_string(core::unix_millis_now())
                           << "\ncooldown_until_ms=0\n";
    }
    ::testing::internal::CaptureStderr();
    auto run = find_latest_run_with_products(ModelId::Hrrr, source, date, 0, {}, at(29, 21, 30));
    return std::pair{run.has_value(), ::testing::internal::GetCapturedStderr()};
  };
  const std::string line = "velmor: looking for the newest hrrr run on nomads ...\n";
  world_->set("VELMOR_NOMADS_MIN_INTERVAL_MS", "1500");
  // One probe that waits.
  EXPECT_EQ(search(SourceId::Nomads, "20240229", true), std::pair(true, line));
  // One probe that does not.
  EXPECT_EQ(search(SourceId::Nomads, "20240229", false), std::pair(true, std::string()));
  // The buckets are not paced.
  EXPECT_EQ(search(SourceId::Aws, "20240228", true), std::pair(false, std::string()));
  // Many probes that wait: still one line.
  world_->set("VELMOR_NOMADS_MIN_INTERVAL_MS", "20");
  EXPECT_EQ(search(SourceId::Nomads, "20240228", true), std::pair(false, line));
}

}  // namespace
}  // namespace velmor::io
