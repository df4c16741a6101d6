// The direct lane over the first 20 recipes HRRR can draw, at 1100 x 850 from fields on the
// 1799 x 1059 HRRR grid: one run_direct_lane call on the default render workers (half the
// processors this process may use, or VELMOR_RENDER_THREADS), from the shared setup to the last
// PNG written and hashed, with at most W threads in all. Against matplotlib with pyproj drawing
// the same arrays in W forked processes, whole maps each (direct_matplotlib.py). Both sides: a
// warm-up pass, then the quicker of two timed passes; our warm-up builds the projected frames,
// which the timed passes find kept (shared_projected_map_frame), and the peer projects its grid
// once before its warm-up.
// The PNG settings of VELMOR_BENCH_PNG, as in direct_recipe_bench ("fast_png", the default, or
// "default_png", or "both"):
//   bench direct_lane_20_recipes_{setting}_{W}workers: OURS maps/s (MS ms); matplotlib_{setting}_{W}processes:
//   THEIRS maps/s (MS ms); ratio R
// The hour's winds are earth-relative on the Lambert grid (turned into the frame to be drawn);
// the lane is timed a second time with HRRR's own grid-relative winds, against the same peer:
//   bench direct_lane_20_recipes_grid_winds_{setting}_{W}workers: ...
// R above 1 means we are faster. VELMOR_BENCH_DETAIL=1 also prints each timed map's own time;
// VELMOR_BENCH_PEER=0 leaves the peer out.
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
constexpr std::uint32_t kWidth = 1100, kHeight = 850;
constexpr std::size_t kRecipes = 20;
constexpr int kPasses = 2;  // timed passes after the warm-up, the quickest counted, both sides
}  // namespace

int main() {
  const char* keep = std::getenv("VELMOR_BENCH_OUT");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / fmt::format("velmor_bench_lane_{}", ::getpid());
  fs::create_directories(dir);
  std::vector<std::string> slugs;
  for (const std::string& slug : products::catalog_entries_for_model(core::ModelId::Hrrr)) {
    if (slugs.size() == kRecipes) break;
    slugs.push_back(slug);
  }
  const bench::DirectHour hour = bench::direct_hour(slugs);
  products::DirectRenderContext context = bench::direct_context(dir, kWidth, kHeight);
  const std::size_t workers = products::render_worker_count(slugs.size());
  // Each worker runs its parallel loops inline, so W threads in all: both sides use W cores.
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);

  const bool detail = std::getenv("VELMOR_BENCH_DETAIL") != nullptr;
  const char* peer_on = std::getenv("VELMOR_BENCH_PEER");
  const bool run_peer = !(peer_on && std::string_view(peer_on) == "0");
  // A peer pass takes ten seconds or so: the default setting's pair only when asked for.
  const bench::DirectHour grid_winds = bench::direct_hour(slugs, true);
  for (const bench::PngSetting& png : bench::png_settings_from_env("fast")) {
    context.png_compression = png.ours;
    // The quickest timed pass of the lane over `h`, or none when it failed.
    const auto time_lane = [&](const bench::DirectHour& h, const char* label) -> std::optional<double> {
      double best = 1e300;
      for (int i = 0; i <= kPasses; ++i) {  // the first pass warms up
        const auto t0 = std::chrono::steady_clock::now();
        auto lane = products::run_direct_lane(context, h.inputs, t0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i > 0) best = std::min(best, ms);
        if (!lane) {
          std::fprintf(stderr, "lane: %s\n", lane.error().message.c_str());
          return std::nullopt;
        }
        if (lane->rendered.size() != slugs.size()) {
          for (const auto& b : lane->blockers) std::fprintf(stderr, "blocked: %s\n", b.reason.c_str());
          return std::nullopt;
        }
        if (detail && i == kPasses)
          for (const auto& r : lane->rendered)
            std::printf(
                "  %s %s%s: %u ms (project %u, request %u [field %u contour %u barb %u], image %u, png %u, write "
                "%u)\n",
                r.recipe_slug.c_str(), label, png.name, unsigned(r.timing.total_ms), unsigned(r.timing.project_ms),
                unsigned(r.timing.request_build_ms), unsigned(r.timing.field_prepare_ms),
                unsigned(r.timing.contour_prepare_ms), unsigned(r.timing.barb_prepare_ms),
                unsigned(r.timing.render_to_image_ms), unsigned(r.timing.png_encode_ms),
                unsigned(r.timing.file_write_ms));
      }
      return best;
    };
    const auto earth = time_lane(hour, "");
    const auto grid = time_lane(grid_winds, "grid_winds_");
    if (!earth || !grid) return 1;

    const std::string peer =
        run_peer ? bench::run_direct_peer(hour, context, dir, 0, workers, png.peer_level, kPasses) : "";
    std::istringstream in(peer);
    std::string tag;
    double theirs = 0;
    const bool peer_ran = in >> tag >> theirs && tag == "all";
    if (run_peer && !peer_ran) {
      if (!keep) fs::remove_all(dir);
      return bench::peer_did_not_run(
          fmt::format("direct_lane_{}_recipes_{}_{}workers", slugs.size(), png.name, workers), "matplotlib",
          "direct_matplotlib.py printed no time for the pass");
    }
    const double n = double(slugs.size());
    for (const auto& [label, ours] : {std::pair{"", *earth}, std::pair{"grid_winds_", *grid}}) {
      if (peer_ran)
        std::printf(
            "bench direct_lane_%zu_recipes_%s%s_%zuworkers: %.2f maps/s (%.0f ms); matplotlib_%s_%zuprocesses: "
            "%.2f maps/s (%.0f ms); ratio %.2f\n",
            slugs.size(), label, png.name, workers, n * 1000.0 / ours, ours, png.name, workers, n * 1000.0 / theirs,
            theirs, theirs / ours);
      else  // VELMOR_BENCH_PEER=0 asked for our side alone
        std::printf("bench direct_lane_%zu_recipes_%s%s_%zuworkers: %.2f maps/s (%.0f ms); matplotlib: not run\n",
                    slugs.size(), label, png.name, workers, n * 1000.0 / ours, ours);
      std::fflush(stdout);
    }
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
