#pragma once
// A decoded hour on an HRRR-like Lambert grid, as the direct batch hands it to the lane: the
// CONUS plane (both parallels 38.5 N, central meridian 262.5 E) from HRRR's first point, at 3 km
// (the real 1799 x 1059) or coarser with the same extent; smooth values of a suitable range for
// every field the recipes draw, winds grid-relative as HRRR writes them. Also the PNG reader
// and the white-strip measure the frame tests look at the maps with.

#include <spng.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::testing {

// A piece of a 0.25 degree latitude/longitude grid as GFS writes it (north to south, longitudes
// 0..360): by default over North America (220..300 E, 65..20 N), else nx x ny points from
// (north, west).
inline core::LatLonGrid gfs_piece_grid(std::size_t nx = 321, std::size_t ny = 181, double north = 65.0,
                                       double west = 220.0) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = float(north - 0.25 * double(j));
      lon[j * nx + i] = float(west + 0.25 * double(i));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// The HRRR plane's points from its first point, `dx` metres apart, covering HRRR's extent.
inline core::LatLonGrid lambert_conus_grid(double dx) {
  const render::MapProjection plane{render::lambert_conformal_constants(38.5, 38.5, -97.5, 38.5)};
  const render::ProjectedPoint first = render::project_point(plane, 21.138123, 237.280472);
  const std::size_t nx = std::size_t(std::lround(1798.0 * 3000.0 / dx)) + 1;
  const std::size_t ny = std::size_t(std::lround(1058.0 * 3000.0 / dx)) + 1;
  const render::InverseProjection inverse(plane);
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    const auto row = inverse.row(first.y + dx * double(j));
    for (std::size_t i = 0; i < nx; ++i) {
      const auto g = inverse.at(row, first.x + dx * double(i));
      lat[j * nx + i] = g ? float(g->lat) : NAN;
      lon[j * nx + i] = g ? float(g->lon) : NAN;
    }
  }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// With `tight_low`, the pressure has a deep small low over south central Kansas besides: about
// 994 hPa, isobars a few tens of kilometres apart round it.
inline float lambert_hour_value(std::string_view key, double lat, double lon, bool tight_low = false) {
  if (lon > 180.0) lon -= 360.0;  // a GFS grid's longitudes
  const double wave = std::sin(lat * 0.35 + lon * 0.21) * std::cos(lon * 0.17 - lat * 0.12);
  const double d = (lat - 38.0) * (lat - 38.0) / 16.0 + (lon + 95.0) * (lon + 95.0) / 27.0;
  const double storm = std::exp(-0.5 * d);
  auto has = [&](const char* w) { return key.find(w) != std::string_view::npos; };
  if (has("height")) return float(5700.0 - 2.0 * (lat - 35.0) * (lat - 35.0) + 60.0 * wave);
  if (has("temperature") || has("dewpoint")) return float(300.0 - 0.9 * (lat - 25.0) + 4.0 * wave);
  if (has("_v")) return float(20.0 * std::cos(lat * 0.28 - lon * 0.19) + 10.0 * storm);
  if (has("wind") || has("_u")) return float(25.0 * wave + 15.0 * storm);
  if (has("pressure") || has("mslp")) {
    const double r2 = ((lat - 37.7) * (lat - 37.7) + (lon + 97.3) * (lon + 97.3) * 0.62) / (2.0 * 1.1 * 1.1);
    return float(101300.0 + 1500.0 * wave - 2000.0 * storm - (tight_low ? 1500.0 * std::exp(-r2) : 0.0));
  }
  if (has("reflectivity")) return float(std::max(0.0, 65.0 * storm + 10.0 * wave - 5.0));
  return float(std::max(0.0, 50.0 * storm + 25.0 * (wave + 1.0)));
}

