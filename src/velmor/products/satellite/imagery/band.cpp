/*
 * Turns one ABI band into a picture in two ways that draw on the colour stops below.
 * render_abi_band builds a map request: the stops become a stepped colour scale, the scene gets
 * its latitudes and longitudes, and the projection comes last because it depends on the titles and
 * colour bar already set. render_native_band_image needs no projection and writes a PNG itself,
 * taking grid cells straight to pixels through native_band_color. Both read the band with
 * load_abi_cmi, pass its errors on and check the grid's size before using the values.
 */
#include "velmor/products/satellite/imagery/band.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "velmor/core/atomic.hpp"
#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/imagery/map_frame.hpp"
#include "velmor/render/map/canvas_limit.hpp"
#include "velmor/render/map/render_map.hpp"

namespace velmor::products {

namespace {

// Takes 0xRRGGBB and makes it opaque; each cast keeps just the low byte of the shifted value.
constexpr render::Rgba hex(std::uint32_t rgb) {
  return render::pack_rgba(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255);
}

// The stops of each table here rise strictly in value, which the searches and divisions below rely
// on. The arrays have static storage, so the spans handed out by abi_band_color_table and
// native_ir_ramp stay valid for the whole run.
constexpr ColorStop kReflectance[] = {{0, hex(0x030508)},    {0.18, hex(0x181d23)}, {0.36, hex(0x3d454e)},
                                      {0.56, hex(0x76808a)}, {0.76, hex(0xbec5cc)}, {1, hex(0xfcfdfe)}};
constexpr ColorStop kBand7[] = {{240, hex(0x050912)}, {270, hex(0x1c2c4e)}, {295, hex(0x3a5567)}, {315, hex(0x626858)},
                                {335, hex(0x9c823a)}, {355, hex(0xdb8722)}, {375, hex(0xe03d1f)}, {395, hex(0xc41c48)},
                                {415, hex(0xffecb4)}, {430, hex(0xffffff)}};
constexpr ColorStop kBand8[] = {{184, hex(0xfcfdff)}, {196, hex(0xc8e5f2)}, {210, hex(0x4281c3)}, {226, hex(0x445097)},
                                {240, hex(0x704e80)}, {254, hex(0x977152)}, {260, hex(0x5a5041)}, {268, hex(0x262624)}};
constexpr ColorStop kBand9[] = {{188, hex(0xfcfdff)}, {200, hex(0xc8e5f2)}, {214, hex(0x4e91c6)}, {230, hex(0x445097)},
                                {244, hex(0x704e80)}, {258, hex(0x977152)}, {268, hex(0x5a5041)}, {276, hex(0x262624)}};
constexpr ColorStop kBand10[] = {{196, hex(0xfcfcff)}, {208, hex(0xc2e0ef)}, {222, hex(0x619ecd)},
                                 {236, hex(0x465ba0)}, {250, hex(0x744f87)}, {264, hex(0x9f7554)},
                                 {276, hex(0x625544)}, {286, hex(0x2b2a27)}};
constexpr ColorStop kBand11[] = {{188, hex(0xffffff)}, {202, hex(0xcfeafc)}, {216, hex(0x7abfe7)}, {230, hex(0x4c7cbe)},
                                 {244, hex(0x544e8b)}, {258, hex(0x675d6f)}, {274, hex(0x5f5f5f)}, {292, hex(0x3d3d3d)},
                                 {310, hex(0x1f1f1f)}, {325, hex(0x080808)}};
constexpr ColorStop kBand12[] = {{190, hex(0xfcfbff)}, {205, hex(0xc9dff5)}, {220, hex(0x81a9da)},
                                 {235, hex(0x5e68ae)}, {250, hex(0x77528b)}, {265, hex(0x99705b)},
                                 {282, hex(0x6b645b)}, {300, hex(0x3b3b3b)}, {320, hex(0x0c0c0c)}};
// Also the ramp of the native infrared pictures.
constexpr ColorStop kBand13[] = {{188, hex(0xffffff)}, {202, hex(0xdaeffe)}, {216, hex(0x8fcceb)}, {230, hex(0x5392ca)},
                                 {244, hex(0x435b9a)}, {258, hex(0x574c7a)}, {272, hex(0x635f66)}, {288, hex(0x484848)},
                                 {306, hex(0x242424)}, {328, hex(0x040404)}};
constexpr ColorStop kBand14[] = {{188, hex(0xffffff)}, {204, hex(0xe1eefa)}, {220, hex(0x9dc4de)},
                                 {236, hex(0x5b89b9)}, {252, hex(0x565584)}, {268, hex(0x666065)},
                                 {286, hex(0x4c4c4c)}, {306, hex(0x252525)}, {330, hex(0x050505)}};
constexpr ColorStop kBand15[] = {{188, hex(0xffffff)}, {204, hex(0xe0edf8)}, {220, hex(0x9ec1d8)},
                                 {236, hex(0x6889b2)}, {252, hex(0x605684)}, {268, hex(0x75615e)},
                                 {286, hex(0x534e48)}, {306, hex(0x272725)}, {330, hex(0x050505)}};
constexpr ColorStop kBand16[] = {{188, hex(0xffffff)}, {202, hex(0xdae8fd)}, {216, hex(0x94bce7)},
                                 {230, hex(0x5b78c2)}, {244, hex(0x5f5097)}, {258, hex(0x7d597c)},
                                 {274, hex(0x605b58)}, {294, hex(0x303030)}, {315, hex(0x070707)}};

double nearest(double v) { return std::round(v); }  // halves away from zero

std::uint8_t byte_at(render::Rgba c, int shift) { return std::uint8_t((c >> shift) & 0xFF); }

// Finds the first stop at or above m and blends from the stop before it; m outside the stops takes
// the nearest end colour. On the band 13 stops, m = 195 is halfway from 188 to 202, so red goes
// from 255 to 218 and gives 236.5, rounded to 237. The stops must not be empty.
render::Rgba interval_color(std::span<const ColorStop> stops, double m) {
  if (stops.front().value >= m) return stops.front().color;
  std::size_t k = 1;
  while (k < stops.size() && !(stops[k].value >= m)) ++k;
  // No stop was at or above m. A NaN also ends up here, because each comparison with it is false.
  if (k == stops.size()) return stops.back().color;
  const ColorStop& a = stops[k - 1];
  const ColorStop& b = stops[k];
  const double d = b.value - a.value;
  const double t = d > 0.0 ? std::clamp((m - a.value) / d, 0.0, 1.0) : 0.0;
  render::Rgba out = 0;
  // The four bytes are blended alike, alpha included; since both ends are opaque, alpha stays 255.
  for (int shift = 0; shift < 32; shift += 8) {
    const double b0 = byte_at(a.color, shift), b1 = byte_at(b.color, shift);
    out |= render::Rgba(std::clamp(nearest(b0 + (b1 - b0) * t), 0.0, 255.0)) << shift;
  }
  return out;
}

// The clamp comes before the cast because converting a double outside the range of std::uint8_t is
// undefined. A NaN would pass through the clamp, so callers have to filter it first.
std::uint8_t round_channel(double v) { return std::uint8_t(std::clamp(nearest(v), 0.0, 255.0)); }

}  // namespace

// Each start and end equals the value of the first and last stop of its table, so the scale covers
// the ramp exactly; a change to one needs the other changed too. Channels 1 to 6 share the default
// entry.
BandColorTable abi_band_color_table(std::uint8_t band) {
  switch (band) {
    case 7:
      return {240, 430, 2, kBand7};
    case 8:
      return {184, 268, 1, kBand8};
    case 9:
      return {188, 276, 1, kBand9};
    case 10:
      return {196, 286, 1, kBand10};
    case 11:
      return {188, 325, 1.5, kBand11};
    case 12:
      return {190, 320, 1.5, kBand12};
    case 13:
      return {188, 328, 1.5, kBand13};
    case 14:
      return {188, 330, 1.5, kBand14};
    case 15:
      return {188, 330, 1.5, kBand15};
    case 16:
      return {188, 315, 1.5, kBand16};
    default:
      return {0, 1, 0.0125, kReflectance};
  }
}

std::span<const ColorStop> native_ir_ramp() { return kBand13; }

// With band 13 (188 to 328 by 1.5) the loop adds 188, 189.5 and so on up to 327.5, then 328 closes
// the list, so the last interval is only 0.5 wide: 95 levels and 94 colours. The step must be
// positive, or the loop never reaches the end.
render::ColorScale color_scale_from_stops(double start, double end, double step, std::span<const ColorStop> stops) {
  render::ColorScale scale;
  // One accumulator across the loop: the rounding of each level follows the running sum.
  for (double x = start; end > x; x += step) scale.levels.push_back(nearest(x * 1000.0) / 1000.0);
  scale.levels.push_back(end);
  // The test is written as i + 1 < size so that a list holding only the end level yields no
  // colours.
  for (std::size_t i = 0; i + 1 < scale.levels.size(); ++i)
    scale.colors.push_back(interval_color(stops, (scale.levels[i] + scale.levels[i + 1]) * 0.5));
  scale.extend = render::Extend::Both;
  return scale;
}

// Both edges are first brought into [0, 360), so -130 and 230 mean the same. From -130 to -60 the
// sum is 230 + 300 = 530, half of it is 265, and the shift into the signed range gives -95.
double band_central_longitude(double west, double east) {
  double a = std::fmod(west, 360.0), b = std::fmod(east, 360.0);
  if (a < 0) a += 360.0;
  if (b < 0) b += 360.0;
  double s2 = a + b;
  // The span crosses the zero meridian, so east needs one more turn. From -10 to 20 the edges are
  // 350 and 20; the sum becomes 730, half is 365, and the result is 5 instead of the far side of
  // the globe.
  if (b < a) s2 += 360.0;
  double c = std::fmod(s2 * 0.5 + 180.0, 360.0);
  if (c < 0) c += 360.0;
  c -= 180.0;
  // Keeps the result in (-180, 180]: a span from 170 to -170 arrives here as -180 and is returned
  // as 180.
  return c == -180.0 ? 180.0 : c;
}

std::expected<render::MapRenderRequest, GoesError> render_abi_band(const AbiBandRequest& request) {
  // This has to come before the table lookup, which would give channel 0 or 17 the reflectance
  // colours without complaint.
  if (request.band < 1 || request.band > 16)
    return std::unexpected(invalid_data_error(fmt::format("GOES ABI channel out of range: {}", request.band)));
  std::string name = fmt::format("goes_abi_band_{:02}", request.band);
  const BandColorTable table = abi_band_color_table(request.band);
  render::ColorScale scale = color_scale_from_stops(table.start, table.end, table.step, table.stops);

  auto cmi = load_abi_cmi(request.path, request.variable);
  if (!cmi) return std::unexpected(std::move(cmi.error()));
  const std::size_t w = cmi->scene.width, h = cmi->scene.height;
  const auto bad_shape = [&] {
    return std::unexpected(GoesError(render::RenderError(render::render_error::InvalidGridShape{w, h})));
  };
  if (w == 0 || h == 0) return bad_shape();
  AbiLatLon nav = abi_scene_lat_lon(cmi->scene);
  // One latitude and one longitude are needed for each cell. The test has to precede the moves
  // below, which hand both arrays to the grid.
  if (nav.lat.size() != w * h || nav.lon.size() != nav.lat.size()) return bad_shape();

  const render::GeoBounds& b = request.bounds;
  auto grid = core::new_lat_lon_grid(w, h, std::move(nav.lat), std::move(nav.lon));
  if (!grid) return bad_shape();
  auto field = render::new_map_field(name, cmi->units.value_or(""), std::move(*grid), std::move(cmi->values));
  if (!field) return std::unexpected(GoesError(std::move(field.error())));

  render::MapRenderRequest map = render::new_map_render_request(std::move(*field));
  map.scale = std::move(scale);
  // Title, subtitles, canvas size and colour bar all have to be in place before
  // satellite_projected_map, which fits the projection to the frame as it will be drawn with them.
  set_satellite_map_chrome(map, fmt::format("Band {}", request.band), request.domain_label, cmi->scene, request.width,
                           request.height);
  map.fill_subdivisions = 4;
  map.fill_min_levels = 6;
  map.color_subdivisions = 16;
  map.colorbar = true;
  auto projected = satellite_projected_map(map, b, band_central_longitude(b.west, b.east));
  if (!projected) return std::unexpected(std::move(projected.error()));
  render::apply_projected_map(map, *projected);
  return map;
}

// Blends like interval_color, but per value and without steps, so the native pictures have smooth
// colours where the maps have level intervals.
render::Rgba native_band_color(std::uint8_t band, float value) {
  const render::Rgba black = render::pack_rgba(0, 0, 0, 255);
  if (!std::isfinite(value)) return black;
  if (band <= 6) {
    // Reflectance is clamped to 0 to 1 before scaling, so brighter cells stay white; 0.5 gives
    // 127.5, which rounds to grey 128.
    const std::uint8_t g = round_channel(std::clamp(double(value), 0.0, 1.0) * 255.0);
    return render::pack_rgba(g, g, g, 255);
  }
  const std::span<const ColorStop> ramp = native_ir_ramp();
  if (value <= float(ramp.front().value)) return ramp.front().color;
  // With values above the last stop gone, the search below must find a stop at or above the value
  // and cannot run past the end of the ramp.
  if (value > float(ramp.back().value)) return ramp.back().color;
  std::size_t k = 1;
  while (!(value <= float(ramp[k].value))) ++k;
  const ColorStop& a = ramp[k - 1];
  const ColorStop& b = ramp[k];
  // Neighbouring stops differ in value, so the divisor is never zero.
  const double t = std::clamp((double(value) - a.value) / (b.value - a.value), 0.0, 1.0);
  const auto mix = [&](int shift) {
    const double c0 = byte_at(a.color, shift), c1 = byte_at(b.color, shift);
    return round_channel(c0 + (c1 - c0) * t);
  };
  // Relies on red, green and blue sitting at shifts 0, 8 and 16 of a packed colour.
  return render::pack_rgba(mix(0), mix(8), mix(16), 255);
}

std::expected<void, GoesError> render_native_band_image(const std::string& path, std::uint8_t band, std::uint32_t width,
                                                        std::uint32_t height, render::PngCompression compression,
                                                        const std::filesystem::path& out_path) {
  // A zero width or height becomes 1, which also keeps `side` above zero for the divisions below.
  const std::uint32_t W = std::max<std::uint32_t>(width, 1), H = std::max<std::uint32_t>(height, 1);
  // The renderer's own bound on canvases: a size from a request never becomes a huge buffer.
  if (auto fits = render::check_canvas_size(W, H); !fits) return std::unexpected(GoesError(std::move(fits.error())));
  auto cmi = load_abi_cmi(path, "CMI");
  if (!cmi) return std::unexpected(std::move(cmi.error()));
  const std::size_t nx = cmi->scene.width, ny = cmi->scene.height;
  std::size_t n = 0;
  // The product is checked for overflow and against the number of values because the sampling
  // below indexes sy * nx + column with no check of its own.
  if (nx == 0 || ny == 0 || __builtin_mul_overflow(nx, ny, &n) || n != cmi->values.size())
    return std::unexpected(invalid_data_error(fmt::format("GOES ABI native fixed grid shape is invalid for {}", path)));

  const std::uint32_t side = std::min(W, H);
  // An odd remainder goes to the right or the bottom: a 1001 by 800 canvas has an 800 square at x0
  // = 100, leaving 101 columns after it.
  const std::uint32_t x0 = (W - side) / 2, y0 = (H - side) / 2;
  render::RgbaCanvas canvas(W, H, render::pack_rgba(0, 0, 0, 255));
  // The source column of each output column is the same in every row, so it is worked out once.
  // Sampling at pixel centres maps 4 pixels over 10 cells to columns 1, 3, 6 and 8; the min guards
  // against rounding past the last cell.
  std::vector<std::size_t> columns(side);
  for (std::uint32_t j = 0; j < side; ++j)
    columns[j] = std::min(std::size_t(std::floor((double(j) + 0.5) * double(nx) / double(side))), nx - 1);
  const std::vector<float>& values = cmi->values;
  // Each task writes only the canvas rows of its own range, and the values and columns are only
  // read, so the rows need no locking.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, side), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t i = rows.begin(); i != rows.end(); ++i) {
      // Rows are scaled by ny apart from the columns' nx, so a grid that is not square is
      // stretched to fill the square.
      const std::size_t sy = std::min(std::size_t(std::floor((double(i) + 0.5) * double(ny) / double(side))), ny - 1);
      std::uint8_t* out = canvas.pixels.data() + canvas.byte_offset(x0, y0 + i);
      for (std::uint32_t j = 0; j < side; ++j, out += 4) {
        const render::Rgba c = native_band_color(band, values[sy * nx + columns[j]]);
        out[0] = render::red_of(c), out[1] = render::green_of(c), out[2] = render::blue_of(c), out[3] = 255;
      }
    }
  });
  auto written = render::write_canvas_png(canvas, out_path, compression);
  if (!written) return std::unexpected(GoesError(std::move(written.error())));
  return {};
}

}  // namespace velmor::products
