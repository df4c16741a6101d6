/*
 * Turns a model, a bundle kind and a product into a list of download patterns. The kind picks one
 * of three helpers, and each copies fixed tables into a new list; only the native helper looks at
 * the product, and only the pressure helper depends on the environment switch. A combination that
 * no branch matches yields an empty list, which means the whole file, so a model left out of these
 * branches costs download size, not fields.
 */
#include "velmor/products/runtime/selector_candidates.hpp"

#include <initializer_list>
#include <span>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"

namespace velmor::products {
namespace {

using core::ModelId;
using Patterns = std::span<const std::string_view>;

// What every surface bundle decodes: pressure and height of the ground, 2 m temperature and
// humidity, 10 m wind.
constexpr std::string_view kSurface[] = {
    "PRES:surface",           "HGT:surface",           "GP:surface",
    "TMP:2 m above ground",   "SPFH:2 m above ground", "UGRD:10 m above ground",
    "VGRD:10 m above ground",
};
// Models whose 2 m moisture may come as dew point or relative humidity instead.
constexpr std::string_view kSurfaceMoisture[] = {"DPT:2 m above ground", "RH:2 m above ground"};

// This table and the next differ only in the moisture variable, RH or SPFH. The names carry no
// level, so each selects the variable on every level of the file.
constexpr std::string_view kPressureRh[] = {"HGT", "TMP", "RH", "UGRD", "VGRD"};
constexpr std::string_view kPressureSpfh[] = {"HGT", "TMP", "SPFH", "UGRD", "VGRD"};
constexpr std::string_view kPressureOptional[] = {"VVEL", "ABSV", "CLWMR", "CIMIXR", "ICMR", "RWMR", "SNMR", "GRLE"};
// Height and moisture are listed under each name they may come by: HGT or GP, and SPFH, DPT or RH.
constexpr std::string_view kPressureRrfs[] = {"HGT", "GP", "TMP", "SPFH", "DPT", "RH", "UGRD", "VGRD"};

constexpr std::string_view kNativeHrrrSfc[] = {
    "PRES:surface",           "APCP:surface",
    "TMP:2 m above ground",   "DPT:2 m above ground",
    "RH:2 m above ground",    "UGRD:10 m above ground",
    "VGRD:10 m above ground", "GUST:surface",
    "GUST:10 m above ground", "MSLMA:mean sea level",
    "PRMSL:mean sea level",   "MSLET:mean sea level",
    "LCDC:low cloud layer",   "MCDC:middle cloud layer",
    "HCDC:high cloud layer",  "MXUPHL:5000-2000 m above ground",
    "WIND:10 m above ground", "VIS:surface",
};
constexpr std::string_view kNativeNat[] = {
    "CAPE:surface",
    "CIN:surface",
    "LFTX:500-1000 mb",
    "CAPE:90-0 mb above ground",
    "CIN:90-0 mb above ground",
    "CAPE:255-0 mb above ground",
    "CIN:255-0 mb above ground",
    "HGT:cloud base",
    "PRES:cloud base",
};

// Adds copies at the end without looking for duplicates, so the order of the calls is the order of
// the patterns.
void append(std::vector<std::string>& out, Patterns patterns) {
  for (std::string_view p : patterns) out.emplace_back(p);
}

bool one_of(ModelId model, std::initializer_list<ModelId> models) {
  for (ModelId m : models) {
    if (m == model) return true;
  }
  return false;
}

// The first branch leaves out the dew point and relative humidity patterns: 7 patterns for Hrrr, 9
// for Gfs. A model in neither list gets none.
std::vector<std::string> surface_candidates(ModelId model) {
  std::vector<std::string> out;
  if (one_of(model, {ModelId::Hrrr, ModelId::HrrrAk})) {
    append(out, kSurface);
  } else if (one_of(model, {ModelId::Gfs, ModelId::Gdas, ModelId::Gefs, ModelId::Aigfs, ModelId::Aigefs, ModelId::Rap,
                            ModelId::Nam, ModelId::Hiresw, ModelId::Sref, ModelId::Rtma, ModelId::Urma, ModelId::Nbm,
                            ModelId::RrfsA})) {
    append(out, kSurface);
    append(out, kSurfaceMoisture);
  }
  return out;
}

// Fewer models are named here than for the surface: Rap, Rtma, Urma and Nbm have surface patterns
// but fall through to an empty list here.
std::vector<std::string> pressure_candidates(ModelId model) {
  std::vector<std::string> out;
  if (one_of(model, {ModelId::Gfs, ModelId::Gdas, ModelId::Gefs, ModelId::Aigfs, ModelId::Aigefs, ModelId::Nam,
                     ModelId::Hiresw, ModelId::Sref})) {
    append(out, kPressureRh);
  } else if (one_of(model, {ModelId::Hrrr, ModelId::HrrrAk})) {
    append(out, kPressureSpfh);
    // Only this branch consults the switch: Hrrr gets 13 patterns with it on and 5 with it off.
    if (pressure_optional_fields_enabled()) append(out, kPressureOptional);
  } else if (model == ModelId::RrfsA) {
    append(out, kPressureRrfs);
  }
  return out;
}

// The "sfc" table applies to Hrrr alone, so HrrrAk with "sfc" gets an empty list, while "nat-na"
// is matched whatever the model.
std::vector<std::string> native_candidates(ModelId model, std::string_view product) {
  std::vector<std::string> out;
  if (product == "sfc" && model == ModelId::Hrrr) {
    append(out, kNativeHrrrSfc);
  } else if (product == "nat-na") {
    append(out, kNativeNat);
  }
  return out;
}

}  // namespace

std::vector<std::string> grib_selector_candidates(ModelId model, BundleKind kind, std::string_view product) {
  switch (kind) {
    case BundleKind::SurfaceAnalysis:
      return surface_candidates(model);
    case BundleKind::PressureAnalysis:
      return pressure_candidates(model);
    case BundleKind::NativeAnalysis:
      return native_candidates(model, product);
  }
  // Reached only by a value outside the three enumerators; it too ends as a whole-file fetch.
  return {};
}

bool pressure_optional_fields_enabled() {
  const auto text = core::env_unicode("VELMOR_PRESSURE_OPTIONAL_FIELDS");
  // An unrecognised word gives an empty optional, which differs from false and so counts as on: "
  // OFF " is trimmed and lowered to "off" and returns false, "maybe" returns true.
  if (!text) return true;
  // Any word but the off words counts as on, unlike the switches of env_bool.
  return core::switch_word(core::ascii_lower(core::trim_unicode_space(*text))) != std::optional<bool>(false);
}

}  // namespace velmor::products
