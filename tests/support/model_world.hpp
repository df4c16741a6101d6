#pragma once
// The model-file world of tests/support/model_world.py served by the local HTTP server, with
// every base-URL setting pointed at it ("localhost" is the NOAA operational server, "127.0.0.1"
// the buckets) and the NOAA pacing state and request log in a scratch folder. Header-only; one
// world per test fixture. Settings are restored to unset when the world ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "local_http_server.hpp"

namespace velmor::testing {

class ModelWorld {
 public:
  // `runs` as the script takes them: "hrrr:20240301:23:0,1:nomads,aws".
  ModelWorld(const std::filesystem::path& root, const std::vector<std::string>& runs) : root_(root) {
    namespace fs = std::filesystem;
    fs::remove_all(root_);
    fs::create_directories(root_ / "served");
    std::string command = script() + " '" + (root_ / "served").string() + "'";
    for (const std::string& run : runs) command += " '" + run + "'";
    if (std::system((command + " > '" + (root_ / "files.jsonl").string() + "'").c_str()) != 0) {
      throw std::runtime_error("the model world generator failed");
    }
    server_ = std::make_unique<LocalHttpServer>(root_ / "served");
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    set("VELMOR_NOMADS_RATE_STATE", (root_ / "pacing" / "velmor_nomads_rate_limit.state").string());
    set("VELMOR_NOMADS_REQUEST_LOG", (root_ / "requests.log").string());
    set("VELMOR_NOMADS_MIN_INTERVAL_MS", "20");
    set("VELMOR_NOMADS_COOLDOWN_MS", "100");
    set("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "20");
    std::FILE* pipe = ::popen((script() + " --settings " + std::to_string(server_->port())).c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("the model world settings");
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::size_t eq = text.find('=');
      if (eq != std::string::npos) set(text.substr(0, eq), text.substr(eq + 1));
    }
    ::pclose(pipe);
  }
  ~ModelWorld() {
    for (const std::string& name : set_) ::unsetenv(name.c_str());
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ModelWorld(const ModelWorld&) = delete;
  ModelWorld& operator=(const ModelWorld&) = delete;

  LocalHttpServer& server() const { return *server_; }
  // The served file of a layout folder ("nomads", "aws-hrrr", ...) and its server path.
  std::filesystem::path file(std::string_view rel) const { return root_ / "served" / rel; }
  static std::string path_of(std::string_view rel) { return "/files/" + std::string(rel); }
  std::vector<std::uint8_t> bytes(std::string_view rel) const { return read_bytes(file(rel)); }
  static std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // How often the server was asked for the file.
  int count(std::string_view rel) const { return server_->count(path_of(rel)); }
  const std::filesystem::path& root() const { return root_; }
  // Sets a variable for the world's lifetime.
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }

 private:
  static std::string script() {
    return std::string("python3 '") + VELMOR_SOURCE_DIR + "/tests/support/model_world.py'";
  }

  std::filesystem::path root_;
  std::unique_ptr<LocalHttpServer> server_;
  std::vector<std::string> set_;
};

// A test suite whose tests share one world of `Runs::runs()`, with the server's counters reset
// before each test.
template <class Runs>
class ModelWorldSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new ModelWorld(std::filesystem::temp_directory_path() /
                                ("velmor_world_" + std::string(Runs::name) + "_" + std::to_string(::getpid())),
                            Runs::runs());
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override { world_->server().reset(); }
  static inline ModelWorld* world_ = nullptr;
};

}  // namespace velmor::testing
