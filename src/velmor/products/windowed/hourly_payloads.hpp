#pragma once
// What the hourly loaders keep of one forecast hour of each windowed input family, and the maps
// from forecast hour to that payload (or to the text of why the hour is missing) that the
// product builder reads. Values are f64 per grid point, row-major, north row first.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::products {

// One decoded hourly field: the length of the window it covers and its values.
struct WindowField {
  std::uint16_t window_hours = 0;
  std::vector<double> values;
  bool operator==(const WindowField&) const = default;
};

// The payload of the precipitation, updraft-helicity and 10 m wind families: the file's fields,
// ascending by window_hours, no two with the same window.
struct WindowFieldList {
  std::vector<WindowField> fields;
  bool operator==(const WindowFieldList&) const = default;
};
using HrrrApcpDecode = WindowFieldList;
using HrrrUhDecode = WindowFieldList;
using HrrrWind10mMaxDecode = WindowFieldList;

// The 2 m snapshot of one hour: temperature and dewpoint in kelvin, relative humidity in percent.
struct HrrrSurfaceSnapshotDecode {
  std::optional<std::vector<double>> temperature_2m;
  std::optional<std::vector<double>> relative_humidity_2m;
  std::optional<std::vector<double>> dewpoint_2m;
  bool operator==(const HrrrSurfaceSnapshotDecode&) const = default;
};

// Forecast hour -> the hour's payload, or the text of the hour's failure.
template <class Payload>
using WindowedHourResults = std::map<std::uint16_t, std::expected<Payload, std::string>>;
using WindowListHours = WindowedHourResults<WindowFieldList>;
using SnapshotHours = WindowedHourResults<HrrrSurfaceSnapshotDecode>;

}  // namespace velmor::products
