#pragma once
// What the call bridge expects of a handler: native values in, result text or a
// (exception kind, message) value out. Handlers never see Python objects.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmor::python {

struct HandlerError {
  enum class Kind { Value, Runtime };
  Kind kind = Kind::Runtime;
  std::string message;

  static HandlerError value(std::string m) { return {Kind::Value, std::move(m)}; }
  static HandlerError runtime(std::string m) { return {Kind::Runtime, std::move(m)}; }
};

using HandlerResult = std::expected<std::string, HandlerError>;

// One converted argument; which member is set follows the parameter's kind.
struct Arg {
  std::optional<std::string> text;
  std::optional<std::uint64_t> integer;
  std::vector<std::string> list;
  void* object = nullptr;  // borrowed PyObject* for object parameters
};

}  // namespace velmor::python
