#pragma once
// The colour scale of a filled field: a named palette over the caller's levels, or the
// caller's own colours. Read from JSON with its kind anywhere in the object (or first in the
// array form), and written back into responses.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/python/wrf_render/styles.hpp"
#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/color/extend.hpp"

namespace velmor::python {

using render::PaletteName;

struct PaletteScale {
  PaletteName palette = PaletteName::Cape;
  std::vector<double> levels;
  render::Extend extend = render::Extend::Both;
  std::optional<double> mask_below;
  friend bool operator==(const PaletteScale&, const PaletteScale&) = default;
};

struct DiscreteScale {
  std::vector<double> levels;
  std::vector<Color> colors;
  render::Extend extend = render::Extend::Both;
  std::optional<double> mask_below;
  friend bool operator==(const DiscreteScale&, const DiscreteScale&) = default;
};

using ScaleSpec = std::variant<PaletteScale, DiscreteScale>;

// One scale value at the reader's position. Errors of the kind and of the JSON syntax carry
// their own position; errors of the fields carry the position of the end of the scale.
core::JsonResult<ScaleSpec> read_scale_spec(core::JsonReader& r);

// The scale as a nested object at the writer's position (after a key).
void write_scale_spec(core::JsonWriter& w, const ScaleSpec& scale);

}  // namespace velmor::python
