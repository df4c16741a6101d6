/*
 * Turns one scan's downloaded channel files into one PNG and the record that describes it. The
 * reference channel's scene fixes the geometry: the box becomes scan angles, the angles become an
 * index window, and the window is resampled into the output axes. The product's channels are then
 * sampled by scan angle onto those same axes, so files of different resolution line up. Pixels are
 * coloured on a worker pool, encoded in memory and written in one step. The output axes must be
 * settled before any channel's values are read, since they decide each channel's window.
 */
#include "velmor/products/satellite/abi/native_crop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/core/atomic.hpp"
#include "velmor/core/try.hpp"
#include "velmor/products/satellite/abi/scaled_read.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/native_sequence/compositing.hpp"
#include "velmor/products/satellite/native_sequence/worker_pool.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

namespace fs = std::filesystem;

namespace {

// Pi divided by 180: bounds and the projection origin come in degrees, while the trigonometric
// calls take radians.
constexpr double kRadPerDeg = 0.017453292519943295;

// Stops at the largest size_t instead of wrapping, so a huge index compares as too large and
// cannot slip through a bounds check as a small number. The builtin returns true on overflow.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

// The channel is padded to two digits, so channel 2 reads as C02.
GoesError missing_download(std::uint8_t channel) {
  return invalid_data_error(fmt::format("missing downloaded C{:02}", channel));
}

// The finite extremes of a coordinate list; none when no value is finite.
std::optional<std::pair<double, double>> finite_range(std::span<const double> values) {
  // Stays empty until the first finite value, which seeds both ends: the list 3, NaN, 1 gives (1,
  // 3).
  std::optional<std::pair<double, double>> out;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    if (!out)
      out.emplace(v, v);
    else
      out->first = std::min(out->first, v), out->second = std::max(out->second, v);
  }
  return out;
}

// One channel's window, values and positions of the output grid on its axes.
std::expected<ChannelSampler, GoesError> channel_sampler(const AbiScene& scene, std::string_view slug,
                                                         std::uint8_t channel, std::span<const double> out_x,
                                                         std::span<const double> out_y) {
  // Shared by two cases: output axes without a finite value, and a channel grid with no cell
  // inside their range.
  const auto outside = [&] {
    return std::unexpected(
        invalid_data_error(fmt::format("output crop for {} falls outside C{:02} source grid", slug, channel)));
  };
  // The extremes are searched for rather than taken from the first and last entries, because an
  // axis may run downwards.
  const auto xr = finite_range(out_x), yr = finite_range(out_y);
  if (!xr || !yr) return outside();
  // The window is found on this channel's own axes, so a finer channel gets more cells for the
  // same angles.
  const auto wx = axis_value_window(scene.x, xr->first, xr->second);
  const auto wy = axis_value_window(scene.y, yr->first, yr->second);
  if (!wx || !wy) return outside();
  const std::size_t x_count = wx->count(), y_count = wy->count();
  // start + count is one past the last index, so an axis longer than the scene's stated grid is
  // refused here: an end index of 100 on a width of 100 gives 101 > 100.
  if (saturating_add(wx->start, x_count) > scene.width || saturating_add(wy->start, y_count) > scene.height) {
    return std::unexpected(invalid_data_error(
        fmt::format("GOES ABI window {}..{} x {}..{} exceeds grid {}x{}", wx->start, saturating_add(wx->start, x_count),
                    wy->start, saturating_add(wy->start, y_count), scene.width, scene.height)));
  }
  auto handle = netcdf::open_netcdf_path(scene.path, abi_open_options());
  if (!handle) return std::unexpected(GoesError(std::move(handle.error())));
  VELMOR_TRY(variable, read_window_scaled(*handle, "CMI", wy->start, y_count, wx->start, x_count));
  // The HDF5 route can cut a window short at the grid's edge, so the shape is checked before the
  // values are treated as rows of x_count.
  VELMOR_TRY_VOID(check_window_shape("CMI", variable, x_count, y_count));
  // axis_value_window keeps its end inside the axis, which keeps these spans in bounds. Positions
  // are computed against the windowed axes and not the full ones, because the first value read
  // belongs to row wy->start and column wx->start.
  const std::span<const double> window_x(scene.x.data() + wx->start, x_count);
  const std::span<const double> window_y(scene.y.data() + wy->start, y_count);
  ChannelSampler sampler;
  sampler.values = std::move(variable.values);
  // The row length of the values just read, which differs from the output image's width.
  sampler.width = x_count;
  sampler.column_positions = axis_samples(window_x, out_x);
  sampler.row_positions = axis_samples(window_y, out_y);
  return sampler;
}

}  // namespace

