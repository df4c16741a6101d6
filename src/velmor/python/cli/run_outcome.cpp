#include "velmor/python/cli/run_outcome.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/text.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/python/reports.hpp"

namespace velmor::python::cli {
namespace {

using core::JsonValue;

std::optional<JsonValue> parsed(std::string_view text) {
  auto value = JsonValue::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::uint64_t count_at(const JsonValue* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return 0;
  const JsonValue* v = object->find(key);
  return v != nullptr && v->is_number() ? v->to_u64().value_or(0) : 0;
}

// One listed cause: its text ("reason", else "error"), the entry itself and the object whose
// list holds it, where the run it concerns is named.
struct Cause {
  std::string text;
  const JsonValue* entry = nullptr;
  const JsonValue* holder = nullptr;
};

std::optional<Cause> cause_of(const JsonValue& entry, const JsonValue& holder) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"reason", "error"}) {
    const JsonValue* v = entry.find(key);
    if (v != nullptr && v->is_string() && !v->as_string().empty()) return Cause{v->as_string(), &entry, &holder};
  }
  return std::nullopt;
}

// The first cause of any "blockers" list in the tree, depth first in key order.
std::optional<Cause> first_blocker(const JsonValue& tree, int depth = 0) {
  if (depth > 32) return std::nullopt;
  if (tree.is_array()) {
    for (const JsonValue& item : tree.as_array()) {
      if (auto found = first_blocker(item, depth + 1)) return found;
    }
    return std::nullopt;
  }
  if (!tree.is_object()) return std::nullopt;
  // A lane's own blockers before what its children list.
  if (const JsonValue* list = tree.find("blockers"); list != nullptr && list->is_array()) {
    for (const JsonValue& entry : list->as_array()) {
      if (auto cause = cause_of(entry, tree)) return cause;
    }
  }
  for (const auto& [key, value] : tree.members()) {
    if (key == "blockers") continue;
    if (auto found = first_blocker(value, depth + 1)) return found;
  }
  return std::nullopt;
}

// Whether every answer the cause quotes is a 404: the server has no such file, which for a
// run not published yet is every file of it.
bool only_not_found(std::string_view text) {
  constexpr std::string_view kStatus = "status code ";
  bool any = false;
  for (std::size_t at = text.find(kStatus); at != std::string_view::npos; at = text.find(kStatus, at + 1)) {
    const std::string_view code = text.substr(at + kStatus.size(), 4);
    if (!code.starts_with("404") || (code.size() == 4 && code[3] >= '0' && code[3] <= '9')) return false;
    any = true;
  }
  return any;
}

// The first value of `key` among the cause's entry, its holder, the report and the "run"
// records of the two.
const JsonValue* run_field(const Cause& cause, const JsonValue& report, std::string_view key) {
  const JsonValue* places[] = {cause.entry, cause.holder, cause.holder ? cause.holder->find("run") : nullptr, &report,
                               report.find("run")};
  for (const JsonValue* place : places) {
    if (place == nullptr || !place->is_object()) continue;
    if (const JsonValue* v = place->find(key); v != nullptr && !v->is_null()) return v;
  }
  return nullptr;
}

// A cause that only met 404s is told first as the run it looked for: "hrrr 12z run of
// 20240302 not found on nomads (HTTP 404)", then the download's own account. Any other cause,
// or one whose run the report does not name, is told as it stands.
// "scheme://authority" at the start of a URL text, which ends at the path, at a space or at
// the ": " of a message that follows it.
std::string_view url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  std::size_t end = scheme + 3;
  while (end < url.size() && url.find_first_of("/?# ", end) != end &&
         !(url[end] == ':' && (end + 1 == url.size() || url[end + 1] == ' ')))
    ++end;
  if (end == scheme + 3) return {};
  return url.substr(0, end);
}

