// The archive reader over files that netCDF4-python and h5py write at test time
// (tests/fixtures/earth2/gen_archives.py), with numpy's statistics as the oracle.
#include "velmor/io/earth2_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "velmor/io/earth2_archive/member_statistics.hpp"
#include "velmor/io/earth2_archive/open.hpp"
#include "velmor/io/earth2_archive/variables.hpp"
#include "velmor/io/extract.hpp"

namespace velmor::io {
namespace {
namespace fs = std::filesystem;
using core::EnsembleSelector;
using core::EnsembleStatistic;

// Copies the characters one for one into the byte type the sniffer takes. The length comes from
// the view, so a zero byte inside the text would not cut it short.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs the Python generator on the first call and hands every later caller the same folder. The
// process id in the folder name keeps test processes that run side by side apart. Tests also write
// extra copies into this folder, so it is not purely generator output.
const fs::path& generated() {
  static std::once_flag once;
  static fs::path path;
  // If the lambda throws, call_once leaves the flag unset and passes the exception on, so the next
  // test that needs the files runs the generator again instead of reading a folder that was never
  // filled.
  std::call_once(once, [] {
    path = fs::temp_directory_path() / ("velmor_earth2_" + std::to_string(::getpid()));
    // Process ids get reused, so files left under the same name by an earlier run are cleared
    // before the generator writes.
    fs::remove_all(path);
    const std::string cmd = std::string("python3 \"") + VELMOR_SOURCE_DIR +
                            "/tests/fixtures/earth2/gen_archives.py\" \"" + path.string() + "\"";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("archive generator failed: " + cmd);
  });
  return path;
}

// A path that cannot be opened gives an empty vector rather than an error, so a missing fixture
// shows up later as a failed open or sniff.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tokens go through strtod because it accepts "nan" and "inf", which stream extraction into a
// double does not. A file that cannot be opened gives an empty list, which the size check in
// expect_same then reports.
std::vector<double> expected_values(const std::string& name) {
  std::ifstream in(generated() / name);
  std::vector<double> out;
  std::string token;
  while (in >> token) out.push_back(std::strtod(token.c_str(), nullptr));
  return out;
}

// Opens by path with no bytes given, the counterpart of open_bytes. A failure is thrown with the
// reader's own message, so the test fails at once instead of dereferencing an empty result.
Earth2ArchiveHandle open_path(const std::string& name) {
  auto h = open_earth2_archive({}, generated() / name);
  if (!h) throw std::runtime_error(h.error().message());
  return std::move(*h);
}

// Opens from memory with no path, so nothing can be read again from disk through a file name. The
// buffer ends with this function while callers go on using the handle, so the handle must not
// depend on the buffer staying alive.
Earth2ArchiveHandle open_bytes(const std::string& name) {
  const std::vector<std::uint8_t> b = file_bytes(generated() / name);
  auto h = open_earth2_archive(b, std::nullopt);
  if (!h) throw std::runtime_error(h.error().message());
  return std::move(*h);
}

// With the default tolerance of 0 the values must be equal. The ASSERT on the sizes returns only
// from this helper: it protects the indexing below, but the calling test carries on after it
// fails.
void expect_same(const std::vector<double>& got, const std::vector<double>& want, double tol = 0) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN is not near anything, itself included, so an expected NaN needs its own check. The
    // opposite case, a NaN where a number is expected, fails in EXPECT_NEAR.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_NEAR(got[i], want[i], tol) << i;
    }
  }
}

// Removes the common prefix so that the expected texts hold only the specific part. A message
// without the prefix comes back unchanged, so these comparisons do not prove that the prefix was
// there.
std::string message(const IoError& e) {
  const std::string prefix = "earth2 archive error: ";
  return e.message().starts_with(prefix) ? e.message().substr(prefix.size()) : e.message();
}

// Two things must hold: a full HDF5 signature or a classic one with version byte 1, 2 or 5, and
// the names lat, lon and a model field or member somewhere in the bytes. Names match without
// separators, as "latlont2m" shows, and lat and lon with only u10 are not enough.
TEST(Earth2Detect, SniffsNetcdfAndHdf5ArchivesOfModelFields) {
  const std::string hdf5("\x89HDF\r\n\x1a\n", 8);
  const std::vector<std::pair<std::string, bool>> cases = {
      {hdf5 + "lat..lon..t2m", true},
      {hdf5 + "member lon lat", true},
      {std::string("CDF\x01", 4) + "lat lon t1000", true},
      {std::string("CDF\x02", 4) + "latlont2m", true},
      {std::string("CDF\x05", 4) + "lat lon member", true},
      {std::string("CDF\x03", 4) + "lat lon t2m", false},
      {hdf5 + "lat t2m", false},
      {hdf5 + "lat lon u10", false},
      {hdf5.substr(0, 7), false},
      {"GRIB lat lon t2m", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sniff_earth2_netcdf(bytes(text)), want) << text;
  EXPECT_TRUE(sniff_earth2_netcdf(file_bytes(generated() / "det.nc")));
}

// Folder labels pad the member to at least three digits and let larger numbers grow, so 7 gives
// member007 and 1234 gives member1234. Statistics use one word for both the folder and the short
// form; only the display form adds "ensemble".
TEST(Earth2Labels, ThreeFormsOfEverySelector) {
  struct Case {
    EnsembleSelector selector;
    std::string folder, short_form, display;
  };
  const std::vector<Case> cases = {
      {EnsembleSelector::deterministic(), "deterministic", "deterministic", "deterministic"},
      {EnsembleSelector::member(0), "member000", "m0", "member 0"},
      {EnsembleSelector::member(7), "member007", "m7", "member 7"},
      {EnsembleSelector::member(1234), "member1234", "m1234", "member 1234"},
      {EnsembleSelector::statistic(EnsembleStatistic::P90), "p90", "p90", "ensemble p90"},
      {EnsembleSelector::statistic(EnsembleStatistic::Std), "std", "std", "ensemble std"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ensemble_folder_label(c.selector), c.folder);
    EXPECT_EQ(ensemble_short_label(c.selector), c.short_form);
    EXPECT_EQ(ensemble_display_label(c.selector), c.display);
  }
}

// A tag is m, mem or member in either case, followed by one to three digits. Four digits are
// refused even when the value is small, as in m0007. Surrounding blanks and slashes are dropped
// and the last path component decides, so " /a/m03/ " gives 3.
TEST(Earth2Location, MemberTagsAndInferenceNames) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> tags = {
      {"m7", 7}, {"M07", 7},  {"mem012", 12}, {"member5", 5}, {"member10", 10}, {"m0007", {}},
      {"m", {}}, {"x07", {}}, {"m1a", {}},    {"m1000", {}},  {" /a/m03/ ", 3}, {"", {}},
  };
  for (const auto& [text, want] : tags) EXPECT_EQ(parse_member_tag(text), want) << text;
  EXPECT_EQ(parse_aifs_file_name("aifs_long_20240301T060000Z_m03_lead00006.nc"), (AifsFileName{{"20240301", 6}, 3, 6}));
  EXPECT_EQ(parse_aifs_file_name("x_20240301T060000Z_m3_lead6.nc"), (AifsFileName{{"20240301", 6}, 3, 6}));
  // Each name breaks one part of the pattern: a lead without digits, the date 31 February, no .nc
  // ending, and a time without seconds. The result is empty in each case, not a partly filled
  // name.
  for (std::string_view bad : {"aifs_long_20240301T060000Z_m03_lead+.nc", "aifs_long_20240231T060000Z_m03_lead6.nc",
                               "aifs_long_20240301T060000Z_m03_lead6", "aifs_long_20240301T0600Z_m03_lead6.nc"}) {
    EXPECT_FALSE(parse_aifs_file_name(bad)) << bad;
  }
}