// The recipes of `slugs`, resolved for the model (HRRR unless asked), with their fields on
// `grid` in its native projection (HRRR's Lambert plane unless given).
inline products::DirectBatchInputs lambert_direct_hour(
    const core::LatLonGrid& grid, const std::vector<std::string>& slugs, bool tight_low = false,
    core::ModelId model = core::ModelId::Hrrr,
    core::GridProjection projection = core::LambertConformalProjection{38.5, 38.5, -97.5}) {
  products::DirectBatchInputs in;
  in.date_yyyymmdd = "20240501";
  in.hour_utc = 18;
  in.source = core::SourceId::Aws;
  in.model = model;
  in.recipes = *products::resolve_direct_recipes(model, slugs);
  for (const auto& r : in.recipes) {
    for (const models::RecipeFieldSpec* spec : r.plan.fields) {
      if (in.fields.contains(*spec->selector)) continue;
      std::vector<float> values(grid.nx() * grid.ny());
      for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = lambert_hour_value(spec->key, grid.lat()[k], grid.lon()[k], tight_low);
      core::SelectedField2D field{*spec->selector, "", grid, std::move(values), projection};
      field.grid_relative_winds = std::holds_alternative<core::LambertConformalProjection>(projection);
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
  return in;
}

inline render::GeoBounds named_domain_box(std::string_view slug) {
  const auto domain = products::find_named_domain(slug);
  return std::get<products::DomainArea>(domain->geometry).bounds;
}

struct Rgba8Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (std::size_t(y) * width + x) * 4;
  }
};

inline std::optional<Rgba8Image> read_png_rgba(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return std::nullopt;
  Rgba8Image out;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  const bool ok = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
                  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 &&
                  (out.rgba.resize(size), spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0);
  spng_ctx_free(ctx);
  if (!ok) return std::nullopt;
  out.width = ihdr.width;
  out.height = ihdr.height;
  return out;
}

// White pixels between the frame's inner line and the data on one row and one column through
// (cx, cy), a point inside the map: left, right, top, bottom. Walking out from it, the inner
// line is the dark run (every channel below 64) that the frame's outer line follows after a
// white gap of 2 to 6 pixels, itself at most 2 pixels wide with white beyond; the strip is the
// run of pure white just inside the inner line. None where no frame is found that way.
struct WhiteStrips {
  std::optional<std::uint32_t> left, right, top, bottom;
};
inline WhiteStrips white_strips(const Rgba8Image& image, std::uint32_t cx, std::uint32_t cy) {
  const auto strip = [&](int dx, int dy) -> std::optional<std::uint32_t> {
    // Runs of white ('w'), dark ('d') and other ('c') pixels walking outwards.
    struct Run {
      char kind;
      std::uint32_t length;
    };
    std::vector<Run> runs;
    for (int x = int(cx), y = int(cy); x >= 0 && y >= 0 && x < int(image.width) && y < int(image.height);
         x += dx, y += dy) {
      const std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
      const char kind = p[0] == 255 && p[1] == 255 && p[2] == 255 ? 'w'
                        : p[0] < 64 && p[1] < 64 && p[2] < 64     ? 'd'
                                                                  : 'c';
      if (!runs.empty() && runs.back().kind == kind)
        ++runs.back().length;
      else
        runs.push_back({kind, 1});
    }
    for (std::size_t i = 1; i + 3 < runs.size(); ++i) {
      const Run &inner = runs[i], &gap = runs[i + 1], &outer = runs[i + 2], &beyond = runs[i + 3];
      if (inner.kind == 'd' && gap.kind == 'w' && gap.length >= 2 && gap.length <= 6 && outer.kind == 'd' &&
          outer.length <= 2 && beyond.kind == 'w' && beyond.length >= 3)
        return runs[i - 1].kind == 'w' ? runs[i - 1].length : 0;
    }
    return std::nullopt;
  };
  return {strip(-1, 0), strip(1, 0), strip(0, -1), strip(0, 1)};
}

}  // namespace velmor::testing
