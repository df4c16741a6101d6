/*
 * Computes CAPE, CIN and the LCL and LFC heights, either for one column or for a whole volume and
 * several parcel kinds at once. Both entry points check the array lengths first and build columns
 * with the same assembly step, so they start from identical profiles. The grid path then makes two
 * passes over each block of columns: the first goes as far as the pressures of the moist ascent
 * and queues a job per buoyant parcel, and the second finishes the integrals once the batch has
 * filled in the ascent temperatures. Scratch kept per thread carries its buffers from block to
 * block.
 */
#include "velmor/calc/cape_grid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "velmor/calc/cape_stages.hpp"
#include "velmor/calc/simd_lanes.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMixedLayerDepthHpa = 100.0;
constexpr double kMostUnstableDepthHpa = 300.0;
constexpr double kMixingRatioFloor = 1e-10;
// Columns per pool task: enough parcels to keep every lane of the batched ascent busy.
constexpr std::size_t kColumnsPerTask = 64;

void require_length(std::span<const double> v, std::size_t want, const char* name) {
  if (v.size() != want) {
    throw std::invalid_argument(std::string("cape_cin_grids: ") + name + " has " + std::to_string(v.size()) +
                                " values, expected " + std::to_string(want));
  }
}

// A pressure array of exactly nz values is taken as levels shared by the whole grid; with another
// size it must be the full volume. Lengths must match exactly, so a caller with longer buffers has
// to trim them first.
void check_lengths(const CapeGridInputs& in) {
  const std::size_t n2 = in.nx * in.ny;
  const std::size_t n3 = n2 * in.nz;
  if (in.pressure_pa.size() != in.nz) require_length(in.pressure_pa, n3, "pressure_pa");
  require_length(in.temperature_c, n3, "temperature_c");
  require_length(in.qvapor_kgkg, n3, "qvapor_kgkg");
  require_length(in.height_agl_m, n3, "height_agl_m");
  require_length(in.psfc_pa, n2, "psfc_pa");
  require_length(in.t2_k, n2, "t2_k");
  require_length(in.q2_kgkg, n2, "q2_kgkg");
}

// The levels of one column as cape_cin_profile takes them (hPa, degC, dew points, heights,
// lowest first) and its surface entry.
struct ColumnLevels {
  std::vector<double> p, t, td, h;
  double psfc, tsfc, tdsfc;
};

void assemble_column(const CapeGridInputs& in, std::size_t c, ColumnLevels& out) {
  const std::size_t nz = in.nz;
  const std::size_t stride = in.nx * in.ny;
  const bool shared = in.pressure_pa.size() == nz;
  out.p.resize(nz);
  out.t.resize(nz);
  out.td.resize(nz);
  out.h.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    // Levels of one column lie stride cells apart: with nx = 3 and ny = 2, level 2 of column 4 is
    // at 4 + 2*6 = 16.
    const std::size_t at = c + k * stride;
    const double p = (shared ? in.pressure_pa[k] : in.pressure_pa[at]) / 100.0;
    out.p[k] = p;
    out.t[k] = in.temperature_c[at];
    out.td[k] = dewpoint_from_mixing_ratio(p, in.qvapor_kgkg[at], kMixingRatioFloor);
    out.h[k] = in.height_agl_m[at];
  }
  // The four rows are reversed together so that one index still names one level. A NaN pressure at
  // either end makes the test false and keeps the stored order.
  if (nz >= 2 && out.p[nz - 1] > out.p[0]) {
    for (std::vector<double>* v : {&out.p, &out.t, &out.td, &out.h}) std::reverse(v->begin(), v->end());
  }
  out.psfc = in.psfc_pa[c] / 100.0;
  out.tsfc = in.t2_k[c] - phys::kCelsius;
  out.tdsfc = dewpoint_from_mixing_ratio(out.psfc, in.q2_kgkg[c], kMixingRatioFloor);
}

// What one pool task keeps from block to block.
struct BlockScratch {
  ColumnLevels levels;
  std::vector<detail::CapeEnvironment> env;
  std::vector<detail::ParcelScratch> parcel;  // column-major: parcel of column i, kind k at i*kinds + k
  std::vector<detail::ParcelSetup> setup;
  std::vector<detail::FreeConvection> fc;
  std::vector<detail::AdiabatJob> jobs;
};

}  // namespace

