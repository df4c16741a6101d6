#pragma once
// Ctrl-C during a long call. While an InterruptScope is alive, SIGINT sets a flag (and still
// reaches the handler that was installed before, so the interpreter sees it too); long work
// asks interrupt_requested() between its steps and while it waits, and gives up at once.
#include <chrono>

namespace velmor::core {

// Whether SIGINT arrived since the outermost live scope began; false outside every scope.
bool interrupt_requested();

// The text of the error a call returns when it stopped on an interrupt.
inline constexpr const char* kInterruptedText = "interrupted";

// Sleeps for `wait`, waking within 50 ms of an interrupt; false when interrupted.
bool sleep_unless_interrupted(std::chrono::milliseconds wait);

// Installs the SIGINT hook for its lifetime; scopes nest (and may live on several threads):
// the first clears the flag and installs the hook, the last puts the old handler back.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  bool interrupted() const { return interrupt_requested(); }
};

}  // namespace velmor::core
