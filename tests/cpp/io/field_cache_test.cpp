// The decoded-field cache: written and read back, and every read outcome on a small payload
// encoded apart from ours (tests/fixtures/io/make_field_cache_fixtures.py), damaged in one way.
#include "velmor/io/field_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache_test_files.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/cache_layout.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;
using testing::names_in;
using testing::read_bytes;

// The fixtures are read straight from the source tree. Tests compare against them or copy them
// under root_, so damage and quarantine renames happen to the copies and leave the originals
// alone.
const fs::path kFixtures = fs::path(VELMOR_SOURCE_DIR) / "tests/fixtures/io/field_cache";

// The selector most tests read and write. Its payload file is temperature_2m_agl.bin, a name
// several expectations below spell out, so a change of field or level here has to be carried into
// them.
const FieldSelector kT2m{CanonicalField::Temperature, VerticalLevel::height_above_ground(2), {}};

// The product "sfc" and the cycle, 12 on 20240501 at hour 6, become the folders
// 20240501/12z/f006/sfc. The parts of the request left at their defaults supply the auto/full
// folders after them.
FetchRequest hrrr_request() {
  FetchRequest r;
  r.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  return r;
}

// Gives each test a cache root of its own below the temporary directory, and path helpers that go
// through the cache's own path function, so that only PathsFollowTheRequestFolder has the layout
// of a whole path written out.
class FieldCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // tests of one process apart. An id can come round again, so a folder left by an earlier run
    // is cleared before use.
    root_ = fs::temp_directory_path() / fmt::format("velmor_field_cache_{}_{}", ::getpid(), counter_++);
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Dereferences the result unchecked, so request_ has to stay one the cache accepts. The refused
  // request in WritesFailWithTheSystemText goes through the read and write calls instead.
  fs::path field_path(const FieldSelector& s) { return *cached_field_path(root_, request_, s); }
  // The folder depends on the request and not on the selector, so kT2m stands in for whichever
  // field a test uses.
  fs::path fields_folder() { return field_path(kT2m).parent_path(); }
  // This lies inside the fields folder. A listing of fields_folder() therefore holds "grids" as
  // well, and removing that folder removes the grid payloads with it.
  fs::path grids_folder() { return fields_folder() / "grids"; }

  // A 3 × 2 field on a Lambert grid, NaN at one point.
  static core::SelectedField2D field(const FieldSelector& selector, float first = 1.5f) {
    // Rows run along x, with the row at 45° first. These coordinates, the values and the
    // projection are also what the stored fixtures encode: current.field.bin, current.grid.bin and
    // grid_key.txt are compared with them byte for byte, so changing a number here means
    // regenerating those.
    auto grid = core::new_lat_lon_grid(3, 2, {45, 45, 45, 44, 44, 44}, {-100, -99, -98, -100, -99, -98});
    // `first` becomes the value at index 0, which lets a test tell two writes of the same
    // selector, or fields of a batch, apart by values.front(). The NaN stays at index 1.
    core::SelectedField2D f{selector,
                            "K",
                            std::move(*grid),
                            {first, std::numeric_limits<float>::quiet_NaN(), 3, 4, 5, 6},
                            core::LambertConformalProjection{38.5, 38.5, -97.5}};
    return f;
  }

  fs::path root_;
  FetchRequest request_ = hrrr_request();
  // Static because GoogleTest builds a new fixture object for each test; an ordinary member would
  // start from 0 every time and give all tests of the process the same folder.
  static inline int counter_ = 0;
};

// Values are compared as bit patterns, since a NaN is unequal to itself under == and the sample
// field holds one. The size check has to stop the helper before the loop, which indexes both lists
// by the length of the first. The grid-relative wind flag is not part of this comparison, so tests
// about it check it themselves.
void expect_same_field(const core::SelectedField2D& a, const core::SelectedField2D& b) {
  EXPECT_EQ(a.selector, b.selector);
  EXPECT_EQ(a.units, b.units);
  EXPECT_EQ(a.grid, b.grid);
  EXPECT_EQ(a.projection, b.projection);
  ASSERT_EQ(a.values.size(), b.values.size());
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.values[k]), std::bit_cast<std::uint32_t>(b.values[k])) << k;
  }
}

