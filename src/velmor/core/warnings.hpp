#pragma once
// Problems that do not stop the work but that its caller must hear of: a cache entry that could
// not be stored or read, after which the data are used as fetched or decoded. Each is written to
// standard error at once ("velmor: warning: <text>") and kept by every collector alive at the
// time whose cache root holds the path it concerns, so that a run's report lists the warnings
// of its own cache whichever thread met them. A text is kept, and written, once per collector.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::core {

void report_warning(const std::filesystem::path& concerning, const std::string& text);

class WarningCollector {
 public:
  // Keeps the warnings about paths under `root` (every warning when `root` is empty).
  explicit WarningCollector(std::filesystem::path root);
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  // The warnings so far, in the order they were reported.
  std::vector<std::string> texts() const;

 private:
  friend void report_warning(const std::filesystem::path&, const std::string&);
  // False when the text was kept already.
  bool keep(const std::string& text);
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace velmor::core
