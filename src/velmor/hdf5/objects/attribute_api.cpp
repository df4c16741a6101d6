/*
 * Turns attribute messages into owned Attribute values and decodes those into numbers or UTF-8
 * text. build_attribute comes first and decides what the readers find in raw_data: for a single
 * variable-length string the text itself, already fetched from the global heap, otherwise the
 * stored bytes. The readers depend on that split, so attribute_string takes no file, while the
 * attribute_strings overload with a file resolves heap references only when the element count is
 * not one. Element counts are the product of the shape, so an empty shape means one element and
 * {0} means none.
 */
#include "velmor/hdf5/objects/attribute_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "velmor/core/try.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/objects/dataset.hpp"
#include "velmor/hdf5/read/element.hpp"

namespace velmor::hdf5 {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Matches a variable-length sequence of one-byte integers, signed or not. One with another base
// type, such as two-byte integers, does not count as text and keeps its heap references as raw
// bytes.
bool is_vlen_string(const Datatype& datatype) {
  const auto* vlen = datatype.get_if<VarLenType>();
  if (!vlen) return false;
  const auto* base = vlen->base->get_if<FixedPointType>();
  return base && base->size == 1;
}

std::expected<std::string, Hdf5Error> utf8_text(Bytes bytes) {
  if (auto problem = core::utf8_error_text(bytes)) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("invalid string data: {}", *problem)));
  }
  return std::string(core::as_text(bytes));
}

// The result is a view into the argument, so the bytes must outlive it. With no zero byte, find
// returns the end and the whole input is kept.
Bytes up_to_zero(Bytes bytes) {
  return bytes.first(static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
}

// Text with no control character but tab, line feed and carriage return.
bool is_clean_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::utf8_next(text, pos);
    // The test is on decoded code points, not bytes: É is stored as C3 89, and the byte 0x89 would
    // fall in the range 0x7F to 0x9F, while the code point U+00C9 passes.
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

template <class T>
std::expected<double, Hdf5Error> first_as_f64(const Attribute& a) {
  auto v = decode_scalar<T>(a.raw_data, a.datatype);
  if (!v) return std::unexpected(std::move(v.error()));
  // A double has 53 significant bits, so a 64-bit integer such as 2^53 + 1 comes out as 2^53.
  return static_cast<double>(*v);
}

}  // namespace

// The padding decides what happens to inner zero bytes: 61 62 00 63 00 00 gives "ab" with
// NullTerminate, but four bytes with NullPad, where only the tail is cut.
std::expected<std::string, Hdf5Error> decode_fixed_string(Bytes bytes, StringPadding padding) {
  switch (padding) {
    case StringPadding::NullTerminate:
      return utf8_text(up_to_zero(bytes));
    case StringPadding::NullPad:
    case StringPadding::SpacePad: {
      const std::uint8_t pad = padding == StringPadding::NullPad ? 0 : ' ';
      // Trimming from the back ends at n = 0 for a string made only of padding, which gives the
      // empty text.
      std::size_t n = bytes.size();
      while (n > 0 && bytes[n - 1] == pad) --n;
      return utf8_text(bytes.first(n));
    }
  }
  // Reached only when padding holds a value other than the cases above; the bytes are then kept
  // uncut.
  return utf8_text(bytes);
}

// An element is read as a 4-byte length, an address of the file's offset size and a 4-byte index,
// so with 8-byte offsets it takes 16 bytes. A failure carries no reason, and the caller chooses
// what it means: build_attribute keeps the stored bytes, attribute_strings reports InvalidData.
std::optional<std::vector<std::uint8_t>> resolve_vlen_string(Bytes element, const Hdf5File& file) {
  const std::uint8_t so = file.size_of_offsets();
  if (so != 2 && so != 4 && so != 8) return std::nullopt;
  if (element.size() < std::size_t{so} + 8) return std::nullopt;
  ByteCursor cur(element);
  const auto length = cur.read_u32();
  const auto address = cur.read_sized_uint(so);
  const auto index = cur.read_u32();
  if (!length || !address || !index) return std::nullopt;
  const auto wanted = static_cast<std::uint16_t>(*index);
  // An undefined address or index 0 names no heap object, so the heap is not touched.
  if (*address == undefined_address(so) || wanted == 0) return std::nullopt;
  auto collection = cached_global_heap_collection(file, *address);
  if (!collection) return std::nullopt;
  const GlobalHeapObject* object = (*collection)->find(wanted);
  if (!object) return std::nullopt;
  // The smaller size wins: a stated length of 20 on a 12-byte object copies 12 bytes and does not
  // read past the object.
  const std::size_t kept = std::min<std::uint64_t>(*length, object->data.size());
  return std::vector<std::uint8_t>(object->data.begin(), object->data.begin() + kept);
}

