/*
 * Parses GOES object names and their parts, picks the product list for a request and normalises
 * bucket names. parse_goes_filename drives the parsing: it cuts the last path component at
 * underscores and hands the pieces to the product, satellite and stamp parsers. The first two
 * accept whatever text they get, while a bad stamp rejects the whole name. Every number goes
 * through parse_decimal, so one rule on signs and digits holds throughout. The bucket functions
 * form a separate chain that starts from one environment setting.
 */
#include "velmor/products/satellite/goes/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::products {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A decimal number with at most one leading sign ("+", and "-" when allowed) and at least one
// digit, nothing else.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digit test runs once the sign is gone, so "+", "+-5" and " 5" all fail. from_chars alone
  // would take a second minus for a signed T and would stop quietly at a stray character.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for T is refused, not wrapped: "256" as std::uint8_t gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? static_cast<T>(-value) : value;
}

// Code points of valid UTF-8, else bytes: only whether there are 14 of them matters.
std::size_t char_count(std::string_view text) {
  if (!core::utf8_valid(text)) return text.size();
  // Continuation bytes look like 10xxxxxx, so counting the others counts characters: a two-byte
  // letter and a digit are three bytes but count as two.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Built on first use and then kept as the list resolve_goes_products compares against.
const std::vector<std::string>& default_slugs() {
  static const std::vector<std::string> slugs = all_goes_product_slugs();
  return slugs;
}

}  // namespace

// The whole text has to match, so "GOES-160" is Other. A known satellite leaves `other` empty,
// which makes its spellings compare equal: "goes-16" and "G16" both give Goes16 with no text.
GoesSatellite parse_goes_satellite(std::string_view text) {
  const std::string t = core::ascii_upper(core::trim_unicode_space(text));
  static constexpr struct {
    const char* number;
    GoesSatellite::Kind kind;
  } kKnown[] = {{"16", GoesSatellite::Kind::Goes16},
                {"17", GoesSatellite::Kind::Goes17},
                {"18", GoesSatellite::Kind::Goes18},
                {"19", GoesSatellite::Kind::Goes19}};
  for (const auto& k : kKnown) {
    const std::string n = k.number;
    if (t == "GOES-" + n || t == "GOES" + n || t == "G" + n) return {k.kind, {}};
  }
  return {GoesSatellite::Kind::Other, t};
}

// A known satellite comes back in its short form whatever spelling was parsed: "goes16" returns as
// "G16". "goes-15" was kept as Other and returns as "GOES-15".
std::string goes_satellite_code(const GoesSatellite& satellite) {
  switch (satellite.kind) {
    case GoesSatellite::Kind::Goes16:
      return "G16";
    case GoesSatellite::Kind::Goes17:
      return "G17";
    case GoesSatellite::Kind::Goes18:
      return "G18";
    case GoesSatellite::Kind::Goes19:
      return "G19";
    case GoesSatellite::Kind::Other:
      break;
  }
  return satellite.other;
}

// The stamp serves only the error text. Ranges are left to parse_goes_timestamp, so "99" passes
// here even for a minute.
std::expected<std::uint32_t, GoesParseError> parse_timestamp_component(std::string_view field, std::string_view stamp) {
  if (is_ascii(field)) {
    if (auto v = parse_decimal<std::uint32_t>(field, false)) return *v;
  }
  return std::unexpected(GoesParseError(fmt::format("invalid GOES timestamp component in {}", stamp)));
}

