/*
 * Builds windowed products from 48 hours of synthetic hourly fields and compares their values,
 * texts, hours and colour scales with expected ones. The fixture holds one map per input, keyed by
 * forecast hour, and passes pointers to them to build_windowed_product; a test edits the maps,
 * builds again and sees the change. built unwraps a success and failure returns the error text.
 * The numeric test writes the same fields to disk, runs a Python script on them and compares point
 * by point. Edits pile up within a test, so the order of its steps matters until SetUp is called
 * again.
 */
#include "velmor/products/windowed/builder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/products/direct/styles.hpp"
#include "velmor/products/windowed/reductions.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using P = WindowedProduct;

constexpr std::size_t kNx = 8, kNy = 5, kN = kNx * kNy;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The six hourly quantities of hour h (1..48) at point k: point 0 is missing in every hour,
// point 1 in every third hour; humidity strays outside 0..100 at some points.
double hourly(int quantity, int h, std::size_t k) {
  // Quantity 0, precipitation, is exempt from the gaps, so its sums have a value at each point.
  if (quantity > 0 && (k == 0 || (k == 1 && h % 3 == 0))) return kNaN;
  const double s = std::sin(0.37 * static_cast<double>(k) + 0.91 * h + quantity);
  switch (quantity) {
    case 0:
      return 4.0 + 4.0 * s;  // APCP, mm
    case 1:
      return 60.0 + 60.0 * s;  // UH
    case 2:
      return 12.0 + 9.0 * s;  // wind, m/s
    case 3:
      return 290.0 + 12.0 * s;  // T, K
    case 4:
      return 55.0 + 52.0 * s;  // RH, %, from 3 to 107
    default:
      return 280.0 + 10.0 * s;  // Td, K
  }
}

std::vector<double> hour_values(int quantity, int h) {
  std::vector<double> out(kN);
  for (std::size_t k = 0; k < kN; ++k) out[k] = hourly(quantity, h, k);
  return out;
}

WindowFieldList one_hour_list(int quantity, int h) {
  return WindowFieldList{{WindowField{1, hour_values(quantity, h)}}};
}

// An hour whose list holds a field of another window only.
WindowFieldList other_window_only(std::uint16_t window) {
  return WindowFieldList{{WindowField{window, std::vector<double>(kN, 1.0)}}};
}

core::LatLonGrid test_grid() {
  std::vector<float> lat(kN), lon(kN);
  for (std::size_t k = 0; k < kN; ++k) {
    // Rows run south and columns east, with x fastest: k = 13 is row 1, column 5, at 39 N, 95 W.
    lat[k] = 40.0f - static_cast<float>(k / kNx);
    lon[k] = -100.0f + static_cast<float>(k % kNx);
  }
  return *core::new_lat_lon_grid(kNx, kNy, std::move(lat), std::move(lon));
}

class WindowedBuilder : public ::testing::Test {
 protected:
  // Also called in the middle of tests: assigning hours 1 to 48 brings back erased entries and
  // replaces edited ones.
  void SetUp() override {
    for (int h = 1; h <= 48; ++h) {
      apcp_[h] = one_hour_list(0, h);
      uh_[h] = one_hour_list(1, h);
      wind_[h] = one_hour_list(2, h);
      snapshot_[h] = HrrrSurfaceSnapshotDecode{hour_values(3, h), hour_values(4, h), hour_values(5, h)};
    }
  }
  WindowedBuildOutcome build(P kind, std::uint16_t hour) const {
    // The 3 is a request index that built expects to come back unchanged.
    return build_windowed_product({&grid_, &apcp_, &wind_, &uh_, &snapshot_, 3, hour, kind});
  }
  BuiltWindowedProduct built(P kind, std::uint16_t hour) const {
    auto outcome = build(kind, hour);
    // On a failed build this logs the message first; the std::get below then throws and ends the
    // test.
    if (const auto* f = std::get_if<WindowedBuildFailed>(&outcome)) ADD_FAILURE() << f->message;
    EXPECT_EQ(std::get<WindowedBuilt>(outcome).index, 3u);
    return std::get<WindowedBuilt>(std::move(outcome)).product;
  }
  std::string failure(P kind, std::uint16_t hour) const {
    const auto outcome = build(kind, hour);
    if (const auto* f = std::get_if<WindowedBuildFailed>(&outcome)) {
      EXPECT_EQ(f->kind, kind);
      return f->message;
    }
    return "built";
  }
  core::LatLonGrid grid_ = test_grid();
  WindowListHours apcp_, uh_, wind_;
  SnapshotHours snapshot_;
};

