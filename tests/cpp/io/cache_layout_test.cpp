/*
 * Fixes the folder and file names under which fetched data is cached. Text from a request is
 * reduced to plain path components, which request_cache_dir and request_cache_folder join in a set
 * order, and fetch_cache_paths adds the two file names. Products that share one entry for all
 * hours take a common folder in place of the hour. Raw fetches use a separate tree keyed by source
 * and URL. A changed name would make entries already on disk unreachable, so the expected paths
 * are written out in full.
 */
#include "velmor/io/cache_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::io {
namespace {

namespace fs = std::filesystem;

TEST(CacheLayout, PathComponents) {
  // Letters are lowered, each run of other characters becomes one underscore, and underscores at
  // the ends are dropped. If nothing is left the name is default, so dot-dot cannot become a
  // component. Bytes outside ASCII count as other characters, so a three-byte character still
  // gives one underscore. The last input is split in two because the hex escape would otherwise
  // take in the digit 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hrrr-ak", "hrrr_ak"},
      {"pgrb2.0p25", "pgrb2_0p25"},
      {"TMP:2 m above ground", "tmp_2_m_above_ground"},
      {"__a__b__", "a_b"},
      {"../..", "default"},
      {"", "default"},
      {"ensprod/pgrb212/mean_3hrly", "ensprod_pgrb212_mean_3hrly"},
      {"temp\xc3\xa9rature\xe2\x82\xac"
       "2",
       "temp_rature_2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cache_path_component(in), out) << in;
}

TEST(CacheLayout, PatternsAndEnsembleLabels) {
  // No patterns means the full file, while patterns that reduce to nothing give default, so the
  // two do not share a folder.
  EXPECT_EQ(patterns_component({}), "full");
  EXPECT_EQ(patterns_component({"::", "--"}), "default");
  EXPECT_EQ(patterns_component({"TMP:2 m above ground", "UGRD:10 m above ground"}),
            "tmp_2_m_above_ground_ugrd_10_m_above_ground");
  const std::vector<std::string> many(17, "TMP:500 mb");
  // Seventeen names of 10 characters and 16 underscores make 186, which is cut to 120. The suffix
  // with the pattern count comes after the cut, for 128 in all.
  const std::string long_one = patterns_component(many);
  EXPECT_EQ(long_one.size(), 120u + std::string("__17vars").size());
  EXPECT_EQ(long_one.substr(0, 20), "tmp_500_mb_tmp_500_m");
  EXPECT_TRUE(long_one.ends_with("__17vars"));
  // The cut is at 120 bytes of the sanitised join: 120 stay whole, 121 are cut.
  EXPECT_EQ(patterns_component({std::string(60, 'a'), std::string(59, 'b')}),
            std::string(60, 'a') + "_" + std::string(59, 'b'));
  // 60 + 1 + 60 = 121, so the last b goes and the suffix is added.
  EXPECT_EQ(patterns_component({std::string(60, 'a'), std::string(60, 'b')}),
            std::string(60, 'a') + "_" + std::string(59, 'b') + "__2vars");

  EXPECT_EQ(ensemble_folder_label(core::EnsembleSelector::deterministic()), "deterministic");
  // Numbers are padded to at least three digits but not cut, so 1234 stays whole. Forecast hours
  // follow the same rule.
  EXPECT_EQ(ensemble_folder_label(core::EnsembleSelector::member(3)), "member003");
  EXPECT_EQ(ensemble_folder_label(core::EnsembleSelector::member(1234)), "member1234");
  EXPECT_EQ(ensemble_folder_label(core::EnsembleSelector::statistic(core::EnsembleStatistic::P90)), "p90");
  EXPECT_EQ(forecast_hour_component(6), "f006");
  EXPECT_EQ(forecast_hour_component(1000), "f1000");
}

TEST(CacheLayout, RequestFolders) {
  FetchRequest r;
  r.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  r.variable_patterns = {"TMP:2 m above ground", "UGRD:10 m above ground"};
  // The order is model, date, cycle, hour, product, source and patterns, with auto standing for a
  // source that was not chosen.
  EXPECT_EQ(*request_cache_dir("/c", r), fs::path("/c/hrrr/20240501/12z/f006/sfc/auto/"
                                                  "tmp_2_m_above_ground_ugrd_10_m_above_ground"));
  r.source_override = core::SourceId::Nomads;
  // An ensemble selection adds a folder between source and patterns. Without one there is no such
  // level, as the path above shows.
  r.earth2_ensemble = core::EnsembleSelector::member(3);
  EXPECT_EQ(*request_cache_dir("/c", r), fs::path("/c/hrrr/20240501/12z/f006/sfc/nomads/member003/"
                                                  "tmp_2_m_above_ground_ugrd_10_m_above_ground"));
  FetchRequest e;
  e.request = {core::ModelId::RrfsA, {"20240501", 0}, 120, ""};
  e.source_override = core::SourceId::Earth2Archive;
  // The given folder name replaces f120. The empty product becomes default and the empty pattern
  // list becomes full.
  EXPECT_EQ(*request_cache_folder("/c", e, "all_forecast_hours"),
            fs::path("/c/rrfs_a/20240501/00z/all_forecast_hours/default/earth2_archive/full"));
  // The date is the one component used as given: one that is not a folder name is refused.
  for (const std::string& date : std::vector<std::string>{"..", ".", "", "2024/05/01", std::string("2024\0", 5)}) {
    // The last date is built with its length so that the zero byte stays in the string. Unlike the
    // other components the date is refused, not rewritten, so a bad one cannot end up in another
    // date's folder.
    e.request.cycle.date_yyyymmdd = date;
    auto folder = request_cache_dir("/c", e);
    ASSERT_FALSE(folder.has_value()) << date;
    EXPECT_EQ(folder.error().kind(), IoError::Kind::Cache);
  }
  // A good date is put back first, so the refusal below can only come from the folder name.
  e.request.cycle.date_yyyymmdd = "20240501";
  EXPECT_FALSE(request_cache_folder("/c", e, "../x").has_value());
}

}  // namespace
}  // namespace velmor::io

