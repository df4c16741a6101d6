/*
 * Turns a grid, a geographic box and a map aspect into the options of one projected map, and keeps
 * the maps built last. Control runs from the environment settings to a frame source, a template, a
 * box fitted to the aspect, and then the margins; after the build, the inverse raster is chosen
 * from the box that was framed. The one shared state is the frame store, guarded by its mutex,
 * which is released while a map is being built.
 */
#include "velmor/products/projected_frame/projected_frame.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <string_view>
#include <variant>

#include "velmor/core/env.hpp"
#include "velmor/products/direct/barb_spacing.hpp"
#include "velmor/products/direct/overlays.hpp"
#include "velmor/products/render_context/render_context.hpp"

namespace velmor::products {
namespace {

using render::GeoBounds;
using render::ProjectionTemplate;
using T = render::ProjectionTemplate;

double latitude_span(const GeoBounds& b) { return std::abs(b.north - b.south); }

bool is_latlon(const core::GridProjection& p) { return std::holds_alternative<core::LatitudeLongitudeProjection>(p); }

// A grid on a projection of its own (Lambert, polar stereographic, ...).
bool on_own_projection(const std::optional<core::GridProjection>& p) { return p && !is_latlon(*p); }

bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Unset means clip; a word that is set but not in the list turns the clip off.
bool geo_clip_from_env() {
  const auto word = core::env_word("VELMOR_INVERSE_RASTER_GEO_CLIP");
  if (!word) return true;
  return in_list(*word, {"1", "on", "yes", "true"});
}

// A pad fraction setting read trimmed; none when it does not read as a number.
std::optional<double> pad_fraction_setting(const char* name) {
  const auto v = core::env_f64(name, core::EnvTrim::Yes);
  if (!v || std::isnan(*v)) return std::nullopt;
  return *v;
}

// A negative or infinite setting falls back to 0.02, while 0.4 is cut to 0.25.
// presentation_pad_fraction clamps instead, so there -1 gives 0.
double native_pad_fraction() {
  auto v = pad_fraction_setting("VELMOR_PROJECTED_FRAME_PAD_FRACTION");
  const double pad = v && std::isfinite(*v) && *v >= 0.0 ? *v : 0.02;
  return std::clamp(pad, 0.0, 0.25);
}

double presentation_pad_fraction(std::uint8_t extent_class) {
  if (auto v = pad_fraction_setting("VELMOR_PRESENTATION_PAD_FRACTION")) return std::clamp(*v, 0.0, 0.25);
  return extent_class == 2 ? 0.06 : extent_class == 1 ? 0.045 : 0.025;
}

// The box of the finite coordinate pairs (plain minima and maxima), or none.
std::optional<GeoBounds> finite_extent(std::span<const float> lats, std::span<const float> lons) {
  return render::finite_coordinate_box(lats, lons);
}

// What a frame is built from, for the kept frames. The grid copy shares the
// coordinates, so it keeps them alive and compares for free against the
// fields of the same decode (and element by element against others).
struct FrameKey {
  core::LatLonGrid grid;
  std::optional<core::GridProjection> projection;
  GeoBounds box;
  double aspect = 0.0;
  std::vector<std::optional<std::string>> settings;

