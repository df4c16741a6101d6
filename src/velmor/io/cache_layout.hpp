#pragma once
// Where a request's entries live under the cache root: one folder per request, built from
// sanitised components, shared by the fetch cache and the decoded-field cache.
//
//   root / model / date / HHz / forecast hour / product / source / [ensemble] / patterns
//   root / "_raw_fetch" / source / first 16 hex digits of the URL's SHA-256   (whole files by URL)
//
// A fetch-cache entry is the folder's "fetch.grib2" and "fetch_meta.json".
//
// Every component but the date is reduced to a-z, 0-9 and "_"; the date is used as given, and
// one that is not a plain folder name (empty, ".", "..", or holding a separator) is refused, so
// that no request reaches outside the root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/io/earth2_archive/labels.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

inline constexpr std::string_view kFetchBytesName = "fetch.grib2";
inline constexpr std::string_view kFetchMetadataName = "fetch_meta.json";

// The two files of one fetch-cache entry, side by side in one folder.
struct FetchCachePaths {
  std::filesystem::path bytes_path;
  std::filesystem::path metadata_path;
  bool operator==(const FetchCachePaths&) const = default;
};

// ASCII digits kept, ASCII letters lower-cased, every run of anything else one "_", leading and
// trailing "_" removed; "default" when nothing is left. "TMP:2 m above ground" gives
// "tmp_2_m_above_ground".
std::string cache_path_component(std::string_view text);

// "f" and the forecast hour, at least three digits: "f006", "f120", "f1000".
std::string forecast_hour_component(std::uint16_t forecast_hour);

// "full" without patterns; else the patterns joined by "__" and sanitised as one text, cut to
// 120 bytes followed by "__{count}vars" when longer.
std::string patterns_component(const std::vector<std::string>& patterns);

// The request folder with the given forecast-hour component; Cache when the date or that
// component is not a plain folder name.
std::expected<std::filesystem::path, IoError> request_cache_folder(const std::filesystem::path& root,
                                                                   const FetchRequest& request,
                                                                   std::string_view forecast_hour);

// SREF's 3-hourly ensemble products ("ensprod/pgrb212/…_3hrly") hold every forecast hour in
// one file: without an ensemble selection, requests for any of their hours share one entry.
bool is_all_hours_request(const FetchRequest& request);

// The entry of the request, in the folder whose forecast-hour component is
// "all_forecast_hours" for an all-hours request and the "f" form otherwise.
std::expected<FetchCachePaths, IoError> fetch_cache_paths(const std::filesystem::path& root,
                                                          const FetchRequest& request);

// The entry of a whole file fetched from one source and URL, whatever the request.
FetchCachePaths raw_fetch_cache_paths(const std::filesystem::path& root, core::SourceId source, std::string_view url);

// The request folder with the forecast hour always in its "f" form.
std::expected<std::filesystem::path, IoError> request_cache_dir(const std::filesystem::path& root,
                                                                const FetchRequest& request);

}  // namespace velmor::io
