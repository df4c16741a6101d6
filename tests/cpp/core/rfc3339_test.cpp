// RFC 3339 reading: accepted texts against Python's datetime.fromisoformat converted to UTC (the
// peer reads every form accepted here), and one short text per fault.
#include "velmor/core/rfc3339.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace velmor::core {
namespace {

TEST(Rfc3339, AcceptedTextsMatchPythonDatetime) {
  // Without the interpreter there is nothing to compare with, so the test is skipped and not
  // failed.
  if (std::system("python3 -c 'import datetime' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // The offsets are chosen to cross calendar borders: 22:00 at -02:00 on the last day of 2024 is
  // midnight of 2025 in UTC. The text for year 1 lands exactly on that year's first instant, the
  // earliest that Python's datetime can hold.
  const std::string_view texts[] = {
      "2024-05-01T06:00:00-05:00",
      "2024-05-01T11:00:00Z",
      "2024-05-01t11:00:00z",
      "2024-05-01 11:00:00.5+00:00",
      "2024-02-29T23:59:59.999999+23:59",
      "2000-01-01T00:00:00-23:59",
      "1969-12-31T23:59:59.25Z",
      "0001-01-01T00:30:00+00:30",
      "9999-12-31T23:59:59Z",
      "2024-12-31T22:00:00.123456-02:00",
      "2023-07-01T18:01:17.1Z",
  };
  for (std::string_view text : texts) {
    // Python 3.11 reads "Z" but not a lower-case "z" or "t"; the forms mean the same.
    std::string peer(text);
    // Index 10 is the separator after the ten bytes of the date. Only the copy for Python changes,
    // and the parser gets the text as written.
    if (peer[10] == 't') peer[10] = 'T';
    if (peer.back() == 'z') peer.back() = 'Z';
    // Whole days, seconds and microseconds keep the result exact, where a float timestamp could
    // round. For 1969-12-31T23:59:59.25Z the difference is -1 day, 86399 seconds and 250000
    // microseconds, so the parser must give -1 seconds and 250000000 nanos: the fraction counts
    // forward even before 1970.
    const std::string cmd = "python3 -c \"import datetime as d; t = d.datetime.fromisoformat('" + peer +
                            "'); e = t - d.datetime(1970, 1, 1, tzinfo=d.timezone.utc); "
                            "print(e.days * 86400 + e.seconds, e.microseconds * 1000)\"";
    // A stream from popen must be closed with pclose, which also waits for the child, so one
    // process ends before the next starts.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    long long seconds = 0, nanos = 0;
    // If Python refuses the text it prints no numbers, and the count of 2 fails here.
    ASSERT_EQ(std::fscanf(pipe.get(), "%lld %lld", &seconds, &nanos), 2) << text;
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error();
    EXPECT_EQ(t->unix_seconds, seconds) << text;
    EXPECT_EQ(t->nanos, std::uint32_t(nanos)) << text;
  }
  // Nine fraction digits are kept, later ones dropped.
  EXPECT_EQ(parse_rfc3339("2024-05-01T11:00:00.1234567891Z")->nanos, 123456789u);
}

TEST(Rfc3339, OneTextPerFault) {
  // The message depends on where the text stops: a bare date has no time of day, while one cut
  // after the minutes ends early. Second 60 is refused, so leap seconds are not accepted. February
  // 29 fails in 2023, whereas the table above accepts it in 2024.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "date-time ends early"},
      {"2024-05-01T06:00", "date-time ends early"},
      {"2024-05-01T06:00:00+05", "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"},
      {"+2024-05-01T06:00:00Z", "date-time year must be four digits"},
      {"2024/05-01T06:00:00Z", "date-time needs '-' between year, month and day"},
      {"2024-00-01T06:00:00Z", "date-time month must be two digits from 01 to 12"},
      {"2024-5-01T06:00:00Z", "date-time month must be two digits from 01 to 12"},
      {"2023-02-29T06:00:00Z", "date-time day must be two digits within its month"},
      {"2024-04-31T06:00:00Z", "date-time day must be two digits within its month"},
      {"2024-05-01", "date-time has no time of day"},
      {"2024-05-01X06:00:00Z", "date-time needs 'T', 't' or a blank between date and time"},
      {"2024-05-01T06.00:00Z", "date-time needs ':' between hour, minute and second"},
      {"2024-05-01T24:00:00Z", "date-time hour must be two digits from 00 to 23"},
      {"2024-05-01T06:60:00Z", "date-time minute must be two digits from 00 to 59"},
      {"2024-05-01T06:00:60Z", "date-time second must be two digits from 00 to 59"},
      {"2024-05-01T06:00:00.Z", "date-time fraction needs a digit after '.'"},
      {"2024-05-01T06:00:00", "date-time has no UTC offset (Z, +HH:MM or -HH:MM)"},
      {"2024-05-01T06:00:00.5", "date-time has no UTC offset (Z, +HH:MM or -HH:MM)"},
      {"2024-05-01T06:00:00+24:00", "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"},
      {"2024-05-01T06:00:00+05:60", "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"},
      {"2024-05-01T06:00:00Z ", "date-time has text after its UTC offset"},
      {" 2024-05-01T06:00:00Z", "date-time year must be four digits"},
  };
  for (const auto& [text, message] : cases) {
    auto t = parse_rfc3339(text);
    // The error may be read only when there is no value, so a text that parses must end the test
    // here.
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), message) << text;
  }
}

}  // namespace
}  // namespace velmor::core
