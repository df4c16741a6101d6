#include "velmor/download/downloads.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <span>

#include "velmor/core/huge_pages.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/download/cache.hpp"
#include "velmor/download/pacing.hpp"
#include "velmor/download/text.hpp"

namespace velmor::download {
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::redact_credentials;

std::string range_header_value(const ByteRange& range) {
  return range.open_ended() ? fmt::format("bytes={}-", range.start)
                            : fmt::format("bytes={}-{}", range.start, range.end);
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // none for "*"
};

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*".
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::size_t dash = value.find('-');
  std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = detail::parse_plain_u64(value.substr(0, dash));
  auto last = detail::parse_plain_u64(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange out{*first, *last, std::nullopt};
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    out.total = detail::parse_plain_u64(total);
    if (!out.total || *out.total <= *last) return std::nullopt;
  }
  return out;
}

// A range answer must be the range asked for: a 200 carries the whole file, and a short or
// shifted part would be joined into corrupt messages.
std::expected<void, DownloadError> check_range_answer(const HttpResponse& response, std::string_view url,
                                                      const ByteRange& range, std::uint64_t body_size) {
  std::string shown = redact_credentials(url);
  if (response.status != 206) {
    return std::unexpected(
        DownloadError::http(fmt::format("range request {} for {} was answered with status {} instead of 206",
                                        range_header_value(range), shown, response.status)));
  }
  std::optional<ContentRange> answered;
  if (auto header = response.header("Content-Range")) {
    answered = parse_content_range(*header);
    if (!answered || answered->first != range.start || (!range.open_ended() && answered->last != range.end)) {
      return std::unexpected(DownloadError::http(fmt::format(
          "range request {} for {} was answered with Content-Range {}", range_header_value(range), shown, *header)));
    }
  }
  std::optional<std::uint64_t> expected;
  if (!range.open_ended())
    expected = range.end - range.start + 1;
  else if (answered)
    expected = answered->last - answered->first + 1;
  if (expected && body_size != *expected) {
    return std::unexpected(DownloadError::http(fmt::format("range request {} for {} returned {} bytes, expected {}",
                                                           range_header_value(range), shown, body_size, *expected)));
  }
  return {};
}

// Ranges are given room before they are asked for only up to this much in all: the room is
// reserved (and, for ranges fetched in parallel, paged in) before the server has said what it
// has, so a length no file of this kind reaches, from a corrupt inventory or size, is left to
// the answers.
constexpr std::uint64_t kMostRoomAhead = std::uint64_t{1} << 30;

// The length of a range that states both of its ends; none for an open end (or an end before
// the start), whose length only the answer tells.
std::optional<std::uint64_t> closed_length(const ByteRange& range) {
  if (range.open_ended() || range.end < range.start) return std::nullopt;
  return range.end - range.start + 1;
}

// One closed range fetched into the room made for it, which has exactly the range's length.
std::expected<void, DownloadError> fetch_range_into(const DownloadClient& client, std::string_view url,
                                                    const ByteRange& range, BodyRoom room) {
  auto response = get_with_retries(client, url, range_header_value(range), BodyPolicy::range_into(room));
  if (!response) return std::unexpected(response.error());
  if (!response->body_error) {
    if (auto ok = check_range_answer(*response, url, range, room.received()); !ok) return ok;
  }
  if (auto body = read_response_body(std::move(*response), url); !body) return std::unexpected(body.error());
  return {};
}

// Whether the ranges of a list are fetched one after the other: for the NOAA operational
// server, whose pacing spaces its requests, and wherever the pool has a single slot (its tasks
// would take their turns on the calling thread anyway).
bool ranges_in_turn(std::string_view url) { return is_nomads_url(url) || tbb::this_task_arena::max_concurrency() <= 1; }

// Runs fetch(i) for every range, in list order when they go in turn, else one task per range
// on the work-stealing pool. After each range that arrived (fetch returned true) the progress
// line moves on.
template <class Fetch>
void fetch_each_range(bool in_turn, std::size_t count, Fetch&& fetch) {
  std::atomic<std::size_t> done{0};
  auto one = [&](std::size_t i) {
    if (fetch(i)) fmt::print(stderr, "\r  Downloading chunks {}/{}...", done.fetch_add(1) + 1, count);
  };
  if (in_turn) {
    for (std::size_t i = 0; i < count; ++i) one(i);
  } else {
    tbb::parallel_for(std::size_t{0}, count, one);
  }
}

