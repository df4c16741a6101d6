#include "velmor/render/map/clip_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "velmor/render/raster/polygon_fill.hpp"

namespace velmor::render {
namespace {

constexpr Rgba mask_white = pack_rgba(255, 255, 255, 255);

std::optional<RgbaCanvas> coverage_mask(const RgbaCanvas& raster) {
  RgbaCanvas mask = spare_canvas(raster.width, raster.height);
  bool painted = false, transparent = false;
  for (std::size_t i = 3; i < raster.pixels.size(); i += 4) {
    if (raster.pixels[i] != 0) {
      painted = true;
      std::fill_n(mask.pixels.begin() + std::ptrdiff_t(i - 3), 4, std::uint8_t(255));
    } else {
      transparent = true;
    }
  }
  if (!painted || !transparent) return std::nullopt;
  return mask;
}

// Opaque white on the rectangle's rows and columns cut to the mask.
RgbaCanvas rectangle_mask(std::uint32_t width, std::uint32_t height, const DomainRect& r) {
  RgbaCanvas mask = spare_canvas(width, height);
  if (width == 0 || height == 0) return mask;
  const std::uint32_t x1 = std::min(r.x1, width - 1);
  const std::uint32_t y1 = std::min(r.y1, height - 1);
  if (r.x0 > x1) return mask;
  for (std::uint32_t y = r.y0; y <= y1; ++y) mask.fill_row(y, r.x0, x1 + 1, mask_white);
  return mask;
}

// The rectangle mask of a width x height frame, the thread's last one when it is the same.
std::shared_ptr<const RgbaCanvas> kept_rectangle_mask(std::uint32_t width, std::uint32_t height, const DomainRect& r) {
  struct Keep {
    std::uint32_t width = 0, height = 0;
    DomainRect rect;
    std::shared_ptr<const RgbaCanvas> mask;
  };
  thread_local Keep keep;
  if (!keep.mask || keep.width != width || keep.height != height || !(keep.rect == r)) {
    keep.mask = std::make_shared<const RgbaCanvas>(rectangle_mask(width, height, r));
    keep.width = width;
    keep.height = height;
    keep.rect = r;
  }
  return keep.mask;
}

// Pixel by pixel the smaller alpha of the two, white where it is not 0,
// over the smaller of the two extents.
RgbaCanvas intersect(const RgbaCanvas& a, const RgbaCanvas& b) {
  const std::uint32_t w = std::min(a.width, b.width);
  const std::uint32_t h = std::min(a.height, b.height);
  RgbaCanvas out;
  out.width = w;
  out.height = h;
  out.pixels = spare_pixel_bytes(std::size_t(w) * h * 4);
  out.pixels.resize(std::size_t(w) * h * 4);  // every pixel is written below
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* pa = a.pixels.data() + a.byte_offset(0, y);
    const std::uint8_t* pb = b.pixels.data() + b.byte_offset(0, y);
    std::uint8_t* po = out.pixels.data() + out.byte_offset(0, y);
    // Whole pixels, without a branch, so that the loop runs in the vector lanes: transparent
    // black where nothing is on both.
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t wa, wb;
      std::memcpy(&wa, pa + 4 * x, 4);
      std::memcpy(&wb, pb + 4 * x, 4);
      const std::uint32_t m = std::min(wa >> 24, wb >> 24);
      const std::uint32_t word = m == 0 ? 0u : (m << 24) | 0x00FFFFFFu;
      std::memcpy(po + 4 * x, &word, 4);
    }
  }
  return out;
}

