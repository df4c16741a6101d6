#pragma once
// Python's json.dumps(record, indent=2, ensure_ascii=False) as the oracle of the
// indented records we write: each Python literal is evaluated and dumped by python3, with
// sort_keys=True for the value trees whose objects keep their keys sorted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::testing {

inline std::vector<std::string> python_dumps(const std::vector<std::string>& literals, bool sort_keys = false) {
  namespace fs = std::filesystem;
  const fs::path script = fs::temp_directory_path() / ("velmor_python_dumps_" + std::to_string(::getpid()) + ".py");
  {
    std::ofstream py(script);
    py << "import json, sys\nrecords = [\n";
    for (const auto& l : literals) py << "  " << l << ",\n";
    py << "]\nfor r in records:\n"
          "    sys.stdout.buffer.write(json.dumps(r, indent=2, ensure_ascii=False, sort_keys="
       << (sort_keys ? "True" : "False") << ").encode('utf-8') + b'\\x1e')\n";
  }
  std::string out;
  if (FILE* pipe = ::popen(("python3 " + script.string()).c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
  }
  fs::remove(script);
  std::vector<std::string> texts;
  for (std::size_t start = 0, end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
    texts.push_back(out.substr(start, end - start));
  }
  return texts;
}

}  // namespace velmor::testing
