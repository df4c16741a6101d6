#pragma once

// A filled field drawn as vector polygons in the projected plane of its map:
// the field is cut into isobands at its colour scale's levels, the band pieces
// become coloured polygon fills in one shared list, and optional isolines
// become two-point line overlays. Callers append both lists to the map
// request, so the ordinary polygon and line drawing paints them.

#include <expected>
#include <span>
#include <vector>

#include "velmor/render/map/request.hpp"
#include "velmor/render/map/timing.hpp"

#include "velmor/contour/engine.hpp"

namespace velmor::contour {

using render::ColorLookup;
using render::ColorScale;
using render::DurationMs;
using render::LineOverlay;
using render::MapField;
using render::MapScale;
using render::PolygonFill;
using render::PolygonFillList;
using render::ProjectedGrid;
using render::RenderError;
using render::Rgba;

struct ProjectedContourFill {
  PolygonFillList polygon_fills;           // as band_polygon_fills gives them
  std::vector<LineOverlay> line_overlays;  // one per isoline segment
  // Stage durations; a stage that does not run reports 0.
  DurationMs grid_ms = 0, field_ms = 0, bands_ms = 0, polygons_ms = 0, isolines_ms = 0, lines_ms = 0, total_ms = 0;
};

std::expected<ProjectedContourFill, RenderError> build_projected_contour_fill(
    const MapField& field, const ProjectedGrid& grid, const MapScale& scale, std::span<const double> contour_levels,
    Rgba line_color, std::uint32_t line_width);

// One fill per piece with a ring of three or more finite points, coloured by
// its bin (the under or over colour for an open bin, else the colour at the
// bin's middle; transparent where the scale gives none), its rings those
// with three or more finite points. Pieces of bins at or below the scale's
// mask are left out. A run of whole-cell pieces of one bin along a grid row
// in an opaque colour becomes one fill, the strip the cells make, when each
// cell is strictly convex and all turn the same way: it paints the same
// pixels as the cells one by one, at a fraction of the cost.
PolygonFillList band_polygon_fills(const IsobandSet& bands, const ColorScale& scale, const ColorLookup& lookup);

}  // namespace velmor::contour
