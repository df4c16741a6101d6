#pragma once
// Points every server setting at a distinct made-up host, so expected URLs read plainly.
#include <cstdlib>
#include <string>

#include "velmor/models/urls.hpp"

namespace velmor::models::testing {

// "VELMOR_AWS_HRRR_BASE_URL" -> "http://aws-hrrr.test"
inline std::string test_host(BaseUrlRole role) {
  std::string name(base_url_setting_name(role));
  std::string middle = name.substr(7, name.size() - 7 - 9);
  for (char& c : middle) c = c == '_' ? '-' : static_cast<char>(c - 'A' + 'a');
  return "http://" + middle + ".test";
}

inline void point_hosts_at_test_servers() {
  for (std::size_t i = 0; i < kBaseUrlRoleCount; ++i) {
    auto role = static_cast<BaseUrlRole>(i);
    ::setenv(std::string(base_url_setting_name(role)).c_str(), test_host(role).c_str(), 1);
  }
}

}  // namespace velmor::models::testing
