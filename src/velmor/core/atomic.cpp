/*
 * Replaces files whole by filling a temporary beside the target and renaming it over, and supplies
 * the hashing, clock and text helpers around that. begin_file_write_atomic hands back a
 * PendingFileWrite whose open descriptor marks it as owner of the temporary; finish gives up the
 * descriptor and renames, while destroying or overwriting an unfinished one closes and unlinks.
 * SHA-256 is taken in one go or through a stream, and both end in the same hex conversion.
 */
#include "velmor/core/atomic.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velmor/core/fnv1a.hpp"

namespace velmor::core {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// One write may accept only part of the buffer, so the loop advances by what was taken: of 10
// bytes with 4 accepted, 6 go to the next call. A call interrupted by a signal is repeated.
std::expected<void, std::error_code> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Zero bytes accepted without an error would otherwise keep the loop turning forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::atomic<std::uint64_t> g_attempt_counter{0};

}  // namespace

std::expected<PendingFileWrite, std::error_code> begin_file_write_atomic(const std::filesystem::path& path,
                                                                         std::span<const std::uint8_t> bytes) {
  return begin_file_write_atomic(path, std::span(&bytes, 1));
}

std::expected<PendingFileWrite, std::error_code> begin_file_write_atomic(
    const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path parent = path.parent_path();
  // A bare file name has no parent, so its temporary goes in the current directory. It has to sit
  // beside the target because rename cannot cross filesystems.
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") name = "artifact";
  const std::string stem = fmt::format(".{}.tmp-{}-{}", name, ::getpid(), u128_to_string(unix_millis_now()));
  PendingFileWrite out;
  // Two writers of one target in one process and millisecond would share the name;
  // the later one takes the next free suffix instead of failing.
  for (unsigned attempt = 0; out.fd_ < 0; ++attempt) {
    std::string tmp_name = attempt == 0 ? stem : fmt::format("{}-{}", stem, attempt);
    fs::path tmp = parent.empty() ? fs::path(tmp_name) : parent / tmp_name;
    out.fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another try, up to suffix 1000. The descriptor is still negative
    // on this return, so destroying out does not unlink the file that already holds the name.
    if (out.fd_ < 0 && (errno != EEXIST || attempt >= 1000)) return std::unexpected(last_error());
    out.tmp_ = std::move(tmp);
  }
  out.path_ = path;
  for (const std::span<const std::uint8_t> piece : pieces) {
    // The early return destroys out, which closes and removes the partly written temporary.
    if (auto w = write_all(out.fd_, piece.data(), piece.size()); !w) return std::unexpected(w.error());
  }
  return out;
}

// The source is left with -1, so its destructor neither closes the descriptor nor unlinks the file
// that now belongs here.
PendingFileWrite::PendingFileWrite(PendingFileWrite&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tmp_(std::move(other.tmp_)), path_(std::move(other.path_)) {}

PendingFileWrite& PendingFileWrite::operator=(PendingFileWrite&& other) noexcept {
  if (this != &other) {
    // Drops a write still pending here before its name is overwritten; on self-assignment this
    // would delete the very file being kept, hence the test above.
    abandon();
    fd_ = std::exchange(other.fd_, -1);
    tmp_ = std::move(other.tmp_);
    path_ = std::move(other.path_);
  }
  return *this;
}

PendingFileWrite::~PendingFileWrite() { abandon(); }

void PendingFileWrite::abandon() noexcept {
  // A negative descriptor means nothing is owned: never begun, moved from or finished.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
}

std::expected<void, std::error_code> PendingFileWrite::finish() {
  if (fd_ < 0) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  const auto fail = [&](std::error_code err) -> std::expected<void, std::error_code> {
    // Once close has been tried the descriptor is -1 and abandon returns at once, so the explicit
    // unlink below removes the temporary. The error was read from errno before either call could
    // change it.
    abandon();
    ::unlink(tmp_.c_str());
    return std::unexpected(err);
  };
  // The contents must reach the disk before the rename, or a crash could leave the target name on
  // incomplete data.
  if (::fsync(fd_) != 0) return fail(last_error());
  // The descriptor is forgotten before the result is known, so a failed close is not followed by a
  // second one on a number that may have been reused.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return fail(last_error());
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail(last_error());
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  auto begun = begin_file_write_atomic(path, bytes);
  if (!begun) return std::unexpected(begun.error());
  return begun->finish();
}

namespace {

// Works on the text of the path: ".." is folded without resolving links, and the path need not
// exist. If no absolute form can be had, the path is normalised as given.
std::filesystem::path absolute_normal(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

}  // namespace

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path p_abs = absolute_normal(path), r_abs = absolute_normal(root);
  auto p = p_abs.begin();
  // Comparing components rather than characters keeps /data/ab from counting as below /data/a.
  for (auto r = r_abs.begin(); r != r_abs.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last component of a root ending in a separator
    if (p == p_abs.end() || *p != *r) return false;
  }
  return true;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

std::string digest_hex(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0x3f gives "3" and then "f".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return digest_hex(digest, len);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::bad_alloc();
  }
}

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  return digest_hex(digest, len);
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::pair<std::string, std::uint64_t>, std::error_code> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A failed open need not set errno, so 0 is reported as ENOENT rather than as an error code
    // that means success.
    std::error_code ec(errno ? errno : ENOENT, std::generic_category());
    return std::unexpected(ec);
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return std::pair{sha256_hex(data), static_cast<std::uint64_t>(data.size())};
}

unsigned __int128 unix_millis_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Casting a negative count to unsigned would give a huge time, so clocks set before 1970 read as
  // 0.
  return ms < 0 ? 0 : static_cast<unsigned __int128>(ms);
}

std::uint64_t unix_nanos_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string new_attempt_id() {
  // The pid separates processes, and the counter separates calls that read the same nanosecond.
  std::uint64_t words[3] = {static_cast<std::uint64_t>(::getpid()), unix_nanos_now(), g_attempt_counter.fetch_add(1)};
  Fnv1a64 hash;
  for (std::uint64_t word : words) hash.word(word);
  return fmt::format("{:016x}", hash.value());
}

std::string panic_message_text(std::exception_ptr failure) {
  // Rethrowing is how the stored exception's type is reached, but a null pointer must not be
  // rethrown.
  if (!failure) return "unknown panic";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

std::string u128_to_string(unsigned __int128 value) {
  if (value == 0) return "0";
  // The largest value has 39 digits, so 40 places suffice. Digits come out last first and fill the
  // buffer from its end: 305 stores 5, 0, 3 and is read back from the 3.
  char buf[40];
  int i = 40;
  while (value > 0) {
    buf[--i] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  return std::string(buf + i, buf + 40);
}

}  // namespace velmor::core