std::vector<float> read_f32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out(kN);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(kN * sizeof(float)));
  // A file shorter than 40 floats sets failbit, so a truncated result fails here.
  EXPECT_TRUE(in.good()) << path;
  return out;
}

void expect_values(const std::vector<float>& ours, const std::vector<float>& peer, double rel) {
  ASSERT_EQ(ours.size(), peer.size());
  for (std::size_t k = 0; k < ours.size(); ++k) {
    // NaN must match in both directions: where only ours is NaN, EXPECT_NEAR fails.
    if (std::isnan(peer[k])) {
      EXPECT_TRUE(std::isnan(ours[k])) << "point " << k << ": " << ours[k];
    } else {
      // The tolerance is relative above magnitude 1 and absolute below it: with rel 1e-6, a peer
      // of 20 allows 2e-5 and one of 0.2 allows 1e-6. A rel of 0 demands equality.
      EXPECT_NEAR(ours[k], peer[k], rel * std::max(1.0f, std::fabs(peer[k]))) << "point " << k;
    }
  }
}

TEST_F(WindowedBuilder, ValuesMatchNumpy) {
  // The process id keeps test processes running side by side out of each other's files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_windowed_oracle_{}", ::getpid());
  fs::create_directories(dir);
  {
    // The stream must be closed, and so flushed, before the script reads the file; the enclosing
    // block sees to that.
    std::ofstream out(dir / "hourly.f64", std::ios::binary);
    for (int h = 1; h <= 48; ++h) {
      // Layout is hour, then quantity, then point, all as raw doubles: the block of hour h and
      // quantity q starts at byte ((h - 1) * 6 + q) * 320, and the file holds 92160 bytes. A
      // reader has to use the same order.
      for (int q = 0; q < 6; ++q) {
        const std::vector<double> v = hour_values(q, h);
        out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 8));
      }
    }
  }
  const std::string command = fmt::format("python3 '{}/tests/fixtures/products/windowed_numpy_oracle.py' '{}' {}",
                                          VELMOR_SOURCE_DIR, dir.string(), kN);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct Case {
    P kind;
    std::uint16_t hour;
    double rel;  // exact sums and extremes; the vapour pressure through another exp
  };
  // Hour 30 for a 0-24 h product shows that a fixed window stays at hours 1 to 24 when the
  // forecast goes further.
  const std::vector<Case> cases = {
      {P::Qpf6h, 12, 0},
      {P::QpfTotal, 12, 0},
      {P::Uh25km3h, 12, 0},
      {P::Uh25kmRunMax, 12, 0},
      {P::Wind10m0to24hMax, 30, 0},
      {P::Wind10m24to48hMax, 48, 0},
      {P::Temp2m0to24hMax, 24, 0},
      {P::Temp2m24to48hMin, 48, 0},
      {P::Temp2m0to48hRange, 48, 0},
      {P::Rh2m0to24hMin, 24, 0},
      {P::Rh2m0to48hMax, 48, 0},
      {P::Dewpoint2m24to48hRange, 48, 0},
      {P::Vpd2m0to24hMax, 24, 1e-6},
      {P::Vpd2m0to48hMin, 48, 1e-6},
  };
  for (const Case& c : cases) {
    const std::string slug = windowed_product_slug(c.kind);
    SCOPED_TRACE(slug);
    const BuiltWindowedProduct p = built(c.kind, c.hour);
    EXPECT_EQ(p.field.name, slug);
    expect_values(p.field.values, read_f32(dir / (slug + ".f32")), c.rel);
    // The second peer file gets a looser limit of 0.3 %, the same bound that the saturation test
    // below sets between the two vapour pressure formulas.
    if (c.kind == P::Vpd2m0to24hMax) expect_values(p.field.values, read_f32(dir / (slug + "_metpy.f32")), 3e-3);
  }
  // Without relative humidity the dewpoint form; a point missing in every hour stays missing.
  for (auto& [h, s] : snapshot_) s->relative_humidity_2m.reset();
  const BuiltWindowedProduct vpd = built(P::Vpd2m0to24hMax, 24);
  expect_values(vpd.field.values, read_f32(dir / "vpd_dewpoint_0_24h_max.f32"), 1e-6);
  expect_values(vpd.field.values, read_f32(dir / "vpd_dewpoint_0_24h_max_metpy.f32"), 1e-2);
  EXPECT_TRUE(std::isnan(vpd.field.values[0]));
  fs::remove_all(dir);
}

