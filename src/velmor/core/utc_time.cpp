/*
 * Converts between calendar fields and a count of seconds since 1970, and writes the result as RFC
 * 3339 text. Dates pass through a day number in both directions, with the time of day added or
 * split off around it. Reading a value first goes through from_unix, so nanoseconds of a second or
 * more are carried before any field is computed.
 */
#include "velmor/core/utc_time.hpp"

#include <chrono>

#include <fmt/format.h>

#include "velmor/core/json.hpp"

namespace velmor::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxYear = 999'999'999;

// Days since 1970-01-01 of a proleptic Gregorian date, and back: the era-based algorithms of
// H. Hinnant, "chrono-Compatible Low-Level Date Algorithms" (days_from_civil, civil_from_days).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day is the last day of its year; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, the final
  // term makes it 145999 / 365 = 399; without it the year would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

}  // namespace

UtcDateTime UtcDateTime::from_unix(std::int64_t seconds, std::uint64_t nanos) {
  return {seconds + static_cast<std::int64_t>(nanos / kNanosPerSecond),
          static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

std::optional<UtcDateTime> utc_date_time(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                         unsigned minute, unsigned second, std::uint32_t nanos) {
  // The month is tested before days_in_month, which indexes its table with month - 1.
  if (year < -kMaxYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond)
    return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return UtcDateTime{days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanos};
}

UtcDateTime utc_now() {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t second = 1'000'000'000;
  // Rounds down, since from_unix takes unsigned nanoseconds: -1 ns becomes second -1 with
  // 999'999'999 ns.
  const std::int64_t floor_seconds = nanos / second - (nanos % second < 0 ? 1 : 0);
  return UtcDateTime::from_unix(floor_seconds, static_cast<std::uint64_t>(nanos - floor_seconds * second));
}

UtcCivil utc_civil(const UtcDateTime& t) {
  const UtcDateTime n = UtcDateTime::from_unix(t.unix_seconds, t.nanos);
  std::int64_t days = n.unix_seconds / kSecondsPerDay;
  std::int64_t secs = n.unix_seconds % kSecondsPerDay;
  // Before 1970 the remainder can be negative: second -1 becomes day -1 and 86399, that is
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const Civil c = civil_from_days(days);
  return {c.year, c.month, c.day, unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60)};
}

std::string rfc3339_utc_text(const UtcDateTime& t) {
  const UtcDateTime n = UtcDateTime::from_unix(t.unix_seconds, t.nanos);
  const UtcCivil c = utc_civil(n);
  // The width of 5 includes the sign.
  std::string out = c.year >= 0 && c.year <= 9999 ? fmt::format("{:04}", c.year) : fmt::format("{:+05}", c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  if (n.nanos != 0) {
    // The zero padding keeps the fraction's scale: 1'500'000 ns gives ".001500" and 1'500 ns gives
    // ".000001500".
    if (n.nanos % 1'000'000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:03}", n.nanos / 1'000'000);
    else if (n.nanos % 1000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:06}", n.nanos / 1000);
    else
      fmt::format_to(std::back_inserter(out), ".{:09}", n.nanos);
  }
  out.push_back('Z');
  return out;
}

void write_json(JsonWriter& w, const UtcDateTime& t) { w.value(rfc3339_utc_text(t)); }

}  // namespace velmor::core
