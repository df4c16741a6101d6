#pragma once
// GRIB2 files written by ecCodes at test time (tests/fixtures/grib/gen_grib_fixtures.py), each
// with ecCodes' own decoded values and header reading beside it, and the checks the tests on
// them share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "grib_builder.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::grib::testing {

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian doubles.
inline std::vector<double> read_doubles(const std::filesystem::path& p) {
  const Bytes b = read_file(p);
  std::vector<double> v(b.size() / 8);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | b[i * 8 + k];
    v[i] = std::bit_cast<double>(bits);
  }
  return v;
}

// "key value" lines.
inline std::map<std::string, std::string> read_meta(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// One set of the generator's cases in a folder of its own, removed again by `remove`.
struct EccodesCases {
  std::filesystem::path dir;
  int status = -1;
  std::vector<std::string> names;

  static EccodesCases generate(const std::string& set) {
    EccodesCases c;
    c.dir = std::filesystem::temp_directory_path() / fmt::format("velmor_grib_{}_{}", set, ::getpid());
    std::filesystem::remove_all(c.dir);
    std::filesystem::create_directories(c.dir);
    const std::string command = fmt::format("python3 '{}/tests/fixtures/grib/gen_grib_fixtures.py' '{}' {} > '{}' 2>&1",
                                            VELMOR_SOURCE_DIR, c.dir.string(), set, (c.dir / "generator.log").string());
    c.status = std::system(command.c_str());
    std::ifstream list(c.dir / "cases.txt");
    for (std::string name; std::getline(list, name);) {
      if (!name.empty()) c.names.push_back(name);
    }
    return c;
  }
  void remove() const { std::filesystem::remove_all(dir); }
  std::string log() const {
    const Bytes b = read_file(dir / "generator.log");
    return std::string(b.begin(), b.end());
  }
  Bytes message(const std::string& name) const { return read_file(dir / (name + ".grib2")); }
  std::vector<double> values(const std::string& name) const { return read_doubles(dir / (name + ".f64")); }
  std::map<std::string, std::string> meta(const std::string& name) const { return read_meta(dir / (name + ".meta")); }
};

// A test suite over one set of cases, generated once for the suite. `Set::name` names it.
template <typename Set>
class EccodesSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cases_ = EccodesCases::generate(Set::name); }
  static void TearDownTestSuite() { cases_.remove(); }

  void SetUp() override {
    ASSERT_EQ(cases_.status, 0) << "the ecCodes fixture generator failed:\n" << cases_.log();
    ASSERT_FALSE(cases_.names.empty());
  }

  static inline EccodesCases cases_;
};

// Equal to the last bit, NaN where `want` has NaN; reports the first few differences.
inline void expect_same_values(std::span<const double> got, std::span<const double> want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool same = std::isnan(want[i]) ? std::isnan(got[i]) : got[i] == want[i];
    if (!same && mismatches++ < 5) {
      ADD_FAILURE() << "value " << i << ": ours " << fmt::format("{}", got[i]) << ", ecCodes "
                    << fmt::format("{}", want[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Parses `bytes` and unpacks every record; only errors may come out, never a crash.
inline void decode_anything(const Bytes& bytes) {
  auto parsed = parse_grib2_messages(bytes);
  if (!parsed) {
    EXPECT_EQ(parsed.error().kind(), GribError::Kind::Parse);
    EXPECT_FALSE(parsed.error().message().empty());
    return;
  }
  for (const Grib2Message& m : *parsed) {
    auto values = unpack_message_values(m);
    if (values) {
      EXPECT_LE(values->size(), MAX_GRID_POINTS);
    } else {
      EXPECT_FALSE(values.error().message().empty());
    }
  }
}

}  // namespace velmor::grib::testing
