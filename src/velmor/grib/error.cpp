#include "velmor/grib/error.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"

namespace velmor::grib {

GribError GribError::io(std::error_code cause) {
  std::string text = cause.message();
  GribError e(Kind::Io, text, fmt::format("I/O error: {}", text));
  e.io_ = cause;
  return e;
}

GribError GribError::parse(std::string text) {
  std::string message = fmt::format("Parse error: {}", text);
  return GribError(Kind::Parse, std::move(text), std::move(message));
}

GribError GribError::unpack(std::string text) {
  std::string message = fmt::format("Unpack error: {}", text);
  return GribError(Kind::Unpack, std::move(text), std::move(message));
}

GribError GribError::unsupported_template(std::uint16_t template_number, std::string detail) {
  std::string message = fmt::format("Unsupported {} template: {}", detail, template_number);
  GribError e(Kind::UnsupportedTemplate, std::move(detail), std::move(message));
  e.template_ = template_number;
  return e;
}

std::string GribError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return core::debug_tuple("Io", core::debug_quote(text_), false);
    case Kind::Parse:
      return core::debug_tuple("Parse", core::debug_quote(text_), false);
    case Kind::Unpack:
      return core::debug_tuple("Unpack", core::debug_quote(text_), false);
    case Kind::UnsupportedTemplate:
      return core::DebugStruct("UnsupportedTemplate", false)
          .field("template", std::to_string(template_))
          .field("detail", core::debug_quote(text_))
          .finish();
  }
  return {};
}

}  // namespace velmor::grib
