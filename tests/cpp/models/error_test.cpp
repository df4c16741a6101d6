// The models error: messages, debug forms and the kept core cause.
#include "velmor/models/error.hpp"

#include <gtest/gtest.h>

namespace velmor::models {
namespace {

using core::ModelId;

// Pins both text forms of the error, so a change of wording or quoting shows up here.
TEST(ModelsErrorText, MessagesAndDebugForms) {
  // Reading error() is valid only because this date is refused; a date that parsed would leave no
  // error to read.
  auto core_error = core::new_cycle_spec(std::string_view("2023-1-1"), 0).error();
  struct Case {
    ModelsError error;
    const char* message;
    const char* debug;
  };
  // The constructors take free text for the product, slug and reason and put it in unchanged, as
  // "Temp 2m" with its capital and space shows. The debug form adds double quotes around such
  // text, but not around model names or hours.
  const Case cases[] = {
      {ModelsError::core(core_error), "invalid cycle date '2023-1-1', expected YYYYMMDD",
       "Core(InvalidCycleDate(\"2023-1-1\"))"},
      {ModelsError::unsupported_product(ModelId::HrrrAk, "foo"), "unsupported product 'foo' for model 'hrrr-ak'",
       "UnsupportedProduct { model: HrrrAk, product: \"foo\" }"},
      {ModelsError::unsupported_forecast_hour(ModelId::Gefs, 6, 243, "why"),
       "unsupported forecast hour '243' for model 'gefs' cycle '06z': why",
       "UnsupportedForecastHour { model: Gefs, cycle_hour: 6, forecast_hour: 243, reason: \"why\" }"},
      {ModelsError::unknown_plot_recipe("Temp 2m"), "unknown plot recipe 'Temp 2m'",
       "UnknownPlotRecipe { slug: \"Temp 2m\" }"},
      {ModelsError::unsupported_plot_recipe_model("sbcape", ModelId::WrfGdex, "no pressure levels"),
       "plot recipe 'sbcape' is not supported for model 'wrf': no pressure levels",
       "UnsupportedPlotRecipeModel { recipe: \"sbcape\", model: WrfGdex, reason: \"no pressure levels\" }"},
      {ModelsError::no_available_run(ModelId::HrrrAk),
       "no working source found for model 'hrrr-ak' while probing latest availability",
       "NoAvailableRun { model: HrrrAk }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Wrapping keeps the core error itself, so callers can still branch on its kind instead of
  // parsing the message.
  EXPECT_EQ(cases[0].error.cause()->kind(), core::CoreError::Kind::InvalidCycleDate);
  EXPECT_EQ(cases[1].error.cause(), nullptr);
}

}  // namespace
}  // namespace velmor::models
