#include "velmor/download/downloads.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include "download_fixture.hpp"
#include "velmor/download/cache.hpp"

using namespace velmor::download;
using velmor::download::testing::ServedFolder;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256 ^ (i >> 16));
  return out;
}

Bytes slice(const Bytes& b, std::size_t start, std::size_t end_inclusive) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(start),
               b.begin() + static_cast<std::ptrdiff_t>(end_inclusive + 1));
}

// The Range headers the server saw, in arrival order ("-" for none).
std::vector<std::string> ranges_seen(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) out.push_back(line.substr(line.rfind('\t') + 1));
  return out;
}

}  // namespace

class Downloads : public ServedFolder {
 protected:
  static void SetUpTestSuite() {
    ServedFolder::SetUpTestSuite();
    // Whole-file sizes around the 16 MiB chunk, made here rather than committed.
    for (auto [name, size] : {std::pair{"f40m", std::size_t{41943040}}, std::pair{"f16m", std::size_t{16777216}}}) {
      Bytes data = pattern(size);
      std::ofstream(*root_ / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::ofstream(*root_ / "latin1.idx", std::ios::binary) << "1:0:d=2024:TMP:2 m above \xe9:anl:\n";
  }
  static Bytes served(std::string_view name) {
    std::string text = velmor::download::testing::read_text_file(*root_ / std::string(name));
    return Bytes(text.begin(), text.end());
  }
};

TEST_F(Downloads, TextHasATenMebibyteLimitAndMustBeUtf8) {
  auto c = client();
  auto text = download_text(c, other("/files/a.txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello from the server\n");
  EXPECT_TRUE(download_text(c, other("/text/10485760")));
  auto big = download_text(c, other("/text/11534336"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message().rfind("HTTP error: failed to read " + other("/text/11534336") + ": ", 0), 0u)
      << big.error().message();
  auto latin1 = download_text(c, other("/files/latin1.idx"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(),
            "HTTP error: failed to read " + other("/files/latin1.idx") + ": stream did not contain valid UTF-8");
}

TEST_F(Downloads, ABodyCutOffByTheTimeLimitIsAReadFailureNotRetried) {
  auto c = client(std::chrono::seconds(1));
  auto result = download_bytes(c, other("/slowbody/2500/bin"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("HTTP error: failed to read " + other("/slowbody/2500/bin") + ": ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(server_->count("/slowbody/2500/bin"), 1);
}

TEST_F(Downloads, RangesMustBeAnsweredWithExactlyThatRange) {
  auto c = client();
  Bytes bin = served("bin");
  auto whole = download_bytes(c, other("/files/bin"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, bin);

  auto closed = download_range(c, other("/files/bin"), {10, 19});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(*closed, slice(bin, 10, 19));
  auto open = download_range(c, other("/files/bin"), {990, ByteRange::kOpenEnd});
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(*open, slice(bin, 990, 999));
  EXPECT_EQ(ranges_seen(server_->log()), (std::vector<std::string>{"-", "bytes=10-19", "bytes=990-"}));

  // A server that ignores Range sends the whole file; a short part would corrupt a message.
  auto ignored = download_range(c, other("/norange/bin"), {10, 19});
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().message(), "HTTP error: range request bytes=10-19 for " + other("/norange/bin") +
                                           " was answered with status 200 instead of 206");
  auto short_part = download_range(c, other("/shortrange/bin"), {10, 19});
  ASSERT_FALSE(short_part);
  EXPECT_EQ(short_part.error().message(),
            "HTTP error: range request bytes=10-19 for " + other("/shortrange/bin") + " returned 8 bytes, expected 10");
  // A range past the end of the file is not quietly shortened either.
  EXPECT_FALSE(download_range(c, other("/files/bin"), {995, 1004}));
}

TEST_F(Downloads, RangeListsJoinInListOrderAndReportTheFirstFailure) {
  auto c = client();
  Bytes bin = served("bin");
  std::vector<ByteRange> ranges = {{500, 509}, {0, 9}, {990, ByteRange::kOpenEnd}};
  Bytes expected = slice(bin, 500, 509);
  for (auto part : {slice(bin, 0, 9), slice(bin, 990, 999)}) expected.insert(expected.end(), part.begin(), part.end());

  ::testing::internal::CaptureStderr();
  auto parallel = download_ranges(c, other("/files/bin"), ranges);
  auto paced = download_ranges(c, nomads("/files/bin"), ranges);
  auto none = download_ranges(c, other("/files/none"), {});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(parallel) << parallel.error().message();
  ASSERT_TRUE(paced) << paced.error().message();
  EXPECT_EQ(*parallel, expected);
  EXPECT_EQ(*paced, expected);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_NE(err.find("\r  Downloading chunks 3/3..."), std::string::npos) << err;
  std::size_t summaries = 0;
  for (std::size_t at = err.find("\r  Downloaded 3 chunks, 30 bytes total.    \n"); at != std::string::npos;
       at = err.find("\r  Downloaded 3 chunks", at + 1)) {
    ++summaries;
  }
  EXPECT_EQ(summaries, 2u) << err;  // one per successful call, none for the empty list
  EXPECT_EQ(server_->count("/files/none"), 0);

  // The NOAA server got its ranges one after the other, in list order.
  std::vector<std::string> seen = ranges_seen(server_->log());
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
            (std::vector<std::string>{"bytes=500-509", "bytes=0-9", "bytes=990-"}));

  // Every range is attempted; the failed one's error is the call's.
  std::string failing = other("/failrange/500/404/bin");
  std::vector<ByteRange> three = {{0, 9}, {500, 509}, {990, 999}};
  auto failed = download_ranges(c, failing, three);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "HTTP error: HTTP request failed for " + failing + ": " + failing + ": status code 404");
  EXPECT_EQ(server_->count("/failrange/500/404/bin"), 3);
}

// Lists of closed ranges are written straight into one buffer: in turn (the NOAA server, or a
// pool of one slot) each range after the one before, else each task into its own part. Large
// ranges arrive in many pieces; the bytes must come out whole and in list order either way, and
// a short, refused or missing range must still fail the call with its own message.
TEST_F(Downloads, ClosedRangeListsComeOutWholeInListOrderOnEveryPath) {
  auto c = client();
  Bytes big = served("f16m");
  std::vector<ByteRange> ranges = {{5000000, 9999999}, {0, 4095}, {16777000, 16777215}, {12000000, 12000000}};
  Bytes expected;
  for (const ByteRange& r : ranges) {
    Bytes part = slice(big, r.start, r.end);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  struct Path {
    const char* name;
    bool nomads;
    int slots;  // 0: the default pool
  };
  for (Path path : {Path{"pool", false, 0}, Path{"one slot", false, 1}, Path{"NOAA server", true, 0}}) {
    auto url = [&](std::string_view p) { return path.nomads ? nomads(p) : other(p); };
    auto run = [&](auto&& call) {
      if (path.slots == 0) return call();
      return tbb::task_arena(path.slots).execute(call);
    };
    ::testing::internal::CaptureStderr();
    auto joined = run([&] { return download_ranges(c, url("/files/f16m"), ranges); });
    // The same list with its digest, taken as the parts arrive where they go in turn.
    auto digested = run([&] { return download_ranges_digested(c, url("/files/f16m"), ranges); });
    auto short_part = run([&] {
      return download_ranges(c, url("/shortrange/bin"), std::vector<ByteRange>{{0, 9}, {20, 29}});
    });
    auto whole_file = run([&] { return download_ranges(c, url("/norange/bin"), std::vector<ByteRange>{{0, 9}}); });
    auto missing = run([&] {
      return download_ranges(c, url("/failrange/20/404/bin"), std::vector<ByteRange>{{0, 9}, {20, 29}, {40, 49}});
    });
    // A 503 is tried again within the list; the retried range still lands in its place.
    server_->reset();
    auto retried = run([&] {
      return download_ranges(c, url("/fail/503/1/bin"), std::vector<ByteRange>{{0, 9}, {20, 29}});
    });
    std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(joined) << path.name << ": " << joined.error().message();
    EXPECT_EQ(joined->size(), expected.size()) << path.name;
    EXPECT_TRUE(*joined == expected) << path.name;
    EXPECT_NE(err.find("\r  Downloading chunks 4/4..."), std::string::npos) << path.name << ": " << err;
    EXPECT_NE(err.find("\r  Downloaded 4 chunks, " + std::to_string(expected.size()) + " bytes total.    \n"),
              std::string::npos)
        << path.name << ": " << err;
    ASSERT_FALSE(short_part) << path.name;
    EXPECT_EQ(short_part.error().message(),
              "HTTP error: range request bytes=0-9 for " + url("/shortrange/bin") + " returned 8 bytes, expected 10")
        << path.name;
    ASSERT_FALSE(whole_file) << path.name;
    EXPECT_EQ(whole_file.error().message(), "HTTP error: range request bytes=0-9 for " + url("/norange/bin") +
                                                " was answered with status 200 instead of 206")
        << path.name;
    ASSERT_FALSE(missing) << path.name;
    EXPECT_EQ(missing.error().message(), "HTTP error: HTTP request failed for " + url("/failrange/20/404/bin") + ": " +
                                             url("/failrange/20/404/bin") + ": status code 404")
        << path.name;
    ASSERT_TRUE(retried) << path.name << ": " << retried.error().message();
    Bytes bin = served("bin");
    Bytes both = slice(bin, 0, 9);
    for (std::uint8_t b : slice(bin, 20, 29)) both.push_back(b);
    EXPECT_EQ(*retried, both) << path.name;
    EXPECT_EQ(server_->count("/fail/503/1/bin"), 3) << path.name;
    EXPECT_NE(err.find("  Retry 1/3 for " + url("/fail/503/1/bin") + " after 500ms ("), std::string::npos)
        << path.name << ": " << err;

    // The digested lists: the same bytes, their digest, the same failures.
    ::testing::internal::CaptureStderr();
    server_->reset();
    auto retried_digested = run([&] {
      return download_ranges_digested(c, url("/fail/503/1/bin"), std::vector<ByteRange>{{0, 9}, {20, 29}});
    });
    auto missing_digested = run([&] {
      return download_ranges_digested(c, url("/failrange/20/404/bin"),
                                      std::vector<ByteRange>{{0, 9}, {20, 29}, {40, 49}});
    });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(digested) << path.name << ": " << digested.error().message();
    EXPECT_TRUE(digested->bytes == expected) << path.name;
    EXPECT_EQ(digested->sha256, velmor::core::sha256_hex(expected)) << path.name;
    ASSERT_TRUE(retried_digested) << path.name << ": " << retried_digested.error().message();
    EXPECT_EQ(retried_digested->bytes, both) << path.name;
    EXPECT_EQ(retried_digested->sha256, velmor::core::sha256_hex(both)) << path.name;
    EXPECT_EQ(server_->count("/fail/503/1/bin"), 3) << path.name;
    ASSERT_FALSE(missing_digested) << path.name;
    EXPECT_EQ(missing_digested.error().message(), missing.error().message()) << path.name;
  }
}

TEST_F(Downloads, WholeFilesComeInSixteenMebibyteChunks) {
  EXPECT_EQ(full_file_chunks(41943040),
            (std::vector<ByteRange>{{0, 16777215}, {16777216, 33554431}, {33554432, 41943039}}));
  EXPECT_EQ(full_file_chunks(16777216), (std::vector<ByteRange>{{0, 16777215}}));
  EXPECT_TRUE(full_file_chunks(0).empty());

  auto c = client();
  ::testing::internal::CaptureStderr();
  auto chunked = download_full_file(c, other("/files/f40m"));
  std::vector<std::string> seen = ranges_seen(server_->log());
  server_->reset();
  auto single = download_full_file(c, other("/files/f16m"));
  std::vector<std::string> single_seen = ranges_seen(server_->log());
  ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(chunked) << chunked.error().message();
  EXPECT_TRUE(*chunked == served("f40m"));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "bytes=0-0");
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"bytes=0-16777215", "bytes=16777216-33554431", "bytes=33554432-41943039"}));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 16777216u);
  EXPECT_EQ(single_seen, (std::vector<std::string>{"bytes=0-0", "-"}));
}

TEST_F(Downloads, WholeFilesFallBackToOnePlainGet) {
  auto c = client();
  Bytes bin = served("bin");
  // The probe answered with the whole body (dropped unread), or with an unknown total.
  for (const char* path : {"/norange/bin", "/starrange/bin"}) {
    server_->reset();
    auto result = download_full_file(c, other(path));
    ASSERT_TRUE(result) << path << ": " << result.error().message();
    EXPECT_EQ(*result, bin) << path;
    EXPECT_EQ(ranges_seen(server_->log()), (std::vector<std::string>{"bytes=0-0", "-"})) << path;
  }
  // A failed probe: the plain GET reports.
  auto missing = download_full_file(c, other("/files/none"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("status code 404"), std::string::npos);
  // Chunks that come back short fail the whole download.
  ::testing::internal::CaptureStderr();
  auto short_chunks = download_full_file(c, other("/shortrange/f40m"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(short_chunks);
  EXPECT_NE(short_chunks.error().message().find("returned 16777214 bytes, expected 16777216"), std::string::npos)
      << short_chunks.error().message();
}

TEST_F(Downloads, AClientWithACacheFolderAsksTheServerOnce) {
  DownloadClient c = new_download_client(DownloadConfig{std::chrono::seconds(30), 3}, scratch_ / "cache");
  std::vector<ByteRange> ranges = {{0, 9}, {20, 29}};
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    auto whole = download_bytes(c, other("/files/bin"));
    auto parts = download_ranges(c, other("/files/bin"), ranges);
    ASSERT_TRUE(whole && parts);
    EXPECT_EQ(whole->size(), 1000u);
    EXPECT_EQ(parts->size(), 20u);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(server_->count("/files/bin"), 3);  // one GET and two ranges, all from the first round
  EXPECT_TRUE(fs::exists(download_cache_path(scratch_ / "cache", ranges_cache_key(other("/files/bin"), ranges))));
  EXPECT_TRUE(fs::exists(download_cache_path(scratch_ / "cache", other("/files/bin"))));
}
