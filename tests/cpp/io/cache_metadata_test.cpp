/*
 * Checks the JSON text of a cache entry's metadata record in both directions. For writing, sample
 * records are turned into Python dict literals, Python's json.dumps prints them, and
 * encode_fetch_metadata has to give the same text. For reading, decode_fetch_metadata has to give
 * those records back, complete older forms from the entry's bytes and the family it is passed, and
 * refuse malformed texts. The samples feed both directions, so a record added there is tested in
 * each.
 */
#include "velmor/io/cache_metadata.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../python_dumps.hpp"
#include "velmor/core/atomic.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::EnsembleSelector;

// A Python text literal of any UTF-8 text, spelled byte by byte.
std::string py_text(std::string_view text) {
  // Hex escapes avoid Python's quoting rules: a"b becomes b'\x61\x22\x62'. The bytes have to be
  // valid UTF-8, or Python's decode raises an error.
  std::string out = "b'";
  // The unsigned type matters: where char is signed, 0xc3 would be formatted as a negative number.
  for (unsigned char c : text) out += fmt::format("\\x{:02x}", c);
  return out + "'.decode('utf-8')";
}

// The record as a Python dict in the order of the file's layout.
std::string py_record(const CachedFetchMetadata& m) {
  std::string patterns;
  for (const std::string& p : m.variable_patterns) patterns += py_text(p) + ", ";
  // json.dumps keeps a dict's insertion order, so the order of the keys here is the order the
  // encoder is held to. A missing override is written as None, which becomes null.
  std::string out = fmt::format(
      "{{'schema_version': 2, 'payload': {{'request': {{'model': '{}', 'cycle': {{'date_yyyymmdd': {}, "
      "'hour_utc': {}}}, 'forecast_hour': {}, 'product': {}}}, 'source_override': {}, 'variable_patterns': [{}], ",
      core::model_id_name(m.request.model), py_text(m.request.cycle.date_yyyymmdd), m.request.cycle.hour_utc,
      m.request.forecast_hour, py_text(m.request.product),
      m.source_override ? fmt::format("'{}'", core::source_id_name(*m.source_override)) : "None", patterns);
  // Unlike the override, an absent ensemble leaves its key out altogether. A present one takes one
  // of three shapes: 'deterministic', {'member': 3} or {'statistic': ...}.
  if (m.earth2_ensemble) {
    const EnsembleSelector& e = *m.earth2_ensemble;
    std::string value = e.kind() == core::EnsembleSelectorKind::Deterministic ? "'deterministic'"
                        : e.kind() == core::EnsembleSelectorKind::Member
                            ? fmt::format("{{'member': {}}}", e.member_number())
                            : fmt::format("{{'statistic': '{}'}}", core::ensemble_statistic_text(e.statistic_value()));
    out += "'earth2_ensemble': " + value + ", ";
  }
  // A doubled brace prints as one, so the four after the last field close the payload and the
  // outer dict.
  out += fmt::format(
      "'resolved_source': '{}', 'resolved_url': {}, 'resolved_family': {}, 'bytes_len': {}, 'bytes_sha256': {}}}}}",
      core::source_id_name(m.resolved_source), py_text(m.resolved_url), py_text(m.resolved_family), m.bytes_len,
      py_text(m.bytes_sha256));
  return out;
}

// json.dumps(record, indent=2, ensure_ascii=False) of each record.
std::vector<std::string> python_dumps(const std::vector<CachedFetchMetadata>& records) {
  std::vector<std::string> literals;
  for (const auto& m : records) literals.push_back(py_record(m));
  return velmor::testing::python_dumps(literals);
}

CachedFetchMetadata sample() {
  CachedFetchMetadata m;
  m.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  m.variable_patterns = {"TMP:2 m above ground", "UGRD:10 m above ground"};
  m.resolved_source = core::SourceId::Aws;
  m.resolved_url = "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20240501/conus/hrrr.t12z.wrfsfcf06.grib2";
  m.resolved_family = "sfc";
  // Length and digest describe no common file: the digest is that of the four bytes `grib`. The
  // encoder is given no bytes and writes both as they stand.
  m.bytes_len = 1234567;
  m.bytes_sha256 = core::sha256_hex(std::string_view("grib"));
  return m;
}

