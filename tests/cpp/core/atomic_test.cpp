/*
 * Hashes fixed and cut-up inputs, then writes files through temporaries and looks at what is left
 * on disk. The write tests mostly share one path: take an empty folder from scratch, write into
 * it, read the target back, and list the folder, where a leftover temporary would show as an extra
 * entry. A pending write is looked at both before and after finish, and also in the ways it can
 * end without replacing its target.
 */
#include "velmor/core/atomic.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmor::core;
namespace fs = std::filesystem;

namespace {
// The process id keeps simultaneous runs apart and the name keeps tests within a run apart, so
// each caller needs a name of its own. Removal comes before creation because the entry counts
// below rely on an empty folder.
fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("velmor_atomic_" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}
// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes, one padding byte and the 8-byte length make 65, one more than a block holds,
  // so this input spills into a second block.
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A digest taken piece by piece is the digest of the pieces joined, wherever the cuts fall
// (inside a 64-byte block, on its edge, empty pieces, one piece).
TEST(Sha256, AStreamOfPiecesHashesAsTheirJoin) {
  std::vector<std::uint8_t> bytes(300000);
  // The product alone repeats every 256 bytes, so blocks would recur; the shifted term adds one
  // per 512 bytes, making byte 0 zero and byte 512 one.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 9)) & 0xFF);
  const std::span<const std::uint8_t> all(bytes);
  struct Case {
    const char* name;
    std::size_t size;
    // Offsets where pieces end, ascending and no larger than size, because cut - from is unsigned.
    // The last piece is not listed: {63} with size 64 gives pieces of 63 and 1 bytes, and a
    // repeated offset gives an empty piece.
    std::vector<std::size_t> cuts;
  };
  const Case cases[] = {
      {"nothing", 0, {}},
      {"nothing, cut", 0, {0, 0}},
      {"one byte", 1, {}},
      {"block less one, then one", 64, {63}},
      {"across block edges", 1000, {1, 63, 64, 65, 127, 128, 129, 500, 500}},
      {"large, uneven", bytes.size(), {7, 4096, 65536, 65537, 200001}},
      {"one piece", bytes.size(), {}},
  };
  for (const Case& c : cases) {
    Sha256Stream stream;
    std::size_t from = 0;
    for (std::size_t cut : c.cuts) {
      stream.update(all.subspan(from, cut - from));
      from = cut;
    }
    stream.update(all.subspan(from, c.size - from));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(all.first(c.size))) << c.name;
  }
  Sha256Stream abc;
  for (std::string_view piece : {"a", "", "bc"})
    abc.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Stream moved;
  moved.update(all.first(3));
  // Three bytes do not fill a block, so the move has to carry the unfinished input along for the
  // digest to cover all 8 bytes.
  Sha256Stream taken(std::move(moved));
  taken.update(all.subspan(3, 5));
  EXPECT_EQ(taken.finish_hex(), sha256_hex(all.first(8)));
}

TEST(WriteFileAtomic, CreatesFoldersReplacesAndLeavesNoTemporaries) {
  fs::path dir = scratch("write");
  fs::path target = dir / "a" / "b" / "report.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  auto digest = sha256_file(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->second, 0u);
  EXPECT_FALSE(sha256_file(dir / "missing"));
}

TEST(WriteFileAtomic, ManyWritersInOneMillisecondAllSucceed) {
  fs::path target = scratch("race") / "out.bin";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread repeats one letter of its own, so a file mixed from two writers would differ
      // from 1000 copies of its first byte.
      std::string body(1000, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) {
        if (!write_file_atomic(target, body)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = read(target);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got, std::string(1000, got[0]));
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomic, PathWithoutFileNameUsesArtifactAndFails) {
  fs::path dir = scratch("noname");
  // The target is a folder, so the rename fails; the temporary is removed again.
  auto result = write_file_atomic(dir / "..", std::string_view("x"));
  EXPECT_FALSE(result);
  for (auto& e : fs::directory_iterator(dir.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".artifact.tmp-"), std::string::npos);
  }
}

TEST(AttemptIds, SixteenHexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_attempt_id();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(PanicMessages, TextOrUnknown) {
  EXPECT_EQ(panic_message_text(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_message_text(std::make_exception_ptr(std::string("built"))), "built");
  EXPECT_EQ(panic_message_text(std::make_exception_ptr(42)), "unknown panic");
  // 2^100 is beyond 64 bits, so a conversion that narrowed the value would lose it entirely.
  EXPECT_EQ(u128_to_string(static_cast<unsigned __int128>(1) << 100), "1267650600228229401496703205376");
}

TEST(PendingFileWrite, TheTargetChangesOnlyWhenTheWriteIsFinished) {
  const fs::path dir = scratch("pending");
  const fs::path target = dir / "entry.bin";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("old")));
  const auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };

  // Begun: the bytes sit in a hidden sibling, the target is still the old file.
  auto begun = begin_file_write_atomic(target, bytes("new bytes"));
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->pending());
  EXPECT_EQ(begun->path(), target);
  EXPECT_EQ(read(target), "old");
  std::size_t entries = 0;
  // The comparison adds 0 or 1, so this counts only the temporaries that belong to entry.bin.
  for (auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string().starts_with(".entry.bin.tmp-");
  EXPECT_EQ(entries, 1u);
  ASSERT_TRUE(begun->finish());
  EXPECT_FALSE(begun->pending());
  EXPECT_EQ(read(target), "new bytes");
  // After a successful finish nothing is pending, and a second call reports an error instead of
  // repeating the success.
  EXPECT_EQ(begun->finish().error(), std::error_code(EBADF, std::generic_category()));

  // Dropped unfinished (or replaced by another): the temporary goes, the target stays.
  {
    auto dropped = begin_file_write_atomic(target, bytes("never"));
    ASSERT_TRUE(dropped);
    // Both writes to the same target are pending at once, so their temporaries must not collide.
    auto replaced = begin_file_write_atomic(target, bytes("nor this"));
    ASSERT_TRUE(replaced);
    *dropped = std::move(*replaced);
  }
  EXPECT_EQ(read(target), "new bytes");

  // A rename that fails (the target is a folder that is not empty) removes the temporary.
  fs::create_directories(dir / "busy" / "inside");
  auto blocked = begin_file_write_atomic(dir / "busy", bytes("x"));
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->finish());
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, hence the sort. The exact list also shows that the temporaries
  // of the two abandoned writes above are gone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "entry.bin"}));

  // A folder that cannot be made fails at once.
  EXPECT_EQ(begin_file_write_atomic(target / "below", bytes("x")).error(),
            std::make_error_code(std::errc::not_a_directory));
}
