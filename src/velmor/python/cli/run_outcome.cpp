#include "velmor/python/cli/run_outcome.hpp"

#include <fmt/format.h>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"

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
std::string told(const Cause& cause, const JsonValue& report) {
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

}  // namespace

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
