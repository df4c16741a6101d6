#pragma once
// Requested fields out of the fetched bytes of one model run: each FieldSelector is looked up
// among the GRIB2 messages by a fixed table of GRIB identifications, the best message is
// unpacked, paired with its coordinates, laid out north first (grid_order.hpp) and given its
// projection. Selectors that no message answers are listed as missing, for the caller to
// decide about. Local archive bytes of the AI-model runs go to the archive reader instead.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/io/error.hpp"

namespace velmor::io {

// Which fixed surface (type t, value v of the product definition) a message must have.
struct LevelMatch {
  enum class Kind : std::uint8_t {
    Ground,             // t = 1
    MeanSeaLevel,       // t = 101
    Isobaric,           // t = 100, |v / 100 − value| < 0.25 (v in Pa, value in hPa)
    Hybrid,             // t = 105, |v − value| < 0.25
    EntireAtmosphere,   // t = 10 or 200
    NominalTop,         // t = 8
    SurfaceCode,        // t = surface_code
    HeightAboveGround,  // t = 103 or 118, |v − value| < 0.25 (metres)
    GroundOrHeight,     // t = 1, or the HeightAboveGround rule
  };
  Kind kind = Kind::Ground;
  std::uint16_t value = 0;
  std::uint8_t surface_code = 0;
  bool operator==(const LevelMatch&) const = default;
};

// A GRIB2 parameter identification.
struct GribParameter {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  bool operator==(const GribParameter&) const = default;
};

// What a selector is looked for in GRIB2 data: any one of `parameters` on the `level`.
struct StructuredExtractionSpec {
  std::span<const GribParameter> parameters;
  std::string_view units;
  LevelMatch level;
};

struct SelectedFieldsResult {
  // The decoded fields of the requested selectors that were found, in request order.
  std::vector<core::SelectedField2D> fields;
  // The requested selectors that were not found, in request order.
  std::vector<core::FieldSelector> missing;
};

// The table entry of the selector's field and level, or UnsupportedStructuredSelector.
std::expected<StructuredExtractionSpec, IoError> structured_extraction_spec(const core::FieldSelector& selector);

// `location` is the path or URL the bytes came from. Model Aifs: archive bytes (sniffed, or a
// location ending in ".nc") go to the archive reader; model WrfGdex fails with Wrf; everything
// else is parsed as GRIB2. Model Nbm rebuilds missing 10 m wind components from speed and
// direction. `forecast_hour`, when given, must match the message's time.
std::expected<SelectedFieldsResult, IoError> decode_selected_fields(core::ModelId model,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::optional<std::string_view> location,
                                                                    std::span<const core::FieldSelector> selectors,
                                                                    std::optional<core::EnsembleSelector> ensemble,
                                                                    std::optional<std::uint16_t> forecast_hour);
// The same for shared bytes, which the parsed messages reference without a copy.
std::expected<SelectedFieldsResult, IoError> decode_selected_fields(core::ModelId model,
                                                                    const core::StorageBuffer& bytes,
                                                                    std::optional<std::string_view> location,
                                                                    std::span<const core::FieldSelector> selectors,
                                                                    std::optional<core::EnsembleSelector> ensemble,
                                                                    std::optional<std::uint16_t> forecast_hour);

// Picks for each selector the first message of the lowest rank and decodes it; the first
// unsupported selector or failed decode fails the call. A plain total-precipitation selector
// takes only a run total (an accumulation from the reference time): a file with nothing but
// later buckets leaves it missing.
std::expected<SelectedFieldsResult, IoError> match_selected_fields(std::span<const grib::Grib2Message> messages,
                                                                   std::span<const core::FieldSelector> selectors,
                                                                   std::optional<std::uint16_t> forecast_hour);

// The version of what `selector` takes from a file, raised whenever a change makes the selector
// pick other messages (1 for every selector whose choice never changed; 2 for the plain
// total-precipitation selector, which once took the last hour's bucket where a file had no run
// total). The decoded-field cache records it with each field, so that a field decoded under an
// older choice is never served under the selector's present meaning.
std::uint32_t selector_choice_version(const core::FieldSelector& selector);

// One message as the field of `selector`, north first, with its projection.
std::expected<core::SelectedField2D, IoError> decode_grib_field(const grib::Grib2Message& message,
                                                                const core::FieldSelector& selector,
                                                                std::string_view units);

// Whether the message answers forecast hour `hour`: its forecast time is that hour, or its
// statistical interval ends there (both counted in whole hours).
bool message_valid_at_hour(const grib::ProductDefinition& product, std::uint16_t hour);

// The hour the message is valid at: the end of its statistical interval when it has one, else
// its forecast time; none when its time units give no whole hour.
std::optional<std::uint32_t> message_valid_hour(const grib::ProductDefinition& product);

// The statistical interval of a message (templates 4.8, 4.11, 4.12) as [start, end] in whole
// hours after the reference time; none for other templates and for units that give no whole hour.
std::optional<std::pair<std::uint32_t, std::uint32_t>> message_interval_hours(const grib::ProductDefinition& product);

// The surface precipitation accumulated from `start_hour` to `end_hour`: the first plain
// (not ensemble-derived) message whose interval is exactly that range, decoded as the total
// precipitation; none when no message covers that range. A run total is (0, N), the last
// hour's bucket (N - 1, N).
std::expected<std::optional<core::SelectedField2D>, IoError> decode_precipitation_interval(
    std::span<const grib::Grib2Message> messages, std::uint16_t start_hour, std::uint16_t end_hour);

// The projection a field decoded on this grid carries.
core::GridProjection grid_projection(const grib::GridDefinition& grid);

}  // namespace velmor::io