// A band product is its own reference, and the return after the switch gives the same answer for a
// kind that no case names. The chosen channel must also be among the downloads, or the render
// stops before opening a scene.
std::uint8_t native_reference_channel(const GoesProduct& product) {
  using K = GoesProduct::Kind;
  switch (product.kind) {
    case K::GeoColor:
    case K::GlmFedGeoColor:
      return 2;
    case K::AirMass:
      return 8;
    case K::FireTemperature:
      return 7;
    case K::Sandwich:
    case K::DayNightCloudMicroCombo:
    case K::Dust:
      return 13;
    case K::Band:
      return product.channel;
  }
  return product.channel;
}

// Unusable parameters are refused first, because a zero axis would divide by zero below and a NaN
// would spread into the angles.
std::optional<std::pair<double, double>> fixed_grid_angles(const AbiProjection& p, double lat_deg, double lon_deg) {
  const double a = p.semi_major_axis, b = p.semi_minor_axis;
  if (!std::isfinite(p.perspective_point_height) || !std::isfinite(a) || !std::isfinite(b) ||
      !std::isfinite(p.longitude_of_projection_origin))
    return std::nullopt;
  // Distance from the Earth's centre to the satellite: the perspective height is measured from the
  // equatorial surface.
  const double H = p.perspective_point_height + a;
  if (a <= 0 || H <= 0 || b <= 0) return std::nullopt;
  // e is the squared axis ratio, which turns geodetic latitude into geocentric latitude phi_c; rc
  // is the ellipsoid's radius at that latitude. On the equator cos_c is 1, so rc = b / sqrt(e) =
  // a.
  const double e = (b * b) / (a * a);
  const double phi_c = std::atan(e * std::tan(lat_deg * kRadPerDeg));
  const double cos_c = std::cos(phi_c);
  const double rc = b / std::sqrt(1.0 - (1.0 - e) * cos_c * cos_c);
  const double delta = (lon_deg - p.longitude_of_projection_origin) * kRadPerDeg;
  // The vector from the satellite to the point, with sx pointing at the Earth's centre. Straight
  // below the satellite sx = H - a, the perspective height, and sy = sz = 0, so both angles are 0.
  // East of the origin sy is negative, which is why its sign is flipped before the arcsine.
  const double sx = H - rc * cos_c * std::cos(delta);
  const double sy = -rc * cos_c * std::sin(delta);
  const double sz = rc * std::sin(phi_c);
  const double r = std::hypot(std::hypot(sx, sy), sz);
  // No Earth-limb test: only a point behind the satellite's plane is refused.
  if (!(r > 0) || !std::isfinite(r) || !(sx > 0)) return std::nullopt;
  const double across = std::asin(-sy / r), along = std::atan(sz / sx);
  const double x = p.sweep_angle_axis == SweepAxis::X ? across : along;
  const double y = p.sweep_angle_axis == SweepAxis::X ? along : across;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

// Walks the four edges together, one fraction t at a time. Points that do not project are skipped,
// so a box that is partly out of view still gets an extent from the rest.
std::optional<std::array<double, 4>> box_scan_angle_extent(const AbiProjection& projection, double west, double east,
                                                           double south, double north) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starts inverted, so the first point that projects replaces all four entries.
  std::array<double, 4> ext{kInf, -kInf, kInf, -kInf};
  const auto add = [&](double lat, double lon) {
    if (auto xy = fixed_grid_angles(projection, lat, lon)) {
      ext[0] = std::min(ext[0], xy->first), ext[1] = std::max(ext[1], xy->first);
      ext[2] = std::min(ext[2], xy->second), ext[3] = std::max(ext[3], xy->second);
    }
  };
  // Unwraps a box over the antimeridian: west 170, east -170 becomes 170 to 190, a span of 20
  // degrees and not -340.
  const double e = east < west ? east + 360.0 : east;
  for (int i = 0; i <= 48; ++i) {
    const double t = double(i) / 48.0;
    // Brings the longitude back into (-180, 180]. For 170 to 190 at t = 0.5 the sum is 360, fmod
    // gives 0, subtracting 180 gives -180, and that is written as 180. fmod keeps the sign of its
    // input, hence the correction for negative results.
    double lambda = std::fmod((e - west) * t + west + 180.0, 360.0);
    if (lambda < 0) lambda += 360.0;
    lambda -= 180.0;
    if (lambda == -180.0) lambda = 180.0;
    if (std::isfinite(lambda)) {
      if (std::isfinite(south)) add(south, lambda);
      if (std::isfinite(north)) add(north, lambda);
    }
    // The west and east edges share the loop; their longitudes need no wrapping because the
    // projection uses just the sine and cosine of the difference.
    const double phi = t * (north - south) + south;
    if (std::isfinite(phi)) {
      if (std::isfinite(west)) add(phi, west);
      if (std::isfinite(east)) add(phi, east);
    }
  }
  // One projected point makes all four entries finite, so an infinity left here means that none
  // projected.
  for (double v : ext)
    if (std::isinf(v)) return std::nullopt;
  return ext;
}

