#include "velmor/render/map/contour_layer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/contour_lanes.hpp"
#include "velmor/render/map/contour_lines.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr std::uint64_t label_area_per_slot = 430'000;
constexpr std::size_t max_label_slots = 3;

// Calls f with a reader of the layer's values (index to value, as
// ContourLayerState::value gives it), made for the list the layer reads, so
// that a loop over the whole grid does not ask which one at every value.
template <class F>
decltype(auto) with_values(const ContourLayerState& layer, F&& f) {
  if (layer.f32.empty()) return f([v = layer.values.data()](std::size_t k) { return v[k]; });
  return f([v = layer.f32.data(), scale = layer.scale](std::size_t k) { return double(v[k] * scale); });
}

// The cells of contour_level_cells, with the levels sorted, finite and fewer than Band's
// largest value. Each value's band is the index range of the levels at or above it
// (lower_bound) and the levels up to it (upper_bound); both are monotonic in the value, so a
// cell spans the levels from the least first index of its finite corners to the greatest
// last one, found with small integers. A non-finite value gets an empty range that
// neither end takes.
template <class Band>
std::vector<std::vector<std::uint32_t>> level_cells_by_band(const ContourLayerState& layer,
                                                            std::optional<std::span<const ProjectedPixel>> pixels,
                                                            std::vector<std::vector<std::uint32_t>> cells) {
  const std::vector<double>& levels = layer.levels;
  const std::size_t n = layer.value_count();
  const std::size_t nx = layer.nx, ny = layer.ny;
  constexpr Band none = std::numeric_limits<Band>::max();
  thread_local std::vector<Band> first_of, last_of;
  first_of.resize(n);
  last_of.resize(n);
  with_values(layer, [&](auto value) {
    // Neighbouring values mostly lie strictly between the same two levels: the
    // last such pair found answers without a search.
    double below = INFINITY, above = -INFINITY;
    Band inside = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double v = value(k);
      if (below < v && v < above) {
        first_of[k] = last_of[k] = inside;
        continue;
      }
      if (!std::isfinite(v)) {
        first_of[k] = none;
        last_of[k] = 0;
        continue;
      }
      const auto first = std::lower_bound(levels.begin(), levels.end(), v);
      const auto last = std::upper_bound(first, levels.end(), v);
      first_of[k] = Band(first - levels.begin());
      last_of[k] = Band(last - levels.begin());
      if (first == last) {
        below = first == levels.begin() ? -INFINITY : *(first - 1);
        above = first == levels.end() ? INFINITY : *first;
        inside = first_of[k];
      }
    }
  });
  auto placed = [&](std::size_t k) { return k < pixels->size() && (*pixels)[k].valid(); };
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    const std::size_t row = j * nx;
    // Cells whose last corner lies past the values are left out.
    if (row + nx + 1 >= n) break;
    const std::size_t count = std::min(nx - 1, n - (row + nx + 1));
    const Band* f0 = first_of.data() + row;
    const Band* f1 = f0 + nx;
    const Band* l0 = last_of.data() + row;
    const Band* l1 = l0 + nx;
    const auto cell = [&](std::size_t i) {
      const Band first = std::min(std::min(f0[i], f0[i + 1]), std::min(f1[i], f1[i + 1]));
      const Band last = std::max(std::max(l0[i], l0[i + 1]), std::max(l1[i], l1[i + 1]));
      if (first >= last) return;
      const std::size_t a = row + i;
      const std::size_t corner[4] = {a, a + 1, a + nx, a + nx + 1};
      // One finite corner spans a level it equals, yet draws nothing. Only a
      // non-finite value has no first level.
      int finite = 0;
      for (std::size_t k : corner) finite += first_of[k] != none ? 1 : 0;
      if (finite < 2) return;
      if (pixels && !(placed(corner[0]) && placed(corner[1]) && placed(corner[2]) && placed(corner[3]))) return;
      for (std::size_t li = first; li < last; ++li) cells[li].push_back(std::uint32_t(a));
    };
    std::size_t i = 0;
    if constexpr (std::is_same_v<Band, std::uint8_t>) {
      // Most cells lie between two levels: sixteen at a time, the same first and last bands
      // in byte lanes, and only a group where some cell spans a level is gone through cell
      // by cell. The loads reach f0[i + 16] and f1[i + 16], inside the lists while
      // i + 16 <= count.
      using U8x16 = std::uint8_t __attribute__((vector_size(16)));
      const auto load = [](const Band* p) {
        U8x16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      const auto vmin = [](U8x16 a, U8x16 b) { return a < b ? a : b; };
      const auto vmax = [](U8x16 a, U8x16 b) { return a > b ? a : b; };
      for (; i + 16 <= count; i += 16) {
        const U8x16 first = vmin(vmin(load(f0 + i), load(f0 + i + 1)), vmin(load(f1 + i), load(f1 + i + 1)));
        const U8x16 last = vmax(vmax(load(l0 + i), load(l0 + i + 1)), vmax(load(l1 + i), load(l1 + i + 1)));
        const auto spans = first < last;
        std::uint64_t words[2];
        std::memcpy(words, &spans, sizeof words);
        if ((words[0] | words[1]) == 0) continue;
        for (std::size_t k = i; k < i + 16; ++k) cell(k);
      }
    }
    for (; i < count; ++i) cell(i);
  }
  return cells;
}

