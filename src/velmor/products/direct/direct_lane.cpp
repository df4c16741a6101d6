#include "velmor/products/direct/direct_lane.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "velmor/core/env.hpp"
#include "velmor/products/direct/styles.hpp"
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

std::expected<DirectRenderOutcome, DirectRenderError> render_direct_recipes(
    const DirectRenderContext& context, const DirectBatchInputs& batch,
    const std::vector<ResolvedDirectRecipe>& recipes, const DecodedFields& fields,
    const std::unordered_map<std::string, DirectFetchTruth>& fetch_truths) {
  DirectRenderOutcome out;
  if (recipes.empty()) return out;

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

  // Every field cut to the frame once for all recipes.
  DecodedFields cropped;
  cropped.reserve(fields.size());
  for (const auto& [selector, field] : fields) {
    auto cut = crop_field_to_frame(field, frame);
    if (!cut) return std::unexpected(DirectRenderError{cut.error().message()});
    cropped.emplace(selector, std::move(*cut));
  }

  // The projected map of every distinct canvas, built before any worker runs;
  // keys of one grid whose layouts give the same aspect share one map.
  std::map<ProjectedMapKey, const core::SelectedField2D*> keys;
  for (const ResolvedDirectRecipe& r : recipes) {
    if (auto canvas = recipe_canvas(context, *r.recipe, cropped))
      keys.emplace(projected_map_key(canvas->width, canvas->height, canvas->mode, canvas->field->grid), canvas->field);
  }
  const auto prebuilt = std::make_shared<PrebuiltProjectedMaps>();
  struct Built {
    ProjectedMapKey key;  // its mode ignored
    double aspect;
    const render::ProjectedMap* map;
  };
  std::vector<Built> built;
  for (const auto& [key, field] : keys) {
    const double aspect = render::map_frame_aspect_ratio_with_strip(key.mode, key.width, key.height, true, true, true,
                                                                    chrome_scale_from_env())
                              .first;
    ProjectedMapKey shape = key;
    shape.mode = render::VisualMode::FilledMeteorology;
    const Built* same = nullptr;
    for (const Built& b : built)
      if (b.key == shape && b.aspect == aspect) same = &b;
    if (same != nullptr) {
      render::ProjectedMap copy = *same->map;
      prebuilt->emplace(key, std::move(copy));
    } else {
      auto map = build_projected_map_frame(field->grid.lat(), field->grid.lon(), field->projection,
                                           context.domain_bounds, aspect);
      if (!map) return std::unexpected(DirectRenderError{std::move(map.error())});
      prebuilt->emplace(key, std::move(*map));
    }
    built.push_back({shape, aspect, &prebuilt->at(key)});
  }

  ProjectedMapCache cache;
  DirectLayerMemos memos;
  const ProjectedMapSources maps{prebuilt.get(), &cache};
  const auto render_one = [&](std::size_t i) {
    return render_direct_recipe(context, batch.hour_utc, batch.source, recipes[i], cropped, fetch_truths, maps, memos);
  };

  std::vector<std::optional<RecipeResult>> slots(recipes.size());
  const std::size_t workers = render_worker_count(recipes.size());
  if (workers <= 1) {
    for (std::size_t i = 0; i < recipes.size(); ++i) slots[i] = render_one(i);
  } else {
    std::atomic<std::size_t> next{0};
    struct WorkerResult {
      std::vector<std::pair<std::size_t, RecipeResult>> results;
      std::exception_ptr failure;
    };
    std::vector<WorkerResult> results(workers);
    const auto loop = [&](WorkerResult& own) {
      try {
        for (std::size_t i; (i = next.fetch_add(1)) < recipes.size();) own.results.emplace_back(i, render_one(i));
      } catch (...) {
        own.failure = std::current_exception();
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(loop, std::ref(results[w]));
      } catch (const std::system_error&) {
        break;  // the workers already running take the remaining recipes
      }
    }
    if (threads.empty()) loop(results[0]);
    for (std::thread& t : threads) t.join();
    for (WorkerResult& r : results) {
      if (r.failure) return std::unexpected(DirectRenderError{"parallel direct render worker panicked"});
      for (auto& [i, result] : r.results) slots.at(i) = std::move(result);
    }
  }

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
                                                                   std::chrono::steady_clock::time_point start) {
  std::error_code ec;
  std::filesystem::create_directories(context.out_dir, ec);
  if (ec) return std::unexpected(DirectRenderError{fmt::format("cannot create {}: {}", context.out_dir, ec.message())});
  auto rendered = render_direct_recipes(context, batch, batch.recipes, batch.fields, batch.fetch_truths);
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
