#pragma once
// Structured debug text of the reader's records: Name { field: value, ... }, Name(value) and
// [a, b], with an indented one-field-per-line form for the pretty flag.
#include <string>
#include <string_view>
#include <vector>

namespace velmor::hdf5::detail {

// The text in double quotes, with quotes, backslashes and control characters escaped.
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

}  // namespace velmor::hdf5::detail
