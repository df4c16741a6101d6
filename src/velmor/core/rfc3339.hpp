#pragma once
// Reading RFC 3339 date-times: "YYYY-MM-DD", "T" (or "t" or a blank), "HH:MM:SS", an optional
// fraction of a second, then "Z" ("z") or a "+HH:MM" / "-HH:MM" offset; the value converted to
// UTC. Leap seconds (second 60) are not represented and refused. Fraction digits beyond the
// ninth are read and dropped.
#include <expected>
#include <string_view>

#include "velmor/core/utc_time.hpp"

namespace velmor::core {

// The UTC date-time, or a short text naming the first fault found, one text per fault:
//   "date-time ends early"
//   "date-time year must be four digits"
//   "date-time needs '-' between year, month and day"
//   "date-time month must be two digits from 01 to 12"
//   "date-time day must be two digits within its month"
//   "date-time has no time of day"
//   "date-time needs 'T', 't' or a blank between date and time"
//   "date-time needs ':' between hour, minute and second"
//   "date-time hour must be two digits from 00 to 23"
//   "date-time minute must be two digits from 00 to 59"
//   "date-time second must be two digits from 00 to 59"
//   "date-time fraction needs a digit after '.'"
//   "date-time has no UTC offset (Z, +HH:MM or -HH:MM)"
//   "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"
//   "date-time has text after its UTC offset"
std::expected<UtcDateTime, std::string_view> parse_rfc3339(std::string_view text);

}  // namespace velmor::core
