#include "velmor/sounding/params/inflow.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

namespace velmor::sounding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_values(const ParcelEnvironment& env, std::size_t i) {
  return !std::isnan(env.tmpc[i]) && !std::isnan(env.dwpc[i]);
}

// A NaN CAPE or CIN (a lifting that stopped early) fails every comparison, so it neither starts
// nor ends the layer.
bool feeds(const ParcelResult& r, double cape_bound, double cin_bound) {
  return r.cape >= cape_bound && r.cin > cin_bound;
}

// Each level's parcel is lifted only as far as the comparison with the bounds needs, and most
// are settled between two adiabats lifted once: a search over a one-second radiosonde's
// thousands of levels would otherwise lift every parcel of the layer through the whole column.
std::optional<bool> level_feeds(const ParcelEnvironment& env, BoundsTest& test, std::size_t i) {
  return test.meets(define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i])));
}

}  // namespace

std::pair<double, double> effective_inflow_layer(const ParcelEnvironment& env, double cape_bound, double cin_bound,
                                                 const ParcelResult* mu) {
  const std::pair<double, double> none{kNaN, kNaN};
  if (env.sfc >= env.size()) return none;
  ParcelResult own;
  if (mu == nullptr) {
    own = parcel_cape(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
    mu = &own;
  }
  if (mu->cape == 0.0 || std::isnan(mu->cape) || std::isnan(mu->cin) || !feeds(*mu, cape_bound, cin_bound)) {
    return none;
  }
  // The top of the lifting is never tried, as bottom or as top; nor is any level above it, which
  // has no temperature to lift.
  const std::size_t top = lifting_top(env);
  BoundsTest test(env, cape_bound, cin_bound);
  std::size_t i = env.sfc;
  for (; i < top; ++i) {
    if (has_values(env, i) && level_feeds(env, test, i) == true) break;
  }
  if (i >= top) return none;
  const double pbot = env.pres[i];
  for (std::size_t j = i + 1; j < top; ++j) {
    if (!has_values(env, j) || level_feeds(env, test, j) != false) continue;
    // The top is the last usable level below the first failing one.
    std::size_t k = j - 1;
    while (k > i && !has_values(env, k)) --k;
    return {pbot, std::min(pbot, env.pres[k])};
  }
  return {pbot, kNaN};
}

}  // namespace velmor::sounding
