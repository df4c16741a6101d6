// RFC 3339 UTC text: the civil date of a second count, and the fraction rule (none, 3, 6 or 9
// digits). Expected texts are worked out by hand.
#include "velmor/core/utc_time.hpp"

#include <gtest/gtest.h>

#include "velmor/core/json.hpp"

namespace velmor::core {
namespace {

TEST(UtcTime, TextOfSecondsAndFractions) {
  // 2025-06-01T18:40:17Z: 20240 days (55 years with 14 leap days, then 151 days of 2025)
  // and 67217 seconds after the epoch.
  constexpr std::int64_t kSample = 20240LL * 86400 + 18 * 3600 + 40 * 60 + 17;
  static_assert(kSample == 1748803217);
  const struct {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {kSample, 0, "2025-06-01T18:40:17Z"},
      {kSample, 500'000'000, "2025-06-01T18:40:17.500Z"},
      {kSample, 1000, "2025-06-01T18:40:17.000001Z"},
      {kSample, 123'456'789, "2025-06-01T18:40:17.123456789Z"},
      {kSample, 1, "2025-06-01T18:40:17.000000001Z"},
      {kSample, 120'000'000, "2025-06-01T18:40:17.120Z"},
      {kSample, 100'000, "2025-06-01T18:40:17.000100Z"},
      {kSample, 999'999'999, "2025-06-01T18:40:17.999999999Z"},
      {kSample, 1'000'000, "2025-06-01T18:40:17.001Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 999'000'000, "1969-12-31T23:59:59.999Z"},
      {-86400, 0, "1969-12-31T00:00:00Z"},
      {1709208000, 0, "2024-02-29T12:00:00Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, "+10000-01-01T00:00:00Z"},
      {-62167219200 - 1, 0, "-0001-12-31T23:59:59Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc_text({c.seconds, c.nanos}), c.text) << c.seconds;
}

TEST(UtcTime, CivilFieldsAndCarry) {
  EXPECT_EQ(utc_date_time(2025, 6, 1, 18, 40, 17, 500'000'000), (UtcDateTime{1748803217, 500'000'000}));
  EXPECT_EQ(utc_date_time(1970, 1, 1, 0, 0, 0), (UtcDateTime{0, 0}));
  EXPECT_EQ(utc_date_time(1969, 12, 31, 23, 59, 59), (UtcDateTime{-1, 0}));
  EXPECT_EQ(utc_date_time(2024, 2, 29, 12, 0, 0), (UtcDateTime{1709208000, 0}));
  const struct {
    std::int64_t y;
    unsigned mo, d, h, mi, s;
    std::uint32_t ns;
  } refused[] = {
      {2023, 2, 29, 0, 0, 0, 0},         {1900, 2, 29, 0, 0, 0, 0},
      {2024, 4, 31, 0, 0, 0, 0},         {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},         {2024, 1, 0, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},         {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0},         {2024, 1, 1, 0, 0, 0, 1'000'000'000},
      {1'000'000'000, 1, 1, 0, 0, 0, 0},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(utc_date_time(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns)) << c.y << "-" << c.mo << "-" << c.d;
  EXPECT_EQ(UtcDateTime::from_unix(10, 2'500'000'000), (UtcDateTime{12, 500'000'000}));
  // An unnormalised value is written as the instant it stands for.
  EXPECT_EQ(rfc3339_utc_text({59, 1'250'000'000}), "1970-01-01T00:01:00.250Z");
}

// Every day from 1600 to 2400, counted by a plain calendar walk, against the text of its
// midnight and the fields read back.
TEST(UtcTime, DayByDayAgainstACalendarWalk) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const unsigned month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t day = -135140;  // 1600-01-01: 370 years of 365 days and 90 leap days before 1970
  char expected[32];
  for (int y = 1600; y <= 2400; ++y) {
    for (unsigned m = 1; m <= 12; ++m) {
      const unsigned n = m == 2 && leap(y) ? 29 : month_days[m - 1];
      for (unsigned d = 1; d <= n; ++d, ++day) {
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT00:00:00Z", y, m, d);
        ASSERT_EQ(rfc3339_utc_text({day * 86400, 0}), expected);
        ASSERT_EQ(utc_date_time(y, m, d, 0, 0, 0), (UtcDateTime{day * 86400, 0})) << expected;
      }
    }
  }
}

TEST(UtcTime, JsonString) {
  JsonWriter w;
  write_json(w, UtcDateTime{1748803217, 1000});
  EXPECT_EQ(w.text(), "\"2025-06-01T18:40:17.000001Z\"");
}

}  // namespace
}  // namespace velmor::core
