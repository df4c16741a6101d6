/*
 * Covers the text handling around GOES files: splitting a file name into product, satellite and
 * three times, and normalising satellite names, product lists and bucket names. File name parsing
 * relies on the segment and timestamp parsers, which are also tested alone, so a fault can be
 * traced to one level. Error texts are compared in full, because they name the exact piece that
 * failed. The bucket test changes a process-wide environment variable and removes it again at the
 * end.
 */
#include "velmor/products/satellite/goes/names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velmor/core/utc_time.hpp"

namespace velmor::products {
namespace {

// Tenths become nanoseconds, so 1 gives 100,000,000. The result is dereferenced unchecked, so pass
// only valid dates and times.
core::UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned tenths) {
  return *core::utc_date_time(y, mo, d, h, mi, s, tenths * 100'000'000u);
}

TEST(GoesFilename, ParsesAbiAndGlmNamesFromPathsAndKeys) {
  const std::string abi = "OR_ABI-L2-CMIPC-M6C13_G16_s20231821801171_e20231821803544_c20231821804012";
  // Folders with either slash, a missing extension and a further segment after the creation time
  // must not change the result. In the start stamp, day 182 of 2023 is 1 July, since 181 days end
  // with June, and the last digit is tenths: 18:01:17.1.
  for (const std::string& path :
       {abi + ".nc", abi, "ABI-L2-CMIPC/2023/182/18/" + abi + ".nc", "C:\\data\\" + abi + ".nc", abi + "_extra.nc"}) {
    SCOPED_TRACE(path);
    auto n = parse_goes_filename(path);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->product_id, "ABI-L2-CMIPC");
    EXPECT_EQ(n->scan_mode, 6);
    EXPECT_EQ(n->channel, 13);
    EXPECT_EQ(n->satellite.kind, GoesSatellite::Kind::Goes16);
    EXPECT_EQ(n->start_time, utc(2023, 7, 1, 18, 1, 17, 1));
    EXPECT_EQ(n->end_time, utc(2023, 7, 1, 18, 3, 54, 4));
    EXPECT_EQ(n->created_time, utc(2023, 7, 1, 18, 4, 1, 2));
  }
  auto glm = parse_goes_filename("OR_GLM-L2-LCFA_G18_s20240011200000_e20240011200200_c20240011200218.nc");
  ASSERT_TRUE(glm);
  EXPECT_EQ(glm->product_id, "GLM-L2-LCFA");
  // Lightning files have no mode and channel suffix, so both stay empty instead of becoming zero.
  EXPECT_FALSE(glm->scan_mode);
  EXPECT_FALSE(glm->channel);
  EXPECT_EQ(glm->satellite.kind, GoesSatellite::Kind::Goes18);
  auto other = parse_goes_filename("OR_ABI-L2-CMIPF-M6C13_G20_s20231821801171_e20231821803544_c20231821804012.nc");
  ASSERT_TRUE(other);
  // An unlisted satellite is no error: it becomes Other and keeps its code, so the code can still
  // be written back.
  EXPECT_EQ(other->satellite, (GoesSatellite{GoesSatellite::Kind::Other, "G20"}));
  EXPECT_EQ(goes_satellite_code(other->satellite), "G20");
}

// Segments are needed in a fixed order (OR, product, satellite, start, end, created), and the
// first one missing is named. Messages show the name without folder or extension. An empty file
// name gives the same message as invalid bytes.
TEST(GoesFilename, SegmentMessages) {
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"dir/", "GOES filename is not valid UTF-8"},
      {"dir/\xff\xfe.nc", "GOES filename is not valid UTF-8"},
      {"XX_ABI-L2-CMIPC-M6C13_G16.nc", "GOES filename missing OR product prefix: XX_ABI-L2-CMIPC-M6C13_G16"},
      {"OR.nc", "GOES filename missing product id: OR"},
      {"OR_ABI-L2-CMIPC", "GOES filename missing satellite id: OR_ABI-L2-CMIPC"},
      {"OR_ABI_G16", "GOES filename missing start time: OR_ABI_G16"},
      {"OR_ABI_G16_s20231821801171", "GOES filename missing end time: OR_ABI_G16_s20231821801171"},
      {"OR_ABI_G16_s20231821801171_e20231821801171.nc",
       "GOES filename missing created time: OR_ABI_G16_s20231821801171_e20231821801171"},
      {"OR_ABI_G16_s2023182180117_e20231821801171_c20231821801171.nc", "GOES timestamp too short: s2023182180117"},
      {"OR_ABI_G16_s20231821801171_e20231821801171_C20231821801171", "GOES timestamp missing prefix: C20231821801171"},
      {"OR__G16_s20231821801171_e20231821801171_c20231821801171", nullptr},  // an empty segment is present
  };
  // A null message marks a name that must parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto n = parse_goes_filename(c.path);
    if (!c.message) {
      EXPECT_TRUE(n);
      continue;
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), c.message);
  }
  // The debug form escapes quotes and line breaks, so the text stays on one line.
  EXPECT_EQ(GoesParseError("a \"b\"\n").debug(), "GoesParseError(\"a \\\"b\\\"\\n\")");
}

