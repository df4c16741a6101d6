/*
 * Finds one field in a set of GRIB2 messages and returns it with its grid, values and descriptive
 * texts. Both public overloads ask for the candidate first, parse the bytes and pass the result to
 * one shared routine, which matches a message, checks its shape, unpacks it, reorders it and fills
 * the result. An empty optional means there is nothing to find, while an error means the data
 * could not be used. Two plain lookups supply the level names and units.
 */
#include "velmor/products/thermo_native/extract.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/params.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/grid_order.hpp"
#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {
namespace {

bool one_of(std::uint8_t n, std::initializer_list<int> codes) {
  for (int c : codes) {
    if (n == c) return true;
  }
  return false;
}

// The first match in list order wins, and only the first fixed surface is compared. For a
// candidate at 50000 Pa a message at 50000.1 matches and one at 50000.25 does not, because the
// limit is strict. The result points into the list and is valid only as long as the list is.
const grib::Grib2Message* matching_message(const std::vector<grib::Grib2Message>& messages,
                                           const NativeThermoCandidate& c) {
  for (const grib::Grib2Message& m : messages) {
    const grib::ProductDefinition& p = m.product;
    if (m.discipline != c.discipline || p.parameter_category != c.category || p.parameter_number != c.number ||
        p.first_surface_type != c.surface_type)
      continue;
    // A NaN on either side never compares below the tolerance.
    if (c.surface_value_pa && !(std::abs(p.first_surface_value - *c.surface_value_pa) < 0.25)) continue;
    return &m;
  }
  return nullptr;
}

std::expected<std::optional<NativeThermoField>, BundleError> extract(
    core::ModelId model, NativeThermoKind kind,
    const std::expected<std::vector<grib::Grib2Message>, grib::GribError>& parsed) {
  const std::optional<NativeThermoCandidate> candidate = native_thermo_candidate(model, kind);
  // Asked before the parse result is looked at, so a model without a candidate gives an empty
  // result even when parsing failed.
  if (!candidate) return std::nullopt;
  if (!parsed) return std::unexpected(BundleError::grib(parsed.error()));
  const grib::Grib2Message* m = matching_message(*parsed, *candidate);
  if (m == nullptr) return std::nullopt;

  const grib::GridDefinition& g = m->grid;
  // Widened to size_t so that the product below is formed in that type.
  const std::size_t nx = g.nx, ny = g.ny;
  const auto shape_error = [&] {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(nx, ny)));
  };
  // Must come before the length check, which divides by nx.
  if (nx == 0 || ny == 0) return shape_error();
  grib::GridCoordinates coords = grib::grid_coordinates(g);
  auto values = grib::unpack_message_values(*m);
  if (!values) return std::unexpected(BundleError::grib(std::move(values.error())));
  // The reordering moves the three lists together and needs each of them whole; a grid
  // without coordinates, a quasi-regular one or a short value list is refused here.
  const std::size_t n = nx * ny;
  // Dividing back catches a product that wrapped around; without it a huge grid could pass with
  // short lists. A bitmap does not shorten the value list, as missing points are kept as NaN.
  if (n / nx != ny || coords.latitudes.size() != n || coords.longitudes.size() != n || values->size() != n)
    return shape_error();
  // Works in place on all three lists and has to run before the grid is built from the
  // coordinates, or the values would no longer belong to their points.
  io::orient_decoded_grid(g, coords.latitudes, coords.longitudes, *values);
  auto grid = to_f32_grid_arrays(coords.latitudes, coords.longitudes, nx, ny);
  if (!grid) return std::unexpected(std::move(grid.error()));

  NativeThermoField f;
  // The parameter codes and surface type of message and candidate are equal once matched, so the
  // two pairs of names agree. Label, detail and product can only come from the candidate.
  f.units = native_parameter_units(m->discipline, m->product.parameter_category, m->product.parameter_number);
  f.grid = std::move(*grid);
  f.values = std::move(*values);
  f.parameter_name =
      grib::grib2_parameter_name(m->discipline, m->product.parameter_category, m->product.parameter_number);
  f.level_name = grib2_level_type_name(m->product.first_surface_type);
  f.label = candidate->label;
  f.detail = candidate->detail;
  f.product = candidate->product;
  f.candidate_parameter_name =
      grib::grib2_parameter_name(candidate->discipline, candidate->category, candidate->number);
  f.candidate_level_name = grib2_level_type_name(candidate->surface_type);
  f.kind = kind;
  f.proxy = candidate->proxy;
  f.auto_eligible = candidate->auto_eligible;
  // Taken from the message, not the candidate: it may differ from the requested value by less than
  // 0.25, or be any value when the candidate names none.
  f.level_value = m->product.first_surface_value;
  f.level_type = m->product.first_surface_type;
  return f;
}

}  // namespace

