/*
 * Checks what surrounds the gridded calculations: the texts and equality of CalcError, the length
 * checks of volume and surface fields, the ECAPE entry point that runs those checks first, and the
 * count of flagged parcels. The volumes come from two_columns, or from its first column alone, and
 * are spoiled one field at a time. Several tests compare whole CalcError values, so they rely on
 * the equality that the first test establishes.
 */
#include "velmor/calc/grids/gridded.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../model_columns.hpp"

namespace velmor::calc {
namespace {

using test::model_column;
using test::ModelColumn;
using test::sounding;
using test::Volume;
using test::volume_of;

// Two columns of 50 levels, passed to the checks as nx = 2, ny = 1: volume fields have 100 values
// and surface fields 2.
std::vector<ModelColumn> two_columns() {
  return {model_column(sounding("supercell"), "a"), model_column(sounding("capped"), "b")};
}

TEST(CalcError, DisplayAndDebugTexts) {
  struct Case {
    CalcError error;
    CalcError::Kind kind;
    const char* message;
    const char* debug;
  };
  // message() gives strings as they are, while debug() puts them in quotes and escapes the quotes
  // inside, as the last case shows. The raw literals hold those backslashes literally.
  const std::vector<Case> cases = {
      {CalcError::length_mismatch("pressure_pa", 10, 9), CalcError::Kind::LengthMismatch,
       "length mismatch for pressure_pa: expected 10, got 9",
       R"(LengthMismatch { field: "pressure_pa", expected: 10, actual: 9 })"},
      {CalcError::empty_window_inputs("max"), CalcError::Kind::EmptyWindowInputs,
       "max requires at least one input field", R"(EmptyWindowInputs { operation: "max" })"},
      {CalcError::invalid_storm_motion_pair(), CalcError::Kind::InvalidStormMotionPair,
       "storm_u and storm_v must either both be provided or both be omitted", "InvalidStormMotionPair"},
      {CalcError::invalid_config("grid", "nx*ny overflows"), CalcError::Kind::InvalidConfig,
       "invalid grid: nx*ny overflows", R"(InvalidConfig { field: "grid", reason: "nx*ny overflows" })"},
      {CalcError::tolvane("bad \"motion\""), CalcError::Kind::Tolvane, "tolvane error: bad \"motion\"",
       R"(Tolvane("bad \"motion\""))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(CalcError::length_mismatch("u_ms", 4, 3), CalcError::length_mismatch("u_ms", 4, 3));
  // Equality looks beyond the kind: these two errors differ in nothing but the field name.
  EXPECT_FALSE(CalcError::length_mismatch("u_ms", 4, 3) == CalcError::length_mismatch("v_ms", 4, 3));
}

// The length checks of the volume operations: the first wrong field in the fixed order, with the
// full volume as the expected pressure length.
TEST(GriddedChecks, FirstWrongFieldInOrder) {
  const Volume full = volume_of(two_columns(), false);
  const std::size_t n3 = 2 * 50;
  struct Case {
    const char* what;
    PressureLevels pressure;
    std::function<void(Volume&)> change;
    const char* field;
    std::size_t expected, actual;
  };
  // For SharedOrVolume a pressure of 50 values passes, yet the other fields must still have 100. A
  // pressure that fits neither length is reported against the full 100.
  const std::vector<Case> cases = {
      {"pressure one short", PressureLevels::SharedOrVolume, [](Volume& v) { v.p.pop_back(); }, "pressure_pa", n3,
       n3 - 1},
      {"pressure one short, volume only", PressureLevels::VolumeOnly, [](Volume& v) { v.p.pop_back(); }, "pressure_pa",
       n3, n3 - 1},
      {"level list where only a volume will do", PressureLevels::VolumeOnly, [](Volume& v) { v.p.resize(50); },
       "pressure_pa", n3, 50},
      {"level list with a level-list temperature", PressureLevels::SharedOrVolume,
       [](Volume& v) {
         // With the pressure accepted as a level list, the temperature is the first wrong field.
         v.p.resize(50);
         v.t.resize(50);
       },
       "temperature_c", n3, 50},
      {"temperature hides psfc", PressureLevels::SharedOrVolume,
       [](Volume& v) {
         // Both fields are short, but the volume check stops at the temperature and the surface
         // check does not run.
         v.t.pop_back();
         v.psfc.pop_back();
       },
       "temperature_c", n3, n3 - 1},
      {"v", PressureLevels::VolumeOnly, [](Volume& v) { v.v.push_back(0.0); }, "v_ms", n3, n3 + 1},
      {"psfc", PressureLevels::VolumeOnly, [](Volume& v) { v.psfc.pop_back(); }, "psfc_pa", 2, 1},
      {"v10 last", PressureLevels::VolumeOnly, [](Volume& v) { v.v10.clear(); }, "v10_ms", 2, 0},
  };
  for (const Case& c : cases) {
    Volume v = full;
    c.change(v);
    auto r = check_volume(2, 1, v.volume(), c.pressure);
    // The surface is checked once the volume has passed; running it regardless would overwrite the
    // first error.
    if (r) r = check_surface(2, 1, v.surface());
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), CalcError::length_mismatch(c.field, c.expected, c.actual)) << c.what;
  }
  EXPECT_TRUE(check_volume(2, 1, full.volume(), PressureLevels::VolumeOnly));
  Volume shared = full;
  shared.p.resize(50);
  EXPECT_TRUE(check_volume(2, 1, shared.volume(), PressureLevels::SharedOrVolume));
  // 2^40 times 2^40 is 2^80, beyond a 64-bit size. No expected length exists then, so the error is
  // about the grid and not about a field.
  EXPECT_EQ(check_volume(std::size_t{1} << 40, std::size_t{1} << 40, full.volume(), PressureLevels::VolumeOnly)
                .error()
                .kind(),
            CalcError::Kind::InvalidConfig);
}

