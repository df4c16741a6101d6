#pragma once

// A decoded HRRR-like hour for the direct benchmarks: every field the chosen
// recipes draw, on the full 1799 x 1059 CONUS grid, as the direct batch hands
// it to the lane, and the same arrays written for the matplotlib peer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../render/hrrr_grid.hpp"
#include "../render/peer_command.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/map_layers.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/direct/render_recipe.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"

namespace velmor::bench {

inline double bump(double lat, double lon, double lat0, double lon0, double s) {
  const double a = (lat - lat0) / s, b = (lon - lon0) / (1.3 * s);
  return std::exp(-0.5 * (a * a + b * b));
}

// A smooth field in a range that suits the field's kind, told from its key.
inline float synthetic_value(std::string_view key, double lat, double lon) {
  const double wave = std::sin(lat * 0.35 + lon * 0.21) * std::cos(lon * 0.17 - lat * 0.12);
  const double storm = bump(lat, lon, 38.0, -95.0, 4.0) + 0.6 * bump(lat, lon, 31.0, -84.0, 3.0);
  auto has = [&](const char* w) { return key.find(w) != std::string_view::npos; };
  if (has("height")) return float(5700.0 - 8.0 * (lat - 35.0) * (lat - 35.0) / 4.0 + 60.0 * wave);
  if (has("temperature") || has("dewpoint")) return float(300.0 - 0.9 * (lat - 25.0) + 4.0 * wave);
  if (has("wind") || has("_u") || has("_v")) return float(25.0 * wave + 15.0 * storm);
  if (has("pressure") || has("mslp")) return float(101300.0 + 1500.0 * wave - 2000.0 * storm);
  if (has("reflectivity")) return float(std::max(0.0, 65.0 * storm + 10.0 * wave - 5.0));
  return float(std::max(0.0, 50.0 * storm + 25.0 * (wave + 1.0)));
}

struct DirectHour {
  std::vector<float> lats, lons;
  products::DirectBatchInputs inputs;
};

// The recipes of `slugs` (each resolved for HRRR) with their fields. The winds are
// earth-relative on the Lambert grid, as GFS or ECMWF winds drawn in a Lambert frame (turned
// into the frame to be drawn), or with `grid_relative_winds` along the grid's own axes, as
// HRRR files carry them (drawn in the frame of their own grid as they stand).
inline DirectHour direct_hour(const std::vector<std::string>& slugs, bool grid_relative_winds = false) {
  DirectHour hour;
  hrrr_points(hour.lats, hour.lons);
  const core::LatLonGrid grid = *core::new_lat_lon_grid(hrrr_nx, hrrr_ny, hour.lats, hour.lons);
  auto& in = hour.inputs;
  in.date_yyyymmdd = "20240501";
  in.hour_utc = 18;
  in.source = core::SourceId::Aws;
  in.model = core::ModelId::Hrrr;
  auto resolved = products::resolve_direct_recipes(core::ModelId::Hrrr, slugs);
  if (!resolved) {
    std::fprintf(stderr, "resolve: %s\n", resolved.error().message().c_str());
    std::exit(1);
  }
  in.recipes = *resolved;
  for (const auto& r : in.recipes) {
    for (const models::RecipeFieldSpec* spec : r.plan.fields) {
      if (in.fields.contains(*spec->selector)) continue;
      std::vector<float> values(hour.lats.size());
      for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = synthetic_value(spec->key, hour.lats[k], hour.lons[k]);
      core::SelectedField2D field{
          *spec->selector,    "", grid, std::move(values), core::LambertConformalProjection{38.5, 38.5, -97.5},
          grid_relative_winds};
      in.fields.emplace(*spec->selector, std::move(field));
    }
    const std::string family(r.plan.product);
    products::DirectFetchSummary truth;
    truth.fetch_key = "hrrr:20240501:18z:f003:" + family + "->" + family;
    truth.planned_family = family;
    truth.fetched_product = family;
    truth.planned_family_aliases = {family};
    truth.resolved_url = "http://127.0.0.1/hrrr.t18z.wrf" + family + "f03.grib2";
    truth.resolved_source = core::SourceId::Aws;
    in.fetch_truths.emplace(family, truth);
  }
  return hour;
}

inline products::DirectRenderContext direct_context(const std::filesystem::path& out, std::uint32_t w,
                                                    std::uint32_t h) {
  products::DirectRenderContext c;
  c.model = core::ModelId::Hrrr;
  c.date_yyyymmdd = "20240501";
  c.forecast_hour = 3;
  c.domain_slug = "conus";
  c.domain_bounds = render::GeoBounds{-127.0, -66.0, 23.0, 51.0};
  c.out_dir = out.string();
  c.cache_root = (out / "cache").string();
  c.width = w;
  c.height = h;
  return c;
}

// For the peer, what each recipe's map draws as our lane builds it (the same
// request builder, on the whole grid): latitudes and longitudes, then per
// recipe its filled values in display units, each contour layer's values and
// each barb layer's u and v in knots (float32, nx x ny each), with a JSON
// manifest of the colour levels and interval colours, the contour levels,
// colours and widths, the barb strides and how many streamline layers we draw.
inline std::string hex_rgba(render::Rgba c) {
  return fmt::format("\"#{:02x}{:02x}{:02x}{:02x}\"", render::red_of(c), render::green_of(c), render::blue_of(c),
                     render::alpha_of(c));
}

inline void write_peer_fields(const DirectHour& hour, const products::DirectRenderContext& context,
                              const std::filesystem::path& raw, const std::filesystem::path& manifest) {
  std::ofstream out(raw, std::ios::binary), list(manifest);
  auto put = [&](const std::vector<float>& v) { out.write(reinterpret_cast<const char*>(v.data()), v.size() * 4); };
  auto numbers = [](const std::vector<double>& v) { return fmt::format("[{}]", fmt::join(v, ",")); };
  put(hour.lats);
  put(hour.lons);
  std::vector<std::string> rows;
  for (const auto& r : hour.inputs.recipes) {
    const models::DirectRecipe& d = *r.recipe;
    const models::RecipeFieldSpec* filled = products::frame_filled_field(d);
    const core::SelectedField2D& field = hour.inputs.fields.at(*filled->selector);
    const bool height_only = products::is_height_only_map(d, *filled->selector, context.ensemble);
    const render::VisualMode mode =
        products::direct_recipe_visual_mode(d, filled->selector->vertical.kind(), height_only);
    const render::GeoBounds frame = products::presentation_frame_bounds(context.domain_bounds, field.projection, mode,
                                                                        context.width, context.height);
    products::DirectLayerMemos memos;
    auto built = products::build_direct_map_request(d, field, hour.inputs.fields, render::ProjectedMap{}, frame,
                                                    context.width, context.height, memos, context.fill_mode,
                                                    context.fill_subdivisions, context.ensemble);
    if (!built) {
      std::fprintf(stderr, "peer request %s: %s\n", std::string(d.slug).c_str(), built.error().message().c_str());
      std::exit(1);
    }
    const render::MapRenderRequest& q = built->request;
    std::string fill = "null";
    if (q.colorbar) {
      const auto& scale = std::get<render::ColorScale>(q.scale);
      std::vector<std::string> colours;
      for (render::Rgba c : render::interval_colors(scale.colors, scale.levels)) colours.push_back(hex_rgba(c));
      const bool under = scale.extend == render::Extend::Min || scale.extend == render::Extend::Both;
      const bool over = scale.extend == render::Extend::Max || scale.extend == render::Extend::Both;
      fill = fmt::format(R"({{"levels":{},"colors":[{}],"under":{},"over":{}}})", numbers(scale.levels),
                         fmt::join(colours, ","), under ? hex_rgba(scale.colors.front()) : "null",
                         over ? hex_rgba(scale.colors.back()) : "null");
      put(q.field.values);
    }
    std::vector<std::string> contours, barbs;
    for (const render::ContourLayer& c : q.contours) {
      contours.push_back(fmt::format(R"({{"levels":{},"color":{},"width":{}}})", numbers(c.levels),
                                     hex_rgba(c.style.color), c.style.width));
      const render::ContourValues v = render::contour_values(c);  // the values we draw
      std::vector<float> scaled(v.values.begin(), v.values.end());
      for (float& x : scaled) x *= v.scale;
      put(scaled);
    }
    for (const render::WindBarbLayer& b : q.wind_barbs) {
      barbs.push_back(fmt::format(R"({{"stride_x":{},"stride_y":{}}})", b.style.stride_x, b.style.stride_y));
      const render::WindComponents w = render::wind_components(b);  // the knots we draw
      for (std::span<const float> c : {w.u, w.v}) {
        std::vector<float> knots(c.begin(), c.end());
        for (float& x : knots) x *= w.scale;
        put(knots);
      }
    }
    std::string title;
    for (char c : std::string_view(d.title)) {
      if (c == '"' || c == '\\') title.push_back('\\');
      title.push_back(c);
    }
    rows.push_back(
        fmt::format(R"({{"slug":"{}","title":"{}","fill":{},"contours":[{}],"barbs":[{}],"streamlines":{}}})", d.slug,
                    title, fill, fmt::join(contours, ","), fmt::join(barbs, ","), q.streamlines.size()));
  }
  list << "[" << fmt::format("{}", fmt::join(rows, ",\n")) << "]\n";
}

// The PNG settings both sides are timed with: ours (the context's png_compression) and the peer's
// savefig zlib level. "fast" is what the product's render-maps path writes direct maps with, our
// Fast coder against Pillow's compress_level 1; "default" is both sides' default compression.
struct PngSetting {
  const char* name;
  std::uint8_t ours;       // render::PngCompression as the direct context holds it
  const char* peer_level;  // direct_matplotlib.py's PNG_LEVEL
};
inline constexpr PngSetting kFastPng{"fast_png", 1, "1"};
inline constexpr PngSetting kDefaultPng{"default_png", 0, "default"};

// The settings VELMOR_BENCH_PNG names ("fast", "default" or "both"; `fallback` without it).
inline std::vector<PngSetting> png_settings_from_env(std::string_view fallback = "both") {
  const char* v = std::getenv("VELMOR_BENCH_PNG");
  const std::string_view word = v ? std::string_view(v) : fallback;
  if (word == "fast") return {kFastPng};
  if (word == "default") return {kDefaultPng};
  return {kFastPng, kDefaultPng};
}

// direct_matplotlib.py over the hour's recipes at w x h, one thread, its PNGs in `dir`:
// REPEATS timed maps per recipe, or with 0 the quickest of `passes` timed passes over them all.
// What it printed.
inline std::string run_direct_peer(const DirectHour& hour, const products::DirectRenderContext& context,
                                   const std::filesystem::path& dir, int repeats, std::size_t workers = 1,
                                   const char* png_level = "default", int passes = 1) {
  write_peer_fields(hour, context, dir / "fields.f32", dir / "fields.json");
  const std::uint32_t w = context.width, h = context.height;
  return run_peer_command(fmt::format(
      "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 {} {} {} {} {} {} {} {} {} {} {} {} {}",
      python_command("bench/products/direct_matplotlib.py"), shell_quoted((dir / "fields.f32").string()),
      shell_quoted((dir / "fields.json").string()), hrrr_nx, hrrr_ny, w, h, shell_quoted(dir.string()), repeats,
      shell_quoted(source_path("assets/basemap/natural_earth_10m").string()), workers, png_level, passes));
}
}  // namespace velmor::bench
