// The request loader against the model-file world: one fetch per request however often it is
// asked, whole files kept once per source and URL, and the uncached route that touches no file.
#include "velmor/io/loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <oneapi/tbb/task_arena.h>

#include "../../support/model_world.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/io/cache_layout.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::ModelId;
using core::SourceId;
using velmor::testing::ModelWorld;

const std::string kGfs = "aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006";
const std::string kNomadsGfs = "nomads/pub/data/nccf/com/gfs/prod/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f012";

struct LoaderWorld {
  static constexpr const char* name = "loader";
  static std::vector<std::string> runs() { return {"gfs:20240301:00:6:aws", "gfs:20240301:00:12:nomads"}; }
};

class Loader : public velmor::testing::ModelWorldSuite<LoaderWorld> {
 protected:
  void SetUp() override {
    ModelWorldSuite::SetUp();
    cache_ = world_->root() / ("cache_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  static FetchRequest gfs(std::uint16_t fhour, std::vector<std::string> patterns = {},
                          std::optional<SourceId> source = {}) {
    return {{ModelId::Gfs, {"20240301", 0}, fhour, "pgrb2.0p25"}, std::move(patterns), std::nullopt, source};
  }
  fs::path cache_;
};

TEST_F(Loader, ARequestIsFetchedOnceThenAnsweredFromTheCache) {
  const FetchRequest request = gfs(6, {"TMP:2 m above ground", "HGT:500 mb"});
  auto first = load_request_bytes(cache_, request, true);
  ASSERT_TRUE(first) << fmt_io_error(first.error());
  EXPECT_FALSE(first->fetch_cache_hit);
  EXPECT_EQ(first->resolved_source, SourceId::Aws);
  EXPECT_EQ(ModelWorld::read_bytes(first->bytes_path), first->bytes);
  EXPECT_LT(first->bytes.size(), world_->bytes(kGfs).size());  // a subset
  const int asked = world_->count(kGfs);
  EXPECT_GE(asked, 1);

  auto second = load_request_bytes(cache_, request, true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->fetch_cache_hit);
  EXPECT_EQ(second->bytes, first->bytes);
  EXPECT_EQ(second->bytes_path, first->bytes_path);
  EXPECT_EQ(world_->count(kGfs), asked);
  EXPECT_EQ(world_->count(kGfs + ".idx"), 1);
  EXPECT_FALSE(fs::exists(first->bytes_path.parent_path() / "fetch.grib2.lock"));
}

TEST_F(Loader, ARunsStoresEndBeforeItsScopeClosesAndItsHitsStayInTheFile) {
  const FetchRequest request = gfs(6, {"TMP:2 m above ground", "HGT:500 mb"});
  const auto paths = fetch_cache_paths(cache_, request);
  ASSERT_TRUE(paths);
  std::vector<std::uint8_t> fetched;
  for (const bool whole_file : {false, true}) {
    const FetchRequest r = whole_file ? gfs(6) : request;
    core::FlushBehindScope scope(cache_);
    auto first = load_request_buffer(cache_, r, true);
    ASSERT_TRUE(first) << fmt_io_error(first.error());
    EXPECT_FALSE(first->fetched.fetch_cache_hit);
    EXPECT_TRUE(first->fetched.bytes.empty());
    scope.wait();
    // Once the scope has waited: the entry whole, its lock gone, no temporary beside it.
    const fs::path folder = first->fetched.bytes_path.parent_path();
    EXPECT_EQ(ModelWorld::read_bytes(first->fetched.bytes_path),
              std::vector<std::uint8_t>(first->bytes.begin(), first->bytes.end()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"})) << folder;
    if (!whole_file) fetched.assign(first->bytes.begin(), first->bytes.end());
  }
  // A request-entry hit is handed on from its file; the same bytes and digest as a read.
  auto hit = load_request_buffer(cache_, request, true);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->fetched.fetch_cache_hit);
  EXPECT_TRUE(hit->fetched.bytes.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(hit->bytes.begin(), hit->bytes.end()), fetched);
  auto read = load_request_bytes(cache_, request, true);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, fetched);
  EXPECT_EQ(hit->fetched.bytes_sha256, read->bytes_sha256);
  EXPECT_EQ(hit->fetched.bytes_path, paths->bytes_path);
}

// The digest of a subset is taken while its ranges arrive when they come in turn (a pool of one
// slot), and of the joined bytes when they come in parallel: either way the entry's record holds
// the digest of the bytes stored, which the next load checks.
TEST_F(Loader, AFetchedSubsetIsStoredWithTheDigestOfItsBytesOnEveryPath) {
  const FetchRequest request = gfs(6, {"TMP:2 m above ground", "HGT:500 mb"});
  for (const int slots : {1, 4}) {
    fs::remove_all(cache_);
    ::testing::internal::CaptureStderr();
    auto first = tbb::task_arena(slots).execute([&] { return load_request_bytes(cache_, request, true); });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << slots << ": " << fmt_io_error(first.error());
    EXPECT_FALSE(first->fetch_cache_hit) << slots;
    const std::vector<std::uint8_t> stored = ModelWorld::read_bytes(first->bytes_path);
    EXPECT_EQ(stored, first->bytes) << slots;
    EXPECT_EQ(first->bytes_sha256, core::sha256_hex(stored)) << slots;
    auto hit = load_request_bytes(cache_, request, true);
    ASSERT_TRUE(hit) << slots;
    EXPECT_TRUE(hit->fetch_cache_hit) << slots;
    EXPECT_EQ(hit->bytes, stored) << slots;
    EXPECT_EQ(hit->bytes_sha256, first->bytes_sha256) << slots;
  }
}

TEST_F(Loader, WholeFilesAreKeptOncePerSourceAndUrl) {
  auto first = load_request_bytes(cache_, gfs(6), true);
  ASSERT_TRUE(first) << fmt_io_error(first.error());
  EXPECT_FALSE(first->fetch_cache_hit);
  EXPECT_EQ(first->bytes, world_->bytes(kGfs));
  EXPECT_NE(first->bytes_path.string().find("_raw_fetch"), std::string::npos) << first->bytes_path;
  const int asked = world_->count(kGfs);

  // Another request for the same file (the override keeps it on AWS) is the raw entry's.
  auto again = load_request_bytes(cache_, gfs(6, {}, SourceId::Aws), true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->fetch_cache_hit);
  EXPECT_EQ(again->bytes_path, first->bytes_path);
  EXPECT_EQ(world_->count(kGfs), asked);

  // Patterns with the NOAA server forced: fetched whole into its raw entry, not the request's.
  auto nomads = load_request_bytes(cache_, gfs(12, {"TMP:2 m above ground"}, SourceId::Nomads), true);
  ASSERT_TRUE(nomads) << fmt_io_error(nomads.error());
  EXPECT_EQ(nomads->bytes, world_->bytes(kNomadsGfs));
  EXPECT_NE(nomads->bytes_path.string().find("_raw_fetch"), std::string::npos);
  auto request_paths = fetch_cache_paths(cache_, gfs(12, {"TMP:2 m above ground"}, SourceId::Nomads));
  ASSERT_TRUE(request_paths);
  EXPECT_FALSE(fs::exists(request_paths->bytes_path));
}

TEST_F(Loader, WithoutTheCacheNothingIsWritten) {
  auto loaded = load_request_bytes(cache_, gfs(6, {"TMP:2 m above ground"}), false);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->fetch_cache_hit);
  auto paths = fetch_cache_paths(cache_, gfs(6, {"TMP:2 m above ground"}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(loaded->bytes_path, paths->bytes_path);
  EXPECT_EQ(loaded->metadata_path, paths->metadata_path);
  EXPECT_FALSE(fs::exists(cache_));

  // A failed fetch leaves no entry and no lock behind.
  auto failed = load_request_bytes(cache_, gfs(18), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IoError::Kind::Download);
  if (fs::exists(cache_)) {
    for (const auto& e : fs::recursive_directory_iterator(cache_)) {
      EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
  }
}

}  // namespace
}  // namespace velmor::io