// Gives each test an empty archive root and points VELMOR_EARTH2_ARCHIVE at it. Environment
// variables belong to the whole process, so these tests must not run at the same time as others in
// the process that look up an archive root. The inference variable is cleared first because a
// value inherited from the shell would be used before the fallback to this root.
class ArchiveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmor_earth2_tree_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::unsetenv("VELMOR_AIFS_INFERENCE_ARCHIVE");
    ::setenv("VELMOR_EARTH2_ARCHIVE", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELMOR_EARTH2_ARCHIVE");
    fs::remove_all(root_);
  }
  // Writes a one-character file and any folders above it. That is no readable archive, so it
  // serves only the tests that look at names; a test that opens the file has to copy a generated
  // one.
  void touch(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }
  // The run is fixed at 20240301 06Z with lead 6, so the paths in the tests always carry
  // 20240301T06Z and lead006. Only the selector, the source and the product vary.
  FetchRequest request(std::optional<EnsembleSelector> e, core::SourceId s = core::SourceId::AifsInference,
                       std::string product = "oper") {
    return FetchRequest{{core::ModelId::Aifs, {"20240301", 6}, 6, std::move(product)}, {}, e, s};
  }
  fs::path root_;
};

TEST_F(ArchiveTree, CandidateOrderAndFallbackScan) {
  // Deterministic: the run folder's lead file, reported missing until it exists.
  auto missing = resolve_local_archive_path(request(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "archive file is missing: " + (root_ / "aifs/20240301T06Z/lead006.nc").string());
  touch("aifs/20240301T06Z/lead006.nc");
  auto found = resolve_local_archive_path(request(std::nullopt));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->resolved_url, "file://" + (root_ / "aifs/20240301T06Z/lead006.nc").string());
  // Resolving gives only the location; the contents are left for the reader to load from the path.
  EXPECT_TRUE(found->bytes.empty());

  // With a member the default path is the last candidate; take it away to see the others.
  fs::remove(root_ / "aifs/20240301T06Z/lead006.nc");
  // From here on files are added from the lowest ranking candidate to the highest, and each new
  // one must take over from those already there. Adding them in another order would hide the
  // weaker candidates and prove nothing about their rank.
  const auto member3 = request(EnsembleSelector::member(3));
  touch("run_x_20240301T060000Z_m03_extra_lead00006.nc");
  // Created after run_x yet chosen before it, so the scan settles several matches by name and does
  // not depend on the order of creation.
  touch("run_a_20240301T060000Z_m03_extra_lead00006.nc");
  EXPECT_EQ(*archive_path_candidates(member3), root_ / "run_a_20240301T060000Z_m03_extra_lead00006.nc");
  // Sorts before both run_ files as well, but it is also the exact expected name, without the
  // extra text that only the scan tolerates.
  touch("aifs_long_20240301T060000Z_m03_lead00006.nc");
  EXPECT_EQ(*archive_path_candidates(member3), root_ / "aifs_long_20240301T060000Z_m03_lead00006.nc");
  touch("aifs/20240301T06Z/m03/lead006.nc");
  EXPECT_EQ(*archive_path_candidates(member3), root_ / "aifs/20240301T06Z/m03/lead006.nc");
  // The product names the member when no selector does.
  EXPECT_EQ(*archive_path_candidates(request(std::nullopt, core::SourceId::AifsInference, "M03")),
            root_ / "aifs/20240301T06Z/m03/lead006.nc");
  // Nothing there: the first candidate.
  EXPECT_EQ(*archive_path_candidates(request(EnsembleSelector::member(9))), root_ / "aifs/20240301T06Z/m09/lead006.nc");
}

