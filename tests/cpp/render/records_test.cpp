/*
 * Pins the texts and numbers of the drawing enums, and checks that a line pattern survives being
 * written as text and parsed back.
 */
#include "velmor/render/map/records.hpp"

#include <gtest/gtest.h>

namespace velmor::render {
namespace {

TEST(DrawingRecords, RoleAndPatternTexts) {
  const std::pair<LineRole, const char*> lines[] = {
      {LineRole::Coast, "coast"}, {LineRole::Lake, "lake"},     {LineRole::International, "international"},
      {LineRole::State, "state"}, {LineRole::County, "county"}, {LineRole::Generic, "generic"}};
  for (auto [role, text] : lines) EXPECT_EQ(line_role_text(role), text);
  const std::pair<PolygonRole, const char*> polys[] = {{PolygonRole::Ocean, "ocean"},
                                                       {PolygonRole::Land, "land"},
                                                       {PolygonRole::Lake, "lake"},
                                                       {PolygonRole::Generic, "generic"}};
  for (auto [role, text] : polys) EXPECT_EQ(polygon_role_text(role), text);
  // Inserting a role ahead of Generic without explicit numbers would shift it from 5 and fail
  // here.
  EXPECT_EQ(std::uint8_t(LineRole::Generic), 5);
  EXPECT_EQ(std::uint8_t(PolygonRole::Generic), 3);
  // A failed parse also fails the comparison, since an empty result never equals p.
  for (LinePattern p : {LinePattern::Solid, LinePattern::Dashed})
    EXPECT_EQ(parse_line_pattern(line_pattern_text(p)), p);
  // Dashed's own text parses above, so that text cannot be this lower-case spelling.
  EXPECT_FALSE(parse_line_pattern("dashed"));
}

}  // namespace
}  // namespace velmor::render
