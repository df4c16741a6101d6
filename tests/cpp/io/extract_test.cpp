// Field extraction: multi-message GRIB2 files written by ecCodes (generated into a temporary
// folder by tests/fixtures/io/gen_field_fixtures.py) decoded by us and compared, point by
// point, with ecCodes' values and coordinates; the matching rules on messages built in place.
#include "velmor/io/extract.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "field_peer.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/grid_order.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::CanonicalField;
using core::FieldSelector;
using core::StatisticalProduct;
using core::StatisticalProductKind;
using core::VerticalLevel;

using Bytes = std::vector<std::uint8_t>;

// Leaving out the third argument asks for the default product. A bare StatisticalProductKind such
// as EnsembleMean is accepted too, through its conversion to StatisticalProduct.
FieldSelector sel(CanonicalField f, VerticalLevel v, StatisticalProduct p = {}) { return {f, v, p}; }

const FieldSelector kT2m = sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2));
const FieldSelector kRh2m = sel(CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2));
const FieldSelector kU10 = sel(CanonicalField::UWind, VerticalLevel::height_above_ground(10));
const FieldSelector kV10 = sel(CanonicalField::VWind, VerticalLevel::height_above_ground(10));
const FieldSelector kWspd10 = sel(CanonicalField::WindSpeed, VerticalLevel::height_above_ground(10));
const FieldSelector kMslp = sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level());
const FieldSelector kHgt500 = sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500));
const FieldSelector kRefc = sel(CanonicalField::CompositeReflectivity, VerticalLevel::entire_atmosphere());
const FieldSelector kSbt = sel(CanonicalField::SimulatedInfraredBrightnessTemperature, VerticalLevel::nominal_top());

// The fixture files are generated once for the whole suite and then only read, so the tests may
// run in any order. For each name there is one GRIB2 file and one peer file per message, which
// holds the reference to compare with.
class EccodesFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which matters because the teardown deletes the whole folder.
    dir_ = fs::temp_directory_path() / fmt::format("velmor_io_fields_{}", ::getpid());
    fs::create_directories(dir_);
    // The single quotes keep a path with spaces together as one argument of the shell command.
    const std::string command =
        fmt::format("python3 '{}/tests/fixtures/io/gen_field_fixtures.py' '{}'", VELMOR_SOURCE_DIR, dir_.string());
    // Zero means that the script ran and succeeded. The command is printed on failure so that it
    // can be repeated by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static Bytes file(const std::string& name) { return read_file_bytes(dir_ / (name + ".grib2")); }

  // Messages are counted from 0 in file order, not in the order of the selectors a test asks for.
  static Peer peer(const std::string& name, int message) {
    return read_peer(dir_ / fmt::format("{}.{}.f64", name, message));
  }

  // For calls that must succeed. A failed call is reported here and gives an empty result, so the
  // caller then stops at its own check of the field count instead of reading an error as a value.
  // Tests of failures call decode_selected_fields directly.
  static SelectedFieldsResult decode(const std::string& name, std::vector<FieldSelector> selectors,
                                     core::ModelId model = core::ModelId::Hrrr) {
    const Bytes bytes = file(name);
    auto result = decode_selected_fields(model, bytes, name + ".grib2", selectors, std::nullopt, std::nullopt);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result ? std::move(*result) : SelectedFieldsResult{};
  }

  // Static because the suite's setup and teardown are static and run without a fixture object.
  static fs::path dir_;
};
fs::path EccodesFields::dir_;

// Unpacks a field into the spans that the overload from field_peer.hpp takes. The offset is 1e6
// times the message number in the tests below, so message 2 is compared with an offset of
// 2,000,000.
void expect_points_of_peer(const core::SelectedField2D& f, const Peer& peer, double offset) {
  expect_points_of_peer(std::span(f.values), std::span(f.grid.lat()), std::span(f.grid.lon()), peer, offset);
}

// Rows are parallels: one latitude per row, decreasing from the first row; longitudes increase
// along every row.
void expect_parallel_rows(const core::SelectedField2D& f) {
  const std::size_t nx = f.grid.nx(), ny = f.grid.ny();
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t k = j * nx + i;
      // Exact equality on purpose: the points of a row must hold the same float, not merely close
      // ones.
      EXPECT_EQ(f.grid.lat()[k], f.grid.lat()[j * nx]) << k;
      // The first column has no left neighbour, and k - 1 would point into the row before, or wrap
      // around at k = 0.
      if (i > 0) {
        // Strict growth also rules out a jump at 180° inside a row, such as 179 followed by -179.
        EXPECT_GT(f.grid.lon()[k], f.grid.lon()[k - 1]) << k;
      }
    }
    if (j > 0) {
      // Comparing first columns is enough, because the loop above has tied each point of a row to
      // its first one.
      EXPECT_LT(f.grid.lat()[j * nx], f.grid.lat()[(j - 1) * nx]) << j;
    }
  }
}

// A projected grid in file order: neighbours in a row lie `spacing` apart, so do neighbours in
// a column, the first row lies north of the last and rows run eastward.
void expect_adjacent_cells(const core::SelectedField2D& f, double spacing) {
  const std::size_t nx = f.grid.nx(), ny = f.grid.ny();
  const auto& lat = f.grid.lat();
  const auto& lon = f.grid.lon();
  // Both loops stop once five cells have failed, so a grid that is wrong throughout does not print
  // a line for each of its points.
  std::size_t bad = 0;
  for (std::size_t j = 0; j < ny && bad < 5; ++j) {
    for (std::size_t i = 0; i < nx && bad < 5; ++i) {
      const std::size_t k = j * nx + i;
      if (i > 0) {
        const double d = distance_m(lat[k - 1], lon[k - 1], lat[k], lon[k]);
        // Up to 20 percent off is accepted, because a projection's scale varies over the map: for
        // a spacing of 50000 m, distances from 40000 to 60000 m pass. The comma operator counts
        // the failure and then reports it.
        if (std::abs(d / spacing - 1) > 0.2) ++bad, ADD_FAILURE() << fmt::format("row {} col {}: {} m", j, i, d);
      }
      if (j > 0) {
        // k - nx is the same column one row earlier, hence the guard on j.
        const double d = distance_m(lat[k - nx], lon[k - nx], lat[k], lon[k]);
        if (std::abs(d / spacing - 1) > 0.2) ++bad, ADD_FAILURE() << fmt::format("col {} row {}: {} m", i, j, d);
      }
    }
  }
  // North first is judged on the middle column, first row against last. Rows of a projected grid
  // are not parallels, so comparing whole rows by latitude would not work here.
  EXPECT_GT(lat[nx / 2], lat[(ny - 1) * nx + nx / 2]);
  // Direction is judged at the centre of the grid, and through lon_diff: on a grid that crosses
  // 180°, a plain subtraction of neighbours can give the wrong sign.
  const std::size_t mid = (ny / 2) * nx + nx / 2;
  EXPECT_GT(lon_diff(lon[mid + 1], lon[mid]), 0);
}

