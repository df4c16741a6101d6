/*
 * Builds an in-memory store of one model run's values at the grid points inside a box, then
 * answers point forecasts from it without reading a file. Warming crops the loaded hours to one
 * list of grid indices, fixed by the first hour that has a field, so one position means the same
 * point in every list. Missing run totals are summed once the hours are loaded, and hourly amounts
 * are taken from differences of totals after that. A failed hour becomes a blocker in the report,
 * while an empty box or no loaded hour fails the warm-up.
 */
#include "velmor/products/point_timeseries/point_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace velmor::products {

// Only the smallest and largest requested hour enter the id, and the bounds are rounded to three
// decimals: hours 3, 6 and 9 with a west bound of -105.1234 give "f003-f009" and "-105.123", just
// as hours 3 and 9 would. The variable keys are joined in the order given, so another order makes
// another id.
std::string point_store_id(const PointRunInfo& run, const std::array<double, 4>& bounds,
                           std::span<const std::uint16_t> requested_hours, std::span<const PointVariable> variables) {
  // For an empty list both iterators are the end iterator, which the format arguments below turn
  // into f000-f000 instead of dereferencing it.
  const auto [lo, hi] = std::minmax_element(requested_hours.begin(), requested_hours.end());
  std::string keys;
  for (PointVariable v : variables) {
    if (!keys.empty()) keys += ',';
    keys += point_variable_key(v);
  }
  return fmt::format("{}:{}:{:02}:{}:{:.3f}:{:.3f}:{:.3f}:{:.3f}:f{:03}-f{:03}:{}", core::model_id_slug(run.model),
                     run.date_yyyymmdd, run.cycle_utc, core::source_id_slug(run.source), bounds[0], bounds[1],
                     bounds[2], bounds[3], lo == requested_hours.end() ? 0 : *lo, hi == requested_hours.end() ? 0 : *hi,
                     keys);
}

