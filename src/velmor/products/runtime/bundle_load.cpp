/*
 * Decodes the fetched bytes of a plan, bundle by bundle, and files each outcome in a LoadedBundles
 * under the bundle's key. decode_bundles finds the bundle's file by its FetchKey; load_surface or
 * load_pressure then go through load_timed, which names the payload entry and routes to the
 * archive readers or to the family loader. The pressure path looks into surface_bundles, so its
 * grid check happens only when the surface bundle was decoded earlier. The two fetch functions at
 * the end stand apart: they load one file with neither a plan nor a LoadedBundles.
 */
#include "velmor/products/runtime/bundle_load.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/io/earth2_archive/open.hpp"
#include "velmor/io/loader.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

// Decided by the source pinned in the request alone. A request without a pinned source equals
// neither value and goes to the family loader.
bool from_local_archive(const FetchedBundle& f) {
  return f.fetch_request.source_override == core::SourceId::AifsInference ||
         f.fetch_request.source_override == core::SourceId::Earth2Archive;
}

// The record of an archive file: through the HDF5 reader when the fetch names a regular file,
// else through the netCDF access layer from the bytes. An HDF5 failure is the answer; the
// bytes are not tried after it.
std::expected<DecodedSurfaceFamily, BundleError> read_archive(const FetchedBundle& f, SurfaceFields*) {
  const std::filesystem::path& path = f.fetched.bytes_path;
  auto state =
      io::names_regular_file(path) ? io::read_earth2_surface_hdf5(path) : io::read_earth2_surface_netcdf(f.bytes);
  if (!state) return std::unexpected(BundleError::io(std::move(state.error())));
  // The payload path stays empty here because load_archive_bundle fills it in; false says that the
  // record was not read from the payload cache.
  return DecodedSurfaceFamily{surface_fields_from_archive(std::move(*state)), {}, false};
}

std::expected<DecodedPressureFamily, BundleError> read_archive(const FetchedBundle& f, PressureFields*) {
  const std::filesystem::path& path = f.fetched.bytes_path;
  auto volume = io::names_regular_file(path) ? io::read_earth2_pressure_volume_hdf5(path)
                                             : io::read_earth2_pressure_volume_netcdf(f.bytes);
  if (!volume) return std::unexpected(BundleError::io(std::move(volume.error())));
  // Read before the volume is moved from on the next line. load_pressure later holds the decode
  // shape against nx and ny of the surface grid.
  const std::pair<std::uint64_t, std::uint64_t> shape{volume->nx, volume->ny};
  return DecodedPressureFamily{pressure_fields_from_archive(std::move(*volume)), {}, false, shape};
}

// A bundle pinned to a local archive: the decoded-payload cache, then the archive itself.
template <class Record, class Decoded>
std::expected<Decoded, BundleError> load_archive_bundle(const PayloadEntry& entry, const FetchedBundle& f,
                                                        bool use_cache) {
  // The lookup has three outcomes: an error is warned about and treated like a miss, an empty
  // optional is a plain miss, and a record ends the load without opening the archive.
  if (use_cache) {
    auto cached = load_cached_payload<Record>(entry);
    if (!cached) warn_payload_read_failed(entry.path, cached.error().message());
    if (cached && *cached) {
      Decoded d;
      d.fields = std::move(**cached);
      d.payload_path = entry.path;
      d.from_payload_cache = true;
      return d;
    }
  }
  // The null pointer is never read; its type alone selects the surface or the pressure overload of
  // read_archive.
  VELMOR_TRY(decoded, read_archive(f, static_cast<Record*>(nullptr)));
  // Set after a miss and with the cache off as well, so a path here does not mean the record came
  // from it; from_payload_cache tells that.
  decoded.payload_path = entry.path;
  return decoded;
}

// One bundle's whole load, timed into `total` whether it succeeds or not: the payload entry of
// `payload`, then the archive route or the family loader. A failure is recorded for the bundle
// and gives none.
template <class Record, class Decoded, class LoadFamily>
std::optional<Decoded> load_timed(LoadedBundles& state, const PlannedBundle& b, const FetchedBundle& f,
                                  const LoadOptions& options, std::string_view payload, core::DurationMs& total,
                                  LoadFamily&& load_family) {
  const auto start = std::chrono::steady_clock::now();
  // The load runs inside a lambda so that an early return of VELMOR_TRY leaves only the lambda,
  // and the elapsed time below is still added for a failed bundle.
  auto loaded = [&]() -> std::expected<Decoded, BundleError> {
    // Needed on both routes and even with use_cache false, so a failure to make the entry fails
    // the bundle before anything is read.
    VELMOR_TRY(entry, decoded_cache_path(options.cache_root, f.fetch_request, payload));
    if (from_local_archive(f)) return load_archive_bundle<Record, Decoded>(entry, f, options.use_cache);
    return load_family(entry, f.bytes, options.use_cache);
  }();
  total += core::elapsed_ms(start);
  if (!loaded) {
    state.bundle_errors.insert_or_assign(b.key, loaded.error().message());
    return std::nullopt;
  }
  return std::move(*loaded);
}

void load_surface(LoadedBundles& state, const PlannedBundle& b, const FetchedBundle& f, const LoadOptions& options) {
  auto loaded = load_timed<SurfaceFields, DecodedSurfaceFamily>(
      state, b, f, options, "surface", state.decode_surface_ms_total,
      [](const PayloadEntry& e, const core::StorageBuffer& bytes, bool use_cache) {
        return load_surface_family(e, bytes, use_cache);
      });
  if (loaded) state.surface_bundles.insert_or_assign(b.key, std::move(*loaded));
}

