#pragma once

// The run-manifest record of one fetch of GRIB bytes: what the plan asked
// for, where the bytes came from and what they were.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::products {

// The content text of a fetch whose bytes live in a file that was not read.
inline constexpr std::string_view kPathBackedNotHashed = "path_backed_not_hashed";

struct InputFetchRecord {
  std::string fetch_key;
  std::string planned_family;
  // Ascending, unique, never the planned family itself.
  std::vector<std::string> planned_family_aliases;
  core::ModelRunRequest request;
  std::optional<core::SourceId> source_override;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  std::string resolved_family;  // the request's product
  std::uint64_t bytes_len = 0;
  std::string bytes_sha256;
  bool operator==(const InputFetchRecord&) const = default;
};

// "{model slug}:{date}:{hour:02}z:f{forecast hour:03}:{planned family}->{product}",
// e.g. "hrrr:20240615:06z:f012:sfc->sfc".
std::string input_fetch_key(const core::ModelRunRequest& request, std::string_view planned_family);

// Bytes held in memory are hashed (or given the digest the load checked them against);
// otherwise the file they came from is only measured ("path_backed_not_hashed"), and a missing
// file counts as empty.
InputFetchRecord build_input_fetch_record(std::string planned_family, std::vector<std::string> planned_aliases,
                                          const io::FetchRequest& planned, const io::FetchedBytes& fetched);

}  // namespace velmor::products
