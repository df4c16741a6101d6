#include "velmor/render/map/contour_layer.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <span>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/contour_lines.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr std::uint64_t label_area_per_slot = 430'000;
constexpr std::size_t max_label_slots = 3;
constexpr std::size_t smoothing_radius = 5;
constexpr int smoothing_passes = 3;
constexpr std::size_t min_extrema_grid = 20;

bool values_cover_grid(const ContourLayerState& layer) {
  return layer.nx != 0 && layer.ny != 0 && layer.values.size() / layer.nx >= layer.ny;
}

// ---- smoothing --------------------------------------------------------------

// One pass of the box mean of radius 5: every point at least 5 from each
// edge becomes the mean of the finite values of its 11 x 11 window (or keeps
// its value when there are none); the rest keep theirs. The window is summed
// row piece by row piece, each piece in column order, so that equal windows
// give equal means wherever they stand.
std::vector<double> box_mean(const std::vector<double>& in, std::size_t nx, std::size_t ny) {
  constexpr std::size_t r = smoothing_radius;
  std::vector<double> out = in;
  if (nx <= 2 * r || ny <= 2 * r) return out;
  std::vector<double> row_sum(in.size(), 0.0);
  std::vector<std::uint8_t> row_count(in.size(), 0);
  for (std::size_t j = 0; j < ny; ++j) {
    const double* line = in.data() + j * nx;
    for (std::size_t i = r; i < nx - r; ++i) {
      double s = 0.0;
      std::uint8_t n = 0;
      for (std::size_t k = i - r; k <= i + r; ++k)
        if (std::isfinite(line[k])) {
          s += line[k];
          ++n;
        }
      row_sum[j * nx + i] = s;
      row_count[j * nx + i] = n;
    }
  }
  for (std::size_t j = r; j < ny - r; ++j)
    for (std::size_t i = r; i < nx - r; ++i) {
      double s = 0.0;
      unsigned n = 0;
      for (std::size_t k = j - r; k <= j + r; ++k) {
        s += row_sum[k * nx + i];
        n += row_count[k * nx + i];
      }
      if (n != 0) out[j * nx + i] = s / double(n);
    }
  return out;
}

// ---- window extremes --------------------------------------------------------

// out[i] = the best finite value of line[i - w ..= i + w] (cut to the line),
// NaN when there is none; `better(a, b)` holds when a is at least as good as
// b. A monotonic queue of indices keeps this linear in the line length.
template <class Better>
void window_best(const std::vector<double>& line, std::size_t w, std::vector<double>& out,
                 std::vector<std::size_t>& queue, Better better) {
  const std::size_t n = line.size();
  out.assign(n, NAN);
  queue.clear();
  std::size_t head = 0, next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t last = std::min(n - 1, i + w);
    for (; next <= last; ++next) {
      if (!std::isfinite(line[next])) continue;
      while (queue.size() > head && better(line[next], line[queue.back()])) queue.pop_back();
      queue.push_back(next);
    }
    while (queue.size() > head && queue[head] + w < i) ++head;
    if (queue.size() > head) out[i] = line[queue[head]];
  }
}

// The best finite value of every point's (2w + 1)^2 window, cut to the grid,
// found row-wise and then column-wise.
template <class Better>
std::vector<double> window_best_2d(const std::vector<double>& z, std::size_t nx, std::size_t ny, std::size_t w,
                                   Better better) {
  std::vector<double> rows(z.size()), result(z.size());
  std::vector<double> line, best;
  std::vector<std::size_t> queue;
  for (std::size_t j = 0; j < ny; ++j) {
    line.assign(z.begin() + std::ptrdiff_t(j * nx), z.begin() + std::ptrdiff_t((j + 1) * nx));
    window_best(line, w, best, queue, better);
    std::copy(best.begin(), best.end(), rows.begin() + std::ptrdiff_t(j * nx));
  }
  line.resize(ny);
  for (std::size_t i = 0; i < nx; ++i) {
    for (std::size_t j = 0; j < ny; ++j) line[j] = rows[j * nx + i];
    window_best(line, w, best, queue, better);
    for (std::size_t j = 0; j < ny; ++j) result[j * nx + i] = best[j];
  }
  return result;
}

// ---- percentiles ------------------------------------------------------------

struct Thresholds {
  double p20, p90;
};

