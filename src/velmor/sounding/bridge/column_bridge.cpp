#include "velmor/sounding/bridge/column_bridge.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "velmor/calc/ecape.hpp"
#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/level_search.hpp"

namespace velmor::sounding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string count_text(std::size_t n) { return std::to_string(n); }

struct NamedColumn {
  std::string_view name;
  std::span<const double> values;
};

}  // namespace

std::string bridge_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string warning_number_text(double v) {
  if (!std::isfinite(v)) return bridge_number_text(v);
  char buf[64];
  // Two decimals at most, as the page prints its values; trailing zeros and a bare point go.
  // A value too small for two decimals keeps two significant digits ("0.001", "1e-300").
  const double a = std::abs(v);
  const auto r = a >= 1e15              ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6)
                 : a < 0.005 && a > 0.0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 2)
                                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string text(buf, r.ptr);
  if (text.find('.') != std::string::npos && text.find('e') == std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

SoundingBridgeError SoundingBridgeError::too_short(std::string field, std::size_t minimum, std::size_t actual) {
  std::string m = "field `" + field + "` needs at least " + count_text(minimum) + " values, got " + count_text(actual);
  return {Kind::TooShort, std::move(m), std::move(field)};
}

SoundingBridgeError SoundingBridgeError::length_mismatch(std::string field, std::size_t expected, std::size_t actual) {
  std::string m =
      "field `" + field + "` length mismatch: expected " + count_text(expected) + ", got " + count_text(actual);
  return {Kind::LengthMismatch, std::move(m), std::move(field)};
}

SoundingBridgeError SoundingBridgeError::invalid_data(std::string field, std::string detail) {
  std::string m = "field `" + field + "` contains invalid data: " + detail;
  return {Kind::InvalidData, std::move(m), std::move(field)};
}

SoundingBridgeError SoundingBridgeError::profile(ProfileError error) {
  SoundingBridgeError e(Kind::Profile, error.message());
  e.profile_ = std::move(error);
  return e;
}

SoundingBridgeError SoundingBridgeError::image(std::string text) { return {Kind::Image, std::move(text)}; }

SoundingBridgeError SoundingBridgeError::io(std::error_code error) {
  SoundingBridgeError e(Kind::Io, error.message());
  e.io_ = error;
  return e;
}

namespace {

// Lengths and the pressure bound: what every column must pass before its levels are looked at.
std::expected<void, SoundingBridgeError> check_shape_and_values(const ColumnInput& c) {
  using E = SoundingBridgeError;
  const std::size_t n = c.pressure_hpa.size();
  if (n < 2) return std::unexpected(E::too_short("pressure_hpa", 2, n));
  const NamedColumn same_length[] = {{"height_m_msl", c.height_m_msl},
                                     {"temperature_c", c.temperature_c},
                                     {"dewpoint_c", c.dewpoint_c},
                                     {"u_ms", c.u_ms},
                                     {"v_ms", c.v_ms}};
  for (const NamedColumn& col : same_length) {
    if (col.values.size() != n) return std::unexpected(E::length_mismatch(std::string(col.name), n, col.values.size()));
  }
  if (!c.omega_pa_s.empty() && c.omega_pa_s.size() != n) {
    return std::unexpected(E::length_mismatch("omega_pa_s", n, c.omega_pa_s.size()));
  }
  const auto p = c.pressure_hpa;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(p[i]) && p[i] > kMaxColumnPressureHpa) {
      return std::unexpected(E::invalid_data("pressure_hpa", "index " + count_text(i) + " must be at most " +
                                                                 bridge_number_text(kMaxColumnPressureHpa) +
                                                                 " hPa, got " + bridge_number_text(p[i])));
    }
  }
  return {};
}

// The column's own missing-value marker, as the profile reads it.
bool missing(double x) { return std::fabs(x + 9999.0) <= 1e-10; }

// A value no air can have (and NaN) becomes the missing-value marker, with a warning naming
// it; NaN is missing without a word, as -9999 is.
struct PhysicalColumns {
  std::vector<double> p, z, t, td, u, v;
  std::vector<std::string> warnings;
};

