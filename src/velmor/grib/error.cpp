#include "velmor/grib/error.hpp"

#include <fmt/format.h>

namespace velmor::grib {

namespace {

// Debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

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
      return fmt::format("Io({})", quoted(text_));
    case Kind::Parse:
      return fmt::format("Parse({})", quoted(text_));
    case Kind::Unpack:
      return fmt::format("Unpack({})", quoted(text_));
    case Kind::UnsupportedTemplate:
      return fmt::format("UnsupportedTemplate {{ template: {}, detail: {} }}", template_, quoted(text_));
  }
  return {};
}

}  // namespace velmor::grib
