/*
 * Draws one product of one scan to a PNG and fills in the artifact record that describes it.
 * render_batch_product takes one of three routes: a native fixed-grid image, a single-band map or
 * an RGB composite map. The channel files must have been downloaded before the call, since a
 * channel absent from the map ends it with an error. Both map routes and the artifact take their
 * box from infer_scene_bounds when bounds are automatic, and batch_base_channel names the file
 * that box is read from. The record is assembled after the PNG has been written, so a failed
 * drawing yields no artifact.
 */
#include "velmor/products/satellite/batch/product_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "velmor/core/duration.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/goes/names.hpp"
#include "velmor/products/satellite/imagery/band.hpp"
#include "velmor/products/satellite/rgb/composite.hpp"
#include "velmor/products/satellite/rgb/recipes.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/style.hpp"

namespace velmor::products {

namespace {

using Kind = GoesProduct::Kind;

GoesError missing_channel(std::uint8_t channel) {
  return invalid_data_error(fmt::format("missing downloaded ABI C{:02}", channel));
}

// The pointer refers to the entry inside the caller's map and is valid as long as that entry is.
std::expected<const DownloadedObject*, GoesError> channel_file(const std::map<std::uint8_t, DownloadedObject>& files,
                                                               std::uint8_t channel) {
  auto it = files.find(channel);
  if (it == files.end()) return std::unexpected(missing_channel(channel));
  return &it->second;
}

// The compression comes from the request but the plot style from the environment, read again for
// each map. The native band route does not pass through here.
std::expected<void, GoesError> write_map(const render::MapRenderRequest& map, const std::filesystem::path& png_path,
                                         const SatelliteBatchRequest& request) {
  auto written = render::render_map_png(map, png_path, request.png_compression, render::plot_style_from_env());
  if (!written) return std::unexpected(GoesError(std::move(written.error())));
  return {};
}

// The report's order is west, east, south, north; the overlay corners further down are built from
// the named edges instead.
ReportBounds report_bounds(const render::GeoBounds& b) { return {b.west, b.east, b.south, b.north}; }

}  // namespace

// The channel returned has to be among goes_product_channels of the same product, or
// render_batch_product stops with the missing base channel error. The switch has no default, which
// lets compilers that check enum switches point out a kind without a case.
std::uint8_t batch_base_channel(const GoesProduct& product) {
  switch (product.kind) {
    case Kind::GeoColor:
    case Kind::GlmFedGeoColor:
      return 2;
    case Kind::FireTemperature:
      return 7;
    case Kind::AirMass:
      return 8;
    case Kind::Dust:
    case Kind::Sandwich:
    case Kind::DayNightCloudMicroCombo:
      return 13;
    case Kind::Band:
      return product.channel;
  }
  return product.channel;
}

std::string batch_product_resolution(const GoesProduct& product) {
  if (product.kind != Kind::Band) return "mixed ABI native channels";
  const char* km = "2";
  if (product.channel == 1 || product.channel == 3 || product.channel == 5) km = "1";
  if (product.channel == 2) km = "0.5";
  return fmt::format("{} km ABI native", km);
}

// The test uses the last path segment and ignores letter case. An id such as ABI-L2-CMIPF gives
// true, while ABI-L2-CMIPC gives false and is drawn as a map.
bool drawn_on_fixed_grid(std::string_view object_key) {
  const std::size_t slash = object_key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? object_key : object_key.substr(slash + 1);
  auto parsed = parse_goes_filename(name);
  if (!parsed) return false;
  const std::string id = core::ascii_upper(parsed->product_id);
  if (id.ends_with('F') || id.ends_with('M')) return true;
  return id.size() > 1 && (id.ends_with("M1") || id.ends_with("M2"));
}

render::GeoBounds widen_scene_extent(const AbiBounds& extent) {
  const auto limit = [](double v, double bound) { return std::min(std::max(v, -bound), bound); };
  // The padding is per axis: a span of 50 degrees gets 1.0 on each side, while a span of 3 degrees
  // would get 0.06 and is raised to 0.1. The cut comes after the padding, so an east edge of 179.5
  // padded by 1.0 ends at 180.
  const double pad_x = std::max(0.02 * (extent.east - extent.west), 0.1);
  const double pad_y = std::max(0.02 * (extent.north - extent.south), 0.1);
  return render::GeoBounds{limit(extent.west - pad_x, 180.0), limit(extent.east + pad_x, 180.0),
                           limit(extent.south - pad_y, 90.0), limit(extent.north + pad_y, 90.0)};
}

std::expected<render::GeoBounds, GoesError> infer_scene_bounds(const SatelliteBatchRequest& request,
                                                               const std::filesystem::path& cmi_path) {
  // A fixed box returns before the file is opened, so the scene is read just for automatic bounds.
  if (!request.auto_bounds) return request.bounds;
  auto scene = open_abi_scene(cmi_path.string());
  if (!scene) return std::unexpected(std::move(scene.error()));
  // No extent means there is nothing to derive a box from, and the product fails rather than
  // falling back to the request's box.
  const std::optional<AbiBounds> extent = abi_scene_bounds(*scene, 96);
  if (!extent)
    return std::unexpected(
        invalid_data_error(fmt::format("could not infer GOES scene bounds from {}", cmi_path.string())));
  return widen_scene_extent(*extent);
}

std::expected<SatelliteArtifact, GoesError> render_batch_product(
    const GoesProduct& product, const SatelliteBatchRequest& request, const std::filesystem::path& frame_dir,
    const std::map<std::uint8_t, DownloadedObject>& channel_files, const std::optional<std::filesystem::path>& glm_dir,
    const std::string& satellite, const DiscoveredScan& scan, std::span<const std::filesystem::path> glm_files) {
  const auto started = std::chrono::steady_clock::now();
  const std::string slug = goes_product_slug(product);
  const std::filesystem::path png_path = frame_dir / (slug + ".png");
  const std::vector<std::uint8_t> channels = goes_product_channels(product);
  // Channels without a file are skipped here without an error; the drawing branches below report
  // them through channel_file.
  std::vector<std::string> source_keys;
  for (std::uint8_t c : channels)
    if (auto it = channel_files.find(c); it != channel_files.end()) source_keys.push_back(it->second.key);

  std::string kind;
  if (product.kind == Kind::Band) {
    const DownloadedObject* file = nullptr;
    VELMOR_TRY_ASSIGN(file, channel_file(channel_files, product.channel));
    // Both conditions are needed: with a box given in the request, even a full-disk band is drawn
    // as a map over that box.
    if (request.auto_bounds && drawn_on_fixed_grid(file->key)) {
      VELMOR_TRY_VOID(render_native_band_image(file->local_path.string(), product.channel, request.width,
                                               request.height, request.png_compression, png_path));
      kind = "abi_native_fixed_grid";
    } else {
      render::GeoBounds bounds;
      VELMOR_TRY_ASSIGN(bounds, infer_scene_bounds(request, file->local_path));
      AbiBandRequest input;
      input.path = file->local_path.string();
      input.variable = "CMI";
      input.domain_label = request.label;
      input.bounds = bounds;
      input.width = request.width;
      input.height = request.height;
      input.band = product.channel;
      auto map = render_abi_band(input);
      if (!map) return std::unexpected(std::move(map.error()));
      VELMOR_TRY_VOID(write_map(*map, png_path, request));
      kind = "abi_single_band";
    }
  } else {
    RgbCompositeRequest input;
    // Each channel of the product must have a file before anything is drawn; the first one missing
    // ends the call.
    for (std::uint8_t c : channels) {
      const DownloadedObject* file = nullptr;
      VELMOR_TRY_ASSIGN(file, channel_file(channel_files, c));
      input.channel_paths.emplace(c, file->local_path.string());
    }
    const std::uint8_t base = batch_base_channel(product);
    auto base_path = input.channel_paths.find(base);
    if (base_path == input.channel_paths.end())
      return std::unexpected(
          invalid_data_error(fmt::format("missing GOES ABI base channel C{:02} for {}", base, slug)));
    // One channel's file sets the box for the whole composite, whatever extents the other channels
    // have.
    VELMOR_TRY_ASSIGN(input.bounds, infer_scene_bounds(request, base_path->second));
    input.domain_label = request.label;
    // Other composites leave the lightning inputs empty, even when the run has fetched GLM files.
    if (product.kind == Kind::GlmFedGeoColor) {
      input.glm_dir = glm_dir;
      input.glm_files.assign(glm_files.begin(), glm_files.end());
    }
    input.glm_max_age_min = request.glm_max_age_min;
    input.width = request.width;
    input.height = request.height;
    // The recipe is dereferenced directly, so a new composite kind needs an entry in
    // goes_rgb_recipe as well as a base channel.
    input.recipe = *goes_rgb_recipe(product);
    auto map = render_rgb_composite(input);
    if (!map) return std::unexpected(std::move(map.error()));
    VELMOR_TRY_VOID(write_map(*map, png_path, request));
    kind = product.kind == Kind::GlmFedGeoColor ? "glm_overlay_rgb" : "abi_rgb_composite";
  }

  // The artifact's box is worked out after the image, for every way of drawing it.
  render::GeoBounds bounds = request.bounds;
  // For a band the base channel is the band itself, and for a composite it is the one used above,
  // so this reads the same file as the map did and gives the same box. On the native route this is
  // the first time the box is worked out.
  if (request.auto_bounds) {
    const DownloadedObject* base = nullptr;
    VELMOR_TRY_ASSIGN(base, channel_file(channel_files, batch_base_channel(product)));
    VELMOR_TRY_ASSIGN(bounds, infer_scene_bounds(request, base->local_path));
  }

  SatelliteArtifact a;
  a.product = slug;
  a.title = goes_product_title(product);
  a.kind = std::move(kind);
  if (product.kind == Kind::Band) a.band = product.channel;
  a.satellite = satellite;
  a.scan_time_utc = scan.start_time;
  a.product_time_utc = scan.start_time;
  a.domain = request.domain;
  a.domain_label = request.label;
  a.bounds = report_bounds(bounds);
  a.resolution = batch_product_resolution(product);
  a.png_path = png_path;
  a.source_keys = std::move(source_keys);
  a.mapbox_overlay.overlay_type = "image";
  a.mapbox_overlay.bounds = a.bounds;
  // The corners run clockwise from the north-west as longitude, latitude, the order a Mapbox image
  // source expects. West -100, east -80, south 30 and north 45 give (-100, 45), (-80, 45), (-80,
  // 30), (-100, 30).
  a.mapbox_overlay.coordinates = {{{bounds.west, bounds.north},
                                   {bounds.east, bounds.north},
                                   {bounds.east, bounds.south},
                                   {bounds.west, bounds.south}}};
  a.mapbox_overlay.opacity = 0.78;
  a.mapbox_overlay.timestamp = scan.start_time;
  a.generated_at_utc = utc_now();
  // Taken last, so the time covers reading, drawing, writing the PNG and working out the box.
  a.timing_ms = core::elapsed_ms(started);
  return a;
}

}  // namespace velmor::products
