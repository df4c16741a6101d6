/*
 * Builds one JSON document that tells a caller what the package offers: its models, built-in
 * domains, commands, Python entry points and the request fields of five functions. The handler at
 * the end calls the builder, which gathers the recipe lists, makes one entry per model through the
 * helpers, adds the fixed texts and returns the whole as pretty-printed text. Model, recipe and
 * domain facts are read from the registries and catalogues on each call, while the command lists
 * and schema texts are literals kept by hand. The code here takes no input and keeps no changing
 * state between calls, so there is no call order to respect.
 */
#include "velmor/python/cli/capabilities.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/python/map_products.hpp"

namespace velmor::python {
namespace {

using core::JsonValue;
using Pair = std::pair<std::string_view, std::string_view>;

// Works for any range whose items convert explicitly to a string view, so the fixed arrays below
// and the per-model lists from the catalogues share it. Order and duplicates are kept, and an
// empty range gives an empty array rather than a missing field.
template <class Range>
JsonValue text_array(const Range& items) {
  JsonValue::Array out;
  for (const auto& t : items) out.emplace_back(std::string_view(t));
  return JsonValue(std::move(out));
}

// Turns key and description pairs into one flat object. The values are prose for a reader, not
// types or rules: nothing here checks a request against them. The views need only last for the
// call, which the braced lists of literals below satisfy.
JsonValue schema(std::initializer_list<Pair> fields) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, text] : fields) out.set(std::string(key), JsonValue(text));
  return out;
}

// The derived recipes with (heavy) or without (light) the entraining-CAPE flag, table order.
JsonValue derived_recipes_by_weight(bool heavy) {
  JsonValue::Array out;
  for (products::DerivedRecipe recipe : products::all_derived_recipes()) {
    const auto& row = products::derived_recipe_row(recipe);
    // Comparing the flag with the argument lets one loop serve both lists: a row with is_ecape
    // true is taken only when heavy is true, one with false only when heavy is false. The two
    // calls in the builder therefore split the table, with each recipe in exactly one list.
    if (row.is_ecape == heavy) out.emplace_back(row.slug);
  }
  return JsonValue(std::move(out));
}

JsonValue windowed_products_of(core::ModelId model) {
  JsonValue::Array out;
  for (products::WindowedProduct p : products::all_windowed_products()) {
    // The support check takes a list, so each product is asked about in a list of one; the answer
    // then concerns that product alone and an unsupported one drops out without affecting the
    // others.
    const products::WindowedProduct one[] = {p};
    if (products::windowed_products_supported(model, one)) out.emplace_back(products::windowed_product_slug(p));
  }
  return JsonValue(std::move(out));
}

// Joins three kinds of source for one model: its registry row, the catalogues asked by model id,
// and the two weight lists handed in by the builder. Keys are set in alphabetical order, as in the
// rest of the document; a new key belongs at its place in that order.
JsonValue model_entry(core::ModelId model, const JsonValue& light, const JsonValue& heavy) {
  const models::ModelRegistryRecord& row = models::model_registry_record(model);
  JsonValue::Array cycles;
  for (std::uint8_t h : row.cycle_hours_utc) cycles.emplace_back(h);
  JsonValue entry = JsonValue::object();
  entry.set("cycle_hours_utc", JsonValue(std::move(cycles)));
  // The two defaults come from different places: this one from the registry row, the next from a
  // function of the model id. Changing the row does not by itself change the render default.
  entry.set("default_product", JsonValue(row.default_product));
  entry.set("default_render_product", JsonValue(default_render_product(model)));
  entry.set("derived_recipes", text_array(products::derived_recipes_for_model(model)));
  entry.set("direct_recipes", text_array(products::catalog_entries_for_model(model)));
  entry.set("ensemble_mode", JsonValue(models::ensemble_mode_name(row.ensemble_mode)));
  // The weight lists are the same for each model, since they are drawn from the whole recipe
  // table. Only derived_recipes is asked for by model, so that is the field to read for what this
  // model has. Both lists arrive as const references and are copied into the entry, which leaves
  // them intact for the next model.
  entry.set("heavy_derived_recipes", heavy);
  entry.set("id", JsonValue(core::model_id_slug(model)));
  entry.set("light_derived_recipes", light);
  entry.set("max_forecast_hour", JsonValue(row.max_forecast_hour));
  entry.set("runtime_family", JsonValue(models::runtime_family_name(row.runtime_family)));
  entry.set("windowed_products", windowed_products_of(model));
  return entry;
}

// Descriptions shared by several schemas, so that a field with the same meaning reads the same in
// each. The satellite schema words its cache_dir separately and does not use this one.
constexpr std::string_view kCacheDirText =
    "optional shared fetch/decode cache; default velmor_outputs/cache, or VELMOR_CACHE_DIR when set";
