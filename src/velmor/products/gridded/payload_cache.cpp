/*
 * Keeps decoded records on disk as envelopes and hands one back only after its version, length,
 * digest and request have been checked. A store starts from a buffer whose first bytes are left
 * free for the header; the payload behind them is hashed, the header is filled in, and the whole
 * buffer goes out in one atomic write. A load reads the file, parses the envelope in place, and
 * then passes the payload to the caller's reader, reports a miss, or moves the file aside under an
 * outcome. The functions keep no state between calls, so what they share is the file itself and
 * the entry that describes it.
 */
#include "velmor/products/gridded/payload_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/cache_files.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_metadata.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

// A SHA-256 digest has 32 bytes, written as two hex digits each. write_header copies exactly this
// many characters without looking at the text's size, so its callers must guarantee the length.
constexpr std::size_t kDigestLength = 64;

// Also serves codes that no system call reported: read_entry_into passes EISDIR and EINVAL for
// files it turns down itself.
BundleError os_error(int code) {
  return BundleError::io(io::IoError::cache(core::OsError::from_errno(code).message()));
}

// The whole file into `scratch` (grown when too small, never shrunk, so that one buffer serves
// many entries), as a view of its first bytes; none when it is not there (never was, or a
// concurrent store or quarantine took it away between two steps), or the error of a file that
// is there and cannot be read (a folder or another non-regular file included).
std::expected<std::optional<std::span<const std::uint8_t>>, BundleError> read_entry_into(
    const fs::path& path, std::vector<std::uint8_t>& scratch) {
  // Non-blocking, so that a pipe at the path cannot hang the open; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because building the error could run calls that overwrite errno.
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::optional<std::span<const std::uint8_t>>();
    return std::unexpected(os_error(code));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  // A read-only open of a folder succeeds on POSIX systems, so it has to be recognised here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL));
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // A buffer that served a larger entry keeps stale bytes past this one's size. The length to use
  // is therefore that of the returned view, not scratch.size().
  if (scratch.size() < size) scratch.resize(size);
  std::size_t done = 0;
  // read may deliver less than was asked for, so it is repeated until the size seen by fstat is
  // reached. An empty file skips the loop and gives an empty view, which is distinct from the none
  // of a missing file.
  while (done < size) {
    const ssize_t got = ::read(fd, scratch.data() + done, std::min<std::size_t>(size - done, SSIZE_MAX));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;  // the file is only ever replaced, never cut; a short file decodes as what it holds
    done += static_cast<std::size_t>(got);
  }
  return std::optional<std::span<const std::uint8_t>>(std::span<const std::uint8_t>(scratch.data(), done));
}

