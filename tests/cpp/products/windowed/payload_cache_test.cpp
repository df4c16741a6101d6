/*
 * Checks the on-disk cache of decoded payloads: which stored forms are accepted, which are left
 * alone as misses, and which are moved aside under a name that tells the reason. A Python script
 * writes the forms with the same request and source hashes the tests read with. Each test places
 * or writes an entry, reads it through the cache and then looks at both the answer and the folder.
 * Reads answer on two levels: an error, or a value that may be empty when there is no usable
 * entry.
 */
#include "velmor/products/windowed/payload_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stream-buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty vector.
Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test starts with a newly made folder, because reading a bad entry changes what is on disk.
class WindowedPayloadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_windowed_cache_{}", ::getpid());
    fs::remove_all(dir_);
    // The script gets both hashes so that the forms it writes can match the entry and source of
    // these tests. The members are initialised before SetUp runs, so they are ready here.
    const std::string command =
        fmt::format("python3 '{}/tests/fixtures/products/gen_windowed_cache_forms.py' '{}' {} {}", VELMOR_SOURCE_DIR,
                    (dir_ / "forms").string(), request_, source_);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The entry "windowed_apcp.bin" of a fresh folder holding the form `name`.
  PayloadEntry place(const std::string& name) {
    // A folder for each form lets the test list exactly what a read left behind. The entry is a
    // copy, so moving it aside does not touch the form. Placing the same form twice in one test
    // would throw, since copy_file does not overwrite.
    const fs::path folder = dir_ / "entries" / name;
    fs::create_directories(folder);
    fs::copy_file(dir_ / "forms" / (name + ".bin"), folder / "windowed_apcp.bin");
    return PayloadEntry{folder / "windowed_apcp.bin", request_, 6};
  }
  WindowedPayloadSource source() const {
    // The callable gives the number of grid cells a field must have, 4 here, matching the four
    // values of each expected field.
    return {source_, [] { return std::optional<std::size_t>(4); }};
  }
  fs::path dir_;
  const std::string request_ = core::sha256_hex(std::string_view("request"));
  const std::string source_ = core::sha256_hex(std::string_view("grib bytes"));
};

TEST_F(WindowedPayloadCache, EveryFileFormWithItsOutcome) {
  const WindowFieldList expected{{WindowField{1, {1, 2, 3, 4}}, WindowField{6, {10, 11, 12, 13}}}};
  struct Case {
    const char* form;
    const char* outcome;  // "hit", "miss" (left in place) or the quarantine outcome
  };
  const std::vector<Case> cases = {
      {"sourced", "hit"},
      {"tag2", "hit"},
      {"version1", "hit"},
      {"bare", "hit"},
      {"other_source", "miss"},
      {"tag1", "schema_mismatch"},
      {"version3", "schema_mismatch"},
      {"altered_byte", "payload_attestation_mismatch"},
      {"length_mismatch", "payload_attestation_mismatch"},
      {"bad_payload", "payload_decode_error"},
      {"tag2_other_grid", "payload_decode_error"},
      {"version1_other_grid", "decode_error"},
      {"bare_other_grid", "decode_error"},
      {"three_bytes", "decode_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const PayloadEntry entry = place(c.form);
    const Bytes before = file_bytes(entry.path);
    auto r = read_windowed_payload_entry<WindowFieldList>(entry, source());
    // A bad entry is not an error of the read. The value is there but empty, so the caller can go
    // on and decode.
    ASSERT_TRUE(r) << r.error();
    const std::string outcome = c.outcome;
    if (outcome == "hit") {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(**r, expected);
    } else {
      EXPECT_FALSE(r->has_value());
    }
    const std::vector<std::string> names = names_in(entry.path.parent_path());
    // Exactly one name means that a rejected entry was renamed, not copied or deleted.
    ASSERT_EQ(names.size(), 1u);
    if (outcome == "hit" || outcome == "miss") {
      // Used, or left for the next store, unchanged.
      EXPECT_EQ(names[0], "windowed_apcp.bin");
      EXPECT_EQ(file_bytes(entry.path), before);
    } else {
      const std::string prefix = fmt::format("windowed_apcp.bin.corrupt-{}-{}-", outcome, ::getpid());
      EXPECT_EQ(names[0].substr(0, prefix.size()), prefix);
      // After the prefix only digits may follow; npos says that no other character was found.
      EXPECT_EQ(names[0].find_first_not_of("0123456789", prefix.size()), std::string::npos);
      EXPECT_EQ(file_bytes(entry.path.parent_path() / names[0]), before);
    }
  }
}

TEST_F(WindowedPayloadCache, StoresTheSourcedEnvelopeAndReadsItBack) {
  // Another source's entry is a miss; the store then replaces it, and the entry answers.
  const PayloadEntry entry = place("other_source");
  const WindowFieldList fields{{WindowField{1, {5, 6, 7, 8}}}};
  ASSERT_TRUE(write_windowed_payload_entry(entry, source_, fields));
  // The file is read and taken apart directly, so the envelope is checked without relying on the
  // cache's reader.
  const Bytes written = file_bytes(entry.path);
  const auto envelope = decode_payload_envelope(written);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->format_version, kSourcedPayloadFormatVersion);
  EXPECT_EQ(envelope->request_sha256, request_);
  EXPECT_EQ(envelope->source_sha256, source_);
  // 50 bytes: 8 that even an empty list takes, 10 ahead of the values of its one field, and 4
  // doubles of 8 bytes.
  EXPECT_EQ(envelope->payload.size(), 8u + 10u + 8u * 4u);
  EXPECT_EQ(envelope->payload_sha256, core::sha256_hex(envelope->payload));
  auto r = read_windowed_payload_entry<WindowFieldList>(entry, source());
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, fields);
  // Another request's entry is not ours either.
  PayloadEntry other = entry;
  // The path still points at the good entry and only the expected request differs. That is a miss
  // which leaves the file where it is.
  other.request_sha256 = core::sha256_hex(std::string_view("another request"));
  EXPECT_FALSE(read_windowed_payload_entry<WindowFieldList>(other, source())->has_value());
  EXPECT_TRUE(fs::exists(entry.path));
  // An empty list encodes to eight zero bytes; nothing there is a miss.
  io::PayloadWriter w;
  PayloadRecordCodec<WindowFieldList>::encode(WindowFieldList{}, w);
  EXPECT_EQ(w.take(), Bytes(8, 0));
  EXPECT_FALSE(read_windowed_payload_entry<WindowFieldList>(PayloadEntry{dir_ / "none.bin", request_, 1}, source())
                   ->has_value());
  // A folder where the entry should be is an error of the hour, not a miss.
  fs::create_directories(dir_ / "folder.bin");
  EXPECT_FALSE(read_windowed_payload_entry<WindowFieldList>(PayloadEntry{dir_ / "folder.bin", request_, 1}, source()));
}

