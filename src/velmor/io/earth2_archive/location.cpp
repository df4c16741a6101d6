/*
 * Maps a forecast request to one NetCDF file on disk and reports which runs an archive holds. A
 * request passes from the source check to the root from the environment, then to a list of
 * candidate paths tried in order, and last to a member check on the chosen file. The listing goes
 * the other way: it parses folder and file names back into cycles and lead hours, so the formats
 * written and the parsers must change together. Failures that concern a request come back as
 * IoError values, while folders that cannot be read count as empty.
 */
#include "velmor/io/earth2_archive/location.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/io/earth2_archive/open.hpp"

namespace velmor::io {
namespace fs = std::filesystem;
namespace {

constexpr const char* kEarth2Root = "VELMOR_EARTH2_ARCHIVE";
constexpr const char* kAifsRoot = "VELMOR_AIFS_INFERENCE_ARCHIVE";

// No source is assumed: a request without an override fails, as does one naming a source other
// than the two archives. Callers run this before they look up a root.
std::expected<core::SourceId, IoError> archive_source(const FetchRequest& request) {
  std::string_view model = core::model_id_slug(request.request.model);
  if (!request.source_override) {
    return std::unexpected(IoError::earth2_archive(
        fmt::format("{} local AIFS NetCDF reads require --source aifs-inference or --source earth2-archive", model)));
  }
  const core::SourceId s = *request.source_override;
  if (s != core::SourceId::AifsInference && s != core::SourceId::Earth2Archive) {
    return std::unexpected(IoError::earth2_archive(
        fmt::format("{} is local-archive only; requested source {}", model, core::source_id_slug(s))));
  }
  return s;
}

// The file name as text, bytes that are not UTF-8 replaced.
std::string name_text(const fs::path& path) { return core::utf8_lossy(path.filename().native()); }

// An optional "+" and one or more decimal digits, at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The limit is checked after each digit, so v is at most 65535 here and 65535 * 10 + 9 still
    // fits 32 bits however long the text is.
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Cycle 2024-03-01 06 UTC gives "20240301T06Z" for run folders; long_stamp gives
// "20240301T060000Z" for inference file names.
std::string stamp(const core::CycleSpec& c) { return fmt::format("{}T{:02}Z", c.date_yyyymmdd, c.hour_utc); }
std::string long_stamp(const core::CycleSpec& c) { return fmt::format("{}T{:02}0000Z", c.date_yyyymmdd, c.hour_utc); }
std::string inference_name(const core::ModelRunRequest& r, std::uint16_t member) {
  return fmt::format("aifs_long_{}_m{:02}_lead{:05}.nc", long_stamp(r.cycle), member, r.forecast_hour);
}

// Regular files (not links, not folders) of a folder; a folder that cannot be listed is empty.
std::vector<fs::path> plain_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure partway through the folder keeps the files found so far.
    if (ec) break;
    std::error_code tec;
    if (it->symlink_status(tec).type() == fs::file_type::regular && !tec) out.push_back(it->path());
  }
  return out;
}

std::string member_missing_text(std::uint16_t n, const fs::path& path) {
  return fmt::format(
      "member {} requested for {}, but no member dimension, ensemble_size attribute, or member-specific file name "
      "was found",
      n, path.string());
}

// The member that the file name or its folder promises, when the file itself gives no count.
std::expected<std::optional<std::uint16_t>, IoError> promised_member(const fs::path& path, std::uint16_t n) {
  const std::string raw = path.filename().native();
  if (core::utf8_valid(raw)) {
    if (auto parsed = parse_aifs_file_name(raw)) return parsed->member;
    std::string_view name = raw;
    if (!name.ends_with(".nc")) return std::unexpected(IoError::earth2_archive(member_missing_text(n, path)));
    name.remove_suffix(3);
    std::size_t lead = name.rfind("_lead");
    // Names without a readable cycle can still carry a member: "run_m07_lead006.nc" gives 7. The
    // last "_m" before the last "_lead" counts, so the same letters earlier in the name do no
    // harm.
    if (lead != std::string_view::npos) {
      std::string_view before = name.substr(0, lead);
      std::size_t m = before.rfind("_m");
      if (m != std::string_view::npos) {
        std::string_view digits = before.substr(m + 2);
        // all_of is true for empty text, so "run_m_lead006.nc" enters this branch and ends as an
        // error instead of falling through to the folder name. Other text that is not all digits
        // does fall through.
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          std::optional<std::uint16_t> v = digits.empty() ? std::nullopt : parse_u16(digits);
          if (!v) return std::unexpected(IoError::earth2_archive(member_missing_text(n, path)));
          return v;
        }
      }
    }
  }
  // For a path such as m07/lead006.nc the file name holds no member, and the folder "m07" gives 7.
  const std::string parent = path.parent_path().filename().native();
  if (!core::utf8_valid(parent)) return std::unexpected(IoError::earth2_archive(member_missing_text(n, path)));
  return parse_member_tag(parent);
}

