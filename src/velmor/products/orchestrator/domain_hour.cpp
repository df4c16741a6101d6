/*
 * Runs one forecast hour for one domain from plan to published manifest. It lists the expected
 * artifacts, writes a "running" manifest, hands the work to up to three lanes (direct, derived,
 * windowed) and books their reports back onto the planned artifacts. The link between plan and
 * report is the artifact key, a lane prefix plus a slug, so both sides must build it alike.
 * Booking has to finish before the final manifest is published, because the run's state is derived
 * from the artifact states.
 */
#include "velmor/products/orchestrator/domain_hour.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "velmor/core/atomic.hpp"
#include "velmor/core/text.hpp"
#include "velmor/products/direct/render_recipe.hpp"
#include "velmor/products/provenance/build_provenance.hpp"
#include "velmor/products/windowed/manifest_records.hpp"

namespace velmor::products {

// Hyphens become underscores, so "hrrr-ak" appears as "hrrr_ak" in file names, run labels and run
// kinds. The manifest's model field keeps the hyphenated slug.
std::string model_name_part(core::ModelId model) {
  std::string out(core::model_id_slug(model));
  std::ranges::replace(out, '-', '_');
  return out;
}

std::string planned_artifact_file_name(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t hour_utc,
                                       std::uint16_t forecast_hour, std::string_view domain_slug,
                                       std::string_view name) {
  // The cycle hour is not padded but the forecast hour is: hour 6 and forecast hour 12 give
  // "6z_f012". Fetch keys pad both, so the two forms cannot be compared as text.
  return fmt::format("velmor_{}_{}_{}z_f{:03}_{}_{}.png", model_name_part(model), date_yyyymmdd, unsigned(hour_utc),
                     forecast_hour, domain_slug, name);
}

std::string domain_hour_run_label(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t hour_utc,
                                  std::uint16_t forecast_hour, std::string_view domain_slug) {
  // Has the same leading parts as an artifact's file name, with a fixed ending in place of the
  // product name. Both manifest file names are built from this label.
  return fmt::format("velmor_{}_{}_{}z_f{:03}_{}_non_ecape_hour", model_name_part(model), date_yyyymmdd,
                     unsigned(hour_utc), forecast_hour, domain_slug);
}

std::string domain_hour_run_kind(core::ModelId model) { return model_name_part(model) + "_non_ecape_hour"; }

// The slug becomes a folder name and a part of file names, so anything that is not a plain word is
// refused before a path is built from it.
RunResult<void> check_domain_slug(std::string_view slug) {
  if (!core::is_path_safe_slug(slug))
    return std::unexpected(RunError(fmt::format("domain slug '{}' is not a plain file-name word", slug)));
  return {};
}

std::optional<PlaceLabelPolicy> domain_place_label_policy(const RenderMapsRunRequest& request,
                                                          const DomainSpec& domain) {
  // Without a density the request's own policy is used as it stands. With one, that policy is not
  // consulted: the domain's policy is looked up and densified, and a domain that has none gets no
  // policy at all.
  if (!request.place_label_density) return request.place_label_policy;
  auto policy = place_label_policy_for_domain(domain.slug);
  if (!policy) return std::nullopt;
  return densified_place_label_policy(*policy, *request.place_label_density);
}

// The same context serves twice: plan_domain_artifacts takes the file names from it and the direct
// lane draws with it. Changing a field between those uses could make the manifest name files that
// the lane does not write.
DirectRenderContext direct_lane_request(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                        const DomainSpec& domain, const std::filesystem::path& folder) {
  DirectRenderContext c;
  c.model = request.model;
  c.date_yyyymmdd = plan.cycle.date_yyyymmdd;
  c.forecast_hour = request.forecast_hour;
  c.domain_slug = domain.slug;
  c.domain_bounds = domain.bounds;
  c.recipe_slugs = plan.direct_recipe_slugs;
  c.direct_product_overrides = request.direct_product_overrides;
  c.out_dir = folder.string();
  c.cache_root = request.cache_dir.string();
  c.use_cache = request.use_cache;
  c.width = request.output_width;
  c.height = request.output_height;
  c.png_compression = static_cast<std::uint8_t>(request.png_compression);
  c.ensemble = request.ensemble;
  c.place_label_policy = domain_place_label_policy(request, domain);
  // The lane needs a definite density, so a request without one gets MajorAndAux here, while the
  // policy above still sees that none was asked for.
  c.place_label_density = request.place_label_density.value_or(PlaceLabelDensity::MajorAndAux);
  return c;
}

// Gathers the fields and passes them to DerivedBatchRequest::make, which may refuse them. The
// error text is handed back unchanged for the caller to record in the manifest.
std::expected<DerivedBatchRequest, std::string> derived_lane_request(const RenderMapsRunRequest& request,
                                                                     const NonEcapeHourPlan& plan,
                                                                     const DomainSpec& domain,
                                                                     const std::filesystem::path& folder) {
  DerivedBatchFields f;
  f.model = request.model;
  f.date_yyyymmdd = plan.cycle.date_yyyymmdd;
  f.cycle_hour = plan.cycle.hour_utc;
  f.source = plan.source;
  f.source_mode = request.source_mode;
  f.forecast_hour = request.forecast_hour;
  f.domain_slug = domain.slug;
  f.domain_bounds = domain.bounds;
  f.recipe_slugs = plan.derived_recipe_slugs;
  f.surface_product_override = request.surface_product_override;
  f.pressure_product_override = request.pressure_product_override;
  f.out_dir = folder;
  f.cache_root = request.cache_dir;
  f.use_cache = request.use_cache;
  f.ensemble = request.ensemble;
  f.width = request.output_width;
  f.height = request.output_height;
  f.place_label_policy = domain_place_label_policy(request, domain);
  f.place_label_density = request.place_label_density.value_or(PlaceLabelDensity::MajorAndAux);
  f.png_compression = request.png_compression;
  f.allow_large_heavy_domain = request.allow_large_heavy_domain;
  return DerivedBatchRequest::make(std::move(f));
}

// Nothing here can fail, so unlike the derived request this one is returned directly. The date,
// cycle hour and source come from the plan, the forecast hour and sizes from the request.
WindowedLaneRequest windowed_lane_request(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                          const DomainSpec& domain, const std::filesystem::path& folder) {
  WindowedLaneRequest w;
  w.model = request.model;
  w.date_yyyymmdd = plan.cycle.date_yyyymmdd;
  w.cycle_utc = plan.cycle.hour_utc;
  w.forecast_hour = request.forecast_hour;
  w.source = plan.source;
  w.domain_slug = domain.slug;
  w.bounds = domain.bounds;
  w.out_dir = folder;
  w.cache_dir = request.cache_dir;
  w.use_cache = request.use_cache;
  w.products = plan.windowed_products;
  w.width = request.output_width;
  w.height = request.output_height;
  w.png_compression = request.png_compression;
  w.place_label_policy = domain_place_label_policy(request, domain);
  w.place_label_density = request.place_label_density.value_or(PlaceLabelDensity::MajorAndAux);
  return w;
}

// Lists what the run is expected to produce, in the order direct, derived, windowed. Each record
// starts as Planned, the default of ArtifactRecord, with no detail or identity. One direct path
// that cannot be formed fails the whole plan.
RunResult<std::vector<ArtifactRecord>> plan_domain_artifacts(const NonEcapeHourPlan& plan,
                                                             const DirectRenderContext& direct_request,
                                                             std::uint16_t forecast_hour,
                                                             std::string_view domain_slug) {
  std::vector<ArtifactRecord> artifacts;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string key, std::filesystem::path name) {
    // A slug planned twice yields one artifact, so the lookups by key that follow are unambiguous.
    // The set takes its own copy of the key, which leaves the original free to be moved below.
    if (!seen.insert(key).second) return;
    ArtifactRecord a;
    a.artifact_key = std::move(key);
    a.relative_path = std::move(name);
    artifacts.push_back(std::move(a));
  };
  const auto planned = [&](std::string_view name) {
    return planned_artifact_file_name(plan.model, plan.cycle.date_yyyymmdd, plan.cycle.hour_utc, forecast_hour,
                                      domain_slug, name);
  };
  for (const std::string& slug : plan.direct_recipe_slugs) {
    auto path = direct_output_path(direct_request, plan.cycle.hour_utc, slug);
    if (!path) return std::unexpected(RunError(std::move(path.error().message)));
    // Only the file name is kept, since relative_path is read against the manifest's output root,
    // which is this same folder.
    add("direct:" + slug, path->filename());
  }
  for (const std::string& slug : plan.derived_recipe_slugs) add("derived:" + slug, planned(slug));
  for (WindowedProduct p : plan.windowed_products) {
    const std::string slug = windowed_product_slug(p);
    add("windowed:" + slug, planned(slug));
  }
  return artifacts;
}