TEST_F(ArchiveTree, SourceAndRootErrors) {
  struct Case {
    FetchRequest request;
    std::string text;
  };
  auto no_source = request(std::nullopt);
  // request() always fills in a source, so the case without one has to clear it by hand.
  no_source.source_override.reset();
  std::vector<Case> cases = {
      {no_source, "aifs local AIFS NetCDF reads require --source aifs-inference or --source earth2-archive"},
      {request(std::nullopt, core::SourceId::Aws), "aifs is local-archive only; requested source aws"},
  };
  for (const Case& c : cases) {
    auto r = archive_path_candidates(c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.text);
  }
  // aifs-inference falls back on the earth2 root; earth2-archive has no fallback.
  EXPECT_EQ(*earth2_archive_root(core::SourceId::AifsInference), root_);
  ::unsetenv("VELMOR_EARTH2_ARCHIVE");
  // With neither variable set, the error names the one belonging to the requested source and not
  // the fallback that was tried after it.
  EXPECT_EQ(message(earth2_archive_root(core::SourceId::AifsInference).error()),
            "VELMOR_AIFS_INFERENCE_ARCHIVE is not set for aifs-inference source");
  EXPECT_EQ(message(earth2_archive_root(core::SourceId::Earth2Archive).error()), "VELMOR_EARTH2_ARCHIVE is not set");
  EXPECT_EQ(message(read_earth2_archive_listing(core::ModelId::Aifs, "20240301", std::nullopt).error()),
            "VELMOR_EARTH2_ARCHIVE is not set");
}

TEST_F(ArchiveTree, RunListing) {
  for (const char* rel :
       {"aifs/20240229T18Z/lead006.nc", "aifs/20240229T18Z/lead012.nc", "aifs/20240301T00Z/lead012.nc",
        "aifs/20240301T00Z/m01_lead018.nc", "aifs/20240301T00Z/lead1.nc"}) {
    touch(rel);
  }
  // A prefix before the lead part is accepted, so m01_lead018.nc counts as 18, while lead1.nc is
  // left out of the list. The result is in ascending order.
  EXPECT_EQ(list_lead_hours(root_ / "aifs/20240301T00Z"), (std::vector<std::uint16_t>{12, 18}));
  // The answer is the smallest lead of the newest run found on the given day or the day before.
  // Here 20240301T00Z has leads 12 and 18, so it is 12; the 6 of the previous evening's run does
  // not win.
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240301", std::nullopt), 12);
  // A given hour must match the run exactly. There is no 18Z run on 1 March, so the search steps
  // back over the leap day to 20240229T18Z, whose first lead is 6.
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240301", 18), 6);
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240302", std::nullopt), 12);
  // The search goes back one day only: 2 March has no runs, and 1 March is already too far.
  // Finding nothing is a success with an empty value, and so is the malformed date in the next
  // check.
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240303", std::nullopt), std::nullopt);
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "2024030", std::nullopt), std::nullopt);
  // With the run folders gone, only the flat inference names in the root can supply the leads.
  // Those names belong to Aifs, so the same query for Gfs finds nothing.
  fs::remove_all(root_ / "aifs");
  touch("aifs_long_20240301T000000Z_m01_lead00006.nc");
  touch("aifs_long_20240301T000000Z_m01_lead00012.nc");
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240301", std::nullopt), 6);
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Gfs, "20240301", std::nullopt), std::nullopt);
  // Year boundary: 20240101 also looks at 20231231.
  touch("aifs/20231231T12Z/lead024.nc");
  fs::remove(root_ / "aifs_long_20240301T000000Z_m01_lead00006.nc");
  fs::remove(root_ / "aifs_long_20240301T000000Z_m01_lead00012.nc");
  EXPECT_EQ(*read_earth2_archive_listing(core::ModelId::Aifs, "20240101", std::nullopt), 24);
}

// det.nc has no member count of its own, so the folder name m02 is all that ties the copy to a
// member: 2 passes and 1 is refused. In ens.nc the member dimension decides, and with 6 members
// the valid numbers are 0 to 5.
TEST_F(ArchiveTree, MemberValidationAgainstTheFile) {
  const fs::path det = generated() / "det.nc";
  fs::create_directories(root_ / "m02");
  fs::copy_file(det, root_ / "m02" / "lead006.nc");
  EXPECT_TRUE(validate_member_request(root_ / "m02" / "lead006.nc", EnsembleSelector::member(2)));
  auto wrong = validate_member_request(root_ / "m02" / "lead006.nc", EnsembleSelector::member(1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message(wrong.error()), "member 1 requested for " + (root_ / "m02" / "lead006.nc").string() +
                                        ", but no member dimension, ensemble_size attribute, or member-specific file "
                                        "name was found");
  const fs::path ens = generated() / "ens.nc";
  EXPECT_TRUE(validate_member_request(ens, EnsembleSelector::member(5)));
  EXPECT_EQ(message(validate_member_request(ens, EnsembleSelector::member(6)).error()),
            "member 6 requested for " + ens.string() + ", but file has 6 members");
  EXPECT_TRUE(validate_member_request(ens, EnsembleSelector::statistic(EnsembleStatistic::Mean)));
}

// A file that states no members is a success holding an empty optional, which is different from a
// file that cannot be opened. That is why the result is checked first and the count compared
// afterwards.
TEST(Earth2Open, MemberCounts) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"ens.nc", 6},          {"det.nc", std::nullopt},           {"cdf5_size10.nc", 10},
      {"cdf5_size2p5.nc", 3}, {"cdf5_negative.nc", std::nullopt}, {"cdf5_ens.nc", 3},
      {"variants.h5", 3},
  };
  for (const auto& [name, want] : cases) {
    auto n = count_archive_members(generated() / name);
    ASSERT_TRUE(n) << name << ": " << n.error().message();
    EXPECT_EQ(*n, want) << name;
  }
  // The two failures come from different steps. A missing file already fails while being mapped,
  // whereas the classic file exists and is refused only when it is read as HDF5, so each has its
  // own message.
  auto empty = open_earth2_hdf5(generated() / "no_such.nc");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(message(empty.error())
                  .starts_with("failed to open " + (generated() / "no_such.nc").string() + " for HDF5 mmap: "));
  auto classic = open_earth2_hdf5(generated() / "cdf5_ens.nc");
  ASSERT_FALSE(classic);
  EXPECT_TRUE(message(classic.error()).starts_with("failed to open Earth2 HDF5 path "));
  // A classic file by path reaches the access layer.
  EXPECT_NE(open_path("cdf5_ens.nc").netcdf(), nullptr);
  EXPECT_NE(open_path("det.nc").hdf5(), nullptr);
}

