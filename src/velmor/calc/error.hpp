#pragma once
// The error of the gridded calculations: an input of the wrong length, an empty window, a storm
// motion given by half, a bad setting, or the failure of a whole ECAPE grid with its own text.
// Column-level trouble is never an error: it gives NaN or a failure mask entry.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor::calc {

class CalcError {
 public:
  enum class Kind : std::uint8_t { LengthMismatch, EmptyWindowInputs, InvalidStormMotionPair, InvalidConfig, Tolvane };

  // `field`, `operation` and `reason` are static texts: the error keeps the pointers.
  static CalcError length_mismatch(const char* field, std::size_t expected, std::size_t actual);
  static CalcError empty_window_inputs(const char* operation);
  static CalcError invalid_storm_motion_pair();
  static CalcError invalid_config(const char* field, const char* reason);
  // The failure text of an ECAPE grid run.
  static CalcError tolvane(std::string text);

  Kind kind() const { return kind_; }
  // "length mismatch for temperature_c: expected 10, got 9", "tolvane error: ...", ...
  const std::string& message() const { return message_; }
  const char* field() const { return field_; }        // LengthMismatch, InvalidConfig
  const char* operation() const { return field_; }    // EmptyWindowInputs
  const char* reason() const { return reason_; }      // InvalidConfig
  std::size_t expected() const { return expected_; }  // LengthMismatch
  std::size_t actual() const { return actual_; }      // LengthMismatch
  const std::string& text() const { return text_; }   // Tolvane
  // LengthMismatch { field: "u_ms", expected: 8, actual: 7 }, Tolvane("..."),
  // InvalidStormMotionPair.
  std::string debug() const;

  bool operator==(const CalcError& o) const;

 private:
  CalcError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  const char* field_ = "";
  const char* reason_ = "";
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::string text_;
};

}  // namespace velmor::calc
