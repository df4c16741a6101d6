#pragma once
// Which data sources carry each model, and the ordered places to fetch one model run from.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/models/error.hpp"

namespace velmor::models {

// One row of a model's source list.
struct SourceEntry {
  std::optional<std::uint32_t> max_age_hours;  // set only on the operational-server rows
  std::string_view notes;
  bool idx_available = false;  // the source publishes an .idx inventory beside every file
  core::SourceId source = core::SourceId::Aws;
  std::uint8_t priority = 0;  // 1 is preferred
};

// One resolved place to fetch a run from.
struct SourceCandidate {
  core::SourceId source = core::SourceId::Aws;
  std::string grib_url;                // a pseudo-URL naming an archive entry for the two local sources
  std::optional<std::string> idx_url;  // grib_url + ".idx" where the source has inventories
  bool operator==(const SourceCandidate&) const = default;
};

// The model's source rows in rising priority.
std::span<const SourceEntry> model_source_entries(core::ModelId model);

// Candidates in priority order, one per source that carries the model. When none can be made,
// the error of the preferred source that failed, or UnsupportedProduct with the request's
// product text as given.
std::expected<std::vector<SourceCandidate>, ModelsError> resolve_source_urls(const core::ModelRunRequest& request);

}  // namespace velmor::models