TEST(Earth2Grid, LongitudesAreNormalisedInConstantTime) {
  // The range is above -180 and up to and including 180, so -180, 540 and -540 all become 180. The
  // 1e300 case needs a remainder: subtracting 360 in a loop would never change a number that
  // large. Infinity has no remainder and gives NaN.
  const std::vector<std::pair<double, double>> cases = {
      {0, 0},      {90, 90},
      {180, 180},  {270, -90},
      {-180, 180}, {540, 180},
      {-540, 180}, {360, 0},
      {-90, -90},  {1e300, std::fmod(1e300, 360.0) > 180 ? std::fmod(1e300, 360.0) - 360 : std::fmod(1e300, 360.0)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_longitude(in), want) << in;
  EXPECT_TRUE(std::isnan(normalize_longitude(INFINITY)));
  EXPECT_TRUE(std::isnan(normalize_longitude(NAN)));

  const Earth2ArchiveHandle h = open_path("det.nc");
  auto grid = read_earth2_grid(h);
  ASSERT_TRUE(grid);
  // Entry i names the file column that lands in output column i. The last file column normalises
  // to -90 and therefore moves to the front, giving -90, 0, 90, 180. Every field must be reordered
  // the same way or its values no longer match grid->lon.
  EXPECT_EQ(grid->column_order, (std::vector<std::size_t>{3, 0, 1, 2}));
  EXPECT_EQ(std::vector<double>(grid->lon.begin(), grid->lon.begin() + 4), (std::vector<double>{-90, 0, 90, 180}));
  EXPECT_EQ(grid->lat.front(), 10.0);  // north-first rows are kept
  EXPECT_EQ(grid->lat.back(), -10.0);
  // A hand-made grid of three columns and one row: output 0 takes input 2, output 1 takes input 0
  // and output 2 takes input 1, so 1, 2, 3 becomes 3, 1, 2.
  Earth2Grid order{{}, {}, {2, 0, 1}, 3, 1};
  EXPECT_EQ(apply_column_order(std::vector<double>{1, 2, 3}, order), (std::vector<double>{3, 1, 2}));
}

TEST(Earth2Hdf5, TypedReadsAndShapes) {
  const Earth2ArchiveHandle h = open_path("variants.h5");
  const hdf5::Hdf5File& file = *h.hdf5();
  auto grid = read_earth2_grid(h);
  ASSERT_TRUE(grid);
  std::vector<double> base(12);
  // Quarters are exact in binary floating point, so the values can be compared for equality
  // whatever float width the variable is stored in.
  for (std::size_t i = 0; i < 12; ++i) base[i] = static_cast<double>(i) + 0.25;
  const std::vector<double> want = apply_column_order(base, *grid);
  for (std::string_view name : {"le", "be", "flat"}) {
    auto v = read_earth2_field_values(file, *grid, name, std::nullopt);
    ASSERT_TRUE(v && *v) << name;
    EXPECT_EQ(**v, want) << name;
  }
  // Without a member selector, a variable that is absent or does not fit the grid is a success
  // with an empty optional, so a caller can tell "not usable here" from a real read error.
  for (std::string_view name : {"transposed", "four_d", "flat_short", "trailing", "absent"}) {
    auto v = read_earth2_field_values(file, *grid, name, std::nullopt);
    ASSERT_TRUE(v) << name;
    EXPECT_FALSE(*v) << name;
  }
  auto plane2 = read_earth2_field_values(file, *grid, "members", 2);
  ASSERT_TRUE(plane2 && *plane2);
  EXPECT_EQ((**plane2)[1], want[1] + 200);
  EXPECT_EQ((**read_earth2_field_values(file, *grid, "one_member", std::nullopt))[0], want[0] + 7);
  struct Case {
    std::string name;
    std::optional<std::uint64_t> member;
    std::string text;
  };
  // These are errors and not empty results: an element type the reader does not support, a member
  // dimension of length 0, a member past the end, and a member asked of a variable without that
  // dimension. An empty dimension reports differently depending on whether a member was named.
  const std::vector<Case> errors = {
      {"i16", std::nullopt,
       "unsupported Earth2 HDF5 dtype for i16: FixedPoint { size: 2, signed: true, byte_order: LittleEndian }"},
      {"empty_members", std::nullopt, "variable empty_members has an empty member dimension"},
      {"empty_members", 0, "member 0 requested for variable empty_members, but file has 0 members"},
      {"members", 3, "member 3 requested for variable members, but file has 3 members"},
      {"le", 0, "member 0 selector requested for variable le with unsupported shape [3, 4]; expected [member, 3, 4]"},
  };
  for (const Case& c : errors) {
    auto v = read_earth2_field_values(file, *grid, c.name, c.member);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(message(v.error()), c.text);
  }
  // Storage never written reads as the fill value; a partly written chunked variable only in
  // the chunks never written.
  auto unwritten = read_earth2_field_values(file, *grid, "unwritten", std::nullopt);
  EXPECT_EQ(**unwritten, std::vector<double>(12, -9.5));
  // Written in file order, with the first and last two values stored and -1 as the fill between
  // them. It has to pass through apply_column_order before it can match what the reader returns.
  const std::vector<double> partial_file = {1, 2, -1, -1, -1, -1, -1, -1, -1, -1, 3, 4};
  EXPECT_EQ(**read_earth2_field_values(file, *grid, "partial", std::nullopt), apply_column_order(partial_file, *grid));
}

TEST(Earth2Hdf5, PerThreadFileCacheIsBounded) {
  // The handle is a temporary that is gone after this statement, while the grid is used for all
  // the reads below, so the grid must hold its own data.
  auto grid = read_earth2_grid(open_path("det.nc"));
  ASSERT_TRUE(grid);
  // No path means there is nothing to read and gives an empty optional, whereas a path that does
  // not exist is an error.
  EXPECT_FALSE(*read_earth2_field_values_cached(std::nullopt, *grid, "t2m", std::nullopt));
  auto missing = read_earth2_field_values_cached((generated() / "nope.nc").string(), *grid, "t2m", std::nullopt);
  ASSERT_FALSE(missing);
  // More distinct files than the bound: the cache never holds more than the bound.
  std::vector<fs::path> copies;
  // Two files more than the bound force the cache to drop entries. Existing copies are overwritten
  // because the generated folder lasts as long as the process and the test may be repeated in it.
  for (std::size_t i = 0; i < kEarth2FileCacheCapacity + 2; ++i) {
    copies.push_back(generated() / ("copy" + std::to_string(i) + ".nc"));
    fs::copy_file(generated() / "det.nc", copies.back(), fs::copy_options::overwrite_existing);
  }
  for (const fs::path& p : copies) {
    auto v = read_earth2_field_values_cached(p.string(), *grid, "t2m", std::nullopt);
    ASSERT_TRUE(v && *v) << p;
    EXPECT_LE(earth2_file_cache_size(), kEarth2FileCacheCapacity);
  }
  EXPECT_EQ(earth2_file_cache_size(), kEarth2FileCacheCapacity);
  // The start value 99 makes sure that the 0 really comes from the other thread. The join finishes
  // before the value is read, so the two threads never touch it at once.
  std::size_t other_thread = 99;
  std::thread([&] { other_thread = earth2_file_cache_size(); }).join();
  EXPECT_EQ(other_thread, 0u);
}

TEST(Earth2Variables, StatisticsMatchNumpy) {
  // The path route and the bytes route must meet the same expected numbers, so any difference
  // between the two readers shows up here.
  for (bool from_bytes : {false, true}) {
    const Earth2ArchiveHandle h = from_bytes ? open_bytes("ens.nc") : open_path("ens.nc");
    auto grid = read_earth2_grid(h);
    ASSERT_TRUE(grid);
    const std::vector<std::pair<EnsembleStatistic, std::string>> stats = {
        {EnsembleStatistic::Mean, "mean"}, {EnsembleStatistic::Std, "std"}, {EnsembleStatistic::Min, "min"},
        {EnsembleStatistic::Max, "max"},   {EnsembleStatistic::P10, "p10"}, {EnsembleStatistic::P50, "p50"},
        {EnsembleStatistic::P90, "p90"},
    };
    for (const auto& [stat, name] : stats) {
      auto v = read_earth2_variable(h, *grid, "msl", EnsembleSelector::statistic(stat));
      ASSERT_TRUE(v) << name << ": " << v.error().message();
      expect_same(*v, expected_values("expected_msl_" + name + ".txt"), 1e-9);
    }
    auto m3 = read_earth2_variable(h, *grid, "t2m", EnsembleSelector::member(3));
    ASSERT_TRUE(m3) << m3.error().message();
    expect_same(*m3, expected_values("expected_t2m_member3.txt"));
    // An aggregate variable answers its statistic; member 0 of an aggregate with members.
    EXPECT_EQ((*read_earth2_variable(h, *grid, "t2m", EnsembleSelector::statistic(EnsembleStatistic::P90)))[0], 999);
    EXPECT_EQ((*read_earth2_variable(h, *grid, "t2m", EnsembleSelector::statistic(EnsembleStatistic::Mean)))[0], 111);
    EXPECT_EQ(message(read_earth2_variable(h, *grid, "t2m", EnsembleSelector::member(6)).error()),
              "member 6 requested for variable t2m, but file has 6 members");
  }
}

TEST(Earth2Variables, ReductionRules) {
  // One column and one row, so each reduction gives a single value and the helper below can return
  // element 0. The number of values then equals the number of members.
  Earth2Grid one{{0}, {0}, {0}, 1, 1};
  auto stat = [&](std::vector<double> x, EnsembleStatistic s) {
    return (*reduce_earth2_members("v", x, x.size(), 1, one, EnsembleSelector::statistic(s)))[0];
  };
  const std::vector<double> x = {1, 2, 3, 4};
  EXPECT_EQ(stat(x, EnsembleStatistic::Mean), 2.5);
  // The sum of squares is divided by the member count, not by one less: the deviations from 2.5
  // give 2.25 + 0.25 + 0.25 + 2.25 = 5, and 5 / 4 = 1.25.
  EXPECT_DOUBLE_EQ(stat(x, EnsembleStatistic::Std), std::sqrt(1.25));
  EXPECT_EQ(stat(x, EnsembleStatistic::Min), 1);
  EXPECT_EQ(stat(x, EnsembleStatistic::Max), 4);
  // Percentiles pick an existing member without interpolation, at index round((n - 1) * q). With
  // four members this is round(0.3) = 0, round(1.5) = 2 and round(2.7) = 3, giving 1, 3 and 4.
  EXPECT_EQ(stat(x, EnsembleStatistic::P10), 1);
  EXPECT_EQ(stat(x, EnsembleStatistic::P50), 3);
  EXPECT_EQ(stat(x, EnsembleStatistic::P90), 4);
  // Six members, q = 0.1: index round_half_away(0.5) = 1, where half-to-even would give 0.
  EXPECT_EQ(stat({6, 5, 4, 3, 2, 1}, EnsembleStatistic::P10), 2);
  // Min and max skip NaN members as long as one number remains, whereas a single NaN makes the
  // mean NaN.
  EXPECT_EQ(stat({NAN, 2, 1}, EnsembleStatistic::Min), 1);
  // All-NaN points give NaN, never an infinity.
  EXPECT_TRUE(std::isnan(stat({NAN, NAN}, EnsembleStatistic::Min)));
  EXPECT_TRUE(std::isnan(stat({NAN, NAN}, EnsembleStatistic::Max)));
  EXPECT_TRUE(std::isnan(stat({NAN, 1}, EnsembleStatistic::Mean)));
  // More than 20 members take the other selection path with the same rule.
  std::vector<double> many(25);
  // Filled from 25 down to 1, so reading the input at the computed index without selecting would
  // give a wrong value.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(many.size() - i);
  EXPECT_EQ(stat(many, EnsembleStatistic::P90), 23);  // index round(21.6) = 22 -> value 23
  struct Case {
    std::vector<double> values;
    std::uint64_t members;
    EnsembleSelector selector;
    std::string text;
  };
  // The sizes are checked before anything is reduced: no members at all, then a value count that
  // is not members times points, then a member number equal to the count, which is one past the
  // last.
  const std::vector<Case> errors = {
      {{}, 0, EnsembleSelector::deterministic(), "variable v has an empty member dimension"},
      {{1, 2, 3}, 2, EnsembleSelector::deterministic(), "variable v had 3 values, expected 2 for 2 members"},
      {{1, 2}, 2, EnsembleSelector::member(2), "member 2 requested for variable v, but file has 2 members"},
  };
  for (const Case& c : errors) {
    auto r = reduce_earth2_members("v", c.values, c.members, 1, one, c.selector);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.text);
  }
  // With one point per plane, member 1 would start at index 1 of a vector that has only index 0.
  EXPECT_EQ(message(take_member_plane("v", std::vector<double>{1}, 1, 1, one).error()),
            "member 1 slice for variable v is out of bounds");
}

