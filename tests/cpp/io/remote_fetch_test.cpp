// Fetches and probes against the model-file world on the local server: the source order, the
// indexed subsets of the buckets and their fallbacks, per-candidate probes, the forecast hours
// of a run, local archives, and probes bounded by the download time-out.
#include "velmor/io/remote_fetch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "../../support/model_world.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/io/loader.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::ModelId;
using core::SourceId;
using velmor::testing::ModelWorld;

FetchRequest hrrr(std::uint16_t fhour, std::vector<std::string> patterns = {}, std::optional<SourceId> source = {},
                  std::string product = "sfc") {
  return {{ModelId::Hrrr, {"20240301", 23}, fhour, std::move(product)}, std::move(patterns), std::nullopt, source};
}

const std::string kAwsSfc0 = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf00.grib2";
const std::string kNomadsSfc0 = "nomads/pub/data/nccf/com/hrrr/prod/hrrr.20240301/conus/hrrr.t23z.wrfsfcf00.grib2";
const std::string kAzureSfc1 = "azure-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf01.grib2";

struct FetchWorld {
  static constexpr const char* name = "fetch";
  // f00 and f03 on the NOAA server and AWS, f01 on Azure only (no inventories there).
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0,3:nomads,aws", "hrrr:20240301:23:1:azure"}; }
};
using RemoteFetch = velmor::testing::ModelWorldSuite<FetchWorld>;

TEST_F(RemoteFetch, SourcesAreTriedInOrderUntilOneDelivers) {
  // f01 is missing on the NOAA server, AWS and Google: Azure, the last source, delivers it.
  auto fetched = fetch_from_sources(hrrr(1));
  ASSERT_TRUE(fetched) << fmt_io_error(fetched.error());
  EXPECT_EQ(fetched->resolved_source, SourceId::Azure);
  EXPECT_EQ(fetched->resolved_url, world_->server().url(ModelWorld::path_of(kAzureSfc1)));
  EXPECT_EQ(fetched->bytes, world_->bytes(kAzureSfc1));
  EXPECT_EQ(world_->count("nomads/pub/data/nccf/com/hrrr/prod/hrrr.20240301/conus/hrrr.t23z.wrfsfcf01.grib2"), 1);

  // The first source that has the file wins: the NOAA server, whose file is fetched whole
  // even when patterns are given.
  auto first = fetch_from_sources(hrrr(0, {"TMP:2 m above ground"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resolved_source, SourceId::Nomads);
  EXPECT_EQ(first->bytes, world_->bytes(kNomadsSfc0));
  EXPECT_EQ(world_->count(kAwsSfc0), 0);
}

TEST_F(RemoteFetch, EveryFailureIsNotedInSourceOrder) {
  auto fetched = fetch_from_sources(hrrr(2));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), IoError::Kind::Download);
  const std::string& text = fetched.error().text();
  EXPECT_EQ(text.rfind("all sources failed for hrrr f002: nomads: ", 0), 0u) << text;
  const std::size_t aws = text.find(" | aws: "), google = text.find(" | google: "), azure = text.find(" | azure: ");
  ASSERT_NE(aws, std::string::npos);
  ASSERT_NE(google, std::string::npos);
  ASSERT_NE(azure, std::string::npos);
  EXPECT_LT(aws, google);
  EXPECT_LT(google, azure);

  // An override the model has no candidate for leaves nothing after ": ".
  auto none = fetch_from_sources(hrrr(0, {}, SourceId::Ecmwf));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "all sources failed for hrrr f000: ");
}

TEST_F(RemoteFetch, BucketsFetchOnlyTheSelectedMessagesInFileOrder) {
  // The inventory: TMP, DPT, RH, UGRD, VGRD, GUST, PRMSL, CAPE, REFC; every message the same size.
  const std::vector<std::uint8_t> whole = world_->bytes(kAwsSfc0);
  const std::size_t m = whole.size() / 9;
  auto part = [&](std::size_t first, std::size_t n) {
    return std::vector<std::uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(first * m),
                                     whole.begin() + static_cast<std::ptrdiff_t>((first + n) * m));
  };
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> ranges;  // the Range headers asked for
  };
  const std::string last = std::to_string(8 * m) + "-";
  const std::vector<Case> cases = {
      // Two patterns on one message, and neighbours merged: one range.
      {{"DPT:2 m above ground", "TMP:2 m above ground", "TMP:2 m above ground"},
       part(0, 2),
       {"bytes=0-" + std::to_string(2 * m - 1)}},
      // Given out of file order, answered in file order; the last message is open-ended.
      {{"REFC", "RH:2 m above ground"},
       [&] {
         auto b = part(2, 1);
         auto r = part(8, 1);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }(),
       {"bytes=" + std::to_string(2 * m) + "-" + std::to_string(3 * m - 1), "bytes=" + last}},
      // Nothing matches: the whole file.
      {{"NOPE:nowhere"}, whole, {}},
  };
  download::DownloadClient client = new_fetch_client();
  const models::SourceCandidate aws{SourceId::Aws, world_->server().url(ModelWorld::path_of(kAwsSfc0)),
                                    world_->server().url(ModelWorld::path_of(kAwsSfc0 + ".idx"))};
  for (const Case& c : cases) {
    world_->server().reset();
    auto bytes = fetch_candidate(client, aws, c.patterns);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes) << c.patterns.front();
    if (c.ranges.empty()) continue;
    std::vector<std::string> asked;
    for (const std::string& line : world_->server().log()) {
      if (line.find(ModelWorld::path_of(kAwsSfc0) + "\t") != std::string::npos)
        asked.push_back(line.substr(line.rfind('\t') + 1));
    }
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected = c.ranges;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected) << c.patterns.front();
  }

  // No inventory where one is named: the whole file.
  models::SourceCandidate missing_idx = aws;
  missing_idx.idx_url = aws.grib_url + ".missing";
  auto bytes = fetch_candidate(client, missing_idx, std::vector<std::string>{"TMP"});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, whole);
}