TEST_F(EccodesFields, LatLonGridsInEveryScanningModeComeOutNorthFirstFromTheWest) {
  // Listed in the order of the messages in the file, so index m below names the field, the
  // selector and the peer file at once.
  const std::vector<FieldSelector> selectors = {kT2m, kU10, kV10, kMslp, kHgt500, kRh2m};
  const SelectedFieldsResult r = decode("latlon", selectors);
  ASSERT_EQ(r.fields.size(), selectors.size());
  EXPECT_TRUE(r.missing.empty());
  for (std::size_t m = 0; m < selectors.size(); ++m) {
    SCOPED_TRACE(m);
    const core::SelectedField2D& f = r.fields[m];
    EXPECT_EQ(f.selector, selectors[m]);
    EXPECT_EQ(f.units, core::field_selector_units(selectors[m]));
    // Fatal when absent, because the next line dereferences the projection.
    ASSERT_TRUE(f.projection.has_value());
    EXPECT_TRUE(std::holds_alternative<core::LatitudeLongitudeProjection>(*f.projection));
    expect_points_of_peer(f, peer("latlon", int(m)), 1e6 * double(m));
    expect_parallel_rows(f);
  }
  // The global grids start at their westernmost point; the one crossing 0° keeps its order.
  EXPECT_EQ(r.fields[0].grid.lon().front(), -178.0f);
  // From -178 in equal steps, column 179 reaches 180 when the step is 2°: -178 + 179 × 2 = 180.
  // The point has to read 180 and not -180, or the row would fall at its end.
  EXPECT_EQ(r.fields[0].grid.lon()[179], 180.0f);
  EXPECT_EQ(r.fields[0].grid.lat().front(), 90.0f);
  EXPECT_EQ(r.fields[1].grid.lon().front(), -10.0f);
  // The first row is the northernmost one even when it lies south of the equator: from -5 the
  // latitudes decrease further.
  EXPECT_EQ(r.fields[1].grid.lat().front(), -5.0f);
  EXPECT_LT(r.fields[5].grid.lon().front(), -177.0f);
}

// The fields of one grid share its points, and every field is turned as its own grid wants,
// whatever the message decoded before it.
TEST_F(EccodesFields, FieldsOfOneGridShareItsPoints) {
  // Asked for in the reverse of file order. Fields come back in the order of the request, so
  // position and message number differ here.
  const SelectedFieldsResult r = decode("latlon_shared", {kU10, kV10, kT2m});
  ASSERT_EQ(r.fields.size(), 3u);
  for (int m : {0, 1, 2}) {
    SCOPED_TRACE(m);
    // Maps the message number to the position in the request: message 0 is the temperature at
    // index 2, message 1 the V wind at index 1, message 2 the U wind at index 0.
    const core::SelectedField2D& f = r.fields[m == 0 ? 2 : m == 1 ? 1 : 0];
    expect_points_of_peer(f, peer("latlon_shared", m), 1e6 * m);
    expect_parallel_rows(f);
  }
  EXPECT_EQ(r.fields[2].grid.lon().front(), -178.0f);
  // Equal addresses show that messages 0 and 2 use the same storage and not two equal copies.
  // Message 1 stands between them with points of its own, so sharing must outlast a change of
  // grid.
  EXPECT_EQ(r.fields[0].grid.lat().data(), r.fields[2].grid.lat().data());
  EXPECT_EQ(r.fields[0].grid.lon().data(), r.fields[2].grid.lon().data());
  EXPECT_NE(r.fields[1].grid.lat().data(), r.fields[2].grid.lat().data());
  // One message alone decodes to the same field.
  const SelectedFieldsResult alone = decode("latlon_shared", {kU10});
  ASSERT_EQ(alone.fields.size(), 1u);
  // Decoding message 2 without the others must change nothing. If the turn of the rows were
  // remembered from an earlier message, or skipped because the points were already there, the
  // values would differ here.
  EXPECT_EQ(alone.fields[0].values, r.fields[0].values);
  EXPECT_EQ(alone.fields[0].grid, r.fields[0].grid);
}

TEST_F(EccodesFields, LambertFieldsKeepTheirCellsAndProjection) {
  const SelectedFieldsResult r = decode("lambert", {kRefc, kT2m});
  ASSERT_EQ(r.fields.size(), 2u);
  for (int m : {0, 1}) {
    // The request names reflectivity first while the file has the temperature first, so message 0
    // is field 1.
    const core::SelectedField2D& f = r.fields[m == 0 ? 1 : 0];
    expect_points_of_peer(f, peer("lambert", m), 1e6 * m);
    expect_adjacent_cells(f, 50000.0);
    EXPECT_EQ(f.grid.nx(), 60u);
    EXPECT_EQ(f.grid.ny(), 40u);
    ASSERT_TRUE(f.projection.has_value());
    // The members are the two standard latitudes, equal here, and the central meridian, given as
    // -97.5 and not as 262.5.
    EXPECT_EQ(*f.projection, core::GridProjection(core::LambertConformalProjection{38.5, 38.5, -97.5}));
  }
}

