#pragma once
// The lightning map: every GLM flash of a local folder read, the flashes inside a box kept,
// coloured by age before the newest flash of the folder and drawn over the basemap on a
// Lambert conformal map framed on the box; the picture and a JSON list of the flashes are
// written into <out>/lightning/<domain slug>/<newest flash, %Y%m%dT%H%MZ>/raw.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/products/lightning/error.hpp"
#include "velmor/products/lightning/flashes.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// west, east, south, north in degrees, as the caller gave them.
using LightningBounds = std::array<double, 4>;

struct GlmLightningRequest {
  std::filesystem::path data_dir;
  std::string domain;
  std::string domain_label;
  std::filesystem::path out_dir;
  LightningBounds bounds{};
  double max_age_min = 30.0;
  std::uint32_t width = 1500;
  std::uint32_t height = 1300;
  bool high_speed_png = false;
};

struct GlmLightningRun {
  std::string domain;
  std::string domain_label;
  LightningBounds bounds{};
  std::filesystem::path png_path;
  std::filesystem::path data_json_path;
  std::uint64_t flash_count_total = 0;
  std::uint64_t flash_count_in_domain = 0;
  std::uint64_t flash_count_drawn = 0;
  std::uint64_t n_files = 0;
  std::optional<core::UtcDateTime> first;
  std::optional<core::UtcDateTime> last;
  std::filesystem::path data_dir;
  core::DurationMs ingest_ms = 0, render_request_ms = 0, render_ms = 0, write_json_ms = 0, total_ms = 0;
};

inline constexpr std::string_view kLightningBoundsMessage =
    "bounds must be finite [west,east,south,north] values with south < north and valid latitudes";

// The bounds with west and east brought into (-180, 180], or the bounds message.
std::expected<render::GeoBounds, LightningError> validate_lightning_bounds(const LightningBounds& bounds);
// Inside valid bounds, edges included. Bounds whose east lies 359 degrees or more from their
// west, before either is reduced (-180 to 180), take every longitude.
bool flash_in_bounds(const GlmFlash& flash, const LightningBounds& bounds);
// Trimmed; ASCII letters lower-cased, digits and "-" kept, every other character one "_";
// no "_" at either end.
std::string lightning_domain_slug(std::string_view domain);

// The 48 x 48 points that frame the map (rows south to north, columns west to east, as f32),
// the central longitude (0 for the whole circle) and origin latitude of its Lambert cone and
// the box handed to the frame builder.
struct LightningFrame {
  std::vector<float> lat, lon;
  double central_lon = 0.0;
  double origin_lat = 0.0;
  render::GeoBounds crop;
};
std::expected<LightningFrame, LightningError> lightning_frame(const LightningBounds& bounds);

// "{label} | YYYY-MM-DD HH:MM:SS-HH:MM:SSZ" from the earliest domain flash (the end time
// without one) to the end time (the end's date repeated before its time when the window
// crosses midnight), and "{n} flashes | recency <= {max age, no decimals} min".
std::pair<std::string, std::string> lightning_subtitles(std::string_view domain_label,
                                                        std::span<const GlmFlash> domain_flashes,
                                                        const core::UtcDateTime& end, double max_age_min);

// glm_flashes.json: the domain, the caller's bounds, the flash set's time window and counts,
// and every domain flash, indented by two blanks, without a final line break.
std::string lightning_report_json(const GlmLightningRequest& request, const GlmFlashSet& set,
                                  std::span<const GlmFlash> domain_flashes);

// Reads, filters, draws and writes; both files are replaced whole (atomic writes).
std::expected<GlmLightningRun, LightningError> render_glm_lightning(const GlmLightningRequest& request);

}  // namespace velmor::products
