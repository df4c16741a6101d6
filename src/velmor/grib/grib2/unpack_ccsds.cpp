#include "velmor/grib/grib2/unpack_ccsds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_internal.hpp"

namespace velmor::grib {

namespace detail {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Bits of the input, most significant first, through a 64-bit accumulator whose bits below
// the valid ones are kept zero.
class BitReader {
 public:
  explicit BitReader(Bytes data) : p_(data.data()), end_(data.data() + data.size()) {}

  // Whether `n` (at most 57) more bits are there.
  bool have(unsigned n) {
    refill();
    return bits_ >= n;
  }
  // `n` bits (1 to 32) that `have` promised.
  std::uint32_t take(unsigned n) {
    const auto v = static_cast<std::uint32_t>(acc_ >> (64 - n));
    acc_ <<= n;
    bits_ -= n;
    return v;
  }
  // A fundamental sequence: the number of 0 bits before the next 1, which is consumed. False
  // when the input ends first.
  bool fundamental_sequence(std::uint64_t& zeros) {
    zeros = 0;
    for (;;) {
      refill();
      if (bits_ == 0) return false;
      if (acc_ != 0) {
        const unsigned z = static_cast<unsigned>(std::countl_zero(acc_));
        zeros += z;
        acc_ <<= z;
        acc_ <<= 1;
        bits_ -= z + 1;
        return true;
      }
      zeros += bits_;
      bits_ = 0;
    }
  }
  // Drops the bits up to the next octet boundary of the input.
  void align() {
    const unsigned drop = bits_ % 8;
    acc_ <<= drop;
    bits_ -= drop;
  }