namespace {

// The field's values at the store's points, in store-point order.
std::vector<float> crop_to_store(const core::SelectedField2D& field, const PointTimeseriesStore& store) {
  std::vector<float> cropped;
  // The indices are not checked against the field here. Callers first compare the last, and so
  // largest, store index with the size of field.values.
  cropped.reserve(store.grid_indices.size());
  for (std::uint64_t g : store.grid_indices) cropped.push_back(field.values[g]);
  return cropped;
}

// The precipitation of the hours read only for the buckets the store's run totals are summed
// from, per store point: the run total where the file has one, and the bucket.
struct StoreBucketHour {
  // Absent both when the file has no run total and when its field was too small for the store's
  // indices.
  std::optional<std::vector<float>> total;
  // Empty means no bucket, including for an hour whose file failed to load.
  std::vector<float> bucket;
};

// The key of the run total in an hour's fields. Summed totals are stored under it too, so later
// lookups and sampling find them like totals read from a file.
const core::FieldSelector kStorePrecip{core::CanonicalField::TotalPrecipitation, core::VerticalLevel::surface(), {}};

// The run total of each store hour whose file has none (`missing`), summed point by point from
// the hourly buckets of the hours before it, in ascending order so that a sum is the next one's
// base; the loader's blocker of that hour is settled by the outcome, and kept only for an hour
// that was asked for.
void sum_store_run_totals(PointTimeseriesStore& store, const std::map<std::uint16_t, StoreBucketHour>& bucket_hours,
                          const std::set<std::uint16_t>& missing, bool accumulation_asked,
                          std::span<const std::uint16_t> asked, const std::map<std::uint16_t, std::string>& failed_why,
                          std::vector<PointBlocker>& blockers) {
  // Gives the load error of an hour, so that the blocker of a later hour can say why the sum broke
  // off there.
  const auto failure_of = [&](std::uint16_t k) -> std::optional<std::string> {
    const auto it = failed_why.find(k);
    return it == failed_why.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // An hour in the store is answered from the store alone: if it has no total there, bucket_hours
  // is not consulted. The lookup is made afresh on each call, so a total inserted by an earlier
  // pass of the loop below counts as present for the next hour.
  const auto total_of = [&](std::uint16_t k) -> const std::vector<float>* {
    if (const auto it = store.hours.find(k); it != store.hours.end()) {
      const auto f = it->second.fields.find(kStorePrecip);
      return f == it->second.fields.end() ? nullptr : &f->second;
    }
    const auto it = bucket_hours.find(k);
    return it == bucket_hours.end() || !it->second.total ? nullptr : &*it->second.total;
  };
  const auto bucket_of = [&](std::uint16_t k) -> const std::vector<float>* {
    if (const auto it = store.hours.find(k); it != store.hours.end())
      return it->second.precip_last_hour.empty() ? nullptr : &it->second.precip_last_hour;
    const auto it = bucket_hours.find(k);
    return it == bucket_hours.end() || it->second.bucket.empty() ? nullptr : &it->second.bucket;
  };
  const auto has_total = [&](std::uint16_t k) { return total_of(k) != nullptr; };
  const auto has_bucket = [&](std::uint16_t k) { return bucket_of(k) != nullptr; };
  for (std::uint16_t h : missing) {
    const bool reported = std::find(asked.begin(), asked.end(), h) != asked.end();
    const auto it = store.hours.find(h);
    if (it == store.hours.end()) {
      // An hour with no field at all: its plain blocker stays where the hour was asked for.
      settle_run_total_blocker(blockers, h, h, accumulation_asked, reported);
      continue;
    }
    // Yields the hours whose buckets make up the total and, where there is one, the hour whose
    // total they are added to. On failure the error is the forecast hour that breaks the chain,
    // which goes into the blocker together with that hour's load failure.
    const auto buckets = run_total_buckets(h, has_total, has_bucket);
    settle_run_total_blocker(blockers, h, buckets ? std::nullopt : std::optional<std::uint16_t>(buckets.error()),
                             accumulation_asked, reported, buckets ? std::nullopt : failure_of(buckets.error()));
    if (!buckets) continue;
    // Zeros are the right start when the sum runs from the beginning of the run; with a base hour
    // they are replaced by a copy of its total, which leaves the base itself unchanged. For
    // example, a base of 4.0 at hour 2 with buckets of 1.5 and 0.5 for hours 3 and 4 gives 6.0 at
    // hour 4.
    std::vector<float> total(store.grid_indices.size(), 0.0f);
    if (buckets->base_hour) total = *total_of(*buckets->base_hour);
    for (std::uint16_t k : buckets->bucket_hours) {
      const std::vector<float>& bucket = *bucket_of(k);
      for (std::size_t i = 0; i < total.size() && i < bucket.size(); ++i) total[i] += bucket[i];
    }
    it->second.fields.insert_or_assign(kStorePrecip, std::move(total));
  }
}

}  // namespace

std::expected<WarmedPointStore, std::string> warm_point_timeseries_store(const PointStoreWarmRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  if (request.forecast_hours.empty())
    return std::unexpected(std::string("point timeseries grid store requires at least one forecast hour"));
  auto variables = parse_point_variables(request.variables);
  if (!variables) return std::unexpected(variables.error());
  const auto hours_to_load = point_hours_to_load(request.forecast_hours);
  const bool hourly_asked =
      std::find(variables->begin(), variables->end(), PointVariable::PrecipHourlyMm) != variables->end();
  auto resolved =
      resolve_point_run(request.model, request.source, request.date_yyyymmdd, request.cycle_utc, hours_to_load.back());
  if (!resolved) return std::unexpected(resolved.error());
  const PointRun& run = resolved->run;
  const auto selectors = point_field_selectors(*variables);
  // The bounds are ordered west, east, south, north. The box test below needs west <= east and
  // south <= north, since otherwise no point can match.
  const auto [west, east, south, north] = request.bounds;

  WarmedPointStore out;
  PointTimeseriesStore& store = out.store;
  PointStoreWarmReport& report = out.report;
  // Becomes true once the store's points are fixed. Later hours are cropped by the same indices
  // and do not choose points of their own.
  bool chosen = false;
  std::set<std::uint16_t> run_total_missing;
  // Hours whose file could not be read, with the failure where it was the fetch's.
  std::set<std::uint16_t> failed;
  std::map<std::uint16_t, std::string> failed_why;
  for (std::uint16_t v : hours_to_load) {
    auto load = load_point_hour_fields(run, v, resolved->product, selectors, request.cache_dir, request.use_cache);
    if (!load) {
      // Remembered so that the later precipitation passes do not try the same file again.
      failed.insert(v);
      failed_why.emplace(v, load.error());
      report.blockers.push_back({v, std::nullopt, load.error()});
      continue;
    }
    report.fetches.push_back(std::move(load->fetch));
    for (auto& b : load->blockers) report.blockers.push_back(std::move(b));
    // Recorded before the checks for an hour without fields, so the set can name an hour that
    // never enters the store; the summing pass settles the blocker of such an hour separately.
    if (load->run_total_missing) run_total_missing.insert(v);
    // The hour's grid: its first field's, or its bucket's where that is all the hour has.
    const core::SelectedField2D* first = !load->fields.empty()    ? &load->fields.front()
                                         : load->precip_last_hour ? &*load->precip_last_hour
                                                                  : nullptr;
    if (first == nullptr && v == 0 && load->blockers.empty()) {
      // Only precipitation asked, and the run has rained nothing by its first hour: an hour
      // with no value, and no fault.
      PointStoreHour hour;
      hour.forecast_hour = v;
      auto valid = point_valid_time_utc(run.cycle.date_yyyymmdd, run.cycle.hour_utc, v);
      if (!valid) return std::unexpected(valid.error());
      hour.valid_time_utc = std::move(*valid);
      store.hours.insert_or_assign(v, std::move(hour));
      continue;
    }
    if (first == nullptr) {
      failed.insert(v);
      report.blockers.push_back({v, std::nullopt, "no fields loaded for store hour"});
      continue;
    }
    if (!chosen) {
      const core::LatLonGrid& grid = first->grid;
      // Takes the smaller of the two counts, so the loop stays within both the nominal grid and
      // the coordinates it really has.
      const std::size_t n = std::min(grid.nx() * grid.ny(), grid.size());
      for (std::size_t g = 0; g < n; ++g) {
        const double lat = grid.lat()[g], lon = grid.lon()[g];
        // NaN compares false, so a non-number coordinate is never kept.
        if (south <= lat && lat <= north && west <= lon && lon <= east) {
          // Indices are added in ascending order, which the code below relies on when it takes
          // back() as the largest. The three lists grow together, so position i is the same point
          // in each.
          store.grid_indices.push_back(g);
          store.lats.push_back(grid.lat()[g]);
          store.lons.push_back(grid.lon()[g]);
        }
      }
      if (store.grid_indices.empty())
        return std::unexpected(std::string("point timeseries grid store bounds selected no grid points"));
      // Kept so that sampling can split a flat grid index into its row and its place in that row.
      store.nx = grid.nx();
      chosen = true;
    }
    PointStoreHour hour;
    hour.forecast_hour = v;
    // Because the indices ascend, one comparison with this value covers every index of the crop.
    const std::uint64_t largest = store.grid_indices.back();
    for (const core::SelectedField2D& field : load->fields) {
      // Only the field that is too small is dropped, with a blocker; the hour stays in the store
      // with its other fields.
      if (largest >= field.values.size()) {
        report.blockers.push_back(
            {v, core::field_selector_key(field.selector), "field grid is smaller than the store grid"});
        continue;
      }
      hour.fields.insert_or_assign(field.selector, crop_to_store(field, store));
    }
    if (load->precip_last_hour && largest < load->precip_last_hour->values.size())
      hour.precip_last_hour = crop_to_store(*load->precip_last_hour, store);
    // Works on the cropped values with the store points' coordinates. The crop copies values, so
    // load->fields is still whole here.
    turn_store_winds_to_earth(hour.fields, load->fields, store.lats, store.lons);
    auto valid = point_valid_time_utc(run.cycle.date_yyyymmdd, run.cycle.hour_utc, v);
    if (!valid) return std::unexpected(valid.error());
    hour.valid_time_utc = std::move(*valid);
    store.hours.insert_or_assign(v, std::move(hour));
  }
  // Single failures are tolerated up to this point; the warm-up gives up only when not one hour
  // was kept.
  if (store.hours.empty()) return std::unexpected(std::string("point timeseries grid store loaded no hours"));
  const bool accumulation_asked =
      std::find(variables->begin(), variables->end(), PointVariable::PrecipAccumMm) != variables->end();
  // The run total of an hour whose file has none is the sum of every bucket since the start of
  // the run (or since an hour with a total): the files of the hours between are read for it,
  // asked for or not.
  std::map<std::uint16_t, StoreBucketHour> bucket_hours;
  if (accumulation_asked) {
    const std::vector<std::uint16_t> missing(run_total_missing.begin(), run_total_missing.end());
    const auto find_hour = [&](std::uint16_t k) -> const StoreBucketHour* {
      const auto it = bucket_hours.find(k);
      return it == bucket_hours.end() ? nullptr : &it->second;
    };
    const std::uint64_t largest = store.grid_indices.back();
    // The first callback tells which hours need no reading. It counts failed hours as well, so a
    // file that could not be read in the main loop is not fetched a second time.
    load_run_total_hours(
        run, resolved->product, request.cache_dir, request.use_cache, missing,
        [&](std::uint16_t k) { return store.hours.contains(k) || failed.contains(k) || find_hour(k) != nullptr; },
        [&](std::uint16_t k) {
          if (const auto it = store.hours.find(k); it != store.hours.end())
            return it->second.fields.contains(kStorePrecip);
          const StoreBucketHour* b = find_hour(k);
          return b != nullptr && b->total.has_value();
        },
        [&](std::uint16_t k) {
          if (const auto it = store.hours.find(k); it != store.hours.end()) return !it->second.precip_last_hour.empty();
          const StoreBucketHour* b = find_hour(k);
          return b != nullptr && !b->bucket.empty();
        },
        [&](std::uint16_t k, std::expected<PointHourLoad, std::string> load) {
          // An hour that fails to load is still entered, with neither total nor bucket, so it
          // counts as read and the sums see it as a gap.
          StoreBucketHour hour;
          if (load) {
            for (const core::SelectedField2D& field : load->fields)
              if (field.selector == kStorePrecip && largest < field.values.size())
                hour.total = crop_to_store(field, store);
            if (load->precip_last_hour && largest < load->precip_last_hour->values.size())
              hour.bucket = crop_to_store(*load->precip_last_hour, store);
            report.fetches.push_back(std::move(load->fetch));
          } else {
            failed_why.emplace(k, load.error());
          }
          bucket_hours.insert_or_assign(k, std::move(hour));
        });
  }
  // Called even when no run total was asked for, because the loader's blockers for these hours
  // still have to be settled. It must follow the reads above, which supply buckets of hours
  // outside the store.
  sum_store_run_totals(store, bucket_hours, run_total_missing, accumulation_asked, request.forecast_hours, failed_why,
                       report.blockers);
  // The hourly amount of an asked hour whose file has its run total but no bucket of the last
  // hour: the difference of two totals, the hour before read for its precipitation alone, and
  // only then.
  if (hourly_asked && !store.grid_indices.empty()) {
    const std::uint64_t largest = store.grid_indices.back();
    for (auto& [h, hour] : store.hours) {
      // Testing h < 2 first keeps h - 1 from wrapping around at hour 0. An hour whose predecessor
      // is in the store is left alone, since sampling passes that predecessor along when it
      // computes the hour's values.
      if (h < 2 || !hour.precip_last_hour.empty() || store.hours.contains(static_cast<std::uint16_t>(h - 1))) continue;
      const auto total = hour.fields.find(kStorePrecip);
      // A total that was summed from buckets is not used for a difference; only one read from the
      // hour's own file is.
      if (total == hour.fields.end() || run_total_missing.contains(h)) continue;
      const std::uint16_t k = h - 1;
      std::optional<std::vector<float>> before;
      // An hour already read for the run totals is reused. If it had no total, before stays empty
      // and the hour is skipped below without another read.
      if (const auto b = bucket_hours.find(k); b != bucket_hours.end()) {
        before = b->second.total;
      } else if (!failed.contains(k)) {
        auto load = load_point_hour_fields(
            run, k, resolved->product, std::span<const core::FieldSelector>(&kStorePrecip, 1), request.cache_dir,
            request.use_cache, point_precipitation_patterns(run.model, resolved->product));
        if (!load) continue;
        for (const core::SelectedField2D& field : load->fields)
          if (field.selector == kStorePrecip && largest < field.values.size()) before = crop_to_store(field, store);
        report.fetches.push_back(std::move(load->fetch));
      }
      if (!before || before->size() != total->second.size()) continue;
      hour.precip_last_hour.resize(before->size());
      // Totals of 5.0 and 3.5 give 1.5, and a total that falls from 12.5 to 12.4 gives 0 rather
      // than a negative amount. The argument order matters: std::max returns its first argument
      // when the comparison involves NaN, so a missing value stays NaN and is left out on sampling
      // instead of becoming a dry hour.
      for (std::size_t i = 0; i < before->size(); ++i)
        hour.precip_last_hour[i] = std::max(total->second[i] - (*before)[i], 0.0f);
    }
  }

  store.run = {run.cycle.date_yyyymmdd, resolved->product, run.source, run.model, run.cycle.hour_utc};
  store.variables = *variables;
  store.requested_forecast_hours = request.forecast_hours;
  // Hours read only for their precipitation are in bucket_hours, not in the store, and so are not
  // listed as loaded.
  for (const auto& [h, _] : store.hours) store.loaded_forecast_hours.push_back(h);
  store.bounds = request.bounds;
  // Needs the run, bounds, requested hours and variables assigned above.
  store.store_id = point_store_id(store.run, store.bounds, store.requested_forecast_hours, store.variables);
  std::uint64_t values = 0;
  for (const auto& [h, hour] : store.hours)
    for (const auto& [s, list] : hour.fields) values += list.size();
  // Counts 4 bytes for each float in the hours' fields and 16 for each grid point; last-hour
  // buckets are not included. Two hours of three fields over 1000 points give 24000 + 16000 =
  // 40000.
  store.memory_bytes_estimate = 4 * values + 16 * store.grid_indices.size();

  report.store_id = store.store_id;
  report.run = store.run;
  report.bounds = store.bounds;
  report.variables = describe_point_variables(store.variables);
  report.requested_forecast_hours = store.requested_forecast_hours;
  report.loaded_forecast_hours = store.loaded_forecast_hours;
  report.grid_points = store.grid_indices.size();
  report.memory_bytes_estimate = store.memory_bytes_estimate;
  report.total_ms = core::elapsed_ms(start);
  return out;
}

PointHourSamples store_hour_samples(const PointStoreHour& hour, const PointGridPoint& grid_point,
                                    std::size_t store_index) {
  PointHourSamples out;
  out.grid_point = grid_point;
  out.valid_time_utc = hour.valid_time_utc;
  out.forecast_hour = hour.forecast_hour;
  // A value that is not finite, or a list too short for the index, leaves the selector out of the
  // samples, so absence is the one sign of a missing value.
  for (const auto& [selector, values] : hour.fields)
    if (store_index < values.size() && std::isfinite(values[store_index]))
      out.samples.emplace(selector, static_cast<double>(values[store_index]));
  if (store_index < hour.precip_last_hour.size() && std::isfinite(hour.precip_last_hour[store_index]))
    out.precip_last_hour = static_cast<double>(hour.precip_last_hour[store_index]);
  return out;
}

std::expected<PointTimeseriesReport, std::string> sample_point_timeseries_store(
    const PointTimeseriesStore& store, double lat_deg, double lon_deg, core::PointSampleMethod method,
    std::span<const std::uint16_t> forecast_hours) {
  const auto start = std::chrono::steady_clock::now();
  if (method != core::PointSampleMethod::Nearest)
    return std::unexpected(std::string("point timeseries grid store currently supports nearest sampling only"));
  auto best = nearest_point_index(store.lats, store.lons, lat_deg, lon_deg);
  // The nearest index refers to the coordinate lists, so there must be at least as many grid
  // indices before it is used on them.
  if (!best || store.grid_indices.size() < store.lats.size())
    return std::unexpected(std::string("point timeseries grid store contains no grid points"));
  const std::size_t k = best->index;
  // The floor of 1 avoids a division by zero for a store without a row length. With nx = 1000,
  // index 2503 is place 503 in row 2.
  const std::uint64_t g = store.grid_indices[k], nx = std::max<std::uint64_t>(store.nx, 1);
  const PointGridPoint grid_point{
      g, g % nx, g / nx, static_cast<double>(store.lats[k]), static_cast<double>(store.lons[k]), best->distance_score};
  PointTimeseriesReport report;
  // Rows follow the order of the requested hours, and a repeated hour gives a repeated row.
  for (std::uint16_t h : forecast_hours) {
    if (auto it = store.hours.find(h); it != store.hours.end()) {
      const PointHourSamples current = store_hour_samples(it->second, grid_point, k);
      std::optional<PointHourSamples> previous;
      // Hour 0 has no predecessor, and the check keeps h - 1 from wrapping. The previous hour is
      // used whenever the store holds it, whether or not the caller asked for it.
      if (h > 0)
        if (auto p = store.hours.find(static_cast<std::uint16_t>(h - 1)); p != store.hours.end())
          previous = store_hour_samples(p->second, grid_point, k);
      report.hours.push_back(compute_point_hour_values(current, previous ? &*previous : nullptr, store.variables));
      continue;
    }
    // An hour the store lacks still gets a row with its valid time, in which each variable is null
    // and listed as missing, so the report has one row for every requested hour.
    auto valid = point_valid_time_utc(store.run.date_yyyymmdd, store.run.cycle_utc, h);
    if (!valid) return std::unexpected(valid.error());
    PointHourValues row;
    row.grid_point = grid_point;
    row.valid_time_utc = std::move(*valid);
    row.forecast_hour = h;
    for (PointVariable v : store.variables) {
      const std::string key(point_variable_key(v));
      row.values[key] = std::nullopt;
      row.missing.push_back(key);
    }
    report.hours.push_back(std::move(row));
  }
  report.run = store.run;
  report.point = {lat_deg, lon_deg};
  report.method = method;
  report.variables = describe_point_variables(store.variables);
  report.total_ms = core::elapsed_ms(start);
  return report;
}

}  // namespace velmor::products
