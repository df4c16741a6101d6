#include "velmor/contour/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmor::contour {

namespace {

bool flat(double a, double b) { return std::abs(a - b) <= kFlatTolerance; }

bool same_point(const ContourPoint& a, const ContourPoint& b) {
    return std::abs(a.x - b.x) <= kSamePointTolerance && std::abs(a.y - b.y) <= kSamePointTolerance;
}

// Clamp to [0, 1]; a NaN passes through (and later makes its ring degenerate).
double clamp_unit(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }

bool on_side(double value, double threshold, ValueSide side) {
    switch (side) {
    case ValueSide::AtOrAbove: return value >= threshold;
    case ValueSide::Below: return value < threshold;
    case ValueSide::AtOrBelow: return value <= threshold;
    }
    return false;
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
std::size_t clip_into(const CellVertex* in, std::size_t n, double threshold, ValueSide side, CellVertex* out) {
    if (n == 0) return 0;
    std::size_t m = 0;
    CellVertex prev = in[n - 1];
    bool prev_in = on_side(prev.value, threshold, side);
    for (std::size_t i = 0; i < n; ++i) {
        const CellVertex cur = in[i];
        const bool cur_in = on_side(cur.value, threshold, side);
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

// The band rings of one cell and bin in fixed storage: four triangles, each
// clipped twice (3 -> at most 6 -> at most 12 vertices).
struct CellRings {
    static constexpr std::size_t kMaxPoints = 12;
    std::array<std::array<ContourPoint, kMaxPoints>, 4> points;
    std::array<std::size_t, 4> sizes{};
    std::size_t count = 0;
    std::span<const ContourPoint> ring(std::size_t i) const { return {points[i].data(), sizes[i]}; }
};

void band_rings_into(const ContourCell& cell, const BandBin& bin, CellRings& out) {
    out.count = 0;
    const ValueSide top_side = bin.closed_top ? ValueSide::AtOrBelow : ValueSide::Below;
    for (std::size_t k = 0; k < 4; ++k) {
        std::array<CellVertex, 3> tri{cell.corners[k], cell.corners[(k + 1) & 3], cell.centre};
        std::array<CellVertex, 6> first;
        std::array<CellVertex, 12> second;
        const CellVertex* cur = tri.data();
        std::size_t n = 3;
        if (bin.lower) {
            n = clip_into(cur, n, *bin.lower, ValueSide::AtOrAbove, first.data());
            if (n < 3) continue;
            cur = first.data();
        }
        if (bin.upper) {
            n = clip_into(cur, n, *bin.upper, top_side, second.data());
            if (n < 3) continue;
            cur = second.data();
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
    auto operator<=>(const QPoint&) const = default;
};

std::int64_t quantise(double v) {
    const double s = std::round(v * 1e9);
    if (std::isnan(s)) return 0;
    if (s >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (s <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(s);
}

QPoint quantise(const ContourPoint& p) { return {quantise(p.x), quantise(p.y)}; }

// Fuses ring pieces into outlines. Keyed lookups go through sorted arrays,
// which give the same answers as hash maps (they are only looked up, never
// iterated for output) and need no allocation once the scratch has grown.
class RingMerger {
public:
    template <class Emit>
    void merge(std::span<const std::span<const ContourPoint>> rings, Emit&& emit) {
        collect_edges(rings);
        keep_boundary();
        index_incidence();
        trace(emit);
    }

private:
    struct Edge {
        ContourPoint a, b;
        QPoint qa, qb;
    };
    struct Key {
        QPoint lo, hi;
        std::uint32_t edge;
    };
    struct Incidence {
        QPoint point;
        std::uint32_t seq; // 2 * kept position, + 1 for the end point
    };

    void collect_edges(std::span<const std::span<const ContourPoint>> rings) {
        edges_.clear();
        for (const auto& raw : rings) {
            ring_.assign(raw.begin(), raw.end());
            const std::size_t n = dedupe_in_place(ring_.data(), ring_.size());
            if (n < 3) continue;
            for (std::size_t i = 0; i < n; ++i) {
                const ContourPoint& a = ring_[i];
                const ContourPoint& b = ring_[i + 1 == n ? 0 : i + 1];
                if (same_point(a, b)) continue;
                edges_.push_back({a, b, quantise(a), quantise(b)});
            }
        }
    }

    void keep_boundary() {
        keys_.clear();
        for (std::uint32_t i = 0; i < edges_.size(); ++i) {
            const Edge& e = edges_[i];
            const bool fwd = e.qa <= e.qb;
            keys_.push_back({fwd ? e.qa : e.qb, fwd ? e.qb : e.qa, i});
        }
        std::sort(keys_.begin(), keys_.end(), [](const Key& l, const Key& r) {
            if (l.lo != r.lo) return l.lo < r.lo;
            if (l.hi != r.hi) return l.hi < r.hi;
            return l.edge < r.edge;
        });
        unique_.assign(edges_.size(), 0);
        for (std::size_t i = 0; i < keys_.size();) {
            std::size_t j = i + 1;
            while (j < keys_.size() && keys_[j].lo == keys_[i].lo && keys_[j].hi == keys_[i].hi) ++j;
            if (j == i + 1) unique_[keys_[i].edge] = 1;
            i = j;
        }
        kept_.clear();
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (unique_[i]) kept_.push_back(i);
    }

    void index_incidence() {
        incidence_.clear();
        for (std::uint32_t k = 0; k < kept_.size(); ++k) {
            const Edge& e = edges_[kept_[k]];
            incidence_.push_back({e.qa, 2 * k});
            incidence_.push_back({e.qb, 2 * k + 1});
        }
        std::sort(incidence_.begin(), incidence_.end(), [](const Incidence& l, const Incidence& r) {
            if (l.point != r.point) return l.point < r.point;
            return l.seq < r.seq;
        });
    }

    // The first edge of the point's list not yet used, or -1.
    std::int64_t next_unused(const QPoint& p) const {
        auto it = std::lower_bound(incidence_.begin(), incidence_.end(), p,
                                   [](const Incidence& l, const QPoint& q) { return l.point < q; });
        for (; it != incidence_.end() && it->point == p; ++it)
            if (!used_[it->seq / 2]) return it->seq / 2;
        return -1;
    }

    template <class Emit>
    void trace(Emit& emit) {
        used_.assign(kept_.size(), 0);
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            if (used_[k]) continue;
            const Edge& e = edges_[kept_[k]];
            used_[k] = 1;
            ring_.clear();
            ring_.push_back(e.a);
            ring_.push_back(e.b);
            QPoint current = e.qb;
            bool closed = true;
            while (current != e.qa) {
                const std::int64_t next = next_unused(current);
                if (next < 0) {
                    closed = false;
                    break;
                }
                used_[std::size_t(next)] = 1;
                const Edge& f = edges_[kept_[std::size_t(next)]];
                const bool forwards = f.qa == current;
                const ContourPoint& far = forwards ? f.b : f.a;
                if (!same_point(far, ring_.back())) ring_.push_back(far);
                current = forwards ? f.qb : f.qa;
            }
            if (!closed) continue;
            const std::size_t n = dedupe_in_place(ring_.data(), ring_.size());
            if (ring_degenerate({ring_.data(), n})) continue;
            emit(BandPolygon{ContourRing(ring_.begin(), ring_.begin() + std::ptrdiff_t(n)), {}});
        }
    }

    std::vector<Edge> edges_;
    std::vector<Key> keys_;
    std::vector<unsigned char> unique_;
    std::vector<std::uint32_t> kept_;
    std::vector<Incidence> incidence_;
    std::vector<unsigned char> used_;
    std::vector<ContourPoint> ring_;
};

// The upper condition holds for a suffix of the ascending bins and the lower
// one for a prefix, so the bins touching [vmin, vmax] are one run.
bool bin_reaches_up_to(const BandBin& b, double vmin) {
    return !b.upper || vmin < *b.upper || (b.closed_top && vmin == *b.upper);
}
bool bin_starts_by(const BandBin& b, double vmax) { return !b.lower || *b.lower <= vmax; }

bool inside_bin(double v, const BandBin& bin) {
    if (!std::isfinite(v)) return false;
    if (bin.lower && !(v >= *bin.lower)) return false;
    if (bin.upper && !(bin.closed_top ? v <= *bin.upper : v < *bin.upper)) return false;
    return true;
}

// Visits the cells in row-major order with their corner points and values,
// leaving out every cell with a missing (non-finite) corner value.
template <class Visit>
void for_each_complete_cell(const ContourField& field, Visit&& visit) {
    const ContourGrid& g = field.grid();
    for (std::size_t row = 0; row + 1 < g.ny(); ++row)
        for (std::size_t col = 0; col + 1 < g.nx(); ++col) {
            const std::array<double, 4> v{field.value(col, row), field.value(col + 1, row),
                                          field.value(col + 1, row + 1), field.value(col, row + 1)};
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3]))
                continue;
            visit(std::array<ContourPoint, 4>{g.point(col, row), g.point(col + 1, row), g.point(col + 1, row + 1),
                                              g.point(col, row + 1)},
                  v);
        }
}

} // namespace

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
    case 1: case 14: emit(3, 0); break;
    case 2: case 13: emit(0, 1); break;
    case 3: case 12: emit(3, 1); break;
    case 4: case 11: emit(1, 2); break;
    case 6: case 9: emit(0, 2); break;
    case 7: case 8: emit(3, 2); break;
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
    default: break;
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
    for_each_complete_cell(field, [&](const std::array<ContourPoint, 4>& p, const std::array<double, 4>& v) {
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
    merger.merge(views, [&](BandPolygon&& p) { out.push_back(std::move(p)); });
    return out;
}

IsobandSet compute_isobands(const ContourField& field, const IsobandBins& bins) {
    IsobandSet set;
    set.thresholds.assign(bins.thresholds().begin(), bins.thresholds().end());
    set.bins.assign(bins.bins().begin(), bins.bins().end());
    set.extend = bins.extend();
    const std::span<const BandBin> all = bins.bins();
    RingMerger merger;
    CellRings rings;
    std::array<std::span<const ContourPoint>, 4> views;
    for_each_complete_cell(field, [&](const std::array<ContourPoint, 4>& p, const std::array<double, 4>& v) {
        const ContourCell cell = make_contour_cell(p, v);
        double vmin = cell.centre.value;
        double vmax = cell.centre.value;
        for (const CellVertex& c : cell.corners) {
            vmin = std::min(vmin, c.value);
            vmax = std::max(vmax, c.value);
        }
        const auto first =
            std::partition_point(all.begin(), all.end(), [&](const BandBin& b) { return !bin_reaches_up_to(b, vmin); });
        const auto last =
            std::partition_point(first, all.end(), [&](const BandBin& b) { return bin_starts_by(b, vmax); });
        if (first == last) return;
        // The common case, a cell wholly within one bin, needs no clipping.
        if (last - first == 1 && cell_inside_bin(cell, *first)) {
            if (auto quad = cell_quad_polygon(cell)) set.pieces.push_back({std::move(*quad), first->index});
            return;
        }
        for (auto b = first; b != last; ++b) {
            band_rings_into(cell, *b, rings);
            for (std::size_t i = 0; i < rings.count; ++i) views[i] = rings.ring(i);
            merger.merge(std::span<const std::span<const ContourPoint>>(views.data(), rings.count),
                         [&](BandPolygon&& poly) { set.pieces.push_back({std::move(poly), b->index}); });
        }
    });
    return set;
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

double ring_area(std::span<const ContourPoint> ring) {
    const std::size_t n = ring.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const ContourPoint& a = ring[i];
        const ContourPoint& b = ring[i + 1 == n ? 0 : i + 1];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * std::abs(sum);
}

bool ring_degenerate(std::span<const ContourPoint> ring) { return ring.size() < 3 || !(ring_area(ring) > kMinRingArea); }

} // namespace velmor::contour