 private:
  void refill() {
    while (bits_ <= 56 && p_ != end_) {
      acc_ |= std::uint64_t{*p_++} << (56 - bits_);
      bits_ += 8;
    }
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// Second extension: code m stands for the pair (β − d, d) where β(β+1)/2 ≤ m < (β+1)(β+2)/2
// and d = m − β(β+1)/2.
constexpr std::size_t kSecondExtensionCodes = 91;
struct SecondExtension {
  std::uint32_t beta, first;
};
constexpr std::array<SecondExtension, kSecondExtensionCodes> kSecondExtension = [] {
  std::array<SecondExtension, kSecondExtensionCodes> t{};
  std::uint32_t m = 0;
  for (std::uint32_t beta = 0; m < kSecondExtensionCodes; ++beta) {
    for (std::uint32_t d = 0; d <= beta && m < kSecondExtensionCodes; ++d) t[m++] = {beta, m - d};
  }
  return t;
}();

class Decoder {
 public:
  Decoder(Bytes data, const AecOptions& o, std::uint64_t budget)
      : in_(data),
        n_(o.bits_per_sample),
        j_(o.block_size),
        rsi_(o.rsi),
        preprocess_((o.flags & kAecPreprocess) != 0),
        signed_((o.flags & kAecSigned) != 0),
        pad_((o.flags & kAecPadRsi) != 0),
        rsi_samples_(std::uint64_t{o.block_size} * o.rsi),
        budget_(budget) {
    if (n_ > 16) {
      id_len_ = 5;
    } else if (n_ > 8) {
      id_len_ = 4;
    } else if ((o.flags & kAecRestricted) && n_ <= 4) {
      id_len_ = n_ <= 2 ? 1 : 2;
    } else {
      id_len_ = 3;
    }
    if (signed_) {
      xmin_ = -(std::int64_t{1} << (n_ - 1));
      xmax_ = (std::int64_t{1} << (n_ - 1)) - 1;
    } else {
      xmin_ = 0;
      xmax_ = (std::int64_t{1} << n_) - 1;
    }
    sample_mask_ = n_ > 16 ? 0xFFFFFFFFu : n_ > 8 ? 0xFFFFu : 0xFFu;
    out_.resize(static_cast<std::size_t>(budget));
    start_rsi();
  }

  std::expected<std::vector<std::uint32_t>, std::string> run() {
    const std::uint32_t uncompressed = (1u << id_len_) - 1;
    for (;;) {
      if (!in_.have(id_len_)) break;
      const std::uint32_t id = in_.take(id_len_);
      Step step;
      if (id == 0) {
        step = low_entropy();
      } else if (id == uncompressed) {
        step = uncompressed_block();
      } else {
        step = split(id - 1);
      }
      if (step == Step::Stop) break;
      if (step == Step::Fail) return std::unexpected(std::move(error_));
      next_coded_data_set();
    }
    flush();
    out_.resize(written_);
    return std::move(out_);
  }

 private:
  enum class Step { Continue, Stop, Fail };

  void start_rsi() {
    rsi_start_ = written_;
    fill_ = 0;
    reference_ = preprocess_;
    encoded_block_ = j_ - (preprocess_ ? 1 : 0);
  }

  bool emit(std::uint32_t x) {
    if (written_ == budget_) return false;
    out_[written_++] = x;
    ++fill_;
    return true;
  }

  // The reference sample that starts each interval with preprocessing.
  bool reference_sample() {
    if (!reference_) return true;
    return in_.have(n_) && emit(in_.take(n_));
  }

  Step low_entropy() {
    if (!in_.have(1)) return Step::Stop;
    const bool second_extension = in_.take(1) != 0;
    if (!reference_sample()) return Step::Stop;
    return second_extension ? second_extension_block() : zero_blocks();
  }

  Step zero_blocks() {
    std::uint64_t f;
    if (!in_.fundamental_sequence(f)) return Step::Stop;
    std::uint64_t blocks = f + 1;
    if (blocks == 5) {
      // The rest of the segment: up to the end of the interval or of a run of 64 blocks.
      const std::uint64_t b = fill_ / j_;
      blocks = std::min<std::uint64_t>(rsi_ - b, 64 - b % 64);
    } else if (blocks > 5) {
      blocks -= 1;
    }
    // blocks ≤ 8 × input length and j_ < 2^16: the product cannot wrap.
    const std::uint64_t zeros = blocks * j_ - (reference_ ? 1 : 0);
    if (zeros > rsi_samples_ - fill_) {
      return fail(fmt::format("AEC: not enough RSI buffer space for {} zero samples (size={}, used={})", zeros,
                              rsi_samples_, fill_));
    }
    const std::uint64_t room = budget_ - written_;
    const std::uint64_t n = std::min(zeros, room);
    std::fill_n(out_.begin() + static_cast<std::ptrdiff_t>(written_), n, 0u);
    written_ += n;
    fill_ += n;
    return n == zeros ? Step::Continue : Step::Stop;
  }

  Step second_extension_block() {
    for (std::uint64_t i = reference_ ? 1 : 0; i < j_;) {
      std::uint64_t m;
      if (!in_.fundamental_sequence(m)) return Step::Stop;
      if (m >= kSecondExtensionCodes) {
        return fail(fmt::format("AEC: SE table index out of bounds: {}", m));
      }
      const SecondExtension se = kSecondExtension[m];
      const auto d = static_cast<std::uint32_t>(m) - se.first;
      if (i % 2 == 0) {
        if (!emit(se.beta - d)) return Step::Stop;
        ++i;
      }
      // An odd block size ends on the first of a pair.
      if (i < j_) {
        if (!emit(d)) return Step::Stop;
      }
      ++i;
    }
    return Step::Continue;
  }

  Step split(unsigned k) {
    if (!reference_sample()) return Step::Stop;
    std::array<std::uint64_t, 256> high;
    // A block size above 256 cannot be coded in section 5, whose field is one octet.
    const unsigned count = std::min(encoded_block_, 256u);
    for (unsigned i = 0; i < count; ++i) {
      if (!in_.fundamental_sequence(high[i])) return Step::Stop;
    }
    for (unsigned i = 0; i < count; ++i) {
      std::uint32_t low = 0;
      if (k != 0) {
        if (!in_.have(k)) return Step::Stop;
        low = in_.take(k);
      }
      if (!emit(static_cast<std::uint32_t>((high[i] << k) + low))) return Step::Stop;
    }
    return Step::Continue;
  }

  Step uncompressed_block() {
    for (unsigned i = 0; i < j_; ++i) {
      if (!in_.have(n_)) return Step::Stop;
      if (!emit(in_.take(n_))) return Step::Stop;
    }
    return Step::Continue;
  }

  void next_coded_data_set() {
    if (fill_ < rsi_samples_) {
      reference_ = false;
      encoded_block_ = j_;
      return;
    }
    flush();
    start_rsi();
    if (pad_) in_.align();
  }

  // Undoes the preprocessing of the current interval: its first sample is the reference,
  // every following one a mapped prediction residual.
  void flush() {
    if (!preprocess_ || rsi_start_ == written_) return;
    std::uint32_t* p = out_.data() + rsi_start_;
    std::uint32_t* const end = out_.data() + written_;
    std::int64_t x = *p;
    if (signed_ && n_ < 32 && (x >> (n_ - 1)) != 0) x -= std::int64_t{1} << n_;
    if (signed_ && n_ == 32) x = static_cast<std::int32_t>(*p);
    *p++ = static_cast<std::uint32_t>(x) & sample_mask_;
    for (; p != end; ++p) {
      const std::int64_t d = *p;
      const std::int64_t below = x - xmin_;
      const std::int64_t above = xmax_ - x;
      const std::int64_t theta = std::min(below, above);
      if (d <= 2 * theta) {
        x = (d % 2 == 0) ? x + d / 2 : x - (d + 1) / 2;
      } else {
        x = below <= above ? xmin_ + d : xmax_ - d;
      }
      *p = static_cast<std::uint32_t>(x) & sample_mask_;
    }
  }

  Step fail(std::string text) {
    error_ = std::move(text);
    return Step::Fail;
  }

  BitReader in_;
  unsigned n_, j_, rsi_;
  bool preprocess_, signed_, pad_;
  std::uint64_t rsi_samples_;
  std::uint64_t budget_;
  unsigned id_len_;
  std::int64_t xmin_, xmax_;
  std::uint32_t sample_mask_;
  std::vector<std::uint32_t> out_;
  std::uint64_t written_ = 0;
  std::uint64_t rsi_start_ = 0;
  std::uint64_t fill_ = 0;
  bool reference_ = false;
  unsigned encoded_block_ = 0;
  std::string error_;
};

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> aec_decode(Bytes data, const AecOptions& options,
                                                                  std::uint64_t budget) {
  return Decoder(data, options, budget).run();
}

}  // namespace detail

std::expected<std::vector<double>, GribError> unpack_ccsds(std::span<const std::uint8_t> data,
                                                           const DataRepresentation& d, std::uint64_t limit) {
  using namespace unpacking;
  const unsigned n = d.bits_per_value;
  if (data.empty() || n == 0) return std::vector<double>{};
  if (n > 32) {
    return unpack_fail(fmt::format("AEC: bits_per_sample {} exceeds maximum of 32", n));
  }
  if (d.ccsds_block_size == 0 || d.ccsds_rsi == 0) {
    return unpack_fail(fmt::format("AEC: block size {} and reference sample interval {} cannot be decoded",
                                   d.ccsds_block_size, d.ccsds_rsi));
  }
  // Without a declared count the grid's point count bounds the samples: compressed data holds
  // more samples than its bits could hold uncompressed, so no count derived from its length
  // would be safe to stop at.
  const std::uint64_t budget = d.num_packed_values != 0 ? d.num_packed_values : limit;
  const detail::AecOptions options{n, d.ccsds_flags, d.ccsds_block_size, d.ccsds_rsi};
  auto samples = detail::aec_decode(data, options, budget);
  if (!samples) {
    return unpack_fail(fmt::format("AEC decode error: {}", samples.error()));
  }
  std::vector<double> out(samples->size());
  const Scaling scale(d);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = scale(static_cast<double>((*samples)[i]));
  return out;
}

}  // namespace velmor::grib
