#include "velmor/core/warnings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velmor::core {
namespace {

namespace fs = std::filesystem;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<WarningCollector*>& registry() {
  static std::vector<WarningCollector*> collectors;
  return collectors;
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// `path` is `root` or lies below it, compared component by component.
bool is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last component of a root ending in a separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

WarningCollector::WarningCollector(fs::path root, Scope scope)
    : root_(root.empty() ? root : absolute_normal(root)), scope_(scope) {
  std::lock_guard lock(registry_mutex());
  registry().push_back(this);
}

WarningCollector::~WarningCollector() {
  std::lock_guard lock(registry_mutex());
  std::erase(registry(), this);
}

std::vector<std::string> WarningCollector::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

bool WarningCollector::keep(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(texts_, text) != texts_.end()) return false;
  texts_.push_back(text);
  return true;
}

void report_warning(const fs::path& concerning, const std::string& text) {
  const fs::path where = absolute_normal(concerning);
  bool fresh = false, collected = false;
  // Written under the same lock as it is kept, so that standard error and every report list
  // the warnings of threads that meet them at once in one order.
  std::lock_guard lock(registry_mutex());
  for (WarningCollector* c : registry()) {
    if (!c->root_.empty() && !is_under(where, c->root_)) continue;
    collected = true;
    fresh |= c->keep(text);
  }
  // Once per run that keeps it; always when no run does.
  if (fresh || !collected) std::fprintf(stderr, "velmor: warning: %s\n", text.c_str());
}

std::string cache_write_summary(const fs::path& cache_root, std::string_view cause) {
  return fmt::format(
      "the cache folder {} cannot be written ({}): nothing fetched is kept in it. Choose a writable folder with "
      "--cache-dir (a request's `cache_dir`), or run without the cache with --no-cache (`no_cache`: true)",
      cache_root.string(), cause);
}

fs::path unwritable_folder(const fs::path& path) {
  // The entry's folder, or the nearest path above it that is there: the folder the entry could
  // not be made in, or a file that stands where a folder would be made.
  std::error_code ec;
  fs::path at = path.parent_path();
  while (!at.empty() && !fs::exists(fs::symlink_status(at, ec)) && at.has_parent_path() && at.parent_path() != at)
    at = at.parent_path();
  return at.empty() ? path : at;
}

std::string cache_fill_summary(const fs::path& folder, std::string_view cause) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec))
    return fmt::format(
        "the cache folder {} cannot be made: a file stands in its place; what was fetched into it was "
        "not kept",
        folder.string());
  return fmt::format("the cache folder {} cannot be written ({}): what was fetched into it was not kept",
                     folder.string(), cause);
}

void make_cache_root_or_warn(const fs::path& cache_root) {
  std::error_code ec;
  fs::create_directories(cache_root, ec);
  if (!ec) return;
  const std::string cause = ec.message();
  report_cache_write_warning(
      cache_root, fmt::format("cache: could not create {}: {}; the fetched data are used", cache_root.string(), cause),
      cause);
}

void report_cache_write_warning(const fs::path& concerning, const std::string& text, std::string_view cause) {
  const fs::path where = absolute_normal(concerning);
  std::optional<fs::path> summary_root;
  bool collected = false, fill = false;
  std::lock_guard lock(registry_mutex());
  for (WarningCollector* c : registry()) {
    if (!c->root_.empty() && !is_under(where, c->root_)) continue;
    c->keep(text);
    if (c->scope_ == WarningCollector::Scope::Part) continue;
    collected = true;
    if (c->cache_write_told_) continue;
    c->cache_write_told_ = true;
    // The folder the run names as its cache; a run that collects everything names the entry.
    if (!summary_root) summary_root = c->root_.empty() ? where : c->root_;
    fill = fill || c->scope_ == WarningCollector::Scope::Fill;
  }
  if (!collected) {
    std::fprintf(stderr, "velmor: warning: %s\n", text.c_str());
  } else if (summary_root && fill) {
    std::fprintf(stderr, "velmor: warning: %s\n", cache_fill_summary(unwritable_folder(where), cause).c_str());
  } else if (summary_root) {
    std::fprintf(stderr, "velmor: warning: %s\n", cache_write_summary(*summary_root, cause).c_str());
  }
}

}  // namespace velmor::core