PhysicalColumns physical_columns(const ColumnInput& c) {
  PhysicalColumns out;
  const auto take = [&](std::span<const double> in, std::string_view name, std::string_view unit, auto physical) {
    std::vector<double> col(in.begin(), in.end());
    for (std::size_t i = 0; i < col.size(); ++i) {
      const double x = col[i];
      if (std::isnan(x)) {
        col[i] = -9999.0;
      } else if (!missing(x) && !physical(x)) {
        out.warnings.push_back(std::string(name) + " index " + count_text(i) + " is " + warning_number_text(x) +
                               std::string(unit) + ", which no air has; taken as missing");
        col[i] = -9999.0;
      }
    }
    return col;
  };
  out.p = take(c.pressure_hpa, "pressure_hpa", " hPa", physical_pressure);
  out.z = take(c.height_m_msl, "height_m_msl", " m", physical_height);
  out.t = take(c.temperature_c, "temperature_c", " C", physical_temperature);
  out.td = take(c.dewpoint_c, "dewpoint_c", " C", physical_temperature);
  out.u.assign(c.u_ms.begin(), c.u_ms.end());
  out.v.assign(c.v_ms.begin(), c.v_ms.end());
  for (std::size_t i = 0; i < out.u.size(); ++i) {
    double& u = out.u[i];
    double& v = out.v[i];
    if (std::isnan(u) || std::isnan(v) || missing(u) || missing(v)) {
      u = v = -9999.0;
      continue;
    }
    const double speed = std::hypot(u, v);
    if (!physical_wind_speed(speed)) {
      out.warnings.push_back("wind index " + count_text(i) + " is " + warning_number_text(speed) +
                             " m/s, which no air has; taken as missing");
      u = v = -9999.0;
    }
  }
  return out;
}

std::string level_text(std::size_t i, double p) {
  return "level index " + count_text(i) + " (" + warning_number_text(p) + " hPa)";
}

std::string height_level_text(std::size_t i, double z) {
  return "level index " + count_text(i) + " (" + warning_number_text(z) + " m)";
}

// How far a layer's height may stray from its hypsometric thickness and still be taken as
// measured: radiosonde heights are worked out from that thickness, so only rounding of the
// pressures and temperatures written (and the humidity the thickness here leaves out) parts them.
constexpr double kThicknessAllowanceM = 30.0;
constexpr double kThicknessAllowanceShare = 0.05;
// Pressures are written to a whole hPa in the stratosphere, where half an hPa is a few hundred
// metres of thickness: each end of a layer may be off by this much.
constexpr double kPressureRoundingHpa = 0.5;

// The scale height (m) of a layer at the mean of its two temperatures (C; either alone where the
// other is missing, 255 K where both are).
double scale_height(double t_lo, double t_hi) {
  const bool has_lo = !missing(t_lo), has_hi = !missing(t_hi);
  const double mean_c = has_lo && has_hi ? 0.5 * (t_lo + t_hi) : has_lo ? t_lo : has_hi ? t_hi : -18.15;
  return calc::phys::kRd / calc::phys::kG * (mean_c + 273.15);
}

// The hypsometric thickness (m) from p_lo to p_hi (hPa) at that scale height.
double hypsometric_thickness(double p_lo, double p_hi, double t_lo, double t_hi) {
  return scale_height(t_lo, t_hi) * std::log(p_lo / p_hi);
}

// Indices as ranges: "index 3", "indices 1-9", "indices 1-3, 5, 7-9".
std::string index_ranges_text(std::span<const std::size_t> indices) {
  std::string text;
  for (std::size_t k = 0; k < indices.size();) {
    std::size_t e = k;
    while (e + 1 < indices.size() && indices[e + 1] == indices[e] + 1) ++e;
    text += (text.empty() ? "" : ", ") + count_text(indices[k]) + (e > k ? "-" + count_text(indices[e]) : "");
    k = e + 1;
  }
  return (indices.size() == 1 ? "index " : "indices ") + text;
}

// How many times the hypsometric thickness the heights of the levels rise, layer by layer
// between levels of `levels` at least kFactorLayerM thick (so that heights rounded to the metre
// on a dense column weigh nothing): the ratio of the middle thickness (the weighted median).
// None without a layer of any thickness.
constexpr double kFactorLayerM = 100.0;

template <class Thickness>
std::optional<double> height_thickness_factor(const std::vector<std::size_t>& levels, std::span<const double> z,
                                              const Thickness& thickness) {
  std::vector<std::pair<double, double>> ratios;  // (ratio, thickness)
  double total = 0.0;
  std::size_t from = 0;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    const double h = thickness(levels[from], levels[k]);
    // The column's last layer counts however thin, so that a thin column has one.
    if (!(h >= kFactorLayerM || (h > 0.0 && k + 1 == levels.size() && ratios.empty()))) continue;
    ratios.emplace_back((z[levels[k]] - z[levels[from]]) / h, h);
    total += h;
    from = k;
  }
  if (ratios.empty()) return std::nullopt;
  std::sort(ratios.begin(), ratios.end());
  double sum = 0.0;
  for (const auto& [ratio, h] : ratios) {
    sum += h;
    if (sum >= 0.5 * total) return ratio;
  }
  return ratios.back().first;
}

