#pragma once
// The maps the derived and windowed lanes draw of a domain from HRRR-like fields on a Lambert
// grid, cut, framed and labelled as each lane does: beside the direct lane's maps of the same
// frame.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lambert_hour.hpp"
#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/windowed/render.hpp"

namespace velmor::testing {

namespace fs = std::filesystem;

// Where a field is missing (NaN), by latitude and longitude; none: nowhere.
using MissingAt = std::function<bool(double lat, double lon)>;

// The projection of HRRR's CONUS plane.
inline core::GridProjection hrrr_plane() { return core::LambertConformalProjection{38.5, 38.5, -97.5}; }

// The sbcape map the derived lane draws of the context's domain from a CAPE-like field on
// `grid`, cut and framed as the lane cuts and frames it. `floor` is added to the field: 1000
// keeps it off the scale's white low end, so that white on the map means no data.
inline std::expected<fs::path, std::string> derived_sbcape_map(
    const products::DirectRenderContext& c, const core::LatLonGrid& grid, const fs::path& out, double floor = 0.0,
    const core::GridProjection& grid_projection = hrrr_plane(), const MissingAt& missing = {}) {
  products::DerivedBatchFields f;
  f.date_yyyymmdd = c.date_yyyymmdd;
  f.cycle_hour = 18;
  f.source = core::SourceId::Aws;
  f.forecast_hour = c.forecast_hour;
  f.domain_slug = c.domain_slug;
  f.domain_bounds = c.domain_bounds;
  f.recipe_slugs = {"sbcape"};
  f.out_dir = out;
  f.cache_root = out / "cache";
  f.width = c.width;
  f.height = c.height;
  f.place_label_policy = c.place_label_policy;
  f.place_label_density = c.place_label_density;
  auto request = products::DerivedBatchRequest::make(std::move(f));
  if (!request) return std::unexpected(request.error());
  const std::optional<core::GridProjection> projection = grid_projection;
  auto cut = products::derived_domain_cut(*request, grid, projection);
  if (!cut) return std::unexpected(cut.error());
  core::LatLonGrid drawn = grid;
  if (const auto* w = std::get_if<products::CropWindow>(&cut->outcome)) {
    auto part = products::crop_lat_lon_grid(grid, *w);
    if (!part) return std::unexpected(part.error().message());
    drawn = std::move(*part);
  }
  products::DerivedComputedFields fields;
  std::vector<double> cape(drawn.nx() * drawn.ny());
  for (std::size_t k = 0; k < cape.size(); ++k)
    cape[k] = missing && missing(drawn.lat()[k], drawn.lon()[k])
                  ? NAN
                  : floor + 40.0 * lambert_hour_value("cape", drawn.lat()[k], drawn.lon()[k]);
  fields[products::DerivedOutput::SbcapeJkg] = std::move(cape);
  // A window the cut chose without its frame is framed on its own cells, as the lane frames it.
  std::optional<render::ProjectedMap> window_frame = cut->window_frame;
  if (!window_frame && std::holds_alternative<products::CropWindow>(cut->outcome)) {
    auto framed = products::shared_projected_map_frame(
        drawn, projection, (*request)->domain_bounds,
        products::drawn_map_frame_aspect(render::VisualMode::FilledMeteorology, c.width, c.height));
    if (!framed) return std::unexpected(framed.error());
    window_frame = **framed;
  }
  const render::ProjectedMap& frame = window_frame ? *window_frame : *cut->whole_frame;
  products::DerivedRenderContext rc;
  rc.request = &*request;
  rc.grid = &drawn;
  rc.projection = &projection;
  rc.frame = &frame;
  rc.date_yyyymmdd = c.date_yyyymmdd;
  rc.cycle_hour = 18;
  rc.forecast_hour = c.forecast_hour;
  rc.fields = &fields;
  fs::create_directories(out);
  auto map = products::render_derived_recipe(rc, products::DerivedRecipe::Sbcape, {});
  if (!map) return std::unexpected(map.error());
  return map->output_path;
}

// The windowed lane's 6-hour QPF map of the context's domain from a rain-like field on `grid`,
// framed and labelled as the lane frames and labels it.
inline std::expected<fs::path, std::string> windowed_qpf_map(const products::DirectRenderContext& c,
                                                             const core::LatLonGrid& grid, const fs::path& out,
                                                             const core::GridProjection& grid_projection = hrrr_plane(),
                                                             const MissingAt& missing = {}) {
  products::WindowedBatchRequest r;
  r.out_dir = out;
  r.cache_dir = out / "cache";
  r.forecast_hour = 6;
  r.products = {products::WindowedProduct::Qpf6h};
  r.width = c.width;
  r.height = c.height;
  r.bounds = c.domain_bounds;
  r.date_yyyymmdd = c.date_yyyymmdd;
  r.domain_slug = c.domain_slug;
  r.place_label_policy = c.place_label_policy;
  r.place_label_density = c.place_label_density;
  products::WindowedBatch batch;
  batch.geometry.grid = grid;
  batch.geometry.projection = grid_projection;
  batch.date_yyyymmdd = c.date_yyyymmdd;
  batch.cycle_hour = 18;
  std::vector<float> rain(grid.nx() * grid.ny());
  for (std::size_t k = 0; k < rain.size(); ++k)
    rain[k] = missing && missing(grid.lat()[k], grid.lon()[k])
                  ? NAN
                  : 0.02f * lambert_hour_value("apcp", grid.lat()[k], grid.lon()[k]);
  auto field = render::new_map_field("qpf_6h", "in", grid, std::move(rain));
  if (!field) return std::unexpected(render::fmt_render_error(field.error()));
  products::WindowedBuilt built;
  built.kind = products::WindowedProduct::Qpf6h;
  built.product.style = products::windowed_product_style(built.kind);
  built.product.field = std::move(*field);
  built.product.title = "6-h QPF";
  built.product.hours = {1, 2, 3, 4, 5, 6};
  built.product.window_hours = 6;
  batch.built.push_back(std::move(built));
  fs::create_directories(out);
  auto report = products::render_windowed_products(r, batch, std::chrono::steady_clock::now());
  if (!report) return std::unexpected(report.error());
  if (report->outputs.size() != 1) return std::unexpected("no windowed map drawn");
  return report->outputs[0].output_path;
}

}  // namespace velmor::testing
