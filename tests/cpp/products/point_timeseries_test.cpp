// Point time series: the variable vocabulary, the selector and hour plans, valid times (checked
// against Python datetime), the point formulas (dew point, relative humidity and wind direction
// against MetPy on the same 6.112/17.67/243.5 saturation curve), the nearest-point
// metric, and whole series and warmed stores over the model-file world, with the sampled
// values checked against ecCodes at the same geographic point.
#include "velmor/products/point_timeseries/point_timeseries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "../../support/model_world.hpp"
#include "velmor/products/point_timeseries/point_store.hpp"

namespace velmor::products {
namespace {

using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;
using V = PointVariable;

const FieldSelector kT2m{CanonicalField::Temperature, VerticalLevel::height_above_ground(2), {}};
const FieldSelector kTd2m{CanonicalField::Dewpoint, VerticalLevel::height_above_ground(2), {}};
const FieldSelector kRh2m{CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2), {}};
const FieldSelector kU10{CanonicalField::UWind, VerticalLevel::height_above_ground(10), {}};
const FieldSelector kV10{CanonicalField::VWind, VerticalLevel::height_above_ground(10), {}};
const FieldSelector kPsfc{CanonicalField::Pressure, VerticalLevel::surface(), {}};
const FieldSelector kPrecip{CanonicalField::TotalPrecipitation, VerticalLevel::surface(), {}};
const FieldSelector kMslp{CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level(), {}};

std::vector<std::string> keys(std::span<const PointVariable> vars) {
  std::vector<std::string> out;
  for (V v : vars) out.emplace_back(point_variable_key(v));
  return out;
}

TEST(PointVariables, NamesNormaliseAndResolve) {
  auto one = parse_point_variables(std::vector<std::string>{"t2m", "TEMP 2M", "temperature_2m_c", "Wind Speed (10m)"});
  ASSERT_TRUE(one);
  EXPECT_EQ(keys(*one), (std::vector<std::string>{"temperature_2m_c", "wind_speed_10m_ms"}));
  auto defaults = parse_point_variables({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->size(), 16u);
  EXPECT_EQ(keys(*defaults).front(), "temperature_2m_c");
  EXPECT_EQ(keys(*defaults)[7], "precip_hourly_mm");
  EXPECT_EQ(keys(*defaults)[8], "precip_accum_mm");
  for (V v : *defaults) EXPECT_TRUE(v != V::WindU10mMs && v != V::WindV10mMs);
  for (const char* bad : {"snowfall", "  snow fall "}) {
    auto e = parse_point_variables(std::vector<std::string>{"t2m", bad});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), std::string("unsupported point-timeseries variable '") + bad + "'");
  }
  auto d = describe_point_variables(std::vector<V>{V::MslpHpa});
  EXPECT_EQ(d, (std::vector<PointVariableDescriptor>{{"mslp_hpa", "Mean Sea-Level Pressure", "hPa"}}));
}

TEST(PointVariables, SelectorAndHourPlans) {
  EXPECT_EQ(point_field_selectors(std::vector<V>{V::MslpHpa}), (std::vector<FieldSelector>{kMslp}));
  EXPECT_EQ(point_field_selectors(std::vector<V>{V::Hdw}),
            (std::vector<FieldSelector>{kT2m, kTd2m, kRh2m, kU10, kV10, kPsfc}));
  EXPECT_EQ(point_field_selectors(std::vector<V>{V::PrecipHourlyMm, V::PrecipAccumMm}),
            (std::vector<FieldSelector>{kPrecip}));
  struct Case {
    std::vector<std::uint16_t> hours;
    bool hourly;
    std::vector<std::uint16_t> load;
  };
  // The hour before an asked one is read only where its file lacks the last hour's bucket, and
  // then for its precipitation alone: the plan is the asked hours.
  for (const Case& c : std::vector<Case>{
           {{0, 3, 6}, true, {0, 3, 6}}, {{0, 3, 6}, false, {0, 3, 6}}, {{6}, true, {6}}, {{0}, true, {0}}}) {
    EXPECT_EQ(point_hours_to_load(c.hours), c.load);
  }
  EXPECT_EQ(point_variable_patterns(core::ModelId::Hrrr, "sfc").size(), 15u);
  EXPECT_TRUE(point_variable_patterns(core::ModelId::Gfs, "pgrb2.0p25").empty());
}

