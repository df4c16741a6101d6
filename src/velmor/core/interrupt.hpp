#pragma once
// Ctrl-C during a long call. While an InterruptScope is alive, SIGINT sets a flag (and still
// reaches the handler that was installed before, so the interpreter sees it too); long work
// asks interrupt_requested() between its steps and while it waits, and gives up at once.
// A scope of the command line also takes SIGTERM and SIGHUP the same way, so that a run ended
// by `kill`, `timeout` or a closed terminal cleans up as on Ctrl-C; a scope inside someone
// else's program leaves those to the host.
#include <chrono>

namespace velmor::core {

// Whether SIGINT (or, under a scope that hooks them, SIGTERM or SIGHUP) arrived since the
// outermost live scope began; false outside every scope.
bool interrupt_requested();

// The first SIGTERM or SIGHUP a scope that hooks them took, 0 when none.
int ending_signal();

// The text of the error a call returns when it stopped on an interrupt.
inline constexpr const char* kInterruptedText = "interrupted";

// Sleeps for `wait`, waking within 50 ms of an interrupt; false when interrupted.
bool sleep_unless_interrupted(std::chrono::milliseconds wait);

// Whether a scope also takes the signals that end a process (SIGTERM, SIGHUP).
enum class EndSignals { LeftToHost, Hooked };

// Installs the SIGINT hook for its lifetime (with SIGTERM and SIGHUP when `ends` is Hooked);
// scopes nest (and may live on several threads): the first clears the flag and installs the
// hook, the last puts the old handler back. A signal the process ignored stays ignored.
class InterruptScope {
 public:
  explicit InterruptScope(EndSignals ends = EndSignals::LeftToHost);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  bool interrupted() const { return interrupt_requested(); }

 private:
  EndSignals ends_;
};

}  // namespace velmor::core
