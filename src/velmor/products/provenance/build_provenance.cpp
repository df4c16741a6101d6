/*
 * Reads the build record compiled into the program back into structs and writes those structs as
 * JSON. The parser walks the text once, line by line, decoding hex values and attaching checkout
 * keys to the latest entry line. The first use of the record parses it, and later uses share that
 * result. The serializers write through the caller's writer and pass a path failure straight up.
 */
#include "velmor/products/provenance/build_provenance.hpp"

#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::products {

namespace provenance_record {
// Generated at build time (cmake/build_provenance.cmake).
extern const char kText[];
}  // namespace provenance_record

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex keeps a newline or '=' inside a value from breaking the line format. "6d61696e" gives "main"
// and empty input an empty string; an odd length or a character that is not a hex digit gives
// none.
std::optional<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The version line of a compiler's --version output.
std::optional<std::string> version_line(std::string_view output) {
  const std::string text = core::utf8_lossy(output);
  std::string_view trimmed = core::trim_unicode_space(text);
  // The trim before this cut is what skips leading blank lines. The views point into text, so the
  // result is copied out.
  trimmed = core::trim_unicode_space(trimmed.substr(0, trimmed.find('\n')));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

BuildProvenance parse_recorded_build_provenance(std::string_view text) {
  BuildProvenance p;
  p.velmor.name = "velmor";
  std::vector<SiblingProvenance> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    auto value = unhex(line.substr(eq + 1));
    if (!value) continue;
    if (key == "entry") {
      entries.push_back(SiblingProvenance{std::move(*value)});
      continue;
    }
    if (key == "dependency_lock_sha256") {
      p.dependency_lock_sha256 = std::move(*value);
    } else if (key == "target_triple") {
      p.toolchain.target_triple = std::move(*value);
    } else if (key == "compiler_version") {
      p.toolchain.compiler_version = version_line(*value);
    } else if (!entries.empty()) {
      // Order matters here: path, git_sha, git_ref and dirty belong to the entry line before them,
      // and are dropped when there is none.
      SiblingProvenance& e = entries.back();
      if (key == "path") {
        e.path = std::move(*value);
      } else if (key == "git_sha") {
        if (!value->empty()) e.git_sha = std::move(*value);
      } else if (key == "git_ref") {
        e.git_ref = std::move(*value);
      } else if (key == "dirty") {
        // Another word leaves dirty absent, which is not the same as false.
        if (*value == "true" || *value == "false") e.dirty = *value == "true";
      }
    }
  }
  // The first entry replaces the whole of p.velmor, default name included; without entries only
  // that name is set.
  if (!entries.empty()) {
    p.velmor = std::move(entries.front());
    p.siblings.assign(std::make_move_iterator(entries.begin() + 1), std::make_move_iterator(entries.end()));
  }
  return p;
}

// Initialization of a static local runs once even when threads call together, so they all get the
// same object.
const BuildProvenance& recorded_build_provenance() {
  static const BuildProvenance recorded = parse_recorded_build_provenance(provenance_record::kText);
  return recorded;
}

core::JsonResult<void> serialize_sibling_provenance(core::JsonWriter& w, const SiblingProvenance& s) {
  w.begin_object();
  w.member("name", s.name);
  w.key("path");
  if (auto r = w.path(s.path.native()); !r) return r;
  if (s.git_sha) w.member("git_sha", *s.git_sha);
  if (s.git_ref) w.member("git_ref", *s.git_ref);
  if (s.dirty) w.member("dirty", *s.dirty);
  w.end_object();
  return {};
}

core::JsonResult<void> serialize_build_provenance(core::JsonWriter& w, const BuildProvenance& p) {
  w.begin_object();
  w.key("velmor");
  if (auto r = serialize_sibling_provenance(w, p.velmor); !r) return r;
  // Without siblings the key itself is left out, not written as an empty array.
  if (!p.siblings.empty()) {
    w.key("siblings").begin_array();
    for (const auto& s : p.siblings) {
      if (auto r = serialize_sibling_provenance(w, s); !r) return r;
    }
    w.end_array();
  }
  if (p.dependency_lock_sha256) w.member("dependency_lock_sha256", *p.dependency_lock_sha256);
  w.key("toolchain").begin_object();
  w.member("profile", p.toolchain.profile);
  w.member("target_triple", p.toolchain.target_triple);
  if (p.toolchain.compiler_version) w.member("compiler_version", *p.toolchain.compiler_version);
  w.end_object();
  w.end_object();
  return {};
}

}  // namespace velmor::products