// The host a cause could not reach, if it tells of one: the download layer's own "could not
// reach http://host:port: why", or a request that failed before any answer ("HTTP request
// failed for URL: Failed to connect ...").
std::optional<std::string> unreachable_host(std::string_view text) {
  constexpr std::string_view kReach = "could not reach ";
  if (const std::size_t at = text.find(kReach); at != std::string_view::npos) {
    const std::string_view host = url_host(text.substr(at + kReach.size()));
    if (!host.empty()) return std::string(host);
  }
  constexpr std::string_view kFailed = "HTTP request failed for ";
  // A connection that was made and then got no answer in time reached its host: it is told as
  // a time-out, not as a host out of reach.
  constexpr std::string_view kTransport[] = {"Failed to connect", "Couldn't connect", "Could not resolve",
                                             "Connection refused", "Connection timed out"};
  const std::size_t at = text.find(kFailed);
  if (at == std::string_view::npos) return std::nullopt;
  if (std::none_of(std::begin(kTransport), std::end(kTransport),
                   [&](std::string_view t) { return text.find(t) != std::string_view::npos; }))
    return std::nullopt;
  const std::string_view host = url_host(text.substr(at + kFailed.size()));
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

// The download layer's account without its repeats: the wrapping words "HTTP error: " and
// "HTTP request failed for " go, and a URL named twice in a row ("URL: URL: status code 404",
// the request's and then the client's own words) is named once.
std::string without_repeats(std::string_view text) {
  // The length of the URL that starts at `at` ("http://..." up to a space or the ": " after
  // it), 0 where none does.
  const auto url_at = [&](std::size_t at) -> std::size_t {
    if (at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]))) return 0;
    std::size_t end = at;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at || text.substr(end, 3) != "://") return 0;
    while (end < text.size() && text[end] != ' ' && !(text[end] == ':' && text.substr(end + 1, 1) == " ")) ++end;
    return end - at;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool cut = false;
    for (std::string_view wrap : {"HTTP error: ", "HTTP request failed for "}) {
      if (text.substr(at).starts_with(wrap)) {
        at += wrap.size();
        cut = true;
      }
    }
    if (cut) continue;
    if (const std::size_t n = url_at(at); n > 0) {
      const std::string_view url = text.substr(at, n);
      if (text.substr(at + n).starts_with(": ") && text.substr(at + n + 2).starts_with(url) &&
          text.substr(at + 2 * n + 2).starts_with(": ")) {
        at += n + 2;  // the first of the two
        continue;
      }
      out += url;
      at += n;
      continue;
    }
    out += text[at++];
  }
  return out;
}

// What one source answered when a fetch of every source failed.
struct SourceOutcome {
  std::string source;
  std::string outcome;  // "HTTP 404", "unreachable", or the failure's own kind ("GRIB2 parse error")
  std::string host;     // the host it could not reach
  std::string detail;   // its account, without repeats
};

// A fetch that every source failed: "[context: ]download client error: all sources failed for
// hrrr f007: nomads: <text> | aws: <text>", as the download layer and the lanes above it word it.
struct FetchFailure {
  std::string context;  // what the lane was doing ("direct fetch failed for canonical family 'sfc' ...")
  std::string model;
  std::optional<std::uint64_t> hour;
  std::vector<SourceOutcome> sources;
};

SourceOutcome source_outcome(std::string source, std::string_view text) {
  SourceOutcome out{std::move(source), "", "", without_repeats(text)};
  if (auto host = unreachable_host(text)) {
    out.outcome = "unreachable";
    out.host = *host;
    return out;
  }
  if (text.find("timed out") != std::string_view::npos) {
    out.outcome = "timed out";
    return out;
  }
  constexpr std::string_view kStatus = "status code ";
  if (const std::size_t at = text.rfind(kStatus); at != std::string_view::npos) {
    std::size_t end = at + kStatus.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at + kStatus.size()) {
      out.outcome = "HTTP " + std::string(text.substr(at + kStatus.size(), end - at - kStatus.size()));
      return out;
    }
  }
  // The failure's own kind where it names one in a few words ("No data", "GRIB2 parse error").
  const std::string_view kind = text.substr(0, text.find(": "));
  out.outcome = kind.size() <= 32 && kind.size() < text.size() ? std::string(kind) : std::string("failed");
  return out;
}

