/*
 * Answers which forecast hours a model publishes from constant tables of hour runs. runs_for picks
 * the table by model and cycle hour; the list builder and the membership test both walk that
 * table, so they agree. The request check uses both, and turns to the registry's cycle list when
 * the caller names no cycle.
 */
#include "velmor/models/cadence.hpp"

#include <span>

#include <fmt/format.h>

#include "velmor/models/registry.hpp"

namespace velmor::models {
namespace {

using core::ModelId;

// Inclusive run of hours: first, first + step, ... up to last.
struct Run {
  std::uint16_t first;
  std::uint16_t last;
  // Must not be zero, since both walkers divide by it. `last` should lie a whole number of steps
  // after `first`; otherwise the list ends below `last`.
  std::uint16_t step;
};

constexpr Run kHourly18[] = {{0, 18, 1}};
constexpr Run kHourly48[] = {{0, 48, 1}};
// Rows of a table rise and do not overlap, which keeps the built list sorted and free of
// duplicates. Here 120 is followed by 123, so hours 121 and 122 belong to neither row.
constexpr Run kGfs[] = {{0, 120, 1}, {123, 384, 3}};
constexpr Run kGdas[] = {{0, 9, 1}};
constexpr Run kGefs[] = {{0, 240, 3}, {246, 384, 6}};
constexpr Run kSixHourly384[] = {{0, 384, 6}};
constexpr Run kSixHourly240[] = {{0, 240, 6}};
constexpr Run kEcmwfLong[] = {{0, 144, 3}, {150, 360, 6}};
constexpr Run kEcmwfShort[] = {{0, 144, 3}};
// Local archive runs of the AI model span several years.
constexpr Run kAifs[] = {{0, 43848, 6}};
constexpr Run kRapLong[] = {{0, 51, 1}};
constexpr Run kRapShort[] = {{0, 21, 1}};
constexpr Run kNam[] = {{0, 36, 1}, {39, 84, 3}};
// Starting at 1 means f000 is refused for this model; kNbm and kRefs do the same.
constexpr Run kHref[] = {{1, 48, 1}};
constexpr Run kSref[] = {{0, 87, 3}};
constexpr Run kAnalysis[] = {{0, 0, 1}};
constexpr Run kNbm[] = {{1, 264, 1}};
constexpr Run kRrfs[] = {{0, 60, 1}};
constexpr Run kRefs[] = {{1, 60, 1}};
constexpr Run kFireWx[] = {{0, 36, 1}};
constexpr Run kWrf[] = {{0, 23, 1}};

bool main_synoptic(std::uint8_t h) { return h == 0 || h == 6 || h == 12 || h == 18; }

// The spans view constexpr tables with static lifetime, so a caller may hold them. EcmwfOpenData
// and Aifs give an empty span for cycle hours outside 0, 6, 12 and 18.
std::span<const Run> runs_for(ModelId model, std::uint8_t cycle_hour) {
  switch (model) {
    case ModelId::Hrrr:
    case ModelId::HrrrAk:
      // Cycle 12 leaves no remainder and reaches f048; cycle 13 leaves 1 and stops at f018.
      if (cycle_hour % 6 == 0) return kHourly48;
      return kHourly18;
    case ModelId::Gfs:
      return kGfs;
    case ModelId::Gdas:
      return kGdas;
    case ModelId::Gefs:
      return kGefs;
    case ModelId::Aigfs:
    case ModelId::Aigefs:
      return kSixHourly384;
    case ModelId::Hgefs:
      return kSixHourly240;
    case ModelId::EcmwfOpenData:
      if (cycle_hour == 0 || cycle_hour == 12) return kEcmwfLong;
      if (cycle_hour == 6 || cycle_hour == 18) return kEcmwfShort;
      return {};
    case ModelId::Aifs:
      if (main_synoptic(cycle_hour)) return kAifs;
      return {};
    // The long runs start three hours after a main synoptic hour: cycle 15 gives 12 and reaches
    // f051, cycle 14 gives 11 and stops at f021.
    case ModelId::Rap:
      // Unsigned: hours below 3 wrap far above 18 and take the short row.
      if (main_synoptic(static_cast<std::uint8_t>(cycle_hour - 3))) return kRapLong;
      return kRapShort;
    case ModelId::Nam:
      return kNam;
    case ModelId::Hiresw:
      return kHourly48;
    case ModelId::Href:
      return kHref;
    case ModelId::Sref:
      return kSref;
    case ModelId::Rtma:
    case ModelId::Urma:
      return kAnalysis;
    case ModelId::Nbm:
      return kNbm;
    case ModelId::RrfsA:
    case ModelId::RrfsPublic:
      return kRrfs;
    case ModelId::Refs:
      return kRefs;
    case ModelId::RrfsFireWx:
      return kFireWx;
    case ModelId::WrfGdex:
      return kWrf;
  }
  return {};
}

}  // namespace

std::vector<std::uint16_t> model_forecast_hours(ModelId model, std::uint8_t cycle_hour) {
  std::vector<std::uint16_t> hours;
  std::span<const Run> runs = runs_for(model, cycle_hour);
  std::size_t count = 0;
  // Both ends count, hence the added 1. For Gfs this is 121 + 88 = 209, so the list is filled
  // without reallocating.
  for (const Run& r : runs) count += (r.last - r.first) / r.step + 1u;
  hours.reserve(count);
  for (const Run& r : runs) {
    // The counter is wider than the stored 16 bits, so a row ending near 65535 could not wrap it
    // and loop forever.
    for (unsigned h = r.first; h <= r.last; h += r.step) hours.push_back(static_cast<std::uint16_t>(h));
  }
  return hours;
}

bool model_publishes_forecast_hour(ModelId model, std::uint8_t cycle_hour, std::uint16_t forecast_hour) {
  for (const Run& r : runs_for(model, cycle_hour)) {
    // The step is measured from the row's own start: Gfs hour 126 passes with (126 - 123) % 3 = 0,
    // while 124 leaves 1.
    if (forecast_hour >= r.first && forecast_hour <= r.last && (forecast_hour - r.first) % r.step == 0) return true;
  }
  return false;
}

std::expected<void, ModelsError> check_published_forecast_hour(core::ModelId model,
                                                               std::optional<std::uint8_t> cycle_hour,
                                                               std::uint16_t forecast_hour) {
  // Only the two ends are shown, not the gaps. The empty test must come first, because front() and
  // back() need an element.
  const auto span_of = [](const std::vector<std::uint16_t>& hours) {
    return hours.empty() ? std::string("no forecast hours")
                         : fmt::format("f{:03} to f{:03}", hours.front(), hours.back());
  };
  if (cycle_hour) {
    if (model_publishes_forecast_hour(model, *cycle_hour, forecast_hour)) return {};
    return std::unexpected(ModelsError::unsupported_forecast_hour(
        model, *cycle_hour, forecast_hour,
        fmt::format("the {:02}z run publishes {}", *cycle_hour, span_of(model_forecast_hours(model, *cycle_hour)))));
  }
  std::uint8_t longest = 0;
  std::vector<std::uint16_t> longest_hours;
  for (std::uint8_t h : model_registry_record(model).cycle_hours_utc) {
    if (model_publishes_forecast_hour(model, h, forecast_hour)) return {};
    std::vector<std::uint16_t> hours = model_forecast_hours(model, h);
    // The strict comparison keeps the earlier listed cycle on a tie. The empty tests guard both
    // back() calls.
    if (longest_hours.empty() || (!hours.empty() && hours.back() > longest_hours.back())) {
      longest = h;
      longest_hours = std::move(hours);
    }
  }
  return std::unexpected(ModelsError::unsupported_forecast_hour(
      model, longest, forecast_hour,
      fmt::format("no cycle of the model publishes it; the longest run ({:02}z) publishes {}", longest,
                  span_of(longest_hours))));
}

}  // namespace velmor::models
