// One whole 1100 x 850 CONUS map from fields on the 1799 x 1059 HRRR grid:
// a 2 m temperature fill, labelled sea-level pressure contours, 10 m wind
// barbs and the Natural Earth 10 m coast, lake, border and state lines, with
// title, subtitles and colour bar, written as PNG. Against matplotlib in the
// same run (contourf + contour with labels + barbs + the same lines, Lambert
// coordinates from pyproj, Agg PNG): both sides start from the grid's
// latitudes and longitudes, the geographic lines and the field values, and
// project, draw, encode and write the file in the timed part. One thread
// each; both warm up once and take their best of five maps in a row. The
// first line is a first map: our per-thread composition caches (base layer,
// pixel table) are emptied before every map, so each one is drawn from
// scratch; only their buffers, like the render buffer pool's, are kept, as
// a render worker keeps them. The second line is a repeated map of the same
// grid and frame with the caches kept, against the same matplotlib figure
// (matplotlib keeps nothing between figures).
//   bench map_render_1thread: OURS ms; matplotlib_1thread: THEIRS ms; ratio R
//   bench map_render_repeat_1thread: OURS ms; matplotlib_1thread: THEIRS ms; ratio R
// R above 1 means we are faster. With --keep DIR the two PNGs are kept there;
// with --ours the peer is not run (for profiling our side alone).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "hrrr_grid.hpp"
#include "peer_command.hpp"

#include "velmor/render/basemap/basemap.hpp"
#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/projection/projected_map.hpp"

using namespace velmor::render;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t width = 1100, height = 850;
constexpr PlotStyle style = PlotStyle::Operational;
constexpr int our_repeats = 5;
constexpr int peer_repeats = our_repeats;  // the same number of timed maps on both sides
constexpr std::uint64_t barb_stride = 48;
constexpr double barb_length = 20.0;

double gauss(double lat, double lon, double lat0, double lon0, double s_lat, double s_lon) {
  const double a = (lat - lat0) / s_lat, b = (lon - lon0) / s_lon;
  return std::exp(-0.5 * (a * a + b * b));
}

// An afternoon 2 m temperature in degrees F: warmer to the south, a hot
// desert south-west, the Rockies and the Appalachians cooler, a cool Pacific
// coast, a cold front across the plains, and some small-scale texture.
double temperature_f(double lat, double lon) {
  double t = 92.0 - 1.25 * (lat - 25.0);
  t += 11.0 * gauss(lat, lon, 33.5, -113.0, 3.5, 4.0);
  t -= 17.0 * gauss(lat, lon, 41.0, -107.5, 6.0, 3.2);
  t -= 7.0 * gauss(lat, lon, 37.5, -81.0, 3.0, 2.0);
  t -= 14.0 * 0.5 * (1.0 - std::tanh((lon + 122.3) / 0.9)) * (lat > 30.0 ? 1.0 : 0.6);
  t -= 6.0 * 0.5 * (1.0 - std::tanh((lat - 29.5) / 0.6)) * 0.5 * (1.0 + std::tanh((lon + 96.0) / 2.0));
  // The front runs from (49 N, 101 W) to (31 N, 88 W); cooler behind it.
  const double side = (lon + 101.0) * (31.0 - 49.0) - (lat - 49.0) * (-88.0 + 101.0);
  t -= 13.0 * 0.5 * (1.0 + std::tanh(side / 25.0)) * (lat > 31.0 ? 1.0 : 0.0);
  t += 1.2 * std::sin(lat * 0.35) * std::cos(lon * 0.41) + 0.5 * std::sin(lat * 0.9 + lon * 0.7);
  return t;
}

// Sea-level pressure in hPa: a low over the northern plains behind the
// front, highs over the south-east and the north-west.
double pressure_hpa(double lat, double lon) {
  return 1013.0 - 17.0 * gauss(lat, lon, 45.0, -99.0, 5.5, 7.0) + 9.0 * gauss(lat, lon, 35.0, -78.0, 7.0, 9.0) +
         8.0 * gauss(lat, lon, 47.0, -123.0, 5.0, 6.0) + 3.0 * std::sin(lon * 0.09 + lat * 0.05);
}

// The geostrophic wind of the pressure field turned 20 degrees towards the
// low and slowed, in knots.
void wind_kt(double lat, double lon, double& u, double& v) {
  const double h = 0.05;
  const double dp_dlat = (pressure_hpa(lat + h, lon) - pressure_hpa(lat - h, lon)) / (2 * h);
  const double dp_dlon = (pressure_hpa(lat, lon + h) - pressure_hpa(lat, lon - h)) / (2 * h);
  const double coslat = std::cos(lat * std::numbers::pi / 180.0);
  const double k = 9.0;
  const double ug = -k * dp_dlat, vg = k * dp_dlon / std::max(coslat, 0.2);
  const double a = 20.0 * std::numbers::pi / 180.0;
  u = 0.8 * (ug * std::cos(a) - vg * std::sin(a));
  v = 0.8 * (ug * std::sin(a) + vg * std::cos(a));
}

