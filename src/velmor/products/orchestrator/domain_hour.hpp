#pragma once
// One domain of a map request for the plan's model hour: its folder, the planned maps as
// artifacts of a run manifest written "running" before any lane starts, the lanes, the
// booking of what they reported, and the final manifest (a publication file each attempt
// replaces and an attempt file that stays). Several domain workers run it at once over the
// same request and plan; each call writes only inside its own domain folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/products/manifest/run_manifest.hpp"
#include "velmor/products/orchestrator/lanes.hpp"
#include "velmor/products/orchestrator/run_request.hpp"

namespace velmor::products {

struct DomainHourResult {
  DomainSpec domain;
  std::filesystem::path publication_manifest_path;
  std::optional<std::filesystem::path> attempt_manifest_path;
  std::uint64_t runner_count = 0;
  std::uint64_t direct_rendered_count = 0;
  std::uint64_t derived_rendered_count = 0;
  std::uint64_t windowed_rendered_count = 0;
  std::uint64_t windowed_blocker_count = 0;
  std::uint64_t output_count = 0;
  // Direct, then derived, then windowed outputs, each in its lane's order.
  std::vector<std::filesystem::path> output_paths;
  std::optional<DirectLaneReport> direct;
  std::optional<DerivedLaneReport> derived;
  std::optional<WindowedLaneReport> windowed;
  core::DurationMs total_ms = 0;
};

// "velmor_{model}_{date}_{hour}z_f{FFF}_{domain}_non_ecape_hour".
std::string domain_hour_run_label(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t hour_utc,
                                  std::uint16_t forecast_hour, std::string_view domain_slug);
// "{model}_non_ecape_hour".
std::string domain_hour_run_kind(core::ModelId model);

// None, or "domain slug '{}' is not a plain file-name word": the slug becomes a folder and part
// of every file name.
RunResult<void> check_domain_slug(std::string_view slug);

// The place labels of one domain's maps (see RenderMapsRunRequest::place_label_density).
std::optional<PlaceLabelPolicy> domain_place_label_policy(const RenderMapsRunRequest& request,
                                                          const DomainSpec& domain);

// The lane requests of one domain, filled from the run request, the plan and the domain
// folder.
DirectRenderContext direct_lane_request(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                        const DomainSpec& domain, const std::filesystem::path& folder);
std::expected<DerivedBatchRequest, std::string> derived_lane_request(const RenderMapsRunRequest& request,
                                                                     const NonEcapeHourPlan& plan,
                                                                     const DomainSpec& domain,
                                                                     const std::filesystem::path& folder);
WindowedLaneRequest windowed_lane_request(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                          const DomainSpec& domain, const std::filesystem::path& folder);

// The planned artifacts: direct, derived, then windowed, first occurrence of a key kept. A
// direct map is named by the direct lane's own file-name builder, so its path is the file the
// lane writes; an unusable direct name is the error.
RunResult<std::vector<ArtifactRecord>> plan_domain_artifacts(const NonEcapeHourPlan& plan,
                                                             const DirectRenderContext& direct_request,
                                                             std::uint16_t forecast_hour, std::string_view domain_slug);

// Books the lanes' reports: the summary counts and outputs of `result`, the manifest's input
// fetches and every artifact's state, detail, content identity and fetch keys. An artifact no
// lane reported ends "failed" ("not reported by its lane"); so does a windowed map whose file
// cannot be read.
void book_lane_reports(const LaneReports& reports, RunManifest& manifest, DomainHourResult& result);

// The domain-hour. Lane and setup errors come back as values; the lanes run by `lanes` (the
// direct and windowed lanes of this library where `lanes.direct` or `lanes.windowed` is empty).
RunResult<DomainHourResult> run_non_ecape_domain_hour(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                                      const DomainSpec& domain, const DomainHourLanes& lanes = {});

}  // namespace velmor::products