// Sets to the background every frame pixel on the mask's extent whose mask
// pixel is transparent, then outlines the mask when the style has a border.
void clear_outside_mask(RgbaCanvas& canvas, const MapLayout& layout, const RgbaCanvas& mask,
                        const MapRenderState& state, Rgba background) {
  const std::uint64_t w = std::min<std::uint64_t>(layout.map_w, mask.width);
  const std::uint64_t h = std::min<std::uint64_t>(layout.map_h, mask.height);
  const std::uint64_t columns =
      layout.map_x >= canvas.width ? 0 : std::min<std::uint64_t>(w, canvas.width - layout.map_x);
  const std::uint8_t fill[4] = {red_of(background), green_of(background), blue_of(background), alpha_of(background)};
  for (std::uint64_t fy = 0; fy < h; ++fy) {
    const std::uint64_t cy = std::uint64_t(layout.map_y) + fy;
    if (cy >= canvas.height) break;
    const std::uint8_t* m = mask.pixels.data() + mask.byte_offset(0, std::uint32_t(fy));
    std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(layout.map_x, std::uint32_t(cy));
    for (std::uint64_t fx = 0; fx < columns; ++fx)
      if (m[4 * fx + 3] == 0) std::copy_n(fill, 4, row + 4 * fx);
  }
  if (state.layout_style.draw_map_border) {
    const auto origin = [](std::uint32_t v) { return std::int32_t(std::min<std::uint32_t>(v, INT32_MAX)); };
    draw_mask_outline(canvas, origin(layout.map_x), origin(layout.map_y), mask, state.layout_style.map_border_color);
  }
}

// On the frame's rows, every canvas pixel outside the rectangle (moved onto
// the canvas) is set to the background.
void clear_outside_rect(RgbaCanvas& canvas, const MapLayout& layout, const DomainRect& r, Rgba background) {
  const std::uint64_t left = std::uint64_t(layout.map_x) + r.x0;
  const std::uint64_t right = std::uint64_t(layout.map_x) + r.x1;
  const std::uint64_t top = std::uint64_t(layout.map_y) + r.y0;
  const std::uint64_t bottom = std::uint64_t(layout.map_y) + r.y1;
  const std::uint64_t row_end = std::min<std::uint64_t>(std::uint64_t(layout.map_y) + layout.map_h, canvas.height);
  const std::uint32_t width = canvas.width;
  // Columns [0, left) and (right, width), as runs.
  const std::uint32_t left_end = std::uint32_t(std::min<std::uint64_t>(left, width));
  const std::uint32_t right_start = std::uint32_t(std::min<std::uint64_t>(right + 1, width));
  for (std::uint64_t y = layout.map_y; y < row_end; ++y) {
    const auto row = std::uint32_t(y);
    if (y < top || y > bottom) {
      canvas.fill_row(row, 0, width, background);
      continue;
    }
    canvas.fill_row(row, 0, left_end, background);
    canvas.fill_row(row, right_start, width, background);
  }
}

struct OutlinePoint {
  double x, y;
};

// The grid's outer rows and columns placed by the frame's own arithmetic (FrameEdgePositions),
// once round. None without a projected grid, or where an outer point has no finite position (a
// grid folded or wrapped, whose outline says nothing).
std::optional<std::vector<OutlinePoint>> footprint_ring(const MapRenderState& state, std::uint32_t w, std::uint32_t h) {
  if (!state.projected_domain || !state.projected_extent || w == 0 || h == 0) return std::nullopt;
  const ProjectedGridView& g = *state.projected_domain;
  const std::size_t nx = g.nx, ny = g.ny;
  if (nx < 2 || ny < 2 || g.x.size() < nx * ny || g.y.size() < nx * ny) return std::nullopt;
  const ProjectedExtent& e = *state.projected_extent;
  const double dx = e.x_max - e.x_min, dy = e.y_max - e.y_min;
  if (!(std::abs(dx) >= 1e-12) || !(std::abs(dy) >= 1e-12)) return std::nullopt;
  std::vector<OutlinePoint> ring;
  ring.reserve(2 * (nx + ny));
  const auto put = [&](std::size_t i, std::size_t j) {
    const std::size_t k = j * nx + i;
    ring.push_back({(g.x[k] - e.x_min) / dx * double(w - 1), (1.0 - (g.y[k] - e.y_min) / dy) * double(h - 1)});
  };
  for (std::size_t i = 0; i < nx; ++i) put(i, 0);
  for (std::size_t j = 1; j < ny; ++j) put(nx - 1, j);
  for (std::size_t i = nx - 1; i-- > 0;) put(i, ny - 1);
  for (std::size_t j = ny - 1; j-- > 1;) put(0, j);
  for (const OutlinePoint& p : ring)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return ring;
}

