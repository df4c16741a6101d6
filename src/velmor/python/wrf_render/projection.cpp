/*
 * Turns a ProjectionSpec into one of four projections, applies it to points and describes it in
 * JSON. resolve_wrf_projection checks the needed parameters and computes the constants once, so
 * the forward formulas do not repeat that work per point. The result is a variant, and the later
 * steps choose their behaviour by the alternative it holds. The JSON writers combine two sources:
 * the resolved projection for the CRS block and the original spec for the parameters as they were
 * given.
 */
#include "velmor/python/wrf_render/projection.hpp"

#include <algorithm>
#include <cmath>

#include "velmor/core/json_record.hpp"
#include "velmor/python/wrf_render/projection_formulas.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;
using core::JsonWriter;

namespace {

using wrf_formulas::deg;
using wrf_formulas::forward;
using wrf_formulas::pi;
using wrf_formulas::R;

std::unexpected<std::string> missing(std::string_view name) {
  return std::unexpected("Missing projection parameter " + std::string(name));
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and can also be given to the holder record below.
const JsonRecord<ProjectionSpec>& spec_record() {
  using S = ProjectionSpec;
  static const JsonRecord<S> rec("ProjectionSpec", {
                                                       json_field("map_proj", &S::map_proj),
                                                       json_field("truelat1", &S::truelat1),
                                                       json_field("truelat2", &S::truelat2),
                                                       json_field("stand_lon", &S::stand_lon),
                                                       json_field("cen_lat", &S::cen_lat),
                                                       json_field("cen_lon", &S::cen_lon),
                                                   });
  return rec;
}

struct ProjectionSpecHolder {
  ProjectionSpec projection;
};

}  // namespace

std::int32_t WrfProjection::code() const {
  // Indexed by the position in the variant, so the table must keep the order of the alternatives
  // in WrfProjection::kind: LatitudeLongitude is at index 3 and gives 6. kind_text depends on the
  // same order.
  static constexpr std::int32_t codes[] = {1, 2, 3, 6};
  return codes[kind.index()];
}

std::string_view WrfProjection::kind_text() const {
  switch (kind.index()) {
    case 0:
      return "lambert_conformal_conic";
    case 1:
      return std::get<PolarStereographic>(kind).north ? "polar_stereographic_north" : "polar_stereographic_south";
    case 2:
      return "mercator";
    default:
      return "latitude_longitude";
  }
}

// Checks parameters one at a time, so the error names the first one missing. Those a projection
// does not use are ignored, such as truelat2 for polar stereographic, cen_lon for Lambert and all
// angles for latitude-longitude.
std::expected<WrfProjection, std::string> resolve_wrf_projection(const ProjectionSpec& s) {
  switch (s.map_proj) {
    case 1: {
      if (!s.truelat1) return missing("TRUELAT1");
      if (!s.truelat2) return missing("TRUELAT2");
      if (!s.stand_lon) return missing("STAND_LON");
      if (!s.cen_lat) return missing("CEN_LAT");
      WrfProjection::LambertConformal p;
      p.truelat1 = *s.truelat1;
      p.truelat2 = *s.truelat2;
      p.stand_lon = *s.stand_lon;
      p.cen_lat = *s.cen_lat;
      const double phi1 = p.truelat1 * deg, phi2 = p.truelat2 * deg, phi0 = p.cen_lat * deg;
      p.lambda0 = p.stand_lon * deg;
      // With equal parallels the general formula is 0 / 0, and with nearly equal ones it loses its
      // digits, so the tangent form takes over: 30 and 30 give n = sin 30° = 0.5.
      if (std::fabs(p.truelat1 - p.truelat2) < 1e-10) {
        p.n = std::sin(phi1);  // tangent cone
      } else {
        // For parallels 30 and 60 this is ln(0.8660 / 0.5) / (ln tan 75° - ln tan 60°) = 0.5493 /
        // 0.7677, about 0.716. Parallels of -30 and -60 give the same size with a negative sign.
        p.n = (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
              (std::log(std::tan(pi / 4.0 + phi2 / 2.0)) - std::log(std::tan(pi / 4.0 + phi1 / 2.0)));
      }
      p.f = std::cos(phi1) * std::pow(std::tan(pi / 4.0 + phi1 / 2.0), p.n) / p.n;
      // f has no unit; the factor R makes rho0 the cone radius in metres at cen_lat. It needs n
      // and f, so the three must be computed in this order.
      p.rho0 = R * p.f / std::pow(std::tan(pi / 4.0 + phi0 / 2.0), p.n);
      return WrfProjection{p};
    }
    case 2: {
      if (!s.truelat1) return missing("TRUELAT1");
      if (!s.stand_lon) return missing("STAND_LON");
      if (!s.cen_lat) return missing("CEN_LAT");
      WrfProjection::PolarStereographic p;
      // The hemisphere comes from cen_lat alone, and the equator counts as north. The sign of
      // truelat1 plays no part, as k uses its absolute value.
      p.north = *s.cen_lat >= 0.0;
      p.truelat1 = *s.truelat1;
      p.stand_lon = *s.stand_lon;
      // 12,740,000 is twice the earth radius in metres, halved again at the end. A truelat1 of 60
      // gives 6,370,000 * 1.8660, about 11,886,600 m.
      p.k = 12'740'000.0 * (1.0 + std::sin(std::fabs(p.truelat1) * deg)) / 2.0;
      return WrfProjection{p};
    }
    case 3: {
      if (!s.truelat1) return missing("TRUELAT1");
      if (!s.cen_lon) return missing("CEN_LON");
      WrfProjection::Mercator p;
      p.truelat1 = *s.truelat1;
      p.cen_lon = *s.cen_lon;
      // The radius of the parallel at truelat1, where the map is true to scale: at 60 degrees it
      // is half of R.
      p.c = R * std::cos(p.truelat1 * deg);
      return WrfProjection{p};
    }
    case 6:
      return WrfProjection{WrfProjection::LatitudeLongitude{}};
    default:
      // A spec whose map_proj was never set also ends here, since its default is 0.
      return std::unexpected("Unsupported MAP_PROJ value " + std::to_string(s.map_proj) +
                             "; expected one of 1, 2, 3, 6");
  }
}

PlanePoint project_wrf_point(const WrfProjection& projection, double lat, double lon) {
  return std::visit([&](const auto& p) { return forward(p, lat, lon); }, projection.kind);
}

void project_wrf_points(const WrfProjection& projection, const double* lat, const double* lon, std::size_t count,
                        double* x, double* y) {
  // The variant is visited once per call, not once per point, which leaves a plain loop for each
  // kind. x and y must have room for count values.
  std::visit(
      [&](const auto& p) {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, WrfProjection::LambertConformal>) {
          wrf_formulas::lambert_lanes(p, lat, lon, count, x, y);
        } else {
          for (std::size_t i = 0; i < count; ++i) {
            const PlanePoint q = forward(p, lat[i], lon[i]);
            x[i] = q.x;
            y[i] = q.y;
          }
        }
      },
      projection.kind);
}

std::vector<CrsValue> crs_parameters(const WrfProjection& projection) {
  // Equal semi-axes describe a sphere.
  std::vector<CrsValue> v{{"a", R}, {"b", R}};
  std::visit(
      [&](const auto& p) {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, WrfProjection::LambertConformal>) {
          v.push_back({"lat_0", p.cen_lat});
          v.push_back({"lat_1", p.truelat1});
          v.push_back({"lat_2", p.truelat2});
          v.push_back({"lon_0", p.stand_lon});
          v.push_back({"proj", std::string("lcc")});
        } else if constexpr (std::is_same_v<K, WrfProjection::PolarStereographic>) {
          // The origin latitude is the pole of the chosen hemisphere, not cen_lat; truelat1 goes
          // into lat_ts instead.
          v.push_back({"lat_0", p.north ? 90.0 : -90.0});
          v.push_back({"lat_ts", p.truelat1});
          v.push_back({"lon_0", p.stand_lon});
          v.push_back({"proj", std::string("stere")});
        } else if constexpr (std::is_same_v<K, WrfProjection::Mercator>) {
          v.push_back({"lat_ts", p.truelat1});
          v.push_back({"lon_0", p.cen_lon});
          v.push_back({"proj", std::string("merc")});
        } else {
          v.push_back({"proj", std::string("longlat")});
        }
        // Latitude-longitude coordinates are in degrees, so a unit of metres would be wrong for
        // them.
        if constexpr (!std::is_same_v<K, WrfProjection::LatitudeLongitude>) v.push_back({"units", std::string("m")});
      },
      projection.kind);
  // Built in key order already; the map's contract is ascending keys whatever the build order.
  std::stable_sort(v.begin(), v.end(), [](const CrsValue& a, const CrsValue& b) { return a.key < b.key; });
  return v;
}

