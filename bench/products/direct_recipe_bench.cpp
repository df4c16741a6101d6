// Two direct maps at 1400 x 1100 from fields on the 1799 x 1059 HRRR grid, one core, through
// the direct lane with one render worker (so each is one render_direct_recipe call on the calling
// thread): from the domain's projected frame to the written PNG and its checksum. "2m_temperature"
// (raster fill) and "500mb_height_winds" (fill, height contours and barbs). Against matplotlib
// with pyproj in the same run drawing the same arrays with the same Natural Earth lines at the
// same size (direct_matplotlib.py). Best of several maps after a warm-up each, both sides.
//   bench direct_recipe_{slug}_1thread: OURS ms; matplotlib_1thread: THEIRS ms; ratio R
// R above 1 means we are faster. VELMOR_BENCH_OUT keeps both sides' PNGs in that folder.
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "direct_hour.hpp"
#include "velmor/products/direct/direct_lane.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t kWidth = 1400, kHeight = 1100;
constexpr int kRepeats = 3;
}  // namespace

int main() {
  tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  ::setenv("VELMOR_RENDER_THREADS", "1", 1);
  const char* keep = std::getenv("VELMOR_BENCH_OUT");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / fmt::format("velmor_bench_direct_{}", ::getpid());
  fs::create_directories(dir);
  const std::vector<std::string> slugs{"2m_temperature", "500mb_height_winds"};
  const bench::DirectHour hour = bench::direct_hour(slugs);
  const products::DirectRenderContext context = bench::direct_context(dir, kWidth, kHeight);

  std::map<std::string, double> ours;
  for (std::size_t r = 0; r < hour.inputs.recipes.size(); ++r) {
    products::DirectBatchInputs one = hour.inputs;
    one.recipes = {hour.inputs.recipes[r]};
    double best = 1e300;
    for (int i = 0; i <= kRepeats; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto lane = products::run_direct_lane(context, one, t0);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!lane || lane->rendered.size() != 1) {
        std::fprintf(stderr, "render: %s\n",
                     !lane ? lane.error().message.c_str()
                           : (lane->blockers.empty() ? "nothing drawn" : lane->blockers.back().reason.c_str()));
        return 1;
      }
      if (i > 0 && ms < best) best = ms;  // the first map warms up
    }
    ours[slugs[r]] = best;
  }

  const std::string peer = bench::run_direct_peer(hour, dir, kWidth, kHeight, kRepeats);
  std::map<std::string, double> theirs;
  std::istringstream lines(peer);
  for (std::string slug; lines >> slug;) lines >> theirs[slug];
  for (const auto& slug : slugs) {
    if (theirs.contains(slug))
      std::printf("bench direct_recipe_%s_1thread: %.1f ms; matplotlib_1thread: %.1f ms; ratio %.2f\n", slug.c_str(),
                  ours[slug], theirs[slug], theirs[slug] / ours[slug]);
    else
      std::printf("bench direct_recipe_%s_1thread: %.1f ms; matplotlib_1thread: not run\n", slug.c_str(), ours[slug]);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
