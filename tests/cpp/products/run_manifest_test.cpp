/*
 * Checks the run manifest, the JSON record of a run, from the struct in memory to the files on
 * disk. Two builders supply a sparse and a well filled manifest, whose text must equal what Python
 * gives for the same values. Finalising derives the run's state, detail and finish time from its
 * artifacts, and final publication does this before it writes, changing the caller's manifest. The
 * publication file is written before the attempt file, which decides what is on disk after a
 * failure. Tests that touch the disk use a folder named after the process id, so that parallel
 * runs stay apart.
 */
#include "velmor/products/manifest/run_manifest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../file_text.hpp"
#include "../python_dumps.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/storage.hpp"

using namespace velmor;
using namespace velmor::products;
namespace fs = std::filesystem;
using velmor::testing::read_file;

namespace {

// Leaves the optional fields unset and the state at its default, which is written as 'running'.
// The tests start from this and change only what they need.
RunManifest minimal() {
  RunManifest m;
  m.run_kind = "domain_hour";
  m.run_label = "hrrr_20240615_6z_f012_conus";
  m.output_root = "/out/conus";
  m.attempt_id = "00a1b2c3d4e5f607";
  m.attempt_started_unix_ms = 1718431200123;
  m.started_unix_ms = 1718431200123;
  return m;
}

// The planned family differs from the requested product, so the fetch key ends in both:
// "sfc->prs". The key also pads its numbers, with hour 6 as 06z and forecast hour 12 as f012.
InputFetchRecord fetch(std::optional<core::SourceId> forced, std::vector<std::string> aliases) {
  InputFetchRecord f;
  f.request = core::ModelRunRequest{core::ModelId::HrrrAk, {"20240615", 6}, 12, "prs"};
  f.fetch_key = input_fetch_key(f.request, "sfc");
  f.planned_family = "sfc";
  f.planned_family_aliases = std::move(aliases);
  f.source_override = forced;
  f.resolved_source = core::SourceId::Nomads;
  // The quotes have to be escaped in JSON, while the rest of the URL must come through unchanged.
  f.resolved_url = "https://x/hrrr.t06z.wrfprsf12.ak.grib2?a=1&b=\"2\"";
  f.resolved_family = "prs";
  // The largest unsigned 64-bit value, 2^64 - 1. A writer that went through a double would round
  // it.
  f.bytes_len = 18446744073709551615ull;
  f.bytes_sha256 = std::string(kPathBackedNotHashed);
  return f;
}

// Fills optional fields that minimal() leaves out; build provenance has its own test further down.
RunManifest full() {
  RunManifest m = minimal();
  // Beyond 64 bits: the millisecond fields are 128-bit counts written in full.
  m.attempt_started_unix_ms = static_cast<unsigned __int128>(1) << 70;
  m.model = "hrrr-ak";
  m.date_yyyymmdd = "20240615";
  // Zero is a real cycle hour and must be written, not taken for an absent value.
  m.cycle_utc = 0;
  m.forecast_hour = 65535;
  m.source = "aws";
  m.domain_slug = "alaska";
  m.state = RunState::Partial;
  m.finished_unix_ms = 1718431260000;
  m.detail = "1 artifact(s) blocked";
  // The pair differs in the forced source and the aliases. An empty alias list drops its key from
  // the text, while a missing override stays as null.
  m.input_fetches = {fetch(std::nullopt, {}), fetch(core::SourceId::AifsInference, {"a", "b"})};
  ArtifactRecord done{"temperature_2m",
                      "maps/t2m.png",
                      ArtifactState::CacheHit,
                      std::nullopt,
                      ContentIdentity{42, std::string(64, 'e')},
                      {"k1", "k2"}};
  // The accent, tab, quotes and newline test string escaping. This artifact has neither a content
  // identity nor fetch keys, and both keys then disappear from its entry.
  ArtifactRecord blocked{"température\t\"x\"", "maps/é.png", ArtifactState::Blocked, "no route\n", std::nullopt, {}};
  m.artifacts = {done, blocked};
  return m;
}

}  // namespace

