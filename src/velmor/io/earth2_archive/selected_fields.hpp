#pragma once
// Selected fields of an AI-model run read from its archive file: which archive variable
// answers which field and level, the unit conversions, and the humidity formulas. A selector
// that the archive cannot answer is returned as missing, not as an error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"

namespace velmor::io {

struct SelectedFieldsResult;
struct Earth2ArchiveHandle;
struct Earth2Grid;

enum class Earth2Conversion : std::uint8_t { None, FractionToPercent, GeopotentialToHeight, MetresToKgPerM2 };

std::expected<SelectedFieldsResult, IoError> read_earth2_selected_fields(std::span<const std::uint8_t> bytes,
                                                                         std::optional<std::string_view> location,
                                                                         std::span<const core::FieldSelector> selectors,
                                                                         core::EnsembleSelector ensemble);
std::expected<SelectedFieldsResult, IoError> read_earth2_fields(const Earth2ArchiveHandle& handle,
                                                                std::span<const core::FieldSelector> selectors,
                                                                const core::EnsembleSelector& ensemble);
// The converted values, none when the variable does not exist.
std::expected<std::optional<std::vector<double>>, IoError> read_optional_earth2_variable(
    const Earth2ArchiveHandle& handle, const Earth2Grid& grid, std::string_view name, Earth2Conversion conversion,
    const core::EnsembleSelector& ensemble);

// Magnus form over water (Bolton 1980, eq. 10: 611.2 exp(17.67 T / (T + 243.5)) Pa), T and Td
// in kelvin; percent, at most 100.
std::vector<double> relative_humidity_from_t_td(std::span<const double> t, std::span<const double> td);
// Dew point (K) from specific humidity (kg/kg, kept within [0, 0.1]) at `level_hpa`, the
// inverse of the same Magnus form with a 0.001 hPa floor on the vapour pressure.
double dewpoint_from_specific_humidity(double q, double level_hpa);
std::vector<double> relative_humidity_from_t_q(std::span<const double> t, std::span<const double> q, double level_hpa);

}  // namespace velmor::io
