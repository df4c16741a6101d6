// GRIB2 bytes through field extraction: the messages matched against common selectors, the
// best of each unpacked and laid out north first with its projection.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/extract.hpp"

namespace {

constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::core::CanonicalField;
  using velmor::core::FieldSelector;
  using velmor::core::VerticalLevel;
  static const std::vector<FieldSelector> selectors = {
      {CanonicalField::Temperature, VerticalLevel::height_above_ground(2), {}},
      {CanonicalField::UWind, VerticalLevel::height_above_ground(10), {}},
      {CanonicalField::VWind, VerticalLevel::height_above_ground(10), {}},
      {CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level(), {}},
      {CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500), {}},
      {CanonicalField::TotalPrecipitation, VerticalLevel::surface(), {}},
  };
  const std::span<const std::uint8_t> bytes(data, size);
  // A constant field may rightly claim any number of points without a byte of data: inputs
  // declaring more than kMaxPoints in a message are left out (the allocation would be the
  // input's request, not a fault).
  auto messages = velmor::grib::parse_grib2_messages(bytes);
  if (!messages) return 0;
  for (const velmor::grib::Grib2Message& m : *messages) {
    const auto points = velmor::grib::grid_point_count(m.grid);
    if (!points || *points > kMaxPoints) return 0;
  }
  for (auto model : {velmor::core::ModelId::Hrrr, velmor::core::ModelId::Gfs}) {
    auto result = velmor::io::decode_selected_fields(model, bytes, "fuzz.grib2", selectors, std::nullopt, std::nullopt);
    if (!result) continue;
    velmor::fuzz::require(result->fields.size() + result->missing.size() == selectors.size(),
                          "every selector is either found or missing");
    for (const auto& field : result->fields) {
      velmor::fuzz::require(field.values.size() == field.grid.nx() * field.grid.ny(), "values differ from the grid");
    }
  }
  return 0;
}
