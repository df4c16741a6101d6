/*
 * Rebuilds full-size elements from a stream that holds just their significant bits. nbit_filter
 * checks the client data, lets DescriptorParser turn its words into a tree of type descriptors,
 * and then has ElementDecoder walk that tree once per element. The parser's checks on sizes,
 * precision and nesting are what the decoder's arithmetic relies on, so parsing must succeed
 * first. A single bit reader runs through all elements, which makes the order of the walk part of
 * the format.
 */
#include "velmor/hdf5/filters/nbit.hpp"

#include <memory>
#include <variant>

#include <fmt/format.h>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"

namespace velmor::hdf5 {
namespace {

using Output = std::expected<std::vector<std::uint8_t>, Hdf5Error>;

std::unexpected<Hdf5Error> fail(std::string text) { return std::unexpected(Hdf5Error::filter_error(std::move(text))); }

// Declared ahead because arrays and compounds contain descriptors themselves; they hold them by
// unique_ptr, which accepts a type that is still incomplete.
struct NbitDescriptor;
// Size is in bytes, precision and offset are in bits. The offset counts from the least significant
// bit of the value up to its lowest stored bit.
struct NbitAtomic {
  std::uint32_t size, byte_order, precision, offset;
};
struct NbitArray {
  std::uint32_t size;
  std::unique_ptr<NbitDescriptor> base;
};
struct NbitMember {
  std::uint32_t offset;
  std::unique_ptr<NbitDescriptor> descriptor;
};
struct NbitCompound {
  std::uint32_t size;
  std::vector<NbitMember> members;
};
// Bytes that were not packed: each one takes 8 full bits of the stream, wherever the stream
// happens to stand.
struct NbitNoOp {
  std::uint32_t size;
};
struct NbitDescriptor {
  std::variant<NbitAtomic, NbitArray, NbitCompound, NbitNoOp> value;
  // Descriptor nodes one element of this type visits; bounds the work per element.
  std::uint64_t visits = 1;
  // Works for every alternative because each has a field named size; a new alternative needs one
  // too.
  std::uint32_t size() const {
    return std::visit([](const auto& v) { return v.size; }, value);
  }
};

// Visit counts multiply through nested arrays and could wrap to a small number that passes the
// limit in nbit_filter; sticking at the maximum keeps them refused.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}

class DescriptorParser {
 public:
  explicit DescriptorParser(std::span<const std::uint32_t> words) : words_(words) {}
  // Words 0 to 2 hold the word count, the pass-through flag and the element count, so descriptors
  // start at word 3. After parsing, nbit_filter compares this index with the word count to find
  // leftovers.
  std::size_t index = 3;