namespace velmor::io {
namespace {

FetchRequest sref_request(std::uint16_t forecast_hour) {
  FetchRequest r;
  r.request = {core::ModelId::Sref, {"20240501", 9}, forecast_hour, "ensprod/pgrb212/mean_3hrly"};
  return r;
}

TEST(CacheLayout, FetchEntryPaths) {
  FetchRequest r;
  r.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  r.variable_patterns = {"TMP:2 m above ground", "UGRD:10 m above ground"};
  const fs::path folder("/c/hrrr/20240501/12z/f006/sfc/auto/tmp_2_m_above_ground_ugrd_10_m_above_ground");
  EXPECT_EQ(*fetch_cache_paths("/c", r), (FetchCachePaths{folder / "fetch.grib2", folder / "fetch_meta.json"}));

  // Every hour of an all-hours product shares one entry; request_cache_dir keeps the hour.
  const fs::path all("/c/sref/20240501/09z/all_forecast_hours/ensprod_pgrb212_mean_3hrly/auto/full");
  EXPECT_TRUE(is_all_hours_request(sref_request(3)));
  EXPECT_EQ(fetch_cache_paths("/c", sref_request(3))->bytes_path, all / "fetch.grib2");
  // Hours 3 and 27 must give equal paths, or the same file would be stored once for each hour.
  EXPECT_EQ(fetch_cache_paths("/c", sref_request(27)), fetch_cache_paths("/c", sref_request(3)));
  EXPECT_EQ(*request_cache_dir("/c", sref_request(3)),
            fs::path("/c/sref/20240501/09z/f003/ensprod_pgrb212_mean_3hrly/auto/full"));
  // Not all-hours: an ensemble selection, another model, another product.
  FetchRequest member = sref_request(3);
  // Choosing a member turns sharing off, so the path goes back to f003 and gains the member
  // folder.
  member.earth2_ensemble = core::EnsembleSelector::member(12);
  EXPECT_FALSE(is_all_hours_request(member));
  EXPECT_EQ(fetch_cache_paths("/c", member)->bytes_path,
            fs::path("/c/sref/20240501/09z/f003/ensprod_pgrb212_mean_3hrly/auto/member012/full/fetch.grib2"));
  FetchRequest other = sref_request(3);
  other.request.model = core::ModelId::Gefs;
  EXPECT_FALSE(is_all_hours_request(other));
  // The product must match exactly: one name is longer, one lacks the front and one lacks the end.
  for (const char* product : {"ensprod/pgrb212/mean_3hrlyx", "pgrb212/mean_3hrly", "ensprod/pgrb212/mean"}) {
    // Starting from a fresh request undoes the model change above, which would make the check fail
    // for the wrong reason.
    other = sref_request(3);
    other.request.product = product;
    EXPECT_FALSE(is_all_hours_request(other)) << product;
  }
  // A date that is no folder name is refused here too.
  r.request.cycle.date_yyyymmdd = "..";
  EXPECT_FALSE(fetch_cache_paths("/c", r).has_value());
}

TEST(CacheLayout, RawEntryPathsFollowSourceAndUrlOnly) {
  // The digest prefix of the URL, as Python's hashlib gives it.
  const std::string url = "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20240501/conus/hrrr.t12z.wrfsfcf06.grib2";
  // The folder is the first 16 hex digits of the URL's digest. The call takes no request, so hour,
  // product and patterns play no part, and it returns the paths directly with no error to check.
  const FetchCachePaths raw = raw_fetch_cache_paths("/c", core::SourceId::Aws, url);
  EXPECT_EQ(raw.bytes_path, fs::path("/c/_raw_fetch/aws/2384135f7885c2e9/fetch.grib2"));
  EXPECT_EQ(raw.metadata_path, fs::path("/c/_raw_fetch/aws/2384135f7885c2e9/fetch_meta.json"));
  // Taking the parent twice removes the file name and the digest, which leaves the source's
  // folder.
  EXPECT_EQ(raw_fetch_cache_paths("/c", core::SourceId::AifsInference, url).bytes_path.parent_path().parent_path(),
            fs::path("/c/_raw_fetch/aifs_inference"));
  // One more character in the URL must give a different entry.
  EXPECT_NE(raw_fetch_cache_paths("/c", core::SourceId::Aws, url + "x"), raw);
}

}  // namespace
}  // namespace velmor::io