constexpr std::string_view kDateText = "YYYYMMDD, required";
constexpr std::string_view kModelText = "optional model id; default hrrr";
constexpr std::string_view kBoundsText = "optional [west,east,south,north] custom domain override";

}  // namespace

std::string build_capabilities_document() {
  // Built once before the loop because they do not depend on the model.
  const JsonValue light = derived_recipes_by_weight(false);
  const JsonValue heavy = derived_recipes_by_weight(true);
  JsonValue::Array models;
  // Casting the index relies on the model ids being numbered from 0 to kModelCount - 1 without
  // gaps. The entries come out in that numbering.
  for (std::size_t i = 0; i < core::kModelCount; ++i) {
    models.push_back(model_entry(static_cast<core::ModelId>(i), light, heavy));
  }

  // The size is written out: an eighth name without raising it fails to compile, but removing a
  // name without lowering it leaves an empty text at the end of the published list. The order
  // matches the Python entries below, command by command.
  static constexpr std::array<std::string_view, 7> commands = {
      "capabilities",     "list-domains",     "prepare-data",           "render-maps",
      "render-lightning", "render-satellite", "sample-point-timeseries"};
  static constexpr std::array<std::string_view, 7> python_entries = {
      "velmor.agent_capabilities_json()",
      "velmor.list_domains_json(kind=None, limit=None)",
      "velmor.prepare_model_data_json(request_json)",
      "velmor.render_maps_json(request_json)",
      "velmor.render_glm_lightning_json(request_json)",
      "velmor.render_goes_satellite_json(request_json)",
      "velmor.sample_point_timeseries_json(request_json)"};
  // The kinds that hold built-in domains, so that the count is theirs: a watch area is still
  // read from a request, but none is built in.
  static constexpr std::array<std::string_view, 4> kinds = {"country", "region", "metro", "route"};

  JsonValue script = JsonValue::object();
  script.set("commands", text_array(commands));
  script.set("name", JsonValue("velmor"));

  JsonValue doc = JsonValue::object();
  doc.set("agent_api", JsonValue("velmor-agent-v1"));
  JsonValue domains = JsonValue::object();
  // The count is taken from the domain table itself, so it follows additions there, whereas the
  // list of kinds must be edited by hand when a new kind gains built-in domains.
  domains.set("count", JsonValue(static_cast<std::uint64_t>(products::all_named_domains().size())));
  domains.set("kinds", text_array(kinds));
  domains.set("lookup",
              JsonValue("pass domain=<slug> for any built-in bounded asset, or country=<iso/name> via domain"));
  doc.set("domains", std::move(domains));
  JsonValue entrypoints = JsonValue::object();
  // Wrapped in an array of one, so readers see a list of scripts even though there is a single
  // one.
  entrypoints.set("console_scripts", JsonValue(JsonValue::Array{std::move(script)}));
  entrypoints.set("python", text_array(python_entries));
  doc.set("entrypoints", std::move(entrypoints));
  doc.set("models", JsonValue(std::move(models)));
  doc.set("package", JsonValue("velmor"));
  // The defaults named in this and the following schemas are plain text, not read from the
  // functions they describe; a default changed in a handler has to be changed here too. Here an
  // omitted source means the latest available one, while the map and point schemas name nomads.
  doc.set("prepare_model_data_request_schema",
          schema({
              {"cache_dir", kCacheDirText},
              {"cycle_utc", "optional integer UTC cycle; omitted means latest available for date/forecast_hour/source"},
              {"date_yyyymmdd", kDateText},
              {"download_workers", "optional number of concurrent fetch/cache workers for full-run warming; default 1"},
              {"forecast_hour", "optional integer forecast hour; default 0"},
              {"forecast_hours", "optional explicit forecast-hour list"},
              {"model", kModelText},
              {"products",
               "model map product slugs; velmor resolves plot-recipe fetch plans and caches the needed GRIB subset "
               "or file"},
              {"source", "optional source id; omitted means latest available source when cycle_utc is omitted"},
          }));
  // Default domains differ by function: california here, pacific_southwest for satellite images
  // and conus for maps.
  doc.set("render_glm_lightning_request_schema",
          schema({
              {"bounds", kBoundsText},
              {"data_dir",
               "folder containing OR_GLM-L2-LCFA_*.nc files; default VELMOR_GLM_DIR, KPZ_GLM_DIR, or "
               "~/lightning-test/data/glm"},
              {"domain", "optional built-in domain/country/metro slug; default california"},
              {"height", "optional PNG height; default 1300"},
              {"label", "optional display label for custom domains"},
              {"max_age_min", "recency color-ramp upper bound; default 30"},
              {"out_dir", "optional output directory"},
              {"width", "optional PNG width; default 1500"},
          }));
  doc.set(
      "render_goes_satellite_request_schema",
      schema({
          {"abi_product", "NOAA ABI S3 product prefix; default ABI-L2-CMIPC"},
          {"allow_high_resolution_full_disk",
           "allow full-disk high-resolution visible channels such as C02; default false"},
          {"auto_bounds",
           "infer render bounds from the ABI fixed grid scene; useful for full-disk and mesoscale sectors"},
          {"bounds", kBoundsText},
          {"cache_dir", "shared raw NetCDF cache; default velmor_outputs/cache, or VELMOR_CACHE_DIR"},
          {"domain", "optional built-in domain slug; default pacific_southwest"},
          {"glm_fetch_count", "recent GLM files for overlay products; default 90"},
          {"out_dir", "optional artifact output directory"},
          {"products",
           "optional list such as goes_geocolor, goes_glm_fed_geocolor, goes_fire_temperature_rgb, "
           "goes_abi_band_13"},
          {"satellite", "GOES satellite id; default goes18"},
          {"scan_lookback_hours", "latest scan discovery lookback; default 6"},
          {"sector", "optional sector shortcut: conus, full_disk, meso1, or meso2; maps to CMIPC/CMIPF/CMIPM1/CMIPM2"},
          {"sequence_count",
           "optional count of latest complete ABI scans to render for one-minute mesoscale sequences"},
          {"sequence_gif", "write an animated GIF from sequence_count frames"},
      }));
  doc.set("render_maps_request_schema",
          schema({
              {"bounds", kBoundsText},
              {"cache_dir", kCacheDirText},
              {"cycle_utc", "optional integer UTC cycle; omitted means latest available for date/forecast_hour/source"},
              {"date_yyyymmdd", kDateText},
              {"derived_recipes",
               "optional explicit derived product slugs; heavy ECAPE recipes route through the canonical "
               "derived_batch ECAPE path"},
              {"direct_recipes", "optional explicit direct product slugs"},
              {"domain", "optional built-in domain/country/metro slug; default conus"},
              {"domains", "optional list of built-in domain/country/metro slugs"},
              {"ensemble",
               "optional AIFS/Earth2 direct-map selector: {selector:'member', member_index:N} or {selector:'stat', "
               "stat:'mean|std|min|max|p10|p50|p90'}; derived/windowed/probability products are not supported yet"},
              {"forecast_hour", "optional integer forecast hour; default 0"},
              {"model", kModelText},
              {"out_dir", "optional output directory"},
              {"place_label_density", "none, major, major-and-aux, or dense"},
              {"products",
               "optional mixed product slugs; velmor routes to direct, derived, or model-supported windowed "
               "products"},
              {"source", "optional source id; default nomads"},
              {"windowed_products",
               "optional explicit windowed product slugs; HRRR supports the full family, while the v0.5 cross-model "
               "GRIB path supports qpf_total"},
          }));
  // This request takes either an explicit hour list or a start and end. By the text, an HRRR 03z
  // run with neither given covers hours 0 to 18, because that run ends before the usual end of 48.
  doc.set(
      "sample_point_timeseries_request_schema",
      schema({
          {"cache_dir", kCacheDirText},
          {"cycle_utc", "optional integer UTC cycle; omitted means latest available for date/forecast_hours/source"},
          {"date_yyyymmdd", kDateText},
          {"forecast_hour_end",
           "optional range end; default 48, or the run's last forecast hour when the run ends sooner (f018 for an "
           "HRRR cycle other than 00z, 06z, 12z and 18z)"},
          {"forecast_hour_start", "optional range start; default 0"},
          {"forecast_hours",
           "optional explicit forecast-hour list; default range forecast_hour_start..forecast_hour_end"},
          {"lat", "point latitude in degrees; use with lon"},
          {"lon", "point longitude in degrees; use with lat"},
          {"method", "nearest or inverse-distance-4; default nearest"},
          {"model", kModelText},
          {"source", "optional source id; default nomads"},
          {"variables",
           "optional variables; defaults to meteogram-ready T/Td/Tw/RH/wind/gust/QPF/cloud/MSLP/VPD/HDW/fire "
           "composite"},
      }));
  doc.set("version", JsonValue(kPackageVersion));
  return doc.to_pretty_string();
}

// The returned text converts to the success side of the result. No HandlerError is made here, as
// there are no arguments to reject, and the document is built anew on each call.
HandlerResult handle_agent_capabilities_json(const NoArgs&) { return build_capabilities_document(); }

}  // namespace velmor::python
