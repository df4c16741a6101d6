#pragma once

// The durable record of one attempt at one domain-hour: planned outputs and what
// became of them, the GRIB fetches they came from, and how the attempt ended.
// Written as indented JSON in field order, next to the outputs, as a publication
// file that each attempt replaces and an attempt file that stays.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/provenance/build_provenance.hpp"

namespace velmor::products {

inline constexpr std::uint32_t kRunManifestSchemaVersion = 4;

enum class RunState : std::uint8_t { Planned, Running, Complete, Partial, Failed };
enum class ArtifactState : std::uint8_t { Planned, Running, Complete, Failed, Blocked, CacheHit };

std::string_view run_state_text(RunState state);
std::string_view artifact_state_text(ArtifactState state);

struct ContentIdentity {
  std::uint64_t bytes_len = 0;
  std::string sha256;
  bool operator==(const ContentIdentity&) const = default;
};

struct ArtifactRecord {
  std::string artifact_key;
  std::filesystem::path relative_path;
  ArtifactState state = ArtifactState::Planned;
  std::optional<std::string> detail;                // null when absent
  std::optional<ContentIdentity> content_identity;  // left out when absent
  std::vector<std::string> input_fetch_keys;        // left out when empty
  bool operator==(const ArtifactRecord&) const = default;
};

struct RunManifest {
  std::uint32_t schema_version = kRunManifestSchemaVersion;
  std::string run_kind;
  std::string run_label;
  std::filesystem::path output_root;
  std::string attempt_id;
  unsigned __int128 attempt_started_unix_ms = 0;
  std::optional<BuildProvenance> build_provenance;  // left out when absent
  // Slugs ("hrrr-ak", "aws"); each is left out when absent.
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;
  std::optional<std::uint16_t> forecast_hour;
  std::optional<std::string> source;
  std::optional<std::string> domain_slug;
  RunState state = RunState::Running;
  unsigned __int128 started_unix_ms = 0;
  std::optional<unsigned __int128> finished_unix_ms;  // null when absent
  std::optional<std::string> detail;                  // null when absent
  std::vector<InputFetchRecord> input_fetches;        // left out when empty
  std::vector<ArtifactRecord> artifacts;              // "[]" when empty
  bool operator==(const RunManifest&) const = default;
};

// Why a manifest file was not written: a path that is not UTF-8 (nothing written), or the
// error of the atomic write, unchanged.
class ManifestWriteError {
 public:
  enum class Kind : std::uint8_t { PathNotUtf8, Write };
  static ManifestWriteError path_not_utf8() { return ManifestWriteError(Kind::PathNotUtf8, {}); }
  static ManifestWriteError write(std::error_code cause) { return ManifestWriteError(Kind::Write, cause); }
  Kind kind() const { return kind_; }
  // The write error's code; empty for PathNotUtf8.
  const std::error_code& code() const { return code_; }
  // "path contains invalid UTF-8 characters", or the write error as "{system text} (os error N)".
  std::string message() const;

 private:
  ManifestWriteError(Kind kind, std::error_code code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::error_code code_;
};

template <class T>
using ManifestResult = std::expected<T, ManifestWriteError>;

// The indented JSON text, keys in field order, no newline after the last brace.
ManifestResult<std::string> serialize_run_manifest(const RunManifest& manifest);

// Serialises and writes atomically to `path`.
ManifestResult<void> write_run_manifest_file(const std::filesystem::path& path, const RunManifest& manifest);

// The attempt file's name: "<label>_run_manifest.<attempt id>.json".
std::string attempt_manifest_name(std::string_view label, std::string_view attempt_id);
// The publication file's name: "<label>_run_manifest.json".
std::string publication_manifest_name(std::string_view label);

// Writes the publication file, then (only when that succeeded) the attempt file in
// `output_dir`; gives (publication path, attempt path).
ManifestResult<std::pair<std::filesystem::path, std::filesystem::path>> write_run_manifests(
    const std::filesystem::path& publication_path, const std::filesystem::path& output_dir, std::string_view label,
    const RunManifest& manifest);

// The end-of-attempt publication: fills in this build's provenance when the manifest has none,
// finalises the state and writes both files in `output_dir`.
ManifestResult<std::pair<std::filesystem::path, std::filesystem::path>> publish_final_run_manifest(
    RunManifest& manifest, const std::filesystem::path& output_dir, std::string_view label);

// Derives state, detail and finish time from the artifacts: any failed -> "failed" naming
// them; else any blocked -> "partial" counting them, or "failed" counting them when no
// artifact is complete or a cache hit; else any still planned or running -> unchanged; else
// "complete" with no detail.
void finalize_run_manifest(RunManifest& manifest);

// Replaces the fetch keys of the first artifact with `artifact_key`; false when none has it.
bool set_artifact_input_fetch_keys(RunManifest& manifest, std::string_view artifact_key,
                                   std::vector<std::string> fetch_keys);

}  // namespace velmor::products