TEST_F(FieldCache, PathsFollowTheRequestFolder) {
  EXPECT_EQ(field_path(kT2m), root_ / "hrrr/20240501/12z/f006/sfc/auto/full/fields/temperature_2m_agl.bin");
  // Same field and level as kT2m, but another statistical product. The product adds a suffix to
  // the file name, without which the mean and the plain field would overwrite each other.
  const FieldSelector mean{CanonicalField::Temperature, VerticalLevel::height_above_ground(2),
                           core::StatisticalProductKind::EnsembleMean};
  EXPECT_EQ(field_path(mean).filename(), "temperature_2m_agl_ensemble_mean.bin");
  EXPECT_EQ(*cached_grid_path(root_, request_, "0123456789abcdef"),
            root_ / "hrrr/20240501/12z/f006/sfc/auto/full/fields/grids/0123456789abcdef.bin");
  // A key is exactly 16 lower-case hex digits. The first entry has the right length but capitals,
  // and the second is one digit short. The third is 6 + 10 = 16 characters long, so a length check
  // alone would let it climb out of the folder.
  for (const std::string_view key : {"0123456789ABCDEF", "0123456789abcde", "../../0123456789", ""}) {
    auto p = cached_grid_path(root_, request_, key);
    ASSERT_FALSE(p.has_value()) << key;
    EXPECT_EQ(p.error().kind(), IoError::Kind::Cache);
  }
  // The all-hours rule of the fetch cache does not apply here.
  FetchRequest sref;
  // The slashes in the product turn into underscores, so it remains a single folder level, and
  // hour 27 is padded to f027.
  sref.request = {core::ModelId::Sref, {"20240501", 9}, 27, "ensprod/pgrb212/mean_3hrly"};
  EXPECT_EQ(*cached_field_path(root_, sref, kT2m),
            root_ / "sref/20240501/09z/f027/ensprod_pgrb212_mean_3hrly/auto/full/fields/temperature_2m_agl.bin");
}

TEST_F(FieldCache, GridKeyIsFnv1aOfShapeAndWidenedCoordinates) {
  // 1 × 1 at (0, 0): nx and ny as 8 bytes each, then 16 zero bytes.
  std::uint64_t h = 14695981039346656037ULL;
  // 32 bytes are 8 for nx, 8 for ny, 8 for the latitude and 8 for the longitude. The bits of 0.0f
  // are all zero, so the coordinate half needs no filling in.
  std::vector<std::uint8_t> bytes(32, 0);
  // The counts are little-endian, so the 1 of nx sits at byte 0 and the 1 of ny at byte 8.
  bytes[0] = bytes[8] = 1;
  // FNV-1a takes the exclusive or first and multiplies after; the other order is a different hash.
  // The product wraps modulo 2^64, which unsigned arithmetic defines.
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  auto one = core::new_lat_lon_grid(1, 1, {0.0f}, {0.0f});
  EXPECT_EQ(grid_cache_key(*one), fmt::format("{:016x}", h));
  // The independent encoder's key of the fixtures' grid.
  std::string want;
  // Extraction stops at white space, so a newline at the end of the file does not get into the
  // key. If the file cannot be opened, `want` stays empty and the comparison below fails.
  std::ifstream(kFixtures / "grid_key.txt") >> want;
  EXPECT_EQ(grid_cache_key(field(kT2m).grid), want);
  EXPECT_TRUE(is_grid_cache_key(want));
}

// The key of a grid whose coordinates have every byte in use (signs, NaN, infinities,
// subnormals, the float limits) against FNV-1a taken byte by byte over the shape and each
// coordinate widened to eight little-endian bytes, latitudes first.
TEST_F(FieldCache, GridKeyIsFnv1aOfEveryByteOfTheCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The hash sees bits, not numbers: -0.0f contributes 0x80000000 where 0.0f would contribute 0,
  // and 1e-45f rounds to the smallest subnormal, 0x00000001.
  const std::vector<float> lat = {-0.0f, 1e-45f, 89.99f, -90.0f, nan, 37.123456f};
  const std::vector<float> lon = {-inf, std::numeric_limits<float>::max(), -179.5f, 180.0f, 0.1f, -97.25f};
  auto grid = core::new_lat_lon_grid(3, 2, lat, lon);
  ASSERT_TRUE(grid.has_value());
  std::vector<std::uint8_t> bytes;
  // Shifts take the low byte first whatever the byte order of the host, so the expected key is the
  // same on every machine.
  const auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u64(3);
  u64(2);
  // Widening extends the 32 bits of the float with zeros; it does not convert the value to double.
  // Two counts and twelve coordinates make 14 × 8 = 112 bytes to hash.
  for (const std::vector<float>* list : {&lat, &lon})
    for (float v : *list) u64(std::bit_cast<std::uint32_t>(v));
  std::uint64_t h = 14695981039346656037ULL;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  EXPECT_EQ(grid_cache_key(*grid), fmt::format("{:016x}", h));
}

