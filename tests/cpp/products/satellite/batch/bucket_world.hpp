/*
 * Lets a test state what a bucket holds and how it misbehaves, then run the real HTTP code against
 * it. A test builds keys with the name helpers, hands buckets and faults to publish, which writes
 * them as a JSON manifest into the server's root folder, and afterwards compares the counts and
 * the log. The root folder and the server are static and live for a whole suite, while each test
 * gets a cache path of its own. The counts run on until the server is reset, so a test with
 * several steps resets between them.
 */
#pragma once
// The bucket world of tests/support/bucket_world.py for one test binary: the server started
// once, the bucket endpoint setting pointed at it, a manifest published per test, and the
// request counts read back. Object names are built here as the satellites name their files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../../support/local_http_server.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/utc_time.hpp"

namespace velmor::products::testing {

namespace fs = std::filesystem;

// Tests fill this by position, as in {key, 64}, so the order of the first fields is part of its
// use. When a file is set, the byte count is not written to the manifest.
struct WorldObject {
  std::string key;
  std::uint64_t bytes = 64;              // synthetic content of this length
  std::optional<std::string> file;       // or a file's bytes
  std::optional<std::string> size_text;  // the listed Size text (default: the length)
  std::string last_modified = "2025-03-01T18:04:01.000Z";
};

// Also filled by position: {"status", "list", "", std::nullopt, 500} sets kind, on, match, count
// and status. Without a count no "count" entry is written at all.
struct WorldFault {
  std::string kind;  // status, stall, short_body, repeat_token, empty_page, malformed
  std::string on = "any";
  std::string match;
  std::optional<int> count;
  int status = 500;
  int ms = 0;
};

struct WorldBucket {
  std::vector<WorldObject> objects;
  std::optional<int> page_size;
  std::optional<std::string> goes_world_dir;
  // Written only together with goes_world_dir; alone it has no effect.
  std::optional<std::string> goes_world_start;
};

class BucketWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test binaries that run at the same time out of each other's folders.
    root_ = new fs::path(fs::temp_directory_path() / ("velmor_bucket_world_" + std::to_string(::getpid())));
    fs::create_directories(*root_);
    // The server takes the root folder, so that is created first; its port is known only once it
    // exists, so the endpoint setting comes after.
    server_ = new velmor::testing::LocalHttpServer(*root_, {}, "bucket_world.py");
    ::setenv("VELMOR_GOES_BUCKET_ENDPOINT", ("http://localhost:" + std::to_string(server_->port())).c_str(), 1);
    ::setenv("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "20", 1);
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves. The error_code overload keeps a failed clean-up
    // from throwing.
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    fs::remove_all(*root_, ec);
    delete root_;
    ::unsetenv("VELMOR_GOES_BUCKET_ENDPOINT");
    ::unsetenv("VELMOR_DOWNLOAD_TIMEOUT_SECONDS");
  }
  void SetUp() override {
    // The number is never set back, so no two tests of a process share a cache, even across
    // suites. The folder is only named here, not created, which lets a test assert that nothing
    // was written.
    cache_ = *root_ / ("cache_" + std::to_string(++case_number_));
    publish({});
    server_->reset();
  }

  // Replaces the manifest; fault counters start again.
  static void publish(const std::map<std::string, WorldBucket>& buckets, const std::vector<WorldFault>& faults = {}) {
    core::JsonWriter w;
    w.begin_object().key("buckets").begin_object();
    for (const auto& [name, bucket] : buckets) {
      w.key(name).begin_object().key("objects").begin_array();
      for (const WorldObject& o : bucket.objects) {
        w.begin_object().key("key").value(o.key).key("last_modified").value(o.last_modified);
        if (o.file)
          w.key("file").value(*o.file);
        else
          w.key("bytes").value(o.bytes);
        if (o.size_text) w.key("size").value(*o.size_text);
        w.end_object();
      }
      w.end_array();
      if (bucket.page_size) w.key("page_size").value(*bucket.page_size);
      if (bucket.goes_world_dir) {
        w.key("goes_world").begin_object().key("dir").value(*bucket.goes_world_dir);
        if (bucket.goes_world_start) w.key("start").value(*bucket.goes_world_start);
        w.end_object();
      }
      w.end_object();
    }
    w.end_object().key("faults").begin_array();
    for (const WorldFault& f : faults) {
      w.begin_object().key("kind").value(f.kind).key("on").value(f.on).key("match").value(f.match);
      w.key("status").value(f.status).key("ms").value(f.ms);
      if (f.count) w.key("count").value(*f.count);
      w.end_object();
    }
    w.end_array().end_object();
    const fs::path tmp = *root_ / "manifest.json.tmp";
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the rename. The rename then replaces the manifest in one step, and a reader finds the old or
    // the new one, never half of one.
    std::ofstream(tmp) << w.text();
    fs::rename(tmp, *root_ / "manifest.json");
  }

