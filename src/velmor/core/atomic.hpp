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

// write_file_atomic in two halves. begin_file_write_atomic creates the temporary and writes
// `bytes` into it straight from the caller's buffer, which may go once it returns; finish()
// flushes the temporary to stable storage, closes it and renames it over the target, in that
// order, and removes it on a failure. The flush is the slow half (the disk, off the CPU), so a
// caller may hand the begun write to another thread and finish it there. A write dropped
// unfinished (or moved from) removes its temporary and leaves the target as it was.
class PendingFileWrite {
 public:
  PendingFileWrite() = default;
  PendingFileWrite(PendingFileWrite&& other) noexcept;
  PendingFileWrite& operator=(PendingFileWrite&& other) noexcept;
  PendingFileWrite(const PendingFileWrite&) = delete;
  PendingFileWrite& operator=(const PendingFileWrite&) = delete;
  ~PendingFileWrite();

  // The target, and whether a write is still to be finished.
  const std::filesystem::path& path() const { return path_; }
  bool pending() const { return fd_ >= 0; }
  // Flush, close, rename; once only (a second call, or one on a dropped write, is EBADF).
  std::expected<void, std::error_code> finish();

 private:
  friend std::expected<PendingFileWrite, std::error_code> begin_file_write_atomic(
      const std::filesystem::path&, std::span<const std::span<const std::uint8_t>>);
  void abandon() noexcept;
  int fd_ = -1;
  std::filesystem::path tmp_, path_;
};
std::expected<PendingFileWrite, std::error_code> begin_file_write_atomic(const std::filesystem::path& path,
                                                                         std::span<const std::uint8_t> bytes);
// The same for a file whose bytes are `pieces` one after another, each written from where it is.
std::expected<PendingFileWrite, std::error_code> begin_file_write_atomic(
    const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces);

// `path` is `root` or lies below it, both made absolute and lexically normal, compared
// component by component.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

// SHA-256 (FIPS 180-4) as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// The same digest taken piece by piece: the pieces one after another hash as their join does.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the stream is spent afterwards.
  std::string finish_hex();

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
};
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
