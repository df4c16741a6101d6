#pragma once
// Declarative record readers on top of JsonReader: a record is a list of fields, each a key
// (with aliases), a member and how to read it. The value form follows from the member's type:
//
//   std::string "a string"   bool "a boolean"   std::uint8_t..std::uint64_t "u8".."u64"
//   std::int64_t "i64"       double "f64"       JsonValue (any value)
//   std::optional<T> (null -> absent)           std::vector<T> "a sequence"
//   std::map<std::string, T> "a map" (a repeated key keeps its last value)
//   a type with native() and string_type (a file-system path) "path string"
//
// A third argument of json_field overrides the innermost value: json_usize / json_path (same
// value, other expected text), a JsonRecord<U> for nested records, json_enum<E>(names) for
// enumerations, or any callable `JsonResult<void>(JsonReader&, T&)` /
// `JsonResult<T>(JsonReader&)`.
//
//   static const JsonRecord<GeoPoint> rec("GeoPoint", {
//       json_field("lat_deg", &GeoPoint::lat_deg),
//       json_field("lon_deg", &GeoPoint::lon_deg),
//   });
//   JsonResult<GeoPoint> p = rec.parse(text);
#include <functional>
#include <limits>
#include <map>

#include "velmor/core/json.hpp"

namespace velmor::core {

// Reads the same value as the member's type would, naming another expected text.
struct JsonAs {
  std::string_view expected;
};
inline constexpr JsonAs json_usize{"usize"};
inline constexpr JsonAs json_path{"path string"};

template <class R>
class JsonRecord;

// An enumeration read as "Name" or {"Name": null}, names in variant order.
template <class E>
struct JsonEnum {
  const std::string_view* names;
  std::size_t count;
  JsonResult<void> operator()(JsonReader& r, E& out) const {
    auto i = r.read_variant(names, count);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
  }
};
template <class E, class Names>
JsonEnum<E> json_enum(const Names& names) {
  return {std::data(names), std::size(names)};
}

namespace json_detail {

struct Plain {};
template <class U>
struct RecordRef {
  const JsonRecord<U>* record;
};

template <class T>
struct OptionalOf {};
template <class T>
struct OptionalOf<std::optional<T>> {
  using type = T;
};
template <class T>
struct VectorOf {};
template <class T, class A>
struct VectorOf<std::vector<T, A>> {
  using type = T;
};
template <class T>
struct MapOf {};
template <class V, class C, class A>
struct MapOf<std::map<std::string, V, C, A>> {
  using type = V;
};
template <class T>
concept IsOptional = requires {
  typename OptionalOf<T>::type;
};
template <class T>
concept IsVector = requires {
  typename VectorOf<T>::type;
};
template <class T>
concept IsMap = requires {
  typename MapOf<T>::type;
};
template <class T>
concept PathLike = requires(const T& t) {
  typename T::string_type;
  t.native();
}
&&std::is_constructible_v<T, std::string>;

template <class Leaf, class T>
concept ReadsInto = std::is_invocable_r_v < JsonResult<void>,
const Leaf&, JsonReader&, T& > ;
template <class Leaf, class T>
concept Produces = std::is_invocable_v<const Leaf&, JsonReader&> &&
    std::is_same_v<std::invoke_result_t<const Leaf&, JsonReader&>, JsonResult<T>>;

template <class T>
constexpr std::string_view scalar_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (PathLike<T>)
    return "path string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_integral_v<T>) {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1:
        return s ? "i8" : "u8";
      case 2:
        return s ? "i16" : "u16";
      case 4:
        return s ? "i32" : "u32";
      default:
        return s ? "i64" : "u64";
    }
  } else {
    return "";
  }
}

template <class Leaf>
std::string_view name_or(const Leaf& leaf, std::string_view fallback) {
  if constexpr (std::is_same_v<Leaf, JsonAs>)
    return leaf.expected;
  else
    return fallback;
}

template <class Leaf>
auto stored(const Leaf& leaf) {
  return leaf;
}
template <class U>
RecordRef<U> stored(const JsonRecord<U>& record) {
  return {&record};
}

}  // namespace json_detail