// Step 2 of the listing: the date and, for a valid calendar date, the day before.
std::vector<std::string> listing_dates(std::string_view date) {
  std::vector<std::string> out{std::string(date)};
  // This check has to come before the std::stoi calls, which throw on text that does not start
  // with a number. A rejected date is returned alone.
  if (date.size() != 8 || !core::new_cycle_spec(date, 0)) return out;
  using namespace std::chrono;
  const int y = std::stoi(std::string(date.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(date.substr(4, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(date.substr(6, 2))));
  // Going through sys_days carries the step over month and year ends: 20240301 gives 20240229, and
  // 20240101 gives 20231231.
  const year_month_day prev{sys_days{year{y} / month{m} / day{d}} - days{1}};
  out.push_back(fmt::format("{}{:02}{:02}", static_cast<int>(prev.year()), static_cast<unsigned>(prev.month()),
                            static_cast<unsigned>(prev.day())));
  return out;
}

// Dates are yyyymmdd text, so comparing them as strings puts them in calendar order.
bool cycle_before(const core::CycleSpec& a, const core::CycleSpec& b) {
  if (a.date_yyyymmdd != b.date_yyyymmdd) return a.date_yyyymmdd < b.date_yyyymmdd;
  return a.hour_utc < b.hour_utc;
}

}  // namespace

std::expected<fs::path, IoError> earth2_archive_root(core::SourceId source) {
  if (source == core::SourceId::AifsInference) {
    if (auto v = core::env_text(kAifsRoot)) return fs::path(*v);
    if (auto v = core::env_text(kEarth2Root)) return fs::path(*v);
    return std::unexpected(IoError::earth2_archive(fmt::format("{} is not set for aifs-inference source", kAifsRoot)));
  }
  if (auto v = core::env_text(kEarth2Root)) return fs::path(*v);
  return std::unexpected(IoError::earth2_archive(fmt::format("{} is not set", kEarth2Root)));
}

fs::path run_folder_lead_path(const fs::path& root, const core::ModelRunRequest& request) {
  return root / std::string(core::model_id_slug(request.model)) / stamp(request.cycle) /
         fmt::format("lead{:03}.nc", request.forecast_hour);
}

std::optional<std::uint16_t> parse_member_tag(std::string_view text) {
  text = core::trim_unicode_space(text);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (std::size_t slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
  text = core::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  const std::string lower = core::ascii_lower(text);
  // A view into `lower`, which must stay alive while the digits are read.
  std::string_view rest = lower;
  bool prefixed = false;
  // Longest prefix first: were "m" tried first, "member5" would leave "ember5" and be refused.
  for (std::string_view prefix : {"member", "mem", "m"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  // At most three digits are taken, so the value stays within 999 and cannot overflow 16 bits.
  // "m007" gives 7; a bare "m" and "m0007" give none.
  if (!prefixed || rest.empty() || rest.size() > 3) return std::nullopt;
  std::uint16_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = static_cast<std::uint16_t>(v * 10 + (c - '0'));
  }
  return v;
}

std::expected<fs::path, IoError> archive_path_candidates(const FetchRequest& request) {
  core::SourceId source{};
  VELMOR_TRY_ASSIGN(source, archive_source(request));
  fs::path root;
  VELMOR_TRY_ASSIGN(root, earth2_archive_root(source));
  const core::ModelRunRequest& r = request.request;
  const fs::path fallback = run_folder_lead_path(root, r);
  std::optional<std::uint16_t> member;
  // A member named by the ensemble selector wins; otherwise the product text may name one, such as
  // "m07".
  if (request.earth2_ensemble && request.earth2_ensemble->kind() == core::EnsembleSelectorKind::Member) {
    member = request.earth2_ensemble->member_number();
  } else {
    member = parse_member_tag(r.product);
  }
  std::vector<fs::path> candidates;
  if (member) {
    const fs::path run = root / std::string(core::model_id_slug(r.model)) / stamp(r.cycle);
    const std::string tag = fmt::format("m{:02}", *member);
    // Order is priority. For member 7 at hour 6 the list is m07/lead006.nc and m07_lead006.nc in
    // the run folder, the inference name in the root and then in the run folder, and last the
    // shared lead006.nc, which does not name a member.
    candidates = {run / tag / fmt::format("lead{:03}.nc", r.forecast_hour),
                  run / fmt::format("{}_lead{:03}.nc", tag, r.forecast_hour), root / inference_name(r, *member),
                  run / inference_name(r, *member), fallback};
  } else {
    candidates = {fallback};
  }
  for (const fs::path& c : candidates) {
    if (names_regular_file(c)) return c;
  }
  // Last resort: root files that carry the cycle, member and lead under a different prefix than
  // inference_name writes. The underscores around the member keep "_m07_" from matching "_m070_".
  if (member) {
    const std::string want_stamp = long_stamp(r.cycle);
    const std::string want_member = fmt::format("_m{:02}_", *member);
    const std::string want_lead = fmt::format("_lead{:05}.nc", r.forecast_hour);
    std::vector<fs::path> matches;
    for (fs::path& p : plain_files(root)) {
      const std::string name = name_text(p);
      if (name.find(want_stamp) != std::string::npos && name.find(want_member) != std::string::npos &&
          name.ends_with(want_lead)) {
        matches.push_back(std::move(p));
      }
    }
    // Directory order is unspecified, so the smallest path is taken to give the same file on each
    // call.
    if (!matches.empty()) return *std::min_element(matches.begin(), matches.end());
  }
  // With nothing on disk the first candidate is returned, so callers must test for the file
  // themselves; for a member request, a missing-file message then names the member's own path.
  return candidates.front();
}

// A request that fails to give a path, for instance because no root is set, counts as not
// existing.
bool local_archive_file_exists(const FetchRequest& request) {
  auto path = archive_path_candidates(request);
  return path && names_regular_file(*path);
}

std::expected<SourceFetch, IoError> resolve_local_archive_path(const FetchRequest& request) {
  core::SourceId source{};
  VELMOR_TRY_ASSIGN(source, archive_source(request));
  fs::path path;
  VELMOR_TRY_ASSIGN(path, archive_path_candidates(request));
  // Tested before the member check, so a missing file gets its own message.
  if (!names_regular_file(path)) {
    return std::unexpected(IoError::earth2_archive(fmt::format("archive file is missing: {}", path.string())));
  }
  if (request.earth2_ensemble) VELMOR_TRY_VOID(validate_member_request(path, *request.earth2_ensemble));
  return SourceFetch{"file://" + path.string(), {}, source};
}

// Selectors of other kinds pass without a look at the file. For a member, a count from the file
// settles the matter; the path is consulted when there is none.
std::expected<void, IoError> validate_member_request(const fs::path& path, const core::EnsembleSelector& selector) {
  if (selector.kind() != core::EnsembleSelectorKind::Member) return {};
  const std::uint16_t n = selector.member_number();
  std::optional<std::uint64_t> count;
  VELMOR_TRY_ASSIGN(count, count_archive_members(path));
  if (count) {
    // Members are numbered from 0, so a file with 50 members accepts 0 to 49.
    if (n < *count) return {};
    return std::unexpected(IoError::earth2_archive(
        fmt::format("member {} requested for {}, but file has {} members", n, path.string(), *count)));
  }
  std::optional<std::uint16_t> promised;
  VELMOR_TRY_ASSIGN(promised, promised_member(path, n));
  if (promised && *promised == n) return {};
  return std::unexpected(IoError::earth2_archive(member_missing_text(n, path)));
}

std::vector<std::uint16_t> list_lead_hours(const fs::path& folder) {
  std::vector<std::uint16_t> out;
  for (const fs::path& p : plain_files(folder)) {
    const std::string name = name_text(p);
    std::string_view digits;
    // Seven is the length of "lead" plus ".nc", which keeps the subtraction below from wrapping;
    // "lead006.nc" gives "006".
    if (name.starts_with("lead") && name.size() >= 7 && name.ends_with(".nc")) {
      digits = std::string_view(name).substr(4, name.size() - 7);
    } else {
      std::size_t at = name.rfind("_lead");
      if (at == std::string::npos) continue;
      std::string_view after = std::string_view(name).substr(at + 5);
      if (!after.ends_with(".nc")) continue;
      digits = after.substr(0, after.size() - 3);
    }
    // Fewer than three digits do not count as a lead, and the digit test also refuses the "+" that
    // parse_u16 would take.
    if (digits.size() < 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (auto v = parse_u16(digits)) out.push_back(*v);
  }
  std::sort(out.begin(), out.end());
  // Several members may share a lead hour; unique drops neighbours only, so the sort must come
  // first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Works from the end of the name backwards: lead, member, then stamp. Whatever stands before the
// stamp's underscore is ignored, so the prefix need not be "aifs_long".
std::optional<AifsFileName> parse_aifs_file_name(std::string_view name) {
  if (!name.ends_with(".nc")) return std::nullopt;
  name.remove_suffix(3);
  std::size_t lead_at = name.rfind("_lead");
  if (lead_at == std::string_view::npos) return std::nullopt;
  auto lead = parse_u16(name.substr(lead_at + 5));
  if (!lead) return std::nullopt;
  std::string_view before = name.substr(0, lead_at);
  std::size_t m_at = before.rfind("_m");
  if (m_at == std::string_view::npos) return std::nullopt;
  auto member = parse_u16(before.substr(m_at + 2));
  if (!member) return std::nullopt;
  std::string_view head = before.substr(0, m_at);
  if (std::size_t us = head.rfind('_'); us != std::string_view::npos) head = head.substr(us + 1);
  // In "20240301T060000Z" the date fills positions 0 to 7, "T" is at 8, the hour at 9 and 10, and
  // the rest must be "0000Z". The length test comes first so the positions exist.
  if (head.size() != 16 || head[8] != 'T' || head.substr(11) != "0000Z") return std::nullopt;
  auto hour = parse_u16(head.substr(9, 2));
  if (!hour || *hour > 255) return std::nullopt;
  auto cycle = core::new_cycle_spec(head.substr(0, 8), static_cast<std::uint8_t>(*hour));
  if (!cycle) return std::nullopt;
  return AifsFileName{std::move(*cycle), *member, *lead};
}

std::expected<std::optional<std::uint16_t>, IoError> read_earth2_archive_listing(core::ModelId model,
                                                                                 std::string_view date,
                                                                                 std::optional<std::uint8_t> hour) {
  std::optional<std::string> root_text = core::env_text(kEarth2Root);
  if (!root_text) return std::unexpected(IoError::earth2_archive(fmt::format("{} is not set", kEarth2Root)));
  const fs::path root(*root_text);
  const std::vector<std::string> dates = listing_dates(date);
  // Without an hour, every cycle hour of the accepted dates qualifies.
  auto wanted = [&](const core::CycleSpec& c) {
    return std::find(dates.begin(), dates.end(), c.date_yyyymmdd) != dates.end() && (!hour || c.hour_utc == *hour);
  };
  std::vector<ArchiveRunEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(root / std::string(core::model_id_slug(model)), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code tec;
      // symlink_status does not follow links, so a linked run folder is passed over.
      if (it->symlink_status(tec).type() != fs::file_type::directory) continue;
      const std::string name = name_text(it->path());
      if (name.size() != 12 || name[8] != 'T' || name[11] != 'Z') continue;
      auto h = parse_u16(std::string_view(name).substr(9, 2));
      if (!h || *h > 255) continue;
      auto cycle = core::new_cycle_spec(std::string_view(name).substr(0, 8), static_cast<std::uint8_t>(*h));
      if (!cycle || !wanted(*cycle)) continue;
      std::vector<std::uint16_t> leads = list_lead_hours(it->path());
      // The hours are ascending, so the front is the smallest. A folder without lead files adds no
      // entry and cannot become the latest run.
      if (!leads.empty()) entries.push_back({std::move(*cycle), leads.front()});
    }
  }
  // Inference files lie in the root itself and their parsed names give no model, so they are
  // counted for this model alone.
  if (model == core::ModelId::Aifs) {
    for (const fs::path& p : plain_files(root)) {
      auto parsed = parse_aifs_file_name(name_text(p));
      if (parsed && wanted(parsed->cycle)) entries.push_back({parsed->cycle, parsed->lead_hours});
    }
  }
  if (entries.empty()) return std::nullopt;
  const core::CycleSpec latest = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                                   return cycle_before(a.cycle, b.cycle);
                                 })->cycle;
  // The largest 16-bit value, so the first matching entry can only lower or equal it. One cycle
  // may have several entries: a run folder starting at hour 6 and an inference file at hour 0 give
  // 0.
  std::uint16_t first = 65535;
  for (const ArchiveRunEntry& e : entries) {
    if (e.cycle == latest) first = std::min(first, e.first_forecast_hour);
  }
  return first;
}

}  // namespace velmor::io
