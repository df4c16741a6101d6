// The plot-recipe catalogue: its rows and fields, slug lookup, field lists and display records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velmor/models/recipes.hpp"
#include "velmor/models/urls.hpp"

namespace velmor::models {
namespace {

using core::CanonicalField;
using core::StatisticalProductKind;
using core::VerticalLevelKind;

// The expected row order, spelled out here and not read from the catalogue, so a moved, renamed,
// dropped or added recipe shows up as a mismatch. Position also matters to the layer test below,
// which treats rows 20 to 173 as single-field rows. Those are nbm_qmd_2m_temperature_mean and
// sref_prob_10m_wind_speed_above_25p78ms, so a row inserted before or inside that block means
// moving the bounds there as well as editing this list.
const std::vector<std::string_view> kSlugs = {"200mb_height_winds",
                                              "300mb_height_winds",
                                              "250mb_height_winds",
                                              "500mb_height_winds",
                                              "gefs_avg_500mb_height_winds",
                                              "gefs_spr_500mb_height_stddev",
                                              "700mb_height_winds",
                                              "850mb_height_winds",
                                              "200mb_temperature_height_winds",
                                              "300mb_temperature_height_winds",
                                              "250mb_temperature_height_winds",
                                              "500mb_temperature_height_winds",
                                              "gefs_avg_500mb_temperature_height_winds",
                                              "gefs_spr_500mb_temperature_stddev",
                                              "850mb_temperature_height_winds",
                                              "700mb_temperature_height_winds",
                                              "2m_relative_humidity",
                                              "2m_relative_humidity_10m_winds",
                                              "2m_temperature",
                                              "nbm_qmd_2m_temperature_mean",
                                              "nbm_qmd_2m_temperature_stddev",
                                              "nbm_qmd_2m_temperature_p05",
                                              "nbm_qmd_2m_temperature_p10",
                                              "nbm_qmd_2m_temperature_p25",
                                              "nbm_qmd_2m_temperature_p50",
                                              "nbm_qmd_2m_temperature_p75",
                                              "nbm_qmd_2m_temperature_p90",
                                              "nbm_qmd_2m_temperature_p95",
                                              "nbm_qmd_prob_2m_temperature_below_270p928k",
                                              "nbm_qmd_prob_2m_temperature_below_273p15k",
                                              "nbm_qmd_prob_2m_temperature_above_299p817k",
                                              "nbm_qmd_prob_2m_temperature_above_305p372k",
                                              "nbm_qmd_prob_2m_temperature_above_310p928k",
                                              "nbm_qmd_prob_2m_temperature_above_316p483k",
                                              "nbm_qmd_2m_dewpoint_mean",
                                              "nbm_qmd_2m_dewpoint_stddev",
                                              "nbm_qmd_2m_dewpoint_p05",
                                              "nbm_qmd_2m_dewpoint_p10",
                                              "nbm_qmd_2m_dewpoint_p25",
                                              "nbm_qmd_2m_dewpoint_p50",
                                              "nbm_qmd_2m_dewpoint_p75",
                                              "nbm_qmd_2m_dewpoint_p90",
                                              "nbm_qmd_2m_dewpoint_p95",
                                              "nbm_qmd_prob_2m_dewpoint_below_273p15k",
                                              "nbm_qmd_prob_2m_dewpoint_above_288p706k",
                                              "nbm_qmd_prob_2m_dewpoint_above_291p483k",
                                              "nbm_qmd_prob_2m_dewpoint_above_294p261k",
                                              "nbm_qmd_prob_2m_dewpoint_above_297p039k",
                                              "nbm_qmd_2m_relative_humidity_p05",
                                              "nbm_qmd_2m_relative_humidity_p10",
                                              "nbm_qmd_2m_relative_humidity_p25",
                                              "nbm_qmd_2m_relative_humidity_p50",
                                              "nbm_qmd_2m_relative_humidity_p75",
                                              "nbm_qmd_2m_relative_humidity_p90",
                                              "nbm_qmd_2m_relative_humidity_p95",
                                              "nbm_qmd_10m_wind_gust_mean",
                                              "nbm_qmd_10m_wind_gust_stddev",
                                              "nbm_qmd_prob_10m_wind_gust_above_17p4911ms",
                                              "nbm_qmd_prob_10m_wind_gust_above_21p0922ms",
                                              "nbm_qmd_10m_wind_gust_p05",
                                              "nbm_qmd_10m_wind_gust_p10",
                                              "nbm_qmd_10m_wind_gust_p25",
                                              "nbm_qmd_10m_wind_gust_p50",
                                              "nbm_qmd_10m_wind_gust_p75",
                                              "nbm_qmd_10m_wind_gust_p90",
                                              "nbm_qmd_10m_wind_gust_p95",
                                              "nbm_qmd_prob_10m_wind_gust_above_24p6933ms",
                                              "nbm_qmd_prob_10m_wind_gust_above_28p8089ms",
                                              "nbm_qmd_prob_10m_wind_gust_above_32p9244ms",
                                              "nbm_qmd_10m_wind_speed_mean",
                                              "nbm_qmd_10m_wind_speed_stddev",
                                              "nbm_qmd_prob_10m_wind_speed_above_8p7456ms",
                                              "nbm_qmd_prob_10m_wind_speed_above_11p3177ms",
                                              "nbm_qmd_10m_wind_speed_p05",
                                              "nbm_qmd_10m_wind_speed_p10",
                                              "nbm_qmd_10m_wind_speed_p25",
                                              "nbm_qmd_10m_wind_speed_p50",
                                              "nbm_qmd_10m_wind_speed_p75",
                                              "nbm_qmd_10m_wind_speed_p90",
                                              "nbm_qmd_10m_wind_speed_p95",
                                              "nbm_qmd_prob_10m_wind_speed_above_15p4333ms",
                                              "nbm_qmd_prob_10m_wind_speed_above_17p4911ms",
                                              "nbm_qmd_prob_10m_wind_speed_above_24p6933ms",
                                              "aigefs_spr_2m_temperature_stddev",
                                              "aigefs_spr_500mb_height_stddev",
                                              "aigefs_spr_500mb_temperature_stddev",
                                              "aigefs_spr_mslp_stddev",
                                              "aigefs_spr_6h_qpf_stddev",
                                              "hgefs_spr_2m_temperature_stddev",
                                              "hgefs_spr_500mb_height_stddev",
                                              "hgefs_spr_500mb_temperature_stddev",
                                              "hgefs_spr_mslp_stddev",
                                              "hgefs_spr_6h_qpf_stddev",
                                              "href_sprd_2m_temperature",
                                              "href_sprd_2m_dewpoint",
                                              "href_sprd_10m_wind_speed",
                                              "href_sprd_mslp",
                                              "href_sprd_precipitable_water",
                                              "href_sprd_500mb_height",
                                              "href_sprd_500mb_temperature",
                                              "href_mean_2m_temperature",
                                              "href_mean_2m_dewpoint",
                                              "href_mean_10m_wind_speed",
                                              "href_mean_mslp",
                                              "href_mean_precipitable_water",
                                              "href_mean_visibility",
                                              "href_mean_cloud_cover",
                                              "href_mean_500mb_height",
                                              "href_mean_500mb_temperature",
                                              "refs_sprd_2m_temperature",
                                              "refs_sprd_2m_dewpoint",
                                              "refs_sprd_10m_wind_speed",
                                              "refs_sprd_mslp",
                                              "refs_sprd_precipitable_water",
                                              "refs_sprd_visibility",
                                              "refs_sprd_cloud_cover",
                                              "refs_sprd_500mb_height",
                                              "refs_sprd_500mb_temperature",
                                              "refs_prob_uh_2to5km_above_25",
                                              "refs_prob_uh_2to5km_above_75",
                                              "refs_prob_uh_2to5km_above_150",
                                              "refs_prob_2m_temperature_below_273p15k",
                                              "refs_prob_2m_dewpoint_above_291p48k",
                                              "refs_prob_2m_dewpoint_above_294p26k",
                                              "refs_prob_pwat_above_25mm",
                                              "refs_prob_pwat_above_37p5mm",
                                              "refs_prob_pwat_above_50mm",
                                              "refs_prob_qpf_above_1mm",
                                              "refs_prob_qpf_above_2mm",
                                              "refs_prob_qpf_above_5mm",
                                              "refs_prob_qpf_above_10mm",
                                              "refs_prob_qpf_above_12p7mm",
                                              "refs_prob_qpf_above_25mm",
                                              "refs_prob_qpf_above_25p4mm",
                                              "refs_prob_qpf_above_50mm",
                                              "refs_prob_qpf_above_50p8mm",
                                              "refs_prob_qpf_above_76p2mm",
                                              "refs_prob_qpf_above_100mm",
                                              "refs_prob_qpf_above_127mm",
                                              "refs_prob_visibility_below_1600m",
                                              "refs_prob_visibility_below_3200m",
                                              "refs_prob_visibility_below_8049m",
                                              "refs_prob_10m_wind_speed_above_15p4ms",
                                              "refs_prob_10m_wind_speed_above_20p6ms",
                                              "refs_prob_10m_wind_speed_above_25p72ms",
                                              "href_prob_uh_2to5km_above_25",
                                              "href_prob_uh_2to5km_above_75",
                                              "href_prob_uh_2to5km_above_150",
                                              "href_prob_2m_temperature_below_273p15k",
                                              "href_prob_2m_dewpoint_above_291p48k",
                                              "href_prob_2m_dewpoint_above_294p26k",
                                              "href_prob_pwat_above_25mm",
                                              "href_prob_pwat_above_37p5mm",
                                              "href_prob_pwat_above_50mm",
                                              "href_prob_visibility_below_1600m",
                                              "href_prob_visibility_below_3200m",
                                              "href_prob_visibility_below_6400m",
                                              "href_prob_10m_wind_speed_above_15p4ms",
                                              "href_prob_10m_wind_speed_above_20p6ms",
                                              "href_prob_10m_wind_speed_above_25p72ms",
                                              "sref_prob_2m_temperature_below_273k",
                                              "sref_prob_2m_temperature_above_298p8k",
                                              "sref_prob_850mb_temperature_below_273k",
                                              "sref_prob_visibility_below_1609m",
                                              "sref_prob_visibility_below_402m",
                                              "sref_prob_visibility_below_804m",
                                              "sref_prob_visibility_below_3218m",
                                              "sref_prob_visibility_below_4827m",
                                              "sref_prob_visibility_below_8046m",
                                              "sref_prob_visibility_below_9654m",
                                              "sref_prob_10m_wind_speed_above_12p89ms",
                                              "sref_prob_10m_wind_speed_above_17p5ms",
                                              "sref_prob_10m_wind_speed_above_25p78ms",
                                              "2m_temperature_10m_winds",
                                              "gefs_avg_2m_temperature_10m_winds",
                                              "gefs_spr_2m_temperature_stddev",
                                              "gefs_avg_2m_relative_humidity",
                                              "gefs_spr_2m_relative_humidity_stddev",
                                              "2m_dewpoint",
                                              "2m_dewpoint_10m_winds",
                                              "mslp_10m_winds",
                                              "gefs_avg_mslp_10m_winds",
                                              "gefs_spr_mslp_stddev",
                                              "10m_wind_gusts",
                                              "precipitable_water",
                                              "gefs_avg_precipitable_water",
                                              "gefs_spr_precipitable_water_stddev",
                                              "cloud_cover",
                                              "gefs_avg_cloud_cover",
                                              "gefs_spr_cloud_cover_stddev",
                                              "low_cloud_cover",
                                              "middle_cloud_cover",
                                              "high_cloud_cover",
                                              "cloud_cover_levels",
                                              "visibility",
                                              "simulated_ir_satellite",
                                              "lightning_flash_density",
                                              "total_qpf",
                                              "gefs_avg_6h_qpf",
                                              "gefs_spr_6h_qpf_stddev",
                                              "1h_qpf",
                                              "probability_of_precipitation",
                                              "categorical_rain",
                                              "categorical_freezing_rain",
                                              "categorical_ice_pellets",
                                              "categorical_snow",
                                              "precipitation_type",
                                              "2m_theta_e_10m_winds",
                                              "2m_heat_index",
                                              "2m_wind_chill",
                                              "700mb_dewpoint_height_winds",
                                              "850mb_dewpoint_height_winds",
                                              "200mb_rh_height_winds",
                                              "300mb_rh_height_winds",
                                              "500mb_rh_height_winds",
                                              "gefs_avg_500mb_rh_height_winds",
                                              "gefs_spr_500mb_rh_stddev",
                                              "700mb_rh_height_winds",
                                              "850mb_rh_height_winds",
                                              "200mb_absolute_vorticity_height_winds",
                                              "300mb_absolute_vorticity_height_winds",
                                              "500mb_absolute_vorticity_height_winds",
                                              "700mb_absolute_vorticity_height_winds",
                                              "850mb_absolute_vorticity_height_winds",
                                              "1km_reflectivity",
                                              "composite_reflectivity",
                                              "composite_reflectivity_uh",
                                              "uh_2to5km",
                                              "smoke_pm25_native",
                                              "smoke_column"};

// Every distinct field, in order of first use by the rows (filled, contour, wind_u, wind_v).
const std::vector<std::string_view> kKeys = {"height_200mb",
                                             "u_200mb",
                                             "v_200mb",
                                             "height_300mb",
                                             "u_300mb",
                                             "v_300mb",
                                             "height_250mb",
                                             "u_250mb",
                                             "v_250mb",
                                             "height_500mb",
                                             "u_500mb",
                                             "v_500mb",
                                             "gefs_mean_height_500mb",
                                             "gefs_mean_u_500mb",
                                             "gefs_mean_v_500mb",
                                             "gefs_spread_height_500mb_stddev",
                                             "height_700mb",
                                             "u_700mb",
                                             "v_700mb",
                                             "height_850mb",
                                             "u_850mb",
                                             "v_850mb",
                                             "temperature_200mb",
                                             "temperature_300mb",
                                             "temperature_250mb",
                                             "temperature_500mb",
                                             "gefs_mean_temperature_500mb",
                                             "gefs_spread_temperature_500mb_stddev",
                                             "temperature_850mb",
                                             "temperature_700mb",
                                             "relative_humidity_2m_agl",
                                             "pressure_reduced_to_mean_sea_level",
                                             "u_10m_agl",
                                             "v_10m_agl",
                                             "temperature_2m_agl",
                                             "qmd_temperature_2m_agl_mean",
                                             "qmd_temperature_2m_agl_stddev",
                                             "qmd_temperature_2m_agl_p05",
                                             "qmd_temperature_2m_agl_p10",
                                             "qmd_temperature_2m_agl_p25",
                                             "qmd_temperature_2m_agl_p50",
                                             "qmd_temperature_2m_agl_p75",
                                             "qmd_temperature_2m_agl_p90",
                                             "qmd_temperature_2m_agl_p95",
                                             "qmd_probability_temperature_2m_agl_lt_270p928k",
                                             "qmd_probability_temperature_2m_agl_lt_273p15k",
                                             "qmd_probability_temperature_2m_agl_gt_299p817k",
                                             "qmd_probability_temperature_2m_agl_gt_305p372k",
                                             "qmd_probability_temperature_2m_agl_gt_310p928k",
                                             "qmd_probability_temperature_2m_agl_gt_316p483k",
                                             "qmd_dewpoint_2m_agl_mean",
                                             "qmd_dewpoint_2m_agl_stddev",
                                             "qmd_dewpoint_2m_agl_p05",
                                             "qmd_dewpoint_2m_agl_p10",
                                             "qmd_dewpoint_2m_agl_p25",
                                             "qmd_dewpoint_2m_agl_p50",
                                             "qmd_dewpoint_2m_agl_p75",
                                             "qmd_dewpoint_2m_agl_p90",
                                             "qmd_dewpoint_2m_agl_p95",
                                             "qmd_probability_dewpoint_2m_agl_lt_273p15k",
                                             "qmd_probability_dewpoint_2m_agl_gt_288p706k",
                                             "qmd_probability_dewpoint_2m_agl_gt_291p483k",
                                             "qmd_probability_dewpoint_2m_agl_gt_294p261k",
                                             "qmd_probability_dewpoint_2m_agl_gt_297p039k",
                                             "qmd_relative_humidity_2m_agl_p05",
                                             "qmd_relative_humidity_2m_agl_p10",
                                             "qmd_relative_humidity_2m_agl_p25",
                                             "qmd_relative_humidity_2m_agl_p50",
                                             "qmd_relative_humidity_2m_agl_p75",
                                             "qmd_relative_humidity_2m_agl_p90",
                                             "qmd_relative_humidity_2m_agl_p95",
                                             "qmd_wind_gust_10m_agl_mean",
                                             "qmd_wind_gust_10m_agl_stddev",
                                             "qmd_probability_wind_gust_10m_agl_gt_17p4911ms",
                                             "qmd_probability_wind_gust_10m_agl_gt_21p0922ms",
                                             "qmd_wind_gust_10m_agl_p05",
                                             "qmd_wind_gust_10m_agl_p10",
                                             "qmd_wind_gust_10m_agl_p25",
                                             "qmd_wind_gust_10m_agl_p50",
                                             "qmd_wind_gust_10m_agl_p75",
                                             "qmd_wind_gust_10m_agl_p90",
                                             "qmd_wind_gust_10m_agl_p95",
                                             "qmd_probability_wind_gust_10m_agl_gt_24p6933ms",
                                             "qmd_probability_wind_gust_10m_agl_gt_28p8089ms",
                                             "qmd_probability_wind_gust_10m_agl_gt_32p9244ms",
                                             "qmd_wind_speed_10m_agl_mean",
                                             "qmd_wind_speed_10m_agl_stddev",
                                             "qmd_probability_wind_speed_10m_agl_gt_8p7456ms",
                                             "qmd_probability_wind_speed_10m_agl_gt_11p3177ms",
                                             "qmd_wind_speed_10m_agl_p05",
                                             "qmd_wind_speed_10m_agl_p10",
                                             "qmd_wind_speed_10m_agl_p25",
                                             "qmd_wind_speed_10m_agl_p50",
                                             "qmd_wind_speed_10m_agl_p75",
                                             "qmd_wind_speed_10m_agl_p90",
                                             "qmd_wind_speed_10m_agl_p95",
                                             "qmd_probability_wind_speed_10m_agl_gt_15p4333ms",
                                             "qmd_probability_wind_speed_10m_agl_gt_17p4911ms",
                                             "qmd_probability_wind_speed_10m_agl_gt_24p6933ms",
                                             "aigefs_spread_temperature_2m_agl_stddev",
                                             "aigefs_spread_height_500mb_stddev",
                                             "aigefs_spread_temperature_500mb_stddev",
                                             "aigefs_spread_pressure_reduced_to_mean_sea_level_stddev",
                                             "aigefs_spread_6h_qpf_stddev",
                                             "hgefs_spread_temperature_2m_agl_stddev",
                                             "hgefs_spread_height_500mb_stddev",
                                             "hgefs_spread_temperature_500mb_stddev",
                                             "hgefs_spread_pressure_reduced_to_mean_sea_level_stddev",
                                             "hgefs_spread_6h_qpf_stddev",
                                             "href_spread_temperature_2m_agl",
                                             "href_spread_dewpoint_2m_agl",
                                             "href_spread_wind_speed_10m_agl",
                                             "href_spread_pressure_reduced_to_mean_sea_level",
                                             "href_spread_precipitable_water",
                                             "href_spread_height_500mb",
                                             "href_spread_temperature_500mb",
                                             "href_mean_temperature_2m_agl",
                                             "href_mean_dewpoint_2m_agl",
                                             "href_mean_wind_speed_10m_agl",
                                             "href_mean_pressure_reduced_to_mean_sea_level",
                                             "href_mean_precipitable_water",
                                             "href_mean_visibility_surface",
                                             "href_mean_total_cloud_cover",
                                             "href_mean_height_500mb",
                                             "href_mean_temperature_500mb",
                                             "refs_spread_temperature_2m_agl",
                                             "refs_spread_dewpoint_2m_agl",
                                             "refs_spread_wind_speed_10m_agl",
                                             "refs_spread_pressure_reduced_to_mean_sea_level",
                                             "refs_spread_precipitable_water",
                                             "refs_spread_visibility_surface",
                                             "refs_spread_total_cloud_cover",
                                             "refs_spread_height_500mb",
                                             "refs_spread_temperature_500mb",
                                             "refs_probability_updraft_helicity_2to5km_gt_25",
                                             "refs_probability_updraft_helicity_2to5km_gt_75",
                                             "refs_probability_updraft_helicity_2to5km_gt_150",
                                             "refs_probability_temperature_2m_agl_lt_273p15k",
                                             "refs_probability_dewpoint_2m_agl_gt_291p48k",
                                             "refs_probability_dewpoint_2m_agl_gt_294p26k",
                                             "refs_probability_precipitable_water_gt_25mm",
                                             "refs_probability_precipitable_water_gt_37p5mm",
                                             "refs_probability_precipitable_water_gt_50mm",
                                             "refs_probability_total_qpf_gt_1mm",
                                             "refs_probability_total_qpf_gt_2mm",
                                             "refs_probability_total_qpf_gt_5mm",
                                             "refs_probability_total_qpf_gt_10mm",
                                             "refs_probability_total_qpf_gt_12p7mm",
                                             "refs_probability_total_qpf_gt_25mm",
                                             "refs_probability_total_qpf_gt_25p4mm",
                                             "refs_probability_total_qpf_gt_50mm",
                                             "refs_probability_total_qpf_gt_50p8mm",
                                             "refs_probability_total_qpf_gt_76p2mm",
                                             "refs_probability_total_qpf_gt_100mm",
                                             "refs_probability_total_qpf_gt_127mm",
                                             "refs_probability_visibility_surface_lt_1600m",
                                             "refs_probability_visibility_surface_lt_3200m",
                                             "refs_probability_visibility_surface_lt_8049m",
                                             "refs_probability_wind_speed_10m_agl_gt_15p4ms",
                                             "refs_probability_wind_speed_10m_agl_gt_20p6ms",
                                             "refs_probability_wind_speed_10m_agl_gt_25p72ms",
                                             "href_probability_updraft_helicity_2to5km_gt_25",
                                             "href_probability_updraft_helicity_2to5km_gt_75",
                                             "href_probability_updraft_helicity_2to5km_gt_150",
                                             "href_probability_temperature_2m_agl_lt_273p15k",
                                             "href_probability_dewpoint_2m_agl_gt_291p48k",
                                             "href_probability_dewpoint_2m_agl_gt_294p26k",
                                             "href_probability_precipitable_water_gt_25mm",
                                             "href_probability_precipitable_water_gt_37p5mm",
                                             "href_probability_precipitable_water_gt_50mm",
                                             "href_probability_visibility_surface_lt_1600m",
                                             "href_probability_visibility_surface_lt_3200m",
                                             "href_probability_visibility_surface_lt_6400m",
                                             "href_probability_wind_speed_10m_agl_gt_15p4ms",
                                             "href_probability_wind_speed_10m_agl_gt_20p6ms",
                                             "href_probability_wind_speed_10m_agl_gt_25p72ms",
                                             "sref_probability_temperature_2m_agl_lt_273k",
                                             "sref_probability_temperature_2m_agl_gt_298p8k",
                                             "sref_probability_temperature_850mb_lt_273k",
                                             "sref_probability_visibility_surface_lt_1609m",
                                             "sref_probability_visibility_surface_lt_402m",
                                             "sref_probability_visibility_surface_lt_804m",
                                             "sref_probability_visibility_surface_lt_3218m",
                                             "sref_probability_visibility_surface_lt_4827m",
                                             "sref_probability_visibility_surface_lt_8046m",
                                             "sref_probability_visibility_surface_lt_9654m",
                                             "sref_probability_wind_speed_10m_agl_gt_12p89ms",
                                             "sref_probability_wind_speed_10m_agl_gt_17p5ms",
                                             "sref_probability_wind_speed_10m_agl_gt_25p78ms",
                                             "gefs_mean_temperature_2m_agl",
                                             "gefs_mean_pressure_reduced_to_mean_sea_level",
                                             "gefs_mean_u_10m_agl",
                                             "gefs_mean_v_10m_agl",
                                             "gefs_spread_temperature_2m_agl_stddev",
                                             "gefs_mean_relative_humidity_2m_agl",
                                             "gefs_spread_relative_humidity_2m_agl_stddev",
                                             "dewpoint_2m_agl",
                                             "gefs_spread_pressure_reduced_to_mean_sea_level_stddev",
                                             "wind_gust_10m_agl",
                                             "precipitable_water",
                                             "gefs_mean_precipitable_water",
                                             "gefs_spread_precipitable_water_stddev",
                                             "total_cloud_cover",
                                             "gefs_mean_total_cloud_cover",
                                             "gefs_spread_total_cloud_cover_stddev",
                                             "low_cloud_cover",
                                             "middle_cloud_cover",
                                             "high_cloud_cover",
                                             "cloud_cover_levels",
                                             "visibility_surface",
                                             "simulated_infrared_brightness_temperature",
                                             "lightning_flash_density",
                                             "total_qpf",
                                             "gefs_mean_6h_qpf",
                                             "gefs_spread_6h_qpf_stddev",
                                             "one_hour_qpf",
                                             "probability_of_precipitation",
                                             "categorical_rain",
                                             "categorical_freezing_rain",
                                             "categorical_ice_pellets",
                                             "categorical_snow",
                                             "precipitation_type",
                                             "theta_e_2m_agl",
                                             "heat_index_2m_agl",
                                             "wind_chill_2m_agl",
                                             "dewpoint_700mb",
                                             "dewpoint_850mb",
                                             "rh_200mb",
                                             "rh_300mb",
                                             "rh_500mb",
                                             "gefs_mean_rh_500mb",
                                             "gefs_spread_rh_500mb_stddev",
                                             "rh_700mb",
                                             "rh_850mb",
                                             "absolute_vorticity_200mb",
                                             "absolute_vorticity_300mb",
                                             "absolute_vorticity_500mb",
                                             "absolute_vorticity_700mb",
                                             "absolute_vorticity_850mb",
                                             "radar_reflectivity_1km_agl",
                                             "composite_reflectivity",
                                             "updraft_helicity",
                                             "smoke_mass_density_8m_agl",
                                             "column_integrated_smoke"};

// Fetches a row for tests that name a slug they expect to exist. It goes through find_plot_recipe,
// so normalisation and aliases apply here too. A missing slug records a failure and yields the
// first row, which keeps the reference valid while the later checks of that test go on, most
// likely failing as well.
const PlotRecipe& recipe(std::string_view slug) {
  const PlotRecipe* r = find_plot_recipe(slug);
  if (!r) ADD_FAILURE() << "no recipe " << slug;
  return r ? *r : plot_recipes()[0];
}

// Reduces a field list to its keys so that a test can compare the order and content in one step
// and print both on failure. The views are taken from the specs the list points at, not from the
// list itself, so the list may be a temporary.
std::vector<std::string_view> keys_of(const RecipeFieldList& fields) {
  std::vector<std::string_view> out;
  for (const RecipeFieldSpec* f : fields) out.push_back(f->key);
  return out;
}

// Copies the patterns into a vector, the type the case table uses, so that the comparison covers
// their number and order as well as their text.
std::vector<std::string_view> patterns_of(const RecipeFieldSpec& f) {
  return {f.idx_patterns.begin(), f.idx_patterns.end()};
}

// Ties the catalogue to kSlugs row by row and checks the properties the slug lookup depends on:
// normal form, uniqueness, and a lookup that leads back to the row itself.
TEST(RecipeCatalogue, RowsAreTheCatalogueSlugsInOrderAlreadyNormalised) {
  // Both sizes are asserted, not just expected, because the loop below indexes the two containers
  // up to kPlotRecipeCount and must not run past a shorter one.
  ASSERT_EQ(plot_recipes().size(), kPlotRecipeCount);
  ASSERT_EQ(kSlugs.size(), kPlotRecipeCount);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kPlotRecipeCount; ++i) {
    const PlotRecipe& r = plot_recipes()[i];
    // The message counts from one, matching the row numbers used in the comments of the layer
    // test.
    EXPECT_EQ(r.slug, kSlugs[i]) << "row " << i + 1;
    // The lookup normalises the text it is given, as the FindPlotRecipe cases show. A stored slug
    // that changed under normalisation, for instance one with a capital or a blank in it, could
    // not be equal to such a text, so each slug must already be its own normal form.
    EXPECT_EQ(normalize_product_token(r.slug), r.slug);
    // insert() reports false in its second member when the slug was seen before, which makes a
    // duplicate fail at its second row.
    EXPECT_TRUE(seen.insert(r.slug).second) << r.slug;
    // Compares addresses, so the lookup must return this very catalogue row and not an equal copy
    // or an earlier row with the same slug.
    EXPECT_EQ(find_plot_recipe(r.slug), &r);
  }
}

// Rebuilds the field list from the rows and compares it with both kKeys and recipe_field_specs().
// Sharing is part of the contract: two rows that use the same key must point at the same object,
// which is what lets other tests compare fields by address.
TEST(RecipeCatalogue, FieldsAreTheDistinctKeysInFirstUseOrderAndOneObjectPerKey) {
  std::vector<std::string_view> first_use;
  std::map<std::string_view, const RecipeFieldSpec*> by_key;
  for (const PlotRecipe& r : plot_recipes()) {
    // This order defines first use. Row 18, 2m_relative_humidity_10m_winds, finds its filled
    // humidity field already known from row 17 and adds its contour, then u_10m_agl and v_10m_agl.
    // Only then does row 19 add temperature_2m_agl. Swapping the layers here would break the match
    // with kKeys.
    for (const RecipeFieldSpec* f : {r.filled, r.contour, r.wind_u, r.wind_v}) {
      // Absent layers are null pointers, and many rows have only a filled field.
      if (!f) continue;
      // emplace() keeps the first pointer stored for a key and reports whether it was new. A later
      // use of the key is therefore compared with the first one, while for a new key the check
      // holds trivially.
      auto [it, fresh] = by_key.emplace(f->key, f);
      if (fresh) first_use.push_back(f->key);
      EXPECT_EQ(it->second, f) << "two objects for key " << f->key;
    }
  }
  // Rows that reuse known fields add few keys or none. Row 9, 200mb_temperature_height_winds, adds
  // just temperature_200mb, since row 1 already brought in the 200 mb height and winds.
  EXPECT_EQ(first_use, kKeys);
  // Asserted because the loop indexes the catalogue list up to this count. kKeys has the length of
  // first_use if the check above held.
  ASSERT_EQ(recipe_field_specs().size(), kRecipeFieldCount);
  for (std::size_t i = 0; i < kRecipeFieldCount; ++i) {
    EXPECT_EQ(recipe_field_specs()[i]->key, kKeys[i]);
    // Looking up a key that no row used would insert a null pointer, which then differs from the
    // catalogue pointer and fails. So a field that sits in the list without being used by a row is
    // caught as well.
    EXPECT_EQ(recipe_field_specs()[i], by_key[kKeys[i]]);
  }
  // The GEFS mean upper-air rows share their height and wind fields.
  const PlotRecipe& a = recipe("gefs_avg_500mb_height_winds");
  // The two rows differ in what they fill, height against temperature, but draw the same height
  // contours and winds. The checks compare pointers first and then keys, so that two rows sharing
  // the same wrong field would not pass.
  const PlotRecipe& b = recipe("gefs_avg_500mb_temperature_height_winds");
  EXPECT_EQ(a.contour, b.contour);
  EXPECT_EQ(a.wind_u, b.wind_u);
  EXPECT_EQ(a.wind_v, b.wind_v);
  EXPECT_EQ(a.contour->key, "gefs_mean_height_500mb");
  EXPECT_EQ(a.wind_u->key, "gefs_mean_u_500mb");
}

// States the expected mapping from selector levels to recipe levels independently of the library.
// The names do not match one to one: HeightAboveGroundMeters becomes HeightAboveGround, and
// HeightAboveGroundLayerMeters becomes HeightLayer. The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new level kind.
RecipeLevelKind level_kind_of(VerticalLevelKind k) {
  switch (k) {
    case VerticalLevelKind::Surface:
      return RecipeLevelKind::Surface;
    case VerticalLevelKind::MeanSeaLevel:
      return RecipeLevelKind::MeanSeaLevel;
    case VerticalLevelKind::HeightAboveGroundMeters:
      return RecipeLevelKind::HeightAboveGround;
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      return RecipeLevelKind::HeightLayer;
    case VerticalLevelKind::IsobaricHpa:
      return RecipeLevelKind::Isobaric;
    case VerticalLevelKind::EntireAtmosphere:
      return RecipeLevelKind::EntireAtmosphere;
    case VerticalLevelKind::NominalTop:
      return RecipeLevelKind::NominalTop;
    // Recipe levels have no counterpart for hybrid levels in this mapping, so a catalogue field on
    // one leaves the switch and is reported as a failure. The Surface value returned afterwards
    // only satisfies the return type.
    case VerticalLevelKind::HybridLevel:
      break;
  }
  ADD_FAILURE() << "hybrid level in the catalogue";
  return RecipeLevelKind::Surface;
}

// A field states its level twice, once in its own level and once in its selector. This test keeps
// the two in step and ties the field's family to the quantity and the level, so that a row edited
// in one place only does not pass.
TEST(RecipeCatalogue, EveryFieldLevelAgreesWithItsSelectorAndNoFieldIsSubhourly) {
  int unbound = 0;
  for (const RecipeFieldSpec* f : recipe_field_specs()) {
    EXPECT_NE(f->kind, RecipeFieldKind::Subhourly) << f->key;
    EXPECT_FALSE(f->title.empty()) << f->key;
    // Unbound fields have nothing to compare with, so they are counted and skipped. Their kind and
    // title have been checked by then. They may also lack index patterns, as cloud_cover_levels
    // does, which is why the pattern check comes after this branch.
    if (!f->selector) {
      ++unbound;
      continue;
    }
    const core::VerticalLevel& v = f->selector->vertical;
    EXPECT_EQ(f->level_kind(), level_kind_of(v.kind())) << f->key;
    // Stays empty for level kinds that carry no single number. The layer of updraft_helicity, for
    // example, must report no level value, although its selector holds two heights.
    std::optional<std::uint32_t> want;
    // The height is read only for a single height and the pressure only for a pressure level, so
    // neither accessor is called on a level of another kind. A 2 m field must give 2 and a 500 mb
    // field 500.
    if (v.kind() == VerticalLevelKind::HeightAboveGroundMeters) want = v.height_m();
    if (v.kind() == VerticalLevelKind::IsobaricHpa) want = v.pressure_hpa();
    EXPECT_EQ(f->level_value(), want) << f->key;
    EXPECT_FALSE(f->idx_patterns.empty()) << f->key;
    // Native fields are exactly the convective, smoke and simulated-satellite quantities.
    const CanonicalField q = f->selector->field;
    // Family is decided by the quantity, not by the level: smoke at 8 m above ground is native,
    // while temperature at 2 m is a surface field. A new native quantity has to be added to this
    // list.
    const bool native_quantity = q == CanonicalField::CompositeReflectivity || q == CanonicalField::RadarReflectivity ||
                                 q == CanonicalField::UpdraftHelicity ||
                                 q == CanonicalField::SimulatedInfraredBrightnessTemperature ||
                                 q == CanonicalField::SmokeMassDensity || q == CanonicalField::ColumnIntegratedSmoke;
    // Compares two truth values, so it fails both when one of these quantities is not native and
    // when some other quantity is marked native.
    EXPECT_EQ(f->family() == RecipeFieldFamily::Native, native_quantity) << f->key;
    // Works in both directions too. It includes ensemble products: the SREF probability of 850mb
    // temperature is a pressure field even though its row is drawn in the probability style.
    EXPECT_EQ(f->family() == RecipeFieldFamily::Pressure, v.kind() == VerticalLevelKind::IsobaricHpa) << f->key;
  }
  // A fixed count makes a field that loses its selector by accident visible, which the skip above
  // would otherwise hide. Binding one of the seven means lowering this number.
  EXPECT_EQ(unbound, 7);  // two composites, lightning, 1h QPF, theta-e, heat index, wind chill
}

// Checks the shape of the rows: which layers go together, which styles and titles are allowed, and
// how many rows have each shape. The totals catch a layer dropped from a row, which the checks
// made row by row would accept.
TEST(RecipeCatalogue, LayerSetsStylesAndTitlesOfTheRows) {
  int full = 0, filled_only = 0;
  for (std::size_t i = 0; i < kPlotRecipeCount; ++i) {
    const PlotRecipe& r = plot_recipes()[i];
    // Asserted because the title check below reads through the filled pointer. It also guarantees
    // that each recipe has something to draw.
    ASSERT_NE(r.filled, nullptr) << r.slug;
    // Wind needs both components, so a row has either two wind fields or none.
    EXPECT_EQ(r.wind_u == nullptr, r.wind_v == nullptr) << r.slug;
    if (r.wind_u) {
      // The components must come from the same level, or the drawn vectors would mix two heights.
      // Reading wind_v is safe here only if the pairing check above held.
      EXPECT_EQ(r.wind_u->level, r.wind_v->level) << r.slug;
    }
    // These two counters leave out rows with a contour but no wind and rows with wind but no
    // contour.
    if (r.contour && r.wind_u) ++full;
    if (!r.contour && !r.wind_u) ++filled_only;
    const auto code = static_cast<int>(r.style);
    EXPECT_TRUE(code >= 2 && code <= 20) << r.slug;
    // The style and the slug must agree both ways. The underscores on either side matter:
    // probability_of_precipitation does not contain "_prob_" and so must not use the Probability
    // style.
    EXPECT_EQ(r.slug.find("_prob_") != std::string_view::npos, r.style == RecipeStyle::Probability) << r.slug;
    // Single-field rows 20 to 173 are titled by their field.
    if (i >= 19 && i < 173) {
      EXPECT_TRUE(!r.contour && !r.wind_u) << r.slug;
      EXPECT_EQ(r.title, r.filled->title) << r.slug;
    }
  }
  // The 33 full rows and 195 filled-only rows leave two of the 230 rows:
  // composite_reflectivity_uh, with a contour but no wind, and 2m_theta_e_10m_winds, with wind but
  // no contour. The checks that follow look at both.
  EXPECT_EQ(full, 33);
  EXPECT_EQ(filled_only, 195);
  const PlotRecipe& uh = recipe("composite_reflectivity_uh");
  EXPECT_EQ(uh.contour->key, "updraft_helicity");
  EXPECT_EQ(uh.wind_u, nullptr);
  // The winds of this row are the ordinary 10 m fields, although the filled theta-e field has no
  // selector. A recipe can therefore be partly served, which is why blockers are reported by field
  // and not by recipe.
  const PlotRecipe& theta = recipe("2m_theta_e_10m_winds");
  EXPECT_EQ(theta.contour, nullptr);
  EXPECT_EQ(theta.wind_u->key, "u_10m_agl");
  EXPECT_FALSE(theta.filled->selector.has_value());
  // Pressure is both filled and contoured here with one shared object. The field list relies on
  // that sharing to name the pressure once, not twice.
  const PlotRecipe& mslp = recipe("mslp_10m_winds");
  EXPECT_EQ(mslp.filled, mslp.contour);
  EXPECT_EQ(mslp.filled->key, "pressure_reduced_to_mean_sea_level");

  // These two styles are checked by enumerator, not through a row.
  EXPECT_EQ(recipe_style_key(RecipeStyle::Cape), "weather_cape");
  EXPECT_EQ(recipe_style_key(RecipeStyle::Ehi), "weather_ehi");
  EXPECT_EQ(recipe_style_key(recipe("1km_reflectivity").style), "weather_radar_reflectivity");
  // Column smoke borrows the temperature style key, so a style key does not identify the quantity
  // that is drawn.
  EXPECT_EQ(recipe_style_key(recipe("smoke_column").style), "weather_temperature");
  // The listing key differs from the row's own style for composite recipes. Both are listed as a
  // panel grid, while their own keys are weather_categorical and weather_cloud_cover in the table
  // further down. The plain cloud_cover row keeps its own key in the listing.
  EXPECT_EQ(recipe_listing_style_key(recipe("precipitation_type")), "weather_panel_grid");
  EXPECT_EQ(recipe_listing_style_key(recipe("cloud_cover_levels")), "weather_panel_grid");
  EXPECT_EQ(recipe_listing_style_key(recipe("cloud_cover")), "weather_cloud_cover");
}

// Spells out complete rows for a sample of the catalogue. The structural tests show that a row is
// consistent with itself; these cases show that its text, patterns and numbers are the intended
// ones, one for each way a row can be built.
TEST(RecipeCatalogue, TellingRowsInFull) {
  // One expected row together with its filled field. The row title and the field title are kept
  // apart because they can differ: "GEFS 500mb RH Spread" is drawn from "GEFS 500mb Relative
  // Humidity Spread". A level value of nullopt means that the level has no single number.
  struct Case {
    std::string_view slug, title, style, filled_key, field_title, selector_key;
    std::vector<std::string_view> patterns;
    RecipeFieldKind kind;
    RecipeLevelKind level_kind;
    std::optional<std::uint32_t> level_value;
  };
  using K = RecipeFieldKind;
  using LK = RecipeLevelKind;
  // Selector keys write numbers in their own way. The percentile P05 becomes p5, and limits are in
  // thousandths with a closing m, so 270.928 K is 270928m and a visibility of 402 m is 402000m.
  // The limit 8.7456 m/s is 8745.6 thousandths and rounds to 8746m. Patterns also depend on the
  // model: the HREF pressure spread lists MSLET alone, the REFS one MSLET and then PRMSL.
  const std::vector<Case> cases = {
      {"500mb_height_winds",
       "500mb Height / Winds",
       "weather_height",
       "height_500mb",
       "500mb Height",
       "geopotential_height_500hpa",
       {"HGT:500 mb"},
       K::Pressure,
       LK::Isobaric,
       500},
      {"nbm_qmd_2m_temperature_p05",
       "NBM QMD 2m AGL Temperature P05",
       "weather_temperature",
       "qmd_temperature_2m_agl_p05",
       "NBM QMD 2m AGL Temperature P05",
       "temperature_2m_agl_p5",
       {"TMP:2 m above ground"},
       K::Surface,
       LK::HeightAboveGround,
       2},
      {"nbm_qmd_prob_2m_temperature_below_270p928k",
       "NBM QMD Probability 2m AGL Temperature < 270.928 K",
       "weather_probability",
       "qmd_probability_temperature_2m_agl_lt_270p928k",
       "NBM QMD Probability 2m AGL Temperature < 270.928 K",
       "temperature_2m_agl_prob_lt_270928m",
       {"TMP:2 m above ground"},
       K::Surface,
       LK::HeightAboveGround,
       2},
      {"nbm_qmd_prob_10m_wind_speed_above_8p7456ms",
       "NBM QMD Probability 10m AGL Wind Speed > 8.7456 m/s",
       "weather_probability",
       "qmd_probability_wind_speed_10m_agl_gt_8p7456ms",
       "NBM QMD Probability 10m AGL Wind Speed > 8.7456 m/s",
       "wind_speed_10m_agl_prob_gt_8746m",
       {"WIND:10 m above ground"},
       K::Surface,
       LK::HeightAboveGround,
       10},
      {"nbm_qmd_10m_wind_gust_mean",
       "NBM QMD 10m AGL Wind Gust Mean",
       "weather_wind_gust",
       "qmd_wind_gust_10m_agl_mean",
       "NBM QMD 10m AGL Wind Gust Mean",
       "wind_gust_10m_agl_ensemble_mean",
       {"GUST:10 m above ground"},
       K::Surface,
       LK::HeightAboveGround,
       10},
      {"aigefs_spr_6h_qpf_stddev",
       "AI-GEFS 6h QPF Spread",
       "weather_qpf",
       "aigefs_spread_6h_qpf_stddev",
       "AI-GEFS 6h QPF Spread",
       "total_precipitation_surface_ensemble_stddev",
       {"APCP:surface"},
       K::Surface,
       LK::Surface,
       std::nullopt},
      {"href_sprd_mslp",
       "HREF MSLP Spread",
       "weather_pressure",
       "href_spread_pressure_reduced_to_mean_sea_level",
       "HREF MSLP Spread",
       "pressure_reduced_to_mean_sea_level_mean_sea_level_ensemble_spread",
       {"MSLET:mean sea level"},
       K::Surface,
       LK::MeanSeaLevel,
       std::nullopt},
      {"refs_sprd_mslp",
       "REFS MSLP Spread",
       "weather_pressure",
       "refs_spread_pressure_reduced_to_mean_sea_level",
       "REFS MSLP Spread",
       "pressure_reduced_to_mean_sea_level_mean_sea_level_ensemble_spread",
       {"MSLET:mean sea level", "PRMSL:mean sea level"},
       K::Surface,
       LK::MeanSeaLevel,
       std::nullopt},
      {"gefs_spr_mslp_stddev",
       "GEFS MSLP Spread",
       "weather_pressure",
       "gefs_spread_pressure_reduced_to_mean_sea_level_stddev",
       "GEFS MSLP Spread",
       "pressure_reduced_to_mean_sea_level_mean_sea_level_ensemble_stddev",
       {"PRMSL:mean sea level"},
       K::Surface,
       LK::MeanSeaLevel,
       std::nullopt},
      {"href_mean_cloud_cover",
       "HREF Total Cloud Cover Mean",
       "weather_cloud_cover",
       "href_mean_total_cloud_cover",
       "HREF Total Cloud Cover Mean",
       "total_cloud_cover_entire_atmosphere_ensemble_mean",
       {"TCDC:entire atmosphere", "TCDC:"},
       K::Surface,
       LK::EntireAtmosphere,
       std::nullopt},
      {"refs_prob_uh_2to5km_above_75",
       "REFS Probability 2-5 km Updraft Helicity > 75",
       "weather_probability",
       "refs_probability_updraft_helicity_2to5km_gt_75",
       "REFS Probability 2-5 km Updraft Helicity > 75",
       "updraft_helicity_2000m_to_5000m_agl_prob_gt_75000m",
       {"MXUPHL:5000-2000"},
       K::Native,
       LK::HeightLayer,
       std::nullopt},
      {"sref_prob_visibility_below_402m",
       "SREF Probability Visibility < 402 m",
       "weather_probability",
       "sref_probability_visibility_surface_lt_402m",
       "SREF Probability Visibility < 402 m",
       "visibility_surface_prob_lt_402000m",
       {"VIS:surface"},
       K::Surface,
       LK::Surface,
       std::nullopt},
      {"sref_prob_850mb_temperature_below_273k",
       "SREF Probability 850mb Temperature < 273 K",
       "weather_probability",
       "sref_probability_temperature_850mb_lt_273k",
       "SREF Probability 850mb Temperature < 273 K",
       "temperature_850hpa_prob_lt_273000m",
       {"TMP:850 mb"},
       K::Pressure,
       LK::Isobaric,
       850},
      {"10m_wind_gusts",
       "10m AGL Wind Gusts",
       "weather_wind_gust",
       "wind_gust_10m_agl",
       "10m AGL Wind Gust",
       "wind_gust_10m_agl",
       {"GUST:surface", "GUST:10 m above ground", "WSPD10MAX"},
       K::Surface,
       LK::HeightAboveGround,
       10},
      {"gefs_spr_500mb_rh_stddev",
       "GEFS 500mb RH Spread",
       "weather_rh",
       "gefs_spread_rh_500mb_stddev",
       "GEFS 500mb Relative Humidity Spread",
       "relative_humidity_500hpa_ensemble_stddev",
       {"RH:500 mb"},
       K::Pressure,
       LK::Isobaric,
       500},
      {"uh_2to5km",
       "Updraft Helicity 2-5 km",
       "weather_uh",
       "updraft_helicity",
       "Updraft Helicity",
       "updraft_helicity_2000m_to_5000m_agl",
       {"MXUPHL:5000-2000", "UPHL:5000-2000", "UHEL:"},
       K::Native,
       LK::HeightLayer,
       std::nullopt},
      {"smoke_pm25_native",
       "PM2.5 Smoke",
       "weather_temperature",
       "smoke_mass_density_8m_agl",
       "8m AGL Smoke Mass Density",
       "smoke_mass_density_8m_agl",
       {"MASSDEN:8 m above ground"},
       K::Native,
       LK::HeightAboveGround,
       8},
      {"smoke_column",
       "Column-Integrated Smoke",
       "weather_temperature",
       "column_integrated_smoke",
       "Column-Integrated Smoke",
       "column_integrated_smoke_entire_atmosphere",
       {"COLMD:entire atmosphere (considered as a single layer)", "COLMD:entire atmosphere"},
       K::Native,
       LK::EntireAtmosphere,
       std::nullopt},
      {"simulated_ir_satellite",
       "Simulated IR Satellite",
       "weather_satellite",
       "simulated_infrared_brightness_temperature",
       "Simulated IR Satellite",
       "simulated_infrared_brightness_temperature_nominal_top",
       {"SBT113:top of atmosphere"},
       K::Native,
       LK::NominalTop,
       std::nullopt},
      // Unbound fields: no selector key.
      {"cloud_cover_levels",
       "Cloud Cover, Levels",
       "weather_cloud_cover",
       "cloud_cover_levels",
       "Cloud Cover Levels",
       "",
       {},
       K::Surface,
       LK::EntireAtmosphere,
       std::nullopt},
      {"precipitation_type",
       "Precipitation Type",
       "weather_categorical",
       "precipitation_type",
       "Precipitation Type",
       "",
       {"CRAIN:surface", "CFRZR:surface", "CICEP:surface", "CSNOW:surface"},
       K::Surface,
       LK::Surface,
       std::nullopt},
      {"lightning_flash_density",
       "Lightning Flash Density",
       "weather_lightning",
       "lightning_flash_density",
       "Lightning Flash Density",
       "",
       {"LTNGSD:1 m above ground", "LTNGSD:2 m above ground", "LTNG:entire atmosphere"},
       K::Surface,
       LK::HeightAboveGround,
       1},
      {"1h_qpf",
       "1h QPF",
       "weather_qpf",
       "one_hour_qpf",
       "1h QPF",
       "",
       {"APCP:surface"},
       K::Surface,
       LK::Surface,
       std::nullopt},
      {"2m_heat_index",
       "2m AGL Heat Index",
       "weather_temperature",
       "heat_index_2m_agl",
       "2m AGL Heat Index",
       "",
       {},
       K::Surface,
       LK::HeightAboveGround,
       2},
  };
  for (const Case& c : cases) {
    // Adds the slug to the message of any check that fails in this pass, so the checks below need
    // no message of their own.
    SCOPED_TRACE(c.slug);
    const PlotRecipe& r = recipe(c.slug);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(recipe_style_key(r.style), c.style);
    // Each row has a filled layer, which the layer test asserts, so the pointer can be followed
    // without a check here.
    const RecipeFieldSpec& f = *r.filled;
    EXPECT_EQ(f.key, c.filled_key);
    EXPECT_EQ(f.title, c.field_title);
    // The selector is tested before it is turned into a key, because the unbound rows at the end
    // of the table have none to read.
    EXPECT_EQ(f.selector ? core::field_selector_key(*f.selector) : "", c.selector_key);
    // The order of the patterns counts. For 10m_wind_gusts the surface gust pattern stands ahead
    // of the 10 m one, although the field's level is 10 m above ground.
    EXPECT_EQ(patterns_of(f), c.patterns);
    EXPECT_EQ(f.kind, c.kind);
    // Reads the level members directly, while the agreement test goes through level_kind() and
    // level_value(); between them both ways in are covered. Lightning shows that the level is a
    // single choice: its value is 1 although its patterns also name 2 m and the entire atmosphere.
    EXPECT_EQ(f.level.kind, c.level_kind);
    EXPECT_EQ(f.level.value, c.level_value);
  }
}

// The threshold of a probability key ("..._gt_17p4911ms") in thousandths, read independently.
std::int64_t threshold_milli(std::string_view key) {
  // Takes the text after the last underscore, so "..._gt_17p4911ms" gives "17p4911ms". A key
  // without an underscore would be taken whole, since npos + 1 wraps to zero.
  std::string token(key.substr(key.rfind('_') + 1));
  // Strips the unit from the end: "17p4911ms" loses s and m and stops at the digit 1, and
  // "273p15k" loses k. A bare "25" is left as it is. The cast is needed because isalpha is
  // undefined for negative char values. The letter p is kept because it stands for the decimal
  // point.
  while (!token.empty() && std::isalpha(static_cast<unsigned char>(token.back())) && token.back() != 'p')
    token.pop_back();
  // With the unit gone, a remaining p is the decimal point, so "17p4911" becomes "17.4911".
  for (char& ch : token)
    if (ch == 'p') ch = '.';
  // Rounds to the nearest thousandth and does not truncate. 17.4911 gives 17491.1 and so 17491,
  // while 8.7456 gives 8745.6 and so 8746. Rounding also absorbs the binary error of a value such
  // as 273.15, whose product could fall just under 273150. Text that does not start with a number
  // would give zero.
  return std::llround(std::strtod(token.c_str(), nullptr) * 1000.0);
}

// A probability field names its threshold in the key, the title and the selector. This test reads
// direction and number from the key and checks that the title shows the same direction and that
// the selector carries exactly that one limit.
TEST(RecipeCatalogue, ProbabilityFieldsCarryOneLimitFromTheirKey) {
  int n = 0;
  for (const RecipeFieldSpec* f : recipe_field_specs()) {
    // The selector is tested first, so an unbound field is skipped before its product is read. The
    // kind is tested before probability_selection() is called below, which is meaningful only for
    // a probability.
    if (!f->selector || f->selector->product.kind() != StatisticalProductKind::Probability) continue;
    ++n;
    SCOPED_TRACE(f->key);
    const core::ProbabilitySelection& p = f->selector->product.probability_selection();
    EXPECT_FALSE(p.probability_type.has_value());
    // Keys use "_gt_" or "_lt_". A field is taken to be a "below" probability when "_gt_" is
    // missing, so a key with neither marker would be checked against its upper limit.
    const bool above = f->key.find("_gt_") != std::string_view::npos;
    EXPECT_EQ(above, f->title.find(" > ") != std::string_view::npos);
    // Picks the limit that the direction calls for: a "greater than" field is bounded from below
    // and a "less than" field from above. The next line takes the opposite one, which must stay
    // empty so that the selection is not read as a range.
    const std::optional<std::int64_t>& set = above ? p.lower_limit_milli : p.upper_limit_milli;
    const std::optional<std::int64_t>& unset = above ? p.upper_limit_milli : p.lower_limit_milli;
    // Comparing an optional with a plain number is false when the optional is empty, so a missing
    // limit fails here without being dereferenced.
    EXPECT_EQ(set, threshold_milli(f->key));
    EXPECT_FALSE(unset.has_value());
  }
  // The total is 76. The first four numbers are the NBM fields for temperature, dewpoint, gust and
  // wind speed; then come 27 for REFS, 15 for HREF and 13 for SREF. Without the count, a field
  // that lost its probability product would simply be skipped above.
  EXPECT_EQ(n, 6 + 5 + 5 + 5 + 27 + 15 + 13);
  // Returns a copy of the selection for one slug. It reads through the optional selector
  // unchecked, so it may only be given rows whose filled field is a probability.
  auto limits = [](std::string_view slug) { return recipe(slug).filled->selector->product.probability_selection(); };
  // The loop derives its numbers from the keys, so these written-out values check the helper as
  // well as the catalogue. They cover rounding down (17491.1), rounding up (8745.6), and whole
  // units such as metres and millimetres scaled by a thousand.
  EXPECT_EQ(limits("nbm_qmd_prob_10m_wind_gust_above_17p4911ms").lower_limit_milli, 17491);
  EXPECT_EQ(limits("nbm_qmd_prob_10m_wind_speed_above_8p7456ms").lower_limit_milli, 8746);
  EXPECT_EQ(limits("refs_prob_visibility_below_8049m").upper_limit_milli, 8049000);
  EXPECT_EQ(limits("href_prob_visibility_below_1600m").upper_limit_milli, 1600000);
  EXPECT_EQ(limits("refs_prob_pwat_above_25mm").lower_limit_milli, 25000);
  EXPECT_EQ(limits("href_prob_uh_2to5km_above_25").lower_limit_milli, 25000);
  EXPECT_EQ(limits("href_prob_2m_temperature_below_273p15k").upper_limit_milli, 273150);
}

// Fixes how forgiving the slug lookup is. Case, outer blanks and the separators blank, hyphen and
// dot are forgiven; a wrong, partial or doubled part is not.
TEST(FindPlotRecipe, NormalisesTheSlugAndKnowsOnlyThreeLegacyAliases) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> found;
  };
  // Separators are replaced one for one and never merged, so two blanks in the middle become two
  // underscores and match nothing. An alias is recognised after normalisation, whichever separator
  // was typed. Only the 500, 700 and 850 mb vorticity slugs have one: the short 200 and 300 mb
  // forms are refused, although rows with the full "absolute_vorticity" slugs exist for both
  // levels. Text that is blank after trimming finds nothing.
  const std::vector<Case> cases = {
      {" 500MB-Height.Winds\t", "500mb_height_winds"},
      {"\u3000500mb_height_winds\u00a0", "500mb_height_winds"},  // Unicode blanks trimmed
      {"500mb vorticity height winds", "500mb_absolute_vorticity_height_winds"},
      {"500mb.vorticity.height.winds", "500mb_absolute_vorticity_height_winds"},
      {"700MB_VORTICITY_HEIGHT_WINDS", "700mb_absolute_vorticity_height_winds"},
      {"850mb-vorticity-height-winds", "850mb_absolute_vorticity_height_winds"},
      {"200mb_vorticity_height_winds", std::nullopt},
      {"300mb vorticity height winds", std::nullopt},
      {"500mb__height_winds", std::nullopt},
      {"500mb height  winds", std::nullopt},  // two blanks give a doubled underscore
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"500mb_height_wind\u00c5", std::nullopt},  // a non-ASCII capital is not lower-cased
      {"2m_temperature", "2m_temperature"},
      {"NBM_QMD_2M_TEMPERATURE_P50", "nbm_qmd_2m_temperature_p50"},
      {"500mb_height", std::nullopt},
  };
  for (const Case& c : cases) {
    const PlotRecipe* r = find_plot_recipe(c.text);
    if (c.found) {
      // Asserted because the next check reads the slug through the pointer.
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_EQ(r->slug, *c.found);
    } else {
      // The message reads r->slug, which is sound because a streamed message is evaluated only
      // when the check fails, and it fails only when the pointer is not null.
      EXPECT_EQ(r, nullptr) << c.text << " found " << r->slug;
    }
  }
  // The same alias typed with blanks and with underscores must lead both functions to the same row
  // object.
  EXPECT_EQ(canonical_recipe_slug("500mb vorticity height winds"), find_plot_recipe("500mb_vorticity_height_winds"));
}

