/*
 * Checks how a folder of GLM netCDF files becomes one list of flashes: which folder is the
 * default, how a start time is read from a file name or a coverage text, how offsets are added to
 * it, and which files and flashes are kept. The time functions are tested from tables. The folder
 * tests write small files through the Python helper into a scratch folder, load them with
 * load_glm_flash_set and compare flashes, counts and error texts; they skip when the Python peers
 * are missing. The last test decodes a generated storm and compares the numbers with two other
 * decoders.
 */
#include "velmor/products/lightning/flashes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "glm_peers.hpp"
#include "velmor/core/utc_time.hpp"

namespace velmor::products {
namespace {

using namespace testing;

// The s piece reads as year 2024, day 123, 18:00:00 and one digit of tenths. April ends on day 121
// of a leap year, so day 123 is 2 May.
constexpr const char* kName0 = "OR_GLM-L2-LCFA_G18_s20241231800000_e20241231800200_c20241231800220.nc";

// The result is dereferenced without a check, so the arguments must name a date and time that
// exist.
core::UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns = 0) {
  return *core::utc_date_time(y, mo, d, h, mi, s, ns);
}

// Sets or unsets variables for one scope and puts the old values back.
class EnvScope {
 public:
  // The old value is copied into a string before apply runs, because the pointer from getenv may
  // no longer hold it once the environment changes.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  // Restores in reverse order, so a name set twice ends with its first saved value: the later
  // entry puts back the middle value, then the earlier entry puts back the original.
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
  }

