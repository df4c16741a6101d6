// Isolines and isobands against contourpy (matplotlib's contouring engine),
// with shapely measuring how far the filled regions differ. The fields cover
// smooth waves, saddles with centres exactly at a level, NaN and infinite
// holes, plateaus equal to a level, a peak on the grid edge, a curvilinear
// grid in large projected coordinates and rounded noise.
//
// The cases are written to a temporary folder together with our band pieces;
// tests/fixtures/contour/contour_oracle.py runs contourpy on the same fields
// and levels and answers with its segments and per-bin areas.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "velmor/contour/engine.hpp"

using namespace velmor::contour;
using velmor::render::Extend;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPositionTolerance = 1e-9;
constexpr double kAreaTolerance = 1e-9;  // of the domain area

struct FieldCase {
  std::string name;
  std::size_t nx = 0, ny = 0;
  std::vector<ContourPoint> points;
  std::vector<double> values;
  std::vector<double> levels;
  std::vector<double> thresholds;
  // Contourpy treats a value at a level as below it and fills (lower, upper],
  // so the field as given is compared only where no value meets a level;
  // the negated comparison (see the oracle) lines up every rule.
  bool direct = false;
};

// One comparison: a field, a way of asking the peer, and an extend.
struct Block {
  const FieldCase* field;
  bool negated;
  Extend extend;
  bool with_lines;
  std::string name;
  std::vector<IsolineLevel> lines;
  IsobandSet bands;
};

template <class F>
FieldCase lattice_case(std::string name, std::size_t nx, std::size_t ny, F value) {
  FieldCase c;
  c.name = std::move(name);
  c.nx = nx;
  c.ny = ny;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t col = 0; col < nx; ++col) {
      c.points.push_back({double(col), double(r)});
      c.values.push_back(value(double(col), double(r)));
    }
  return c;
}

// Small deterministic generator for the noisy fields.
struct Lcg {
  std::uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / 9007199254740992.0;
  }
};

std::vector<FieldCase> field_cases() {
  std::vector<FieldCase> cases;

  auto waves = lattice_case("waves", 31, 25,
                            [](double x, double y) { return 10.0 * std::sin(0.45 * x) * std::cos(0.5 * y) + 0.1 * x; });
  waves.levels = {-6.5, -2.25, 0.3, 3.7, 8.1};
  waves.thresholds = {-8, -4, -1, 0.3, 2, 5, 9};
  waves.direct = true;
  cases.push_back(waves);

  // Integer values in a repeating pattern: every level and threshold is
  // met exactly, and many cells are saddles whose centre equals a level.
  auto checker =
      lattice_case("checker", 12, 10, [](double x, double y) { return double((int(x) * 2 + int(y) * 3) % 5); });
  checker.levels = {0.5, 1, 1.5, 2, 2.5, 3};
  checker.thresholds = {0, 1, 2, 3, 4};
  cases.push_back(checker);

  auto parity = lattice_case("parity", 8, 7, [](double x, double y) { return double((int(x) + int(y)) % 2); });
  parity.levels = {0.5};
  parity.thresholds = {0, 0.5, 1};
  cases.push_back(parity);

  auto holes = lattice_case("holes", 28, 22, [](double x, double y) {
    return 5.0 * std::cos(0.3 * x) + 4.0 * std::sin(0.27 * y) + 0.05 * x * y;
  });
  for (std::size_t r = 6; r <= 9; ++r)
    for (std::size_t col = 8; col <= 12; ++col) holes.values[r * 28 + col] = kNaN;
  holes.values[3 * 28 + 20] = kNaN;
  holes.values[15 * 28 + 4] = kInf;
  holes.values[18 * 28 + 22] = -kInf;
  holes.values[21 * 28 + 27] = kNaN;  // last grid point
  holes.values[0] = kNaN;             // first grid point
  holes.levels = {-3.3, 0.7, 4.45, 9.9};
  holes.thresholds = {-6, -2.5, 1.1, 4.45, 8, 20};
  holes.direct = true;
  cases.push_back(holes);

  // A cone cut flat at 5 with a floor at 2: plateaus equal to a level.
  auto plateau = lattice_case("plateau", 26, 26, [](double x, double y) {
    const double r = std::hypot(x - 12.3, y - 11.7);
    return std::max(2.0, std::min(5.0, 10.0 - r));
  });
  plateau.levels = {2, 3.5, 5};
  plateau.thresholds = {2, 3.5, 5};  // the plateau sits on the top threshold
  cases.push_back(plateau);

  // A peak centred on the left edge, in projected metres.
  FieldCase edge;
  edge.name = "edge";
  edge.nx = 20;
  edge.ny = 16;
  for (std::size_t r = 0; r < edge.ny; ++r)
    for (std::size_t col = 0; col < edge.nx; ++col) {
      const double x = double(col), y = double(r);
      edge.points.push_back({-250000.0 + 3000.0 * x, 1800000.0 + 3000.0 * y});
      edge.values.push_back(10.0 * std::exp(-(x * x + (y - 7.5) * (y - 7.5)) / 40.0) + 0.2 * y);
    }
  edge.levels = {1.1, 3.3, 6.6, 9.05, 10.5};
  edge.thresholds = {0.5, 1.1, 3.3, 6.6, 9.05, 12};
  edge.direct = true;
  cases.push_back(edge);

  // Curvilinear: rows and columns bent and sheared, cells of varying shape.
  FieldCase warped;
  warped.name = "warped";
  warped.nx = 24;
  warped.ny = 20;
  Lcg rng{7};
  for (std::size_t r = 0; r < warped.ny; ++r)
    for (std::size_t col = 0; col < warped.nx; ++col) {
      const double x = double(col), y = double(r);
      warped.points.push_back(
          {x + 0.35 * std::sin(0.7 * y) + 0.01 * x * y, y + 0.3 * std::cos(0.6 * x) - 0.2 * std::sin(0.3 * x * y)});
      warped.values.push_back(3.0 * std::sin(0.4 * x + 0.3 * y) + std::cos(0.5 * y) + 0.8 * rng.next());
    }
  warped.levels = {-2.05, -0.4, 1.3, 2.75};
  warped.thresholds = {-3, -1.05, 0.2, 1.3, 3.1};
  warped.direct = true;
  cases.push_back(warped);

  // Rounded noise: saddles everywhere, values on levels, the top threshold
  // itself reached (closed top).
  Lcg noise_rng{2024};
  auto noise =
      lattice_case("noise", 22, 18, [&](double, double) { return std::round(noise_rng.next() * 100.0) / 10.0; });
  for (std::size_t i : {5, 6, 5 + 22, 6 + 22, 7 + 22}) noise.values[i] = 10.0;
  noise.levels = {2.5, 3.3, 5, 7.5};
  noise.thresholds = {0, 2.5, 5, 7.5, 10};
  cases.push_back(noise);
  return cases;
}

