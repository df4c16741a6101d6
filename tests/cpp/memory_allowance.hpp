#pragma once
// Runs a check in a child process whose address space may grow by only `allowance` bytes over
// what it holds at the fork: an allocation the input cannot justify fails there instead of
// passing unseen. Not available under the sanitizers, whose shadow memory needs a wide address
// space (callers skip then).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace velmor::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceLimits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kAddressSpaceLimits = false;
#else
inline constexpr bool kAddressSpaceLimits = true;
#endif
#else
inline constexpr bool kAddressSpaceLimits = true;
#endif

// What the child reports: its exit code when `check` returned (0 true, 1 false), 2 when an
// exception escaped (std::bad_alloc among them), -1 when it died by a signal.
inline int run_within_allowance(std::uint64_t allowance, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t vm_kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
    }
    const rlim_t limit = (vm_kb << 10) + allowance;
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
    try {
      _exit(check() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmor::testing
