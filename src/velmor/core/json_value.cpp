// The JSON value tree: storage, sorted objects, parse and write.
#include <algorithm>
#include <limits>

#include "velmor/core/json.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::core {
namespace {

// Holds one JSON value in a union whose live member is named by the kind tag, so copying, moving
// and destroying all switch on that tag before touching storage. Assignment chains these steps:
// build a temporary, destroy the old content, then move the temporary in. Objects are vectors
// sorted by key with one entry per key; construction sets up that order, set keeps it, and lookup
// and equality depend on it. Parsing and writing are handed to the streaming reader and the
// writer.
bool key_less(const JsonValue::Member& a, const JsonValue::Member& b) { return a.first < b.first; }

}  // namespace

JsonValue::JsonValue(Object o) : kind_(Kind::Object) {
  std::stable_sort(o.begin(), o.end(), key_less);
  // Of repeated keys the last one given stays (stable sort keeps them in text order).
  std::size_t w = 0;
  // Compacts in place: w counts the members kept so far, and a repeated key overwrites the value
  // at w - 1. Members b=1, a=2, b=3 sort to a=2, b=1, b=3 and end as a=2, b=3 with w = 2. The w !=
  // r test avoids moving a member onto itself.
  for (std::size_t r = 0; r < o.size(); ++r) {
    if (w > 0 && o[w - 1].first == o[r].first)
      o[w - 1].second = std::move(o[r].second);
    else if (w != r)
      o[w++] = std::move(o[r]);
    else
      ++w;
  }
  o.erase(o.begin() + static_cast<std::ptrdiff_t>(w), o.end());
  new (&o_) Object(std::move(o));
}

JsonValue JsonValue::from_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      return JsonValue(n.u);
    case JsonNumber::Kind::I64:
      // The integer constructor stores a non-negative value as UInt, so Int holds only negatives
      // and equal whole numbers share one kind.
      return JsonValue(n.i);
    case JsonNumber::Kind::F64:
      break;
  }
  return JsonValue(n.f);
}

JsonResult<JsonValue> JsonValue::from_u128(unsigned __int128 v) {
  if (v > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(JsonError::number_out_of_range());
  return JsonValue(static_cast<std::uint64_t>(v));
}

JsonResult<JsonValue> JsonValue::from_path(std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::unexpected(JsonError::path_not_utf8());
  return JsonValue(bytes);
}

void JsonValue::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      s_.~basic_string();
      break;
    case Kind::Array:
      a_.~Array();
      break;
    case Kind::Object:
      o_.~Object();
      break;
    default:
      break;
  }
  // Null owns nothing, so destroying the value again does nothing.
  kind_ = Kind::Null;
}

// Expects no live string, array or object in this value, since placement new would overwrite it
// without freeing it.
void JsonValue::copy_from(const JsonValue& o) {
  switch (o.kind_) {
    case Kind::String:
      new (&s_) std::string(o.s_);
      break;
    case Kind::Array:
      new (&a_) Array(o.a_);
      break;
    case Kind::Object:
      new (&o_) Object(o.o_);
      break;
    default:
      u_ = o.u_;
      break;
  }
  kind_ = o.kind_;
}

void JsonValue::move_from(JsonValue&& o) noexcept {
  switch (o.kind_) {
    case Kind::String:
      new (&s_) std::string(std::move(o.s_));
      break;
    case Kind::Array:
      new (&a_) Array(std::move(o.a_));
      break;
    case Kind::Object:
      new (&o_) Object(std::move(o.o_));
      break;
    default:
      u_ = o.u_;
      break;
  }
  kind_ = o.kind_;
  // The source ends as Null, not as an empty string or container.
  o.destroy();
}

JsonValue::JsonValue(const JsonValue& o) : kind_(Kind::Null) { copy_from(o); }
JsonValue::JsonValue(JsonValue&& o) noexcept : kind_(Kind::Null) { move_from(std::move(o)); }

JsonValue& JsonValue::operator=(const JsonValue& o) {
  if (this != &o) {
    // A copy that throws also leaves the old value intact, because nothing has been destroyed yet.
    JsonValue tmp(o);  // o may live inside *this
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
  if (this != &o) {
    // The source may be an element of this value's own array, so its content is taken out before
    // destroy frees that array.
    JsonValue tmp(std::move(o));
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

std::optional<std::uint64_t> JsonValue::to_u64() const {
  // Doubles are not converted, even whole ones: 2.0 gives nothing.
  if (kind_ == Kind::UInt) return u_;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::to_i64() const {
  if (kind_ == Kind::Int) return i_;
  if (kind_ == Kind::UInt && u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(u_);
  return std::nullopt;
}

std::optional<double> JsonValue::to_f64() const {
  switch (kind_) {
    case Kind::UInt:
      return static_cast<double>(u_);
    case Kind::Int:
      return static_cast<double>(i_);
    case Kind::Double:
      return d_;
    default:
      return std::nullopt;
  }
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
  if (kind_ != Kind::Object) *this = object();
  auto it =
      std::lower_bound(o_.begin(), o_.end(), key, [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != o_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // The search stopped at the first key not less than the new one, so inserting there keeps the
  // order. The returned reference lasts until a later insertion or removal shifts or reallocates
  // the members.
  return o_.emplace(it, std::move(key), std::move(value))->second;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  auto it = std::lower_bound(o_.begin(), o_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it != o_.end() && it->first == key) return &it->second;
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonValue&>(*this).find(key));
}

JsonValue& JsonValue::push_back(JsonValue value) {
  if (kind_ != Kind::Array) *this = array();
  a_.push_back(std::move(value));
  return a_.back();
}

std::size_t JsonValue::size() const {
  switch (kind_) {
    case Kind::Array:
      return a_.size();
    case Kind::Object:
      return o_.size();
    case Kind::String:
      return s_.size();
    default:
      return 0;
  }
}

bool JsonValue::operator==(const JsonValue& o) const {
  // Numbers of different kinds are unequal, so 1 differs from 1.0.
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return b_ == o.b_;
    case Kind::UInt:
      return u_ == o.u_;
    case Kind::Int:
      return i_ == o.i_;
    case Kind::Double:
      return d_ == o.d_;
    case Kind::String:
      return s_ == o.s_;
    case Kind::Array:
      return a_ == o.a_;
    case Kind::Object:
      // Pairwise comparison suffices because both sides are sorted without repeats; the order
      // members were given in has no effect.
      return o_ == o.o_;
  }
  return false;
}

JsonResult<JsonValue> JsonValue::parse(std::string_view text) {
  return json_parse_with(text, [](JsonReader& r) { return r.read_value(); });
}

std::string JsonValue::to_string() const {
  JsonWriter w;
  w.value(*this);
  return w.take();
}

std::string JsonValue::to_pretty_string() const {
  JsonWriter w(JsonStyle::Pretty);
  w.value(*this);
  return w.take();
}

}  // namespace velmor::core