// What a column's heights that do not follow its thickness say, with the likely cause.
std::string height_factor_text(double factor) {
  if (factor < 0.0) {
    return "height_m_msl falls " + warning_number_text(-factor) +
           " times the hypsometric thickness of the column as the pressure falls: heights reversed?";
  }
  std::string hint;
  if (factor >= 2.9 && factor <= 3.7) {
    hint = ": heights in feet?";
  } else if (factor == 0.0) {
    hint = ": every level at one height?";
  } else if (factor >= 0.0005 && factor <= 0.002) {
    hint = ": heights in kilometres?";
  }
  return "height_m_msl rises " + warning_number_text(factor) + " times the hypsometric thickness of the column" + hint;
}

}  // namespace

std::expected<void, SoundingBridgeError> validate_sounding_column(const ColumnInput& c) {
  if (auto ok = check_shape_and_values(c); !ok) return ok;
  auto prepared = prepare_sounding_levels(c);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return {};
}

std::expected<PreparedColumn, SoundingBridgeError> prepare_sounding_levels(const ColumnInput& c) {
  using E = SoundingBridgeError;
  const std::size_t n = c.pressure_hpa.size();
  PhysicalColumns cols = physical_columns(c);
  std::vector<double>& p = cols.p;
  std::vector<double>& t = cols.t;
  std::vector<double>& td = cols.td;
  const std::span<const double> z = cols.z, u = cols.u, v = cols.v;
  const auto has = [](std::span<const double> col, std::size_t i) { return !missing(col[i]); };
  // A placeholder row carries no observation: no temperature, no dew point, no wind.
  const auto placeholder = [&](std::size_t i) { return !has(t, i) && !has(td, i) && !has(u, i); };
  PreparedColumn out;
  out.warnings = std::move(cols.warnings);
  std::vector<bool> keep(n, true);

  // Above the top of the atmosphere the analysis models there is nothing its formulas describe.
  for (std::size_t i = 0; i < n; ++i) {
    if (!has(p, i) || !(p[i] < kModelTopPressureHpa)) continue;
    keep[i] = false;
    out.warnings.push_back(level_text(i, p[i]) + " lies above " + warning_number_text(kModelTopPressureHpa) +
                           " hPa, the top of the atmosphere the analysis models; left out");
  }

  // A level without a pressure (a height-only wind level, as radiosonde archives write them) is
  // used for what it has: its wind, placed by its height among the levels that have both. Its
  // temperature and dew point mean nothing without a pressure. Without a height or a wind it
  // has nothing to give.
  std::vector<bool> placed_by_height(n, false);
  std::vector<bool> had_thermodynamics(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i] || has(p, i)) continue;
    if (!has(z, i) || !has(u, i)) {
      if (!placeholder(i) || has(z, i)) {
        out.warnings.push_back("level index " + count_text(i) + " has no pressure and no " +
                               (has(z, i) ? "wind" : "height") + "; left out");
      }
      keep[i] = false;
      continue;
    }
    placed_by_height[i] = true;
    had_thermodynamics[i] = has(t, i) || has(td, i);
    t[i] = td[i] = -9999.0;
  }

  // The surface is the lowest level that has pressure, height, temperature and dew point; the
  // rows an archive writes below the ground (a standard level at a pressure above the
  // station's, without data) are not part of the sounding, nor is a lower row that lacks one of
  // them (a surface report without its dew point): that row says which it lacks.
  std::optional<std::size_t> sfc;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] && has(p, i) && has(z, i) && has(t, i) && has(td, i) && (!sfc || p[i] > p[*sfc])) sfc = i;
  }
  for (std::size_t i = 0; sfc && i < n; ++i) {
    if (!keep[i]) continue;
    if (has(p, i) && p[i] > p[*sfc]) {
      keep[i] = false;
      std::string lacks;
      for (const auto& [col, name] : {std::pair{z, "height"}, std::pair{std::span<const double>(t), "temperature"},
                                      std::pair{std::span<const double>(td), "dewpoint"}}) {
        if (!has(col, i)) lacks += (lacks.empty() ? "" : " or ") + std::string(name);
      }
      if (placeholder(i)) {
        out.warnings.push_back(level_text(i, p[i]) + " lies below the surface level (" + warning_number_text(p[*sfc]) +
                               " hPa) and is left out");
      } else {
        out.warnings.push_back(level_text(i, p[i]) + " has no " + lacks +
                               ", so the surface is the lowest level with pressure, height, temperature and "
                               "dewpoint (" +
                               warning_number_text(p[*sfc]) + " hPa); left out");
      }
    } else if (placed_by_height[i] && !(z[i] > z[*sfc])) {
      keep[i] = false;
      out.warnings.push_back(height_level_text(i, z[i]) + " has no pressure and does not lie above the surface (" +
                             warning_number_text(z[*sfc]) + " m); left out");
    }
  }

  // The levels that carry data, a pressure and a height, lowest first: the heights the
  // hypsometric thickness of their pressures and temperatures can vouch for.
  std::vector<std::size_t> anchors;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] && !placed_by_height[i] && has(p, i) && has(z, i) && !placeholder(i)) anchors.push_back(i);
  }
  // A column of one level written many times (every row alike, or one pressure on every row) is
  // one level, as a column of one row is: refused, naming the rows that repeat it.
  std::vector<std::size_t> with_pressure;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] && !placed_by_height[i] && has(p, i) && !placeholder(i)) with_pressure.push_back(i);
  }
  if (with_pressure.size() >= 2 && std::all_of(with_pressure.begin(), with_pressure.end(),
                                               [&](std::size_t i) { return p[i] == p[with_pressure[0]]; })) {
    const std::size_t first = with_pressure[0];
    const bool alike = std::all_of(with_pressure.begin(), with_pressure.end(), [&](std::size_t i) {
      return z[i] == z[first] && t[i] == t[first] && td[i] == td[first] && u[i] == u[first] && v[i] == v[first];
    });
    return std::unexpected(
        E::invalid_data("pressure_hpa", "fewer than two levels remain once repeated levels are merged: " +
                                            index_ranges_text({with_pressure.begin() + 1, with_pressure.end()}) +
                                            " repeat the " + (alike ? "level" : "pressure") + " of index " +
                                            count_text(first) + " (" + bridge_number_text(p[first]) + " hPa)"));
  }

  const auto thickness = [&](std::size_t lo, std::size_t hi) {
    return hypsometric_thickness(p[lo], p[hi], t[lo], t[hi]);
  };
  const auto off = [&](std::size_t lo, std::size_t hi) { return std::fabs(z[hi] - z[lo] - thickness(lo, hi)); };
  const auto allowance = [&](std::size_t lo, std::size_t hi) {
    // The scale height of the layer times the share of its pressures that rounding may move.
    const double rounding = scale_height(t[lo], t[hi]) * kPressureRoundingHpa * (1.0 / p[lo] + 1.0 / p[hi]);
    return kThicknessAllowanceM + kThicknessAllowanceShare * std::fabs(thickness(lo, hi)) + rounding;
  };

  // A pressure rising between levels with data refuses the column below, naming it: the
  // heights of such a column are not judged.
  bool pressures_fall = true;
  for (std::size_t k = 1; k < with_pressure.size(); ++k) {
    pressures_fall = pressures_fall && !(p[with_pressure[k]] > p[with_pressure[k - 1]] + 1e-6);
  }

  // Heights that as a whole do not follow the thickness (written in feet, every level at one
  // height, listed top first) would give a confident answer of another atmosphere: the column
  // is refused. The layers' own ratios are weighed by their thickness and the middle one taken,
  // so that a few heights typed wrong do not decide it.
  if (auto factor = pressures_fall ? height_thickness_factor(anchors, z, thickness) : std::nullopt;
      factor && !(*factor >= 0.5 && *factor <= 2.0)) {
    return std::unexpected(E::invalid_data("height_m_msl", height_factor_text(*factor)));
  }

  // A run of heights typed wrong (a digit too many on two levels together, a few levels
  // thousands of metres too high) is judged against the nearest levels below and above it that
  // the thickness between them vouches for: every level of the run is left out, and no good
  // level around it is blamed. The levels of a run agree among themselves as often as not, so
  // a level is never judged by its own neighbours alone. A level far off the last level taken
  // starts a run when a level a few levels up agrees with that one again; when none does, the
  // heights changed for good there and are left as they are.
  constexpr std::size_t kLongestRun = 32;
  std::vector<bool> placed_by_thickness(n, false);
  std::size_t before = 0;  // the level taken below anchors[a], when a > 0
  for (std::size_t a = 0, k = 1; pressures_fall && k < anchors.size(); ++k) {
    const std::size_t g = anchors[a], i = anchors[k];
    if (off(g, i) <= 3.0 * allowance(g, i)) {
      before = g;
      a = k;
      continue;
    }
    std::optional<std::size_t> back;
    for (std::size_t j = k + 1; j < anchors.size() && j <= k + kLongestRun; ++j) {
      if (off(g, anchors[j]) <= allowance(g, anchors[j])) {
        back = j;
        break;
      }
    }
    if (!back && anchors.size() - k <= kLongestRun && a > 0 && off(before, g) <= allowance(before, g)) {
      // A run that reaches the top has no level above to vouch for it: the two levels below it
      // that agree do. Its heights are taken as missing, each then placed by the thickness.
      for (std::size_t r = k; r < anchors.size(); ++r) {
        const std::size_t bad = anchors[r];
        out.warnings.push_back(level_text(bad, p[bad]) + " has height " + warning_number_text(z[bad]) +
                               " m, out of line with the levels below it (" + warning_number_text(z[before]) +
                               " m at " + warning_number_text(p[before]) + " hPa, " + warning_number_text(z[g]) +
                               " m at " + warning_number_text(p[g]) + " hPa); placed by the hypsometric thickness");
        cols.z[bad] = -9999.0;
        placed_by_thickness[bad] = true;
      }
      break;
    }
    if (!back) {
      before = g;
      a = k;
      continue;
    }
    const std::size_t above = anchors[*back];
    for (std::size_t r = k; r < *back; ++r) {
      const std::size_t bad = anchors[r];
      keep[bad] = false;
      out.warnings.push_back(level_text(bad, p[bad]) + " has height " + warning_number_text(z[bad]) +
                             " m, out of line with the levels around it (" + warning_number_text(z[g]) + " m at " +
                             warning_number_text(p[g]) + " hPa, " + warning_number_text(z[above]) + " m at " +
                             warning_number_text(p[above]) + " hPa); left out");
    }
    before = g;
    a = *back;
    k = *back;
  }

  // Pressure must not rise between levels with data: a placeholder row out of order is left
  // out, a level with data out of order refuses the column. Heights must not fall between the
  // levels that carry a pressure (a level placed by its height stands wherever its height puts
  // it): of two levels out of order, the one the layers around them disown is left out. That
  // is the lower one unless the hypsometric thickness from the level below the higher one
  // reaches the lower one, and the higher one lies far off that thickness: a height typed too
  // high, which would otherwise take every good level above it along.
  std::optional<std::size_t> last_p;
  // The levels with data, a pressure and a height kept so far, lowest first.
  std::vector<std::size_t> chain;
  bool height_dropped = false;
  const auto next_rising = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t k = from + 1; k < n; ++k) {
      if (keep[k] && has(p, k) && has(z, k) && !placeholder(k)) return k;
    }
    return std::nullopt;
  };
  const auto disowned = [&](std::size_t a, std::size_t i) {
    if (chain.size() >= 2) {
      const std::size_t b = chain[chain.size() - 2];
      return off(b, i) <= allowance(b, i) && off(b, a) > 3.0 * allowance(b, a);
    }
    // The lowest level kept: judged from the layer above the lower level.
    const std::optional<std::size_t> d = next_rising(i);
    return d && off(i, *d) <= allowance(i, *d) && off(a, i) > 3.0 * allowance(a, i);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i] || placed_by_height[i]) continue;
    const bool empty_row = placeholder(i);
    if (last_p && p[i] > p[*last_p] + 1e-6) {
      if (empty_row) {
        keep[i] = false;
        out.warnings.push_back(level_text(i, p[i]) + " has no temperature, dewpoint or wind and is out of order; " +
                               "left out");
        continue;
      }
      return std::unexpected(E::invalid_data(
          "pressure_hpa", "values must be monotonic non-increasing, but index " + count_text(i) + " rose from " +
                              bridge_number_text(p[*last_p]) + " to " + bridge_number_text(p[i])));
    }
    while (has(z, i) && !chain.empty() && z[chain.back()] > z[i] + 1e-6) {
      const std::size_t a = chain.back();
      if (empty_row) {
        keep[i] = false;
        out.warnings.push_back(level_text(i, p[i]) + " has no temperature, dewpoint or wind and its height " +
                               "is out of order; left out");
        break;
      }
      height_dropped = true;
      if (disowned(a, i)) {
        keep[a] = false;
        chain.pop_back();
        const std::size_t below = chain.empty() ? i : chain.back();
        const std::size_t above = chain.empty() ? *next_rising(i) : i;
        out.warnings.push_back(level_text(a, p[a]) + " has height " + warning_number_text(z[a]) +
                               " m, out of line with the levels around it (" + warning_number_text(z[below]) +
                               " m at " + warning_number_text(p[below]) + " hPa, " + warning_number_text(z[above]) +
                               " m at " + warning_number_text(p[above]) + " hPa); left out");
        continue;
      }
      keep[i] = false;
      out.warnings.push_back(level_text(i, p[i]) + " has height " + warning_number_text(z[i]) + " m, below the " +
                             warning_number_text(z[a]) + " m of the level under it; left out");
      break;
    }
    if (!keep[i] || empty_row) continue;
    last_p = i;
    if (has(z, i)) chain.push_back(i);
  }

  // The pressure of a level placed by height: linear in ln p between the kept levels with both
  // whose heights bracket its own, wherever it stands in the input (an archive may list its
  // height-only wind levels after the whole ascent). Above the highest such level there is
  // none to place it by.
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i] || !placed_by_height[i]) continue;
    const auto hi = std::partition_point(chain.begin(), chain.end(), [&](std::size_t k) { return z[k] < z[i]; });
    if (hi == chain.end()) {
      keep[i] = false;
      out.warnings.push_back(height_level_text(i, z[i]) +
                             " has no pressure and lies above the highest level with one; left out");
      continue;
    }
    if (z[*hi] == z[i]) {
      p[i] = p[*hi];
    } else if (hi == chain.begin()) {
      keep[i] = false;
      out.warnings.push_back(height_level_text(i, z[i]) +
                             " has no pressure and lies below the lowest level with one; left out");
      continue;
    } else {
      const std::size_t lo = *(hi - 1);
      const double f = (z[i] - z[lo]) / (z[*hi] - z[lo]);
      p[i] = std::exp(std::log(p[lo]) + f * (std::log(p[*hi]) - std::log(p[lo])));
    }
    placed.push_back(i);
    if (had_thermodynamics[i]) {
      out.warnings.push_back(height_level_text(i, z[i]) +
                             " has no pressure: its wind is placed by its height, its temperature and dewpoint are "
                             "left out");
    }
  }

  const std::size_t usable = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true));
  if (height_dropped && usable < 2) {
    return std::unexpected(E::invalid_data("height_m_msl", "fewer than two levels remain whose heights rise"));
  }

  // The levels in order: those that came with a pressure as they stand (their pressures do not
  // rise), each placed level merged in at its pressure, after a level of the same pressure.
  std::stable_sort(placed.begin(), placed.end(),
                   [&](std::size_t a, std::size_t b) { return p[a] > p[b] || (p[a] == p[b] && z[a] < z[b]); });
  std::vector<std::size_t> order;
  order.reserve(usable);
  std::size_t next_placed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i] || placed_by_height[i]) continue;
    while (next_placed < placed.size() && p[placed[next_placed]] > p[i]) order.push_back(placed[next_placed++]);
    order.push_back(i);
  }
  order.insert(order.end(), placed.begin() + static_cast<std::ptrdiff_t>(next_placed), placed.end());

  const bool with_omega = !c.omega_pa_s.empty();
  for (const std::size_t i : order) {
    double dew = td[i];
    // A dew point above the temperature is a sensor's error of a saturated level.
    if (has(t, i) && has(td, i) && dew > t[i] + 1e-6) {
      out.warnings.push_back("dewpoint_c index " + count_text(i) + " has dewpoint " + warning_number_text(dew) +
                             " C above temperature " + warning_number_text(t[i]) + " C; taken as saturated");
      dew = t[i];
    }
    out.pressure_hpa.push_back(p[i]);
    out.height_m_msl.push_back(z[i]);
    out.temperature_c.push_back(t[i]);
    out.dewpoint_c.push_back(dew);
    out.u_ms.push_back(u[i]);
    out.v_ms.push_back(v[i]);
    if (with_omega) out.omega_pa_s.push_back(std::isfinite(c.omega_pa_s[i]) ? c.omega_pa_s[i] : -9999.0);
  }

  // Levels above the highest height (a top height no air has, or not written) would leave the
  // values that reach the top (the effective shear of a parcel still buoyant there) without a
  // height: each is given its hypsometric height from the level below, as the levels below it
  // were measured.
  std::size_t top = out.height_m_msl.size();
  while (top > 0 && missing(out.height_m_msl[top - 1])) --top;
  for (std::size_t k = top, below = top - 1; top > 0 && k < order.size(); ++k) {
    const std::size_t i = order[k];
    if (placeholder(i) || !(out.pressure_hpa[k] < out.pressure_hpa[below])) continue;
    out.height_m_msl[k] =
        out.height_m_msl[below] + hypsometric_thickness(out.pressure_hpa[below], out.pressure_hpa[k],
                                                        out.temperature_c[below], out.temperature_c[k]);
    below = k;
    if (placed_by_thickness[i]) continue;  // its warning says so already
    out.warnings.push_back(level_text(i, p[i]) + " has no height; given " + warning_number_text(out.height_m_msl[k]) +
                           " m, the hypsometric height from the level below");
  }
  return out;
}

