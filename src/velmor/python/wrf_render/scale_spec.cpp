/*
 * Converts a colour scale between JSON and the ScaleSpec variant, whose "kind" decides which
 * fields are valid. In an object the kind may come after the other keys, so a first pass keeps
 * each value as a slice of the input and a second pass reads the slices once the kind is known.
 * from_entries serves the object form and from_elements the array form, and both fill the struct
 * through read_field. The slices borrow the reader's text, which has to stay alive until the
 * second pass ends.
 */
#include "velmor/python/wrf_render/scale_spec.hpp"

#include <string>
#include <utility>

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::JsonError;
using core::JsonReader;
using core::JsonResult;

namespace {

// The palette names in their order, for the unknown-name message.
const std::vector<std::string_view>& palette_names() {
  // Entry i is the text of PaletteName(i), which lets read_name turn a matching index directly
  // into the enum value.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < render::palette_name_count; ++i)
      out.push_back(render::palette_name_text(PaletteName(i)));
    return out;
  }();
  return names;
}
// The order has to follow render::Extend: read_name casts an index in this list to the enum, and
// write_scale_spec uses the enum as an index.
constexpr std::string_view kExtendNames[] = {"Neither", "Min", "Max", "Both"};
// read_scale_spec takes index 0 for the palette form and the other for the discrete form, so the
// two cannot be swapped here alone.
constexpr std::string_view kKindNames[] = {"palette", "discrete"};
// The positions match the cases in read_field, and from_entries requires the first two. A field
// that is moved here has to be moved there as well.
constexpr std::string_view kPaletteFields[] = {"palette", "levels", "extend", "mask_below"};
constexpr std::string_view kDiscreteFields[] = {"levels", "colors", "extend", "mask_below"};
constexpr std::string_view kPaletteLength = "struct variant ScaleSpec::Palette with 4 elements";
constexpr std::string_view kDiscreteLength = "struct variant ScaleSpec::Discrete with 4 elements";

// A held value: its text, read again when the kind is known.
using Held = std::string_view;

// Returns the index of the name in kKindNames. Matching is exact, so "Palette" is an unknown
// variant.
JsonResult<std::size_t> read_kind(JsonReader& r) {
  if (r.peek() != '"') return std::unexpected(r.invalid_type("variant identifier"));
  auto s = r.read_string("variant identifier");
  if (!s) return std::unexpected(std::move(s.error()));
  for (std::size_t i = 0; i < 2; ++i)
    if (*s == kKindNames[i]) return i;
  return std::unexpected(r.fix(JsonError::unknown_variant(*s, kKindNames, 2)));
}

JsonResult<void> take_kind(JsonReader& r, std::optional<std::size_t>& kind) {
  auto k = read_kind(r);
  if (!k) return std::unexpected(std::move(k.error()));
  kind = *k;
  return {};
}

JsonResult<void> hold(JsonReader& r, Held& out) {
  // Peeking before the offset is taken keeps leading white space out of the slice, so that ' [1,
  // 2]' is held as '[1, 2]'.
  r.peek();
  const std::size_t start = r.offset();
  if (auto s = r.skip_value(); !s) return s;
  out = r.text().substr(start, r.offset() - start);
  return {};
}

// A name list value: "Name" or {"Name": null} / {"Name": {}}.
template <class E>
JsonResult<void> read_name(JsonReader& r, E& out, const std::string_view* names, std::size_t count) {
  // On success out receives the index of the name, so names must be listed in the order of the
  // enum E. On an error out is left unchanged.
  const int c = r.peek();
  if (c != '"' && c != '{') return std::unexpected(r.invalid_type("string or map"));
  std::string name;
  const core::JsonValue* unit = nullptr;
  core::JsonValue map;
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    name = std::move(*s);
  } else {
    auto v = r.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    map = std::move(*v);
    // An empty object and one with two or more keys are both refused, since neither names exactly
    // one variant.
    if (map.members().size() != 1) return std::unexpected(JsonError::invalid_value("map", "map with a single key"));
    name = map.members().front().first;
    unit = &map.members().front().second;
  }
  std::size_t i = 0;
  while (i < count && name != names[i]) ++i;
  if (i == count) return std::unexpected(JsonError::unknown_variant(name, names, count));
  // The name is checked before its content, so an unknown name is reported first. For a known one,
  // {"Max": null} and {"Max": {}} pass while {"Max": 1} and {"Max": []} do not.
  if (unit != nullptr && !unit->is_null() && !(unit->is_object() && unit->members().empty())) {
    const std::string text = unit->to_string();
    // The value has already been consumed from r, so a reader over its text is needed for the
    // error to describe that value and not what follows it.
    JsonReader sub(text);
    return std::unexpected(sub.invalid_type("unit"));
  }
  out = static_cast<E>(i);
  return {};
}