  bool operator==(const FrameKey& o) const {
    return grid == o.grid && projection == o.projection && box.west == o.box.west && box.east == o.box.east &&
           box.south == o.box.south && box.north == o.box.north && aspect == o.aspect && settings == o.settings;
  }
};

// Raw values in a fixed order, so "auto" and " auto" make two keys and at worst cost a second
// build. A setting that changes the built map must be listed here, or a kept frame would be
// returned after it changes.
std::vector<std::optional<std::string>> frame_settings() {
  std::vector<std::optional<std::string>> out;
  for (const char* name :
       {"VELMOR_PROJECTION_VARIANT", "VELMOR_PROJECTED_FRAME_SOURCE", "VELMOR_PRESENTATION_PAD_FRACTION",
        "VELMOR_PROJECTED_FRAME_PAD_FRACTION", "VELMOR_INVERSE_RASTER_GEO_CLIP", "VELMOR_BASEMAP_GRATICULE"})
    out.push_back(core::env_setting(name, core::EnvTrim::No));
  return out;
}

using SharedFrame = std::expected<std::shared_ptr<const render::ProjectedMap>, std::string>;

// The kept frames, most recently asked for first.
struct FrameStore {
  static constexpr std::size_t kept = 4;
  struct Entry {
    FrameKey key;
    std::shared_future<SharedFrame> frame;
    // Names one build, so that a failure removes its own entry. The key would not do: the entry
    // may have been pushed out and the same key entered again by another call.
    std::uint64_t serial = 0;
  };
  std::mutex mutex;
  std::list<Entry> entries;
  std::uint64_t next_serial = 0;
};

FrameStore& frame_store() {
  static FrameStore store;
  return store;
}

}  // namespace

ProjectionVariant projection_variant_from_env() {
  auto word = core::env_word("VELMOR_PROJECTION_VARIANT");
  if (!word) return ProjectionVariant::Auto;
  std::erase_if(*word, [](char c) { return c == '-' || c == '_'; });
  if (in_list(*word, {"aea", "albers", "albersequalarea"})) return ProjectionVariant::Albers;
  if (in_list(*word, {"crop", "geographic", "rectangular", "platecarree"})) return ProjectionVariant::Geographic;
  if (in_list(*word, {"mercator", "webmap", "webmercator"})) return ProjectionVariant::Mercator;
  if (in_list(*word, {"atlas", "robinson"})) return ProjectionVariant::Robinson;
  if (in_list(*word, {"lambertpresentation", "lcc"})) return ProjectionVariant::LambertPresentation;
  return ProjectionVariant::Auto;
}

FrameSource frame_source_from_env() {
  const auto word = core::env_word("VELMOR_PROJECTED_FRAME_SOURCE");
  if (!word || word->empty() || *word == "auto") return FrameSource::Auto;
  if (in_list(*word,
              {"1", "on", "yes", "true", "native", "full-domain", "full_domain", "native-domain", "native_domain"}))
    return FrameSource::Native;
  // An unknown word, "0" and "off" included, means Bounds and not Auto, even for a Lambert grid.
  return FrameSource::Bounds;
}

FrameSource resolved_frame_source(const std::optional<core::GridProjection>& grid_projection) {
  const FrameSource source = frame_source_from_env();
  if (source != FrameSource::Auto) return source;
  return on_own_projection(grid_projection) ? FrameSource::Native : FrameSource::Bounds;
}

bool is_global_box(const GeoBounds& box) { return latitude_span(box) >= 100.0 && render::longitude_span(box) >= 300.0; }

std::uint8_t extent_class_of(const GeoBounds& box) {
  if (is_global_box(box)) return 2;
  if (latitude_span(box) >= 45.0 || render::longitude_span(box) >= 65.0) return 1;
  return 0;
}

bool is_north_america_wide(const GeoBounds& box) {
  const double w = render::wrap_longitude(box.west), e = render::wrap_longitude(box.east);
  const double span = render::longitude_span(box);
  // w <= e turns away a box that crosses the antimeridian. A box from 170 W to 50 W and 5 N to 80
  // N passes, with spans of 120 and 75.
  return w <= e && box.south >= -5.0 && box.north <= 88.0 && latitude_span(box) >= 45.0 && e <= -35.0 && span >= 80.0 &&
         span <= 155.0;
}

// A box wholly beyond 55 degrees is settled first, so a wide longitude span does not send it to
// the geographic template.
ProjectionTemplate auto_projection_template(const GeoBounds& box) {
  const double c = render::central_longitude(box);
  if (box.north <= -55.0) return T{T::PolarStereographic{true, -71.0, c}};
  if (box.south >= 55.0) return T{T::PolarStereographic{false, 71.0, c}};
  if (!conus_like_bounds(box) && (latitude_span(box) >= 50.0 || render::longitude_span(box) >= 90.0))
    return T{T::Geographic{}};
  // The parallels lie a sixth of the height inside the edges, held to 2 to 12 degrees. A box from
  // 20 to 56 gives t = 6 and parallels 26 and 50.
  const double t = std::clamp(latitude_span(box) / 6.0, 2.0, 12.0);
  // A Lambert cone flattens into a cylinder as its parallels near the equator, so a value within
  // one degree of it moves to 10 on its own side, zero counting as north. A box from -4 to 20 has
  // t = 4: its first parallel goes from 0 to 10, the second is 16.
  const auto parallel = [](double v) {
    v = std::clamp(v, -80.0, 80.0);
    if (std::abs(v) < 1.0) return v < 0.0 ? -10.0 : 10.0;
    return v;
  };
  const double a = parallel(box.south + t), b = parallel(box.north - t);
  // Nearly equal parallels are made equal, because the two-parallel cone formula divides by a
  // difference that goes to zero. A box from 30 to 34 gets 32 twice.
  return T{T::LambertConformal{a, std::abs(a - b) < 0.25 ? a : b, c}};
}

ProjectionTemplate frame_projection_template(const std::optional<core::GridProjection>& grid_projection,
                                             const GeoBounds& box, ProjectionVariant variant) {
  // Neither a global box nor a grid on its own projection looks at the variant. A case below that
  // breaks, Auto or a variant unsuited to the box, leaves the choice to auto_projection_template.
  if (is_global_box(box)) return T{T::Robinson{render::central_longitude(box)}};
  if (on_own_projection(grid_projection)) return render::projection_template_for_grid(*grid_projection);
  switch (variant) {
    case ProjectionVariant::Auto:
      break;
    case ProjectionVariant::Albers:
      return T{T::AlbersEqualArea{29.5, 45.5, -96.0, 23.0}};
    case ProjectionVariant::Geographic:
      return T{T::Geographic{}};
    case ProjectionVariant::Mercator:
      // Mercator stretches without limit toward the poles, so a box wholly beyond 55 degrees gets
      // the automatic choice, polar stereographic there.
      if (box.north <= -55.0 || box.south >= 55.0) break;
      return T{T::Mercator{std::clamp((box.south + box.north) / 2.0, -85.0, 85.0), render::central_longitude(box)}};
    case ProjectionVariant::LambertPresentation:
      if (conus_like_bounds(box)) return T{T::LambertConformal{33.0, 45.0, -96.0}};
      if (is_north_america_wide(box)) return T{T::LambertConformal{25.0, 60.0, -100.0}};
      break;
    case ProjectionVariant::Robinson:
      return T{T::Robinson{render::central_longitude(box)}};
  }
  return auto_projection_template(box);
}

// Compares plain degrees, a degree counting the same both ways, and grows the side that is too
// short about the centre: 20 wide by 10 high becomes 30 by 10 at aspect 3, and 20 by 20 at aspect
// 1.
GeoBounds fit_frame_bounds_to_aspect(const GeoBounds& box, const std::optional<ProjectionTemplate>& tmpl,
                                     double aspect) {
  if (!tmpl || !std::holds_alternative<T::Geographic>(tmpl->kind) || is_global_box(box)) return box;
  double lo = std::clamp(std::min(box.south, box.north), -89.5, 89.5);
  double hi = std::clamp(std::max(box.south, box.north), -89.5, 89.5);
  // A box without height opens by half a degree each way. The uneven limits keep lo below hi at a
  // pole too: 89.5 to 89.5 becomes 89 to 89.5.
  if (lo >= hi) {
    lo = std::clamp(lo - 0.5, -89.5, 89.0);
    hi = std::clamp(hi + 0.5, -89.0, 89.5);
  }
  const double a = std::max(aspect, 1e-6);
  const double h = std::max(hi - lo, 1e-6);
  const double w = std::max(render::longitude_span(box), 1e-6);
  if (a > w / h) {
    const double wn = std::min(a * h, 360.0);
    const double c = render::central_longitude(box);
    // Only the west end is wrapped: a centre of 170 and a width of 40 give 150 to 190, not an east
    // end of -170.
    return GeoBounds{render::wrap_longitude(c - wn / 2.0), c + wn / 2.0, lo, hi};
  }
  const double hn = w / a;
  const double m = std::clamp((lo + hi) / 2.0, -89.0, 89.0);
  double lo2 = std::clamp(m - hn / 2.0, -89.5, 89.5);
  double hi2 = std::clamp(m + hn / 2.0, -89.5, 89.5);
  // Height cut off at one pole limit is added at the other end. From 70 to 85, 60 wide, at aspect
  // 2, hn is 30: the north end stops at 89.5 and the south end moves from 62.5 to 59.5. A box cut
  // at both ends stays shorter than asked.
  if (hn > hi2 - lo2) {
    if (lo2 <= -89.5) {
      hi2 = std::clamp(lo2 + hn, -89.5, 89.5);
    } else if (hi2 >= 89.5) {
      lo2 = std::clamp(hi2 - hn, -89.5, 89.5);
    }
  }
  return GeoBounds{box.west, box.east, lo2, hi2};
}

GeoBounds presentation_frame_bounds(const GeoBounds& domain, const std::optional<core::GridProjection>& grid_projection,
                                    render::VisualMode mode, std::uint32_t width, std::uint32_t height) {
  const double aspect = drawn_map_frame_aspect(mode, width, height);
  const ProjectionTemplate tmpl = frame_projection_template(grid_projection, domain, projection_variant_from_env());
  return fit_frame_bounds_to_aspect(domain, tmpl, aspect);
}

std::optional<double> presentation_origin_latitude(const std::optional<core::GridProjection>& grid_projection,
                                                   const GeoBounds& box) {
  if (on_own_projection(grid_projection) || is_global_box(box)) return std::nullopt;
  if (conus_like_bounds(box)) return 39.0;
  if (is_north_america_wide(box)) return 45.0;
  return std::nullopt;
}

ProjectedFrameOptions projected_frame_options(std::span<const float> lats, std::span<const float> lons,
                                              const std::optional<core::GridProjection>& grid_projection,
                                              const GeoBounds& box, double aspect) {
  const FrameSource source = resolved_frame_source(grid_projection);

  ProjectedFrameOptions out;
  render::ProjectedMapOptions& o = out.options;
  o.target_aspect = aspect;
  o.polygon_clip_pad = 0.5;
  o.line_clip_pad = 0.1;
  o.basemap_style = render::BasemapStyle::Filled;
  if (source == FrameSource::Native) {
    if (grid_projection) o.template_ = render::projection_template_for_grid(*grid_projection);
    // The requested box serves only when no coordinate pair is finite. No crop or origin latitude
    // is set on this branch.
    out.frame_box = finite_extent(lats, lons).value_or(box);
    o.pad_fraction = native_pad_fraction();
    o.extent_class = extent_class_of(out.frame_box);
    return out;
  }
  // The template must come before the fit, which changes only geographic boxes. The class and
  // margin then follow the fitted box: under the Geographic variant, a box 40 high and 60 wide at
  // aspect 2 becomes 80 wide, so its class goes from 0 to 1 and its default margin from 0.025 to
  // 0.045.
  const ProjectionTemplate tmpl = frame_projection_template(grid_projection, box, projection_variant_from_env());
  const GeoBounds f = fit_frame_bounds_to_aspect(box, tmpl, aspect);
  out.frame_box = f;
  o.origin_lat_deg = presentation_origin_latitude(grid_projection, f);
  // Sorted here because the fit hands back a non-geographic box untouched, even with south above
  // north.
  o.crop_bounds = GeoBounds{f.west, f.east, std::min(f.south, f.north), std::max(f.south, f.north)};
  // The geography of the whole frame, as a grid framed on its own extent has it: one domain is
  // one basemap whatever grid its data comes on.
  o.basemap_inside_crop = false;
  o.template_ = tmpl;
  o.extent_class = extent_class_of(f);
  o.pad_fraction = presentation_pad_fraction(o.extent_class);
  return out;
}

std::expected<render::ProjectedMap, std::string> build_projected_map_frame(
    std::span<const float> lats, std::span<const float> lons,
    const std::optional<core::GridProjection>& grid_projection, const GeoBounds& box, double aspect) {
  const ProjectedFrameOptions frame = projected_frame_options(lats, lons, grid_projection, box, aspect);
  auto map = render::build_projected_map(lats, lons, frame.options);
  if (!map) return std::unexpected(std::move(map.error()));
  // Takes the framed box, not the requested one, so that the raster's central longitude and clip
  // belong to the area framed.
  map->inverse_raster = choose_map_projection(grid_projection, frame.frame_box, lats, lons);
  return map;
}

// The first caller for a key puts a future in the store and builds; others find that entry and
// wait. A map stays alive for its holders after its entry is pushed out.
std::expected<std::shared_ptr<const render::ProjectedMap>, std::string> shared_projected_map_frame(
    const core::LatLonGrid& grid, const std::optional<core::GridProjection>& grid_projection, const GeoBounds& box,
    double aspect) {
  const FrameKey key{grid, grid_projection, box, aspect, frame_settings()};
  FrameStore& store = frame_store();
  std::promise<SharedFrame> promise;
  std::shared_future<SharedFrame> frame;
  bool builds = false;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(store.mutex);
    auto it = std::find_if(store.entries.begin(), store.entries.end(),
                           [&](const FrameStore::Entry& e) { return e.key == key; });
    if (it != store.entries.end()) {
      // Matched point by point: the entry takes this grid's coordinates (the same values), so
      // that the next call on them, a map of the same kept grid, matches at once.
      if (it->key.grid.lat().data() != key.grid.lat().data()) it->key.grid = key.grid;
      store.entries.splice(store.entries.begin(), store.entries, it);
      frame = it->frame;
    } else {
      frame = promise.get_future().share();
      serial = ++store.next_serial;
      store.entries.push_front({key, frame, serial});
      // The entry dropped may still be building; its waiters hold copies of the future and get the
      // result all the same.
      if (store.entries.size() > FrameStore::kept) store.entries.pop_back();
      builds = true;
    }
  }
  // Waits with the mutex released: a failed build locks it before fulfilling the promise, so
  // waiting under the lock would deadlock. An exception from the build is rethrown here.
  if (!builds) return frame.get();