TEST_F(FieldCache, WrittenFieldsReadBackWholeAndShareOneGridPayload) {
  const FieldSelector rh{CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2), {}};
  auto written = write_cached_field(root_, request_, field(kT2m));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_FALSE(written->cache_hit);
  EXPECT_EQ(written->path, field_path(kT2m));
  const fs::path grid = grids_folder() / (grid_cache_key(field(kT2m).grid) + ".bin");
  // Taken before the second write, so that an equal time later shows the grid file was not written
  // again, even with identical bytes.
  const auto grid_time = fs::last_write_time(grid);
  // Bytes as the independent encoder writes them.
  EXPECT_EQ(read_bytes(written->path), read_bytes(kFixtures / "current.field.bin"));
  EXPECT_EQ(read_bytes(grid), read_bytes(kFixtures / "current.grid.bin"));

  // A second field on the same grid, written with another projection, leaves the grid payload be.
  core::SelectedField2D second = field(rh, 7);
  // The key covers only the shape and the coordinates, so dropping the projection still leads to
  // the same grid file. That file already holds the Lambert projection, and this is what the
  // second field gets back when it is read.
  second.projection = std::nullopt;
  ASSERT_TRUE(write_cached_field(root_, request_, second).has_value());
  // The whole listing is compared, so a temporary file left behind by either write would show up
  // here.
  EXPECT_EQ(names_in(grids_folder()), std::vector<std::string>{grid.filename().string()});
  EXPECT_EQ(fs::last_write_time(grid), grid_time);
  EXPECT_EQ(names_in(fields_folder()),
            (std::vector<std::string>{"grids", "relative_humidity_2m_agl.bin", "temperature_2m_agl.bin"}));

  auto back = read_cached_field(root_, request_, kT2m);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->cache_hit);
  EXPECT_EQ(back->path, field_path(kT2m));
  expect_same_field(back->field, field(kT2m));
  auto rh_back = read_cached_field(root_, request_, rh);
  ASSERT_TRUE(rh_back.has_value());
  EXPECT_EQ(rh_back->field.projection, field(kT2m).projection);  // the grid payload's
  EXPECT_EQ(rh_back->field.values.front(), 7.0f);

  // Rewriting replaces the field payload.
  ASSERT_TRUE(write_cached_field(root_, request_, field(kT2m, 9)).has_value());
  EXPECT_EQ(read_cached_field(root_, request_, kT2m)->field.values.front(), 9.0f);
  // Another request is another folder.
  FetchRequest other = request_;
  // Hour 7 leads to the folder f007, where nothing has been written, so the read is a plain miss.
  other.request.forecast_hour = 7;
  EXPECT_FALSE(read_cached_field(root_, other, kT2m).has_value());
}

// A batch written for a caller that goes on with its fields: in line, or with its flushes behind
// a scope, it ends alike once the scope has waited: the same files, whole, no temporary left,
// and each failure (a grid payload or a field payload that cannot be renamed into place) the
// same warning, a failed grid failing every field that names it.
TEST_F(FieldCache, BatchesEndAliveWhetherFlushedInLineOrBehind) {
  const FieldSelector rh{CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2), {}};
  const FieldSelector u{CanonicalField::UWind, VerticalLevel::height_above_ground(10), {}};
  const std::vector<core::SelectedField2D> fields = {field(kT2m), field(rh, 7), field(u, 8)};
  const std::string grid_name = grid_cache_key(fields[0].grid) + ".bin";
  // One way of blocking the batch. `failing` lists the selectors that must not be stored, which
  // also fixes the expected warnings, while `field_files` is what the fields folder holds
  // afterwards, blocking folders included.
  struct Case {
    const char* what;
    // The path turned into a folder that is not empty; none for none.
    std::function<fs::path()> blocked;
    std::vector<FieldSelector> failing;
    std::vector<std::string> field_files;
  };
  const std::vector<Case> cases = {
      {"all written",
       [] { return fs::path(); },
       {},
       {"grids", "relative_humidity_2m_agl.bin", "temperature_2m_agl.bin", "u_wind_10m_agl.bin"}},
      {"grid blocked", [&] { return grids_folder() / grid_name; }, {kT2m, rh, u}, {"grids"}},
      {"one field blocked",
       [this] { return field_path(kT2m); },
       {kT2m},
       {"grids", "relative_humidity_2m_agl.bin", "temperature_2m_agl.bin", "u_wind_10m_agl.bin"}},
  };
  for (const Case& c : cases) {
    // Indexed by `behind`: entry 0 holds the texts of the in-line run, entry 1 those of the run
    // with a flush scope.
    std::vector<std::string> warnings[2];
    for (const bool behind : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, behind ? "behind" : "in line"));
      fs::remove_all(root_);
      // A file cannot be renamed over a folder, so this makes the last step of a store fail while
      // everything before it can succeed. Creating the child creates the folders above it too.
      if (const fs::path blocked = c.blocked(); !blocked.empty()) fs::create_directories(blocked / "occupied");
      {
        // Declared before the scope, so it is destroyed after it and is still there for a warning
        // raised while the scope winds down.
        const core::WarningCollector collector(root_);
        std::optional<core::FlushBehindScope> scope;
        // The optional stays empty for the in-line run, so both runs go through the same write
        // call and differ only in whether a scope is alive around it.
        if (behind) scope.emplace(root_);
        write_cached_fields_or_warn(root_, request_, fields);
        // The wait has to come before the texts are taken, since a failed rename behind the scope
        // may not have been reported until then.
        if (scope) scope->wait();
        warnings[behind] = collector.texts();
        // Sorted because the order in which payloads fail is not part of what is promised; the
        // expected list is sorted the same way.
        std::sort(warnings[behind].begin(), warnings[behind].end());
      }
      // The listings have to come before the reads below, because reading a folder that stands
      // where a payload belongs moves it aside. With one field blocked, temperature_2m_agl.bin in
      // this list is that folder and not a payload.
      EXPECT_EQ(names_in(fields_folder()), c.field_files);
      const auto grids = names_in(grids_folder());
      // This holds in the blocked case too, where the one name is the blocking folder itself. A
      // temporary grid file left over from the failed rename would make a second entry.
      EXPECT_EQ(grids, std::vector<std::string>{grid_name});
      const auto back = read_cached_fields(root_, request_, std::vector<FieldSelector>{kT2m, rh, u});
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool fails = std::ranges::find(c.failing, fields[i].selector) != c.failing.end();
        // Results come back in the order asked, which is the order of `fields`, so one index
        // serves both.
        ASSERT_EQ(back[i].has_value(), !fails) << i;
        if (back[i]) expect_same_field(back[i]->field, fields[i]);
      }
      if (c.failing.empty()) {
        EXPECT_EQ(read_bytes(field_path(kT2m)), read_bytes(kFixtures / "current.field.bin"));
      }
    }
    EXPECT_EQ(warnings[1], warnings[0]) << c.what;
    std::vector<std::string> expected;
    // The warning names the field's path even where the grid was what failed. The blocked grid
    // thus gives three warnings with three different paths, and the single blocked field gives
    // one.
    for (const FieldSelector& s : c.failing)
      expected.push_back(
          fmt::format("decoded-field cache: could not store {}: cache error: Is a directory (os error "
                      "21); the decoded field is used",
                      field_path(s).string()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings[0], expected) << c.what;
  }
}