// Cuts fixed-width fields, checks them and adds them up from the start of the year. In
// s20241412101174 they are 2024, 141, 21, 01, 17 and 4; day 141 lies 140 whole days after 1
// January, which gives 2024-05-20 21:01:17.4.
std::expected<core::UtcDateTime, GoesParseError> parse_goes_timestamp(std::string_view stamp) {
  if (stamp.empty() || (stamp.front() != 's' && stamp.front() != 'e' && stamp.front() != 'c')) {
    return std::unexpected(GoesParseError(fmt::format("GOES timestamp missing prefix: {}", stamp)));
  }
  const std::string_view body = stamp.substr(1);
  // A character takes at least one byte, so passing this test also guarantees 14 bytes and keeps
  // each substr in `field` within range.
  if (char_count(body) < 14) return std::unexpected(GoesParseError(fmt::format("GOES timestamp too short: {}", stamp)));
  // The fields are the first 14 characters; any that is not ASCII fails its field below.
  const std::string_view digits = body.substr(0, 14);
  auto field = [&](std::size_t from, std::size_t to) { return digits.substr(from, to - from); };

  std::int64_t year = 0;
  // The year may carry a minus sign, unlike the other fields, so it is parsed apart from them. A
  // sign uses up one of the four places: "+024" is the year 24.
  if (auto y = is_ascii(field(0, 4)) ? parse_decimal<std::int64_t>(field(0, 4), true) : std::nullopt) {
    year = *y;
  } else {
    return std::unexpected(GoesParseError(fmt::format("invalid GOES timestamp component in {}", stamp)));
  }
  std::uint32_t parts[5];
  // Field i runs from kBounds[i] up to, not including, kBounds[i + 1]: day of year, hour, minute,
  // second, tenths.
  static constexpr std::size_t kBounds[6] = {4, 7, 9, 11, 13, 14};
  for (std::size_t i = 0; i < 5; ++i) {
    auto v = parse_timestamp_component(field(kBounds[i], kBounds[i + 1]), stamp);
    if (!v) return std::unexpected(std::move(v.error()));
    parts[i] = *v;
  }
  const auto [day_of_year, hour, minute, second, tenths] = parts;

  const std::uint32_t days_in_year = leap_year(year) ? 366 : 365;
  auto new_year = core::utc_date_time(year, 1, 1, 0, 0, 0);
  // Day 366 passes only in a leap year. new_year may hold no value, so it has to be tested here,
  // before the sum below dereferences it.
  if (day_of_year < 1 || day_of_year > days_in_year || !new_year) {
    return std::unexpected(GoesParseError(fmt::format("invalid GOES day-of-year timestamp: {}", stamp)));
  }
  if (hour >= 24 || minute >= 60 || second >= 60) {
    return std::unexpected(GoesParseError(fmt::format("invalid GOES timestamp clock: {}", stamp)));
  }
  const std::int64_t seconds = new_year->unix_seconds + (static_cast<std::int64_t>(day_of_year) - 1) * 86400 +
                               static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
  // The tenths field is one digit, so the nanoseconds stay below a full second: 4 becomes
  // 400,000,000.
  return core::UtcDateTime::from_unix(seconds, std::uint64_t{tenths} * 100'000'000);
}

// Only the last dash is looked at, and it splits the segment only when an M follows, so
// "GLM-L2-LCFA" stays whole. "ABI-L2-CMIPC-M6C13" leaves "6C13" after the M, giving mode 6 and
// channel 13.
GoesProductSegment parse_goes_product_segment(std::string_view segment) {
  GoesProductSegment out;
  const std::size_t dash = segment.rfind('-');
  if (dash == std::string_view::npos || dash + 1 >= segment.size() || segment[dash + 1] != 'M') {
    out.product_id = std::string(segment);
    return out;
  }
  out.product_id = std::string(segment.substr(0, dash));
  const std::string_view rest = segment.substr(dash + 2);
  const std::size_t c = rest.find('C');
  // Without a C, c is npos and substr takes all of the rest as the mode. A number that is missing,
  // malformed or above 255 leaves its optional empty, though the id is still cut at the dash.
  out.scan_mode = parse_decimal<std::uint8_t>(rest.substr(0, c), false);
  if (c != std::string_view::npos) out.channel = parse_decimal<std::uint8_t>(rest.substr(c + 1), false);
  return out;
}

