/*
 * Turns a parsed lightning request into a rendered map and a JSON report about it. The request is
 * read in one step and run in another; the run settles the area, checks the age window, fills in
 * defaults, calls the renderer and then writes the report from the renderer's result. Mistakes in
 * the area or age window come back as value errors before any drawing, while renderer and report
 * failures come back as runtime errors.
 */
#include "velmor/python/lightning_request.hpp"

#include <cmath>

#include <fmt/format.h>

#include "velmor/core/json.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/lightning/lightning_map.hpp"
#include "velmor/python/reports.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {
namespace {

using core::JsonWriter;

// The key is written in both cases, so a reader of the report finds null for a missing time rather
// than no key.
void write_time_or_null(JsonWriter& w, std::string_view key, const std::optional<core::UtcDateTime>& t) {
  w.key(key);
  if (t) {
    core::write_json(w, *t);
  } else {
    w.null();
  }
}

// The report, with the request's own warnings last when it has any.
core::JsonResult<std::string> lightning_report_text(const products::GlmLightningRun& run,
                                                    std::span<const std::string> warnings) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("ok", true);
  w.member("domain", run.domain);
  w.member("domain_label", run.domain_label);
  write_bounds_field(w, run.bounds);
  // Writing a path can fail, unlike the plain members around it; the function then returns at once
  // and the half-built text is dropped with the writer.
  if (auto p = products::write_path_member(w, "png_path", run.png_path); !p)
    return std::unexpected(std::move(p.error()));
  if (auto p = products::write_path_member(w, "data_json_path", run.data_json_path); !p)
    return std::unexpected(std::move(p.error()));
  w.member("flash_count_total", run.flash_count_total);
  w.member("flash_count_in_domain", run.flash_count_in_domain);
  w.member("flash_count_drawn", run.flash_count_drawn);
  w.member("n_files", run.n_files);
  w.key("time_window").begin_object();
  write_time_or_null(w, "first", run.first);
  write_time_or_null(w, "last", run.last);
  w.end_object();
  if (auto p = products::write_path_member(w, "data_dir", run.data_dir); !p)
    return std::unexpected(std::move(p.error()));
  write_lightning_timing_field(
      w, LightningTiming{run.ingest_ms, run.render_request_ms, run.render_ms, run.write_json_ms, run.total_ms});
  write_report_warnings(w, warnings);
  w.end_object();
  return w.take();
}

}  // namespace

std::string domain_label_for_slug(std::string_view slug) {
  if (auto domain = products::find_named_domain(slug)) return domain->label;
  std::string out;
  std::size_t start = 0;
  // The bound includes slug.size() so that the last piece is handled; `start` then becomes size +
  // 1 and ends the loop. For "my__area" the pieces are "my", "" and "area", and the empty one is
  // skipped, giving "My Area" with a single blank. An empty slug gives an empty label.
  while (start <= slug.size()) {
    std::size_t end = slug.find('_', start);
    if (end == std::string_view::npos) end = slug.size();
    const std::string_view piece = slug.substr(start, end - start);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      std::size_t pos = 0;
      // utf8_next moves `pos` past the whole first character, so the rest is appended from a
      // character boundary even when that character takes several bytes.
      const char32_t first = core::utf8_next(piece, pos);
      core::utf8_append_upper(out, first);
      out += piece.substr(pos);
    }
    start = end + 1;
  }
  return out;
}

std::expected<void, std::string> check_flash_age_window(std::optional<double> minutes, std::string_view key) {
  // NaN and infinity fail the isfinite test; 1.0 passes and 0.5 is refused. An absent value passes
  // because the run supplies its own default.
  if (!minutes || (std::isfinite(*minutes) && *minutes >= 1.0)) return {};
  return std::unexpected(fmt::format("{} {} is not a number of minutes, 1 or more", key, *minutes));
}

std::expected<RenderGlmLightningRequestJson, HandlerError> read_render_glm_lightning_args(const RequestArgs& args) {
  return read_request_record(parse_render_glm_lightning_request(args.request_json), "render-glm-lightning",
                             args.request_json);
}

HandlerResult run_render_glm_lightning_request(const RenderGlmLightningRequestJson& request) {
  // The area: given bounds name a custom area (its slug from `domain`, never looked up).
  auto area = request.bounds ? custom_bounds_domain(request.domain.value_or("custom"), *request.bounds)
                             : lookup_bounded_domain(request.domain.value_or("california"));
  if (!area) return std::unexpected(HandlerError::value(area.error()));
  if (auto window = check_flash_age_window(request.max_age_min, "max_age_min"); !window)
    return std::unexpected(HandlerError::value(std::move(window.error())));

  products::GlmLightningRequest render;
  render.data_dir = request.data_dir ? std::filesystem::path(*request.data_dir) : products::default_glm_data_dir();
  render.domain = area->slug;
  // A label in the request wins over the one derived from the slug, even for a built-in domain.
  render.domain_label = request.label ? *request.label : domain_label_for_slug(area->slug);
  render.out_dir = request.out_dir ? std::filesystem::path(*request.out_dir) : std::filesystem::path("velmor_outputs");
  render.bounds = {area->bounds.west, area->bounds.east, area->bounds.south, area->bounds.north};
  // The default of 30 minutes already meets the limit checked above.
  render.max_age_min = request.max_age_min.value_or(30.0);
  render.width = request.width.value_or(1500);
  render.height = request.height.value_or(1300);
  render.high_speed_png = request.high_speed_png.value_or(false);

  auto run = products::render_glm_lightning(render);
  if (!run) return std::unexpected(HandlerError::runtime(run.error().message()));
  auto text = lightning_report_text(*run, request.warnings);
  // The map has been rendered by this point, so an error here means that only the report text
  // could not be made.
  if (!text) return std::unexpected(HandlerError::runtime(text.error().message()));
  return std::move(*text);
}

}  // namespace velmor::python