namespace {

std::expected<std::pair<SoundingProfile, std::vector<std::string>>, SoundingBridgeError> profile_and_warnings(
    const ColumnInput& c) {
  if (auto ok = check_shape_and_values(c); !ok) return std::unexpected(std::move(ok.error()));
  auto prepared = prepare_sounding_levels(c);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedColumn& k = *prepared;
  // The missing-value marker stays missing: scaled to knots it would read as a real wind.
  const auto to_knots = [](double& x) { x = missing(x) ? kNaN : x * kMsToKnots; };
  std::for_each(k.u_ms.begin(), k.u_ms.end(), to_knots);
  std::for_each(k.v_ms.begin(), k.v_ms.end(), to_knots);
  ProfileMetadata meta;
  meta.station_id = c.metadata.station_id;
  meta.valid_time = c.metadata.valid_time;
  meta.latitude_deg = c.metadata.latitude_deg.value_or(kNaN);
  meta.longitude_deg = c.metadata.longitude_deg.value_or(kNaN);
  meta.elevation_m = c.metadata.elevation_m.value_or(kNaN);
  auto profile = new_profile_from_uv(k.pressure_hpa, k.height_m_msl, k.temperature_c, k.dewpoint_c, k.u_ms, k.v_ms,
                                     k.omega_pa_s, std::move(meta));
  if (!profile) return std::unexpected(SoundingBridgeError::profile(std::move(profile.error())));
  return std::pair{std::move(*profile), std::move(k.warnings)};
}

}  // namespace

