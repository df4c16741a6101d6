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
#include <vector>

#include <fmt/format.h>

#include "../render/hrrr_grid.hpp"
#include "../render/peer_command.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"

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

// The recipes of `slugs` (each resolved for HRRR) with their fields.
inline DirectHour direct_hour(const std::vector<std::string>& slugs) {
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
      core::SelectedField2D field{*spec->selector, "", grid, std::move(values),
                                  core::LambertConformalProjection{38.5, 38.5, -97.5}};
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

// For the peer: latitudes, longitudes, then per recipe its filled field, its
// contour field and its wind components when it has them (float32), with a
// text manifest "slug filled contour wind" per line.
inline void write_peer_fields(const DirectHour& hour, const std::filesystem::path& raw,
                              const std::filesystem::path& manifest) {
  std::ofstream out(raw, std::ios::binary), list(manifest);
  auto put = [&](const std::vector<float>& v) { out.write(reinterpret_cast<const char*>(v.data()), v.size() * 4); };
  put(hour.lats);
  put(hour.lons);
  for (const auto& r : hour.inputs.recipes) {
    const models::DirectRecipe& d = *r.recipe;
    auto field = [&](const models::RecipeFieldSpec* s) -> int {
      if (!s || !s->selector) return 0;
      put(hour.inputs.fields.at(*s->selector).values);
      return 1;
    };
    const int f = field(d.filled);
    const int c = field(d.contour);
    const int w = d.wind_u ? field(d.wind_u) + field(d.wind_v) - 1 : 0;
    list << d.slug << ' ' << f << ' ' << c << ' ' << w << ' ' << d.title << '\n';
  }
}

// direct_matplotlib.py over the hour's recipes at w x h, one thread, its PNGs in `dir`:
// REPEATS timed maps per recipe, or with 0 one timed pass over them all. What it printed.
inline std::string run_direct_peer(const DirectHour& hour, const std::filesystem::path& dir, std::uint32_t w,
                                   std::uint32_t h, int repeats, std::size_t workers = 1) {
  namespace fs = std::filesystem;
  write_peer_fields(hour, dir / "fields.f32", dir / "fields.txt");
  const fs::path here = fs::path(__FILE__).parent_path();
  const fs::path basemap = here.parent_path().parent_path() / "assets/basemap/natural_earth_10m";
  return run_peer_command(fmt::format(
      "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 python3 '{}' '{}' '{}' {} {} {} {} '{}' {} '{}' {}",
      (here / "direct_matplotlib.py").string(), (dir / "fields.f32").string(), (dir / "fields.txt").string(), hrrr_nx,
      hrrr_ny, w, h, dir.string(), repeats, basemap.string(), workers));
}
}  // namespace velmor::bench
