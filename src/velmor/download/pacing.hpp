#pragma once
// Pacing of requests to the NOAA operational server (NOMADS), shared by every process that
// uses one state file, the cool-down after its rate-limit signal, and the request log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::download {

// The host of the NOMADS base-URL setting ("VELMOR_NOMADS_BASE_URL", default
// "nomads.ncep.noaa.gov"), lower case, without user part or port.
std::string nomads_host();
// A plain substring test of the whole URL text against nomads_host().
bool is_nomads_url(std::string_view url);

// The variable as a positive whole number of milliseconds ("+" allowed, digits only), else
// the default.
std::uint64_t env_duration_ms(const char* name, std::uint64_t default_ms);

struct NomadsRateState {
  unsigned __int128 last_request_ms = 0;
  unsigned __int128 cooldown_until_ms = 0;
  bool operator==(const NomadsRateState&) const = default;
};

// VELMOR_NOMADS_RATE_STATE when set (used unchanged), else "velmor_nomads_rate_limit.state"
// in a private per-user folder (mode 0700: the user's cache folder, else a "velmor-<uid>"
// folder in the temporary folder).
std::filesystem::path nomads_rate_state_path();
// The per-user folder above, created when missing; a folder that is a link, belongs to another
// user or cannot be made private is passed over.
std::filesystem::path default_nomads_state_folder();
// The state path with its extension replaced by "lock".
std::filesystem::path nomads_rate_lock_path(const std::filesystem::path& state_path);

// Lenient read; a missing, foreign or unreadable file reads as zeros. Links are not followed.
NomadsRateState read_nomads_rate_state(const std::filesystem::path& path);
// Writes "last_request_ms={}\ncooldown_until_ms={}\n" through a fresh temporary and a
// rename; failures leave the old state.
void write_nomads_rate_state(const std::filesystem::path& path, const NomadsRateState& state);

// A held lock file; releasing (or dropping) it deletes the file.
class NomadsRateLock {
 public:
  explicit NomadsRateLock(std::filesystem::path path) : path_(std::move(path)) {}
  NomadsRateLock(NomadsRateLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  NomadsRateLock& operator=(NomadsRateLock&& other) noexcept;
  NomadsRateLock(const NomadsRateLock&) = delete;
  NomadsRateLock& operator=(const NomadsRateLock&) = delete;
  ~NomadsRateLock() { release(); }
  void release();

 private:
  std::filesystem::path path_;
};

// Takes the lock file of the state path. A lock older than 120 s (or dated more than 120 s
// ahead) is taken over; a younger one is waited for in steps of 50 ms. Gives none when the
// file cannot be created, a stale lock cannot be removed, or no lock came free within 130 s.
std::optional<NomadsRateLock> lock_nomads_rate_state(const std::filesystem::path& state_path);

// Returns when a request to the URL may be sent (at once for other hosts).
void wait_for_nomads_slot(std::string_view url);
// The same; `before_pause` is called once, with the wait in milliseconds, before the first
// pause, and not at all when the slot is free at once.
void wait_for_nomads_slot(std::string_view url, const std::function<void(std::uint64_t)>& before_pause);
// Records a cool-down after a rate-limit signal (nothing for other hosts).
void start_nomads_cooldown(std::string_view url, std::string_view reason);
// Appends one JSON line to VELMOR_NOMADS_REQUEST_LOG when it is set.
void log_nomads_request(std::string_view url, std::string_view kind, std::string_view status,
                        std::optional<unsigned __int128> elapsed_ms);

}  // namespace velmor::download
