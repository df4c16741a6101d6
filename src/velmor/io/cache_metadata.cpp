/*
 * Turns fetch records into JSON text and back, and digests requests. Encoding first refuses text
 * that is not UTF-8, then writes the members by hand. Decoding uses static field tables and tries
 * the current form, the older payload in a version wrapper, and the bare older payload, in that
 * order; an older record is then completed to the current type. A new member therefore goes into
 * both the table and the writing code. One helper writes the request members for both file and
 * digest, which keeps the two in step.
 */
#include "velmor/io/cache_metadata.hpp"

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
#include "velmor/core/ids_json.hpp"
#include "velmor/core/json_record.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::io {
namespace {

using core::json_field;
using core::JsonRecord;
using Current = CachedFetchMetadata;

// The older payload: no ensemble selection, family or digest.
struct LegacyCachedFetchMetadata {
  core::ModelRunRequest request;
  std::optional<core::SourceId> source_override;
  std::vector<std::string> variable_patterns;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  std::uint64_t bytes_len = 0;
};
using Legacy = LegacyCachedFetchMetadata;

// Built once, on the first call. The names must match the keys that encode_fetch_metadata and
// write_request_members write, or a written file would not read back as it was.
const JsonRecord<Current>& current_record() {
  static const JsonRecord<Current> rec(
      "CachedFetchMetadata",
      {
          json_field("request", &Current::request, &core::read_model_run_request),
          json_field("source_override", &Current::source_override, &core::read_source_id),
          json_field("variable_patterns", &Current::variable_patterns),
          json_field("earth2_ensemble", &Current::earth2_ensemble, &core::deserialize_ensemble_selector),
          json_field("resolved_source", &Current::resolved_source, &core::read_source_id),
          json_field("resolved_url", &Current::resolved_url),
          json_field("resolved_family", &Current::resolved_family),
          json_field("bytes_len", &Current::bytes_len),
          json_field("bytes_sha256", &Current::bytes_sha256),
      });
  return rec;
}

const JsonRecord<Legacy>& legacy_record() {
  static const JsonRecord<Legacy> rec(
      "LegacyCachedFetchMetadata", {
                                       json_field("request", &Legacy::request, &core::read_model_run_request),
                                       json_field("source_override", &Legacy::source_override, &core::read_source_id),
                                       json_field("variable_patterns", &Legacy::variable_patterns),
                                       json_field("resolved_source", &Legacy::resolved_source, &core::read_source_id),
                                       json_field("resolved_url", &Legacy::resolved_url),
                                       json_field("bytes_len", &Legacy::bytes_len),
                                   });
  return rec;
}

// One static exists per Payload type, built from the argument of the first call; later calls
// ignore theirs, so a Payload type must go with one table only. The payload table is complete
// before this one is built, and so outlives it.
template <class Payload>
const JsonRecord<VersionedJsonPayload<Payload>>& versioned_record(const JsonRecord<Payload>& payload) {
  using V = VersionedJsonPayload<Payload>;
  static const JsonRecord<V> rec("VersionedJsonPayload", {
                                                             json_field("schema_version", &V::schema_version),
                                                             json_field("payload", &V::payload, payload),
                                                         });
  return rec;
}

// The first text of the record that the file could not carry as it is.
const char* non_utf8_field(const Current& m) {
  // The checks run in the file's order. The result is a string literal, so the pointer stays
  // valid; null means that these texts all passed.
  if (!core::utf8_valid(m.request.cycle.date_yyyymmdd)) return "request.cycle.date_yyyymmdd";
  if (!core::utf8_valid(m.request.product)) return "request.product";
  for (const std::string& pattern : m.variable_patterns) {
    if (!core::utf8_valid(pattern)) return "variable_patterns";
  }
  if (!core::utf8_valid(m.resolved_url)) return "resolved_url";
  if (!core::utf8_valid(m.resolved_family)) return "resolved_family";
  if (!core::utf8_valid(m.bytes_sha256)) return "bytes_sha256";
  return nullptr;
}

// The initialiser is positional: the URL and the family are both strings, so swapping them would
// still compile. The length stays as recorded while the digest is taken from `bytes`, so only the
// length can disagree with the bytes handed in.
Current completed(Legacy&& legacy, std::span<const std::uint8_t> bytes, std::string_view family) {
  return Current{std::move(legacy.request),
                 legacy.source_override,
                 std::move(legacy.variable_patterns),
                 std::nullopt,
                 legacy.resolved_source,
                 std::move(legacy.resolved_url),
                 std::string(family),
                 legacy.bytes_len,
                 core::sha256_hex(bytes)};
}

// The members that say which fetch an entry answers, in the file's order; no ensemble
// selection leaves its member out.
void write_request_members(core::JsonWriter& w, const core::ModelRunRequest& request,
                           const std::optional<core::SourceId>& source_override,
                           const std::vector<std::string>& variable_patterns,
                           const std::optional<core::EnsembleSelector>& earth2_ensemble) {
  w.key("request");
  core::write_json(w, request);
  w.key("source_override");
  // A missing override is written as an explicit null. The nulls and the member order are part of
  // what fetch_request_sha256 hashes, so changing them changes the digests of unchanged requests.
  if (source_override) {
    core::write_json(w, *source_override);
  } else {
    w.null();
  }
  w.member("variable_patterns", variable_patterns);
  if (earth2_ensemble) {
    w.key("earth2_ensemble");
    core::serialize_ensemble_selector(w, *earth2_ensemble);
  }
}

}  // namespace

