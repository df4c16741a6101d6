/*
 * Runs one batch of windowed products for a single forecast hour, from request to built fields. It
 * first gets a grid and map frame, from the surface bundle or, failing that, from a few messages.
 * It then sorts the products into admitted and blocked, fetches the hours they need together, and
 * loads and builds one input family after another so that each family's maps are freed before the
 * next is loaded. Each admitted product carries an index that restores the request order at the
 * end. A product that fails to build becomes a blocker, while a failure of a whole family's build
 * ends the batch.
 */
#include "velmor/products/windowed/batch.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "velmor/core/text.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/runtime/surface_bundle.hpp"
#include "velmor/products/windowed/parallel_build.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {
namespace {

using P = WindowedProduct;
using Clock = std::chrono::steady_clock;

std::vector<std::uint16_t> ascending(const WindowedHours& hours) { return {hours.begin(), hours.end()}; }

bool is_precipitation(P p) { return windowed_product_family(p) == WindowedInputFamily::Apcp; }

// What either geometry road hands back: the grid with its frame, the record of the fetch, and the
// cache flags and timings that go into the summary.
struct Geometry {
  WindowedGeometry geometry;
  InputFetchRecord record;
  bool fetch_cache_hit = false;
  bool decode_cache_hit = false;
  core::DurationMs fetch_ms = 0, decode_ms = 0;
};

// The first road, using the full surface bundle. Any error here is only text for the caller, which
// then tries geometry_from_messages.
std::expected<Geometry, std::string> geometry_from_bundle(const WindowedBatchRequest& request, const WindowedRun& run) {
  auto bundle = load_surface_bundle(ResolvedRun{run.cycle, run.source, run.model}, request.forecast_hour, std::nullopt,
                                    request.cache_dir, request.use_cache);
  if (!bundle) return std::unexpected(bundle.error().message());
  const SurfaceFields& f = bundle->decoded.fields;
  Geometry out;
  out.geometry = WindowedGeometry{bundle->grid, f.projection, {}};
  // A domain outside the grid has no frame; its products are blocked when drawn.
  if (grid_reaches_domain(f.lat, f.lon, std::size_t(f.nx), request.bounds)) {
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 1> size{{{request.width, request.height}}};
    auto frames = projected_frame_for_grid(f.lat, f.lon, f.projection, request.bounds, size);
    if (!frames) return std::unexpected(std::move(frames.error()));
    auto frame = frames->find(size[0]);
    // Reached when the width or height is zero, because projected_frame_for_grid skips such sizes
    // and returns a map without them.
    if (frame == frames->end()) return std::unexpected(std::string("missing projected map for windowed batch"));
    out.geometry.frame = std::move(frame->second);
  }
  out.record = build_input_fetch_record(bundle->product, {}, bundle->fetched.fetch_request, bundle->fetched.fetched);
  out.fetch_cache_hit = bundle->fetched.fetched.fetch_cache_hit;
  out.decode_cache_hit = bundle->decoded.from_payload_cache;
  out.fetch_ms = bundle->fetch_ms;
  out.decode_ms = bundle->decode_ms;
  return out;
}

// Three 2 m messages fetched and only their grid decoded.
std::expected<Geometry, std::string> geometry_from_messages(const WindowedBatchRequest& request,
                                                            const WindowedRun& run) {
  Geometry out;
  const std::string product(windowed_input_product(run.model));
  auto t = Clock::now();
  auto fetched = fetch_bundle_bytes(run.model, run.cycle, request.forecast_hour, run.source, product,
                                    {"TMP:2 m above ground", "RH:2 m above ground", "DPT:2 m above ground"},
                                    request.cache_dir, request.use_cache);
  out.fetch_ms = core::elapsed_ms(t);
  if (!fetched) return std::unexpected(fetched.error().message());
  // The clock is restarted so that decode time does not include the fetch, and it is read before
  // the error check that follows.
  t = Clock::now();
  auto grid = decode_grid_geometry(fetched->bytes);
  out.decode_ms = core::elapsed_ms(t);
  if (!grid) return std::unexpected(grid.error().message());
  auto f32 = to_f32_grid_arrays(grid->lat, grid->lon, grid->nx, grid->ny);
  if (!f32) return std::unexpected(f32.error().message());
  const std::optional<core::GridProjection> projection = grid->projection;
  // Stays default-constructed when the grid does not reach the domain, the same outcome as on the
  // bundle road.
  render::ProjectedMap frame;
  if (grid_reaches_domain(f32->lat(), f32->lon(), f32->nx(), request.bounds)) {
    auto built = build_projected_map_frame(f32->lat(), f32->lon(), projection, request.bounds,
                                           windowed_frame_aspect_ratio(request.width, request.height));
    if (!built) return std::unexpected(std::move(built.error()));
    frame = std::move(*built);
  }
  // The arrays are moved only now, because the frame above is built from their coordinates.
  out.geometry = WindowedGeometry{std::move(*f32), projection, std::move(frame)};
  out.record = build_input_fetch_record(product, {}, fetched->fetch_request, fetched->fetched);
  out.fetch_cache_hit = fetched->fetched.fetch_cache_hit;
  return out;
}

// The outcomes of every family's build, gathered by index.
struct Gathered {
  // Both lists are filled family by family, so they are not in request order until
  // run_windowed_batch sorts them.
  std::vector<WindowedBuilt> built;
  std::vector<WindowedBuildFailed> failures;
  core::DurationMs compute_ms = 0;
};

// Returns error text, or nothing on success. Products that fail one by one are collected in the
// failures and do not count as an error here.
std::optional<std::string> build_family(Gathered& into, std::span<const IndexedWindowedProduct> admitted,
                                        WindowedInputFamily family, std::uint16_t forecast_hour,
                                        const core::LatLonGrid& grid, const WindowedBuildMaps& maps) {
  std::vector<IndexedWindowedProduct> mine;
  for (const IndexedWindowedProduct& p : admitted)
    if (windowed_product_family(p.kind) == family) mine.push_back(p);
  // A family with no admitted product ends here, before the clock starts, and adds nothing to the
  // compute time.
  if (mine.empty()) return std::nullopt;
  const auto t = Clock::now();
  auto results = build_indexed_windowed_products(mine, forecast_hour, grid, maps);
  // Time is added before the result is checked and summed over the families.
  into.compute_ms += core::elapsed_ms(t);
  if (!results) return std::move(results.error());
  for (WindowedBuilt& b : results->built) into.built.push_back(std::move(b));
  for (WindowedBuildFailed& f : results->failures) into.failures.push_back(std::move(f));
  return std::nullopt;
}

// A family's load into the summary, then its products built from its hour maps; the maps die
// with the load when this returns.
template <class Payload, class Build>
std::optional<std::string> take_family(WindowedHourlyLoad<Payload> load, const WindowedHours& hours,
                                       WindowedInputFamily family, WindowedBatchSummary& s, const Build& build) {
  // Points at the four summary fields that belong to one family, so that the code below is written
  // once for all of them.
  struct Slot {
    std::vector<WindowedFetchRecord>* fetches;
    std::vector<std::uint16_t>* loaded;
    core::DurationMs *fetch_ms, *decode_ms;
  };
  // The last branch serves the surface snapshots. The fields are assigned and not appended to, so
  // each family may pass through here only once per batch.
  const Slot slot = family == WindowedInputFamily::Apcp ? Slot{&s.surface_hour_fetches, &s.surface_hours_loaded,
                                                               &s.fetch_surface_ms, &s.decode_surface_ms}
                    : family == WindowedInputFamily::Uh25
                        ? Slot{&s.uh_hour_fetches, &s.nat_hours_loaded, &s.fetch_nat_ms, &s.decode_nat_ms}
                    : family == WindowedInputFamily::Wind10mMax
                        ? Slot{&s.wind_hour_fetches, &s.wind_hours_loaded, &s.fetch_wind_ms, &s.decode_wind_ms}
                        : Slot{&s.temp_hour_fetches, &s.temp_hours_loaded, &s.fetch_temp_ms, &s.decode_temp_ms};
  *slot.fetches = std::move(load.fetch_records);
  *slot.loaded = ascending(hours);
  *slot.fetch_ms = load.fetch_ms;
  *slot.decode_ms = load.decode_ms;
  // Holds bare pointers into load, which this function owns, so build must not keep them after it
  // returns.
  WindowedBuildMaps maps;
  // The snapshot payload is a type of its own and has to be told apart at compile time. The other
  // families share one payload type, so a run-time test on the family is enough for them.
  if constexpr (std::is_same_v<Payload, HrrrSurfaceSnapshotDecode>) {
    maps.snapshot = &load.hour_results;
  } else if (family == WindowedInputFamily::Apcp) {
    maps.apcp = &load.hour_results;
  } else if (family == WindowedInputFamily::Uh25) {
    maps.uh = &load.hour_results;
  } else {
    maps.wind = &load.hour_results;
  }
  return build(family, maps);
}

// Checks the form only; month and day are not looked at, so "99999999" passes.
bool is_eight_digits(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Returns the first problem found, slug before date, or nothing when the request is usable.
// run_windowed_batch calls it before it touches the disk.
std::optional<std::string> windowed_request_problem(const WindowedBatchRequest& request) {
  if (!core::is_path_safe_slug(request.domain_slug))
    return fmt::format("invalid windowed request: domain slug '{}' is not a plain name", request.domain_slug);
  if (!is_eight_digits(request.date_yyyymmdd))
    return fmt::format("invalid windowed request: cycle date '{}' is not eight digits", request.date_yyyymmdd);
  return std::nullopt;
}

// Both geometry roads take the frame's shape from here, so a frame has the same proportions
// whichever road produced it.
double windowed_frame_aspect_ratio(std::uint32_t width, std::uint32_t height) {
  return drawn_map_frame_aspect(render::VisualMode::FilledMeteorology, width, height);
}

// Builds one frame per distinct size. Sizes with a zero side and repeated sizes are skipped, so
// the result may hold fewer entries than were asked for, and callers must look their size up. The
// first frame that fails drops the rest.
std::expected<WindowedFrames, std::string> projected_frame_for_grid(
    std::span<const double> lats, std::span<const double> lons, const std::optional<core::GridProjection>& projection,
    const render::GeoBounds& bounds, std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes) {
  WindowedFrames out;
  for (const auto& size : sizes) {
    if (size.first == 0 || size.second == 0 || out.contains(size)) continue;
    // The frame builder takes floats, so the double coordinates are narrowed into copies first.
    const std::vector<float> lat32(lats.begin(), lats.end());
    const std::vector<float> lon32(lons.begin(), lons.end());
    auto frame = build_projected_map_frame(lat32, lon32, projection, bounds,
                                           windowed_frame_aspect_ratio(size.first, size.second));
    if (!frame) return std::unexpected(std::move(frame.error()));
    out.emplace(size, std::move(*frame));
  }
  return out;
}

// Every product of the precipitation family needs a case here, because run_windowed_batch
// dereferences the result without a test. The total runs from the start of the forecast, so its
// length is the forecast hour itself: 36 at hour 36.
std::optional<std::uint16_t> windowed_qpf_window_length(WindowedProduct product, std::uint16_t forecast_hour) {
  switch (product) {
    case P::Qpf1h:
      return 1;
    case P::Qpf6h:
      return 6;
    case P::Qpf12h:
      return 12;
    case P::Qpf24h:
      return 24;
    case P::QpfTotal:
      return forecast_hour;
    default:
      return std::nullopt;
  }
}

// Tells whether a window that hour F does not hold whole may be put together from hourly amounts.
// For the models without a case, only what hour F itself holds is used.
bool windowed_qpf_sums_hours(core::ModelId model, std::uint16_t forecast_hour) {
  using M = core::ModelId;
  switch (model) {
    case M::Hrrr:
    case M::HrrrAk:
    case M::Rap:
      return true;
    case M::Gfs:
    case M::Gdas:
    case M::Aigfs:
      // Testing F alone is enough, since the hours to be summed all lie at or before it: 120
      // passes, 121 does not.
      return forecast_hour <= 120;
    default:
      return false;
  }
}

std::expected<WindowedBatch, std::string> run_windowed_batch(const WindowedBatchRequest& request,
                                                             const WindowedRun& run) {
  // Checked first, so a refused request leaves no folder behind.
  if (auto problem = windowed_request_problem(request)) return std::unexpected(std::move(*problem));
  // 1. Folders.
  std::error_code ec;
  std::filesystem::create_directories(request.out_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", request.out_dir.string(), ec.message()));
  if (request.use_cache) core::make_cache_root_or_warn(request.cache_dir);
  // Total time starts here, after the folders are made, and includes a failed first geometry
  // attempt.
  const auto start = Clock::now();
  const std::uint16_t F = request.forecast_hour;

  // 2-3. Geometry by either road.
  auto geometry = geometry_from_bundle(request, run);
  // The second road replaces the result whole, so the summary's geometry timings and cache flags
  // describe the road that worked. When both fail, the message carries both reasons.
  if (!geometry) {
    auto second = geometry_from_messages(request, run);
    if (!second) {
      return std::unexpected(fmt::format(
          "windowed geometry unavailable: surface-bundle decode failed ({}); minimal GRIB grid decode failed ({})",
          geometry.error(), second.error()));
    }
    geometry = std::move(second);
  }

  WindowedBatch batch;
  batch.date_yyyymmdd = run.cycle.date_yyyymmdd;
  batch.cycle_hour = run.cycle.hour_utc;
  batch.model = run.model;
  // When the run names no source, the one that served the geometry is reported. This has to be
  // read before the record is moved into the summary below.
  batch.source = run.source.value_or(geometry->record.resolved_source);
  WindowedBatchSummary& s = batch.summary;
  s.geometry_input_fetch = std::move(geometry->record);
  s.geometry_fetch_cache_hit = geometry->fetch_cache_hit;
  s.geometry_decode_cache_hit = geometry->decode_cache_hit;
  s.fetch_geometry_ms = geometry->fetch_ms;
  s.decode_geometry_ms = geometry->decode_ms;
  batch.geometry = std::move(geometry->geometry);
  // Refers into batch, so it is taken after the geometry has been moved there; the builds below
  // use it through the lambda.
  const core::LatLonGrid& grid = batch.geometry.grid;

  // 4. Forecast-hour rules.
  std::vector<IndexedWindowedProduct> admitted;
  WindowedHours uh_hours, wind_hours, snapshot_hours;
  // Marks products already met, indexed by enum value. A repeated product is dropped and its first
  // place in the request counts.
  std::vector<bool> seen(kWindowedProductCount, false);
  for (WindowedProduct p : request.products) {
    if (seen[std::size_t(p)]) continue;
    seen[std::size_t(p)] = true;
    auto hours = windowed_product_hours(p, F);
    // The variant holds either the hours a product needs or the reason it cannot be made at this
    // forecast hour.
    if (auto* blocked = std::get_if<std::string>(&hours)) {
      batch.blockers.push_back({p, std::move(*blocked)});
      continue;
    }
    // The index is the count of products admitted so far, so blocked products leave no gap in the
    // numbering.
    admitted.push_back({admitted.size(), p});
    const WindowedHours& set = std::get<WindowedHours>(hours);
    // The sets merge the hours of all products in a family, so an hour wanted by two of them is
    // listed once.
    switch (windowed_product_family(p)) {
      case WindowedInputFamily::Uh25:
        uh_hours.insert(set.begin(), set.end());
        break;
      case WindowedInputFamily::Wind10mMax:
        wind_hours.insert(set.begin(), set.end());
        break;
      case WindowedInputFamily::SurfaceSnapshot:
        snapshot_hours.insert(set.begin(), set.end());
        break;
      case WindowedInputFamily::Apcp:
        break;  // decided below
    }
  }

  // 5. One fetch per hour for every family.
  WindowedHours apcp_hours;
  // Precipitation begins with hour F alone; earlier hours are added later, and only if F lacks a
  // wanted window.
  if (std::any_of(admitted.begin(), admitted.end(), [](const auto& p) { return is_precipitation(p.kind); }))
    apcp_hours.insert(F);
  // The context keeps a pointer to this, so it must be declared first and outlive every load
  // below.
  WindowedFetchRecords fetch_records;
  const WindowedBatchContext context{request.cache_dir, request.use_cache, run.model, F, &fetch_records};
  std::optional<LoadedBundles> fetched =
      plan_windowed_input_fetches(context, run, apcp_hours, uh_hours, wind_hours, snapshot_hours);
  // Stays null when nothing was fetched up front, and the loaders are handed that null. It points
  // into fetched, so it must not be used after the reset further down.
  const LoadedBundles* results = fetched ? &*fetched : nullptr;
  if (fetched) {
    // Each file's record once, shared by the families that read the file.
    for (const auto& [key, fetch] : fetched->fetched) (void)windowed_fetch_record(context, fetch);
  }

  // Collects the results of all four families; the lambda below binds it together with the
  // admitted products and the grid.
  Gathered gathered;
  const auto build = [&](WindowedInputFamily family, const WindowedBuildMaps& maps) {
    return build_family(gathered, admitted, family, F, grid, maps);
  };
  // 6. Precipitation: the window whole from hour F where it holds it, else the hourly sums.
  {
    WindowedHourlyLoad<WindowFieldList> apcp = load_windowed_apcp(results, context, apcp_hours);
    WindowedHours added;
    for (const IndexedWindowedProduct& p : admitted) {
      if (!is_precipitation(p.kind) || !windowed_qpf_sums_hours(run.model, F)) continue;
      const auto at_f = apcp.hour_results.find(F);
      // If hour F is absent or failed to load, no earlier hours are requested for the product.
      if (at_f == apcp.hour_results.end() || !at_f->second) continue;
      const std::uint16_t n = *windowed_qpf_window_length(p.kind, F);
      const auto& fields = at_f->second->fields;
      // A field of exactly the wanted length at hour F serves the product directly, so no hourly
      // sums are needed.
      if (std::any_of(fields.begin(), fields.end(), [n](const WindowField& f) { return f.window_hours == n; }))
        continue;
      // A 6-hour window at F = 18 runs from 18 + 1 - 6 = 13 to 18; hour 18 is already loaded, so
      // 13 to 17 are added. The counter is wider than the hours so that h <= F can still end the
      // loop at the largest 16-bit hour. The start does not wrap as long as n is at most F + 1.
      for (std::uint32_t h = std::uint32_t(F) + 1 - n; h <= F; ++h) {
        if (!apcp_hours.contains(std::uint16_t(h))) added.insert(std::uint16_t(h));
      }
    }
    // The extra hours are merged into the first load before it is handed on, so the products see
    // one map. None of them repeats an hour already loaded, and adding them to apcp_hours makes
    // the summary list them as well.
    if (!added.empty()) {
      WindowedHourlyLoad<WindowFieldList> more = load_windowed_apcp_hours(results, context, run, added);
      apcp.fetch_ms += more.fetch_ms;
      apcp.decode_ms += more.decode_ms;
      for (auto& r : more.fetch_records) apcp.fetch_records.push_back(std::move(r));
      for (auto& [h, r] : more.hour_results) apcp.hour_results.insert_or_assign(h, std::move(r));
      apcp_hours.insert(added.begin(), added.end());
    }
    if (auto e = take_family(std::move(apcp), apcp_hours, WindowedInputFamily::Apcp, s, build))
      return std::unexpected(std::move(*e));
  }  // the precipitation hours are released here
  // 7-8. Updraft helicity, 10 m wind and the 2 m snapshots, each built and released in turn.
  if (auto e =
          take_family(load_windowed_uh25(results, context, uh_hours), uh_hours, WindowedInputFamily::Uh25, s, build))
    return std::unexpected(std::move(*e));
  // The order of the families does not affect the result's order, which is restored by index
  // below, but the snapshots must stay last because their load empties the shared files.
  if (auto e = take_family(load_windowed_wind10m_max(results, context, wind_hours), wind_hours,
                           WindowedInputFamily::Wind10mMax, s, build))
    return std::unexpected(std::move(*e));
  // The snapshots are read last: each hour's file goes once it has served them, so that the
  // files and the snapshot maps, the two largest things a batch holds, are not all held at once
  // (every record of the files was made above).
  const WindowedHourServed release = [&](const FetchedBundle& done) {
    // The buffer is emptied only if done is the very entry held in the map, not another bundle
    // with the same key. The entry itself stays, so the map is not changed while the loader is
    // reading from it.
    const auto it = fetched->fetched.find(done.fetch_key);
    if (it != fetched->fetched.end() && &it->second == &done) it->second.bytes = core::StorageBuffer();
  };
  // The release callback dereferences fetched, so an empty callback is passed when there is none.
  if (auto e = take_family(
          load_windowed_surface_snapshot(results, context, snapshot_hours, fetched ? release : WindowedHourServed{}),
          snapshot_hours, WindowedInputFamily::SurfaceSnapshot, s, build))
    return std::unexpected(std::move(*e));
  // Frees what is left of the fetched files; results points at nothing valid from here on.
  fetched.reset();

  // 9. Request order across the families.
  std::stable_sort(gathered.built.begin(), gathered.built.end(),
                   [](const WindowedBuilt& a, const WindowedBuilt& b) { return a.index < b.index; });
  // Failures carry the same indices as the built products and are sorted in the same way.
  std::stable_sort(gathered.failures.begin(), gathered.failures.end(),
                   [](const WindowedBuildFailed& a, const WindowedBuildFailed& b) { return a.index < b.index; });
  batch.built = std::move(gathered.built);
  // Products refused by the forecast-hour rules are already in the list, so build failures follow
  // them, in request order among themselves.
  for (WindowedBuildFailed& f : gathered.failures) batch.blockers.push_back({f.kind, std::move(f.message)});
  s.compute_products_ms = gathered.compute_ms;
  s.total_ms = core::elapsed_ms(start);
  return batch;
}

}  // namespace velmor::products