// A field comes out as the grid's points and the message's values laid out by the rule
// (orient_decoded_grid) and narrowed, bit for bit, whichever way the scanning mode stores them:
// the common modes are laid out as the rows are read, the others after decoding.
TEST_F(EccodesFields, EveryScanningModeIsTheOrientedGridBitForBit) {
  // Covers a projected grid and several lat/lon grids, since the rule for laying out points
  // depends on the grid as well as on the scanning mode.
  for (const std::string name : {"lambert", "latlon"}) {
    const Bytes bytes = file(name);
    auto messages = grib::parse_grib2_messages(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(messages.has_value());
    // Taken by value, so that the mode can be changed below without touching the parsed messages.
    for (grib::Grib2Message m : *messages) {
      // The mode is a set of flags: 128 runs rows westward, 64 stores the southern row first, 32
      // stores columns instead of rows, and 16 reverses every other row. So 192 is 128 + 64, 80 is
      // 64 + 16 and 96 is 64 + 32.
      for (const std::uint8_t mode : {0, 64, 128, 192, 16, 80, 32, 96}) {
        SCOPED_TRACE(fmt::format("{} message {}, scanning mode {}", name, m.product.parameter_number, int(mode)));
        // Has to come before the coordinates are computed and the field is decoded, so that both
        // sides see the same mode. The packed values stay as they are and are merely read in
        // another order.
        m.grid.scanning_mode = mode;
        grib::GridCoordinates c = grib::grid_coordinates(m.grid);
        auto values = grib::unpack_message_values(m);
        ASSERT_TRUE(values.has_value());
        // Turns the two coordinate lists and the values together and in place. From here on they
        // are the expected result, still in double precision.
        orient_decoded_grid(m.grid, c.latitudes, c.longitudes, *values);
        // The selector and the units are labels here: this call decodes the message it is given
        // without checking that it holds a temperature, so one pair serves for all messages.
        auto f = decode_grib_field(m, kT2m, "K");
        ASSERT_TRUE(f.has_value()) << f.error().message();
        // Comparing bits lets a NaN equal the same NaN, which == never does, and tells -0 from 0.
        // The lengths are checked first because the loop indexes both lists.
        const auto same = [](const std::vector<float>& got, const std::vector<double>& want) {
          if (got.size() != want.size()) return false;
          for (std::size_t k = 0; k < got.size(); ++k) {
            // The expected double is narrowed to float before its bits are taken, the same single
            // rounding that the decoded field went through.
            if (std::bit_cast<std::uint32_t>(got[k]) != std::bit_cast<std::uint32_t>(static_cast<float>(want[k])))
              return false;
          }
          return true;
        };
        EXPECT_TRUE(same(f->grid.lat(), c.latitudes));
        EXPECT_TRUE(same(f->grid.lon(), c.longitudes));
        EXPECT_TRUE(same(f->values, *values));
      }
    }
  }
}

TEST_F(EccodesFields, PolarStereographicGridCrossing180StaysInFileOrder) {
  const SelectedFieldsResult r = decode("polar_alaska", {kT2m, kWspd10});
  ASSERT_EQ(r.fields.size(), 2u);
  for (int m : {0, 1}) {
    const core::SelectedField2D& f = r.fields[m];
    expect_points_of_peer(f, peer("polar_alaska", m), 1e6 * m);
    // The nominal spacing is in metres, and the 20 percent allowance takes up the change of scale
    // across this grid. Distances are measured on the ground, so the jump in longitude at 180°
    // does not disturb them.
    expect_adjacent_cells(f, 59531.2);
    ASSERT_TRUE(f.projection.has_value());
    // The members are the latitude of true scale, the meridian the grid is aligned with, and
    // whether the projection is centred on the south pole.
    EXPECT_EQ(*f.projection, core::GridProjection(core::PolarStereographicProjection{60.0, -135.0, false}));
  }
  // Most rows cross 180°, each at its own column: the longitudes jump there, and nothing was
  // turned to hide it.
  const core::SelectedField2D& f = r.fields[0];
  std::size_t crossing_rows = 0;
  std::vector<std::size_t> columns;
  for (std::size_t j = 0; j < f.grid.ny(); ++j) {
    for (std::size_t i = 1; i < f.grid.nx(); ++i) {
      // Neighbours are a fraction of a turn apart, so a difference above 180 can only come from
      // the wrap: 179.8 next to -179.8 differs by 359.6.
      if (std::abs(f.grid.lon()[j * f.grid.nx() + i] - f.grid.lon()[j * f.grid.nx() + i - 1]) > 180) {
        ++crossing_rows;
        columns.push_back(i);
        // Leaves the row at its first jump, so each row is counted once and gives at most one
        // column.
        break;
      }
    }
  }
  EXPECT_GT(crossing_rows, f.grid.ny() / 2);
  std::sort(columns.begin(), columns.end());
  // std::unique finds repeats only side by side, hence the sort. Getting the end back means that
  // no two rows jump at the same column, so no single turn of all rows could remove the jump.
  EXPECT_EQ(std::unique(columns.begin(), columns.end()), columns.end());
}

TEST_F(EccodesFields, SpaceViewPointsOffTheDiscHaveNoCoordinates) {
  const SelectedFieldsResult r = decode("space_view", {kSbt});
  ASSERT_EQ(r.fields.size(), 1u);
  const core::SelectedField2D& f = r.fields[0];
  expect_points_of_peer(f, peer("space_view", 0), 0);
  // A projection without a type of its own keeps its grid template number, 90 for the space view.
  EXPECT_EQ(*f.projection, core::GridProjection(core::OtherProjection{90}));
  // The first point is a corner of the image, which lies outside the round disc. One such point
  // gives NaN and does not fail the field.
  EXPECT_TRUE(std::isnan(f.grid.lat().front()));
  // Orientation is checked four cells either side of the centre, where the points lie on the disc.
  // Near the edges a comparison could meet NaN, which is never greater than anything.
  const std::size_t centre = (f.grid.ny() / 2) * f.grid.nx() + f.grid.nx() / 2;
  EXPECT_GT(f.grid.lat()[centre - 4 * f.grid.nx()], f.grid.lat()[centre + 4 * f.grid.nx()]);
  EXPECT_GT(f.grid.lon()[centre + 4], f.grid.lon()[centre - 4]);
}

TEST_F(EccodesFields, MissingSelectorsAreListedInRequestOrder) {
  const FieldSelector t500 = sel(CanonicalField::Temperature, VerticalLevel::isobaric(500));
  // Wanted and missing selectors alternate, so both result lists must keep the request order on
  // their own: found are T2m and reflectivity, missing are T500 and U10.
  const SelectedFieldsResult r = decode("lambert", {t500, kT2m, kU10, kRefc});
  ASSERT_EQ(r.fields.size(), 2u);
  EXPECT_EQ(r.fields[0].selector, kT2m);
  EXPECT_EQ(r.fields[1].selector, kRefc);
  EXPECT_EQ(r.missing, (std::vector<FieldSelector>{t500, kU10}));
  // An empty request is valid and gives two empty lists, not an error.
  const SelectedFieldsResult none = decode("lambert", {});
  EXPECT_TRUE(none.fields.empty());
  EXPECT_TRUE(none.missing.empty());
}

TEST_F(EccodesFields, FailuresOfTheWholeCall) {
  const Bytes bytes = file("lambert");
  // Returns the result unexamined and takes a span, so that a case can pass part of the file. The
  // shared decode helper would report a failure as a broken test.
  const auto call = [&](core::ModelId model, std::span<const std::uint8_t> b, std::vector<FieldSelector> s,
                        std::optional<std::string_view> location = std::nullopt) {
    return decode_selected_fields(model, b, location, s, std::nullopt, std::nullopt);
  };
  // One unsupported selector fails the call, whatever the others.
  auto unsupported =
      call(core::ModelId::Hrrr, bytes, {kT2m, sel(CanonicalField::Temperature, VerticalLevel::isobaric(925))});
  ASSERT_FALSE(unsupported.has_value());
  // The message names the selector at fault, even though the other one could have been decoded.
  EXPECT_EQ(unsupported.error().message(),
            "selector 'temperature@925hpa' is not supported by structured GRIB extraction");
  // A message cut short.
  auto cut = call(core::ModelId::Hrrr, std::span(bytes).first(bytes.size() / 4), {kT2m});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), IoError::Kind::Grib);
  // The prefix is pinned and the rest is left open, because the detail depends on where the cut
  // falls.
  EXPECT_TRUE(cut.error().message().starts_with("grib error: Parse error: ")) << cut.error().message();
  // WRF output is not read here.
  auto wrf = call(core::ModelId::WrfGdex, bytes, {kT2m});
  ASSERT_FALSE(wrf.has_value());
  // The bytes are the same valid GRIB2 file as above, so it is the model alone that leads to this
  // error.
  EXPECT_EQ(wrf.error().message(),
            "wrf error: WRF/GDEX NetCDF support is not compiled; rebuild with WRF support enabled");
}