TEST(PointVariables, ValidTimesMatchPythonDatetime) {
  // datetime.strptime(d, "%Y%m%d") + timedelta(hours=c + f)
  struct Case {
    const char* date;
    int cycle, fhour;
    const char* want;
  };
  for (const Case& c :
       {Case{"20240101", 18, 30, "2024-01-03T00:00:00Z"}, Case{"20240228", 23, 1, "2024-02-29T00:00:00Z"},
        Case{"20231231", 12, 12, "2024-01-01T00:00:00Z"}}) {
    auto t = point_valid_time_utc(c.date, static_cast<std::uint8_t>(c.cycle), static_cast<std::uint16_t>(c.fhour));
    ASSERT_TRUE(t) << c.date;
    EXPECT_EQ(*t, c.want);
  }
  // Python refuses the year 10000 ("date value out of range"); so does this, never wrapping.
  EXPECT_EQ(point_valid_time_utc("99991231", 23, 1).error(), "valid time is beyond the calendar range");
  EXPECT_EQ(point_valid_time_utc("20240101", 24, 0).error(), "invalid cycle hour");
  for (const char* bad : {"2024011", "20240230", "2024-1-1", "abcdefgh"})
    EXPECT_EQ(point_valid_time_utc(bad, 0, 0).error(), "invalid date, expected YYYYMMDD") << bad;
}

PointHourSamples samples_of(std::initializer_list<std::pair<FieldSelector, double>> values, std::uint16_t hour = 3) {
  PointHourSamples s;
  s.forecast_hour = hour;
  s.valid_time_utc = "t";
  for (auto& [k, v] : values) s.samples[k] = v;
  return s;
}

std::optional<double> value_of(const PointHourValues& row, V v) {
  return row.values.at(std::string(point_variable_key(v)));
}

TEST(PointValues, DewpointHumidityAndDirectionAgreeWithMetPy) {
  // MetPy 1.7's saturation_vapor_pressure follows Ambaum's curve, so the oracle is MetPy's
  // Bolton inversion on this Part's curve:
  // metpy.calc.dewpoint(RH / 100 * 6.112 exp(17.67 t / (t + 243.5)) hPa).
  struct Td {
    double t_k, rh, want_c;
  };
  for (const Td& c : {Td{300.0, 50.0, 15.566904704518038}, Td{273.15, 80.0, -3.0366634341912118},
                      Td{260.0, 30.0, -27.09856452807753}}) {
    auto row =
        compute_point_hour_values(samples_of({{kT2m, c.t_k}, {kRh2m, c.rh}}), nullptr, std::vector<V>{V::Dewpoint2mC});
    EXPECT_NEAR(*value_of(row, V::Dewpoint2mC), c.want_c, 1e-9);
  }
  // RH from T and Td when no RH was sampled, checked the same way: metpy.calc.dewpoint of
  // RH / 100 * es(t) gives Td back for these values. A sampled RH is kept as it is, even
  // above 100.
  for (auto [t, td, want] :
       {std::tuple{300.0, 290.0, 54.264713854318096}, std::tuple{273.15, 270.0, 79.32784153988653}}) {
    auto row = compute_point_hour_values(samples_of({{kT2m, t}, {kTd2m, td}}), nullptr,
                                         std::vector<V>{V::RelativeHumidity2mPct});
    EXPECT_NEAR(*value_of(row, V::RelativeHumidity2mPct), want, 1e-9);
  }
  auto capped = compute_point_hour_values(samples_of({{kT2m, 280.0}, {kTd2m, 281.0}}), nullptr,
                                          std::vector<V>{V::RelativeHumidity2mPct});
  EXPECT_EQ(*value_of(capped, V::RelativeHumidity2mPct), 100.0);
  auto kept =
      compute_point_hour_values(samples_of({{kRh2m, 101.0}}), nullptr, std::vector<V>{V::RelativeHumidity2mPct});
  EXPECT_EQ(*value_of(kept, V::RelativeHumidity2mPct), 101.0);
  // metpy.calc.wind_direction; MetPy says 360 for a wind from the north, this says 0.
  for (auto [u, v, want] :
       {std::tuple{-5.0, -5.0, 45.0}, std::tuple{-5.0, 0.0, 90.0}, std::tuple{5.0, 5.0, 225.0},
        std::tuple{5.0, 0.0, 270.0}, std::tuple{0.0, -5.0, 0.0}, std::tuple{3.0, -4.0, 323.13010235415595}}) {
    auto row = compute_point_hour_values(samples_of({{kU10, u}, {kV10, v}}), nullptr,
                                         std::vector<V>{V::WindDirection10mDeg, V::WindSpeed10mMs});
    EXPECT_NEAR(*value_of(row, V::WindDirection10mDeg), want, 1e-9) << u << " " << v;
    EXPECT_NEAR(*value_of(row, V::WindSpeed10mMs), std::hypot(u, v), 1e-12);
  }
}

