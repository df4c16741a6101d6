#pragma once
// Structured debug text of records and errors: Name { field: value, ... }, Name(value) and
// [a, b], with an indented one-field-per-line form for the pretty flag. Every family's debug
// form (HDF5, netCDF, GRIB) is built from these, so texts are quoted by one rule.
#include <string>
#include <string_view>
#include <vector>

namespace velmor::core {

// The text in double quotes. A double quote and a backslash get a backslash before them; tab,
// carriage return, line feed and NUL print as \t, \r, \n and \0; every other control
// character (U+0001 to U+001F, U+007F to U+009F) as \u{hex}, the code in lower-case hex
// without leading zeros. Everything else, bytes that are not UTF-8 included, prints as it is.
std::string debug_quote(std::string_view text);

class DebugStruct {
 public:
  DebugStruct(std::string_view name, bool pretty) : out_(name), pretty_(pretty) {}
  DebugStruct& field(std::string_view name, std::string_view value);
  std::string finish();

 private:
  std::string out_;
  bool pretty_;
  bool any_ = false;
};

std::string debug_tuple(std::string_view name, std::string_view value, bool pretty);
std::string debug_list(const std::vector<std::string>& items, bool pretty);

}  // namespace velmor::core