// The ranges' bytes in one buffer reserved from their lengths, each range written into its own
// part as it arrives, so no range has a buffer of its own and nothing is joined afterwards: in
// turn, each range is appended to the one before; in parallel, each task fills its own part of
// the buffer made to its full length first. Only when no download cache is kept (its entries
// are per range) and every range is closed, within kMostRoomAhead in all; none otherwise, and
// the bodies are collected and joined. `digest`, when given, hashes the ranges taken in turn
// while their transfers wait for more.
std::optional<std::expected<Bytes, DownloadError>> fetch_ranges_in_place(const DownloadClient& client,
                                                                         std::string_view url,
                                                                         std::span<const ByteRange> ranges,
                                                                         AppendDigest* digest) {
  if (client.cache_dir) return std::nullopt;
  std::vector<std::uint64_t> offsets(ranges.size() + 1, 0);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::optional<std::uint64_t> length = closed_length(ranges[i]);
    if (!length || *length > kMostRoomAhead - offsets[i]) return std::nullopt;
    offsets[i + 1] = offsets[i] + *length;
  }
  const bool in_turn = ranges_in_turn(url);
  Bytes joined;
  core::reserve_huge_pages(joined, std::size_t(offsets.back()));
  if (!in_turn) joined.resize(std::size_t(offsets.back()));
  std::vector<std::optional<std::expected<void, DownloadError>>> results(ranges.size());
  fetch_each_range(in_turn, ranges.size(), [&](std::size_t i) {
    const std::uint64_t length = offsets[i + 1] - offsets[i];
    BodyRoom room = in_turn ? BodyRoom::append(joined, length, digest)
                            : BodyRoom::region({joined.data() + offsets[i], std::size_t(length)});
    results[i] = fetch_range_into(client, url, ranges[i], room);
    return results[i]->has_value();
  });
  for (auto& result : results) {
    if (!result->has_value()) return std::unexpected(result->error());
  }
  return joined;
}

// Each range's bytes by download_range (so a download cache keeps each one), joined in list
// order.
std::expected<Bytes, DownloadError> fetch_ranges_apart(const DownloadClient& client, std::string_view url,
                                                       std::span<const ByteRange> ranges) {
  std::vector<std::optional<std::expected<Bytes, DownloadError>>> results(ranges.size());
  fetch_each_range(ranges_in_turn(url), ranges.size(), [&](std::size_t i) {
    results[i] = download_range(client, url, ranges[i]);
    return results[i]->has_value();
  });
  std::uint64_t total = 0;
  for (auto& result : results) {
    if (!result->has_value()) return std::unexpected(result->error());
    total += (*result)->size();
  }
  Bytes joined;
  core::reserve_huge_pages(joined, total);
  for (auto& result : results) joined.insert(joined.end(), (*result)->begin(), (*result)->end());
  return joined;
}

}  // namespace

std::expected<std::string, DownloadError> download_text(const DownloadClient& client, std::string_view url) {
  auto response = get_with_retries(client, url, std::nullopt, BodyPolicy::text());
  if (!response) return std::unexpected(response.error());
  auto body = read_response_body(std::move(*response), url);
  if (!body) return std::unexpected(body.error());
  std::string text(body->begin(), body->end());
  if (!core::utf8_valid(text)) {
    return std::unexpected(DownloadError::http(
        fmt::format("failed to read {}: stream did not contain valid UTF-8", redact_credentials(url))));
  }
  return text;
}

std::expected<Bytes, DownloadError> download_bytes(const DownloadClient& client, std::string_view url) {
  if (auto hit = read_download_cache(client, url)) return std::move(*hit);
  auto response = get_with_retries(client, url, std::nullopt, BodyPolicy::data());
  if (!response) return std::unexpected(response.error());
  auto body = read_response_body(std::move(*response), url);
  if (!body) return std::unexpected(body.error());
  write_download_cache(client, url, *body);
  return body;
}

