#include "velmor/download/requests.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "download_fixture.hpp"
#include "velmor/download/unreachable_hosts.hpp"

using namespace velmor::download;
using velmor::download::testing::ServedFolder;
namespace fs = std::filesystem;

namespace {

std::string body_text(const HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// A loopback port that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(DownloadConfigTest, TimeoutSetting) {
  const std::pair<const char*, long> cases[] = {{"0", 300}, {" 60", 300}, {"1.5", 300}, {"", 300},
                                                {"60", 60}, {"+60", 60},  {"60s", 300}};
  for (auto [text, seconds] : cases) {
    ::setenv("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", text, 1);
    EXPECT_EQ(download_config_from_env().timeout.count(), seconds) << text;
  }
  ::unsetenv("VELMOR_DOWNLOAD_TIMEOUT_SECONDS");
  DownloadConfig config = download_config_from_env();
  EXPECT_EQ(config.timeout.count(), 300);
  EXPECT_EQ(config.max_retries, 3u);
}

// The digest that follows a buffer as bodies are appended to it is the digest of what the
// buffer finally holds: a body started over (a retried request) that takes back bytes already
// hashed, bytes past the room's length (not kept) and a buffer that already held bytes alike.
TEST(AppendDigest, IsTheDigestOfTheFinalBuffer) {
  using Bytes = std::vector<std::uint8_t>;
  const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  struct Step {
    enum Kind { Take, Idle, Restart } kind;
    std::string_view data;
  };
  struct Case {
    const char* name;
    std::string_view before;  // already in the buffer when the room is made
    std::uint64_t length;
    std::vector<Step> steps;
  };
  const std::string block(64, 'b'), blocks(200, 'c'), other(200, 'd');
  const Case cases[] = {
      {"pieces", "", 12, {{Step::Take, "hello "}, {Step::Idle, ""}, {Step::Take, "world!"}}},
      {"after earlier bytes", "head:", 4, {{Step::Take, "ta"}, {Step::Take, "il"}}},
      {"blocks hashed while idle",
       "",
       264,
       {{Step::Take, blocks}, {Step::Idle, ""}, {Step::Take, block}, {Step::Idle, ""}, {Step::Idle, ""}}},
      {"restart before any byte", "", 3, {{Step::Restart, ""}, {Step::Take, "abc"}}},
      {"restart after bytes hashed",
       "x",
       200,
       {{Step::Take, blocks}, {Step::Idle, ""}, {Step::Restart, ""}, {Step::Take, other}, {Step::Idle, ""}}},
      {"restart then shorter",
       "",
       264,
       {{Step::Take, blocks}, {Step::Idle, ""}, {Step::Restart, ""}, {Step::Take, block}}},
      {"more than the room", "", 100, {{Step::Take, blocks}, {Step::Idle, ""}}},
  };
  for (const Case& c : cases) {
    Bytes buffer = text(c.before);
    AppendDigest digest;
    BodyRoom room = BodyRoom::append(buffer, c.length, &digest);
    for (const Step& step : c.steps) {
      if (step.kind == Step::Restart)
        room.restart();
      else if (step.kind == Step::Idle)
        room.idle_work();
      else
        room.take(reinterpret_cast<const std::uint8_t*>(step.data.data()), step.data.size());
    }
    EXPECT_EQ(digest.finish_hex(buffer), velmor::core::sha256_hex(buffer)) << c.name;
  }
  // With nothing followed, the buffer is hashed whole.
  AppendDigest unfollowed;
  const Bytes some = text("abc");
  EXPECT_EQ(unfollowed.finish_hex(some), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ResolveRedirectUrl, JoinsRelativeTargetsAndRefusesLeavingTls) {
  struct Case {
    const char* base;
    const char* location;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.test:8443/a/f.grib2?x=1", "b.grib2", "https://h.test:8443/a/b.grib2"},
      {"https://h.test/f.grib2", "b.grib2", "https://h.test/b.grib2"},
      {"https://h.test", "b.grib2", "https://h.test/b.grib2"},
      {"https://u@h.test/a/f", "/c/d", "https://u@h.test/c/d"},
      {"https://h.test/a/f", "../x/./y", "https://h.test/a/../x/./y"},
      {"https://h.test/a/f", "//other.test/p", "https://h.test//other.test/p"},
      {"https://h.test/a/f", "https://other.test/p?q", "https://other.test/p?q"},
      {"http://h.test/a/f", "https://other.test/p", "https://other.test/p"},
      {"http://h.test/a/f", "http://other.test/p", "http://other.test/p"},
      {"https://h.test/a/f", "HTTP://other.test/p", "https://h.test/a/HTTP://other.test/p"},
  };
  for (const Case& c : cases) {
    auto next = resolve_redirect_url(c.base, c.location);
    ASSERT_TRUE(next) << c.base << " + " << c.location << ": " << next.error().message();
    EXPECT_EQ(*next, c.expected);
  }
  EXPECT_EQ(resolve_redirect_url("/just/a/path", "x").error().message(),
            "HTTP error: redirect source URL /just/a/path is missing a scheme");
  EXPECT_EQ(resolve_redirect_url("mailto:someone", "x").error().message(),
            "HTTP error: redirect source URL mailto:someone is missing an authority");
  EXPECT_EQ(resolve_redirect_url("https://h.test/a b", "x").error().message(),
            "HTTP error: failed to parse redirect source URL https://h.test/a b: invalid uri character");
  auto downgrade = resolve_redirect_url("https://h.test/a", "http://h.test/a");
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().message(),
            "HTTP error: refused redirect from https://h.test/a to plain http URL http://h.test/a");
  EXPECT_FALSE(resolve_redirect_url("HTTPS://h.test/a", "http://h.test/a"));
}

TEST(RateLimitSignal, OnlyForTheNoaaServerAndAMissingLocation) {
  ::setenv("VELMOR_NOMADS_BASE_URL", "https://nomads.test", 1);
  auto missing = HttpClientError::transport("redirect response is missing a location header");
  EXPECT_TRUE(is_probable_nomads_rate_limit("https://nomads.test/x", missing));
  EXPECT_FALSE(is_probable_nomads_rate_limit("https://other.test/x", missing));
  EXPECT_FALSE(is_probable_nomads_rate_limit("https://nomads.test/x", HttpClientError::transport("timed out")));
  ::unsetenv("VELMOR_NOMADS_BASE_URL");
}

using Requests = ServedFolder;

TEST_F(Requests, TransientFailuresAreRetriedWithGrowingDelays) {
  auto c = client();
  ::testing::internal::CaptureStderr();
  auto ok = get_with_retries(c, other("/fail/503/3/a.txt"), std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(body_text(*ok), "hello from the server\n");
  EXPECT_EQ(server_->count("/fail/503/3/a.txt"), 4);
  std::string url = other("/fail/503/3/a.txt");
  EXPECT_NE(err.find("  Retry 1/3 for " + url + " after 500ms (" + url + ": status code 503)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("  Retry 2/3 for " + url + " after 1s ("), std::string::npos) << err;
  EXPECT_NE(err.find("  Retry 3/3 for " + url + " after 2s ("), std::string::npos) << err;

  // A fourth failure ends the call; a 404 is not retried; a 429 elsewhere is.
  ::testing::internal::CaptureStderr();
  auto failed = get_with_retries(c, other("/fail/503/4/a.txt"), std::nullopt);
  auto missing = get_with_retries(c, other("/files/none"), std::nullopt);
  auto limited = get_with_retries(c, other("/fail/429/1/a.txt"), std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  url = other("/fail/503/4/a.txt");
  EXPECT_EQ(failed.error().message(), "HTTP error: HTTP request failed for " + url + ": " + url + ": status code 503");
  EXPECT_EQ(failed.error().kind(), DownloadError::Kind::Http);
  ASSERT_FALSE(missing);
  EXPECT_EQ(server_->count("/files/none"), 1);
  EXPECT_TRUE(limited);
  EXPECT_EQ(server_->count("/fail/429/1/a.txt"), 2);
}

TEST_F(Requests, ATimeOutIsRetriedLikeABrokenConnection) {
  auto c = client(std::chrono::seconds(1));
  ::testing::internal::CaptureStderr();
  auto ok = get_with_retries(c, other("/slow/2500/1/a.txt"), std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(server_->count("/slow/2500/1/a.txt"), 2);
  EXPECT_NE(err.find("Retry 1/3"), std::string::npos);
  // Nothing listening: transport errors, retried and then reported with the client's text.
  c.max_retries = 0;
  auto refused = get_with_retries(c, "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("HTTP error: HTTP request failed for http://127.0.0.1:"), std::string::npos);
}

TEST_F(Requests, RedirectsAreFollowedHereUpToTen) {
  auto c = client();
  auto ten = get_with_retries(c, other("/chain/10/a.txt"), std::nullopt);
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(body_text(*ten), "hello from the server\n");
  EXPECT_EQ(server_->count("/chain/0/a.txt"), 1);

  auto eleven = get_with_retries(c, other("/chain/11/a.txt"), std::nullopt);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(), "HTTP error: too many redirects while requesting " + other("/chain/11/a.txt"));
  EXPECT_EQ(server_->count("/chain/0/a.txt"), 1);

  auto absolute = get_with_retries(c, other("/redirect/307?to=/files/bin"), std::nullopt);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->body.size(), 1000u);

  auto no_location = get_with_retries(c, other("/redirect/302"), std::nullopt);
  ASSERT_FALSE(no_location);
  EXPECT_EQ(no_location.error().message(),
            "HTTP error: redirect response missing Location header for " + other("/redirect/302") + " (status 302)");
  EXPECT_EQ(server_->count("/redirect/302"), 1);
}

TEST_F(Requests, ARedirectWithoutLocationFromTheNoaaServerCoolsDownThreeTimes) {
  auto c = client();
  std::string url = nomads("/redirect/302");
  ::testing::internal::CaptureStderr();
  auto result = get_with_retries(c, url, std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "HTTP error: redirect response missing Location header for " + url + " (status 302)");
  for (int i = 1; i <= 3; ++i) {
    std::string line =
        "  NOMADS cooldown " + std::to_string(i) + "/3 for " + url + " (probable over-rate-limit redirect 302)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  EXPECT_EQ(server_->count("/redirect/302"), 4);
  std::string log = request_log();
  EXPECT_EQ(occurrences(log, "\"kind\":\"get\",\"status\":\"302\""), 4u) << log;
  EXPECT_EQ(occurrences(log, "\"kind\":\"cooldown\",\"status\":\"redirect_missing_location\""), 3u) << log;
  // Each retry waited for the cool-down the one before it started.
  auto lines = server_->log();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GE(std::stoll(lines[i]) - std::stoll(lines[i - 1]), 150) << lines[i - 1] << " / " << lines[i];
  }
}

TEST_F(Requests, RequestsToTheNoaaServerAreLogged) {
  auto c = client();
  ASSERT_TRUE(send_get(c, nomads("/files/a.txt"), std::nullopt));
  ASSERT_TRUE(send_get(c, nomads("/files/a.txt"), "bytes=0-3"));
  ASSERT_FALSE(send_get(c, nomads("/files/none"), std::nullopt));
  ASSERT_TRUE(send_get(c, other("/files/a.txt"), std::nullopt));
  std::string log = request_log();
  EXPECT_EQ(occurrences(log, "\n"), 3u) << log;
  EXPECT_NE(log.find("\"kind\":\"get\",\"status\":\"200\",\"elapsed_ms\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"kind\":\"get_range\",\"status\":\"206\",\"elapsed_ms\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"kind\":\"get\",\"status\":\"error:" + nomads("/files/none") + ": status code 404\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"url\":\"" + nomads("/files/a.txt") + "\"}\n"), std::string::npos);
}

TEST_F(Requests, TlsIsVerified) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command to make a certificate";
  fs::path cert = scratch_ / "cert.pem", key = scratch_ / "key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key.string() +
                    " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  velmor::testing::LocalHttpServer tls(*root_, {"--tls-cert", cert.string(), "--tls-key", key.string()});
  auto c = client();
  c.max_retries = 0;
  auto result = get_with_retries(c, tls.url("/files/a.txt", "127.0.0.1", "https"), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("certificate"), std::string::npos) << result.error().message();
}

TEST_F(Requests, ProxiesComeFromTheEnvironmentAndTheirCredentialsStayHidden) {
  auto c = client();
  ::setenv("http_proxy", ("http://user:s3cretpw@127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
  auto via_proxy = get_with_retries(c, "http://files.invalid/files/a.txt", std::nullopt);
  ASSERT_TRUE(via_proxy) << via_proxy.error().message();
  EXPECT_EQ(body_text(*via_proxy), "hello from the server\n");
  auto report = server_->proxy_report();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], "1");
  EXPECT_EQ(report[1], "Basic dXNlcjpzM2NyZXRwdw==");  // user:s3cretpw

  ::setenv("VELMOR_NOMADS_BASE_URL", "http://nomads.invalid", 1);
  c.max_retries = 0;
  for (std::string proxy :
       {"http://user:s3cretpw@127.0.0.1:" + std::to_string(closed_port()), std::string("http://user:s3cretpw@[::1")}) {
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto failed = get_with_retries(c, "http://nomads.invalid/x", std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed) << proxy;
    EXPECT_EQ(failed.error().message().find("s3cretpw"), std::string::npos) << failed.error().message();
  }
  std::string log = request_log();
  EXPECT_NE(log.find("\"status\":\"error:"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
}

TEST_F(Requests, ProbesAnswerWhetherTheObjectIsThere) {
  auto c = client();
  EXPECT_TRUE(probe_url_available(c, nomads("/files/a.txt")));
  EXPECT_FALSE(probe_url_available(c, nomads("/files/none")));
  EXPECT_TRUE(probe_url_available(c, nomads("/redirect/302?to=/files/a.txt")));
  EXPECT_TRUE(probe_url_available(c, nomads("/fail/503/1/a.txt")));
  EXPECT_EQ(server_->count("/fail/503/1/a.txt"), 2);
  EXPECT_NE(request_log().find("\"kind\":\"get_range\",\"status\":\"206\""), std::string::npos);
  // A redirect without Location: cool-down, second pass, then no.
  EXPECT_FALSE(probe_url_available(c, nomads("/redirect/302")));
  EXPECT_EQ(server_->count("/redirect/302"), 2);
  EXPECT_NE(request_log().find("\"kind\":\"cooldown\",\"status\":\"range_probe_redirect_missing_location\""),
            std::string::npos);

  // Other hosts: HEAD, redirects not followed, one retry.
  EXPECT_TRUE(probe_url_available(c, other("/files/a.txt")));
  EXPECT_FALSE(probe_url_available(c, other("/files/none")));
  EXPECT_TRUE(probe_url_available(c, other("/redirect/302")));
  EXPECT_TRUE(probe_url_available(c, other("/fail/503/1/a.txt")));
  EXPECT_FALSE(probe_url_available(c, other("/fail/500/2/a.txt")));
  EXPECT_EQ(server_->count("/fail/500/2/a.txt"), 2);
  auto lines = server_->log();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("\tHEAD\t"), std::string::npos) << lines.back();
}

// A client per hour or channel, as the runs make them: a host given up on by one of them is
// given up for every other client of the call, and only for the call.
TEST(UnreachableHosts, AHostGivenUpStaysSoForEveryClientOfTheCall) {
  DownloadConfig config;
  config.max_retries = 2;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  {
    const UnreachableHostsScope call;
    ::testing::internal::CaptureStderr();
    for (int hour = 0; hour < 3; ++hour) {
      const DownloadClient c = new_download_client(config);
      auto got = get_with_retries(c, url, std::nullopt);
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find("Failed to connect to 127.0.0.1 port"), std::string::npos)
          << got.error().message();
      // A bucket request (sent once) is not retried either once the host is given up.
      EXPECT_FALSE(send_get_reaching(c, url + "/listing", std::nullopt));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The retries are paid once, by the first client.
    EXPECT_EQ(occurrences(err, "  Retry "), 2u) << err;
    const DownloadClient later = new_download_client(config);
    ASSERT_TRUE(unreachable_host_cause(later, url));
    EXPECT_NE(unreachable_host_cause(later, url)->find("Failed to connect"), std::string::npos);
  }
  // A client of another call, or of none, tries the host again.
  const DownloadClient next = new_download_client(config);
  EXPECT_FALSE(unreachable_host_cause(next, url));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(send_get_reaching(next, url, std::nullopt));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(err, "  Retry "), 2u) << err;
  EXPECT_TRUE(unreachable_host_cause(next, url));
}

// Every host that refuses gets its own retries; a name that does not resolve gets them only
// until one host of the call has been given up for that cause.
TEST(UnreachableHosts, ANameThatDoesNotResolveIsRetriedForTheFirstHostOnly) {
  DownloadConfig config;
  config.max_retries = 1;
  const UnreachableHostsScope call;
  const DownloadClient c = new_download_client(config);
  const std::string refusing[] = {"http://127.0.0.1:" + std::to_string(closed_port()) + "/a",
                                  "http://localhost:" + std::to_string(closed_port()) + "/a"};
  const std::string unnamed[] = {"http://velmor-first.invalid/a", "http://velmor-second.invalid/a"};
  ::testing::internal::CaptureStderr();
  for (const std::string& url : refusing) EXPECT_FALSE(get_with_retries(c, url, std::nullopt));
  const std::string refused = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(refused, "  Retry "), 2u) << refused;
  ::testing::internal::CaptureStderr();
  for (const std::string& url : unnamed) {
    auto got = get_with_retries(c, url, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("Could not resolve host: velmor-"), std::string::npos)
        << got.error().message();
  }
  const std::string unresolved = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(unresolved, "  Retry "), 1u) << unresolved;
  EXPECT_EQ(occurrences(unresolved, "  Retry 1/1 for http://velmor-first.invalid/a"), 1u) << unresolved;
  for (const std::string& url : unnamed) EXPECT_TRUE(unreachable_host_cause(c, url)) << url;
}
