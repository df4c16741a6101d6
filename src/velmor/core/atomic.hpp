#pragma once
// Whole-file writes that readers see as old-or-new, SHA-256 digests, clocks and attempt ids.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmor::core {

// Writes `bytes` to a new hidden sibling ".<name>.tmp-<pid>-<millis>", flushes it to
// stable storage and renames it over `path`. The temporary is created exclusively and
// never through a link; a name already taken is retried with a fresh suffix.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// SHA-256 (FIPS 180-4) as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// Digest and length of a whole file.
std::expected<std::pair<std::string, std::uint64_t>, std::error_code> sha256_file(const std::filesystem::path& path);

// Wall clock in whole milliseconds / nanoseconds since 1970 (0 before 1970).
unsigned __int128 unix_millis_now();
std::uint64_t unix_nanos_now();

// 16 hex digits: FNV-1a 64 over pid, nanoseconds and a process-wide counter.
std::string new_attempt_id();

// The text a failed worker left behind, or "unknown panic".
std::string panic_message_text(std::exception_ptr failure);

// Decimal text of a 128-bit unsigned value.
std::string u128_to_string(unsigned __int128 value);

}  // namespace velmor::core
