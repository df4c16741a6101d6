/*
 * Reads a cross-section request from JSON, checks it, fills in its defaults and writes it back
 * with the length and bearing of its path. A chain of record tables describes the JSON objects,
 * the outer ones built from the inner ones. Parsing turns text into a spec, validation takes that
 * spec over and completes it, and the writer expects the completed form.
 * normalize_cross_section_json runs these three in order and stops at the first error.
 */
#include "velmor/python/wrf_render/cross_section.hpp"

#include <algorithm>
#include <cmath>

#include "velmor/core/json_record.hpp"
#include "velmor/core/text.hpp"

namespace velmor::python {

using core::json_field;
using core::json_usize;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;
using core::JsonWriter;

namespace {

// The order must follow the AxisCoordinate enumerators, since the response writer indexes this
// array with the enum value: Height is 1 and gives "height".
constexpr std::string_view kCoordinateNames[] = {"pressure", "height", "altitude"};
// Radians in one degree, for the trigonometric calls below.
constexpr double kDegree = 0.017453292519943295;

// Adapts a reader that returns its value to the form with an out parameter used by the field
// tables. On an error out keeps what it had.
template <class T>
JsonResult<void> read_optional_with(JsonReader& r, std::optional<T>& out,
                                    JsonResult<std::optional<T>> (*read)(JsonReader&)) {
  auto v = read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

JsonResult<void> read_scale(JsonReader& r, ScaleSpec& out) {
  auto s = read_scale_spec(r);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

// Null is tried before the scale reader: it clears the field and counts as success, while anything
// else has to be a complete scale.
JsonResult<void> read_optional_scale(JsonReader& r, std::optional<ScaleSpec>& out) {
  auto null = r.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  // Reading into a local first means a failed read never leaves a half-filled scale in out.
  ScaleSpec s;
  if (auto res = read_scale(r, s); !res) return res;
  out = std::move(s);
  return {};
}

JsonResult<void> read_contour(JsonReader& r, std::optional<ContourStyle>& out) {
  return read_optional_with(r, out, read_contour_style);
}
JsonResult<void> read_barbs(JsonReader& r, std::optional<WindBarbStyle>& out) {
  return read_optional_with(r, out, read_wind_barb_style);
}

// Each table is a function-local static, built once on first use and with initialization that is
// safe across threads. Because outer tables call the inner functions while being built, the inner
// ones exist in time whatever the order of use.
const JsonRecord<CrossSectionPointSpec>& point_record() {
  using S = CrossSectionPointSpec;
  static const JsonRecord<S> rec("CrossSectionPointSpec", {
                                                              json_field("lat", &S::lat),
                                                              json_field("lon", &S::lon),
                                                              json_field("label", &S::label).defaulted(),
                                                          });
  return rec;
}

// sample_count stays unset when the request has none, so that validate_cross_section_request can
// tell a missing count from a bad one.
const JsonRecord<CrossSectionPathSpec>& path_record() {
  using S = CrossSectionPathSpec;
  static const JsonRecord<S> rec("CrossSectionPathSpec",
                                 {
                                     json_field("start", &S::start, point_record()),
                                     json_field("end", &S::end, point_record()),
                                     json_field("sample_count", &S::sample_count, json_usize).defaulted(),
                                 });
  return rec;
}

const JsonRecord<CrossSectionFieldSpec>& field_record() {
  using S = CrossSectionFieldSpec;
  static const JsonRecord<S> rec("CrossSectionFieldSpec",
                                 {
                                     json_field("product_key", &S::product_key),
                                     json_field("field_units", &S::field_units).defaulted(),
                                     json_field("scale", &S::scale, read_optional_scale).defaulted(),
                                 });
  return rec;
}

// The table only asks for a list of levels; that it is not empty is checked later, where the
// message can name the contour's index.
const JsonRecord<CrossSectionContourFieldSpec>& contour_record() {
  using S = CrossSectionContourFieldSpec;
  static const JsonRecord<S> rec("CrossSectionContourFieldSpec",
                                 {
                                     json_field("product_key", &S::product_key),
                                     json_field("levels", &S::levels),
                                     json_field("field_units", &S::field_units).defaulted(),
                                     json_field("style", &S::style, read_contour).defaulted(),
                                 });
  return rec;
}

// Here the scale is a plain member, not an optional, hence read_scale in place of the
// null-accepting reader used for the main field.
const JsonRecord<CrossSectionOverlayFieldSpec>& overlay_record() {
  using S = CrossSectionOverlayFieldSpec;
  static const JsonRecord<S> rec("CrossSectionOverlayFieldSpec",
                                 {
                                     json_field("product_key", &S::product_key),
                                     json_field("scale", &S::scale, read_scale),
                                     json_field("field_units", &S::field_units).defaulted(),
                                 });
  return rec;
}

const JsonRecord<CrossSectionWindSpec>& wind_record() {
  using S = CrossSectionWindSpec;
  static const JsonRecord<S> rec("CrossSectionWindSpec", {
                                                             json_field("u_product_key", &S::u_product_key),
                                                             json_field("v_product_key", &S::v_product_key),
                                                             json_field("field_units", &S::field_units).defaulted(),
                                                             json_field("style", &S::style, read_barbs).defaulted(),
                                                         });
  return rec;
}

// The bounds and units are left unset rather than given fixed defaults, because their defaults
// depend on the coordinate, which may come later in the text.
const JsonRecord<CrossSectionAxisSpec>& axis_record() {
  using S = CrossSectionAxisSpec;
  static const JsonRecord<S> rec(
      "CrossSectionAxisSpec",
      {
          json_field("coordinate", &S::coordinate, core::json_enum<AxisCoordinate>(kCoordinateNames)).defaulted(),
          json_field("top", &S::top).defaulted(),
          json_field("bottom", &S::bottom).defaulted(),
          json_field("units", &S::units).defaulted(),
          json_field("vertical_scale", &S::vertical_scale).defaulted(),
      });
  return rec;
}

const JsonRecord<CrossSectionRenderSpec>& render_record() {
  using S = CrossSectionRenderSpec;
  static const JsonRecord<S> rec("CrossSectionRenderSpec",
                                 {
                                     json_field("output_path", &S::output_path).defaulted(),
                                     json_field("width", &S::width).defaulted(),
                                     json_field("height", &S::height).defaulted(),
                                     json_field("title", &S::title).defaulted(),
                                     json_field("subtitle_left", &S::subtitle_left).defaulted(),
                                     json_field("subtitle_center", &S::subtitle_center).defaulted(),
                                     json_field("subtitle_right", &S::subtitle_right).defaulted(),
                                 });
  return rec;
}

// These two wrappers give the optional overlay and wind objects the plain reader signature that
// request_record passes to json_field.
JsonResult<void> read_optional_overlay(JsonReader& r, std::optional<CrossSectionOverlayFieldSpec>& out) {
  return core::json_read(r, out, overlay_record());
}
JsonResult<void> read_optional_wind(JsonReader& r, std::optional<CrossSectionWindSpec>& out) {
  return core::json_read(r, out, wind_record());
}

// The root table, which parse_cross_section_request starts from; through it all the other tables
// are reached.
const JsonRecord<CrossSectionRequestSpec>& request_record() {
  using S = CrossSectionRequestSpec;
  static const JsonRecord<S> rec("CrossSectionRequestSpec",
                                 {
                                     json_field("path", &S::path, path_record()),
                                     json_field("field", &S::field, field_record()),
                                     json_field("contours", &S::contours, contour_record()).defaulted(),
                                     json_field("overlay", &S::overlay, read_optional_overlay).defaulted(),
                                     json_field("wind", &S::wind, read_optional_wind).defaulted(),
                                     json_field("axis", &S::axis, axis_record()).defaulted(),
                                     json_field("render", &S::render, render_record()).defaulted(),
                                 });
  return rec;
}

bool in_range(double v, double limit) { return std::fabs(v) <= limit; }  // NaN fails

// A returned string is the error message and nullopt means the point passed. The limits are
// inclusive, so the poles and both ends of the longitude range are accepted.
std::optional<std::string> check_path_point(const CrossSectionPointSpec& p, std::string_view prefix) {
  if (!in_range(p.lat, 90.0)) return std::string(prefix) + ".lat must be between -90 and 90 degrees";
  if (!in_range(p.lon, 180.0)) return std::string(prefix) + ".lon must be between -180 and 180 degrees";
  return std::nullopt;
}

// Trimming serves only the test: a key of nothing but spaces is refused, while one with spaces
// around it is kept as given.
std::optional<std::string> check_product_key(std::string_view key, std::string_view name) {
  if (core::trim_unicode_space(key).empty()) return std::string(name) + " must not be empty";
  return std::nullopt;
}

void write_point(JsonWriter& w, std::string_view key, const CrossSectionPointSpec& p) {
  w.key(key).begin_object();
  w.member("lat", p.lat).member("lon", p.lon).member("label", p.label);
  w.end_object();
}

// A missing scale is written as an explicit null, so the key is present either way.
void write_optional_scale(JsonWriter& w, const std::optional<ScaleSpec>& scale) {
  w.key("scale");
  if (scale)
    write_scale_spec(w, *scale);
  else
    w.null();
}

}  // namespace

// Haversine form, which stays accurate for short distances. From (0, 0) to (0, 90), s2 squared is
// 0.5, atan2 gives a quarter of pi, and the result is half of pi times 6370, about 10006 km.
// Longitudes need no wrapping, since a difference of 360 degrees gives a sine of practically zero.
double haversine_distance_km(double lat1, double lon1, double lat2, double lon2) {
  const double s1 = std::sin((lat2 - lat1) * kDegree * 0.5), s2 = std::sin((lon2 - lon1) * kDegree * 0.5);
  double a = s1 * s1 + std::cos(lat1 * kDegree) * std::cos(lat2 * kDegree) * s2 * s2;
  a = std::clamp(a, 0.0, 1.0);
  // With a held to 0 through 1, neither square root can receive a negative number.
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 6370.0;
}

double initial_bearing_degrees(double lat1, double lon1, double lat2, double lon2) {
  const double dl = (lon2 - lon1) * kDegree, p1 = lat1 * kDegree, p2 = lat2 * kDegree;
  // y is the eastward and x the northward part of the starting direction; giving atan2 the east
  // part first makes the angle run clockwise from north.
  const double y = std::sin(dl) * std::cos(p2);
  const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  double t = std::fmod(std::atan2(y, x) * 57.29577951308232, 360.0);
  // atan2 reports westward directions as negative. From (0, 0) to (0, -90) it gives -90, which
  // becomes 270 here; the eastward mirror case stays at 90.
  if (t < 0.0) t += 360.0;
  return t;
}

// Covers only the reading of the text into records. Ranges, empty keys and the order of the axis
// bounds are left to validate_cross_section_request.
std::expected<CrossSectionRequestSpec, std::string> parse_cross_section_request(std::string_view text) {
  auto spec = request_record().parse(text);
  if (!spec) return std::unexpected("Invalid cross-section request spec: " + spec.error().message());
  return std::move(*spec);
}

// Takes the spec by value, completes it in place and moves it into the result. The first failing
// check decides the message, so reordering the checks changes what a request with several mistakes
// reports.
std::expected<NormalizedCrossSectionRequest, std::string> validate_cross_section_request(CrossSectionRequestSpec q) {
  auto fail = [](std::string m) { return std::unexpected(std::move(m)); };
  if (auto e = check_path_point(q.path.start, "path.start")) return fail(*e);
  if (auto e = check_path_point(q.path.end, "path.end")) return fail(*e);
  // Longitudes compare on the circle: 180 and -180 are one meridian.
  if (std::fabs(q.path.start.lat - q.path.end.lat) < 1e-9 &&
      std::fabs(std::remainder(q.path.start.lon - q.path.end.lon, 360.0)) < 1e-9)
    return fail("path.start and path.end must describe two distinct points");
  if (auto e = check_product_key(q.field.product_key, "field.product_key")) return fail(*e);
  // The zero-based index goes into the message, so an empty list in the second contour reads
  // "contours[1].levels must not be empty".
  for (std::size_t i = 0; i < q.contours.size(); ++i) {
    const std::string index = std::to_string(i);
    if (auto e = check_product_key(q.contours[i].product_key, "contours[" + index + "].product_key")) return fail(*e);
    if (q.contours[i].levels.empty()) return fail("contours[" + index + "].levels must not be empty");
  }
  if (q.overlay)
    if (auto e = check_product_key(q.overlay->product_key, "overlay.product_key")) return fail(*e);
  if (q.wind) {
    if (auto e = check_product_key(q.wind->u_product_key, "wind.u_product_key")) return fail(*e);
    if (auto e = check_product_key(q.wind->v_product_key, "wind.v_product_key")) return fail(*e);
  }
  // The default is applied before the test, so a missing count becomes 200 and passes, while an
  // explicit 0 or 1 is refused.
  const std::uint64_t samples = q.path.sample_count.value_or(200);
  if (samples < 2) return fail("path.sample_count must be at least 2");
  // Stored back so that the request echoed in the response shows the count actually in force, the
  // same one as in the path metrics.
  q.path.sample_count = samples;

  CrossSectionAxisSpec& axis = q.axis;
  const bool pressure = axis.coordinate == AxisCoordinate::Pressure;
  // Missing bounds are filled before they are compared, so a lone given bound is checked against
  // the other's default. A height axis with only bottom set to 15000 fails against the default top
  // of 12000.
  if (!axis.bottom) axis.bottom = pressure ? 1000.0 : 0.0;
  if (!axis.top) axis.top = pressure ? 100.0 : 12000.0;
  if (!axis.units) axis.units = pressure ? "hPa" : "m";
  if (!axis.vertical_scale) axis.vertical_scale = 1.0;
  // This test and the two after it are written as a negated comparison so that NaN is refused too;
  // a plain "<= 0" would let it through.
  if (!(*axis.vertical_scale > 0.0)) return fail("axis.vertical_scale must be greater than zero");
  // Pressure falls with height, so the top of the section has the smaller number, as in the
  // default 100 over 1000. Height and altitude run the other way, and equal bounds fail for all
  // three.
  if (pressure && !(*axis.top < *axis.bottom)) return fail("pressure cross-sections require axis.top < axis.bottom");
  if (!pressure && !(*axis.top > *axis.bottom))
    return fail("height/altitude cross-sections require axis.top > axis.bottom");
  // Only a missing size is replaced; a given one passes through unchanged.
  if (!q.render.width) q.render.width = 1400;
  if (!q.render.height) q.render.height = 900;

  NormalizedCrossSectionRequest out;
  // s and e refer into q, so the metrics have to be computed before q is moved into the result
  // below.
  const auto& s = q.path.start;
  const auto& e = q.path.end;
  out.path_metrics = {samples, haversine_distance_km(s.lat, s.lon, e.lat, e.lon),
                      initial_bearing_degrees(s.lat, s.lon, e.lat, e.lon)};
  out.request = std::move(q);
  return out;
}

// Expects a result from validate_cross_section_request, whose defaults it writes out without
// filling any itself. The order of the calls fixes the order of the keys, and every begin needs
// its matching end.
std::string write_normalized_cross_section_response(const NormalizedCrossSectionRequest& result) {
  const CrossSectionRequestSpec& q = result.request;
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("kind", "cross_section_request").member("schema_version", 1).member("status", "validated_only");
  w.key("request").begin_object();

  w.key("path").begin_object();
  write_point(w, "start", q.path.start);
  write_point(w, "end", q.path.end);
  w.member("sample_count", q.path.sample_count);
  w.end_object();

  w.key("field").begin_object();
  w.member("product_key", q.field.product_key).member("field_units", q.field.field_units);
  write_optional_scale(w, q.field.scale);
  w.end_object();

  w.key("contours").begin_array();
  // With no contours the array is still written, empty, unlike overlay and wind, which turn into
  // null when absent.
  for (const auto& c : q.contours) {
    w.begin_object();
    w.member("product_key", c.product_key).member("levels", c.levels).member("field_units", c.field_units);
    w.key("style");
    if (c.style) {
      const ContourStyle& st = *c.style;
      w.begin_object();
      write_color_field(w, st.color);
      w.member("width", st.width).member("labels", st.labels).member("show_extrema", st.show_extrema);
      // Any pattern other than Solid is written as "Dashed", so a further pattern would need its
      // own case here.
      w.member("pattern", st.pattern == LinePattern::Solid ? "Solid" : "Dashed");
      // These two keys are left out when unset, whereas a missing style as a whole is written as
      // null.
      if (st.major_every) w.member("major_every", *st.major_every);
      if (st.major_width) w.member("major_width", *st.major_width);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();

  w.key("overlay");
  if (q.overlay) {
    w.begin_object().member("product_key", q.overlay->product_key);
    w.key("scale");
    write_scale_spec(w, q.overlay->scale);
    w.member("field_units", q.overlay->field_units).end_object();
  } else {
    w.null();
  }

  w.key("wind");
  if (q.wind) {
    w.begin_object();
    w.member("u_product_key", q.wind->u_product_key).member("v_product_key", q.wind->v_product_key);
    w.member("field_units", q.wind->field_units);
    w.key("style");
    // Two levels can be absent separately: no wind gives a null "wind", and wind without a style
    // gives an object whose "style" is null.
    if (q.wind->style) {
      const WindBarbStyle& st = *q.wind->style;
      w.begin_object().member("stride_x", st.stride_x).member("stride_y", st.stride_y);
      write_color_field(w, st.color);
      w.member("width", st.width).member("length_px", st.length_px).end_object();
    } else {
      w.null();
    }
    w.end_object();
  } else {
    w.null();
  }

  w.key("axis").begin_object();
  // The cast value is used as an index without a bounds check, so each enumerator must have its
  // entry in kCoordinateNames.
  w.member("coordinate", kCoordinateNames[static_cast<std::size_t>(q.axis.coordinate)]);
  w.member("top", q.axis.top).member("bottom", q.axis.bottom).member("units", q.axis.units);
  w.member("vertical_scale", q.axis.vertical_scale).end_object();

  w.key("render").begin_object();
  w.member("output_path", q.render.output_path).member("width", q.render.width).member("height", q.render.height);
  w.member("title", q.render.title).member("subtitle_left", q.render.subtitle_left);
  w.member("subtitle_center", q.render.subtitle_center).member("subtitle_right", q.render.subtitle_right);
  w.end_object();

  // Closes "request", which makes "path_metrics" its sibling: derived values stay apart from the
  // echoed request.
  w.end_object();
  w.key("path_metrics").begin_object();
  w.member("sample_count", result.path_metrics.sample_count);
  w.member("great_circle_km", result.path_metrics.great_circle_km);
  w.member("initial_bearing_deg", result.path_metrics.initial_bearing_deg);
  w.end_object();
  w.end_object();
  return w.take();
}

// An error from either step is passed on unchanged, and the response is written only once both
// have succeeded, so a partial one is never returned.
std::expected<std::string, std::string> normalize_cross_section_json(std::string_view text) {
  auto spec = parse_cross_section_request(text);
  if (!spec) return std::unexpected(std::move(spec.error()));
  auto result = validate_cross_section_request(std::move(*spec));
  if (!result) return std::unexpected(std::move(result.error()));
  return write_normalized_cross_section_response(*result);
}

}  // namespace velmor::python
