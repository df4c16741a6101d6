#pragma once
// Single ABI bands as pictures: each band's colour table (reflectance for channels 1 to 6,
// brightness temperature for 7 to 16), the map request of one band over a box, and the band
// laid out natively on the fixed grid (the satellite's own view, no projection) as a PNG.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

struct ColorStop {
  double value = 0;
  render::Rgba color = 0;
};

struct BandColorTable {
  double start = 0, end = 0, step = 0;
  std::span<const ColorStop> stops;
};

// The table of a channel 1 to 16 (the caller keeps it in range).
BandColorTable abi_band_color_table(std::uint8_t band);

// The ten brightness-temperature stops of the native infrared pictures: the band 13 table.
std::span<const ColorStop> native_ir_ramp();

// Levels from start by step (one accumulator, each level rounded to 1/1000) and then end; one
// colour per level interval, interpolated from the stops at the interval's middle; extend Both.
render::ColorScale color_scale_from_stops(double start, double end, double step, std::span<const ColorStop> stops);

struct AbiBandRequest {
  std::string path;
  std::string variable = "CMI";
  std::string domain_label;
  render::GeoBounds bounds;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t band = 0;
};

// The band over the box on a Lambert conformal frame, titled "Band n", coloured by its table.
std::expected<render::MapRenderRequest, GoesError> render_abi_band(const AbiBandRequest& request);

// The Lambert cone's central meridian of a single-band map: halfway along the eastward span
// from west to east, in (-180, 180].
double band_central_longitude(double west, double east);

// The colour of a value in the native pictures: grey for channels 1 to 6, the infrared ramp
// for 7 to 16; opaque black for a value that is not finite.
render::Rgba native_band_color(std::uint8_t band, float value);

// The band's grid, nearest-sampled into the centred square of a max(width, 1) x max(height, 1)
// canvas (the rest opaque black), written as a PNG. A canvas the renderer would refuse
// (too many pixels) is refused before anything is read.
std::expected<void, GoesError> render_native_band_image(const std::string& path, std::uint8_t band, std::uint32_t width,
                                                        std::uint32_t height, render::PngCompression compression,
                                                        const std::filesystem::path& out_path);

}  // namespace velmor::products
