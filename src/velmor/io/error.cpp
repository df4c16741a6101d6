/*
 * Builds each IoError with its finished message and the payload it came from: a text, a selector
 * or a wrapped cause. The message is formatted once, at construction, while debug() renders the
 * payload anew according to the kind. Kind and payload must therefore always be set together,
 * which the factories here do. Equality compares the debug() texts, so a change to that rendering
 * also changes which errors count as equal.
 */
#include "velmor/io/error.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"
#include "velmor/core/storage.hpp"

namespace velmor::io {

IoError IoError::with_text(Kind kind, const char* prefix, std::string text) {
  // The message is formatted before the text is moved away. A cache error made from "x" has the
  // message "cache error: x" but keeps the bare "x" as its text.
  IoError e(kind, fmt::format("{}{}", prefix, text));
  e.text_ = std::move(text);
  return e;
}

IoError IoError::with_selector(Kind kind, const char* pattern, const core::FieldSelector& selector) {
  // The pattern arrives as a parameter, so fmt cannot check it at compile time; a malformed one
  // would throw when the error is built.
  IoError e(kind, fmt::format(fmt::runtime(pattern), core::field_selector_display(selector)));
  e.selector_ = selector;
  return e;
}

IoError IoError::core(core::CoreError cause) {
  // The message must be copied out before the cause is moved into the error.
  IoError e(Kind::Core, cause.message());
  e.core_ = std::move(cause);
  return e;
}

IoError IoError::model(models::ModelsError cause) {
  IoError e(Kind::Model, cause.message());
  e.model_ = std::move(cause);
  return e;
}

IoError IoError::download(std::string text) {
  return with_text(Kind::Download, "download client error: ", std::move(text));
}
IoError IoError::cache(std::string text) { return with_text(Kind::Cache, "cache error: ", std::move(text)); }
IoError IoError::cache_os(const std::error_code& cause) {
  // Only the number is used and the category is ignored, so the code must carry an errno value.
  return cache(core::OsError::from_errno(cause.value()).message());
}
IoError IoError::grib(std::string text) { return with_text(Kind::Grib, "grib error: ", std::move(text)); }
IoError IoError::earth2_archive(std::string text) {
  return with_text(Kind::Earth2Archive, "earth2 archive error: ", std::move(text));
}
IoError IoError::wrf(std::string text) { return with_text(Kind::Wrf, "wrf error: ", std::move(text)); }

IoError IoError::field_not_found(const core::FieldSelector& selector) {
  return with_selector(Kind::FieldNotFound, "field '{}' was not found in GRIB data", selector);
}
IoError IoError::unsupported_structured_selector(const core::FieldSelector& selector) {
  return with_selector(Kind::UnsupportedStructuredSelector,
                       "selector '{}' is not supported by structured GRIB extraction", selector);
}
IoError IoError::missing_grid_coordinates(const core::FieldSelector& selector) {
  return with_selector(Kind::MissingGridCoordinates, "grid coordinates could not be derived for selector '{}'",
                       selector);
}

// The optionals are dereferenced unchecked, relying on each factory having filled the one that
// belongs to its kind.
std::string IoError::debug() const {
  const auto text = [&](const char* name) { return core::debug_tuple(name, core::debug_quote(text_), false); };
  const auto selector = [&](const char* name) {
    return core::DebugStruct(name, false).field("selector", core::field_selector_debug(*selector_)).finish();
  };
  switch (kind_) {
    case Kind::Core:
      return core::debug_tuple("Core", core_->debug(), false);
    case Kind::Model:
      return core::debug_tuple("Model", model_->debug(), false);
    case Kind::Download:
      return text("Download");
    case Kind::Cache:
      return text("Cache");
    case Kind::Grib:
      return text("Grib");
    case Kind::Earth2Archive:
      return text("Earth2Archive");
    case Kind::FieldNotFound:
      return selector("FieldNotFound");
    case Kind::UnsupportedStructuredSelector:
      return selector("UnsupportedStructuredSelector");
    case Kind::MissingGridCoordinates:
      return selector("MissingGridCoordinates");
    case Kind::Wrf:
      return text("Wrf");
  }
  // Reached only if kind_ holds none of the listed values.
  return {};
}

std::string fmt_io_error(const IoError& error) { return error.message(); }

}  // namespace velmor::io
