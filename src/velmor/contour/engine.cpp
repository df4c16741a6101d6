#include "velmor/contour/engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "velmor/core/huge_pages.hpp"

namespace velmor::contour {

namespace {

bool flat(double a, double b) { return std::abs(a - b) <= kFlatTolerance; }

bool same_point(const ContourPoint& a, const ContourPoint& b) {
  return std::abs(a.x - b.x) <= kSamePointTolerance && std::abs(a.y - b.y) <= kSamePointTolerance;
}

// Clamp to [0, 1]; a NaN passes through (and later makes its ring degenerate).
double clamp_unit(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }

template <ValueSide side>
bool on_side(double value, double threshold) {
  if constexpr (side == ValueSide::AtOrAbove)
    return value >= threshold;
  else if constexpr (side == ValueSide::Below)
    return value < threshold;
  else
    return value <= threshold;
}

// In-place dedupe of n points; returns the new count.
std::size_t dedupe_in_place(ContourPoint* p, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (kept == 0 || !same_point(p[kept - 1], p[i])) p[kept++] = p[i];
  if (kept >= 2 && same_point(p[kept - 1], p[0])) --kept;
  return kept;
}

// Clips n vertices into out, which must hold 2n; returns the count written.
template <ValueSide side>
std::size_t clip_into(const CellVertex* in, std::size_t n, double threshold, CellVertex* out) {
  if (n == 0) return 0;
  std::size_t m = 0;
  CellVertex prev = in[n - 1];
  bool prev_in = on_side<side>(prev.value, threshold);
  for (std::size_t i = 0; i < n; ++i) {
    const CellVertex cur = in[i];
    const bool cur_in = on_side<side>(cur.value, threshold);
    if (cur_in != prev_in) {
      CellVertex x{prev.x, prev.y, threshold};
      if (!flat(prev.value, cur.value)) {
        const double t = clamp_unit((threshold - prev.value) / (cur.value - prev.value));
        x.x = prev.x + t * (cur.x - prev.x);
        x.y = prev.y + t * (cur.y - prev.y);
      }
      out[m++] = x;
    }
    if (cur_in) out[m++] = cur;
    prev = cur;
    prev_in = cur_in;
  }
  return m;
}

std::size_t clip_into(const CellVertex* in, std::size_t n, double threshold, ValueSide side, CellVertex* out) {
  switch (side) {
    case ValueSide::AtOrAbove:
      return clip_into<ValueSide::AtOrAbove>(in, n, threshold, out);
    case ValueSide::Below:
      return clip_into<ValueSide::Below>(in, n, threshold, out);
    case ValueSide::AtOrBelow:
      return clip_into<ValueSide::AtOrBelow>(in, n, threshold, out);
  }
  return 0;
}

// The band rings of one cell and bin in fixed storage: four triangles, each
// clipped twice (3 -> at most 6 -> at most 12 vertices). The clipping
// scratch lives here too, so that it is not set up afresh for every triangle.
struct CellRings {
  static constexpr std::size_t kMaxPoints = 12;
  std::array<std::array<ContourPoint, kMaxPoints>, 4> points;
  std::array<std::size_t, 4> sizes{};
  std::size_t count = 0;
  std::span<const ContourPoint> ring(std::size_t i) const { return {points[i].data(), sizes[i]}; }