std::expected<GoesFileName, GoesParseError> parse_goes_filename(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash has an empty last component and is refused here, with the same
  // message as bad UTF-8.
  if (name.empty() || name == ".." || !core::utf8_valid(name)) {
    return std::unexpected(GoesParseError("GOES filename is not valid UTF-8"));
  }
  std::string_view stem = name;
  if (stem.size() >= 3 && stem.ends_with(".nc")) stem.remove_suffix(3);

  std::vector<std::string_view> segments;
  // Empty pieces are kept so that positions stay fixed: "OR__G16" gives "OR", "" and "G16". At
  // least one piece always results, which is why segments[0] needs no size check.
  for (std::size_t from = 0;;) {
    const std::size_t at = stem.find('_', from);
    segments.push_back(stem.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  if (segments[0] != "OR") {
    return std::unexpected(GoesParseError(fmt::format("GOES filename missing OR product prefix: {}", stem)));
  }
  static constexpr const char* kMissing[] = {"product id", "satellite id", "start time", "end time", "created time"};
  // The first gap is the one reported: "OR_ABI-L2-CMIPC-M6C13_G16" has three pieces, so i = 3
  // names the start time. Pieces after the sixth are ignored.
  for (std::size_t i = 1; i <= 5; ++i) {
    if (segments.size() <= i) {
      return std::unexpected(GoesParseError(fmt::format("GOES filename missing {}: {}", kMissing[i - 1], stem)));
    }
  }
  GoesFileName out;
  GoesProductSegment product = parse_goes_product_segment(segments[1]);
  out.product_id = std::move(product.product_id);
  out.scan_mode = product.scan_mode;
  out.channel = product.channel;
  out.satellite = parse_goes_satellite(segments[2]);
  // The order here has to follow the order of the stamps in the name, since entry i receives
  // segment 3 + i.
  core::UtcDateTime* times[] = {&out.start_time, &out.end_time, &out.created_time};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = parse_goes_timestamp(segments[3 + i]);
    if (!t) return std::unexpected(std::move(t.error()));
    *times[i] = *t;
  }
  return out;
}

std::vector<std::string> all_goes_product_slugs() {
  std::vector<std::string> out = {"goes_geocolor",
                                  "goes_glm_fed_geocolor",
                                  "goes_airmass_rgb",
                                  "goes_sandwich_rgb",
                                  "goes_day_night_cloud_micro_combo_rgb",
                                  "goes_fire_temperature_rgb",
                                  "goes_dust_rgb"};
  for (int band = 1; band <= 16; ++band) out.push_back(fmt::format("goes_abi_band_{:02}", band));
  return out;
}

std::vector<std::string> resolve_goes_products(const std::vector<std::string>& requested,
                                               std::string_view abi_product_id, bool allow_high_resolution_full_disk) {
  std::vector<std::string> list = requested.empty() ? all_goes_product_slugs() : requested;
  const bool full_disk = core::ascii_upper(core::trim_unicode_space(abi_product_id)).ends_with('F');
  // The comparison is by content and order, so a caller who spells out the default list in its own
  // order is reduced too, while any other list is kept. "ABI-L2-CMIPF" counts as full disk by its
  // final F.
  if (!allow_high_resolution_full_disk && full_disk && list == default_slugs()) return {"goes_abi_band_13"};
  return list;
}

std::string goes_bucket_prefix() {
  auto setting = core::env_setting("VELMOR_GOES_BUCKET_PREFIX", core::EnvTrim::Yes);
  // A setting that is present but empty counts as unset.
  return setting && !setting->empty() ? *setting : std::string("noaa-goes");
}

std::string goes_bucket_prefix_unhyphenated() {
  std::string out = goes_bucket_prefix();
  std::erase(out, '-');
  return out;
}

// With the default prefix "noaagoes16" becomes "noaa-goes16", and a name already hyphenated does
// not contain "noaagoes" and is returned as it came.
std::string normalize_goes_bucket(std::string_view bucket) {
  const std::string from = goes_bucket_prefix_unhyphenated();
  std::string out(bucket);
  // A prefix made of hyphens alone leaves nothing to search for; find would then match at 0 and
  // the prefix would be inserted in front of every name.
  if (from.empty()) return out;
  const std::size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), goes_bucket_prefix());
  return out;
}

}  // namespace velmor::products
