#include "velmor/io/latest_run.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "velmor/download/pacing.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/io/remote_fetch.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/models/registry.hpp"

namespace velmor::io {
namespace {

using core::SourceId;

constexpr int kMaxRedirects = 10;

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  switch (month) {
    case 2:
      return leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// Called before a probe first pauses for the NOAA server's pacing, with the wait.
using PauseNote = std::function<void(std::uint64_t)>;

// One request that answers when its final response, after redirects, is below 400. A host
// that cannot be resolved or connected to is an error (and stays unreachable for the agent).
std::expected<bool, std::string> answers(const download::DownloadClient& agent, std::string url, bool one_byte_get,
                                         const PauseNote& before_pause) {
  for (int step = 0; step <= kMaxRedirects; ++step) {
    // Probes of the NOAA server keep the pacing its fetches keep (a host already given up is
    // not waited for: its request fails at once).
    if (download::is_nomads_url(url) && !download::unreachable_host_cause(agent, url))
      download::wait_for_nomads_slot(url, before_pause);
    auto response = one_byte_get ? download::send_get(agent, url, "bytes=0-0", download::BodyPolicy::none())
                                 : download::send_head(agent, url);
    if (!response && response.error().host_unreachable()) {
      download::mark_host_unreachable(agent, url, response.error().text());
      return std::unexpected(download::unreachable_host_text(url, response.error().text()));
    }
    if (!response) return false;
    if (response->status < 300 || response->status >= 400) return response->status < 400;
    std::optional<std::string_view> location = response->header("Location");
    if (!location) return true;
    auto next = download::resolve_redirect_url(url, *location);
    if (!next) return false;
    url = std::move(*next);
  }
  return false;
}

// "a", "a or b", "a, b or c".
std::string either_of(std::span<const std::string> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// What a search that found nothing tried: "no run of 20261215 or 20261214 on nomads or aws;
// google, azure unreachable", with the first host's failure when no source answered at all.
std::string search_summary(std::span<const std::string> dates, std::span<const SourceId> sources,
                           std::span<const SourceId> unreachable, const std::optional<std::string>& cause,
                           std::uint16_t forecast_hour = 0,
                           const std::optional<std::string>& run_without = std::nullopt) {
  std::vector<std::string> answered, lost;
  for (SourceId s : sources) {
    const bool gone = std::find(unreachable.begin(), unreachable.end(), s) != unreachable.end();
    (gone ? lost : answered).emplace_back(core::source_id_slug(s));
  }
  std::string out;
  if (!answered.empty()) out = fmt::format("no run of {} on {}", either_of(dates), either_of(answered));
  // A run that is there without the hour is not told as no run at all.
  if (!answered.empty() && forecast_hour > 0)
    out += fmt::format(" has f{:03}", forecast_hour) +
           (run_without ? fmt::format("; the {} is there without it", *run_without) : std::string());
  if (!lost.empty()) {
    if (!out.empty()) out += "; ";
    std::string names;
    for (const std::string& n : lost) names += (names.empty() ? "" : ", ") + n;
    out += names + " unreachable";
    if (answered.empty() && cause) out += " (" + *cause + ")";
  }
  return out;
}

std::expected<bool, std::string> probe_status(const download::DownloadClient& agent,
                                              const models::SourceCandidate& candidate, const PauseNote& before_pause) {
  if (candidate.source == SourceId::Nomads) return answers(agent, candidate.grib_url, true, before_pause);
  const std::string& url = candidate.idx_url ? *candidate.idx_url : candidate.grib_url;
  return answers(agent, url, download::is_nomads_url(url), before_pause);
}

// Whether the cycle has started by `now`: a run that has not begun cannot be published, and
// probing it would cost a paced request for nothing.
bool cycle_begun(const core::CycleSpec& cycle, const core::UtcDateTime& now) {
  const std::string_view d = cycle.date_yyyymmdd;
  if (d.size() != 8) return true;
  int digits[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (d[i] < '0' || d[i] > '9') return true;
    digits[i] = d[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const auto start = core::utc_date_time(year, static_cast<unsigned>(digits[4] * 10 + digits[5]),
                                         static_cast<unsigned>(digits[6] * 10 + digits[7]), cycle.hour_utc, 0, 0);
  return !start || *start <= now;
}

}  // namespace

std::vector<std::string> candidate_dates(std::string_view date) {
  std::vector<std::string> out{std::string(date)};
  if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return out;
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  if (day >= 2) {
    --day;
  } else if (month <= 1) {
    --year;
    month = 12;
    day = 31;
  } else {
    --month;
    day = days_in_month(year, month);
  }
  if (year > 0) out.push_back(fmt::format("{:04}{:02}{:02}", year, month, day));
  return out;
}

download::DownloadClient new_probe_agent() { return new_fetch_client(); }

std::expected<bool, std::string> probe_availability_status(const download::DownloadClient& agent,
                                                           const models::SourceCandidate& candidate) {
  return probe_status(agent, candidate, {});
}

bool probe_availability(const download::DownloadClient& agent, const models::SourceCandidate& candidate) {
  auto status = probe_availability_status(agent, candidate);
  return status && *status;
}

std::expected<LatestRun, models::ModelsError> find_latest_run(core::ModelId model, std::optional<SourceId> source,
                                                              std::string_view date) {
  return find_latest_run_with_products(model, source, date, 0, {});
}

std::expected<LatestRun, models::ModelsError> find_latest_run_for_hour(core::ModelId model,
                                                                       std::optional<SourceId> source,
                                                                       std::string_view date,
                                                                       std::uint16_t forecast_hour) {
  return find_latest_run_with_products(model, source, date, forecast_hour, {});
}

std::expected<LatestRun, models::ModelsError> find_latest_run_with_products(core::ModelId model,
                                                                            std::optional<SourceId> source,
                                                                            std::string_view date,
                                                                            std::uint16_t forecast_hour,
                                                                            std::span<const std::string> products) {
  return find_latest_run_with_products(model, source, date, forecast_hour, products, core::utc_now());
}

std::expected<LatestRun, models::ModelsError> find_latest_run_with_products(
    core::ModelId model, std::optional<SourceId> source, std::string_view date, std::uint16_t forecast_hour,
    std::span<const std::string> products, const core::UtcDateTime& now) {
  const models::ModelRegistryRecord& record = models::model_registry_record(model);
  std::vector<std::string> wanted;
  for (const std::string& p : products) {
    if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) wanted.push_back(p);
  }
  if (wanted.empty()) wanted.emplace_back(record.default_product);

  const download::DownloadClient agent = new_probe_agent();
  std::vector<SourceId> sources;
  for (const models::SourceEntry& e : record.sources) {
    if (!source || e.source == *source) sources.push_back(e.source);
  }
  if (sources.empty()) return std::unexpected(models::ModelsError::no_available_run(model));
  // A host that cannot be reached fails its own candidates only: the search goes on with the
  // other sources, and ends at once when none is left.
  std::vector<SourceId> unreachable;
  std::optional<std::string> first_cause;
  const auto gone = [&](SourceId s) {
    return std::find(unreachable.begin(), unreachable.end(), s) != unreachable.end();
  };

  // A search that is about to wait for the NOAA server's pacing says so, once: at the default
  // pacing a day of cycles takes a minute.
  bool told_pause = false;
  SourceId probing = sources.front();
  const PauseNote tell_pause = [&](std::uint64_t) {
    if (told_pause) return;
    told_pause = true;
    std::fprintf(stderr, "velmor: looking for the newest %s run on %s ...\n",
                 std::string(core::model_id_slug(model)).c_str(), std::string(core::source_id_slug(probing)).c_str());
  };

  // Every product answers at `s` for the run.
  auto source_serves = [&](SourceId s, const core::CycleSpec& cycle) {
    probing = s;
    if (forecast_hour >= models::forecast_hour_bound(model)) return false;
    for (const std::string& product : wanted) {
      auto candidates = models::resolve_source_urls({model, cycle, forecast_hour, product});
      if (!candidates) return false;
      const bool any = std::any_of(candidates->begin(), candidates->end(), [&](const models::SourceCandidate& c) {
        if (c.source != s || gone(s)) return false;
        // A local archive is asked through its own existence test, never over HTTP.
        if (s == SourceId::AifsInference || s == SourceId::Earth2Archive)
          return local_archive_file_exists(FetchRequest{{model, cycle, forecast_hour, product}, {}, std::nullopt, s});
        auto status = probe_status(agent, c, tell_pause);
        if (!status) {
          if (!first_cause) first_cause = status.error();
          unreachable.push_back(s);
          return false;
        }
        return *status;
      });
      if (!any) return false;
    }
    return true;
  };

  // The cycles of the newest date that answered without the hour, newest first; a search that
  // finds nothing asks, from the newest, whether a run's first file is there, to tell a run
  // without the hour from no run.
  std::vector<std::pair<SourceId, core::CycleSpec>> without;
  const auto note_run_without = [&](SourceId s, const core::CycleSpec& cycle) {
    if (forecast_hour > 0 && !gone(s) &&
        (without.empty() || without.front().second.date_yyyymmdd == cycle.date_yyyymmdd))
      without.emplace_back(s, cycle);
  };
  const auto run_without = [&]() -> std::optional<std::string> {
    for (const auto& [s, cycle] : without) {
      if (gone(s) || s == SourceId::AifsInference || s == SourceId::Earth2Archive) continue;
      auto candidates = models::resolve_source_urls({model, cycle, 0, wanted.front()});
      if (!candidates) continue;
      for (const models::SourceCandidate& c : *candidates) {
        if (c.source != s) continue;
        auto status = probe_status(agent, c, tell_pause);
        if (!status) return std::nullopt;
        if (*status)
          return fmt::format("{:02}z run of {} on {}", cycle.hour_utc, cycle.date_yyyymmdd, core::source_id_slug(s));
        break;
      }
    }
    return std::nullopt;
  };
  std::vector<std::string> tried_dates;
  const auto failed = [&] {
    return std::unexpected(models::ModelsError::no_available_run(
        model, search_summary(tried_dates, sources, unreachable, first_cause, forecast_hour, run_without())));
  };
  std::vector<std::string> unbegun_dates;
  for (const std::string& day : candidate_dates(date)) {
    bool tried = false;
    for (auto it = record.cycle_hours_utc.rbegin(); it != record.cycle_hours_utc.rend(); ++it) {
      if (!models::model_publishes_forecast_hour(model, *it, forecast_hour)) continue;
      auto cycle = core::new_cycle_spec(day, *it);
      if (!cycle) continue;
      // The newest cycle first, but none that has not begun by the clock.
      if (!cycle_begun(*cycle, now)) {
        if (unbegun_dates.empty() || unbegun_dates.back() != day) unbegun_dates.push_back(day);
        continue;
      }
      if (!tried) tried_dates.push_back(day);
      tried = true;
      for (SourceId s : sources) {
        if (gone(s)) continue;
        if (source_serves(s, *cycle)) return LatestRun{model, std::move(*cycle), s};
        note_run_without(s, *cycle);
      }
      if (std::all_of(sources.begin(), sources.end(), gone)) return failed();
    }
  }
  if (tried_dates.empty() && !unbegun_dates.empty())
    return std::unexpected(models::ModelsError::no_available_run(
        model, fmt::format("no cycle of {} has begun by {}", either_of(unbegun_dates), core::rfc3339_utc_text(now))));
  if (tried_dates.empty()) return std::unexpected(models::ModelsError::no_available_run(model));
  return failed();
}

}  // namespace velmor::io
