#pragma once

// Cutting a decoded field down to the part of its grid a domain's map frame
// can show, plus a margin of grid cells: a few cells for grids drawn as they
// are, more for latitude/longitude grids (a margin in degrees), and many where
// the per-pixel inverse raster draws the map. On a grid that circles the globe
// the window may run across the seam (its rows are then the columns from
// x_start to the last one followed by those from the first one to x_end), and
// the cropped longitudes are re-expressed round the frame's centre so that the
// cropped grid has no seam.
//
// Settings, read at every crop: VELMOR_DOMAIN_CROP_PAD_CELLS (cells, default
// 6), VELMOR_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG (degrees for latitude/longitude
// grids, default 12, or 18 with the Lambert presentation variant) and
// VELMOR_INVERSE_RASTER_CROP_PAD_CELLS (cells where the inverse raster is used,
// default 1000).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/render/projection/projected_map.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// VELMOR_INVERSE_RASTER_CROP_PAD_CELLS: an unsigned decimal ("+" allowed); unset, unreadable
// or 0 gives 1000.
std::uint64_t inverse_raster_pad_cells_from_env();

// A plain window, or one across the seam (x_start > x_end) whose rows are
// (nx - x_start) + x_end values wide.
struct CropSelection {
  CropWindow window;
  bool wrapped = false;

  std::uint64_t width(std::uint64_t nx) const {
    return wrapped ? (nx - window.x_start) + window.x_end : window.x_end - window.x_start;
  }
  std::uint64_t height() const { return window.y_end - window.y_start; }
  bool operator==(const CropSelection&) const = default;
};

// A regular latitude/longitude grid whose rows close the circle, with or
// without a repeated seam column.
bool grid_wraps_globally(const core::SelectedField2D& field);
// The same for a grid known only by its coordinates (regular latitude/longitude points).
bool grid_wraps_globally(const core::LatLonGrid& grid);

// The index box (rows and columns, inclusive) of the grid points inside
// `bounds`: finite, latitude within, longitude within the eastward span (any
// longitude when it spans 359 degrees or more). None when no point is inside or
// the coordinates are shorter than the grid. With `columns`, its flags (nx)
// mark the columns that hold such a point.
struct InsideBox {
  std::size_t row_min = 0, row_max = 0, col_min = 0, col_max = 0;
};
std::optional<InsideBox> grid_points_inside(const core::LatLonGrid& grid, const render::GeoBounds& bounds,
                                            std::vector<std::uint8_t>* columns = nullptr);

// The window of a field for a frame box (none: use the field whole), and
// whether the inverse raster will draw it across the seam of a global grid.
struct DomainCrop {
  std::optional<CropSelection> selection;
  bool wrap = false;
};
DomainCrop domain_crop_selection(const core::SelectedField2D& field, const render::GeoBounds& frame);
// The same for a grid and its projection alone, for lanes that cut several fields of one grid.
DomainCrop domain_crop_selection(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection,
                                 const render::GeoBounds& frame);

// The field cut to the frame (a copy when no crop applies), or InvalidGridShape
// / InvalidFieldDataLength when its arrays do not hold the window. The same as
// crop_field_with(field, crop_grid_to_frame(field, frame)).
std::expected<core::SelectedField2D, core::CoreError> crop_field_to_frame(const core::SelectedField2D& field,
                                                                          const render::GeoBounds& frame);

// The cut of a field's grid for a frame, to be applied to every field on the
// same grid and projection: the window and the cut grid, whose coordinates
// those fields share. No selection: the fields stay whole.
struct GridCrop {
  std::optional<CropSelection> selection;
  core::LatLonGrid grid;
};
std::expected<GridCrop, core::CoreError> crop_grid_to_frame(const core::SelectedField2D& field,
                                                            const render::GeoBounds& frame);
// `field` (whose grid and projection `crop` was made from) cut by it.
std::expected<core::SelectedField2D, core::CoreError> crop_field_with(const core::SelectedField2D& field,
                                                                      const GridCrop& crop);

// A map framed on a part of its grid (the seed window: the domain's cells, which fix the
// frame's projection and extent) is drawn from the cells that cover the whole frame, not from
// the seed alone: the frame is widened to the canvas and padded, and a seed-sized cut would
// leave blank bands inside it. `outcome` is the window of every cell whose projected position
// lies in the seed frame's extent, `halo` cells more on each side (clipped to the grid; the
// whole grid when it reaches all four edges); `grid` is that window's grid and `frame` the seed
// frame with the projected points of `grid` in place of the seed's, so the same domain gets the
// same frame and the same cells whatever window its fields were computed on.
// The halo the direct and windowed lanes keep round the cells that cover their frame (the
// derived lane keeps as many).
inline constexpr std::uint64_t kFrameCoverHalo = 2;
struct FrameCover {
  CropOutcome outcome;
  core::LatLonGrid grid;
  render::ProjectedMap frame;
};
std::expected<FrameCover, std::string> cover_seed_frame(const core::LatLonGrid& grid,
                                                        const std::optional<core::GridProjection>& projection,
                                                        const CropWindow& seed, const render::GeoBounds& box,
                                                        double aspect, std::uint64_t halo);

// The same for the several aspects of the maps drawn on one grid (a lane whose maps differ in
// their colour-bar strip or panel size): one window holding the cells that cover every aspect's
// seed frame, `halo` cells more, and one frame per aspect, in the order given, each that
// aspect's seed frame with the projected points of the window's grid. With no frame holding a
// cell the outcome is CropEmpty and there are no frames.
struct FrameCovers {
  CropOutcome outcome;
  core::LatLonGrid grid;
  std::vector<render::ProjectedMap> frames;
};
std::expected<FrameCovers, std::string> cover_seed_frames(const core::LatLonGrid& grid,
                                                          const std::optional<core::GridProjection>& projection,
                                                          const CropWindow& seed, const render::GeoBounds& box,
                                                          std::span<const double> aspects, std::uint64_t halo);

// `window` grown by `dx` cells to the left and right and `dy` cells up and down, clipped to an
// nx x ny grid (growth past the largest index saturates).
CropWindow padded_window(const CropWindow& window, std::uint64_t dx, std::uint64_t dy, std::uint64_t nx,
                         std::uint64_t ny);

// `window` grown by `cells` on each side and clipped to an nx x ny grid; the whole grid stays
// whole, and a window that reaches every edge becomes the whole grid.
CropOutcome grow_crop(const CropOutcome& window, std::uint64_t cells, std::uint64_t nx, std::uint64_t ny);

// The selection's values row by row. The window must fit rows of nx values
// (else InvalidGridShape of the window) and the array must hold nx * y_end
// values (else InvalidFieldDataLength); nothing is read before both hold.
std::expected<std::vector<float>, core::CoreError> crop_field_wrapped_f32(std::span<const float> values, std::size_t nx,
                                                                          const CropSelection& selection);

}  // namespace velmor::products
