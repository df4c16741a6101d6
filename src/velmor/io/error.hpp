#pragma once
// The one error of the data-access layer: the loader, the source fetch, the fetch-cache lock,
// the fetch cache, the decoded-field cache and the GRIB2 field extraction all report through
// it. A core or catalogue error is kept whole; the other layers' errors arrive as finished
// texts, to which the variant only adds its prefix.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/models/error.hpp"

namespace velmor::io {

class IoError {
 public:
  enum class Kind : std::uint8_t {
    Core,
    Model,
    Download,
    Cache,
    Grib,
    Earth2Archive,
    FieldNotFound,
    UnsupportedStructuredSelector,
    MissingGridCoordinates,
    Wrf,
  };

  static IoError core(core::CoreError cause);
  static IoError model(models::ModelsError cause);
  static IoError download(std::string text);
  static IoError cache(std::string text);
  // Cache with the operating system's text of a failed call: "… (os error N)".
  static IoError cache_os(const std::error_code& cause);
  static IoError grib(std::string text);
  static IoError earth2_archive(std::string text);
  static IoError field_not_found(const core::FieldSelector& selector);
  static IoError unsupported_structured_selector(const core::FieldSelector& selector);
  static IoError missing_grid_coordinates(const core::FieldSelector& selector);
  static IoError wrf(std::string text);

  Kind kind() const { return kind_; }
  // "cache error: …", "field 'temperature@2m_agl' was not found in GRIB data", or the wrapped
  // error's own message for Core and Model.
  const std::string& message() const { return message_; }
  // The carried text of the text variants; empty otherwise.
  const std::string& text() const { return text_; }
  // The selector of FieldNotFound, UnsupportedStructuredSelector and MissingGridCoordinates.
  const core::FieldSelector* selector() const { return selector_ ? &*selector_ : nullptr; }
  const core::CoreError* core_cause() const { return core_ ? &*core_ : nullptr; }
  const models::ModelsError* model_cause() const { return model_ ? &*model_ : nullptr; }
  // Cache("…"), Core(InvalidGridShape { nx: 0, ny: 3 }), FieldNotFound { selector: FieldSelector { … } }.
  std::string debug() const;

  bool operator==(const IoError& o) const { return kind_ == o.kind_ && debug() == o.debug(); }

 private:
  IoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static IoError with_text(Kind kind, const char* prefix, std::string text);
  static IoError with_selector(Kind kind, const char* pattern, const core::FieldSelector& selector);
  Kind kind_;
  std::string message_;
  std::string text_;
  std::optional<core::FieldSelector> selector_;
  std::optional<core::CoreError> core_;
  std::optional<models::ModelsError> model_;
};

// The message text users see.
std::string fmt_io_error(const IoError& error);

}  // namespace velmor::io