JsonResult<ProjectionSpec> read_projection_spec(JsonReader& r) { return spec_record().read(r); }

std::expected<ProjectionSpec, std::string> parse_projection_spec_text(std::string_view text) {
  // The bare record is tried first and its error is dropped. If the holder form, such as
  // {"projection": {...}}, fails too, the message describes that second reading, even for text
  // meant as a bare record.
  if (auto direct = spec_record().parse(text)) return *direct;
  static const JsonRecord<ProjectionSpecHolder> holder(
      "ProjectionSpecHolder", {json_field("projection", &ProjectionSpecHolder::projection, spec_record())});
  auto held = holder.parse(text);
  if (!held) return std::unexpected("Invalid projection spec: " + held.error().message());
  return held->projection;
}

void write_crs_parameters(JsonWriter& w, const WrfProjection& projection) {
  w.begin_object();
  for (const CrsValue& e : crs_parameters(projection)) {
    w.key(e.key);
    // The visit picks the writer's overload for the type held, so numbers are written as JSON
    // numbers and names as strings.
    std::visit([&](const auto& v) { w.value(v); }, e.value);
  }
  w.end_object();
}

// "map_proj" and "kind" come from the resolved projection, while "parameters" repeats the spec,
// including values the projection did not use. A truelat2 given for Mercator thus appears there
// but not in "projected_crs".
void write_projection_description(JsonWriter& w, const ProjectionSpec& spec, const WrfProjection& projection) {
  w.begin_object();
  w.member("map_proj", projection.code());
  w.member("kind", projection.kind_text());
  w.member("earth_radius_m", R);
  w.key("parameters").begin_object();
  w.member("map_proj", spec.map_proj);
  w.member("truelat1", spec.truelat1);
  w.member("truelat2", spec.truelat2);
  w.member("stand_lon", spec.stand_lon);
  w.member("cen_lat", spec.cen_lat);
  w.member("cen_lon", spec.cen_lon);
  w.end_object();
  w.key("projected_crs");
  write_crs_parameters(w, projection);
  w.end_object();
}

std::expected<std::string, std::string> describe_projection_json(const ProjectionSpec& spec) {
  // Resolving comes before any output, so a failure returns only the error text and never a partly
  // written response.
  auto projection = resolve_wrf_projection(spec);
  if (!projection) return std::unexpected(std::move(projection.error()));
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("kind", "projected_projection");
  w.member("schema_version", 1);
  w.key("projection_info");
  write_crs_parameters(w, *projection);
  w.key("projection");
  write_projection_description(w, spec, *projection);
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
