#include "velmor/io/payload_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velmor::io {
namespace {

// Values whose bit patterns a careless copy would change: signed zeros, NaNs with payloads,
// infinities and subnormals.
std::vector<double> awkward_doubles(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(double(i)) * 1e3 + double(i);
  if (n >= 6) {
    v[0] = -0.0;
    v[1] = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beefULL});
    v[2] = -std::numeric_limits<double>::infinity();
    v[3] = std::numeric_limits<double>::denorm_min();
    v[n - 1] = std::numeric_limits<double>::max();
  }
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

// Lists read back bit for bit wherever they start in the bytes (after 0 to 7 leading bytes, so
// most starts are not aligned to a double), from empty to large enough for huge pages.
TEST(PayloadCodec, DoubleListsReadBackBitForBitAtAnyAlignment) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{600'000}}) {
    const std::vector<double> values = awkward_doubles(n);
    for (std::size_t lead = 0; lead < 8; ++lead) {
      PayloadWriter w;
      for (std::size_t k = 0; k < lead; ++k) w.uint<std::uint8_t>(0xab);
      w.doubles(values);
      w.optional_doubles(values);
      w.optional_doubles(std::nullopt);
      const std::vector<std::uint8_t> bytes = w.take();
      PayloadReader r(bytes);
      for (std::size_t k = 0; k < lead; ++k) ASSERT_EQ(r.read<std::uint8_t>(), 0xab);
      std::vector<double> plain;
      std::optional<std::vector<double>> present, absent = std::vector<double>{1.0};
      ASSERT_TRUE(read_payload_doubles(r, plain)) << n << " values after " << lead;
      ASSERT_TRUE(read_payload_optional_doubles(r, present));
      ASSERT_TRUE(read_payload_optional_doubles(r, absent));
      EXPECT_TRUE(same_bits(plain, values)) << n << " values after " << lead;
      ASSERT_TRUE(present.has_value());
      EXPECT_TRUE(same_bits(*present, values));
      EXPECT_FALSE(absent.has_value());
      EXPECT_EQ(r.remaining(), 0u);
    }
  }
}

TEST(PayloadCodec, FloatListsReadBackBitForBit) {
  const std::vector<float> values = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1.5f, -3e38f,
                                     std::numeric_limits<float>::denorm_min()};
  PayloadWriter w;
  w.boolean(true);  // one leading byte: the list starts unaligned
  w.floats(values);
  const std::vector<std::uint8_t> bytes = w.take();
  PayloadReader r(bytes);
  ASSERT_EQ(read_payload_bool(r), true);
  std::vector<float> back;
  ASSERT_TRUE(read_payload_floats(r, back));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(values[i]));
}

// A count that announces more values than the bytes hold fails without reading past the end
// and leaves the list as it was.
TEST(PayloadCodec, ListsWrittenByReferenceJoinToTheBytesOfACopy) {
  const std::vector<float> first = {1.5f, std::numeric_limits<float>::quiet_NaN(), -0.0f};
  const std::vector<float> empty;
  const std::vector<float> last = {7.0f};
  PayloadWriter copied, referenced;
  for (PayloadWriter* w : {&copied, &referenced}) w->uint<std::uint32_t>(9);
  copied.floats(first);
  referenced.floats_by_reference(first);
  for (PayloadWriter* w : {&copied, &referenced}) w->text("K");
  copied.floats(empty);
  referenced.floats_by_reference(empty);
  copied.floats(last);
  referenced.floats_by_reference(last);
  for (PayloadWriter* w : {&copied, &referenced}) w->boolean(true);
  EXPECT_EQ(referenced.size(), copied.size());
  const PayloadPieces pieces = referenced.take_pieces();
  EXPECT_EQ(pieces.joined(), copied.take());
  EXPECT_EQ(pieces.size(), pieces.joined().size());
  // Own bytes, the first list, own bytes up to the last list (the empty one left out), the
  // last list, the closing byte.
  const auto spans = pieces.spans();
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(static_cast<const void*>(spans[1].data()), static_cast<const void*>(first.data()));
  EXPECT_EQ(static_cast<const void*>(spans[3].data()), static_cast<const void*>(last.data()));
}

TEST(PayloadCodec, CountsPastTheEndFail) {
  struct Case {
    std::uint64_t count;
    std::size_t held;  // doubles actually written
  };
  for (const Case c : {Case{2, 1}, Case{1, 0}, Case{std::numeric_limits<std::uint64_t>::max(), 3},
                       Case{std::numeric_limits<std::uint64_t>::max() / 8 + 1, 1}}) {
    PayloadWriter w;
    w.uint<std::uint64_t>(c.count);
    for (std::size_t k = 0; k < c.held; ++k) w.f64(1.0);
    const std::vector<std::uint8_t> bytes = w.take();
    PayloadReader r(bytes);
    std::vector<double> out = {42.0};
    EXPECT_FALSE(read_payload_doubles(r, out)) << c.count;
    EXPECT_EQ(out, std::vector<double>{42.0});
  }
}

}  // namespace
}  // namespace velmor::io
