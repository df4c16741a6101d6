#pragma once
// The error of GRIB2 decoding: parsing, grid handling and value unpacking.
#include <cstdint>
#include <string>
#include <system_error>

namespace velmor::grib {

class GribError {
 public:
  enum class Kind : std::uint8_t { Io, Parse, Unpack, UnsupportedTemplate };

  static GribError io(std::error_code cause);
  static GribError parse(std::string text);
  static GribError unpack(std::string text);
  // `detail` names the kind of template, e.g. "data representation".
  static GribError unsupported_template(std::uint16_t template_number, std::string detail);

  Kind kind() const { return kind_; }
  // The full display text, e.g. "Parse error: Section 1 too short".
  const std::string& message() const { return message_; }
  // The variant's own text: the Parse/Unpack text, the UnsupportedTemplate detail, or the
  // operating-system text of Io.
  const std::string& text() const { return text_; }
  std::uint16_t template_number() const { return template_; }
  const std::error_code& io_cause() const { return io_; }
  // Variant name and members, e.g. Parse("Section 1 too short") or
  // UnsupportedTemplate { template: 7, detail: "data representation" }.
  std::string debug() const;

  bool operator==(const GribError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && template_ == o.template_ && io_ == o.io_;
  }

 private:
  GribError(Kind kind, std::string text, std::string message)
      : kind_(kind), text_(std::move(text)), message_(std::move(message)) {}
  Kind kind_;
  std::string text_;
  std::string message_;
  std::uint16_t template_ = 0;
  std::error_code io_;
};

}  // namespace velmor::grib