// Scans the whole axis, since no order is assumed; a NaN entry fails both comparisons and is
// passed over. On ten cells, matches at 4 to 6 give the window 2 to 8, a count of 7, and matches
// at 1 to 9 give 0 to 9.
std::optional<AxisWindow> axis_value_window(std::span<const double> axis, double lo, double hi) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < axis.size(); ++i) {
    if (!(lo <= axis[i] && axis[i] <= hi)) continue;
    if (!first) first = i;
    last = i;
  }
  if (!first) return std::nullopt;
  // first is set, so the axis is not empty and size() - 1 cannot wrap. The start is tested before
  // subtracting for the same reason.
  return AxisWindow{*first >= 2 ? *first - 2 : 0, std::min(saturating_add(*last, 2), axis.size() - 1)};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, GoesError> native_crop_output_size(
    std::size_t x_count, std::size_t y_count, double downsample, std::optional<std::uint32_t> max_width,
    std::optional<std::uint32_t> max_height) {
  // Written as a comparison that NaN fails, so NaN falls to 1 along with factors below 1.
  const double f = downsample > 1.0 ? downsample : 1.0;
  const double cols = std::max(1.0, std::ceil(double(x_count) / f));
  const double rows = std::max(1.0, std::ceil(double(y_count) / f));
  const double rw = max_width && *max_width != 0 ? cols / double(*max_width) : 1.0;
  const double rh = max_height && *max_height != 0 ? rows / double(*max_height) : 1.0;
  // The larger excess scales both sides, which keeps the aspect ratio. A 1000 x 600 window with
  // factor 2 gives 500 x 300; a maximum width of 250 makes s = 2 and the result 250 x 150.
  const double s = std::max({1.0, rw, rh});
  const double width = std::max(1.0, std::round(cols / s)), height = std::max(1.0, std::round(rows / s));
  constexpr double kMax = 4294967295.0;
  // Must come before the casts: converting a double beyond the range of uint32 is undefined.
  if (width > kMax || height > kMax) return std::unexpected(invalid_data_error("GOES native crop output is too large"));
  return std::pair{std::uint32_t(width), std::uint32_t(height)};
}

std::expected<void, GoesError> check_window_shape(std::string_view name, const ScaledVariable& v, std::size_t x_count,
                                                  std::size_t y_count) {
  std::size_t n;
  // An overflowing product becomes the largest size_t, so a short value list cannot match a
  // wrapped count.
  if (__builtin_mul_overflow(x_count, y_count, &n)) n = std::numeric_limits<std::size_t>::max();
  if (v.values.size() != n) {
    return std::unexpected(invalid_data_error(fmt::format(
        "GOES ABI variable {} window length {} does not match grid {}x{}", name, v.values.size(), x_count, y_count)));
  }
  // For 3 columns and 2 rows the count must be 6 and the shape [6] or [2, 3]; [3, 2] is refused,
  // as it would swap rows and columns.
  const bool flat = v.shape.size() == 1 && v.shape[0] == n;
  const bool grid = v.shape.size() == 2 && v.shape[0] == y_count && v.shape[1] == x_count;
  if (!flat && !grid) {
    return std::unexpected(
        invalid_data_error(fmt::format("GOES ABI variable {} window shape [{}] does not match grid {}x{}", name,
                                       fmt::join(v.shape, ", "), x_count, y_count)));
  }
  return {};
}

// The name depends on product and scan start alone, so rendering the same scan again into the same
// folder replaces the earlier picture.
std::string native_frame_file_name(const GoesProduct& product, const core::UtcDateTime& scan_start) {
  return fmt::format("{}_{}.png", goes_product_slug(product), scan_time_stamp(scan_start));
}