TEST_F(EccodesFields, AifsArchivesGoToTheArchiveReader) {
  const Bytes grib = file("lambert");
  // The eight bytes that open an HDF5 file, the container of NetCDF-4. What follows is just the
  // names of three variables, so the data is recognised as an archive but cannot be read as one.
  std::vector<std::uint8_t> hdf5 = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};
  for (const char* s : {"lat", "lon", "t2m"}) hdf5.insert(hdf5.end(), s, s + 3);
  const std::vector<FieldSelector> selectors = {kT2m};
  // Two ways into the archive reader: by the leading bytes with no location at all, and by the
  // file extension, in capitals here, even though the bytes are GRIB2.
  for (const auto& [bytes, location] : std::vector<std::pair<Bytes, std::optional<std::string_view>>>{
           {hdf5, std::nullopt}, {grib, "/archive/run.NC"}}) {
    auto r = decode_selected_fields(core::ModelId::Aifs, bytes, location, selectors, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    // Both calls fail, and the kind of the error tells which reader took the data: the GRIB reader
    // would have succeeded on the second one.
    EXPECT_EQ(r.error().kind(), IoError::Kind::Earth2Archive);
  }
  // GRIB2 bytes of an AIFS run decode as GRIB2.
  for (const std::string_view location : {"/a/fc.grib2", "/a/.nc", "/a/x.nc/.."}) {
    // Two of these locations contain .nc without having it as an extension: /a/.nc is a hidden
    // file with no extension, and /a/x.nc/.. ends in a parent folder. Searching the text for .nc
    // would send them to the wrong reader.
    auto r = decode_selected_fields(core::ModelId::Aifs, grib, location, selectors, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.has_value()) << location << ": " << r.error().message();
    EXPECT_EQ(r->fields.size(), 1u);
  }
}

TEST_F(EccodesFields, NbmWindComponentsAreRebuiltFromSpeedAndDirection) {
  const SelectedFieldsResult r = decode("nbm_wind", {kT2m, kV10, kU10}, core::ModelId::Nbm);
  // The file holds no temperature, so that selector is missing, while the two components count as
  // found although they are computed.
  EXPECT_EQ(r.missing, (std::vector<FieldSelector>{kT2m}));
  ASSERT_EQ(r.fields.size(), 2u);
  // Rebuilt components come as a pair, U before V, although V was asked for first. This differs
  // from the request order of fields read directly.
  EXPECT_EQ(r.fields[0].selector, kU10);
  EXPECT_EQ(r.fields[1].selector, kV10);
  const core::SelectedField2D& u = r.fields[0];
  const core::SelectedField2D& v = r.fields[1];
  EXPECT_EQ(u.units, "m/s");
  EXPECT_EQ(v.units, "m/s");
  EXPECT_EQ(u.grid, v.grid);
  // Speed 5 + k and direction 270 + k at stored point k; the grid is stored north first.
  for (std::size_t k = 0; k < u.values.size(); ++k) {
    // The direction is where the wind comes from, in degrees clockwise from north, hence the minus
    // signs below. At k = 0 a wind of 5 m/s from 270° blows eastward: u = -5 × sin 270° = 5 and v
    // = -5 × cos 270° = 0.
    const double s = 5.0 + double(k), d = (270.0 + double(k)) * std::numbers::pi / 180;
    // Exact equality holds only while the decoder computes in double precision and narrows once at
    // the end. Working in float would change the last bits.
    EXPECT_EQ(u.values[k], static_cast<float>(-s * std::sin(d))) << k;
    EXPECT_EQ(v.values[k], static_cast<float>(-s * std::cos(d))) << k;
  }
  EXPECT_FLOAT_EQ(u.values[0], 5.0f);
  // A near comparison, because 270° has no exact value in radians and its cosine comes out as a
  // tiny number instead of 0.
  EXPECT_NEAR(v.values[0], 0.0f, 1e-6);
  // Other models leave them missing.
  const SelectedFieldsResult hrrr = decode("nbm_wind", {kU10, kV10});
  // The same file with another model: speed and direction are there, but nothing is rebuilt from
  // them.
  EXPECT_EQ(hrrr.missing.size(), 2u);
}

