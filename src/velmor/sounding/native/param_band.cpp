/*
 * Draws the band by painting its ground and panel fills first and then six table sections over
 * them at fixed pixel positions. Each section draws a title with a rule beneath it and then walks
 * its rows, turning every number into text, with dashes for a missing one, and choosing its
 * colour. Vertical positions come from constants and the row index, so adding a row or changing a
 * spacing means checking what stands below. The unit formatter and some of the colour rules also
 * serve the summary panel, so a change to them shows in both places.
 */
#include "velmor/sounding/native/param_band.hpp"

#include <cmath>
#include <span>
#include <utility>

#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::sounding::native {

using namespace palette;

namespace {

constexpr Rgba kRuleTitle = kPanelBorder;  // band top rule and section-title rules
constexpr Rgba kRuleHeader = kGrid;        // separators and header rules
constexpr TextStyle kSection{4}, kCell{3}, kUnits{2};

std::string number_or_dashes(double value, int decimals) {
  return std::isfinite(value) ? fixed_text(value, decimals) : "--";
}

// One missing half blanks the whole pair, so a direction is not shown without its speed. 240.4 and
// 35.2 give "240/35".
std::string pair_text(double a, double b) {
  return std::isfinite(a) && std::isfinite(b) ? fixed_text(a, 0) + "/" + fixed_text(b, 0) : "--";
}

// Both ends are included, hence the + 1: a rule from 20 to 1080 is 1061 pixels long.
void rule(SoundingCanvas& c, std::int32_t y, std::int32_t x0, std::int32_t x1, Rgba colour) {
  c.fill_rect(x0, y, x1 - x0 + 1, 1, colour);
}

void section_title(SoundingCanvas& c, std::string_view title, std::int32_t x, std::int32_t y, std::int32_t rule_y,
                   std::int32_t rule_x1) {
  draw_page_text(c, title, x, y, kAccent, kSection);
  rule(c, rule_y, x, rule_x1, kRuleTitle);
}

// Takes a value and ignores it, so that plain cells fit the same function pointer as the threshold
// colours.
Rgba white_rule(double) { return kWhite; }

// One column of a header table: the header and unit right-aligned on `right`.
struct Column {
  const char* header;
  std::int32_t right;
  // A column without a unit holds an empty string, not null, because header_rows dereferences the
  // pointer to test its first character.
  const char* unit;
};

// PARCELS and SHEAR / HELICITY share these fixed header rows, which keeps the two tables level
// with each other. Their first data rows start at 1296, just under the rule at 1284.
void header_rows(SoundingCanvas& c, std::string_view first, std::int32_t x, std::span<const Column> columns,
                 std::int32_t rule_x1) {
  draw_page_text(c, first, x, 1238, kAccent, kCell);
  for (const Column& col : columns) {
    draw_page_text_right(c, col.header, col.right, 1238, kAccent, kCell);
    if (*col.unit) draw_page_text_right(c, col.unit, col.right, 1264, kGrey, kUnits);
  }
  rule(c, 1284, x, rule_x1, kRuleHeader);
}

void draw_parcels(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "PARCELS", 20, 1184, 1228, 1080);
  // Matched by index with the cells array in the row loop. Both hold nine entries in the same
  // order; a change to one alone would put values under the wrong header, and a longer cells array
  // would read past the end of this one.
  static constexpr Column columns[] = {{"ECAPE", 182, "J/kg"}, {"NCAPE", 282, ""},     {"CAPE", 374, "J/kg"},
                                       {"3CAPE", 468, "J/kg"}, {"6CAPE", 562, "J/kg"}, {"CINH", 650, "J/kg"},
                                       {"LCL", 744, "m"},      {"LFC", 846, "m"},      {"EL", 948, "m"}};
  header_rows(c, "PCL", 20, columns, 1050);
  for (std::size_t k = 0; k < d.parcels.size(); ++k) {
    const ParcelRow& r = d.parcels[k];
    // Three parcels fall at 1296, 1344 and 1392, above the section titles at 1448; a fourth would
    // stand at 1440 and run into them.
    const std::int32_t y = std::int32_t(1296 + 48 * k);
    // Only the drawn name is shortened to fit its column. The record keeps "Most-Unstable", which
    // the summary panel looks up.
    draw_page_text(c, r.name == "Most-Unstable" ? std::string_view("Most-Unstbl") : std::string_view(r.name), 20, y,
                   kWhite, kCell);
    const struct {
      double value;
      int decimals;
      Rgba (*colour)(double);
    } cells[] = {{r.ecape, 0, energy_colour}, {r.ncape, 2, white_rule},    {r.cape, 0, energy_colour},
                 {r.cape_3km, 0, white_rule}, {r.cape_6km, 0, white_rule}, {r.cinh, 0, cinh_colour},
                 {r.lcl, 0, white_rule},      {r.lfc, 0, white_rule},      {r.el, 0, white_rule}};
    // The text is rounded but the colour function gets the raw number: a CAPE of 999.6 prints as
    // "1000" and stays white, because it has not reached the 1000 threshold.
    for (std::size_t i = 0; i < std::size(cells); ++i)
      draw_page_text_right(c, number_or_dashes(cells[i].value, cells[i].decimals), columns[i].right, y,
                           cells[i].colour(cells[i].value), kCell);
  }
}

