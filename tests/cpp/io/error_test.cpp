/*
 * Builds IoError values through their factory functions and compares kind, message, cause and
 * debug text with expected strings. A table covers the variants that compose their own message,
 * and two selectors at file scope feed those that carry a selector. Separate tests cover wrapped
 * core and model errors, which pass on the message of their cause, and failures reported by the
 * operating system.
 */
#include "velmor/io/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::io {
namespace {

using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;

// The empty third member is the default product, so this selector prints as temperature@2m_agl;
// the percentile below adds the suffix :p90.
const FieldSelector kTemperature2m{CanonicalField::Temperature, VerticalLevel::height_above_ground(2), {}};
const FieldSelector kTemperature2mP90{CanonicalField::Temperature, VerticalLevel::height_above_ground(2),
                                      core::StatisticalProduct::percentile(90)};

TEST(IoError, EachVariantHasItsMessage) {
  struct Case {
    IoError error;
    IoError::Kind kind;
    // The whole text, including the prefix that comes with the kind: wrf("x") reads "wrf error:
    // x".
    std::string message;
  };
  const std::vector<Case> cases = {
      {IoError::download("all sources failed for hrrr f006: no data"), IoError::Kind::Download,
       "download client error: all sources failed for hrrr f006: no data"},
      {IoError::cache("timed out waiting for fetch cache lock /c/hrrr/fetch.grib2.lock"), IoError::Kind::Cache,
       "cache error: timed out waiting for fetch cache lock /c/hrrr/fetch.grib2.lock"},
      {IoError::grib("Parse error: Section 1 too short"), IoError::Kind::Grib,
       "grib error: Parse error: Section 1 too short"},
      {IoError::earth2_archive("archive file is missing: /a.nc"), IoError::Kind::Earth2Archive,
       "earth2 archive error: archive file is missing: /a.nc"},
      {IoError::wrf("x"), IoError::Kind::Wrf, "wrf error: x"},
      {IoError::field_not_found(kTemperature2m), IoError::Kind::FieldNotFound,
       "field 'temperature@2m_agl' was not found in GRIB data"},
      {IoError::field_not_found(kTemperature2mP90), IoError::Kind::FieldNotFound,
       "field 'temperature@2m_agl:p90' was not found in GRIB data"},
      {IoError::unsupported_structured_selector(kTemperature2m), IoError::Kind::UnsupportedStructuredSelector,
       "selector 'temperature@2m_agl' is not supported by structured GRIB extraction"},
      {IoError::missing_grid_coordinates(kTemperature2m), IoError::Kind::MissingGridCoordinates,
       "grid coordinates could not be derived for selector 'temperature@2m_agl'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(fmt_io_error(c.error), c.message);
  }
}

// Unlike the variants above, a wrapped error adds no prefix: its message equals that of its cause.
TEST(IoError, WrappedErrorsKeepTheirOwnMessageAndCause) {
  const core::CoreError core_error = core::CoreError::invalid_grid_shape(0, 3);
  const IoError from_core = IoError::core(core_error);
  EXPECT_EQ(from_core.message(), core_error.message());
  // Fatal on null, because the next line dereferences the pointer.
  ASSERT_NE(from_core.core_cause(), nullptr);
  EXPECT_EQ(*from_core.core_cause(), core_error);
  EXPECT_EQ(from_core.debug(), "Core(InvalidGridShape { nx: 0, ny: 3 })");

  const models::ModelsError models_error = models::ModelsError::unsupported_product(core::ModelId::Gfs, "foo");
  const IoError from_models = IoError::model(models_error);
  EXPECT_EQ(from_models.message(), models_error.message());
  ASSERT_NE(from_models.model_cause(), nullptr);
  // Built from the cause's own debug text, so this pins the Model(...) wrapper and not the wording
  // inside it.
  EXPECT_EQ(from_models.debug(), "Model(" + models_error.debug() + ")");
}

TEST(IoError, DebugForms) {
  // Quotes inside the text are escaped, so the detail a "b" stays one quoted string in the debug
  // form.
  EXPECT_EQ(IoError::cache("a \"b\"").debug(), "Cache(\"a \\\"b\\\"\")");
  EXPECT_EQ(IoError::field_not_found(kTemperature2m).debug(),
            "FieldNotFound { selector: " + core::field_selector_debug(kTemperature2m) + " }");
  EXPECT_EQ(IoError::missing_grid_coordinates(kTemperature2m), IoError::missing_grid_coordinates(kTemperature2m));
  // The same selector under another kind is a different error, so equality must look at the kind
  // as well.
  EXPECT_NE(IoError::missing_grid_coordinates(kTemperature2m), IoError::field_not_found(kTemperature2m));
}

TEST(IoError, OperatingSystemFailuresCarryTheSystemText) {
  const IoError e = IoError::cache_os(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(e.kind(), IoError::Kind::Cache);
  // The number is the system's errno for EACCES, and the words before it are the system's own
  // text, so both come from the platform.
  EXPECT_EQ(e.message(), "cache error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace velmor::io