namespace {

// The pointer refers into manifest.artifacts and holds only while that vector is neither resized
// nor reordered. Booking changes records in place and adds none.
ArtifactRecord* find_artifact(RunManifest& manifest, std::string_view key) {
  for (ArtifactRecord& a : manifest.artifacts)
    if (a.artifact_key == key) return &a;
  return nullptr;
}

// Sets state and detail of the artifact with `key`; nothing when no artifact has it.
ArtifactRecord* settle(RunManifest& manifest, std::string_view key, ArtifactState state, std::string detail) {
  ArtifactRecord* a = find_artifact(manifest, key);
  if (a == nullptr) return nullptr;
  a->state = state;
  a->detail = std::move(detail);
  return a;
}

// The distinct texts in order of first appearance, joined with ",".
std::string join_distinct(const std::vector<std::string>& texts) {
  // The views point into texts, which outlives them here. The linear search keeps the order of
  // first appearance: sfc, nat, sfc becomes "sfc,nat".
  std::vector<std::string_view> seen;
  for (const std::string& t : texts)
    if (std::ranges::find(seen, t) == seen.end()) seen.push_back(t);
  return fmt::format("{}", fmt::join(seen, ","));
}

// Rendered recipes are booked first and blockers second, so a slug found in both lists ends as
// Blocked.
void book_direct(const DirectLaneReport& report, RunManifest& manifest) {
  for (const RenderedDirectRecipe& r : report.rendered) {
    const std::string key = "direct:" + r.recipe_slug;
    ArtifactRecord* a = settle(manifest, key, ArtifactState::Complete,
                               fmt::format("source_route={} planned_family={} fetched_family={} resolved_source={} "
                                           "resolved_url={}",
                                           source_route_slug(r.source_route), r.grib_product, r.fetched_grib_product,
                                           core::source_id_slug(r.resolved_source), r.resolved_url));
    // A recipe that was never planned has no artifact, so it gets no identity or fetch keys and
    // the loop moves on.
    if (a == nullptr) continue;
    a->content_identity = ContentIdentity{r.content_identity.bytes_len, r.content_identity.sha256};
    set_artifact_input_fetch_keys(manifest, key, r.input_fetch_keys);
  }
  for (const DirectRecipeBlocker& b : report.blockers)
    settle(manifest, "direct:" + b.recipe_slug, ArtifactState::Blocked, b.reason);
}

void book_derived(const DerivedLaneReport& report, RunManifest& manifest) {
  const std::string_view mode = source_mode_slug(report.source_mode);
  const DerivedSharedTiming& t = report.shared_timing;
  for (const RenderedRecipe& r : report.recipes) {
    std::string detail;
    // With fetch_decode present the detail describes the surface and pressure fetches shared by
    // the recipes. Without it there is no such pair to name, and the two native timings are
    // written instead.
    if (t.fetch_decode) {
      const BundleFetchSummary& s = t.fetch_decode->surface_fetch;
      const BundleFetchSummary& p = t.fetch_decode->pressure_fetch;
      detail = fmt::format(
          "source_mode={} source_route={} shared_surface planned_family={} fetched_family={} resolved_source={}; "
          "shared_pressure planned_family={} fetched_family={} resolved_source={}",
          mode, source_route_slug(r.source_route), s.planned_product, s.fetched_product,
          core::source_id_slug(s.resolved_source), p.planned_product, p.fetched_product,
          core::source_id_slug(p.resolved_source));
    } else {
      detail =
          fmt::format("source_mode={} source_route={} native_thermo_only native_extract_ms={} native_compare_ms={}",
                      mode, source_route_slug(r.source_route), core::u128_to_string(t.native_extract_ms),
                      core::u128_to_string(t.native_compare_ms));
    }
    const std::string key = "derived:" + r.recipe_slug;
    ArtifactRecord* a = settle(manifest, key, ArtifactState::Complete, std::move(detail));
    if (a == nullptr) continue;
    // The length and digest are those the lane reported; the file is not opened here, and
    // book_windowed alone looks at the disk.
    a->content_identity = ContentIdentity{r.byte_count, r.sha256};
    set_artifact_input_fetch_keys(manifest, key, r.input_fetch_keys);
  }
  for (const RecipeBlocker& b : report.blockers)
    settle(manifest, "derived:" + b.recipe_slug, ArtifactState::Blocked,
           fmt::format("source_mode={} source_route={} {}", mode, source_route_slug(b.route), b.reason));
}

// Joins each rendered product with the fetches whose forecast hours it used, and checks that its
// file is on disk with the reported length before calling it complete.
void book_windowed(const WindowedLaneReport& report, RunManifest& manifest) {
  for (const WindowedRenderRecord& p : report.outputs) {
    const std::string key = "windowed:" + windowed_product_slug(p.kind);
    // Unplanned products are dropped before the file is looked at. This also guarantees that
    // settle finds the artifact further down, so its result can be used without a null test.
    if (find_artifact(manifest, key) == nullptr) continue;
    std::vector<const WindowedFetchRecord*> matches;
    // Keeps only the fetches whose hour the product lists. With p.hours of 1 and 2, a record for
    // hour 3 leaves no trace in the detail.
    for (const WindowedFetchRecord& r : windowed_product_fetch_list(report.summary, p.kind))
      if (std::ranges::find(p.hours, r.forecast_hour) != p.hours.end()) matches.push_back(&r);
    const bool uh = windowed_product_family(p.kind) == WindowedInputFamily::Uh25;
    // With no matching fetch the planned family falls back to a fixed name, "nat" for the Uh25
    // family and "sfc" for the others, so the detail still has a value there.
    const std::string planned = matches.empty() ? std::string(uh ? "nat" : "sfc") : matches.front()->planned_family;
    std::vector<std::string> fetched, sources, hours;
    for (const WindowedFetchRecord* m : matches) {
      fetched.push_back(m->resolved_family);
      sources.emplace_back(core::source_id_slug(m->resolved_source));
      hours.push_back(std::to_string(m->forecast_hour));
    }
    // The identity is the lane's own, taken of the bytes it wrote; a map that is not there (or
    // not as long as written) has none to record and is not complete.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(p.output_path, ec);
    // The order of the tests matters: size means nothing when ec is set, so that case comes first.
    // An empty text means the file passed. If 900 bytes are found where the lane reported 1000,
    // the text gives both numbers.
    std::string why = ec                    ? ec.message()
                      : p.sha256.empty()    ? std::string("the lane recorded no digest of it")
                      : size != p.bytes_len ? fmt::format("it holds {} bytes, the lane wrote {}", size, p.bytes_len)
                                            : std::string();
    if (!why.empty()) {
      settle(manifest, key, ArtifactState::Failed,
             fmt::format("windowed output could not be read: {}: {}", p.output_path.string(), why));
      // Skips the identity and the fetch keys, so a failed map carries only its state and the
      // reason.
      continue;
    }
    ArtifactRecord* a =
        settle(manifest, key, ArtifactState::Complete,
               fmt::format("planned_family={} fetched_families={} resolved_sources={} contributing_fetch_hours=[{}]",
                           planned, join_distinct(fetched), join_distinct(sources), fmt::join(hours, ",")));
    a->content_identity = ContentIdentity{p.bytes_len, p.sha256};
    // An empty list is not stored, so whatever keys the artifact already had are left in place.
    if (auto keys = windowed_artifact_fetch_keys(report, p); !keys.empty())
      set_artifact_input_fetch_keys(manifest, key, std::move(keys));
  }
  for (const WindowedProductFailure& b : report.failures)
    settle(manifest, "windowed:" + windowed_product_slug(b.product), ArtifactState::Blocked, b.message);
}

}  // namespace