Attribute build_attribute(const AttributeMessage& message, const Hdf5File& file) {
  Attribute out{message.name, {}, message.datatype, {}};
  switch (message.dataspace.kind) {
    case DataspaceKind::Null:
      out.shape = {0};
      break;
    case DataspaceKind::Scalar:
      break;
    case DataspaceKind::Simple:
      out.shape = message.dataspace.dims;
      break;
  }
  // Only a single variable-length string is fetched; more keep their stored heap references.
  if (is_vlen_string(message.datatype) && dataspace_element_count(message.dataspace) == std::uint64_t{1}) {
    // A failed fetch falls through to the stored reference. When its length field is 0, the first
    // stored byte is 0, so attribute_string still reads it as the empty text.
    if (auto text = resolve_vlen_string(message.data, file)) {
      out.raw_data = std::move(*text);
      return out;
    }
  }
  out.raw_data = message.data;
  return out;
}

std::vector<Attribute> dataset_attributes(const Dataset& dataset) {
  std::vector<Attribute> out;
  out.reserve(dataset.attribute_messages.size());
  for (const AttributeMessage& m : dataset.attribute_messages) out.push_back(build_attribute(m, dataset.file));
  return out;
}

// Only the matching message is built, so looking up one name fetches no heap strings of the
// others.
std::expected<Attribute, Hdf5Error> dataset_attribute(const Dataset& dataset, std::string_view name) {
  for (const AttributeMessage& m : dataset.attribute_messages) {
    if (m.name == name) return build_attribute(m, dataset.file);
  }
  return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::AttributeNotFound, std::string(name)));
}

// The stored size and sign pick the type to decode as, so the byte 0xFF becomes -1 when signed and
// 255 when not.
std::expected<double, Hdf5Error> attribute_f64(const Attribute& a) {
  if (const auto* f = a.datatype.get_if<FixedPointType>()) {
    switch (f->size) {
      case 1:
        return f->is_signed ? first_as_f64<std::int8_t>(a) : first_as_f64<std::uint8_t>(a);
      case 2:
        return f->is_signed ? first_as_f64<std::int16_t>(a) : first_as_f64<std::uint16_t>(a);
      case 4:
        return f->is_signed ? first_as_f64<std::int32_t>(a) : first_as_f64<std::uint32_t>(a);
      case 8:
        return f->is_signed ? first_as_f64<std::int64_t>(a) : first_as_f64<std::uint64_t>(a);
      default:
        return std::unexpected(Hdf5Error::type_mismatch("numeric", fmt::format("FixedPoint(size={})", f->size)));
    }
  }
  if (const auto* f = a.datatype.get_if<FloatingPointType>()) {
    if (f->size == 4) return first_as_f64<float>(a);
    if (f->size == 8) return first_as_f64<double>(a);
    return std::unexpected(Hdf5Error::type_mismatch("f32 or f64", fmt::format("FloatingPoint(size={})", f->size)));
  }
  return std::unexpected(Hdf5Error::type_mismatch("numeric", fmt_datatype_debug(a.datatype)));
}

std::expected<std::string, Hdf5Error> attribute_string(const Attribute& a) {
  const Bytes raw = a.raw_data;
  if (is_vlen_string(a.datatype)) return utf8_text(up_to_zero(raw));
  const auto* s = a.datatype.get_if<StringType>();
  if (!s) return std::unexpected(Hdf5Error::type_mismatch("String", fmt_datatype_debug(a.datatype)));
  // size.fixed counts only when variable is false. Taking the smaller of it and the stored size
  // keeps first() within the span when fewer bytes are stored than the type declares.
  if (!s->size.variable)
    return decode_fixed_string(raw.first(std::min<std::size_t>(s->size.fixed, raw.size())), s->padding);
  if (raw.size() >= 12) {
    const Bytes text = up_to_zero(raw);
    // The order matters: is_clean_text decodes code points, so the UTF-8 check has to come first.
    // Bytes that fail either test are not rejected here but go on to decode_fixed_string, which
    // cuts them by their padding.
    if (core::utf8_valid(text) && is_clean_text(core::as_text(text))) return std::string(core::as_text(text));
  }
  return decode_fixed_string(raw, s->padding);
}

