#include "velmor/python/cli/command_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velmor::python::cli {
namespace {

// One setting set for the span of a case, the old value put back after it.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedSetting() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CommandSettings, BaseUrls) {
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"https://nomads.ncep.noaa.gov", true},
      {"http://localhost:8080/files/nomads/", true},
      {"HTTP://127.0.0.1:1/a/b", true},
      {"http://[::1]:9000/mirror", true},
      {"http://user:secret@mirror.example/hrrr", true},
      {"  ", true},  // blank: the default
      {"ftp://mirror.example", false},
      {"mirror.example/hrrr", false},
      {"http://", false},
      {"http://host:0/a", false},
      {"http://host:65536", false},
      {"http://host:/a", false},
      {"http://host/a?b=1", false},
      {"http://host/a#b", false},
      {"http://host/a b", false},
      {"http://ho_st", false},
      {"http://[::1/a", false},
  };
  for (const Case& c : cases) {
    ScopedSetting url("VELMOR_AWS_GFS_BASE_URL", c.value);
    const auto bad = invalid_command_setting(SettingsOf::ModelRun);
    EXPECT_EQ(!bad.has_value(), c.valid) << c.value << ": " << bad.value_or("");
    if (bad) {
      EXPECT_TRUE(bad->starts_with("invalid VELMOR_AWS_GFS_BASE_URL \"")) << *bad;
    }
  }
}

TEST(CommandSettings, CountsAndWhichCommandReadsThem) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<SettingsOf> refused_by;
  } cases[] = {
      {"VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "abc", {SettingsOf::ModelRun, SettingsOf::MapRun, SettingsOf::Satellite}},
      {"VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "+60", {}},
      {"VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "0", {}},  // the default, as the download layer reads it
      {"VELMOR_NOMADS_COOLDOWN_MS", "1e3", {SettingsOf::ModelRun, SettingsOf::MapRun}},
      {"VELMOR_NOMADS_MIN_INTERVAL_MS", "", {SettingsOf::ModelRun, SettingsOf::MapRun}},
      {"VELMOR_RENDER_THREADS", "-2", {SettingsOf::MapRun}},
      {"VELMOR_DOMAIN_JOBS", "99999999999999999999", {SettingsOf::MapRun}},
      {"VELMOR_DOMAIN_JOBS", "3", {}},
      {"VELMOR_GOES_BUCKET_ENDPOINT", "http://127.0.0.1:9000/goes", {SettingsOf::Satellite}},
      {"VELMOR_GOES_BUCKET_ENDPOINT", "http://localhost:9000", {}},
      {"VELMOR_GOES19_BUCKET", "mirror/../x", {SettingsOf::Satellite}},
      {"VELMOR_GOES19_BUCKET", "My_Mirror-19", {}},
  };
  for (const Case& c : cases) {
    ScopedSetting setting(c.name, c.value);
    for (SettingsOf command : {SettingsOf::ModelRun, SettingsOf::MapRun, SettingsOf::Satellite}) {
      const bool refused = std::find(c.refused_by.begin(), c.refused_by.end(), command) != c.refused_by.end();
      const auto bad = invalid_command_setting(command);
      EXPECT_EQ(bad.has_value(), refused) << c.name << "=" << c.value << " " << int(command);
      if (bad) {
        EXPECT_TRUE(bad->starts_with(std::string("invalid ") + c.name + " \"" + c.value + "\": expected")) << *bad;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::python::cli
