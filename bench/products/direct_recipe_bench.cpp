// Two direct maps at 1400 x 1100 from fields on the 1799 x 1059 HRRR grid, one core, through
// the direct lane with one render worker (so each is one render_direct_recipe call on the calling
// thread): from the domain's projected frame to the written PNG and its checksum. "2m_temperature"
// (raster fill) and "500mb_height_winds" (fill, height contours and barbs). Against matplotlib
// with pyproj in the same run drawing the same arrays with the same Natural Earth lines at the
// same size (direct_matplotlib.py). Best of several maps after a warm-up each, both sides; our
// warm-up builds the projected frame, which the timed maps find kept (shared_projected_map_frame),
// and the peer projects its grid once before its first warm-up map.
// Each PNG setting of VELMOR_BENCH_PNG ("both" by default): "fast_png", our Fast coder (what the
// render-maps path writes direct maps with) against savefig with Pillow's compress_level 1, and
// "default_png", both sides' default compression.
//   bench direct_recipe_{slug}_{setting}_1thread: OURS ms; matplotlib_{setting}_1thread: THEIRS ms; ratio R
// The winds of the hour are earth-relative on the Lambert grid (as GFS or ECMWF winds drawn in a
// Lambert frame, turned into the frame to be drawn); each recipe with winds is timed a second
// time with HRRR's own grid-relative winds, drawn as they stand, against the same peer maps:
//   bench direct_recipe_{slug}_grid_winds_{setting}_1thread: OURS ms; matplotlib_{setting}_1thread: THEIRS ms; ratio R
// R above 1 means we are faster. VELMOR_BENCH_OUT keeps both sides' PNGs in that folder;
// VELMOR_BENCH_DETAIL=1 also prints where our best map's time went and the least thread CPU time
// of a map; VELMOR_BENCH_RECIPES (slugs
// split by commas) draws those recipes instead; VELMOR_BENCH_REPEATS sets the timed maps per
// recipe (3) and VELMOR_BENCH_PEER=0 leaves the peer out (for profiling our side alone).
#include <tbb/global_control.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "direct_hour.hpp"
#include "velmor/products/direct/direct_lane.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t kWidth = 1400, kHeight = 1100;
constexpr int kDefaultRepeats = 3;

// This thread's CPU time: with one worker the lane draws on the calling thread, so on a busy
// machine this is our map's cost without the waits for a processor.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The best of `repeats` maps of the hour's recipe r after a warm-up, and the least thread CPU
// time of one; none when the lane drew nothing.
struct Timed {
  double best = 1e300, best_cpu = 1e300;
};

void print_detail(const std::string& slug, double lane_ms, const products::DirectRecipeTiming& t);

std::optional<Timed> time_recipe(const bench::DirectHour& hour, std::size_t r, const std::string& label,
                                 const products::DirectRenderContext& context, int repeats, bool detail) {
  products::DirectBatchInputs one = hour.inputs;
  one.recipes = {hour.inputs.recipes[r]};
  Timed t;
  for (int i = 0; i <= repeats; ++i) {
    const double cpu0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    auto lane = products::run_direct_lane(context, one, t0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i > 0) t.best_cpu = std::min(t.best_cpu, thread_cpu_ms() - cpu0);
    if (!lane || lane->rendered.size() != 1) {
      std::fprintf(stderr, "render: %s\n",
                   !lane ? lane.error().message.c_str()
                         : (lane->blockers.empty() ? "nothing drawn" : lane->blockers.back().reason.c_str()));
      return std::nullopt;
    }
    if (i > 0 && ms < t.best) {  // the first map warms up
      t.best = ms;
      if (detail) print_detail(label, ms, lane->rendered.front().timing);
    }
  }
  if (detail) std::printf("  %s: least thread CPU time %.1f ms\n", label.c_str(), t.best_cpu);
  return t;
}

