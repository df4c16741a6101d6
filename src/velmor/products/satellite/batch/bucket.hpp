#pragma once
// The public GOES buckets as this system reaches them: bucket names and their checks, the
// endpoint the buckets hang under, the listing and object URLs, the object keys that may become
// cache paths, the satellite HTTP agent and the one GET every bucket request goes through.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/download/requests.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {

// The object store's endpoint the buckets are reached under, in virtual-hosted style: the
// setting VELMOR_GOES_BUCKET_ENDPOINT, "http://" or "https://" then a host name and an
// optional port (default "https://s3.amazonaws.com"). Bucket hosts are only ever built from it.
struct BucketEndpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // "s3.amazonaws.com", "localhost"
  std::optional<std::uint16_t> port;
};
std::expected<BucketEndpoint, GoesError> goes_bucket_endpoint();

// The bucket of one of the four satellites: the setting VELMOR_GOES16_BUCKET ...
// VELMOR_GOES19_BUCKET, else the bucket prefix followed by the number ("noaa-goes16").
// None for any other satellite.
std::optional<std::string> goes_satellite_bucket(const GoesSatellite& satellite);

// A bucket that may be listed and fetched and that names a cache folder: one of the four
// satellite buckets, or a name of 3 to 63 characters of a-z, 0-9, "." and "-" that starts and
// ends with a letter or digit and holds no "..". Anything else is "invalid GOES bucket name: {}".
std::expected<void, GoesError> check_goes_bucket(std::string_view bucket);

// "https://<bucket>.<endpoint host>[:port]", after both checks.
std::expected<std::string, GoesError> bucket_base_url(std::string_view bucket);

// Every byte of the text other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX"
// (upper-case hexadecimal): a slash gives %2F, an equals sign %3D, a blank %20.
std::string percent_encode_query_value(std::string_view text);

// The path and query of one listing page: "/?list-type=2&prefix=P&max-keys=1000", then
// "&continuation-token=T" for a later page; prefix and token percent-encoded.
std::string listing_request_path(std::string_view prefix, std::optional<std::string_view> token);
// "/" and the key, each "/"-separated part percent-encoded.
std::string object_request_path(std::string_view key);
// The object's public address: bucket_base_url and object_request_path.
std::expected<std::string, GoesError> goes_object_url(std::string_view bucket, std::string_view key);

// An object key that may become a path below the cache: not empty, no NUL or backslash, not
// absolute, no drive or device prefix, and no empty, "." or ".." part. The refusal names the key.
std::expected<void, GoesError> check_object_key(std::string_view key);
// cache root / "satellite" / bucket / the key's parts, after both checks.
std::expected<std::filesystem::path, GoesError> satellite_object_path(const std::filesystem::path& cache_root,
                                                                      std::string_view bucket, std::string_view key);

// The agent of every bucket listing and object download: the download layer's client, so each
// request runs under VELMOR_DOWNLOAD_TIMEOUT_SECONDS. The same agent as the availability probes.
download::DownloadClient satellite_http_agent();

// One GET, sent once: a transport failure, a status outside 200-299 or a body that cannot be
// read whole within `limit` bytes is the download layer's error. Only a host that cannot be
// resolved or connected to is tried again, and then given up for the call (send_get_reaching).
std::expected<std::vector<std::uint8_t>, GoesError> bucket_get(const download::DownloadClient& agent,
                                                               const std::string& url, std::uint64_t limit);

// Whether the bucket's host has been given up on: discovery then asks it no more, as a pause
// does not bring an unreachable host back within the call.
bool bucket_host_unreachable(const download::DownloadClient& agent, std::string_view bucket);

// The pause between two discovery listings: `ms` milliseconds, ended early by Ctrl-C as the
// downloads are; false when it was interrupted.
bool pause_unless_interrupted(std::uint64_t ms);

}  // namespace velmor::products