TEST(RunManifest, SerialisesAsPythonDumpsInFieldOrder) {
  // The expected values are Python source, and a Python dict keeps its insertion order, so the
  // order of keys here is the order the writer must follow. Unset fields such as the model are
  // left out, but finished_unix_ms and detail stay as null and an empty artifact list stays as [].
  const char* minimal_py = R"({
  'schema_version': 4, 'run_kind': 'domain_hour', 'run_label': 'hrrr_20240615_6z_f012_conus',
  'output_root': '/out/conus', 'attempt_id': '00a1b2c3d4e5f607', 'attempt_started_unix_ms': 1718431200123,
  'state': 'running', 'started_unix_ms': 1718431200123, 'finished_unix_ms': None, 'detail': None,
  'artifacts': []})";
  // In this raw string \t and \n reach Python as its own escapes, and 2**70 is worked out there.
  // The model has two spellings: the slug 'hrrr-ak' at the top level and 'HrrrAk' inside a
  // request.
  const char* full_py = R"({
  'schema_version': 4, 'run_kind': 'domain_hour', 'run_label': 'hrrr_20240615_6z_f012_conus',
  'output_root': '/out/conus', 'attempt_id': '00a1b2c3d4e5f607', 'attempt_started_unix_ms': 2**70,
  'model': 'hrrr-ak', 'date_yyyymmdd': '20240615', 'cycle_utc': 0, 'forecast_hour': 65535, 'source': 'aws',
  'domain_slug': 'alaska', 'state': 'partial', 'started_unix_ms': 1718431200123,
  'finished_unix_ms': 1718431260000, 'detail': '1 artifact(s) blocked',
  'input_fetches': [
    {'fetch_key': 'hrrr-ak:20240615:06z:f012:sfc->prs', 'planned_family': 'sfc',
     'request': {'model': 'HrrrAk', 'cycle': {'date_yyyymmdd': '20240615', 'hour_utc': 6}, 'forecast_hour': 12,
                 'product': 'prs'},
     'source_override': None, 'resolved_source': 'Nomads',
     'resolved_url': 'https://x/hrrr.t06z.wrfprsf12.ak.grib2?a=1&b="2"', 'resolved_family': 'prs',
     'bytes_len': 2**64 - 1, 'bytes_sha256': 'path_backed_not_hashed'},
    {'fetch_key': 'hrrr-ak:20240615:06z:f012:sfc->prs', 'planned_family': 'sfc',
     'planned_family_aliases': ['a', 'b'],
     'request': {'model': 'HrrrAk', 'cycle': {'date_yyyymmdd': '20240615', 'hour_utc': 6}, 'forecast_hour': 12,
                 'product': 'prs'},
     'source_override': 'AifsInference', 'resolved_source': 'Nomads',
     'resolved_url': 'https://x/hrrr.t06z.wrfprsf12.ak.grib2?a=1&b="2"', 'resolved_family': 'prs',
     'bytes_len': 2**64 - 1, 'bytes_sha256': 'path_backed_not_hashed'}],
  'artifacts': [
    {'artifact_key': 'temperature_2m', 'relative_path': 'maps/t2m.png', 'state': 'cache_hit', 'detail': None,
     'content_identity': {'bytes_len': 42, 'sha256': 'e' * 64}, 'input_fetch_keys': ['k1', 'k2']},
    {'artifact_key': 'température\t"x"', 'relative_path': 'maps/é.png', 'state': 'blocked',
     'detail': 'no route\n'}]})";
  const auto expected = velmor::testing::python_dumps({minimal_py, full_py});
  ASSERT_EQ(expected.size(), 2u);
  const RunManifest manifests[] = {minimal(), full()};
  for (std::size_t i = 0; i < 2; ++i) {
    auto text = serialize_run_manifest(manifests[i]);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, expected[i]);
  }
}

