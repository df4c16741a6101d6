#pragma once
// The map surface a caller's lat/lon grid is drawn on: projection, canvas size, chrome, tick
// step, basemap look and domain frame. Every optional field is kept as given or not given;
// consumers apply the defaults (width 1100, height 850, colour bar on, filled_meteorology,
// no basemap, domain frame on).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/core/json.hpp"
#include "velmor/core/json_record.hpp"
#include "velmor/python/wrf_render/projection.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/style.hpp"

namespace velmor::python {

using render::BasemapStyle;

std::string_view basemap_style_name(BasemapStyle s);

struct ProjectedSurfaceSpec {
  ProjectionSpec projection;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> colorbar;
  std::optional<double> tick_step;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::optional<render::VisualMode> visual_mode;
  std::optional<BasemapStyle> basemap_style;
  std::optional<bool> domain_frame;

  std::uint32_t width_or_default() const { return width.value_or(1100); }
  std::uint32_t height_or_default() const { return height.value_or(850); }
  bool colorbar_or_default() const { return colorbar.value_or(true); }
  render::VisualMode visual_mode_or_default() const {
    return visual_mode.value_or(render::VisualMode::FilledMeteorology);
  }
  // An empty text counts as a title.
  bool has_title() const { return title || subtitle_left || subtitle_center || subtitle_right; }
};

// Enumeration readers: "name" or {"name": null}; null leaves the field not given.
core::JsonResult<void> read_visual_mode(core::JsonReader& r, std::optional<render::VisualMode>& out);
core::JsonResult<void> read_basemap_style(core::JsonReader& r, std::optional<BasemapStyle>& out);

// The twelve surface fields in their order, as fields of a record R that holds a surface spec
// (reached through `get`): the projection is required, every other field may be left out in
// both forms. The surface spec itself and the render spec, which embeds one, read through it.
template <class R, class Get>
std::vector<core::JsonField<R>> surface_spec_fields(Get get) {
  using S = ProjectedSurfaceSpec;
  auto field = [get](std::string_view key, core::JsonNeed need, auto member, auto leaf) {
    return core::JsonField<R>(key, need, [get, member, leaf](core::JsonReader& r, R& rec) {
      return core::json_read(r, get(rec).*member, leaf);
    });
  };
  constexpr auto opt = core::JsonNeed::Defaulted;
  const core::json_detail::Plain plain;
  return {
      field("projection", core::JsonNeed::Required, &S::projection, read_projection_spec),
      field("width", opt, &S::width, plain),
      field("height", opt, &S::height, plain),
      field("colorbar", opt, &S::colorbar, plain),
      field("tick_step", opt, &S::tick_step, plain),
      field("title", opt, &S::title, plain),
      field("subtitle_left", opt, &S::subtitle_left, plain),
      field("subtitle_center", opt, &S::subtitle_center, plain),
      field("subtitle_right", opt, &S::subtitle_right, plain),
      field("visual_mode", opt, &S::visual_mode, read_visual_mode),
      field("basemap_style", opt, &S::basemap_style, read_basemap_style),
      field("domain_frame", opt, &S::domain_frame, plain),
  };
}

// The whole text as one surface spec (object or array form, then only white space); the error is the
// reader's, with its position.
core::JsonResult<ProjectedSurfaceSpec> parse_projected_surface_spec(std::string_view text);

// "basemap_style": "filled" / "white" / "none".
void write_basemap_style_field(core::JsonWriter& w, std::optional<BasemapStyle> style);

}  // namespace velmor::python
