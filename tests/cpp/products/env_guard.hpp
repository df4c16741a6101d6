#pragma once
// One environment variable set (or unset) for the life of a test scope, unset again at its end.
#include <stdlib.h>

#include <string>

namespace velmor::testing {

struct EnvGuard {
  std::string name;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (value) {
      ::setenv(n, value, 1);
    } else {
      ::unsetenv(n);
    }
  }
  ~EnvGuard() { ::unsetenv(name.c_str()); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
};

}  // namespace velmor::testing