// The crossings of every listed cell of every level, each level's in its list's order (cell
// order) as their segments (append_segments). The lists are walked a band of grid rows at a time, every level in turn
// within a band, so the corners' values and pixel positions are read while they are in the cache rather than once per
// level over the whole grid; the crossings are those contour_cell_crossings gives cell by cell. `found` holds a list
// per level, emptied first.
void crossings_by_level(const MapLayout& layout, const ContourLayerState& layer,
                        std::optional<std::span<const ProjectedPixel>> pixels,
                        const std::vector<std::vector<std::uint32_t>>& level_cells,
                        std::vector<std::vector<ContourSegment>>& found, const FrameEdgePositions* edge) {
  constexpr std::size_t band_rows = 8;
  thread_local std::vector<std::size_t> next;
  const std::size_t levels = level_cells.size();
  next.assign(levels, 0);
  const std::uint64_t band = std::uint64_t(band_rows) * std::max<std::size_t>(layer.nx, 1);
  for (std::uint64_t end = band;; end += band) {
    bool more = false;
    for (std::size_t li = 0; li < levels; ++li) {
      const std::vector<std::uint32_t>& cells = level_cells[li];
      std::size_t k = next[li];
      for (; k < cells.size() && cells[k] < end; ++k)
        if (const auto c = contour_cell_crossings(layout, layer, pixels, cells[k], layer.levels[li], edge))
          append_segments(*c, found[li]);
      next[li] = k;
      more |= k < cells.size();
    }
    if (!more) break;
  }
}

// ---- levels a fixed step apart ----------------------------------------------

// Most layers contour levels a fixed step apart (isobars every 4 hPa, heights every 6 dam),
// which place a value among them without a search (contour_lanes::level_codes).
constexpr std::size_t max_stepped_levels = 126;  // codes up to 2 * 126 + 1 fit a byte

std::optional<contour_lanes::SteppedLevels> stepped_levels(const std::vector<double>& levels) {
  const std::size_t n = levels.size();
  if (n == 0 || n > max_stepped_levels) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(levels[k]) || (k > 0 && !(levels[k - 1] < levels[k]))) return std::nullopt;
  contour_lanes::SteppedLevels s{levels.data(), n, levels[0], 1.0};
  if (n > 1) s.inv_step = double(n - 1) / (levels[n - 1] - levels[0]);
  if (!std::isfinite(s.inv_step) || !(s.inv_step > 0.0)) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!(std::abs((levels[k] - s.first) * s.inv_step - double(k)) <= contour_lanes::level_slack)) return std::nullopt;
  return s;
}

