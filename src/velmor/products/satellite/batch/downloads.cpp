#include "velmor/products/satellite/batch/downloads.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include "velmor/core/atomic.hpp"
#include "velmor/core/descriptor.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/cache_lock.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/uncached_folder.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::string_view file_name_of(std::string_view key) {
  std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::optional<DownloadedObject> cached_copy(const fs::path& local_path, const ListedObject& object,
                                            std::expected<void, GoesError>& failure) {
  std::error_code ec;
  if (!fs::exists(local_path, ec)) return std::nullopt;
  const std::uintmax_t length = fs::file_size(local_path, ec);
  if (ec) {
    failure = std::unexpected(GoesError::io(ec));
    return std::nullopt;
  }
  if (length != object.size) return std::nullopt;
  return DownloadedObject{object.key, object.last_modified, length, local_path, true};
}

using core::Descriptor;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A name of a GLM file as this program writes it: a GOES file name of the GLM product, ending
// in ".nc" as the bucket spells it.
bool glm_file_name(std::string_view name) {
  if (!name.ends_with(".nc") || name.find('/') != std::string_view::npos) return false;
  auto parsed = parse_goes_filename(name);
  return parsed && parsed->product_id == "GLM-L2-LCFA";
}

// A folder of the satellite cache, opened below the cache root (which the user names, and which
// may itself be a link) one level at a time, never through a link, the missing levels made. A
// shared cache folder is no reason to write into, or remove from, a folder someone aimed it at.
struct CacheFolder {
  Descriptor fd;
  fs::path path;
};

// Why the folder could not be used: the cause, and the text that tells it.
struct CacheFolderFailure {
  std::string cause;
  std::string text;
};