  std::array<CellVertex, 3> triangle;
  std::array<CellVertex, 6> first;
  std::array<CellVertex, kMaxPoints> second;
};

void band_rings_into(const ContourCell& cell, const BandBin& bin, CellRings& out) {
  out.count = 0;
  // Which of the five vertices (corners, then the centre) lie beyond each
  // bound. A triangle with no vertex beyond a bound clips to itself there
  // and one with all three beyond clips to nothing, so only the rest is
  // clipped. (Vertices made by the lower clip carry the lower bound, which
  // is within the upper one, so the upper test holds after it too.)
  std::array<bool, 5> low{}, high{};
  for (std::size_t i = 0; i < 5; ++i) {
    const double v = i < 4 ? cell.corners[i].value : cell.centre.value;
    low[i] = bin.lower && !on_side<ValueSide::AtOrAbove>(v, *bin.lower);
    high[i] = bin.upper && !(bin.closed_top ? on_side<ValueSide::AtOrBelow>(v, *bin.upper)
                                            : on_side<ValueSide::Below>(v, *bin.upper));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t k1 = (k + 1) & 3;
    const int lows = int(low[k]) + int(low[k1]) + int(low[4]);
    const int highs = int(high[k]) + int(high[k1]) + int(high[4]);
    if (lows == 3 || highs == 3) continue;
    out.triangle = {cell.corners[k], cell.corners[k1], cell.centre};
    const CellVertex* cur = out.triangle.data();
    std::size_t n = 3;
    if (lows > 0) {
      n = clip_into<ValueSide::AtOrAbove>(cur, n, *bin.lower, out.first.data());
      if (n < 3) continue;
      cur = out.first.data();
    }
    if (highs > 0) {
      n = bin.closed_top ? clip_into<ValueSide::AtOrBelow>(cur, n, *bin.upper, out.second.data())
                         : clip_into<ValueSide::Below>(cur, n, *bin.upper, out.second.data());
      if (n < 3) continue;
      cur = out.second.data();
    }
    ContourPoint* pts = out.points[out.count].data();
    for (std::size_t i = 0; i < n; ++i) pts[i] = {cur[i].x, cur[i].y};
    n = dedupe_in_place(pts, n);
    if (ring_degenerate({pts, n})) continue;
    out.sizes[out.count++] = n;
  }
}

// Quantised point: integers of round(v * 1e9), half away from zero,
// saturating, NaN as 0. Equal points computed along different triangles meet.
struct QPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const QPoint&) const = default;
};