// A cell spanning some level, found while scanning its row.
struct SpanningCell {
  std::uint32_t col, row;
  std::uint8_t first, last;  // the levels [first, last) its corners span
};

// For each level, the crossings of every cell of the grid in row-major order, as
// crossings_by_level gives them from contour_level_cells' lists, for levels a fixed step
// apart and values covering the grid. One pass: each row's codes are worked out while the
// cells of the row above are scanned a vector at a time, ruling out those whose finite
// corners all lie strictly between the same two levels. A cell that spans levels has its
// pixel positions asked for from memory at once and its crossings worked out after the next
// row's scan, when they have arrived.
void stepped_crossings(const MapLayout& layout, const ContourLayerState& layer,
                       std::optional<std::span<const ProjectedPixel>> pixels, const contour_lanes::SteppedLevels& steps,
                       std::vector<std::vector<ContourSegment>>& found, const FrameEdgePositions* edge) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  thread_local std::vector<std::uint8_t> thread_codes;
  thread_local std::vector<std::uint64_t> thread_maybe;
  thread_local std::vector<SpanningCell> thread_pending, thread_scanned;
  // The thread's lists looked up once, not at every use in the loops.
  std::vector<std::uint8_t>& codes = thread_codes;
  std::vector<std::uint64_t>& maybe = thread_maybe;
  std::vector<SpanningCell>&pending = thread_pending, &scanned = thread_scanned;
  codes.resize(2 * nx);
  maybe.resize((nx + 62) / 64);
  pending.clear();
  scanned.clear();
  const auto row_codes = [&](std::size_t j) {
    std::uint8_t* out = codes.data() + (j % 2) * nx;
    if (layer.f32.empty()) {
      contour_lanes::level_codes(layer.values.data() + j * nx, nx, steps, out);
    } else {
      contour_lanes::level_codes(layer.f32.data() + j * nx, layer.scale, nx, steps, out);
    }
  };
  // A cell's corners are read once for all the levels it spans.
  const auto work_out = [&](const std::vector<SpanningCell>& cells) {
    CellCorners corners;
    for (const SpanningCell& c : cells)
      if (contour_cell_corners(layout, layer, pixels, c.col, c.row, edge, corners))
        for (std::size_t li = c.first; li < c.last; ++li)
          if (const auto k = corner_crossings(layout, corners, steps.levels[li])) append_segments(*k, found[li]);
  };
  row_codes(0);
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    row_codes(j + 1);
    const std::uint8_t* c0 = codes.data() + (j % 2) * nx;
    const std::uint8_t* c1 = codes.data() + ((j + 1) % 2) * nx;
    const std::size_t row = j * nx;
    contour_lanes::cells_maybe_spanning(c0, c1, nx - 1, maybe.data());
    for (std::size_t w = 0; w < maybe.size(); ++w)
      for (std::uint64_t bits = maybe[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = w * 64 + std::size_t(std::countr_zero(bits));
        // The levels [first, last) the finite corners span: a code c has lower_bound (c - 1) / 2
        // and upper_bound c / 2.
        const std::uint8_t corner[4] = {c0[i], c0[i + 1], c1[i], c1[i + 1]};
        std::uint8_t first = 0xFF, last = 0;
        int finite = 0;
        for (std::uint8_t c : corner) {
          if (c == 0) continue;
          ++finite;
          first = std::min<std::uint8_t>(first, (c - 1) >> 1);
          last = std::max<std::uint8_t>(last, c >> 1);
        }
        if (finite < 2 || first >= last) continue;
        const std::size_t a = row + i;
        scanned.push_back({std::uint32_t(i), std::uint32_t(j), first, last});
        if (pixels && a + nx + 1 < pixels->size()) {
          const ProjectedPixel* p = pixels->data();
          __builtin_prefetch(p + a);
          __builtin_prefetch(p + a + 1);
          __builtin_prefetch(p + a + nx);
          __builtin_prefetch(p + a + nx + 1);
        }
      }
    work_out(pending);
    pending.swap(scanned);
    scanned.clear();
  }
  work_out(pending);
  pending.clear();
}

