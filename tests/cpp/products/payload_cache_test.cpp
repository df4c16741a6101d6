// The decoded-payload cache: records come back bit for bit, every damaged or outdated file is
// a miss that moves it aside under its outcome, a file of another request sharing the folder
// is a miss left in place, and loads running into concurrent stores never fail.
#include "velmor/products/gridded/payload_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_metadata.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A NaN with a payload of its own: it must come back with exactly these bits.
const double kOddNan = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beefULL});

// Each call builds an equal request, cycle 23 and forecast hour 1, with both trailing optionals
// empty, so tests can vary one member at a time and put any difference in digest down to it.
io::FetchRequest request(std::vector<std::string> patterns = {"TMP:2 m above ground"}) {
  return {{core::ModelId::Hrrr, {"20240301", 23}, 1, "sfc"}, std::move(patterns), std::nullopt, std::nullopt};
}

// Six values per full field on the 3 by 2 grid. The optional fields cover three states the codec
// must keep apart: filled (mlcape_jkg), present but empty (pblh_m) and absent (sbcape_jkg, never
// set here).
SurfaceFields surface_record() {
  SurfaceFields f;
  f.nx = 3;
  f.ny = 2;
  f.lat = {40, 40, 40, 39, 39, 39};
  f.lon = {-100, -99, -98, -100, -99, -98};
  f.projection = core::LambertConformalProjection{38.5, 38.5, -97.5};
  // The odd NaN at index 2 and the negative zero at index 5 are values an ordinary == cannot
  // check: a NaN differs from itself, and -0.0 equals 0.0.
  f.psfc_pa = {95000, 95010, kOddNan, 95030, 95040, -0.0};
  f.orog_m = std::vector<double>(6, 0.0);
  f.orog_missing = true;
  f.t2_k = {280, 281, 282, 283, 284, std::numeric_limits<double>::quiet_NaN()};
  f.q2_kgkg = {1e-10, 0.005, 0.006, 0.007, 0.008, 0.009};
  f.u10_ms = {1, 2, 3, 4, 5, 6};
  f.v10_ms = {-1, -2, -3, -4, -5, -6};
  f.mlcape_jkg = std::vector<double>{10, 20, 30, 40, 50, 60};
  f.pblh_m = std::vector<double>{};
  return f;
}

// Eight values per field, four for each of the two levels with the 1000 hPa ones first, as the
// heights show: 110 to 113, then 1450 to 1453.
PressureFields pressure_record() {
  PressureFields f;
  f.pressure_levels_hpa = {1000, 850};
  f.temperature_c_3d = {15, 14, 13, 12, 5, 4, 3, kOddNan};
  f.qvapor_kgkg_3d = std::vector<double>(8, 0.004);
  f.u_ms_3d = std::vector<double>(8, 3.5);
  f.v_ms_3d = std::vector<double>(8, -1.25);
  f.gh_m_3d = {110, 111, 112, 113, 1450, 1451, 1452, 1453};
  f.omega_pa_s_3d = std::vector<double>(8, -0.5);
  f.graupel_kgkg_3d = std::vector<double>(8, 1e-6);
  return f;
}

template <class Record>
Bytes encoded(const Record& r) {
  // Tests compare records through these bytes, since a record holding a NaN would not compare
  // equal to its own copy.
  io::PayloadWriter w;
  PayloadRecordCodec<Record>::encode(r, w);
  return w.take();
}

// A file that cannot be opened reads as no bytes, without an error.
Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // test goes on to load the file.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The folder's names other than the entry's.
std::vector<std::string> others(const fs::path& entry) {
  std::vector<std::string> names;
  // The entry's folder must exist, or the iterator throws. Anything listed here was left by a
  // store or moved aside by a load.
  for (const auto& e : fs::directory_iterator(entry.parent_path())) {
    if (e.path().filename() != entry.filename()) names.push_back(e.path().filename().string());
  }
  return names;
}

class PayloadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folders of tests running in parallel processes apart.
    root_ = fs::temp_directory_path() / fmt::format("velmor_payload_{}_{}", ::getpid(),
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed under the same process id may have left files that would count as hits or
    // as moved-aside names.
    fs::remove_all(root_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use entry_
    // unchecked.
    auto e = decoded_cache_path(root_, request(), "surface");
    ASSERT_TRUE(e) << e.error().message();
    entry_ = *e;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  PayloadEntry entry_;
};

TEST_F(PayloadCache, EntriesLiveInTheRequestFolderAndCropsBesideThem) {
  const auto folder = io::request_cache_dir(root_, request());
  ASSERT_TRUE(folder);
  EXPECT_EQ(entry_.path, *folder / "decoded" / "surface.bin");
  EXPECT_EQ(entry_.request_sha256, io::fetch_request_sha256(request()));
  EXPECT_EQ(entry_.forecast_hour, 1);
  // The four window numbers go into the file name in the order given, so different crops of one
  // request get different files.
  const PayloadEntry crop = cropped_payload_entry(entry_, CropWindow{100, 400, 20, 300});
  EXPECT_EQ(crop.path, *folder / "decoded" / "surface_crop_100_400_20_300.bin");
  EXPECT_EQ(crop.request_sha256, entry_.request_sha256);
  EXPECT_FALSE(fs::exists(*folder));  // naming creates nothing
}

TEST_F(PayloadCache, RecordsRoundTripBitForBit) {
  const SurfaceFields surface = surface_record();
  ASSERT_TRUE(store_cached_payload(entry_, surface));
  const Bytes payload = encoded(surface);
  // The codec's size() must agree with what encode() really writes; the file is then that many
  // bytes after a header of fixed size.
  EXPECT_EQ(payload.size(), PayloadRecordCodec<SurfaceFields>::size(surface));
  EXPECT_EQ(fs::file_size(entry_.path), kPayloadEnvelopeHeaderSize + payload.size());
  auto loaded = load_cached_payload<SurfaceFields>(entry_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(encoded(**loaded), payload);
  // Checked on the decoded value itself: had the encoder flattened NaNs to one pattern, both
  // encodings above would still agree.
  EXPECT_EQ(std::bit_cast<std::uint64_t>((*loaded)->psfc_pa[2]), std::bit_cast<std::uint64_t>(kOddNan));
  EXPECT_TRUE(std::signbit((*loaded)->psfc_pa[5]));
  EXPECT_EQ((*loaded)->projection, surface.projection);
  // An absent field must stay absent and an empty one present; the next line checks the second
  // half.
  EXPECT_FALSE((*loaded)->sbcape_jkg);
  EXPECT_EQ((*loaded)->pblh_m, std::vector<double>{});

  // The envelope: version 3, the payload's length and digest, the request's digest.
  const Bytes file = file_bytes(entry_.path);
  const auto envelope = decode_payload_envelope(file);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->format_version, 3u);
  EXPECT_EQ(envelope->payload_len, payload.size());
  EXPECT_EQ(envelope->payload_sha256, core::sha256_hex(payload));
  EXPECT_EQ(envelope->request_sha256, entry_.request_sha256);
  EXPECT_EQ(envelope->payload, payload);
  // Encoding the decoded envelope again gives the whole file, so decoding drops nothing the file
  // holds.
  EXPECT_EQ(encode_payload_envelope(*envelope), file);

  const PayloadEntry pressure_entry = *decoded_cache_path(root_, request(), "pressure");
  const PressureFields pressure = pressure_record();
  ASSERT_TRUE(store_cached_payload(pressure_entry, pressure));
  auto back = load_cached_payload<PressureFields>(pressure_entry);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(encoded(**back), encoded(pressure));
  EXPECT_EQ(fs::file_size(pressure_entry.path),
            kPayloadEnvelopeHeaderSize + PayloadRecordCodec<PressureFields>::size(pressure));
}

TEST_F(PayloadCache, DamagedAndOutdatedFilesAreMissesMovedAsideUnderTheirOutcome) {
  const Bytes record = encoded(surface_record());
  // Starts from a sound envelope and applies one change. Nothing is recomputed afterwards, so a
  // case that swaps the payload but should still pass attestation must set the length and digest
  // itself.
  const auto envelope = [&](auto change) {
    PayloadEnvelope e{3, record.size(), core::sha256_hex(record), entry_.request_sha256, record};
    change(e);
    return encode_payload_envelope(e);
  };
  // Puts a number in front of the bytes, lowest byte first: 7 becomes 07 00 00 00.
  const auto u32 = [](std::uint32_t v, Bytes rest) {
    Bytes b = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 24)};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // An attested payload whose projection option tag is 2.
  Bytes bad_tag = record;
  // The offset is 8 + 48 + 8 + 48 + 16 = 128: two runs of six doubles, each behind eight bytes,
  // then sixteen bytes more. It holds only for six grid points and this field order.
  bad_tag[8 + 8 * 6 + 8 + 8 * 6 + 16] = 2;
  struct Case {
    const char* name;
    Bytes file;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "decode_error"},
      {"three bytes", {1, 0, 0}, "decode_error"},
      {"hello", {'h', 'e', 'l', 'l', 'o'}, "decode_error"},
      {"a payload byte flipped", envelope([](PayloadEnvelope& e) { e.payload[40] ^= 1; }),
       "payload_attestation_mismatch"},
      {"payload_len changed", envelope([](PayloadEnvelope& e) { e.payload_len += 1; }), "payload_attestation_mismatch"},
      {"digest in upper case", envelope([](PayloadEnvelope& e) {
         // The digest still names the same hash, but it is compared as text, so a change of letter
         // case is a mismatch.
         for (char& c : e.payload_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       "payload_attestation_mismatch"},
      {"attested but undecodable", envelope([](PayloadEnvelope& e) {
         // Length and digest match the three new bytes, so attestation passes and the failure
         // comes from decoding the record.
         e.payload = {1, 2, 3};
         e.payload_len = 3;
         e.payload_sha256 = core::sha256_hex(e.payload);
       }),
       "payload_decode_error"},
      {"option tag 2", envelope([&](PayloadEnvelope& e) {
         // payload_len can stay, as bad_tag is exactly as long as the record.
         e.payload = bad_tag;
         e.payload_sha256 = core::sha256_hex(bad_tag);
       }),
       "payload_decode_error"},
      // Envelopes of other versions, and the older layouts that name no request.
      {"version 2 envelope",
       [&] {
         // Written by hand, because this layout goes straight from the payload's digest to the
         // payload, with no request digest between them.
         io::PayloadWriter w;
         w.uint<std::uint32_t>(2);
         w.uint<std::uint64_t>(record.size());
         w.text(core::sha256_hex(record));
         w.bytes(record);
         return w.take();
       }(),
       "schema_mismatch"},
      {"version 4 envelope", envelope([](PayloadEnvelope& e) { e.format_version = 4; }), "schema_mismatch"},
      {"version-1 layout", u32(1, record), "schema_mismatch"},
      {"version-1 layout of 7", u32(7, record), "schema_mismatch"},
      {"bare record", record, "schema_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so the single name counted below belongs to this case.
    fs::remove_all(entry_.path.parent_path());
    write_bytes(entry_.path, c.file);
    auto loaded = load_cached_payload<SurfaceFields>(entry_);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The outer result says that no error occurred; the empty inner value is the miss.
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(fs::exists(entry_.path));
    const std::vector<std::string> names = others(entry_.path);
    ASSERT_EQ(names.size(), 1u);
    // The name carries outcome, process id and a number, for instance
    // surface.bin.corrupt-schema_mismatch-4711-12 for process 4711.
    const std::string prefix = fmt::format("surface.bin.corrupt-{}-{}-", c.outcome, ::getpid());
    EXPECT_EQ(names[0].substr(0, prefix.size()), prefix);
    // Needed beside the digit check, which an empty suffix would also pass.
    EXPECT_GT(names[0].size(), prefix.size());
    EXPECT_EQ(names[0].find_first_not_of("0123456789", prefix.size()), std::string::npos);
    // The file is moved, not rewritten: its damaged bytes stay available for diagnosis.
    EXPECT_EQ(file_bytes(entry_.path.parent_path() / names[0]), c.file);
  }

  // Bytes after a sound envelope are no damage.
  fs::remove_all(entry_.path.parent_path());
  Bytes padded = envelope([](PayloadEnvelope&) {});
  padded.push_back(0xFF);
  write_bytes(entry_.path, padded);
  auto loaded = load_cached_payload<SurfaceFields>(entry_);
  ASSERT_TRUE(loaded && *loaded);
}

TEST_F(PayloadCache, AFileOfAnotherRequestInTheSameFolderIsAMissLeftInPlace) {
  // Letter case and spacing of a pattern vanish from the folder name, not from the request.
  const io::FetchRequest other = request({"tmp:2 M above  ground"});
  const PayloadEntry theirs = *decoded_cache_path(root_, other, "surface");
  // Both conditions make the case: one shared path, two digests. Without either, the miss below
  // would prove nothing about telling requests apart.
  ASSERT_EQ(theirs.path, entry_.path);
  ASSERT_NE(theirs.request_sha256, entry_.request_sha256);

  ASSERT_TRUE(store_cached_payload(theirs, surface_record()));
  auto mine = load_cached_payload<SurfaceFields>(entry_);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(*mine);
  EXPECT_TRUE(others(entry_.path).empty());  // not quarantined
  // The owner still gets a hit after the other request's load, so a foreign digest costs the file
  // nothing.
  auto again = load_cached_payload<SurfaceFields>(theirs);
  ASSERT_TRUE(again && *again);

  // Any other member of the request tells apart as well.
  io::FetchRequest ensemble = request();
  ensemble.earth2_ensemble = core::EnsembleSelector::member(3);
  io::FetchRequest forced = request();
  forced.source_override = core::SourceId::Aws;
  for (const io::FetchRequest& r : {ensemble, forced}) {
    EXPECT_NE(io::fetch_request_sha256(r), entry_.request_sha256);
  }
  // Equal requests built separately share a digest, so the differences above come from the changed
  // members.
  EXPECT_EQ(io::fetch_request_sha256(request()), entry_.request_sha256);
}

TEST_F(PayloadCache, ErrorsAreForFilesThatCannotBeReadOrWritten) {
  auto none = load_cached_payload<SurfaceFields>(entry_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  fs::create_directories(entry_.path);  // a folder in the file's place
  auto folder = load_cached_payload<SurfaceFields>(entry_);
  // Unlike damaged bytes, a folder cannot be read as a file at all: that is an error, and the
  // folder is not moved aside.
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), BundleError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(entry_.path));
  auto over_folder = store_cached_payload(entry_, surface_record());
  EXPECT_FALSE(over_folder);

  // A file where the folder "decoded" should be.
  fs::remove_all(root_);
  // The path written is the "decoded" folder's own, so a one-byte file now blocks the creation of
  // that folder.
  write_bytes(entry_.path.parent_path(), {1});
  auto blocked = store_cached_payload(entry_, surface_record());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), BundleError::Kind::Io);
  // ... which to a load is simply no file.
  auto miss = load_cached_payload<SurfaceFields>(entry_);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
}

