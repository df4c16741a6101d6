#include "velmor/products/direct/direct_lane.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "velmor/core/env.hpp"
#include "velmor/products/direct/draw_pool.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {

namespace {

using Clock = std::chrono::steady_clock;
using RecipeResult = std::expected<RenderedDirectRecipe, DirectRenderError>;

std::optional<std::size_t> parse_thread_setting(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The recipe's filled field in the decoded fields (a composite's first
// component's), with the visual mode and canvas its map is drawn in.
struct RecipeCanvas {
  const core::SelectedField2D* field = nullptr;
  render::VisualMode mode = render::VisualMode::FilledMeteorology;
  std::uint32_t width = 0, height = 0;
};
std::optional<RecipeCanvas> recipe_canvas(const DirectRenderContext& context, const models::DirectRecipe& recipe,
                                          const DecodedFields& fields) {
  const models::RecipeFieldSpec* filled = frame_filled_field(recipe);
  if (filled == nullptr || !filled->selector) return std::nullopt;
  auto it = fields.find(*filled->selector);
  if (it == fields.end()) return std::nullopt;
  RecipeCanvas out{&it->second};
  if (const auto layout = composite_layout(recipe.slug, context.width, context.height)) {
    out.mode = render::VisualMode::PanelMember;
    out.width = layout->panel_width;
    out.height = layout->panel_height;
  } else {
    out.mode = direct_recipe_visual_mode(recipe, filled->selector->vertical.kind(),
                                         is_height_only_map(recipe, *filled->selector, context.ensemble));
    out.width = context.width;
    out.height = context.height;
  }
  return out;
}

// Whether the grid of each recipe's filled field reaches the domain, looked at
// once per grid; a recipe without its field counts as reaching it (it is
// blocked for the missing field instead).
std::vector<bool> recipes_reach_domain(const DirectRenderContext& context,
                                       const std::vector<ResolvedDirectRecipe>& recipes, const DecodedFields& fields) {
  std::vector<std::pair<const float*, bool>> grids;
  std::vector<bool> out(recipes.size(), true);
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const std::optional<RecipeCanvas> canvas = recipe_canvas(context, *recipes[i].recipe, fields);
    if (!canvas) continue;
    const core::LatLonGrid& grid = canvas->field->grid;
    auto it = std::find_if(grids.begin(), grids.end(), [&](const auto& g) { return g.first == grid.lat().data(); });
    if (it == grids.end())
      it = grids.insert(grids.end(), {grid.lat().data(),
                                      grid_reaches_domain(grid.lat(), grid.lon(), grid.nx(), context.domain_bounds)});
    out[i] = it->second;
  }
  return out;
}

// The outcome of the recipes that reach the domain with a blocker for each
// one that does not, in recipe order.
DirectRenderOutcome with_outside_blockers(const DirectRenderContext& context,
                                          const std::vector<ResolvedDirectRecipe>& recipes,
                                          const std::vector<bool>& reached, DirectRenderOutcome drawn) {
  DirectRenderOutcome out;
  out.records = std::move(drawn.records);
  std::size_t next = 0;
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const std::string_view slug = recipes[i].recipe->slug;
    if (!reached[i]) {
      out.blockers.push_back({std::string(slug), domain_outside_grid_text(context.domain_slug, context.model)});
    } else if (next < drawn.blockers.size() && drawn.blockers[next].recipe_slug == slug) {
      out.blockers.push_back(std::move(drawn.blockers[next++]));
    }
  }
  for (; next < drawn.blockers.size(); ++next) out.blockers.push_back(std::move(drawn.blockers[next]));
  return out;
}

std::string blocker_text(std::string_view slug, const DirectRenderError& error) {
  return fmt::format("failed rendering recipe '{}': {}", slug, error.message);
}

// The reason a recipe has nothing to draw from, as the renderer words it.
std::string missing_field_text(const models::DirectRecipe& recipe) {
  const models::RecipeFieldSpec* filled = frame_filled_field(recipe);
  if (filled == nullptr) return "recipe has no filled field";
  if (!filled->selector) return "recipe filled field missing selector binding";
  return fmt::format("missing filled selector {}", core::field_selector_key(*filled->selector));
}