void draw_storm_motions(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "STORM MOTIONS", 20, 1448, 1492, 390);
  for (std::size_t k = 0; k < d.storm_motions.size(); ++k) {
    const std::int32_t y = std::int32_t(1504 + 46 * k);
    draw_page_text(c, d.storm_motions[k].label, 20, y, kAccent, kCell);
    draw_page_text_right(c, pair_text(d.storm_motions[k].dir_deg, d.storm_motions[k].speed_kt), 340, y - 2, kWhite,
                         kCell);
  }
  // The two wind rows follow the motions wherever those end, with 8 extra pixels to set them
  // apart. Four motions give a = 1504 + 184 = 1688, so the wind labels stand at 1696 and 1742.
  const std::int32_t a = std::int32_t(1504 + 46 * d.storm_motions.size());
  draw_page_text(c, "1km wind", 20, a + 8, kAccent, kCell);
  draw_page_text_right(c, pair_text(d.wind_1km_dir_deg, d.wind_1km_speed_kt), 340, a + 6, kGreen, kCell);
  draw_page_text(c, "6km wind", 20, a + 54, kAccent, kCell);
  draw_page_text_right(c, pair_text(d.wind_6km_dir_deg, d.wind_6km_speed_kt), 340, a + 52, kGreen, kCell);
}

void draw_lapse_rates(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "LAPSE RATES", 450, 1448, 1492, 1050);
  for (std::size_t k = 0; k < d.lapse_rates.size(); ++k) {
    const std::int32_t y = std::int32_t(1504 + 46 * k);
    const double v = d.lapse_rates[k].lapse_rate;
    draw_page_text(c, d.lapse_rates[k].name, 450, y, kAccent, kCell);
    // The unit is joined on after formatting, so a missing lapse rate reads "-- C/km", whereas
    // format_value_with_unit drops the unit.
    draw_page_text_right(c, number_or_dashes(v, 1) + " C/km", 710, y - 2, lapse_colour(v), kCell);
  }
}

void draw_shear(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "SHEAR / HELICITY", 1144, 1184, 1228, 1704);
  static constexpr Column columns[] = {{"EHI", 1334, ""},
                                       {"SRH", 1414, "m2/s2"},
                                       {"Shear", 1494, "kt"},
                                       {"Mean", 1574, "kt"},
                                       {"SRWind", 1684, "deg/kt"}};
  header_rows(c, "Layer", 1144, columns, 1704);
  for (std::size_t k = 0; k < d.shear_rows.size(); ++k) {
    const ShearRow& r = d.shear_rows[k];
    // Eight layers end at 1296 + 48 * 7 = 1632, well inside the panel, whose last row is 1789.
    // Values sit two pixels above the layer name.
    const std::int32_t y = std::int32_t(1296 + 48 * k), vy = y - 2;
    draw_page_text(c, r.name, 1144, y, kWhite, kCell);
    draw_page_text_right(c, number_or_dashes(r.ehi, 1), 1334, vy, kWhite, kCell);
    draw_page_text_right(c, number_or_dashes(r.srh, 0), 1414, vy, helicity_colour(r.srh), kCell);
    draw_page_text_right(c, number_or_dashes(r.bulk_shear, 0), 1494, vy, shear_colour(r.bulk_shear), kCell);
    draw_page_text_right(c, number_or_dashes(r.mean_wind, 0), 1574, vy, kWhite, kCell);
    draw_page_text_right(c, pair_text(r.sr_wind_dir, r.sr_wind_speed), 1684, vy, kWhite, kCell);
  }
}

ListRow with_unit(std::string label, double v, std::string_view unit, int decimals, Rgba colour) {
  // ListRow is filled in the order value, label, colour, which differs from the argument order.
  // Both texts are strings, so swapping them would still compile and would print labels in the
  // value column.
  return {format_value_with_unit(v, unit, decimals), std::move(label), colour};
}