std::vector<CachedFetchMetadata> samples() {
  std::vector<CachedFetchMetadata> all(7, sample());
  // An empty list has a layout of its own: json.dumps prints it as [] on one line despite the
  // indent. all[6] holds one empty text instead, which takes a line.
  all[1].variable_patterns.clear();
  all[1].source_override = core::SourceId::Nomads;
  all[1].earth2_ensemble = EnsembleSelector::deterministic();
  all[2].request.model = core::ModelId::EcmwfOpenData;
  all[2].earth2_ensemble = EnsembleSelector::member(3);
  all[3].request.model = core::ModelId::WrfGdex;
  all[3].source_override = core::SourceId::Earth2Archive;
  all[3].earth2_ensemble = EnsembleSelector::statistic(core::EnsembleStatistic::P90);
  // Escapes: quotation mark, backslash, the short control escapes, other control characters,
  // DEL and non-ASCII text (both written as they are).
  all[4].variable_patterns = {"a\"b\\c", "\b\f\n\r\t", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
                              "temp\xc3\xa9rature \xe2\x82\xac \xf0\x9f\x8c\xa7"};
  all[4].resolved_url = "file:///archive/run one.nc";
  all[5].request = {core::ModelId::Gefs, {"20231231", 0}, 65535, "atmos/pgrb2sp25"};
  // Written as 18446744073709551615, which a detour through a double would round.
  all[5].bytes_len = UINT64_MAX;
  all[5].resolved_source = core::SourceId::Google;
  all[5].resolved_family = "atmos/pgrb2sp25";
  all[6].earth2_ensemble = EnsembleSelector::member(65535);
  all[6].variable_patterns = {""};
  return all;
}

TEST(FetchMetadata, WrittenExactlyAsPythonsJsonDumpsWritesTheSameRecord) {
  const std::vector<CachedFetchMetadata> records = samples();
  const std::vector<std::string> expected = python_dumps(records);
  ASSERT_EQ(expected.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto text = encode_fetch_metadata({kFetchMetadataSchemaVersion, records[i]});
    ASSERT_TRUE(text.has_value()) << i;
    EXPECT_EQ(*text, expected[i]) << i;
  }
  // The layout itself, once, for the reader of this test.
  EXPECT_EQ(*encode_fetch_metadata({2, records[2]}), R"({
  "schema_version": 2,
  "payload": {
    "request": {
      "model": "EcmwfOpenData",
      "cycle": {
        "date_yyyymmdd": "20240501",
        "hour_utc": 12
      },
      "forecast_hour": 6,
      "product": "sfc"
    },
    "source_override": null,
    "variable_patterns": [
      "TMP:2 m above ground",
      "UGRD:10 m above ground"
    ],
    "earth2_ensemble": {
      "member": 3
    },
    "resolved_source": "Aws",
    "resolved_url": "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20240501/conus/hrrr.t12z.wrfsfcf06.grib2",
    "resolved_family": "sfc",
    "bytes_len": 1234567,
    "bytes_sha256": "238cf124fd8299b94bc2cb8e86c033082435d3fcadcaec2a4c06be741e996f6c"
  }
})");
}

TEST(FetchMetadata, WriteThenReadGivesTheRecordBack) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  for (const CachedFetchMetadata& m : samples()) {
    // These three bytes match neither the length nor the digest in the samples, yet the record
    // comes back unchanged: a version 2 record is taken as written, and comparing it with the
    // bytes is left to load_fetch_cache.
    auto back = decode_fetch_metadata(*encode_fetch_metadata({2, m}), bytes, "ignored");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, m);
  }
}

TEST(FetchMetadata, TextsThatAreNotUtf8CannotBeWritten) {
  CachedFetchMetadata m = sample();
  // The byte 0xff occurs in no valid UTF-8 text, and the encoder refuses the whole record rather
  // than replacing the byte.
  m.variable_patterns.push_back("TMP\xff");
  auto text = encode_fetch_metadata({2, m});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "variable_patterns is not valid UTF-8");
}

constexpr std::string_view kRequest =
    R"({"model":"Hrrr","cycle":{"date_yyyymmdd":"20240501","hour_utc":12},"forecast_hour":6,"product":"sfc"})";

