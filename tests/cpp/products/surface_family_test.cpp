// The surface family against GRIB2 files that ecCodes writes at test time
// (tests/fixtures/products/gen_family_fixtures.py, decoded values compared with ecCodes' own),
// and against the model-file world through the real fetch: candidates and their retries, the
// moisture chain, crops, the requested hour of a file of several, one grid per family, and the
// decoded-payload cache in front.
#include "velmor/products/gridded/surface_family.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "../../support/model_world.hpp"
#include "family_files.hpp"
#include "velmor/core/grid_winds.hpp"
#include "velmor/io/loader.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/gridded/decode.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Doubles = std::vector<double>;
using Bytes = std::vector<std::uint8_t>;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

class SurfaceFamily : public FamilyFiles {
 protected:
  static PayloadEntry entry(std::uint16_t hour = 0) { return FamilyFiles::entry(hour, "surface"); }
};

void expect_values(const Doubles& got, const Doubles& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << k;
}

Doubles crop(const Doubles& v, std::size_t nx, const CropWindow& w) { return *crop_field_2d(v, nx, w); }

TEST_F(SurfaceFamily, EveryElementComesFromItsCandidate) {
  auto decoded = load_surface_family(entry(), bytes("surface"), false);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_FALSE(decoded->from_payload_cache);
  EXPECT_EQ(decoded->payload_path, entry().path);
  EXPECT_FALSE(fs::exists(entry().path));  // the cache was off
  const SurfaceFields& f = decoded->fields;
  EXPECT_EQ(f.nx, 6u);
  EXPECT_EQ(f.ny, 4u);
  EXPECT_EQ(f.projection, core::GridProjection(core::LatitudeLongitudeProjection{}));
  const io::Peer grid = peer("surface", 0);
  expect_values(f.lat, grid.lat);
  Doubles lon = grid.lon;
  for (double& v : lon) v -= 360;
  expect_values(f.lon, lon);

  // The pressure at value 0 comes later in the file and still wins over the one at value 5.
  expect_values(f.psfc_pa, peer("surface", 6).values);
  // Geopotential only: divided by g.
  Doubles orog = peer("surface", 7).values;
  for (double& v : orog) v *= 0.10197162129779283;
  expect_values(f.orog_m, orog);
  EXPECT_FALSE(f.orog_missing);
  expect_values(f.t2_k, peer("surface", 1).values);
  // Dew point before relative humidity: Bolton's vapour pressure, w = 0.622 e / (p − e).
  const Doubles td = peer("surface", 2).values;
  Doubles q(td.size());
  for (std::size_t k = 0; k < td.size(); ++k) {
    const double e = 6.112 * std::exp(17.67 * (td[k] - 273.15) / (td[k] - 273.15 + 243.5));
    const double p = f.psfc_pa[k] / 100;
    q[k] = 0.622 * e / (p - e);
  }
  expect_values(f.q2_kgkg, q);
  expect_values(f.u10_ms, peer("surface", 4).values);
  expect_values(f.v10_ms, peer("surface", 5).values);
  ASSERT_TRUE(f.sbcape_jkg && f.mlcape_jkg && f.pblh_m);
  expect_values(*f.sbcape_jkg, peer("surface", 8).values);
  expect_values(*f.mlcape_jkg, peer("surface", 9).values);
  EXPECT_FALSE(f.mucape_jkg);
  expect_values(*f.pblh_m, peer("surface", 10).values);  // under 0/3/196
}

TEST_F(SurfaceFamily, ACropIsTheWholeFamilyCutToTheWindow) {
  const CropWindow window{1, 4, 1, 3};
  auto whole = load_surface_family(entry(), bytes("surface"), false);
  auto cut = load_cropped_surface_family(entry(), bytes("surface"), false, window);
  ASSERT_TRUE(whole && cut) << (cut ? whole.error() : cut.error()).message();
  const SurfaceFields& w = whole->fields;
  const SurfaceFields& c = cut->fields;
  EXPECT_EQ(c.nx, 3u);
  EXPECT_EQ(c.ny, 2u);
  EXPECT_EQ(c.projection, w.projection);
  for (auto member : {&SurfaceFields::lat, &SurfaceFields::lon, &SurfaceFields::psfc_pa, &SurfaceFields::orog_m,
                      &SurfaceFields::t2_k, &SurfaceFields::q2_kgkg, &SurfaceFields::u10_ms, &SurfaceFields::v10_ms}) {
    expect_values(c.*member, crop(w.*member, 6, window));
  }
  expect_values(*c.sbcape_jkg, crop(*w.sbcape_jkg, 6, window));
  // A window past the grid is the crop's error.
  auto past = load_cropped_surface_family(entry(), bytes("surface"), false, CropWindow{0, 7, 0, 1});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), BundleError::Kind::CropWindow);
}

