/*
 * Turns GRIB2 messages into value arrays and coordinates, and gathers the isobaric messages of one
 * parameter into a list sorted by level. The value path and the grid path both end in
 * io::orient_decoded_grid with the message's grid definition, which keeps a value and its
 * coordinate at the same index. The two public collectors differ in the decode step they hand to
 * collect, which filters, decodes in parallel, joins and sorts. collect does not look at forecast
 * times, so a list with several hours has to go through keep_messages_of_hour first.
 */
#include "velmor/products/gridded/decode.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/io/grid_order.hpp"

namespace velmor::products {
namespace {

constexpr std::uint8_t kIsobaricSurface = 100;

// Decodes the matching messages one task each and joins the records in message order; the
// first failure sets the stop flag that every task tests before its next message.
template <class Decode>
std::expected<std::vector<IsobaricRecord>, BundleError> collect(std::span<const grib::Grib2Message> messages,
                                                                std::uint8_t discipline, std::uint8_t category,
                                                                std::uint8_t number, const Decode& decode) {
  const auto matches = [&](const grib::Grib2Message& m) {
    return m.discipline == discipline && m.product.parameter_category == category &&
           m.product.parameter_number == number && m.product.first_surface_type == kIsobaricSurface;
  };
  // One slot per message, matching or not, so a task writes its own index without a lock and the
  // join below recovers file order however the tasks finish. With matches at 0 and 2, slot 1 stays
  // empty and the records start out as message 0, then message 2.
  std::vector<std::optional<IsobaricRecord>> slots(messages.size());
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::optional<BundleError> failure;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, messages.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        // Relaxed order is enough: the flag carries no data and merely saves work.
                        // The return ends this range alone; the others make the test themselves.
                        if (stop.load(std::memory_order_relaxed)) return;
                        const grib::Grib2Message& m = messages[i];
                        if (!matches(m)) continue;
                        auto values = decode(m);
                        if (!values) {
                          const std::lock_guard lock(failure_lock);
                          // The error kept is that of the first task to take the lock, not
                          // necessarily of the lowest message index.
                          if (!failure) failure = std::move(values.error());
                          stop.store(true, std::memory_order_relaxed);
                          return;
                        }
                        slots[i] = IsobaricRecord{m.product.first_surface_value, std::move(*values)};
                      }
                    });
  // Read without the lock because parallel_for has returned and its tasks are over.
  if (failure) return std::unexpected(std::move(*failure));
  std::vector<IsobaricRecord> records;
  for (std::optional<IsobaricRecord>& slot : slots) {
    if (slot) records.push_back(std::move(*slot));
  }
  if (records.empty()) {
    return std::unexpected(
        BundleError::message(fmt::format("missing GRIB records for discipline={} category={} number={} level_type={}",
                                         discipline, category, number, kIsobaricSurface)));
  }
  // From the bottom of the atmosphere upward; duplicates of one level keep their file order.
  std::stable_sort(records.begin(), records.end(),
                   [](const IsobaricRecord& a, const IsobaricRecord& b) { return a.level_value > b.level_value; });
  return records;
}

}  // namespace

std::expected<std::vector<double>, BundleError> decode_message_values(const grib::Grib2Message& message) {
  auto values = grib::unpack_message_values(message);
  if (!values) return std::unexpected(BundleError::grib(std::move(values.error())));
  const grib::GridDefinition& g = message.grid;
  // Only grids whose rows are parallels are turned, and the turn is read off their
  // coordinates; every other grid is reordered by its scanning mode alone.
  grib::GridCoordinates coords;
  // If either test fails, coords stays empty and the orientation below gets no coordinates to read
  // a turn from. The product is formed in size_t.
  if (io::grid_rows_are_parallels(g.template_number) && values->size() == std::size_t{g.nx} * g.ny) {
    coords = grib::grid_coordinates(g);
  }
  io::orient_decoded_grid(g, coords.latitudes, coords.longitudes, *values);
  return std::move(*values);
}

// The first pass looks for two different hours and the second erases. Hours 3, none, 3 leave the
// list whole even for hour 6; hours 3 and 6 keep what answers the requested hour, which may be
// nothing. Messages without an hour do not count in the first pass but face the test in the
// second.
void keep_messages_of_hour(std::vector<grib::Grib2Message>& messages, std::uint16_t forecast_hour) {
  std::optional<std::uint32_t> seen;
  bool several = false;
  for (const grib::Grib2Message& m : messages) {
    const auto hour = io::message_valid_hour(m.product);
    if (!hour) continue;
    if (seen && *seen != *hour) {
      several = true;
      break;
    }
    seen = hour;
  }
  if (!several) return;
  std::erase_if(messages,
                [&](const grib::Grib2Message& m) { return !io::message_valid_at_hour(m.product, forecast_hour); });
}

GridGeometry decode_message_grid(const grib::Grib2Message& message) {
  const grib::GridDefinition& g = message.grid;
  grib::GridCoordinates coords = grib::grid_coordinates(g);
  // The rule moves values with the coordinates; a grid that may be turned gets stand-in values
  // of its size so that its coordinates turn as its values would.
  std::vector<double> values(io::grid_rows_are_parallels(g.template_number) ? coords.latitudes.size() : 0);
  io::orient_decoded_grid(g, coords.latitudes, coords.longitudes, values);
  return GridGeometry{std::move(coords.latitudes), std::move(coords.longitudes), io::grid_projection(g), g.nx, g.ny};
}

std::expected<std::vector<IsobaricRecord>, BundleError> collect_isobaric_records(
    std::span<const grib::Grib2Message> messages, std::uint8_t discipline, std::uint8_t category, std::uint8_t number) {
  return collect(messages, discipline, category, number, decode_message_values);
}

std::expected<std::vector<IsobaricRecord>, BundleError> collect_isobaric_records_cropped(
    std::span<const grib::Grib2Message> messages, std::uint8_t discipline, std::uint8_t category, std::uint8_t number,
    std::size_t nx, const CropWindow& window) {
  return collect(messages, discipline, category, number,
                 [&](const grib::Grib2Message& m) -> std::expected<std::vector<double>, BundleError> {
                   // Cropping inside the decode step frees the full field as soon as its task
                   // leaves this lambda. A failed crop stops the collect just as a failed decode
                   // does.
                   auto values = decode_message_values(m);
                   if (!values) return values;
                   return crop_field_2d(*values, nx, window);
                 });
}

}  // namespace velmor::products
