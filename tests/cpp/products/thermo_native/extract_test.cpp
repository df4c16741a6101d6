/*
 * Checks native thermo extraction against a second decoder: a Python script writes GRIB2 files, a
 * case list and the expected numbers into a temporary directory, and the tests extract fields from
 * those files and compare them point by point. The suite setup has to come first, since the
 * fixture's tests read its directory and case list. Further tests pin down how a global grid's
 * rows are turned, how stored rows are flipped, which metadata is recorded, and how an empty
 * result differs from an error. The last test needs no files and checks two lookup tables.
 */
#include "velmor/products/thermo_native/extract.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../io/field_peer.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

// One line of cases.txt. The kind number is cast straight to NativeThermoKind, and nx = 0 marks a
// case where extraction must succeed but find no field.
struct Case {
  std::string name, model;
  int kind = 0;
  std::size_t nx = 0, ny = 0;
};

// The files of tests/fixtures/products/gen_native_thermo.py, written by ecCodes once per suite.
class NativeExtract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / fmt::format("velmor_native_thermo_{}", ::getpid());
    const std::string command =
        fmt::format("python3 '{}/tests/fixtures/products/gen_native_thermo.py' '{}'", VELMOR_SOURCE_DIR, dir_.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir_ / "cases.txt");
    for (std::string line; std::getline(in, line);) {
      std::istringstream s(line);
      Case c;
      // A line that ends early leaves nx and ny at 0, so it would be read as a case that expects
      // no field.
      s >> c.name >> c.model >> c.kind >> c.nx >> c.ny;
      cases_.push_back(c);
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // There are three outcomes, which the tests tell apart: an error, success without a field, and
  // success with one. The model name must be one that parse_model_id knows, since its result is
  // dereferenced directly.
  static std::expected<std::optional<NativeThermoField>, BundleError> extract(const Case& c) {
    const auto bytes = io::read_file_bytes(dir_ / (c.name + ".grib2"));
    return extract_native_thermo_field(*core::parse_model_id(c.model), NativeThermoKind(c.kind), bytes);
  }
  // Throws for an unknown name, which GoogleTest reports as a failure of the calling test. The
  // reference stays valid because cases_ grows only during suite setup.
  static const Case& find(const std::string& name) {
    for (const Case& c : cases_) {
      if (c.name == name) return c;
    }
    throw std::runtime_error("no case " + name);
  }
  // Reads raw 8-byte doubles in the machine's own byte order. The file holds three blocks of nx *
  // ny numbers one after another: values, latitudes, longitudes.
  static std::vector<double> expected(const Case& c) {
    const auto b = io::read_file_bytes(dir_ / (c.name + ".f64"));
    std::vector<double> v(b.size() / 8);
    std::memcpy(v.data(), b.data(), v.size() * 8);
    return v;
  }

  static inline fs::path dir_;
  static inline std::vector<Case> cases_;
};

// Every candidate row and trap against ecCodes' values and coordinates put into grid order by
// numpy: values exactly (NaN where the bitmap says missing), coordinates to the float grid.
TEST_F(NativeExtract, EveryCaseMatchesEccodesInGridOrder) {
  // Guards against a short or empty case list, with which the loop below would pass without
  // comparing much.
  ASSERT_GT(cases_.size(), 30u);
  for (const Case& c : cases_) {
    SCOPED_TRACE(c.name);
    auto got = extract(c);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    if (c.nx == 0) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    const NativeThermoField& f = **got;
    ASSERT_EQ(f.grid.nx(), c.nx);
    ASSERT_EQ(f.grid.ny(), c.ny);
    const std::vector<double> e = expected(c);
    const std::size_t n = c.nx * c.ny;
    ASSERT_EQ(e.size(), 3 * n);
    ASSERT_EQ(f.values.size(), n);
    std::size_t bad = 0;
    // Stops after five bad points, so one wrong grid doesn't flood the log. NaN is unequal to
    // itself, hence the isnan branch; a NaN where a number is expected still fails the equality.
    for (std::size_t i = 0; i < n && bad < 5; ++i) {
      const bool ok = std::isnan(e[i]) ? std::isnan(f.values[i]) : f.values[i] == e[i];
      // Floats near 180 lie about 1.5e-5 apart, so 1e-4 absorbs the rounding to float but not a
      // shift by a grid cell.
      const bool lat_ok = std::abs(f.grid.lat()[i] - e[n + i]) < 1e-4;
      const bool lon_ok = std::abs(f.grid.lon()[i] - e[2 * n + i]) < 1e-4;
      if (!ok || !lat_ok || !lon_ok) {
        ++bad;
        ADD_FAILURE() << "point " << i << ": value " << f.values[i] << " vs " << e[i] << ", lat " << f.grid.lat()[i]
                      << " vs " << e[n + i] << ", lon " << f.grid.lon()[i] << " vs " << e[2 * n + i];
      }
    }
    for (float lon : f.grid.lon()) ASSERT_TRUE(lon > -180.0f && lon <= 180.0f) << lon;
  }
}