std::expected<CacheFolder, CacheFolderFailure> open_cache_folder(const fs::path& cache_root,
                                                                 const std::vector<std::string>& parts) {
  const auto failed = [](int code) { return std::unexpected(CacheFolderFailure{errno_text(code), errno_text(code)}); };
  std::error_code ec;
  fs::create_directories(cache_root, ec);
  if (ec) return std::unexpected(CacheFolderFailure{ec.message(), ec.message()});
  CacheFolder out{Descriptor(::open(cache_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), cache_root};
  if (out.fd.get() < 0) return failed(errno);
  for (const std::string& part : parts) {
    out.path /= part;
    if (::mkdirat(out.fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
    Descriptor next(::openat(out.fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int code = errno;
      struct stat st {};
      if (::fstatat(out.fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(CacheFolderFailure{
            "a link, not a folder", fmt::format("{} is a link, not a folder of the cache", out.path.string())});
      }
      return failed(code);
    }
    out.fd = std::move(next);
  }
  return out;
}

std::expected<CacheFolder, CacheFolderFailure> open_glm_folder(const fs::path& cache_root, std::string_view bucket) {
  return open_cache_folder(cache_root, {"satellite", std::string(bucket), "GLM-L2-LCFA", "latest"});
}

// The path of an entry of the open folder that resolves through the descriptor, not through
// the folder's path, so that a level swapped for a link after the folder was opened is not
// followed.
fs::path through(const CacheFolder& folder, std::string_view name) {
  // Without /proc the folder's path is the one left.
  if (::access("/proc/self/fd", X_OK) != 0) return folder.path / std::string(name);
  return fs::path(fmt::format("/proc/self/fd/{}", folder.fd.get())) / std::string(name);
}

// The record of the GLM files this program wrote in the folder, one name a line: only those are
// ever pruned.
constexpr const char* kGlmRecordName = "glm_written.txt";

std::set<std::string> read_glm_record(const CacheFolder& folder) {
  std::set<std::string> names;
  Descriptor fd(::openat(folder.fd.get(), kGlmRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return names;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  text.resize(got);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line(text.data() + from, end - from);
    if (glm_file_name(line)) names.emplace(line);
    from = end + 1;
  }
  return names;
}

// Writes `bytes` as `name` in the folder: a temporary file made there without following a
// link, renamed over the name (a link or file of that name is replaced, never written through).
std::expected<void, std::string> write_in_folder(const CacheFolder& folder, const std::string& name,
                                                 std::span<const std::uint8_t> bytes) {
  static std::atomic<std::uint64_t> next{0};
  const std::string temporary = fmt::format(".{}.tmp-{}-{}", name, ::getpid(), next++);
  Descriptor out(
      ::openat(folder.fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return std::unexpected(errno_text(errno));
  std::span<const std::uint8_t> left = bytes;
  int failure = 0;
  while (!left.empty()) {
    const ssize_t n = ::write(out.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    left = left.subspan(std::size_t(n));
  }
  if (failure == 0 && ::renameat(folder.fd.get(), temporary.c_str(), folder.fd.get(), name.c_str()) != 0)
    failure = errno;
  if (failure != 0) {
    ::unlinkat(folder.fd.get(), temporary.c_str(), 0);
    return std::unexpected(errno_text(failure));
  }
  return {};
}

void write_glm_record(const CacheFolder& folder, const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  (void)write_in_folder(folder, kGlmRecordName,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Removes the GLM files this program wrote in the folder (by its record) that are not
// selected, each only while it is a plain file of that name with no other link to its data;
// nothing else of the folder is touched. The record then holds what stays of them.
void prune_glm_folder(const CacheFolder& folder, std::set<std::string> written, const std::set<std::string>& keep) {
  for (auto it = written.begin(); it != written.end();) {
    if (keep.contains(*it)) {
      ++it;
      continue;
    }
    struct stat st {};
    if (::fstatat(folder.fd.get(), it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink == 1)
      ::unlinkat(folder.fd.get(), it->c_str(), 0);
    it = written.erase(it);
  }
  write_glm_record(folder, written);
}

// A GLM object in the cache's GLM folder: a plain file of its name at the listed size is a hit;
// otherwise it is fetched and written there, or kept outside the cache when that fails.
std::expected<DownloadedObject, GoesError> download_glm_object(const download::DownloadClient& agent,
                                                               std::string_view bucket, const CacheFolder& folder,
                                                               const ListedObject& object, bool use_cache,
                                                               std::set<std::string>& written);

// The folder below the process's temporary folder that holds an object of the bucket: the
// bucket, then the folders of the key.
std::string uncached_folder_of(std::string_view bucket, std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return std::string(bucket) + (slash == std::string_view::npos ? "" : "/" + std::string(key.substr(0, slash)));
}

// The object's bytes kept for this run outside the cache, with a warning naming the cache entry
// that could not be written; a failure there too is the object's failure.
std::expected<fs::path, GoesError> keep_uncached(std::string_view bucket, const ListedObject& object,
                                                 const fs::path& local_path, std::span<const std::uint8_t> body,
                                                 const std::string& cause) {
  auto elsewhere = keep_uncached_file(uncached_folder_of(bucket, object.key), file_name_of(object.key), body);
  if (!elsewhere) {
    return std::unexpected(GoesError::io_text(
        fmt::format("satellite cache: could not store {}: {}; nor could it be kept outside the cache: {}",
                    local_path.string(), cause, elsewhere.error())));
  }
  core::report_cache_write_warning(local_path,
                                   fmt::format("satellite cache: could not store {}: {}; the downloaded file is used "
                                               "from {}",
                                               local_path.string(), cause, elsewhere->string()),
                                   cause);
  return std::move(*elsewhere);
}

// The object's bytes, their length checked against a non-zero listed size.
std::expected<std::vector<std::uint8_t>, GoesError> fetch_body(const download::DownloadClient& agent,
                                                               const std::string& url, const ListedObject& object) {
  VELMOR_TRY(body, bucket_get(agent, url, download_body_limit(object.size)));
  if (object.size != 0 && body.size() != object.size) {
    return std::unexpected(invalid_data_error(fmt::format("downloaded byte count mismatch for {}: expected {}, got {}",
                                                          object.key, object.size, body.size())));
  }
  return body;
}

// A GLM object into the process's own folder `relative` (the cache could not hold the GLM
// folder): a file this process already wrote there at the listed size is used again.
std::expected<DownloadedObject, GoesError> download_uncached_object(const download::DownloadClient& agent,
                                                                    std::string_view bucket,
                                                                    const std::string& relative,
                                                                    const ListedObject& object, bool use_cache) {
  VELMOR_TRY_VOID(check_object_key(object.key));
  VELMOR_TRY(url, goes_object_url(bucket, object.key));
  const std::string_view name = file_name_of(object.key);
  if (use_cache) {
    if (auto size = uncached_file_size(relative, name); size && *size == object.size) {
      auto folder = make_uncached_folder(relative);
      if (!folder) return std::unexpected(GoesError::io_text(std::move(folder.error())));
      return DownloadedObject{object.key, object.last_modified, object.size, *folder / std::string(name), true};
    }
  }
  VELMOR_TRY(body, fetch_body(agent, url, object));
  auto path = keep_uncached_file(relative, name, body);
  if (!path) return std::unexpected(GoesError::io_text(std::move(path.error())));
  return DownloadedObject{object.key, object.last_modified, object.size, std::move(*path), false};
}

std::expected<DownloadedObject, GoesError> download_glm_object(const download::DownloadClient& agent,
                                                               std::string_view bucket, const CacheFolder& folder,
                                                               const ListedObject& object, bool use_cache,
                                                               std::set<std::string>& written) {
  VELMOR_TRY_VOID(check_object_key(object.key));
  VELMOR_TRY(url, goes_object_url(bucket, object.key));
  const std::string name(file_name_of(object.key));
  const fs::path local_path = folder.path / name;
  if (use_cache) {
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        std::uint64_t(st.st_size) == object.size)
      return DownloadedObject{object.key, object.last_modified, object.size, local_path, true};
  }
  VELMOR_TRY(body, fetch_body(agent, url, object));
  auto stored = write_in_folder(folder, name, body);
  if (stored) {
    if (glm_file_name(name)) written.insert(name);
    return DownloadedObject{object.key, object.last_modified, object.size, local_path, false};
  }
  VELMOR_TRY(elsewhere, keep_uncached(bucket, object, local_path, body, stored.error()));
  return DownloadedObject{object.key, object.last_modified, object.size, std::move(elsewhere), false};
}

// An object into the cache at root / "satellite" / bucket / key, its folders reached below the
// root without following a link, by the rules of download_object.
std::expected<DownloadedObject, GoesError> download_cache_object(const download::DownloadClient& agent,
                                                                 std::string_view bucket, const fs::path& cache_root,
                                                                 const ListedObject& object, bool use_cache) {
  VELMOR_TRY(local_path, satellite_object_path(cache_root, bucket, object.key));
  VELMOR_TRY(url, goes_object_url(bucket, object.key));
  std::vector<std::string> parts{"satellite", std::string(bucket)};
  for (const auto& part : fs::path(object.key).parent_path()) parts.push_back(part.string());
  auto folder = open_cache_folder(cache_root, parts);
  const std::string name(file_name_of(object.key));
  if (folder && use_cache) {
    struct stat st {};
    if (::fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        std::uint64_t(st.st_size) == object.size)
      return DownloadedObject{object.key, object.last_modified, object.size, local_path, true};
  }
  VELMOR_TRY(body, fetch_body(agent, url, object));
  std::string cause = folder ? std::string() : folder.error().text;
  if (folder) {
    auto stored = write_in_folder(*folder, name, body);
    if (stored) return DownloadedObject{object.key, object.last_modified, object.size, local_path, false};
    cause = stored.error();
  }
  // A cache that cannot be written costs the cache entry, never the file.
  VELMOR_TRY(elsewhere, keep_uncached(bucket, object, local_path, body, cause));
  return DownloadedObject{object.key, object.last_modified, object.size, std::move(elsewhere), false};
}

}  // namespace

std::uint64_t download_body_limit(std::uint64_t size) {
  if (size > std::numeric_limits<std::uint64_t>::max() - 16 * kMiB) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(size + 16 * kMiB, 32 * kMiB);
}

std::expected<DownloadedObject, GoesError> download_object(const download::DownloadClient& agent,
                                                           std::string_view bucket, const fs::path& local_path,
                                                           const ListedObject& object, bool use_cache) {
  VELMOR_TRY_VOID(check_object_key(object.key));
  VELMOR_TRY(url, goes_object_url(bucket, object.key));
  if (use_cache) {
    std::expected<void, GoesError> failure;
    if (auto hit = cached_copy(local_path, object, failure)) return std::move(*hit);
    if (!failure) return std::unexpected(std::move(failure.error()));
  }
  std::error_code ec;
  if (local_path.has_parent_path()) fs::create_directories(local_path.parent_path(), ec);
  VELMOR_TRY(body, fetch_body(agent, url, object));
  std::string cause = ec ? ec.message() : std::string();
  if (!ec) {
    auto written = core::write_file_atomic(local_path, body);
    if (written) return DownloadedObject{object.key, object.last_modified, object.size, local_path, false};
    cause = written.error().message();
  }
  // A cache that cannot be written costs the cache entry, never the file.
  VELMOR_TRY(elsewhere, keep_uncached(bucket, object, local_path, body, cause));
  return DownloadedObject{object.key, object.last_modified, object.size, std::move(elsewhere), false};
}

std::expected<DownloadedObject, GoesError> fetch_scan_channel(const download::DownloadClient& agent,
                                                              std::string_view bucket, const fs::path& cache_root,
                                                              const ChannelObjects& channel_objects,
                                                              std::uint8_t channel, bool use_cache) {
  auto it = channel_objects.find(channel);
  if (it == channel_objects.end())
    return std::unexpected(invalid_data_error(fmt::format("missing ABI C{:02} in discovered scan", channel)));
  VELMOR_TRY_VOID(check_object_key(it->second.key));
  return download_cache_object(agent, bucket, cache_root, it->second, use_cache);
}

std::expected<std::map<std::uint8_t, DownloadedObject>, GoesError> download_scan_channels(
    const download::DownloadClient& agent, std::string_view bucket, const fs::path& cache_root,
    const ChannelObjects& channel_objects, std::span<const std::uint8_t> channels, bool use_cache) {
  std::map<std::uint8_t, DownloadedObject> out;
  for (std::uint8_t channel : channels) {
    VELMOR_TRY(downloaded, fetch_scan_channel(agent, bucket, cache_root, channel_objects, channel, use_cache));
    out[channel] = std::move(downloaded);
  }
  return out;
}

bool FirstErrorSlot::offer(std::string text) {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  text_ = std::move(text);
  state_.store(2, std::memory_order_release);
  return true;
}

std::optional<std::string> FirstErrorSlot::get() const {
  if (state_.load(std::memory_order_acquire) != 2) return std::nullopt;
  return text_;
}

std::vector<std::pair<std::uint8_t, DownloadedObject>> download_abi_channels(
    const ChannelObjects& channel_objects, std::string_view bucket, const fs::path& cache_root, bool reuse_cache,
    std::span<const std::uint8_t> channels, ChannelDownloadCells& cells) {
  std::vector<std::optional<DownloadedObject>> done(channels.size());
  const auto fail = [&](std::string text) {
    cells.first_error.offer(std::move(text));
    cells.stop.store(true);
  };
  // One channel a part, so that as many download at once as there are workers.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, channels.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& part) {
        if (cells.stop.load()) return;
        for (std::size_t i = part.begin(); i != part.end(); ++i) {
          try {
            auto result = fetch_scan_channel(satellite_http_agent(), bucket, cache_root, channel_objects, channels[i],
                                             reuse_cache);
            if (!result) {
              fail(result.error().message());
              return;
            }
            // A channel that completes after another failed is dropped; its file stays.
            if (cells.stop.load()) return;
            done[i] = std::move(*result);
          } catch (...) {
            fail(core::panic_message_text(std::current_exception()));
            return;
          }
        }
      },
      tbb::simple_partitioner());
  std::vector<std::pair<std::uint8_t, DownloadedObject>> out;
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (done[i]) out.emplace_back(channels[i], std::move(*done[i]));
  }
  return out;
}

std::expected<std::map<std::uint8_t, DownloadedObject>, GoesError> download_frame_channels(
    std::string_view bucket, const fs::path& cache_root, const DiscoveredScan& scan,
    std::span<const std::uint8_t> channels, bool use_cache, std::size_t download_workers) {
  ChannelDownloadCells cells;
  std::vector<std::pair<std::uint8_t, DownloadedObject>> pairs;
  const auto run = [&] {
    pairs = download_abi_channels(scan.channel_objects, bucket, cache_root, use_cache, channels, cells);
  };
  if (download_workers == 0) {
    run();
  } else {
    tbb::task_arena arena(static_cast<int>(std::min<std::size_t>(download_workers, 1024)));
    arena.execute(run);
  }
  if (auto text = cells.first_error.get()) return std::unexpected(invalid_data_error(std::move(*text)));
  if (cells.stop.load())
    return std::unexpected(invalid_data_error("ABI channel downloads stopped before they finished"));
  std::map<std::uint8_t, DownloadedObject> out;
  for (auto& [channel, downloaded] : pairs) out[channel] = std::move(downloaded);
  return out;
}

std::expected<GlmFetch, GoesError> fetch_glm_files(const download::DownloadClient& agent, std::string_view bucket,
                                                   const fs::path& cache_root, const core::UtcDateTime& anchor,
                                                   std::uint32_t lookback_hours, std::size_t fetch_count,
                                                   bool use_cache) {
  const core::UtcDateTime window_end{anchor.unix_seconds + 300, anchor.nanos};
  const std::uint32_t lookback = std::max<std::uint32_t>(lookback_hours, 1);
  const std::size_t count = std::max<std::size_t>(fetch_count, 1);
  std::map<std::string, ListedObject> by_key;
  for (std::uint32_t h = 0; h < lookback; ++h) {
    const core::UtcDateTime t{anchor.unix_seconds - static_cast<std::int64_t>(h) * 3600, anchor.nanos};
    VELMOR_TRY(objects, list_hour_objects(agent, bucket, goes_hour_prefix("GLM-L2-LCFA", t)));
    for (ListedObject& object : objects) {
      if (!object.key.ends_with(".nc")) continue;
      auto name = parse_goes_filename(file_name_of(object.key));
      if (name && name->start_time > window_end) continue;
      by_key[object.key] = std::move(object);
    }
  }
  GlmFetch out;
  if (by_key.empty()) return out;
  std::vector<const ListedObject*> selected;
  for (auto it = by_key.rbegin(); it != by_key.rend() && selected.size() < count; ++it) selected.push_back(&it->second);
  std::reverse(selected.begin(), selected.end());
  // Every selected key must be a safe path before the folder is touched.
  for (const ListedObject* object : selected) VELMOR_TRY_VOID(check_object_key(object->key));

  VELMOR_TRY(folder, satellite_object_path(cache_root, bucket, "GLM-L2-LCFA/latest"));
  auto opened = open_glm_folder(cache_root, bucket);
  // Without a cache folder (or with a link where it should be), the rolling folder is kept for
  // this run in the process's own temporary folder: the files are still fetched and read, and
  // only those written there are pruned.
  std::optional<std::string> uncached;
  if (!opened) {
    const std::string cause = opened.error().cause;
    uncached = std::string(bucket) + "/GLM-L2-LCFA/latest";
    auto elsewhere = make_uncached_folder(*uncached);
    if (!elsewhere) {
      return std::unexpected(GoesError::io_text(
          fmt::format("satellite cache: could not create {}: {}; nor could the GLM files be kept outside the cache: {}",
                      folder.string(), opened.error().text, elsewhere.error())));
    }
    core::report_cache_write_warning(folder,
                                     fmt::format("satellite cache: could not create {}: {}; the GLM files are kept "
                                                 "in {}",
                                                 folder.string(), opened.error().text, elsewhere->string()),
                                     cause);
    folder = std::move(*elsewhere);
  }
  // The lock file is made in the folder opened, through its descriptor.
  auto lock = io::acquire_lock_file(opened ? through(*opened, kGlmLockName) : folder / kGlmLockName,
                                    fmt::format("pid={} glm_fetch\n", ::getpid()));
  if (!lock) return std::unexpected(GoesError::io_text(lock.error().message()));

  std::set<std::string> names;
  for (const ListedObject* object : selected) names.emplace(file_name_of(object->key));
  std::set<std::string> written = opened ? read_glm_record(*opened) : std::set<std::string>{};
  for (const ListedObject* object : selected) {
    auto downloaded = uncached ? download_uncached_object(agent, bucket, *uncached, *object, use_cache)
                               : download_glm_object(agent, bucket, *opened, *object, use_cache, written);
    if (!downloaded) {
      // What was written before the failure stays on the record, to be pruned by a later run.
      if (opened) write_glm_record(*opened, written);
      return std::unexpected(std::move(downloaded.error()));
    }
    out.glm_files.push_back(std::move(*downloaded));
  }
  if (uncached) {
    prune_uncached_folder(*uncached, names);
  } else {
    prune_glm_folder(*opened, std::move(written), names);
  }
  out.glm_folder = folder;
  return out;
}

}  // namespace velmor::products