// Checks how a recipe's layers become the list of fields to fetch: filled, contour, then the two
// wind components, with repeats removed and composite fields replaced by their parts.
TEST(RecipeFieldList, DistinctFieldsInDrawingOrderWithCompositesExpanded) {
  struct Case {
    std::string_view slug;
    std::vector<std::string_view> keys;
  };
  // In 500mb_height_winds the height is filled and contoured but listed once, and mslp_10m_winds
  // does the same with pressure. For cloud_cover_levels and precipitation_type the unbound
  // composite field itself is not listed, only its bound components. composite_reflectivity_uh is
  // not expanded at all: its two keys are simply its filled and contour layers.
  const std::vector<Case> cases = {
      {"500mb_height_winds", {"height_500mb", "u_500mb", "v_500mb"}},
      {"2m_relative_humidity_10m_winds",
       {"relative_humidity_2m_agl", "pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"}},
      {"mslp_10m_winds", {"pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"}},
      {"cloud_cover_levels", {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}},
      {"precipitation_type",
       {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"}},
      {"composite_reflectivity_uh", {"composite_reflectivity", "updraft_helicity"}},
      {"2m_theta_e_10m_winds", {"theta_e_2m_agl", "u_10m_agl", "v_10m_agl"}},
      {"gefs_avg_500mb_temperature_height_winds",
       {"gefs_mean_temperature_500mb", "gefs_mean_height_500mb", "gefs_mean_u_500mb", "gefs_mean_v_500mb"}},
      {"visibility", {"visibility_surface"}},
  };
  // Comparing vectors checks order, number and content together, so a repeated field fails as an
  // extra entry.
  for (const Case& c : cases) EXPECT_EQ(keys_of(recipe_field_list(recipe(c.slug))), c.keys) << c.slug;
  // Components are the very fields of their own rows.
  EXPECT_EQ(recipe_field_list(recipe("cloud_cover_levels"))[1], recipe("middle_cloud_cover").filled);
  // Compares addresses, so the fourth component must be the object that the categorical_snow row
  // draws and not a second field with the same key.
  EXPECT_EQ(recipe_field_list(recipe("precipitation_type"))[3], recipe("categorical_snow").filled);
  // A recipe counts as composite because of what it expands to; the single rows of its components
  // do not.
  EXPECT_TRUE(is_composite_recipe(recipe("precipitation_type")));
  EXPECT_FALSE(is_composite_recipe(recipe("categorical_snow")));
}

// Checks the display record built from a recipe: units and kind come from the filled field, the
// name from the row, and the policy from its own function. Panels are absent until they are added
// on purpose.
TEST(RecipeDisplay, UnitsKindAndNameOfTheFilledField) {
  struct Case {
    std::string_view slug;
    std::optional<std::string_view> units;
    std::string_view kind;
  };
  // A probability is shown in percent whatever it measures, so the temperature probability has "%"
  // where the temperature percentile has "K". Lightning has no selector and no units, which must
  // come out as nullopt and not as some default text.
  const std::vector<Case> cases = {
      {"nbm_qmd_prob_2m_temperature_below_273p15k", "%", "surface"},
      {"nbm_qmd_2m_temperature_p90", "K", "surface"},
      {"lightning_flash_density", std::nullopt, "surface"},
      {"500mb_height_winds", "gpm", "pressure"},
      {"composite_reflectivity", "dBZ", "native"},
      {"cloud_cover", "%", "surface"},
      {"uh_2to5km", "m^2/s^2", "native"},
  };
  for (const Case& c : cases) {
    const PlotRecipe& r = recipe(c.slug);
    RecipeDisplayInfo info = recipe_field_display_info(r);
    // The table holds views and the record is compared as strings, so the expected value is
    // converted first. An absent unit stays absent in the conversion.
    EXPECT_EQ(info.units, c.units ? std::optional<std::string>(std::string(*c.units)) : std::nullopt) << c.slug;
    EXPECT_EQ(info.kind, c.kind) << c.slug;
    // The name is the row title, not the field title. For 500mb_height_winds that is "500mb Height
    // / Winds", while the field is called "500mb Height".
    EXPECT_EQ(info.name, r.title);
    // The record must embed the very policy that the direct call gives, so the policy cases in the
    // next test hold for display records as well.
    EXPECT_EQ(info.policy, recipe_display_policy(r));
    // No panels are attached even to a row that could have them; with_component_panels is the step
    // that adds them.
    EXPECT_FALSE(info.component_panels.has_value());
    EXPECT_FALSE(info.extra_texts[0] || info.extra_texts[1]);
  }
  RecipeDisplayInfo info = recipe_field_display_info(recipe("cloud_cover_levels"));
  // Two of the three cloud layers are enough here: the test is about carrying the panels along,
  // not about whether they suit the recipe.
  RecipeComponentPanels panels{"Cloud Cover, Levels", {1, 0}, {"low_cloud_cover", "middle_cloud_cover"}};
  // Gives back a new record with the panels set. The name check below samples that the other
  // members are carried over from the record passed in.
  RecipeDisplayInfo with = with_component_panels(info, panels);
  EXPECT_EQ(with.component_panels, panels);
  EXPECT_EQ(with.name, info.name);
  // Changed only after `with` was compared, so the first comparison still saw the old label.
  panels.label = "other";
  // Calling it on a record that already has panels must replace them, not keep the first ones.
  EXPECT_EQ(with_component_panels(with, panels).component_panels->label, "other");
}

// Pins the numeric codes of the display policy for one or more recipes of each group. The codes
// are plain numbers in the record, so a changed value would compile without complaint and show
// only here.
TEST(RecipeDisplay, PolicyCodesByRecipe) {
  struct Case {
    std::string_view slug;
    std::vector<std::uint8_t> features;
    std::uint16_t mode;
    std::uint8_t lane, special;
  };
  // The rows fall into groups. 1h_qpf alone has mode 1 and lane 2. Heat index, wind chill and
  // theta-e, which have no selector, share lane 1. Ensemble rows carry feature 3 and the special
  // flag, whichever model or statistic they use. Lightning and simulated satellite have the flag
  // without a feature, so the flag does not imply an ensemble recipe.
  const std::vector<Case> cases = {
      {"500mb_height_winds", {}, 2, 0, 0},
      {"1h_qpf", {2}, 1, 2, 0},
      {"composite_reflectivity_uh", {1}, 2, 0, 0},
      {"cloud_cover_levels", {1}, 2, 0, 0},
      {"precipitation_type", {1}, 2, 0, 0},
      {"2m_heat_index", {}, 2, 1, 0},
      {"2m_wind_chill", {}, 2, 1, 0},
      {"2m_theta_e_10m_winds", {}, 2, 1, 0},
      {"lightning_flash_density", {}, 2, 0, 1},
      {"simulated_ir_satellite", {}, 2, 0, 1},
      {"nbm_qmd_2m_temperature_mean", {3}, 2, 0, 1},
      {"gefs_avg_500mb_height_winds", {3}, 2, 0, 1},
      {"gefs_spr_6h_qpf_stddev", {3}, 2, 0, 1},
      {"refs_prob_qpf_above_1mm", {3}, 2, 0, 1},
      {"aigefs_spr_mslp_stddev", {3}, 2, 0, 1},
      {"href_mean_mslp", {3}, 2, 0, 1},
  };
  for (const Case& c : cases) {
    const PlotRecipe& r = recipe(c.slug);
    RecipeDisplayPolicy p = recipe_display_policy(r);
    // The feature codes are compared as a whole list, so an extra code fails as well as a missing
    // one.
    EXPECT_EQ(p.feature_codes, c.features) << c.slug;
    EXPECT_EQ(p.mode_code, c.mode) << c.slug;
    EXPECT_EQ(p.lane_code, c.lane) << c.slug;
    EXPECT_EQ(p.special_flag, c.special) << c.slug;
    // These two codes must be 1 for each recipe in the table, whatever its group, so they are
    // checked against a constant and have no column.
    EXPECT_EQ(p.fixed_code_16, 1);
    EXPECT_EQ(p.fixed_code_8, 1);
    // The policy repeats the selector of the filled field. For unbound fields such as 1h_qpf both
    // sides are empty and still have to agree.
    EXPECT_EQ(p.selector, r.filled->selector) << c.slug;
  }
  int ensemble = 0;
  // Adds the boolean result as 0 or 1 over the whole catalogue, so a slug pattern that is too wide
  // or too narrow changes the total.
  for (const PlotRecipe& r : plot_recipes()) ensemble += is_ensemble_statistic_recipe(r.slug);
  // The result is 172: the 154 rows from 20 to 173, plus 18 GEFS mean and spread rows placed among
  // the deterministic ones. The four rows on other lanes are 1h_qpf, theta-e, heat index and wind
  // chill. A new deterministic recipe raises both numbers, a new ensemble recipe only the first.
  EXPECT_EQ(ensemble, 230 - 58);  // 54 listable deterministic rows and the four other-lane rows
}

}  // namespace
}  // namespace velmor::models