// The crossings of every level of the layer, each level's in cell order as their segments (a
// saddle's two in turn, half the room of whole crossings), in the thread's lists (kept from
// map to map); none when the levels cannot be indexed (then every cell is
// visited for every level).
const std::vector<std::vector<ContourSegment>>* level_crossings(const MapLayout& layout, const ContourLayerState& layer,
                                                                std::optional<std::span<const ProjectedPixel>> pixels,
                                                                const FrameEdgePositions* edge) {
  thread_local std::vector<std::vector<ContourSegment>> found;
  const std::size_t levels = layer.levels.size();
  if (found.size() < levels) found.resize(levels);
  for (std::size_t li = 0; li < levels; ++li) found[li].clear();
  const auto steps = stepped_levels(layer.levels);
  if (steps && layer.nx >= 2 && layer.ny >= 2 && layer.values_cover_grid() &&
      layer.value_count() < (std::uint64_t(1) << 32)) {
    stepped_crossings(layout, layer, pixels, *steps, found, edge);
    return &found;
  }
  // The cells are listed without the placement test: contour_cell_crossings makes it again
  // for each cell it is given, when it reads the corners' positions anyway, so the lists
  // need not read the pixel table a second time.
  const auto level_cells = contour_level_cells(layer, std::nullopt);
  if (!level_cells) return nullptr;
  crossings_by_level(layout, layer, pixels, *level_cells, found, edge);
  return &found;
}

// The width and height of a text's box, none for an empty one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> box_size(const TextBox& b) {
  if (b.x1 <= b.x0 || b.y1 <= b.y0 || b.x1 - b.x0 > 4096 || b.y1 - b.y0 > 4096) return std::nullopt;
  return std::pair{std::uint32_t(b.x1 - b.x0), std::uint32_t(b.y1 - b.y0)};
}

// Draws a text through `draw` (which takes the canvas and the shift of its coordinates), over
// the ground laid bare under its glyphs and halo when there is a ground.
template <class Draw>
void draw_over_bared_ground(RgbaCanvas& canvas, const TextBox& box, const GroundUnderTexts* ground, Draw&& draw) {
  if (ground != nullptr)
    if (const auto size = box_size(box)) {
      RgbaCanvas ink(size->first, size->second);
      draw(ink, -box.x0, -box.y0);
      bare_ground_under_ink(canvas, box, ink, *ground);
    }
  draw(canvas, 0, 0);
}

void draw_pending_labels(RgbaCanvas& canvas, const std::vector<PendingLabel>& pending, const GroundUnderTexts* ground) {
  const RenderFonts& fonts = render_fonts();
  for (const PendingLabel& l : pending)
    draw_over_bared_ground(canvas, l.box, ground, [&](RgbaCanvas& on, std::int64_t dx, std::int64_t dy) {
      draw_text_with_halo(fonts, on, l.text, saturate_cast<std::int32_t>(l.x + dx),
                          saturate_cast<std::int32_t>(l.y + dy), l.color, l.halo_color, l.halo_radius, l.step, l.scale,
                          l.bold);
    });
}

}  // namespace

ContourLabelBudget contour_label_budget(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t area = std::uint64_t(width) * height;
  ContourLabelBudget b;
  b.slots_per_level = area < label_area_per_slot
                          ? 1
                          : std::size_t(std::min<std::uint64_t>(area / label_area_per_slot, max_label_slots));
  const double spacing = std::clamp(double(std::max(width, height)) / 6.5, 120.0, 240.0);
  b.min_spacing_sq = spacing * spacing;
  return b;
}

