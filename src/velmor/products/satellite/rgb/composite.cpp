/*
 * Builds the map request of an RGB composite. The reference channel is loaded first because its
 * scene fixes the grid, and the other channels are moved or resampled onto it. The channel grids
 * then become packed pixels, which are attached as a colour layer over a placeholder field once
 * the map has its projection. Lightning markers are added last, when a GLM folder is given. The
 * first error ends the run and is returned.
 */
#include "velmor/products/satellite/rgb/composite.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "velmor/products/lightning/markers.hpp"
#include "velmor/products/satellite/imagery/map_frame.hpp"
#include "velmor/products/satellite/rgb/axis.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

namespace {

GoesError missing_path(std::uint8_t channel, RgbRecipe recipe) {
  return invalid_data_error(
      fmt::format("missing GOES ABI channel C{:02} path for {}", channel, rgb_recipe_slug(recipe)));
}

// Compares sizes first, so the indexing stays inside both lists. The negated test makes a NaN
// coordinate count as a difference, which a plain "greater than" would let through.
bool close_axes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= 1e-12)) return false;
  return true;
}

// The first finite value of the four, NaN when none is.
float first_finite(float a, float b, float c, float d) {
  for (float v : {a, b, c, d})
    if (std::isfinite(v)) return v;
  return NAN;
}

}  // namespace

bool on_reference_grid(const AbiScene& s, const AbiScene& r) {
  return s.width == r.width && s.height == r.height && close_axes(s.x, r.x) && close_axes(s.y, r.y);
}

// Row and column positions are independent, so each is searched once per axis and the pixel loop
// merely combines them. Output starts as NaN, and rows or columns off the channel's axes are
// skipped, which leaves that value in place.
std::vector<float> resample_to_reference(const AbiCmi& channel, const AbiScene& reference) {
  const auto columns = axis_samples(channel.scene.x, reference.x);
  const auto rows = axis_samples(channel.scene.y, reference.y);
  const std::size_t width = reference.width, w2 = channel.scene.width;
  std::vector<float> out(width * reference.height, NAN);
  const std::vector<float>& v = channel.values;
  // Each task writes just the output rows of its own range and reads shared data that no longer
  // changes, so no locking is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size()), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      if (!rows[r]) continue;
      // Offsets of the two source rows in the row-major values, using the channel's own width
      // rather than the reference's: row 3 of a 100-wide channel starts at 300.
      const std::size_t r0 = rows[r]->lower * w2, r1 = rows[r]->upper * w2;
      const float wr = rows[r]->fraction;
      float* dst = out.data() + r * width;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c]) continue;
        const std::size_t c0 = columns[c]->lower, c1 = columns[c]->upper;
        const float wc = columns[c]->fraction;
        const float q00 = v[r0 + c0], q01 = v[r0 + c1], q10 = v[r1 + c0], q11 = v[r1 + c1];
        // A single NaN corner would turn the whole blend into NaN, hence the fallback. With
        // corners 0, 4, 8, 12, wc = 0.25 and wr = 0.5, the rows give 1 and 9 and the result is 5.
        if (std::isfinite(q00) && std::isfinite(q01) && std::isfinite(q10) && std::isfinite(q11))
          dst[c] = (1.0f - wr) * ((1.0f - wc) * q00 + wc * q01) + wr * ((1.0f - wc) * q10 + wc * q11);
        else
          dst[c] = first_finite(q00, q01, q10, q11);
      }
    }
  });
  return out;
}

std::expected<float, GoesError> channel_value(const ChannelGridMap& channels, std::size_t index, std::uint8_t channel) {
  const auto it = channels.find(channel);
  // The end test must come first, as the size is read through the iterator.
  if (it == channels.end() || index >= it->second.size())
    return std::unexpected(invalid_data_error(fmt::format("missing C{:02} value at index {}", channel, index)));
  return it->second[index];
}

std::expected<std::vector<std::uint32_t>, GoesError> compose_rgb_pixels(RgbRecipe recipe,
                                                                        const ChannelGridMap& channels,
                                                                        std::size_t pixel_count) {
  // Each channel is looked up once. A channel absent or too short fails where a read pixel by
  // pixel would first fail: the lowest such index, then the recipe's channel order.
  std::array<const float*, 17> lists{};
  // The recipe's channel order matters here: it decides which channel is named when several run
  // out at the same index.
  const std::span<const std::uint8_t> needed = rgb_recipe_channels(recipe);
  std::size_t first_short = pixel_count;
  std::uint8_t short_channel = 0;
  for (std::uint8_t c : needed) {
    const auto it = channels.find(c);
    const std::size_t have = it == channels.end() ? 0 : it->second.size();
    // Strictly less, so a tie keeps the earlier channel. For 100 pixels and lengths 100, 40, 40,
    // the second channel is reported at index 40; an absent channel counts as length 0.
    if (have < first_short) first_short = have, short_channel = c;
    // The table is indexed by channel number itself, so its 17 entries reach channel 16 and entry
    // 0 is spare. The pointers stay valid because the map is not modified during the pass.
    if (it != channels.end()) lists[c] = it->second.data();
  }
  // The lookup is sure to fail at this index, so its error can be taken directly. Past this point
  // each needed channel has at least pixel_count values, and the loop below reads without checks.
  if (first_short < pixel_count) return std::unexpected(channel_value(channels, first_short, short_channel).error());
  std::vector<std::uint32_t> pixels(pixel_count, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixel_count), [&](const tbb::blocked_range<std::size_t>& r) {
    ChannelValues values;
    // Done once per task: the needed channels are overwritten at each pixel, while the others stay
    // NaN.
    values.fill(NAN);
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      for (std::uint8_t c : needed) values[c] = lists[c][i];
      pixels[i] = rgb_pixel_from_values(recipe, values);
    }
  });
  return pixels;
}