TEST_F(FieldCache, EveryProductAndLevelFormRoundTrips) {
  // Paired by index with the projections below, so both lists need the same length, six each. An
  // addition to one needs its partner in the other.
  const std::vector<FieldSelector> selectors = {
      {CanonicalField::UpdraftHelicity, VerticalLevel::layer_above_ground(2000, 5000), {}},
      {CanonicalField::Pressure, VerticalLevel::hybrid(7), core::StatisticalProduct::percentile(90)},
      {CanonicalField::Temperature, VerticalLevel::isobaric(500), core::StatisticalProductKind::EnsembleSpread},
      {CanonicalField::TotalPrecipitation, VerticalLevel::surface(),
       core::StatisticalProduct::probability({1, -254, std::numeric_limits<std::int64_t>::max()})},
      {CanonicalField::TotalPrecipitation, VerticalLevel::surface(), core::StatisticalProduct::probability({})},
      {CanonicalField::SimulatedInfraredBrightnessTemperature, VerticalLevel::nominal_top(), {}},
  };
  const std::vector<std::optional<core::GridProjection>> projections = {
      core::PolarStereographicProjection{60, -135, true},
      core::MercatorProjection{20, 135},
      core::OtherProjection{90},
      core::LatitudeLongitudeProjection{},
      std::nullopt,
      std::nullopt};
  for (std::size_t k = 0; k < selectors.size(); ++k) {
    SCOPED_TRACE(core::field_selector_display(selectors[k]));
    core::SelectedField2D f = field(selectors[k]);
    f.projection = projections[k];
    // All six cases use the same coordinates and hence the same grid file. Without clearing it,
    // the polar projection stored by the first case would be kept and returned for the later ones.
    fs::remove_all(root_);
    ASSERT_TRUE(write_cached_field(root_, request_, f).has_value());
    auto back = read_cached_field(root_, request_, selectors[k]);
    ASSERT_TRUE(back.has_value());
    expect_same_field(back->field, f);
  }
}

TEST_F(FieldCache, WritesFailWithTheSystemText) {
  // A cache root below a regular file cannot be created.
  fs::create_directories(root_);
  // The temporary stream closes at the end of the statement, leaving a regular file that then
  // serves as the cache root; creating a folder below it fails with ENOTDIR, number 20.
  std::ofstream(root_ / "file") << "x";
  auto blocked = write_cached_field(root_ / "file", request_, field(kT2m));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "cache error: Not a directory (os error 20)");
  // A date that is not a plain folder name never becomes a path.
  FetchRequest climbing = request_;
  // As a path component ".." would lead out of the model's folder. The write reports a cache
  // error, while the read has no error to return and simply misses.
  climbing.request.cycle.date_yyyymmdd = "..";
  auto refused = write_cached_field(root_, climbing, field(kT2m));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoError::Kind::Cache);
  EXPECT_FALSE(read_cached_field(root_, climbing, kT2m).has_value());
}

// Whether the outcome moves the grid payload aside with the field payload.
bool moves_grid(const std::string& outcome) {
  // "selected_field_invalid" belongs to this group although its name does not mention the grid.
  // For a reason outside the list the test expects the grid payload to stay where it is, as other
  // fields may still name it.
  return outcome == "selected_field_grid_read_error" || outcome == "selected_field_grid_decode_error" ||
         outcome == "selected_field_grid_invalid" || outcome == "selected_field_invalid" ||
         outcome == "selected_field_grid_noncanonical" || outcome == "selected_field_grid_digest_mismatch";
}

