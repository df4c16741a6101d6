#pragma once
// Cross-section requests: the request records as read from JSON, their checks and defaults,
// the great-circle length and bearing of the path, and the response that answers them.
// Nothing is sampled or drawn.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/python/wrf_render/scale_spec.hpp"
#include "velmor/python/wrf_render/styles.hpp"

namespace velmor::python {

struct CrossSectionPointSpec {
  double lat = 0.0, lon = 0.0;
  std::optional<std::string> label;
};

struct CrossSectionPathSpec {
  CrossSectionPointSpec start, end;
  std::optional<std::uint64_t> sample_count;
};

struct CrossSectionFieldSpec {
  std::string product_key;
  std::optional<std::string> field_units;
  std::optional<ScaleSpec> scale;
};

struct CrossSectionContourFieldSpec {
  std::string product_key;
  std::vector<double> levels;
  std::optional<std::string> field_units;
  std::optional<ContourStyle> style;
};

struct CrossSectionOverlayFieldSpec {
  std::string product_key;
  ScaleSpec scale;
  std::optional<std::string> field_units;
};

struct CrossSectionWindSpec {
  std::string u_product_key, v_product_key;
  std::optional<std::string> field_units;
  std::optional<WindBarbStyle> style;
};

enum class AxisCoordinate : std::uint8_t { Pressure, Height, Altitude };

struct CrossSectionAxisSpec {
  AxisCoordinate coordinate = AxisCoordinate::Pressure;
  std::optional<double> top, bottom;
  std::optional<std::string> units;
  std::optional<double> vertical_scale;
};

struct CrossSectionRenderSpec {
  std::optional<std::string> output_path;
  std::optional<std::uint32_t> width, height;
  std::optional<std::string> title, subtitle_left, subtitle_center, subtitle_right;
};

struct CrossSectionRequestSpec {
  CrossSectionPathSpec path;
  CrossSectionFieldSpec field;
  std::vector<CrossSectionContourFieldSpec> contours;
  std::optional<CrossSectionOverlayFieldSpec> overlay;
  std::optional<CrossSectionWindSpec> wind;
  CrossSectionAxisSpec axis;
  CrossSectionRenderSpec render;
};

struct CrossSectionPathMetrics {
  std::uint64_t sample_count = 0;
  double great_circle_km = 0.0;
  double initial_bearing_deg = 0.0;
};

struct NormalizedCrossSectionRequest {
  CrossSectionRequestSpec request;
  CrossSectionPathMetrics path_metrics;
};

// "Invalid cross-section request spec: <reader message>".
std::expected<CrossSectionRequestSpec, std::string> parse_cross_section_request(std::string_view text);

// The checks in their fixed order, then the defaults and the path metrics.
std::expected<NormalizedCrossSectionRequest, std::string> validate_cross_section_request(
    CrossSectionRequestSpec request);

// On a sphere of radius 6370 km. A rounding that pushes the haversine term past 1 (antipodes)
// is clamped, so the distance stays finite.
double haversine_distance_km(double lat1, double lon1, double lat2, double lon2);
// Degrees clockwise from north, in [0, 360).
double initial_bearing_degrees(double lat1, double lon1, double lat2, double lon2);

std::string write_normalized_cross_section_response(const NormalizedCrossSectionRequest& result);

// The whole road from text to response text.
std::expected<std::string, std::string> normalize_cross_section_json(std::string_view text);

}  // namespace velmor::python
