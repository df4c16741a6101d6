#pragma once
// Parcel thermodynamics and the parcel environment. The parcel formulas are polynomial fits
// (Wobus saturated adiabats, a polynomial saturation vapour pressure and LCL temperature),
// deliberately distinct from the Bolton-type formulas of the profile's own columns.
// Pressures hPa, temperatures degrees C, mixing ratios g/kg. The Wobus function, the LCL
// temperature and the temperature at a mixing ratio are calc's own; potential temperature,
// the dry lift and the moist lift use the sounding's kappa (formulas.hpp).
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/formulas.hpp"
#include "velmor/sounding/level_search.hpp"

namespace velmor::sounding {

double parcel_vapor_pressure(double t);
double parcel_mixing_ratio(double p, double t);
// Falls back to t when the dew point gives no usable mixing ratio.
double parcel_virtual_temperature(double p, double t, double td);
using calc::lcl_temperature;

struct LclPoint {
  double pres;
  double tmpc;
};
LclPoint dry_lift(double p, double t, double td);
// temperature_at_mixing_ratio (w, p): the temperature whose saturation mixing ratio at p is w;
// close to, not exactly, the inverse of parcel_mixing_ratio.
using calc::temperature_at_mixing_ratio;
using calc::wobus;
// The saturated adiabat through (p, t): its Wobus label, degrees C.
double moist_adiabat(double p, double t);
// The temperature at p2 on the saturated adiabat labelled thetam. A parcel's temperature along
// its moist ascent is this of the one label it took where it saturated: re-labelled from each
// level's own temperature, the search's small miss would add up level by level, so that a
// column of more levels would lift the same air to another temperature.
double moist_adiabat_temperature(double thetam, double p2);

namespace detail {
// Reads of a saturated adiabat (moist_adiabat_temperature) on this thread: for tests that hold
// an analysis's cost to its column's length.
inline thread_local std::size_t adiabat_reads = 0;
}  // namespace detail

// Saturated parcel at (p, t) moved moist-adiabatically to p2, up or down.
double moist_lift(double p, double t, double p2);
// Dry lift to the LCL, then moist back to p.
double parcel_wet_bulb(double p, double t, double td);
// Potential temperature after moist ascent to 100 hPa, degrees C.
double parcel_thetae(double p, double t, double td);
// Moist potential temperature at 1000 hPa, ranking levels by instability.
double parcel_theta_w(double p, double t, double td);

struct ParcelEnvironment {
  std::vector<double> pres;
  std::vector<double> hght;
  std::vector<double> tmpc;
  std::vector<double> dwpc;
  std::vector<double> vtmp;
  std::vector<double> thetae;  // degrees C
  std::vector<double> wetbulb;
  std::size_t sfc = 0;  // as passed by the caller
  std::size_t top = 0;  // always the last level
  // The pressures never rise and missing ones come last (as a profile holds them): lookups by
  // pressure search instead of walk.
  bool pressures_fall = false;

  std::size_t size() const { return pres.size(); }
};

struct ParcelKind {
  enum class Tag { Surface, Forecast, MostUnstable, MixedLayer, User };
  Tag tag = Tag::Surface;
  double depth = 0.0;  // Forecast, MostUnstable, MixedLayer (hPa)
  double pres = 0.0;   // User
  double tmpc = 0.0;   // User
  double dwpc = 0.0;   // User

  static ParcelKind surface() { return {}; }
  static ParcelKind forecast(double depth) { return {Tag::Forecast, depth, 0.0, 0.0, 0.0}; }
  static ParcelKind most_unstable(double depth) { return {Tag::MostUnstable, depth, 0.0, 0.0, 0.0}; }
  static ParcelKind mixed_layer(double depth) { return {Tag::MixedLayer, depth, 0.0, 0.0, 0.0}; }
  static ParcelKind user(double p, double t, double td) { return {Tag::User, 0.0, p, t, td}; }
};

struct ParcelStart {
  ParcelKind kind;
  double pres;
  double tmpc;
  double dwpc;
};

// The four columns must be of one length (those of one profile); anything else is a
// programming error and throws std::invalid_argument.
ParcelEnvironment new_parcel_environment(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                         std::vector<double> dwpc, std::size_t sfc);
// The same environment without the equivalent potential and wet-bulb temperatures (NaN), which
// take a saturated-adiabat read each: for a caller that only looks the environment up (the
// diagram shading the parcels an analysis lifted).
ParcelEnvironment new_lookup_environment(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                         std::vector<double> dwpc, std::size_t sfc);
// The last level with a pressure and a temperature (top when none has both): where every
// parcel's lifting ends. The levels above it (a placeholder row, a wind-only level at the top
// of an archive's ascent) carry nothing a parcel is lifted through, so they neither add to its
// sums nor end them.
std::size_t lifting_top(const ParcelEnvironment& env);
// column is one of env's own columns (hght, tmpc, dwpc or vtmp); linear in ln p.
double env_interp(const ParcelEnvironment& env, std::span<const double> column, double p);
// env_interp at many pressures of one column, its answers the same: the levels with a value
// nearest each level are tabled once, so that lookups inside a long gap of the column (the
// temperatures of the levels placed by their height alone) take no walk across it. The
// environment must outlive it.
class EnvInterpolator {
 public:
  EnvInterpolator(const ParcelEnvironment& env, std::span<const double> column);
  double operator()(double p) const;

 private:
  const ParcelEnvironment& env_;
  std::span<const double> column_;
  std::optional<detail::MaskedBrackets> brackets_;
};
double isotherm_pressure(const ParcelEnvironment& env, double t);
double most_unstable_level(const ParcelEnvironment& env, double pbot, double ptop);
ParcelStart define_parcel(const ParcelEnvironment& env, const ParcelKind& kind);

}  // namespace velmor::sounding