// A stamp is one lower-case letter, then year (4), day of year (3), hour, minute and second (2
// each) and tenths (1), 15 characters in total. The prefix is checked first, then the length, then
// the digits: the empty stamp reports its prefix, and the 14-character "s2023+82180117" is too
// short before its sign matters.
TEST(GoesTimestamp, StampCases) {
  const struct {
    const char* stamp;
    const char* message;  // null: parses
  } cases[] = {
      {"s20243662359599", nullptr},  // day 366 of a leap year: 31 December
      {"s20233661200000", "invalid GOES day-of-year timestamp: s20233661200000"},
      {"s20230001200000", "invalid GOES day-of-year timestamp: s20230001200000"},
      {"c202318218011712", nullptr},  // a fifteenth character is ignored
      {"e2023182180117", "GOES timestamp too short: e2023182180117"},
      {"s20231822401171", "invalid GOES timestamp clock: s20231822401171"},
      {"s20231821860171", "invalid GOES timestamp clock: s20231821860171"},
      {"s20231821801601", "invalid GOES timestamp clock: s20231821801601"},
      {"S20231821801171", "GOES timestamp missing prefix: S20231821801171"},
      {"", "GOES timestamp missing prefix: "},
      {"s2023182180117x", "invalid GOES timestamp component in s2023182180117x"},
      {"s202318218+1171", nullptr},  // one "+" before a field's digits
      {"s2023+82180117", "GOES timestamp too short: s2023+82180117"},
      {"s2023182+80117+", "invalid GOES timestamp component in s2023182+80117+"},  // a lone sign
      {"s-0011821801171", nullptr},                                                // the year alone may be negative
      {"s20231-21801171", "invalid GOES timestamp component in s20231-21801171"},
      {"s2023182\xc3\xa9"
       "801171x",
       "invalid GOES timestamp component in s2023182\xc3\xa9"
       "801171x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    auto t = parse_goes_timestamp(c.stamp);
    if (c.message) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), c.message);
    } else {
      EXPECT_TRUE(t) << t.error().message();
    }
  }
  EXPECT_EQ(*parse_goes_timestamp("s20243662359599"), utc(2024, 12, 31, 23, 59, 59, 9));
  // The minute field here is "+1", which reads as 1, so the time is 18:01:17.1.
  EXPECT_EQ(*parse_goes_timestamp("s202318218+1171"), utc(2023, 7, 1, 18, 1, 17, 1));
  // The second argument is the whole stamp and serves only to word the error.
  EXPECT_EQ(parse_timestamp_component("+7", "sX").value(), 7u);
  EXPECT_EQ(parse_timestamp_component("-7", "sX").error().message(), "invalid GOES timestamp component in sX");
}

