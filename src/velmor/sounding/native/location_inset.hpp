#pragma once
// The location inset of the detailed sounding page (x 1176 to 1679, y 44 to 603): a small
// latitude/longitude map around the sounding with a graticule, basemap lines, the point marker
// and, for a mean over a box, the box.
#include <optional>
#include <utility>

#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::sounding::native {

// A box mean: the method "box-mean" / "box_mean" in any letter case, or a valid radius.
bool is_box_mode(const ColumnMetadata& metadata);

// The map window around (lat, lon) for the box radii (invalid radii taken as 0).
GeoWindow inset_window(double lat, double lon, double r_lat, double r_lon);

// The part of the segment inside the window (Cohen-Sutherland), or nothing.
std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>> clip_segment(const GeoWindow& window,
                                                                                            double x0, double y0,
                                                                                            double x1, double y1);

// The location: the metadata's latitude and longitude when present and finite, else the
// profile's.
std::pair<double, double> sounding_location(const ProfileMetadata& profile, const ColumnMetadata& metadata);

// The longitude brought into [-180, 180) (540 is -180, 1e16 is -80) exactly, however large; a non-finite
// one is returned as it is.
double wrapped_longitude(double lon);

// Draws the inset at the longitude brought into [-180, 180); the caller gives finite values.
void draw_location_inset(SoundingCanvas& canvas, double lat, double lon, const ColumnMetadata& metadata);
// The inset's panel for a column without a latitude and longitude: its title and "No Data".
void draw_location_unknown(SoundingCanvas& c, const ColumnMetadata& m);

}  // namespace velmor::sounding::native
