/*
 * Turns a run manifest into JSON, writes it to disk and derives the run's final state from its
 * artifacts. Publishing runs in a fixed order: provenance is filled in, finalize_run_manifest
 * settles the state, then the same manifest is serialised for the publication file and again for
 * the attempt file. A path that is not UTF-8 stops serialisation, and that error travels up
 * through the result types to the caller.
 */
#include "velmor/products/manifest/run_manifest.hpp"

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
#include "velmor/core/ids_json.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/storage.hpp"

namespace velmor::products {

namespace {

using core::JsonWriter;

// Indexed by the numeric value of RunState, so the texts must stay in the order of the
// enumerators. A new state needs its text at the same position.
constexpr std::string_view kRunStates[] = {"planned", "running", "complete", "partial", "failed"};
// Same rule for ArtifactState: CacheHit is the sixth enumerator, value 5, and reads "cache_hit".
constexpr std::string_view kArtifactStates[] = {"planned", "running", "complete", "failed", "blocked", "cache_hit"};

// Optional members that are left out when absent.
template <class T>
void member_if(JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  if (value) w.member(key, *value);
}

// On false the key has already been written without a usable value, so the caller must give up the
// whole document instead of carrying on with the writer.
bool write_path(JsonWriter& w, std::string_view key, const std::filesystem::path& path) {
  w.key(key);
  return w.path(path.native()).has_value();
}

void write_input_fetch(JsonWriter& w, const InputFetchRecord& f) {
  w.begin_object();
  w.member("fetch_key", f.fetch_key);
  w.member("planned_family", f.planned_family);
  if (!f.planned_family_aliases.empty()) w.member("planned_family_aliases", f.planned_family_aliases);
  w.key("request");
  core::write_json(w, f.request);
  // Unlike the aliases above, this key is present in each record, with null standing for no
  // override.
  w.key("source_override");
  if (f.source_override)
    core::write_json(w, *f.source_override);
  else
    w.null();
  w.key("resolved_source");
  core::write_json(w, f.resolved_source);
  w.member("resolved_url", f.resolved_url);
  w.member("resolved_family", f.resolved_family);
  w.member("bytes_len", f.bytes_len);
  w.member("bytes_sha256", f.bytes_sha256);
  w.end_object();
}

bool write_artifact(JsonWriter& w, const ArtifactRecord& a) {
  w.begin_object();
  w.member("artifact_key", a.artifact_key);
  if (!write_path(w, "relative_path", a.relative_path)) return false;
  w.member("state", artifact_state_text(a.state));
  w.member("detail", a.detail);
  if (a.content_identity) {
    w.key("content_identity").begin_object();
    w.member("bytes_len", a.content_identity->bytes_len);
    w.member("sha256", a.content_identity->sha256);
    w.end_object();
  }
  if (!a.input_fetch_keys.empty()) w.member("input_fetch_keys", a.input_fetch_keys);
  w.end_object();
  return true;
}

}  // namespace

std::string_view run_state_text(RunState state) { return kRunStates[static_cast<std::size_t>(state)]; }

std::string_view artifact_state_text(ArtifactState state) { return kArtifactStates[static_cast<std::size_t>(state)]; }

std::string ManifestWriteError::message() const {
  if (kind_ == Kind::PathNotUtf8) return core::JsonError::path_not_utf8().text();
  // Only these two categories carry errno-style numbers that OsError can describe. Codes of other
  // categories use their own text.
  if (code_.category() == std::system_category() || code_.category() == std::generic_category())
    return core::OsError::from_errno(code_.value()).message();
  return code_.message();
}

// Members are written in the order of the calls, so moving a line changes the layout of the file.
// An early return drops the partly built text with the writer.
ManifestResult<std::string> serialize_run_manifest(const RunManifest& m) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("schema_version", m.schema_version);
  w.member("run_kind", m.run_kind);
  w.member("run_label", m.run_label);
  if (!write_path(w, "output_root", m.output_root)) return std::unexpected(ManifestWriteError::path_not_utf8());
  w.member("attempt_id", m.attempt_id);
  w.member("attempt_started_unix_ms", m.attempt_started_unix_ms);
  if (m.build_provenance) {
    w.key("build_provenance");
    if (!serialize_build_provenance(w, *m.build_provenance))
      return std::unexpected(ManifestWriteError::path_not_utf8());
  }
  member_if(w, "model", m.model);
  member_if(w, "date_yyyymmdd", m.date_yyyymmdd);
  member_if(w, "cycle_utc", m.cycle_utc);
  member_if(w, "forecast_hour", m.forecast_hour);
  member_if(w, "source", m.source);
  member_if(w, "domain_slug", m.domain_slug);
  w.member("state", run_state_text(m.state));
  w.member("started_unix_ms", m.started_unix_ms);
  w.member("finished_unix_ms", m.finished_unix_ms);
  w.member("detail", m.detail);
  if (!m.input_fetches.empty()) {
    w.key("input_fetches").begin_array();
    for (const auto& f : m.input_fetches) write_input_fetch(w, f);
    w.end_array();
  }
  w.key("artifacts").begin_array();
  for (const auto& a : m.artifacts) {
    if (!write_artifact(w, a)) return std::unexpected(ManifestWriteError::path_not_utf8());
  }
  w.end_array();
  w.end_object();
  return w.take();
}