// Codes from 192 up are left to local use in the table; the names given here from 200 on are those
// of NCEP, and another centre may use the same code differently. The views refer to literals and
// never expire.
std::string_view grib2_level_type_name(std::uint8_t code) {
  switch (code) {
    case 1:
      return "Ground or Water Surface";
    case 2:
      return "Cloud Base Level";
    case 3:
      return "Cloud Top Level";
    case 4:
      return "Level of 0°C Isotherm";
    case 5:
      return "Level of Adiabatic Condensation Lifted from Surface";
    case 6:
      return "Maximum Wind Level";
    case 7:
      return "Tropopause";
    case 8:
      return "Nominal Top of Atmosphere";
    case 9:
      return "Sea Bottom";
    case 10:
      return "Entire Atmosphere";
    case 11:
      return "Cumulonimbus Base";
    case 12:
      return "Cumulonimbus Top";
    case 100:
      return "Isobaric Surface";
    case 101:
      return "Mean Sea Level";
    case 102:
      return "Specific Altitude Above Mean Sea Level";
    case 103:
      return "Specified Height Level Above Ground";
    case 104:
      return "Sigma Level";
    case 105:
      return "Hybrid Level";
    case 106:
      return "Depth Below Land Surface";
    case 107:
      return "Isentropic (Theta) Level";
    case 108:
      return "Level at Specified Pressure Difference from Ground to Level";
    case 109:
      return "Potential Vorticity Surface";
    case 111:
      return "Eta Level";
    case 117:
      return "Mixed Layer Depth (m)";
    case 160:
      return "Depth Below Sea Level";
    case 200:
      return "Entire Atmosphere (as single layer)";
    case 201:
      return "Entire Ocean (as single layer)";
    case 204:
      return "Highest Tropospheric Freezing Level";
    case 215:
      return "Cloud Ceiling";
    case 220:
      return "Planetary Boundary Layer";
    case 242:
      return "Convective Cloud Bottom Level";
    case 243:
      return "Convective Cloud Top Level";
    default:
      return "Unknown Level Type";
  }
}

// Units depend on all three codes together, since a number has a meaning only within its
// discipline and category. For example 0, 7, 6 (CAPE) gives "J/kg", while the same 7, 6 under
// discipline 3 gives "?".
std::string_view native_parameter_units(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) {
  constexpr std::string_view unknown = "?";
  // Discipline 3 has a single known parameter; past the next line only discipline 0 is left.
  if (discipline == 3) return category == 192 && number == 7 ? "K" : unknown;
  if (discipline != 0) return unknown;
  switch (category) {
    case 0:
      if (one_of(number, {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 13, 14, 15, 17, 18, 27, 32})) return "K";
      if (number == 8) return "K/m";
      if (one_of(number, {10, 11, 16})) return "W/m²";
      return unknown;
    case 1:
      if (one_of(number, {0, 2})) return "kg/kg";
      if (number == 1) return "%";
      if (one_of(number, {3, 8, 9, 10, 13})) return "kg/m²";
      if (number == 7) return "kg/m²/s";
      if (number == 11) return "m";
      return unknown;
    case 2:
      if (number == 0) return "degrees";
      if (one_of(number, {1, 2, 3, 22})) return "m/s";
      if (number == 8) return "Pa/s";
      if (one_of(number, {10, 12})) return "1/s";
      return unknown;
    case 3:
      if (one_of(number, {0, 1})) return "Pa";
      if (number == 5) return "gpm";
      if (number == 18) return "m";
      return unknown;
    // These two categories answer without looking at the number.
    case 4:
    case 5:
      return "W/m²";
    case 6:
      return one_of(number, {1, 3, 4, 5}) ? "%" : unknown;
    case 7:
      if (one_of(number, {6, 7})) return "J/kg";
      if (number == 8) return "m²/s²";
      return unknown;
    case 17:
      if (number == 0) return "m^-2 s^-1";
      if (number == 192) return "non-dim";
      return unknown;
    case 19:
      return number == 0 ? "m" : unknown;
    default:
      return unknown;
  }
}

std::expected<std::optional<NativeThermoField>, BundleError> extract_native_thermo_field(
    core::ModelId model, NativeThermoKind kind, const core::StorageBuffer& bytes) {
  // The shared routine repeats this test, but its argument is parsed before it is entered. Asking
  // here spares the parse of a whole file for a quantity the model does not offer; the outcome is
  // the same.
  if (!native_thermo_candidate(model, kind)) return std::nullopt;
  return extract(model, kind, grib::parse_grib2_messages(bytes));
}

std::expected<std::optional<NativeThermoField>, BundleError> extract_native_thermo_field(
    core::ModelId model, NativeThermoKind kind, std::span<const std::uint8_t> bytes) {
  if (!native_thermo_candidate(model, kind)) return std::nullopt;
  // The parsed list is a temporary that lives until the call returns, which is long enough for the
  // message pointer used inside. The texts in the field are its own copies.
  return extract(model, kind, grib::parse_grib2_messages(bytes));
}

}  // namespace velmor::products