std::expected<std::optional<std::vector<std::uint8_t>>, BundleError> read_entry(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  auto read = read_entry_into(path, bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::optional<std::vector<std::uint8_t>>();
  // The buffer started empty and was sized from fstat, so this can only shorten it, when the file
  // ended early.
  bytes.resize((*read)->size());
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// The fixed part of a current envelope, written over the first kPayloadEnvelopeHeaderSize
// bytes of `out`.
void write_header(std::uint8_t* out, std::uint64_t payload_len, std::string_view payload_sha256,
                  std::string_view request_sha256) {
  // The fields come to 4 + 8 + (8 + 64) + (8 + 64) + 8 = 164 bytes, which must stay equal to
  // kPayloadEnvelopeHeaderSize, since the payload already lies right behind them.
  std::size_t at = 0;
  const auto uint = [&](std::uint64_t v, std::size_t width) {
    core::store_uint<std::endian::little>(out + at, width, v);
    at += width;
  };
  const auto digest = [&](std::string_view text) {
    uint(kDigestLength, 8);
    std::memcpy(out + at, text.data(), kDigestLength);
    at += kDigestLength;
  };
  uint(kPayloadFormatVersion, 4);
  uint(payload_len, 8);
  digest(payload_sha256);
  digest(request_sha256);
  // The length appears twice: above as the attested value, here as the prefix from which the
  // reader knows how many bytes follow. The loader compares the two.
  uint(payload_len, 8);
}

}  // namespace

std::expected<PayloadEntry, BundleError> decoded_cache_path(const fs::path& cache_root, const io::FetchRequest& request,
                                                            std::string_view payload_name) {
  auto folder = io::request_cache_dir(cache_root, request);
  if (!folder) return std::unexpected(BundleError::io(std::move(folder.error())));
  return PayloadEntry{*folder / "decoded" / fmt::format("{}.bin", payload_name), io::fetch_request_sha256(request),
                      request.request.forecast_hour, cache_root};
}

PayloadEntry cropped_payload_entry(const PayloadEntry& entry, const CropWindow& window) {
  // The copy keeps the request digest, hour and cache root, so a crop is tied to the same fetch as
  // the whole bundle and differs from it in the file name alone.
  PayloadEntry out = entry;
  out.path = entry.path.parent_path() / fmt::format("{}_crop_{}_{}_{}_{}.bin", entry.path.stem().string(),
                                                    window.x_start, window.x_end, window.y_start, window.y_end);
  return out;
}

std::vector<std::uint8_t> encode_payload_envelope(const PayloadEnvelope& envelope) {
  io::PayloadWriter w;
  w.reserve(kPayloadEnvelopeHeaderSize + envelope.payload.size());
  // The length and digests are written as the caller set them, not computed from the payload.
  // Values that do not match it make an envelope that load_cached_payload_with rejects.
  w.uint(envelope.format_version);
  w.uint(envelope.payload_len);
  w.text(envelope.payload_sha256);
  w.text(envelope.request_sha256);
  if (envelope.format_version == kSourcedPayloadFormatVersion) w.text(envelope.source_sha256);
  w.bytes(envelope.payload);
  return w.take();
}

std::optional<PayloadEnvelopeView> view_payload_envelope(std::span<const std::uint8_t> bytes) {
  io::PayloadReader r(bytes);
  PayloadEnvelopeView e;
  const auto version = r.read<std::uint32_t>();
  const auto payload_len = r.read<std::uint64_t>();
  if (!version || !payload_len || !io::read_payload_text(r, e.payload_sha256)) return std::nullopt;
  // The version decides which digests follow: 3 has the request's, 5 the request's and the
  // source's, and any other value neither. Reading a digest that the layout lacks would take
  // payload bytes for text.
  const bool sourced = *version == kSourcedPayloadFormatVersion;
  if ((*version == kPayloadFormatVersion || sourced) && !io::read_payload_text(r, e.request_sha256))
    return std::nullopt;
  if (sourced && !io::read_payload_text(r, e.source_sha256)) return std::nullopt;
  const auto n = r.read<std::uint64_t>();
  if (!n) return std::nullopt;
  // Only the prefix is held against the bytes available. Whether it agrees with payload_len, and
  // whether the digest fits, is left to the caller.
  const auto payload = r.read_bytes(*n);
  if (!payload) return std::nullopt;
  e.format_version = *version;
  e.payload_len = *payload_len;
  e.payload = *payload;
  return e;
}

std::optional<PayloadEnvelope> decode_payload_envelope(std::span<const std::uint8_t> bytes) {
  auto view = view_payload_envelope(bytes);
  if (!view) return std::nullopt;
  return PayloadEnvelope{view->format_version,
                         view->payload_len,
                         std::move(view->payload_sha256),
                         std::move(view->request_sha256),
                         {view->payload.begin(), view->payload.end()},
                         std::move(view->source_sha256)};
}

std::expected<std::optional<std::vector<std::uint8_t>>, BundleError> read_payload_entry_file(const fs::path& path) {
  return read_entry(path);
}

std::expected<std::optional<std::span<const std::uint8_t>>, BundleError> read_payload_entry_file_into(
    const fs::path& path, std::vector<std::uint8_t>& scratch) {
  return read_entry_into(path, scratch);
}

void warn_payload_read_failed(const std::filesystem::path& entry, std::string_view error) {
  core::report_warning(entry, fmt::format("decoded-payload cache: could not read {}: {}; decoding the fetched bytes "
                                          "instead",
                                          entry.string(), error));
}

void warn_payload_store_failed(const std::filesystem::path& entry, std::string_view error) {
  core::report_cache_write_warning(
      entry,
      fmt::format("decoded-payload cache: could not store {}: {}; the decoded data are used", entry.string(), error),
      error);
}

void quarantine_cache_file(const PayloadEntry& entry, std::string_view outcome) {
  const fs::path one[] = {entry.path};
  io::quarantine_cache_paths(entry.cache_root.empty() ? entry.path.parent_path() : entry.cache_root, one, outcome);
}

// The order of the checks matters. Version comes first, then attestation, so a damaged file is
// moved aside whichever request it names; the request is compared only once the envelope is known
// to be whole, and the record is decoded last.
std::expected<bool, BundleError> load_cached_payload_with(const PayloadEntry& entry, const PayloadRecordReader& read) {
  auto file = read_entry(entry.path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!*file) return false;
  const std::span<const std::uint8_t> bytes = **file;
  if (const auto envelope = view_payload_envelope(bytes)) {
    // This includes kSourcedPayloadFormatVersion: an envelope of version 5 parses, but is outdated
    // for this loader.
    if (envelope->format_version != kPayloadFormatVersion) {
      quarantine_cache_file(entry, "schema_mismatch");
      return false;
    }
    if (envelope->payload_len != envelope->payload.size() ||
        envelope->payload_sha256 != core::sha256_hex(envelope->payload)) {
      quarantine_cache_file(entry, "payload_attestation_mismatch");
      return false;
    }
    // Another request's sound decode: not ours to use, nor to move aside.
    if (envelope->request_sha256 != entry.request_sha256) return false;
    if (!read(envelope->payload)) {
      quarantine_cache_file(entry, "payload_decode_error");
      return false;
    }
    return true;
  }
  // The older layouts name no request, so even a record that decodes cannot be told to be this
  // request's: outdated.
  const bool version_one = bytes.size() >= 4 && read(bytes.subspan(4));
  if (version_one || read(bytes)) {
    quarantine_cache_file(entry, "schema_mismatch");
    return false;
  }
  quarantine_cache_file(entry, "decode_error");
  return false;
}

std::expected<void, BundleError> store_framed_payload(const PayloadEntry& entry, std::vector<std::uint8_t> framed) {
  // A buffer of exactly the header size passes and stores an empty payload.
  if (framed.size() < kPayloadEnvelopeHeaderSize) {
    return std::unexpected(BundleError::message("decoded payload buffer lacks its envelope header"));
  }
  const auto is_digest = [](std::string_view text) { return text.size() == kDigestLength; };
  // write_header copies 64 characters from this text, so a shorter one would be read past its end.
  if (!is_digest(entry.request_sha256)) {
    return std::unexpected(BundleError::message("decoded payload entry has no request digest"));
  }
  if (entry.path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(entry.path.parent_path(), ec);
    if (ec) return std::unexpected(BundleError::io(io::IoError::cache_os(ec)));
  }
  // A view into `framed` itself. The header is written strictly before it, so the digest computed
  // from it still holds for the bytes that reach the file.
  const std::span<const std::uint8_t> payload = std::span(framed).subspan(kPayloadEnvelopeHeaderSize);
  write_header(framed.data(), payload.size(), core::sha256_hex(payload), entry.request_sha256);  // both 64 long
  if (auto written = io::write_cache_file_atomic(entry.path, framed); !written) {
    return std::unexpected(BundleError::io(std::move(written.error())));
  }
  return {};
}

}  // namespace velmor::products
