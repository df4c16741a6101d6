#pragma once
// A UTC date-time to the nanosecond and its RFC 3339 text, the form every report writes:
// "2025-06-01T18:40:17Z", with a fraction of 3, 6 or 9 digits only when the second has one.
#include <cstdint>
#include <optional>
#include <string>

namespace velmor::core {

class JsonWriter;

// Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds into that
// second. Leap seconds are not represented.
struct UtcDateTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000 for a well-formed value

  // Nanoseconds of a full second or more are carried into the seconds.
  static UtcDateTime from_unix(std::int64_t seconds, std::uint64_t nanos);

  auto operator<=>(const UtcDateTime&) const = default;
};

// The proleptic Gregorian date and time of day, or nothing when a field is out of range
// (month 1..12, the day within its month, hour below 24, minute and second below 60, nanos
// below one second).
std::optional<UtcDateTime> utc_date_time(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                         unsigned minute, unsigned second, std::uint32_t nanos = 0);

// The system clock's time now.
UtcDateTime utc_now();

// The calendar fields of a date-time (the inverse of utc_date_time).
struct UtcCivil {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const UtcCivil&) const = default;
};
UtcCivil utc_civil(const UtcDateTime& t);

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS" and "Z", with ".fff", ".ffffff" or ".fffffffff" (the
// fewest of these that show the nanoseconds exactly) when they are not zero. Years outside
// 0..9999 carry a sign and at least four digits ("+10000", "-0001").
std::string rfc3339_utc_text(const UtcDateTime& t);

// The text above as a JSON string.
void write_json(JsonWriter& w, const UtcDateTime& t);

}  // namespace velmor::core
