#include "velmor/core/warnings.hpp"

#include <algorithm>
#include <cstdio>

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

WarningCollector::WarningCollector(fs::path root) : root_(root.empty() ? root : absolute_normal(root)) {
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

}  // namespace velmor::core