std::optional<std::vector<std::vector<std::uint32_t>>> contour_level_cells(
    const ContourLayerState& layer, std::optional<std::span<const ProjectedPixel>> pixels) {
  const std::vector<double>& levels = layer.levels;
  if (!std::all_of(levels.begin(), levels.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  if (!std::is_sorted(levels.begin(), levels.end())) return std::nullopt;
  if (layer.value_count() >= (std::uint64_t(1) << 32)) return std::nullopt;

  std::vector<std::vector<std::uint32_t>> cells(levels.size());
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < 2 || ny < 2) return cells;
  if (levels.size() < 0xFF) return level_cells_by_band<std::uint8_t>(layer, pixels, std::move(cells));
  if (levels.size() < 0xFFFF) return level_cells_by_band<std::uint16_t>(layer, pixels, std::move(cells));
  return level_cells_by_band<std::uint32_t>(layer, pixels, std::move(cells));
}

std::vector<ExtremumCandidate> select_extrema_markers(std::vector<ExtremumCandidate> candidates, bool high,
                                                      std::uint32_t width, std::uint32_t height) {
  std::stable_sort(
      candidates.begin(), candidates.end(), [high](const ExtremumCandidate& a, const ExtremumCandidate& b) {
        return high ? std::strong_order(a.smoothed, b.smoothed) > 0 : std::strong_order(a.smoothed, b.smoothed) < 0;
      });
  const std::size_t wanted = std::round(double(width) * double(height) / 450'000.0) < 3.0 ? 2 : 3;
  const double spacing = std::clamp(0.24 * double(std::min(width, height)), 170.0, 280.0);
  std::vector<ExtremumCandidate> chosen;
  for (const ExtremumCandidate& c : candidates) {
    if (chosen.size() >= wanted) break;
    const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const ExtremumCandidate& o) {
      const double dx = double(c.x) - double(o.x), dy = double(c.y) - double(o.y);
      return dx * dx + dy * dy >= spacing * spacing;
    });
    if (apart) chosen.push_back(c);
  }
  return chosen;
}

LabelRegistry draw_contour_lines(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                                 std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                                 const FrameEdgePositions* edge, TextBoxRecord* texts) {
  const ContourLabelBudget budget = contour_label_budget(layout.map_w, layout.map_h);
  LabelRegistry registry;
  registry.texts = texts;
  double min_segment = 2.0;
  auto fresh_labels = [&](const ContourLayerState& layer) {
    return LevelLabelState{{}, budget.slots_per_level, budget.min_spacing_sq, layer.style.labels, min_segment};
  };
  auto draw_cell = [&](const ContourLayerState& layer, std::size_t li, std::size_t cell, LevelLabelState& labels) {
    const double level = layer.levels[li];
    if (const auto crossings = contour_cell_crossings(layout, layer, pixels, cell, level, edge))
      draw_contour_cell(canvas, layout, layer, li, level, *crossings, clip, labels, registry);
  };
  for (const ContourLayerState& layer : layers) {
    if (layer.nx < 2 || layer.ny < 2) continue;
    min_segment = layer.style.labels ? label_min_segment(layout, layer, pixels) : 2.0;
    if (const auto* found = level_crossings(layout, layer, pixels, edge)) {
      for (std::size_t li = 0; li < layer.levels.size(); ++li) {
        LevelLabelState labels = fresh_labels(layer);
        draw_contour_level(canvas, layout, layer, li, (*found)[li], clip, labels, registry);
      }
    } else {
      for (std::size_t li = 0; li < layer.levels.size(); ++li) {
        LevelLabelState labels = fresh_labels(layer);
        for (std::size_t j = 0; j + 1 < layer.ny; ++j)
          for (std::size_t i = 0; i + 1 < layer.nx; ++i) draw_cell(layer, li, j * layer.nx + i, labels);
      }
    }
  }
  return registry;
}