TEST_F(RemoteFetch, AFailedRangeDownloadMovesOnWithoutTheWholeFile) {
  // The bucket's inventory is there, its file is not: the candidate fails on the range.
  download::DownloadClient client = new_fetch_client();
  const models::SourceCandidate broken{SourceId::Aws, world_->server().url("/files/aws-hrrr/absent.grib2"),
                                       world_->server().url(ModelWorld::path_of(kAwsSfc0 + ".idx"))};
  auto bytes = fetch_candidate(client, broken, std::vector<std::string>{"TMP:2 m above ground"});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(world_->server().count("/files/aws-hrrr/absent.grib2"), 1);
}

TEST_F(RemoteFetch, ProbesReportEveryCandidate) {
  auto probes = probe_sources(hrrr(0));
  ASSERT_TRUE(probes);
  ASSERT_EQ(probes->size(), 4u);
  const std::vector<std::pair<SourceId, bool>> expected = {
      {SourceId::Nomads, true}, {SourceId::Aws, true}, {SourceId::Google, false}, {SourceId::Azure, false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*probes)[i].source, expected[i].first);
    EXPECT_EQ((*probes)[i].available, expected[i].second) << i;
  }
  EXPECT_FALSE((*probes)[3].idx_url);  // Azure has no inventories: its file is asked for
  auto azure = probe_sources(hrrr(1, {}, SourceId::Azure));
  ASSERT_TRUE(azure);
  ASSERT_EQ(azure->size(), 1u);
  EXPECT_TRUE(azure->front().available);
  // No probe downloads a file: one byte from the NOAA server, HEAD elsewhere.
  for (const std::string& line : world_->server().log()) {
    const bool nomads = line.find("/files/nomads/") != std::string::npos;
    if (nomads) {
      EXPECT_NE(line.find("\tGET\t"), std::string::npos) << line;
      EXPECT_NE(line.find("bytes=0-0"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("\tHEAD\t"), std::string::npos) << line;
    }
  }
}

