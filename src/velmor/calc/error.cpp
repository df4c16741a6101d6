/*
 * Builds, prints and compares the errors of the grid calculations. Each factory stores the display
 * message and, beside it, the raw parts that the message was made from. debug() and operator==
 * work from the kind and those parts, not from the message. Parts that a kind does not use keep
 * their defaults, so one comparison serves every kind.
 */
#include "velmor/calc/error.hpp"

#include <fmt/format.h>

#include <string_view>

#include "velmor/core/debug_text.hpp"

namespace velmor::calc {

CalcError CalcError::length_mismatch(const char* field, std::size_t expected, std::size_t actual) {
  CalcError e(Kind::LengthMismatch,
              fmt::format("length mismatch for {}: expected {}, got {}", field, expected, actual));
  e.field_ = field;
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

CalcError CalcError::empty_window_inputs(const char* operation) {
  CalcError e(Kind::EmptyWindowInputs, fmt::format("{} requires at least one input field", operation));
  // The operation name shares the field_ slot; operation() and field() return the same pointer.
  e.field_ = operation;
  return e;
}

CalcError CalcError::invalid_storm_motion_pair() {
  return CalcError(Kind::InvalidStormMotionPair, "storm_u and storm_v must either both be provided or both be omitted");
}

CalcError CalcError::invalid_config(const char* field, const char* reason) {
  CalcError e(Kind::InvalidConfig, fmt::format("invalid {}: {}", field, reason));
  e.field_ = field;
  e.reason_ = reason;
  return e;
}

CalcError CalcError::tolvane(std::string text) {
  CalcError e(Kind::Tolvane, fmt::format("tolvane error: {}", text));
  // The move comes after the message is formatted, because formatting a moved-from text would lose
  // the failure's wording.
  e.text_ = std::move(text);
  return e;
}

std::string CalcError::debug() const {
  switch (kind_) {
    case Kind::LengthMismatch:
      return core::DebugStruct("LengthMismatch", false)
          .field("field", core::debug_quote(field_))
          .field("expected", std::to_string(expected_))
          .field("actual", std::to_string(actual_))
          .finish();
    case Kind::EmptyWindowInputs:
      return core::DebugStruct("EmptyWindowInputs", false).field("operation", core::debug_quote(field_)).finish();
    case Kind::InvalidStormMotionPair:
      return "InvalidStormMotionPair";
    case Kind::InvalidConfig:
      return core::DebugStruct("InvalidConfig", false)
          .field("field", core::debug_quote(field_))
          .field("reason", core::debug_quote(reason_))
          .finish();
    case Kind::Tolvane:
      return core::debug_tuple("Tolvane", core::debug_quote(text_), false);
  }
  // Reached only if kind_ holds none of the enumerators, since each case above returns.
  return {};
}

bool CalcError::operator==(const CalcError& o) const {
  // The string_view wrappers compare characters; comparing the bare pointers would make equal
  // texts at different addresses unequal. message_ is left out because it follows from the parts.
  return kind_ == o.kind_ && std::string_view(field_) == o.field_ && std::string_view(reason_) == o.reason_ &&
         expected_ == o.expected_ && actual_ == o.actual_ && text_ == o.text_;
}

}  // namespace velmor::calc