// Messages built in place: a 2 × 1 lat/lon grid holding one constant, `id`, so the test sees
// which message won.
grib::Grib2Message message(double id, std::uint8_t category, std::uint8_t number, std::uint8_t surface,
                           double surface_value = 0) {
  grib::Grib2Message m;
  m.grid.template_number = 0;
  m.grid.nx = 2;
  m.grid.ny = 1;
  m.grid.num_points = 2;
  // A single row, so its first and last latitude are the same; the two points differ in longitude
  // alone.
  m.grid.lat_first = m.grid.lat_last = 40;
  m.grid.lon_first = 250;
  m.grid.lon_last = 251;
  m.product.parameter_category = category;
  m.product.parameter_number = number;
  m.product.first_surface_type = surface;
  m.product.first_surface_value = surface_value;
  // Unit 1 is the hour, so forecast times and interval lengths below are hours unless a case sets
  // another unit.
  m.product.time_unit = 1;
  m.data_representation.template_number = 0;
  // Simple packing with a reference value and no packed data: both points decode to this value,
  // which makes the id readable in the result. Ids are small whole numbers, which float holds
  // exactly.
  m.data_representation.reference_value = static_cast<float>(id);
  return m;
}

// Category 0, number 0 is temperature, and surface type 103 with value 2 means 2 m above ground.
grib::Grib2Message t2m(double id) { return message(id, 0, 0, 103, 2); }

struct RuleCase {
  const char* name;
  // In file order, which matters: among equal candidates the earlier one wins, and several cases
  // place the expected winner second to show that rank goes before order.
  std::vector<grib::Grib2Message> messages;
  FieldSelector selector;
  // None means that no hour is asked for, and messages of any time may then compete.
  std::optional<std::uint16_t> hour;
  std::optional<double> winner;  // the id of the message chosen, none when missing
};

// Edits a copy of the message, so calls can be nested. The inner edit runs first: time(1, 5, 1)
// inside derived(12, 0) sets template 8 and the interval, then the outer one changes the template
// to 12 and leaves the interval in place.
template <class F>
grib::Grib2Message with(grib::Grib2Message m, F&& edit) {
  edit(m.product);
  return m;
}

