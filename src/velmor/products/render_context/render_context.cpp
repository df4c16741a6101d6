/*
 * Prepares what a map render needs besides its data: title text, chrome scale, map aspect and
 * supersampling, ending in a request for a severe field. The title functions share one date
 * reader, and give none or a fallback text when a date does not read. The settings functions read
 * the environment at each call and keep nothing between calls. severe_field_map_request joins the
 * supersampling settings to a computed field and a map that is already projected.
 */
#include "velmor/products/render_context/render_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utc_time.hpp"

namespace velmor::products {
namespace {

// The digit check comes first because num subtracts '0' without looking. "20240315" is cut into
// 2024, 3 and 15, and the result of utc_date_time is passed on.
std::optional<core::UtcDateTime> read_date(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + unsigned(text[i] - '0');
    return v;
  };
  return core::utc_date_time(num(0, 4), num(4, 2), num(6, 2), 0, 0, 0);
}

// Indexed by the number of the SevereMapKind value, so the order must follow that enum. A name
// missing at the end still compiles and leaves an empty one there; one too many does not compile.
constexpr std::array<std::string_view, render::severe_map_kind_count> severe_names = {
    "sbcape",
    "mlcape",
    "mucape",
    "sbecape",
    "mlecape",
    "muecape",
    "sb_ecape_derived_cape_ratio",
    "ml_ecape_derived_cape_ratio",
    "mu_ecape_derived_cape_ratio",
    "sb_ecape_native_cape_ratio",
    "ml_ecape_native_cape_ratio",
    "mu_ecape_native_cape_ratio",
    "sbncape",
    "mlncape",
    "muncape",
    "sbcin",
    "mlcin",
    "mucin",
    "sbecin",
    "mlecin",
    "muecin",
    "ecape_cape",
    "ecape_cin",
    "lcl",
    "lfc",
    "el",
    "ecape_lfc",
    "ecape_el",
    "srh1",
    "srh3",
    "stp",
    "stp_fixed",
    "stp_effective",
    "scp",
    "ehi",
    "tehi",
    "tts",
    "vtp_mod",
    "uhel",
    "ecape_scp",
    "ecape_ehi_0_1km",
    "ecape_ehi_0_3km",
    "ecape_stp",
};

}  // namespace

std::optional<std::string> init_date_title_text(std::string_view date_yyyymmdd) {
  const auto date = read_date(date_yyyymmdd);
  if (!date) return std::nullopt;
  const core::UtcCivil c = core::utc_civil(*date);
  return fmt::format("{:02}/{:02}", c.month, c.day);
}

std::optional<std::string> valid_time_title_text(std::string_view date_yyyymmdd, std::uint32_t hour_utc,
                                                 std::uint32_t forecast_hour) {
  const auto date = read_date(date_yyyymmdd);
  if (!date || hour_utc > 23) return std::nullopt;
  // An eight-digit date plus at most 2^32 hours stays far inside 64-bit seconds.
  const std::int64_t hours = std::int64_t(hour_utc) + std::int64_t(forecast_hour);
  // The sum carries into later days: 20240315 at hour 18 plus 30 forecast hours is 48 hours past
  // midnight, shown as "03/17 00Z".
  const core::UtcCivil c = core::utc_civil(core::UtcDateTime{date->unix_seconds + hours * 3600, 0});
  return fmt::format("{:02}/{:02} {:02}Z", c.month, c.day, c.hour);
}

// A date that does not read is shown as given after Init, with "unknown" after Valid. An hour
// above 23 also makes Valid "unknown".
std::string format_init_valid_title(core::ModelId model, std::string_view date_yyyymmdd, std::uint32_t hour_utc,
                                    std::uint32_t forecast_hour, std::string label) {
  const std::string init = init_date_title_text(date_yyyymmdd).value_or(std::string(date_yyyymmdd));
  const std::string valid = valid_time_title_text(date_yyyymmdd, hour_utc, forecast_hour).value_or("unknown");
  std::string name(core::model_id_slug(model));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return fmt::format("Init {} {:02}Z | {} | Valid {} | {}", init, hour_utc, label, valid, name);
}

std::string apply_title_suffix(std::string title) {
  const auto suffix = core::env_setting("VELMOR_TITLE_SUFFIX", core::EnvTrim::Yes);
  if (!suffix || suffix->empty()) return title;
  title += " (";
  title += *suffix;
  title += ")";
  return title;
}

// The scale is 0.9 when unset; a number outside 0.75 to 2 is brought to the nearer end, so 5 gives
// 2.
render::LayoutScale chrome_scale_from_env() {
  float scale = 0.9f;
  // A value that reads as NaN has no place in the range and counts as unset.
  if (const auto v = core::env_f32("VELMOR_CHROME_SCALE", core::EnvTrim::No); v && !std::isnan(*v))
    scale = std::clamp(*v, 0.75f, 2.0f);
  render::LayoutScale out;
  out.rule = render::LayoutScale::Fixed{scale};
  return out;
}

// The chrome scale is an input to the aspect. That is how it can reach the frames kept by
// shared_projected_map_frame, whose key holds the aspect but not VELMOR_CHROME_SCALE.
double drawn_map_frame_aspect(render::VisualMode mode, std::uint32_t width, std::uint32_t height) {
  return render::map_frame_aspect_ratio_with_strip(mode, width, height, true, true, true, chrome_scale_from_env())
      .first;
}

// Zero counts as unset, so the factor is at least 1.
std::uint32_t supersample_factor_from_env() {
  const auto v = core::env_u32("VELMOR_SUPERSAMPLE_FACTOR", core::EnvTrim::No);
  return v && *v != 0 ? *v : 1;
}

bool supersample_sharpen_from_env() {
  const auto word = core::env_word("VELMOR_SUPERSAMPLE_SHARPEN");
  return word && core::switch_word(*word) == true;
}

// A kind past the end of the table throws std::out_of_range instead of reading beyond it.
std::string_view severe_field_name(render::SevereMapKind kind) { return severe_names.at(std::size_t(kind)); }

std::expected<render::MapRenderRequest, render::RenderError> severe_field_map_request(
    const core::LatLonGrid& grid, const ProjectedMap& projected, const ComputedField& field, std::uint32_t width,
    std::uint32_t height, std::string title_line, std::string source_line) {
  std::vector<float> values(field.values.size());
  std::transform(field.values.begin(), field.values.end(), values.begin(), [](double v) { return float(v); });
  auto map_field =
      render::new_map_field(std::string(severe_field_name(field.kind)), field.units, grid, std::move(values));
  if (!map_field) return std::unexpected(map_field.error());
  // The request is made from the kind first; the assignments below must come after it, since they
  // set fields of that request.
  render::MapRenderRequest r = render::new_severe_kind_request(std::move(*map_field), field.kind);
  r.width = width;
  r.height = height;
  r.supersample_factor = supersample_factor_from_env();
  r.supersample_sharpen = supersample_sharpen_from_env();
  r.title = field.title ? *field.title : std::string(render::severe_map_kind_title(field.kind));
  r.subtitle_left = std::move(title_line);
  r.subtitle_right = std::move(source_line);
  // The projected map is const, so its domain and overlays are copied and it can serve further
  // requests.
  r.projected_domain = projected.domain;
  r.base_polygon_fills = projected.base_polygon_fills;
  r.polygon_fills = projected.polygon_fills;
  r.line_overlays = projected.line_overlays;
  return r;
}

}  // namespace velmor::products