 private:
  // An empty optional removes the variable, while an empty string leaves it defined; the two must
  // stay apart because the folder lookup treats them differently.
  static void apply(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // One entry per call of set, not per name. An empty optional records that the variable did not
  // exist, so the destructor removes it again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(GlmDataDir, FollowsTheVariablesThenTheHomeFolder) {
  using O = std::optional<std::string>;
  struct Case {
    O velmor, kpz, userprofile, home;
    std::string expected;
  };
  // From the second row on, each row drops the variable that won the row before, which fixes the
  // order: VELMOR_GLM_DIR, KPZ_GLM_DIR, USERPROFILE, HOME, then a relative folder. The first two
  // are used as they stand; the home folders get a subfolder appended.
  const Case cases[] = {
      {O(""), O("/kpz"), O("/up"), O("/home/u"), ""},  // set but empty still wins
      {O("/v"), O("/kpz"), O("/up"), O("/home/u"), "/v"},
      {std::nullopt, O("/kpz"), O("/up"), O("/home/u"), "/kpz"},
      {std::nullopt, std::nullopt, O("/up"), O("/home/u"), "/up/lightning-test/data/glm"},
      {std::nullopt, std::nullopt, std::nullopt, O("/home/u"), "/home/u/lightning-test/data/glm"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "glm"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the real environment is back before the next case saves its old
    // values.
    EnvScope env;
    env.set("VELMOR_GLM_DIR", c.velmor);
    env.set("KPZ_GLM_DIR", c.kpz);
    env.set("USERPROFILE", c.userprofile);
    env.set("HOME", c.home);
    EXPECT_EQ(default_glm_data_dir().string(), c.expected) << c.expected;
  }
}

TEST(GlmStartTime, NamePieceThenCoverageText) {
  struct Case {
    const char* name;
    std::optional<core::UtcDateTime> expected;
  };
  // The piece must begin with s and hold year, day of year, hour, minute and second. The last row
  // has an e piece in front of it, with an hour of 18, and the expected 19:00 shows that it is
  // passed over. Fields out of range give no time at all rather than one rolled over into the next
  // day or hour.
  const Case names[] = {
      {kName0, utc(2024, 5, 2, 18, 0, 0)},  // day 123, tenths ignored
      {"OR_GLM-L2-LCFA_G18_s20241231800009_e1.nc", utc(2024, 5, 2, 18, 0, 0)},
      {"x_s2024123180000.nc", utc(2024, 5, 2, 18, 0, 0)},     // no tenths at all
      {"x_s20243661800000.nc", utc(2024, 12, 31, 18, 0, 0)},  // 2024 is a leap year
      {"x_s20233661800000.nc", std::nullopt},                 // 2023 is not
      {"x_s20241232400000.nc", std::nullopt},                 // hour 24
      {"x_s20241231860000.nc", std::nullopt},                 // minute 60
      {"x_short_s2024.nc", std::nullopt},                     // no piece of 14 bytes
      {"x_e20241231800000_s20241231900000.nc", utc(2024, 5, 2, 19, 0, 0)},
  };
  for (const Case& c : names) EXPECT_EQ(glm_name_start_time(c.name), c.expected) << c.name;

  // An offset is subtracted to reach UTC: 20:30 at +02:30 is 18:00, and 16:00 at -02:00 is 18:00
  // too. The four rejected texts lack a zone, name 30 February, have a point without digits, and
  // carry a character after the zone.
  const Case texts[] = {
      {"2024-05-01T18:00:00.4Z", utc(2024, 5, 1, 18, 0, 0, 400'000'000)},
      {"2024-05-01t18:00:00Z", utc(2024, 5, 1, 18, 0, 0)},
      {"2024-05-01 18:00:00.123456789z", utc(2024, 5, 1, 18, 0, 0, 123'456'789)},
      {"2024-05-01T20:30:00+02:30", utc(2024, 5, 1, 18, 0, 0)},
      {"2024-05-01T16:00:00-02:00", utc(2024, 5, 1, 18, 0, 0)},
      {"2024-05-01T18:00:00", std::nullopt},
      {"2024-02-30T18:00:00Z", std::nullopt},
      {"2024-05-01T18:00:00.Z", std::nullopt},
      {"2024-05-01T18:00:00Zx", std::nullopt},
  };
  for (const Case& c : texts) EXPECT_EQ(parse_rfc3339_utc(c.name), c.expected) << c.name;
}

TEST(GlmStartTime, OffsetsRoundAndNeverOverflow) {
  // 1.5 ns goes to 2 and -1.5 ns to -2, so rounding is the same on both sides of zero.
  EXPECT_EQ(seconds_to_nanoseconds(1.5e-9), 2);
  EXPECT_EQ(seconds_to_nanoseconds(-1.5e-9), -2);
  // 1e10 s is 1e19 ns, beyond the 64-bit limit of about 9.22e18. Such finite values stop at the
  // limit; only values that are not finite give an empty result.
  EXPECT_EQ(seconds_to_nanoseconds(1e10), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(seconds_to_nanoseconds(-1e10), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(seconds_to_nanoseconds(1e300), std::nullopt);  // infinite once in nanoseconds
  EXPECT_EQ(seconds_to_nanoseconds(NAN), std::nullopt);
  const core::UtcDateTime t0 = utc(2024, 5, 2, 18, 0, 0);
  // One nanosecond before a whole second borrows from the seconds, so nanos stays in 0 to
  // 999,999,999 and is never negative.
  EXPECT_EQ(add_nanoseconds(t0, -1), utc(2024, 5, 2, 17, 59, 59, 999'999'999));
  // The whole 64-bit range from a real start: exact, about 292 years either way.
  const core::UtcDateTime far = add_nanoseconds(t0, std::numeric_limits<std::int64_t>::max());
  // The largest 64-bit count, 9,223,372,036,854,775,807 ns, splits into 9,223,372,036 s and
  // 854,775,807 ns.
  EXPECT_EQ(far.unix_seconds, t0.unix_seconds + 9'223'372'036);
  EXPECT_EQ(far.nanos, 854'775'807u);
  // The smallest count is -9,223,372,036.854775808 s. With nanos kept non-negative the seconds go
  // down to the next whole number, hence 037 here and 036 above.
  EXPECT_EQ(add_nanoseconds(t0, std::numeric_limits<std::int64_t>::min()).unix_seconds,
            t0.unix_seconds - 9'223'372'037);
}

TEST(GlmFlashSet, ListingTakesNcInAnyCaseAndNothingElse) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir dir;
  // Written in the order b, a, c, so that the order of the loaded flashes can be told from the
  // order of writing.
  write_glm_files(dir.path(), "[" + glm_file("b_s20241231800000.Nc", "[2]", "[-100]", "[0]") + ", " +
                                  glm_file("a_s20241231800000.NC", "[1]", "[-100]", "[0]") + ", " +
                                  glm_file("c_s20241231800000.nc", "[3]", "[-100]", "[0]") + "]");
  // Not netCDF: each would fail the read if it were taken.
  write_text(dir.path() / ".nc", "x");
  write_text(dir.path() / "notes.txt", "x");
  write_text(dir.path() / "nc", "x");
  // For std::filesystem both ".nc" and "nc" are names without an extension, although the first one
  // ends in the right characters.
  auto set = load_glm_flash_set(dir.path());
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->flashes.size(), 3u);
  EXPECT_EQ(set->n_files, 3u);
  // Flashes come file by file in name order: a with latitude 1, b with 2, c with 3.
  EXPECT_EQ(set->flashes[0].source_file, "a_s20241231800000.NC");
  EXPECT_EQ(set->flashes[2].lat, 3.0);
}

TEST(GlmFlashSet, FailuresOfTheFolderAndTheFiles) {
  VELMOR_NEED_GLM_PEERS();
  {
    ScratchDir dir;
    // A folder that does not exist is an operating system error, unlike the next case, where the
    // folder can be read but holds nothing to load.
    auto set = load_glm_flash_set(dir.path() / "missing");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), LightningError::Kind::Os);
    EXPECT_EQ(set.error().message(), "No such file or directory (os error 2)");
  }
  {
    ScratchDir dir;
    write_text(dir.path() / "notes.txt", "x");
    auto set = load_glm_flash_set(dir.path());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "no .nc GLM files found in " + dir.path().string());
  }
  {
    ScratchDir dir;  // netCDF, but not GLM
    write_glm_files(dir.path(), R"([{"name": "a.nc", "variables": {"other": {"values": [1]}}}])");
    // The file opens, so the failure comes from the first required variable that is looked up.
    auto set = load_glm_flash_set(dir.path());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "variable not found: flash_lat");
  }
  {
    ScratchDir dir;  // not netCDF at all
    write_text(dir.path() / "a.nc", "plain text, no netCDF here");
    // The .nc ending gets the file taken, and a file that will not open as netCDF fails the whole
    // load.
    auto set = load_glm_flash_set(dir.path());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), LightningError::Kind::NetcdfAccess);
  }
  {
    ScratchDir dir;  // no s-piece and no time_coverage_start
    write_glm_files(dir.path(), "[" + glm_file("plain.nc", "[1]", "[2]", "[0]") + "]");
    // The single flash has a good position, so the unresolved start time alone causes the failure.
    auto set = load_glm_flash_set(dir.path());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(),
              "could not resolve GLM file start time from " + (dir.path() / "plain.nc").string());
  }
  {
    ScratchDir dir;  // every position unusable
    // The first flash has a bad latitude and the second a bad longitude; one bad coordinate is
    // enough to drop a flash. A load that keeps none is an error, not an empty set.
    write_glm_files(dir.path(), "[" + glm_file(kName0, "[NaN, 1]", "[0, Infinity]", "[0, 0]") + "]");
    auto set = load_glm_flash_set(dir.path());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "no GLM flashes parsed from " + dir.path().string());
  }
}