inline std::int64_t quantise(double v) {
  const double s = v * 1e9;
  // Below 2^52 in magnitude the truncation and the remainder are exact, so
  // this is round-half-away-from-zero without a library call or a branch
  // on the data; above it every double is already an integer.
  if (std::abs(s) < 4503599627370496.0) {
    const std::int64_t i = std::int64_t(s);
    const double rest = s - double(i);
    return i + std::int64_t(rest >= 0.5) - std::int64_t(rest <= -0.5);
  }
  if (std::isnan(s)) return 0;
  if (s >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (s <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(s);
}

inline QPoint quantise(const ContourPoint& p) { return {quantise(p.x), quantise(p.y)}; }

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Dense ids 0, 1, 2 ... for distinct keys, reused from one merge to the next.
// A cell's merge has a dozen keys or so, where a scan beats hashing; larger
// inputs go through an open-addressing table. The ids, not the lookup, decide
// every result, so both ways give the same output.
template <class Key>
class KeyIds {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  void reset(std::size_t capacity) {
    keys_.clear();
    hashes_.clear();
    large_ = capacity > kScanLimit;
    if (large_) {
      std::size_t size = 64;
      while (size < 2 * capacity) size <<= 1;
      table_.assign(size, kNone);
      mask_ = size - 1;
    }
  }

  std::uint32_t id(const Key& key, std::uint64_t hash) {
    if (!large_) {
      for (std::size_t i = 0; i < keys_.size(); ++i)
        if (hashes_[i] == hash && keys_[i] == key) return std::uint32_t(i);
      return append(key, hash);
    }
    for (std::size_t slot = mix(hash) & mask_;; slot = (slot + 1) & mask_) {
      const std::uint32_t id = table_[slot];
      if (id == kNone) return table_[slot] = append(key, hash);
      if (hashes_[id] == hash && keys_[id] == key) return id;
    }
  }

  std::size_t size() const { return keys_.size(); }

 private:
  static constexpr std::size_t kScanLimit = 32;
  std::uint32_t append(const Key& key, std::uint64_t hash) {
    keys_.push_back(key);
    hashes_.push_back(hash);
    return std::uint32_t(keys_.size() - 1);
  }
  std::vector<Key> keys_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> table_;
  std::size_t mask_ = 0;
  bool large_ = false;
};

// Fuses ring pieces into outlines: edges met twice are inside the union and
// drop out, the rest are walked into rings. Points are compared through their
// quantised form, numbered once per merge. Scratch storage is kept between
// merges, so merging the rings of one cell after another allocates nothing.
class RingMerger {
 public:
  // `deduped`: every ring is already the output of dedupe_ring, so its
  // second pass can only drop a last point that is the same as the first.
  template <class Emit>
  void merge(std::span<const std::span<const ContourPoint>> rings, bool deduped, Emit&& emit) {
    collect_edges(rings, deduped);
    index_incidence();
    trace(emit);
  }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  struct Edge {
    std::uint32_t a, b;  // vertex positions of the start and the end
    std::uint32_t key;   // id of the undirected key
  };

  void collect_edges(std::span<const std::span<const ContourPoint>> rings, bool deduped) {
    std::size_t total = 0;
    for (const auto& r : rings) total += r.size();
    pts_.resize(total);
    pid_.resize(total);
    point_ids_.reset(total);
    edge_keys_.reset(total);
    edges_.clear();
    std::size_t used = 0;
    for (const auto& r : rings) {
      ContourPoint* p = pts_.data() + used;
      std::copy(r.begin(), r.end(), p);
      std::size_t n = r.size();
      if (!deduped)
        n = dedupe_in_place(p, n);
      else if (n >= 2 && same_point(p[n - 1], p[0]))
        --n;
      if (n < 3) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const QPoint q = quantise(p[i]);
        pid_[used + i] = point_ids_.id(q, std::uint64_t(q.x) * 0x9e3779b97f4a7c15ull ^ std::uint64_t(q.y));
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = std::uint32_t(used + i);
        const std::uint32_t b = std::uint32_t(used + (i + 1 == n ? 0 : i + 1));
        if (same_point(pts_[a], pts_[b])) continue;
        // Quantised points compare as their ids do, so the undirected
        // key is the pair of ids, smaller first.
        const std::uint64_t lo = std::min(pid_[a], pid_[b]);
        const std::uint64_t hi = std::max(pid_[a], pid_[b]);
        const std::uint64_t key = lo << 32 | hi;
        edges_.push_back({a, b, edge_keys_.id(key, key)});
      }
      used += n;
    }
    counts_.assign(edge_keys_.size(), 0);
    for (const Edge& e : edges_) ++counts_[e.key];
    kept_.clear();
    for (const Edge& e : edges_)
      if (counts_[e.key] == 1) kept_.push_back(e);
  }

  // Each point's list holds the kept edges touching it in kept order, an
  // edge entered at its start before its end.
  void index_incidence() {
    head_.assign(point_ids_.size(), kNone);
    tail_.assign(point_ids_.size(), kNone);
    entry_edge_.clear();
    entry_next_.clear();
    for (std::uint32_t k = 0; k < kept_.size(); ++k)
      for (std::uint32_t end : {kept_[k].a, kept_[k].b}) {
        const std::uint32_t point = pid_[end];
        const std::uint32_t entry = std::uint32_t(entry_edge_.size());
        entry_edge_.push_back(k);
        entry_next_.push_back(kNone);
        if (head_[point] == kNone)
          head_[point] = entry;
        else
          entry_next_[tail_[point]] = entry;
        tail_[point] = entry;
      }
  }

  // The first edge of the point's list not yet used, or kNone. Used edges
  // stay used, so the list's head moves past them for good.
  std::uint32_t next_unused(std::uint32_t point) {
    std::uint32_t& head = head_[point];
    while (head != kNone && used_[entry_edge_[head]]) head = entry_next_[head];
    return head == kNone ? kNone : entry_edge_[head];
  }

  template <class Emit>
  void trace(Emit& emit) {
    used_.assign(kept_.size(), 0);
    for (std::uint32_t k = 0; k < kept_.size(); ++k) {
      if (used_[k]) continue;
      const Edge& e = kept_[k];
      used_[k] = 1;
      ring_.clear();
      ring_.push_back(pts_[e.a]);
      ring_.push_back(pts_[e.b]);
      const std::uint32_t start = pid_[e.a];
      std::uint32_t current = pid_[e.b];
      bool closed = true;
      while (current != start) {
        const std::uint32_t next = next_unused(current);
        if (next == kNone) {
          closed = false;
          break;
        }
        used_[next] = 1;
        const Edge& f = kept_[next];
        const bool forwards = pid_[f.a] == current;
        const std::uint32_t far = forwards ? f.b : f.a;
        if (!same_point(pts_[far], ring_.back())) ring_.push_back(pts_[far]);
        current = pid_[far];
      }
      if (!closed) continue;
      const std::size_t n = dedupe_in_place(ring_.data(), ring_.size());
      if (ring_degenerate({ring_.data(), n})) continue;
      emit(std::span<const ContourPoint>(ring_.data(), n));
    }
  }

  std::vector<ContourPoint> pts_;
  std::vector<std::uint32_t> pid_;  // per vertex: id of its quantised point
  KeyIds<QPoint> point_ids_;
  KeyIds<std::uint64_t> edge_keys_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> counts_;
  std::vector<Edge> kept_;
  std::vector<std::uint32_t> head_, tail_;  // per point id: its list
  std::vector<std::uint32_t> entry_edge_, entry_next_;
  std::vector<unsigned char> used_;
  std::vector<ContourPoint> ring_;
};

// The merge of one cell's band rings (at most four rings of at most
// CellRings::kMaxPoints points) in fixed storage, giving exactly what
// RingMerger gives for them. With at most 64 vertices, and so at most 64
// edges, each point keeps the set of edges touching it as one bit mask:
// an edge is shared when another edge touches both of its ends, and the
// next edge of a walk is the lowest unused bit of the current point's mask,
// which is the first unused entry of RingMerger's list.
class CellMerger {
 public:
  template <class Emit>
  void merge(const CellRings& rings, Emit&& emit) {
    collect_edges(rings);
    trace(emit);
  }

 private:
  static constexpr std::size_t kMax = 4 * CellRings::kMaxPoints;
  static_assert(kMax <= 64, "edge sets are 64-bit masks");

  // Vertices are numbered by their place in the rings' storage, ring r's
  // point i being r * CellRings::kMaxPoints + i, and read from there.
  void collect_edges(const CellRings& rings) {
    pts_ = rings.points[0].data();
    std::size_t points = 0, edges = 0;
    std::uint64_t loops = 0;  // edges whose ends quantise alike
    for (std::size_t r = 0; r < rings.count; ++r) {
      const std::size_t used = r * CellRings::kMaxPoints;
      const ContourPoint* p = pts_ + used;
      std::size_t n = rings.sizes[r];
      if (n >= 2 && same_point(p[n - 1], p[0])) --n;  // the rings are deduped already
      if (n < 3) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const QPoint q = quantise(p[i]);
        std::size_t id = 0;
        while (id < points && !(qx_[id] == q.x && qy_[id] == q.y)) ++id;
        if (id == points) {
          qx_[id] = q.x;
          qy_[id] = q.y;
          touch_[id] = 0;
          ++points;
        }
        pid_[used + i] = std::uint8_t(id);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = used + i;
        const std::size_t b = used + (i + 1 == n ? 0 : i + 1);
        // Deduped rings have no two neighbours the same but, after a drop
        // at the end, perhaps the last point and the first.
        if (i + 1 == n && same_point(pts_[a], pts_[b])) continue;
        const std::uint64_t bit = std::uint64_t(1) << edges;
        ea_[edges] = std::uint8_t(a);
        eb_[edges] = std::uint8_t(b);
        touch_[pid_[a]] |= bit;
        touch_[pid_[b]] |= bit;
        if (pid_[a] == pid_[b]) loops |= bit;
        ++edges;
      }
    }
    // An edge is kept when no other edge has the same two ends.
    kept_ = 0;
    for (std::size_t e = 0; e < edges; ++e) {
      const std::uint32_t a = pid_[ea_[e]], b = pid_[eb_[e]];
      const std::uint64_t same = a == b ? touch_[a] & loops : touch_[a] & touch_[b];
      if (same == std::uint64_t(1) << e) kept_ |= std::uint64_t(1) << e;
    }
    for (std::size_t i = 0; i < points; ++i) touch_[i] &= kept_;
  }

  template <class Emit>
  void trace(Emit& emit) {
    std::uint64_t unused = kept_;
    for (std::uint64_t todo = kept_; todo != 0; todo &= todo - 1) {
      const std::size_t k = std::size_t(std::countr_zero(todo));
      if (!(unused >> k & 1)) continue;
      unused &= ~(std::uint64_t(1) << k);
      std::size_t n = 0;
      ring_[n++] = pts_[ea_[k]];
      ring_[n++] = pts_[eb_[k]];
      const std::uint32_t start = pid_[ea_[k]];
      std::uint32_t current = pid_[eb_[k]];
      bool closed = true;
      while (current != start) {
        const std::uint64_t open = touch_[current] & unused;
        if (open == 0) {
          closed = false;
          break;
        }
        const std::size_t next = std::size_t(std::countr_zero(open));
        unused &= ~(std::uint64_t(1) << next);
        const std::size_t far = pid_[ea_[next]] == current ? eb_[next] : ea_[next];
        if (!same_point(pts_[far], ring_[n - 1])) ring_[n++] = pts_[far];
        current = pid_[far];
      }
      if (!closed) continue;
      n = dedupe_in_place(ring_, n);
      if (ring_degenerate({ring_, n})) continue;
      emit(std::span<const ContourPoint>(ring_, n));
    }
  }

  const ContourPoint* pts_ = nullptr;
  std::uint8_t pid_[kMax];  // per vertex: id of its quantised point
  std::int64_t qx_[kMax], qy_[kMax];
  std::uint64_t touch_[kMax];  // per point id: the edges touching it
  std::uint8_t ea_[kMax], eb_[kMax];
  std::uint64_t kept_ = 0;
  ContourPoint ring_[kMax + 1];
};