TEST_F(SurfaceFamily, AFileOfSeveralHoursYieldsTheRequestedHour) {
  // Messages 0-15 are hour 3, 16-31 hour 6; within each hour the surface fields come first.
  for (const auto& [hour, first] : {std::pair{3, 0}, std::pair{6, 16}}) {
    SCOPED_TRACE(hour);
    auto decoded = load_surface_family(entry(hour), bytes("hours"), false);
    ASSERT_TRUE(decoded) << decoded.error().message();
    expect_values(decoded->fields.psfc_pa, peer("hours", first).values);
    expect_values(decoded->fields.t2_k, peer("hours", first + 1).values);
    expect_values(decoded->fields.u10_ms, peer("hours", first + 3).values);
    // No orography in this file: zeros on every point; moisture from specific humidity.
    EXPECT_TRUE(decoded->fields.orog_missing);
    EXPECT_EQ(decoded->fields.orog_m, Doubles(24, 0.0));
    expect_values(decoded->fields.q2_kgkg, mixing_ratio_from_specific_humidity(peer("hours", first + 2).values));
  }
  auto absent = load_surface_family(entry(9), bytes("hours"), false);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "surface family GRIB had no messages for forecast hour 9");

  // An accumulation answers the hour its interval ends at.
  auto messages = *grib::parse_grib2_messages(bytes("hours"));
  keep_messages_of_hour(messages, 6);
  ASSERT_EQ(messages.size(), 16u);
  const auto apcp = std::find_if(messages.begin(), messages.end(),
                                 [](const grib::Grib2Message& m) { return m.product.parameter_number == 8; });
  ASSERT_NE(apcp, messages.end());
  EXPECT_EQ(apcp->product.forecast_time, 3u);
  // A file of one hour is taken whole, whatever its messages' times.
  auto one = *grib::parse_grib2_messages(bytes("surface"));
  keep_messages_of_hour(one, 12);
  EXPECT_EQ(one.size(), 11u);
}

TEST_F(SurfaceFamily, FailuresEndTheLoad) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  Bytes garbage = bytes("surface");
  garbage.resize(100);
  const std::vector<Case> cases = {
      {"no messages", {}, "surface family GRIB had no messages"},
      {"no surface pressure", bytes("pressure"), "missing GRIB message for requested candidates"},
      {"a wind on another grid", bytes("surface_mixed_grids"), "surface family contained inconsistent grids"},
      {"rows that are not nx points", bytes("reduced"), "decoded surface field had unexpected grid size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = load_surface_family(entry(), c.bytes, true);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.message);
    EXPECT_FALSE(fs::exists(entry().path));  // nothing stored
  }
  auto broken = load_surface_family(entry(), garbage, false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), BundleError::Kind::Grib);
}

TEST_F(SurfaceFamily, TheDecodedPayloadIsStoredAndAnswersTheNextLoad) {
  const PayloadEntry e = entry();
  auto first = load_surface_family(e, bytes("surface"), true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->from_payload_cache);
  ASSERT_TRUE(fs::exists(e.path));
  // The stored record answers even for bytes that hold nothing.
  auto second = load_surface_family(e, std::span<const std::uint8_t>(), true);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->from_payload_cache);
  EXPECT_EQ(second->fields, first->fields);
  // A crop is its own entry.
  const PayloadEntry c = cropped_payload_entry(e, {0, 2, 0, 2});
  auto cut = load_cropped_surface_family(c, bytes("surface"), true, {0, 2, 0, 2});
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->from_payload_cache);
  EXPECT_EQ(cut->fields.lat.size(), 4u);
  EXPECT_TRUE(fs::exists(c.path));
}