TEST(GlmFlashSet, AVanishedFileIsSkippedOtherErrorsAreNot) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir dir;
  write_glm_files(dir.path(), "[" + glm_file(kName0, "[1]", "[2]", "[0]") + "]");
  // Listed, but nothing to open behind it: a link to a pruned file.
  fs::create_symlink(dir.path() / "pruned_elsewhere.nc", dir.path() / "OR_GLM-L2-LCFA_G18_s20241231800200.nc");
  // The directory listing yields the link, but opening it finds no file. That one outcome is
  // passed over, and the link is not counted in n_files.
  auto set = load_glm_flash_set(dir.path());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->flashes.size(), 1u);
  EXPECT_EQ(set->n_files, 1u);
  // This file does exist, so its failure is reported even though the folder still holds one good
  // file.
  write_text(dir.path() / "OR_GLM-L2-LCFA_G18_s20241231800400.nc", "damaged");
  EXPECT_FALSE(load_glm_flash_set(dir.path()));
}

TEST(GlmFlashSet, FlashesOfOneFile) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir dir;
  // Lengths 10, 12 and 11: ten flashes at most. Index 1 has no latitude, index 2 an infinite
  // longitude; longitudes 180, -180, 190, -190 at 3..6; offset fills (-1, within 0.5) at 7, 8;
  // energy fill -1 catches -1.4 and -0.6 but keeps -1.6.
  const std::string lats = "[10, NaN, 12, 13, 14, 15, 16, 17, 18, 19]";
  const std::string lons = "[-100, -100, Infinity, 180, -180, 190, -190, -100, -100, -100, 0, 0]";
  // The value 7 sits at index 10, past the ten latitudes, so it must not reach any flash; the
  // check of set->last below would show it.
  const std::string offsets = "[0.25, 0, 0, 0, 0, 0, 0, -1.4, -0.6, 1e-9, 7]";
  const std::string energy = glm_var("flash_energy", "[-1.4, 0, 0, -0.6, -1.6, 1, 2, 3, 4, 5]", "\"fill\": -1");
  const std::string off_fill = "\"dtype\": \"f8\", \"fill\": -1";
  std::string file = "{\"name\": \"" + std::string(kName0) + "\", \"variables\": {" + glm_var("flash_lat", lats) +
                     ", " + glm_var("flash_lon", lons) + ", " +
                     glm_var("flash_frame_time_offset_of_first_event", offsets, off_fill) + ", " + energy + "}}";
  // A second file whose every flash is dropped does not count.
  write_glm_files(dir.path(),
                  "[" + file + ", " + glm_file("OR_GLM-L2-LCFA_G18_s20241231800200.nc", "[NaN]", "[1]", "[0]") + "]");
  // Indices 1 and 2 are dropped, so flash 0 is index 0 and flash k from 1 on is index k + 2 of the
  // arrays above.
  auto set = load_glm_flash_set(dir.path());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->n_files, 1u);
  ASSERT_EQ(set->flashes.size(), 8u);  // indices 0, 3..9
  const core::UtcDateTime t0 = utc(2024, 5, 2, 18, 0, 0);
  const GlmFlash& f0 = set->flashes[0];
  EXPECT_EQ(f0.time_utc, utc(2024, 5, 2, 18, 0, 0, 250'000'000));
  EXPECT_FALSE(f0.energy_j);  // -1.4 is within 0.5 of the fill
  EXPECT_FALSE(f0.area_m2);   // no flash_area in the file
  EXPECT_EQ(f0.source_file, kName0);
  // Longitudes are brought into the range above -180 up to and including 180: -180 becomes 180,
  // 190 becomes -170 and -190 becomes 170.
  const double lon_expected[] = {-100, 180, 180, -170, 170, -100, -100, -100};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(set->flashes[i].lon, lon_expected[i]) << i;
  EXPECT_FALSE(set->flashes[1].energy_j);              // -0.6
  // The energy is stored in single precision, so the expected value is -1.6 rounded to a float and
  // then widened.
  EXPECT_EQ(set->flashes[2].energy_j, double(-1.6f));  // outside the tolerance
  // A filled offset keeps the flash and gives it the start time of the file. Taken as a number,
  // -1.4 would put it at 17:59:58.6.
  EXPECT_EQ(set->flashes[5].time_utc, t0);             // -1.4: the fill, the start time
  EXPECT_EQ(set->flashes[6].time_utc, t0);             // -0.6
  EXPECT_EQ(set->flashes[7].time_utc, utc(2024, 5, 2, 18, 0, 0, 1));
  EXPECT_EQ(set->first, t0);
  EXPECT_EQ(set->last, utc(2024, 5, 2, 18, 0, 0, 250'000'000));
}

