#include "velmor/download/idx.hpp"

#include <gtest/gtest.h>

using namespace velmor::download;

namespace {
IdxEntry only(std::string_view line) {
  auto entries = parse_idx(line);
  EXPECT_EQ(entries.size(), 1u) << line;
  return entries.empty() ? IdxEntry{} : entries.front();
}
}  // namespace

TEST(ParseIdx, ReadsEveryFieldOfALine) {
  IdxEntry e = only("1:0:d=2024010100:PRMSL:mean sea level:anl:");
  EXPECT_EQ(e.message_number, 1u);
  EXPECT_EQ(e.byte_offset, 0u);
  EXPECT_EQ(e.date, "2024010100");
  EXPECT_EQ(e.variable, "PRMSL");
  EXPECT_EQ(e.level, "mean sea level");
  EXPECT_EQ(e.forecast, "anl");
  EXPECT_FALSE(e.statistic);
  EXPECT_FALSE(e.ensemble_member);
  EXPECT_FALSE(e.forecast_range);

  e = only("  7:48211:d=2024010100:TMP:2 m above ground:6 hour fcst:\r");
  EXPECT_EQ(e.message_number, 7u);
  EXPECT_EQ(e.byte_offset, 48211u);
  EXPECT_EQ(e.level, "2 m above ground");
  EXPECT_EQ(e.forecast, "6 hour fcst");

  EXPECT_EQ(only("5.2:1000:d=2024010100:UGRD:10 m above ground:anl:").message_number, 5u);
  // Unicode white space around a line is trimmed; the date keeps text without "d=".
  e = only("\u00a0 3:+18446744073709551615:2024:HGT:500 mb:anl::::\u3000");
  EXPECT_EQ(e.byte_offset, 18446744073709551615u);
  EXPECT_EQ(e.date, "2024");
  EXPECT_EQ(e.forecast, "anl");
}

TEST(ParseIdx, SkipsLinesThatDoNotFitAndKeepsTheRest) {
  auto entries = parse_idx(
      "1:0:d=1:A:l:anl\n"
      "2:10:d=1:B:l\n"  // five fields
      "\n"
      "x:20:d=1:C:l:anl\n"                    // number not a number
      "-1:30:d=1:D:l:anl\n"                   // sign not allowed
      "4:+:d=1:E:l:anl\n"                     // lone "+"
      "5:18446744073709551616:d=1:F:l:anl\n"  // beyond 64 bits
      "4294967296:40:d=1:G:l:anl\n"           // beyond 32 bits
      "6:50:d=1:H:l:anl");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].variable, "A");
  EXPECT_EQ(entries[1].variable, "H");
  EXPECT_TRUE(parse_idx("").empty());
}

TEST(ParseIdx, StatisticRangeAndMember) {
  struct Case {
    const char* forecast_and_more;
    std::optional<std::string> statistic;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
    std::optional<std::uint32_t> member;
  };
  const Case cases[] = {
      {"0-6 hour acc fcst", "acc", std::nullopt, std::nullopt},
      {"0-6 hr acc", "acc", std::pair{0u, 6u}, std::nullopt},
      {"0-6 HOUR ACC FCST", "acc", std::nullopt, std::nullopt},
      {"6-12 hour ave fcst", std::nullopt, std::nullopt, std::nullopt},
      {"12-18 hr max", "max", std::pair{12u, 18u}, std::nullopt},
      {"1-2-3 hr", std::nullopt, std::nullopt, std::nullopt},
      {"x-y hr 3-4 hrs min", "min", std::pair{3u, 4u}, std::nullopt},
      {"5-6 h", std::nullopt, std::nullopt, std::nullopt},
      {"maximum", std::nullopt, std::nullopt, std::nullopt},
      {"avg avg:ENS=+3", "avg", std::nullopt, 3u},
      {"anl:ENS=-3:", std::nullopt, std::nullopt, 3u},
      {"anl:ENS=hi-res ctl", std::nullopt, std::nullopt, std::nullopt},
      {"anl:ENS=2:ENS=low-res ctl", std::nullopt, std::nullopt, 2u},  // a failure keeps the earlier one
      {"anl:ENS=2: ENS=7::", std::nullopt, std::nullopt, 7u},         // trimmed, trailing ":" removed
      {"anl:ENS=2:ENS=7:x", std::nullopt, std::nullopt, 2u},          // the eighth field keeps its ":"
      {"anl:ens=2", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    IdxEntry e = only(std::string("1:0:d=1:V:L:") + c.forecast_and_more);
    EXPECT_EQ(e.statistic, c.statistic) << c.forecast_and_more;
    EXPECT_EQ(e.forecast_range, c.range) << c.forecast_and_more;
    EXPECT_EQ(e.ensemble_member, c.member) << c.forecast_and_more;
  }
}

TEST(FindIdxEntries, MatchesVariableExactlyAndLevelAsSubstring) {
  auto entries = parse_idx(
      "1:0:d=1:TMP:2 m above ground:anl\n"
      "2:10:d=1:TMP2:2 m above ground:anl\n"
      "3:20:d=1:tmp:2 m above ground:anl\n"
      "4:30:d=1:HGT:500 mb:anl\n"
      "5:40:d=1:HGT:1500 mb:anl\n"
      "6:50:d=1:HGT:surface:anl\n"
      "7:60:d=1:A:b:c:anl\n");
  auto numbers = [&](std::string_view pattern) {
    std::vector<std::uint32_t> out;
    for (const IdxEntry& e : find_idx_entries(entries, pattern)) out.push_back(e.message_number);
    return out;
  };
  EXPECT_EQ(numbers("TMP"), std::vector<std::uint32_t>{1});
  EXPECT_EQ(numbers("TMP:2 m above ground"), std::vector<std::uint32_t>{1});
  EXPECT_EQ(numbers("HGT:500 mb"), (std::vector<std::uint32_t>{4, 5}));
  EXPECT_EQ(numbers("HGT:"), (std::vector<std::uint32_t>{4, 5, 6}));
  EXPECT_EQ(numbers("HGT:500 MB"), std::vector<std::uint32_t>{});
  EXPECT_EQ(numbers("A:b:c"), std::vector<std::uint32_t>{});  // level text "b:c" vs level "b"
  EXPECT_EQ(numbers("A:b"), std::vector<std::uint32_t>{7});
}

TEST(IdxByteRanges, RunToTheNextLargerOffsetInSelectionOrder) {
  auto entries = parse_idx(
      "1:0:d=1:A:l:anl\n"
      "2.1:100:d=1:B:l:anl\n"
      "2.2:100:d=1:C:l:anl\n"
      "3:250:d=1:D:l:anl\n");
  IdxSelection selection = {std::cref(entries[3]), std::cref(entries[1]), std::cref(entries[2]), std::cref(entries[0]),
                            std::cref(entries[1])};
  std::vector<ByteRange> expected = {{250, ByteRange::kOpenEnd}, {100, 249}, {100, 249}, {0, 99}, {100, 249}};
  EXPECT_EQ(idx_byte_ranges(entries, selection), expected);
  EXPECT_TRUE(idx_byte_ranges(entries, {}).empty());
}