void put(std::ostream& out, double v) { out << ' ' << fmt::format("{}", v); }

void write_block(std::ostream& out, const Block& b) {
  const FieldCase& f = *b.field;
  out << "case " << b.name << ' ' << f.nx << ' ' << f.ny << ' ' << (b.negated ? "negated" : "direct") << "\npoints";
  for (const auto& p : f.points) {
    put(out, p.x);
    put(out, p.y);
  }
  out << "\nvalues";
  for (double v : f.values) put(out, v);
  out << "\nlevels " << (b.with_lines ? f.levels.size() : 0);
  if (b.with_lines)
    for (double v : f.levels) put(out, v);
  out << "\nbins " << b.bands.bins().size() << '\n';
  for (const auto& bin : b.bands.bins())
    out << (bin.lower ? fmt::format("{}", *bin.lower) : "none") << ' '
        << (bin.upper ? fmt::format("{}", *bin.upper) : "none") << ' ' << (bin.closed_top ? 1 : 0) << '\n';
  out << "pieces " << b.bands.pieces().size() << '\n';
  for (const auto& p : b.bands.pieces()) {
    EXPECT_EQ(b.bands.hole_count(p), 0u);
    out << p.bin << ' ' << b.bands.outer(p).size();
    for (const auto& q : b.bands.outer(p)) {
      put(out, q.x);
      put(out, q.y);
    }
    out << '\n';
  }
  out << "end\n";
}

struct PeerBlock {
  std::vector<std::vector<IsolineSegment>> lines;
  std::vector<double> bin_area, symdiff;
};

double number(const std::string& t) {
  double v = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  EXPECT_TRUE(res.ec == std::errc{} && res.ptr == t.data() + t.size()) << t;
  return v;
}

std::vector<PeerBlock> read_peer(const std::filesystem::path& path, std::size_t blocks) {
  std::ifstream in(path);
  std::vector<PeerBlock> out;
  std::string word;
  while (in >> word) {
    if (word == "case") {
      in >> word;
      out.emplace_back();
    } else if (word == "line") {
      std::size_t index = 0, count = 0;
      in >> index >> count;
      auto& lines = out.back().lines;
      lines.resize(std::max(lines.size(), index + 1));
      for (std::size_t i = 0; i < count; ++i) {
        std::string t[4];
        in >> t[0] >> t[1] >> t[2] >> t[3];
        lines[index].push_back({{number(t[0]), number(t[1])}, {number(t[2]), number(t[3])}});
      }
    } else if (word == "bin") {
      std::string index, area, diff;
      in >> index >> area >> diff;
      out.back().bin_area.push_back(number(area));
      out.back().symdiff.push_back(number(diff));
    } else {
      ADD_FAILURE() << "unexpected oracle word " << word;
      break;
    }
  }
  EXPECT_EQ(out.size(), blocks);
  return out;
}

bool near(const ContourPoint& a, const ContourPoint& b) {
  return std::abs(a.x - b.x) <= kPositionTolerance && std::abs(a.y - b.y) <= kPositionTolerance;
}