TEST(Earth2Variables, DeterministicVariablesAndClassicFiles) {
  const Earth2ArchiveHandle det = open_path("det.nc");
  auto grid = read_earth2_grid(det);
  ASSERT_TRUE(grid);
  EXPECT_EQ(
      message(read_earth2_variable(det, *grid, "t2m", EnsembleSelector::statistic(EnsembleStatistic::Mean)).error()),
      "ensemble mean selector requested for deterministic variable t2m; no aggregate variable t2m_mean was "
      "present");
  // A variable without a member dimension holds the same plane for every member, so the member
  // number is ignored instead of refused. A statistic is refused, because there is nothing to
  // reduce.
  EXPECT_EQ(*read_earth2_variable(det, *grid, "t2m", EnsembleSelector::member(2)),
            *read_earth2_variable(det, *grid, "t2m", EnsembleSelector::deterministic()));

  // A classic file by path: statistics without aggregates through the access layer; an
  // aggregate and member planes try the HDF5 route of the path and fail with its message.
  const Earth2ArchiveHandle classic = open_path("cdf5_ens.nc");
  auto cgrid = read_earth2_grid(classic);
  ASSERT_TRUE(cgrid);
  EXPECT_EQ((*read_earth2_variable(classic, *cgrid, "msl", EnsembleSelector::statistic(EnsembleStatistic::Mean)))[0],
            2);
  auto member = read_earth2_variable(classic, *cgrid, "t2m", EnsembleSelector::member(1));
  ASSERT_FALSE(member);
  EXPECT_TRUE(message(member.error()).starts_with("failed to open Earth2 HDF5 path ")) << message(member.error());
  // The same file from bytes is read wholly by the netCDF reader.
  const Earth2ArchiveHandle bytes_handle = open_bytes("cdf5_ens.nc");
  EXPECT_EQ((*read_earth2_variable(bytes_handle, *cgrid, "t2m", EnsembleSelector::member(1)))[0], 281);
  EXPECT_EQ(
      (*read_earth2_variable(bytes_handle, *cgrid, "t2m", EnsembleSelector::statistic(EnsembleStatistic::Mean)))[0],
      281);
}

