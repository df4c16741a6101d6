#pragma once
// Latitude and longitude of every point of a GRIB2 grid definition: regular, rotated and
// Gaussian (regular and quasi-regular) latitude/longitude, Mercator, polar stereographic,
// Lambert conformal and space view grids, on a sphere of radius 6,371,229 m.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// Two lists of equal length, degrees.
struct GridCoordinates {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};

// Entry k belongs to the k-th value as the message stores it: the first entry is the first grid
// point, and the scanning mode says how the others follow it (points westward or eastward,
// rows northward or southward, rows or columns consecutive, alternate rows reversed). A
// quasi-regular grid gives its rows one after the other. A template without coordinates, a
// quasi-regular grid without its row counts, more points than a grid may have, or a shape
// (nx × ny, or the sum of the row counts) other than the declared point count give two empty
// lists; space-view points off the Earth's disc are NaN.
GridCoordinates grid_coordinates(const GridDefinition& grid);

namespace detail {
// The vector width of the Lambert conformal row kernel: the widest this processor runs, or one
// held fixed, so that tests can hold the widths against each other. Every width gives the same
// bits.
enum class RowLanes { widest, four, eight };
// Eight lanes run here: a processor with AVX-512 and a g++ build.
bool eight_row_lanes_run();
// grid_coordinates with the Lambert row kernel at `lanes`; `eight` is `four` where eight lanes
// do not run.
GridCoordinates grid_coordinates(const GridDefinition& grid, RowLanes lanes);
}  // namespace detail

// The points of grid_coordinates one stored row at a time, for a grid whose points are worked
// out row by row and whose rows are stored whole (a Lambert conformal grid without the
// columns-consecutive or alternate-rows flags): visit(j, lat, lon) for stored row j, its nx
// entries in a buffer the call reuses from row to row (the visitor may change them). Rows come
// last first when asked, so that rows stored south first can be laid out north first as they
// come. Returns false, having visited nothing, for any other grid or one grid_coordinates gives
// no points; the caller then takes grid_coordinates.
using CoordinateRowVisit = std::function<void(std::size_t, std::span<double>, std::span<double>)>;
bool for_each_coordinate_row(const GridDefinition& grid, bool last_row_first, const CoordinateRowVisit& visit);

// The two definitions lay out the same points: equal in every member but the grid-relative bit
// of the resolution and component flags (core/grid_winds.hpp). That bit says how a message's
// vector components are resolved, not where its points lie, and a producer may set it on its
// wind messages alone; each decoded field keeps its own.
bool same_grid_points(const GridDefinition& a, const GridDefinition& b);

// Gaussian grids may have at most this many parallels between a pole and the equator.
inline constexpr std::uint32_t MAX_GAUSSIAN_PARALLELS = 8192;

// The 2n Gaussian latitudes (zeros of the Legendre polynomial of degree 2n), north to south,
// in degrees; empty for n = 0 or n above MAX_GAUSSIAN_PARALLELS.
std::vector<double> gaussian_latitudes(std::uint32_t n);

}  // namespace velmor::grib