TEST(PointValues, HourlyPrecipitationMissingAndThermoFallbacks) {
  const std::vector<V> hourly{V::PrecipHourlyMm};
  struct Case {
    std::optional<double> previous, current;
    std::uint16_t hour;
    std::optional<double> want;
    // The file's (N-1)-N h message, which wins over the difference of the run totals.
    std::optional<double> last_hour = std::nullopt;
  };
  for (const Case& c : std::vector<Case>{{4.0, 3.5, 5, 0.0},
                                         {1.0, 3.5, 5, 2.5},
                                         {std::nullopt, 0.2, 0, 0.2},
                                         {std::nullopt, 0.2, 5, std::nullopt},
                                         {1.0, std::nullopt, 5, std::nullopt},
                                         {1.0, 3.5, 5, 0.75, 0.75},
                                         {std::nullopt, std::nullopt, 5, 0.75, 0.75},
                                         {4.0, 3.5, 5, 0.0, -0.5},
                                         // Hour 1: the 0-1 h total is the hour's rain, with or
                                         // without an hour 0 that has none.
                                         {std::nullopt, 0.4, 1, 0.4},
                                         {0.0, 0.4, 1, 0.4}}) {
    PointHourSamples cur = samples_of({}, c.hour), prev = samples_of({}, c.hour - 1);
    if (c.current) cur.samples[kPrecip] = *c.current;
    if (c.previous) prev.samples[kPrecip] = *c.previous;
    cur.precip_last_hour = c.last_hour;
    auto row = compute_point_hour_values(cur, c.previous ? &prev : nullptr, hourly);
    EXPECT_EQ(value_of(row, V::PrecipHourlyMm), c.want);
    EXPECT_EQ(row.missing.empty(), c.want.has_value());
  }
  // Without a surface pressure the mean-sea-level pressure stands in for the thermodynamics.
  const std::vector<V> thermo{V::Wetbulb2mC, V::Vpd2mHpa, V::Hdw, V::FireWeatherComposite, V::Temperature2mC};
  auto row = compute_point_hour_values(
      samples_of({{kT2m, 300.0}, {kTd2m, 285.0}, {kU10, 3.0}, {kV10, 4.0}, {kMslp, 101000.0}}), nullptr, thermo);
  EXPECT_TRUE(row.missing.empty());
  EXPECT_NEAR(*value_of(row, V::Hdw), *value_of(row, V::Vpd2mHpa) * 5.0, 1e-9);
  auto none = compute_point_hour_values(samples_of({{kT2m, 300.0}}), nullptr, thermo);
  EXPECT_EQ(none.missing, (std::vector<std::string>{"wetbulb_2m_c", "vpd_2m_hpa", "hdw", "fire_weather_composite"}));
  // values sorted by key, missing in variable order
  EXPECT_EQ(none.values.begin()->first, "fire_weather_composite");
}

