/*
 * Turns RFC 3339 text into a UTC time by walking it from left to right, and returns at the first
 * fault with a fixed text. Date and clock fields sit at known positions up to the seconds; from
 * there an index moves over the optional fraction and the offset, and has to land exactly on the
 * end of the text. Later steps lean on earlier checks: the day needs a valid month, and the final
 * conversion needs its fields in range.
 */
#include "velmor/core/rfc3339.hpp"

#include <cstdint>
#include <optional>

namespace velmor::core {
namespace {

// `count` ASCII digits at `from`, or none when the text is shorter or a byte is no digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t from, std::size_t count) {
  // Compares by subtraction, which cannot wrap once from is known to be within the text.
  if (from > text.size() || count > text.size() - from) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  return value;
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table; the parser checks it before the day. 2000 is a
// leap year, 1900 is not.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

}  // namespace

std::expected<UtcDateTime, std::string_view> parse_rfc3339(std::string_view s) {
  using Fault = std::unexpected<std::string_view>;
  // A part that is cut off by the end of the text is "ends early", whatever it would have held.
  auto need = [&](std::size_t end) { return end <= s.size(); };
  auto sep = [&](std::size_t at, char c) { return at < s.size() && s[at] == c; };

  if (!need(4)) return Fault("date-time ends early");
  const auto year = digits_at(s, 0, 4);
  if (!year) return Fault("date-time year must be four digits");
  if (!need(5)) return Fault("date-time ends early");
  if (!sep(4, '-')) return Fault("date-time needs '-' between year, month and day");
  if (!need(7)) return Fault("date-time ends early");
  const auto month = digits_at(s, 5, 2);
  if (!month || *month < 1 || *month > 12) return Fault("date-time month must be two digits from 01 to 12");
  if (!need(8)) return Fault("date-time ends early");
  if (!sep(7, '-')) return Fault("date-time needs '-' between year, month and day");
  if (!need(10)) return Fault("date-time ends early");
  const auto day = digits_at(s, 8, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month))
    return Fault("date-time day must be two digits within its month");
  if (s.size() == 10) return Fault("date-time has no time of day");
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ')
    return Fault("date-time needs 'T', 't' or a blank between date and time");
  struct Clock {
    // Position of the field's first digit; for minutes and seconds the ':' stands one before it.
    std::size_t at;
    unsigned max;
    std::string_view fault;
  };
  static constexpr Clock clock[] = {{11, 23, "date-time hour must be two digits from 00 to 23"},
                                    {14, 59, "date-time minute must be two digits from 00 to 59"},
                                    {17, 59, "date-time second must be two digits from 00 to 59"}};
  unsigned hms[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (!need(clock[k].at)) return Fault("date-time ends early");
      if (!sep(clock[k].at - 1, ':')) return Fault("date-time needs ':' between hour, minute and second");
    }
    if (!need(clock[k].at + 2)) return Fault("date-time ends early");
    const auto v = digits_at(s, clock[k].at, 2);
    if (!v || *v > clock[k].max) return Fault(clock[k].fault);
    hms[k] = *v;
  }
  // The index just after the seconds: "YYYY-MM-DDTHH:MM:SS" is 19 characters long.
  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (sep(i, '.')) {
    ++i;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
      if (digits < 9) nanos = nanos * 10 + std::uint32_t(s[i] - '0');
    if (digits == 0) return Fault("date-time fraction needs a digit after '.'");
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000. With nine or more digits the loop does not run.
    for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
  }
  if (i >= s.size()) return Fault("date-time has no UTC offset (Z, +HH:MM or -HH:MM)");
  std::int64_t offset_seconds = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    // digits_at gives none past the end, so an offset cut short gets the offset fault and not
    // "ends early".
    const auto oh = digits_at(s, i + 1, 2);
    const auto om = digits_at(s, i + 4, 2);
    if (!oh || !om || !sep(i + 3, ':') || *oh > 23 || *om > 59)
      return Fault("date-time offset must be Z, +HH:MM or -HH:MM, within 23:59");
    // The sum is made signed before the sign is applied; multiplying the unsigned sum by -1 would
    // wrap.
    offset_seconds = (s[i] == '-' ? -1 : 1) * std::int64_t(*oh * 3600 + *om * 60);
    i += 6;
  } else {
    return Fault("date-time has no UTC offset (Z, +HH:MM or -HH:MM)");
  }
  if (i != s.size()) return Fault("date-time has text after its UTC offset");
  // Every field is in range, so the local time exists.
  const UtcDateTime local = *utc_date_time(*year, *month, *day, hms[0], hms[1], hms[2], nanos);
  // Local time is ahead of UTC for a positive offset, hence the subtraction: 00:30 at +01:00 is
  // 23:30 UTC on the day before.
  return UtcDateTime{local.unix_seconds - offset_seconds, local.nanos};
}

}  // namespace velmor::core