// Runs job(i) for every i below `count` on up to `workers` threads, each
// taking the next index until none is left. One worker runs them on the
// calling thread. False when a job threw on a worker thread: that worker then
// stops, the others go on.
template <class Job>
bool for_each_on_workers(std::size_t count, std::size_t workers, const Job& job) {
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return true;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> threw{false};
  const auto loop = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    } catch (...) {
      threw = true;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < std::min(workers, count); ++w) {
    try {
      threads.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // the workers already running take the remaining jobs
    }
  }
  if (threads.empty()) loop();
  for (std::thread& t : threads) t.join();
  return !threw;
}

// The jobs of one step of the lane: on the shared pool when there is one (each
// with its cost; kFirst for the steps the maps wait for), else on `workers`
// threads of the call's own.
template <class Job>
bool run_jobs(MapDrawPool* pool, std::size_t workers, std::span<const std::uint64_t> costs, const Job& job,
              std::optional<std::size_t> last_of = std::nullopt) {
  if (pool == nullptr) return for_each_on_workers(costs.size(), workers, job);
  return pool->run(costs, std::function<void(std::size_t)>(std::cref(job)), last_of);
}

std::vector<std::uint64_t> first_costs(std::size_t count) {
  return std::vector<std::uint64_t>(count, MapDrawPool::kFirst);
}

// The grids of a domain-hour's fields cut to the frame, each once: fields on
// the same coordinates and projection share one cut grid. A grid framed on its
// own extent is cut to the cells that cover the domain's frame at every aspect
// the lane draws, and carries those frames (one per aspect, in the lane's
// order); the others are cut to the frame's box and framed when drawn.
struct FrameGrids {
  struct Entry {
    const float* lat;
    const float* lon;
    std::size_t nx, ny;
    std::optional<core::GridProjection> projection;
    GridCrop crop;
    std::vector<std::shared_ptr<const render::ProjectedMap>> frames;
  };
  std::vector<Entry> entries;

  const Entry* find(const core::SelectedField2D& field) const {
    for (const Entry& e : entries)
      if (e.lat == field.grid.lat().data() && e.lon == field.grid.lon().data() && e.nx == field.grid.nx() &&
          e.ny == field.grid.ny() && e.projection == field.projection)
        return &e;
    return nullptr;
  }
  // The entry a field of the cut grids was cut by.
  const Entry* find_drawn(const core::SelectedField2D& field) const {
    for (const Entry& e : entries) {
      const bool cut = e.crop.selection.has_value();
      const float* lat = cut ? e.crop.grid.lat().data() : e.lat;
      if (lat == field.grid.lat().data() && e.projection == field.projection) return &e;
    }
    return nullptr;
  }
};

// The cut of one grid for the frame box and the lane's aspects (see FrameGrids).
std::expected<FrameGrids::Entry, std::string> frame_grid_entry(const core::SelectedField2D& field,
                                                               const render::GeoBounds& frame,
                                                               const render::GeoBounds& domain,
                                                               std::span<const double> aspects) {
  FrameGrids::Entry entry{
      field.grid.lat().data(), field.grid.lon().data(), field.grid.nx(), field.grid.ny(), field.projection, {}, {}};
  if (resolved_frame_source(field.projection) == FrameSource::Native && !aspects.empty()) {
    // The box's cells (with the crop margin) fix the frame; the map draws every cell under it,
    // so a conic frame's corners and sides are not left blank where the grid reaches them.
    const DomainCrop seed = domain_crop_selection(field, frame);
    if (seed.selection && !seed.selection->wrapped) {
      auto cover =
          cover_seed_frames(field.grid, field.projection, seed.selection->window, domain, aspects, kFrameCoverHalo);
      if (!cover) return std::unexpected(std::move(cover.error()));
      if (const auto* window = std::get_if<CropWindow>(&cover->outcome)) {
        entry.crop.selection = CropSelection{*window, false};
        entry.crop.grid = std::move(cover->grid);
      }
      if (!std::holds_alternative<CropEmpty>(cover->outcome)) {
        for (render::ProjectedMap& f : cover->frames)
          entry.frames.push_back(std::make_shared<const render::ProjectedMap>(std::move(f)));
        return entry;
      }
    }
  }
  auto crop = crop_grid_to_frame(field, frame);
  if (!crop) return std::unexpected(crop.error().message());
  entry.crop = std::move(*crop);
  return entry;
}

}  // namespace

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return std::size_t(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  if (n > 0) return std::size_t(n);
  return std::nullopt;
}