// The bins as plain bounds, an absent bound as an infinity (the corners are
// finite, so every comparison comes out as with the bound absent). The upper
// condition of touching holds for a suffix of the ascending bins and the lower
// one for a prefix, so the bins touching [vmin, vmax] are one run.
class BinTable {
 public:
  explicit BinTable(std::span<const BandBin> bins) {
    for (const BandBin& b : bins) {
      lo_.push_back(b.lower.value_or(-std::numeric_limits<double>::infinity()));
      hi_.push_back(b.upper.value_or(std::numeric_limits<double>::infinity()));
      closed_.push_back(b.closed_top);
    }
  }

  // The run [first, last) of bins touching [vmin, vmax]. Neighbouring cells
  // mostly lie in the same bins, so the run is walked to from the first bin
  // of the last cell (`guess`); a search takes over for a far jump.
  std::pair<std::size_t, std::size_t> touching(double vmin, double vmax, std::size_t guess) const {
    const std::size_t n = lo_.size();
    // reaches(b, vmin) is false up to the first bin and true from there on.
    std::size_t first = std::min(guess, n);
    for (int steps = 0;; ++steps) {
      if (steps == 4) {
        first = search(vmin);
        break;
      }
      if (first > 0 && reaches(first - 1, vmin))
        --first;
      else if (first < n && !reaches(first, vmin))
        ++first;
      else
        break;
    }
    // Every bin below the first starts by vmax (its top is at most vmin),
    // so the run ends at the first bin after it that does not.
    std::size_t last = first;
    while (last < n && starts_by(last, vmax)) ++last;
    return {first, last};
  }

