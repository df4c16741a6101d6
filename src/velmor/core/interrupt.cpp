#include "velmor/core/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmor::core {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::mutex g_scope_lock;
int g_scope_depth = 0;
struct sigaction g_previous {};

extern "C" void on_sigint(int sig, siginfo_t* info, void* context) {
  // A process told to ignore Ctrl-C (started in the background, or by a caller that chose to)
  // goes on as it did before the hook.
  if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler == SIG_IGN) return;
  g_interrupted.store(true, std::memory_order_relaxed);
  // The handler installed before ours (the interpreter's) sees the signal as well.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(sig);
  } else if (g_previous.sa_handler == SIG_DFL) {
    // Nobody else listens: the call stops through the flag, and a second Ctrl-C ends the
    // process as it would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
  }
}

}  // namespace

bool interrupt_requested() { return g_interrupted.load(std::memory_order_relaxed); }

bool sleep_unless_interrupted(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (interrupt_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
}

InterruptScope::InterruptScope() {
  std::lock_guard lock(g_scope_lock);
  if (g_scope_depth++ > 0) return;
  g_interrupted.store(false, std::memory_order_relaxed);
  struct sigaction hook {};
  hook.sa_sigaction = &on_sigint;
  hook.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&hook.sa_mask);
  sigaction(SIGINT, &hook, &g_previous);
}

InterruptScope::~InterruptScope() {
  std::lock_guard lock(g_scope_lock);
  if (--g_scope_depth > 0) return;
  sigaction(SIGINT, &g_previous, nullptr);
  // Outside every scope no interrupt is pending: work run later without one (another call,
  // a caller in C++) is not stopped by an old Ctrl-C.
  g_interrupted.store(false, std::memory_order_relaxed);
}

}  // namespace velmor::core