struct Inputs {
  std::vector<float> lats, lons, t, p, u, v;
  std::vector<double> fill_levels = {};
  std::vector<double> contour_levels = {};
  struct Line {
    GeoLine points;
    Rgba color;  // as the basemap gives it
    std::uint32_t width;
    LineRole role;
    LineStyle style;  // as the plot style draws it
  };
  std::vector<Line> lines;
};

Inputs make_inputs() {
  Inputs in;
  velmor::bench::hrrr_points(in.lats, in.lons);
  const std::size_t n = in.lats.size();
  in.t.resize(n);
  in.p.resize(n);
  in.u.resize(n);
  in.v.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double lat = in.lats[k], lon = in.lons[k];
    in.t[k] = float(temperature_f(lat, lon));
    in.p[k] = float(pressure_hpa(lat, lon));
    double u = 0, v = 0;
    wind_kt(lat, lon, u, v);
    in.u[k] = float(u);
    in.v[k] = float(v);
  }
  for (double l = -20.0; l <= 120.0 + 1e-9; l += 5.0) in.fill_levels.push_back(l);
  for (double l = 980.0; l <= 1036.0 + 1e-9; l += 4.0) in.contour_levels.push_back(l);

  // The lines that touch the map's neighbourhood, in the look the plot
  // style gives them (counties hidden as the style hides them).
  const LayoutStyle look = chrome_style(style, VisualMode::FilledMeteorology);
  for (const BasemapLineSet& set : detailed_line_sets(false)) {
    const LineStyle ls = linework_style(look, set.role, set.color, set.width);
    if (!ls.visible) continue;
    for (const GeoLine& line : set.lines) {
      const bool near = std::any_of(line.begin(), line.end(), [](const auto& p) {
        return p.first > -140.0 && p.first < -55.0 && p.second > 15.0 && p.second < 58.0;
      });
      if (near && line.size() >= 2) in.lines.push_back({line, set.color, set.width, set.role, ls});
    }
  }
  return in;
}

velmor::core::LatLonGrid grid_of(const Inputs& in) {
  return *velmor::core::new_lat_lon_grid(velmor::bench::hrrr_nx, velmor::bench::hrrr_ny, in.lats, in.lons);
}

struct Fields {
  MapField t, p, u, v;
};

Fields make_fields(const Inputs& in) {
  const velmor::core::LatLonGrid grid = grid_of(in);
  return {*new_map_field("t2m", "F", grid, in.t), *new_map_field("mslp", "hPa", grid, in.p),
          *new_map_field("u10", "kt", grid, in.u), *new_map_field("v10", "kt", grid, in.v)};
}

MapLayout map_layout() {
  return compute_map_layout(width, height, true, true, chrome_style(style, VisualMode::FilledMeteorology),
                            LayoutScale{});
}

// Everything from the geographic inputs to the PNG file.
std::expected<RenderedMapPng, std::string> our_map(const Inputs& in, const Fields& f, const fs::path& out,
                                                   MapProjection* used = nullptr, ProjectedExtent* extent = nullptr) {
  const MapLayout layout = map_layout();
  ProjectedMapOptions options;
  options.target_aspect = double(layout.map_w) / double(layout.map_h);
  auto projection = choose_projection(in.lats, in.lons, options);
  if (!projection) return std::unexpected(projection.error());
  auto domain = project_and_crop_grid(in.lats, in.lons, *projection, std::nullopt, 0.0, options.target_aspect);
  if (!domain) return std::unexpected(domain.error());
  if (used) *used = *projection;
  if (extent) *extent = domain->extent;

  MapRenderRequest r = new_palette_request(f.t, in.fill_levels, ColormapId::Temperature, Extend::Both);
  r.width = width;
  r.height = height;
  r.title = "2 m Temperature (F), 10 m Wind (kt), MSLP (hPa)";
  r.subtitle_left = "Analytic CONUS field on the HRRR grid";
  r.subtitle_right = "Valid 2026-07-15 21Z";
  r.projected_domain = std::move(*domain);
  for (const Inputs::Line& line : in.lines) {
    LineOverlay o;
    o.points.reserve(line.points.size());
    for (const auto& [lon, lat] : line.points) {
      const ProjectedPoint q = project_point(*projection, lat, lon);
      o.points.emplace_back(q.x, q.y);
    }
    o.color = line.color;
    o.width = line.width;
    o.role = line.role;
    r.line_overlays.push_back(std::move(o));
  }
  ContourStyle cs;
  cs.color = pack_rgba(20, 20, 20, 255);
  cs.width = 1;
  cs.labels = true;
  if (auto ok = lend_contour_layer(r, f.p, in.contour_levels, cs); !ok) return std::unexpected(ok.error().message());
  WindBarbStyle ws;
  ws.stride_x = ws.stride_y = barb_stride;
  ws.color = pack_rgba(10, 10, 10, 255);
  ws.width = 1;
  ws.length_px = barb_length;
  if (auto ok = lend_wind_barbs(r, f.u, f.v, ws); !ok) return std::unexpected(ok.error().message());
  auto png = render_map_png(r, out, PngCompression::Default, style);
  if (!png) return std::unexpected(png.error().message());
  return *png;
}