// Every one of our segments matches one distinct peer segment (either way
// round) to the position tolerance, and none is left over.
void expect_same_segments(const std::vector<IsolineSegment>& ours, std::vector<IsolineSegment> peer,
                          const std::string& what) {
  ASSERT_EQ(ours.size(), peer.size()) << what;
  auto low_x = [](const IsolineSegment& s) { return std::min(s.start.x, s.end.x); };
  std::sort(peer.begin(), peer.end(), [&](const auto& a, const auto& b) { return low_x(a) < low_x(b); });
  std::vector<char> taken(peer.size(), 0);
  std::size_t unmatched = 0;
  for (const auto& s : ours) {
    const double x = low_x(s);
    auto it = std::lower_bound(peer.begin(), peer.end(), x - 2 * kPositionTolerance,
                               [&](const IsolineSegment& p, double v) { return low_x(p) < v; });
    bool found = false;
    for (; it != peer.end() && low_x(*it) <= x + 2 * kPositionTolerance; ++it) {
      const std::size_t i = std::size_t(it - peer.begin());
      if (taken[i]) continue;
      if ((near(s.start, it->start) && near(s.end, it->end)) || (near(s.start, it->end) && near(s.end, it->start))) {
        taken[i] = 1;
        found = true;
        break;
      }
    }
    if (!found && ++unmatched <= 3)
      ADD_FAILURE() << what << ": no peer segment for (" << s.start.x << ", " << s.start.y << ") - (" << s.end.x << ", "
                    << s.end.y << ")";
  }
  EXPECT_EQ(unmatched, 0u) << what;
}

double cell_area(const FieldCase& f, std::size_t col, std::size_t row) {
  const ContourRing quad{f.points[row * f.nx + col], f.points[row * f.nx + col + 1],
                         f.points[(row + 1) * f.nx + col + 1], f.points[(row + 1) * f.nx + col]};
  return ring_area(quad);
}

}  // namespace

TEST(ContourPeer, AgreesWithContourpyAndShapely) {
  if (std::system("python3 -c 'import contourpy, shapely' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "contourpy and shapely are not installed";
  const std::vector<FieldCase> cases = field_cases();
  std::vector<Block> blocks;
  for (const FieldCase& f : cases)
    for (bool negated : {true, false}) {
      if (!negated && !f.direct) continue;
      for (Extend e : {Extend::Neither, Extend::Min, Extend::Max, Extend::Both})
        blocks.push_back(
            {&f,
             negated,
             e,
             e == Extend::Neither,
             fmt::format("{}_{}_{}", f.name, negated ? "negated" : "direct", velmor::render::extend_text(e)),
             {},
             {}});
    }

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_contour_peer_{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "cases.txt");
    for (Block& b : blocks) {
      const FieldCase& f = *b.field;
      auto grid = new_contour_grid(f.points, f.nx, f.ny);
      ASSERT_TRUE(grid) << grid.error().message();
      auto field = new_contour_field(*grid, f.values);
      ASSERT_TRUE(field) << field.error().message();
      b.lines = compute_isolines(*field, *validate_isoline_levels(f.levels));
      b.bands = compute_isobands(*field, *build_isoband_bins(f.thresholds, b.extend));
      write_block(out, b);
    }
  }
  const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/contour/contour_oracle.py";
  const std::string cmd =
      fmt::format("python3 '{}' '{}' '{}'", script, (dir / "cases.txt").string(), (dir / "peer.txt").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<PeerBlock> peer = read_peer(dir / "peer.txt", blocks.size());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(peer.size(), blocks.size());

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const FieldCase& f = *b.field;
    SCOPED_TRACE(b.name);
    double domain = 0, valid = 0;
    for (std::size_t r = 0; r + 1 < f.ny; ++r)
      for (std::size_t c = 0; c + 1 < f.nx; ++c) {
        const double a = cell_area(f, c, r);
        domain += a;
        const std::size_t k = r * f.nx + c;
        if (std::isfinite(f.values[k]) && std::isfinite(f.values[k + 1]) && std::isfinite(f.values[k + f.nx]) &&
            std::isfinite(f.values[k + f.nx + 1]))
          valid += a;
      }
    const double tol = kAreaTolerance * domain;

    if (b.with_lines) {
      ASSERT_EQ(peer[i].lines.size(), b.lines.size());
      for (std::size_t l = 0; l < b.lines.size(); ++l)
        expect_same_segments(b.lines[l].segments, peer[i].lines[l], fmt::format("level {}", f.levels[l]));
    }

    ASSERT_EQ(peer[i].bin_area.size(), b.bands.bins().size());
    double total = 0;
    for (std::size_t k = 0; k < b.bands.bins().size(); ++k) {
      double ours = 0;
      for (const auto& p : b.bands.pieces())
        if (p.bin == k) ours += ring_area(b.bands.outer(p));
      total += ours;
      EXPECT_NEAR(ours, peer[i].bin_area[k], tol) << "bin " << k;
      EXPECT_LE(peer[i].symdiff[k], tol) << "bin " << k;
    }
    // With open bins at both ends the bands tile every cell that has data.
    if (b.extend == Extend::Both) {
      EXPECT_NEAR(total, valid, tol);
    }
  }
}