// An older payload, without ensemble, family or digest. `extra` goes in just before the closing
// brace and so has to begin with a comma.
std::string legacy_payload(std::string_view extra = "") {
  return fmt::format(
      R"({{"request":{},"variable_patterns":["TMP"],"resolved_source":"Nomads","resolved_url":"u","bytes_len":3{}}})",
      kRequest, extra);
}

TEST(FetchMetadata, OlderRecordsAreCompletedFromTheBytesAndTheFamily) {
  const std::vector<std::uint8_t> bytes = {7, 8, 9};
  CachedFetchMetadata expected;
  expected.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  expected.variable_patterns = {"TMP"};
  expected.resolved_source = core::SourceId::Nomads;
  expected.resolved_url = "u";
  // The older form has no family, so the one passed to decode_fetch_metadata fills it, and the
  // digest is computed from `bytes`. earth2_ensemble stays unset.
  expected.resolved_family = "asked-for";
  expected.bytes_len = 3;
  expected.bytes_sha256 = core::sha256_hex(bytes);
  // These values differ from `expected`: if they were kept under version 1 or 3, the family would
  // read sfc, the digest 00, and the ensemble would be set.
  const std::string current_fields =
      R"(,"earth2_ensemble":"deterministic","resolved_family":"sfc","bytes_sha256":"00")";
  const std::vector<std::string> older = {
      legacy_payload(),                                                         // bare
      legacy_payload(R"(,"source_override":null)"),                             // null override
      fmt::format(R"({{"schema_version":0,"payload":{}}})", legacy_payload()),  // wrapped, any version
      fmt::format(R"({{"payload":{},"schema_version":7}})", legacy_payload()),  // members in any order
      // A current payload under another version: what the older form lacks is discarded.
      fmt::format(R"({{"schema_version":1,"payload":{}}})", legacy_payload(current_fields)),
      fmt::format(R"({{"schema_version":3,"payload":{}}})", legacy_payload(current_fields)),
      // The array form of both records, then whitespace.
      fmt::format("[5, [{}, null, [\"TMP\"], \"Nomads\", \"u\", 3]] \r\n\t", kRequest),
  };
  for (const std::string& text : older) {
    auto read = decode_fetch_metadata(text, bytes, "asked-for");
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, expected) << text;
  }
  // The override is part of the older form too, so it is kept, unlike the three fields above.
  CachedFetchMetadata with_override = expected;
  with_override.source_override = core::SourceId::Ncei;
  EXPECT_EQ(decode_fetch_metadata(legacy_payload(R"(,"source_override":"Ncei")"), bytes, "asked-for"), with_override);
}

TEST(FetchMetadata, TextsInNoAcceptedFormAreRefused) {
  const std::vector<std::uint8_t> bytes = {1};
  // Several texts are one change away from an accepted form. 4294967296 is 2^32, and 256 does not
  // fit in eight bits. Both replace calls span 13 characters, the length of "bytes_len":3 and of
  // "hour_utc":12 alike. The array payload has five elements where the accepted one has six.
  const std::vector<std::string> refused = {
      "not json",
      "",
      legacy_payload() + " x",                                                   // text after the value
      fmt::format(R"({{"payload":{}}})", legacy_payload()),                      // wrapped without a version
      fmt::format(R"({{"schema_version":-1,"payload":{}}})", legacy_payload()),  // not unsigned 32-bit
      fmt::format(R"({{"schema_version":4294967296,"payload":{}}})", legacy_payload()),
      legacy_payload(R"(,"bytes_len":4)"),  // a repeated key
      legacy_payload(R"(,"source_override":"Nowhere")"),
      fmt::format(R"({{"request":{},"variable_patterns":["TMP"],"resolved_source":"Nomads","bytes_len":3}})",
                  kRequest),  // no resolved_url
      std::string(legacy_payload()).replace(legacy_payload().find("\"bytes_len\":3"), 13, "\"bytes_len\":-3"),
      std::string(legacy_payload()).replace(legacy_payload().find("\"hour_utc\":12"), 13, "\"hour_utc\":256"),
      fmt::format("[2, [{}, null, [], \"Aws\", \"u\"]]", kRequest),  // an element short
  };
  for (const std::string& text : refused) EXPECT_FALSE(decode_fetch_metadata(text, bytes, "f").has_value()) << text;
}

}  // namespace
}  // namespace velmor::io
