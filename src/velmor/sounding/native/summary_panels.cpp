/*
 * Draws two boxes: a summary repeating key numbers of the parameter table, and a source box lying
 * inside the summary's lower part. The summary finds its parcel and shear rows by name in the
 * record the parameter band is drawn from, so the two agree, and a name that is not found yields
 * NaN and shows as "--". The source box is filled over the summary's ground, so draw_source_panel
 * has to run after draw_summary_panel, whose own fill would erase it.
 */
#include "velmor/sounding/native/summary_panels.hpp"

#include <fmt/format.h>
#include <cmath>
#include <limits>

#include "velmor/core/text.hpp"
#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::sounding::native {

using namespace palette;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The first string is the lookup key for the LEVELS rows and the second is the text drawn beside
// their title. They must change together, or the title would name a different parcel from the one
// whose numbers are listed.
constexpr std::string_view kMarkedParcel = "Mixed-Layer";
constexpr std::string_view kMarkedParcelTag = "ML parcel";

// Returns the first row whose name matches without regard to ASCII case, or null when none does.
// The pointer refers into the given vector, so it holds only while that vector lives and is not
// resized.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, std::string_view name) {
  const std::string wanted = core::ascii_lower(name);
  for (const Row& r : rows)
    if (core::ascii_lower(r.name) == wanted) return &r;
  return nullptr;
}

const ParcelRow* parcel(const NativeTableData& d, std::string_view name) { return find_row(d.parcels, name); }
const ShearRow* shear(const NativeTableData& d, std::string_view name) { return find_row(d.shear_rows, name); }

Rgba plain_colour(double) { return kWhite; }
Rgba green_colour(double) { return kGreen; }

struct SummaryRow {
  const char* label;
  double value;
  const char* unit;
  Rgba (*colour)(double);
};

struct SummaryList {
  const char* title;
  std::int32_t x, right, first_y;
};

// An empty row list is allowed and draws just the title and its rule; SHEAR / MOTION relies on
// this and then places its own paired rows.
void draw_list(SoundingCanvas& c, const SummaryList& list, std::int32_t title_y,
               std::initializer_list<SummaryRow> rows) {
  draw_page_text(c, list.title, list.x, title_y, kAccent, kBodyStyle);
  c.fill_rect(list.x, title_y + 34, list.right - list.x + 1, 1, kGrid);
  std::int32_t i = 0;
  for (const SummaryRow& r : rows) {
    const std::int32_t y = list.first_y + 36 * i++;
    draw_page_text(c, r.label, list.x, y, kAccent, kBodyStyle);
    draw_page_text_right(c, format_value_with_unit(r.value, r.unit, 0), list.right, y - 1, r.colour(r.value),
                         kBodyStyle);
  }
}

// Two rows side by side under the SHEAR / MOTION title, in the columns of ENERGY and LEVELS.
void draw_pair_rows(SoundingCanvas& c, std::int32_t y, const SummaryRow& left, const SummaryRow& right) {
  const SummaryRow* rows[2] = {&left, &right};
  // These repeat the x and right values passed for the ENERGY and LEVELS lists, so moving either
  // list means changing them here as well.
  const std::int32_t xs[2] = {1190, 1440}, rights[2] = {1412, 1662};
  for (int k = 0; k < 2; ++k) {
    const SummaryRow& r = *rows[k];
    draw_page_text(c, r.label, xs[k], y, kAccent, kBodyStyle);
    draw_page_text_right(c, format_value_with_unit(r.value, r.unit, 0), rights[k], y - 1, r.colour(r.value),
                         kBodyStyle);
  }
}

}  // namespace

