#pragma once
// Starts tests/support/http_test_server.py (or a server script built on it, such as
// bucket_world.py) on 127.0.0.1 and a free port for one test fixture, and reads back what it
// saw. Header-only, so any test binary can include it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace velmor::testing {

class LocalHttpServer {
 public:
  // Serves `root`; `extra_args` go to the script (e.g. "--tls-cert", PEM, "--tls-key", PEM);
  // `script` names the server script under tests/support.
  explicit LocalHttpServer(const std::filesystem::path& root, std::vector<std::string> extra_args = {},
                           const std::string& script = "http_test_server.py") {
    namespace fs = std::filesystem;
    port_file_ = fs::temp_directory_path() /
                 ("velmor_http_port_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    fs::remove(port_file_);
    std::vector<std::string> args = {"python3",     std::string(VELMOR_SOURCE_DIR) + "/tests/support/" + script,
                                     "--root",      root.string(),
                                     "--port-file", port_file_.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the test HTTP server");
    }
    for (int i = 0; i < 300 && port_ == 0; ++i) {
      std::ifstream in(port_file_);
      if (in >> port_) break;
      port_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the test HTTP server did not report its port");
    }
  }
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path, or another host name that reaches this machine.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1", std::string_view scheme = "http") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }

  // How often the server was asked for `path` (with its query).
  int count(std::string_view path) const { return std::stoi(control("/__count?path=" + escape(path))); }
  // One line a request: "T_MS\tMETHOD\tPATH\tRANGE or -".
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(control("/__log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The number of proxy requests, then each Proxy-Authorization header.
  std::vector<std::string> proxy_report() const {
    std::vector<std::string> lines;
    std::istringstream in(control("/__proxy"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void reset() const { control("/__reset"); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  static std::string escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  // A plain HTTP/1.0 GET over a socket, so that reading the counters never goes through the
  // code under test.
  std::string control(const std::string& path) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("connect to the test HTTP server");
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    std::error_code ec;
    std::filesystem::remove(port_file_, ec);
  }

  pid_t pid_ = 0;
  int port_ = 0;
  std::filesystem::path port_file_;
};

}  // namespace velmor::testing
