// The CCSDS 121.0-B decoder of CCSDS packing (5.42): streams written by libaec's `aec` tool
// with every option, decoded by us and compared with libaec's own decoding; hand-made streams
// for the codes at the edges; damaged and truncated streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bit_writer.hpp"
#include "packed_row.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_ccsds.hpp"

namespace velmor::grib {
namespace {

namespace fs = std::filesystem;
using detail::aec_decode;
using detail::AecOptions;
using testing::BitWriter;
using Octets = std::vector<std::uint8_t>;

unsigned octets_per_sample(unsigned bits) { return bits > 16 ? 4 : bits > 8 ? 2 : 1; }

Octets read_octets(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Octets(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples of B octets each, least significant first (the layout the `aec` tool reads).
Octets sample_octets(const std::vector<std::uint32_t>& samples, unsigned bits) {
  Octets out;
  for (std::uint32_t s : samples) {
    for (unsigned k = 0; k < octets_per_sample(bits); ++k) out.push_back(static_cast<std::uint8_t>(s >> (8 * k)));
  }
  return out;
}

std::vector<std::uint32_t> samples_of(const Octets& octets, unsigned bits) {
  const unsigned b = octets_per_sample(bits);
  std::vector<std::uint32_t> out(octets.size() / b);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (unsigned k = 0; k < b; ++k) out[i] |= std::uint32_t{octets[i * b + k]} << (8 * k);
  }
  return out;
}

class AecTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_ccsds_{}", ::getpid());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string flags(const AecOptions& o, bool pad = true) {
    std::string f = fmt::format("-n {} -j {} -r {}", o.bits_per_sample, o.block_size, o.rsi);
    if (!(o.flags & detail::kAecPreprocess)) f += " -N";
    if (o.flags & detail::kAecSigned) f += " -s";
    if (o.flags & detail::kAecRestricted) f += " -t";
    if (pad && (o.flags & detail::kAecPadRsi)) f += " -p";
    return f;
  }
  // libaec's coding of `samples`. Its encoder (1.0.6) writes intervals that end on an octet
  // wrongly, though its decoder reads them right: such a stream is made of the intervals coded
  // one at a time, each of which ends on an octet.
  Octets encode(const std::vector<std::uint32_t>& samples, const AecOptions& o) {
    const std::size_t chunk = (o.flags & detail::kAecPadRsi) ? std::size_t{o.block_size} * o.rsi : samples.size();
    Octets coded;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      const std::vector<std::uint32_t> part(
          samples.begin() + static_cast<std::ptrdiff_t>(at),
          samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + chunk)));
      const Octets raw = sample_octets(part, o.bits_per_sample);
      std::ofstream(dir_ / "in.raw", std::ios::binary)
          .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
      run(fmt::format("aec {} '{}' '{}'", flags(o, false), (dir_ / "in.raw").string(), (dir_ / "part").string()));
      const Octets p = read_octets(dir_ / "part");
      coded.insert(coded.end(), p.begin(), p.end());
    }
    std::ofstream(dir_ / "coded", std::ios::binary)
        .write(reinterpret_cast<const char*>(coded.data()), static_cast<std::streamsize>(coded.size()));
    return coded;
  }
  // libaec's decoding of the stream `encode` wrote.
  std::vector<std::uint32_t> libaec_decoded(const AecOptions& o) {
    run(fmt::format("aec -d {} '{}' '{}'", flags(o), (dir_ / "coded").string(), (dir_ / "out.raw").string()));
    return samples_of(read_octets(dir_ / "out.raw"), o.bits_per_sample);
  }
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  fs::path dir_;
};

// Stretches that take every coding option: a slow ramp (split samples), a long run of zeros
// (zero blocks, past 64 blocks), small noise (second extension), full-range noise
// (uncompressed), and a constant again; `count` samples in all.
std::vector<std::uint32_t> mixed_samples(unsigned bits, bool is_signed, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const std::uint64_t range = std::uint64_t{1} << bits;
  std::vector<std::uint32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v;
    switch ((i / 1300) % 5) {
      case 0:
        v = (i * 7 / 5) % range;
        break;
      case 1:
        v = 0;
        break;
      case 2:
        v = rng() % std::min<std::uint64_t>(range, 3);
        break;
      case 3:
        v = ((std::uint64_t{rng()} << 32) | rng()) % range;
        break;
      default:
        v = range / 2;
        break;
    }
    if (is_signed) {
      // Two's complement, sign-extended to the sample's octets.
      std::int64_t s = static_cast<std::int64_t>(v) - static_cast<std::int64_t>(range / 2);
      out[i] = static_cast<std::uint32_t>(s);
      if (octets_per_sample(bits) < 4) out[i] &= (1u << (8 * octets_per_sample(bits))) - 1;
    } else {
      out[i] = static_cast<std::uint32_t>(v);
    }
  }
  return out;
}