std::optional<FetchFailure> fetch_failure(std::string_view text) {
  constexpr std::string_view kAll = "all sources failed for ";
  const std::size_t at = text.find(kAll);
  if (at == std::string_view::npos) return std::nullopt;
  FetchFailure out;
  std::string_view context = text.substr(0, at);
  for (std::string_view tail : {"download client error: ", ": ", " "})
    if (context.ends_with(tail)) context.remove_suffix(tail.size());
  out.context = context;
  std::string_view rest = text.substr(at + kAll.size());
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view head = rest.substr(0, colon);  // "hrrr f007"
  const std::size_t space = head.rfind(" f");
  out.model = head.substr(0, space);
  if (space != std::string_view::npos) {
    std::uint64_t hour = 0;
    const std::string_view digits = head.substr(space + 2);
    bool all_digits = !digits.empty();
    for (char c : digits) {
      all_digits = all_digits && c >= '0' && c <= '9';
      if (all_digits) hour = hour * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (all_digits) out.hour = hour;
  }
  rest.remove_prefix(colon + 2);
  while (!rest.empty()) {
    const std::size_t bar = rest.find(" | ");
    const std::string_view note = rest.substr(0, bar);
    const std::size_t named = note.find(": ");
    if (named == std::string_view::npos) return std::nullopt;
    out.sources.push_back(source_outcome(std::string(note.substr(0, named)), note.substr(named + 2)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 3);
  }
  if (out.sources.empty()) return std::nullopt;
  return out;
}

// "hrrr 13z run of 20261216 f007", from the report where it names the run and from the
// failure's own words for the hour.
std::string failed_run_words(const FetchFailure& failure, const Cause& cause, const JsonValue& report) {
  std::string model = failure.model;
  if (const JsonValue* v = run_field(cause, report, "model"); v != nullptr && v->is_string())
    if (auto id = core::parse_model_id(v->as_string())) model = core::model_id_slug(*id);
  std::string run = model;
  const JsonValue* date = run_field(cause, report, "date_yyyymmdd");
  const JsonValue* cycle = run_field(cause, report, "cycle_utc");
  if (date != nullptr && date->is_string() && cycle != nullptr && cycle->is_number() && cycle->to_u64())
    run += fmt::format(" {:02}z run of {}", *cycle->to_u64(), date->as_string());
  std::optional<std::uint64_t> hour = failure.hour;
  if (!hour)
    if (const JsonValue* v = run_field(cause, report, "forecast_hour"); v != nullptr && v->is_number())
      hour = v->to_u64();
  if (hour) run += fmt::format(" f{:03}", *hour);
  return run;
}

// "hrrr 13z run of 20261216 f007 not found (nomads, aws: HTTP 404; google, azure unreachable)":
// the run, then each source's outcome, sources of one outcome together. Not found when every
// source that answered had no such file; could not reach, with the hosts, when none answered.
std::string failure_line(const FetchFailure& failure, const std::string& run) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::vector<std::string> hosts;
  bool all_unreachable = true, only_missing = true, any_missing = false;
  for (const SourceOutcome& s : failure.sources) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == s.outcome; });
    if (it == groups.end()) it = groups.insert(groups.end(), {s.outcome, {}});
    it->second.push_back(s.source);
    const bool unreachable = s.outcome == "unreachable";
    if (unreachable && std::find(hosts.begin(), hosts.end(), s.host) == hosts.end()) hosts.push_back(s.host);
    all_unreachable = all_unreachable && unreachable;
    any_missing = any_missing || s.outcome == "HTTP 404";
    only_missing = only_missing && (unreachable || s.outcome == "HTTP 404");
  }
  std::string outcomes;
  for (const auto& [outcome, names] : groups) {
    if (!outcomes.empty()) outcomes += "; ";
    outcomes += fmt::format("{}", fmt::join(names, ", "));
    outcomes += outcome == "unreachable" ? " unreachable" : ": " + outcome;
  }
  std::string verdict = only_missing && any_missing ? "not found" : "not fetched";
  if (all_unreachable) verdict += fmt::format(": could not reach {}", fmt::join(hosts, ", "));
  return fmt::format("{} {} ({})", run, verdict, outcomes);
}

