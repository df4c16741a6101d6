#include "velmor/python/requests.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonRecord;
using core::JsonResult;

JsonResult<RenderMapsRequestJson> parse_render_maps_request(std::string_view text) {
  using R = RenderMapsRequestJson;
  static const JsonRecord<R> rec =
      JsonRecord<R>("RenderMapsRequestJson",
                    {
                        json_field("model", &R::model),
                        json_field("date_yyyymmdd", &R::date_yyyymmdd).alias("date"),
                        json_field("cycle_utc", &R::cycle_utc).alias("cycle"),
                        json_field("forecast_hour", &R::forecast_hour).alias("forecastHour"),
                        json_field("source", &R::source),
                        json_field("region", &R::region),
                        json_field("domain", &R::domain),
                        json_field("domains", &R::domains),
                        json_field("bounds", &R::bounds),
                        json_field("out_dir", &R::out_dir).alias("out"),
                        json_field("cache_dir", &R::cache_dir),
                        json_field("use_cache", &R::use_cache),
                        json_field("no_cache", &R::no_cache),
                        json_field("source_mode", &R::source_mode),
                        json_field("products", &R::products),
                        json_field("direct_recipes", &R::direct_recipes),
                        json_field("derived_recipes", &R::derived_recipes),
                        json_field("output_width", &R::output_width).alias("width"),
                        json_field("output_height", &R::output_height).alias("height"),
                        json_field("place_label_density", &R::place_label_density),
                        json_field("direct_product_overrides", &R::direct_product_overrides),
                        json_field("surface_product_override", &R::surface_product_override),
                        json_field("pressure_product_override", &R::pressure_product_override),
                        json_field("allow_large_heavy_domain", &R::allow_large_heavy_domain),
                        json_field("windowed_products", &R::windowed_products),
                        json_field("composites", &R::composites),
                        json_field("grid_overlays", &R::grid_overlays),
                        json_field("domain_jobs", &R::domain_jobs, core::json_usize),
                        json_field("ensemble", &R::ensemble, deserialize_render_maps_ensemble_selector),
                    })
          .all_defaulted();
  return rec.parse(text);
}

JsonResult<PrepareModelDataRequestJson> parse_prepare_model_data_request(std::string_view text) {
  using R = PrepareModelDataRequestJson;
  static const JsonRecord<R> rec =
      JsonRecord<R>("PrepareModelDataRequestJson",
                    {
                        json_field("model", &R::model),
                        json_field("date_yyyymmdd", &R::date_yyyymmdd).alias("date"),
                        json_field("cycle_utc", &R::cycle_utc).alias("cycle"),
                        json_field("forecast_hour", &R::forecast_hour).alias("forecastHour"),
                        json_field("forecast_hours", &R::forecast_hours),
                        json_field("source", &R::source),
                        json_field("products", &R::products),
                        json_field("cache_dir", &R::cache_dir),
                        json_field("use_cache", &R::use_cache),
                        json_field("no_cache", &R::no_cache),
                        json_field("download_workers", &R::download_workers, core::json_usize),
                    })
          .all_defaulted();
  return rec.parse(text);
}

JsonResult<RenderGlmLightningRequestJson> parse_render_glm_lightning_request(std::string_view text) {
  using R = RenderGlmLightningRequestJson;
  static const JsonRecord<R> rec = JsonRecord<R>("RenderGlmLightningRequestJson",
                                                 {
                                                     json_field("domain", &R::domain),
                                                     json_field("bounds", &R::bounds),
                                                     json_field("label", &R::label),
                                                     json_field("data_dir", &R::data_dir),
                                                     json_field("out_dir", &R::out_dir).alias("out"),
                                                     json_field("width", &R::width),
                                                     json_field("height", &R::height),
                                                     json_field("max_age_min", &R::max_age_min),
                                                     json_field("high_speed_png", &R::high_speed_png),
                                                 })
                                       .all_defaulted();
  return rec.parse(text);
}

}  // namespace velmor::python