// The grid-relative flag closes the payload. One written before it was kept ends without it:
// east/north winds on a latitude/longitude grid, but on a grid whose axes turn the components
// could lie either way, so it is no record (decoded afresh).
TEST(SurfacePayload, TheGridRelativeFlagAndPayloadsWrittenWithoutIt) {
  SurfaceFields f;
  f.lat = f.lon = f.psfc_pa = f.orog_m = f.t2_k = f.q2_kgkg = f.u10_ms = f.v10_ms = Doubles(4, 1.0);
  f.nx = f.ny = 2;
  const auto encoded = [](const SurfaceFields& r) {
    io::PayloadWriter w;
    PayloadRecordCodec<SurfaceFields>::encode(r, w);
    std::vector<std::uint8_t> bytes = w.take();
    EXPECT_EQ(bytes.size(), PayloadRecordCodec<SurfaceFields>::size(r));
    return bytes;
  };
  for (const std::optional<core::GridProjection>& projection :
       {std::optional<core::GridProjection>(core::LatitudeLongitudeProjection{}),
        std::optional<core::GridProjection>(core::LambertConformalProjection{38.5, 38.5, -97.5}),
        std::optional<core::GridProjection>()}) {
    SCOPED_TRACE(projection ? projection->index() : 99);
    for (bool grid_relative : {false, true}) {
      f.projection = projection;
      f.grid_relative_winds = grid_relative;
      EXPECT_EQ(visit_surface_fields(encoded(f)), f);
    }
    std::vector<std::uint8_t> old = encoded(f);
    old.pop_back();
    const auto read = visit_surface_fields(old);
    const bool turns = projection && core::grid_axes_turn(*projection);
    ASSERT_EQ(read.has_value(), !turns);
    if (read) {
      EXPECT_FALSE(read->grid_relative_winds);
    }
    old.push_back(2);  // not a boolean
    EXPECT_FALSE(visit_surface_fields(old).has_value());
  }
}

TEST(SurfaceMoisture, ConversionsFollowTheirFormulasAndFloors) {
  // Specific humidity: q / (1 − q), unbounded above.
  const Doubles w = mixing_ratio_from_specific_humidity(Doubles{0.01, 1.0, kNan, -1.0});
  EXPECT_NEAR(w[0], 0.01 / 0.99, 1e-15);
  EXPECT_DOUBLE_EQ(w[1], 1e12);
  EXPECT_EQ(w[2], 1e-10);
  EXPECT_EQ(w[3], 1e-10);
  // Dew point at 0.5 hPa: no vapour pressure below p − 1 hPa is left, the floor.
  const Doubles td = mixing_ratio_from_dew_point(Doubles{280, 280, kNan, 280}, Doubles{50, 100000, 100000, kNan});
  EXPECT_EQ(td[0], 1e-10);
  const double e = 6.112 * std::exp(17.67 * 6.85 / (6.85 + 243.5));
  EXPECT_NEAR(td[1], 0.622 * e / (1000 - e), 1e-12);
  EXPECT_EQ(td[2], 1e-10);
  EXPECT_EQ(td[3], 1e-10);
  // Relative humidity above 150 % counts as 150 %; negative as 0.
  const Doubles rh =
      mixing_ratio_from_relative_humidity(Doubles{200, 150, -5, 50}, Doubles(4, 300), Doubles(4, 100000));
  EXPECT_EQ(rh[0], rh[1]);
  EXPECT_EQ(rh[2], 1e-10);
  EXPECT_LT(rh[3], rh[1]);
  // The shorter input decides the length.
  EXPECT_EQ(mixing_ratio_from_dew_point(Doubles(100, 280), Doubles(90, 100000)).size(), 90u);
}

// The world's GFS files carry both families; they are fetched as the runtime fetches them.
struct FamilyWorld {
  static constexpr const char* name = "families";
  static std::vector<std::string> runs() { return {"gfs:20240301:00:6:aws"}; }
};
using WorldFamilies = velmor::testing::ModelWorldSuite<FamilyWorld>;