void print_detail(const std::string& slug, double lane_ms, const products::DirectRecipeTiming& t) {
  const auto ms = [](core::DurationMs v) { return unsigned(v); };
  const render::ImageRenderTiming& i = t.image_timing;
  std::printf(
      "  %s: lane %.1f ms, recipe %u (project %u, request %u [field %u contour %u barb %u], image %u [state %u "
      "background %u polygons %u pixels %u raster %u blit %u lines %u contours %u barbs %u chrome %u bar %u "
      "down %u post %u], png %u, write %u)\n",
      slug.c_str(), lane_ms, ms(t.total_ms), ms(t.project_ms), ms(t.request_build_ms), ms(t.field_prepare_ms),
      ms(t.contour_prepare_ms), ms(t.barb_prepare_ms), ms(t.render_to_image_ms), ms(t.render_state_prep_ms),
      ms(i.background_ms), ms(i.polygon_fill_ms), ms(i.projected_pixel_ms), ms(i.rasterize_ms), ms(i.raster_blit_ms),
      ms(i.linework_ms), ms(i.contour_ms), ms(i.barb_ms), ms(i.chrome_ms), ms(i.colorbar_ms), ms(i.downsample_ms),
      ms(i.postprocess_ms), ms(t.png_encode_ms), ms(t.file_write_ms));
}
}  // namespace

int main() {
  tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  ::setenv("VELMOR_RENDER_THREADS", "1", 1);
  const char* keep = std::getenv("VELMOR_BENCH_OUT");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / fmt::format("velmor_bench_direct_{}", ::getpid());
  fs::create_directories(dir);
  std::vector<std::string> slugs{"2m_temperature", "500mb_height_winds"};
  if (const char* chosen = std::getenv("VELMOR_BENCH_RECIPES")) {
    slugs.clear();
    std::istringstream list(chosen);
    for (std::string slug; std::getline(list, slug, ',');)
      if (!slug.empty()) slugs.push_back(slug);
  }
  const bench::DirectHour hour = bench::direct_hour(slugs);
  const bench::DirectHour grid_winds = bench::direct_hour(slugs, true);
  products::DirectRenderContext context = bench::direct_context(dir, kWidth, kHeight);

  const bool detail = std::getenv("VELMOR_BENCH_DETAIL") != nullptr;
  const char* repeats_text = std::getenv("VELMOR_BENCH_REPEATS");
  const int repeats = repeats_text ? std::max(1, std::atoi(repeats_text)) : kDefaultRepeats;
  const char* peer_on = std::getenv("VELMOR_BENCH_PEER");
  const bool run_peer = !(peer_on && std::string_view(peer_on) == "0");
  for (const bench::PngSetting& png : bench::png_settings_from_env()) {
    context.png_compression = png.ours;
    // Bench line names, ours by them.
    std::vector<std::pair<std::string, std::string>> lines;  // line name, recipe slug
    std::map<std::string, double> ours;
    for (std::size_t r = 0; r < hour.inputs.recipes.size(); ++r) {
      const bool winds = hour.inputs.recipes[r].recipe->wind_u != nullptr;
      for (const bool grid_relative : {false, true}) {
        if (grid_relative && !winds) continue;
        const std::string name = slugs[r] + (grid_relative ? "_grid_winds_" : "_") + png.name;
        const auto t = time_recipe(grid_relative ? grid_winds : hour, r, name, context, repeats, detail);
        if (!t) return 1;
        ours[name] = t->best;
        lines.emplace_back(name, slugs[r]);
      }
    }

    const std::string peer = run_peer ? bench::run_direct_peer(hour, context, dir, repeats, 1, png.peer_level) : "";
    std::map<std::string, double> theirs;
    std::istringstream peer_lines(peer);
    for (std::string slug; peer_lines >> slug;) peer_lines >> theirs[slug];
    if (run_peer) {
      for (const auto& [name, slug] : lines) {
        if (theirs.contains(slug)) continue;
        if (!keep) fs::remove_all(dir);
        return bench::peer_did_not_run(fmt::format("direct_recipe_{}_1thread", name), "matplotlib",
                                       fmt::format("direct_matplotlib.py printed no time for {}", slug));
      }
    }
    for (const auto& [name, slug] : lines) {
      if (theirs.contains(slug))
        std::printf("bench direct_recipe_%s_1thread: %.1f ms; matplotlib_%s_1thread: %.1f ms; ratio %.2f\n",
                    name.c_str(), ours[name], png.name, theirs[slug], theirs[slug] / ours[name]);
      else  // VELMOR_BENCH_PEER=0 asked for our side alone
        std::printf("bench direct_recipe_%s_1thread: %.1f ms; matplotlib: not run\n", name.c_str(), ours[name]);
      std::fflush(stdout);
    }
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
