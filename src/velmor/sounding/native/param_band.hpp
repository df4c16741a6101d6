#pragma once
// The parameter band along the bottom of the detailed sounding page (rows 1164 to 1799):
// PARCELS, STORM MOTIONS, LAPSE RATES, SHEAR / HELICITY, THERMODYNAMICS and COMPOSITES, drawn
// from one value record. A value is missing when it is not finite and shows "--".
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/sounding/page/table_rows.hpp"
#include "velmor/sounding/render/canvas.hpp"

namespace velmor::sounding::native {

struct NativeTableData {
  std::vector<ParcelRow> parcels;
  std::vector<ShearRow> shear_rows;
  std::vector<LapseRow> lapse_rates;
  std::vector<MotionRow> storm_motions;
  double pwat_in, mean_mixr_gkg, sfc_rh_pct, low_rh_pct, mid_rh_pct, dgz_rh_pct;
  double freezing_level_m, wb_zero_m, mu_mpl_m, theta_3km_k, lcl_temp_c, conv_temp_c, max_temp_c;
  double k_index, total_totals, tei, tehi, tts, vtp_mod, stp_cin, stp_fixed, supercell, ship, dcp, wndg;
  double dcape_jkg, downdraft_temp_c, mmp, esp, sig_severe, lhp;
  double wind_1km_dir_deg, wind_1km_speed_kt, wind_6km_dir_deg, wind_6km_speed_kt;
};

// One row of a two-column list.
struct ListRow {
  std::string value;
  std::string label;
  Rgba colour;
};

// "value unit" with 0, 1 or (for any other count) 2 decimals; "--" alone when not finite.
std::string format_value_with_unit(double value, std::string_view unit, int decimals);

// The colour rules of the page: the first threshold the unrounded value reaches (>=, or <= for
// CINH) gives the colour; `missing` when the value is not finite.
struct ColourBand {
  double threshold;
  Rgba colour;
};
Rgba rule_colour(double value, std::initializer_list<ColourBand> bands, Rgba otherwise, Rgba missing);
Rgba energy_colour(double value);    // 4000 red, 2500 orange, 1000 yellow
Rgba helicity_colour(double value);  // 300 red, 150 orange, 75 yellow
Rgba shear_colour(double value);     // 60 red, 40 yellow
Rgba cinh_colour(double value);      // <= -100 red, <= -50 orange, else green
Rgba lapse_colour(double value);     // 8.5 red, 7.5 orange, 6.5 yellow
Rgba stp_colour(double value);       // 4 red, 2 orange, 1 yellow

// Row i at y0 + 34 i: left labels at x 1764 with values right-aligned on 2009, right labels at
// 2074 with values on 2349; values two rows higher than their labels.
void draw_two_column_rows(SoundingCanvas& canvas, std::int32_t y0, const std::vector<ListRow>& left,
                          const std::vector<ListRow>& right, std::int32_t step = 34);

void draw_native_parameter_table(SoundingCanvas& canvas, const NativeTableData& data);

}  // namespace velmor::sounding::native
