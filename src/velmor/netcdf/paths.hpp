#pragma once
// The "/"-separated paths of netCDF objects.
#include <string>
#include <string_view>

namespace velmor::netcdf {

// Without its leading and trailing slashes (repeated ones included).
inline std::string_view trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The part after the last slash: the whole name when it holds none.
inline std::string after_last_slash(const std::string& name) {
  auto pos = name.rfind('/');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

}  // namespace velmor::netcdf