TEST_F(AecTool, EveryOptionDecodesAsLibaecDecodes) {
  struct Case {
    unsigned bits, block, rsi, flags;
  };
  using namespace detail;
  const Case cases[] = {
      {12, 32, 128, kAecPreprocess},
      {16, 16, 64, 0},
      {8, 8, 3, kAecPreprocess},
      {24, 64, 1, kAecPreprocess},
      {32, 32, 16, kAecPreprocess},
      {16, 16, 5, kAecPreprocess | kAecSigned},
      {13, 32, 7, kAecSigned},
      {1, 8, 32, kAecPreprocess},
      {2, 16, 8, kAecPreprocess | kAecRestricted},
      {3, 8, 4, kAecRestricted},
      {4, 32, 2, kAecPreprocess | kAecRestricted},
      {4, 16, 6, 0},
      {5, 64, 20, kAecPreprocess | kAecPadRsi},
      {14, 8, 129, kAecPreprocess | kAecPadRsi},
      {9, 64, 40, kAecSigned | kAecPadRsi},
      {32, 8, 2, kAecPreprocess | kAecSigned},
      {20, 32, 3, kAecPreprocess},
      {8, 64, 2, kAecSigned},
      {1, 16, 4, kAecPreprocess | kAecRestricted},
  };
  for (const Case& c : cases) {
    const AecOptions o{c.bits, c.flags, c.block, c.rsi};
    SCOPED_TRACE(flags(o));
    const auto samples = mixed_samples(c.bits, c.flags & kAecSigned, 6789, c.bits * 31 + c.rsi);
    const Octets coded = encode(samples, o);
    const auto reference = libaec_decoded(o);
    ASSERT_GE(reference.size(), samples.size());
    const auto ours = aec_decode(coded, o, samples.size());
    ASSERT_TRUE(ours.has_value()) << ours.error();
    ASSERT_EQ(ours->size(), samples.size());
    EXPECT_TRUE(std::equal(ours->begin(), ours->end(), reference.begin()));
    if (!(c.flags & kAecSigned)) {
      EXPECT_EQ(*ours, samples);
    }

    // A smaller budget ends the samples there; a stream cut short gives a prefix of them.
    const auto part = aec_decode(coded, o, 1000);
    ASSERT_TRUE(part.has_value());
    EXPECT_TRUE(std::equal(part->begin(), part->end(), ours->begin()));
    EXPECT_EQ(part->size(), 1000u);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, coded.size() / 3, coded.size() - 1}) {
      const auto prefix = aec_decode(std::span(coded).first(cut), o, samples.size());
      ASSERT_TRUE(prefix.has_value()) << cut;
      if (cut <= coded.size() / 3) {
        EXPECT_LT(prefix->size(), samples.size()) << cut;
      }
      EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), ours->begin())) << cut;
    }
  }
}

TEST_F(AecTool, FieldsThroughTheUnpacking) {
  // A CCSDS-packed field as a GRIB2 message carries it: scaled, and with the sample count
  // left to the decoder (0) it still yields all the grid's values, though the stream is far
  // shorter than its samples would be uncompressed.
  const AecOptions o{11, detail::kAecPreprocess, 16, 32};
  const auto samples = mixed_samples(11, false, 5000, 3);
  Grib2Message m;
  m.grid.nx = 100;
  m.grid.ny = 50;
  m.grid.num_points = 5000;
  m.data_representation.template_number = 42;
  m.data_representation.bits_per_value = 11;
  m.data_representation.reference_value = -3.5f;
  m.data_representation.binary_scale = -2;
  m.data_representation.decimal_scale = 1;
  m.data_representation.ccsds_flags = detail::kAecPreprocess;
  m.data_representation.ccsds_block_size = 16;
  m.data_representation.ccsds_rsi = 32;
  m.data = encode(samples, o);
  for (std::uint32_t count : {5000u, 0u}) {
    m.data_representation.num_packed_values = count;
    const auto values = unpack_message_values(m);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    ASSERT_EQ(values->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ((*values)[i], (samples[i] * 0.25 + -3.5) * std::pow(10.0, -1.0)) << i;
    }
  }
}

std::string unpack_error(const DataRepresentation& d, Octets data, std::uint32_t points = 64) {
  return testing::outcome(testing::unpack_row(points, d, std::move(data)));
}

DataRepresentation ccsds(unsigned bits, unsigned block, unsigned rsi, unsigned flags = 0) {
  DataRepresentation d;
  d.template_number = 42;
  d.bits_per_value = static_cast<std::uint8_t>(bits);
  d.ccsds_block_size = static_cast<std::uint16_t>(block);
  d.ccsds_rsi = static_cast<std::uint16_t>(rsi);
  d.ccsds_flags = static_cast<std::uint16_t>(flags);
  return d;
}

