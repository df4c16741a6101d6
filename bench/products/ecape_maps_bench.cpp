// The 16 ECAPE maps of one domain-hour of a 400 x 400 x 40 HRRR-like crop (the heavy path:
// one entraining-CAPE run of every column for the three parcel kinds, the composites and the
// ratios, then one PNG per recipe), on all cores, against ecape-parcel doing the column work:
// dew points from the mixing ratios and calc_ecape_parcel for the surface-based, mixed-layer and
// most-unstable parcels. ecape-parcel takes seconds a call, so one call per parcel kind is timed
// (on the centre column of the same hour) and the peer's time for the hour is extrapolated: the
// three call times times the columns, shared over as many processes as we have threads, plus
// the 16 maps drawn by matplotlib (one map timed, pyproj for the projection since cartopy is
// not installed). Maps per minute on both sides, and ours extrapolated to a 1.5 M-cell domain
// (the column work scaled by the cells, the drawing as measured). Prints
//   bench ecape_maps: OURS maps/min (N threads); ecape-parcel+matplotlib: THEIRS maps/min (N processes); ratio R
//
// With --pictures DIR it instead writes the southern_plains maps of a larger hour into DIR;
// with --native GRIB MODEL W E S N DIR NAME the native sbcape route of GRIB over that box; with
// --hrrr DIR W E S N the canonical and the native sbcape of ecape_maps_pictures.py's HRRR hour.
#include <fmt/format.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../source_tree.hpp"
#include "ecape_maps_hour.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/ecape/heavy_render.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/decode.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/thermo_native/extract.hpp"
#include "velmor/products/thermo_native/route_render.hpp"
#include "velmor/render/projection/layout.hpp"