TEST_F(NativeExtract, GlobalRowsStartAtTheirWesternmostPoint) {
  auto f = extract(find("trap_global"));
  ASSERT_TRUE(f && *f);
  const auto& lon = (*f)->grid.lon();
  for (std::size_t row = 0; row < 3; ++row) {
    // Longitudes lie in (-180, 180], so the date line itself is 180 and ends the row: -179.75 +
    // 1439 * 0.25 = 180.
    EXPECT_FLOAT_EQ(lon[row * 1440], -179.75f);
    EXPECT_FLOAT_EQ(lon[row * 1440 + 1439], 180.0f);
  }
  // The first stored point (0 degrees) moved with its value.
  EXPECT_EQ((*f)->values[719], 0.0);
  // Column 719 is where 0 degrees lands: -179.75 + 719 * 0.25 = 0.
  EXPECT_FLOAT_EQ(lon[719], 0.0f);
}

TEST_F(NativeExtract, ProjectedAndRotatedGridsCrossing180KeepFileOrder) {
  for (const char* name : {"trap_polar180", "trap_rotated180"}) {
    SCOPED_TRACE(name);
    const Case& c = find(name);
    auto f = extract(c);
    ASSERT_TRUE(f && *f);
    // Scanning 0x40: the stored rows are only flipped, each keeps its columns.
    for (std::size_t j = 0; j < c.ny; ++j) {
      for (std::size_t i = 0; i < c.nx; ++i) {
        // The fixture's values number the points in stored order, so a value tells where its point
        // came from: row 0 here must hold (ny - 1) * nx + i, the last stored row.
        ASSERT_EQ((*f)->values[j * c.nx + i], double((c.ny - 1 - j) * c.nx + i));
      }
    }
    // And some row does cross 180 degrees.
    const auto& lon = (*f)->grid.lon();
    bool drop = false;
    // A step from 179 to -179 is a drop of 358. The modulo skips the seam between two rows, where
    // a drop would prove nothing.
    for (std::size_t i = 1; i < lon.size(); ++i) drop |= i % c.nx != 0 && lon[i] < lon[i - 1] - 180.0f;
    EXPECT_TRUE(drop);
  }
}

TEST_F(NativeExtract, RecordsTheMessageAndTheCandidate) {
  auto f = extract(find("row_gfs_5"));
  ASSERT_TRUE(f && *f);
  const NativeThermoField& m = **f;
  EXPECT_EQ(m.units, "J/kg");
  EXPECT_EQ(m.level_name, "Level at Specified Pressure Difference from Ground to Level");
  EXPECT_EQ(m.candidate_level_name, m.level_name);
  EXPECT_EQ(m.parameter_name, m.candidate_parameter_name);
  // Without this, the comparison above would also pass if both names were the fallback text.
  EXPECT_NE(m.parameter_name, "Unknown");
  EXPECT_EQ(m.label, "255-0 mb CAPE");
  EXPECT_EQ(m.product, "pgrb2.0p25");
  EXPECT_TRUE(m.proxy);
  EXPECT_FALSE(m.auto_eligible);
  EXPECT_EQ(m.level_type, 108);
  // The level comes back unrounded, although the label speaks of 255 mb.
  EXPECT_NEAR(m.level_value, 25499.8, 1e-9);
  EXPECT_EQ(m.kind, NativeThermoKind::MostUnstableCape);

  // Type 17 matches whatever its value; HRRR's lifted index (7, 198) has no unit text.
  auto ec = extract(find("row_ecmwf-open-data_5"));
  ASSERT_TRUE(ec && *ec);
  EXPECT_EQ((*ec)->level_value, 12345.0);
  auto li = extract(find("row_hrrr_7"));
  ASSERT_TRUE(li && *li);
  EXPECT_EQ((*li)->units, "?");
  EXPECT_TRUE((*li)->auto_eligible == false && (*li)->label == "surface lifted index");
}

