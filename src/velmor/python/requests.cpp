/*
 * Turns the JSON text of a request into a typed record, with one parser for each kind of request.
 * A parser holds a table that ties JSON keys, some with a shorter or older-style alias, to members
 * of the record, and hands it with the text to with_key_warnings. That helper reads the record and
 * then lists the top-level keys the table does not name, so one table decides both what is read
 * and what is warned about. The parsers do not compare members with each other, so callers must
 * settle conflicting or incomplete combinations.
 */
#include "velmor/python/requests.hpp"

#include "velmor/core/json_record.hpp"
#include "velmor/core/rfc3339.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonRecord;
using core::JsonResult;

// A member added to the record needs a row here too: without one its key is not read and comes
// back as an unknown key in the warnings. `use_cache` and `no_cache` are read as separate members,
// so a request may carry both, and the same goes for `domain`, `domains` and `bounds`.
JsonResult<RenderMapsRequestJson> parse_render_maps_request(std::string_view text) {
  using R = RenderMapsRequestJson;
  // Built on the first call and shared by later ones; the language guards this first build against
  // concurrent callers. The optional last argument of a row names the reader for that member, as
  // for `domain_jobs` and `ensemble`.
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
  // The text is read twice: into the record, then, if that worked, as a plain tree whose keys are
  // held against the table. A text that fails to read returns its error alone, without key
  // warnings. Main keys are searched for a suggestion before aliases: "widht" allows 5/3 = 1 edit,
  // no main key is that near, and so the alias `width` is suggested rather than `output_width`.
  return with_key_warnings(rec, text);
}

// `forecast_hour` and `forecast_hours` are distinct members, not two spellings of one; a request
// that gives both fills both, and the caller decides how they combine.
JsonResult<PrepareModelDataRequestJson> parse_prepare_model_data_request(std::string_view text) {
  using R = PrepareModelDataRequestJson;
  // The order of rows matters for suggestions, since a tie between two near keys goes to the
  // earlier row.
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
  // For example, "forecast_hourz" is one edit from both `forecast_hour` and `forecast_hours`, and
  // the first of them is suggested.
  return with_key_warnings(rec, text);
}

// The image size is `width` and `height` here, with no longer form: `output_width`, which the map
// request reads, is an unknown key in this one and leaves the size unset.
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
  // A key too far from the known ones is still reported, but without a suggestion: "max_age"
  // allows 7/3 = 2 edits and is 4 away from `max_age_min`.
  return with_key_warnings(rec, text);
}

// Reads a nullable compression name for the two satellite requests. `out` changes only on success:
// null empties it, a known name sets it, and an error leaves it as it was.
JsonResult<void> deserialize_png_compression(core::JsonReader& reader, std::optional<render::PngCompression>& out) {
  // The list holds texts without their enumerators, so a name is tied to its value by position;
  // keep the order in step with render::PngCompression.
  static constexpr std::string_view names[] = {"default", "fast", "fastest"};
  static const auto variants = core::json_enum<render::PngCompression>(names);
  // Null has to be tried first, because the name reader below expects one of the three texts. A
  // failure here is an error of the reader, which is different from a successful "not null".
  auto null = reader.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  // Read into a local so that a refused name cannot leave a half-made choice in `out`; this
  // starting value is not passed on when the read fails.
  render::PngCompression value = render::PngCompression::Default;
  if (auto read = variants(reader, value); !read) return read;
  out = value;
  return {};
}