TEST(PointNearest, ScaledMetricDatelineHighLatitudeAndTies) {
  // numpy: np.argmin(((wrap(lon - lon0)) * max(|cos lat0|, 0.2))**2 + (lat - lat0)**2), first
  // minimum on ties.
  struct Case {
    std::vector<float> lats, lons;
    double lat, lon;
    std::size_t want;
  };
  for (const Case& c : std::vector<Case>{
           {{0.0f, 0.0f}, {179.0f, -179.9f}, 0.0, 179.9, 1},  // across the date line
           {{85.0f, 84.0f}, {10.0f, 0.0f}, 85.0, 0.0, 0},     // scale 0.2 at 85 N: 2^2 < 1 + 0
           {{85.0f, 84.0f}, {6.0f, 0.0f}, 85.0, 0.0, 1},      // 1.2^2 = 1.44 against 1
           {{1.0f, -1.0f}, {0.0f, 0.0f}, 0.0, 0.0, 0},        // a tie keeps the lower index
       }) {
    auto best = nearest_point_index(c.lats, c.lons, c.lat, c.lon);
    ASSERT_TRUE(best);
    std::size_t brute = 0;
    double bd = 1e300;
    for (std::size_t k = 0; k < c.lats.size(); ++k) {
      double dl = c.lons[k] - c.lon;
      while (dl <= -180) dl += 360;
      while (dl > 180) dl -= 360;
      dl *= std::max(std::abs(std::cos(c.lat * 0.017453292519943295)), 0.2);
      const double d = dl * dl + (c.lats[k] - c.lat) * (c.lats[k] - c.lat);
      if (d < bd - 1e-12) bd = d, brute = k;
    }
    EXPECT_EQ(best->index, brute);
    EXPECT_NEAR(best->distance_score, bd, 1e-9);
  }
  EXPECT_NEAR(nearest_point_index(std::vector<float>{0.0f}, std::vector<float>{-179.9f}, 0.0, 179.9)->distance_score,
              0.2 * 0.2, 1e-5);  // -179.9 as a 32-bit float
  EXPECT_EQ(point_longitude_scale(85.0), 0.2);
  // A point without coordinates is never chosen, even first.
  const float nan = std::nanf("");
  EXPECT_EQ(nearest_point_index(std::vector<float>{nan, 1.0f}, std::vector<float>{nan, 1.0f}, 0.0, 0.0)->index, 1u);
  EXPECT_FALSE(nearest_point_index(std::vector<float>{}, std::vector<float>{}, 0.0, 0.0));
}

TEST(PointStore, HandBuiltStoreSamplesNearestTiesAndHourZero) {
  PointTimeseriesStore store;
  store.run = {"20240301", "sfc", core::SourceId::Aws, core::ModelId::Hrrr, 12};
  store.variables = {V::PrecipHourlyMm, V::Temperature2mC};
  store.grid_indices = {3, 5};
  store.lats = {1.0f, -1.0f};  // equally far from the equator at 0
  store.lons = {0.0f, 0.0f};
  store.nx = 2;
  PointStoreHour h0;
  h0.valid_time_utc = "2024-03-01T12:00:00Z";
  h0.fields[kPrecip] = {0.7f, 0.1f};
  h0.fields[kT2m] = {std::nanf(""), 280.0f};
  store.hours[0] = h0;
  auto report =
      sample_point_timeseries_store(store, 0.0, 0.0, core::PointSampleMethod::Nearest, std::vector<std::uint16_t>{0});
  ASSERT_TRUE(report) << report.error();
  const auto& row = report->hours[0];
  // The tie keeps the lower source index: grid index 3, column 1 of row 1.
  EXPECT_EQ(row.grid_point, (PointGridPoint{3, 1, 1, 1.0, 0.0, 1.0}));
  // From a store, hour 0 gets no previous hour, so its hourly precipitation is P0.
  EXPECT_NEAR(*value_of(row, V::PrecipHourlyMm), 0.7, 1e-6);
  // A value that is not finite at the point is not a sample.
  EXPECT_EQ(row.missing, (std::vector<std::string>{"temperature_2m_c"}));
  EXPECT_TRUE(report->fetches.empty());
  EXPECT_TRUE(report->blockers.empty());
  PointTimeseriesStore empty = store;
  empty.grid_indices.clear();
  empty.lats.clear();
  empty.lons.clear();
  EXPECT_EQ(sample_point_timeseries_store(empty, 0, 0, core::PointSampleMethod::Nearest, std::vector<std::uint16_t>{0})
                .error(),
            "point timeseries grid store contains no grid points");
  // Only the smallest and largest requested hour and three decimals of the box name a store.
  const std::vector<V> vars{V::Temperature2mC, V::Dewpoint2mC};
  const std::string id = point_store_id(store.run, {-100, -90, 30, 40}, std::vector<std::uint16_t>{0, 6}, vars);
  EXPECT_EQ(id, "hrrr:20240301:12:aws:-100.000:-90.000:30.000:40.000:f000-f006:temperature_2m_c,dewpoint_2m_c");
  EXPECT_EQ(point_store_id(store.run, {-100.0001, -90, 30, 40}, std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6}, vars),
            id);
}