  SharedFrame built = std::unexpected(std::string("projected frame build failed"));
  try {
    auto map = build_projected_map_frame(grid.lat(), grid.lon(), grid_projection, box, aspect);
    if (map) {
      built = std::make_shared<const render::ProjectedMap>(std::move(*map));
    } else {
      built = std::unexpected(std::move(map.error()));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
    std::lock_guard lock(store.mutex);
    store.entries.remove_if([&](const FrameStore::Entry& e) { return e.serial == serial; });
    throw;
  }
  // Removed before the promise is fulfilled, so that a caller woken with the error can try again
  // and start a new build.
  if (!built) {
    std::lock_guard lock(store.mutex);
    store.entries.remove_if([&](const FrameStore::Entry& e) { return e.serial == serial; });
  }
  promise.set_value(built);
  return built;
}

std::optional<render::InverseRasterSpec> choose_map_projection(
    const std::optional<core::GridProjection>& grid_projection, const GeoBounds& box, std::span<const float> lats,
    std::span<const float> lons) {
  if (on_own_projection(grid_projection)) return std::nullopt;
  // A declared latitude/longitude grid is taken at its word; the coordinates are tested only when
  // no projection is given.
  if (!grid_projection && !is_regular_latlon_grid(lats, lons)) return std::nullopt;
  const ProjectionTemplate tmpl =
      frame_projection_template(core::LatitudeLongitudeProjection{}, box, projection_variant_from_env());
  if (std::holds_alternative<T::PolarStereographic>(tmpl.kind) || std::holds_alternative<T::Unsupported>(tmpl.kind))
    return std::nullopt;
  render::InverseRasterSpec spec;
  spec.template_ = tmpl;
  // The other templates that can arrive here are built with a central longitude of their own; the
  // geographic one is not.
  if (std::holds_alternative<T::Geographic>(tmpl.kind)) {
    spec.central_lon = render::central_longitude(box);
    if (geo_clip_from_env())
      spec.geo_clip = GeoBounds{box.west, box.east, std::min(box.south, box.north), std::max(box.south, box.north)};
  }
  spec.origin_lat = presentation_origin_latitude(core::LatitudeLongitudeProjection{}, box);
  return spec;
}

}  // namespace velmor::products
