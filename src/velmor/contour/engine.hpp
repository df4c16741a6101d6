#pragma once

// Isolines and isobands of a contour field, cell by cell. Values are linear
// along cell edges; inside a cell they are linear on the four triangles that
// meet at the cell centre, whose value is the mean of the corners. Isolines
// are loose two-point segments; isobands are one or more polygons per cell
// and bin, so neighbouring bands meet without gaps. No state is kept between
// calls and all work runs on the caller's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmor/contour/field.hpp"
#include "velmor/contour/grid.hpp"
#include "velmor/render/color/extend.hpp"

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
  std::vector<ContourRing> holes;  // the engine leaves this empty
};

// One ring of a band piece, read in place: points stored with the set, or
// the four corners of a grid cell in corner order (most pieces are whole
// cells, and their corners are not copied).
class RingView {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ContourPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ContourPoint;
    iterator() = default;
    iterator(const RingView* ring, std::size_t i) : ring_(ring), i_(i) {}
    ContourPoint operator*() const { return (*ring_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const RingView* ring_ = nullptr;
    std::size_t i_ = 0;
  };

  RingView() = default;
  // Stored points.
  explicit RingView(std::span<const ContourPoint> points) : row_(points.data()), size_(points.size()) {}
  // The cell whose corner 0 is row[0]; next_row[0] is its corner 3.
  RingView(const ContourPoint* row, const ContourPoint* next_row) : row_(row), next_row_(next_row), size_(4) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ContourPoint operator[](std::size_t i) const {
    if (!next_row_) return row_[i];
    return i < 2 ? row_[i] : next_row_[3 - i];
  }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }
  ContourRing to_ring() const { return ContourRing(begin(), end()); }

 private:
  const ContourPoint* row_ = nullptr;
  const ContourPoint* next_row_ = nullptr;
  std::size_t size_ = 0;
};

// One polygon of one bin: an outer ring and holes (the engine makes none),
// read through the set it belongs to.
class BandPiece {
 public:
  std::uint32_t bin = 0;  // index of the bin the piece belongs to

 private:
  friend class IsobandSet;
  // 0: the whole grid cell whose corner 0 is grid point `first_`; else the
  // rings first_ .. first_ + rings_ - 1 of the set, the outer ring first.
  std::uint32_t rings_ = 0;
  std::size_t first_ = 0;
};

// The filled contours of a field: a copy of the bins used and the pieces in
// cell order. Ring points sit in one list, and whole-cell pieces refer to the
// grid's own points, so a field of millions of cells does not become millions
// of small allocations.
class IsobandSet {
 public:
  IsobandSet() = default;
  IsobandSet(std::vector<double> thresholds, std::vector<BandBin> bins, render::Extend extend)
      : thresholds_(std::move(thresholds)), bins_(std::move(bins)), extend_(extend) {}

  std::span<const double> thresholds() const { return thresholds_; }
  std::span<const BandBin> bins() const { return bins_; }
  render::Extend extend() const { return extend_; }
  std::span<const BandPiece> pieces() const { return pieces_; }
  // The points and rings stored with the set (whole-cell pieces store none).
  std::size_t stored_point_count() const { return points_.size(); }
  std::size_t stored_ring_count() const { return rings_.size(); }

  RingView outer(const BandPiece& piece) const;
  // The grid point at corner 0 of a whole-cell piece, so that neighbouring
  // cells are told by their numbers; none for a piece of stored rings.
  std::optional<std::size_t> cell_corner(const BandPiece& piece) const {
    if (piece.rings_ != 0) return std::nullopt;
    return piece.first_;
  }
  std::size_t hole_count(const BandPiece& piece) const { return piece.rings_ == 0 ? 0 : piece.rings_ - 1; }
  RingView hole(const BandPiece& piece, std::size_t i) const { return ring(piece.first_ + 1 + i); }
  // The piece as a polygon of its own.
  BandPolygon polygon(const BandPiece& piece) const;

  // Appends a piece of the given bin: its outer ring, then its holes.
  void add_piece(std::size_t bin, std::span<const ContourPoint> outer, std::span<const ContourRing> holes = {});
  // Appends a piece that is the whole cell (col, row) of the grid, corners
  // in corner order; the set keeps a share of the grid's points.
  void add_cell_piece(std::size_t bin, const ContourGrid& grid, std::size_t col, std::size_t row);
  void reserve(std::size_t pieces, std::size_t points);
  // Empties the set for new bins, keeping its buffers.
  void reset(std::span<const double> thresholds, std::span<const BandBin> bins, render::Extend extend);

 private:
  // points_[start .. start + size)
  struct Ring {
    std::size_t start;
    std::size_t size;
  };
  RingView ring(std::size_t r) const {
    return RingView(std::span<const ContourPoint>(points_.data() + rings_[r].start, rings_[r].size));
  }

  std::vector<double> thresholds_;
  std::vector<BandBin> bins_;
  render::Extend extend_ = render::Extend::Neither;
  std::vector<BandPiece> pieces_;
  std::vector<Ring> rings_;
  std::vector<ContourPoint> points_;
  std::shared_ptr<const std::vector<ContourPoint>> grid_points_;
  std::size_t grid_nx_ = 0;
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
// The same into `out`, replacing what it held. Its buffers are reused: a
// caller that contours field after field with one set keeps the memory of
// the largest instead of faulting in fresh pages every time.
void compute_isobands(const ContourField& field, const IsobandBins& bins, IsobandSet& out);
// The same with the pieces of bins before `first_bin` left out (a masked
// bottom of the scale that nobody draws); the set still lists every bin, and
// the other bins' pieces are exactly those of the full call.
void compute_isobands(const ContourField& field, const IsobandBins& bins, std::size_t first_bin, IsobandSet& out);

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
double ring_area(const RingView& ring);
// Fewer than 3 points, or an area not above kMinRingArea.
bool ring_degenerate(std::span<const ContourPoint> ring);

}  // namespace velmor::contour