std::expected<SoundingProfile, SoundingBridgeError> build_column_profile(const ColumnInput& c) {
  auto r = profile_and_warnings(c);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

EcapeColumnInput ecape_column_input(const SoundingProfile& profile) {
  EcapeColumnInput in;
  const std::size_t n = profile.size();
  // The kernel's environment is the parcel code's: a level is there when it has pressure,
  // height, temperature and dew point, whatever its wind. A level without a wind takes the wind
  // interpolated between the nearest levels with one (held beyond the lowest and highest).
  std::vector<std::size_t> windy;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(profile.u[i]) && std::isfinite(profile.v[i])) windy.push_back(i);
  }
  if (windy.empty()) return in;
  // Found for all the levels of a gap at once: a radiosonde that loses its winds (or heights)
  // over a long stretch costs no search down and up the gap at each of its levels.
  const PressureInterpolator u_at(profile.pres, profile.u), v_at(profile.pres, profile.v),
      z_at(profile.pres, profile.hght);
  for (std::size_t i = 0; i < n; ++i) {
    const double p = profile.pres[i] * 100.0;
    // A level without its height is used by its pressure, at the height the parcel code gives it.
    const double z = std::isfinite(profile.hght[i]) ? profile.hght[i] : z_at(profile.pres[i]);
    const double t = profile.tmpc[i] + 273.15;
    const double td = profile.dwpc[i] + 273.15;
    if (!(std::isfinite(p) && p > 0.0) || !std::isfinite(z) || !(std::isfinite(t) && t > 0.0) ||
        !(std::isfinite(td) && td > 0.0)) {
      continue;
    }
    // Heights must rise and pressures fall from one level to the next: a layer of no
    // thickness adds nothing to the integrals, and the kernel takes none.
    if (!in.pressure_pa.empty() && (p >= in.pressure_pa.back() || z <= in.height_m.back())) {
      in.left_out.push_back(i);
      continue;
    }
    double u = profile.u[i];
    double v = profile.v[i];
    if (!std::isfinite(u) || !std::isfinite(v)) {
      u = u_at(profile.pres[i]);
      v = v_at(profile.pres[i]);
      if (!std::isfinite(u) || !std::isfinite(v)) {
        const std::size_t held = i < windy.front() ? windy.front() : windy.back();
        u = profile.u[held];
        v = profile.v[held];
      }
    }
    in.pressure_pa.push_back(p);
    in.height_m.push_back(z);
    in.temperature_k.push_back(t);
    in.dewpoint_k.push_back(td);
    in.u_ms.push_back(u * kKnotsToMs);
    in.v_ms.push_back(v * kKnotsToMs);
  }
  return in;
}

