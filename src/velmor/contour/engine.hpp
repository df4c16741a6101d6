#pragma once

// Isolines and isobands of a contour field, cell by cell. Values are linear
// along cell edges; inside a cell they are linear on the four triangles that
// meet at the cell centre, whose value is the mean of the corners. Isolines
// are loose two-point segments; isobands are one or more polygons per cell
// and bin, so neighbouring bands meet without gaps. No state is kept between
// calls and all work runs on the caller's thread.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmor/contour/field.hpp"
#include "velmor/contour/grid.hpp"
#include "velmor/render/extend.hpp"

namespace velmor::contour {

// Two values closer than this are flat: no crossing lies between them.
inline constexpr double kFlatTolerance = 1e-9;
// Two points closer than this in both coordinates are the same point.
inline constexpr double kSamePointTolerance = 1e-9;
// A ring whose area is not above this is degenerate.
inline constexpr double kMinRingArea = 1e-9;

struct CellVertex {
    double x = 0;
    double y = 0;
    double value = 0;
    bool operator==(const CellVertex&) const = default;
};

// Corners in corner order (col, row), (col + 1, row), (col + 1, row + 1),
// (col, row + 1); edge k runs from corner k to corner k + 1 (3 to 0).
struct ContourCell {
    std::array<CellVertex, 4> corners;
    CellVertex centre;
};

// The cell with its centre: mean position and mean value of the corners.
ContourCell make_contour_cell(const std::array<ContourPoint, 4>& points, const std::array<double, 4>& values);
// None past the last column or row.
std::optional<ContourCell> contour_cell(const ContourField& field, std::size_t col, std::size_t row);

struct IsolineSegment {
    ContourPoint start;
    ContourPoint end;
    bool operator==(const IsolineSegment&) const = default;
};

struct IsolineLevel {
    double level = 0;
    std::vector<IsolineSegment> segments;
};

// Open ring: the first point is not repeated at the end.
using ContourRing = std::vector<ContourPoint>;

struct BandPolygon {
    ContourRing outer;
    std::vector<ContourRing> holes; // the engine leaves this empty
};

struct BandPiece {
    BandPolygon polygon;
    std::size_t bin = 0; // index of the bin the piece belongs to
};

struct IsobandSet {
    std::vector<double> thresholds;
    std::vector<BandBin> bins;
    render::Extend extend = render::Extend::Neither;
    std::vector<BandPiece> pieces;
};

// The zero, one or two segments of one cell.
class CellSegments {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const IsolineSegment& operator[](std::size_t i) const { return items_[i]; }
    const IsolineSegment* begin() const { return items_.data(); }
    const IsolineSegment* end() const { return items_.data() + count_; }
    void push_back(const IsolineSegment& s) { items_[count_++] = s; }

private:
    std::array<IsolineSegment, 2> items_{};
    std::size_t count_ = 0;
};

// Which side of a threshold clip_ring_by_value keeps.
enum class ValueSide : unsigned char { AtOrAbove, Below, AtOrBelow };

// One entry per level, in level order, each possibly without segments.
std::vector<IsolineLevel> compute_isolines(const ContourField& field, const ContourLevels& levels);
IsobandSet compute_isobands(const ContourField& field, const IsobandBins& bins);

// Marching squares; a corner at the level counts as above, and the centre
// value decides the two saddle cases (centre >= level joins the high corners).
CellSegments isoline_cell_segments(const ContourCell& cell, double level);
// Every corner value and the centre value is finite and inside the bin.
bool cell_inside_bin(const ContourCell& cell, const BandBin& bin);
// The whole cell as a polygon, none when degenerate.
std::optional<BandPolygon> cell_quad_polygon(const ContourCell& cell);
// The parts of the cell's four centre triangles that lie in the bin.
std::vector<ContourRing> cell_band_rings(const ContourCell& cell, const BandBin& bin);
// Outlines of the union of the rings: edges shared by two rings drop out and
// the rest are traced into rings, each its own polygon (no holes sorting,
// orientation as given).
std::vector<BandPolygon> merge_band_rings(std::span<const ContourRing> rings);
// Sutherland-Hodgman against the vertex values; crossing vertices carry the
// threshold as their value.
std::vector<CellVertex> clip_ring_by_value(std::span<const CellVertex> ring, double threshold, ValueSide side);
// Drops points that are the same as the last kept one, then a last point that
// is the same as the first.
ContourRing dedupe_ring(std::span<const ContourPoint> ring);
// Half the absolute shoelace sum over the closed outline.
double ring_area(std::span<const ContourPoint> ring);
// Fewer than 3 points, or an area not above kMinRingArea.
bool ring_degenerate(std::span<const ContourPoint> ring);

} // namespace velmor::contour