// The part after the last hyphen is cut from the id when it starts with a capital M, even if its
// numbers are unusable. Mode and channel are read independently: "M256C13" loses the mode, as 256
// does not fit in eight bits, yet keeps channel 13.
TEST(GoesProductSegment, ScanModeAndChannel) {
  using O = std::optional<std::uint8_t>;
  const struct {
    const char* segment;
    const char* id;
    O mode, channel;
  } cases[] = {
      {"ABI-L2-CMIPC-M6C13", "ABI-L2-CMIPC", 6, 13},
      {"ABI-L2-CMIPF-M6", "ABI-L2-CMIPF", 6, {}},
      {"ABI-L2-CMIPF-M6C", "ABI-L2-CMIPF", 6, {}},
      {"ABI-L2-CMIPF-MxC07", "ABI-L2-CMIPF", {}, 7},
      {"GLM-L2-LCFA", "GLM-L2-LCFA", {}, {}},
      {"ABI-L2-CMIPF-m6C13", "ABI-L2-CMIPF-m6C13", {}, {}},
      {"ABI-L2-CMIPF-M256C13", "ABI-L2-CMIPF", {}, 13},
      {"ABI-L2-CMIPF-M+4C+2", "ABI-L2-CMIPF", 4, 2},
      {"NODASH", "NODASH", {}, {}},
      {"ABI-L2-CMIPF-", "ABI-L2-CMIPF-", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(parse_goes_product_segment(c.segment), (GoesProductSegment{c.id, c.mode, c.channel}));
  }
}

// Parsing cannot fail. Text that matches no known form becomes Other, with its code trimmed and in
// upper case, so "goes 16" turns into "GOES 16".
TEST(GoesSatelliteNames, RecognisedForms) {
  using K = GoesSatellite::Kind;
  const struct {
    const char* text;
    K kind;
    const char* code;
  } cases[] = {
      {"goes-16", K::Goes16, "G16"},    {" g16 \t", K::Goes16, "G16"},
      {"Goes16", K::Goes16, "G16"},     {"GOES-17", K::Goes17, "G17"},
      {"g18", K::Goes18, "G18"},        {"goes19", K::Goes19, "G19"},
      {"goes 16", K::Other, "GOES 16"}, {"", K::Other, ""},
      {"g-16", K::Other, "G-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const GoesSatellite s = parse_goes_satellite(c.text);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(goes_satellite_code(s), c.code);
  }
}

TEST(GoesProducts, DefaultsAndFullDiskReduction) {
  const auto all = all_goes_product_slugs();
  // Seven composites come first, then the sixteen bands in order, which makes 23.
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all.front(), "goes_geocolor");
  EXPECT_EQ(all[6], "goes_dust_rgb");
  EXPECT_EQ(all[7], "goes_abi_band_01");
  EXPECT_EQ(all.back(), "goes_abi_band_16");
  const std::vector<std::string> band13 = {"goes_abi_band_13"};
  // For a full disk, an empty request shrinks to band 13 alone unless the last argument is true;
  // other sectors keep the whole list. The sector name is matched without regard to case or outer
  // blanks.
  EXPECT_EQ(resolve_goes_products({}, "ABI-L2-CMIPF", false), band13);
  EXPECT_EQ(resolve_goes_products({}, " abi-l2-cmipf ", false), band13);
  EXPECT_EQ(resolve_goes_products(all, "ABI-L2-CMIPF", false), band13);  // the default spelled out
  EXPECT_EQ(resolve_goes_products({}, "ABI-L2-CMIPF", true), all);
  EXPECT_EQ(resolve_goes_products({}, "ABI-L2-CMIPC", false), all);
  EXPECT_EQ(resolve_goes_products({"goes_geocolor"}, "ABI-L2-CMIPF", false), std::vector<std::string>{"goes_geocolor"});
  auto reordered = all;
  // Swapping two entries makes the list differ from the default, so it counts as a deliberate
  // choice and is left alone.
  std::swap(reordered[0], reordered[1]);
  EXPECT_EQ(resolve_goes_products(reordered, "ABI-L2-CMIPF", false), reordered);
}

TEST(GoesBucket, FirstUnhyphenatedPrefixOnly) {
  ::unsetenv("VELMOR_GOES_BUCKET_PREFIX");
  // The prefix is searched for with its hyphen removed, and only the first match is replaced, so a
  // second "noaagoes" further on stays as it was.
  EXPECT_EQ(normalize_goes_bucket("noaagoes16"), "noaa-goes16");
  EXPECT_EQ(normalize_goes_bucket("noaa-goes18"), "noaa-goes18");
  EXPECT_EQ(normalize_goes_bucket("noaagoes16noaagoes"), "noaa-goes16noaagoes");
  EXPECT_EQ(normalize_goes_bucket("other"), "other");
  ::setenv("VELMOR_GOES_BUCKET_PREFIX", "my-sat", 1);
  // The variable takes effect although earlier calls ran with the default prefix, so the prefix
  // must not be cached between calls.
  EXPECT_EQ(normalize_goes_bucket("mysat16"), "my-sat16");
  ::unsetenv("VELMOR_GOES_BUCKET_PREFIX");
}

}  // namespace
}  // namespace velmor::products