std::expected<Bytes, DownloadError> download_range(const DownloadClient& client, std::string_view url,
                                                   const ByteRange& range) {
  std::string key = range_cache_key(url, range);
  if (auto hit = read_download_cache(client, key)) return std::move(*hit);
  if (const std::optional<std::uint64_t> length = closed_length(range); length && *length <= kMostRoomAhead) {
    Bytes body;
    core::reserve_huge_pages(body, std::size_t(*length));
    if (auto ok = fetch_range_into(client, url, range, BodyRoom::append(body, *length)); !ok)
      return std::unexpected(ok.error());
    write_download_cache(client, key, body);
    return body;
  }
  auto response = get_with_retries(client, url, range_header_value(range), BodyPolicy::data());
  if (!response) return std::unexpected(response.error());
  if (!response->body_error) {
    if (auto ok = check_range_answer(*response, url, range, response->body.size()); !ok)
      return std::unexpected(ok.error());
  }
  auto body = read_response_body(std::move(*response), url);
  if (!body) return std::unexpected(body.error());
  write_download_cache(client, key, *body);
  return body;
}

namespace {

// download_ranges; `digest`, when given, hashes the ranges that arrive in turn into one buffer.
std::expected<Bytes, DownloadError> join_ranges(const DownloadClient& client, std::string_view url,
                                                std::span<const ByteRange> ranges, AppendDigest* digest) {
  if (ranges.empty()) return Bytes{};
  std::string key = ranges_cache_key(url, ranges);
  if (auto hit = read_download_cache(client, key)) return std::move(*hit);

  std::optional<std::expected<Bytes, DownloadError>> joined = fetch_ranges_in_place(client, url, ranges, digest);
  if (!joined) joined = fetch_ranges_apart(client, url, ranges);
  if (!*joined) return std::unexpected(joined->error());
  Bytes& bytes = **joined;
  fmt::print(stderr, "\r  Downloaded {} chunks, {} bytes total.    \n", ranges.size(), bytes.size());
  write_download_cache(client, key, bytes);
  return std::move(bytes);
}

}  // namespace

std::expected<Bytes, DownloadError> download_ranges(const DownloadClient& client, std::string_view url,
                                                    std::span<const ByteRange> ranges) {
  return join_ranges(client, url, ranges, nullptr);
}

std::expected<DigestedBytes, DownloadError> download_ranges_digested(const DownloadClient& client, std::string_view url,
                                                                     std::span<const ByteRange> ranges) {
  AppendDigest digest;
  auto bytes = join_ranges(client, url, ranges, &digest);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // What did not arrive through the digest (a download cache's entry, ranges fetched in
  // parallel or apart, a retried body) is hashed here, whole.
  std::string sha256 = digest.finish_hex(*bytes);
  return DigestedBytes{std::move(*bytes), std::move(sha256)};
}

std::vector<ByteRange> full_file_chunks(std::uint64_t total) {
  std::vector<ByteRange> chunks;
  for (std::uint64_t start = 0; start < total;) {
    std::uint64_t end = std::min(start + (kChunkBytes - 1), total - 1);
    chunks.push_back({start, end});
    start = end + 1;
  }
  return chunks;
}

std::expected<Bytes, DownloadError> download_full_file(const DownloadClient& client, std::string_view url) {
  if (auto hit = read_download_cache(client, url)) return std::move(*hit);
  auto probe = get_with_retries(client, url, "bytes=0-0", BodyPolicy::none());
  if (!probe) return download_bytes(client, url);

  std::optional<std::uint64_t> total;
  if (probe->status == 206) {
    auto header = probe->header("Content-Range");
    if (header && detail::is_tab_or_visible_ascii(*header)) {
      std::string_view value = *header;
      total = detail::parse_plain_u64(value.substr(value.rfind('/') + 1));
    }
  }
  // A size beyond the data limit cannot be held anyway; the plain GET enforces that limit
  // instead of planning a chunk list for a size some server made up.
  if (!total || *total == 0 || *total > kDataBodyLimit) return download_bytes(client, url);

  std::vector<ByteRange> chunks = full_file_chunks(*total);
  if (chunks.size() == 1) return download_bytes(client, url);
  auto joined = download_ranges(client, url, chunks);
  if (!joined) return std::unexpected(joined.error());
  if (joined->size() != *total) {
    return std::unexpected(
        DownloadError::http(fmt::format("parallel whole-file download for {} returned {} bytes, expected {}",
                                        redact_credentials(url), joined->size(), *total)));
  }
  write_download_cache(client, url, *joined);
  return joined;
}

}  // namespace velmor::download
