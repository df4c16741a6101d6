#pragma once
// A whole satellite batch, from one request to one report: the request checked (bounds,
// sector, products, the full-disk guard, satellite and bucket) before anything touches the
// disk or the network; the newest complete scans discovered; their channel files (and, for
// the lightning GeoColor, the latest GLM files) downloaded into the cache; every product of
// every scan rendered into out / "satellite" / <satellite> / <domain> / <scan or sequence>;
// an optional GIF; the report written there and returned. Runs on the caller's thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/products/satellite/batch/report.hpp"
#include "velmor/products/satellite/batch/request.hpp"
#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

// One folder name: ASCII letters (lower-cased) and digits kept, every run of other characters
// one "_", no "_" at either end; "default" when nothing is left.
std::string domain_folder_slug(std::string_view text);

// The satellite level of the output folders: the satellite's short code lower-cased, as one
// folder name ("g18"; "g_18" for the text g-18).
std::string satellite_folder_name(std::string_view satellite_code);

// The ABI product id: "ABI-L2-CMIP" and the suffix of a sector (conus, full_disk, meso, meso1,
// meso2 and their other spellings) when one is given and not blank, else the trimmed
// abi_product. An unknown sector is "unsupported GOES ABI sector '{}', expected conus,
// full_disk, meso1, or meso2".
std::expected<std::string, GoesError> batch_abi_product_id(const SatelliteBatchRequest& request);
// The same rule for any request that names an ABI product and an optional sector word.
std::expected<std::string, GoesError> abi_product_id_for(std::string_view abi_product,
                                                         const std::optional<std::string>& sector_word);
// "conus", "full_disk", "mesoscale", "mesoscale_1", "mesoscale_2" or "unknown".
std::string abi_sector_label(std::string_view product_id);

// The products to render: the requested texts (the defaults, reduced for full disk), each
// parsed, the later of two naming one product dropped.
struct BatchProducts {
  std::vector<GoesProduct> products;
  std::vector<std::string> slugs;
  std::vector<std::uint8_t> channels;  // the union, ascending
};
std::expected<BatchProducts, GoesError> resolve_batch_products(const SatelliteBatchRequest& request,
                                                               std::string_view product_id);
// The bucket a satellite text selects: goes16 ... goes19 and g16 ... g19 (any case, hyphens
// dropped) the public buckets, a text of more than seven characters beginning with the
// bucket prefix without its hyphen that bucket (hyphen restored, name checked); else
// "unsupported GOES satellite: {}".
std::expected<std::string, GoesError> batch_bucket(std::string_view satellite);

std::expected<SatelliteBatchReport, GoesError> render_goes_satellite_batch(const SatelliteBatchRequest& request);

}  // namespace velmor::products
