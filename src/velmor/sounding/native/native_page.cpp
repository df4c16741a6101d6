/*
 * Paints the detailed page's extra panels onto an already composed canvas, either directly or
 * between a PNG decode and encode. Painting reports no failure, so the errors of the PNG route
 * come from its codec steps alone. The canvas is changed in place, and each panel draws straight
 * onto it.
 */
#include "velmor/sounding/native/native_page.hpp"

#include <cmath>

#include "velmor/core/text.hpp"
#include "velmor/sounding/native/location_inset.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/native/page_values.hpp"
#include "velmor/sounding/native/summary_panels.hpp"

namespace velmor::sounding::native {

// With a station of "ABC" and a blank time this gives "velmor Sounding Analysis - ABC", with no
// trailing separator.
std::string native_page_title(const ProfileMetadata& m) {
  const std::string_view station = core::trim_unicode_space(m.station_id);
  const std::string_view time = core::trim_unicode_space(m.valid_time);
  std::string title = "velmor Sounding Analysis";
  for (std::string_view part : {station, time}) {
    if (part.empty()) continue;
    title += " - ";
    title += part;
  }
  return title;
}

void paint_native_sounding_page(SoundingCanvas& canvas, const SoundingProfile& profile,
                                const SoundingParameters& parameters, const EcapeTriple& ecape,
                                const ColumnMetadata& metadata) {
  // Either side too short is enough to stop: 2400 x 1799 is left untouched.
  if (canvas.width < 2400 || canvas.height < 1800) return;
  // Built once, so the summary panel and the parameter table show the same values.
  const NativeTableData data = build_native_table_data(profile, parameters, ecape);
  const std::int32_t width = std::int32_t(canvas.width);
  canvas.begin_text_panel("title", {0, 0, width, 44});
  canvas.fill_rect(0, 0, width, 44, palette::kTitleBand);
  // Row 43 is the band's last row, so the border must follow the fill or be painted over.
  canvas.draw_line_int(0, 43, width - 1, 43, palette::kPanelBorder);
  const std::string title = native_page_title(profile.metadata);
  // Centred by integer division: a 601-pixel title on a 2400-pixel canvas starts at x 899.
  draw_page_text(canvas, title, (width - page_text_width(title, kTitleStyle)) / 2, 3, palette::kWhite, kTitleStyle);
  const auto [lat, lon] = sounding_location(profile.metadata, metadata);
  // One non-finite coordinate is enough to lose the map.
  if (std::isfinite(lat) && std::isfinite(lon)) {
    draw_location_inset(canvas, lat, lon, metadata);
  } else {
    // Without a location the inset says so; the Skew-T's own small hodograph under its slot
    // would repeat the hodograph panel beside it.
    draw_location_unknown(canvas, metadata);
  }
  draw_summary_panel(canvas, data);
  draw_source_panel(canvas, metadata);
  draw_native_parameter_table(canvas, data);
}

std::expected<std::vector<std::uint8_t>, SoundingBridgeError> render_native_sounding_page(
    std::span<const std::uint8_t> png, const SoundingProfile& profile, const SoundingParameters& parameters,
    const EcapeTriple& ecape, const ColumnMetadata& metadata) {
  auto decoded = decode_png_canvas(png);
  if (!decoded) return std::unexpected(SoundingBridgeError::image(std::move(decoded.error().message)));
  paint_native_sounding_page(*decoded, profile, parameters, ecape, metadata);
  auto out = encode_canvas_png(*decoded);
  if (!out) return std::unexpected(SoundingBridgeError::image(std::move(out.error().message)));
  // Dereferencing the result gives an lvalue, so without the move the encoded bytes would be
  // copied.
  return std::move(*out);
}

}  // namespace velmor::sounding::native