void draw_summary_panel(SoundingCanvas& c, const NativeTableData& d) {
  c.begin_text_panel("summary", {1176, 604, 1680, 1164});
  c.fill_rect(1176, 604, 504, 560, kPanelFill);
  c.draw_rect(1176, 604, 504, 560, kPanelBorder);
  draw_page_text(c, "SOUNDING SUMMARY", 1190, 618, kAccent, kHeadingStyle);
  c.draw_line_int(1186, 662, 1670, 662, kGrid);

  // The member pointer selects the column, so one lookup serves CAPE, ECAPE and the levels alike.
  // The null test turns an absent row into NaN before anything is read through the pointer.
  const auto pv = [&](std::string_view name, double ParcelRow::*field) {
    const ParcelRow* r = parcel(d, name);
    return r ? r->*field : kNaN;
  };
  const auto sv = [&](std::string_view name, double ShearRow::*field) {
    const ShearRow* r = shear(d, name);
    return r ? r->*field : kNaN;
  };
  draw_list(c, {"ENERGY", 1190, 1412, 730}, 682,
            {{"SB CAPE", pv("Surface", &ParcelRow::cape), "J/kg", energy_colour},
             {"SB ECAPE", pv("Surface", &ParcelRow::ecape), "J/kg", energy_colour},
             {"ML CAPE", pv("Mixed-Layer", &ParcelRow::cape), "J/kg", energy_colour},
             {"MU CAPE", pv("Most-Unstable", &ParcelRow::cape), "J/kg", energy_colour},
             {"DCAPE", d.dcape_jkg, "J/kg", energy_colour}});
  // The levels of the parcel whose trace and level marks the Skew-T draws, named beside the
  // title: the page never shows one parcel's LCL beside another's mark.
  draw_list(c, {"LEVELS", 1440, 1662, 730}, 682,
            {{"LCL", pv(kMarkedParcel, &ParcelRow::lcl), "m", plain_colour},
             {"LFC", pv(kMarkedParcel, &ParcelRow::lfc), "m", plain_colour},
             {"EL", pv(kMarkedParcel, &ParcelRow::el), "m", plain_colour},
             {"WB Zero", d.wb_zero_m, "m", green_colour},
             {"Freezing", d.freezing_level_m, "m", plain_colour}});
  draw_page_text_right(c, kMarkedParcelTag, 1662, 683, kWhite, kBodyStyle);
  // SHEAR / MOTION: its four rows in two columns so that all of them stay above the source
  // panel, which covers the list's lower part.
  // The title stands below the last ENERGY row (DCAPE at 874) and the two rows above the
  // source panel at 1034.
  draw_list(c, {"SHEAR / MOTION", 1190, 1662, 958}, 912, {});
  draw_pair_rows(c, 958, {"0-3km SRH", sv("Sfc-3km", &ShearRow::srh), "m2/s2", helicity_colour},
                 {"0-3km Shear", sv("Sfc-3km", &ShearRow::bulk_shear), "kt", shear_colour});
  draw_pair_rows(c, 994, {"Eff SRH", sv("Eff Inflow", &ShearRow::srh), "m2/s2", helicity_colour},
                 {"0-6km Shear", sv("Sfc-6km", &ShearRow::bulk_shear), "kt", shear_colour});
}

void draw_source_panel(SoundingCanvas& c, const ColumnMetadata& m) {
  // The same name and rectangle as in draw_summary_panel, since this box lies within that panel.
  c.begin_text_panel("summary", {1176, 604, 1680, 1164});
  c.fill_rect(1190, 1034, 472, 112, kPanelFill);
  c.draw_rect(1190, 1034, 472, 112, kPanelBorder);
  draw_page_text(c, "SOURCE", 1200, 1044, kAccent, kHeadingStyle);
  draw_page_text_right(c, "MODEL PROFILE", 1652, 1046, kWhite, kBodyStyle);
  c.draw_line_int(1198, 1088, 1654, 1088, kGrid);
  // An absent or blank method becomes "point". Trimming is used just for the test; a method with
  // other text keeps its surrounding spaces.
  std::string method =
      m.sample_method && !core::trim_unicode_space(*m.sample_method).empty() ? *m.sample_method : std::string("point");
  // Works on a copy, so the metadata keeps its underscores: "box_mean" is drawn as "box-mean".
  for (char& ch : method)
    if (ch == '_') ch = '-';
  draw_page_text(c, "method  " + method, 1200, 1094, kWhite, kBodyStyle);
  // Zero, negative and non-finite radii count as missing, and both radii must pass or the line
  // shows dashes.
  const auto valid = [](const std::optional<double>& r) { return r && std::isfinite(*r) && *r > 0.0; };
  // A radius is half the box, so each is doubled, latitude first: 0.25 and 0.5 print as "0.50 x
  // 1.00 deg".
  const std::string box =
      valid(m.box_radius_lat_deg) && valid(m.box_radius_lon_deg)
          ? fmt::format("box     {:.2f} x {:.2f} deg", 2.0 * *m.box_radius_lat_deg, 2.0 * *m.box_radius_lon_deg)
          : std::string("box     --");
  draw_page_text(c, box, 1200, 1125, kWhite, kBodyStyle);
}

}  // namespace velmor::sounding::native