double positive_buoyancy_integral(std::span<const double> z, std::span<const double> b, double cape, double depth) {
  if (z.size() < 2 || b.size() != z.size()) return cape == 0.0 ? 0.0 : kNaN;
  const double top = z[0] + depth;
  double sum = 0.0;
  for (std::size_t i = 1; i < z.size(); ++i) {
    const double z0 = z[i - 1], z1 = z[i];
    if (!std::isfinite(z0) || !std::isfinite(z1) || z0 >= top || z0 >= z1) continue;
    if (!std::isfinite(b[i - 1]) || !std::isfinite(b[i])) continue;
    const double seg = std::min(top, z1) - z0;
    if (seg <= 0.0) continue;
    const double f = std::clamp(seg / (z1 - z0), 0.0, 1.0);
    const double bb = b[i - 1];
    const double bt = b[i - 1] + (b[i] - b[i - 1]) * f;
    if (bb <= 0.0 && bt <= 0.0) continue;
    if (bb >= 0.0 && bt >= 0.0) {
      sum += seg * (bb + bt) / 2.0;
    } else if (bb < 0.0) {  // rising through zero buoyancy
      const double c = std::clamp(-bb / (bt - bb), 0.0, 1.0);
      sum += std::max(bt, 0.0) / 2.0 * seg * (1.0 - c);
    } else {  // falling through zero buoyancy
      const double c = std::clamp(bb / (bb - bt), 0.0, 1.0);
      sum += std::max(bb, 0.0) / 2.0 * seg * c;
    }
  }
  return sum;
}

