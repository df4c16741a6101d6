#pragma once

// Runs a peer's timing script and returns what it printed; empty when it
// could not run or failed.

#include <cstdio>
#include <string>

inline std::string run_peer_command(const std::string& cmd) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) out.clear();
  return out;
}
