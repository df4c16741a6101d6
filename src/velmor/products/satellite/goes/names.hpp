#pragma once
// GOES-R object names (OR_<product>_<satellite>_s<start>_e<end>_c<created>[.nc]), satellite
// names, scan time stamps, the default product list with its full-disk reduction and the
// bucket-name normalisation. Pure text processing; nothing here touches the disk or the network.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

// Goes16 ... Goes19, or any other text, trimmed and upper-cased.
struct GoesSatellite {
  enum class Kind : std::uint8_t { Goes16, Goes17, Goes18, Goes19, Other };
  Kind kind = Kind::Other;
  std::string other;  // the text of Other
  bool operator==(const GoesSatellite&) const = default;
};

struct GoesFileName {
  std::string product_id;  // ABI-L2-CMIPC, GLM-L2-LCFA
  std::optional<std::uint8_t> scan_mode;
  std::optional<std::uint8_t> channel;
  GoesSatellite satellite;
  // Tenths of a second resolution, as the stamps give them.
  core::UtcDateTime start_time;
  core::UtcDateTime end_time;
  core::UtcDateTime created_time;
  bool operator==(const GoesFileName&) const = default;
};

struct GoesProductSegment {
  std::string product_id;
  std::optional<std::uint8_t> scan_mode;
  std::optional<std::uint8_t> channel;
  bool operator==(const GoesProductSegment&) const = default;
};

// "GOES-16", "GOES16" and "G16" (after trimming and upper-casing) and likewise 17 to 19.
GoesSatellite parse_goes_satellite(std::string_view text);
// "G16" ... "G19", or the text of Other.
std::string goes_satellite_code(const GoesSatellite& satellite);

// One stamp field's unsigned value (an optional "+" before the digits), or "invalid GOES
// timestamp component in {}" naming the whole stamp.
std::expected<std::uint32_t, GoesParseError> parse_timestamp_component(std::string_view field, std::string_view stamp);
// "s", "e" or "c" then YYYYDDDHHMMSST; characters after the fourteenth are ignored.
std::expected<core::UtcDateTime, GoesParseError> parse_goes_timestamp(std::string_view stamp);
// ABI-L2-CMIPC-M6C13: product id, scan mode and channel; never fails.
GoesProductSegment parse_goes_product_segment(std::string_view segment);
// The final component of a path or object key.
std::expected<GoesFileName, GoesParseError> parse_goes_filename(std::string_view path);

// The 23 default product slugs: the composites, then goes_abi_band_01 to goes_abi_band_16.
std::vector<std::string> all_goes_product_slugs();
// The requested slugs (the defaults when none), reduced to goes_abi_band_13 for a full-disk
// product id unless high-resolution full disk is allowed and only when the list is the default.
std::vector<std::string> resolve_goes_products(const std::vector<std::string>& requested,
                                               std::string_view abi_product_id, bool allow_high_resolution_full_disk);

// The bucket name prefix of the public GOES buckets: the setting VELMOR_GOES_BUCKET_PREFIX
// (default "noaa-goes"), and the same without hyphens ("noaagoes"), which users may write.
std::string goes_bucket_prefix();
std::string goes_bucket_prefix_unhyphenated();
// The first occurrence of the unhyphenated prefix replaced by the hyphenated one.
std::string normalize_goes_bucket(std::string_view bucket);

}  // namespace velmor::products
