#pragma once

// The named map areas a request can ask for by slug: the compiled-in regions,
// metros and cross-section routes, the countries of the Natural Earth 110 m
// admin-0 file, their lookups, and the city labels drawn over maps of the
// built-in US domains.
//
// Slugs of built-in domains are compared byte for byte. A country slug comes
// from the countries file and is used only when core::is_path_safe_slug
// accepts it, since slugs end up in output file names; labels are free text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::render {
class DbfRecord;
struct MapRenderRequest;
}  // namespace velmor::render

namespace velmor::products {

// ---- domains ------------------------------------------------------------------

enum class DomainKind : std::uint8_t { Country, Metro, Region, WatchArea, Route, Other };

// "country", "metro", "region", "watch_area", "route", "other".
std::string_view domain_kind_text(DomainKind kind);
// The six texts, and "watch-area" for WatchArea.
std::optional<DomainKind> parse_domain_kind(std::string_view text);

// A box, with the point the area is named after (metros and countries).
struct DomainArea {
  std::optional<core::GeoPoint> anchor;
  render::GeoBounds bounds;
};

// An ordered line of points; the built-in routes run from a start to an end.
struct DomainRoute {
  std::vector<core::GeoPoint> points;
};

using DomainGeometry = std::variant<DomainArea, DomainRoute>;

struct NamedDomain {
  DomainGeometry geometry;
  std::string slug;
  std::string label;
  std::vector<std::string> groups;  // no repeats, in insertion order
  std::vector<std::string> tags;    // no repeats, in insertion order
  DomainKind kind = DomainKind::Other;
};

// An area without anchor; no groups or tags.
NamedDomain new_named_domain(std::string_view slug, std::string_view label, DomainKind kind,
                             const render::GeoBounds& bounds);
// Replaces the tags; a repeated tag is kept once, at its first position.
void set_domain_tags(NamedDomain& domain, std::span<const std::string> tags);
// Appends the text unless the list already holds it byte for byte.
void push_unique_text(std::vector<std::string>& list, std::string_view text);

// Each built anew, in table order: 14 regions, 58 metros, 6 routes.
std::vector<NamedDomain> region_domains();
std::vector<NamedDomain> metro_domains();
std::vector<NamedDomain> route_domains();
// A copy of the process-wide country list, read from the countries file on
// first use (later callers wait for it) and kept; empty without the file.
std::vector<NamedDomain> country_domains();

// The countries (sorted by slug), then the regions, the metros and the routes.
std::vector<NamedDomain> all_named_domains();
std::vector<NamedDomain> all_named_domains(std::vector<NamedDomain> countries);

// The first domain of all_named_domains with exactly this slug.
std::optional<NamedDomain> find_named_domain(std::string_view slug);

// The first country whose slug, label or a tag's text after its last ":"
// slugifies to the query's slug; nothing for a query that slugifies to "".
std::optional<NamedDomain> find_country_match(std::string_view query);
std::optional<NamedDomain> find_country_match(std::string_view query, std::span<const NamedDomain> countries);
// The match's slug and box; nothing without a match or for a route.
std::optional<std::pair<std::string, render::GeoBounds>> find_country_domain(std::string_view query);
std::optional<std::pair<std::string, render::GeoBounds>> find_country_domain(std::string_view query,
                                                                             std::span<const NamedDomain> countries);

// ASCII letters lower-cased and digits kept; every run of other characters
// (non-ASCII ones included) becomes one "_", none at either end:
// "Côte d'Ivoire" gives "c_te_d_ivoire".
std::string slugify_name(std::string_view text);

// ---- countries ----------------------------------------------------------------

// The first of the names whose character field holds a value: trimmed, not
// empty and not "-99" (Natural Earth's missing code).
std::optional<std::string> first_text_field(const render::DbfRecord& record, std::span<const std::string_view> names);

// The padded map box of a country's points (x longitude, y latitude) and its
// centre. The box starts after the widest empty stretch of longitude, so a
// country across the date line gets west > east; one that leaves no room
// for its margin spans all longitudes. At least 3 degrees each way.
struct CountryBox {
  render::GeoBounds bounds;
  core::GeoPoint anchor;
};
// Nothing without points; every point must be finite.
std::optional<CountryBox> country_box(std::span<const std::pair<double, double>> points);

// The countries of ne_110m_admin_0_countries.shp in the basemap folder
// "natural_earth_110m", sorted by slug; empty when the folder or the file is
// missing or its headers (or the .dbf beside it) cannot be read. Records that
// cannot be read, lack a code or a name, hold no polygon point or repeat a
// slug are left out.
std::vector<NamedDomain> load_country_domains();
std::vector<NamedDomain> load_country_domains(const std::filesystem::path& shp_path);

// ---- place labels -------------------------------------------------------------

// One city row: the label is the city name, a comma and the state code; the population is
// the city's own (the tables hold the 2020 Census counts), which decides between two places
// that compete for the same room.
struct PlaceSpec {
  std::string_view slug;
  std::string_view label;
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t population = 0;
  double half_height = 1.9;  // degrees
};

// The major places (the metro rows, tier 0), the auxiliary places (tier 1)
// and the minor places (tier 2), each in table order.
std::span<const PlaceSpec> major_places();
std::span<const PlaceSpec> auxiliary_places();
std::span<const PlaceSpec> minor_places();
// 0 for a major place, 1 auxiliary, 2 minor, 0 for any other slug.
std::uint8_t place_tier(std::string_view slug);

enum class PlaceLabelMode : std::uint8_t { Conus, Region, Metro };

struct PlaceLabelPolicy {
  std::uint64_t max_labels = 0;
  double spacing_km = 0.0;        // least great-circle distance between two places
  double overlap_fraction = 0.0;  // of the smaller collision box
  std::optional<std::string> focus_slug;
  PlaceLabelMode mode = PlaceLabelMode::Conus;
};

// The layout of a domain that gets labels (conus, the US regions, the metros).
std::optional<PlaceLabelPolicy> place_label_policy_for_domain(std::string_view slug);

enum class PlaceLabelDensity : std::uint8_t { None, Major, MajorAndAux, Dense };

// After ASCII lower-casing and "_" to "-": "0", "off", "none"; "1", "major";
// "2", "major+aux", "major-and-aux"; "3", "dense", "full".
std::optional<PlaceLabelDensity> parse_place_label_density(std::string_view text);
// More and closer labels for the denser settings; None and Major leave the
// policy as it is.
PlaceLabelPolicy densified_place_label_policy(const PlaceLabelPolicy& policy, PlaceLabelDensity density);

struct PlaceLabelOptions {
  std::vector<std::string> include;  // when not empty, only these slugs are candidates
  PlaceLabelDensity density = PlaceLabelDensity::MajorAndAux;
};

struct SelectedPlace {
  std::string slug;
  std::string label;
  double lon = 0.0;
  double lat = 0.0;
  render::GeoBounds display_box;
  std::uint32_t population = 0;
  std::size_t index = 0;  // position in the candidate list
  double center_km = 0.0;
  double edge_km = 0.0;
  double score = 0.0;
};

struct ScoredPlace {
  SelectedPlace place;
  render::GeoBounds collision_box;
};

struct PlaceSelectionLimits {
  std::uint64_t max_labels = 0;
  double spacing_km = 0.0;
  double overlap_fraction = 0.0;
  bool inside_test = false;  // the place itself inside the box, else its collision box meeting it
};

// Walks the candidates, handing out each that passes the test, scored.
class PlaceCandidateCursor {
 public:
  PlaceCandidateCursor(std::span<const PlaceSpec> candidates, const render::GeoBounds& box, bool inside_test);
  std::optional<ScoredPlace> next();