TEST(EcapeVolume, TakesTheLevelListRoadWhenThePressureHasNzValues) {
  const std::vector<ModelColumn> cols = two_columns();
  const Volume full = volume_of(cols, false);
  const auto direct = ecape_grid(full.ecape(), {});
  const auto r = check_and_run_ecape_volume(2, 1, full.volume(), full.surface(), {});
  ASSERT_TRUE(r && direct);
  EXPECT_EQ(r->mixed_layer.ecape, direct->mixed_layer.ecape);

  // One column whose pressure has nz values: the level-list road, the same soundings.
  const Volume one = volume_of({cols[0]}, false);
  const auto single = check_and_run_ecape_volume(1, 1, one.volume(), one.surface(), {});
  ASSERT_TRUE(single.has_value());
  // Exact equality: the road taken must not change the result for the same column.
  EXPECT_EQ(single->most_unstable.ecape[0], direct->most_unstable.ecape[0]);
  EXPECT_EQ(count_flagged_points(*single), 0u);

  // The one storm motion reaches every column as the pair.
  EcapeVolumeOptions o;
  // The volume options hold the motion as one optional pair, the grid options as two separate
  // values; both calls must give the same ECAPE.
  o.storm_motion = std::pair{4.0, -3.0};
  EcapeGridOptions go;
  go.storm_u = 4.0;
  go.storm_v = -3.0;
  EXPECT_EQ(check_and_run_ecape_volume(2, 1, full.volume(), full.surface(), o)->surface_based.ecape,
            ecape_grid(full.ecape(), go)->surface_based.ecape);
}

TEST(EcapeVolume, LengthErrorsComeFirstAndGridErrorsAreWrapped) {
  Volume v = volume_of(two_columns(), false);
  EcapeVolumeOptions bad;
  bad.storm_motion_type = "sideways";
  // The motion text is wrong as well, so this error shows that lengths are checked before the grid
  // calculation sees its options.
  v.u10.pop_back();
  EXPECT_EQ(check_and_run_ecape_volume(2, 1, v.volume(), v.surface(), bad).error(),
            CalcError::length_mismatch("u10_ms", 2, 1));
  // This restores the length and not the old value, which is enough because the call is then
  // refused for its text.
  v.u10.push_back(0.0);
  const auto r = check_and_run_ecape_volume(2, 1, v.volume(), v.surface(), bad);
  ASSERT_FALSE(r.has_value());
  // An error text of the grid calculation comes back as the Tolvane kind, with its words kept
  // behind the prefix.
  EXPECT_EQ(r.error().kind(), CalcError::Kind::Tolvane);
  EXPECT_EQ(r.error().message(),
            "tolvane error: unsupported ECAPE storm_motion_type 'sideways'; expected 'right_moving', 'bunkers_rm', "
            "'left_moving', 'bunkers_lm', or 'mean_wind'");
}

TEST(CountFlaggedPoints, SumsTheThreeMasks) {
  EcapeGridResult r;
  r.surface_based.failed = {0, 1, 0};
  r.mixed_layer.failed = {1, 0, 0};
  r.most_unstable.failed = {0, 0, 1};
  EXPECT_EQ(count_flagged_points(r), 3u);
  r.most_unstable.failed = {1, 1, 1};
  // The count is of parcels, not of points: 1 + 1 + 3 gives 5 on a grid of three points, as points
  // 0 and 1 are each flagged for two parcels.
  EXPECT_EQ(count_flagged_points(r), 5u);
  EXPECT_EQ(count_flagged_points(EcapeGridResult{}), 0u);
}

}  // namespace
}  // namespace velmor::calc
