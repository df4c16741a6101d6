#pragma once
// The value-tree builder every map-run report section is written with: an object filled
// member by member, whose first failure (a duration beyond 64 bits, a path that is not UTF-8,
// a failing nested writer) is kept, so that the object is handed over only whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmor/core/json.hpp"

namespace velmor::python {

// One value per item, in order.
template <class T, class One>
inline core::JsonValue list_of(const std::vector<T>& items, One one) {
  core::JsonValue::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(one(item));
  return core::JsonValue(std::move(out));
}

// One object of a section, filled member by member; the first failure is kept and the
// object is handed over only when nothing failed, so a failed section inserts nothing.
class ReportTree {
 public:
  ReportTree& put(std::string_view key, core::JsonValue value) {
    if (!error_) object_.set(std::string(key), std::move(value));
    return *this;
  }
  ReportTree& put(std::string_view key, core::JsonResult<core::JsonValue> value) {
    if (!value) {
      if (!error_) error_ = std::move(value.error());
      return *this;
    }
    return put(key, std::move(*value));
  }
  ReportTree& ms(std::string_view key, unsigned __int128 value) { return put(key, core::JsonValue::from_u128(value)); }
  ReportTree& path(std::string_view key, const std::filesystem::path& p) {
    return put(key, core::JsonValue::from_path(p.native()));
  }
  ReportTree& hours(std::string_view key, const std::vector<std::uint16_t>& list) {
    core::JsonValue::Array a;
    for (std::uint16_t h : list) a.emplace_back(h);
    return put(key, core::JsonValue(std::move(a)));
  }
  ReportTree& texts(std::string_view key, const std::vector<std::string>& list) {
    return put(key, list_of(list, [](const std::string& s) { return core::JsonValue(s); }));
  }
  // The members another writer inserts into this object.
  template <class Writer, class... A>
  ReportTree& with(Writer writer, const A&... args) {
    if (!error_) {
      if constexpr (std::is_void_v<decltype(writer(object_, args...))>) {
        writer(object_, args...);
      } else if (auto done = writer(object_, args...); !done) {
        error_ = std::move(done.error());
      }
    }
    return *this;
  }

  core::JsonResult<core::JsonValue> take() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(object_);
  }
  core::JsonValue take_infallible() { return std::move(object_); }

 private:
  core::JsonValue object_ = core::JsonValue::object();
  std::optional<core::JsonError> error_;
};

// A list of objects, each built by `one`; the first failure fails the whole list.
template <class T, class One>
inline core::JsonResult<core::JsonValue> tree_list(const std::vector<T>& items, One one) {
  core::JsonValue::Array out;
  out.reserve(items.size());
  for (const T& item : items) {
    core::JsonResult<core::JsonValue> v = one(item);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return core::JsonValue(std::move(out));
}

}  // namespace velmor::python