namespace {

using namespace velmor;
namespace fs = std::filesystem;
using R = products::DerivedRecipe;

const std::vector<R> kEcapeRecipes = {R::Sbecape,
                                      R::Mlecape,
                                      R::Muecape,
                                      R::SbEcapeDerivedCapeRatio,
                                      R::MlEcapeDerivedCapeRatio,
                                      R::MuEcapeDerivedCapeRatio,
                                      R::SbEcapeNativeCapeRatio,
                                      R::MlEcapeNativeCapeRatio,
                                      R::MuEcapeNativeCapeRatio,
                                      R::Sbncape,
                                      R::Sbecin,
                                      R::Mlecin,
                                      R::EcapeScp,
                                      R::EcapeEhi01km,
                                      R::EcapeEhi03km,
                                      R::EcapeStp};

struct Run {
  products::HeavyRenderResult result;
  double seconds = 0;
};

Run render_all(const bench::EcapeMapsHour& hour, const render::GeoBounds& box, const std::string& slug,
               const fs::path& out, const std::vector<R>& recipes) {
  const products::SurfaceFields& s = hour.surface;
  auto grid = *products::to_f32_grid_arrays(s.lat, s.lon, s.nx, s.ny);
  products::DerivedBatchFields f;
  f.model = core::ModelId::Hrrr;
  f.date_yyyymmdd = "20240520";
  f.cycle_hour = 18;
  f.forecast_hour = 3;
  f.domain_slug = slug;
  f.domain_bounds = box;
  f.out_dir = out;
  f.allow_large_heavy_domain = true;
  const auto request = *products::DerivedBatchRequest::make(std::move(f));
  const auto t0 = std::chrono::steady_clock::now();
  const double aspect = render::map_frame_aspect_ratio(render::VisualMode::FilledMeteorology, 1100, 850, true, true,
                                                       render::LayoutScale{})
                            .first;
  auto frame = products::build_projected_map_frame(grid.lat(), grid.lon(), s.projection, box, aspect);
  if (!frame) {
    std::fprintf(stderr, "ecape_maps: %s\n", frame.error().c_str());
    std::exit(1);
  }
  auto got =
      products::render_heavy_ecape_recipes({&request,
                                            recipes,
                                            &hour.surface,
                                            &hour.pressure,
                                            &grid,
                                            &*frame,
                                            "20240520",
                                            18,
                                            3,
                                            core::SourceId::Aws,
                                            core::ModelId::Hrrr,
                                            {"hrrr:20240520:18z:f003:sfc->aws", "hrrr:20240520:18z:f003:prs->aws"}});
  if (!got) {
    std::fprintf(stderr, "ecape_maps: %s\n", got.error().c_str());
    std::exit(1);
  }
  return Run{std::move(*got), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

int pictures(const fs::path& dir) {
  fs::create_directories(dir);
  // 23 N .. 44 N and 113 W .. 88 W at 0.05 degrees, cropped to the southern_plains frame.
  bench::EcapeMapsHour hour(500, 420, 44.0, -113.0, 0.05);
  hour.add_native_cape();
  const auto domain = products::find_named_domain("southern_plains");
  const Run run = render_all(hour, std::get<products::DomainArea>(domain->geometry).bounds, "southern_plains", dir,
                             {R::Sbecape, R::EcapeStp, R::MlEcapeNativeCapeRatio, R::MuEcapeDerivedCapeRatio});
  for (const auto& r : run.result.rendered) std::printf("%s %s\n", r.recipe_slug.c_str(), r.output_path.c_str());
  const auto& t = run.result.timing;
  std::printf("crop_kind %s: %llu of %llu cells, %.1f s\n", t.crop_kind.c_str(), (unsigned long long)t.cropped_cells,
              (unsigned long long)t.full_cells, run.seconds);
  // The fields beside them for the matplotlib picture.
  std::ofstream out(dir / "southern_plains_fields.f64", std::ios::binary);
  for (const auto* v : {&hour.surface.lat, &hour.surface.lon}) out.write((const char*)v->data(), v->size() * 8);
  return 0;
}

// The native sbcape route of MODEL (fastest mode) drawn from GRIB for the box, and the
// extracted field written beside it for matplotlib.
int native_picture(const fs::path& grib, const std::string& model_slug, const render::GeoBounds& box,
                   const fs::path& dir, const std::string& name) {
  const core::ModelId model = *core::parse_model_id(model_slug);
  const std::vector<R> recipes = {R::Sbcape};
  const auto plan = products::native_thermo_routes(model, recipes, true, std::nullopt);
  if (plan.routes.size() != 1) return 1;
  std::ifstream in(grib, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  products::LoadedBundles loaded;
  products::PlannedBundle b;
  b.key = products::PlannedBundleKey{model,
                                     {"20240520", 18},
                                     3,
                                     core::SourceId::Aws,
                                     core::AnalysisKind::NativeAnalysis,
                                     plan.routes[0].native_fetch_product};
  b.product = b.key.product;
  b.kind = b.planned_kind = core::AnalysisKind::NativeAnalysis;
  loaded.plan.bundles.push_back(b);
  products::FetchedBundle f;
  f.fetch_key = products::fetch_key_of(b.key);
  f.bytes = core::StorageBuffer::copy_of(bytes);
  loaded.fetched.emplace(f.fetch_key, std::move(f));
  products::DerivedBatchFields fields;
  fields.model = model;
  fields.date_yyyymmdd = "20240520";
  fields.cycle_hour = 18;
  fields.forecast_hour = 3;
  fields.source_mode = products::SourceMode::Fastest;
  fields.domain_slug = name;
  fields.domain_bounds = box;
  fields.out_dir = dir;
  const auto request = *products::DerivedBatchRequest::make(std::move(fields));
  const std::vector<std::string> keys = {"native"};
  products::NativeRouteLane lane;
  auto done = products::render_native_thermo_routes(
      {&request, &loaded, "20240520", 18, 3, core::SourceId::Aws, model, keys}, plan.routes, lane);
  if (!done) {
    std::fprintf(stderr, "native picture: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("%s (%zu x %zu cells drawn)\n", lane.rendered.at(R::Sbcape).output_path.c_str(), lane.grid->nx(),
              lane.grid->ny());
  auto field = products::extract_native_thermo_field(model, products::NativeThermoKind::SurfaceCape, bytes);
  const auto& g = (*field)->grid;
  std::ofstream out(dir / (name + ".f64"), std::ios::binary);
  const double shape[2] = {double(g.nx()), double(g.ny())};
  out.write((const char*)shape, 16);
  for (const auto* list : {&g.lat(), &g.lon()}) {
    for (float v : *list) {
      const double d = v;
      out.write((const char*)&d, 8);
    }
  }
  out.write((const char*)(*field)->values.data(), (*field)->values.size() * 8);
  return 0;
}

// The canonical sbcape of the HRRR-like hour of ecape_maps_pictures.py, computed from its
// columns and drawn over BOX, beside the file's native CAPE (MetPy's SBCAPE) drawn by the
// fastest route.
int hrrr_pictures(const fs::path& dir, const render::GeoBounds& box) {
  std::ifstream in(dir / "hrrr_columns.f64", std::ios::binary);
  std::vector<double> raw{};
  for (double v; in.read(reinterpret_cast<char*>(&v), 8);) raw.push_back(v);
  const std::size_t nx = std::size_t(raw[0]), ny = std::size_t(raw[1]), nz = std::size_t(raw[2]), n = nx * ny;
  std::size_t at = 3;
  const auto take = [&](std::size_t count) {
    std::vector<double> v(raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + count));
    at += count;
    // Stored south row first, like the file: north first per level, as the bundles hold them.
    for (std::size_t k = 0; k < count / n; ++k)
      grib::flip_grid_rows(std::span(v).subspan(k * n, n), std::uint32_t(nx), std::uint32_t(ny));
    return v;
  };
  products::SurfaceFields s;
  products::PressureFields p;
  p.pressure_levels_hpa.assign(raw.begin() + 3, raw.begin() + std::ptrdiff_t(3 + nz));
  at += nz;
  s.psfc_pa = take(n), s.t2_k = take(n), s.q2_kgkg = take(n), s.u10_ms = take(n), s.v10_ms = take(n);
  p.gh_m_3d = take(n * nz), p.temperature_c_3d = take(n * nz), p.qvapor_kgkg_3d = take(n * nz);
  p.u_ms_3d = take(n * nz), p.v_ms_3d = take(n * nz);
  s.orog_m.assign(n, 0.0);
  std::ifstream g(dir / "hrrr_sfc.grib2", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(g), std::istreambuf_iterator<char>()};
  const auto messages = grib::parse_grib2_messages(bytes);
  const products::GridGeometry geometry = products::decode_message_grid(messages->front());
  s.lat = geometry.lat, s.lon = geometry.lon, s.nx = nx, s.ny = ny, s.projection = geometry.projection;
  auto fields = products::compute_derived_fields(s, p, std::vector<R>{R::Sbcape});
  if (!fields) {
    std::fprintf(stderr, "canonical: %s\n", fields.error().message().c_str());
    return 1;
  }
  auto grid = *products::to_f32_grid_arrays(s.lat, s.lon, nx, ny);
  const double aspect = render::map_frame_aspect_ratio(render::VisualMode::FilledMeteorology, 1100, 850, true, true,
                                                       render::LayoutScale{})
                            .first;
  auto frame = *products::build_projected_map_frame(grid.lat(), grid.lon(), s.projection, box, aspect);
  products::DerivedBatchFields f;
  f.model = core::ModelId::Hrrr;
  f.date_yyyymmdd = "20240520";
  f.cycle_hour = 18;
  f.forecast_hour = 3;
  f.domain_slug = "hrrr_canonical";
  f.domain_bounds = box;
  f.out_dir = dir;
  const auto request = *products::DerivedBatchRequest::make(std::move(f));
  const std::vector<std::string> keys = {"sfc", "prs"};
  const products::DerivedRenderContext context{
      &request, &grid, &s.projection, &frame, "20240520", 18, 3, core::SourceId::Aws, core::ModelId::Hrrr,
      &*fields, keys};
  auto drawn = products::draw_derived_recipe_map(context, R::Sbcape, keys, products::SourceRoute::CanonicalDerived);
  if (!drawn) {
    std::fprintf(stderr, "canonical: %s\n", drawn.error().c_str());
    return 1;
  }
  std::printf("%s\n", drawn->output_path.c_str());
  const auto& ours = *(*fields)[products::DerivedOutput::SbcapeJkg];
  auto native =
      products::extract_native_thermo_field(core::ModelId::Hrrr, products::NativeThermoKind::SurfaceCape, bytes);
  double sum = 0, worst = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const double d = std::abs(ours[c] - (*native)->values[c]);
    sum += d;
    worst = std::max(worst, d);
  }
  std::printf("canonical sbcape vs MetPy's: mean |difference| %.1f J/kg, largest %.1f J/kg\n", sum / double(n), worst);
  return native_picture(dir / "hrrr_sfc.grib2", "hrrr", box, dir, "hrrr_native");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--hrrr") {
    return hrrr_pictures(argv[2], {std::stod(argv[3]), std::stod(argv[4]), std::stod(argv[5]), std::stod(argv[6])});
  }
  if (argc == 3 && std::string(argv[1]) == "--pictures") return pictures(argv[2]);
  if (argc == 10 && std::string(argv[1]) == "--native") {
    return native_picture(argv[2], argv[3],
                          {std::stod(argv[4]), std::stod(argv[5]), std::stod(argv[6]), std::stod(argv[7])}, argv[8],
                          argv[9]);
  }
  constexpr std::size_t nx = 400, ny = 400;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  bench::EcapeMapsHour hour(nx, ny, 40.0, -108.0, 0.03);
  hour.add_native_cape();
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_ecape_maps_{}", ::getpid());
  fs::create_directories(dir);
  const render::GeoBounds box{-108.0, -108.0 + 0.03 * (nx - 1), 40.0 - 0.03 * (ny - 1), 40.0};
  Run run;
  {
    tbb::global_control every(tbb::global_control::max_allowed_parallelism, cores);
    run = render_all(hour, box, "crop400", dir, kEcapeRecipes);
  }
  const auto& t = run.result.timing;
  const double compute_s = double(t.ecape_triplet_ms) / 1000.0;
  const double other_s = std::max(run.seconds - compute_s, 0.0);
  const double ours = 16.0 / run.seconds * 60.0;
  const double cells = double(nx * ny);
  const double big = 16.0 / (compute_s * 1.5e6 / cells + other_s) * 60.0;

  // The peer: the centre column, surface first, one line a level.
  const products::SurfaceFields& s = hour.surface;
  const std::size_t c = (ny / 2) * nx + nx / 2;
  auto h = products::height_agl_volume(hour.surface, hour.pressure, false);
  {
    std::ofstream col(dir / "column.txt");
    col << fmt::format("{} 0 {} {} {} {}\n", s.psfc_pa[c], s.t2_k[c] - 273.15, s.q2_kgkg[c], s.u10_ms[c], s.v10_ms[c]);
    std::size_t levels = 1;
    for (std::size_t k = 0; k < h->vol_nz; ++k) {
      const std::size_t at = k * nx * ny + c;
      if (h->pressure_levels_pa[k] >= s.psfc_pa[c] || h->height_agl_m_3d[at] <= 0.0) continue;
      col << fmt::format("{} {} {} {} {} {}\n", h->pressure_levels_pa[k], h->height_agl_m_3d[at],
                         hour.pressure.temperature_c_3d[at], hour.pressure.qvapor_kgkg_3d[at],
                         hour.pressure.u_ms_3d[at], hour.pressure.v_ms_3d[at]);
      ++levels;
    }
    std::ofstream lv(dir / "levels.txt");
    lv << levels;
  }
  {
    std::ofstream field(dir / "field.f64", std::ios::binary);
    field.write((const char*)s.lat.data(), s.lat.size() * 8);
    field.write((const char*)s.lon.data(), s.lon.size() * 8);
    // The most-unstable native CAPE stands in for the drawn field: same size and levels.
    field.write((const char*)s.sbcape_jkg->data(), s.sbcape_jkg->size() * 8);
  }
  std::size_t levels = 0;
  std::ifstream(dir / "levels.txt") >> levels;
  const std::string command =
      fmt::format("{} {} {} {} {} {} > {}", velmor::bench::python_command("bench/products/ecape_maps_peer.py"),
                  velmor::bench::shell_quoted((dir / "column.txt").string()), levels, nx, ny,
                  velmor::bench::shell_quoted((dir / "field.f64").string()),
                  velmor::bench::shell_quoted((dir / "peer.txt").string()));
  const bool peer_ok = std::system(command.c_str()) == 0;
  double t_sb = 0, t_ml = 0, t_mu = 0, t_map = 0;
  std::ifstream(dir / "peer.txt") >> t_sb >> t_ml >> t_mu >> t_map;
  fs::remove_all(dir);
  const char* unit = cores == 1 ? "thread" : "threads";
  const char* punit = cores == 1 ? "process" : "processes";
  if (!peer_ok || t_sb <= 0) {
    return velmor::bench::peer_did_not_run("ecape_maps", "ecape-parcel+matplotlib", command + " printed no times");
  }
  const double peer_s = (cells * (t_sb + t_ml + t_mu) + 16.0 * t_map) / double(cores);
  const double theirs = 16.0 / peer_s * 60.0;
  std::printf(
      "bench ecape_maps: %.1f maps/min (400x400x40 HRRR-like crop, 16 ECAPE maps in %.1f s, ECAPE triplet %.1f s, "
      "%u %s; 1.5M-cell domain extrapolated %.2f maps/min); ecape-parcel+matplotlib: %.3g maps/min (calls "
      "sb %.1f s, ml %.1f s, mu %.1f s, one map %.2f s, extrapolated to %.0f columns on %u %s); ratio %.0f\n",
      ours, run.seconds, compute_s, cores, unit, big, theirs, t_sb, t_ml, t_mu, t_map, cells, cores, punit,
      ours / theirs);
  return 0;
}