TEST_F(WindowedPayloadCache, SnapshotForms) {
  fs::copy_file(dir_ / "forms" / "snapshot_bare.bin", dir_ / "snapshot.bin");
  auto r = read_windowed_payload_entry<HrrrSurfaceSnapshotDecode>(PayloadEntry{dir_ / "snapshot.bin", request_, 1},
                                                                  source());
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->temperature_2m, (std::vector<double>{280, 281, 282, 283}));
  EXPECT_FALSE((*r)->relative_humidity_2m);
  EXPECT_FALSE((*r)->dewpoint_2m);
  fs::copy_file(dir_ / "forms" / "snapshot_option_two.bin", dir_ / "two.bin");
  r = read_windowed_payload_entry<HrrrSurfaceSnapshotDecode>(PayloadEntry{dir_ / "two.bin", request_, 1}, source());
  ASSERT_TRUE(r);
  // A form that cannot be decoded gives no payload and no error, and the file no longer stands
  // under its name.
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(dir_ / "two.bin"));
  // Round trip through the store, with the exact encoded size.
  const HrrrSurfaceSnapshotDecode s{std::vector<double>{1, 2}, std::nullopt, std::vector<double>{3, 4}};
  // A vector that is present takes 9 bytes plus 8 for each value, an absent one a single byte: 25
  // + 1 + 25 = 51.
  EXPECT_EQ(PayloadRecordCodec<HrrrSurfaceSnapshotDecode>::size(s), (9u + 16u) + 1u + (9u + 16u));
  // Neither "deep" nor "decoded" exists yet, so the store has to create the folders itself.
  const PayloadEntry entry{dir_ / "deep" / "decoded" / "windowed_surface_snapshot.bin", request_, 1};
  ASSERT_TRUE(write_windowed_payload_entry(entry, source_, s));
  // The vectors hold two values, so the source must answer two cells; the four of source() would
  // not fit this payload.
  const WindowedPayloadSource two{source_, [] { return std::optional<std::size_t>(2); }};
  r = read_windowed_payload_entry<HrrrSurfaceSnapshotDecode>(entry, two);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, s);
}

}  // namespace
}  // namespace velmor::products