std::size_t render_worker_count(std::size_t jobs, std::optional<std::string_view> setting,
                                std::optional<std::size_t> processors) {
  if (jobs <= 1 || !processors || *processors == 0) return 1;
  std::size_t threads = std::max<std::size_t>(*processors / 2, 1);
  if (setting) {
    if (auto value = parse_thread_setting(*setting); value && *value > 0) threads = *value;
  }
  return std::min(jobs, threads);
}

std::size_t render_worker_count(std::size_t jobs, std::optional<std::size_t> processors) {
  if (jobs <= 1 || !processors) return 1;
  const std::optional<std::string> text = core::env_unicode("VELMOR_RENDER_THREADS");
  return render_worker_count(jobs, text ? std::optional<std::string_view>(*text) : std::nullopt, processors);
}

std::uint64_t estimated_draw_cost(const DirectRenderContext& context, const models::DirectRecipe& recipe,
                                  const DecodedFields& fields) {
  const std::optional<RecipeCanvas> canvas = recipe_canvas(context, recipe, fields);
  if (!canvas) return 0;
  const std::uint64_t layers = 1 + std::uint64_t(recipe.contour != nullptr) + std::uint64_t(recipe.wind_u != nullptr);
  const std::uint64_t panels = std::max<std::uint64_t>(models::composite_component_slugs(recipe).size(), 1);
  return panels * (std::uint64_t(canvas->width) * canvas->height + layers * canvas->field->values.size());
}