  // Reads one descriptor and, by recursion, those nested in it, in the order the words are stored.
  // Each call consumes at least its class word, and the depth limit bounds the stack.
  std::expected<NbitDescriptor, Hdf5Error> parse(int depth) {
    if (index >= words_.size()) return fail("nbit client data ended while parsing a type descriptor");
    if (depth >= kMaxNbitDepth) return fail("nbit type descriptor nests too deeply");
    const std::uint32_t cls = words_[index++];
    NbitDescriptor d;
    switch (cls) {
      case 1: {
        NbitAtomic a{};
        VELMOR_TRY_ASSIGN(a.size, param("nbit atomic size"));
        VELMOR_TRY_ASSIGN(a.byte_order, param("nbit atomic byte order"));
        VELMOR_TRY_ASSIGN(a.precision, param("nbit atomic precision"));
        VELMOR_TRY_ASSIGN(a.offset, param("nbit atomic offset"));
        const std::uint64_t width = std::uint64_t{a.size} * 8;
        if (a.size == 0) return fail("nbit atomic size must be non-zero");
        if (a.precision == 0 || a.precision > width) return fail("nbit atomic precision is invalid");
        // Together with the two checks above, this keeps the byte positions computed in
        // ElementDecoder::atomic inside the element. The sum is taken in 64 bits because two
        // 32-bit words could wrap.
        if (std::uint64_t{a.precision} + a.offset > width)
          return fail("nbit atomic precision and offset exceed the type width");
        d.value = a;
        return d;
      }
      case 2: {
        NbitArray a{};
        VELMOR_TRY_ASSIGN(a.size, param("nbit array size"));
        VELMOR_TRY(base, parse(depth + 1));
        const std::uint32_t base_size = base.size();
        // A base of no bytes is accepted only under an array of no bytes, so the decoder never
        // divides by zero, and a whole number of items must fill the array.
        if (a.size != 0 && (base_size == 0 || a.size % base_size != 0)) {
          return fail("nbit array size is inconsistent with its base type");
        }
        // An array of 12 bytes over 4-byte atomics counts 1 + 3 x 1 = 4 visits.
        d.visits = saturating_add(1, saturating_mul(base_size == 0 ? 0 : a.size / base_size, base.visits));
        a.base = std::make_unique<NbitDescriptor>(std::move(base));
        d.value = std::move(a);
        return d;
      }
      case 3: {
        NbitCompound c{};
        VELMOR_TRY_ASSIGN(c.size, param("nbit compound size"));
        VELMOR_TRY(count, param("nbit compound member count"));
        // The member count reserves no memory: a huge count simply runs out of words and fails in
        // param or parse. Whether members fit the record is checked later, in decode.
        for (std::uint32_t i = 0; i < count; ++i) {
          NbitMember m{};
          VELMOR_TRY_ASSIGN(m.offset, param("nbit compound member offset"));
          VELMOR_TRY(member, parse(depth + 1));
          d.visits = saturating_add(d.visits, member.visits);
          m.descriptor = std::make_unique<NbitDescriptor>(std::move(member));
          c.members.push_back(std::move(m));
        }
        d.value = std::move(c);
        return d;
      }
      case 4: {
        NbitNoOp n{};
        VELMOR_TRY_ASSIGN(n.size, param("nbit no-op size"));
        d.value = n;
        return d;
      }
      default:
        return fail("nbit encountered an unknown descriptor class");
    }
  }

 private:
  std::expected<std::uint32_t, Hdf5Error> param(const char* name) {
    if (index >= words_.size()) return fail(fmt::format("{} is missing", name));
    return words_[index++];
  }
  std::span<const std::uint32_t> words_;
};

class ElementDecoder {
 public:
  ElementDecoder(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) : reader_(input), out_(out) {}

  // Writes one element at byte `at`. Each level passes on a position that keeps the nested value
  // within its parent's size, which is what allows put to index the output without a check of its
  // own.
  std::expected<void, Hdf5Error> decode(const NbitDescriptor& d, std::size_t at) {
    if (const auto* a = std::get_if<NbitAtomic>(&d.value)) return atomic(*a, at);
    if (const auto* a = std::get_if<NbitArray>(&d.value)) {
      if (a->size == 0) return {};
      const std::uint32_t t = a->base->size();
      // Items are packed one after another in the stream just as they lie in memory, so the item
      // number times the item size gives the target.
      for (std::uint32_t i = 0; i < a->size / t; ++i) VELMOR_TRY_VOID(decode(*a->base, at + std::size_t{i} * t));
      return {};
    }
    if (const auto* c = std::get_if<NbitCompound>(&d.value)) {
      for (const auto& m : c->members) {
        // Both are 32-bit words, so their sum cannot overflow 64 bits.
        if (std::uint64_t{m.offset} + m.descriptor->size() > c->size) {
          return fail("nbit compound member extends past the record size");
        }
        VELMOR_TRY_VOID(decode(*m.descriptor, at + m.offset));
      }
      return {};
    }
    // The one alternative left; std::get would throw if a further one were added without a branch
    // above.
    const auto& n = std::get<NbitNoOp>(d.value);
    for (std::uint32_t i = 0; i < n.size; ++i) VELMOR_TRY_VOID(put(at + i, 8, 0));
    return {};
  }

