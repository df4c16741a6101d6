#pragma once
// A served folder, the local HTTP server and pacing settings pointed at scratch files, shared
// by the request and download tests. "localhost" URLs count as the NOAA operational server,
// "127.0.0.1" URLs as any other host; both reach the same local server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../support/local_http_server.hpp"
#include "velmor/download/requests.hpp"

namespace velmor::download::testing {

namespace fs = std::filesystem;

inline std::string read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ServedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("velmor_served_" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_);
    std::ofstream(*root_ / "a.txt") << "hello from the server\n";
    std::string bin;
    for (int i = 0; i < 1000; ++i) bin += static_cast<char>((i * 7 + 3) % 256);
    std::ofstream(*root_ / "bin", std::ios::binary) << bin;
    server_ = new velmor::testing::LocalHttpServer(*root_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    scratch_ = *root_ / ".." / ("velmor_scratch_" + std::to_string(::getpid()));
    scratch_ = fs::weakly_canonical(scratch_);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    log_ = scratch_ / "requests.log";
    ::setenv("VELMOR_NOMADS_BASE_URL", ("http://localhost:" + std::to_string(server_->port())).c_str(), 1);
    ::setenv("VELMOR_NOMADS_RATE_STATE", (scratch_ / "pacing" / "velmor_nomads_rate_limit.state").c_str(), 1);
    ::setenv("VELMOR_NOMADS_REQUEST_LOG", log_.c_str(), 1);
    ::setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "50", 1);
    ::setenv("VELMOR_NOMADS_COOLDOWN_MS", "200", 1);
    server_->reset();
  }
  void TearDown() override {
    for (const char* name : {"VELMOR_NOMADS_BASE_URL", "VELMOR_NOMADS_RATE_STATE", "VELMOR_NOMADS_REQUEST_LOG",
                             "VELMOR_NOMADS_MIN_INTERVAL_MS", "VELMOR_NOMADS_COOLDOWN_MS", "http_proxy",
                             "VELMOR_DOWNLOAD_TIMEOUT_SECONDS"}) {
      ::unsetenv(name);
    }
    fs::remove_all(scratch_);
  }

  static DownloadClient client(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return new_download_client(DownloadConfig{timeout, 3});
  }
  // Any other host / the NOAA operational server.
  static std::string other(std::string_view path) { return server_->url(path); }
  static std::string nomads(std::string_view path) { return server_->url(path, "localhost"); }
  std::string request_log() const { return read_text_file(log_); }

  static inline fs::path* root_ = nullptr;
  static inline velmor::testing::LocalHttpServer* server_ = nullptr;
  fs::path scratch_, log_;
};

}  // namespace velmor::download::testing
