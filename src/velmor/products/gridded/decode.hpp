#pragma once
// One GRIB2 message to arrays in the system's grid order (io/grid_order.hpp): north row first,
// points eastward, longitudes folded to at most 180, and on grids whose rows are parallels
// every row turned by one shift to start after the 180° seam. Values and grid coordinates of
// one message come out point for point aligned. The isobaric messages of one parameter decode
// in parallel into records sorted by level.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {

// The decoded grid of one message: coordinates of every point (row-major, nx·ny each,
// degrees), the projection and the shape.
struct GridGeometry {
  std::vector<double> lat;
  std::vector<double> lon;
  core::GridProjection projection;
  std::size_t nx = 0;
  std::size_t ny = 0;
  bool operator==(const GridGeometry&) const = default;
};

// One decoded isobaric message.
struct IsobaricRecord {
  // The first fixed surface value: Pa.
  double level_value = 0;
  std::vector<double> values;
  bool operator==(const IsobaricRecord&) const = default;
};

// The message's values (NaN where its bitmap marks a point missing) in grid order; the
// unpacker's error as a Grib error. Values whose count is not nx·ny are returned as stored.
std::expected<std::vector<double>, BundleError> decode_message_values(const grib::Grib2Message& message);

// The message's grid, oriented exactly like its values, with the projection of its template.
GridGeometry decode_message_grid(const grib::Grib2Message& message);

// A file may hold several forecast hours (SREF's 3-hourly products hold every hour of a run).
// When the messages are valid at more than one hour (the end of a statistical interval, else
// the forecast time), only those that answer `forecast_hour` stay (forecast time or interval
// end equal to it); the messages of a one-hour file all stay, whatever their times say.
void keep_messages_of_hour(std::vector<grib::Grib2Message>& messages, std::uint16_t forecast_hour);

// Every message of (discipline, category, number) on an isobaric surface (type 100), decoded
// on the data-parallel pool and sorted by level, the highest pressure first; messages of equal
// level keep their file order. The first decode failure stops the collect and is its error;
// no match is "missing GRIB records for discipline={} category={} number={} level_type=100".
std::expected<std::vector<IsobaricRecord>, BundleError> collect_isobaric_records(
    std::span<const grib::Grib2Message> messages, std::uint8_t discipline, std::uint8_t category, std::uint8_t number);

// The same with every record cropped to `window` of an `nx`-wide grid right after its decode,
// so that only the window stays in memory.
std::expected<std::vector<IsobaricRecord>, BundleError> collect_isobaric_records_cropped(
    std::span<const grib::Grib2Message> messages, std::uint8_t discipline, std::uint8_t category, std::uint8_t number,
    std::size_t nx, const CropWindow& window);

}  // namespace velmor::products