 private:
  // Reads `bits` bits into output byte `at`, shifted left by `shift`.
  std::expected<void, Hdf5Error> put(std::size_t at, unsigned bits, unsigned shift) {
    auto v = reader_.read(bits);
    if (!v) return fail("nbit packed stream ended early");
    out_[at] = static_cast<std::uint8_t>(*v << shift);
    return {};
  }

  // Spreads one value over bytes b to e, most significant first. For size 4, precision 12, offset
  // 4 in little-endian order, p + o is 16, so b = 1 and e = 0: byte 1 takes 8 bits and byte 0
  // takes 4 bits shifted left by 4. In big-endian order the same value fills bytes 2 and 3. Bits
  // outside the precision stay 0.
  std::expected<void, Hdf5Error> atomic(const NbitAtomic& a, std::size_t at) {
    const std::uint64_t p = a.precision, o = a.offset, s = a.size;
    const unsigned shift = static_cast<unsigned>(o % 8);
    const unsigned first_bits = (p + o) % 8 == 0 ? 8 : static_cast<unsigned>((p + o) % 8);
    const unsigned last_bits = 8 - shift;
    std::uint64_t b, e;
    if (a.byte_order == 0) {
      b = (p + o) / 8 - ((p + o) % 8 == 0 ? 1 : 0);
      e = o / 8;
    } else if (a.byte_order == 1) {
      b = (8 * s - p - o) / 8;
      e = (8 * s - o) / 8 - (o % 8 == 0 ? 1 : 0);
    } else {
      return fail("nbit encountered an unknown byte order");
    }
    // Within one byte both partial counts would read too much: precision 3 at offset 2 gives
    // first_bits 5 and last_bits 6, though the stream holds 3 bits.
    if (b == e) return put(at + b, static_cast<unsigned>(p), shift);
    // Little-endian walks from the most significant byte down, big-endian up.
    const bool down = a.byte_order == 0;
    // The end test comes after the write because e can be 0 on the way down, where an unsigned k
    // would wrap instead of dropping below it.
    for (std::uint64_t k = b;; k = down ? k - 1 : k + 1) {
      const unsigned bits = k == b ? first_bits : k == e ? last_bits : 8;
      VELMOR_TRY_VOID(put(at + k, bits, k == e ? shift : 0));
      if (k == e) break;
    }
    return {};
  }

  core::BitReader reader_;
  std::vector<std::uint8_t>& out_;
};

}  // namespace

Output nbit_filter(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                   std::uint64_t max_output) {
  if (client_data.size() < 3) return fail("nbit filter is missing required client data");
  if (client_data[0] != client_data.size())
    return fail("nbit client data length does not match the encoded parameter count");
  // A non-zero word 1 means the data was left unpacked; the descriptor words are then not looked
  // at.
  if (client_data[1] != 0) return std::vector<std::uint8_t>(input.begin(), input.end());
  DescriptorParser parser(client_data);
  VELMOR_TRY(top, parser.parse(0));
  if (parser.index != client_data.size()) return fail("nbit client data contained trailing parameters");
  const std::uint64_t count = client_data[2], size = top.size();
  // A type of no bytes would walk the element count doing nothing and pass an empty chunk off
  // as decoded.
  if (size == 0) return fail("nbit type size must be non-zero");
  const std::uint64_t out_size = count * size;  // both below 2^32
  if (out_size > max_output) return fail(fmt::format("nbit output of {} bytes exceeds the chunk size", out_size));
  // Real types visit at most a few nodes per byte (members and array items have a size of at
  // least one byte); a descriptor of empty members visited over and over is refused instead of
  // being walked for a very long time.
  if (top.visits > (size + 1) * (kMaxNbitDepth + 1))
    return fail("nbit type descriptor visits more members than its size holds");
  // Starts as zeros, so gaps between compound members, which the decoder never writes, come out as
  // 0.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
  ElementDecoder decoder(input, out);
  for (std::uint64_t i = 0; i < count; ++i) VELMOR_TRY_VOID(decoder.decode(top, static_cast<std::size_t>(i * size)));
  return out;
}

}  // namespace velmor::hdf5