// Names "<file>.corrupt-<reason>-<pid>-<digits>" in `names`.
std::size_t quarantined(const std::vector<std::string>& names, const std::string& file, const std::string& reason) {
  // For process 4242 and an unreadable field the prefix is
  // "temperature_2m_agl.bin.corrupt-selected_field_read_error-4242-". Including the reason means
  // that a file moved aside under a different one is not counted.
  const std::string prefix = fmt::format("{}.corrupt-{}-{}-", file, reason, ::getpid());
  return std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    // The length test is needed as well: with nothing after the prefix, find_first_not_of would
    // report no stray character and a name without its digits would pass.
    return n.starts_with(prefix) && n.size() > prefix.size() &&
           n.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  });
}

TEST_F(FieldCache, EveryReadOutcomeOnItsFixture) {
  // Keys are the words in the third column of cases.tsv. An unknown or empty word makes at() throw
  // and fails the test, so a new word there needs an entry here.
  const std::map<std::string, FieldSelector> requests = {
      {"t2m", kT2m},
      {"t2m_mean",
       {CanonicalField::Temperature, VerticalLevel::height_above_ground(2),
        core::StatisticalProductKind::EnsembleMean}},
      {"dpt2m", {CanonicalField::Dewpoint, VerticalLevel::height_above_ground(2), {}}},
      {"tp", {CanonicalField::TotalPrecipitation, VerticalLevel::surface(), {}}},
  };
  std::ifstream cases(kFixtures / "cases.tsv");
  std::string line;
  // Counts the lines read. Without the check after the loop, a cases file that did not open would
  // run no case at all and still pass.
  std::size_t count = 0;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    std::string name, grid_name, request, outcome;
    std::getline(fields, name, '\t');
    std::getline(fields, grid_name, '\t');
    std::getline(fields, request, '\t');
    std::getline(fields, outcome, '\t');
    SCOPED_TRACE(name);
    ++count;
    fs::remove_all(root_);
    const FieldSelector selector = requests.at(request);
    const fs::path field_file = field_path(selector);
    fs::create_directories(grids_folder());
    // The fixture is named after the case but is installed under the name the selector asks for,
    // so a payload may describe something other than what is requested.
    fs::copy_file(kFixtures / (name + ".field.bin"), field_file);
    const fs::path grid_file = grids_folder() / (grid_name + ".bin");
    // A "-" in the second column means the case has no grid payload. Otherwise the column gives
    // the name to install it under, separately from its contents, so the two can disagree.
    if (grid_name != "-") fs::copy_file(kFixtures / (name + ".grid.bin"), grid_file);

    const auto got = read_cached_field(root_, request_, selector);
    if (outcome == "hit") {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(got->cache_hit);
      EXPECT_EQ(got->field.selector, selector);
      EXPECT_EQ(got->field.units, "K");
      EXPECT_EQ(got->field.grid.nx(), 3u);
      EXPECT_EQ(got->field.grid.ny(), 2u);
      EXPECT_TRUE(std::isnan(got->field.values[1]));
      EXPECT_TRUE(fs::exists(field_file));
      continue;
    }
    if (outcome == "older") {
      // An older form: a miss, both files left for the next write to replace.
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(names_in(fields_folder()), (std::vector<std::string>{"grids", field_file.filename().string()}));
      if (grid_name != "-") {
        EXPECT_EQ(names_in(grids_folder()), std::vector<std::string>{grid_name + ".bin"});
      }
      // The write must replace the older field payload in place, and the grid payload too where
      // there is one, so that the read after it is a full hit.
      ASSERT_TRUE(write_cached_field(root_, request_, field(selector)).has_value());
      auto rewritten = read_cached_field(root_, request_, selector);
      ASSERT_TRUE(rewritten.has_value());
      expect_same_field(rewritten->field, field(selector));
      continue;
    }
    EXPECT_FALSE(got.has_value());
    const std::string file = field_file.filename().string();
    EXPECT_FALSE(fs::exists(field_file));
    // Exactly one: the file is moved aside a single time, under the reason the case expects.
    EXPECT_EQ(quarantined(names_in(fields_folder()), file, outcome), 1u) << outcome;
    if (grid_name != "-") {
      const std::vector<std::string> grids = names_in(grids_folder());
      if (moves_grid(outcome)) {
        EXPECT_FALSE(fs::exists(grid_file));
        EXPECT_EQ(quarantined(grids, grid_name + ".bin", outcome), 1u);
      } else {
        EXPECT_EQ(grids, std::vector<std::string>{grid_name + ".bin"});
      }
    }
    // The entry is now absent: the next read is a miss that moves nothing.
    const std::vector<std::string> before = names_in(fields_folder());
    EXPECT_FALSE(read_cached_field(root_, request_, selector).has_value());
    EXPECT_EQ(names_in(fields_folder()), before);
  }
  EXPECT_GT(count, 0u);
}