JsonResult<void> read_one_color(JsonReader& r, Color& out) {
  const int c = r.peek();
  if (c == '[') {
    // Count the elements first: a long array is refused as a sequence of four.
    const std::size_t start = r.offset();
    // This pass only counts. It moves r past the array, so the colour itself is read from the same
    // slice by a second reader; arrays of fewer than four elements are left to read_color to
    // judge.
    auto v = r.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    const std::size_t n = v->as_array().size();
    if (n > 4) return std::unexpected(JsonError::invalid_length(n, "4 elements in sequence"));
    JsonReader again(r.text().substr(start, r.offset() - start));
    auto color = read_color(again);
    if (!color) return std::unexpected(std::move(color.error()));
    out = *color;
    return {};
  }
  if (c != '{') return std::unexpected(r.invalid_type("struct Color"));
  auto color = read_color(r);
  if (!color) return std::unexpected(std::move(color.error()));
  out = *color;
  return {};
}

JsonResult<void> read_colors(JsonReader& r, std::vector<Color>& out) {
  out.clear();
  return r.read_seq("a sequence", [&]() -> JsonResult<void> {
    Color c;
    if (auto res = read_one_color(r, c); !res) return res;
    out.push_back(c);
    return {};
  });
}

// Field i of a variant (declared order) from its held text.
template <class S>
JsonResult<void> read_field(S& s, std::size_t i, Held text) {
  // The slice holds exactly one value. Positions in this reader count from the start of the slice,
  // so they mean nothing in the whole text and at_end replaces them.
  JsonReader r(text);
  // The choice is made at compile time because the two structs have different members. Callers
  // keep i below 4, so the default case stands for position 3, mask_below.
  if constexpr (std::is_same_v<S, PaletteScale>) {
    switch (i) {
      case 0:
        return read_name(r, s.palette, palette_names().data(), palette_names().size());
      case 1:
        return core::json_read(r, s.levels);
      case 2:
        return read_name(r, s.extend, kExtendNames, 4);
      default:
        return core::json_read(r, s.mask_below);
    }
  } else {
    switch (i) {
      case 0:
        return core::json_read(r, s.levels);
      case 1:
        return read_colors(r, s.colors);
      case 2:
        return read_name(r, s.extend, kExtendNames, 4);
      default:
        return core::json_read(r, s.mask_below);
    }
  }
}

template <class S>
JsonResult<S> from_entries(const std::vector<std::pair<std::string, Held>>& entries,
                           const std::string_view (&fields)[4]) {
  // Fields that are not given keep the value a new S starts with, which is how extend and
  // mask_below get their defaults.
  S s;
  bool seen[4] = {};
  for (const auto& [key, text] : entries) {
    std::size_t i = 0;
    while (i < 4 && key != fields[i]) ++i;
    // Unknown keys are ignored, even when repeated; only a repeated known field is an error.
    if (i == 4) continue;
    if (seen[i]) return std::unexpected(JsonError::duplicate_field(fields[i]));
    seen[i] = true;
    if (auto res = read_field(s, i, text); !res) return std::unexpected(std::move(res.error()));
  }
  // Missing fields are looked for after all given values have been read, so a bad value is
  // reported before an absent one. If both required fields are absent, the first in the list is
  // named.
  for (std::size_t i = 0; i < 2; ++i)
    if (!seen[i]) return std::unexpected(JsonError::missing_field(fields[i]));
  return s;
}

template <class S>
JsonResult<S> from_elements(const std::vector<Held>& elements, std::string_view length_text) {
  // The kind is not counted. Unlike the object form, all four positions must be present: with 0,
  // 1, 2 or 3 elements the error reports 0, 1, 3 or 3.
  const std::size_t n = elements.size();
  if (n > 4) return std::unexpected(JsonError::invalid_length(n, "4 elements in sequence"));
  S s;
  for (std::size_t i = 0; i < n; ++i)
    if (auto res = read_field(s, i, elements[i]); !res) return std::unexpected(std::move(res.error()));
  // A missing third position takes its default before the fourth is found missing.
  if (n < 4) return std::unexpected(JsonError::invalid_length(n < 2 ? n : 3, length_text));
  return s;
}

