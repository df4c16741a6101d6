/*
 * Checks which field values DerivedBatchRequest::make accepts. Each case changes one thing in a
 * valid set of fields, so a refusal can be traced to that change, and refusals must begin with a
 * common prefix. The last lines read the accepted values back through the request.
 */
#include "velmor/products/derived/request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmor::products {
namespace {

// Valid as it stands, and the overrides already hold a slash, an underscore and a hyphen, so the
// first case also proves that these are allowed.
DerivedBatchFields good() {
  DerivedBatchFields f;
  f.date_yyyymmdd = "20240301";
  f.domain_slug = "conus";
  f.recipe_slugs = {"sbcape"};
  f.surface_product_override = "ensprod/pgrb212/mean_3hrly";
  f.pressure_product_override = "prs-na";
  return f;
}

TEST(DerivedBatchRequest, TheConstructorRefusesWhatWouldReachPathsOrUrlsUnchecked) {
  struct Case {
    const char* what;
    std::function<void(DerivedBatchFields&)> change;
    bool ok;
  };
  // The bad dates with a letter or a slash are eight characters long, so a length check alone
  // would let them pass. A dot is fine inside an override such as "pgrb2.0p25", while a ".."
  // segment or a leading slash is refused.
  const std::vector<Case> cases = {
      {"as built", [](DerivedBatchFields&) {}, true},
      {"metro slug", [](DerivedBatchFields& f) { f.domain_slug = "new-york_city"; }, true},
      {"upper-case slug", [](DerivedBatchFields& f) { f.domain_slug = "Conus"; }, false},
      {"climbing slug", [](DerivedBatchFields& f) { f.domain_slug = "../etc"; }, false},
      {"empty slug", [](DerivedBatchFields& f) { f.domain_slug = ""; }, false},
      {"short date", [](DerivedBatchFields& f) { f.date_yyyymmdd = "2024031"; }, false},
      {"date with letters", [](DerivedBatchFields& f) { f.date_yyyymmdd = "2024o301"; }, false},
      {"date with a slash", [](DerivedBatchFields& f) { f.date_yyyymmdd = "2024/301"; }, false},
      {"override with ..", [](DerivedBatchFields& f) { f.surface_product_override = "a/../b"; }, false},
      {"absolute override", [](DerivedBatchFields& f) { f.pressure_product_override = "/etc/passwd"; }, false},
      {"override with space", [](DerivedBatchFields& f) { f.pressure_product_override = "prs na"; }, false},
      {"override with query", [](DerivedBatchFields& f) { f.surface_product_override = "sfc?x=1"; }, false},
      {"empty override", [](DerivedBatchFields& f) { f.surface_product_override = ""; }, false},
      {"dotted override", [](DerivedBatchFields& f) { f.surface_product_override = "pgrb2.0p25"; }, true},
      {"fill mode 1", [](DerivedBatchFields& f) { f.contour_fill_mode = 1; }, false},
      {"subdivision 8", [](DerivedBatchFields& f) { f.contour_fill_subdivision = 8; }, false},
      {"subdivision 0", [](DerivedBatchFields& f) { f.contour_fill_subdivision = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one change from leaking into the next.
    DerivedBatchFields f = good();
    c.change(f);
    const auto r = DerivedBatchRequest::make(f);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid derived request: ")) << r.error();
    }
  }
  const auto r = DerivedBatchRequest::make(good());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->domain_slug, "conus");
  // The default subdivision is 1, the accepted value between the refused 0 and 8.
  EXPECT_EQ(r->fields().contour_fill_subdivision, 1u);
}

}  // namespace
}  // namespace velmor::products
