#pragma once
// Attributes: the small named values of groups and datasets (units, scale factors, fill values,
// names of coordinates), built from their attribute messages, looked up by name and read as one
// number, one text or a list of texts. Every text is checked to be UTF-8.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"

namespace velmor::hdf5 {

struct Dataset;

// An attribute value, owned and independent of the file once built.
struct Attribute {
  std::string name;
  // [] for a scalar dataspace, [0] for a null one, else the dimensions.
  std::vector<std::uint64_t> shape;
  Datatype datatype;
  // The value bytes as stored (in the datatype's byte order); for a scalar variable-length
  // string, the string's bytes fetched from the global heap.
  std::vector<std::uint8_t> raw_data;
  bool operator==(const Attribute&) const = default;
};

// Never fails: a variable-length string that cannot be fetched keeps its stored bytes.
Attribute build_attribute(const AttributeMessage& message, const Hdf5File& file);

// The bytes a stored variable-length element (length, global heap collection address, object
// index) names, cut to its length; none when anything on the way fails.
std::optional<std::vector<std::uint8_t>> resolve_vlen_string(std::span<const std::uint8_t> element,
                                                             const Hdf5File& file);

// In the order of the dataset's attribute messages.
std::vector<Attribute> dataset_attributes(const Dataset& dataset);
// The first attribute of exactly this name (case-sensitive); AttributeNotFound otherwise.
std::expected<Attribute, Hdf5Error> dataset_attribute(const Dataset& dataset, std::string_view name);

// The first element as f64 (integers to the nearest f64): FixedPoint of 1, 2, 4 or 8 bytes and
// FloatingPoint of 4 or 8; TypeMismatch for anything else.
std::expected<double, Hdf5Error> attribute_f64(const Attribute& attribute);
// Every element as T (one of the ten numeric element types), flat in stored order: the
// datatype must be of T's class and T's size (either byte order, either signedness), else
// TypeMismatch. InvalidData "attribute data too short: need {} bytes, have {}" at the first
// element that runs past the stored bytes; bytes after the last element are ignored.
template <class T>
std::expected<std::vector<T>, Hdf5Error> read_attribute_typed(const Attribute& attribute);
// One text: a variable-length string, or a fixed-size or variable-size String type.
std::expected<std::string, Hdf5Error> attribute_string(const Attribute& attribute);
// Every element of a fixed-size String type, stopping early where the stored bytes end.
std::expected<std::vector<std::string>, Hdf5Error> attribute_strings(const Attribute& attribute);
// Every element of a fixed-size String type as above, or of variable-length strings fetched
// from the file's global heap: each text up to its first zero byte, an element of length 0 the
// empty text. One variable-length string (fetched when built) is attribute_string's. InvalidData
// "{} variable-length strings need {} bytes, the attribute holds {}", "variable-length string
// {} of {} cannot be resolved" and "variable-length string {} is not UTF-8".
std::expected<std::vector<std::string>, Hdf5Error> attribute_strings(const Attribute& attribute, const Hdf5File& file);

// The text of a fixed-size string by its padding: up to the first zero byte (NullTerminate),
// without trailing zero bytes (NullPad) or without trailing spaces (SpacePad). InvalidData
// "invalid string data: {}" when the kept bytes are not UTF-8.
std::expected<std::string, Hdf5Error> decode_fixed_string(std::span<const std::uint8_t> bytes, StringPadding padding);

}  // namespace velmor::hdf5