ListRow bare(std::string label, double v, int decimals, Rgba colour) {
  return {number_or_dashes(v, decimals), std::move(label), colour};
}

// A threshold counts as reached at equality: exactly 4 is orange, 3.9 is yellow and 0.9 is white.
Rgba supercell_colour(double v) { return rule_colour(v, {{8, kRed}, {4, kOrange}, {1, kYellow}}, kWhite, kGrey); }
Rgba ship_colour(double v) { return rule_colour(v, {{2, kRed}, {1, kYellow}}, kWhite, kGrey); }

void draw_thermodynamics(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "THERMODYNAMICS", 1764, 1184, 1228, 2374);
  // Nine rows in each column put the last one at 1238 + 34 * 8 = 1510. A tenth would land at 1544,
  // on the COMPOSITES title drawn at 1542.
  const std::vector<ListRow> left = {
      with_unit("PWAT", d.pwat_in, "in", 2, kWhite),
      with_unit("Mean MixR", d.mean_mixr_gkg, "g/kg", 1, kGreen),
      with_unit("Sfc RH", d.sfc_rh_pct, "%", 0, kWhite),
      with_unit("Low RH", d.low_rh_pct, "%", 0, kWhite),
      with_unit("Mid RH", d.mid_rh_pct, "%", 0, kWhite),
      with_unit("DGZ RH", d.dgz_rh_pct, "%", 0, kWhite),
      with_unit("Freezing", d.freezing_level_m, "m", 0, kWhite),
      with_unit("WB Zero", d.wb_zero_m, "m", 0, kGreen),
      with_unit("MU MPL", d.mu_mpl_m, "m", 0, kWhite),
  };
  const std::vector<ListRow> right = {
      with_unit("3km Theta", d.theta_3km_k, "K", 0, kWhite),
      with_unit("LCL Temp", d.lcl_temp_c, "C", 1, kWhite),
      with_unit("ConvT", d.conv_temp_c, "C", 1, kWhite),
      with_unit("MaxT", d.max_temp_c, "C", 1, kWhite),
      bare("K Index", d.k_index, 1, kWhite),
      bare("TotTots", d.total_totals, 1, kWhite),
      bare("TEI", d.tei, 1, kWhite),
      bare("TEHI", d.tehi, 1, stp_colour(d.tehi)),
      bare("TTS", d.tts, 1, stp_colour(d.tts)),
  };
  draw_two_column_rows(c, 1238, left, right);
}

void draw_composites(SoundingCanvas& c, const NativeTableData& d) {
  section_title(c, "COMPOSITES", 1764, 1542, 1586, 2374);
  const std::vector<ListRow> left = {
      bare("STP cin", d.stp_cin, 1, stp_colour(d.stp_cin)),
      bare("STP fixed", d.stp_fixed, 1, stp_colour(d.stp_fixed)),
      bare("Supercell", d.supercell, 1, supercell_colour(d.supercell)),
      bare("SHIP", d.ship, 1, ship_colour(d.ship)),
      bare("DCP", d.dcp, 1, kWhite),
      bare("WNDG", d.wndg, 1, kWhite),
  };
  // SigSvr and LHP have a fixed grey, and build_native_table_data gives both NaN, so they appear
  // as grey dashes while keeping their rows.
  const std::vector<ListRow> right = {
      bare("VTP mod", d.vtp_mod, 1, stp_colour(d.vtp_mod)),
      with_unit("DCAPE", d.dcape_jkg, "J/kg", 0, kWhite),
      with_unit("DownT", d.downdraft_temp_c, "C", 1, kWhite),
      bare("MMP", d.mmp, 2, kWhite),
      bare("ESP", d.esp, 1, kWhite),
      bare("SigSvr", d.sig_severe, 0, kGrey),
      bare("LHP", d.lhp, 1, kGrey),
  };
  // Seven rows on the right: 28 pixels apart they end above the panel's foot (34 would put
  // the last one below the page).
  draw_two_column_rows(c, 1592, left, right, 28);
}

}  // namespace

std::string format_value_with_unit(double value, std::string_view unit, int decimals) {
  if (!std::isfinite(value)) return "--";
  const int n = decimals == 0 ? 0 : decimals == 1 ? 1 : 2;
  std::string out = fixed_text(value, n);
  out += ' ';
  out += unit;
  return out;
}