  // Every value in [vmin, vmax] lies in bin b (the values are finite).
  bool holds(std::size_t b, double vmin, double vmax) const {
    return vmin >= lo_[b] && (closed_[b] ? vmax <= hi_[b] : vmax < hi_[b]);
  }

 private:
  bool reaches(std::size_t b, double vmin) const { return vmin < hi_[b] || (closed_[b] && vmin == hi_[b]); }
  std::size_t search(double vmin) const {
    std::size_t lo = 0, hi = lo_.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (reaches(mid, vmin))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  bool starts_by(std::size_t b, double vmax) const { return lo_[b] <= vmax; }
  std::vector<double> lo_, hi_;
  std::vector<char> closed_;
};

bool inside_bin(double v, const BandBin& bin) {
  if (!std::isfinite(v)) return false;
  if (bin.lower && !(v >= *bin.lower)) return false;
  if (bin.upper && !(bin.closed_top ? v <= *bin.upper : v < *bin.upper)) return false;
  return true;
}

// Visits the cells in row-major order with their corner points, values,
// column and row, leaving out every cell with a missing (non-finite) corner
// value.
template <class Visit>
void for_each_complete_cell(const ContourField& field, Visit&& visit) {
  const ContourGrid& g = field.grid();
  const std::size_t nx = g.nx();
  for (std::size_t row = 0; row + 1 < g.ny(); ++row) {
    const double* v0 = field.values().data() + row * nx;  // this row
    const double* v1 = v0 + nx;                           // the next
    const ContourPoint* p0 = g.points().data() + row * nx;
    const ContourPoint* p1 = p0 + nx;
    for (std::size_t col = 0; col + 1 < nx; ++col) {
      const std::array<double, 4> v{v0[col], v0[col + 1], v1[col + 1], v1[col]};
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) continue;
      visit(std::array<ContourPoint, 4>{p0[col], p0[col + 1], p1[col + 1], p1[col]}, v, col, row);
    }
  }
}

}  // namespace

ContourCell make_contour_cell(const std::array<ContourPoint, 4>& p, const std::array<double, 4>& v) {
  ContourCell c;
  for (std::size_t k = 0; k < 4; ++k) c.corners[k] = {p[k].x, p[k].y, v[k]};
  c.centre = {(p[0].x + p[1].x + p[2].x + p[3].x) * 0.25, (p[0].y + p[1].y + p[2].y + p[3].y) * 0.25,
              (v[0] + v[1] + v[2] + v[3]) * 0.25};
  return c;
}