calc::EcapeOptions ecape_parcel_options(std::uint8_t parcel_type) {
  calc::EcapeOptions o;
  o.mixed_layer_depth_pa = 10000.0;
  o.inflow_bottom_m = 0.0;
  o.inflow_top_m = 1000.0;
  o.pseudoadiabatic = true;  // the kernel's ascent switch, on
  o.parcel_type = static_cast<calc::EcapeParcelType>(parcel_type);
  o.storm_motion_type = calc::StormMotionType::RightMoving;
  return o;
}

EcapeParcelValues compute_ecape_parcel(const EcapeColumnInput& in, std::uint8_t parcel_type) {
  calc::EcapeOptions o = ecape_parcel_options(parcel_type);
  const auto run = [&](const calc::EcapeOptions& options) {
    return calc::ecape_column(in.height_m, in.pressure_pa, in.temperature_k, in.dewpoint_k, in.u_ms, in.v_ms, options);
  };
  const auto entraining = run(o);
  o.entrainment_rate = 0.0;
  const auto undiluted = run(o);
  if (!entraining || !undiluted) return EcapeParcelValues::missing();
  const calc::ParcelProfile& trace = undiluted->profile;
  return {
      entraining->ecape,
      entraining->ncape,
      undiluted->cape,
      undiluted->cin,
      positive_buoyancy_integral(trace.height_m, trace.buoyancy_ms2, undiluted->cape, 3000.0),
      positive_buoyancy_integral(trace.height_m, trace.buoyancy_ms2, undiluted->cape, 6000.0),
  };
}