TEST_F(FieldCache, FieldsReadTogetherShareOneReadOfTheirGrid) {
  const FieldSelector rh{CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2), {}};
  const FieldSelector dpt{CanonicalField::Dewpoint, VerticalLevel::height_above_ground(2), {}};
  ASSERT_TRUE(write_cached_field(root_, request_, field(kT2m)).has_value());
  ASSERT_TRUE(write_cached_field(root_, request_, field(rh, 7)).has_value());
  // The dewpoint is never written and sits in the middle on purpose, so a result list that dropped
  // misses would have the wrong length and put humidity in the wrong place.
  const std::vector<FieldSelector> asked = {kT2m, dpt, rh};

  // Entry by entry what one-at-a-time reads give, a miss in its place, one coordinate block.
  auto got = read_cached_fields(root_, request_, asked);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0] && got[2]);
  EXPECT_FALSE(got[1].has_value());
  for (const std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    auto alone = read_cached_field(root_, request_, asked[i]);
    ASSERT_TRUE(alone.has_value());
    expect_same_field(got[i]->field, alone->field);
    EXPECT_EQ(got[i]->path, alone->path);
    EXPECT_TRUE(got[i]->cache_hit);
  }
  // Equal addresses show that the two fields share one block of coordinates and not two equal
  // copies; the values must still be separate.
  EXPECT_EQ(got[0]->field.grid.lat().data(), got[2]->field.grid.lat().data());
  EXPECT_NE(got[0]->field.values.data(), got[2]->field.values.data());

  // A damaged grid payload takes every field naming it aside with it, each under its reason.
  const std::string grid_name = grid_cache_key(field(kT2m).grid) + ".bin";
  // Opening for output truncates the file, leaving only these seven bytes. That is too little to
  // decode, hence a decode error and not a digest mismatch.
  std::ofstream(grids_folder() / grid_name, std::ios::binary) << "damaged";
  got = read_cached_fields(root_, request_, asked);
  EXPECT_TRUE(std::ranges::none_of(got, [](const auto& f) { return f.has_value(); }));
  const std::vector<std::string> fields = names_in(fields_folder());
  for (const char* file : {"temperature_2m_agl.bin", "relative_humidity_2m_agl.bin"})
    EXPECT_EQ(quarantined(fields, file, "selected_field_grid_decode_error"), 1u) << file;
  // The grid is moved once although two fields name it; a second attempt for the second field must
  // leave no further entry.
  EXPECT_EQ(quarantined(names_in(grids_folder()), grid_name, "selected_field_grid_decode_error"), 1u);
  EXPECT_TRUE(read_cached_fields(root_, request_, {}).empty());
}

// A grid payload read again, byte for byte the one read before, is served the coordinates kept
// from that read; any change to its bytes (damage in place, a cut or grown file, another grid)
// is read as if nothing were kept: damage is moved aside under the same reason.
TEST_F(FieldCache, AGridReadAgainSharesTheKeptCoordinatesUntilItsBytesChange) {
  ASSERT_TRUE(write_cached_field(root_, request_, field(kT2m)).has_value());
  const fs::path grid = grids_folder() / (grid_cache_key(field(kT2m).grid) + ".bin");
  const std::vector<std::uint8_t> good = read_bytes(grid);
  auto first = read_cached_field(root_, request_, kT2m);
  auto again = read_cached_field(root_, request_, kT2m);
  ASSERT_TRUE(first && again);
  expect_same_field(again->field, field(kT2m));
  EXPECT_EQ(again->field.grid.lat().data(), first->field.grid.lat().data());
  // The same bytes in another request's folder share them too.
  FetchRequest other = request_;
  // This folder is filled by copying and not by writing, so its grid file has the same bytes under
  // a different path. Sharing must therefore depend on the contents and not on where the file
  // lies.
  other.request.forecast_hour = 7;
  const fs::path other_field = *cached_field_path(root_, other, kT2m);
  fs::create_directories(other_field.parent_path() / "grids");
  fs::copy_file(field_path(kT2m), other_field);
  fs::copy_file(grid, other_field.parent_path() / "grids" / grid.filename());
  auto elsewhere = read_cached_field(root_, other, kT2m);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->field.grid.lat().data(), first->field.grid.lat().data());

  // Returns a function that inverts the lowest bit of one byte. It takes the payload by value, so
  // `good` stays intact for the next case, and at() throws if an offset lies beyond the end.
  const auto flip = [](std::size_t at) {
    return [at](std::vector<std::uint8_t> b) {
      b.at(at) ^= 0x01;
      return b;
    };
  };
  // Offsets in the payload: version 0..3, checksum 4..11, nx 12, ny 20, latitude count 28,
  // latitudes from 36.
  const struct {
    const char* name;
    // Six latitudes fill 24 bytes from 36, and the longitudes follow after a count of 8 bytes, at
    // 36 + 24 + 8 = 68. The sixth longitude thus starts at 68 + 20 = 88, the byte the longitude
    // case flips.
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
    // Of these cases only the changed version gives a decode error. A cut or grown file is
    // reported as a digest mismatch, like a flipped bit.
    const char* reason;
  } cases[] = {
      {"a latitude bit", flip(36 + 4 * 2), "selected_field_grid_digest_mismatch"},
      {"a longitude bit", flip(36 + 4 * 6 + 8 + 4 * 5), "selected_field_grid_digest_mismatch"},
      {"a checksum bit", flip(4), "selected_field_grid_digest_mismatch"},
      {"nx", flip(12), "selected_field_grid_digest_mismatch"},
      {"the projection's last byte", flip(good.size() - 1), "selected_field_grid_digest_mismatch"},
      {"cut by a byte",
       [](std::vector<std::uint8_t> b) {
         b.pop_back();
         return b;
       },
       "selected_field_grid_digest_mismatch"},
      {"grown by a byte",
       [](std::vector<std::uint8_t> b) {
         b.push_back(0);
         return b;
       },
       "selected_field_grid_digest_mismatch"},
      {"the version", flip(0), "selected_field_grid_decode_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(read_cached_field(root_, request_, kT2m).has_value());  // kept again
    const std::vector<std::uint8_t> bytes = c.damage(good);
    // The stream is a temporary, so the file is flushed and closed before the read on the next
    // line.
    std::ofstream(grid, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_FALSE(read_cached_field(root_, request_, kT2m).has_value());
    EXPECT_EQ(quarantined(names_in(fields_folder()), "temperature_2m_agl.bin", c.reason), 1u);
    EXPECT_EQ(quarantined(names_in(grids_folder()), grid.filename().string(), c.reason), 1u);
    // Clears the quarantined copies of both payloads, since grids lies inside this folder. Left
    // there, they would raise the count for the next case with the same reason to 2.
    fs::remove_all(fields_folder());
    ASSERT_TRUE(write_cached_field(root_, request_, field(kT2m)).has_value());
  }

  // Another grid under the same name (its payload rewritten) is read as it is.
  std::vector<float> lon = {-101, -99, -98, -100, -99, -97};
  // Only two longitudes differ from the stored grid, -101 and -97. The latitudes are unchanged, so
  // reusing the kept block for them would go unnoticed by value; that is why the last check
  // compares addresses.
  core::SelectedField2D moved = field(kT2m);
  moved.grid = *core::new_lat_lon_grid(3, 2, moved.grid.lat(), lon);
  // A complete, consistent payload, unlike the damaged ones above. It is put under the file name
  // of the old grid's key, and the read accepts it and returns the new longitudes.
  const std::vector<std::uint8_t> other_grid = encode_grid_payload(moved.grid, moved.projection);
  std::ofstream(grid, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(other_grid.data()), std::streamsize(other_grid.size()));
  auto replaced = read_cached_field(root_, request_, kT2m);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->field.grid.lon(), lon);
  EXPECT_NE(replaced->field.grid.lat().data(), first->field.grid.lat().data());
}