std::optional<ContourCell> contour_cell(const ContourField& field, std::size_t col, std::size_t row) {
  auto points = cell_corner_points(field.grid(), col, row);
  auto values = cell_corner_values(field, col, row);
  if (!points || !values) return std::nullopt;
  return make_contour_cell(*points, *values);
}

CellSegments isoline_cell_segments(const ContourCell& cell, double level) {
  CellSegments out;
  const auto& c = cell.corners;
  unsigned index = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (c[k].value >= level) index |= 1u << k;
  if (index == 0 || index == 15) return out;

  auto crossing = [&](unsigned k) -> std::optional<ContourPoint> {
    const CellVertex& a = c[k];
    const CellVertex& b = c[(k + 1) & 3];
    if ((a.value >= level) == (b.value >= level) || flat(a.value, b.value)) return std::nullopt;
    const double t = clamp_unit((level - a.value) / (b.value - a.value));
    return ContourPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  };
  auto emit = [&](unsigned from, unsigned to) {
    const auto p = crossing(from);
    const auto q = crossing(to);
    if (!p || !q) return;
    const double dx = q->x - p->x;
    const double dy = q->y - p->y;
    if (dx * dx + dy * dy > 1e-18) out.push_back({*p, *q});
  };

  // Saddles: with the centre at or above the level the high corners are
  // joined, so the segments cut off the low ones (corners 1 and 3 in case 5,
  // corners 0 and 2 in case 10).
  const bool centre_high = cell.centre.value >= level;
  switch (index) {
    case 1:
    case 14:
      emit(3, 0);
      break;
    case 2:
    case 13:
      emit(0, 1);
      break;
    case 3:
    case 12:
      emit(3, 1);
      break;
    case 4:
    case 11:
      emit(1, 2);
      break;
    case 6:
    case 9:
      emit(0, 2);
      break;
    case 7:
    case 8:
      emit(3, 2);
      break;
    case 5:
    case 10:
      if ((index == 5) == centre_high) {
        emit(0, 1);
        emit(2, 3);
      } else {
        emit(3, 0);
        emit(1, 2);
      }
      break;
    default:
      break;
  }
  return out;
}

std::vector<IsolineLevel> compute_isolines(const ContourField& field, const ContourLevels& levels) {
  const auto lv = levels.values();
  std::vector<IsolineLevel> out(lv.size());
  for (std::size_t i = 0; i < lv.size(); ++i) out[i].level = lv[i];
  // Cells outermost: a level gives segments only when min < level <= max of
  // the corners (otherwise every corner is on one side), so each cell visits
  // just its run of levels; every level's list still comes in cell order.
  for_each_complete_cell(
      field, [&](const std::array<ContourPoint, 4>& p, const std::array<double, 4>& v, std::size_t, std::size_t) {
        const double lo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
        const double hi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
        const std::size_t first = std::size_t(std::upper_bound(lv.begin(), lv.end(), lo) - lv.begin());
        const std::size_t last = std::size_t(std::upper_bound(lv.begin(), lv.end(), hi) - lv.begin());
        if (first >= last) return;
        const ContourCell cell = make_contour_cell(p, v);
        for (std::size_t i = first; i < last; ++i)
          for (const IsolineSegment& s : isoline_cell_segments(cell, lv[i])) out[i].segments.push_back(s);
      });
  return out;
}

bool cell_inside_bin(const ContourCell& cell, const BandBin& bin) {
  if (!inside_bin(cell.centre.value, bin)) return false;
  for (const CellVertex& c : cell.corners)
    if (!inside_bin(c.value, bin)) return false;
  return true;
}

std::optional<BandPolygon> cell_quad_polygon(const ContourCell& cell) {
  std::array<ContourPoint, 4> pts;
  for (std::size_t k = 0; k < 4; ++k) pts[k] = {cell.corners[k].x, cell.corners[k].y};
  const std::size_t n = dedupe_in_place(pts.data(), 4);
  if (ring_degenerate({pts.data(), n})) return std::nullopt;
  return BandPolygon{ContourRing(pts.begin(), pts.begin() + std::ptrdiff_t(n)), {}};
}

