/*
 * Implements byte sources that answer a read of offset and length with a StorageBuffer or an
 * error. A request first passes check_storage_range, which settles overflow and end-of-data errors
 * before memory or a descriptor is touched. In-memory and mapped sources then return a view that
 * shares ownership of their bytes, while the file source reads into a fresh vector that the
 * returned buffer owns. An offset window checks against its own length, then forwards the shifted
 * request to the source it wraps. System call failures travel as OsError, wrapped in StorageError
 * when they occur during a read.
 */
#include "velmor/core/storage.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "velmor/core/bytes.hpp"
#include "velmor/core/debug_text.hpp"

namespace velmor::core {
namespace {

OsError last_os_error() { return OsError::from_errno(errno); }

// On success the caller owns the returned descriptor and must close it or hand it on. `size` is
// written only then, and is a snapshot of the file length at opening.
std::expected<int, OsError> open_for_reading(const std::string& path, std::uint64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is captured before close, which may overwrite it.
    OsError e = last_os_error();
    ::close(fd);
    return std::unexpected(std::move(e));
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Copies no bytes: the buffer holds a reference to `owner`, so `bytes` must be memory that `owner`
// keeps alive.
std::expected<StorageBuffer, StorageError> view(const std::shared_ptr<const void>& owner,
                                                std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                                std::uint64_t length) {
  if (auto ok = check_storage_range(offset, length, bytes.size()); !ok) return std::unexpected(ok.error());
  return StorageBuffer(owner, bytes, offset, length);
}

}  // namespace

OsError OsError::from_errno(int code) {
  return OsError(code, false, fmt::format("{} (os error {})", std::system_category().message(code), code));
}

OsError OsError::unexpected_eof(std::string text) { return OsError(0, true, std::move(text)); }

std::string OsError::debug() const {
  // Code 0 marks an error that did not come from a system call, so it selects the Custom form. The
  // Os form looks the system text up again because message_ already has the "(os error N)" suffix.
  if (os_code_ != 0) {
    return DebugStruct("Os", false)
        .field("code", std::to_string(os_code_))
        .field("message", debug_quote(std::system_category().message(os_code_)))
        .finish();
  }
  return DebugStruct("Custom", false)
      .field("kind", unexpected_eof_ ? "UnexpectedEof" : "Other")
      .field("error", debug_quote(message_))
      .finish();
}

StorageError StorageError::io(OsError error) {
  StorageError e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}

StorageError StorageError::offset_out_of_bounds(std::uint64_t offset) {
  StorageError e(Kind::OffsetOutOfBounds);
  e.offset_ = offset;
  return e;
}

StorageError StorageError::unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  StorageError e(Kind::UnexpectedEof);
  e.offset_ = offset;
  e.needed_ = needed;
  e.available_ = available;
  return e;
}

std::string StorageError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + io_->message();
    case Kind::OffsetOutOfBounds:
      return fmt::format("offset {:#x} is out of bounds", offset_);
    case Kind::UnexpectedEof:
      break;
  }
  return fmt::format("unexpected end of data at offset {} (need {} bytes, have {})", offset_, needed_, available_);
}

StorageBuffer::StorageBuffer(std::shared_ptr<const void> owner, std::span<const std::uint8_t> owner_bytes,
                             std::uint64_t offset, std::uint64_t length)
    : owner_(std::move(owner)), base_(owner_bytes.data()), offset_(offset), length_(length) {}

StorageBuffer::StorageBuffer(std::vector<std::uint8_t>&& bytes) {
  // Moving the vector into shared ownership comes first, so base_ points at the array that owner_
  // keeps alive. The local pointer is given away last because the lines between still read through
  // it.
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  base_ = owner->data();
  length_ = owner->size();
  owner_ = std::move(owner);
}