ManifestResult<void> write_run_manifest_file(const std::filesystem::path& path, const RunManifest& manifest) {
  auto text = serialize_run_manifest(manifest);
  // The text is complete before the file is touched, so a bad path leaves an earlier manifest at
  // this place as it was.
  if (!text) return std::unexpected(text.error());
  if (auto written = core::write_file_atomic(path, *text); !written)
    return std::unexpected(ManifestWriteError::write(written.error()));
  return {};
}

std::string attempt_manifest_name(std::string_view label, std::string_view attempt_id) {
  return fmt::format("{}_run_manifest.{}.json", label, attempt_id);
}

std::string publication_manifest_name(std::string_view label) { return fmt::format("{}_run_manifest.json", label); }

ManifestResult<std::pair<std::filesystem::path, std::filesystem::path>> write_run_manifests(
    const std::filesystem::path& publication_path, const std::filesystem::path& output_dir, std::string_view label,
    const RunManifest& manifest) {
  if (auto r = write_run_manifest_file(publication_path, manifest); !r) return std::unexpected(r.error());
  auto attempt_path = output_dir / attempt_manifest_name(label, manifest.attempt_id);
  // If this second write fails, the publication file has already been replaced and stays so,
  // although the caller gets an error.
  if (auto r = write_run_manifest_file(attempt_path, manifest); !r) return std::unexpected(r.error());
  return std::pair{publication_path, std::move(attempt_path)};
}

ManifestResult<std::pair<std::filesystem::path, std::filesystem::path>> publish_final_run_manifest(
    RunManifest& manifest, const std::filesystem::path& output_dir, std::string_view label) {
  // Provenance recorded at the start of the attempt is kept; only a manifest without it gets this
  // build's.
  if (!manifest.build_provenance) manifest.build_provenance = recorded_build_provenance();
  finalize_run_manifest(manifest);
  return write_run_manifests(output_dir / publication_manifest_name(label), output_dir, label, manifest);
}

// One pass over the artifacts collects the facts, and the chain below ranks them: failed before
// blocked before unfinished. With one failed, two blocked and three complete artifacts the run is
// Failed, and the detail names only the failed one.
void finalize_run_manifest(RunManifest& manifest) {
  std::string failed;
  bool any_failed = false;
  std::size_t blocked = 0;
  bool unfinished = false;
  bool any_drawn = false;
  for (const auto& a : manifest.artifacts) {
    switch (a.state) {
      case ArtifactState::Failed:
        // any_failed doubles as the separator flag, so keys a and b give "a, b" with no leading
        // comma.
        if (any_failed) failed += ", ";
        failed += a.artifact_key;
        any_failed = true;
        break;
      case ArtifactState::Blocked:
        ++blocked;
        break;
      case ArtifactState::Planned:
      case ArtifactState::Running:
        unfinished = true;
        break;
      case ArtifactState::Complete:
      case ArtifactState::CacheHit:
        any_drawn = true;
        break;
    }
  }
  if (any_failed) {
    manifest.state = RunState::Failed;
    manifest.detail = "failed artifact(s): " + failed;
  } else if (blocked > 0) {
    // A run that drew none of its artifacts has failed, however its artifacts were blocked.
    manifest.state = any_drawn ? RunState::Partial : RunState::Failed;
    manifest.detail = fmt::format("{} artifact(s) blocked", blocked);
  } else if (unfinished) {
    // Leaves before the finish time is set, so a run with open artifacts does not look ended.
    return;
  } else {
    manifest.state = RunState::Complete;
    // Clears any text left from an earlier state, so that a complete run is written with a null
    // detail.
    manifest.detail.reset();
  }
  manifest.finished_unix_ms = core::unix_millis_now();
}

bool set_artifact_input_fetch_keys(RunManifest& manifest, std::string_view artifact_key,
                                   std::vector<std::string> fetch_keys) {
  for (auto& a : manifest.artifacts) {
    // Stops at the first match, which is enough while keys are unique, as plan_domain_artifacts
    // makes them.
    if (a.artifact_key == artifact_key) {
      a.input_fetch_keys = std::move(fetch_keys);
      return true;
    }
  }
  return false;
}

}  // namespace velmor::products