std::expected<std::vector<std::string>, Hdf5Error> attribute_strings(const Attribute& a) {
  const auto* s = a.datatype.get_if<StringType>();
  if (!s || s->size.variable) {
    return std::unexpected(Hdf5Error::type_mismatch("String array", fmt_datatype_debug(a.datatype)));
  }
  std::uint64_t count = 1;
  // The product saturates at UINT64_MAX instead of wrapping, and a 0 dimension makes it 0 wherever
  // it stands. Shape {3, 4} gives 12.
  for (std::uint64_t d : a.shape) count = d == 0 ? 0 : (count > UINT64_MAX / d ? UINT64_MAX : count * d);
  const std::uint64_t n = s->size.fixed;
  std::vector<std::string> out;
  // A size of 0 would never move past the first byte (and no writer stores one).
  if (n == 0) return out;
  const Bytes raw = a.raw_data;
  // The + 1 lets a cut-off last element through: 10 stored bytes with n = 4 give i = 0, 1 and 2,
  // and the last takes bytes 8 and 9. The bound also keeps i * n from overflowing when count is
  // saturated.
  for (std::uint64_t i = 0; i < count && i < raw.size() / n + 1; ++i) {
    const std::uint64_t start = i * n;
    // Needed when the bytes divide evenly: 8 bytes with n = 4 still let i = 2 in, which starts
    // right at the end.
    if (start >= raw.size()) break;
    auto text = decode_fixed_string(raw.subspan(start, std::min<std::uint64_t>(n, raw.size() - start)), s->padding);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::vector<std::string>, Hdf5Error> attribute_strings(const Attribute& a, const Hdf5File& file) {
  if (!is_vlen_string(a.datatype)) return attribute_strings(a);
  std::uint64_t count = 1;
  for (std::uint64_t d : a.shape) {
    // A count past 64 bits cannot be backed by stored bytes: saturate, the check below refuses it.
    if (__builtin_mul_overflow(count, d, &count)) count = UINT64_MAX;
  }
  // build_attribute has replaced a lone reference with its text, so parsing raw_data as a
  // reference here would misread it.
  if (count == 1) {
    VELMOR_TRY(text, attribute_string(a));
    return std::vector<std::string>{std::move(text)};
  }
  // Each element is one global heap reference: a length, a collection address, an index.
  const std::size_t width = std::size_t{file.size_of_offsets()} + 8;
  // Dividing the stored size instead of multiplying count keeps the check correct for a saturated
  // count. Past it, each element lies inside raw_data and the reserve is bounded by the stored
  // bytes.
  if (count > a.raw_data.size() / width) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format(
        "{} variable-length strings need {} bytes, the attribute holds {}", count, count * width, a.raw_data.size())));
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const Bytes element = Bytes(a.raw_data).subspan(i * width, width);
    // Four zero bytes in the length field mean an empty text. This is tested before resolving
    // because such an element may carry no usable address or index, and the failed lookup would
    // then fail the whole call.
    if (element[0] == 0 && element[1] == 0 && element[2] == 0 && element[3] == 0) {
      out.emplace_back();
      continue;
    }
    auto bytes = resolve_vlen_string(element, file);
    if (!bytes) {
      return std::unexpected(
          Hdf5Error::invalid_data(fmt::format("variable-length string {} of {} cannot be resolved", i, count)));
    }
    auto text = utf8_text(up_to_zero(*bytes));
    if (!text)
      return std::unexpected(Hdf5Error::invalid_data(fmt::format("variable-length string {} is not UTF-8", i)));
    out.push_back(std::move(*text));
  }
  return out;
}

template <class T>
std::expected<std::vector<T>, Hdf5Error> read_attribute_typed(const Attribute& attribute) {
  std::uint64_t count = 1;
  for (std::uint64_t d : attribute.shape) {
    // Here an overflowing product is an error at once, not a saturated count as in
    // attribute_strings.
    if (__builtin_mul_overflow(count, d, &count)) {
      return std::unexpected(Hdf5Error::invalid_data("attribute element count exceeds platform usize capacity"));
    }
  }
  const Bytes raw = attribute.raw_data;
  std::vector<T> values;
  // No more room than the stored bytes can fill: a shape that promises more fails below.
  values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, raw.size() / sizeof(T))));
  // Three 4-byte elements against 10 stored bytes: i = 0 and 1 pass, i = 2 needs 12 and fails, and
  // the two values already read are dropped with it.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t need = (i + 1) * sizeof(T);  // i * sizeof(T) <= raw.size() here
    if (need > raw.size()) {
      return std::unexpected(
          Hdf5Error::invalid_data(fmt::format("attribute data too short: need {} bytes, have {}", need, raw.size())));
    }
    VELMOR_TRY(value,
               decode_scalar<T>(raw.subspan(static_cast<std::size_t>(i * sizeof(T)), sizeof(T)), attribute.datatype));
    values.push_back(value);
  }
  return values;
}

// The template's body stands in this source file while the header only declares it, so other
// sources can link only against the types instantiated here.
#define VELMOR_HDF5_ATTRIBUTE_READ(T) \
  template std::expected<std::vector<T>, Hdf5Error> read_attribute_typed<T>(const Attribute&);
VELMOR_HDF5_FOR_EACH_ELEMENT_TYPE(VELMOR_HDF5_ATTRIBUTE_READ)
#undef VELMOR_HDF5_ATTRIBUTE_READ

}  // namespace velmor::hdf5