TEST(MatchSelectedFields, RanksLevelsProductsAndTimes) {
  using P = grib::ProductDefinition;
  // Changes the template number and nothing else, so a case built with it shows the rank of the
  // template by itself.
  const auto tpl = [](std::uint16_t t) { return [t](P& p) { p.template_number = t; }; };
  const auto derived = [](std::uint16_t t, std::uint8_t d) {
    return [t, d](P& p) {
      p.template_number = t;
      p.derived_forecast = d;
    };
  };
  // The type decides which limit counts: type 3 is above the lower limit, type 1 above the upper
  // one, type 0 below the lower one. So 0.254 as a lower limit passes with type 3 and fails with
  // type 0.
  const auto prob = [](std::uint8_t type, std::optional<double> lo, std::optional<double> hi) {
    return [=](P& p) {
      p.template_number = 5;
      p.probability_type = type;
      p.lower_limit = lo;
      p.upper_limit = hi;
    };
  };
  const auto time = [](std::uint8_t unit, std::uint32_t t, std::optional<std::uint32_t> interval = std::nullopt) {
    return [=](P& p) {
      // Tests whether an interval is present, not whether it is above zero. time(1, 6, 0) is
      // therefore a template 8 message that starts and ends at hour 6, and it can beat the 0-6 h
      // message on its time alone, since both have the same template.
      p.template_number = interval ? 8 : 0;
      p.time_unit = unit;
      p.forecast_time = t;
      p.interval_length = interval;
    };
  };
  // For this field, a message with an interval must run from hour 0 to count as the total: 0-6 h
  // at hour 6 passes, 5-6 h does not, and neither does 6-12 h at hour 12. A 0-1 h message passes
  // because it starts at 0.
  const FieldSelector apcp = sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface());
  // The same parameter as the precipitation total; what separates the two is whether the message
  // uses a probability template.
  const FieldSelector pop = sel(CanonicalField::ProbabilityOfPrecipitation, VerticalLevel::surface());
  // Asked for at 10 m, but messages that give the gust on the ground surface must answer as well.
  const FieldSelector gust = sel(CanonicalField::WindGust, VerticalLevel::height_above_ground(10));
  // 500 hPa is 50000 Pa in the message. 50020 passes and 50030 does not, so the allowed difference
  // lies from 20 Pa up to less than 30 Pa.
  const FieldSelector t500 = sel(CanonicalField::Temperature, VerticalLevel::isobaric(500));
  const FieldSelector p90 =
      sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2), StatisticalProduct::percentile(90));
  const FieldSelector mean =
      sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2), StatisticalProductKind::EnsembleMean);
  const auto prob_sel = [](core::ProbabilitySelection s) {
    return sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface(), StatisticalProduct::probability(s));
  };
  // Thresholds in a selector are whole thousandths: 254 matches a limit of 0.254 in the message.
  // The first member is the probability type, and leaving it empty accepts types 1 and 3 alike;
  // asking for type 1 turns type 3 away.
  const FieldSelector gt254 = prob_sel({std::nullopt, 254, std::nullopt});
  const std::vector<RuleCase> cases = {
      {"template 0 beats an earlier template 8", {with(t2m(1), tpl(8)), t2m(2)}, kT2m, {}, 2},
      {"the first of equal candidates wins", {t2m(1), t2m(2)}, kT2m, {}, 1},
      {"template 1 beats a derived forecast", {with(t2m(1), derived(2, 0)), with(t2m(2), tpl(1))}, kT2m, {}, 2},
      {"a derived code other than 0 or 1 never passes", {with(t2m(1), derived(2, 4))}, kT2m, {}, {}},
      {"templates 5, 6, 9, 10 never pass the default product",
       {with(t2m(1), tpl(5)), with(t2m(2), tpl(6)), with(t2m(3), tpl(9)), with(t2m(4), tpl(10))},
       kT2m,
       {},
       {}},
      {"an accumulation beats an instant for precipitation",
       {message(1, 1, 8, 1), with(message(2, 1, 8, 1), tpl(8))},
       apcp,
       {},
       2},
      {"probability of precipitation wants a probability template",
       {message(1, 1, 8, 1), with(message(2, 1, 8, 1), tpl(9))},
       pop,
       {},
       2},
      {"gust of any template, on the ground", {with(message(1, 2, 22, 1), tpl(8))}, gust, {}, 1},
      {"gust 10 m above ground on surface type 118", {message(1, 2, 22, 118, 10)}, gust, {}, 1},
      {"500 hPa 20 Pa off", {message(1, 0, 0, 100, 50020)}, t500, {}, 1},
      {"500 hPa 30 Pa off", {message(1, 0, 0, 100, 50030)}, t500, {}, {}},
      {"percentile template beats the derived code",
       {with(t2m(1), derived(2, 195)), with(t2m(2),
                                            [](P& p) {
                                              // Derived code 195 also answers the 90th percentile,
                                              // but a message that states its percentile ranks
                                              // higher, even when it comes later in the file.
                                              p.template_number = 6;
                                              p.percentile = 90;
                                            })},
       p90,
       {},
       2},
      {"percentile by derived code", {with(t2m(1), derived(2, 195))}, p90, {}, 1},
      {"another percentile's template does not pass",
       {with(t2m(1),
             [](P& p) {
               // The stated percentile has to equal the one asked for: 50 does not stand in for
               // 90.
               p.template_number = 6;
               p.percentile = 50;
             })},
       p90,
       {},
       {}},
      {"ensemble mean", {with(t2m(1), derived(2, 2)), with(t2m(2), derived(2, 1))}, mean, {}, 2},
      {"probability above 0.254, type 3", {with(message(1, 1, 8, 1), prob(3, 0.254, std::nullopt))}, gt254, {}, 1},
      {"probability above 0.254, type 1", {with(message(1, 1, 8, 1), prob(1, std::nullopt, 0.254))}, gt254, {}, 1},
      {"probability below 0.254 does not pass",
       {with(message(1, 1, 8, 1), prob(0, 0.254, std::nullopt))},
       gt254,
       {},
       {}},
      {"probability type must be equal when asked",
       {with(message(1, 1, 8, 1), prob(3, 0.254, std::nullopt))},
       prob_sel({1, 254, std::nullopt}),
       {},
       {}},
      {"hour 6 as 360 minutes", {with(t2m(1), time(0, 360))}, kT2m, 6, 1},
      {"hour 6 as the end of a 0-6 h interval", {with(t2m(1), time(1, 0, 6))}, kT2m, 6, 1},
      {"the exact hour beats the interval end", {with(t2m(1), time(1, 0, 6)), with(t2m(2), time(1, 6, 0))}, kT2m, 6, 2},
      {"hour 6 is not 7 hours", {with(t2m(1), time(1, 7))}, kT2m, 6, {}},
      {"days count for whole days only", {with(t2m(1), time(2, 1))}, kT2m, 24, 1},
      {"one day is not hour 6", {with(t2m(1), time(2, 1))}, kT2m, 6, {}},
      {"minutes that are not whole hours", {with(t2m(1), time(0, 90))}, kT2m, 1, {}},
      {"an unknown time unit", {with(t2m(1), time(13, 6))}, kT2m, 6, {}},
      // The run total and the last hour's bucket both end at the hour, in either order.
      {"the run total beats an earlier last-hour bucket",
       {with(message(1, 1, 8, 1), time(1, 5, 1)), with(message(2, 1, 8, 1), time(1, 0, 6))},
       apcp,
       6,
       2},
      {"the run total beats a later last-hour bucket",
       {with(message(1, 1, 8, 1), time(1, 0, 6)), with(message(2, 1, 8, 1), time(1, 5, 1))},
       apcp,
       6,
       1},
      {"the run total wins without an hour asked",
       {with(message(1, 1, 8, 1), time(1, 5, 1)), with(message(2, 1, 8, 1), time(1, 0, 6))},
       apcp,
       {},
       2},
      // One hour's rain is never taken for the run total, with or without an hour asked; the
      // first hour's bucket is the run so far.
      {"a bucket never stands in for a missing total", {with(message(1, 1, 8, 1), time(1, 5, 1))}, apcp, 6, {}},
      {"nor without an hour asked", {with(message(1, 1, 8, 1), time(1, 5, 1))}, apcp, {}, {}},
      {"a 6 h bucket at hour 12 is no run total", {with(message(1, 1, 8, 1), time(1, 6, 6))}, apcp, 12, {}},
      {"the 0-1 h message is the first hour's total", {with(message(1, 1, 8, 1), time(1, 0, 1))}, apcp, 1, 1},
      {"an ensemble mean bucket still answers its own selector",
       {with(with(message(1, 1, 8, 1), time(1, 5, 1)), derived(12, 0))},
       sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface(), StatisticalProductKind::EnsembleMean),
       6,
       1},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FieldSelector> selectors = {c.selector};
    auto r = match_selected_fields(c.messages, selectors, c.hour);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Having no match is a normal outcome: the call succeeds and lists the selector as missing.
    if (!c.winner) {
      EXPECT_TRUE(r->fields.empty());
      EXPECT_EQ(r->missing, selectors);
      continue;
    }
    ASSERT_EQ(r->fields.size(), 1u);
    // Both points of the grid carry the id of the message they came from, so this line identifies
    // the winner.
    EXPECT_EQ(r->fields[0].values, (std::vector<float>{float(*c.winner), float(*c.winner)}));
    // A probability is in percent whatever the field: the chance of more than 0.254 is not given
    // in the unit of precipitation.
    EXPECT_EQ(r->fields[0].units, c.selector.product.kind() == StatisticalProductKind::Probability
                                      ? "%"
                                      : core::canonical_field_units(c.selector.field));
  }
}

