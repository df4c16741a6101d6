#pragma once
// The GRIB2 files of tests/fixtures/products/gen_family_fixtures.py, written by ecCodes once per
// test suite, with ecCodes' values of every message, and decoded-payload entries under a
// scratch root of each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../io/field_peer.hpp"
#include "velmor/products/gridded/payload_cache.hpp"

namespace velmor::products {

class FamilyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("velmor_families_{}", ::getpid());
    const std::string command = fmt::format("python3 '{}/tests/fixtures/products/gen_family_fixtures.py' '{}'",
                                            VELMOR_SOURCE_DIR, dir_.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::vector<std::uint8_t> bytes(const std::string& name) {
    return io::read_file_bytes(dir_ / (name + ".grib2"));
  }
  static io::Peer peer(const std::string& name, std::size_t message) {
    return io::read_peer(dir_ / fmt::format("{}.{}.f64", name, message));
  }
  // The entry `payload_name` of a GFS fetch of `hour`, under this test's own root.
  static PayloadEntry entry(std::uint16_t hour, const std::string& payload_name) {
    const std::filesystem::path root = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const io::FetchRequest request{
        {core::ModelId::Gfs, {"20240301", 0}, hour, "pgrb2.0p25"}, {}, std::nullopt, std::nullopt};
    return *decoded_cache_path(root, request, payload_name);
  }
  static inline std::filesystem::path dir_;
};

}  // namespace velmor::products