std::vector<ContourRing> cell_band_rings(const ContourCell& cell, const BandBin& bin) {
  CellRings rings;
  band_rings_into(cell, bin, rings);
  std::vector<ContourRing> out;
  for (std::size_t i = 0; i < rings.count; ++i) out.emplace_back(rings.ring(i).begin(), rings.ring(i).end());
  return out;
}

std::vector<BandPolygon> merge_band_rings(std::span<const ContourRing> rings) {
  std::vector<std::span<const ContourPoint>> views(rings.begin(), rings.end());
  std::vector<BandPolygon> out;
  RingMerger merger;
  merger.merge(views, false, [&](std::span<const ContourPoint> ring) {
    out.push_back(BandPolygon{ContourRing(ring.begin(), ring.end()), {}});
  });
  return out;
}

namespace {

// Whether the whole-cell test of dedupe_ring and ring_degenerate passes for
// every cell of the grid, so that it need not be run cell by cell. That is
// provable for a rectilinear grid: cell (c, r) has the corners (x0, y0),
// (x1, y0), (x1, y1), (x0, y1), so neighbouring corners differ by
// |x1 - x0| or |y1 - y0| in one coordinate, computed exactly as the grid's
// spacings were, and the shoelace sum is 2 (x1 - x0) (y1 - y0) up to
// rounding. With P = max|x| max|y| and u = 2^-53, its eight products are
// each off by at most u P, its four differences (at most 2 P) by 2 u P and
// its three running sums (at most 4, 6 and 8 P) by 4, 6 and 8 u P: under
// 35 u P in all, and 64 u P is allowed.
bool whole_cells_sound(const ContourGrid& grid) {
  const std::optional<RectilinearExtent>& r = grid.rectilinear();
  if (!r || !(r->min_dx > kSamePointTolerance && r->min_dy > kSamePointTolerance)) return false;
  // Far below overflow, so that no product or sum of the sum is infinite.
  if (!(r->max_abs_x < 1e150 && r->max_abs_y < 1e150)) return false;
  constexpr double u = 0x1p-53;
  const double rounding = 64.0 * u * r->max_abs_x * r->max_abs_y;
  return 2.0 * r->min_dx * r->min_dy * (1.0 - 8.0 * u) - rounding > 4.0 * kMinRingArea;
}

}  // namespace

IsobandSet compute_isobands(const ContourField& field, const IsobandBins& bins) {
  IsobandSet set;
  compute_isobands(field, bins, set);
  return set;
}

void compute_isobands(const ContourField& field, const IsobandBins& bins, IsobandSet& set) {
  compute_isobands(field, bins, 0, set);
}

void compute_isobands(const ContourField& field, const IsobandBins& bins, std::size_t first_bin, IsobandSet& set) {
  set.reset(bins.thresholds(), bins.bins(), bins.extend());
  // Bins ascend, so the ones kept are a run of their own: the table and the
  // per-cell walk see just them, and each kept bin is clipped as before.
  const std::span<const BandBin> all = bins.bins().subspan(std::min(first_bin, bins.bins().size()));
  const BinTable table(all);
  const ContourGrid& grid = field.grid();
  // Nearly every cell gives at least one piece; whole cells store no points.
  const std::size_t cells = (grid.nx() - 1) * (grid.ny() - 1);
  set.reserve(cells + cells / 4, cells);
  const bool sound = whole_cells_sound(grid);
  CellMerger merger;
  CellRings rings;
  std::size_t guess = 0;
  for_each_complete_cell(field, [&](const std::array<ContourPoint, 4>& p, const std::array<double, 4>& v,
                                    std::size_t col, std::size_t row) {
    const double centre = (v[0] + v[1] + v[2] + v[3]) * 0.25;  // as make_contour_cell has it
    const double vmin = std::min(std::min(std::min(v[0], v[1]), std::min(v[2], v[3])), centre);
    const double vmax = std::max(std::max(std::max(v[0], v[1]), std::max(v[2], v[3])), centre);
    const auto [first, last] = table.touching(vmin, vmax, guess);
    guess = first;
    if (first == last) return;
    // The common case, a cell wholly within one bin, needs no clipping.
    if (last - first == 1) {
      if (std::isfinite(centre) && table.holds(first, vmin, vmax)) {
        if (sound) {
          set.add_cell_piece(all[first].index, grid, col, row);
          return;
        }
        std::array<ContourPoint, 4> quad = p;
        const std::size_t n = dedupe_in_place(quad.data(), 4);
        if (n == 4 && !ring_degenerate(quad))
          set.add_cell_piece(all[first].index, grid, col, row);
        else if (!ring_degenerate({quad.data(), n}))
          set.add_piece(all[first].index, {quad.data(), n});
        return;
      }
    }
    const ContourCell cell = make_contour_cell(p, v);
    for (std::size_t b = first; b != last; ++b) {
      band_rings_into(cell, all[b], rings);
      merger.merge(rings, [&](std::span<const ContourPoint> ring) { set.add_piece(all[b].index, ring); });
    }
  });
}