// ---- over the model-file world ----------------------------------------------------------

struct PointWorldRuns {
  static constexpr const char* name = "point_timeseries";
  static std::vector<std::string> runs() { return {"hrrr:20240301:12:0,1,3:aws", "gfs:20240301:00:5,6:aws"}; }
};
using PointWorld = velmor::testing::ModelWorldSuite<PointWorldRuns>;

// ecCodes' value of the message `short_name` nearest to the point under the same metric,
// computed with numpy over ecCodes' own coordinates.
double eccodes_value_at(const std::filesystem::path& file, const char* short_name, double lat, double lon) {
  std::ostringstream py;
  py << "python3 -c \"import eccodes as ec, numpy as np\n"
        "f = open('"
     << file.string()
     << "', 'rb')\n"
        "while True:\n"
        "    h = ec.codes_grib_new_from_file(f)\n"
        "    if ec.codes_get(h, 'shortName') == '"
     << short_name
     << "': break\n"
        "la = ec.codes_get_array(h, 'latitudes'); lo = ec.codes_get_array(h, 'longitudes')\n"
        "v = ec.codes_get_values(h)\n"
        "lat0, lon0 = "
     << lat << ", " << lon
     << "\n"
        "dl = (lo - lon0 + 180.0) % 360.0 - 180.0\n"
        "s = max(abs(np.cos(np.radians(lat0))), 0.2)\n"
        "print(repr(float(v[np.argmin((dl * s) ** 2 + (la - lat0) ** 2)])))\"";
  std::FILE* pipe = ::popen(py.str().c_str(), "r");
  char line[128] = {};
  const bool ok = pipe && std::fgets(line, sizeof line, pipe);
  if (pipe) ::pclose(pipe);
  return ok ? std::strtod(line, nullptr) : std::nan("");
}

TEST_F(PointWorld, HrrrHourLoadsFifteenPatternsThenFromTheCaches) {
  const auto cache = world_->root() / "cache_load";
  const PointRun run{{"20240301", 12}, core::SourceId::Aws, core::ModelId::Hrrr};
  const auto selectors = point_field_selectors(std::vector<V>{V::Temperature2mC, V::WindSpeed10mMs});
  std::optional<PointHourLoad> decoded;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto load = load_point_hour_fields(run, 1, "sfc", selectors, cache, true);
    ASSERT_TRUE(load) << load.error();
    EXPECT_EQ(load->fields.size(), 3u);
    EXPECT_TRUE(load->blockers.empty());
    EXPECT_EQ(load->fetch.fetch_cache_hit, pass == 1);
    EXPECT_EQ(load->fetch.selected_field_cache_hits, pass == 1 ? 3u : 0u);
    EXPECT_EQ(load->fetch.selected_field_cache_misses, pass == 1 ? 0u : 3u);
    EXPECT_EQ(load->fetch.resolved_source, core::SourceId::Aws);
    EXPECT_GT(load->fetch.bytes_len, 0u);
    if (pass == 0) {
      decoded = std::move(*load);
      continue;
    }
    // The hits (read together, their grid once, the file from its mapped entry) are the fields
    // the first pass decoded, values and coordinates alike.
    EXPECT_EQ(load->fetch.bytes_len, decoded->fetch.bytes_len);
    for (const core::SelectedField2D& hit : load->fields) {
      const auto same = std::find_if(decoded->fields.begin(), decoded->fields.end(),
                                     [&](const core::SelectedField2D& f) { return f.selector == hit.selector; });
      ASSERT_NE(same, decoded->fields.end());
      EXPECT_EQ(hit.values, same->values);
      EXPECT_TRUE(std::ranges::equal(hit.grid.lat(), same->grid.lat()));
      EXPECT_TRUE(std::ranges::equal(hit.grid.lon(), same->grid.lon()));
    }
  }
  EXPECT_EQ(load_point_hour_fields(run, 1000, "sfc", selectors, cache, true).error(), "invalid forecast hour 1000");
}