TEST_F(WindowedBuilder, SaturationVapourPressureNearMetPy) {
  // MetPy 1.7 saturation_vapor_pressure (Ambaum 2020) at -20, 0, 15 and 30 degrees C, hPa; the
  // Bolton form used here stays within 0.3 % of it, and is exactly 6.112 hPa at 0 degrees C.
  const std::vector<std::pair<double, double>> rows = {
      {-20.0, 1.2549358}, {0.0, 6.1075629}, {15.0, 17.0310216}, {30.0, 42.3465317}};
  // The limit scales with the row: at 0 degrees the two differ by about 0.0044 hPa, where 0.0183
  // is allowed.
  for (const auto& [t, hpa] : rows) EXPECT_NEAR(windowed_saturation_vapor_pressure_hpa(t), hpa, 3e-3 * hpa) << t;
  // Equality holds because the exponent is zero at 0 degrees and exp(0) is exactly 1.
  EXPECT_EQ(windowed_saturation_vapor_pressure_hpa(0.0), 6.112);
}

TEST_F(WindowedBuilder, PrecipitationDirectOrSummedWithItsTexts) {
  // A 6-hour field in hour 12: direct, and hours 7..11 are not needed.
  apcp_[12]->fields.push_back(WindowField{6, std::vector<double>(kN, 25.4)});
  for (int h = 7; h <= 11; ++h) apcp_.erase(static_cast<std::uint16_t>(h));
  BuiltWindowedProduct p = built(P::Qpf6h, 12);
  EXPECT_EQ(p.description, "direct APCP 6h accumulation");
  EXPECT_EQ(p.hours, std::vector<std::uint16_t>{12});
  EXPECT_EQ(p.window_hours, 6);
  EXPECT_EQ(p.field.units, "in");
  EXPECT_EQ(p.field.values[5], 1.0f);
  EXPECT_EQ(p.title, "6-h QPF");
  EXPECT_EQ(std::get<render::ColorScale>(p.style), qpf_color_scale());
  // Without it the sum needs hour 9, which is gone.
  apcp_[12]->fields.pop_back();
  // Hours 7 to 11 are still erased here, and the text names the first of them.
  EXPECT_EQ(failure(P::Qpf6h, 12), "missing APCP fetch for F007");
  SetUp();
  apcp_.erase(9);
  EXPECT_EQ(failure(P::Qpf6h, 12), "missing APCP fetch for F009");
  SetUp();
  p = built(P::Qpf6h, 12);
  EXPECT_EQ(p.description, "sum of 6 hourly APCP increments");
  EXPECT_EQ(p.hours, (std::vector<std::uint16_t>{7, 8, 9, 10, 11, 12}));
  // A failed hour's text, and an hour without its 1-hour field.
  apcp_[8] = std::unexpected(std::string("hour 8 fetch failed: HTTP 404"));
  EXPECT_EQ(failure(P::Qpf6h, 12), "hour 8 fetch failed: HTTP 404");
  // The hour is present but its only field covers 6 hours, which is a different failure from an
  // absent fetch.
  apcp_[8] = WindowFieldList{{WindowField{6, hour_values(0, 8)}}};
  EXPECT_EQ(failure(P::Qpf6h, 12), "APCP F008 missing 1-hour accumulation field");
  apcp_.erase(12);
  EXPECT_EQ(failure(P::Qpf1h, 12), "missing APCP fetch for F012");
  // The run total at hour 1 with its 1-hour field: direct, without a window length.
  p = built(P::QpfTotal, 1);
  EXPECT_EQ(p.description, "direct APCP 1h accumulation");
  EXPECT_EQ(p.window_hours, std::nullopt);
  // Hour 8 is still unusable and hour 12 still erased, but the total at hour 5 reads only hours 1
  // to 5.
  p = built(P::QpfTotal, 5);
  EXPECT_EQ(p.description, "sum of all available hourly APCP increments");
  EXPECT_EQ(p.hours, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
}

TEST_F(WindowedBuilder, MaximaOfUpdraftHelicityAndWind) {
  wind_[7]->fields[0].values.assign(kN, 10.0);
  BuiltWindowedProduct p = built(P::Wind10m1hMax, 7);
  // 10 m/s is about 19.44 kt. The expected value is multiplied in double and narrowed to float
  // once; multiplying in float could differ in the last bit.
  EXPECT_EQ(p.field.values[3], static_cast<float>(10.0 * 1.9438445));
  EXPECT_EQ(p.field.units, "kt");
  EXPECT_EQ(p.description, "direct native 1-hour 10 m wind max");
  EXPECT_EQ(p.window_hours, 1);
  const auto& wind_scale = std::get<render::ColorScale>(p.style);
  EXPECT_EQ(wind_scale.levels.size(), 61u);
  EXPECT_EQ(wind_scale.levels.back(), 70.0);
  EXPECT_EQ(wind_scale.extend, render::Extend::Both);
  p = built(P::Wind10m24to48hMax, 48);
  EXPECT_EQ(p.hours.front(), 25);
  EXPECT_EQ(p.hours.size(), 24u);
  EXPECT_EQ(p.window_hours, 24);
  EXPECT_EQ(p.description, "max of native hourly 10 m wind maxima across F025-F048");
  EXPECT_EQ(built(P::Wind10mRunMax, 4).window_hours, std::nullopt);

  p = built(P::Uh25km3h, 5);
  EXPECT_EQ(p.hours, (std::vector<std::uint16_t>{3, 4, 5}));
  EXPECT_EQ(p.field.units, "m^2/s^2");
  EXPECT_EQ(std::get<render::ScalePreset>(p.style), render::ScalePreset::Uh);
  EXPECT_EQ(p.description, "max of native hourly UH maxima across trailing 3 hours");
  EXPECT_EQ(p.title, "Updraft Helicity: 2-5 km AGL (3 h max)");
  uh_[4] = other_window_only(6);
  // The 3-hour window at hour 5 covers hours 3 to 5, so it meets hour 4; the 1-hour one at hour 4
  // reads just that hour.
  EXPECT_EQ(failure(P::Uh25km3h, 5), "native UH F004 missing 1-hour max field");
  EXPECT_EQ(failure(P::Uh25km1h, 4), "native UH F004 missing 1-hour max field");
  uh_.erase(4);
  EXPECT_EQ(failure(P::Uh25kmRunMax, 5), "missing native UH fetch for F004");
  wind_.erase(2);
  EXPECT_EQ(failure(P::Wind10m0to24hMax, 24), "missing native 10 m wind max fetch for F002");
  wind_[2] = other_window_only(3);
  EXPECT_EQ(failure(P::Wind10m0to24hMax, 24), "native 10 m wind F002 missing 1-hour max field");
}

TEST_F(WindowedBuilder, SurfaceStatisticsAndTheirFailures) {
  // Humidity of 104 % and -3 % enters as 100 and 0.
  for (auto& [h, s] : snapshot_) s->relative_humidity_2m->assign(kN, h % 2 ? 104.0 : -3.0);
  BuiltWindowedProduct p = built(P::Rh2m0to24hRange, 24);
  // Odd hours clamp from 104 to 100 and even ones from -3 to 0, so the range is 100; unclamped it
  // would be 107.
  EXPECT_EQ(p.field.values[0], 100.0f);
  EXPECT_EQ(p.field.units, "%");
  EXPECT_EQ(p.title, "2 m Relative Humidity Range (0-24 h)");
  EXPECT_EQ(p.description, "pointwise max-min range of hourly 2 m relative humidity snapshots across F001-F024");
  p = built(P::Dewpoint2m0to48hRange, 48);
  EXPECT_EQ(p.description, "pointwise max-min range of hourly 2 m dewpoint snapshots across F001-F048");
  EXPECT_EQ(p.window_hours, 48);
  EXPECT_EQ(p.hours.size(), 48u);
  EXPECT_EQ(std::get<render::ColorScale>(p.style), range_color_scale());
  // Every level is start + i * step to three decimals, whatever the step.
  const render::ColorScale temp = std::get<render::ColorScale>(windowed_product_style(P::Temp2m0to24hMax));
  // From -50 to 50.5 in steps of 0.5 makes 201 intervals, thus 202 levels and one colour per
  // interval.
  EXPECT_EQ(temp.levels.size(), 202u);
  EXPECT_EQ(temp.levels.front(), -50.0);
  EXPECT_EQ(temp.levels.back(), 50.5);
  EXPECT_EQ(temp.colors.size(), 201u);
  const render::ColorScale vpd = std::get<render::ColorScale>(windowed_product_style(P::Vpd2m24to48hRange));
  EXPECT_EQ(vpd.levels.size(), 17u);
  EXPECT_EQ(vpd.colors.size(), 15u);
  EXPECT_EQ(std::get<render::ColorScale>(windowed_product_style(P::Vpd2m0to24hMin)).levels.back(), 42.0);
  const render::ColorScale dew = std::get<render::ColorScale>(windowed_product_style(P::Dewpoint2m0to24hMax));
  EXPECT_EQ(dew.levels.size(), 72u);
  EXPECT_EQ(dew.colors.size(), 71u);
  // A max-min range cannot be negative, and its scale is open only at the top; the scale of the
  // maximum is open at both ends.
  EXPECT_EQ(std::get<render::ColorScale>(windowed_product_style(P::Rh2m0to24hRange)).extend, render::Extend::Max);
  EXPECT_EQ(std::get<render::ColorScale>(windowed_product_style(P::Rh2m0to24hMax)).extend, render::Extend::Both);

  // One hour short of a variable fails the whole product.
  snapshot_[17]->dewpoint_2m.reset();
  EXPECT_EQ(failure(P::Dewpoint2m0to24hMax, 24), "native F017 missing 2 m dewpoint field");
  snapshot_[17]->relative_humidity_2m.reset();
  EXPECT_EQ(failure(P::Rh2m0to48hMin, 48), "native F017 missing 2 m relative humidity field");
  // Either humidity or dewpoint will do for VPD, and hour 17 now has neither.
  EXPECT_EQ(failure(P::Vpd2m0to24hMax, 24), "native F017 missing 2 m RH/dewpoint field for VPD");
  snapshot_[17]->temperature_2m.reset();
  EXPECT_EQ(failure(P::Temp2m0to24hMin, 24), "native F017 missing 2 m temperature field");
  // Temperature is checked before humidity: hour 17 lacks all three fields, and the text names
  // temperature.
  EXPECT_EQ(failure(P::Vpd2m0to24hMax, 24), "native F017 missing 2 m temperature field for VPD");
  // The 24-48 h window starts at hour 25, so the emptied hour 17 does not affect it.
  EXPECT_EQ(built(P::Temp2m24to48hMax, 48).hours.front(), 25);
  snapshot_.erase(30);
  EXPECT_EQ(failure(P::Temp2m24to48hMax, 48), "missing native surface snapshot fetch for F030");
  snapshot_[30] = std::unexpected(std::string("no native 2 m temperature/RH/dewpoint fields were found in subset"));
  EXPECT_EQ(failure(P::Temp2m24to48hMax, 48), "no native 2 m temperature/RH/dewpoint fields were found in subset");
  // The temperature has the full 40 points, so the mismatch is found between the two VPD inputs,
  // not against the grid.
  snapshot_[30] = HrrrSurfaceSnapshotDecode{hour_values(3, 30), std::vector<double>(3, 50.0), std::nullopt};
  EXPECT_EQ(failure(P::Vpd2m24to48hMax, 48), "native F030 VPD length mismatch: temperature has 40, RH has 3");
  snapshot_[30]->relative_humidity_2m.reset();
  snapshot_[30]->dewpoint_2m = std::vector<double>(2, 280.0);
  EXPECT_EQ(failure(P::Vpd2m24to48hMax, 48), "native F030 VPD length mismatch: temperature has 40, dewpoint has 2");
  // A field of another length fails the reduction with its text.
  snapshot_[30] = HrrrSurfaceSnapshotDecode{std::vector<double>(39, 280.0), std::nullopt, std::nullopt};
  // The same 39-point field gives two wordings, one from the maximum and one from the minimum;
  // both are pinned.
  EXPECT_EQ(failure(P::Temp2m24to48hMax, 48), "length mismatch for window_field: expected 40, got 39");
  EXPECT_EQ(failure(P::Temp2m24to48hMin, 48), "window_field length mismatch: expected 40, got 39");
}

TEST_F(WindowedBuilder, GridShapeAndCollectors) {
  // A grid whose size differs from the fields: the shape error.
  grid_ = *core::new_lat_lon_grid(2, 2, std::vector<float>(4, 1.0f), std::vector<float>(4, 1.0f));
  // The grid has 4 points and the fields 40; the error reports the grid's shape, not the field's
  // length.
  EXPECT_EQ(failure(P::Qpf1h, 5), "invalid grid shape: nx=2, ny=2");
  // Collectors: the first failing hour in request order, and nothing for no hours.
  uh_[8] = other_window_only(6);
  const std::vector<std::uint16_t> hours = {7, 8};
  // Hour 7 is good, so the collector gets past it and returns the error of hour 8 with no partial
  // list.
  EXPECT_EQ(collect_uh_hour_maxima(uh_, hours).error(), "native UH F008 missing 1-hour max field");
  EXPECT_TRUE(collect_wind_hour_maxima(wind_, {})->empty());
  EXPECT_EQ(window_min_error_text(calc::CalcError::empty_window_inputs("min")),
            "min window requires at least one input field");
  const render::ColorScale range = range_color_scale();
  EXPECT_EQ(range.levels.size(), 82u);
  EXPECT_EQ(range.colors.size(), 81u);
  EXPECT_EQ(range.levels.back(), 40.5);
  EXPECT_EQ(range.extend, render::Extend::Max);
  EXPECT_EQ(range.mask_below, std::nullopt);
}

}  // namespace
}  // namespace velmor::products