// Copies counts and paths into the result, then rebuilds the manifest's fetch list and settles its
// artifacts. The reports are only read, so the caller can still move them into the result
// afterwards.
void book_lane_reports(const LaneReports& reports, RunManifest& manifest, DomainHourResult& result) {
  // Counts the lanes that delivered a report, even an empty one: direct and windowed without
  // derived give 2.
  result.runner_count = std::uint64_t(reports.direct.has_value()) + std::uint64_t(reports.derived.has_value()) +
                        std::uint64_t(reports.windowed.has_value());
  result.output_paths.clear();
  if (reports.direct) {
    result.direct_rendered_count = reports.direct->rendered.size();
    for (const auto& r : reports.direct->rendered) result.output_paths.push_back(r.output_path);
  }
  if (reports.derived) {
    result.derived_rendered_count = reports.derived->recipes.size();
    for (const auto& r : reports.derived->recipes) result.output_paths.push_back(r.output_path);
  }
  if (reports.windowed) {
    result.windowed_rendered_count = reports.windowed->outputs.size();
    result.windowed_blocker_count = reports.windowed->failures.size();
    for (const auto& p : reports.windowed->outputs) result.output_paths.push_back(p.output_path);
  }
  result.output_count = result.output_paths.size();

  // The first lane to report a fetch key decides its record; std::map orders keys by bytes.
  std::map<std::string, InputFetchRecord> fetches;
  // emplace leaves an existing entry alone, so for a shared key the direct record wins over the
  // derived one, and that over the windowed one.
  if (reports.direct)
    for (const DirectFamilyLoad& f : reports.direct->families) fetches.emplace(f.input_fetch.fetch_key, f.input_fetch);
  if (reports.derived)
    for (const InputFetchRecord& r : reports.derived->input_fetches) fetches.emplace(r.fetch_key, r);
  if (reports.windowed)
    for (InputFetchRecord& r : windowed_input_fetch_records(*reports.windowed))
      fetches.emplace(r.fetch_key, std::move(r));
  manifest.input_fetches.clear();
  // The records can be moved out because the map is not read again; its own copies of the keys
  // stay intact.
  for (auto& [key, record] : fetches) manifest.input_fetches.push_back(std::move(record));

  if (reports.direct) book_direct(*reports.direct, manifest);
  if (reports.derived) book_derived(*reports.derived, manifest);
  if (reports.windowed) book_windowed(*reports.windowed, manifest);

  // What no lane mentioned would otherwise keep the finished run "running" for ever.
  for (ArtifactRecord& a : manifest.artifacts) {
    // Has to follow all three bookings, or artifacts that a later lane would settle would be
    // marked as failed. A single one left here turns the whole run to Failed when it is finalised.
    if (a.state == ArtifactState::Planned) {
      a.state = ArtifactState::Failed;
      a.detail = "not reported by its lane";
    }
  }
}