// The world's GFS run, cycle 00 from the aws bucket.
template <class Request>
Request gfs_run(const std::filesystem::path& cache) {
  Request r;
  r.date_yyyymmdd = "20240301";
  r.cycle_utc = 0;
  r.model = core::ModelId::Gfs;
  r.source = core::SourceId::Aws;
  r.cache_dir = cache;
  return r;
}

TEST_F(PointWorld, SeriesBlockersPreviousHoursAndValuesAgainstEccodes) {
  auto req = gfs_run<PointTimeseriesRequest>(world_->root() / "cache_series");
  req.lat_deg = 35.1;
  req.lon_deg = -95.05;
  req.forecast_hours = {6, 7};
  req.variables = {"t2m", "precip_hourly_mm"};
  auto report = sample_point_timeseries(req);
  ASSERT_TRUE(report) << report.error();
  // Hour 6's file has no precipitation at all, so no earlier hour can give its hourly amount:
  // 5 is not read; 7 is not served.
  ASSERT_EQ(report->fetches.size(), 1u);
  EXPECT_EQ(report->fetches[0].forecast_hour, 6);
  ASSERT_EQ(report->hours.size(), 2u);
  const auto& h6 = report->hours[0];
  const auto& h7 = report->hours[1];
  ASSERT_TRUE(h6.grid_point);
  EXPECT_FALSE(h7.grid_point);
  EXPECT_EQ(h7.missing, (std::vector<std::string>{"temperature_2m_c", "precip_hourly_mm"}));
  EXPECT_EQ(h6.valid_time_utc, "2024-03-01T06:00:00Z");
  // The world has no precipitation: a blocker per loaded hour, then the failed hour 7.
  ASSERT_FALSE(report->blockers.empty());
  EXPECT_EQ(report->blockers.front().reason, "missing GRIB message for selector total_precipitation_surface");
  EXPECT_EQ(report->blockers.back().forecast_hour, std::optional<std::uint16_t>(7));
  const double ec = eccodes_value_at(world_->file("aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006"), "2t",
                                     req.lat_deg, req.lon_deg);
  EXPECT_NEAR(*value_of(h6, V::Temperature2mC), static_cast<float>(ec) - 273.15, 1e-6);
  // The grid point's own coordinates are on the 0.25 degree lattice (longitudes as decoded,
  // folded into (-180, 180]), nearest to the request.
  EXPECT_NEAR(h6.grid_point->lat_deg, 35.0, 1e-4);
  EXPECT_NEAR(h6.grid_point->lon_deg, -95.0, 1e-4);

  // Inverse distance reports the same grid point.
  req.method = core::PointSampleMethod::InverseDistance4;
  auto idw = sample_point_timeseries(req);
  ASSERT_TRUE(idw);
  EXPECT_EQ(idw->hours[0].grid_point, h6.grid_point);

  req.forecast_hours.clear();
  EXPECT_EQ(sample_point_timeseries(req).error(), "point timeseries request requires at least one forecast hour");
}