StorageBuffer StorageBuffer::copy_of(std::span<const std::uint8_t> bytes) {
  return StorageBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool operator==(const StorageBuffer& a, std::span<const std::uint8_t> b) {
  // The size test must come first: std::equal takes its count from `b` and would read past the end
  // of a shorter `a`.
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<StorageBuffer> StorageBuffer::slice(std::uint64_t offset, std::uint64_t length) const {
  if (!in_bounds(offset, length, length_)) return std::nullopt;
  StorageBuffer out = *this;
  // Offsets add up against the same base_: slice(4, 10) of a buffer at offset 100 yields offset
  // 104, length 10.
  out.offset_ = offset_ + offset;
  out.length_ = length;
  return out;
}

std::expected<void, StorageError> check_storage_range(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
  if (in_bounds(offset, length, total)) return {};
  // Comparing with UINT64_MAX - offset detects overflow without computing a sum that would wrap.
  if (length > UINT64_MAX - offset) return std::unexpected(StorageError::offset_out_of_bounds(offset));
  // With total 100, a read of 20 at offset 90 reports 10 available; at offset 120 it reports 0, as
  // the subtraction would wrap below zero.
  return std::unexpected(StorageError::unexpected_eof(offset, length, offset < total ? total - offset : 0));
}

BytesStorage::BytesStorage(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

BytesStorage::BytesStorage(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}

std::expected<StorageBuffer, StorageError> BytesStorage::read_range(std::uint64_t offset, std::uint64_t length) const {
  return view(bytes_, *bytes_, offset, length);
}

std::expected<std::shared_ptr<const MemoryMap>, OsError> MemoryMap::open(const std::string& path) {
  std::uint64_t size = 0;
  auto fd = open_for_reading(path, size);
  if (!fd) return std::unexpected(fd.error());
  const std::uint8_t* data = nullptr;
  if (size > 0) {
    // mmap cannot map an empty file; an empty map needs no pages.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, *fd, 0);
    if (p == MAP_FAILED) {
      OsError e = last_os_error();
      ::close(*fd);
      return std::unexpected(std::move(e));
    }
    data = static_cast<const std::uint8_t*>(p);
  }
  ::close(*fd);  // the mapping keeps the file referenced
  // Plain new is used because the constructor is private and out of reach of std::make_shared. For
  // an empty file `data` is still null, which tells the destructor there is nothing to unmap.
  return std::shared_ptr<const MemoryMap>(new MemoryMap(data, size));
}

MemoryMap::~MemoryMap() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
}

std::expected<std::shared_ptr<MmapStorage>, OsError> MmapStorage::open(const std::string& path) {
  auto map = MemoryMap::open(path);
  if (!map) return std::unexpected(map.error());
  return std::make_shared<MmapStorage>(std::move(*map));
}

std::expected<StorageBuffer, StorageError> MmapStorage::read_range(std::uint64_t offset, std::uint64_t length) const {
  return view(map_, map_->bytes(), offset, length);
}

FileStorage::FileStorage(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

FileStorage::~FileStorage() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<FileStorage>, OsError> FileStorage::open(const std::string& path) {
  std::uint64_t size = 0;
  auto fd = open_for_reading(path, size);
  if (!fd) return std::unexpected(fd.error());
  // The descriptor now belongs to the FileStorage, whose destructor closes it.
  return std::make_shared<FileStorage>(*fd, size);
}

std::expected<StorageBuffer, StorageError> FileStorage::read_range(std::uint64_t offset, std::uint64_t length) const {
  if (auto ok = check_storage_range(offset, length, length_); !ok) return std::unexpected(ok.error());
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(length));
  std::uint64_t done = 0;
  while (done < length) {
    // The count is capped at SSIZE_MAX because pread reports it as a signed ssize_t.
    std::uint64_t want = std::min<std::uint64_t>(length - done, SSIZE_MAX);
    // pread may return fewer bytes than asked, so the loop continues from `done`: if 6 of 10 bytes
    // arrive, the next call asks for 4 at offset + 6. Passing the position explicitly lets threads
    // share the descriptor without moving each other's reads.
    ssize_t got = ::pread(fd_, bytes->data() + done, static_cast<std::size_t>(want), static_cast<off_t>(offset + done));
    // Zero means end of file, reached here when the file has become shorter than the length_ the
    // range was checked against.
    if (got == 0) return std::unexpected(StorageError::io(OsError::unexpected_eof("failed to fill whole buffer")));
    if (got < 0) {
      if (errno == EINTR) continue;  // a signal arrived before any byte was read
      return std::unexpected(StorageError::io(last_os_error()));
    }
    done += static_cast<std::uint64_t>(got);
  }
  // The span is taken before `bytes` is moved from; moving the shared pointer leaves the vector's
  // array where it is.
  std::span<const std::uint8_t> all(*bytes);
  return StorageBuffer(std::shared_ptr<const void>(std::move(bytes)), all, 0, length);
}

OffsetStorage::OffsetStorage(std::shared_ptr<const Storage> inner, std::uint64_t base)
    : inner_(std::move(inner)), base_(base) {
  // Reads through inner_, since the parameter `inner` has already been moved from. A base at or
  // past the end gives an empty window instead of a wrapped length.
  std::uint64_t total = inner_->len();
  length_ = base_ < total ? total - base_ : 0;
}

std::expected<StorageBuffer, StorageError> OffsetStorage::read_range(std::uint64_t offset, std::uint64_t length) const {
  // Checking against the window first keeps base_ + offset from overflowing. With base 512 over
  // 2048 bytes the window is 1536 long, and a read of 16 at 100 becomes a read of 16 at 612.
  if (auto ok = check_storage_range(offset, length, length_); !ok) return std::unexpected(ok.error());
  return inner_->read_range(base_ + offset, length);
}

std::shared_ptr<const Storage> storage_from_base(std::shared_ptr<const Storage> storage, std::uint64_t base) {
  if (base == 0) return storage;
  return std::make_shared<OffsetStorage>(std::move(storage), base);
}

}  // namespace velmor::core