TEST_F(WorldFamilies, BothFamiliesOfAFetchedHourDecodeOntoOneGridAndAreCached) {
  const fs::path cache = world_->root() / "cache";
  const auto fetch = [&](BundleKind kind) {
    return io::FetchRequest{{core::ModelId::Gfs, {"20240301", 0}, 6, "pgrb2.0p25"},
                            grib_selector_candidates(core::ModelId::Gfs, kind, "pgrb2.0p25"),
                            std::nullopt,
                            std::nullopt};
  };
  const io::FetchRequest surface_request = fetch(BundleKind::SurfaceAnalysis);
  const io::FetchRequest pressure_request = fetch(BundleKind::PressureAnalysis);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto surface_bytes = io::load_request_bytes(cache, surface_request, true);
    auto pressure_bytes = io::load_request_bytes(cache, pressure_request, true);
    ASSERT_TRUE(surface_bytes && pressure_bytes);
    const PayloadEntry s = *decoded_cache_path(cache, surface_request, "surface");
    const PayloadEntry p = *decoded_cache_path(cache, pressure_request, "pressure");
    auto surface = load_surface_family(s, surface_bytes->bytes, true);
    ASSERT_TRUE(surface) << surface.error().message();
    auto pressure = load_pressure_family(p, pressure_bytes->bytes, true);
    ASSERT_TRUE(pressure) << pressure.error().message();
    EXPECT_EQ(surface->from_payload_cache, run == 1);
    EXPECT_EQ(pressure->from_payload_cache, run == 1);
    const SurfaceFields& f = surface->fields;
    EXPECT_EQ(f.nx, 41u);
    EXPECT_EQ(f.ny, 41u);
    EXPECT_FALSE(f.orog_missing);
    EXPECT_EQ(f.q2_kgkg.size(), 41u * 41u);  // from dew point: the world has no 2 m SPFH
    EXPECT_DOUBLE_EQ(f.lat.front(), 40.0);
    EXPECT_DOUBLE_EQ(f.lon.front(), -100.0);
    EXPECT_EQ(pressure->fields.pressure_levels_hpa, (Doubles{1000, 925, 850, 700, 500, 300, 250}));
    EXPECT_TRUE(check_pressure_decode_shape(pressure->fields, pressure->decode_shape, f.nx, f.ny));
  }
}

// HRRR's own files resolve u and v along the grid's axes. The world's 10 m winds are a uniform
// 10 m/s along the grid's x axis: marked so on 1 March, marked east/north on 2 March, and on
// 3 March marked so on the wind messages alone (the family is still one grid).
struct GridWindWorld {
  static constexpr const char* name = "grid_winds";
  static std::vector<std::string> runs() {
    return {"hrrr:20240301:23:1:aws:uv=grid:westerly:full:sfconly", "hrrr:20240302:23:1:aws:westerly:full:sfconly",
            "hrrr:20240303:23:1:aws:uv=winds:westerly:full:sfconly"};
  }
};
using WorldGridWinds = velmor::testing::ModelWorldSuite<GridWindWorld>;

TEST_F(WorldGridWinds, TheFlagOutlivesThePayloadCacheAndDerivedWindsAreEastAndNorth) {
  const fs::path cache = world_->root() / "cache";
  // Where the wind blows from at the grid's first point (21.138 N, 122.72 W): 270 turned by
  // pyproj's meridian convergence of the HRRR cone there, when the components are grid-relative.
  const std::pair<const char*, double> days[] = {{"20240301", 254.3005}, {"20240302", 270.0}, {"20240303", 254.3005}};
  for (const auto& [day, direction] : days) {
    const io::FetchRequest request{{core::ModelId::Hrrr, {day, 23}, 1, "sfc"},
                                   grib_selector_candidates(core::ModelId::Hrrr, BundleKind::SurfaceAnalysis, "sfc"),
                                   std::nullopt,
                                   std::nullopt};
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(::testing::Message() << day << " run " << run);
      auto bytes = io::load_request_bytes(cache, request, true);
      ASSERT_TRUE(bytes) << bytes.error().message();
      auto surface = load_surface_family(*decoded_cache_path(cache, request, "surface"), bytes->bytes, true);
      ASSERT_TRUE(surface) << surface.error().message();
      EXPECT_EQ(surface->from_payload_cache, run == 1);
      EXPECT_EQ(surface->fields.grid_relative_winds, direction != 270.0);
      const DerivedRecipe recipes[] = {DerivedRecipe::ThetaE2m10mWinds};
      auto derived = compute_surface_derived_fields(surface->fields, recipes);
      ASSERT_TRUE(derived) << derived.error().message();
      // The file's first point, south-west: the last row's first once the rows run north first.
      const SurfaceFields& f = surface->fields;
      const std::size_t k = (f.ny - 1) * f.nx;
      EXPECT_NEAR(f.lat[k], 21.138123, 1e-6);
      const double u = (*(*derived)[DerivedOutput::SurfaceU10Ms])[k], v = (*(*derived)[DerivedOutput::SurfaceV10Ms])[k];
      EXPECT_NEAR(std::fmod(std::atan2(-u, -v) * 180 / M_PI + 360, 360), direction, 0.1);
      EXPECT_NEAR(std::hypot(u, v), 10, 1e-9);
      // The decoded components themselves stay as the file resolves them.
      EXPECT_EQ(f.u10_ms[k], 10.0);
    }
  }
}

}  // namespace
}  // namespace velmor::products
