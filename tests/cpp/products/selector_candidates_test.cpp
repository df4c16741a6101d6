// The `.idx` patterns of every bundle kind and the switch of the optional pressure fields.
#include "velmor/products/runtime/selector_candidates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/scoped_env.hpp"

namespace velmor::products {
namespace {

using core::ModelId;
using Texts = std::vector<std::string>;
// Every test here sets or clears this variable before its first query, because the size of the
// HRRR pressure list depends on it and a value inherited from the shell would change the counts.
constexpr const char* kOptional = "VELMOR_PRESSURE_OPTIONAL_FIELDS";

// The patterns of one bundle: how many, the first and the last.
struct CandidateCase {
  ModelId model;
  BundleKind kind;
  const char* product;
  std::size_t count;
  // Both stay null in rows with count 0, where the loop skips them. A row with a positive count
  // must fill them in, since comparing a std::string with a null pointer is undefined.
  const char* front = nullptr;
  const char* back = nullptr;
};

TEST(GribSelectorCandidates, TableByKindModelAndProduct) {
  // Unset counts as on, which the HRRR "prs" row relies on: it expects 13 patterns, where "off"
  // would leave 5.
  const render::EnvVar optional_on(kOptional, std::nullopt);
  constexpr BundleKind kSurface = BundleKind::SurfaceAnalysis, kPressure = BundleKind::PressureAnalysis,
                       kNative = BundleKind::NativeAnalysis;
  // A count of 0 marks a combination that has no patterns. Product names match by exact case:
  // native HRRR "sfc" gives 18 patterns and "SFC" none.
  const CandidateCase cases[] = {
      {ModelId::Hrrr, kSurface, "sfc", 7, "PRES:surface", "VGRD:10 m above ground"},
      {ModelId::HrrrAk, kSurface, "sfc", 7, "PRES:surface", "VGRD:10 m above ground"},
      {ModelId::Gfs, kSurface, "pgrb2.0p25", 9, "PRES:surface", "RH:2 m above ground"},
      {ModelId::RrfsA, kSurface, "nat-na", 9, "PRES:surface", "RH:2 m above ground"},
      {ModelId::Nbm, kSurface, "core/co", 9, "PRES:surface", "RH:2 m above ground"},
      {ModelId::EcmwfOpenData, kSurface, "oper", 0},
      {ModelId::Href, kSurface, "ensprod/conus/sprd", 0},
      {ModelId::Hgefs, kSurface, "sfc/avg", 0},
      {ModelId::Gfs, kPressure, "pgrb2.0p25", 5, "HGT", "VGRD"},
      {ModelId::Sref, kPressure, "ensprod/pgrb212/mean_3hrly", 5, "HGT", "VGRD"},
      {ModelId::Hrrr, kPressure, "prs", 13, "HGT", "GRLE"},
      {ModelId::RrfsA, kPressure, "prs-na", 8, "HGT", "VGRD"},
      {ModelId::Rap, kPressure, "awp130pgrb", 0},
      {ModelId::Rtma, kPressure, "2dvaranl_ndfd", 0},
      {ModelId::Hrrr, kNative, "sfc", 18, "PRES:surface", "VIS:surface"},
      {ModelId::HrrrAk, kNative, "sfc", 0},
      {ModelId::Hrrr, kNative, "SFC", 0},
      {ModelId::Hrrr, kNative, "nat", 0},
      {ModelId::RrfsA, kNative, "nat-na", 9, "CAPE:surface", "PRES:cloud base"},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", core::model_id_slug(c.model), bundle_kind_slug(c.kind), c.product));
    const Texts got = grib_selector_candidates(c.model, c.kind, c.product);
    // This has to be an ASSERT: front() and back() below are undefined on an empty vector, so a
    // wrong count must end the test first.
    ASSERT_EQ(got.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(got.front(), c.front);
    EXPECT_EQ(got.back(), c.back);
  }
  // The seven surface patterns open the longer lists; dew point and humidity close them.
  const Texts hrrr = grib_selector_candidates(ModelId::Hrrr, kSurface, "sfc");
  const Texts gfs = grib_selector_candidates(ModelId::Gfs, kSurface, "pgrb2.0p25");
  // Taking seven elements is in bounds because the table above already asserted nine for these
  // same arguments. The humidity pattern, at index 8, was checked there as the last one.
  EXPECT_EQ(Texts(gfs.begin(), gfs.begin() + 7), hrrr);
  EXPECT_EQ(gfs[7], "DPT:2 m above ground");
  // Native "nat-na" is one list whatever the model.
  EXPECT_EQ(grib_selector_candidates(ModelId::Gfs, kNative, "nat-na"),
            grib_selector_candidates(ModelId::RrfsA, kNative, "nat-na"));
}

TEST(GribSelectorCandidates, OptionalPressureFieldsFollowTheSwitch) {
  // Vector equality also fixes the order. With the switch on, HRRR adds eight optional patterns to
  // these five, giving 13.
  const Texts base = {"HGT", "TMP", "SPFH", "UGRD", "VGRD"};
  {
    const render::EnvVar off(kOptional, "off");
    EXPECT_EQ(grib_selector_candidates(ModelId::Hrrr, BundleKind::PressureAnalysis, "prs"), base);
    EXPECT_EQ(grib_selector_candidates(ModelId::HrrrAk, BundleKind::PressureAnalysis, "prs"), base);
    // Other models have no optional fields to drop.
    EXPECT_EQ(grib_selector_candidates(ModelId::Gfs, BundleKind::PressureAnalysis, "pgrb2.0p25").size(), 5u);
  }
  // The block above ends first, so the "off" holder is destroyed before this one sets its value.
  const render::EnvVar on(kOptional, "yes");
  EXPECT_EQ(grib_selector_candidates(ModelId::Hrrr, BundleKind::PressureAnalysis, "prs").size(), 13u);
}

// The value is trimmed and compared without regard to case, and just "off", "false", "0" and "no"
// disable the fields. Trimming covers Unicode spaces such as U+00A0 and U+3000, but inner spaces
// count, so "o f f" leaves them on. So do an empty value, a lone invalid UTF-8 byte, and "nope",
// which merely starts with an off word.
TEST(PressureOptionalFields, OnlyTheOffWordsTurnThemOff) {
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {std::nullopt, true}, {"", true},       {"1", true},    {"true", true},    {"disabled", true},
      {"  OFF  ", false},   {"False", false}, {"0", false},   {"\tno\n", false}, {"\u00a0off\u3000", false},
      {"o f f", true},      {"\xff", true},   {"nope", true}, {"0 ", false},
  };
  for (const auto& [value, enabled] : rows) {
    const render::EnvVar env(kOptional, value);
    // The quotes make leading and trailing blanks visible in a failure message and tell an empty
    // value from an unset one.
    EXPECT_EQ(pressure_optional_fields_enabled(), enabled) << (value ? "'" + *value + "'" : "unset");
  }
}

}  // namespace
}  // namespace velmor::products
