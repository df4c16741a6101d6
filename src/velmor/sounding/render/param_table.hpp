#pragma once

// The parameter table printed under the sounding diagrams: six titled sections of numbers
// on a small raster of its own, set in a fixed-cell bitmap font so that text is placed by
// character counts (every character is 12 x 20 pixels).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::sounding {

// width x height RGBA pixels (render::RgbaCanvas's layout, so the PNG writer takes it as is).
// Colours are written as they are, without blending; pixels off the image are skipped.
struct TableImage : render::RgbaCanvas {
  TableImage(std::uint32_t width, std::uint32_t height, render::Rgba fill);

  // Rows y and y + 1, columns min(x0, x1) to max(x0, x1), clipped to the image.
  void draw_rule(std::int64_t x0, std::int64_t x1, std::int64_t y, render::Rgba color);
  // Byte i in the 12 x 20 cell at (x + 12 i, y); returns x + 12 x (number of bytes).
  std::int64_t draw_text(std::string_view text, std::int64_t x, std::int64_t y, render::Rgba color);
  // One pixel, skipped off the image.
  void put_pixel(std::int64_t x, std::int64_t y, render::Rgba color);
};

// The ten rows of the table font's glyph for a byte, row 0 at the top; bit 0x80 is the
// leftmost of six columns. Bytes without a glyph give a solid block.
std::array<std::uint8_t, 10> table_glyph_rows(std::uint8_t byte);

struct ParcelTableRow {
  std::string name;
  double ecape = 0, ncape = 0, cape = 0, cape_3km = 0, cape_6km = 0, cinh = 0, lcl = 0, lfc = 0, el = 0;
};

struct ShearTableRow {
  std::string name;
  double ehi = 0, srh = 0, bulk_shear = 0, mean_wind = 0, sr_wind_dir = 0, sr_wind_speed = 0;
};

struct LapseRateTableRow {
  std::string name;
  double lapse_rate = 0;  // C/km
};

struct StormMotionValue {
  double direction = 0;  // degrees
  double speed = 0;      // kt
};

// Every value the table prints; a number is missing when it is not finite or lies within 1
// of -9999, and prints "M".
struct ParameterTableData {
  std::vector<ParcelTableRow> parcels;
  std::vector<ShearTableRow> shear;
  std::vector<LapseRateTableRow> lapse_rates;
  // Bunkers right, Bunkers left, Corfidi downshear, Corfidi upshear.
  std::array<StormMotionValue, 4> storm_motions{};

  // INDICES, left column.
  double pw_in = 0, mean_mixing_ratio = 0, sfc_rh = 0, low_rh = 0, mid_rh = 0, dgz_rh = 0;
  double freezing_level_m = 0, wet_bulb_zero_m = 0, mu_mpl_m = 0, theta_3km = 0, lcl_temp_c = 0, cape_0_3km = 0;
  // INDICES, right column.
  double k_index = 0, total_totals = 0, tei = 0, tehi = 0, tts = 0, convective_temp = 0, max_temp = 0;
  double dcape = 0, downdraft_temp = 0, mmp = 0, sig_severe = 0, esp = 0, wndg = 0;

  // COMPOSITES.
  double stp_cin = 0, stp_fixed = 0, ship = 0, supercell = 0, vtp_mod = 0, dcp = 0, lhp = 0, brn_shear = 0;

  // The wind line: direction (degrees) and speed (kt) at 1 km and 6 km.
  double wind_1km_dir = 0, wind_1km_speed = 0, wind_6km_dir = 0, wind_6km_speed = 0;
};

TableImage draw_parameter_table(const ParameterTableData& data, std::uint32_t width, std::uint32_t height);

}  // namespace velmor::sounding
