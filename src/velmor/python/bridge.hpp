#pragma once
// What the call bridge expects of a handler: native values in, result text or a
// (exception kind, message) value out. Handlers never see Python objects.
//
// Each module function has one struct of its arguments; the bridge fills it from the
// function's parameter table (module.cpp), where each row names a parameter and the member
// it goes to. The member's type is the parameter's kind:
//
//   std::string                   text                                    required
//   std::optional<std::string>    optional text                           optional
//   std::uint8_t                  hour integer, 0..255                    required
//   std::uint16_t                 forecast-hour integer, 0..65535         required
//   std::optional<std::uint16_t>  optional forecast-hour integer          optional
//   std::optional<std::uint64_t>  optional count, non-negative            optional
//   std::vector<std::string>      optional list of texts (absent: empty)  optional
//   ObjectArg                     any Python object, converted by its handler  required
//   std::optional<ObjectArg>      as above, or None / not passed          optional
//
// An optional parameter that is not passed and one passed as None are alike.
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

// A Python object argument: the borrowed PyObject*. Only handlers that run with the
// interpreter lock held may use it.
struct ObjectArg {
  void* borrowed = nullptr;
};

// The arguments of a function that takes none.
struct NoArgs {};

}  // namespace velmor::python