TEST(RunManifest, NonUtf8PathFailsAndWritesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_manifest_utf8_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  RunManifest bad_root = minimal();
  bad_root.output_root = std::string("/out/\xff");
  RunManifest bad_artifact = minimal();
  // The byte C3 opens a two-byte sequence, but '(' is 28 in hex and a continuation byte must lie
  // between 80 and BF. The FF in the other manifest cannot occur in UTF-8 at all.
  bad_artifact.artifacts.push_back({"a", std::string("maps/\xc3(.png"), ArtifactState::Complete, {}, {}, {}});
  for (const RunManifest& m : {bad_root, bad_artifact}) {
    const auto r = write_run_manifest_file(dir / "x_run_manifest.json", m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ManifestWriteError::Kind::PathNotUtf8);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    // The folder was removed at the start, so its absence shows that a refused manifest leaves not
    // even an empty folder behind.
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(RunManifest, FinalisesFromArtifactStates) {
  using S = ArtifactState;
  struct Case {
    std::vector<S> states;
    RunState state;
    std::optional<std::string> detail;
    bool finished;
  };
  // The order of precedence is failed, blocked, unfinished, complete. One failed artifact fails
  // the run and the detail then names only the failed keys. Blocked artifacts come next: Partial
  // if something was drawn or came from the cache, otherwise Failed. Neither waits for artifacts
  // still running. Without failed or blocked ones, a Running or Planned artifact keeps the run
  // open. An empty list counts as complete.
  const Case cases[] = {
      {{}, RunState::Complete, std::nullopt, true},
      {{S::Complete, S::CacheHit}, RunState::Complete, std::nullopt, true},
      {{S::Complete, S::Blocked, S::Blocked, S::Running}, RunState::Partial, "2 artifact(s) blocked", true},
      {{S::Failed, S::Running, S::Blocked, S::Failed}, RunState::Failed, "failed artifact(s): a0, a3", true},
      // Nothing drawn: blocked artifacts alone make a failed run.
      {{S::Blocked}, RunState::Failed, "1 artifact(s) blocked", true},
      {{S::Blocked, S::Running, S::Blocked}, RunState::Failed, "2 artifact(s) blocked", true},
      {{S::CacheHit, S::Blocked}, RunState::Partial, "1 artifact(s) blocked", true},
      // Still running: state, detail and finish time keep their values.
      {{S::Complete, S::Running}, RunState::Running, "earlier", false},
      {{S::Planned}, RunState::Running, "earlier", false},
  };
  for (const Case& c : cases) {
    RunManifest m = minimal();
    // Seeded so that a finished run has to replace or clear the old text: the Complete cases
    // expect no detail at all.
    m.detail = "earlier";
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      // Keys follow the position, so failures at 0 and 3 read "a0, a3" in the detail.
      m.artifacts.push_back({"a" + std::to_string(i), "x.png", c.states[i], {}, {}, {}});
    }
    // Read before the call, so the finish time can be equal to it within the same millisecond but
    // not earlier.
    const auto before = core::unix_millis_now();
    finalize_run_manifest(m);
    EXPECT_EQ(m.state, c.state) << c.states.size();
    EXPECT_EQ(m.detail, c.detail);
    if (c.finished) {
      ASSERT_TRUE(m.finished_unix_ms.has_value());
      EXPECT_GE(*m.finished_unix_ms, before);
    } else {
      EXPECT_FALSE(m.finished_unix_ms.has_value());
    }
  }
  // An unfinished run that never finished shows its finish time as null.
  RunManifest m = minimal();
  m.artifacts.push_back({"a", "x.png", S::Running, {}, {}, {}});
  finalize_run_manifest(m);
  EXPECT_NE(serialize_run_manifest(m)->find("\"finished_unix_ms\": null"), std::string::npos);
}

TEST(RunManifest, SetsFetchKeysOfTheFirstMatchingArtifact) {
  RunManifest m = minimal();
  // Two artifacts share a key on purpose: only the first may receive the fetch keys. The lookup is
  // case-sensitive, so "A" finds nothing, returns false and leaves the whole manifest equal to its
  // copy.
  m.artifacts = {{"a", "1.png", ArtifactState::Planned, {}, {}, {}},
                 {"a", "2.png", ArtifactState::Planned, {}, {}, {}}};
  const RunManifest before = m;
  EXPECT_FALSE(set_artifact_input_fetch_keys(m, "A", {"k"}));
  EXPECT_EQ(m, before);
  EXPECT_TRUE(set_artifact_input_fetch_keys(m, "a", {"k1", "k2"}));
  EXPECT_EQ(m.artifacts[0].input_fetch_keys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_TRUE(m.artifacts[1].input_fetch_keys.empty());
}

TEST(RunManifest, PublishesPublicationAndAttemptFilesAtomically) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_manifest_publish_" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would upset the file count below.
  fs::remove_all(dir);
  const std::string label = "hrrr_20240615_6z_f012_conus";

  RunManifest first = minimal();
  first.artifacts.push_back({"t2m", "t2m.png", ArtifactState::Blocked, "no data", {}, {}});
  auto paths = publish_final_run_manifest(first, dir, label);
  ASSERT_TRUE(paths.has_value()) << paths.error().message();
  EXPECT_EQ(paths->first, dir / "hrrr_20240615_6z_f012_conus_run_manifest.json");
  EXPECT_EQ(paths->second, dir / "hrrr_20240615_6z_f012_conus_run_manifest.00a1b2c3d4e5f607.json");
  EXPECT_EQ(first.state, RunState::Failed);
  // Publishing has just changed `first`, so the expected text must be made from it after the call,
  // not before.
  EXPECT_EQ(read_file(paths->first), *serialize_run_manifest(first));
  EXPECT_EQ(read_file(paths->second), read_file(paths->first));

  // A second attempt replaces the publication file; the first attempt's file stays.
  RunManifest second = minimal();
  // With the same label and a new attempt id, the publication name collides while the attempt name
  // does not.
  second.attempt_id = "ffffffffffffffff";
  auto again = publish_final_run_manifest(second, dir, label);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_file(again->first), *serialize_run_manifest(second));
  EXPECT_EQ(read_file(paths->second), *serialize_run_manifest(first));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_NE(e.path().filename().string().front(), '.') << "temporary left behind: " << e.path();
  }
  // One shared publication file and one file for each of the two attempts.
  EXPECT_EQ(files, 3u);

  // The publication write fails (its folder is a file): no attempt file is written.
  const fs::path blocker = dir / "blocker";
  // The unnamed stream is closed at the end of this statement, so the file exists before it is
  // used as a folder.
  std::ofstream(blocker) << "x";
  RunManifest third = minimal();
  third.attempt_id = "0000000000000003";
  // The publication path and the attempt folder are passed separately, which lets each of the two
  // writes be made to fail alone.
  auto failed = write_run_manifests(blocker / "p_run_manifest.json", dir, label, third);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ManifestWriteError::Kind::Write);
  // The expected message is built from the reported code, so the test does not depend on which OS
  // error a file in place of a folder produces.
  EXPECT_EQ(failed.error().message(), core::OsError::from_errno(failed.error().code().value()).message());
  EXPECT_NE(failed.error().message().find(" (os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / attempt_manifest_name(label, third.attempt_id)));

  // The attempt write fails (its folder is a file): the publication file stays written.
  const fs::path published = dir / "q_run_manifest.json";
  auto half = write_run_manifests(published, blocker, label, third);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().kind(), ManifestWriteError::Kind::Write);
  // An error from this call therefore does not mean that the publication file is unchanged.
  EXPECT_EQ(read_file(published), *serialize_run_manifest(third));
  fs::remove_all(dir);
}