std::expected<DirectRenderOutcome, DirectRenderError> render_direct_recipes(
    const DirectRenderContext& context, const DirectBatchInputs& batch,
    const std::vector<ResolvedDirectRecipe>& recipes, const DecodedFields& fields,
    const std::unordered_map<std::string, DirectFetchTruth>& fetch_truths, MapDrawPool* pool,
    std::optional<std::size_t> pool_submitter) {
  DirectRenderOutcome out;
  if (recipes.empty()) return out;
  // A grid with no point in the domain would frame its own extent instead:
  // a map of somewhere else. Such recipes are blocked, the others drawn.
  if (const std::vector<bool> reached = recipes_reach_domain(context, recipes, fields);
      std::find(reached.begin(), reached.end(), false) != reached.end()) {
    std::vector<ResolvedDirectRecipe> inside;
    for (std::size_t i = 0; i < recipes.size(); ++i)
      if (reached[i]) inside.push_back(recipes[i]);
    auto drawn = render_direct_recipes(context, batch, inside, fields, fetch_truths, pool, pool_submitter);
    if (!drawn) return drawn;
    return with_outside_blockers(context, recipes, reached, std::move(*drawn));
  }

  // The presentation frame, from the first recipe that has its field.
  std::optional<RecipeCanvas> framing;
  for (const ResolvedDirectRecipe& r : recipes) {
    if ((framing = recipe_canvas(context, *r.recipe, fields))) break;
  }
  if (!framing) {
    for (const ResolvedDirectRecipe& r : recipes)
      out.blockers.push_back({std::string(r.recipe->slug), missing_field_text(*r.recipe)});
    return out;
  }
  const render::GeoBounds frame = presentation_frame_bounds(context.domain_bounds, framing->field->projection,
                                                            framing->mode, framing->width, framing->height);

  // The aspect of every canvas the recipes draw, each once.
  std::vector<double> aspects;
  for (const ResolvedDirectRecipe& r : recipes) {
    if (auto canvas = recipe_canvas(context, *r.recipe, fields)) {
      const double aspect = drawn_map_frame_aspect(canvas->mode, canvas->width, canvas->height);
      if (std::find(aspects.begin(), aspects.end(), aspect) == aspects.end()) aspects.push_back(aspect);
    }
  }

  // Every field cut to the frame once for all recipes: each grid's window
  // found once (on the render workers), then the values cut there too. When no
  // grid needs a cut, the recipes draw from the decoded fields themselves.
  const std::size_t workers = render_worker_count(recipes.size());
  FrameGrids grids;
  std::vector<const std::pair<const core::FieldSelector, core::SelectedField2D>*> entries;
  std::vector<const core::SelectedField2D*> grid_fields;
  entries.reserve(fields.size());
  for (const auto& entry : fields) {
    entries.push_back(&entry);
    const core::SelectedField2D& field = entry.second;
    const bool seen = std::any_of(grid_fields.begin(), grid_fields.end(), [&](const core::SelectedField2D* f) {
      return f->grid.lat().data() == field.grid.lat().data() && f->grid.lon().data() == field.grid.lon().data() &&
             f->grid.nx() == field.grid.nx() && f->grid.ny() == field.grid.ny() && f->projection == field.projection;
    });
    if (!seen) grid_fields.push_back(&field);
  }
  std::vector<std::optional<std::expected<FrameGrids::Entry, std::string>>> found(grid_fields.size());
  if (!run_jobs(pool, workers, first_costs(grid_fields.size()), [&](std::size_t i) {
        found[i] = frame_grid_entry(*grid_fields[i], frame, context.domain_bounds, aspects);
      }))
    return std::unexpected(DirectRenderError{"parallel direct render worker panicked"});
  bool any_cut = false;
  for (auto& f : found) {
    if (!*f) return std::unexpected(DirectRenderError{std::move(f->error())});
    any_cut = any_cut || (*f)->crop.selection.has_value();
    grids.entries.push_back(std::move(**f));
  }
  DecodedFields cropped;
  if (any_cut) {
    std::vector<std::optional<std::expected<core::SelectedField2D, core::CoreError>>> cuts(entries.size());
    const bool cut_all = run_jobs(pool, workers, first_costs(entries.size()), [&](std::size_t i) {
      const core::SelectedField2D& field = entries[i]->second;
      cuts[i] = crop_field_with(field, grids.find(field)->crop);
    });
    if (!cut_all) return std::unexpected(DirectRenderError{"parallel direct render worker panicked"});
    cropped.reserve(fields.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!*cuts[i]) return std::unexpected(DirectRenderError{cuts[i]->error().message()});
      cropped.emplace(entries[i]->first, std::move(**cuts[i]));
    }
  }
  const DecodedFields& drawn = any_cut ? cropped : fields;

  // The projected map of every distinct canvas, built on the workers before
  // any recipe is drawn; keys of one grid whose layouts give the same aspect
  // share one map. A grid cut to its frame's cover brings its frames along.
  std::map<ProjectedMapKey, const core::SelectedField2D*> keys;
  for (const ResolvedDirectRecipe& r : recipes) {
    if (auto canvas = recipe_canvas(context, *r.recipe, drawn))
      keys.try_emplace(projected_map_key(canvas->width, canvas->height, canvas->mode, canvas->field->grid),
                       canvas->field);
  }
  struct Build {
    ProjectedMapKey shape;  // its mode ignored
    double aspect;
    const core::SelectedField2D* field;
    std::vector<ProjectedMapKey> keys;
    std::optional<std::expected<std::shared_ptr<const render::ProjectedMap>, std::string>> map;
  };
  std::vector<Build> builds;
  for (const auto& [key, field] : keys) {
    const double aspect = drawn_map_frame_aspect(key.mode, key.width, key.height);
    ProjectedMapKey shape = key;
    shape.mode = render::VisualMode::FilledMeteorology;
    auto same = std::find_if(builds.begin(), builds.end(),
                             [&](const Build& b) { return b.shape == shape && b.aspect == aspect; });
    if (same == builds.end()) same = builds.insert(builds.end(), Build{shape, aspect, field});
    same->keys.push_back(key);
  }
  for (Build& b : builds) {
    const FrameGrids::Entry* grid = grids.find_drawn(*b.field);
    if (grid == nullptr || grid->frames.empty()) continue;
    const auto at = std::find(aspects.begin(), aspects.end(), b.aspect);
    if (at != aspects.end()) b.map = grid->frames[std::size_t(at - aspects.begin())];
  }
  const bool built_all = run_jobs(pool, workers, first_costs(builds.size()), [&](std::size_t i) {
    Build& b = builds[i];
    if (!b.map) b.map = shared_projected_map_frame(b.field->grid, b.field->projection, context.domain_bounds, b.aspect);
  });
  if (!built_all) return std::unexpected(DirectRenderError{"parallel direct render worker panicked"});
  // The kept frames themselves: the recipes read their points in place.
  const auto prebuilt = std::make_shared<PrebuiltProjectedMaps>();
  for (Build& b : builds) {
    if (!*b.map) return std::unexpected(DirectRenderError{std::move(b.map->error())});
    for (const ProjectedMapKey& key : b.keys) prebuilt->emplace(key, **b.map);
  }

  ProjectedMapCache cache;
  DirectLayerMemos memos;
  // One map alone asks for each of its layers once: nothing to keep for another. Composites draw
  // several panels, which may share layers.
  if (recipes.size() == 1 && !composite_layout(recipes.front().recipe->slug, context.width, context.height)) {
    memos.contours.set_keeps(false);
    memos.barbs.set_keeps(false);
    memos.streamlines.set_keeps(false);
  }
  const ProjectedMapSources maps{prebuilt.get(), &cache};
  const auto render_one = [&](std::size_t i) {
    return render_direct_recipe(context, batch.hour_utc, batch.source, recipes[i], drawn, fetch_truths, maps, memos);
  };

  std::vector<std::optional<RecipeResult>> slots(recipes.size());
  std::vector<std::uint64_t> costs(recipes.size());
  const bool parallel = pool != nullptr || workers > 1;
  if (parallel) {
    for (std::size_t i = 0; i < recipes.size(); ++i) costs[i] = estimated_draw_cost(context, *recipes[i].recipe, drawn);
  }
  // On the lane's own workers the dearest maps are handed out first, so that
  // none is left to draw alone at the end; the records keep the recipe order.
  std::vector<std::size_t> order(recipes.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  if (pool == nullptr && parallel)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
  // The maps are the lane's last jobs on a shared pool.
  if (!run_jobs(
          pool, workers, costs, [&](std::size_t k) { slots[order[k]] = render_one(order[k]); }, pool_submitter))
    return std::unexpected(DirectRenderError{"parallel direct render worker panicked"});

  for (std::size_t i = 0; i < recipes.size(); ++i) {
    if (!slots[i]) return std::unexpected(DirectRenderError{"parallel direct render worker dropped a recipe result"});
    if (*slots[i]) {
      out.records.push_back(std::move(**slots[i]));
    } else {
      out.blockers.push_back(
          {std::string(recipes[i].recipe->slug), blocker_text(recipes[i].recipe->slug, slots[i]->error())});
    }
  }
  return out;
}