// Reads one value of the type of `out` at the reader's position.
template <class T, class Leaf = json_detail::Plain>
JsonResult<void> json_read(JsonReader& r, T& out, const Leaf& leaf = {}) {
  using namespace json_detail;
  if constexpr (ReadsInto<Leaf, T>) {
    return leaf(r, out);
  } else if constexpr (Produces<Leaf, T>) {
    auto v = leaf(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  } else if constexpr (std::is_same_v<Leaf, RecordRef<T>>) {
    return leaf.record->read(r, out);
  } else if constexpr (std::is_same_v<Leaf, JsonRecord<T>>) {
    return leaf.read(r, out);
  } else if constexpr (IsOptional<T>) {
    auto null = r.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
      out.reset();
      return {};
    }
    typename OptionalOf<T>::type v{};
    if (auto res = json_read(r, v, leaf); !res) return res;
    out = std::move(v);
    return {};
  } else if constexpr (IsVector<T>) {
    out.clear();
    return r.read_seq("a sequence", [&]() -> JsonResult<void> {
      typename VectorOf<T>::type v{};
      if (auto res = json_read(r, v, leaf); !res) return res;
      out.push_back(std::move(v));
      return {};
    });
  } else if constexpr (IsMap<T>) {
    out.clear();
    return r.read_map("a map", [&](std::string&& key) -> JsonResult<void> {
      typename MapOf<T>::type v{};
      if (auto res = json_read(r, v, leaf); !res) return res;
      out.insert_or_assign(std::move(key), std::move(v));
      return {};
    });
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    auto v = r.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  } else {
    constexpr std::string_view fallback = scalar_name<T>();
    static_assert(!fallback.empty(), "no JSON reading for this member type");
    const std::string_view expected = name_or(leaf, fallback);
    if constexpr (std::is_same_v<T, std::string> || PathLike<T>) {
      auto s = r.read_string(expected);
      if (!s) return std::unexpected(std::move(s.error()));
      out = T(std::move(*s));
    } else if constexpr (std::is_same_v<T, bool>) {
      auto b = r.read_bool(expected);
      if (!b) return std::unexpected(std::move(b.error()));
      out = *b;
    } else if constexpr (std::is_floating_point_v<T>) {
      auto f = r.read_f64(expected);
      if (!f) return std::unexpected(std::move(f.error()));
      out = static_cast<T>(*f);
    } else if constexpr (std::is_signed_v<T>) {
      auto v = r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected);
      if (!v) return std::unexpected(std::move(v.error()));
      out = static_cast<T>(*v);
    } else {
      auto v = r.read_unsigned(std::numeric_limits<T>::max(), expected);
      if (!v) return std::unexpected(std::move(v.error()));
      out = static_cast<T>(*v);
    }
    return {};
  }
}

// One field of a record R.
template <class R>
class JsonField {
 public:
  using Reader = std::function<JsonResult<void>(JsonReader&, R&)>;
  JsonField(std::string_view key, JsonNeed need, Reader read) : info_{key, {}, need}, read_(std::move(read)) {}

  // Another key that fills the same field (errors still name the main key).
  JsonField& alias(std::string_view key) {
    info_.aliases.push_back(key);
    return *this;
  }
  // Keeps the record's default when not given (object and array form).
  JsonField& defaulted() {
    info_.need = JsonNeed::Defaulted;
    return *this;
  }
  // Keeps the record's default when the object form leaves it out; the array form still needs
  // its place.
  JsonField& optional() {
    info_.need = JsonNeed::Optional;
    return *this;
  }
  JsonField& required() {
    info_.need = JsonNeed::Required;
    return *this;
  }

  const JsonRecordField& info() const { return info_; }
  JsonRecordField& info() { return info_; }
  JsonResult<void> read(JsonReader& r, R& rec) const { return read_(r, rec); }

 private:
  JsonRecordField info_;
  Reader read_;
};

// A field bound to a member; std::optional members are optional, all others required
// unless marked defaulted().
template <class R, class M, class Leaf = json_detail::Plain>
JsonField<R> json_field(std::string_view key, M R::*member, const Leaf& leaf = {}) {
  const JsonNeed need = json_detail::IsOptional<M> ? JsonNeed::Optional : JsonNeed::Required;
  return JsonField<R>(key, need, [member, how = json_detail::stored(leaf)](JsonReader& r, R& rec) {
    return json_read(r, rec.*member, how);
  });
}

// A record: its name (errors say "struct <name>") and fields in declaration order.
template <class R>
class JsonRecord {
 public:
  JsonRecord(std::string name, std::vector<JsonField<R>> fields) : name_(std::move(name)), fields_(std::move(fields)) {
    infos_.reserve(fields_.size());
    for (const auto& f : fields_) infos_.push_back(f.info());
  }

  // Every field keeps the record's default when not given, also in the array form.
  JsonRecord& all_defaulted() {
    for (auto& f : fields_) f.defaulted();
    for (auto& i : infos_) i.need = JsonNeed::Defaulted;
    return *this;
  }

  const std::string& name() const { return name_; }
  // The fields' keys and aliases, in declaration order.
  const std::vector<JsonRecordField>& fields() const { return infos_; }

  // Reads into `out`, whose members hold the defaults.
  JsonResult<void> read(JsonReader& r, R& out) const {
    return r.read_record(name_, infos_.data(), infos_.size(), [&](std::size_t i) { return fields_[i].read(r, out); });
  }
  JsonResult<R> read(JsonReader& r) const {
    R out{};
    if (auto res = read(r, out); !res) return std::unexpected(std::move(res.error()));
    return out;
  }
  // `null` gives none, anything else the record.
  JsonResult<std::optional<R>> read_optional(JsonReader& r) const {
    auto null = r.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<R>{};
    auto value = read(r);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<R>{std::move(*value)};
  }
  // The whole text is the record.
  JsonResult<R> parse(std::string_view text) const {
    return json_parse_with(text, [&](JsonReader& r) { return read(r); });
  }

 private:
  std::string name_;
  std::vector<JsonField<R>> fields_;
  std::vector<JsonRecordField> infos_;
};

}  // namespace velmor::core
