#pragma once
// Where the local AI-model archives keep their files: the archive root of each archive source,
// the folder and file names of a run (five layouts may sit side by side below one root), the
// file chosen for a request and its member check, and the listing of the latest archived run.
// Every call looks at the environment and the disk afresh; nothing is cached.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

// The parts of an inference file name such as aifs_long_20240301T060000Z_m03_lead00006.nc.
struct AifsFileName {
  core::CycleSpec cycle;
  std::uint16_t member = 0;
  std::uint16_t lead_hours = 0;
  bool operator==(const AifsFileName&) const = default;
};

// One archived run: its cycle and its smallest forecast hour.
struct ArchiveRunEntry {
  core::CycleSpec cycle;
  std::uint16_t first_forecast_hour = 0;
};

// VELMOR_AIFS_INFERENCE_ARCHIVE (then VELMOR_EARTH2_ARCHIVE) for aifs-inference,
// VELMOR_EARTH2_ARCHIVE for earth2-archive; a set but empty value counts.
std::expected<std::filesystem::path, IoError> earth2_archive_root(core::SourceId source);
// ROOT/SLUG/STAMP/leadFFF.nc.
std::filesystem::path run_folder_lead_path(const std::filesystem::path& root, const core::ModelRunRequest& request);
// "m7", "M07", "mem012", "member5" (also as the last part of a "/" path) give the number.
std::optional<std::uint16_t> parse_member_tag(std::string_view text);
// The one archive file chosen for the request; returned even when no file is there.
std::expected<std::filesystem::path, IoError> archive_path_candidates(const FetchRequest& request);
bool local_archive_file_exists(const FetchRequest& request);
// "file://" and the path, no bytes, the request's source; a missing file or a member the file
// cannot hold is an error.
std::expected<SourceFetch, IoError> resolve_local_archive_path(const FetchRequest& request);
std::expected<void, IoError> validate_member_request(const std::filesystem::path& path,
                                                     const core::EnsembleSelector& selector);
// Forecast hours of the lead files in the folder, ascending, without repeats.
std::vector<std::uint16_t> list_lead_hours(const std::filesystem::path& folder);
std::optional<AifsFileName> parse_aifs_file_name(std::string_view name);
// First forecast hour of the latest run below VELMOR_EARTH2_ARCHIVE for the date (or the day
// before), optionally of one cycle hour; none when no run is found.
std::expected<std::optional<std::uint16_t>, IoError> read_earth2_archive_listing(core::ModelId model,
                                                                                 std::string_view date,
                                                                                 std::optional<std::uint8_t> hour);

}  // namespace velmor::io
