#pragma once

// Runs a peer's timing script and returns what it printed; empty when it
// could not run or failed. Also pins a benchmark to one CPU, so that a
// one-thread comparison runs both sides on the same processor.

#include <sched.h>

#include <cstdio>
#include <string>

#include "../source_tree.hpp"

inline std::string run_peer_command(const std::string& cmd) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) out.clear();
  return out;
}

// Pins the calling thread, and so every thread and process it starts from now
// on, to the CPU it runs on; that CPU, or -1 when the system refuses.
inline int pin_to_one_cpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}