std::optional<Thresholds> raw_thresholds(std::span<const double> values) {
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  const std::uint64_t k = finite.size();
  if (k == 0) return std::nullopt;
  const std::size_t i20 = std::size_t(k / 5), i90 = std::size_t(45 * k / 50);
  std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(i90), finite.end());
  const double p90 = finite[i90];
  // Everything before the 90th percentile's index is at most its value, so
  // the 20th lies among those.
  std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(i20), finite.begin() + std::ptrdiff_t(i90));
  return Thresholds{i20 == i90 ? p90 : finite[i20], p90};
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
  const std::span<const double> values = layer.values;
  const std::size_t nx = layer.nx, ny = layer.ny;
  constexpr Band none = std::numeric_limits<Band>::max();
  thread_local std::vector<Band> first_of, last_of;
  first_of.resize(values.size());
  last_of.resize(values.size());
  // Neighbouring values mostly lie strictly between the same two levels: the
  // last such pair found answers without a search.
  double below = INFINITY, above = -INFINITY;
  Band inside = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double v = values[k];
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
  auto placed = [&](std::size_t k) { return k < pixels->size() && (*pixels)[k].valid; };
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    const std::size_t row = j * nx;
    // Cells whose last corner lies past the values are left out.
    if (row + nx + 1 >= values.size()) break;
    const std::size_t count = std::min(nx - 1, values.size() - (row + nx + 1));
    const Band* f0 = first_of.data() + row;
    const Band* f1 = f0 + nx;
    const Band* l0 = last_of.data() + row;
    const Band* l1 = l0 + nx;
    for (std::size_t i = 0; i < count; ++i) {
      const Band first = std::min(std::min(f0[i], f0[i + 1]), std::min(f1[i], f1[i + 1]));
      const Band last = std::max(std::max(l0[i], l0[i + 1]), std::max(l1[i], l1[i + 1]));
      if (first >= last) continue;
      const std::size_t a = row + i;
      const std::size_t corner[4] = {a, a + 1, a + nx, a + nx + 1};
      // One finite corner spans a level it equals, yet draws nothing. Only a
      // non-finite value has no first level.
      int finite = 0;
      for (std::size_t k : corner) finite += first_of[k] != none ? 1 : 0;
      if (finite < 2) continue;
      if (pixels && !(placed(corner[0]) && placed(corner[1]) && placed(corner[2]) && placed(corner[3]))) continue;
      for (std::size_t li = first; li < last; ++li) cells[li].push_back(std::uint32_t(a));
    }
  }
  return cells;
}

void draw_pending_labels(RgbaCanvas& canvas, const std::vector<PendingLabel>& pending) {
  const RenderFonts& fonts = render_fonts();
  for (const PendingLabel& l : pending)
    draw_text_with_halo(fonts, canvas, l.text, l.x, l.y, l.color, l.halo_color, l.halo_radius, l.step, l.scale, l.bold);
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
  if (layer.values.size() >= (std::uint64_t(1) << 32)) return std::nullopt;

  std::vector<std::vector<std::uint32_t>> cells(levels.size());
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < 2 || ny < 2) return cells;
  if (levels.size() < 0xFF) return level_cells_by_band<std::uint8_t>(layer, pixels, std::move(cells));
  if (levels.size() < 0xFFFF) return level_cells_by_band<std::uint16_t>(layer, pixels, std::move(cells));
  return level_cells_by_band<std::uint32_t>(layer, pixels, std::move(cells));
}