// What the lane was doing, in a reader's words: "direct fetch failed for canonical family 'sfc'
// from Nomads" is the fetch of the sfc fields the maps need from nomads.
std::string context_words(std::string_view context) {
  constexpr std::string_view kDirect = "direct fetch failed for canonical family '";
  if (!context.starts_with(kDirect)) return std::string(context);
  const std::string_view rest = context.substr(kDirect.size());
  const std::size_t quote = rest.find("' from ");
  if (quote == std::string_view::npos) return std::string(context);
  const std::string_view family = rest.substr(0, quote);
  const std::string_view source = rest.substr(quote + 7);
  if (source.empty() || source.find(' ') != std::string_view::npos) return std::string(context);
  return fmt::format("the {} fields the maps need could not be fetched from {}", family, core::ascii_lower(source));
}

// The first line above, then what the lane was doing and each source's account, one a line.
std::string failure_account(const FetchFailure& failure, const std::string& run) {
  std::string out = failure_line(failure, run);
  if (!failure.context.empty()) out += "\n  " + context_words(failure.context);
  for (const SourceOutcome& s : failure.sources) out += fmt::format("\n  {}: {}", s.source, s.detail);
  return out;
}

// A cause in one short line, for the lists of what a partial run left out: a failed fetch as
// its first line, anything else as it stands, without repeats.
std::string told_short(const Cause& cause, const JsonValue& report) {
  if (auto failure = fetch_failure(cause.text))
    return failure_line(*failure, failed_run_words(*failure, cause, report));
  return without_repeats(cause.text);
}

std::string told(const Cause& cause, const JsonValue& report) {
  if (auto failure = fetch_failure(cause.text))
    return failure_account(*failure, failed_run_words(*failure, cause, report));
  if (auto host = unreachable_host(cause.text)) {
    // A network failure is told first as the run, the source and the host it could not
    // reach; the download's own account follows on the next line.
    const JsonValue* model = run_field(cause, report, "model");
    const JsonValue* date = run_field(cause, report, "date_yyyymmdd");
    const JsonValue* cycle = run_field(cause, report, "cycle_utc");
    const JsonValue* source = run_field(cause, report, "source");
    std::optional<core::ModelId> model_id;
    if (model != nullptr && model->is_string())
      if (auto m = core::parse_model_id(model->as_string())) model_id = *m;
    std::string run = "the run";
    if (model_id && date != nullptr && date->is_string() && cycle != nullptr && cycle->is_number() && cycle->to_u64())
      run = fmt::format("{} {:02}z run of {}", core::model_id_slug(*model_id), *cycle->to_u64(), date->as_string());
    if (const JsonValue* v = run_field(cause, report, "forecast_hour"); v != nullptr && v->is_number()) {
      if (auto h = v->to_u64(); h && *h != 0) run += fmt::format(" f{:03}", *h);
    }
    std::string from;
    if (source != nullptr && source->is_string()) {
      if (auto id = core::parse_source_id(source->as_string()))
        from = fmt::format(" from {}", core::source_id_slug(*id));
    }
    return fmt::format("{}{} not fetched: could not reach {}\n  {}", run, from, *host, without_repeats(cause.text));
  }
  if (!only_not_found(cause.text)) return cause.text;
  const JsonValue* model = run_field(cause, report, "model");
  const JsonValue* date = run_field(cause, report, "date_yyyymmdd");
  const JsonValue* cycle = run_field(cause, report, "cycle_utc");
  if (model == nullptr || !model->is_string() || date == nullptr || !date->is_string() || cycle == nullptr ||
      !cycle->is_number())
    return cause.text;
  auto model_id = core::parse_model_id(model->as_string());
  const auto cycle_hour = cycle->to_u64();
  if (!model_id || !cycle_hour) return cause.text;
  std::string source = "any source";
  if (const JsonValue* v = run_field(cause, report, "source"); v != nullptr && v->is_string()) {
    if (auto id = core::parse_source_id(v->as_string())) source = core::source_id_slug(*id);
  }
  std::string hour;
  if (const JsonValue* v = run_field(cause, report, "forecast_hour"); v != nullptr && v->is_number()) {
    if (auto h = v->to_u64(); h && *h != 0) hour = fmt::format(" f{:03}", *h);
  }
  return fmt::format("{} {:02}z run of {}{} not found on {} (HTTP 404): {}", core::model_id_slug(*model_id),
                     *cycle_hour, date->as_string(), hour, source, without_repeats(cause.text));
}