std::expected<NativeSequenceFrame, GoesError> render_native_crop_frame(
    const NativeSequenceOptions& options, const GoesProduct& product, const GoesSatellite& satellite,
    std::string_view bucket, const DiscoveredScan& scan, const std::map<std::uint8_t, DownloadedObject>& downloads,
    const fs::path& frame_folder) {
  const std::string slug = goes_product_slug(product);
  const std::uint8_t reference_channel = native_reference_channel(product);
  const auto reference_download = downloads.find(reference_channel);
  // Checked before the scene is opened, because the crop, the spacing and the output axes all come
  // from this one file.
  if (reference_download == downloads.end()) return std::unexpected(missing_download(reference_channel));
  VELMOR_TRY(reference, open_abi_scene(reference_download->second.local_path.string()));

  const auto& [west, east, south, north] = options.bounds;
  const auto extent = box_scan_angle_extent(reference.projection, west, east, south, north);
  if (!extent)
    return std::unexpected(invalid_data_error("requested bounds are not visible in the GOES fixed grid scene"));
  // The extent is ordered min x, max x, min y, max y. A box can project and still miss the axes
  // when its angles lie beyond the scene's grid.
  const auto wx = axis_value_window(reference.x, (*extent)[0], (*extent)[1]);
  if (!wx) return std::unexpected(invalid_data_error("requested longitude bounds miss GOES x scan axis"));
  const auto wy = axis_value_window(reference.y, (*extent)[2], (*extent)[3]);
  if (!wy) return std::unexpected(invalid_data_error("requested latitude bounds miss GOES y scan axis"));

  VELMOR_TRY(size, native_crop_output_size(wx->count(), wy->count(), options.downsample, options.max_width,
                                           options.max_height));
  const auto [width, height] = size;
  // These two axes hold scan angles, not indices, which is what lets channels with other grids be
  // sampled against them.
  const std::vector<double> out_x = resample_axis(reference.x, wx->start, wx->end, width);
  const std::vector<double> out_y = resample_axis(reference.y, wy->start, wy->end, height);

  ChannelSamplers samplers;
  const std::vector<std::uint8_t> channels = goes_product_channels(product);
  for (std::uint8_t channel : channels) {
    const auto download = downloads.find(channel);
    if (download == downloads.end()) return std::unexpected(missing_download(channel));
    // The reference scene is reused instead of opened twice. Any other scene lives for one pass of
    // the loop, so at most two are held here at a time.
    std::optional<AbiScene> opened;
    if (channel != reference_channel) {
      VELMOR_TRY(scene, open_abi_scene(download->second.local_path.string()));
      opened = std::move(scene);
    }
    VELMOR_TRY(sampler, channel_sampler(opened ? *opened : reference, slug, channel, out_x, out_y));
    samplers[channel] = std::move(sampler);
  }

  std::size_t bytes = 0;
  // Two 32-bit sides multiply without overflow in 64 bits, but the four bytes per pixel can still
  // pass the limit, so both products are checked before memory is requested.
  if (__builtin_mul_overflow(std::size_t(width), std::size_t(height), &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t(4), &bytes))
    return std::unexpected(
        invalid_data_error(fmt::format("failed to create GOES native crop image {}x{}", width, height)));
  render::RgbaCanvas canvas;
  canvas.width = width;
  canvas.height = height;
  // Sized in full and zeroed before the workers start; they write into this buffer by reference.
  canvas.pixels.assign(bytes, 0);
  const std::optional<RgbRecipe> recipe = goes_rgb_recipe(product);
  VELMOR_TRY_VOID(run_on_worker_pool(options.render_workers, "render", [&] {
    compose_pixels_parallel(product, recipe, samplers, width, canvas.pixels);
  }));
  // Drops the channel values before encoding, so they do not add to the memory the PNG step needs.
  samplers.clear();

  const fs::path png_path = frame_folder / native_frame_file_name(product, scan.start_time);
  const auto write_failed = [&](std::string_view why) {
    return std::unexpected(
        invalid_data_error(fmt::format("failed to write rendered PNG to {}: {}", png_path.string(), why)));
  };
  // Encoding and writing failures are reported with the same target path, followed by their own
  // cause.
  auto encoded = render::encode_png(canvas, options.png_compression);
  if (!encoded) return write_failed(encoded.error().message());
  if (auto written = core::write_file_atomic(png_path, encoded->bytes); !written)
    return write_failed(GoesError::io(written.error()).message());

  NativeSequenceFrame frame;
  frame.product = slug;
  // The band number is set for single-band products alone; composites leave it empty.
  const bool band = product.kind == GoesProduct::Kind::Band;
  frame.kind = band ? "abi_native_fixed_grid_band_crop" : "abi_native_fixed_grid_rgb_crop";
  if (band) frame.band = product.channel;
  frame.satellite = goes_satellite_code(satellite);
  frame.scan_id = scan.scan_id;
  frame.scan_time_utc = scan.start_time;
  frame.scan_end_time_utc = scan.end_time;
  frame.domain = options.domain_slug;
  frame.domain_label = options.domain_label;
  frame.bounds = options.bounds;
  frame.png_path = png_path;
  frame.width = width;
  frame.height = height;
  // These count reference cells including the margin and before downsampling, so they can exceed
  // the PNG's width and height.
  frame.source_crop_width_px = wx->count();
  frame.source_crop_height_px = wy->count();
  for (std::uint8_t channel : channels) {
    // at() finds its entry here, because the sampling loop above has already returned an error for
    // any channel without a download.
    const DownloadedObject& d = downloads.at(channel);
    frame.source_keys.push_back(d.key);
    VELMOR_TRY(url, goes_object_url(bucket, d.key));
    frame.channel_files[channel] = FrameChannelFile{d, std::move(url)};
  }
  return frame;
}

}  // namespace velmor::products