TEST(RunManifest, CarriesBuildProvenanceAfterTheAttemptStart) {
  RunManifest m = minimal();
  m.model = "hrrr";
  // Missing values inside the provenance are left out, not written as null: the unset value
  // between 'abc' and the dirty flag, the empty sibling list and the last toolchain value have no
  // key in the expected text.
  m.build_provenance = BuildProvenance{
      {"velmor", "/src", "abc", std::nullopt, true}, {}, std::nullopt, {"release", "x86_64-linux", std::nullopt}};
  const auto expected = velmor::testing::python_dumps({R"({
  'schema_version': 4, 'run_kind': 'domain_hour', 'run_label': 'hrrr_20240615_6z_f012_conus',
  'output_root': '/out/conus', 'attempt_id': '00a1b2c3d4e5f607', 'attempt_started_unix_ms': 1718431200123,
  'build_provenance': {'velmor': {'name': 'velmor', 'path': '/src', 'git_sha': 'abc', 'dirty': True},
                       'toolchain': {'profile': 'release', 'target_triple': 'x86_64-linux'}},
  'model': 'hrrr', 'state': 'running', 'started_unix_ms': 1718431200123, 'finished_unix_ms': None,
  'detail': None, 'artifacts': []})"});
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(serialize_run_manifest(m).value(), expected[0]);

  RunManifest bad = m;
  // Paths inside the provenance must be valid UTF-8 too, and fail with the same message as the
  // manifest's own paths.
  bad.build_provenance->siblings.push_back({"sennet", std::string("/src/vendor/\xff"), {}, {}, {}});
  const auto r = serialize_run_manifest(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
}

TEST(RunManifest, FinalPublicationFillsProvenanceOnlyWhenAbsent) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_manifest_provenance_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  RunManifest without = minimal();
  ASSERT_TRUE(publish_final_run_manifest(without, dir, "a").has_value());
  // The record is filled into the caller's manifest as well as into the file.
  EXPECT_EQ(without.build_provenance, recorded_build_provenance());
  EXPECT_NE(read_file(dir / "a_run_manifest.json").find("\"build_provenance\": {"), std::string::npos);

  RunManifest with = minimal();
  // Set before publishing, this record must survive unchanged; a refill from the running build
  // would lose values such as "/elsewhere".
  const BuildProvenance earlier{{"velmor", "/elsewhere"}, {}, "0f", {"release", "x86_64-linux", "cc 1"}};
  with.build_provenance = earlier;
  ASSERT_TRUE(publish_final_run_manifest(with, dir, "b").has_value());
  EXPECT_EQ(with.build_provenance, earlier);
  fs::remove_all(dir);
}
