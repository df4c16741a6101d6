#include "velmor/python/cli/run_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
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
  constexpr std::string_view kTransport[] = {"Failed to connect", "Couldn't connect", "Could not resolve",
                                             "Connection refused", "timed out"};
  const std::size_t at = text.find(kFailed);
  if (at == std::string_view::npos) return std::nullopt;
  if (std::none_of(std::begin(kTransport), std::end(kTransport),
                   [&](std::string_view t) { return text.find(t) != std::string_view::npos; }))
    return std::nullopt;
  const std::string_view host = url_host(text.substr(at + kFailed.size()));
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string told(const Cause& cause, const JsonValue& report) {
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
    return fmt::format("{}{} not fetched: could not reach {}\n  {}", run, from, *host, cause.text);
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
                     *cycle_hour, date->as_string(), hour, source, cause.text);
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
void collect_blocked(const JsonValue& tree, std::string_view where, std::vector<std::string>& out, int depth = 0) {
  if (depth > 32) return;
  if (tree.is_array()) {
    for (const JsonValue& item : tree.as_array()) collect_blocked(item, where, out, depth + 1);
    return;
  }
  if (!tree.is_object()) return;
  if (const JsonValue* list = tree.find("blockers"); list != nullptr && list->is_array()) {
    for (const JsonValue& entry : list->as_array()) {
      auto cause = cause_of(entry, tree);
      auto product = blocked_product(entry);
      if (!cause || !product) continue;
      std::string line = *product + " not drawn" + std::string(where) + ": " + cause->text;
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
    }
  }
  for (const auto& [key, value] : tree.members()) {
    if (key != "blockers") collect_blocked(value, where, out, depth + 1);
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

std::optional<std::string> network_failure_text(std::string_view message) {
  // The newest-run search names what it tried and what it could not reach already.
  if (message.starts_with("no working source found")) return std::nullopt;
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
      collect_blocked(d, where, out);
    }
  }
  if (const JsonValue* heavy = report->find("heavy_derived"); heavy != nullptr) collect_blocked(*heavy, "", out);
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
    out.push_back(what + " not prepared: " + cause->text);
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
        if (auto cause = cause_of(b, *report)) return cause->text;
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
      const std::optional<std::uint64_t> fh = h != nullptr && h->is_number() ? h->to_u64() : std::nullopt;
      if (fh && std::find(empty_hours.begin(), empty_hours.end(), *fh) != empty_hours.end()) continue;
      auto it = std::find_if(causes.begin(), causes.end(), [&](const auto& c) { return c.first == cause->text; });
      if (it == causes.end()) it = causes.insert(causes.end(), {cause->text, {}});
      if (fh) it->second.push_back(*fh);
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
  return told_blocker(*report, *report);
}

}  // namespace velmor::python::cli
