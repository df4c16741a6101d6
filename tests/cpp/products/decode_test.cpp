// Message decode into the system's grid order, checked against GRIB2 files that ecCodes writes
// at test time (tests/fixtures/products/gen_decode_fixtures.py): every stored point k holds
// OFFSET + k, so each decoded value names its stored point, whose coordinates ecCodes gives.
// Then the parallel isobaric collects.
#include "velmor/products/gridded/decode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../io/field_peer.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Doubles = std::vector<double>;
using Messages = std::vector<grib::Grib2Message>;

// Messages of grids.grib2, by their place in the file.
enum GridMessage { kGlobal, kRegional, kLambert, kPolarAlaska, kMercator, kSpaceView, kReduced };

class EccodesMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_products_decode_{}", ::getpid());
    const std::string command = fmt::format("python3 '{}/tests/fixtures/products/gen_decode_fixtures.py' '{}'",
                                            VELMOR_SOURCE_DIR, dir_.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (auto [name, messages] : {std::pair{"grids", &grids_}, std::pair{"isobaric", &isobaric_}}) {
      auto parsed = grib::parse_grib2_messages(io::read_file_bytes(dir_ / fmt::format("{}.grib2", name)));
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      *messages = std::move(*parsed);
    }
    ASSERT_EQ(grids_.size(), 7u);
    ASSERT_EQ(isobaric_.size(), 7u);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static io::Peer peer(const std::string& name, int message) {
    return io::read_peer(dir_ / fmt::format("{}.{}.f64", name, message));
  }

  static Doubles values(const grib::Grib2Message& m) {
    auto v = decode_message_values(m);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v ? std::move(*v) : Doubles{};
  }

  static inline fs::path dir_;
  static inline Messages grids_, isobaric_;
};

TEST_F(EccodesMessages, ValuesAndGridsComeOutPointForPointAligned) {
  const core::GridProjection projections[] = {
      core::LatitudeLongitudeProjection{},
      core::LatitudeLongitudeProjection{},
      core::LambertConformalProjection{38.5, 38.5, -97.5},
      core::PolarStereographicProjection{60, -135, false},
      // True scale at the grid's LaD; centred between 170° E and 160° W.
      core::MercatorProjection{20, -175},
      core::OtherProjection{90},
  };
  for (int m = kGlobal; m <= kSpaceView; ++m) {
    SCOPED_TRACE(m);
    const GridGeometry grid = decode_message_grid(grids_[m]);
    EXPECT_EQ(grid.nx, grids_[m].grid.nx);
    EXPECT_EQ(grid.ny, grids_[m].grid.ny);
    EXPECT_EQ(grid.projection, projections[m]);
    ASSERT_EQ(grid.nx * grid.ny, grid.lat.size());
    const Doubles v = values(grids_[m]);
    io::expect_points_of_peer(std::span(v), std::span(grid.lat), std::span(grid.lon), peer("grids", m), 1e6 * m);
  }
  // Mercator's latitude of true scale is the grid's LaD, not the unset Lambert parallel.
  EXPECT_EQ(grids_[kMercator].grid.latin1, 0);
}

TEST_F(EccodesMessages, GlobalRowsStartAfterTheSeamNorthFirst) {
  const GridGeometry grid = decode_message_grid(grids_[kGlobal]);
  const Doubles v = values(grids_[kGlobal]);
  ASSERT_EQ(grid.nx, 360u);
  ASSERT_EQ(grid.ny, 181u);
  for (std::size_t j = 0; j < grid.ny; ++j) {
    ASSERT_EQ(grid.lon[j * 360], -179) << j;
    ASSERT_EQ(grid.lon[j * 360 + 359], 180) << j;
    ASSERT_EQ(grid.lat[j * 360], 90.0 - double(j)) << j;
  }
  // Stored south to north from 0° E: the first point out is the last stored row's 181° E.
  EXPECT_EQ(v[0], 180 * 360 + 181);
  EXPECT_EQ(v[359], 180 * 360 + 180);
  EXPECT_EQ(v[360], 179 * 360 + 181);
}

