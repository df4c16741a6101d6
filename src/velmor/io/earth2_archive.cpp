#include "velmor/io/earth2_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/try.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/models/urls.hpp"

namespace velmor::io {
namespace {

// Matches anywhere, inside longer words too: "lat" is found in "latitude". The needle is viewed as
// octets because the searcher needs the same value type on both sides.
bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
  const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
  return std::search(bytes.begin(), bytes.end(), std::boyer_moore_horspool_searcher(n, n + needle.size())) !=
         bytes.end();
}

bool is_local_archive(core::SourceId source) {
  return source == core::SourceId::AifsInference || source == core::SourceId::Earth2Archive;
}

// Anything but AifsInference maps to the Earth2 setting, which relies on archive_override having
// let only the two local sources through.
const char* archive_setting(core::SourceId source) {
  return source == core::SourceId::AifsInference ? "VELMOR_AIFS_INFERENCE_ARCHIVE" : "VELMOR_EARTH2_ARCHIVE";
}

std::expected<core::SourceId, IoError> archive_override(const FetchRequest& request) {
  std::string_view model = core::model_id_slug(request.request.model);
  if (!request.source_override) {
    return std::unexpected(IoError::earth2_archive(
        fmt::format("{} local AIFS NetCDF reads require --source aifs-inference or --source earth2-archive", model)));
  }
  if (!is_local_archive(*request.source_override)) {
    return std::unexpected(IoError::earth2_archive(fmt::format("{} is local-archive only; requested source {}", model,
                                                               core::source_id_slug(*request.source_override))));
  }
  return *request.source_override;
}

// A regular file itself, not a folder and not a symbolic link.
bool is_plain_file(const std::filesystem::path& path) {
  // With an error code the call does not throw; a missing or unreadable path gives a type other
  // than regular, and so false. symlink_status looks at the link itself, where status would follow
  // it.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::vector<std::filesystem::path> archive_candidates(core::SourceId source, const FetchRequest& request) {
  std::vector<std::filesystem::path> out;
  // The pseudo-URL names the run's file below the archive folder: "<scheme>://aifs/<relative>".
  auto url = models::build_model_urls(source, request.request);
  if (!url) return out;
  const std::string_view prefix = "://aifs/";
  std::size_t at = url->find(prefix);
  if (at == std::string::npos) return out;
  std::filesystem::path relative(url->substr(at + prefix.size()));
  const core::SourceId other =
      source == core::SourceId::AifsInference ? core::SourceId::Earth2Archive : core::SourceId::AifsInference;
  // The requested source comes first, so its folder wins when both hold the file.
  for (core::SourceId s : {source, other}) {
    std::optional<std::string> folder = core::env_text(archive_setting(s));
    if (!folder || folder->empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(*folder) / relative;
    // Two settings that name the same folder give one candidate.
    if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, IoError> select_local_archive_path(const FetchRequest& request) {
  core::SourceId source{};
  VELMOR_TRY_ASSIGN(source, archive_override(request));
  std::vector<std::filesystem::path> candidates = archive_candidates(source, request);
  if (candidates.empty()) {
    return std::unexpected(IoError::earth2_archive(
        fmt::format("no archive path candidates could be built for {} f{:03}",
                    core::model_id_slug(request.request.model), request.request.forecast_hour)));
  }
  for (const std::filesystem::path& c : candidates) {
    if (is_plain_file(c)) return c;
  }
  // No candidate is a plain file; the first is still returned, so that fetch_local_archive can
  // name the missing path in its error.
  return candidates.front();
}

std::expected<SourceFetch, IoError> fetch_local_archive(const FetchRequest& request) {
  core::SourceId source{};
  VELMOR_TRY_ASSIGN(source, archive_override(request));
  std::filesystem::path path;
  VELMOR_TRY_ASSIGN(path, select_local_archive_path(request));
  if (!is_plain_file(path)) {
    return std::unexpected(IoError::earth2_archive(fmt::format("archive file is missing: {}", path.string())));
  }
  // The source stays the requested one even when the file was found in the other source's folder.
  return SourceFetch{"file://" + path.string(), {}, source};
}

// A failed selection, such as a request without an override, counts as not available.
bool archive_file_available(const FetchRequest& request) {
  auto path = select_local_archive_path(request);
  return path && is_plain_file(*path);
}

bool sniff_earth2_netcdf(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> kHdf5 = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size tests must come first, since the comparisons read 8 or 4 octets without looking at
  // the length. The signature tests also spare other data the searches through the whole buffer.
  const bool hdf5 = bytes.size() >= kHdf5.size() && std::equal(kHdf5.begin(), kHdf5.end(), bytes.begin());
  const bool classic = bytes.size() >= 4 && std::memcmp(bytes.data(), "CDF", 3) == 0 &&
                       (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 5);
  if (!hdf5 && !classic) return false;
  return contains(bytes, "lat") && contains(bytes, "lon") &&
         (contains(bytes, "t2m") || contains(bytes, "t1000") || contains(bytes, "member"));
}

std::expected<SelectedFieldsResult, IoError> read_earth2_selected_fields(std::span<const std::uint8_t> bytes,
                                                                         std::optional<std::string_view> location,
                                                                         std::span<const core::FieldSelector> selectors,
                                                                         core::EnsembleSelector ensemble) {
  return std::unexpected(IoError::earth2_archive(
      fmt::format("reading fields from local NetCDF/HDF5 archives is not available in this build ({})",
                  location ? *location : std::string_view("bytes without a location"))));
}

}  // namespace velmor::io