TEST(AecDecoder, ZeroBlocksAndTheRestOfTheSegment) {
  // 8-bit samples (3-bit option identifiers), J = 8. Low entropy (000), zero-block selector 0,
  // fundamental sequence 4: the rest of the segment, min(RSI, 64) blocks at the start of one.
  const Octets rest = BitWriter().put(0, 3).put(0, 1).fs(4).bytes();
  EXPECT_EQ(aec_decode(rest, {8, 0, 8, 128}, 10'000)->size(), 64u * 8);
  EXPECT_EQ(aec_decode(rest, {8, 0, 8, 20}, 10'000)->size(), 20u * 8);
  // Fundamental sequence 5 stands for 5 blocks, 3 for 4.
  EXPECT_EQ(aec_decode(BitWriter().put(0, 4).fs(5).bytes(), {8, 0, 8, 128}, 10'000)->size(), 40u);
  EXPECT_EQ(aec_decode(BitWriter().put(0, 4).fs(3).bytes(), {8, 0, 8, 128}, 10'000)->size(), 32u);
  // With preprocessing the first block carries the reference sample: 7 + 8 zeros after it,
  // each a residual of 0, so 17 copies of the reference.
  const Octets with_ref = BitWriter().put(0, 3).put(0, 1).put(17, 8).fs(1).bytes();
  EXPECT_EQ(*aec_decode(with_ref, {8, detail::kAecPreprocess, 8, 4}, 100), std::vector<std::uint32_t>(16, 17));
  // More zero blocks than the interval has room for.
  EXPECT_EQ(unpack_error(ccsds(8, 8, 2), BitWriter().put(0, 4).fs(2).bytes()),
            "Unpack error: AEC decode error: AEC: not enough RSI buffer space for 24 zero "
            "samples (size=16, used=0)");
}

TEST(AecDecoder, SecondExtensionAndSplitCodes) {
  // Second extension (000 1): m = 0 is (0, 0); m = 4 is β = 2, d = 1: (1, 1); m = 90 is the
  // last code, β = 12, d = 12: (0, 12); m = 5 is β = 2, d = 2: (0, 2).
  const Octets se = BitWriter().put(0, 3).put(1, 1).fs(0).fs(4).fs(90).fs(5).bytes();
  EXPECT_EQ(*aec_decode(se, {8, 0, 8, 1}, 100), (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 12, 0, 2}));
  EXPECT_EQ(unpack_error(ccsds(8, 8, 1), BitWriter().put(0, 3).put(1, 1).fs(91).bytes()),
            "Unpack error: AEC decode error: AEC: SE table index out of bounds: 91");
  // Split samples with k = 2 (identifier 3): all high parts first, then the low bits.
  BitWriter split;
  split.put(3, 3);
  for (unsigned i = 0; i < 8; ++i) split.fs(i % 3);
  for (unsigned i = 0; i < 8; ++i) split.put(i % 4, 2);
  std::vector<std::uint32_t> want;
  for (unsigned i = 0; i < 8; ++i) want.push_back((i % 3) * 4 + i % 4);
  EXPECT_EQ(*aec_decode(split.bytes(), {8, 0, 8, 1}, 100), want);
  // An uncompressed block holds J samples, also when it starts an interval with
  // preprocessing: its first is the reference (200), the others residuals (+1, -1, +2 ...).
  BitWriter raw;
  raw.put(7, 3).put(200, 8);
  for (unsigned d : {2, 1, 4, 0, 0, 3, 1}) raw.put(d, 8);
  EXPECT_EQ(*aec_decode(raw.bytes(), {8, detail::kAecPreprocess, 8, 1}, 100),
            (std::vector<std::uint32_t>{200, 201, 200, 202, 202, 202, 200, 199}));
}

TEST(AecDecoder, ParametersThatCannotBeDecoded) {
  const Octets some = {1, 2, 3};
  EXPECT_EQ(unpack_error(ccsds(33, 8, 1), some), "Unpack error: AEC: bits_per_sample 33 exceeds maximum of 32");
  EXPECT_EQ(unpack_error(ccsds(8, 0, 1), some),
            "Unpack error: AEC: block size 0 and reference sample interval 1 cannot be decoded");
  EXPECT_EQ(unpack_error(ccsds(8, 8, 0), some),
            "Unpack error: AEC: block size 8 and reference sample interval 0 cannot be decoded");
  // No data, or no bits per value: no samples (a constant field, for the latter).
  EXPECT_EQ(unpack_error(ccsds(8, 8, 1), {}), "<0 values>");
  EXPECT_EQ(unpack_error(ccsds(0, 8, 1), some), "<64 values>");
  // Never more samples than the grid has points, whatever the zero blocks say.
  EXPECT_EQ(unpack_error(ccsds(8, 64, 4096), BitWriter().put(0, 4).fs(70).bytes(), 100), "<100 values>");
}

}  // namespace
}  // namespace velmor::grib