// The bands must be listed from the highest threshold down, because the loop returns at the first
// one reached. With the energy bands 3000 misses 4000, reaches 2500 and is orange; were 1000
// listed first, it would be yellow. The finite test has to precede the loop: NaN fails every
// comparison and would otherwise take the colour of a low value.
Rgba rule_colour(double value, std::initializer_list<ColourBand> bands, Rgba otherwise, Rgba missing) {
  if (!std::isfinite(value)) return missing;
  for (const ColourBand& b : bands)
    if (value >= b.threshold) return b.colour;
  return otherwise;
}

Rgba energy_colour(double v) { return rule_colour(v, {{4000, kRed}, {2500, kOrange}, {1000, kYellow}}, kWhite, kGrey); }
Rgba helicity_colour(double v) { return rule_colour(v, {{300, kRed}, {150, kOrange}, {75, kYellow}}, kWhite, kGrey); }
Rgba shear_colour(double v) { return rule_colour(v, {{60, kRed}, {40, kYellow}}, kWhite, kGrey); }
Rgba lapse_colour(double v) { return rule_colour(v, {{8.5, kRed}, {7.5, kOrange}, {6.5, kYellow}}, kWhite, kGrey); }
Rgba stp_colour(double v) { return rule_colour(v, {{4, kRed}, {2, kOrange}, {1, kYellow}}, kWhite, kGrey); }

// Written out because the scale runs the other way: more negative is stronger, so the tests use <=
// and start from the lowest value. -120 is red, -50 is orange, and -49.9 or a positive number is
// green.
Rgba cinh_colour(double v) {
  if (!std::isfinite(v)) return kGrey;
  if (v <= -100) return kRed;
  if (v <= -50) return kOrange;
  return kGreen;
}

void draw_two_column_rows(SoundingCanvas& canvas, std::int32_t y0, const std::vector<ListRow>& left,
                          const std::vector<ListRow>& right, std::int32_t step) {
  // The columns may differ in length. The loop runs to the longer one, and side() returns early
  // for a column that has run out, so its rows are not indexed past the end.
  const std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The index is made signed before the multiplication; a product with size_t would be computed
    // unsigned.
    const std::int32_t y = y0 + std::int32_t(step * std::int32_t(i));
    const auto side = [&](const std::vector<ListRow>& rows, std::int32_t label_x, std::int32_t value_right) {
      if (i >= rows.size()) return;
      draw_page_text(canvas, rows[i].label, label_x, y, kAccent, kCell);
      draw_page_text_right(canvas, rows[i].value, value_right, y - 2, rows[i].colour, kCell);
    };
    side(left, 1764, 2009);
    side(right, 2074, 2349);
  }
}

void draw_native_parameter_table(SoundingCanvas& c, const NativeTableData& d) {
  const std::int32_t W = std::int32_t(c.width);
  c.begin_text_panel("parameter band", {0, 1164, W, std::int32_t(c.height)});
  // The band's ground shows only around the three panels, so it is filled there alone: both
  // colours are opaque, so the pixels are those of the ground filled whole and the panels over it.
  const std::int32_t right_gap = W - 10 > 1750 ? W - 10 : 1750;
  c.fill_rect(0, 1164, W, 1174 - 1164, kMapFill);
  c.fill_rect(0, 1790, W, 1800 - 1790, kMapFill);
  for (const auto& [x0, x1] : {std::pair{0, 10}, std::pair{1100, 1130}, std::pair{1730, 1750}, std::pair{right_gap, W}})
    c.fill_rect(x0, 1174, x1 - x0, 1790 - 1174, kMapFill);
  // Has to follow the ground fill of rows 1164 to 1173, which would paint over it.
  rule(c, 1164, 0, W - 1, kRuleTitle);
  c.fill_rect(10, 1174, 1100 - 10, 1790 - 1174, kPanelFill);
  c.fill_rect(1130, 1174, 1730 - 1130, 1790 - 1174, kPanelFill);
  if (W - 10 > 1750) c.fill_rect(1750, 1174, W - 10 - 1750, 1790 - 1174, kPanelFill);
  // The two separators stand in the gaps between panels, 1119 within 1100 to 1130 and 1739 within
  // 1730 to 1750, and cover rows 1178 to 1785 inclusive. They too must come after the ground
  // fills.
  c.fill_rect(1119, 1178, 1, 1785 - 1178 + 1, kRuleHeader);
  c.fill_rect(1739, 1178, 1, 1785 - 1178 + 1, kRuleHeader);
  // The sections come after every fill, since the fills are opaque and would erase their text.
  draw_parcels(c, d);
  draw_storm_motions(c, d);
  draw_lapse_rates(c, d);
  draw_shear(c, d);
  draw_thermodynamics(c, d);
  draw_composites(c, d);
}

}  // namespace velmor::sounding::native
