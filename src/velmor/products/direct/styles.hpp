#pragma once

// The colour scale and the visual mode of a direct recipe's map. Levels are in
// the display units of the filled values as the layer builder prepares them
// (degrees Fahrenheit at 2 m, Celsius aloft, hPa, knots, inches, miles); no
// value is converted here. Every scale is rebuilt on each call.

#include <optional>
#include <vector>

#include "velmor/core/selectors.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/map/style.hpp"

namespace velmor::products {

// start, start + step, start + 2 step, ... by repeated addition, while the
// running value is at most stop + 1e-9. (960, 1045, 2) ends at 1044,
// (0, 10.5, 0.5) includes 10.5.
std::vector<double> level_range(double start, double stop, double step);

// The first rule that holds: the height-only flag gives overlay_analysis; the
// height style or a pressure-level field upper_air_analysis; a slug naming a
// severe quantity ("cape", "cin", "stp", "scp", "ehi", "srh", "shear", "lapse",
// "uh", "helicity") severe_diagnostic; else filled_meteorology.
render::VisualMode direct_recipe_visual_mode(const models::DirectRecipe& recipe,
                                             std::optional<core::VerticalLevelKind> filled_level, bool height_only);

// The scale of the recipe's filled field: the two sea-level-pressure-with-wind
// slugs first, then the smoke fields, then the recipe's style by the filled
// field's level.
render::ColorScale direct_recipe_color_scale(const models::DirectRecipe& recipe, const models::RecipeFieldSpec& filled);

// 26 levels from 0.01 to 15 inches on the precipitation map, masked below 0.01.
render::ColorScale qpf_color_scale();

// The fixed pieces of the style table.
render::ColorScale cloud_cover_color_scale();
std::vector<render::Rgba> smoke_colors();
render::ColorScale dewpoint_color_scale(std::optional<core::VerticalLevel> level);
render::ColorScale precipitable_water_color_scale();

}  // namespace velmor::products