TEST_F(PointWorld, WarmedStoreMatchesTheNearestSampleWithoutIo) {
  auto warm = gfs_run<PointStoreWarmRequest>(world_->root() / "cache_store");
  warm.bounds = {-95.0, -94.0, 34.0, 35.0};  // grid points on the bounds are kept
  warm.forecast_hours = {6};
  warm.variables = {"t2m", "dewpoint_2m_c", "wind_direction_10m_deg", "precip_hourly_mm"};
  auto warmed = warm_point_timeseries_store(warm);
  ASSERT_TRUE(warmed) << warmed.error();
  const auto& store = warmed->store;
  EXPECT_EQ(store.store_id,
            "gfs:20240301:00:aws:-95.000:-94.000:34.000:35.000:f006-f006:temperature_2m_c,dewpoint_2m_c,"
            "wind_direction_10m_deg,precip_hourly_mm");
  EXPECT_EQ(store.grid_indices.size(), 25u);
  EXPECT_EQ(store.loaded_forecast_hours, (std::vector<std::uint16_t>{6}));
  std::uint64_t values = 0;
  for (const auto& [h, hour] : store.hours)
    for (const auto& [s, list] : hour.fields) values += list.size();
  EXPECT_EQ(store.memory_bytes_estimate, 4 * values + 16 * 25);
  EXPECT_EQ(warmed->report.fetches.size(), 1u);

  const auto served = [&] {
    return world_->count("aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f005") +
           world_->count("aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006");
  };
  const int before = served();
  auto from_store = sample_point_timeseries_store(store, 34.6, -94.6, core::PointSampleMethod::Nearest,
                                                  std::vector<std::uint16_t>{6, 9});
  ASSERT_TRUE(from_store) << from_store.error();
  EXPECT_EQ(served(), before);
  EXPECT_TRUE(from_store->fetches.empty());
  auto req = gfs_run<PointTimeseriesRequest>(warm.cache_dir);
  req.lat_deg = 34.6;
  req.lon_deg = 265.4;
  req.forecast_hours = {6};
  req.variables = warm.variables;
  auto direct = sample_point_timeseries(req);
  ASSERT_TRUE(direct);
  EXPECT_EQ(from_store->hours[0].values, direct->hours[0].values);
  EXPECT_EQ(from_store->hours[0].grid_point->grid_index, direct->hours[0].grid_point->grid_index);
  // An hour the store lacks: the grid point, a valid time, every variable missing.
  EXPECT_TRUE(from_store->hours[1].grid_point);
  EXPECT_EQ(from_store->hours[1].valid_time_utc, "2024-03-01T09:00:00Z");
  EXPECT_EQ(from_store->hours[1].missing.size(), 4u);
  EXPECT_EQ(sample_point_timeseries_store(store, 34.6, -94.6, core::PointSampleMethod::InverseDistance4,
                                          std::vector<std::uint16_t>{6})
                .error(),
            "point timeseries grid store currently supports nearest sampling only");

  struct Bad {
    std::array<double, 4> bounds;
  };
  // Boxes are not wrapped in longitude: a 0..360 box over decoded longitudes, west above east,
  // south above north.
  for (const Bad& b :
       {Bad{{265.0, 266.0, 34.0, 35.0}}, Bad{{-94.0, -95.0, 34.0, 35.0}}, Bad{{-95.0, -94.0, 35.0, 34.0}}}) {
    PointStoreWarmRequest w = warm;
    w.bounds = b.bounds;
    auto refused = warm_point_timeseries_store(w);
    ASSERT_FALSE(refused) << b.bounds[0] << " " << b.bounds[1] << " " << refused->store.grid_indices.size();
    EXPECT_EQ(refused.error(), "point timeseries grid store bounds selected no grid points");
  }
  PointStoreWarmRequest none = warm;
  none.forecast_hours = {9};
  none.variables = {"t2m"};
  EXPECT_EQ(warm_point_timeseries_store(none).error(), "point timeseries grid store loaded no hours");
}

TEST(PointOnGrid, InsideWithinOneAndAHalfCellsOfAGridPoint) {
  // A 1-degree grid from 30 to 32 N and 100 to 98 W (rows north first, as decoded fields are).
  std::vector<float> lats, lons;
  for (float lat : {32.0f, 31.0f, 30.0f})
    for (float lon : {-100.0f, -99.0f, -98.0f}) lats.push_back(lat), lons.push_back(lon);
  auto grid = core::new_lat_lon_grid(3, 3, lats, lons);
  ASSERT_TRUE(grid);
  struct Case {
    double lat, lon;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{{31.0, -99.0, true},
                                         {29.6, -99.0, true},  // 0.4 cells past the south row
                                         {31.0, -96.6, true},  // 1.4 cells past the east column
                                         {31.0, -96.4, false},
                                         {33.6, -99.0, false},
                                         {31.0, 260.5, true},  // the same meridians counted eastward
                                         {50.0, 10.0, false}}) {
    EXPECT_EQ(point_inside_grid(*grid, c.lat, c.lon), c.inside) << c.lat << " " << c.lon;
  }
  // A grid without coordinates holds no point.
  auto empty = core::new_lat_lon_grid(0, 0, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(point_inside_grid(*empty, 31.0, -99.0));
  EXPECT_EQ(point_outside_grid_text(50.0, 10.0, core::ModelId::Hrrr), "point (50.0, 10.0) is outside the hrrr grid");
  EXPECT_EQ(point_outside_grid_text(-33.865, 151.2094, core::ModelId::Gfs),
            "point (-33.865, 151.2094) is outside the gfs grid");
}

}  // namespace
}  // namespace velmor::products