// The JSON handed to the peer: shapes, projection, frame, scale, lines.
void write_peer_inputs(const Inputs& in, const MapProjection& projection, const ProjectedExtent& extent,
                       const fs::path& dir) {
  {
    std::ofstream f(dir / "fields.f32", std::ios::binary);
    for (const auto* v : {&in.lats, &in.lons, &in.t, &in.p, &in.u, &in.v})
      f.write(reinterpret_cast<const char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
  }
  const auto& l = std::get<MapProjection::LambertConformal>(projection.kind);
  const MapRenderRequest probe = new_palette_request(MapField{}, in.fill_levels, ColormapId::Temperature, Extend::Both);
  const ColorScale& scale = std::get<ColorScale>(probe.scale);
  const ColorLookup lookup = prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below,
                                                  effective_refinement(probe, style));
  const MapLayout layout = map_layout();
  auto hex = [](Rgba c) { return fmt::format("\"#{:02x}{:02x}{:02x}\"", red_of(c), green_of(c), blue_of(c)); };
  auto rgba = [](Rgba c) {
    return fmt::format("[{:.4f},{:.4f},{:.4f},{:.4f}]", red_of(c) / 255.0, green_of(c) / 255.0, blue_of(c) / 255.0,
                       alpha_of(c) / 255.0);
  };
  std::string j = "{";
  j += fmt::format("\"nx\":{},\"ny\":{},\"width\":{},\"height\":{},", velmor::bench::hrrr_nx, velmor::bench::hrrr_ny,
                   width, height);
  j += fmt::format("\"lcc\":[{:.17g},{:.17g},{:.17g},{:.17g}],", l.parallel_1_deg, l.parallel_2_deg, l.central_lon_deg,
                   l.origin_lat_deg);
  j += fmt::format("\"extent\":[{:.17g},{:.17g},{:.17g},{:.17g}],", extent.x_min, extent.x_max, extent.y_min,
                   extent.y_max);
  j += fmt::format("\"map\":[{},{},{},{}],\"bar\":[{},{},{},{}],", layout.map_x, layout.map_y, layout.map_w,
                   layout.map_h, layout.colorbar_x, layout.colorbar_y, layout.colorbar_w, layout.colorbar_h);
  j += "\"fill_levels\":[";
  for (std::size_t i = 0; i < lookup.fill_levels.size(); ++i)
    j += fmt::format("{}{:.17g}", i ? "," : "", lookup.fill_levels[i]);
  j += "],\"fill_colors\":[";
  for (std::size_t i = 0; i < lookup.fill_colors.size(); ++i) j += (i ? "," : "") + hex(lookup.fill_colors[i]);
  j += fmt::format("],\"under\":{},\"over\":{},", hex(lookup.under_color.value_or(lookup.fill_colors.front())),
                   hex(lookup.over_color.value_or(lookup.fill_colors.back())));
  j += "\"contour_levels\":[";
  for (std::size_t i = 0; i < in.contour_levels.size(); ++i)
    j += fmt::format("{}{:.17g}", i ? "," : "", in.contour_levels[i]);
  j += fmt::format("],\"barb_stride\":{},\"barb_length_px\":{},\"lines\":[", barb_stride, barb_length);
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const Inputs::Line& line = in.lines[i];
    j += fmt::format("{}{{\"c\":{},\"w\":{},\"p\":[", i ? "," : "", rgba(line.style.color), line.style.width);
    for (std::size_t k = 0; k < line.points.size(); ++k)
      j += fmt::format("{}{:.6f},{:.6f}", k ? "," : "", line.points[k].first, line.points[k].second);
    j += "]}";
  }
  j += "]}";
  std::ofstream(dir / "inputs.json") << j;
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Peer {
  double ms = 0;
  bool ok = false;
};