// Lifts either struct to ScaleSpec, so that both arms of the conditional in read_scale_spec have
// one type.
template <class S>
JsonResult<ScaleSpec> as_scale(JsonResult<S>&& s) {
  if (!s) return std::unexpected(std::move(s.error()));
  return ScaleSpec(std::move(*s));
}

// A field error loses the position of its held text and takes the scale's end.
JsonResult<ScaleSpec> at_end(const JsonReader& r, JsonResult<ScaleSpec>&& s) {
  // The error is rebuilt from its kind and text alone, which drops the old position before r
  // supplies its own.
  if (!s) return std::unexpected(r.fix(JsonError(s.error().kind(), s.error().text())));
  return std::move(s);
}

}  // namespace

// Accepts {"kind": "palette", ...} with keys in any order, or an array that starts with the kind
// and then lists the fields in their declared order.
JsonResult<ScaleSpec> read_scale_spec(JsonReader& r) {
  const int c = r.peek();
  if (c != '{' && c != '[') return std::unexpected(r.invalid_type("internally tagged enum ScaleSpec"));
  std::optional<std::size_t> kind;
  if (c == '{') {
    std::vector<std::pair<std::string, Held>> entries;
    auto res = r.read_map("internally tagged enum ScaleSpec", [&](std::string&& key) -> JsonResult<void> {
      // The kind is read at once and kept out of entries, so the field lookup never sees it. A
      // second kind is refused before its value is read.
      if (key == "kind") {
        if (kind) return std::unexpected(r.fix(JsonError::duplicate_field("kind")));
        return take_kind(r, kind);
      }
      entries.emplace_back(std::move(key), Held{});
      return hold(r, entries.back().second);
    });
    if (!res) return std::unexpected(std::move(res.error()));
    // The held values have not been read yet, so a missing kind is reported ahead of any wrongly
    // typed field.
    if (!kind) return std::unexpected(r.fix(JsonError::missing_field("kind")));
    return at_end(r, *kind == 0 ? as_scale(from_entries<PaletteScale>(entries, kPaletteFields))
                                : as_scale(from_entries<DiscreteScale>(entries, kDiscreteFields)));
  }
  std::vector<Held> elements;
  auto res = r.read_seq("internally tagged enum ScaleSpec", [&]() -> JsonResult<void> {
    // The first element has to be the kind, and each later one is held by position. An empty array
    // leaves kind unset and is answered below.
    if (!kind) return take_kind(r, kind);
    elements.emplace_back();
    return hold(r, elements.back());
  });
  if (!res) return std::unexpected(std::move(res.error()));
  if (!kind) return std::unexpected(r.fix(JsonError::missing_field("kind")));
  return at_end(r, *kind == 0 ? as_scale(from_elements<PaletteScale>(elements, kPaletteLength))
                              : as_scale(from_elements<DiscreteScale>(elements, kDiscreteLength)));
}

// Writes the object form in the order of the field lists above, with the kind first.
void write_scale_spec(core::JsonWriter& w, const ScaleSpec& scale) {
  w.begin_object();
  // Both kinds end with the same two members, written after whatever is specific to the kind.
  auto tail = [&](render::Extend extend, const std::optional<double>& mask) {
    w.member("extend", kExtendNames[static_cast<std::size_t>(extend)]);
    w.member("mask_below", mask);
  };
  if (const auto* p = std::get_if<PaletteScale>(&scale)) {
    w.member("kind", "palette").member("palette", render::palette_name_text(p->palette));
    w.member("levels", p->levels);
    tail(p->extend, p->mask_below);
  } else {
    const auto& d = std::get<DiscreteScale>(scale);
    w.member("kind", "discrete").member("levels", d.levels);
    w.key("colors").begin_array();
    // Each colour is written as an object with named channels, one of the two forms read_one_color
    // accepts.
    for (const Color& c : d.colors) {
      w.begin_object().member("r", c.r).member("g", c.g).member("b", c.b).member("a", c.a).end_object();
    }
    w.end_array();
    tail(d.extend, d.mask_below);
  }
  w.end_object();
}

}  // namespace velmor::python
