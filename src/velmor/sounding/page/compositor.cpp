#include "velmor/sounding/page/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "velmor/render/raster/png.hpp"
#include "velmor/sounding/native/native_page.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/page/table_values.hpp"
#include "velmor/sounding/render/hodograph.hpp"
#include "velmor/sounding/render/param_table.hpp"
#include "velmor/sounding/render/skewt.hpp"
#include "velmor/sounding/render/storm_motion.hpp"

namespace velmor::sounding {

namespace {

constexpr Rgba kBackground = pack_rgba(10, 10, 22);
constexpr Rgba kTitleBand = pack_rgba(30, 30, 50);
constexpr Rgba kTitleText = pack_rgba(230, 230, 230);
constexpr Rgba kDivider = pack_rgba(50, 50, 70);

constexpr std::uint32_t kTitleHeight = 44;
constexpr std::uint32_t kSkewtWidth = 1680, kSkewtHeight = 1120;
constexpr std::uint32_t kPanelWidth = 720, kHodographHeight = 600;
constexpr std::uint32_t kTableTop = kTitleHeight + kSkewtHeight;  // 1164
constexpr std::uint32_t kTableHeight = kPageHeight - kTableTop;   // 636

std::string page_title(const ProfileMetadata& m) {
  if (m.station_id.empty() && m.valid_time.empty()) return "velmor Sounding Analysis";
  return "velmor Sounding Analysis - " + m.station_id + " " + m.valid_time;
}

// Storm-relative winds along the surface parcel's path, relative to the right mover.
std::vector<WindSample> slinky_points(const SoundingProfile& profile, const SoundingParameters& prm) {
  std::vector<WindSample> points;
  const WindVector st = prm.bunkers_right;
  if (!std::isfinite(st.u) || !std::isfinite(st.v)) return points;
  const double zsfc = profile.hght[profile.sfc];
  // Tabled once for the whole trace: a trace pressure inside a long gap of winds or heights
  // takes no walk across it.
  const PressureInterpolator h_at(profile.pres, profile.hght);
  const PressureInterpolator u_at(profile.pres, profile.u);
  const PressureInterpolator v_at(profile.pres, profile.v);
  for (double p : prm.surface_based.trace_pres) {
    if (!std::isfinite(p) || !(p > 0.0)) continue;
    const double h = h_at(p);
    if (!std::isfinite(h)) continue;
    const double z = h - zsfc;
    if (z < 0.0) continue;
    const double u = u_at(p);
    const double v = v_at(p);
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    points.push_back({z, u - st.u, v - st.v});
  }
  return points;
}

// Page channels c = c (1 - a) + s a in single precision, clamped and truncated.
void blend_channels(std::uint8_t* d, const std::uint8_t* src, float a) {
  for (int c = 0; c < 3; ++c) {
    const float v = float(d[c]) * (1.0f - a) + float(src[c]) * a;
    d[c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  }
}

// The first pixel from i on (at most n) whose alpha is not 255, looking at eight pixels at a time.
std::size_t opaque_run_end(const std::uint8_t* src, std::size_t i, std::size_t n) {
  constexpr std::size_t kGroup = 8;
  for (; n - i >= kGroup; i += kGroup) {
    std::uint8_t all = 255;
    for (std::size_t k = 0; k < kGroup; ++k) all &= src[4 * (i + k) + 3];
    if (all != 255) break;
  }
  while (i < n && src[4 * i + 3] == 255) ++i;
  return i;
}

void paint_row(render::RgbaCanvas& page, std::uint32_t y, std::uint32_t x0, std::uint32_t x1, Rgba c) {
  for (std::uint32_t x = x0; x <= x1; ++x) page.set_pixel(x, y, c);
}

void paint_column(render::RgbaCanvas& page, std::uint32_t x, std::uint32_t y0, std::uint32_t y1, Rgba c) {
  for (std::uint32_t y = y0; y <= y1; ++y) page.set_pixel(x, y, c);
}

// The page's background with the Skew-T (and the hodograph panel when there is one) in place,
// written row by row in one pass. Both panels start from an opaque fill and every drawing
// operation leaves the pixels it touches opaque, so laying them on with blend_onto would copy
// them unchanged: they are copied here directly, and the page is not filled where they go.
SoundingCanvas page_with_panels(const SoundingCanvas& skewt, const SoundingCanvas* hodograph) {
  SoundingCanvas page(0, 0, kBackground);
  const std::vector<std::uint8_t> ground = filled_pixels(kPageWidth, 1, kBackground);
  const auto append = [&](const std::uint8_t* from, std::size_t n) {
    page.pixels.insert(page.pixels.end(), from, from + 4 * n);
  };
  page.pixels.reserve(std::size_t(kPageWidth) * kPageHeight * 4);
  for (std::uint32_t y = 0; y < kPageHeight; ++y) {
    if (y < kTitleHeight || y >= kTableTop) {
      append(ground.data(), kPageWidth);
      continue;
    }
    const std::uint32_t row = y - kTitleHeight;
    append(skewt.pixels.data() + skewt.byte_offset(0, row), kSkewtWidth);
    if (hodograph && row < kHodographHeight)
      append(hodograph->pixels.data() + hodograph->byte_offset(0, row), kPanelWidth);
    else
      append(ground.data(), kPanelWidth);
  }
  page.width = kPageWidth;
  page.height = kPageHeight;
  page.texts.panels[0].rect = {0, 0, std::int32_t(kPageWidth), std::int32_t(kPageHeight)};
  page.take_texts(skewt, 0, std::int32_t(kTitleHeight));
  if (hodograph) page.take_texts(*hodograph, std::int32_t(kSkewtWidth), std::int32_t(kTitleHeight));
  return page;
}

}  // namespace

void blend_onto(render::RgbaCanvas& page, const std::vector<std::uint8_t>& source, std::uint32_t source_width,
                std::uint32_t rows, std::uint32_t cols, std::uint32_t x, std::uint32_t y) {
  if (x >= page.width) return;
  const std::size_t width = std::min<std::size_t>(cols, page.width - x);
  for (std::uint32_t j = 0; j < rows && y + j < page.height; ++j) {
    const std::size_t row = std::size_t(j) * source_width * 4;
    if (row + 3 >= source.size()) break;
    // Pixels whose alpha byte lies past the source's end are skipped.
    const std::size_t n = std::min(width, (source.size() - row) / 4);
    const std::uint8_t* src = source.data() + row;
    std::uint8_t* dst = page.pixels.data() + page.byte_offset(x, y + j);
    for (std::size_t i = 0; i < n;) {
      // a = 1 gives the source pixel exactly (its alpha is already 255), so a run of opaque
      // pixels is copied whole.
      const std::size_t k = opaque_run_end(src, i, n);
      if (k > i) {
        std::memcpy(dst + 4 * i, src + 4 * i, 4 * (k - i));
        i = k;
        continue;
      }
      // a = 0 leaves the page channels exactly as they are.
      if (src[4 * i + 3] != 0) blend_channels(dst + 4 * i, src + 4 * i, float(src[4 * i + 3]) / 255.0f);
      dst[4 * i + 3] = 255;
      ++i;
    }
  }
}

SoundingCanvas compose_sounding_page(const SoundingProfile& profile, const SoundingParameters& parameters,
                                     const EcapeTriple& ecape, ComposedParts parts) {
  const bool whole = parts == ComposedParts::All;
  // The diagram draws the parcels, downdraft and inflow layer of the analysis.
  const SkewtParcels parcels{parameters.surface_based,
                             parameters.mixed_layer,
                             parameters.most_unstable,
                             parameters.downdraft,
                             {parameters.effective_inflow_bottom, parameters.effective_inflow_top}};
  const SoundingCanvas skewt = render_skewt(profile, parcels, kSkewtWidth, kSkewtHeight);
  std::optional<SoundingCanvas> hodograph;
  {
    // Without the storm motions the panel still draws the winds the column has, or says it has none.
    auto data = compute_hodograph_data(profile);
    const HodographData shown = data ? std::move(*data) : hodograph_winds_only(profile);
    hodograph.emplace(kPanelWidth, kHodographHeight, kBackground);
    draw_hodograph(*hodograph, shown, 0, 0, std::int32_t(kPanelWidth), std::int32_t(kHodographHeight));
  }
  SoundingCanvas page = page_with_panels(skewt, hodograph ? &*hodograph : nullptr);
  if (whole) {
    page.fill_rect(0, 0, std::int32_t(kPageWidth), std::int32_t(kTitleHeight), kTitleBand);
    const std::string title = page_title(profile.metadata);
    const std::int32_t w = SoundingCanvas::text_width(title, 1);
    page.draw_text(title, std::int32_t(kPageWidth / 2) - w / 2, 12, kTitleText, 1);
  }

  const std::vector<WindSample> points = slinky_points(profile, parameters);
  draw_storm_slinky(page, points, std::int32_t(kSkewtWidth), std::int32_t(kTitleHeight + kHodographHeight),
                    std::int32_t(kPanelWidth), std::int32_t(kSkewtHeight - kHodographHeight));
  if (whole) {
    const TableImage table =
        draw_parameter_table(build_param_table_data(profile, parameters, ecape), kPageWidth, kTableHeight);
    blend_onto(page, table.pixels, table.width, std::min(table.height, kTableHeight), std::min(table.width, kPageWidth),
               0, kTableTop);
    paint_row(page, kTableTop, 0, kPageWidth - 1, kDivider);
  }
  paint_column(page, kSkewtWidth, kTitleHeight, kTableTop - 1, kDivider);
  paint_row(page, kTitleHeight + kHodographHeight, kSkewtWidth, kPageWidth - 1, kDivider);
  return page;
}

std::vector<std::uint8_t> compose_sounding_png(const SoundingProfile& profile, const SoundingParameters& parameters,
                                               const EcapeTriple& ecape) {
  const SoundingCanvas page = compose_sounding_page(profile, parameters, ecape);
  auto png = render::encode_png(page, render::PngCompression::Fast);
  // The page is always a valid 2400 x 1800 raster, so this is an internal fault.
  if (!png) throw std::runtime_error("PNG encode: " + png.error().message());
  return std::move(png->bytes);
}

SoundingCanvas render_sounding_canvas(const SoundingAnalysis& analysis) {
  // The detailed page is painted over the composed one. PNG is lossless, so the composed canvas
  // is exactly what decoding its PNG would give: it is painted on directly, with no encoding and
  // decoding between the two passes.
  // The detailed page's title band and parameter band cover the composed title and table
  // whole and opaquely, so those two are not drawn only to be painted over.
  SoundingCanvas page =
      compose_sounding_page(analysis.profile, analysis.parameters, analysis.ecape, ComposedParts::UnderDetailedPage);
  native::paint_native_sounding_page(page, analysis.profile, analysis.parameters, analysis.ecape, analysis.metadata);
  return page;
}

std::vector<std::uint8_t> render_sounding_image(const SoundingAnalysis& analysis) {
  const SoundingCanvas page = render_sounding_canvas(analysis);
  if (auto png = native::encode_canvas_png(page)) return std::move(*png);
  // Should the detailed page fail, the composed page is the image.
  return compose_sounding_png(analysis.profile, analysis.parameters, analysis.ecape);
}

}  // namespace velmor::sounding