core::FieldSelector sel(core::CanonicalField f, core::VerticalLevel v) { return core::FieldSelector{f, v, {}}; }

TEST(Earth2SelectedFields, SelectorTableAndConversions) {
  using F = core::CanonicalField;
  using V = core::VerticalLevel;
  // The checks below depend on this order. Entries 1, 4, 10 and 13 cannot be served; the others
  // keep their order, so f[1] is entry 2, f[5] is entry 7 and f[9] is entry 12. Inserting a
  // selector shifts all the indexes after it.
  const std::vector<core::FieldSelector> selectors = {
      sel(F::Temperature, V::height_above_ground(2)),
      sel(F::WindSpeed, V::height_above_ground(10)),
      sel(F::UWind, V::height_above_ground(10)),
      sel(F::TotalCloudCover, V::entire_atmosphere()),
      sel(F::TotalCloudCover, V::isobaric(850)),
      sel(F::TotalPrecipitation, V::surface()),
      sel(F::GeopotentialHeight, V::isobaric(850)),
      sel(F::RelativeHumidity, V::height_above_ground(2)),
      sel(F::Dewpoint, V::isobaric(850)),
      sel(F::RelativeHumidity, V::isobaric(850)),
      sel(F::Pressure, V::isobaric(500)),
      sel(F::Temperature, V::isobaric(850)),
      sel(F::PrecipitableWater, V::entire_atmosphere()),
      sel(F::LowCloudCover, V::entire_atmosphere()),
  };
  auto r = read_earth2_selected_fields({}, (generated() / "det.nc").string(), selectors, EnsembleSelector{});
  ASSERT_TRUE(r) << r.error().message();
  // Selectors that cannot be served are listed in missing and do not fail the read. Both sizes are
  // asserted first because the lines below index without checking.
  ASSERT_EQ(r->fields.size(), 10u);
  ASSERT_EQ(r->missing.size(), 4u);
  EXPECT_EQ(r->missing[0], selectors[1]);
  EXPECT_EQ(r->missing[1], selectors[4]);
  EXPECT_EQ(r->missing[2], selectors[10]);
  EXPECT_EQ(r->missing[3], selectors[13]);
  const auto& f = r->fields;
  EXPECT_EQ(f[0].units, "K");
  EXPECT_EQ(f[0].values[1], 293.15f);  // file column 0 (longitude 0) is output column 1
  EXPECT_EQ(f[0].grid.lon()[0], -90.0f);
  EXPECT_EQ(f[1].values[0], 3.0f);
  EXPECT_NEAR(f[2].values[0], 37.0f, 1e-4);
  EXPECT_EQ(f[2].units, "%");
  EXPECT_NEAR(f[3].values[0], 1.5f, 1e-5);  // tp only: metres to kg/m^2
  EXPECT_EQ(f[3].units, "kg/m^2");
  EXPECT_NEAR(f[4].values[0], 1000.0f, 1e-3);
  EXPECT_EQ(f[4].units, "gpm");
  EXPECT_NEAR(f[5].values[1], 52.51f, 0.01);   // T 293.15 K, Td 283.15 K
  EXPECT_NEAR(f[6].values[0], 284.68f, 0.01);  // q 0.01 at 850 hPa
  EXPECT_EQ(f[7].units, "%");
  EXPECT_EQ(f[8].values[0], 273.15f);
  EXPECT_EQ(f[9].values[0], 12.5f);
}