TEST_F(RemoteFetch, AvailableHoursAreTheAnsweringOnesRising) {
  struct Case {
    std::string date;
    std::optional<SourceId> source;
    std::vector<std::uint16_t> hours;
  };
  const std::vector<Case> cases = {
      {"20240301", std::nullopt, {0, 1, 3}},  // one after another: the NOAA server is a source
      {"20240301", SourceId::Aws, {0, 3}},    // in parallel
      {"20240301", SourceId::Azure, {1}},
      {"2024-03-01", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(available_forecast_hours(ModelId::Hrrr, c.date, 23, "sfc", c.source), c.hours) << c.date;
  }
  // An hour past the cycle hours of a day forms no cycle.
  EXPECT_TRUE(available_forecast_hours(ModelId::Hrrr, "20240301", 24, "sfc", SourceId::Aws).empty());
}

TEST_F(RemoteFetch, ProbesRunOutOfTimeAsNoAnswer) {
  // The NOAA server takes three seconds to answer; the probes give up after one.
  world_->set("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "1");
  world_->set("VELMOR_NOMADS_BASE_URL", world_->server().url("/slow/3000/1000/files/nomads", "localhost"));
  auto probes = probe_sources(hrrr(0, {}, SourceId::Nomads));
  ASSERT_TRUE(probes);
  ASSERT_EQ(probes->size(), 1u);
  EXPECT_FALSE(probes->front().available);
  const models::SourceCandidate slow{SourceId::Nomads, probes->front().grib_url, std::nullopt};
  EXPECT_FALSE(probe_availability(new_probe_agent(), slow));
  world_->set("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "20");
  world_->set("VELMOR_NOMADS_BASE_URL", world_->server().url("/files/nomads", "localhost"));
}

class LocalArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmor_archive_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "aifs" / "20240301T00Z");
    std::ofstream(folder_ / "aifs" / "20240301T00Z" / "lead006.nc") << "CDF\x01";
    ::setenv("VELMOR_AIFS_INFERENCE_ARCHIVE", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELMOR_AIFS_INFERENCE_ARCHIVE");
    ::unsetenv("VELMOR_EARTH2_ARCHIVE");
    fs::remove_all(folder_);
  }
  static FetchRequest aifs(std::uint16_t fhour, std::optional<SourceId> source = SourceId::AifsInference) {
    return {{ModelId::Aifs, {"20240301", 0}, fhour, "oper"}, {}, std::nullopt, source};
  }
  fs::path folder_;
};

TEST_F(LocalArchive, IsAskedThroughItsOwnExistenceTest) {
  const fs::path file = folder_ / "aifs" / "20240301T00Z" / "lead006.nc";
  auto probes = probe_sources(aifs(6));
  ASSERT_TRUE(probes);
  ASSERT_EQ(probes->size(), 1u);
  EXPECT_EQ(probes->front(), (SourceProbe{SourceId::AifsInference, true, "file://" + file.string(), std::nullopt}));
  auto missing = probe_sources(aifs(12));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->front().available);
  EXPECT_EQ(available_forecast_hours(ModelId::Aifs, "20240301", 0, "oper", SourceId::AifsInference),
            std::vector<std::uint16_t>{6});

  // A folder in the file's place is not an archive file; a link to a file is followed.
  fs::create_directories(folder_ / "aifs" / "20240301T00Z" / "lead012.nc");
  fs::create_symlink(file, folder_ / "aifs" / "20240301T00Z" / "lead018.nc");
  EXPECT_FALSE(local_archive_file_exists(aifs(12)));
  auto fetched = resolve_local_archive_path(aifs(12));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "earth2 archive error: archive file is missing: " +
                                           (folder_ / "aifs" / "20240301T00Z" / "lead012.nc").string());
  EXPECT_TRUE(local_archive_file_exists(aifs(18)));
}

TEST_F(LocalArchive, CandidatesOfTheModelAreAskedWithoutHttp) {
  // Nothing listens on the ECMWF setting's port: its probe fails; the archives are files. The
  // earth2-archive source reads only its own root, which is not set here.
  ::setenv("VELMOR_ECMWF_BASE_URL", "http://127.0.0.1:1", 1);
  auto probes = probe_sources(aifs(6, std::nullopt));
  ASSERT_TRUE(probes);
  std::vector<std::pair<SourceId, bool>> seen;
  for (const SourceProbe& p : *probes) seen.emplace_back(p.source, p.available);
  EXPECT_EQ(seen, (std::vector<std::pair<SourceId, bool>>{
                      {SourceId::Ecmwf, false}, {SourceId::AifsInference, true}, {SourceId::Earth2Archive, false}}));
  auto run = find_latest_run_for_hour(ModelId::Aifs, SourceId::AifsInference, "20240302", 6);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, (LatestRun{ModelId::Aifs, {"20240301", 0}, SourceId::AifsInference}));
  ::unsetenv("VELMOR_ECMWF_BASE_URL");
}

TEST_F(LocalArchive, LoadsAnswerWithThePathAndNoBytes) {
  const fs::path cache = folder_ / "cache";
  for (bool use_cache : {true, false}) {
    auto loaded = load_request_bytes(cache, aifs(6), use_cache);
    ASSERT_TRUE(loaded) << fmt_io_error(loaded.error());
    EXPECT_EQ(loaded->resolved_url, "file://" + (folder_ / "aifs" / "20240301T00Z" / "lead006.nc").string());
    EXPECT_TRUE(loaded->bytes.empty());
    EXPECT_EQ(loaded->bytes_path, folder_ / "aifs" / "20240301T00Z" / "lead006.nc");
    EXPECT_FALSE(loaded->fetch_cache_hit);
  }
  EXPECT_FALSE(fs::exists(cache));

  struct Case {
    FetchRequest request;
    std::string message;
  };
  ::unsetenv("VELMOR_AIFS_INFERENCE_ARCHIVE");
  const std::vector<Case> cases = {
      {aifs(6, std::nullopt),
       "earth2 archive error: aifs local AIFS NetCDF reads require --source aifs-inference or --source earth2-archive"},
      {aifs(6), "earth2 archive error: VELMOR_AIFS_INFERENCE_ARCHIVE is not set for aifs-inference source"},
  };
  for (const Case& c : cases) {
    auto selected = archive_path_candidates(c.request);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().message(), c.message);
  }
  // The other archive setting is a candidate too.
  ::setenv("VELMOR_EARTH2_ARCHIVE", folder_.c_str(), 1);
  EXPECT_TRUE(local_archive_file_exists(aifs(6)));
}

}  // namespace
}  // namespace velmor::io