// The frame pixels the grid's cells cover, whatever colour (or none, below a cut-off) they
// were drawn in: the polygon of the outline filled row by row at the pixel centres (even-odd).
RgbaCanvas footprint_mask(const std::vector<OutlinePoint>& ring, std::uint32_t w, std::uint32_t h) {
  // A pixel is covered when its centre, half a pixel in from its corner as the raster's
  // triangles take it, lies inside: so the mask ends where the fill ends, not a pixel past it.
  // Each edge is listed under the rows whose centres it crosses (an edge crosses row y when
  // exactly one end lies at or below its centre), so a row looks only at its own edges: the
  // outline of a large grid has thousands of points, nearly all on the long top and bottom rows.
  std::vector<std::vector<std::size_t>> rows(h);
  for (std::size_t a = 0; a < ring.size(); ++a) {
    const OutlinePoint p = ring[a], q = ring[(a + 1) % ring.size()];
    const double lo = std::min(p.y, q.y) - 0.5, hi = std::max(p.y, q.y) - 0.5;
    // Rows y with lo <= y < hi.
    const double first = std::max(std::ceil(lo), 0.0), last = std::min(std::ceil(hi) - 1.0, double(h - 1));
    for (double y = first; y <= last; ++y) rows[std::size_t(y)].push_back(a);
  }
  RgbaCanvas mask = spare_canvas(w, h);
  std::vector<double> cuts;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double cy = double(y) + 0.5;
    cuts.clear();
    for (const std::size_t a : rows[y]) {
      const OutlinePoint p = ring[a], q = ring[(a + 1) % ring.size()];
      if ((p.y <= cy) == (q.y <= cy)) continue;
      cuts.push_back(p.x + (cy - p.y) / (q.y - p.y) * (q.x - p.x));
    }
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t c = 0; c + 1 < cuts.size(); c += 2) {
      const double from = std::max(std::ceil(cuts[c] - 0.5), 0.0),
                   to = std::min(std::floor(cuts[c + 1] - 0.5), double(w - 1));
      if (from <= to) mask.fill_row(y, std::uint32_t(from), std::uint32_t(to) + 1, mask_white);
    }
  }
  return mask;
}

// Whether the mask has both painted and transparent pixels, read a row piece at a time
// without a branch per pixel.
bool painted_and_transparent(const RgbaCanvas& c) {
  const std::size_t n = c.pixels.size() / 4;
  const std::uint8_t* p = c.pixels.data();
  bool painted = false, transparent = false;
  constexpr std::size_t piece = 4096;
  for (std::size_t k = 0; k < n && !(painted && transparent); k += piece) {
    const std::size_t m = std::min(piece, n - k);
    std::uint8_t any = 0, all = 255;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint8_t on = p[4 * (k + i) + 3] != 0 ? 255 : 0;
      any |= on;
      all &= on;
    }
    painted = painted || any != 0;
    transparent = transparent || all == 0;
  }
  return painted && transparent;
}

// The last footprint clip of the thread and what it was made from: the outline's positions
// (compared by their bits), the frame's size and the rectangle the clip mask was made from.
struct FootprintKeep {
  bool filled = false;
  std::vector<OutlinePoint> ring;
  std::uint32_t w = 0, h = 0;
  bool with_rect = false;
  std::optional<DomainRect> rect;
  std::shared_ptr<const RgbaCanvas> clip;  // none: the footprint leaves nothing out
};

FootprintKeep& thread_footprint() {
  thread_local FootprintKeep keep;
  return keep;
}

bool same_ring(const std::vector<OutlinePoint>& a, const std::vector<OutlinePoint>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(OutlinePoint)) == 0);
}