ExtremumCandidates find_extremum_candidates(const MapLayout& layout, const ContourLayerState& layer,
                                            std::optional<std::span<const ProjectedPixel>> pixels,
                                            const RgbaCanvas* clip) {
  ExtremumCandidates out;
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < min_extrema_grid || ny < min_extrema_grid || !values_cover_grid(layer)) return out;
  const std::span<const double> raw(layer.values.data(), nx * ny);
  const std::optional<Thresholds> limits = raw_thresholds(raw);
  if (!limits) return out;

  std::vector<double> z(raw.begin(), raw.end());
  for (int pass = 0; pass < smoothing_passes; ++pass) z = box_mean(z, nx, ny);

  const std::size_t w = std::clamp<std::size_t>(ny / 10, 10, 30);
  const std::size_t border = std::max<std::size_t>(ny / 15, 8);
  if (nx <= 2 * border || ny <= 2 * border) return out;
  const std::vector<double> window_max = window_best_2d(z, nx, ny, w, [](double a, double b) { return a >= b; });
  const std::vector<double> window_min = window_best_2d(z, nx, ny, w, [](double a, double b) { return a <= b; });

  const double last_x = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
  const double last_y = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
  for (std::size_t j = border; j < ny - border; ++j) {
    for (std::size_t i = border; i < nx - border; ++i) {
      const std::size_t k = j * nx + i;
      const double zk = z[k];
      if (!std::isfinite(zk)) continue;
      // The window holds the point itself, so its best equals the point's
      // value exactly when no other value beats it.
      const bool high = window_max[k] <= zk && raw[k] > limits->p90;
      const bool low = window_min[k] >= zk && raw[k] < limits->p20;
      if (!high && !low) continue;
      ExtremumCandidate c{j, i, raw[k], zk, 0, 0};
      if (pixels) {
        if (k >= pixels->size() || !(*pixels)[k].valid) continue;
        c.x = saturate_cast<std::int32_t>(std::trunc((*pixels)[k].px) + double(layout.map_x));
        c.y = saturate_cast<std::int32_t>(std::trunc((*pixels)[k].py) + double(layout.map_y));
      } else {
        const double u = double(i) / double(std::max<std::size_t>(nx - 1, 1));
        const double v = 1.0 - double(j) / double(std::max<std::size_t>(ny - 1, 1));
        c.x = saturate_cast<std::int32_t>(std::trunc(double(layout.map_x) + u * last_x));
        c.y = saturate_cast<std::int32_t>(std::trunc(double(layout.map_y) + v * last_y));
      }
      if (clip && !clip_mask_allows(clip, double(c.x) - double(layout.map_x), double(c.y) - double(layout.map_y)))
        continue;
      if (high) out.highs.push_back(c);
      if (low) out.lows.push_back(c);
    }
  }
  return out;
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
                                 std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip) {
  const ContourLabelBudget budget = contour_label_budget(layout.map_w, layout.map_h);
  LabelRegistry registry;
  auto fresh_labels = [&](const ContourLayerState& layer) {
    return LevelLabelState{{}, budget.slots_per_level, budget.min_spacing_sq, layer.style.labels};
  };
  auto draw_cell = [&](const ContourLayerState& layer, std::size_t li, std::size_t cell, LevelLabelState& labels) {
    const double level = layer.levels[li];
    if (const auto crossings = contour_cell_crossings(layout, layer, pixels, cell, level))
      draw_contour_cell(canvas, layout, layer, li, level, *crossings, clip, labels, registry);
  };
  for (const ContourLayerState& layer : layers) {
    if (layer.nx < 2 || layer.ny < 2) continue;
    // The cells are listed without the placement test: contour_cell_crossings makes it again
    // for each cell it is given, when it reads the corners' positions anyway, so the lists
    // need not read the pixel table a second time.
    if (const auto level_cells = contour_level_cells(layer, std::nullopt)) {
      for (std::size_t li = 0; li < layer.levels.size(); ++li) {
        LevelLabelState labels = fresh_labels(layer);
        for (std::uint32_t cell : (*level_cells)[li]) draw_cell(layer, li, cell, labels);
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

void draw_contour_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                         std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip) {
  const LabelRegistry registry = draw_contour_lines(canvas, layout, layers, pixels, clip);
  draw_pending_labels(canvas, registry.pending);

  constexpr Rgba high_color = pack_rgba(24, 84, 168);
  constexpr Rgba low_color = pack_rgba(176, 46, 42);
  for (const ContourLayerState& layer : layers) {
    if (!layer.style.show_extrema) continue;
    ExtremumCandidates found = find_extremum_candidates(layout, layer, pixels, clip);
    const auto highs = select_extrema_markers(std::move(found.highs), true, layout.map_w, layout.map_h);
    const auto lows = select_extrema_markers(std::move(found.lows), false, layout.map_w, layout.map_h);
    for (const ExtremumCandidate& c : highs)
      draw_marker_label(canvas, layout.text_step, "H", c.raw, c.x, c.y, high_color);
    for (const ExtremumCandidate& c : lows)
      draw_marker_label(canvas, layout.text_step, "L", c.raw, c.x, c.y, low_color);
  }
}

}  // namespace velmor::render