CapeCinResult cape_cin_column(const CapeGridInputs& in, std::size_t column, CapeParcelKind kind,
                              std::optional<double> cap_height_m) {
  check_lengths(in);
  if (column >= in.nx * in.ny) throw std::invalid_argument("cape_cin_column: no such column");
  ColumnLevels c;
  assemble_column(in, column, c);
  return cape_cin_profile(c.p, c.t, c.td, c.h, c.psfc, c.tsfc, c.tdsfc, kind, kMixedLayerDepthHpa,
                          kMostUnstableDepthHpa, cap_height_m);
}

std::vector<CapeCinGrids> cape_cin_grids(const CapeGridInputs& in, std::span<const CapeParcelKind> kinds,
                                         std::optional<double> cap_height_m) {
  check_lengths(in);
  const std::size_t ncols = in.nx * in.ny;
  const std::size_t nk = kinds.size();
  std::vector<CapeCinGrids> out(nk);
  for (CapeCinGrids& g : out) {
    for (std::vector<double>* v : {&g.cape_jkg, &g.cin_jkg, &g.lcl_height_m, &g.lfc_height_m}) v->resize(ncols);
  }
  if (ncols == 0 || nk == 0) return out;

  tbb::enumerable_thread_specific<BlockScratch> scratch;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ncols, kColumnsPerTask), [&](const auto& range) {
    BlockScratch& s = scratch.local();
    const std::size_t first = range.begin();
    const std::size_t count = range.size();
    // Environments and parcel rows only grow, since shrinking would destroy entries along with
    // their inner buffers. The sizes follow count because kColumnsPerTask is a grain size, not a
    // fixed block length.
    s.env.resize(std::max(s.env.size(), count));
    s.parcel.resize(std::max(s.parcel.size(), count * nk));
    s.setup.resize(count * nk);
    s.fc.resize(count * nk);
    s.jobs.clear();
    // Everything up to the moist ascent, parcel by parcel.
    for (std::size_t i = 0; i < count; ++i) {
      assemble_column(in, first + i, s.levels);
      const ColumnLevels& l = s.levels;
      detail::CapeEnvironment& env = s.env[i];
      env.assign(l.p, l.t, l.td, l.h, l.psfc, l.tsfc, l.tdsfc);
      for (std::size_t k = 0; k < nk; ++k) {
        const std::size_t j = i * nk + k;
        detail::ParcelScratch& ps = s.parcel[j];
        s.setup[j] = detail::setup_parcel(env, kinds[k], kMixedLayerDepthHpa, kMostUnstableDepthHpa);
        // The row spans the whole environment, but the next call leaves entries below scan_from
        // alone, so those may still hold values of an earlier parcel.
        ps.b.resize(env.size());
        detail::wobus_buoyancy_levels(env, s.setup[j], ps.b);
        s.fc[j] = detail::scan_lfc_el(env, s.setup[j], ps.b);
        if (!s.fc[j].found) continue;
        detail::ascent_pressures(env, s.setup[j], ps);
        // The job borrows raw pointers into this parcel's trace rows, which must not be
        // reallocated before the batch has run. The ascent starts at the LCL temperature because
        // the first trace pressure is the LCL.
        s.jobs.push_back({ps.trace_p.data(), ps.trace_p.size(), s.setup[j].lcl.tlcl_c, ps.trace_t.data()});
      }
    }
    // The ascents of every buoyant parcel of the block at once.
    detail::moist_adiabat_batch(s.jobs.data(), s.jobs.size());
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < nk; ++k) {
        const std::size_t j = i * nk + k;
        // Without a positive area the parcel gets zero CAPE and CIN and a NaN LFC height, while
        // its LCL height is still reported.
        const CapeCinResult r = s.fc[j].found
                                    ? detail::finish_parcel(s.env[i], s.setup[j], s.fc[j], cap_height_m, s.parcel[j])
                                    : CapeCinResult{0.0, 0.0, s.setup[j].lcl_height_m, kNaN};
        // Blocks cover disjoint columns, so tasks write separate elements of the shared grids
        // without a lock.
        const std::size_t c = first + i;
        out[k].cape_jkg[c] = r.cape_jkg;
        out[k].cin_jkg[c] = r.cin_jkg;
        out[k].lcl_height_m[c] = r.lcl_height_m;
        out[k].lfc_height_m[c] = r.lfc_height_m;
      }
    }
  });
  return out;
}

}  // namespace velmor::calc