double span_center_longitude(double west, double east) {
  return render::central_longitude(render::GeoBounds{west, east, 0.0, 0.0});
}

render::ColorScale transparent_color_scale() {
  return render::ColorScale{std::nullopt, {0.0, 1.0}, {0u}, render::Extend::Neither};
}

std::vector<GlmFlash> retain_flashes_in_bounds(std::span<const GlmFlash> flashes, const render::GeoBounds& bounds) {
  std::vector<GlmFlash> kept;
  for (const GlmFlash& f : flashes)
    if (render::geo_bounds_contains(bounds, f.lat, f.lon)) kept.push_back(f);
  return kept;
}

std::expected<render::MapRenderRequest, GoesError> render_rgb_composite(const RgbCompositeRequest& request) {
  const RgbRecipe recipe = request.recipe;
  const std::uint8_t ref_channel = rgb_recipe_reference_channel(recipe);
  const auto ref_path = request.channel_paths.find(ref_channel);
  if (ref_path == request.channel_paths.end()) return std::unexpected(missing_path(ref_channel, recipe));
  auto reference = load_abi_cmi(ref_path->second, "CMI");
  if (!reference) return std::unexpected(std::move(reference.error()));
  // A reference into the loaded result, used until the end of the function. Moving the values out
  // below leaves the scene itself intact.
  const AbiScene& scene = reference->scene;
  const std::size_t w = scene.width, h = scene.height;
  const auto bad_shape = [&] {
    return std::unexpected(GoesError(render::RenderError(render::render_error::InvalidGridShape{w, h})));
  };
  // Checked before the other channels are loaded, so an empty grid costs no further reads.
  if (w == 0 || h == 0) return bad_shape();

  ChannelGridMap channels;
  channels.emplace(ref_channel, std::move(reference->values));
  for (std::uint8_t c : rgb_recipe_channels(recipe)) {
    // Skips the reference channel, already stored above, wherever it stands in the recipe.
    if (channels.contains(c)) continue;
    const auto path = request.channel_paths.find(c);
    if (path == request.channel_paths.end()) return std::unexpected(missing_path(c, recipe));
    auto cmi = load_abi_cmi(path->second, "CMI");
    if (!cmi) return std::unexpected(std::move(cmi.error()));
    // On a matching grid the values are moved in unchanged; otherwise they are interpolated, so
    // both branches store width x height values.
    if (on_reference_grid(cmi->scene, scene))
      channels.emplace(c, std::move(cmi->values));
    else
      channels.emplace(c, resample_to_reference(*cmi, scene));
  }

  auto pixels = compose_rgb_pixels(recipe, channels, w * h);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  // The pixels no longer depend on the channel grids, so their memory is released before the
  // latitude and longitude arrays are made.
  channels.clear();

  AbiLatLon nav = abi_scene_lat_lon(scene);
  const render::GeoBounds& b = request.bounds;
  const double central_lon = span_center_longitude(b.west, b.east);
  auto grid = core::new_lat_lon_grid(w, h, std::move(nav.lat), std::move(nav.lon));
  if (!grid) return bad_shape();
  // Has to precede the field below, which takes the grid by move.
  auto layer = render::new_grid_values(*grid, std::move(*pixels));
  if (!layer) return std::unexpected(GoesError(std::move(layer.error())));
  // The field's zeros are placeholders that give the map its grid; the visible colours come from
  // the layer set further down.
  auto field = render::new_map_field(std::string(rgb_recipe_slug(recipe)), "rgba", std::move(*grid),
                                     std::vector<float>(w * h, 0.0f));
  if (!field) return std::unexpected(GoesError(std::move(field.error())));

  render::MapRenderRequest map = render::new_map_render_request(std::move(*field));
  map.scale = transparent_color_scale();
  set_satellite_map_chrome(map, std::string(rgb_recipe_title(recipe)), request.domain_label, scene, request.width,
                           request.height);
  map.colorbar = false;
  // A transparent scale that the refinement must never refit.
  map.fill_subdivisions = 1;
  map.fill_min_levels = std::numeric_limits<std::uint64_t>::max();
  map.color_subdivisions = 1;
  auto projected = satellite_projected_map(map, b, central_lon);
  if (!projected) return std::unexpected(std::move(projected.error()));
  render::apply_projected_map(map, *projected);
  render::set_rgba_grid(map, std::move(*layer));

  // An explicit file list takes precedence over reading the folder. A load failure here fails the
  // whole composite, even though the image is already built.
  if (request.glm_dir) {
    auto set = request.glm_files.empty() ? load_glm_flash_set(*request.glm_dir)
                                         : load_glm_flash_files(request.glm_files, *request.glm_dir);
    if (!set) return std::unexpected(GoesError(std::move(set.error())));
    const std::vector<GlmFlash> kept = retain_flashes_in_bounds(set->flashes, b);
    // The markers' projection uses the same central longitude as the map and the box's middle
    // latitude: 20 to 50 gives 35.
    const double origin_lat = (b.south + b.north) * 0.5;
    const auto lcc = render::lambert_conformal_constants(30.0, 60.0, central_lon, origin_lat);
    // Marker times are referred to the flash set's own last time, and to the scan's start when the
    // set has none.
    const core::UtcDateTime reference_time = set->last.value_or(scene.start_time);
    map.point_markers = glm_flash_markers(kept, reference_time, request.glm_max_age_min, lcc);
    map.subtitle_right = fmt::format("{} {} | GLM {} flashes <= {:.0f} min", goes_satellite_code(scene.satellite),
                                     scene.product_id, kept.size(), request.glm_max_age_min);
  }
  return map;
}

}  // namespace velmor::products