// Values read into lists handed out by a source (left over from other use, of any size) are the
// bits a plain read gives, NaN included; a payload damaged in place is still moved aside.
TEST_F(FieldCache, ValuesReadIntoSourcedListsAreTheSameBits) {
  const FieldSelector rh{CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2), {}};
  ASSERT_TRUE(write_cached_field(root_, request_, field(kT2m)).has_value());
  ASSERT_TRUE(write_cached_field(root_, request_, field(rh, 7)).has_value());
  const std::vector<FieldSelector> asked = {kT2m, rh};
  // Atomic so that the count is right even if lists are asked for from more than one thread.
  std::atomic<int> handed{0};
  const FloatListSource leftovers = [&](std::size_t n) {
    // Alternately longer and shorter than asked, every value stale.
    const int k = handed++;
    // Asked for 6 values, the first call gives 9 and the second 5, so the reader has to both
    // shrink and grow. The -7.25 appears in neither field and would reveal an entry that was not
    // overwritten. The n - 1 relies on n being at least 1.
    return std::vector<float>(k % 2 == 0 ? n + 3 : n - 1, -7.25f);
  };
  const auto plain = read_cached_fields(root_, request_, asked);
  const auto sourced = read_cached_fields(root_, request_, asked, leftovers);
  // One list per field; the grid's coordinates are not drawn from the source.
  EXPECT_EQ(handed.load(), 2);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(plain[i] && sourced[i]);
    expect_same_field(sourced[i]->field, plain[i]->field);
    EXPECT_EQ(sourced[i]->field.values.size(), 6u);
  }
  // Compares with the original as well, since two reads that went wrong in the same way would
  // agree with each other.
  expect_same_field(sourced[0]->field, field(kT2m));

  std::vector<std::uint8_t> bytes = read_bytes(field_path(kT2m));
  bytes.at(bytes.size() - 40) ^= 0x10;  // inside the values
  std::ofstream(field_path(kT2m), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const auto damaged = read_cached_fields(root_, request_, asked, leftovers);
  EXPECT_FALSE(damaged[0].has_value());
  // The damage stays with its own field: humidity, which names the same grid, is still a hit in
  // the same call.
  ASSERT_TRUE(damaged[1].has_value());
  expect_same_field(damaged[1]->field, plain[1]->field);
  EXPECT_EQ(quarantined(names_in(fields_folder()), "temperature_2m_agl.bin", "selected_field_digest_mismatch"), 1u);
}