std::optional<std::string> told_blocker(const JsonValue& tree, const JsonValue& report) {
  auto cause = first_blocker(tree);
  if (!cause) return std::nullopt;
  return told(*cause, report);
}

const std::string* text_at(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr && v->is_string() && !v->as_string().empty() ? &v->as_string() : nullptr;
}

// The product a blocker names as the user wrote it: a recipe's slug, a windowed product's
// slug in place of its report name ("Qpf6h" is "qpf_6h").
std::optional<std::string> blocked_product(const JsonValue& entry) {
  if (const std::string* slug = text_at(entry, "recipe_slug")) return *slug;
  const std::string* name = text_at(entry, "product");
  if (name == nullptr) return std::nullopt;
  for (products::WindowedProduct p : products::all_windowed_products())
    if (windowed_product_variant_name(p) == *name) return products::windowed_product_slug(p);
  return *name;
}

// Every blocker of the tree that names a product, depth first in key order.
void collect_blocked(const JsonValue& tree, const JsonValue& report, std::string_view where,
                     std::vector<std::string>& out, int depth = 0) {
  if (depth > 32) return;
  if (tree.is_array()) {
    for (const JsonValue& item : tree.as_array()) collect_blocked(item, report, where, out, depth + 1);
    return;
  }
  if (!tree.is_object()) return;
  if (const JsonValue* list = tree.find("blockers"); list != nullptr && list->is_array()) {
    for (const JsonValue& entry : list->as_array()) {
      auto cause = cause_of(entry, tree);
      auto product = blocked_product(entry);
      if (!cause || !product) continue;
      std::string line = *product + " not drawn" + std::string(where) + ": " + told_short(*cause, report);
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
    }
  }
  for (const auto& [key, value] : tree.members()) {
    if (key != "blockers") collect_blocked(value, report, where, out, depth + 1);
  }
}

