#pragma once
// The request of one derived domain-hour: the run to use (or how to find it), the domain, the
// recipes, the output folder and the presentation settings. Built once by the hour planner or
// the map-request handler and only read afterwards, from several threads at once.
//
// The domain slug, the date and the product overrides reach file names, URLs and cache folders,
// so the one constructor checks them before anything else sees them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/thermo_native/routes.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

// A point marker drawn over every map of the request.
struct DerivedCustomPoi {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  std::string label;
  bool operator==(const DerivedCustomPoi&) const = default;
};

struct DerivedBatchFields {
  core::ModelId model = core::ModelId::Hrrr;
  // Eight ASCII digits.
  std::string date_yyyymmdd;
  // Absent: the latest run of the date is discovered.
  std::optional<std::uint8_t> cycle_hour;
  // Absent: discovery tries the model's sources.
  std::optional<core::SourceId> source;
  SourceMode source_mode = SourceMode::Canonical;
  std::uint16_t forecast_hour = 0;
  // A plain file-name word (core::is_path_safe_slug).
  std::string domain_slug;
  render::GeoBounds domain_bounds;
  // As the caller wrote them.
  std::vector<std::string> recipe_slugs;
  // For WrfGdex also the WRF dataset.
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  bool use_cache = true;
  std::optional<core::EnsembleSelector> ensemble;
  // Passed unchanged to the bundle loader.
  std::uint8_t loader_setting = 0;
  std::uint32_t width = 1100;
  std::uint32_t height = 850;
  std::optional<std::vector<DerivedCustomPoi>> custom_pois;
  std::optional<PlaceLabelPolicy> place_label_policy;
  // Which places the labels name, with a policy present.
  PlaceLabelDensity place_label_density = PlaceLabelDensity::MajorAndAux;
  render::PngCompression png_compression = render::PngCompression::Default;
  // The projected contour fill runs in mode 0 with subdivision 1 only.
  std::uint8_t contour_fill_mode = 0;
  std::uint64_t contour_fill_subdivision = 1;
  bool allow_large_heavy_domain = false;
};

class DerivedBatchRequest {
 public:
  // The request, or the first refused field: "invalid derived request: {what}". Refused: a
  // domain slug that is not a plain name, a date that is not eight ASCII digits, a product
  // override that is empty, holds a character outside A-Z a-z 0-9 . _ / -, contains ".." or
  // starts with "/", and a contour fill mode other than 0 or subdivision other than 1.
  static std::expected<DerivedBatchRequest, std::string> make(DerivedBatchFields fields);

  const DerivedBatchFields& fields() const { return fields_; }
  const DerivedBatchFields* operator->() const { return &fields_; }

 private:
  explicit DerivedBatchRequest(DerivedBatchFields fields) : fields_(std::move(fields)) {}
  DerivedBatchFields fields_;
};

// True for a product text that may go into URLs, cache folders and crop names.
bool is_safe_product_override(std::string_view text);

}  // namespace velmor::products