RingView IsobandSet::outer(const BandPiece& piece) const {
  if (piece.rings_ != 0) return ring(piece.first_);
  const ContourPoint* row = grid_points_->data() + piece.first_;
  return RingView(row, row + grid_nx_);
}

BandPolygon IsobandSet::polygon(const BandPiece& piece) const {
  BandPolygon out{outer(piece).to_ring(), {}};
  for (std::size_t i = 0; i < hole_count(piece); ++i) out.holes.push_back(hole(piece, i).to_ring());
  return out;
}

void IsobandSet::add_piece(std::size_t bin, std::span<const ContourPoint> outer, std::span<const ContourRing> holes) {
  BandPiece piece;
  piece.bin = std::uint32_t(bin);
  piece.rings_ = std::uint32_t(1 + holes.size());
  piece.first_ = rings_.size();
  pieces_.push_back(piece);
  auto store = [&](std::span<const ContourPoint> ring) {
    rings_.push_back({points_.size(), ring.size()});
    for (const ContourPoint& p : ring) points_.push_back(p);
  };
  store(outer);
  for (const ContourRing& h : holes) store(h);
}

void IsobandSet::add_cell_piece(std::size_t bin, const ContourGrid& grid, std::size_t col, std::size_t row) {
  if (grid_points_ != grid.shared_points()) {
    if (grid_points_) {
      // The set refers to one grid; cells of another are stored as points.
      const ContourPoint corners[4] = {grid.point(col, row), grid.point(col + 1, row), grid.point(col + 1, row + 1),
                                       grid.point(col, row + 1)};
      add_piece(bin, corners);
      return;
    }
    grid_points_ = grid.shared_points();
    grid_nx_ = grid.nx();
  }
  BandPiece piece;
  piece.bin = std::uint32_t(bin);
  piece.first_ = row * grid.nx() + col;
  pieces_.push_back(piece);
}

void IsobandSet::reserve(std::size_t pieces, std::size_t points) {
  // The piece lists of a large field run to hundreds of megabytes, written
  // once front to back: huge pages save most of their page faults. Buffers
  // kept from an earlier call are large enough already, and their pages are
  // in place.
  core::reserve_huge_pages(pieces_, pieces);
  core::reserve_huge_pages(rings_, pieces / 4);
  core::reserve_huge_pages(points_, points);
}

void IsobandSet::reset(std::span<const double> thresholds, std::span<const BandBin> bins, render::Extend extend) {
  thresholds_.assign(thresholds.begin(), thresholds.end());
  bins_.assign(bins.begin(), bins.end());
  extend_ = extend;
  pieces_.clear();
  rings_.clear();
  points_.clear();
  grid_points_.reset();
  grid_nx_ = 0;
}

std::vector<CellVertex> clip_ring_by_value(std::span<const CellVertex> ring, double threshold, ValueSide side) {
  std::vector<CellVertex> out(2 * ring.size());
  out.resize(clip_into(ring.data(), ring.size(), threshold, side, out.data()));
  return out;
}

ContourRing dedupe_ring(std::span<const ContourPoint> ring) {
  ContourRing out(ring.begin(), ring.end());
  out.resize(dedupe_in_place(out.data(), out.size()));
  return out;
}

namespace {

template <class Ring>
double shoelace_area(const Ring& ring) {
  const std::size_t n = ring.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const ContourPoint a = ring[i];
    const ContourPoint b = ring[i + 1 == n ? 0 : i + 1];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * std::abs(sum);
}

}  // namespace

double ring_area(std::span<const ContourPoint> ring) { return shoelace_area(ring); }
double ring_area(const RingView& ring) { return shoelace_area(ring); }

bool ring_degenerate(std::span<const ContourPoint> ring) {
  return ring.size() < 3 || !(ring_area(ring) > kMinRingArea);
}

}  // namespace velmor::contour