// Grids whose rows are not parallels (and lat/lon grids without a seam) keep their columns in
// file order; only rows stored south to north are flipped.
TEST_F(EccodesMessages, OtherGridsKeepTheirColumns) {
  for (int m : {kRegional, kLambert, kPolarAlaska}) {
    SCOPED_TRACE(m);
    const grib::GridDefinition& g = grids_[m].grid;
    const bool flipped = g.scanning_mode & 64;
    const Doubles v = values(grids_[m]);
    ASSERT_EQ(v.size(), std::size_t{g.nx} * g.ny);
    for (std::size_t j = 0; j < g.ny; ++j) {
      const std::size_t stored_row = flipped ? g.ny - 1 - j : j;
      for (std::size_t i = 0; i < g.nx; ++i) {
        ASSERT_EQ(v[j * g.nx + i], 1e6 * m + double(stored_row * g.nx + i)) << j << "," << i;
      }
    }
  }
  EXPECT_EQ(decode_message_grid(grids_[kRegional]).lon[0], -110);
}

// HRRR-AK's polar grid: the 180° meridian crosses most rows, each at its own column. Turning
// rows on their own would tear them; every point must stay one grid length from the points
// beside it and above it.
TEST_F(EccodesMessages, PolarGridAcrossTheDateLineKeepsNeighbours) {
  const GridGeometry grid = decode_message_grid(grids_[kPolarAlaska]);
  const std::size_t nx = grid.nx, ny = grid.ny;
  std::size_t crossing_rows = 0;
  for (std::size_t j = 0; j < ny; ++j) {
    bool crosses = false;
    for (std::size_t i = 1; i < nx; ++i) crosses |= grid.lon[j * nx + i] < grid.lon[j * nx + i - 1] - 180;
    crossing_rows += crosses;
  }
  EXPECT_GT(crossing_rows, ny / 2);
  constexpr double kSpacing = 59531.2;
  int bad = 0;
  for (std::size_t k = 0; k < nx * ny && bad < 5; ++k) {
    for (std::size_t n : {k % nx + 1 < nx ? k + 1 : k, k + nx < nx * ny ? k + nx : k}) {
      if (n == k) continue;
      const double d = io::distance_m(grid.lat[k], grid.lon[k], grid.lat[n], grid.lon[n]);
      if (std::abs(d / kSpacing - 1) > 0.25) {
        ++bad;
        ADD_FAILURE() << fmt::format("points {} and {} lie {} m apart", k, n, d);
      }
    }
  }
  EXPECT_GT(grid.lat[nx / 2], grid.lat[(ny - 1) * nx + nx / 2]);  // north first
}

TEST_F(EccodesMessages, ValuesThatAreNotWholeRowsStayAsStored) {
  const grib::Grib2Message& m = grids_[kReduced];
  ASSERT_TRUE(m.grid.scanning_mode & 64);
  const Doubles v = values(m);
  ASSERT_EQ(v.size(), 6114u);
  for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], 6e6 + double(k)) << k;
}

TEST_F(EccodesMessages, UnpackFailureIsPassedOn) {
  grib::Grib2Message damaged = grids_[kLambert];
  damaged.data_representation.template_number = 99;
  const auto expected = grib::unpack_message_values(damaged);
  ASSERT_FALSE(expected.has_value());
  auto got = decode_message_values(damaged);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), BundleError::Kind::Grib);
  EXPECT_EQ(got.error().message(), expected.error().message());
  ASSERT_NE(got.error().grib_cause(), nullptr);
  EXPECT_EQ(*got.error().grib_cause(), expected.error());
}

// isobaric.grib2: TMP 500, TMP 2 m, TMP 1000, HGT 850, TMP 850, TMP 850, HGT 500.
TEST_F(EccodesMessages, CollectsSortLevelsDownwardKeepingDuplicatesInFileOrder) {
  struct Row {
    std::uint8_t discipline, category, number;
    std::vector<std::pair<double, int>> levels_and_messages;
  };
  const Row rows[] = {
      {0, 0, 0, {{100000, 2}, {85000, 4}, {85000, 5}, {50000, 0}}},
      {0, 3, 5, {{85000, 3}, {50000, 6}}},
  };
  for (const Row& r : rows) {
    auto got = collect_isobaric_records(isobaric_, r.discipline, r.category, r.number);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), r.levels_and_messages.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      const auto [level, message] = r.levels_and_messages[i];
      EXPECT_EQ((*got)[i].level_value, level) << i;
      EXPECT_EQ((*got)[i].values, values(isobaric_[message])) << i;
    }
  }
  // The grid is stored south to north: records come out north first like every decode.
  auto temperature = collect_isobaric_records(isobaric_, 0, 0, 0);
  EXPECT_EQ(temperature->front().values.front(), 300 + 3 * 7);
}

