#pragma once
// Random-access byte sources: bytes in memory, a memory-mapped file, positional reads of a
// file and a window of another source, with the immutable byte ranges they hand out. The file
// readers (HDF5, netCDF) read through these and turn a failed read into their own error.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::core {

// An operating-system I/O failure, or a source that ended before a read was complete.
class OsError {
 public:
  // errno-style failure of a system call.
  static OsError from_errno(int code);
  // The source ended before a read was complete.
  static OsError unexpected_eof(std::string text);

  // 0 unless the error came from the operating system.
  int os_code() const { return os_code_; }
  bool is_unexpected_eof() const { return unexpected_eof_; }
  // "{system text} (os error {code})", or the text of unexpected_eof.
  const std::string& message() const { return message_; }
  // Os { code: 2, message: "No such file or directory" } or
  // Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }.
  std::string debug() const;
  bool operator==(const OsError&) const = default;

 private:
  OsError(int code, bool eof, std::string message)
      : os_code_(code), unexpected_eof_(eof), message_(std::move(message)) {}
  int os_code_ = 0;
  bool unexpected_eof_ = false;
  std::string message_;
};

// Why a range could not be read from a source.
class StorageError {
 public:
  enum class Kind : std::uint8_t { Io, OffsetOutOfBounds, UnexpectedEof };

  static StorageError io(OsError error);
  // offset + length does not fit in 64 bits.
  static StorageError offset_out_of_bounds(std::uint64_t offset);
  // The range passes the end: `available` bytes lie from `offset` to the end.
  static StorageError unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available);

  Kind kind() const { return kind_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t needed() const { return needed_; }
  std::uint64_t available() const { return available_; }
  const OsError* io_error() const { return io_ ? &*io_ : nullptr; }
  // "I/O error: {io}", "offset {:#x} is out of bounds" or
  // "unexpected end of data at offset {} (need {} bytes, have {})".
  std::string message() const;
  bool operator==(const StorageError&) const = default;

 private:
  explicit StorageError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t offset_ = 0, needed_ = 0, available_ = 0;
  std::optional<OsError> io_;
};

// A byte range of a source: keeps its owner (shared bytes or a shared map) alive, so it stays
// valid after the source or the file handle is gone. Cheap to copy; copies share the bytes,
// which nothing may change. A contiguous range of octets, so it converts to a span.
class StorageBuffer {
 public:
  StorageBuffer() = default;
  // `owner_bytes` are all bytes of `owner`; offset + length must lie within them.
  StorageBuffer(std::shared_ptr<const void> owner, std::span<const std::uint8_t> owner_bytes, std::uint64_t offset,
                std::uint64_t length);
  // All of `bytes`, which the buffer takes over without a copy.
  explicit StorageBuffer(std::vector<std::uint8_t>&& bytes);
  StorageBuffer& operator=(std::vector<std::uint8_t>&& bytes) { return *this = StorageBuffer(std::move(bytes)); }
  // A buffer of its own holding a copy of `bytes`.
  static StorageBuffer copy_of(std::span<const std::uint8_t> bytes);

  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {base_ + offset_, static_cast<std::size_t>(length_)}; }
  // `length` bytes from `offset` of this range, sharing its owner; nothing when they do not lie
  // within it.
  std::optional<StorageBuffer> slice(std::uint64_t offset, std::uint64_t length) const;

  // The range as a contiguous sequence of octets.
  const std::uint8_t* data() const { return base_ + offset_; }
  std::size_t size() const { return static_cast<std::size_t>(length_); }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  // Equal when the octets are.
  friend bool operator==(const StorageBuffer& a, std::span<const std::uint8_t> b);

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* base_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

inline std::span<const std::uint8_t> storage_buffer_slice(const StorageBuffer& buffer) { return buffer.bytes(); }

// Shared by many threads; no operation changes the source.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::uint64_t len() const = 0;
  virtual bool is_empty() const { return len() == 0; }
  // OffsetOutOfBounds when offset + length overflows, UnexpectedEof when it passes the end.
  virtual std::expected<StorageBuffer, StorageError> read_range(std::uint64_t offset, std::uint64_t length) const = 0;
};

// The bounds rule every source applies before touching its bytes.
std::expected<void, StorageError> check_storage_range(std::uint64_t offset, std::uint64_t length, std::uint64_t total);

// Bytes held in memory; ranges are views of the shared array.
class BytesStorage final : public Storage {
 public:
  explicit BytesStorage(std::vector<std::uint8_t> bytes);
  explicit BytesStorage(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  std::uint64_t len() const override { return bytes_->size(); }
  std::expected<StorageBuffer, StorageError> read_range(std::uint64_t offset, std::uint64_t length) const override;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// A read-only private mapping of a whole file.
//
// A mapped file that another process truncates raises SIGBUS on the next touch of a lost
// page, and no check before the access can close that race. Map only files that are never
// rewritten in place: this system replaces its files by writing a new file and renaming it
// over the old one, which leaves the mapped inode whole. For files that may change while
// open, use FileStorage, whose positional reads report a short file as an error.
class MemoryMap {
 public:
  static std::expected<std::shared_ptr<const MemoryMap>, OsError> open(const std::string& path);
  ~MemoryMap();
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

 private:
  MemoryMap(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::uint64_t size_;
};

class MmapStorage final : public Storage {
 public:
  explicit MmapStorage(std::shared_ptr<const MemoryMap> map) : map_(std::move(map)) {}
  static std::expected<std::shared_ptr<MmapStorage>, OsError> open(const std::string& path);
  std::uint64_t len() const override { return map_->bytes().size(); }
  std::expected<StorageBuffer, StorageError> read_range(std::uint64_t offset, std::uint64_t length) const override;

 private:
  std::shared_ptr<const MemoryMap> map_;
};

// A file read with positional reads (no shared file position); its length is taken when the
// source is built, so later growth or truncation is not seen by len().
class FileStorage final : public Storage {
 public:
  // Takes ownership of `fd`, a descriptor opened for reading.
  FileStorage(int fd, std::uint64_t length);
  ~FileStorage() override;
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;
  static std::expected<std::shared_ptr<FileStorage>, OsError> open(const std::string& path);
  std::uint64_t len() const override { return length_; }
  // Allocates exactly `length` bytes; a file shorter than the range gives
  // Io "failed to fill whole buffer".
  std::expected<StorageBuffer, StorageError> read_range(std::uint64_t offset, std::uint64_t length) const override;

 private:
  int fd_;
  std::uint64_t length_;
};

// The bytes of `inner` from `base` on, as a source of its own: a file format whose addresses
// count from a header that need not start the file (a user block before an HDF5 superblock)
// reads through one. Errors name offsets relative to `base`.
class OffsetStorage final : public Storage {
 public:
  OffsetStorage(std::shared_ptr<const Storage> inner, std::uint64_t base);
  std::uint64_t len() const override { return length_; }
  std::expected<StorageBuffer, StorageError> read_range(std::uint64_t offset, std::uint64_t length) const override;

 private:
  std::shared_ptr<const Storage> inner_;
  std::uint64_t base_;
  std::uint64_t length_;
};

// `storage` itself when base is 0, else an OffsetStorage over it.
std::shared_ptr<const Storage> storage_from_base(std::shared_ptr<const Storage> storage, std::uint64_t base);

}  // namespace velmor::core
