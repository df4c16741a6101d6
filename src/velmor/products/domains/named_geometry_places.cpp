/*
 * Chooses which US cities are named on a map of a built-in domain and turns them into styled,
 * projected labels. The domain slug gives a policy (quota, spacing, allowed overlap, mode).
 * Candidates pass through a cursor that filters and scores them, are sorted, and are then taken
 * greedily against the places already taken. That taken list is the state the successive passes
 * share, so their order decides who gets the room. The selected places are projected in one batch
 * and appended as labels in the same order, which lets the last step match labels to places by
 * position and set their size class.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "velmor/core/text.hpp"
#include "velmor/products/domains/custom_poi.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {
namespace {

using render::GeoBounds;
using render::pack_rgba;
using render::Rgba;

// Pi / 180. Latitudes and longitudes are in degrees throughout; they are converted only where they
// enter a trigonometric function.
constexpr double deg_to_rad = 0.017453292519943295;
// Used for the flat estimates of box sizes, areas and edge distances. The great-circle formula
// below uses the radius instead, which gives about 111.19 km per degree, so the two kinds of
// length differ by roughly 0.1 percent and should not be tested for equality.
constexpr double km_per_degree = 111.32;
constexpr double earth_radius_km = 6371.0;

// Populations: the 2020 Census counts, as in the metro table.
constexpr PlaceSpec auxiliary_table[] = {
    {"al_huntsville", "Huntsville, AL", 34.73, -86.59, 215006},
    {"al_mobile", "Mobile, AL", 30.69, -88.04, 187041},
    {"al_montgomery", "Montgomery, AL", 32.37, -86.3, 200603},
    {"ar_fayetteville", "Fayetteville, AR", 36.06, -94.16, 93949},
    {"az_tucson", "Tucson, AZ", 32.22, -110.97, 542629},
    {"ca_bakersfield", "Bakersfield, CA", 35.37, -119.02, 403455},
    {"ca_fresno", "Fresno, CA", 36.74, -119.79, 542107},
    {"ca_monterey", "Monterey, CA", 36.6, -121.89, 30218},
    {"ca_palm_springs", "Palm Springs, CA", 33.83, -116.55, 44575},
    {"ca_redding", "Redding, CA", 40.58, -122.39, 93611},
    {"ca_san_jose", "San Jose, CA", 37.34, -121.89, 1013240},
    {"ca_san_luis_obispo", "San Luis Obispo, CA", 35.28, -120.66, 47063},
    {"ca_santa_barbara", "Santa Barbara, CA", 34.42, -119.7, 88665},
    {"ca_santa_rosa", "Santa Rosa, CA", 38.44, -122.71, 178127},
    {"co_colorado_springs", "Colorado Springs, CO", 38.83, -104.82, 478961},
    {"co_fort_collins", "Fort Collins, CO", 40.59, -105.08, 169810},
    {"co_grand_junction", "Grand Junction, CO", 39.06, -108.55, 65560},
    {"co_pueblo", "Pueblo, CO", 38.25, -104.61, 111876},
    {"ct_new_haven", "New Haven, CT", 41.31, -72.93, 134023},
    {"de_dover", "Dover, DE", 39.16, -75.52, 39403},
    {"fl_fort_myers", "Fort Myers, FL", 26.64, -81.87, 86395},
    {"fl_jacksonville", "Jacksonville, FL", 30.33, -81.66, 949611},
    {"fl_pensacola", "Pensacola, FL", 30.42, -87.22, 54312},
    {"fl_tallahassee", "Tallahassee, FL", 30.44, -84.28, 196169},
    {"fl_west_palm_beach", "West Palm Beach, FL", 26.71, -80.05, 117415},
    {"ga_augusta", "Augusta, GA", 33.47, -81.97, 202081},
    {"ga_macon", "Macon, GA", 32.84, -83.63, 157346},
    {"ga_savannah", "Savannah, GA", 32.08, -81.1, 147780},
    {"ia_cedar_rapids", "Cedar Rapids, IA", 41.98, -91.67, 137710},
    {"ia_davenport", "Davenport, IA", 41.52, -90.58, 101724},
    {"ia_sioux_city", "Sioux City, IA", 42.5, -96.4, 85797},
    {"id_coeur_dalene", "Coeur d'Alene, ID", 47.68, -116.78, 54628},
    {"id_idaho_falls", "Idaho Falls, ID", 43.49, -112.03, 64818},
    {"id_pocatello", "Pocatello, ID", 42.87, -112.45, 56320},
    {"il_peoria", "Peoria, IL", 40.69, -89.59, 113150},
    {"il_rockford", "Rockford, IL", 42.27, -89.09, 148655},
    {"il_springfield", "Springfield, IL", 39.78, -89.65, 114394},
    {"in_evansville", "Evansville, IN", 37.97, -87.57, 117298},
    {"in_fort_wayne", "Fort Wayne, IN", 41.08, -85.14, 263886},
    {"in_south_bend", "South Bend, IN", 41.68, -86.25, 103453},
    {"ks_dodge_city", "Dodge City, KS", 37.75, -100.02, 27788},
    {"ks_salina", "Salina, KS", 38.84, -97.61, 46889},
    {"ks_topeka", "Topeka, KS", 39.05, -95.68, 126587},
    {"ky_bowling_green", "Bowling Green, KY", 36.97, -86.44, 72294},
    {"ky_lexington", "Lexington, KY", 38.05, -84.5, 322570},
    {"ky_paducah", "Paducah, KY", 37.08, -88.6, 27137},
    {"la_baton_rouge", "Baton Rouge, LA", 30.45, -91.14, 227470},
    {"la_lafayette", "Lafayette, LA", 30.22, -92.02, 121374},
    {"la_lake_charles", "Lake Charles, LA", 30.23, -93.22, 84872},
    {"la_shreveport", "Shreveport, LA", 32.53, -93.75, 187593},
    {"ma_springfield", "Springfield, MA", 42.1, -72.59, 155929},
    {"ma_worcester", "Worcester, MA", 42.26, -71.8, 206518},
    {"md_frederick", "Frederick, MD", 39.41, -77.41, 78171},
    {"me_bangor", "Bangor, ME", 44.8, -68.78, 31753},
    {"mi_grand_rapids", "Grand Rapids, MI", 42.96, -85.67, 198917},
    {"mi_lansing", "Lansing, MI", 42.73, -84.56, 112644},
    {"mi_traverse_city", "Traverse City, MI", 44.76, -85.62, 15678},
    {"mn_duluth", "Duluth, MN", 46.79, -92.1, 86697},
    {"mn_rochester", "Rochester, MN", 44.01, -92.47, 121395},
    {"mn_st_cloud", "St. Cloud, MN", 45.56, -94.16, 68881},
    {"mo_columbia", "Columbia, MO", 38.95, -92.33, 126254},
    {"mo_kansas_city", "Kansas City, MO", 39.1, -94.58, 508090},
    {"mo_springfield", "Springfield, MO", 37.21, -93.29, 169176},
    {"ms_gulfport", "Gulfport, MS", 30.37, -89.09, 72926},
    {"ms_hattiesburg", "Hattiesburg, MS", 31.33, -89.29, 48730},
    {"ms_tupelo", "Tupelo, MS", 34.26, -88.7, 37923},
    {"mt_bozeman", "Bozeman, MT", 45.68, -111.04, 53293},
    {"mt_great_falls", "Great Falls, MT", 47.5, -111.3, 60442},
    {"mt_missoula", "Missoula, MT", 46.87, -113.99, 73489},
    {"nc_asheville", "Asheville, NC", 35.6, -82.55, 94589},
    {"nc_greensboro", "Greensboro, NC", 36.07, -79.79, 299035},
    {"nc_raleigh", "Raleigh, NC", 35.78, -78.64, 467665},
    {"nc_wilmington", "Wilmington, NC", 34.23, -77.94, 115451},
    {"nd_bismarck", "Bismarck, ND", 46.81, -100.78, 73622},
    {"nd_grand_forks", "Grand Forks, ND", 47.93, -97.03, 59166},
    {"ne_lincoln", "Lincoln, NE", 40.81, -96.68, 291082},
    {"ne_north_platte", "North Platte, NE", 41.14, -100.77, 23390},
    {"ne_scottsbluff", "Scottsbluff, NE", 41.87, -103.67, 14436},
    {"nh_portsmouth", "Portsmouth, NH", 43.07, -70.76, 21956},
    {"nj_atlantic_city", "Atlantic City, NJ", 39.36, -74.42, 38497},
    {"nm_roswell", "Roswell, NM", 33.39, -104.52, 48422},
    {"nm_santa_fe", "Santa Fe, NM", 35.69, -105.94, 87505},
    {"nv_elko", "Elko, NV", 40.83, -115.76, 20564},
    {"ny_albany", "Albany, NY", 42.65, -73.75, 99224},
    {"ny_binghamton", "Binghamton, NY", 42.1, -75.91, 47969},
    {"ny_buffalo", "Buffalo, NY", 42.89, -78.88, 278349},
    {"ny_rochester", "Rochester, NY", 43.16, -77.61, 211328},
    {"ny_syracuse", "Syracuse, NY", 43.05, -76.15, 148620},
    {"oh_cincinnati", "Cincinnati, OH", 39.1, -84.51, 309317},
    {"oh_cleveland", "Cleveland, OH", 41.5, -81.69, 372624},
    {"oh_dayton", "Dayton, OH", 39.76, -84.19, 137644},
    {"oh_toledo", "Toledo, OH", 41.65, -83.55, 270871},
    {"ok_enid", "Enid, OK", 36.4, -97.88, 51308},
    {"ok_lawton", "Lawton, OK", 34.61, -98.4, 90381},
    {"ok_tulsa", "Tulsa, OK", 36.15, -95.99, 413066},
    {"or_bend", "Bend, OR", 44.06, -121.31, 99178},
    {"or_eugene", "Eugene, OR", 44.05, -123.09, 176654},
    {"or_medford", "Medford, OR", 42.33, -122.87, 85824},
    {"pa_erie", "Erie, PA", 42.13, -80.09, 94831},
    {"pa_harrisburg", "Harrisburg, PA", 40.27, -76.88, 50099},
    {"pa_pittsburgh", "Pittsburgh, PA", 40.44, -79.99, 302971},
    {"pa_state_college", "State College, PA", 40.79, -77.86, 40501},
    {"ri_newport", "Newport, RI", 41.49, -71.31, 25163},
    {"sc_columbia", "Columbia, SC", 34.0, -81.03, 136632},
    {"sc_greenville", "Greenville, SC", 34.85, -82.4, 70720},
    {"sc_myrtle_beach", "Myrtle Beach, SC", 33.69, -78.88, 35682},
    {"sd_pierre", "Pierre, SD", 44.37, -100.35, 14091},
    {"sd_rapid_city", "Rapid City, SD", 44.08, -103.23, 74703},
    {"tn_chattanooga", "Chattanooga, TN", 35.05, -85.31, 181099},
    {"tn_knoxville", "Knoxville, TN", 35.96, -83.92, 190740},
    {"tn_memphis", "Memphis, TN", 35.15, -90.05, 633104},
    {"tx_abilene", "Abilene, TX", 32.45, -99.74, 125182},
    {"tx_amarillo", "Amarillo, TX", 35.22, -101.83, 200393},
    {"tx_beaumont", "Beaumont, TX", 30.08, -94.13, 115282},
    {"tx_brownsville", "Brownsville, TX", 25.9, -97.5, 186738},
    {"tx_corpus_christi", "Corpus Christi, TX", 27.8, -97.4, 317863},
    {"tx_el_paso", "El Paso, TX", 31.76, -106.49, 678815},
    {"tx_lubbock", "Lubbock, TX", 33.58, -101.86, 257141},
    {"tx_midland", "Midland, TX", 31.99, -102.08, 132524},
    {"tx_waco", "Waco, TX", 31.55, -97.15, 138486},
    {"ut_moab", "Moab, UT", 38.57, -109.55, 5366},
    {"ut_ogden", "Ogden, UT", 41.22, -111.97, 87321},
    {"ut_st_george", "St. George, UT", 37.1, -113.58, 95342},
    {"va_charlottesville", "Charlottesville, VA", 38.03, -78.48, 46553},
    {"va_norfolk", "Norfolk, VA", 36.85, -76.29, 238005},
    {"va_roanoke", "Roanoke, VA", 37.27, -79.94, 100011},
    {"vt_montpelier", "Montpelier, VT", 44.26, -72.58, 8074},
    {"wa_bellingham", "Bellingham, WA", 48.75, -122.48, 91482},
    {"wa_olympia", "Olympia, WA", 47.04, -122.9, 55605},
    {"wa_spokane", "Spokane, WA", 47.66, -117.43, 228989},
    {"wa_yakima", "Yakima, WA", 46.6, -120.51, 96968},
    {"wi_eau_claire", "Eau Claire, WI", 44.81, -91.5, 69421},
    {"wi_green_bay", "Green Bay, WI", 44.51, -88.02, 107395},
    {"wi_madison", "Madison, WI", 43.07, -89.4, 269840},
    {"wv_huntington", "Huntington, WV", 38.42, -82.45, 46842},
    {"wv_morgantown", "Morgantown, WV", 39.63, -79.96, 30347},
    {"wy_casper", "Casper, WY", 42.85, -106.31, 59038},
    {"wy_jackson", "Jackson, WY", 43.48, -110.76, 10760},
};

// Populations: the 2020 Census counts, as in the metro table.
constexpr PlaceSpec minor_table[] = {
    {"al_dothan", "Dothan, AL", 31.22, -85.39, 71072},
    {"ar_texarkana", "Texarkana, AR", 33.43, -94.04, 29387},
    {"az_flagstaff", "Flagstaff, AZ", 35.2, -111.65, 76831},
    {"az_yuma", "Yuma, AZ", 32.69, -114.62, 95548},
    {"ca_arcata", "Arcata, CA", 40.87, -124.09, 18857},
    {"ca_chico", "Chico, CA", 39.73, -121.84, 101475},
    {"ca_eureka", "Eureka, CA", 40.8, -124.16, 26512},
    {"ca_napa", "Napa, CA", 38.3, -122.29, 79246},
    {"ca_oxnard", "Oxnard, CA", 34.2, -119.18, 202063},
    {"ca_santa_cruz", "Santa Cruz, CA", 36.97, -122.03, 62956},
    {"ca_truckee", "Truckee, CA", 39.33, -120.18, 16729},
    {"ca_ukiah", "Ukiah, CA", 39.15, -123.21, 16607},
    {"ca_ventura", "Ventura, CA", 34.27, -119.29, 110763},
    {"co_durango", "Durango, CO", 37.27, -107.88, 19071},
    {"co_steamboat_springs", "Steamboat Springs, CO", 40.49, -106.83, 13224},
    {"fl_key_west", "Key West, FL", 24.56, -81.78, 26444},
    {"fl_panama_city", "Panama City, FL", 30.16, -85.66, 32939},
    {"ga_valdosta", "Valdosta, GA", 30.83, -83.28, 55378},
    {"id_lewiston", "Lewiston, ID", 46.42, -117.02, 34203},
    {"id_twin_falls", "Twin Falls, ID", 42.56, -114.46, 51807},
    {"il_quincy", "Quincy, IL", 39.94, -91.4, 39463},
    {"in_bloomington", "Bloomington, IN", 39.17, -86.53, 79168},
    {"ks_hays", "Hays, KS", 38.88, -99.33, 21116},
    {"ky_owensboro", "Owensboro, KY", 37.77, -87.11, 60183},
    {"la_alexandria", "Alexandria, LA", 31.31, -92.45, 45275},
    {"me_bar_harbor", "Bar Harbor, ME", 44.39, -68.2, 5089},
    {"mi_marquette", "Marquette, MI", 46.54, -87.4, 20629},
    {"mn_mankato", "Mankato, MN", 44.16, -93.99, 44488},
    {"mo_joplin", "Joplin, MO", 37.08, -94.51, 51762},
    {"mt_kalispell", "Kalispell, MT", 48.2, -114.32, 24558},
    {"nc_boone", "Boone, NC", 36.22, -81.67, 19092},
    {"nv_winnemucca", "Winnemucca, NV", 40.97, -117.74, 8431},
    {"nm_farmington", "Farmington, NM", 36.73, -108.22, 46624},
    {"ny_lake_placid", "Lake Placid, NY", 44.28, -73.98, 2213},
    {"ny_watertown", "Watertown, NY", 43.97, -75.91, 24685},
    {"oh_athens", "Athens, OH", 39.33, -82.1, 23849},
    {"ok_bartlesville", "Bartlesville, OK", 36.75, -95.98, 37290},
    {"or_astoria", "Astoria, OR", 46.19, -123.83, 10181},
    {"or_klamath_falls", "Klamath Falls, OR", 42.22, -121.78, 21813},
    {"pa_williamsport", "Williamsport, PA", 41.24, -77.0, 27754},
    {"sc_beaufort", "Beaufort, SC", 32.43, -80.67, 13607},
    {"sd_spearfish", "Spearfish, SD", 44.49, -103.86, 12193},
    {"tn_cookeville", "Cookeville, TN", 36.16, -85.5, 34842},
    {"tx_del_rio", "Del Rio, TX", 29.36, -100.9, 34673},
    {"tx_harlingen", "Harlingen, TX", 26.19, -97.7, 71829},
    {"ut_price", "Price, UT", 39.6, -110.81, 8216},
    {"va_danville", "Danville, VA", 36.59, -79.4, 42590},
    {"wa_walla_walla", "Walla Walla, WA", 46.07, -118.34, 34060},
    {"wi_rhinelander", "Rhinelander, WI", 45.64, -89.41, 8285},
    {"wy_laramie", "Laramie, WY", 41.31, -105.59, 31407},
};

// A linear scan with an exact comparison, so the tables need no sorting by slug. place_tier may
// run it over three tables for one place, which is acceptable at a few hundred rows but would be
// felt with much larger tables.
bool in_table(std::span<const PlaceSpec> table, std::string_view slug) {
  return std::any_of(table.begin(), table.end(), [&](const PlaceSpec& p) { return p.slug == slug; });
}

// The half height of a place's collision box by tier.
double tier_radius(const PlaceSpec& p) {
  // The caps only shrink a box: a row with the default half height of 1.9 degrees collides with
  // 1.05 as an auxiliary place and 0.58 as a minor one, so lesser places fit into tighter gaps. A
  // slug found in no table counts as tier 0 and keeps its full height.
  switch (place_tier(p.slug)) {
    case 1:
      return std::min(p.half_height, 1.05);
    case 2:
      return std::min(p.half_height, 0.58);
    default:
      return p.half_height;
  }
}

// East-west ground lengths shrink with the latitude; the floor keeps boxes
// near the poles finite.
double cos_factor(double lat) { return std::max(std::fabs(std::cos(lat * deg_to_rad)), 0.25); }

// A box four units wide for every three high in ground distance.
GeoBounds place_box(double lat, double lon, double half_height) {
  // The longitude half width is divided by the cosine to undo the shrinking of a degree. At
  // latitude 60 with a half height of 1.5, this is 1.5 * 4 / 3 / 0.5 = 4 degrees: the box is 8
  // degrees wide and 3 high, which on the ground is 4 to 3.
  const double e = half_height * 4.0 / 3.0 / cos_factor(lat);
  // The bounds are filled by position: west, east, south, north. Longitudes are not wrapped, so a
  // box near the date line may run past 180 degrees.
  return {lon - e, lon + e, lat - half_height, lat + half_height};
}

double edge_distance_km(const GeoBounds& box, double lat, double lon) {
  // East-west gaps are scaled at the latitude of the place, not of the box centre. The four
  // lengths are absolute distances to the lines the edges lie on, and the smallest is returned: a
  // place one degree above the south edge and farther from the others gets 111.32 km.
  const double k = cos_factor(lat);
  return std::min({std::fabs(lat - box.south) * km_per_degree, std::fabs(lon - box.west) * k * km_per_degree,
                   std::fabs(box.east - lon) * k * km_per_degree, std::fabs(box.north - lat) * km_per_degree});
}

double box_area_km2(const GeoBounds& b) {
  // Treats the box as a flat rectangle whose width is measured at its middle latitude. A box with
  // east below west would give a negative area, so callers compare areas only after ruling that
  // out or guarding the result.
  return (b.north - b.south) * km_per_degree * (b.east - b.west) * cos_factor((b.south + b.north) * 0.5) *
         km_per_degree;
}

// The shared area of two boxes as a fraction of the smaller one's, at most 1.
double overlap_fraction_of(const GeoBounds& a, const GeoBounds& b) {
  // The intersection takes the inner edge on each side. Boxes that do not meet come out with an
  // edge pair reversed, which the next test turns into 0.
  const GeoBounds i{std::max(a.west, b.west), std::min(a.east, b.east), std::max(a.south, b.south),
                    std::min(a.north, b.north)};
  // Written as a negated comparison so that a NaN edge also counts as no overlap. Boxes that
  // merely touch share no area and give 0 as well.
  if (!(i.north > i.south && i.east > i.west)) return 0.0;
  const double area = box_area_km2(i);
  if (!(area > 0.0)) return 0.0;
  // The floor of 1 square km keeps the division finite for boxes of no size. Example: the
  // collision boxes of Lexington (38.05 N) and Cincinnati (39.10 N) are 2.1 degrees high and share
  // the 1.05 degrees between the two cities at nearly the same longitude, so the fraction is about
  // 0.5.
  return std::min(area / std::max(std::min(box_area_km2(a), box_area_km2(b)), 1.0), 1.0);
}

bool inside(const GeoBounds& box, double lat, double lon) {
  // The edges belong to the box. The longitudes are compared as plain numbers, so a box whose west
  // is greater than its east contains no place.
  return box.west <= lon && lon <= box.east && box.south <= lat && lat <= box.north;
}

// Which of two places of one table takes the room they compete for: one inside the box before
// one outside it (whose name may not even reach the map), then the bigger city, then the score,
// nearer the centre and earlier in the candidate list.
bool better(const SelectedPlace& a, const SelectedPlace& b, const GeoBounds& box) {
  // Decides only when exactly one of the two is inside; otherwise the comparison goes on to the
  // population.
  if (const bool ia = inside(box, a.lat, a.lon), ib = inside(box, b.lat, b.lon); ia != ib) return ia;
  // Any difference in population settles it, however small: Tucson with 542629 goes before Fresno
  // with 542107 whatever their scores are. The score therefore matters only between equal
  // populations.
  if (a.population != b.population) return a.population > b.population;
  // The arguments are swapped so that the higher score comes first. std::strong_order gives a
  // total order even for NaN and signed zeros, where a plain < could break the strict weak
  // ordering std::sort requires.
  if (const auto c = std::strong_order(b.score, a.score); c != 0) return c < 0;
  if (const auto c = std::strong_order(a.center_km, b.center_km); c != 0) return c < 0;
  // Places from one candidate list have distinct indexes, so no two of them tie and the unstable
  // std::sort still gives the same order on each run. Places from different lists may share an
  // index and should not be compared here.
  return a.index < b.index;
}

std::uint64_t saturating_mul(std::uint64_t v, std::uint64_t m) {
  // Dividing first detects the overflow before it happens; a product that would wrap becomes the
  // largest value, which acts as no quota. The factor must not be zero; the callers here pass 2
  // and 4.
  return v > std::numeric_limits<std::uint64_t>::max() / m ? std::numeric_limits<std::uint64_t>::max() : v * m;
}

// ---- label styles ---------------------------------------------------------------

struct LabelStyle {
  // The style tables below fill these fields by position, so a field that is moved or inserted
  // must be moved or inserted in each row as well. Many neighbours are plain integers, and the
  // compiler would accept swapped values.
  std::uint32_t marker_radius;
  Rgba marker_fill, marker_outline;
  std::uint32_t marker_outline_width;
  Rgba text_color, halo_color;
  std::uint32_t halo_width, text_scale;
  std::int32_t offset_x, offset_y;
};

constexpr Rgba rgba(std::uint32_t hex, std::uint8_t alpha) {
  // The colour is written as 0xRRGGBB and the casts keep the low eight bits of each shift:
  // 0x26303c gives 0x26, 0x30 and 0x3c. The opacity is passed apart, 0 for fully transparent, as
  // used for the rows whose marker or outline is not to be seen.
  return pack_rgba(std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), alpha);
}

// By mode (Conus, Region, Metro), then tier.
constexpr LabelStyle label_styles[3][3] = {
    {
        {2, rgba(0xffffff, 220), rgba(0x26303c, 220), 1, rgba(0x1c222a, 245), rgba(0xffffff, 220), 2, 1, 6, -2},
        {1, rgba(0xffffff, 185), rgba(0x28313d, 185), 1, rgba(0x3a434d, 215), rgba(0xffffff, 190), 1, 1, 4, -1},
        {0, rgba(0x000000, 0), rgba(0x000000, 0), 0, rgba(0x525c67, 180), rgba(0xffffff, 170), 1, 1, 2, 0},
    },
    {
        {3, rgba(0xffffff, 230), rgba(0x1c222a, 235), 1, rgba(0x181f27, 250), rgba(0xffffff, 230), 2, 1, 6, -2},
        {2, rgba(0xffffff, 200), rgba(0x232a33, 200), 1, rgba(0x323b45, 225), rgba(0xffffff, 205), 1, 1, 5, -1},
        {1, rgba(0xffffff, 165), rgba(0x000000, 0), 0, rgba(0x4a535e, 200), rgba(0xffffff, 170), 1, 1, 4, 0},
    },
    {
        {3, rgba(0xffffff, 230), rgba(0x232c37, 235), 1, rgba(0x1c222a, 255), rgba(0xffffff, 230), 2, 1, 7, -3},
        {2, rgba(0xffffff, 205), rgba(0x2c3642, 205), 1, rgba(0x2a323d, 230), rgba(0xffffff, 210), 2, 1, 5, -2},
        {1, rgba(0xffffff, 180), rgba(0x000000, 0), 0, rgba(0x424a54, 205), rgba(0xffffff, 185), 1, 1, 4, -1},
    },
};

// The metro's own name on its own map, drawn bold.
constexpr LabelStyle focus_style = {
    4, rgba(0xffffff, 240), rgba(0x171d25, 255), 2, rgba(0x171d25, 255), rgba(0xffffff, 240), 2, 2, 8, -4};

// The city name alone ("Birmingham, AL" gives "Birmingham") on the closer maps.
std::string label_text(std::string_view label, PlaceLabelMode mode) {
  // A national map keeps the state code, since it has room for it and the same city name can occur
  // in several states.
  if (mode == PlaceLabelMode::Conus) return std::string(label);
  // The cut is at the first comma; a label without one is returned whole.
  const std::size_t comma = label.find(',');
  if (comma == std::string_view::npos) return std::string(label);
  return std::string(core::trim_unicode_space(label.substr(0, comma)));
}

// The rows of a table kept to the include list.
std::vector<PlaceSpec> included(std::span<const PlaceSpec> table, const std::vector<std::string>& include) {
  // Copies the rows in table order, whatever the order of the include list, and takes a row once
  // even if its slug is listed twice. Listed slugs that are not in this table have no effect. A
  // candidate's index is its position in this filtered list, so an include list also shifts the
  // small index part of the score.
  std::vector<PlaceSpec> out;
  for (const PlaceSpec& p : table)
    if (include.empty() || std::find(include.begin(), include.end(), p.slug) != include.end()) out.push_back(p);
  // The rows hold views into the constant tables, so copying them copies no text. The vector
  // itself must outlive a cursor walking it, as the cursor keeps only a span.
  return out;
}

// Adds to `taken` the candidates, those inside the box first and the bigger cities first, while
// each keeps its distance and overlap from every place taken (those given included), until
// max_labels places are taken in all: of two places that compete for the same room, the bigger
// city is named.
void extend_selection(std::vector<ScoredPlace>& taken, std::span<const PlaceSpec> candidates, const GeoBounds& box,
                      const PlaceSelectionLimits& limits) {
  // The quota counts the places passed in too, so a later pass adds only what is left of it.
  // Returning here also avoids scoring candidates that could not be taken.
  if (taken.size() >= limits.max_labels) return;
  std::vector<ScoredPlace> scored;
  // Scored places own copies of their slug and label, so they stay valid in the taken list after a
  // temporary candidate vector passed by the caller is gone.
  PlaceCandidateCursor cursor(candidates, box, limits.inside_test);
  while (auto s = next_scored_place(cursor)) scored.push_back(std::move(*s));
  // The order matters because the walk below is greedy: a place once taken is not given up for a
  // later one. Only the new candidates are sorted; places from earlier passes keep their positions
  // and their priority.
  std::sort(scored.begin(), scored.end(),
            [&](const ScoredPlace& a, const ScoredPlace& b) { return better(a.place, b.place, box); });
  // Example for the midwest policy under the default density, with spacing 220 * 0.7 = 154 km: if
  // Lexington (322570) is taken, Cincinnati (309317), about 117 km away, is refused. The dense
  // pass asks for 220 * 0.45 = 99 km and allows an overlap of 0.75, so Lexington no longer blocks
  // it.
  for (ScoredPlace& s : scored) {
    if (taken.size() >= limits.max_labels) break;
    // A place offered again under looser limits is named once.
    if (std::any_of(taken.begin(), taken.end(), [&](const ScoredPlace& t) { return t.place.slug == s.place.slug; }))
      continue;
    // Both conditions must hold against each taken place, and the limits themselves are allowed: a
    // gap of exactly spacing_km passes. With nothing taken yet the test is true, so the first
    // candidate in order gets its place unconditionally.
    const bool clear = std::all_of(taken.begin(), taken.end(), [&](const ScoredPlace& t) {
      return haversine_km(s.place.lat, s.place.lon, t.place.lat, t.place.lon) >= limits.spacing_km &&
             overlap_fraction_of(s.collision_box, t.collision_box) <= limits.overlap_fraction;
    });
    // Moved only after the test has finished with it. The element left in the scored list is not
    // read again, as the loop goes forward only.
    if (clear) taken.push_back(std::move(s));
  }
}

// Brings a policy into the ranges the greedy walk expects: no negative spacing, and an overlap
// between 0 and 1. A limit of 1 switches the overlap test off, because overlap_fraction_of does
// not exceed 1.
PlaceSelectionLimits selection_limits(const PlaceLabelPolicy& p) {
  PlaceSelectionLimits limits;
  limits.max_labels = p.max_labels;
  limits.spacing_km = std::max(p.spacing_km, 0.0);
  limits.overlap_fraction = std::clamp(p.overlap_fraction, 0.0, 1.0);
  // A metro map names only places that lie inside its box. On the wider maps a place just outside
  // is still a candidate if its collision box reaches the map, though it is ranked after those
  // inside.
  limits.inside_test = p.mode == PlaceLabelMode::Metro;
  return limits;
}

// The result of choosing places for a domain, kept together because the styling needs the policy
// that chose them. Places are present only when the policy is; a policy without places is
// possible, for instance at density None.
struct Selection {
  std::optional<PlaceLabelPolicy> policy;
  std::vector<SelectedPlace> places;
};

Selection select_for_domain(std::string_view slug, const GeoBounds& box, const PlaceLabelOptions& options) {
  Selection s;
  s.policy = place_label_policy_for_domain(slug);
  // Without a policy the list stays empty, which callers treat as a map without labels and not as
  // an error.
  if (s.policy) s.places = select_domain_places(box, *s.policy, options);
  return s;
}

// Appends one label per selected place that has a projected point.
std::expected<void, std::string> append_labels(std::vector<render::PlaceLabel>& labels, const Selection& s,
                                               const GeoBounds& box, std::span<const float> grid_lats,
                                               std::span<const float> grid_lons,
                                               const std::optional<core::GridProjection>& grid_projection,
                                               const std::optional<render::MapProjection>& frame_projection) {
  // The points are built in the order of the places, because the projected results are matched
  // back to them by index alone. A point takes latitude first, while a projected pair is x then y.
  std::vector<core::GeoPoint> points;
  points.reserve(s.places.size());
  for (const SelectedPlace& p : s.places) points.push_back({p.lat, p.lon});
  auto projected = project_points_for_grid(points, grid_lats, grid_lons, grid_projection, frame_projection);
  // The projection runs for the whole batch before the first label is appended, so a failure
  // leaves the caller's list exactly as it was.
  if (!projected) return std::unexpected(std::move(projected.error()));

  // Needs a selection with a policy. draw_selection ensures this by returning early for an empty
  // place list, as places exist only together with a policy.
  const PlaceLabelPolicy& policy = *s.policy;
  // The centre decides the anchor code set below: 5, plus 2 for a place north of the centre, plus
  // 1 for one at or west of it. In a box from 100 W to 80 W and 30 N to 40 N, the centre is 35 N,
  // 90 W; a place at 38 N, 95 W gets 5 + 2 + 1 = 8, and one at 32 N, 85 W gets 5.
  const double center_lat = (box.south + box.north) / 2.0, center_lon = (box.west + box.east) / 2.0;
  // Guards the indexing below if fewer points come back than were sent; the places at the end then
  // get no label.
  const std::size_t n = std::min(s.places.size(), projected->size());
  for (std::size_t i = 0; i < n; ++i) {
    const SelectedPlace& place = s.places[i];
    // Only the metro that the map is about gets the focus style; the other major places on the
    // same map use the ordinary tier 0 row.
    const bool focus = policy.mode == PlaceLabelMode::Metro && policy.focus_slug && *policy.focus_slug == place.slug;
    // The numeric values of the mode (Conus 0, Region 1, Metro 2) and the tier (0 to 2) are the
    // table indexes. Reordering the enum or adding a mode or tier requires the same change in
    // label_styles.
    const LabelStyle& st = focus ? focus_style : label_styles[std::size_t(policy.mode)][place_tier(place.slug)];
    render::PlaceLabel label;
    label.text = label_text(place.label, policy.mode);
    label.x = (*projected)[i].first;
    label.y = (*projected)[i].second;
    label.dot_radius = st.marker_radius;
    label.dot_fill = st.marker_fill;
    label.dot_outline = st.marker_outline;
    label.dot_outline_width = st.marker_outline_width;
    label.text_color = st.text_color;
    label.halo_color = st.halo_color;
    label.halo_radius = st.halo_width;
    label.text_size = st.text_scale;
    label.offset_x = st.offset_x;
    label.offset_y = st.offset_y;
    // The text sits on the side of the dot that faces the map's centre.
    label.anchor = std::uint8_t(5 + (center_lat < place.lat ? 2 : 0) + (center_lon >= place.lon ? 1 : 0));
    label.bold = focus ? 1 : 0;
    // A starting value. overlay_domain_places overwrites it for the lesser places; labels drawn
    // through draw_domain_places keep 0.
    label.rank = 0;
    labels.push_back(std::move(label));
  }
  return {};
}

}  // namespace

std::span<const PlaceSpec> auxiliary_places() { return auxiliary_table; }
std::span<const PlaceSpec> minor_places() { return minor_table; }

std::uint8_t place_tier(std::string_view slug) {
  // The tables are tried from the most important down, so a slug listed in two of them would get
  // the more important tier. The result serves as a table index and must stay within 0 to 2.
  if (in_table(major_places(), slug)) return 0;
  if (in_table(auxiliary_table, slug)) return 1;
  if (in_table(minor_table, slug)) return 2;
  return 0;
}

std::optional<PlaceLabelPolicy> place_label_policy_for_domain(std::string_view slug) {
  // Builds the aggregate by position, with no focus place; only the metro branch below adds one.
  auto policy = [](std::uint64_t max, double spacing, double overlap, PlaceLabelMode mode) {
    return PlaceLabelPolicy{max, spacing, overlap, std::nullopt, mode};
  };
  // A national map thus starts with 16 names at least 360 km apart, whose boxes may share at most
  // a fifth of the smaller one. These are the figures for density Major; the denser settings are
  // derived from them.
  if (slug == "conus") return policy(16, 360.0, 0.2, PlaceLabelMode::Conus);
  if (slug == "california" || slug == "california_square" || slug == "california_southwest")
    return policy(7, 150.0, 0.35, PlaceLabelMode::Region);
  if (slug == "reno_square") return policy(4, 110.0, 0.35, PlaceLabelMode::Region);
  for (std::string_view region : {"midwest", "oklahoma", "southeast", "northeast", "great_lakes", "southern_plains",
                                  "pacific_northwest", "rockies_high_plains"})
    if (slug == region) return policy(8, 220.0, 0.35, PlaceLabelMode::Region);
  // Reached only by slugs that matched no region above. The domain slug of a metro is also the
  // slug of its place row, which is why it can serve directly as the focus below.
  if (in_table(major_places(), slug)) {
    PlaceLabelPolicy p = policy(4, 55.0, 0.8, PlaceLabelMode::Metro);
    p.focus_slug = std::string(slug);
    return p;
  }
  return std::nullopt;
}

std::optional<PlaceLabelDensity> parse_place_label_density(std::string_view text) {
  // With case and underscores evened out first, "Major_And_Aux" becomes "major-and-aux" and one
  // spelling per name is enough in the comparisons.
  std::string t = core::ascii_lower(text);
  std::replace(t.begin(), t.end(), '_', '-');
  if (t == "0" || t == "off" || t == "none") return PlaceLabelDensity::None;
  if (t == "1" || t == "major") return PlaceLabelDensity::Major;
  if (t == "2" || t == "major+aux" || t == "major-and-aux") return PlaceLabelDensity::MajorAndAux;
  if (t == "3" || t == "dense" || t == "full") return PlaceLabelDensity::Dense;
  // Unknown text is reported as no value instead of a default, so the caller can tell a mistyped
  // setting from "none".
  return std::nullopt;
}

PlaceLabelPolicy densified_place_label_policy(const PlaceLabelPolicy& policy, PlaceLabelDensity density) {
  PlaceLabelPolicy p = policy;
  // For conus, 16 names at 360 km and 0.2 become 32 at 252 km and 0.38. A metro's 4 at 55 km and
  // 0.8 become 8 at 38.5 km, and its overlap stops at the cap of 0.9 instead of 0.98. The 35 km
  // floor takes effect only for spacings below 50 km.
  if (density == PlaceLabelDensity::MajorAndAux) {
    p.max_labels = saturating_mul(p.max_labels, 2);
    p.spacing_km = std::max(p.spacing_km * 0.7, 35.0);
    p.overlap_fraction = std::min(p.overlap_fraction + 0.18, 0.9);
  } else if (density == PlaceLabelDensity::Dense) {
    // Applied to the original policy, not on top of the default's factors: conus gets 64 names at
    // 162 km and 0.6, a metro 16 at 24.75 km with the overlap capped at 0.97. Feeding an already
    // densified policy in here would compound the factors.
    p.max_labels = saturating_mul(p.max_labels, 4);
    p.spacing_km = std::max(p.spacing_km * 0.45, 20.0);
    p.overlap_fraction = std::min(p.overlap_fraction + 0.4, 0.97);
  }
  return p;
}

// The haversine formula, which stays accurate for the short distances compared with the spacing
// limits. Longitudes need no wrapping: the squared sine has a period of 360 degrees in the
// difference, so 179 E and 179 W are found to be 2 degrees apart. One degree along a meridian
// gives about 111.19 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * deg_to_rad, p2 = lat2 * deg_to_rad;
  const double dp = (lat2 - lat1) * deg_to_rad, dl = (lon2 - lon1) * deg_to_rad;
  const double s1 = std::sin(dp / 2.0), s2 = std::sin(dl / 2.0);
  const double m = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return 2.0 * std::atan2(std::sqrt(m), std::sqrt(1.0 - m)) * earth_radius_km;
}

PlaceCandidateCursor::PlaceCandidateCursor(std::span<const PlaceSpec> candidates, const GeoBounds& box,
                                           bool inside_test)
    : candidates_(candidates), box_(box), inside_test_(inside_test) {
  // Plain arithmetic on the edges: a box across the date line is not special.
  center_lat_ = (box.south + box.north) / 2.0;
  // The constructor computes once what is the same for all candidates: the centre and the lengths
  // that scale the score. The span is kept, not copied, so the candidate rows must outlive the
  // cursor.
  center_lon_ = (box.west + box.east) / 2.0;
  // The floors of 1 km here and below keep the score's divisions finite for a box with no width or
  // height.
  diagonal_km_ = std::max(haversine_km(box.south, box.west, box.north, box.east), 1.0);
  const double half_width =
      std::max(std::fabs(std::cos(center_lat_ * deg_to_rad) * (box.east - box.west)) * km_per_degree * 0.5, 1.0);
  const double half_height = std::max(std::fabs(box.north - box.south) * km_per_degree * 0.5, 1.0);
  // The shorter half is about as far as a place can be from its nearest edge while inside, so edge
  // distance divided by it runs from 0 at the edge to about 1 at the centre.
  half_extent_km_ = std::min(half_width, half_height);
  // Subtracting as a double keeps an empty list from wrapping round to a huge unsigned number. The
  // floor of 1 avoids dividing 0 by 0 when there is a single candidate.
  last_index_ = std::max(double(candidates.size()) - 1.0, 1.0);
}

std::optional<ScoredPlace> PlaceCandidateCursor::next() {
  while (next_ < candidates_.size()) {
    // Advanced before the test, so a rejected candidate is not looked at again and the next call
    // resumes after the one handed out. The cursor cannot be rewound; a second walk needs a new
    // one.
    const std::size_t i = next_++;
    const PlaceSpec& c = candidates_[i];
    // The collision box has the size of the tier and decides who can stand beside whom. The
    // display box set further down uses the row's full half height, so the two differ for
    // auxiliary and minor places.
    const GeoBounds collision = place_box(c.lat, c.lon, tier_radius(c));
    // The wider test asks whether the two boxes meet, edges included, so the point itself may lie
    // outside the map. The strict test looks at the point alone.
    const bool passes = inside_test_ ? inside(box_, c.lat, c.lon)
                                     : collision.south <= box_.north && box_.west <= collision.east &&
                                           box_.east >= collision.west && box_.south <= collision.north;
    if (!passes) continue;
    ScoredPlace s;
    SelectedPlace& p = s.place;
    p.slug = c.slug;
    p.label = c.label;
    p.lon = c.lon;
    p.lat = c.lat;
    p.display_box = place_box(c.lat, c.lon, c.half_height);
    p.population = c.population;
    // The position in the candidate list, not a count of the places handed out, so rejected rows
    // leave gaps. The sort uses it as the last tie-break.
    p.index = i;
    p.center_km = haversine_km(c.lat, c.lon, center_lat_, center_lon_);
    p.edge_km = edge_distance_km(box_, c.lat, c.lon);
    // The weights add up to 1 and the parts are limited to 0 to 1. The first of several rows,
    // halfway to the edge (0.5) and a quarter of the diagonal from the centre (0.75), scores 0.55
    // * 0.5 + 0.35 * 0.75 + 0.1 = 0.6375. The sort consults it only between equal populations on
    // the same side of the box edge.
    p.score = 0.55 * std::min(std::max(p.edge_km / half_extent_km_, 0.0), 1.0) +
              0.35 * std::min(std::max(1.0 - p.center_km / diagonal_km_, 0.0), 1.0) +
              0.1 * (1.0 - double(i) / last_index_);
    s.collision_box = collision;
    return s;
  }
  return std::nullopt;
}

std::vector<SelectedPlace> select_places(std::span<const PlaceSpec> candidates, const GeoBounds& box,
                                         const PlaceSelectionLimits& limits) {
  if (limits.max_labels == 0) return {};
  std::vector<ScoredPlace> taken;
  // Starting from an empty list makes this a single pass: nothing taken earlier restricts the
  // candidates. The collision boxes are needed only during the pass and are dropped from the
  // result.
  extend_selection(taken, candidates, box, limits);
  std::vector<SelectedPlace> out;
  out.reserve(taken.size());
  for (ScoredPlace& t : taken) out.push_back(std::move(t.place));
  return out;
}

namespace {

// The major places of the domain under its own policy, the focus metro first on its own map.
std::vector<ScoredPlace> major_selection(const GeoBounds& box, const PlaceLabelPolicy& p,
                                         const std::vector<std::string>& include) {
  // Kept in a named variable because the search for the focus row below returns an iterator into
  // it.
  const std::vector<PlaceSpec> candidates = included(major_places(), include);
  const PlaceSelectionLimits limits = selection_limits(p);
  std::vector<ScoredPlace> out;
  // Must come before the focus is added, since otherwise a quota of zero would still yield one
  // name.
  if (limits.max_labels == 0) return out;
  extend_selection(out, candidates, box, limits);
  if (!p.focus_slug) return out;

  const std::string& focus = *p.focus_slug;
  const auto row =
      std::find_if(candidates.begin(), candidates.end(), [&](const PlaceSpec& c) { return c.slug == focus; });
  // The focus can be missing here although it is inside the box, when bigger cities used up the
  // quota or one of them stood too close to it.
  const bool listed = std::any_of(out.begin(), out.end(), [&](const ScoredPlace& s) { return s.place.slug == focus; });
  // An include list without the focus leaves no row to find, so the focus is then not forced onto
  // the map. The distance and overlap tests are not applied to a focus added here; the places
  // already taken stay.
  if (row != candidates.end() && inside(box, row->lat, row->lon) && !listed) {
    ScoredPlace f;
    f.place.slug = row->slug;
    f.place.label = row->label;
    f.place.lon = row->lon;
    f.place.lat = row->lat;
    f.place.display_box = place_box(row->lat, row->lon, row->half_height);
    f.place.population = row->population;
    f.place.index = 0;
    f.place.center_km = 0.0;
    f.place.edge_km = edge_distance_km(box, row->lat, row->lon);
    // Puts the focus above any computed score, which is at most 1. Its position comes from the
    // insertion below and not from a sort, as later passes sort only their own candidates.
    f.place.score = std::numeric_limits<double>::infinity();
    // Later passes test their candidates against this box, so it must be built as the cursor
    // builds it, with the tier's radius.
    f.collision_box = place_box(row->lat, row->lon, tier_radius(*row));
    out.insert(out.begin(), std::move(f));
  }
  // The others keep the order they were taken in, the bigger cities first.
  std::stable_partition(out.begin(), out.end(), [&](const ScoredPlace& s) { return s.place.slug == focus; });
  // Adding the focus can exceed the quota by one. With a quota of 4 and four other metros taken,
  // the list has five entries and the last one taken is dropped; the focus is at the front and
  // stays.
  if (out.size() > p.max_labels) out.resize(std::size_t(p.max_labels));
  return out;
}

}  // namespace

std::vector<SelectedPlace> select_domain_places(const GeoBounds& box, const PlaceLabelPolicy& policy,
                                                const PlaceLabelOptions& options) {
  if (options.density == PlaceLabelDensity::None) return {};
  // A denser setting names every place a sparser one names, and takes up first the metros the
  // sparser quota left out: the major places are chosen as "major" chooses them; under the
  // looser limits of the default, the metros left out, then the auxiliary places; under those
  // of "dense", the metros and auxiliary places still left out, then the minor ones. Each set
  // keeps its own order, and every place keeps its distance from all those taken before it.
  std::vector<ScoredPlace> taken = major_selection(box, policy, options.include);
  // One pass at a given density. The limits come from the unchanged policy, and the quota is for
  // the whole list: on a conus map the major pass takes up to 16, the default pass fills up to 32
  // in all and the dense pass up to 64.
  const auto widen = [&](PlaceLabelDensity level, bool minor) {
    const PlaceSelectionLimits limits = selection_limits(densified_place_label_policy(policy, level));
    // The metros are offered again because the looser spacing may now admit some that were
    // refused. Those already taken are skipped by slug, and running this before the auxiliary pass
    // gives the metros first claim on the room.
    extend_selection(taken, included(major_places(), options.include), box, limits);
    extend_selection(taken, included(auxiliary_places(), options.include), box, limits);
    if (minor) extend_selection(taken, included(minor_places(), options.include), box, limits);
  };
  if (options.density == PlaceLabelDensity::MajorAndAux || options.density == PlaceLabelDensity::Dense)
    widen(PlaceLabelDensity::MajorAndAux, false);
  // Dense runs after the default pass, not instead of it. As passes only append, the default
  // result is the beginning of the dense one, and a name does not vanish when the density is
  // raised.
  if (options.density == PlaceLabelDensity::Dense) widen(PlaceLabelDensity::Dense, true);
  std::vector<SelectedPlace> out;
  out.reserve(taken.size());
  for (ScoredPlace& t : taken) out.push_back(std::move(t.place));
  return out;
}

namespace {

// The labels of the domain's places, appended; the selection they came from
// (empty when nothing was drawn).
std::expected<Selection, std::string> draw_selection(std::vector<render::PlaceLabel>& labels, bool projected_frame,
                                                     const PlaceLabelOptions& options, std::string_view domain_slug,
                                                     const GeoBounds& domain_box, std::span<const float> grid_lats,
                                                     std::span<const float> grid_lons,
                                                     const std::optional<core::GridProjection>& grid_projection,
                                                     const std::optional<render::MapProjection>& frame_projection) {
  // A map without a projected frame is not an error: the empty selection tells the caller that no
  // labels were added.
  if (!projected_frame) return Selection{};
  Selection s = select_for_domain(domain_slug, domain_box, options);
  // Returns before projecting, so a domain without a policy or without places cannot fail because
  // of its grid. It also upholds what append_labels needs, a selection that has a policy.
  if (s.places.empty()) return s;
  if (auto drawn = append_labels(labels, s, domain_box, grid_lats, grid_lons, grid_projection, frame_projection);
      !drawn)
    return std::unexpected(std::move(drawn.error()));
  // The selection is returned with its places in the order their labels were appended, which the
  // size classes rely on.
  return s;
}

}  // namespace

std::expected<void, std::string> draw_domain_places(std::vector<render::PlaceLabel>& labels, bool projected_frame,
                                                    const PlaceLabelOptions& options, std::string_view domain_slug,
                                                    const GeoBounds& domain_box, std::span<const float> grid_lats,
                                                    std::span<const float> grid_lons,
                                                    const std::optional<core::GridProjection>& grid_projection,
                                                    const std::optional<render::MapProjection>& frame_projection) {
  // The selection is dropped here, so the new labels keep size class 0. Callers that want the
  // classes use overlay_domain_places instead of calling it afterwards, which would append the
  // labels a second time.
  auto drawn = draw_selection(labels, projected_frame, options, domain_slug, domain_box, grid_lats, grid_lons,
                              grid_projection, frame_projection);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  return {};
}

std::expected<void, std::string> overlay_domain_places(std::vector<render::PlaceLabel>& labels, bool projected_frame,
                                                       const PlaceLabelOptions& options, std::string_view domain_slug,
                                                       const GeoBounds& domain_box, std::span<const float> grid_lats,
                                                       std::span<const float> grid_lons,
                                                       const std::optional<core::GridProjection>& grid_projection,
                                                       const std::optional<render::MapProjection>& frame_projection) {
  // One selection serves both the labels and their size classes.
  const std::size_t first = labels.size();
  auto drawn = draw_selection(labels, projected_frame, options, domain_slug, domain_box, grid_lats, grid_lons,
                              grid_projection, frame_projection);
  // Nothing was appended in this case, so there is no partial result to take back.
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  const Selection& s = *drawn;

  // The lesser places (tiers 1 and 2) are counted first because the share with the middle size
  // depends on their total. One or two keep it altogether; from three on it is half, rounded up,
  // and at most four: 3 gives 2, 5 gives 3, and 20 gives 4.
  std::size_t minor_count = 0;
  for (const SelectedPlace& p : s.places) minor_count += place_tier(p.slug) != 0 ? 1 : 0;
  // At the densest setting the first few lesser places keep the middle size, the rest the smallest.
  const std::size_t middle = minor_count < 3 ? minor_count : std::min<std::size_t>((minor_count + 1) / 2, 4);
  std::size_t seen = 0;
  // Only the labels appended by this call are touched; entries the caller already had before
  // position first keep their size class. The minimum covers places that got no label.
  const std::size_t added = std::min(labels.size() - first, s.places.size());
  for (std::size_t i = 0; i < added; ++i) {
    render::PlaceLabel& label = labels[first + i];
    // Major places have the largest class at each density and are left out of the running count,
    // so they do not use up the middle size.
    if (place_tier(s.places[i].slug) == 0) {
      label.rank = 0;
      continue;
    }
    switch (options.density) {
      // At these settings only major places are selected, and those were handled above. The cases
      // complete the switch.
      case PlaceLabelDensity::None:
      case PlaceLabelDensity::Major:
        label.rank = 0;
        break;
      case PlaceLabelDensity::MajorAndAux:
        label.rank = 1;
        break;
      case PlaceLabelDensity::Dense:
        // With 7 lesser places middle is 4, so the first four get class 1 and the other three
        // class 2. The order is that of selection, so auxiliary places from the default pass come
        // before the minor ones.
        label.rank = seen < middle ? 1 : 2;
        break;
    }
    ++seen;
  }
  return {};
}

std::expected<void, std::string> overlay_domain_places(render::MapRenderRequest& request,
                                                       const PlaceLabelOptions& options, std::string_view domain_slug,
                                                       const GeoBounds& domain_box, std::span<const float> grid_lats,
                                                       std::span<const float> grid_lons,
                                                       const std::optional<core::GridProjection>& grid_projection) {
  // The request must already carry its projected domain when this is called; without one the view
  // is empty, no label is added and the call succeeds.
  const std::optional<render::ProjectedDomainView> view = render::projected_domain_view(request);
  // Whether a view exists and whether its projection is known are separate questions: a view
  // without a projection still gets labels, with an empty frame projection handed on to the point
  // projection.
  return overlay_domain_places(request.place_labels, view.has_value(), options, domain_slug, domain_box, grid_lats,
                               grid_lons, grid_projection, view ? view->projection : std::nullopt);
}

}  // namespace velmor::products
