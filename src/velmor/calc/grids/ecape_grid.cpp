/*
 * Runs three parcel calculations on every column of a grid and gathers them into one set of grids
 * per parcel kind. Both public functions go through run_grid and differ only in whether pressure
 * is one list of levels or one value per grid point. run_grid checks the inputs, sizes the result
 * lists, lets one ColumnRunner serve all pool tasks, and splits the lists into grids at the end.
 * The runner holds references to inputs, options and lists, and the tasks stay apart because each
 * writes only the slots of its own columns.
 */
#include "velmor/calc/grids/ecape_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/ecape.hpp"
#include "velmor/calc/grid_columns.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMixingRatioFloor = 1e-10;
constexpr double kMixedLayerDepthPa = 10000.0;
constexpr double kInflowTopM = 1000.0;
// A column costs three parcel pairs lifted in 20 m steps: a handful per pool task is plenty.
constexpr std::size_t kColumnsPerTask = 2;

constexpr std::array<EcapeParcelType, 3> kParcelTypes = {EcapeParcelType::SurfaceBased, EcapeParcelType::MixedLayer,
                                                         EcapeParcelType::MostUnstable};

// The failed column: NaN in the six values and 1 in the mask, used for all parcel kinds.
const wind::EcapeParcelColumn kFailed{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 1};

// Dew point (K) of mixing ratio w at p (Pa), never above the temperature t (K).
double dewpoint_k(double p_pa, double w_kgkg, double t_k) {
  const double td = dewpoint_from_mixing_ratio(p_pa / 100.0, w_kgkg, kMixingRatioFloor) + phys::kCelsius;
  // An undefined dew point is also replaced by t, which makes the level saturated. A dew point of
  // 291 K at t = 290 K becomes 290 K.
  return std::isnan(td) || td > t_k ? t_k : td;
}

// What the checks work out on the way, kept so that the runner need not multiply or parse again.
struct Checked {
  std::size_t cells = 0;
  StormMotionType motion = StormMotionType::RightMoving;
};

std::expected<Checked, std::string> check(const EcapeGridInputs& in, const EcapeGridOptions& o, bool shared_levels) {
  if (shared_levels && in.pressure_pa.size() != in.nz)
    return std::unexpected("ECAPE pressure levels input must have length nz");
  std::size_t cells = 0, volume = 0;
  // The second product is formed only if the first one fits. After an overflow cells is
  // meaningless, but the loop below returns on !fits in its first pass, before the surface checks
  // use it.
  const bool fits = !__builtin_mul_overflow(in.nx, in.ny, &cells) && !__builtin_mul_overflow(cells, in.nz, &volume);
  const std::span<const double> levels[] = {in.pressure_pa,  in.temperature_c, in.qvapor_kgkg,
                                            in.height_agl_m, in.u_ms,          in.v_ms};
  // Shared pressure was already measured against nz, so the loop skips index 0; pressure_pa
  // therefore has to stay first in the array.
  for (std::size_t i = shared_levels ? 1 : 0; i < std::size(levels); ++i) {
    if (!fits || levels[i].size() != volume) return std::unexpected("ECAPE 3-D inputs must all have length nx*ny*nz");
  }
  for (std::span<const double> f : {in.psfc_pa, in.t2_k, in.q2_kgkg, in.u10_ms, in.v10_ms}) {
    if (f.size() != cells) return std::unexpected("ECAPE surface inputs must all have length nx*ny");
  }
  if (o.storm_u.has_value() != o.storm_v.has_value()) {
    return std::unexpected("storm_u and storm_v must either both be provided or both be omitted");
  }
  const auto motion = parse_storm_motion_type(o.storm_motion_type);
  if (!motion) {
    return std::unexpected(
        fmt::format("unsupported ECAPE storm_motion_type '{}'; expected 'right_moving', 'bunkers_rm', 'left_moving', "
                    "'bunkers_lm', or 'mean_wind'",
                    o.storm_motion_type));
  }
  return Checked{cells, *motion};
}

// Builds the sounding of each column and runs its three parcels; results go to the column's
// slot of each parcel kind's list.
class ColumnRunner {
 public:
  ColumnRunner(const EcapeGridInputs& in, const EcapeGridOptions& o, const Checked& c, bool shared_levels,
               std::array<std::vector<wind::EcapeParcelColumn>, 3>& out)
      : in_(in), o_(o), cells_(c.cells), motion_(c.motion), shared_(shared_levels), out_(out) {
    // With shared levels the pressure order is one decision for the whole grid.
    shared_bottom_up_ = shared_ && in.nz > 0 && in.pressure_pa[0] >= in.pressure_pa[in.nz - 1];
  }

  void run(std::size_t first, std::size_t last) {
    // One sounding per task, reserved for nz levels plus the ground, so its storage is reused
    // across the columns.
    wind::SoundingColumns s;
    s.reserve(in_.nz + 1);
    for (std::size_t c = first; c < last; ++c) run_column(s, c);
  }

 private:
  double pressure(std::size_t c, std::size_t k) const {
    return shared_ ? in_.pressure_pa[k] : in_.pressure_pa[c + k * cells_];
  }