std::expected<DirectLaneReport, DirectRenderError> run_direct_lane(const DirectRenderContext& context,
                                                                   const DirectBatchInputs& batch,
                                                                   std::chrono::steady_clock::time_point start,
                                                                   MapDrawPool* pool,
                                                                   std::optional<std::size_t> pool_submitter) {
  std::error_code ec;
  std::filesystem::create_directories(context.out_dir, ec);
  if (ec) return std::unexpected(DirectRenderError{fmt::format("cannot create {}: {}", context.out_dir, ec.message())});
  auto rendered =
      render_direct_recipes(context, batch, batch.recipes, batch.fields, batch.fetch_truths, pool, pool_submitter);
  if (!rendered) return std::unexpected(std::move(rendered.error()));

  DirectLaneReport report;
  report.date_yyyymmdd = context.date_yyyymmdd;
  report.domain_slug = context.domain_slug;
  report.domain_bounds = context.domain_bounds;
  report.families = batch.families;
  report.rendered = std::move(rendered->records);
  report.blockers = batch.blockers;
  for (DirectRecipeBlocker& b : rendered->blockers) report.blockers.push_back(std::move(b));
  report.forecast_hour = context.forecast_hour;
  report.source = batch.source;
  report.model = context.model;
  report.cycle_hour = batch.hour_utc;
  report.total_ms = core::elapsed_ms(start);
  return report;
}

}  // namespace velmor::products
