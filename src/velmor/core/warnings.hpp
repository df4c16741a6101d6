#pragma once
// Problems that do not stop the work but that its caller must hear of: a cache entry that could
// not be stored or read, after which the data are used as fetched or decoded. Each is written to
// standard error at once ("velmor: warning: <text>") and kept by every collector alive at the
// time whose cache root holds the path it concerns, so that a run's report lists the warnings
// of its own cache whichever thread met them. A text is kept, and written, once per collector.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::core {

void report_warning(const std::filesystem::path& concerning, const std::string& text);

// A cache entry that could not be written (stored, or locked for its store): a read-only or
// full disk fails every entry of a run alike, so standard error gets one line per run, at the
// first such failure, naming the run's cache folder, the cause and the two ways out; the run's
// report still keeps each text. Without a run collecting it, the text is written as
// report_warning writes it.
void report_cache_write_warning(const std::filesystem::path& concerning, const std::string& text,
                                std::string_view cause);
// Creates a run's cache folder with its parents. A folder that cannot be made is no reason to
// stop: the run goes on with what it fetches, and the failure is a cache-write warning.
void make_cache_root_or_warn(const std::filesystem::path& cache_root);
// That one line, without the "velmor: warning: " prefix.
std::string cache_write_summary(const std::filesystem::path& cache_root, std::string_view cause);
// The same for a run whose purpose is filling the cache: the folder that could not be written
// (of an entry at `path`, unwritable_folder), and no advice to leave the cache out.
std::filesystem::path unwritable_folder(const std::filesystem::path& path);
std::string cache_fill_summary(const std::filesystem::path& folder, std::string_view cause);

class WarningCollector {
 public:
  // Whether the collector stands for a run (its cache-write failures are summed up in one line)
  // or only looks at a part of one whose run collects the same warnings.
  // A run whose purpose is filling the cache (Fill) is a run whose summary names the folder
  // that could not be written and offers no way around the cache.
  enum class Scope : std::uint8_t { Run, Part, Fill };
  // Keeps the warnings about paths under `root` (every warning when `root` is empty).
  explicit WarningCollector(std::filesystem::path root, Scope scope = Scope::Run);
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  // The warnings so far, in the order they were reported.
  std::vector<std::string> texts() const;

 private:
  friend void report_warning(const std::filesystem::path&, const std::string&);
  friend void report_cache_write_warning(const std::filesystem::path&, const std::string&, std::string_view);
  // False when the text was kept already.
  bool keep(const std::string& text);
  std::filesystem::path root_;
  Scope scope_;
  bool cache_write_told_ = false;  // guarded by the registry's lock
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace velmor::core