// Errors before the first manifest write leave no manifest from this attempt. Once the running
// manifest is on disk, a lane failure is recorded in it before the error is returned. Artifacts
// that are blocked or failed are not errors here: the call succeeds and the manifest tells of
// them.
RunResult<DomainHourResult> run_non_ecape_domain_hour(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                                      const DomainSpec& domain, const DomainHourLanes& lanes) {
  const auto started = std::chrono::steady_clock::now();
  // Must come before the folder path is formed, since the slug is used there as a path component.
  if (auto ok = check_domain_slug(domain.slug); !ok) return std::unexpected(std::move(ok.error()));
  const std::filesystem::path folder = request.out_dir / domain.slug;
  std::error_code ec;
  // An existing folder is no error, so a repeated run writes into the same place.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(
        RunError(fmt::format("cannot create {}: {}", folder.string(), ec.message()), RunError::Kind::Io));

  const std::string label = domain_hour_run_label(request.model, plan.cycle.date_yyyymmdd, plan.cycle.hour_utc,
                                                  request.forecast_hour, domain.slug);
  const std::filesystem::path publication = folder / publication_manifest_name(label);
  const DirectRenderContext direct_request = direct_lane_request(request, plan, domain, folder);
  auto artifacts = plan_domain_artifacts(plan, direct_request, request.forecast_hour, domain.slug);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));

  RunManifest manifest;
  manifest.run_kind = domain_hour_run_kind(request.model);
  manifest.run_label = label;
  manifest.output_root = folder;
  // One clock reading serves both start fields, so they are equal in the file.
  const unsigned __int128 now_ms = core::unix_millis_now();
  manifest.attempt_id = core::new_attempt_id();
  manifest.attempt_started_unix_ms = now_ms;
  manifest.started_unix_ms = now_ms;
  // Set now so that the running manifest already shows the build; the final publication finds it
  // present and keeps it.
  manifest.build_provenance = recorded_build_provenance();
  manifest.model = std::string(core::model_id_slug(request.model));
  manifest.date_yyyymmdd = plan.cycle.date_yyyymmdd;
  manifest.cycle_utc = plan.cycle.hour_utc;
  manifest.forecast_hour = request.forecast_hour;
  manifest.source = std::string(core::source_id_slug(plan.source));
  manifest.domain_slug = domain.slug;
  manifest.state = RunState::Running;
  manifest.artifacts = std::move(*artifacts);
  // Written before any lane starts, so a process that dies midway leaves a "running" manifest
  // listing the planned outputs. Only the publication file is written at this point; the attempt
  // file follows at the end.
  auto running = write_run_manifest_file(publication, manifest);
  // Released before the write's result is examined, so the hold is let go on the error path too.
  if (lanes.flush_hold) lanes.flush_hold->release();
  if (!running) return std::unexpected(RunError(running.error().message(), RunError::Kind::Io));

  // The lanes.
  const ResolvedRun run{plan.cycle, plan.source, plan.model};
  std::optional<DerivedBatchRequest> derived_request;
  // The error is kept instead of returned at once, because a running manifest is already on disk
  // and has to be replaced by a failed one further down.
  std::optional<std::string> derived_request_error;
  if (!plan.derived_recipe_slugs.empty()) {
    auto made = derived_lane_request(request, plan, domain, folder);
    if (made)
      derived_request = std::move(*made);
    else
      derived_request_error = std::move(made.error());
  }
  const WindowedLaneRequest windowed_request = windowed_lane_request(request, plan, domain, folder);

  RunResult<LaneReports> outcome = LaneReports{};
  if (derived_request_error) {
    // A refused derived request fails the whole hour: neither the direct nor the windowed lane is
    // started.
    outcome = std::unexpected(RunError(*derived_request_error));
  } else {
    // An empty optional marks a lane with nothing planned. It gives no job, unlike a lane that
    // runs and reports no output.
    std::optional<LaneJob<DirectLaneReport>> direct;
    std::optional<LaneJob<DerivedLaneReport>> derived;
    std::optional<LaneJob<WindowedLaneReport>> windowed;
    // The job holds addresses of the plan and the context, and the lambdas below capture it by
    // reference. These locals must therefore stay in scope until run_lane_jobs has returned.
    const DirectLaneJob direct_job{&plan, &direct_request, plan.hour_bundles, lanes.draw_pool, lanes.draw_submitter};
    if (!plan.direct_recipe_slugs.empty()) {
      // A function supplied in lanes takes the place of the built-in lane; when it is empty,
      // direct_lane_job does the work.
      direct = LaneJob<DirectLaneReport>{
          "direct", [&] { return lanes.direct ? lanes.direct(direct_job) : direct_lane_job(direct_job); }};
    }
    // Declared outside the if block because the lambda made inside it refers to this object after
    // that block has ended.
    std::optional<DerivedLaneJob> derived_job;
    if (derived_request) {
      derived_job = DerivedLaneJob{run,
                                   &*derived_request,
                                   plan.derived_recipes,
                                   plan.derived_failure,
                                   plan.derived_bundles,
                                   plan.shared_derived};
      derived = LaneJob<DerivedLaneReport>{"derived", [&] { return derived_lane_job(*derived_job, lanes.derived); }};
    }
    // Built even when no windowed product is planned, so that it outlives the lambda that captures
    // it; it goes unused in that case.
    const WindowedLaneJob windowed_job{run, &plan, &windowed_request};
    if (!plan.windowed_products.empty()) {
      windowed = LaneJob<WindowedLaneReport>{
          "windowed", [&] { return lanes.windowed ? lanes.windowed(windowed_job) : windowed_lane_job(windowed_job); }};
    }
    outcome = run_lane_jobs(std::move(direct), std::move(derived), std::move(windowed),
                            lanes_run_concurrently(request, plan), lanes.start_thread);
  }

  if (!outcome) {
    // The state is set by hand because finalize_run_manifest would see only Planned artifacts and
    // leave the run as Running. The artifacts themselves keep their Planned state.
    manifest.state = RunState::Failed;
    manifest.detail = outcome.error().message();
    manifest.finished_unix_ms = core::unix_millis_now();
    (void)write_run_manifests(publication, folder, label, manifest);
    // The result of the manifest write above is dropped on purpose, so that the caller receives
    // the lane's error and not a later one about the file.
    return std::unexpected(std::move(outcome.error()));
  }

  DomainHourResult result;
  result.domain = domain;
  // Needs the reports whole, so it comes before they are moved into the result, and before
  // publishing, which derives the final state from what is booked here.
  book_lane_reports(*outcome, manifest, result);
  auto paths = publish_final_run_manifest(manifest, folder, label);
  // The maps may already be drawn at this point, yet a manifest that cannot be written still makes
  // the call fail with an Io error.
  if (!paths) return std::unexpected(RunError(paths.error().message(), RunError::Kind::Io));
  result.publication_manifest_path = std::move(paths->first);
  result.attempt_manifest_path = std::move(paths->second);
  result.direct = std::move(outcome->direct);
  result.derived = std::move(outcome->derived);
  result.windowed = std::move(outcome->windowed);
  // Taken last, so the time covers folder creation, the lanes and all the manifest writes.
  result.total_ms = core::elapsed_ms(started);
  return result;
}

}  // namespace velmor::products
