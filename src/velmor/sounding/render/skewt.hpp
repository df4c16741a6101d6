#pragma once

// The Skew-T log-p diagram of one sounding, with its hodograph inset (upper right) and its
// parameter inset (lower right), and the record of values both insets list.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/sounding/params/downdraft.hpp"
#include "velmor/sounding/params/lift.hpp"
#include "velmor/sounding/profile.hpp"
#include "velmor/sounding/render/canvas.hpp"
#include "velmor/sounding/winds.hpp"

namespace velmor::sounding {

// Every scalar starts at 0 and keeps it when its inputs are missing.
struct SkewtValues {
  ParcelResult sb_parcel, ml_parcel, mu_parcel;
  DowndraftResult downdraft;
  ParcelEnvironment environment;
  double sb_cape = 0, sb_cin = 0, ml_cape = 0, ml_cin = 0, mu_cape = 0, mu_cin = 0;
  double lcl_height = 0, lfc_height = 0, el_height = 0;        // m above ground, mixed-layer parcel
  double lapse_0_3km = 0, lapse_3_6km = 0, lapse_700_500 = 0;  // C/km
  double shear_0_1km = 0, shear_0_3km = 0, shear_0_6km = 0;    // kt
  double pwat_mm = 0;
  double k_index_value = 0, total_totals_value = 0;
  double dcape = 0;
  WindVector mean_wind_0_6km{0, 0}, bunkers_right{0, 0}, bunkers_left{0, 0};
  std::pair<double, double> effective_inflow{0, 0};  // (pbot, ptop) hPa
};

// The parcels, downdraft and effective inflow layer (pbot, ptop hPa) a caller's analysis of the
// profile already holds, for the diagram to draw from instead of lifting them again. They must
// be those of the profile's own parcel environment.
struct SkewtParcels {
  const ParcelResult& surface_based;
  const ParcelResult& mixed_layer;
  const ParcelResult& most_unstable;
  const DowndraftResult& downdraft;
  std::pair<double, double> effective_inflow;
};

SkewtValues compute_skewt_values(const SoundingProfile& profile);
SkewtValues compute_skewt_values(const SoundingProfile& profile, const SkewtParcels& parcels);

// The whole diagram; never fails, missing data only leave features out.
SoundingCanvas render_skewt(const SoundingProfile& profile, std::uint32_t width, std::uint32_t height);
SoundingCanvas render_skewt(const SoundingProfile& profile, const SkewtParcels& parcels, std::uint32_t width,
                            std::uint32_t height);

// The diagram's transform for a plot of pw x ph pixels (left 70, top 28).
double skewt_y(double p, double ph);
double skewt_x(double t, double p, double pw);

void draw_skewt_hodograph(SoundingCanvas& canvas, const SoundingProfile& profile, const SkewtValues& values,
                          std::uint32_t width, std::uint32_t height, std::uint32_t split);
void draw_skewt_parameters(SoundingCanvas& canvas, const SkewtValues& values, std::uint32_t width, std::uint32_t height,
                           std::uint32_t split);

// A fixed-decimal number, "NaN" for NaN (the diagram prints missing values so).
std::string fixed_text(double v, int decimals);

}  // namespace velmor::sounding