// `download_glm` and `no_glm` are kept apart like the two cache switches, so the caller must
// decide which one wins when both are given.
JsonResult<RenderGoesSatelliteRequestJson> parse_render_goes_satellite_request(std::string_view text) {
  using R = RenderGoesSatelliteRequestJson;
  static const JsonRecord<R> rec =
      JsonRecord<R>("RenderGoesSatelliteRequestJson",
                    {
                        json_field("satellite", &R::satellite),
                        json_field("abi_product", &R::abi_product),
                        json_field("sector", &R::sector).alias("abi_sector"),
                        json_field("domain", &R::domain),
                        json_field("bounds", &R::bounds),
                        json_field("label", &R::label),
                        json_field("out_dir", &R::out_dir).alias("out"),
                        json_field("cache_dir", &R::cache_dir),
                        json_field("products", &R::products),
                        json_field("width", &R::width),
                        json_field("height", &R::height),
                        json_field("scan_lookback_hours", &R::scan_lookback_hours),
                        json_field("discovery_retries", &R::discovery_retries),
                        json_field("retry_sleep_ms", &R::retry_sleep_ms),
                        json_field("use_cache", &R::use_cache),
                        json_field("no_cache", &R::no_cache),
                        json_field("download_glm", &R::download_glm),
                        json_field("no_glm", &R::no_glm),
                        json_field("glm_fetch_count", &R::glm_fetch_count, core::json_usize),
                        json_field("glm_lookback_hours", &R::glm_lookback_hours),
                        json_field("glm_max_age_min", &R::glm_max_age_min),
                        json_field("high_speed_png", &R::high_speed_png),
                        json_field("png_compression", &R::png_compression, deserialize_png_compression),
                        json_field("skip_scan_id", &R::skip_scan_id),
                        json_field("auto_bounds", &R::auto_bounds),
                        json_field("allow_high_resolution_full_disk", &R::allow_high_resolution_full_disk),
                        json_field("sequence_count", &R::sequence_count, core::json_usize),
                        json_field("sequence_gif", &R::sequence_gif),
                        json_field("sequence_gif_delay_ms", &R::sequence_gif_delay_ms),
                    })
          .all_defaulted();
  // `sector` is the main key here and `abi_sector` its alias. "abi_sectr" is too far from `sector`
  // for its 3 edits, so the second search, which includes aliases, suggests `abi_sector`.
  return with_key_warnings(rec, text);
}

namespace {

// A date-time member: an RFC 3339 string; a text that does not parse fails with the parser's
// own short text at the position after the string.
JsonResult<core::UtcDateTime> read_rfc3339(core::JsonReader& reader) {
  auto text = reader.read_string("an RFC 3339 formatted date and time string");
  if (!text) return std::unexpected(std::move(text.error()));
  auto t = core::parse_rfc3339(*text);
  // The date parser knows nothing of JSON, so its text is wrapped as a JsonError; that gives the
  // caller one kind of error for bad syntax and bad dates alike.
  if (!t) return std::unexpected(reader.fix(core::JsonError::custom(std::string(t.error()))));
  return *t;
}

}  // namespace

// The area may come as `bounds` or as four separate edges, and the time span as `start_time_utc`
// and `end_time_utc` or as `latest_count`. These are all read independently: nothing here checks
// that four edges are present or that the start precedes the end.
JsonResult<RenderGoesNativeSequenceRequestJson> parse_render_goes_native_sequence_request(std::string_view text) {
  using R = RenderGoesNativeSequenceRequestJson;
  // Main keys and aliases are partly the reverse of the single-image satellite request:
  // `abi_sector` leads and `sector` is the alias, while `domain` and `label` stand for
  // `domain_slug` and `domain_label`. Both spellings are read, so swapping them would change the
  // suggestions rather than what is accepted.
  static const JsonRecord<R> rec =
      JsonRecord<R>("RenderGoesNativeSequenceRequestJson",
                    {
                        json_field("satellite", &R::satellite),
                        json_field("abi_product", &R::abi_product),
                        json_field("abi_sector", &R::abi_sector).alias("sector"),
                        json_field("product", &R::product),
                        json_field("domain_slug", &R::domain_slug).alias("domain"),
                        json_field("domain_label", &R::domain_label).alias("label"),
                        json_field("bounds", &R::bounds),
                        json_field("west", &R::west),
                        json_field("east", &R::east),
                        json_field("south", &R::south),
                        json_field("north", &R::north),
                        json_field("out_dir", &R::out_dir).alias("out"),
                        json_field("cache_dir", &R::cache_dir),
                        json_field("start_time_utc", &R::start_time_utc, read_rfc3339).alias("start"),
                        json_field("end_time_utc", &R::end_time_utc, read_rfc3339).alias("end"),
                        json_field("latest_count", &R::latest_count, core::json_usize),
                        json_field("scan_lookback_hours", &R::scan_lookback_hours),
                        json_field("min_step_minutes", &R::min_step_minutes),
                        json_field("use_cache", &R::use_cache),
                        json_field("no_cache", &R::no_cache),
                        json_field("downsample", &R::downsample),
                        json_field("max_width", &R::max_width),
                        json_field("max_height", &R::max_height),
                        json_field("download_workers", &R::download_workers, core::json_usize),
                        json_field("render_workers", &R::render_workers, core::json_usize),
                        json_field("discovery_retries", &R::discovery_retries),
                        json_field("retry_sleep_ms", &R::retry_sleep_ms),
                        json_field("high_speed_png", &R::high_speed_png),
                        json_field("png_compression", &R::png_compression, deserialize_png_compression),
                    })
          .all_defaulted();
  // "lable" allows one edit, which no main key meets, so the alias `label` is suggested and fills
  // `domain_label` once corrected.
  return with_key_warnings(rec, text);
}

}  // namespace velmor::python
