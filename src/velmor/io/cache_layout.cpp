/*
 * Maps a request, or a source and URL, to the folder and file names of its cache entry. Free text
 * is sanitised into single folder levels, while the date and the forecast-hour component are
 * checked instead, since they enter the path unchanged. The fetch entry and the per-hour request
 * folder share one folder builder and differ just in the forecast-hour component passed to it.
 * Nothing here touches the disk, so equal inputs give equal paths.
 */
#include "velmor/io/cache_layout.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmor/core/atomic.hpp"

namespace velmor::io {
namespace {

constexpr std::size_t kPatternsComponentLimit = 120;
constexpr std::size_t kRawUrlDigits = 16;

// One folder level, and nothing that could climb out of or past it.
bool plain_folder_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

}  // namespace

std::string cache_path_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A separator is remembered here and written once the next kept character arrives. That folds
  // runs into one "_" and drops leading and trailing ones: "-TMP: 2-" becomes "tmp_2".
  bool gap = false;
  // Bytes of multi-byte characters are all outside ASCII, and a run of them folds into one
  // "_" like a single character would.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    } else {
      gap = true;
    }
  }
  return out.empty() ? "default" : out;
}

std::string forecast_hour_component(std::uint16_t forecast_hour) { return fmt::format("f{:03}", forecast_hour); }

std::string patterns_component(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "full";
  // Sanitising after the join folds the "__" as well, so "TMP" and "RH" give "tmp_rh". The order
  // of the patterns matters to the name.
  std::string component = cache_path_component(fmt::format("{}", fmt::join(patterns, "__")));
  if (component.size() <= kPatternsComponentLimit) return component;
  // The text is pure ASCII by now, so the cut cannot split a character. Three long patterns give
  // 120 bytes plus "__3vars", 127 in all.
  return fmt::format("{}__{}vars", std::string_view(component).substr(0, kPatternsComponentLimit), patterns.size());
}

std::expected<std::filesystem::path, IoError> request_cache_folder(const std::filesystem::path& root,
                                                                   const FetchRequest& request,
                                                                   std::string_view forecast_hour) {
  const core::ModelRunRequest& run = request.request;
  // These two parts skip sanitising, so a separator or ".." in either would change the depth or
  // direction of the path.
  for (const std::string_view part : {std::string_view(run.cycle.date_yyyymmdd), forecast_hour}) {
    if (!plain_folder_name(part)) {
      return std::unexpected(IoError::cache(fmt::format("'{}' is not a plain folder name for the cache", part)));
    }
  }
  // A request without a source override gets the level "auto", apart from those pinned to a
  // source. For cycle hour 6 and forecast hour 12 the middle of the path reads "<date>/06z/f012".
  std::filesystem::path folder =
      root / cache_path_component(core::model_id_slug(run.model)) / run.cycle.date_yyyymmdd /
      fmt::format("{:02}z", run.cycle.hour_utc) / std::string(forecast_hour) / cache_path_component(run.product) /
      cache_path_component(request.source_override ? core::source_id_slug(*request.source_override)
                                                   : std::string_view("auto"));
  // This level exists only with an ensemble selection; without one the patterns folder sits
  // directly below the source.
  if (request.earth2_ensemble) folder /= cache_path_component(ensemble_folder_label(*request.earth2_ensemble));
  folder /= patterns_component(request.variable_patterns);
  return folder;
}

bool is_all_hours_request(const FetchRequest& request) {
  const core::ModelRunRequest& run = request.request;
  return run.model == core::ModelId::Sref && run.product.starts_with("ensprod/pgrb212/") &&
         run.product.ends_with("_3hrly") && !request.earth2_ensemble;
}

std::expected<FetchCachePaths, IoError> fetch_cache_paths(const std::filesystem::path& root,
                                                          const FetchRequest& request) {
  auto folder = is_all_hours_request(request) ? request_cache_folder(root, request, "all_forecast_hours")
                                              : request_cache_dir(root, request);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return FetchCachePaths{*folder / kFetchBytesName, *folder / kFetchMetadataName};
}

FetchCachePaths raw_fetch_cache_paths(const std::filesystem::path& root, core::SourceId source, std::string_view url) {
  // Sanitised components never start with "_", so no model folder can take the name "_raw_fetch".
  // Hashing the URL gives a short name of fixed length whatever characters it holds.
  const std::filesystem::path folder = root / "_raw_fetch" / cache_path_component(core::source_id_slug(source)) /
                                       core::sha256_hex(url).substr(0, kRawUrlDigits);
  return {folder / kFetchBytesName, folder / kFetchMetadataName};
}

// Unlike fetch_cache_paths, this keeps hours apart even for an all-hours request, whose fetch
// entry lies under "all_forecast_hours" instead.
std::expected<std::filesystem::path, IoError> request_cache_dir(const std::filesystem::path& root,
                                                                const FetchRequest& request) {
  return request_cache_folder(root, request, forecast_hour_component(request.request.forecast_hour));
}

}  // namespace velmor::io