TEST_F(PayloadCache, LoadsMeetingConcurrentStoresAreHitsOrMisses) {
  const SurfaceFields record = surface_record();
  const Bytes expected = encoded(record);
  // Stored before the thread starts, so the reader can hit from its first load.
  ASSERT_TRUE(store_cached_payload(entry_, record));
  std::atomic<bool> done{false};
  std::atomic<int> store_failures{0};
  // Stores, and the file vanishing between them as a quarantine or a cleaner would take it.
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      if (!store_cached_payload(entry_, record)) ++store_failures;
      // Every second store is followed by a removal, so stores alternately replace an existing
      // file and fill an empty place.
      if (i % 2 == 1) {
        // The error_code overload does not throw; an exception leaving the thread would end the
        // whole test program.
        std::error_code ec;
        fs::remove(entry_.path, ec);
      }
    }
    done = true;
  });
  int hits = 0, misses = 0;
  // Failures are collected rather than asserted in the loop: returning early with the writer still
  // joinable would terminate the program.
  std::vector<std::string> failures;
  while (!done) {
    auto loaded = load_cached_payload<SurfaceFields>(entry_);
    if (!loaded) {
      failures.push_back(loaded.error().message());
    } else if (*loaded) {
      ++hits;
      if (encoded(**loaded) != expected) failures.push_back("a hit that is not the stored record");
    } else {
      ++misses;
    }
  }
  // Joined before the checks, so that no store is under way when the counter and the folder are
  // read.
  writer.join();
  EXPECT_EQ(store_failures, 0);
  EXPECT_TRUE(failures.empty()) << failures.front();
  // This also shows that no store left a temporary file beside the entry.
  EXPECT_TRUE(others(entry_.path).empty());  // nothing judged damaged
  // The split between hits and misses depends on timing, so only their sum is checked: the loop
  // must have loaded at least once.
  EXPECT_GT(hits + misses, 0);
}

}  // namespace
}  // namespace velmor::products