TEST_F(EccodesMessages, CollectWithoutAMatchNamesItsKey) {
  const struct {
    std::span<const grib::Grib2Message> messages;
    std::uint8_t category, number;
    const char* error;
  } rows[] = {
      {isobaric_, 1, 1, "missing GRIB records for discipline=0 category=1 number=1 level_type=100"},
      // Temperature at 2 m only.
      {std::span(isobaric_).subspan(1, 1), 0, 0,
       "missing GRIB records for discipline=0 category=0 number=0 level_type=100"},
      {{}, 0, 0, "missing GRIB records for discipline=0 category=0 number=0 level_type=100"},
  };
  for (const auto& r : rows) {
    auto got = collect_isobaric_records(r.messages, 0, r.category, r.number);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), BundleError::Kind::Message);
    EXPECT_EQ(got.error().message(), r.error);
  }
}

TEST_F(EccodesMessages, CroppedCollectKeepsTheWindowOfEveryRecord) {
  const CropWindow window{1, 4, 1, 3};
  auto full = collect_isobaric_records(isobaric_, 0, 0, 0);
  auto cropped = collect_isobaric_records_cropped(isobaric_, 0, 0, 0, 7, window);
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(cropped.has_value()) << cropped.error().message();
  ASSERT_EQ(cropped->size(), full->size());
  for (std::size_t i = 0; i < full->size(); ++i) {
    EXPECT_EQ((*cropped)[i].level_value, (*full)[i].level_value);
    EXPECT_EQ((*cropped)[i].values, crop_field_2d((*full)[i].values, 7, window).value());
    EXPECT_EQ((*cropped)[i].values.size(), 6u);
  }
  auto outside = collect_isobaric_records_cropped(isobaric_, 0, 0, 0, 7, {0, 7, 2, 5});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind(), BundleError::Kind::CropWindow);
  EXPECT_EQ(outside.error().message(), "crop window x 0..7, y 2..5 does not fit a 7x4 grid");
}

TEST_F(EccodesMessages, FailedDecodeFailsTheCollect) {
  Messages damaged = isobaric_;
  damaged[4].data_representation.template_number = 99;
  const auto expected = grib::unpack_message_values(damaged[4]);
  ASSERT_FALSE(expected.has_value());
  auto got = collect_isobaric_records(damaged, 0, 0, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), expected.error().message());
  // Messages of another parameter are not decoded, so the damage does not reach them.
  EXPECT_TRUE(collect_isobaric_records(damaged, 0, 3, 5).has_value());
}

// Many records spread over the pool: the join keeps message order and the sort is stable.
TEST_F(EccodesMessages, ManyRecordsJoinInMessageOrderAndSortStably) {
  const double levels[] = {50000, 100000, 85000, 85000, 70000, 100000, 92500};
  Messages copies;
  for (int i = 0; i < 40; ++i) {
    grib::Grib2Message m = isobaric_[0];
    m.product.first_surface_value = levels[i % std::size(levels)];
    m.data_representation.reference_value += float(1000 * i);  // every value shifted by 1000 i
    copies.push_back(std::move(m));
  }
  auto got = collect_isobaric_records(copies, 0, 0, 0);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), copies.size());
  std::vector<int> order(copies.size());
  for (int i = 0; i < int(order.size()); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return copies[a].product.first_surface_value > copies[b].product.first_surface_value;
  });
  const double base = values(isobaric_[0]).front();
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ((*got)[i].level_value, copies[order[i]].product.first_surface_value) << i;
    EXPECT_EQ((*got)[i].values.front(), base + 1000.0 * order[i]) << i;
  }
}

}  // namespace
}  // namespace velmor::products