  // "BUCKET:list", "BUCKET:list:PREFIX", "BUCKET:object", "BUCKET:object:KEY", "BUCKET:/target".
  static int count(const std::string& name) { return server_->count(name); }
  static std::vector<std::string> log() { return server_->log(); }

  static inline fs::path* root_ = nullptr;
  static inline velmor::testing::LocalHttpServer* server_ = nullptr;
  static inline int case_number_ = 0;
  fs::path cache_;
};

// YYYYDDDHHMMSST of a time.
inline std::string goes_stamp(const core::UtcDateTime& t) {
  const core::UtcCivil c = core::utc_civil(t);
  const core::UtcDateTime jan1 = *core::utc_date_time(c.year, 1, 1, 0, 0, 0);
  // Full days since 1 January plus one: 1 March 2025 is 31 + 28 = 59 days in, so day 060.
  const long doy = static_cast<long>((t.unix_seconds - jan1.unix_seconds) / 86400) + 1;
  char out[32];
  // The last digit is tenths of a second: 18:01:17.3 on that day gives 20250601801173, 14 digits.
  std::snprintf(out, sizeof out, "%04lld%03ld%02u%02u%02u%01u", static_cast<long long>(c.year), doy, c.hour, c.minute,
                c.second, t.nanos / 100000000);
  return out;
}

inline core::UtcDateTime at(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second = 0,
                            std::uint32_t nanos = 0) {
  // The result is dereferenced unchecked, so callers must pass a date that exists.
  return *core::utc_date_time(year, month, day, hour, minute, second, nanos);
}

inline core::UtcDateTime plus_seconds(core::UtcDateTime t, std::int64_t s) {
  t.unix_seconds += s;
  return t;
}

// The hour folder and file name of an ABI CMIP file: folder product (ABI-L2-CMIPC or
// ABI-L2-CMIPM), the file's product (ABI-L2-CMIPM1), channel, satellite, start, duration.
inline std::string abi_key(const std::string& file_product, std::uint8_t channel, const std::string& satellite,
                           const core::UtcDateTime& start, int seconds = 150, int created_after = 7) {
  std::string folder = file_product;
  // Both mesoscale sectors lie in one folder: ABI-L2-CMIPM1 is filed under ABI-L2-CMIPM.
  if (folder.ends_with("M1") || folder.ends_with("M2")) folder.pop_back();
  const core::UtcCivil c = core::utc_civil(start);
  // The folder's year, day and hour are cut from the start stamp, so a scan that ends in the next
  // hour stays in the hour it began.
  const std::string stamp = goes_stamp(start);
  char name[256];
  std::snprintf(name, sizeof name, "%s/%s/%s/%s/OR_%s-M6C%02u_%s_s%s_e%s_c%s.nc", folder.c_str(),
                stamp.substr(0, 4).c_str(), stamp.substr(4, 3).c_str(), stamp.substr(7, 2).c_str(),
                file_product.c_str(), channel, satellite.c_str(), stamp.c_str(),
                goes_stamp(plus_seconds(start, seconds)).c_str(),
                goes_stamp(plus_seconds(start, seconds + created_after)).c_str());
  (void)c;
  return name;
}

inline std::string glm_key(const std::string& satellite, const core::UtcDateTime& start) {
  // The file always covers 20 seconds and is stamped as created one second after its end.
  const std::string stamp = goes_stamp(start);
  return "GLM-L2-LCFA/" + stamp.substr(0, 4) + "/" + stamp.substr(4, 3) + "/" + stamp.substr(7, 2) +
         "/OR_GLM-L2-LCFA_" + satellite + "_s" + stamp + "_e" + goes_stamp(plus_seconds(start, 20)) + "_c" +
         goes_stamp(plus_seconds(start, 21)) + ".nc";
}

}  // namespace velmor::products::testing