  // Needs nz > 0, since nz - 1 would wrap; run_column tests that first. Pressure falling with the
  // index settles it, and otherwise heights that do not fall still count as bottom-up. Only a
  // column such as 20000 Pa at 12000 m first and 100000 Pa at 50 m last is read in reverse.
  bool bottom_up(std::size_t c) const {
    const std::size_t top = in_.nz - 1;
    if (shared_ ? shared_bottom_up_ : pressure(c, 0) >= pressure(c, top)) return true;
    return in_.height_agl_m[c + top * cells_] >= in_.height_agl_m[c];
  }

  void run_column(wind::SoundingColumns& s, std::size_t c) {
    s.clear();
    const double t2 = in_.t2_k[c];
    // The ground goes in first, at height 0, because the model levels have to continue the column
    // upward from it. The 2 m temperature is already in K, unlike the level temperatures below.
    wind::push_valid_level(s, in_.psfc_pa[c], 0.0, t2, dewpoint_k(in_.psfc_pa[c], in_.q2_kgkg[c], t2), in_.u10_ms[c],
                           in_.v10_ms[c]);
    const std::size_t nz = in_.nz;
    const bool up = nz > 0 && bottom_up(c);
    for (std::size_t n = 0; n < nz; ++n) {
      const std::size_t k = up ? n : nz - 1 - n;
      const std::size_t at = c + k * cells_;
      const double p = pressure(c, k);
      const double t = in_.temperature_c[at] + phys::kCelsius;
      wind::push_valid_level(s, p, in_.height_agl_m[at], t, dewpoint_k(p, in_.qvapor_kgkg[at], t), in_.u_ms[at],
                             in_.v_ms[at]);
    }
    // Fewer than two levels make no layer to lift through, so all three kinds are marked failed
    // before any motion is resolved.
    if (s.size() < 2) {
      for (auto& kind : out_) kind[c] = kFailed;
      return;
    }
    // Resolved once per column, so the three parcels see the same storm motion.
    const auto [su, sv] =
        wind::resolve_storm_motion(s.pressure_pa, s.height_m, s.u_ms, s.v_ms, motion_, o_.storm_u, o_.storm_v);
    EcapeOptions eo;
    eo.mixed_layer_depth_pa = kMixedLayerDepthPa;
    eo.inflow_bottom_m = 0.0;
    eo.inflow_top_m = kInflowTopM;
    eo.storm_u = su;
    eo.storm_v = sv;
    eo.entrainment_rate = o_.entrainment_rate;
    eo.pseudoadiabatic = o_.pseudoadiabatic;
    // The motion is already settled in su and sv, so it is passed on as the user's own and not as
    // the type named in the options.
    eo.storm_motion_type = StormMotionType::UserDefined;
    for (std::size_t k = 0; k < kParcelTypes.size(); ++k) {
      eo.parcel_type = kParcelTypes[k];
      const auto r = ecape_column(s.height_m, s.pressure_pa, s.temperature_k, s.dewpoint_k, s.u_ms, s.v_ms, eo);
      // A missing LFC or EL becomes 0.0 with mask 0, unlike a failure, which gives NaN with mask
      // 1. A reader of the grids must therefore take a height of 0 as "none" in an unmasked
      // column.
      out_[k][c] =
          r ? wind::EcapeParcelColumn{r->ecape, r->ncape, r->cape, r->cin, r->lfc.value_or(0.0), r->el.value_or(0.0), 0}
            : kFailed;
    }
  }

  const EcapeGridInputs& in_;
  const EcapeGridOptions& o_;
  std::size_t cells_;
  StormMotionType motion_;
  bool shared_;
  bool shared_bottom_up_ = false;
  std::array<std::vector<wind::EcapeParcelColumn>, 3>& out_;
};

std::expected<EcapeGridResult, std::string> run_grid(const EcapeGridInputs& in, const EcapeGridOptions& o,
                                                     bool shared_levels) {
  const auto checked = check(in, o, shared_levels);
  if (!checked) return std::unexpected(checked.error());
  std::array<std::vector<wind::EcapeParcelColumn>, 3> columns;
  // Sized before the loop starts, because tasks assign by column index and must never make a list
  // grow.
  for (auto& kind : columns) kind.resize(checked->cells);
  ColumnRunner runner(in, o, *checked, shared_levels, columns);
  detail::parallel_ranges(checked->cells, kColumnsPerTask,
                          [&](std::size_t first, std::size_t last) { runner.run(first, last); });
  // The indices follow the order of kParcelTypes; changing one without the other would swap the
  // parcel kinds.
  return EcapeGridResult{wind::split_ecape_columns(columns[0]), wind::split_ecape_columns(columns[1]),
                         wind::split_ecape_columns(columns[2])};
}

}  // namespace

std::expected<EcapeGridResult, std::string> ecape_grid(const EcapeGridInputs& in, const EcapeGridOptions& options) {
  return run_grid(in, options, false);
}

std::expected<EcapeGridResult, std::string> ecape_grid_with_levels(const EcapeGridInputs& in,
                                                                   const EcapeGridOptions& options) {
  // A full nx*ny*nz pressure array is refused here unless its size happens to equal nz, as with a
  // single column.
  return run_grid(in, options, true);
}

}  // namespace velmor::calc