TEST(GlmFlashSet, StartFromCoverageTextWhenTheNameHasNone) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir dir;
  // Day 366 does not exist in 2023, so the s piece gives no time and the attribute is used. Its
  // surrounding spaces must be ignored, and 0.4 s plus the offset of 0.5 s gives 0.9 s.
  write_glm_files(dir.path(), "[" +
                                  glm_file("OR_GLM_s20233661800000.nc", "[1]", "[2]", "[0.5]", "",
                                           "\"time_coverage_start\": \"  2024-05-01T18:00:00.4Z \"") +
                                  "]");
  auto set = load_glm_flash_set(dir.path());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->flashes[0].time_utc, utc(2024, 5, 1, 18, 0, 0, 900'000'000));
}

TEST(GlmFlashVariables, OptionalVariablesAndPadding) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir dir;
  write_glm_files(dir.path(),
                  "[" + glm_file(kName0, "[1, 2, 3]", "[1, 2, 3]", "[0, 0, 0]", glm_var("flash_area", "[5e6]")) + "]");
  auto handle = netcdf::open_netcdf_path((dir.path() / kName0).string());
  ASSERT_TRUE(handle);
  // The file holds one area for three flashes; the rest are filled with NaN so that the result can
  // be indexed like the latitudes.
  auto area = read_optional_flash_variable(*handle, "flash_area", 3);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->size(), 3u);
  EXPECT_EQ((*area)[0], 5e6);
  EXPECT_TRUE(std::isnan((*area)[2]));
  // An absent optional variable is not an error but a list of NaN in the asked length. The
  // required reader fails for the same name.
  auto energy = read_optional_flash_variable(*handle, "flash_energy", 3);
  ASSERT_TRUE(energy);
  EXPECT_EQ(energy->size(), 3u);
  EXPECT_TRUE(std::isnan((*energy)[0]));
  auto required = read_flash_variable(*handle, "flash_energy");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(), "variable not found: flash_energy");
}