Peer run_peer(const fs::path& dir, const fs::path& png) {
  const std::string cmd =
      fmt::format("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 MPLBACKEND=Agg {} {} {} {}",
                  velmor::bench::python_command("bench/render/map_render_matplotlib.py"),
                  velmor::bench::shell_quoted(dir.string()), velmor::bench::shell_quoted(png.string()), peer_repeats);
  const std::string out = run_peer_command(cmd);
  Peer p;
  p.ok = std::sscanf(out.c_str(), "{\"ms\": %lf}", &p.ms) == 1;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path keep;
  bool ours_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep" && i + 1 < argc) keep = argv[i + 1];
    ours_only = ours_only || std::string(argv[i]) == "--ours";
  }
  if (!std::getenv("VELMOR_BASEMAP_DIR")) {
    ::setenv("VELMOR_BASEMAP_DIR", velmor::bench::source_path("assets/basemap").c_str(), 1);
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_map_render_bench_{}", ::getpid());
  fs::create_directories(dir);
  const fs::path ours_png = (keep.empty() ? dir : keep) / "map_render_velmor.png";
  const fs::path peer_png = (keep.empty() ? dir : keep) / "map_render_matplotlib.png";

  const Inputs in = make_inputs();
  const Fields fields = make_fields(in);
  MapProjection projection;
  ProjectedExtent extent;
  double best = 1e300, best_cpu = 1e300;
  RenderedMapPng last;
  for (int r = 0; r <= our_repeats; ++r) {
    clear_compose_caches();
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto png = our_map(in, fields, ours_png, &projection, &extent);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu_ms() - cpu_start;
    if (!png) {
      std::fprintf(stderr, "map_render: %s\n", png.error().c_str());
      return 1;
    }
    if (r > 0) {  // the first map is the warm-up
      best = std::min(best, ms);
      best_cpu = std::min(best_cpu, cpu);
    }
    last = *png;
  }
  // Repeated maps: the caches stay filled from the last map drawn.
  double repeat_best = 1e300;
  for (int r = 0; r < our_repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto png = our_map(in, fields, ours_png);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!png) {
      std::fprintf(stderr, "map_render: %s\n", png.error().c_str());
      return 1;
    }
    if (png->sha256 != last.sha256) {
      std::fprintf(stderr, "map_render: a repeated map differs from the first\n");
      return 1;
    }
    repeat_best = std::min(repeat_best, ms);
  }
  const ImageRenderTiming& t = last.timing.image_timing;
  // The processor time of the thread, for comparing builds on a loaded machine (the
  // figures below stay wall-clock times, as the peer's are).
  std::fprintf(stderr, "map_render: first map best %.1f ms of thread processor time\n", best_cpu);
  std::fprintf(
      stderr,
      "map_render: prep %.0f ms, image %.0f ms (raster %.0f, blit %.0f, lines %.0f, contours %.0f, barbs %.0f, "
      "chrome %.0f, colour bar %.0f), png %.0f ms, write %.0f ms; %llu bytes, sha256 %s\n",
      double(last.timing.state_timing.state_prep_ms), double(last.timing.render_to_image_ms), double(t.rasterize_ms),
      double(t.raster_blit_ms), double(t.linework_ms), double(t.contour_ms), double(t.barb_ms), double(t.chrome_ms),
      double(t.colorbar_ms), double(last.timing.png_encode_ms), double(last.timing.file_write_ms),
      static_cast<unsigned long long>(last.byte_count), last.sha256.c_str());

  if (!ours_only) write_peer_inputs(in, projection, extent, dir);
  const Peer peer = ours_only ? Peer{} : run_peer(dir, peer_png);
  fs::remove_all(dir);
  if (!peer.ok && !ours_only) {
    return velmor::bench::peer_did_not_run("map_render", "matplotlib", "map_render_matplotlib.py printed no time");
  }
  if (ours_only) {  // asked for: our figures alone, for profiling our side
    fmt::print("bench map_render_1thread: {:.1f} ms\n", best);
    fmt::print("bench map_render_repeat_1thread: {:.1f} ms\n", repeat_best);
    return 0;
  }
  fmt::print("bench map_render_1thread: {:.1f} ms; matplotlib_1thread: {:.1f} ms; ratio {:.2f}\n", best, peer.ms,
             peer.ms / best);
  fmt::print("bench map_render_repeat_1thread: {:.1f} ms; matplotlib_1thread: {:.1f} ms; ratio {:.2f}\n", repeat_best,
             peer.ms, peer.ms / repeat_best);
  return 0;
}