core::JsonResult<std::string> encode_fetch_metadata(const VersionedJsonPayload<CachedFetchMetadata>& record) {
  const Current& m = record.payload;
  if (const char* field = non_utf8_field(m)) {
    return std::unexpected(core::JsonError::custom(fmt::format("{} is not valid UTF-8", field)));
  }
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  // The version comes from the record, not from the constant; with a value other than 2 the
  // decoder would not take the text as current.
  w.member("schema_version", record.schema_version);
  w.key("payload").begin_object();
  write_request_members(w, m.request, m.source_override, m.variable_patterns, m.earth2_ensemble);
  w.key("resolved_source");
  core::write_json(w, m.resolved_source);
  w.member("resolved_url", m.resolved_url);
  w.member("resolved_family", m.resolved_family);
  w.member("bytes_len", m.bytes_len);
  w.member("bytes_sha256", m.bytes_sha256);
  w.end_object();
  w.end_object();
  return w.take();
}

core::JsonResult<CachedFetchMetadata> decode_fetch_metadata(std::string_view text, std::span<const std::uint8_t> bytes,
                                                            std::string_view legacy_family) {
  auto current = versioned_record(current_record()).parse(text);
  // The version is tested as well as the parse, because text of another version can still have a
  // payload that fits the current table.
  if (current && current->schema_version == kFetchMetadataSchemaVersion) return std::move(current->payload);
  // Version 2 gets this far only when the text did not fit the current table.
  if (auto wrapped = versioned_record(legacy_record()).parse(text)) {
    return completed(std::move(wrapped->payload), bytes, legacy_family);
  }
  if (auto bare = legacy_record().parse(text)) return completed(std::move(*bare), bytes, legacy_family);
  // When all attempts fail, the current form's error is the one reported. If that form did parse,
  // only its version was wrong, for example 3, and the message below gives that number.
  if (!current) return std::unexpected(std::move(current.error()));
  return std::unexpected(core::JsonError::custom(
      fmt::format("fetch metadata schema version {} is neither current nor older", current->schema_version)));
}

// The writer keeps its default style here, not the encoder's Pretty, so the hashed text differs
// from the file's in layout.
std::string fetch_request_sha256(const FetchRequest& request) {
  core::JsonWriter w;
  w.begin_object();
  write_request_members(w, request.request, request.source_override, request.variable_patterns,
                        request.earth2_ensemble);
  w.end_object();
  return core::sha256_hex(w.take());
}

}  // namespace velmor::io
