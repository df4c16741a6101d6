/*
 * Pins how names, bounds, dates and an environment setting given from outside become domains,
 * models, sources and a cache path, along with the exact wording of the refusals. Names are
 * normalised before they are matched, so the tests feed in stray spaces and capitals on purpose.
 * The parsers give back either a value or an error text, and the texts are compared in full:
 * rewording a message, or adding a model or source to its list, means changing the expected
 * strings here.
 */
#include "velmor/python/request_areas.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace velmor::python {
namespace {

// Spaces and hyphens inside the text turn into underscores, while dots and slashes stay. The
// capital É keeps its case although C and X beside it are lowered.
TEST(RequestAreas, TrimLowercase) {
  EXPECT_EQ(trim_lowercase("  Major And-Aux \t"), "major_and_aux");
  EXPECT_EQ(trim_lowercase("QPF-6h"), "qpf_6h");
  // Unicode white space at the ends goes; other characters stay as they are.
  EXPECT_EQ(trim_lowercase("\u3000Caf\u00c9.X/y\u00a0"), "caf\u00c9.x/y");
}

TEST(RequestAreas, CustomBoundsTable) {
  // Infinity is above 360 and NaN compares false with everything, yet both must give the "finite"
  // message: the finite check has to speak before the range check, and a plain `west < -180` would
  // let NaN through.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const std::string four = "bounds must be [west,east,south,north]";
  const std::string finite =
      "bounds must be finite [west,east,south,north] values with south < north and valid latitudes";
  const auto order_of = [](int west, int east) {
    return fmt::format(
        "bounds west {} is not west of east {}: bounds are [west,east,south,north] with west < east, or west > 0 > "
        "east for a box across the date line",
        west, east);
  };
  // Bounds are in the order west, east, south, north. They are a vector, not four fields, so that
  // rows with three or five numbers can be written.
  struct Case {
    std::string name;
    std::vector<double> bounds;
    std::string slug_or_error;
    bool ok;
  };
  // East below west passes for 10 to -10, because the signs differ and the box crosses the date
  // line; 100 to 90 and -90 to -100 keep one sign and are refused. The row 400 to -100 has the
  // signs of a crossing too, but must fail on the range of west. Latitudes of exactly -90 and 90
  // are accepted, while south equal to north is not.
  const Case cases[] = {
      {" My Box ", {-130, -60, 20, 55}, "my_box", true},
      {"dateline", {10, -10, 0, 20}, "dateline", true},
      // West at or past east without crossing the date line is a slip of the order.
      {"x", {-90, -100, 30, 40}, order_of(-90, -100), false},
      {"x", {100, 90, 30, 40}, order_of(100, 90), false},
      {"x", {-100, -100, 30, 40}, order_of(-100, -100), false},
      {"poles", {0, 10, -90, 90}, "poles", true},
      // Longitudes a grid may use, -180 to 360, both ends included; beyond them a box names no
      // place and would be drawn as the whole grid under its label.
      {"ends", {-180, 360, 0, 20}, "ends", true},
      {"x", {-1000, -90, 30, 40}, "bounds west -1000 is outside -180..360", false},
      {"x", {-180.5, -90, 30, 40}, "bounds west -180.5 is outside -180..360", false},
      {"x", {200, 400, 30, 40}, "bounds east 400 is outside -180..360", false},
      {"x", {400, -100, 30, 40}, "bounds west 400 is outside -180..360", false},
      {"x", {0, 10, 20, 20}, finite, false},
      {"x", {0, 10, -91, 0}, finite, false},
      {"x", {0, 10, 0, 90.5}, finite, false},
      {"x", {nan, 10, 0, 20}, finite, false},
      {"x", {0, inf, 0, 20}, finite, false},
      {"x", {0, 10, 20}, four, false},
      {"x", {0, 10, 20, 30, 40}, four, false},
      // A slug ends up in file names: it must be a plain word once normalised.
      {" ../Up ", {0, 10, 0, 20}, "domain slug '../up' is not a plain name of a-z, 0-9, '_' and '-'", false},
      {"", {0, 10, 0, 20}, "domain slug '' is not a plain name of a-z, 0-9, '_' and '-'", false},
      // It names a folder and is a part of every file name: a few words at most.
      {std::string(64, 'a'), {0, 10, 0, 20}, std::string(64, 'a'), true},
      {std::string(65, 'a'),
       {0, 10, 0, 20},
       "domain slug '" + std::string(64, 'a') + "...' is longer than 64 characters; a slug names folders and files",
       false},
      {"caf\u00e9", {0, 10, 0, 20}, "domain slug 'caf\u00e9' is not a plain name of a-z, 0-9, '_' and '-'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = custom_bounds_domain(c.name, c.bounds);
    // Stops the test at the first row with the wrong outcome, since the lines below read the slug
    // or the error and just one of them exists. The message picks its side for the same reason.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? got->slug : got.error());
    if (c.ok) {
      EXPECT_EQ(got->slug, c.slug_or_error);
      // Compared exactly: the edges come back as given, so the east of the date line box stays -10
      // and is not wrapped to 350.
      EXPECT_EQ((std::vector<double>{got->bounds.west, got->bounds.east, got->bounds.south, got->bounds.north}),
                c.bounds);
    } else {
      EXPECT_EQ(got.error(), c.slug_or_error);
    }
  }
}

TEST(RequestAreas, DomainLookup) {
  auto conus = lookup_bounded_domain("  CONUS ");
  ASSERT_TRUE(conus) << conus.error();
  EXPECT_EQ(conus->slug, "conus");
  // A route is the box around its points.
  auto route = lookup_bounded_domain("Amarillo-Chicago");
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(route->slug, "amarillo_chicago");
  EXPECT_LT(route->bounds.west, route->bounds.east);
  EXPECT_LT(route->bounds.south, route->bounds.north);
  // The name is quoted as typed, spaces and capitals included, unlike the slug and model errors,
  // which quote the normalised form.
  EXPECT_EQ(lookup_bounded_domain(" Nowhere Land ").error(),
            "unknown bounded domain ' Nowhere Land '; use velmor list-domains or pass bounds=[west,east,south,north]");
  // A slip of a built-in slug names it; a name of megabytes is not echoed whole.
  EXPECT_EQ(lookup_bounded_domain("Southern Plain").error(),
            "unknown bounded domain 'Southern Plain' (did you mean `southern_plains`?); use velmor list-domains or "
            "pass bounds=[west,east,south,north]");
  EXPECT_EQ(lookup_bounded_domain(std::string(1 << 20, 'q')).error(),
            "unknown bounded domain '" + std::string(64, 'q') +
                "...'; use velmor list-domains or pass bounds=[west,east,south,north]");
}

TEST(RequestAreas, ModelAndSourceNamesListWhatIsTaken) {
  EXPECT_EQ(parse_request_model(" GFS "), core::ModelId::Gfs);
  EXPECT_EQ(parse_request_source("AWS"), core::SourceId::Aws);
  const std::string models =
      "expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, hiresw, "
      "href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf";
  EXPECT_EQ(parse_request_model("hrr").error(), "unknown model 'hrr' (did you mean `hrrr`?); " + models);
  // No accepted name is close enough to "nope", so the hint is left out and the list follows
  // directly.
  EXPECT_EQ(parse_request_model("Nope").error(), "unknown model 'nope'; " + models);
  EXPECT_EQ(parse_request_source("aw").error(),
            "unknown source 'aw' (did you mean `aws`?); expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, "
            "aifs-inference or earth2-archive");
}

// Both texts have the wrong length, 7 and 1,048,576 digits, so they fail on their form and the
// result does not depend on the day the test runs.
TEST(RequestAreas, ARunDateFromOutsideIsEchoedCut) {
  EXPECT_EQ(check_run_date_not_after_today("2024031").error(), "invalid cycle date '2024031', expected YYYYMMDD");
  EXPECT_EQ(check_run_date_not_after_today(std::string(1 << 20, '9')).error(),
            "invalid cycle date '" + std::string(64, '9') + "...', expected YYYYMMDD");
}

// The variable is changed between calls in one process, so a value remembered from the first call
// would fail the later checks.
TEST(RequestAreas, DefaultCacheRootFollowsTheSettingAtEachCall) {
  ::setenv("VELMOR_CACHE_DIR", "/data/velmor cache", 1);
  EXPECT_EQ(default_cache_root(), std::filesystem::path("/data/velmor cache"));
  ::setenv("VELMOR_CACHE_DIR", "", 1);
  // An empty setting counts as none and gives the same relative default as an unset one.
  EXPECT_EQ(default_cache_root(), std::filesystem::path("velmor_outputs/cache"));
  ::unsetenv("VELMOR_CACHE_DIR");
  EXPECT_EQ(default_cache_root(), std::filesystem::path("velmor_outputs/cache"));
}

}  // namespace
}  // namespace velmor::python
