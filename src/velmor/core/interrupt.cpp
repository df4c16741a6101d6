#include "velmor/core/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmor::core {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_ending_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::mutex g_scope_lock;
int g_scope_depth = 0;
int g_ending_depth = 0;
struct sigaction g_previous {};
// The handlers of SIGTERM and SIGHUP before ours, while a scope that ends on them lives.
struct sigaction g_previous_term {
}, g_previous_hup{};

struct sigaction& previous_of(int sig) {
  return sig == SIGINT ? g_previous : sig == SIGTERM ? g_previous_term : g_previous_hup;
}

extern "C" void on_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_of(sig);
  // A process told to ignore the signal (Ctrl-C in the background, a hang-up under nohup, or a
  // caller that chose to) goes on as it did before the hook.
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return;
  if (sig != SIGINT) {
    int none = 0;
    g_ending_signal.compare_exchange_strong(none, sig, std::memory_order_relaxed);
  }
  g_interrupted.store(true, std::memory_order_relaxed);
  // The handler installed before ours (the interpreter's) sees the signal as well.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
  } else if (previous.sa_handler == SIG_DFL) {
    // Nobody else listens: the call stops through the flag, and a second signal of the kind
    // ends the process as it would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
  }
}

void hook(int sig, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = &on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, previous);
}

}  // namespace

bool interrupt_requested() { return g_interrupted.load(std::memory_order_relaxed); }

int ending_signal() { return g_ending_signal.load(std::memory_order_relaxed); }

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

InterruptScope::InterruptScope(EndSignals ends) : ends_(ends) {
  std::lock_guard lock(g_scope_lock);
  if (g_scope_depth++ == 0) {
    g_interrupted.store(false, std::memory_order_relaxed);
    g_ending_signal.store(0, std::memory_order_relaxed);
    hook(SIGINT, &g_previous);
  }
  if (ends_ == EndSignals::Hooked && g_ending_depth++ == 0) {
    hook(SIGTERM, &g_previous_term);
    hook(SIGHUP, &g_previous_hup);
  }
}

InterruptScope::~InterruptScope() {
  std::lock_guard lock(g_scope_lock);
  if (ends_ == EndSignals::Hooked && --g_ending_depth == 0) {
    sigaction(SIGTERM, &g_previous_term, nullptr);
    sigaction(SIGHUP, &g_previous_hup, nullptr);
  }
  if (--g_scope_depth > 0) return;
  sigaction(SIGINT, &g_previous, nullptr);
  // Outside every scope no interrupt is pending: work run later without one (another call,
  // a caller in C++) is not stopped by an old Ctrl-C.
  g_interrupted.store(false, std::memory_order_relaxed);
  g_ending_signal.store(0, std::memory_order_relaxed);
}

}  // namespace velmor::core