// The decoded record is held back until the shape check is done. On a mismatch only the error is
// stored, so the bundle never appears in both maps.
void load_pressure(LoadedBundles& state, const PlannedBundle& b, const FetchedBundle& f, const LoadOptions& options) {
  auto loaded = load_timed<PressureFields, DecodedPressureFamily>(
      state, b, f, options, "pressure", state.decode_pressure_ms_total,
      [](const PayloadEntry& e, const core::StorageBuffer& bytes, bool use_cache) {
        return load_pressure_family(e, bytes, use_cache);
      });
  if (!loaded) return;
  // The first surface bundle of the same forecast hour, whatever the rest of its key.
  for (const PlannedBundle& s : state.plan.bundles) {
    if (s.kind != BundleKind::SurfaceAnalysis || s.key.forecast_hour != b.key.forecast_hour) continue;
    // Nothing is found when that surface bundle failed or has not been decoded yet; the pressure
    // bundle is then accepted without a check.
    if (auto surface = state.surface_bundles.find(s.key); surface != state.surface_bundles.end()) {
      const SurfaceFields& sf = surface->second.fields;
      if (auto checked = check_pressure_decode_shape(loaded->fields, loaded->decode_shape, sf.nx, sf.ny); !checked) {
        state.bundle_errors.insert_or_assign(b.key, checked.error().message());
        return;
      }
    }
    // Ends the search at the first surface bundle of the hour even if it did not load. With two
    // surface products at f006, the second is never consulted.
    break;
  }
  state.pressure_bundles.insert_or_assign(b.key, std::move(*loaded));
}

}  // namespace

std::string missed_fetch_text(const PlannedBundleKey& key) {
  return "planner missed fetch for bundle " + planned_bundle_key_text(key);
}

namespace {

enum class DecodeStage { All, Surface, AfterSurface };

void decode_bundles(LoadedBundles& state, const LoadOptions& options, DecodeStage stage) {
  for (const PlannedBundle& b : state.plan.bundles) {
    const bool surface = b.kind == BundleKind::SurfaceAnalysis;
    if ((stage == DecodeStage::Surface && !surface) || (stage == DecodeStage::AfterSurface && surface)) continue;
    // The fetch key drops the kind, so a surface and a pressure bundle of the same product find
    // the same fetched file.
    const FetchKey key = fetch_key_of(b.key);
    auto fetched = state.fetched.find(key);
    // A failed fetch is copied to each bundle that reads the file, so one fetch error can appear
    // under several bundle keys.
    if (fetched == state.fetched.end()) {
      auto failed = state.fetch_errors.find(key);
      state.bundle_errors.insert_or_assign(
          b.key, failed != state.fetch_errors.end() ? failed->second : missed_fetch_text(b.key));
      continue;
    }
    // A native bundle takes neither branch; a missing file is the only thing recorded for it here.
    if (surface) {
      load_surface(state, b, fetched->second, options);
    } else if (b.kind == BundleKind::PressureAnalysis) {
      load_pressure(state, b, fetched->second, options);
    }
  }
}

}  // namespace

// Results of an earlier decode are dropped, while the fetch maps stay, since they are the input of
// this step.
LoadedBundles decode_planned_bundles(LoadedBundles state, const LoadOptions& options) {
  state.surface_bundles.clear();
  state.pressure_bundles.clear();
  state.bundle_errors.clear();
  state.decode_surface_ms_total = 0;
  state.decode_pressure_ms_total = 0;
  decode_bundles(state, options, DecodeStage::All);
  return state;
}

// Neither maps nor totals are reset here, so the first call needs a state without old results, as
// load_planned_bundles provides.
void decode_planned_surface_bundles(LoadedBundles& state, const LoadOptions& options) {
  decode_bundles(state, options, DecodeStage::Surface);
}

void decode_planned_bundles_after_surface(LoadedBundles& state, const LoadOptions& options) {
  decode_bundles(state, options, DecodeStage::AfterSurface);
}

std::expected<FetchedFamily, BundleError> fetch_bundle_bytes(core::ModelId model, core::CycleSpec cycle,
                                                             std::uint16_t forecast_hour,
                                                             std::optional<core::SourceId> source,
                                                             std::string_view product,
                                                             std::vector<std::string> variable_patterns,
                                                             const std::filesystem::path& cache_root, bool use_cache) {
  if (auto bound = models::check_forecast_hour_bound(model, forecast_hour); !bound) {
    return std::unexpected(BundleError::core(bound.error()));
  }
  io::FetchRequest request{
      .request = {model, std::move(cycle), forecast_hour, std::string(product)},
      .variable_patterns = std::move(variable_patterns),
      .earth2_ensemble = std::nullopt,
      .source_override = source,
  };
  auto fetched = io::load_request_bytes(cache_root, request, use_cache);
  if (!fetched) return std::unexpected(BundleError::io(std::move(fetched.error())));
  // The copy has to be made before the next line moves the fetched bytes into the result.
  core::StorageBuffer bytes = core::StorageBuffer::copy_of(fetched->bytes);
  return FetchedFamily{std::move(request), std::move(*fetched), std::move(bytes)};
}

std::expected<FetchedFamily, BundleError> fetch_bundle_with_selectors(
    core::ModelId model, core::CycleSpec cycle, std::uint16_t forecast_hour, std::optional<core::SourceId> source,
    std::string_view product, BundleKind kind, const std::filesystem::path& cache_root, bool use_cache) {
  // When there are no candidates the pattern list is empty, which asks the loader for the whole
  // file.
  return fetch_bundle_bytes(model, std::move(cycle), forecast_hour, source, product,
                            grib_selector_candidates(model, kind, product), cache_root, use_cache);
}

}  // namespace velmor::products