TEST(DecodePrecipitationInterval, TakesTheMessageOfExactlyThatRange) {
  using P = grib::ProductDefinition;
  // Takes a start and a length, whereas the function under test takes a start and an end:
  // interval(5, 1) is the range 5-6 h.
  const auto interval = [](std::uint32_t start, std::uint32_t length, std::uint8_t unit = 1) {
    return [=](P& p) {
      p.template_number = 8;
      p.time_unit = unit;
      p.forecast_time = start;
      p.interval_length = length;
    };
  };
  const std::vector<grib::Grib2Message> messages = {with(message(1, 1, 8, 1), interval(0, 6)),
                                                    with(message(2, 1, 8, 1), interval(5, 1)),
                                                    with(message(3, 1, 8, 1), interval(3, 3)),
                                                    // An ensemble mean of the same range is another quantity.
                                                    with(message(4, 1, 8, 1),
                                                         [](P& p) {
                                                           // Template 11 is an ensemble product over an
                                                           // interval, here 4-6 h. No other message covers that
                                                           // range, so a wrong match would show as the value 4.
                                                           p.template_number = 11;
                                                           p.forecast_time = 4;
                                                           p.interval_length = 2;
                                                           p.derived_forecast = 0;
                                                         }),
                                                    // Another parameter of the same range.
                                                    with(message(5, 1, 7, 1), interval(1, 1))};
  // Hours of the range asked for and the id of the message expected, or none when no message may
  // answer.
  struct Case {
    std::uint16_t start, end;
    std::optional<float> want;
  };
  // Ranges 0-6, 5-6 and 3-6 share their end, so the start must be compared too. 4-6 meets just the
  // ensemble mean, 1-2 just the other parameter, and 0-5 is in no message: it must not be worked
  // out as 0-6 minus 5-6.
  for (const Case& c : {Case{0, 6, 1.0f}, Case{5, 6, 2.0f}, Case{3, 6, 3.0f}, Case{4, 6, std::nullopt},
                        Case{1, 2, std::nullopt}, Case{0, 5, std::nullopt}}) {
    auto got = decode_precipitation_interval(messages, c.start, c.end);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Two layers: the outer one tells whether the call worked, the inner one whether a message was
    // found. A range that is not there is an empty answer, not an error.
    ASSERT_EQ(got->has_value(), c.want.has_value()) << c.start << "-" << c.end;
    if (c.want) {
      EXPECT_EQ((*got)->values, (std::vector<float>{*c.want, *c.want}));
    }
  }
  EXPECT_EQ(message_interval_hours(with(message(1, 1, 8, 1), interval(5, 1)).product),
            (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}}));
  // With time unit 13 the range cannot be given in hours, so the answer is none, not 5-6.
  EXPECT_EQ(message_interval_hours(with(message(1, 1, 8, 1), interval(5, 1, 13)).product), std::nullopt);
  // A message for an instant has no interval length and so no range.
  EXPECT_EQ(message_interval_hours(message(1, 1, 8, 1).product), std::nullopt);
}

TEST(StructuredExtractionSpec, TableRowsAndUnsupportedSelectors) {
  struct Row {
    FieldSelector selector;
    // Discipline, category and number of each parameter that may answer. The order is compared as
    // well.
    std::vector<GribParameter> parameters;
    std::string_view units;
    LevelMatch level;
  };
  using LK = LevelMatch::Kind;
  // A level match holds a kind, a value and a surface code. The value is used by kinds with a
  // height or level number, the code by SurfaceCode, and the unused ones stay 0. A layer is
  // matched by its top alone: 2000-5000 m becomes a height of 5000.
  const std::vector<Row> rows = {
      {sel(CanonicalField::Pressure, VerticalLevel::hybrid(50)), {{0, 3, 0}}, "Pa", {LK::Hybrid, 50, 0}},
      {kMslp, {{0, 3, 0}, {0, 3, 1}, {0, 3, 192}, {0, 3, 198}}, "Pa", {LK::MeanSeaLevel, 0, 0}},
      {sel(CanonicalField::LowCloudCover, VerticalLevel::entire_atmosphere()),
       {{0, 6, 3}},
       "%",
       {LK::SurfaceCode, 0, 214}},
      {sel(CanonicalField::UpdraftHelicity, VerticalLevel::layer_above_ground(2000, 5000)),
       {{0, 7, 199}, {0, 7, 15}},
       "m^2/s^2",
       {LK::HeightAboveGround, 5000, 0}},
      {sel(CanonicalField::LandSeaMask, VerticalLevel::surface()), {{2, 0, 0}}, "fraction", {LK::Ground, 0, 0}},
      {sel(CanonicalField::CategoricalSnow, VerticalLevel::surface()),
       {{0, 1, 195}, {0, 1, 36}},
       "0/1",
       {LK::Ground, 0, 0}},
      {kSbt, {{3, 192, 7}}, "K", {LK::NominalTop, 0, 0}},
      {sel(CanonicalField::WindGust, VerticalLevel::height_above_ground(10)),
       {{0, 2, 22}},
       "m/s",
       {LK::GroundOrHeight, 10, 0}},
      {sel(CanonicalField::SmokeMassDensity, VerticalLevel::height_above_ground(8)),
       {{0, 20, 0}},
       "kg/m^3",
       {LK::HeightAboveGround, 8, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(core::field_selector_display(row.selector));
    auto spec = structured_extraction_spec(row.selector);
    ASSERT_TRUE(spec.has_value());
    // Copied into a vector so that the two lists can be compared and printed as a whole.
    EXPECT_EQ(std::vector<GribParameter>(spec->parameters.begin(), spec->parameters.end()), row.parameters);
    EXPECT_EQ(spec->units, row.units);
    EXPECT_EQ(spec->level, row.level);
  }
  // Neighbours of supported selectors, to pin the borders: hybrid level 50 is accepted above, 51
  // and 0 are not, and the helicity layer 2000-5000 m is in the table while 0-3000 m is not.
  for (const FieldSelector& s : {sel(CanonicalField::Temperature, VerticalLevel::isobaric(925)),
                                 sel(CanonicalField::Dewpoint, VerticalLevel::isobaric(500)),
                                 sel(CanonicalField::Pressure, VerticalLevel::hybrid(51)),
                                 sel(CanonicalField::Pressure, VerticalLevel::hybrid(0)),
                                 sel(CanonicalField::RelativeVorticity, VerticalLevel::isobaric(500)),
                                 sel(CanonicalField::LightningFlashDensity, VerticalLevel::entire_atmosphere()),
                                 sel(CanonicalField::UpdraftHelicity, VerticalLevel::layer_above_ground(0, 3000)),
                                 sel(CanonicalField::Temperature, VerticalLevel::surface())}) {
    auto spec = structured_extraction_spec(s);
    ASSERT_FALSE(spec.has_value()) << core::field_selector_display(s);
    EXPECT_EQ(spec.error(), IoError::unsupported_structured_selector(s));
  }
}

TEST(DecodeGribField, GridsWithoutCoordinatesOrShape) {
  grib::Grib2Message m = t2m(1);
  // ny keeps its 1 from the helper, which is why the expected error names the shape 0 by 1.
  m.grid.nx = 0;
  auto zero = decode_grib_field(m, kT2m, "K");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), IoError::core(core::CoreError::invalid_grid_shape(0, 1)));

  m = t2m(1);
  m.grid.template_number = 50;  // spherical harmonics: no grid points
  auto spectral = decode_grib_field(m, kT2m, "K");
  ASSERT_FALSE(spectral.has_value());
  EXPECT_EQ(spectral.error(), IoError::missing_grid_coordinates(kT2m));

  // A space view whose disc (2 grid lengths across) lies far from every grid point.
  m = t2m(1);
  m.grid.template_number = 90;
  m.grid.nx = m.grid.ny = 4;
  m.grid.num_points = 16;
  m.grid.dx = m.grid.dy = 2;
  // The centre of the disc is placed at column and row 100, while the grid has just 0 to 3. With a
  // disc 2 grid lengths across, none of the 16 points lies on it.
  m.grid.xp = m.grid.yp = 100;
  m.grid.camera_altitude_m = 35786000;
  auto off_disc = decode_grib_field(m, kT2m, "K");
  ASSERT_FALSE(off_disc.has_value());
  // With no usable point at all the field is refused, unlike a space view with some points off the
  // disc, where those points become NaN.
  EXPECT_EQ(off_disc.error(), IoError::missing_grid_coordinates(kT2m));

  m = t2m(1);
  // The grid is valid again, so the failure comes from unpacking the values and is passed on as a
  // GRIB error with the parser's own text.
  m.data_representation.template_number = 999;
  auto unpack = decode_grib_field(m, kT2m, "K");
  ASSERT_FALSE(unpack.has_value());
  EXPECT_EQ(unpack.error().kind(), IoError::Kind::Grib);
  EXPECT_EQ(unpack.error().message(), "grib error: Unsupported data representation template: 999");
}