// "f000-f003, f005" of ascending hours.
std::string hour_ranges_text(const std::vector<std::uint64_t>& hours) {
  std::string out;
  for (std::size_t i = 0; i < hours.size();) {
    std::size_t j = i;
    while (j + 1 < hours.size() && hours[j + 1] == hours[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j == i ? fmt::format("f{:03}", hours[i]) : fmt::format("f{:03}-f{:03}", hours[i], hours[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> cause_in_user_words(std::string_view cause, const core::JsonValue& run) {
  if (cause.empty()) return std::nullopt;
  const Cause c{std::string(cause), nullptr, &run};
  std::string words = told_short(c, run);
  if (words == cause) return std::nullopt;
  return words;
}

std::optional<std::string> network_failure_text(std::string_view message) {
  // The newest-run search names what it tried and what it could not reach already.
  if (message.starts_with("no working source found")) return std::nullopt;
  // A fetch of every source in few words first, when some source could not be reached.
  if (auto failure = fetch_failure(message)) {
    const bool lost = std::any_of(failure->sources.begin(), failure->sources.end(),
                                  [](const SourceOutcome& s) { return s.outcome == "unreachable"; });
    if (!lost) return std::nullopt;
    std::string run = failure->model;
    if (failure->hour) run += fmt::format(" f{:03}", *failure->hour);
    return failure_account(*failure, run);
  }
  auto host = unreachable_host(message);
  if (!host) return std::nullopt;
  return fmt::format("could not reach {}\n  {}", *host, message);
}

std::vector<std::string> render_maps_left_out(std::string_view report_text) {
  std::vector<std::string> out;
  auto report = parsed(report_text);
  if (!report) return out;
  const JsonValue* domains = report->find("domains");
  if (domains != nullptr && domains->is_array()) {
    const bool several = domains->as_array().size() > 1;
    for (const JsonValue& d : domains->as_array()) {
      std::string where;
      if (several && d.is_object()) {
        const JsonValue* domain = d.find("domain");
        const std::string* slug = domain != nullptr ? text_at(*domain, "slug") : nullptr;
        if (slug != nullptr) where = " in " + *slug;
      }
      collect_blocked(d, *report, where, out);
    }
  }
  if (const JsonValue* heavy = report->find("heavy_derived"); heavy != nullptr)
    collect_blocked(*heavy, *report, "", out);
  return out;
}

std::vector<std::string> prepare_data_left_out(std::string_view report_text) {
  std::vector<std::string> out;
  auto report = parsed(report_text);
  if (!report) return out;
  const JsonValue* errors = report->find("errors");
  if (errors == nullptr || !errors->is_array()) return out;
  for (const JsonValue& e : errors->as_array()) {
    const JsonValue* skipped = e.is_object() ? e.find("skipped") : nullptr;
    if (skipped != nullptr && skipped->is_bool() && skipped->as_bool()) continue;
    auto cause = cause_of(e, *report);
    if (!cause) continue;
    const std::string* product = text_at(e, "requested_product");
    const JsonValue* hour = e.find("forecast_hour");
    std::string what = product != nullptr ? *product : std::string("a product");
    if (hour != nullptr && hour->is_number()) what += fmt::format(" f{:03}", hour->to_u64().value_or(0));
    out.push_back(what + " not prepared: " + told_short(*cause, *report));
  }
  return out;
}

std::vector<std::string> point_timeseries_left_out(std::string_view report_text) {
  std::vector<std::string> out;
  auto report = parsed(report_text);
  if (!report) return out;
  const JsonValue* blockers = report->find("blockers");
  const auto first_reason = [&](std::uint64_t hour) -> std::optional<std::string> {
    if (blockers == nullptr || !blockers->is_array()) return std::nullopt;
    for (const JsonValue& b : blockers->as_array()) {
      const JsonValue* h = b.is_object() ? b.find("forecast_hour") : nullptr;
      if (h != nullptr && h->is_number() && h->to_u64() == hour)
        if (auto cause = cause_of(b, *report)) return told_short(*cause, *report);
    }
    return std::nullopt;
  };
  std::vector<std::uint64_t> empty_hours;
  if (const JsonValue* hours = report->find("hours"); hours != nullptr && hours->is_array()) {
    for (const JsonValue& h : hours->as_array()) {
      const JsonValue* values = h.is_object() ? h.find("values") : nullptr;
      const JsonValue* hour = h.is_object() ? h.find("forecast_hour") : nullptr;
      if (values == nullptr || !values->is_object() || hour == nullptr || !hour->is_number()) continue;
      const auto& members = values->members();
      if (members.empty() ||
          std::any_of(members.begin(), members.end(), [](const auto& m) { return !m.second.is_null(); }))
        continue;
      const std::uint64_t fh = hour->to_u64().value_or(0);
      empty_hours.push_back(fh);
      const auto reason = first_reason(fh);
      out.push_back(fmt::format("f{:03} has no values{}", fh, reason ? ": " + *reason : std::string()));
    }
  }
  // The causes of the other hours' missing values, each once with the hours it concerns.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> causes;
  if (blockers != nullptr && blockers->is_array()) {
    for (const JsonValue& b : blockers->as_array()) {
      const JsonValue* h = b.is_object() ? b.find("forecast_hour") : nullptr;
      auto cause = cause_of(b, *report);
      if (!cause) continue;
      // The hour as a flag and a plain value: GCC cannot follow an optional into push_back.
      const std::optional<std::uint64_t> hour = h != nullptr && h->is_number() ? h->to_u64() : std::nullopt;
      const bool has_hour = hour.has_value();
      const std::uint64_t fh = hour.value_or(0);
      if (has_hour && std::find(empty_hours.begin(), empty_hours.end(), fh) != empty_hours.end()) continue;
      const std::string text = told_short(*cause, *report);
      auto it = std::find_if(causes.begin(), causes.end(), [&](const auto& c) { return c.first == text; });
      if (it == causes.end()) it = causes.insert(causes.end(), {text, {}});
      if (has_hour) it->second.push_back(fh);
    }
  }
  for (const auto& [text, hours] : causes)
    out.push_back(hours.empty() ? text : fmt::format("{} ({})", text, hour_ranges_text(hours)));
  return out;
}

std::optional<std::string> render_maps_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report) return std::nullopt;
  std::uint64_t produced = count_at(report->find("heavy_derived"), "output_count");
  const JsonValue* domains = report->find("domains");
  if (domains == nullptr || !domains->is_array()) return std::nullopt;
  for (const JsonValue& d : domains->as_array()) {
    if (!d.is_object()) continue;
    produced += count_at(d.find("summary"), "output_count");
  }
  if (produced > 0) return std::nullopt;
  // Domain by domain, so the first domain's cause comes first.
  for (const JsonValue& d : domains->as_array()) {
    if (auto found = told_blocker(d, *report)) return found;
  }
  return told_blocker(*report, *report);
}

std::optional<std::string> prepare_data_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report || count_at(&*report, "prepared_count") > 0) return std::nullopt;
  const JsonValue* errors = report->find("errors");
  if (errors == nullptr || !errors->is_array()) return std::nullopt;
  for (const JsonValue& e : errors->as_array()) {
    const JsonValue* skipped = e.is_object() ? e.find("skipped") : nullptr;
    if (skipped != nullptr && skipped->is_bool() && skipped->as_bool()) continue;
    if (auto cause = cause_of(e, *report)) return told(*cause, *report);
  }
  return std::nullopt;
}

std::optional<std::string> point_timeseries_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report) return std::nullopt;
  if (const JsonValue* hours = report->find("hours"); hours != nullptr && hours->is_array()) {
    for (const JsonValue& h : hours->as_array()) {
      // Every variable has its key there; a missing value is null.
      const JsonValue* values = h.is_object() ? h.find("values") : nullptr;
      if (values == nullptr || !values->is_object()) continue;
      for (const auto& [key, value] : values->members()) {
        if (!value.is_null()) return std::nullopt;
      }
    }
  }
  // The first cause of an hour the series asked for: the hour before the first one, read for
  // its hourly differences, comes first in the list but is not what the user is missing.
  std::vector<std::uint64_t> asked;
  if (const JsonValue* hours = report->find("hours"); hours != nullptr && hours->is_array()) {
    for (const JsonValue& h : hours->as_array()) {
      const JsonValue* hour = h.is_object() ? h.find("forecast_hour") : nullptr;
      if (hour != nullptr && hour->is_number())
        if (auto n = hour->to_u64()) asked.push_back(*n);
    }
  }
  if (const JsonValue* blockers = report->find("blockers"); blockers != nullptr && blockers->is_array()) {
    for (const JsonValue& b : blockers->as_array()) {
      const JsonValue* hour = b.is_object() ? b.find("forecast_hour") : nullptr;
      const std::optional<std::uint64_t> n = hour != nullptr && hour->is_number() ? hour->to_u64() : std::nullopt;
      if (!n || std::find(asked.begin(), asked.end(), *n) == asked.end()) continue;
      if (auto cause = cause_of(b, *report)) return told(*cause, *report);
    }
  }
  return told_blocker(*report, *report);
}

}  // namespace velmor::python::cli
