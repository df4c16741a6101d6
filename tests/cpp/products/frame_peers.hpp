/*
 * Puts a question to a Python script through a temporary file and returns the numbers it prints as
 * one flat vector; numbers_line turns a vector into text that such a question can hold.
 */
#pragma once
// The numbers tests/fixtures/products/frame_peers.py prints for one question
// (pyproj projections, numpy wrapped takes, scipy dilation, numpy quantiles,
// shapely ring checks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::testing {

inline std::vector<double> frame_peer(const std::string& kind, const std::string& input) {
  static int serial = 0;
  // The process id separates test processes running at once, the serial successive calls within
  // one.
  const auto path = std::filesystem::temp_directory_path() /
                    ("velmor_frame_peer_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".txt");
  // The unnamed stream closes at this semicolon, so the script finds the file fully written.
  std::ofstream(path) << input;
  const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR + "/tests/fixtures/products/frame_peers.py' " +
                          kind + " '" + path.string() + "'";
  std::string text;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
  }
  std::filesystem::remove(path);
  std::istringstream in(text);
  std::vector<double> out;
  for (std::string word; in >> word;) out.push_back(std::stod(word));
  return out;
}

template <class T>
std::string numbers_line(const std::vector<T>& values) {
  std::ostringstream out;
  // Seventeen significant digits bring a double back exactly; the default six would round it.
  out.precision(17);
  for (const T& v : values) out << double(v) << ' ';
  return out.str();
}

}  // namespace velmor::testing