TEST(Earth2SelectedFields, HumidityFormulas) {
  const double rh = relative_humidity_from_t_td(std::vector<double>{293.15}, std::vector<double>{283.15})[0];
  EXPECT_NEAR(rh, 52.51, 0.005);
  // At T = Td the ratio is 1 up to rounding, hence the tiny tolerance. A dewpoint above the
  // temperature would exceed 100 and is cut to exactly 100.
  const std::vector<double> capped =
      relative_humidity_from_t_td(std::vector<double>{280, 280}, std::vector<double>{280, 290});
  EXPECT_NEAR(capped[0], 100.0, 1e-12);  // T = Td
  EXPECT_EQ(capped[1], 100.0);           // Td above T
  EXPECT_NEAR(dewpoint_from_specific_humidity(0.01, 850), 284.68, 0.005);
  // Negative humidity and NaN both end at the same low dewpoint, because the input is raised to a
  // small floor before the logarithm is taken.
  EXPECT_NEAR(dewpoint_from_specific_humidity(-0.5, 850), 192.70, 0.005);
  EXPECT_NEAR(dewpoint_from_specific_humidity(NAN, 850), 192.70, 0.005);
  // Specific humidity is capped at 0.1, so 0.5 gives the very same dewpoint as 0.1.
  EXPECT_EQ(dewpoint_from_specific_humidity(0.5, 850), dewpoint_from_specific_humidity(0.1, 850));
  EXPECT_NEAR(dewpoint_from_specific_humidity(0.1, 850), 323.91, 0.005);
  EXPECT_NEAR(relative_humidity_from_t_q(std::vector<double>{293.15}, std::vector<double>{0.01}, 850)[0], 58.12, 0.005);
  // MetPy, whose saturation vapour pressure is its own fit rather than this Magnus form, agrees
  // to a few hundredths of a percent.
  const std::vector<double> metpy = expected_values("expected_metpy.txt");
  // The reference file holds three numbers, used in this order: relative humidity, dewpoint and
  // specific humidity.
  ASSERT_EQ(metpy.size(), 3u);
  EXPECT_NEAR(rh, metpy[0], 0.05);
  EXPECT_NEAR(dewpoint_from_specific_humidity(0.01, 850), metpy[1], 0.01);
  EXPECT_NEAR(specific_humidity_from_sp_d2m(std::vector<double>{100000}, std::vector<double>{273.15})[0], metpy[2],
              5e-6);
}

TEST(Earth2SurfacePressure, RecordsFromBothEntries) {
  const std::vector<std::uint8_t> b = file_bytes(generated() / "det.nc");
  auto from_path = read_earth2_surface_hdf5(generated() / "det.nc");
  auto from_bytes = read_earth2_surface_netcdf(b);
  ASSERT_TRUE(from_path) << from_path.error().message();
  ASSERT_TRUE(from_bytes) << from_bytes.error().message();
  // Both results go through identical checks by pointer, without copying either state, so the path
  // and the bytes entry must agree with the same expectations.
  for (const Earth2SurfaceState* s : {&*from_path, &*from_bytes}) {
    EXPECT_EQ(s->nx, 4u);
    EXPECT_EQ(s->ny, 3u);
    EXPECT_EQ(s->orography_m, std::vector<double>(12, 0.0));
    EXPECT_EQ(s->lon[0], -90.0);
    // The comparison is exact, so the expected dewpoint is widened from 283.15f: a 32-bit float
    // cannot hold 283.15, and the plain double would give a slightly different humidity.
    EXPECT_EQ(s->q2_kgkg, specific_humidity_from_sp_d2m(std::vector<double>(12, 100000),
                                                        std::vector<double>(12, static_cast<double>(283.15f))));
  }
  // sp 100000 Pa and d2m 273.15 K give about 0.003810 kg/kg; caps and NaN as the rule says.
  const std::vector<double> q =
      specific_humidity_from_sp_d2m(std::vector<double>{100000, 1000, 0}, std::vector<double>{273.15, 330, 273.15});
  EXPECT_NEAR(q[0], 0.003810, 5e-7);
  // At 330 K the saturation vapour pressure is about 17 kPa, far above the 1000 Pa given, so the
  // formula has no physical result and the cap of 0.1 applies. Zero pressure gives NaN instead.
  EXPECT_EQ(q[1], 0.1);
  EXPECT_TRUE(std::isnan(q[2]));

  auto volume = read_earth2_pressure_volume_hdf5(generated() / "det.nc");
  ASSERT_TRUE(volume) << volume.error().message();
  // Levels run from high pressure to low, and each field stores them one after another: 2 levels
  // of 12 points make the 24 values, with 850 hPa in the first 12.
  EXPECT_EQ(volume->levels_hpa, (std::vector<double>{850, 500}));
  EXPECT_EQ(volume->gh_m.size(), 24u);
  EXPECT_NEAR(volume->gh_m[0], 1000.0, 1e-3);
  EXPECT_NEAR(volume->temperature_c[0], 0.0, 1e-4);
  EXPECT_FALSE(volume->omega_pa_s);  // w850 only, not w500
  auto volume_bytes = read_earth2_pressure_volume_netcdf(b);
  ASSERT_TRUE(volume_bytes);
  EXPECT_EQ(volume_bytes->gh_m, volume->gh_m);

  // ens.nc has no level with all the required fields and no sp variable. Both are errors, since
  // neither result can be built without them.
  auto none = read_earth2_pressure_volume_hdf5(generated() / "ens.nc");
  ASSERT_FALSE(none);
  EXPECT_EQ(message(none.error()), "no complete pressure levels found in Earth2 archive file");
  auto no_sp = read_earth2_surface_hdf5(generated() / "ens.nc");
  ASSERT_FALSE(no_sp);
  EXPECT_EQ(message(no_sp.error()), "variable sp not found in Earth2 HDF5 file");
}