TEST_F(NativeExtract, NoCandidateNoMessageAndDamagedFiles) {
  const auto bytes = io::read_file_bytes(dir_ / "row_gfs_0.grib2");
  // No candidate: GFS has no LCL row, NAM has no rows at all; nothing is parsed.
  const std::vector<std::uint8_t> junk = {'G', 'R', 'I', 'B', 0, 0, 0, 2};
  // Eight bytes are too few for the 16-byte section that opens a GRIB2 message, so success here
  // shows that the candidate lookup comes before parsing.
  for (auto [model, kind] : {std::pair{core::ModelId::Gfs, NativeThermoKind::SurfaceLcl},
                             std::pair{core::ModelId::Nam, NativeThermoKind::SurfaceCape}}) {
    auto r = extract_native_thermo_field(model, kind, junk);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  // A candidate whose parameter the file lacks.
  auto none = extract_native_thermo_field(core::ModelId::Gfs, NativeThermoKind::LiftedIndex, bytes);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // A cut file is the parser's error.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 10));
  // The ten missing bytes include the closing 7777 of the message, so this must be an error and
  // not an empty result.
  auto err = extract_native_thermo_field(core::ModelId::Gfs, NativeThermoKind::SurfaceCape, cut);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind(), BundleError::Kind::Grib);
}

// Rows of different lengths cannot be put into nx × ny order: the grid-shape error.
TEST_F(NativeExtract, AReducedGridIsAGridShapeError) {
  const auto bytes = io::read_file_bytes(dir_ / "error_reduced.grib2");
  auto got = extract_native_thermo_field(core::ModelId::Gfs, NativeThermoKind::SurfaceCape, bytes);
  ASSERT_FALSE(got.has_value());
  // The failure is of kind Core, not Grib: it concerns the grid's shape, whereas the cut file
  // above fails in the parser.
  EXPECT_EQ(got.error().kind(), BundleError::Kind::Core);
  EXPECT_TRUE(got.error().message().starts_with("invalid grid shape: nx=")) << got.error().message();
}

TEST(NativeTables, LevelNamesAndUnits) {
  const std::pair<int, std::string_view> levels[] = {
      {1, "Ground or Water Surface"}, {4, "Level of 0°C Isotherm"},   {17, "Unknown Level Type"},
      {100, "Isobaric Surface"},      {117, "Mixed Layer Depth (m)"}, {243, "Convective Cloud Top Level"},
      {255, "Unknown Level Type"}};
  for (auto [code, text] : levels) EXPECT_EQ(grib2_level_type_name(std::uint8_t(code)), text) << code;
  struct U {
    int d, c, n;
    std::string_view units;
  };
  // The first number matters too: 0 0 0 is K but 2 0 0 is unknown. A question mark stands for a
  // parameter without a unit text.
  const U units[] = {{0, 0, 0, "K"},     {0, 0, 8, "K/m"},     {0, 0, 16, "W/m²"},      {0, 0, 19, "?"},
                     {0, 1, 1, "%"},     {0, 1, 7, "kg/m²/s"}, {0, 2, 22, "m/s"},       {0, 2, 12, "1/s"},
                     {0, 3, 5, "gpm"},   {0, 4, 200, "W/m²"},  {0, 6, 2, "?"},          {0, 7, 6, "J/kg"},
                     {0, 7, 8, "m²/s²"}, {0, 7, 10, "?"},      {0, 17, 192, "non-dim"}, {0, 19, 0, "m"},
                     {3, 192, 7, "K"},   {3, 192, 8, "?"},     {2, 0, 0, "?"}};
  for (const U& u : units) EXPECT_EQ(native_parameter_units(u.d, u.c, u.n), u.units) << u.d << " " << u.c << " " << u.n;
}

}  // namespace
}  // namespace velmor::products