// The data clip from the grid's footprint, cut to the clip mask when there is one (the
// rectangle mask: a coverage mask ends build_data_clip before it asks), or none when the
// footprint leaves no part of the frame out (or the grid has no usable outline).
std::shared_ptr<const RgbaCanvas> footprint_clip(const ClipMasks& masks, const RgbaCanvas* clip,
                                                 const MapRenderState& state, std::uint32_t w, std::uint32_t h) {
  std::optional<std::vector<OutlinePoint>> ring = footprint_ring(state, w, h);
  if (!ring) return nullptr;
  FootprintKeep& keep = thread_footprint();
  const bool with_rect = clip != nullptr;
  if (keep.filled && keep.w == w && keep.h == h && keep.with_rect == with_rect && keep.rect == masks.domain_rect &&
      same_ring(keep.ring, *ring))
    return keep.clip;
  keep.filled = false;
  RgbaCanvas footprint = footprint_mask(*ring, w, h);
  std::shared_ptr<const RgbaCanvas> out;
  if (painted_and_transparent(footprint)) {
    if (clip == nullptr) {
      out = std::make_shared<const RgbaCanvas>(std::move(footprint));
    } else {
      out = std::make_shared<const RgbaCanvas>(intersect(*clip, footprint));
      keep_spare_pixels(std::move(footprint));
    }
  } else {
    keep_spare_pixels(std::move(footprint));
  }
  keep.ring = std::move(*ring);
  keep.w = w;
  keep.h = h;
  keep.with_rect = with_rect;
  keep.rect = masks.domain_rect;
  keep.clip = out;
  keep.filled = true;
  return out;
}

}  // namespace

ClipMasks build_clip_masks(const RgbaCanvas& data_raster, const MapRenderState& state,
                           std::optional<DomainRect> domain_rect) {
  ClipMasks masks;
  if (state.inverse_raster && !state.color_lookup.mask_below) masks.coverage = coverage_mask(data_raster);
  if (state.clip_to_domain_rect && domain_rect) masks.domain_rect = domain_rect;
  if (masks.domain_rect) {
    std::shared_ptr<const RgbaCanvas> rect =
        kept_rectangle_mask(data_raster.width, data_raster.height, *masks.domain_rect);
    masks.rect_mask = masks.coverage ? std::make_shared<const RgbaCanvas>(intersect(*rect, *masks.coverage)) : rect;
  }
  return masks;
}

DataClip build_data_clip(const ClipMasks& masks, const RgbaCanvas& data_raster, const MapRenderState& state) {
  DataClip out;
  out.mask = masks.clip();
  if (masks.coverage) return out;
  // Transparent pixels of a precoloured grid or below a cut-off are data too, and a map of
  // lines alone paints none: there the grid's own outline tells where the data stops.
  const bool raster_tells = !state.rgba_grid && !state.color_lookup.mask_below;
  bool painted = false, transparent = false;
  if (raster_tells)
    for (std::size_t i = 3; i < data_raster.pixels.size() && !(painted && transparent); i += 4)
      (data_raster.pixels[i] != 0 ? painted : transparent) = true;
  if (!raster_tells || !painted) {
    out.footprint = footprint_clip(masks, out.mask, state, data_raster.width, data_raster.height);
    if (out.footprint) out.mask = out.footprint.get();
    return out;
  }
  if (!transparent) return out;
  if (out.mask == nullptr) {
    out.mask = &data_raster;
  } else {
    out.owned = intersect(*out.mask, data_raster);
    out.mask = &*out.owned;
  }
  return out;
}

bool clip_mask_covers(const RgbaCanvas* mask, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  if (mask == nullptr) return true;
  if (x0 > x1 || y0 > y1) return true;
  if (x0 < 0 || y0 < 0 || x1 >= std::int64_t(mask->width) || y1 >= std::int64_t(mask->height)) return false;
  const std::size_t n = std::size_t(x1 - x0) + 1;
  for (std::int64_t y = y0; y <= y1; ++y) {
    const std::uint8_t* a = mask->pixels.data() + mask->byte_offset(std::uint32_t(x0), std::uint32_t(y)) + 3;
    std::uint8_t all = 255;
    for (std::size_t i = 0; i < n; ++i) all &= a[4 * i] != 0 ? 255 : 0;
    if (all == 0) return false;
  }
  return true;
}

void clear_outside_clip_mask(RgbaCanvas& canvas, const MapLayout& layout, const ClipMasks& masks,
                             std::optional<DomainRect> domain_rect, const MapRenderState& state, Rgba background) {
  if (masks.clip_with_coverage()) {
    clear_outside_mask(canvas, layout, *masks.rect_mask, state, background);
  } else if (domain_rect) {
    if (state.clip_to_domain_rect) clear_outside_rect(canvas, layout, *domain_rect, background);
  } else if (masks.coverage) {
    clear_outside_mask(canvas, layout, *masks.coverage, state, background);
  }
}

}  // namespace velmor::render