 private:
  std::span<const PlaceSpec> candidates_;
  render::GeoBounds box_;
  bool inside_test_;
  std::size_t next_ = 0;
  double center_lat_, center_lon_, diagonal_km_, half_extent_km_, last_index_;
};

inline std::optional<ScoredPlace> next_scored_place(PlaceCandidateCursor& cursor) { return cursor.next(); }

// The scored candidates, those inside the box first, each part by population
// (the bigger city first, then the better score), taken while each keeps its
// distance and overlap from every place taken before it, at most max_labels of
// them: of two places that compete for the same room, the bigger is named.
std::vector<SelectedPlace> select_places(std::span<const PlaceSpec> candidates, const render::GeoBounds& box,
                                         const PlaceSelectionLimits& limits);

// The places of one map in drawing order; the focus metro of a metro map
// comes first whenever it lies inside the box.
std::vector<SelectedPlace> select_domain_places(const render::GeoBounds& box, const PlaceLabelPolicy& policy,
                                                const PlaceLabelOptions& options);

// Appends the labels of the domain's places to `labels` when the map is
// drawn in a projected frame and the domain has a policy; the places are
// projected with project_points_for_grid over the map's grid and the frame's
// projection (when known), whose error comes back unchanged (and nothing is
// appended).
std::expected<void, std::string> draw_domain_places(std::vector<render::PlaceLabel>& labels, bool projected_frame,
                                                    const PlaceLabelOptions& options, std::string_view domain_slug,
                                                    const render::GeoBounds& domain_box,
                                                    std::span<const float> grid_lats, std::span<const float> grid_lons,
                                                    const std::optional<core::GridProjection>& grid_projection,
                                                    const std::optional<render::MapProjection>& frame_projection = {});

// draw_domain_places, then the size class of each new label: 0 for major
// places, smaller classes for the others as the density grows.
std::expected<void, std::string> overlay_domain_places(
    std::vector<render::PlaceLabel>& labels, bool projected_frame, const PlaceLabelOptions& options,
    std::string_view domain_slug, const render::GeoBounds& domain_box, std::span<const float> grid_lats,
    std::span<const float> grid_lons, const std::optional<core::GridProjection>& grid_projection,
    const std::optional<render::MapProjection>& frame_projection = {});

// The same for the map request being built: its place-label list, drawn
// only when the request carries a projected domain, in that domain's
// projection.
std::expected<void, std::string> overlay_domain_places(render::MapRenderRequest& request,
                                                       const PlaceLabelOptions& options, std::string_view domain_slug,
                                                       const render::GeoBounds& domain_box,
                                                       std::span<const float> grid_lats,
                                                       std::span<const float> grid_lons,
                                                       const std::optional<core::GridProjection>& grid_projection);

// Great-circle distance in km on a sphere of radius 6371 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace velmor::products