std::expected<SoundingAnalysis, SoundingBridgeError> analyze_sounding_column(const ColumnInput& column) {
  auto built = profile_and_warnings(column);
  if (!built) return std::unexpected(std::move(built.error()));
  SoundingProfile* profile = &built->first;
  SoundingAnalysis a;
  a.warnings = std::move(built->second);
  a.parameters = compute_sounding_parameters(*profile);
  // A downdraft without a start layer has no energy to give, which is not an energy of 0: a
  // column without dew points cannot say how cold its downdraft would be.
  const std::vector<double>& short_layers = a.parameters.downdraft.short_of_dewpoints;
  const std::string short_text =
      short_layers.empty() ? std::string()
                           : "the " + std::string(short_layers.size() == 1 ? "layer" : "layers") + " from " +
                                 warning_number_text(short_layers.front()) +
                                 (short_layers.size() == 1 ? "" : " to " + warning_number_text(short_layers.back())) +
                                 " hPa up, whose dewpoints stop short";
  if (a.parameters.downdraft.trace_pres.empty()) {
    a.parameters.downdraft.dcape = kNaN;
    a.warnings.push_back(short_layers.empty()
                             ? "no level within 400 hPa of the surface has a dewpoint; DCAPE is missing"
                             : "no 100 hPa layer within 400 hPa of the surface has dewpoints throughout (" +
                                   short_text + "); DCAPE is missing");
  } else if (!short_layers.empty()) {
    a.warnings.push_back("the downdraft source search left out " + short_text +
                         "; DCAPE starts from the other layers' lowest theta-e");
  }
  const EcapeColumnInput in = ecape_column_input(*profile);
  for (std::size_t i : in.left_out) {
    a.warnings.push_back("the level at " + warning_number_text(profile->pres[i]) + " hPa (" +
                         warning_number_text(profile->hght[i]) + " m) does not lie above the level below it; " +
                         "left out of the ECAPE integration");
  }
  a.ecape = {EcapeParcelValues::missing(), EcapeParcelValues::missing(), EcapeParcelValues::missing()};
  if (in.pressure_pa.size() >= 3) {
    a.ecape = {compute_ecape_parcel(in, 0), compute_ecape_parcel(in, 2), compute_ecape_parcel(in, 1)};
  }
  a.metadata = column.metadata;
  a.profile = std::move(*profile);
  return a;
}

}  // namespace velmor::sounding