std::vector<ExtremumMark> place_extremum_marks(const MapLayout& layout, std::span<const ContourLayerState> layers,
                                               std::optional<std::span<const ProjectedPixel>> pixels,
                                               const RgbaCanvas* clip, TextBoxRecord* texts) {
  constexpr Rgba high_color = pack_rgba(24, 84, 168);
  constexpr Rgba low_color = pack_rgba(176, 46, 42);
  const std::int64_t mx = layout.map_x, my = layout.map_y;
  const auto extent = [&](const ExtremumCandidate& c, bool high) {
    const MarkerLabelExtent e = marker_label_extent(layout.text_step, high ? "H" : "L", c.raw, c.x, c.y);
    return TextBox{e.x0, e.y0, e.x1, e.y1};
  };
  // The whole mark, halo and all, inside the frame and over drawn data.
  const auto fits = [&](const TextBox& b) {
    if (b.x0 < mx || b.y0 < my || b.x1 > mx + std::int64_t(layout.map_w) || b.y1 > my + std::int64_t(layout.map_h))
      return false;
    return clip_mask_covers(clip, b.x0 - mx, b.y0 - my, b.x1 - 1 - mx, b.y1 - 1 - my);
  };
  std::vector<ExtremumMark> out;
  for (const ContourLayerState& layer : layers) {
    if (!layer.style.show_extrema) continue;
    ExtremumCandidates found = find_extremum_candidates(layout, layer, pixels, clip);
    for (const bool high : {true, false}) {
      std::vector<ExtremumCandidate>& list = high ? found.highs : found.lows;
      std::erase_if(list, [&](const ExtremumCandidate& c) { return !fits(extent(c, high)); });
      for (const ExtremumCandidate& c : select_extrema_markers(std::move(list), high, layout.map_w, layout.map_h)) {
        const TextBox box = extent(c, high);
        // A glyph's width of room from the ink of a text beside the value (the halo's margin
        // counts), so that the value and a contour label never read as one number.
        const std::uint32_t value_step = std::min<std::uint32_t>(std::max<std::uint32_t>(layout.text_step, 1), 3);
        const std::int64_t space =
            std::max<std::int64_t>(std::int64_t(text_width("0", value_step, 1.0f, false)) - 4, 0);
        if (texts != nullptr &&
            !texts->take_if_free(box, TextKind::Extremum, std::string(high ? "H " : "L ") + format_label_value(c.raw),
                                 space))
          continue;
        out.push_back({high ? "H" : "L", c.raw, c.x, c.y, high ? high_color : low_color, box});
      }
    }
  }
  // Highs first, as they were drawn before the lows.
  std::stable_partition(out.begin(), out.end(), [](const ExtremumMark& m) { return m.mark == "H"; });
  return out;
}

void draw_extremum_marks(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ExtremumMark> marks,
                         const GroundUnderTexts* ground) {
  for (const ExtremumMark& m : marks)
    draw_over_bared_ground(canvas, m.box, ground, [&](RgbaCanvas& on, std::int64_t dx, std::int64_t dy) {
      draw_marker_label(on, layout.text_step, m.mark, m.value, saturate_cast<std::int32_t>(m.x + dx),
                        saturate_cast<std::int32_t>(m.y + dy), m.color);
    });
}

void draw_contour_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                         std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                         const FrameEdgePositions* edge, TextBoxRecord* texts) {
  // The marks are laid out first, so that no line's label takes the place of a high or low.
  const std::vector<ExtremumMark> marks = place_extremum_marks(layout, layers, pixels, clip, texts);
  // What the canvas holds before the lines is the ground the texts break them down to.
  const GroundUnderTexts ground = ground_under_texts(canvas, layout.map_x, layout.map_y, layout.map_w, layout.map_h);
  const LabelRegistry registry = draw_contour_lines(canvas, layout, layers, pixels, clip, edge, texts);
  draw_pending_labels(canvas, registry.pending, &ground);
  draw_extremum_marks(canvas, layout, marks, &ground);
}

void draw_contour_label_texts(RgbaCanvas& canvas, const LabelRegistry& registry, const GroundUnderTexts* ground) {
  draw_pending_labels(canvas, registry.pending, ground);
}

}  // namespace velmor::render
