#pragma once
// GLM-L2-LCFA flash files of a local folder read into one flash set: position, optional
// energy and area, the time of each flash's first event and the file it came from. Nothing is
// downloaded or written; each call reads the folder anew, one file at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/products/lightning/error.hpp"

namespace velmor::products {

struct GlmFlash {
  double lat = 0.0;  // degrees, finite
  double lon = 0.0;  // degrees, finite, in (-180, 180]
  std::optional<double> energy_j;
  std::optional<double> area_m2;
  core::UtcDateTime time_utc;
  std::string source_file;  // the file's name; empty when it is not UTF-8
  bool operator==(const GlmFlash&) const = default;
};

struct GlmFlashSet {
  std::vector<GlmFlash> flashes;  // files in name order, flashes in index order
  std::uint64_t n_files = 0;      // files that gave at least one flash
  std::optional<core::UtcDateTime> first;
  std::optional<core::UtcDateTime> last;
};

// VELMOR_GLM_DIR, else KPZ_GLM_DIR (set counts, even empty), else the home folder
// (USERPROFILE, else HOME) / lightning-test / data / glm, else "glm".
std::filesystem::path default_glm_data_dir();

// Every ".nc" file of the folder (extension in any letter case), in byte order of the names.
// A file that vanishes between the listing and its open (another run pruned it) is skipped;
// any other failure ends the read.
std::expected<GlmFlashSet, LightningError> load_glm_flash_set(const std::filesystem::path& data_dir);
// The given files alone by the same rules, as a run that fetched them names them (other files
// of their folder are not read); `data_dir` is the folder the messages name.
std::expected<GlmFlashSet, LightningError> load_glm_flash_files(std::vector<std::filesystem::path> files,
                                                                const std::filesystem::path& data_dir);

// The variable's values decoded: raw integers read unsigned when "_Unsigned" says so (as
// netCDF4-python reads them, the fill value with them), NaN within 0.5 of "_FillValue", else
// raw * scale_factor + add_offset.
std::expected<std::vector<double>, LightningError> read_flash_variable(const netcdf::NetcdfHandle& handle,
                                                                       std::string_view name);
// At least `count` values: NaN for a variable the file lacks, padded with NaN when short.
std::expected<std::vector<double>, LightningError> read_optional_flash_variable(const netcdf::NetcdfHandle& handle,
                                                                                std::string_view name,
                                                                                std::size_t count);

// The whole second of the name's start piece (the first "_"-piece of 14 bytes or more that
// begins with "s": sYYYYDDDHHMMSS, tenths ignored), else `time_coverage_start` as RFC 3339.
std::optional<core::UtcDateTime> glm_file_start_time(const netcdf::NetcdfHandle& handle, std::string_view file_name);
std::optional<core::UtcDateTime> glm_name_start_time(std::string_view file_name);
// Date, "T", "t" or a blank, time with an optional fraction, then "Z", "z" or +HH:MM/-HH:MM;
// surrounding white space is not accepted here.
std::optional<core::UtcDateTime> parse_rfc3339_utc(std::string_view text);

// The time `offset_ns` nanoseconds after `start`, exact over the whole 64-bit range.
core::UtcDateTime add_nanoseconds(const core::UtcDateTime& start, std::int64_t offset_ns);
// Seconds to whole nanoseconds, halves away from zero, clamped to the 64-bit range; none for
// a value that is not finite.
std::optional<std::int64_t> seconds_to_nanoseconds(double seconds);

}  // namespace velmor::products
