#pragma once

// Which source checkouts and which toolchain produced this build. The record is taken from the
// checkout when the system is built (cmake/build_provenance.cmake) and compiled in; at run
// time it is only read back and written out, so a run never starts git or the compiler.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"

namespace velmor::products {

// One inspected checkout: the workspace itself or a sibling library inside it.
struct SiblingProvenance {
  std::string name;
  std::filesystem::path path;          // the folder inspected, as given
  std::optional<std::string> git_sha;  // the commit HEAD resolves to
  std::optional<std::string> git_ref;  // the reference HEAD names; absent when detached
  std::optional<bool> dirty;           // absent when git could not tell
  bool operator==(const SiblingProvenance&) const = default;
};

struct BuildToolchain {
  std::string profile = "release";
  std::string target_triple;  // "<arch>-<os>", e.g. "x86_64-linux"
  std::optional<std::string> compiler_version;
  bool operator==(const BuildToolchain&) const = default;
};

struct BuildProvenance {
  SiblingProvenance velmor;
  std::vector<SiblingProvenance> siblings;  // in the fixed sibling order, present folders only
  std::optional<std::string> dependency_lock_sha256;
  BuildToolchain toolchain;
  bool operator==(const BuildProvenance&) const = default;
};

// The record compiled into this build.
const BuildProvenance& recorded_build_provenance();

// Reads the recorder's text: lines "key=hex-bytes"; each "entry" line starts a checkout (the
// first is the workspace, the others siblings). The compiler's output is decoded as UTF-8
// with replacement, and its first non-blank line, trimmed, is the version. Unknown keys and
// malformed lines are passed over, so this never fails.
BuildProvenance parse_recorded_build_provenance(std::string_view text);

// Members in declared order, absent ones left out. Fail only on a path that is not UTF-8
// ("path contains invalid UTF-8 characters"); the writer then holds a partial object.
core::JsonResult<void> serialize_sibling_provenance(core::JsonWriter& w, const SiblingProvenance& sibling);
core::JsonResult<void> serialize_build_provenance(core::JsonWriter& w, const BuildProvenance& provenance);

}  // namespace velmor::products
