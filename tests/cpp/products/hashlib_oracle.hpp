#pragma once
// SHA-256 of a file as Python's hashlib computes it: the oracle of the
// content hashes written into fetch records.
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmor::testing {

inline std::string python_sha256(const std::filesystem::path& file) {
  const std::string cmd =
      "python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
      file.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velmor::testing