// The blocked statistic kernels against a plain per-point reference, at member and point
// counts that leave partial vectors and reach the selection fallback, over both element types.
TEST(Earth2Variables, BlockedStatisticsMatchPerPointReference) {
  const double specials[] = {NAN, -NAN, 0.0, -0.0, INFINITY, -INFINITY, 1e-310, -1e-310};
  struct Shape {
    std::size_t members, points;
  };
  const Shape shapes[] = {{1, 5}, {6, 1030}, {50, 37}, {66, 9}, {131, 3}, {2, 4100}};
  const EnsembleStatistic stats[] = {EnsembleStatistic::Mean, EnsembleStatistic::Std, EnsembleStatistic::Min,
                                     EnsembleStatistic::Max,  EnsembleStatistic::P10, EnsembleStatistic::P50,
                                     EnsembleStatistic::P90};
  // NaN matches only NaN. The exact form uses ==, so infinities match and the sign of a zero is
  // not compared. The other form is relative for values above 1 and absolute below.
  auto same = [](double a, double b, bool exact) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return exact ? a == b : std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
  };
  // A fixed seed gives the same data on every run, so a failing point can be found again. Unsigned
  // overflow wraps by definition, which the generator relies on.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (const Shape& sh : shapes) {
    std::vector<float> f(sh.members * sh.points);
    for (float& v : f) {
      // The low part of r decides whether the value is special and higher bits pick which one or
      // give an ordinary number. Ordinary numbers are multiples of 0.25 from -250 to 249.75, which
      // a float holds exactly.
      const std::uint32_t r = next();
      // A few points of each plane carry special values; the rest are ordinary numbers.
      v = (r % 23 == 0) ? static_cast<float>(specials[(r >> 8) % 8])
                        : static_cast<float>((r >> 9) % 2000) * 0.25f - 250;
    }
    // Widening float to double is exact, so both element types see the same numbers and their
    // results can be compared for equality.
    const std::vector<double> d(f.begin(), f.end());
    for (EnsembleStatistic s : stats) {
      const std::vector<double> got_f = reduce_member_statistic(f, sh.members, sh.points, s);
      const std::vector<double> got_d = reduce_member_statistic(d, sh.members, sh.points, s);
      ASSERT_EQ(got_f.size(), sh.points);
      ASSERT_EQ(got_d.size(), sh.points);
      for (std::size_t p = 0; p < sh.points; ++p) {
        std::vector<double> col(sh.members);
        // Values lie plane by plane, with all points of member 0 first. For 6 members and 1030
        // points, member 2 at point 5 is at index 2 * 1030 + 5 = 2065.
        for (std::size_t m = 0; m < sh.members; ++m) col[m] = d[m * sh.points + p];
        // NaN stands for "no value yet". Min and max replace it with the first number they meet,
        // so a point where every member is NaN keeps it.
        double want = NAN;
        bool exact = true;
        switch (s) {
          case EnsembleStatistic::Mean:
          case EnsembleStatistic::Std: {
            double sum = 0;
            for (double x : col) sum += x;
            // Sums of these quarter steps are exact in double, so the mean does not depend on the
            // order of addition and can be compared exactly.
            const double mean = sum / static_cast<double>(sh.members);
            want = mean;
            if (s == EnsembleStatistic::Std) {
              double ss = 0;
              for (double x : col) ss += (x - mean) * (x - mean);
              want = std::sqrt(ss / static_cast<double>(sh.members));
              // The squared deviations are rounded, so a blocked kernel that adds them in another
              // order may differ in the last digits.
              exact = false;
            }
            break;
          }
          case EnsembleStatistic::Min:
          case EnsembleStatistic::Max:
            for (double x : col) {
              if (std::isnan(x)) continue;
              if (std::isnan(want) || (s == EnsembleStatistic::Min ? x < want : x > want)) want = x;
            }
            break;
          default: {
            const double q = s == EnsembleStatistic::P10 ? 0.1 : s == EnsembleStatistic::P50 ? 0.5 : 0.9;
            // A plain less-than is not a valid ordering once NaNs are in the column, and std::sort
            // would then be undefined. NaN members stay in and take up ranks here, unlike in min
            // and max.
            std::sort(col.begin(), col.end(), total_order_less);
            // The index rounds halves away from zero: 50 members at q = 0.5 give round(24.5) = 25.
            // The upper limit keeps the index inside the column.
            const std::size_t k =
                std::min(static_cast<std::size_t>(std::round(static_cast<double>(sh.members - 1) * q)), sh.members - 1);
            want = col[k];
          }
        }
        // An ASSERT stops at the first bad point, since one faulty kernel could otherwise print
        // thousands of lines for the larger shapes.
        ASSERT_TRUE(same(got_d[p], want, exact)) << "stat " << static_cast<int>(s) << " members " << sh.members
                                                 << " point " << p << ": " << got_d[p] << " vs " << want;
        ASSERT_TRUE(same(got_f[p], got_d[p], true)) << "float and double input differ at point " << p;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::io
