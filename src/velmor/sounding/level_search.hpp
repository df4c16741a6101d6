#pragma once
// Binary searches for the first neighbouring pair of levels that brackets a value, on columns
// kept in order (a profile's pressures fall from the ground up, its missing pressures sorted to
// the end). They find the same pair as a walk from the bottom would, in log n steps, so lookups
// made per level or per hPa stay cheap on one-second radiosonde columns of 10,000 levels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace velmor::sounding::detail {

// Whether two heights or pressures differ by no more than the rounding of the arithmetic that
// produced them (a height above ground recomputed from heights above sea level, a pressure
// read back through its logarithm): such a value is the level itself, so no answer depends on
// the last bit of an input.
inline bool within_rounding(double a, double b) {
  return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Number of leading finite values of a column whose missing values all come last.
inline std::size_t finite_prefix(std::span<const double> col) {
  const auto end = std::partition_point(col.begin(), col.end(), [](double x) { return !std::isnan(x); });
  return static_cast<std::size_t>(end - col.begin());
}

// Whether the leading values never rise and every value after them is missing: the order in
// which the falling-pressure search below finds the bottom-most bracketing pair.
inline bool falls_then_missing(std::span<const double> col) {
  std::size_t i = 0;
  for (; i < col.size() && !std::isnan(col[i]); ++i) {
    if (i > 0 && col[i] > col[i - 1]) return false;
  }
  for (; i < col.size(); ++i) {
    if (!std::isnan(col[i])) return false;
  }
  return true;
}

// The upper index j of the first pair (j - 1, j) with col[j - 1] >= x >= col[j] on a column whose
// values never rise and whose missing values all come last; 0 when no pair brackets x (x NaN
// included). The missing tail needs no count: NaN > x is false, so the tail already lies on the
// far side of the partition, and a pair reaching into it brackets nothing.
inline std::size_t falling_bracket(std::span<const double> col, double x) {
  if (col.size() < 2 || std::isnan(x)) return 0;
  // First level at or below x; the pair ending there brackets x when the level above is higher.
  const std::size_t j = static_cast<std::size_t>(
      std::partition_point(col.begin(), col.end(), [x](double v) { return v > x; }) - col.begin());
  const std::size_t upper = j == 0 ? 1 : j;
  if (upper < col.size() && col[upper - 1] >= x && x >= col[upper]) return upper;
  // A hair above the first level or below the last one is that level.
  if (j == 0) return within_rounding(x, col[0]) && !std::isnan(col[1]) ? 1 : 0;
  if (j >= 2 && within_rounding(x, col[j - 1])) return j - 1;
  return 0;
}

// The levels a masked interpolation at x uses: the nearest level at or below x (by pressure,
// lo) and at or above it (hi) at which col has a value, for falling pressures as above. A level
// of pressure exactly x with a value answers alone (lo == hi). found is false when no level
// on one side has a value: a gap in one column never blanks the layers around it, and nothing
// is extrapolated beyond the column's last value.
struct MaskedPair {
  std::size_t lo = 0;
  std::size_t hi = 0;
  bool found = false;
};

// Levels the masked searches below have stepped over on this thread: what a gap in a column
// costs them, for tests that hold that cost to the column's length.
inline thread_local std::size_t masked_steps = 0;

// The bracketing pair (lo, hi) = (j - 1, j) of falling_bracket when it answers at once: both
// have a value, or x is one of them and it has one. found is false when the pair must be
// widened to the nearest levels with a value (`widen` is then true), or when nothing brackets x.
struct MaskedStart {
  MaskedPair pair;
  bool widen = false;
};

inline MaskedStart masked_start(std::span<const double> levels, std::span<const double> col, double x) {
  const std::size_t j = falling_bracket(levels, x);
  if (j == 0) return {};
  const std::size_t lo = j - 1;
  const std::size_t hi = j;
  if (!std::isnan(col[lo]) && !std::isnan(col[hi])) return {{lo, hi, true}};
  if (within_rounding(levels[lo], x) && !std::isnan(col[lo])) return {{lo, lo, true}};
  if (within_rounding(levels[hi], x) && !std::isnan(col[hi])) return {{hi, hi, true}};
  return {{lo, hi, false}, true};
}

inline MaskedPair masked_bracket(std::span<const double> levels, std::span<const double> col, double x) {
  const std::size_t n = std::min(levels.size(), col.size());
  const MaskedStart start = masked_start(levels.first(n), col, x);
  if (!start.widen) return start.pair;
  std::size_t lo = start.pair.lo;
  std::size_t hi = start.pair.hi;
  while (std::isnan(col[lo])) {
    if (lo == 0) return {};
    --lo;
    ++masked_steps;
  }
  while (std::isnan(col[hi])) {
    ++masked_steps;
    if (++hi >= n || std::isnan(levels[hi])) return {};
  }
  return {lo, hi, true};
}

// masked_bracket for many values of x on one column: the nearest levels with a value below and
// above every level are tabled in one pass each way, so that a lookup inside a gap of any
// length takes no walk. Each lookup gives what masked_bracket gives. The tables are made by the
// first lookup that lands in a gap: a column without one costs no more than its searches.
// Not for use by several threads at once.
class MaskedBrackets {
 public:
  MaskedBrackets(std::span<const double> levels, std::span<const double> col)
      : levels_(levels.first(std::min(levels.size(), col.size()))), col_(col.first(levels_.size())) {}

  MaskedPair at(double x) const {
    const MaskedStart start = masked_start(levels_, col_, x);
    if (!start.widen) return start.pair;
    if (below_.empty()) table();
    const std::size_t lo = below_[start.pair.lo];
    const std::size_t hi = above_[start.pair.hi];
    if (lo == kNone || hi == kNone) return {};
    return {lo, hi, true};
  }

 private:
  void table() const {
    const std::size_t n = levels_.size();
    below_.assign(n, kNone);
    above_.assign(n, kNone);
    for (std::size_t k = 0; k < n; ++k) {
      below_[k] = !std::isnan(col_[k]) ? k : k == 0 ? kNone : below_[k - 1];
    }
    // Upwards the widening stops at the first level without a pressure (the missing tail).
    for (std::size_t k = n; k-- > 0;) {
      above_[k] = !std::isnan(col_[k]) ? k : k + 1 < n && !std::isnan(levels_[k + 1]) ? above_[k + 1] : kNone;
    }
    masked_steps += 2 * n;
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::span<const double> levels_;
  std::span<const double> col_;
  mutable std::vector<std::size_t> below_;
  mutable std::vector<std::size_t> above_;
};

// Among the first `count` values of a column, which never fall: the first pair with
// col[j - 1] <= x <= col[j]; 0 when none brackets x (x NaN included).
inline std::size_t rising_bracket(std::span<const double> col, std::size_t count, double x) {
  if (count < 2 || std::isnan(x)) return 0;
  const auto first = col.begin();
  const std::size_t j = static_cast<std::size_t>(
      std::partition_point(first, first + static_cast<std::ptrdiff_t>(count), [x](double v) { return v < x; }) - first);
  const std::size_t upper = j == 0 ? 1 : j;
  if (upper < count && col[upper - 1] <= x && x <= col[upper]) return upper;
  if (j == 0) return within_rounding(x, col[0]) ? 1 : 0;
  if (j >= 2 && within_rounding(x, col[j - 1])) return j - 1;
  return 0;
}

}  // namespace velmor::sounding::detail