// Every flash variable of the storm files decodes as netCDF4-python and xarray decode it:
// unsigned energies, areas and offsets, with counts above 32767.
TEST(GlmFlashVariables, DecodeAsNetcdf4PythonAndXarray) {
  VELMOR_NEED_GLM_PEERS();
  const fs::path storm = storm_dir(45);
  const char* names[] = {"flash_lat", "flash_lon", "flash_frame_time_offset_of_first_event", "flash_energy",
                         "flash_area"};
  std::size_t files = 0, above_signed = 0;
  for (const auto& entry : fs::directory_iterator(storm)) {
    // Takes entries 0, 9, 18, 27 and 36 of the 45. Directory order is unspecified, so which files
    // these are may differ between machines.
    if (files++ % 9 != 0) continue;  // five of the files
    ScratchDir out;
    glm_oracle({"decode", entry.path().string(), (out.path() / "d.bin").string()});
    // The file is a flat run of doubles: for each name a count n, then n values from one library
    // and n from the other. It must be walked in the order of names, and at() throws if it is too
    // short.
    const std::vector<double> peer = read_f64_file(out.path() / "d.bin");
    auto handle = netcdf::open_netcdf_path(entry.path().string());
    ASSERT_TRUE(handle);
    std::size_t at = 0;
    for (const char* name : names) {
      const std::size_t n = std::size_t(peer.at(at++));
      auto ours = read_flash_variable(*handle, name);
      ASSERT_TRUE(ours) << ours.error().message();
      ASSERT_EQ(ours->size(), n) << name;
      for (int lib = 0; lib < 2; ++lib) {
        for (std::size_t i = 0; i < n; ++i) {
          const double theirs = peer.at(at + lib * n + i), mine = (*ours)[i];
          // A missing value must be NaN on both sides. The opposite mismatch, NaN only in ours,
          // fails in the comparison below, because NaN is never near a number.
          if (std::isnan(theirs)) {
            EXPECT_TRUE(std::isnan(mine)) << name << " " << i;
            continue;
          }
          // The peers scale in f32; we scale in f64.
          EXPECT_NEAR(mine, theirs, 1e-6 * std::max(1.0, std::fabs(theirs)) + 1e-20)
              << name << " " << i << " lib " << lib;
        }
      }
      if (std::string(name) == "flash_area") {
        // Read as a signed 16-bit number, the count 40000 would be -25536 and the area negative.
        EXPECT_NEAR((*ours)[0], 40000.0 * double(152601.9f), 1.0);  // the count 40000, read unsigned
        // Adds one for each area whose count is above 32767, the largest signed 16-bit number.
        for (double v : *ours) above_signed += v > 32767.0 * double(152601.9f);
      }
      // Steps over the values of both libraries to the count of the next variable.
      at += 2 * n;
    }
  }
  // Without such a count in the sample, a signed reading could pass unnoticed.
  EXPECT_GT(above_signed, 0u);
}

}  // namespace
}  // namespace velmor::products