TEST(GridProjection, ByTemplate) {
  grib::GridDefinition g;
  g.template_number = 30;
  g.latin1 = 25;
  // A second latitude of 0 is replaced by the first, which gives 25 and 25 in the result.
  g.latin2 = 0;
  // Longitudes are folded to the range around 0: 265 - 360 = -95. The value 180 in the next case
  // stays 180 and does not become -180.
  g.lov = 265;
  EXPECT_EQ(grid_projection(g), core::GridProjection(core::LambertConformalProjection{25, 25, -95}));
  g = {};
  g.template_number = 20;
  g.latin1 = 60;
  g.lov = 180;
  // The flag 128 puts the south pole at the centre of the projection, which is the true in the
  // expected value.
  g.projection_center_flag = 128;
  EXPECT_EQ(grid_projection(g), core::GridProjection(core::PolarStereographicProjection{60, 180, true}));
  g = {};
  g.template_number = 10;
  g.lad = 20;
  g.lon_first = 170;
  g.lon_last = 190;  // folded to −170: the grid crosses 180°
  // The central longitude is the middle of the grid, taken eastward from the first point: halfway
  // from 170 to 190 is 180. Averaging the folded ends, 170 and -170, would give 0, on the far side
  // of the globe.
  EXPECT_EQ(grid_projection(g), core::GridProjection(core::MercatorProjection{20, 180}));
  g.lon_first = 120;
  g.lon_last = 150;
  // Without a crossing it is the plain middle: (120 + 150) / 2 = 135.
  EXPECT_EQ(grid_projection(g), core::GridProjection(core::MercatorProjection{20, 135}));
  // The Mercator settings are still in g, so this also shows that the template number alone picks
  // the type.
  for (const std::uint16_t t : {0, 1, 40}) {
    g.template_number = t;
    EXPECT_EQ(grid_projection(g), core::GridProjection(core::LatitudeLongitudeProjection{}));
  }
  g.template_number = 90;
  EXPECT_EQ(grid_projection(g), core::GridProjection(core::OtherProjection{90}));
}

// A Lambert header whose columns times rows far exceed the points it declares (a fuzzed file:
// 4.6 billion) is refused before any room is made for its points, not after 18 GB were asked for.
TEST(ExtractHeaders, LambertPointsBeyondTheDeclaredCountAreRefusedBeforeRoomIsMade) {
  const Bytes bytes = read_file_bytes(std::filesystem::path(VELMOR_SOURCE_DIR) /
                                      "tests/fuzz/seeds/grib2_extract/lambert_points_beyond_any_grid");
  // Guards the checks below: with no bytes there would be no field either, and the test would pass
  // without having met the header.
  ASSERT_FALSE(bytes.empty());
  const std::vector<FieldSelector> selectors = {
      sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2)),
      sel(CanonicalField::UWind, VerticalLevel::height_above_ground(10)),
      sel(CanonicalField::VWind, VerticalLevel::height_above_ground(10)),
      sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level()),
      sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500)),
      sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface()),
  };
  // Run for two models, since the model takes part in choosing how the bytes are read.
  for (auto model : {core::ModelId::Hrrr, core::ModelId::Gfs}) {
    auto result = decode_selected_fields(model, bytes, "huge.grib2", selectors, std::nullopt, std::nullopt);
    // Both ways of refusing are accepted: an error for the whole call, or a success that lists the
    // selectors as missing. What must not come back is a decoded field.
    if (result) {
      EXPECT_TRUE(result->fields.empty());
    }
  }
}

}  // namespace
}  // namespace velmor::io
