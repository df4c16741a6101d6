#pragma once
// Requests, plans and lane reports for the domain-hour tests, with lanes that stand in for the
// derived and windowed lanes through their services.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/core/json.hpp"
#include "velmor/products/orchestrator/domain_hour.hpp"

namespace velmor::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An hrrr-ak run of 2024-01-01 06z, forecast hour 3, over "conus" (the labels' worked example).
inline products::RenderMapsRunRequest ak_request(const std::filesystem::path& out) {
  products::RenderMapsRunRequest r;
  r.model = core::ModelId::HrrrAk;
  r.date_yyyymmdd = "20240101";
  r.forecast_hour = 3;
  r.source = core::SourceId::Aws;
  r.out_dir = out;
  r.cache_dir = out / "cache";
  r.domains = {{"conus", {-127, -66, 23, 51.5}}};
  return r;
}

inline products::NonEcapeHourPlan ak_plan() {
  products::NonEcapeHourPlan p;
  p.model = core::ModelId::HrrrAk;
  p.cycle = {"20240101", 6};
  p.source = core::SourceId::Aws;
  return p;
}

inline products::InputFetchRecord fetch_record(std::string key, std::string family = "sfc") {
  products::InputFetchRecord r;
  r.fetch_key = std::move(key);
  r.planned_family = family;
  r.resolved_family = std::move(family);
  r.request = {core::ModelId::HrrrAk, {"20240101", 6}, 3, r.resolved_family};
  r.resolved_url = "http://127.0.0.1/x";
  return r;
}

inline products::WindowedFetchRecord hour_fetch(std::uint16_t hour, std::string key, std::string planned = "sfc",
                                                std::string fetched = "sfc",
                                                core::SourceId source = core::SourceId::Aws) {
  products::WindowedFetchRecord r;
  r.record = fetch_record(std::move(key), planned);
  r.forecast_hour = hour;
  r.planned_family = std::move(planned);
  r.resolved_family = std::move(fetched);
  r.resolved_source = source;
  return r;
}

// A drawn windowed product as its lane reports it, with the identity of the file written there
// (none when there is no file).
inline products::WindowedRenderRecord windowed_output(products::WindowedProduct product, std::filesystem::path path,
                                                      std::vector<std::uint16_t> hours) {
  products::WindowedRenderRecord r;
  r.kind = product;
  if (auto digest = core::sha256_file(path)) {
    r.sha256 = std::move(digest->first);
    r.bytes_len = digest->second;
  }
  r.output_path = std::move(path);
  r.hours = std::move(hours);
  return r;
}

// Writes a small file standing in for a rendered map.
inline std::filesystem::path write_map(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline core::JsonValue read_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto v = core::JsonValue::parse(text);
  return v ? std::move(*v) : core::JsonValue();
}

inline std::string text_at(const core::JsonValue& v, std::string_view key) {
  const core::JsonValue* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string("<none>");
}

}  // namespace velmor::testing