TEST_F(FieldCache, HitsKeepProjectionsAndTheirOwnCoordinates) {
  // Starts from an empty root, installs one fixture as the 2 m temperature and reads it. An empty
  // `grid_name` leaves the grid payload out.
  const auto place = [&](const std::string& name, const std::string& grid_name) {
    fs::remove_all(root_);
    fs::create_directories(grids_folder());
    fs::copy_file(kFixtures / (name + ".field.bin"), field_path(kT2m));
    if (!grid_name.empty()) fs::copy_file(kFixtures / (name + ".grid.bin"), grids_folder() / (grid_name + ".bin"));
    return read_cached_field(root_, request_, kT2m);
  };
  std::string key;
  std::ifstream(kFixtures / "grid_key.txt") >> key;
  auto current = place("current", key);
  ASSERT_TRUE(current.has_value());
  expect_same_field(current->field, field(kT2m));
  EXPECT_FALSE(current->field.grid_relative_winds);
  auto flagged = place("grid_relative", key);
  ASSERT_TRUE(flagged.has_value());
  EXPECT_TRUE(flagged->field.grid_relative_winds);
  EXPECT_EQ(flagged->field.projection, field(kT2m).projection);
  // A projected grid keeps the file order of a row that crosses 180°.
  fs::remove_all(root_);
  // The second row runs 175, 179.5, -176. Putting its longitudes in ascending order would move
  // -176 to the front, which would be wrong here because the rows of a polar grid are not
  // parallels.
  std::vector<float> lon = {170, 175, 179.5f, 175, 179.5f, -176};
  core::SelectedField2D polar = field(kT2m);
  polar.grid = *core::new_lat_lon_grid(3, 2, polar.grid.lat(), lon);
  polar.projection = core::PolarStereographicProjection{60, -135, false};
  ASSERT_TRUE(write_cached_field(root_, request_, polar).has_value());
  auto back = read_cached_field(root_, request_, kT2m);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->field.grid.lon(), lon);
}

// Winds keep the flag that says their components lie along the grid's axes.
TEST_F(FieldCache, WindsKeepTheirGridRelativeFlag) {
  const FieldSelector u10{CanonicalField::UWind, VerticalLevel::height_above_ground(10), {}};
  core::SelectedField2D wind = field(u10);
  // The flag is off in the sample field, so it is switched on here to show that it is stored and
  // not merely left at its default on reading.
  wind.grid_relative_winds = true;
  ASSERT_TRUE(write_cached_field(root_, request_, wind).has_value());
  const auto back = read_cached_field(root_, request_, u10);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->field.grid_relative_winds);
  expect_same_field(back->field, wind);
}

TEST_F(FieldCache, AFieldPayloadThatCannotBeReadIsMovedAside) {
  // Something exists at the path but cannot be read as a file, so this counts as a read error and
  // not as a miss. The rename that moves it aside works for a folder as it does for a file.
  fs::create_directories(field_path(kT2m));  // a folder where the file should be
  EXPECT_FALSE(read_cached_field(root_, request_, kT2m).has_value());
  EXPECT_EQ(quarantined(names_in(fields_folder()), "temperature_2m_agl.bin", "selected_field_read_error"), 1u);
  EXPECT_FALSE(fs::exists(field_path(kT2m)));
}

TEST(CanonicalFieldGrid, RowOrderOnlyWhereRowsAreParallels) {
  const auto grid = [](std::vector<float> lat, std::vector<float> lon) {
    return *core::new_lat_lon_grid(2, 2, std::move(lat), std::move(lon));
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Its first row goes from 179 to -179, a step backwards in longitude. That is refused without a
  // projection and on a latitude–longitude grid, where rows are parallels, and accepted on the
  // polar one.
  const core::LatLonGrid crossing = grid({60, 60, 61, 61}, {179, -179, 178, 180});
  // A point with both coordinates NaN lies off the projected area, so it is allowed only where
  // there is a projection to be off.
  const core::LatLonGrid off_disc = grid({nan, 1, 2, 3}, {nan, 1, 2, 3});
  // A NaN in just one coordinate describes no point at all, so this is refused even with a
  // projection.
  const core::LatLonGrid half_nan = grid({nan, 1, 2, 3}, {0, 1, 2, 3});
  // Infinity gets no such allowance: the polar projection, which excuses the row order, does not
  // excuse this.
  const core::LatLonGrid infinite = grid({1, 1, 2, 2}, {0, std::numeric_limits<float>::infinity(), 0, 1});
  const core::GridProjection polar = core::PolarStereographicProjection{60, -135, false};
  EXPECT_FALSE(canonical_field_grid(crossing, std::nullopt));
  EXPECT_FALSE(canonical_field_grid(crossing, core::LatitudeLongitudeProjection{}));
  EXPECT_TRUE(canonical_field_grid(crossing, polar));
  EXPECT_FALSE(canonical_field_grid(off_disc, std::nullopt));
  EXPECT_TRUE(canonical_field_grid(off_disc, core::OtherProjection{90}));
  EXPECT_FALSE(canonical_field_grid(half_nan, core::OtherProjection{90}));
  EXPECT_FALSE(canonical_field_grid(infinite, polar));
  // Both ends of the longitude range, -180 and 180, may occur in one row, and rows may run from
  // north to south, even without a projection.
  EXPECT_TRUE(canonical_field_grid(grid({1, 1, 0, 0}, {-180, 180, -180, 180}), std::nullopt));
}

}  // namespace
}  // namespace velmor::io
