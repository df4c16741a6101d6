// Latest-run discovery against the model-file world: the newest answering cycle, the day
// before when the given day has none, products that must answer at one source, and searches
// that end without a request.
#include "velmor/io/latest_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../../support/model_world.hpp"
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

}  // namespace
}  // namespace velmor::io
