/*
 * Turns a map request into a checked run, carries that run out and shapes its JSON report.
 * build_render_maps_run fills defaults and stops at the first refusal; the RenderMapsRun it
 * returns is then read but not changed by the later steps. run_render_maps wraps the work in a
 * warning collector and a flush scope, and run_render_maps_lanes picks the route from which
 * product lists are non-empty. On the heavy routes a PinnedRun carries the date, cycle and source
 * reported by the first runner to finish into each later domain, so the maps of one request show
 * the same model run. Failures travel as std::expected and end the request at once.
 */
#include "velmor/python/render_maps.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "velmor/core/flush_behind.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/earth2_archive/location.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/products/derived/request_runner.hpp"
#include "velmor/products/orchestrator/non_ecape.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/render_maps_report.hpp"
#include "velmor/python/reports.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"
#include "velmor/render/map/canvas_limit.hpp"

namespace velmor::python {

using core::JsonValue;
using products::DerivedBatchReport;

namespace {

// Refusal text for non-empty composites or grid_overlays. It names recipes a caller can ask for
// instead, so keep those names in step with the direct recipes on offer.
constexpr const char* kCustomLayersRefusal =
    "custom JSON composites/grid_overlays are not implemented in velmor v0.5.0; use built-in direct recipes with "
    "fill/contour/isopleth layers such as 500mb_height_winds, mslp_10m_winds, cloud_cover_levels, and "
    "precipitation_type";

// refuse is for something wrong in the request, fail for work that went wrong. They become
// different exception types for the caller, so swapping one for the other changes what a caller
// has to catch.
std::unexpected<HandlerError> refuse(std::string message) {
  return std::unexpected(HandlerError::value(std::move(message)));
}
std::unexpected<HandlerError> fail(std::string message) {
  return std::unexpected(HandlerError::runtime(std::move(message)));
}

// An absent setting takes the fallback, but a present empty string does not: it stays empty and is
// then matched against the accepted words like other text.
std::string ascii_lower_copy(const std::optional<std::string>& text, std::string_view fallback) {
  return core::ascii_lower(text ? std::string_view(*text) : fallback);
}

// Step 4 of the intake: the bounds box, else the domain list, else one named area.
std::expected<std::vector<MapDomain>, HandlerError> resolve_domains(const RenderMapsRequestJson& r) {
  // The result is never empty on success, which build_render_maps_run relies on when it takes the
  // front domain. Bounds win over a domains list, and a domains list wins over a single name; the
  // losing fields are not reported here.
  std::vector<MapDomain> out;
  if (r.bounds) {
    // With bounds, domain or region only names the box and is not looked up as an area. Bounds
    // plus domain "conus" draws the given box under that name; bounds alone are named "custom".
    auto d = custom_bounds_domain(r.domain ? *r.domain : r.region ? *r.region : std::string("custom"), *r.bounds);
    if (!d) return refuse(std::move(d.error()));
    out.push_back(std::move(*d));
  } else if (r.domains) {
    // A present but empty list is refused rather than treated as absent, which would quietly draw
    // the default "conus".
    if (r.domains->empty()) return refuse("domains must not be empty");
    // Domains keep the order of the request and repeated names are not dropped here. The order
    // matters later: the first domain decides the place-label setting of the unified run and, on
    // the heavy-only route, which model run the others follow.
    for (const std::string& name : *r.domains) {
      auto d = lookup_bounded_domain(name);
      if (!d) return refuse(std::move(d.error()));
      out.push_back(std::move(*d));
    }
  } else {
    auto d = lookup_bounded_domain(r.domain ? *r.domain : r.region ? *r.region : std::string("conus"));
    if (!d) return refuse(std::move(d.error()));
    out.push_back(std::move(*d));
  }
  // Every slug names a folder under the output folder and is part of every file name.
  for (const MapDomain& d : out) {
    if (auto ok = products::check_domain_slug(d.slug); !ok) return refuse(ok.error().message());
  }
  return out;
}

// Whole milliseconds since start, rounded down. Seconds and the remaining nanoseconds are
// converted apart: 2.345678901 s gives 2 * 1000 + 345678901 / 1000000 = 2345.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  // Keeps a negative difference from turning into a huge number in the unsigned casts below.
  if (now < start) return 0;
  const auto d = now - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

// A report that cannot be written as JSON counts as a failure of the run, not of the request,
// hence fail and not refuse.
std::unexpected<HandlerError> json_failure(const core::JsonError& e) { return fail(e.message()); }

std::expected<JsonValue, HandlerError> lane_report_of(const DerivedBatchReport& outcome) {
  auto v = serialize_lane_report(outcome);
  if (!v) return json_failure(v.error());
  return std::move(*v);
}

JsonValue text_array(std::span<const std::string> texts) {
  JsonValue::Array a;
  for (const std::string& t : texts) a.emplace_back(t);
  return JsonValue(std::move(a));
}

constexpr const char* kAgentApi = "velmor-agent-v1";

// The words of the two settings whose refusals list them.
constexpr std::string_view kSourceModes[] = {"canonical", "fastest"};
// These lists only feed the spelling hints; the accepting is done by the comparisons and by
// parse_place_label_density. A new word has to be added in both places and in the refusal text.
constexpr std::string_view kDensities[] = {"none", "major", "major-and-aux", "dense"};

}  // namespace

std::expected<core::EnsembleStatistic, HandlerError> parse_ensemble_statistic(std::string_view text) {
  using S = core::EnsembleStatistic;
  // The normalised text is used for matching and is also what the refusal echoes, so " Median "
  // matches as "median".
  const std::string t = trim_lowercase(text);
  if (t == "mean") return S::Mean;
  if (t == "std" || t == "stdev" || t == "standard_deviation") return S::Std;
  if (t == "min") return S::Min;
  if (t == "max") return S::Max;
  if (t == "p10") return S::P10;
  if (t == "p50" || t == "median") return S::P50;
  if (t == "p90") return S::P90;
  // One spelling for each statistic; aliases such as "stdev" and "median" are accepted above but
  // not listed in the refusal.
  static constexpr std::string_view kStats[] = {"mean", "std", "min", "max", "p10", "p50", "p90"};
  return refuse(with_accepted_words(fmt::format("unknown Earth2 ensemble stat '{}'", echoed_name(t)), t, kStats));
}

std::expected<std::optional<core::EnsembleSelector>, HandlerError> resolve_ensemble_selector(
    core::ModelId model, const RenderMapsRequestJson& request, const RenderProductPlan& plan) {
  // This comes before the model check, so a request without the block passes for other models too.
  if (!request.ensemble) return std::nullopt;
  if (model != core::ModelId::Aifs) return refuse("ensemble selectors currently apply only to model=aifs");
  // The plan must still hold its lists here. build_render_maps_run therefore calls this before it
  // moves them into the run; after the moves this test could pass for a plan that had derived
  // products.
  if (!plan.derived_recipes.empty() || !plan.heavy_derived_recipes.empty() || !plan.windowed_products.empty())
    return refuse("AIFS ensemble selectors are currently supported only for direct map products");
  const RenderMapsEnsembleRequestJson& e = *request.ensemble;
  // An explicit selector wins. Without one, a member_index means "member" even when stat is given
  // too: member_index 3 with stat "mean" selects member 3. An empty block falls to "stat" and is
  // refused below for having no stat.
  const std::string choice = e.selector ? trim_lowercase(*e.selector) : e.member_index ? "member" : "stat";
  if (choice == "member") {
    if (!e.member_index) return refuse("ensemble selector=member requires member_index");
    return core::EnsembleSelector::member(*e.member_index);
  }
  if (choice == "stat" || choice == "statistic") {
    if (!e.stat) return refuse("ensemble selector=stat requires stat");
    auto stat = parse_ensemble_statistic(*e.stat);
    if (!stat) return std::unexpected(std::move(stat.error()));
    return core::EnsembleSelector::statistic(*stat);
  }
  return refuse(fmt::format("unknown ensemble selector '{}', expected member or stat", choice));
}

std::expected<std::uint16_t, HandlerError> resolve_forecast_hour(core::ModelId model, core::SourceId source,
                                                                 std::string_view date_yyyymmdd,
                                                                 const RenderMapsRequestJson& request) {
  // A requested hour of 0 is a present value and is returned as it is, without reading the
  // archive.
  if (request.forecast_hour) return *request.forecast_hour;
  if (model == core::ModelId::Aifs && source == core::SourceId::Earth2Archive) {
    // The cycle may be absent and is passed on so. The result has two layers: the outer one tells
    // whether the listing could be read, the inner one whether it holds an hour, and only an empty
    // inner one becomes 0.
    auto listed = io::read_earth2_archive_listing(model, date_yyyymmdd, request.cycle_utc);
    if (!listed) return fail(listed.error().message());
    return listed->value_or(0);
  }
  return 0;
}

// Checks run in a fixed order and the first failure is returned, so moving one changes which
// message a request with several faults gets. The later dereferences of model, source, domains and
// plan rest on the early returns before them.
std::expected<RenderMapsRun, HandlerError> build_render_maps_run(const RenderMapsRequestJson& r) {
  auto model = parse_request_model(r.model.value_or("hrrr"));
  if (!model) return refuse(std::move(model.error()));
  if (!r.date_yyyymmdd) return refuse("render-maps request requires date_yyyymmdd");
  if (auto dated = check_run_date_not_after_today(*r.date_yyyymmdd); !dated) return refuse(std::move(dated.error()));
  // A cycle hour no day has is refused here, as the other lanes refuse it, not met by the run.
  if (r.cycle_utc && *r.cycle_utc > 23) return refuse(core::CoreError::invalid_cycle_hour(*r.cycle_utc).message());
  if (auto runs = check_model_runs_cycle(*model, r.cycle_utc); !runs) return refuse(std::move(runs.error()));
  // The default source depends on the model, so the model has to be resolved first.
  auto source = parse_request_source(r.source.value_or(*model == core::ModelId::Aifs ? "earth2-archive" : "nomads"));
  if (!source) return refuse(std::move(source.error()));
  auto domains = resolve_domains(r);
  if (!domains) return std::unexpected(std::move(domains.error()));

  RenderMapsRun run;
  products::RenderMapsRunRequest& h = run.hour;
  h.model = *model;
  h.source = *source;
  h.date_yyyymmdd = *r.date_yyyymmdd;
  h.cycle_utc = r.cycle_utc;
  // The slugs are moved out, so domains must not be read after this loop; h.domains is the list to
  // use from here on.
  for (MapDomain& d : *domains) h.domains.push_back({std::move(d.slug), d.bounds});
  h.out_dir = r.out_dir ? *r.out_dir : std::filesystem::path("velmor_outputs") / "maps";
  h.cache_dir = r.cache_dir ? *r.cache_dir : default_cache_root();
  // The fields are optional, and a comparison with an absent value is false, so the cache is on
  // unless turned off. use_cache true together with no_cache true gives no cache: either switch is
  // enough to disable it.
  h.use_cache = !(r.use_cache == false || r.no_cache == true);

  const std::string mode = ascii_lower_copy(r.source_mode, "canonical");
  if (mode == "canonical") {
    h.source_mode = products::SourceMode::Canonical;
  } else if (mode == "fastest") {
    h.source_mode = products::SourceMode::Fastest;
  } else {
    return refuse(fmt::format("unsupported source_mode '{}'{}; expected canonical or fastest", echoed_name(mode),
                              did_you_mean_note(mode, kSourceModes)));
  }

  std::string density_text = ascii_lower_copy(r.place_label_density, "major-and-aux");
  // Underscores count as hyphens, so "Major_And_Aux" is read as "major-and-aux". The refusal
  // echoes the text after this change, not as the caller typed it.
  std::replace(density_text.begin(), density_text.end(), '_', '-');
  const auto density = products::parse_place_label_density(density_text);
  if (!density)
    return refuse(fmt::format("unsupported place_label_density '{}'{}; expected none, major, major-and-aux or dense",
                              echoed_name(density_text), did_you_mean_note(density_text, kDensities)));

  // Empty lists are treated like absent ones, so a client that sends the fields with nothing in
  // them is not refused.
  if ((r.composites && !r.composites->empty()) || (r.grid_overlays && !r.grid_overlays->empty()))
    return refuse(kCustomLayersRefusal);

  auto plan = resolve_render_products(*model, r);
  if (!plan) return refuse(std::move(plan.error()));
  auto ensemble = resolve_ensemble_selector(*model, r, *plan);
  if (!ensemble) return std::unexpected(std::move(ensemble.error()));
  // Last of the lookups because it may read the archive listing; a request with bad products or a
  // bad ensemble block is refused without that read.
  auto hour = resolve_forecast_hour(*model, *source, *r.date_yyyymmdd, r);
  if (!hour) return std::unexpected(std::move(hour.error()));

  // From here the plan is emptied into the run. Heavy recipes go beside the hour request and not
  // into it, since run_render_maps_lanes uses that separate list to choose the route.
  h.products = std::move(plan->direct_recipes);
  h.derived_recipes = std::move(plan->derived_recipes);
  h.windowed_products = std::move(plan->windowed_products);
  run.heavy_derived_recipes = std::move(plan->heavy_derived_recipes);
  h.ensemble = *ensemble;
  h.forecast_hour = *hour;
  // Each domain then labels its maps by its own policy at this density.
  if (products::place_label_policy_for_domain(h.domains.front().slug)) h.place_label_density = *density;
  h.direct_product_overrides = r.direct_product_overrides;
  h.surface_product_override = r.surface_product_override;
  h.pressure_product_override = r.pressure_product_override;
  // An absent flag counts as false, so large heavy domains need an explicit true.
  h.allow_large_heavy_domain = r.allow_large_heavy_domain == true;
  // Works on the optional request values before defaults are filled in, with the field names
  // passed along for the message.
  if (auto fits = check_output_size(r.output_width, "output_width", r.output_height, "output_height"); !fits)
    return refuse(std::move(fits.error()));
  // Width and height default separately: a request with only output_width 800 gets 800 by 1100,
  // not a scaled height.
  h.output_width = r.output_width.value_or(1400);
  h.output_height = r.output_height.value_or(1100);
  // A forecast hour no run publishes and a canvas no map can be drawn on are refused here,
  // before anything is downloaded. The factor is the least the maps draw at.
  if (auto published = models::check_published_forecast_hour(h.model, h.cycle_utc, h.forecast_hour); !published)
    return refuse(published.error().message());
  // A request of windowed products alone, none of which the forecast hour allows, could draw
  // nothing: it is refused before anything is fetched, naming each product and why. Beside
  // other products they stay blockers of the report.
  if (h.products.empty() && h.derived_recipes.empty() && run.heavy_derived_recipes.empty() &&
      !h.windowed_products.empty()) {
    // Collects one reason for each product the hour rules out. The request is refused only if the
    // count equals the number of products: with two products and one ruled out, 1 differs from 2
    // and the run goes on.
    std::vector<std::string> ruled_out;
    for (products::WindowedProduct p : h.windowed_products) {
      auto hours = products::windowed_product_hours(p, h.forecast_hour);
      if (const auto* why = std::get_if<std::string>(&hours))
        ruled_out.push_back(fmt::format("{} not drawn: {}", products::windowed_product_slug(p), *why));
    }
    if (ruled_out.size() == h.windowed_products.size()) {
      std::string text;
      // The separator goes in front of each entry but the first, giving "a; b" with none at the
      // end.
      for (const std::string& t : ruled_out) text += (text.empty() ? "" : "; ") + t;
      return refuse(std::move(text));
    }
  }
  if (auto fits = render::check_canvas_size(h.output_width, h.output_height, products::supersample_factor_from_env());
      !fits) {
    std::string message = fits.error().message();
    // Zero is a special case of the refused canvas, so the least allowed size is added to the
    // message.
    if (h.output_width == 0 || h.output_height == 0) message += "; a map is at least one pixel wide and one high";
    return refuse(std::move(message));
  }
  // Fixed for each run; the request has no say in it. heavy_derived_request copies it, so heavy
  // maps use the same compression.
  h.png_compression = render::PngCompression::Fast;
  h.domain_jobs = r.domain_jobs;
  // Kept even when the hour request's own density was left unset above, because that test looks at
  // the first domain only and a later heavy domain may have a policy.
  run.place_label_density = *density;
  run.warnings = r.warnings;
  return run;
}

std::expected<std::filesystem::path, std::string> heavy_domain_folder(const std::filesystem::path& out_dir,
                                                                      std::string_view slug) {
  // The slug is checked again although the intake did so, because this function can be called with
  // a slug that never went through resolve_domains.
  if (auto ok = products::check_domain_slug(slug); !ok) return std::unexpected(ok.error().message());
  std::filesystem::path folder = out_dir / std::filesystem::path(std::string(slug));
  // Compared with the separators at the end made alike, so "maps/" and "maps" are one folder.
  const auto same_folder = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  // The joined path is checked as well as the word. A slug "a/b" yields the filename "b", which
  // differs from the slug, and an absolute slug would replace out_dir in the join; both are
  // refused.
  if (folder.filename() != slug || !same_folder(folder.parent_path(), out_dir))
    return std::unexpected(fmt::format("domain folder for '{}' would not lie directly in the output folder", slug));
  return folder;
}

// Errors are plain text here; run_render_maps_lanes turns them into a HandlerError.
std::expected<products::DerivedBatchRequest, std::string> heavy_derived_request(
    const RenderMapsRun& run, const products::DomainSpec& domain, const std::optional<PinnedRun>& pinned) {
  const products::RenderMapsRunRequest& h = run.hour;
  auto folder = heavy_domain_folder(h.out_dir, domain.slug);
  if (!folder) return std::unexpected(std::move(folder.error()));
  products::DerivedBatchFields f;
  f.model = h.model;
  // Date, cycle and source must come from the same place. Mixing a pinned cycle with the requested
  // date could name a run that no other domain used. Before anything is pinned the cycle may be
  // absent.
  f.date_yyyymmdd = pinned ? pinned->date_yyyymmdd : h.date_yyyymmdd;
  f.cycle_hour = pinned ? std::optional<std::uint8_t>(pinned->cycle_utc) : h.cycle_utc;
  f.source = pinned ? pinned->source : h.source;
  f.source_mode = h.source_mode;
  f.forecast_hour = h.forecast_hour;
  f.domain_slug = domain.slug;
  f.domain_bounds = domain.bounds;
  f.recipe_slugs = run.heavy_derived_recipes;
  f.surface_product_override = h.surface_product_override;
  f.pressure_product_override = h.pressure_product_override;
  // Each domain writes into its own folder, whereas the cache root below is shared by the domains.
  f.out_dir = std::move(*folder);
  f.cache_root = h.cache_dir;
  f.use_cache = h.use_cache;
  f.ensemble = h.ensemble;
  f.width = h.output_width;
  f.height = h.output_height;
  // The policy is looked up for this domain, not for the first one, and densified with the density
  // kept on the run. A domain without a policy leaves the field at its default.
  if (auto policy = products::place_label_policy_for_domain(domain.slug))
    f.place_label_policy = products::densified_place_label_policy(*policy, run.place_label_density);
  f.place_label_density = run.place_label_density;
  f.png_compression = h.png_compression;
  f.allow_large_heavy_domain = h.allow_large_heavy_domain;
  // The projected contour fill of map requests: mode 0, subdivision 1 (the defaults).
  return products::DerivedBatchRequest::make(std::move(f));
}

// Used by both heavy reports. Two domains with 3 and 2 drawn recipes and one blocker between them
// give domain_count 2, output_count 5 and blocker_count 1.
std::expected<JsonValue, HandlerError> build_heavy_derived_section(std::span<const std::string> heavy_recipes,
                                                                   std::span<const DerivedBatchReport> outcomes,
                                                                   std::uint64_t elapsed_ms) {
  JsonValue::Array lanes;
  lanes.reserve(outcomes.size());
  std::uint64_t outputs = 0, blockers = 0;
  for (const DerivedBatchReport& o : outcomes) {
    auto lane = lane_report_of(o);
    if (!lane) return std::unexpected(std::move(lane.error()));
    lanes.push_back(std::move(*lane));
  }
  for (const DerivedBatchReport& o : outcomes) {
    outputs += o.recipes.size();
    blockers += o.blockers.size();
  }
  // The mode is read from the first outcome, as the domains are requested with one shared mode.
  // With no outcomes it reads "canonical".
  const bool fastest = !outcomes.empty() && outcomes.front().source_mode == products::SourceMode::Fastest;
  return JsonValue(JsonValue::Object{{"runner", "derived_batch"},
                                     {"route", "heavy_ecape"},
                                     {"source_mode", fastest ? "fastest" : "canonical"},
                                     {"requested_recipe_slugs", text_array(heavy_recipes)},
                                     {"domain_count", JsonValue(outcomes.size())},
                                     {"output_count", JsonValue(outputs)},
                                     {"blocker_count", JsonValue(blockers)},
                                     {"domains", JsonValue(std::move(lanes))},
                                     {"total_ms", JsonValue(elapsed_ms)}});
}

// Builds a whole report without a unified run, giving each domain a summary and its lane report,
// then adds the shared section over the same outcomes. An outcome that cannot be serialised fails
// the whole report rather than being left out.
std::expected<JsonValue, HandlerError> build_heavy_only_report(const RenderMapsRun& run,
                                                               std::span<const DerivedBatchReport> outcomes,
                                                               std::uint64_t elapsed_ms) {
  const products::RenderMapsRunRequest& h = run.hour;
  JsonValue::Array domains;
  domains.reserve(outcomes.size());
  for (const DerivedBatchReport& o : outcomes) {
    auto lane = lane_report_of(o);
    if (!lane) return std::unexpected(std::move(lane.error()));
    auto domain = serialize_domain_slug_bounds({o.domain_slug, o.domain_bounds});
    if (!domain) return json_failure(domain.error());
    // The total is wider than the usual JSON integers, so this conversion can fail and is checked.
    auto total = JsonValue::from_u128(o.total_ms);
    if (!total) return json_failure(total.error());
    JsonValue summary(
        JsonValue::Object{{"png_count", JsonValue(o.recipes.size())}, {"blocker_count", JsonValue(o.blockers.size())}});
    // The lane report appears under two keys. Braced initialisers are evaluated in order, so
    // "derived" copies it before "heavy_derived" moves it away; exchanging the two entries would
    // copy a moved-from value.
    domains.push_back(JsonValue(JsonValue::Object{{"domain", std::move(*domain)},
                                                  {"summary", std::move(summary)},
                                                  {"derived", *lane},
                                                  {"heavy_derived", std::move(*lane)},
                                                  {"total_ms", std::move(*total)}}));
  }
  auto section = build_heavy_derived_section(run.heavy_derived_recipes, outcomes, elapsed_ms);
  if (!section) return std::unexpected(std::move(section.error()));
  auto out_dir = JsonValue::from_path(h.out_dir.native());
  if (!out_dir) return json_failure(out_dir.error());
  auto cache_root = JsonValue::from_path(h.cache_dir.native());
  if (!cache_root) return json_failure(cache_root.error());

  // The first outcome tells which run was really drawn. If the request named no cycle and the
  // runner settled on 12, the report says 12; without outcomes it falls back to the request's
  // values and a null cycle.
  const DerivedBatchReport* first = outcomes.empty() ? nullptr : &outcomes.front();
  JsonValue report(
      JsonValue::Object{{"agent_api", kAgentApi},
                        {"run_kind", "render_maps_heavy_derived"},
                        {"model", python::model_id_name(h.model)},
                        {"date_yyyymmdd", first ? first->date_yyyymmdd : h.date_yyyymmdd},
                        {"cycle_utc", first         ? JsonValue(first->cycle_utc)
                                      : h.cycle_utc ? JsonValue(*h.cycle_utc)
                                                    : JsonValue()},
                        {"forecast_hour", JsonValue(h.forecast_hour)},
                        {"source", python::source_id_name(first ? first->source : h.source)},
                        {"out_dir", std::move(*out_dir)},
                        {"cache_root", std::move(*cache_root)},
                        {"use_cache", JsonValue(h.use_cache)},
                        {"source_mode", h.source_mode == products::SourceMode::Fastest ? "fastest" : "canonical"},
                        {"domains", JsonValue(std::move(domains))},
                        {"heavy_derived", std::move(*section)},
                        {"agent_total_ms", JsonValue(elapsed_ms)},
                        {"total_ms", JsonValue(elapsed_ms)}});
  // The other two lists are empty because this report is built only when heavy recipes are all the
  // request holds.
  serialize_requested_recipes(report, RequestedRecipeLists{{}, run.heavy_derived_recipes, {}});
  return report;
}

std::expected<JsonValue, HandlerError> merge_heavy_derived(JsonValue report, std::span<const std::string> heavy_recipes,
                                                           std::span<const DerivedBatchReport> outcomes,
                                                           std::uint64_t elapsed_ms) {
  // Built before the report is touched, since it is the step that serialises the outcomes and may
  // fail.
  auto section = build_heavy_derived_section(heavy_recipes, outcomes, elapsed_ms);
  if (!section) return std::unexpected(std::move(section.error()));
  // Slug to lane report; a later outcome of the same slug replaces an earlier one.
  std::unordered_map<std::string, JsonValue> lanes;
  for (const DerivedBatchReport& o : outcomes) {
    auto lane = lane_report_of(o);
    if (!lane) return std::unexpected(std::move(lane.error()));
    lanes.insert_or_assign(o.domain_slug, std::move(*lane));
  }
  // The setters and find below need an object, so another kind of value is stopped here.
  if (!report.is_object()) return fail("render-maps report was not a JSON object");
  report.set("agent_api", kAgentApi);
  report.set("run_kind", "render_maps_mixed");
  report.set("agent_total_ms", JsonValue(elapsed_ms));
  report.set("heavy_derived", std::move(*section));
  if (JsonValue* domains = report.find("domains"); domains != nullptr && domains->is_array()) {
    for (JsonValue& element : domains->as_array()) {
      // Elements that do not have the expected shape, or whose slug has no outcome, are left as
      // they were and raise no error. The lane report is copied, not moved, so two elements with
      // the same slug both receive it.
      if (!element.is_object() || lanes.empty()) continue;
      const JsonValue* domain = element.find("domain");
      if (domain == nullptr || !domain->is_object()) continue;
      const JsonValue* slug = domain->find("slug");
      if (slug == nullptr || !slug->is_string()) continue;
      if (auto it = lanes.find(slug->as_string()); it != lanes.end()) element.set("heavy_derived", it->second);
    }
  }
  return report;
}

namespace {

std::expected<JsonValue, HandlerError> run_render_maps_lanes(const RenderMapsRun& run,
                                                             const RenderMapsServices& services) {
  // An empty service function means the real runner; calling an empty std::function would throw.
  const auto multi_domain = [&](const products::RenderMapsRunRequest& r) {
    return services.multi_domain ? services.multi_domain(r) : products::run_non_ecape_multi_domain(r);
  };
  const auto serialized =
      [](const products::MultiDomainRenderReport& result) -> std::expected<JsonValue, HandlerError> {
    auto v = serialize_render_maps_report(result);
    if (!v) return json_failure(v.error());
    return std::move(*v);
  };
  const products::RenderMapsRunRequest& h = run.hour;
  // The plain route returns here, with neither the timer nor the pinning of the heavy routes.
  if (run.heavy_derived_recipes.empty()) {
    auto result = multi_domain(h);
    if (!result) return fail(result.error().message());
    return serialized(*result);
  }

  // Started before the unified run, so on the mixed route the elapsed time covers both runners. It
  // is read before the reports are built and leaves out their serialisation.
  const auto start = std::chrono::steady_clock::now();
  const bool mixed = !h.products.empty() || !h.derived_recipes.empty() || !h.windowed_products.empty();
  std::optional<PinnedRun> pinned;
  std::optional<products::MultiDomainRenderReport> unified;
  if (mixed) {
    auto result = multi_domain(h);
    if (!result) return fail(result.error().message());
    // Must stay ahead of the move below, which empties result. The unified run goes first so that
    // the heavy domains follow the run it settled on.
    pinned = PinnedRun{result->date_yyyymmdd, result->cycle_utc, result->source};
    unified = std::move(*result);
  }
  std::vector<DerivedBatchReport> outcomes;
  outcomes.reserve(h.domains.size());
  // The loop is sequential by need: on the heavy-only route the second domain's request depends on
  // what the first one reported.
  for (const products::DomainSpec& domain : h.domains) {
    auto request = heavy_derived_request(run, domain, pinned);
    if (!request) return fail(std::move(request.error()));
    auto outcome = services.derived ? services.derived(*request) : products::run_derived_request(*request);
    if (!outcome) return fail(std::move(outcome.error()));
    // Set once and then left alone. With no cycle requested, a first domain that reports cycle 12
    // makes the second ask for 12 outright, even if a newer run has appeared meanwhile.
    if (!pinned) pinned = PinnedRun{outcome->date_yyyymmdd, outcome->cycle_utc, outcome->source};
    outcomes.push_back(std::move(*outcome));
  }
  const std::uint64_t elapsed = elapsed_ms_since(start);
  if (!unified) return build_heavy_only_report(run, outcomes, elapsed);
  auto report = serialized(*unified);
  if (!report) return report;
  return merge_heavy_derived(std::move(*report), run.heavy_derived_recipes, outcomes, elapsed);
}

}  // namespace

// The collector is declared before the flush scope and so is destroyed after it; the scope never
// outlives the place where its failures are gathered.
std::expected<JsonValue, HandlerError> run_render_maps(const RenderMapsRun& run, const RenderMapsServices& services) {
  // What the run's cache could not store or read did not stop it; its report says so, in
  // "warnings", which is there only when there are some.
  const core::WarningCollector warnings(run.hour.cache_dir);
  // The cache files' flushes run beside the decode and the drawing; the run returns once every
  // file is in place and every failure is among its warnings.
  const core::FlushBehindScope flushes(run.hour.cache_dir);
  auto report = run_render_maps_lanes(run, services);
  // The wait comes before the warnings are read, or a late flush failure would be missing from
  // them. It also comes before the error return, so a failed run has its pending files settled
  // too.
  flushes.wait();
  if (!report) return report;
  // The request's own warnings first.
  std::vector<std::string> texts = run.warnings;
  for (std::string& text : warnings.texts()) texts.push_back(std::move(text));
  // Only an object can carry the warnings; another kind of report is returned unchanged.
  if (report->is_object()) set_report_warnings(*report, texts);
  return report;
}

// Uses the default services, so the real runners do the work. A refusal at the intake returns
// before the collector and the flush scope exist.
HandlerResult run_render_maps_request(const RenderMapsRequestJson& request) {
  auto run = build_render_maps_run(request);
  if (!run) return std::unexpected(std::move(run.error()));
  auto report = run_render_maps(*run);
  if (!report) return std::unexpected(std::move(report.error()));
  return report->to_pretty_string();
}

// Gives back the request record without making a run of it; build_render_maps_run applies its
// checks later and may still refuse what was read here.
std::expected<RenderMapsRequestJson, HandlerError> read_render_maps_args(const RequestArgs& args) {
  return read_request_record(parse_render_maps_request(args.request_json), "render-maps", args.request_json);
}

}  // namespace velmor::python
