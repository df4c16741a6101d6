// One whole sounding image (the composed page and the detailed page over it, PNG bytes out) of
// a supercell column, against a MetPy Skew-T with a hodograph drawn by matplotlib and saved at
// 2400 x 1800 from the same column. Both sides start from the analysed column, keep the PNG in
// memory and run on one thread, pinned to the same CPU; the two sides alternate twice and each
// takes its best image.
//   bench sounding_image: OURS ms on 1 thread; metpy_skewt_matplotlib: THEIRS ms; ratio R
// with the peer's PNG at zlib level 1 (the fast setting our page is written with), and a second
// line with the peer at matplotlib's default PNG setting. R above 1 means we are faster; the
// goal is at least 10. A third line times the final PNG encode of the finished page alone
// against the same peer: its ratio is the most any drawing speed-up could reach.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "../render/peer_command.hpp"
#include "supercell_column.hpp"
#include "velmor/sounding/native/native_page.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/page/compositor.hpp"

using namespace velmor::sounding;

namespace {

constexpr int kRepeats = 5;
constexpr int kRounds = 2;

}  // namespace

int main() {
  const int cpu = pin_to_one_cpu();
  const bench::SupercellColumn supercell;
  const SoundingProfile& prof = supercell.prof;
  const std::vector<double>&u = supercell.u, &v = supercell.v;
  auto analysis = analyze_sounding_column(supercell.input());
  if (!analysis) {
    std::fprintf(stderr, "sounding_image: %s\n", analysis.error().message().c_str());
    return 1;
  }
  (void)render_sounding_image(*analysis);  // warm-up: fonts and the basemap lines load once

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_sounding_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "column.txt");
    out.precision(17);
    for (std::size_t i = 0; i < prof.size(); ++i)
      out << prof.pres[i] << ' ' << prof.hght[i] << ' ' << prof.tmpc[i] << ' ' << prof.dwpc[i] << ' ' << u[i] << ' '
          << v[i] << '\n';
  }
  const std::string peer =
      fmt::format("{} {} {} {}", velmor::bench::python_command("bench/sounding/sounding_image_metpy.py"),
                  velmor::bench::shell_quoted((dir / "column.txt").string()),
                  velmor::bench::shell_quoted((dir / "metpy.png").string()), kRepeats);

  // The finished page as the image's last step encodes it.
  SoundingCanvas page =
      compose_sounding_page(analysis->profile, analysis->parameters, analysis->ecape, ComposedParts::UnderDetailedPage);
  native::paint_native_sounding_page(page, analysis->profile, analysis->parameters, analysis->ecape,
                                     analysis->metadata);
  double ours = 1e300, encode = 1e300, fast = 1e300, standard = 1e300;
  std::size_t bytes = 0;
  bool peer_ran = false;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kRepeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::vector<std::uint8_t> png = render_sounding_image(*analysis);
      ours =
          std::min(ours, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      bytes = png.size();
    }
    for (int i = 0; i < kRepeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto png = native::encode_canvas_png(page);
      encode =
          std::min(encode, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    double a = 0, b = 0;
    const std::string out = run_peer_command(peer);
    if (!out.empty() && std::sscanf(out.c_str(), "%lf %lf", &a, &b) == 2) {
      peer_ran = true;
      fast = std::min(fast, a);
      standard = std::min(standard, b);
    }
  }
  std::filesystem::remove_all(dir);
  const char* threads = cpu >= 0 ? "1 thread" : "1 thread, not pinned";
  if (!peer_ran) {
    return velmor::bench::peer_did_not_run(
        "sounding_image", "metpy_skewt_matplotlib",
        fmt::format("sounding_image_metpy.py printed no times (ours: {} bytes)", bytes));
  }
  std::printf("bench sounding_image: %.1f ms on %s; metpy_skewt_matplotlib: %.1f ms; ratio %.2f\n", ours, threads, fast,
              fast / ours);
  std::printf(
      "bench sounding_image_vs_default_png: %.1f ms on %s; metpy_skewt_matplotlib_default_png: %.1f ms; ratio "
      "%.2f\n",
      ours, threads, standard, standard / ours);
  std::printf("bench sounding_image_encode_only: %.1f ms on %s; metpy_skewt_matplotlib: %.1f ms; ratio %.2f\n", encode,
              threads, fast, fast / encode);
  return 0;
}
