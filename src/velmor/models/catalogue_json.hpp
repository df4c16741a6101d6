#pragma once
// The model catalogue and URL resolution as the JSON texts the Python functions return.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/models/error.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::models {

// Why resolve_urls_json failed. A request that does not form (Request) is told apart from
// one that forms and cannot be served (Resolution, Archive), so that callers can report the
// caller's mistake differently from a failure while running. The message is the cause's own
// text, unchanged.
class ResolveUrlsError {
 public:
  enum class Kind : std::uint8_t {
    Request,     // unknown model, bad cycle, forecast hour at or above the bound
    Resolution,  // no source can serve the request
    Archive,     // the local archive lookup failed, or none is available
  };

  static ResolveUrlsError request(core::CoreError cause);
  static ResolveUrlsError resolution(ModelsError cause);
  // `message` is the archive lookup's finished text: its error type lives above this library.
  static ResolveUrlsError archive(std::string message);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The wrapped error of Request, else null.
  const core::CoreError* core_cause() const { return core_cause_ ? &*core_cause_ : nullptr; }
  // The wrapped error of Resolution, else null.
  const ModelsError* models_cause() const { return models_cause_ ? &*models_cause_ : nullptr; }

  bool operator==(const ResolveUrlsError&) const = default;

 private:
  explicit ResolveUrlsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string message_;
  std::optional<core::CoreError> core_cause_;
  std::optional<ModelsError> models_cause_;
};

// A model-run request is formed only below this forecast hour: 1000, or 43849 for Aifs.
std::uint32_t forecast_hour_bound(core::ModelId model);
// InvalidForecastHour when `forecast_hour` is at or above the bound.
std::expected<void, core::CoreError> check_forecast_hour_bound(core::ModelId model, std::uint16_t forecast_hour);

// The pretty JSON array of the 23 model summaries in model order.
std::string list_models_json();

// Pretty JSON array of {"source", "grib_url", "idx_url"}; "[]" when empty.
std::string serialize_resolved_urls(std::span<const SourceCandidate> urls);

// Finds the local archive file of an Aifs request: the candidates (source Earth2Archive,
// "file://" URL, no inventory) or the data layer's error text. Supplied by the caller because
// the archive lookup lives above this library.
using ArchiveUrlLookup =
    std::function<std::expected<std::vector<SourceCandidate>, std::string>(const core::ModelRunRequest&)>;

// resolve_urls_json(model, date, hour, forecast_hour, product=None). Unknown model, bad cycle
// and forecast hours at or above the bound fail as Request; no source able to serve the
// request as Resolution; a failing or missing archive lookup as Archive. Aifs requests go to
// `archive_lookup` instead of the open-data URLs.
std::expected<std::string, ResolveUrlsError> resolve_urls_json(std::string_view model, std::string_view date,
                                                               std::uint8_t hour, std::uint16_t forecast_hour,
                                                               std::optional<std::string_view> product,
                                                               const ArchiveUrlLookup& archive_lookup);

}  // namespace velmor::models
