#!/usr/bin/env python3
"""Builds the committed basemap pack (assets/basemap) from the public
world-atlas and us-atlas TopoJSON files.

    python3 tools/basemap/make_basemap_pack.py --src ../shared/assets/basemap-src --out assets/basemap

A developer runs this once when the sources change; the build never does.
Needs pyshp and shapely (both in scripts/setup) and Debian's iso-codes
(/usr/share/iso-codes/json/iso_3166-1.json, `apt-get install iso-codes`).

What it writes, in the folder names the basemap search looks for:

    natural_earth_10m/   1:50m world layers standing in for 1:10m (the 1:10m
                         ones would make the pack several times larger), with
                         the us-atlas state lines
    natural_earth_110m/  1:110m world layers, simplified state lines, and
                         ne_110m_admin_0_countries with its attribute table
    us_counties_5m/      cb_2023_us_county_5m: the us-atlas counties

Polygons of the spherical topology that cross the antimeridian are cut
there, and rings round a pole are closed along it, so every file is plain
longitude/latitude within -180..180.

Layers: coastline (the rings of the land polygons, without the artificial
edges along the antimeridian and the pole), land, ocean (the
world box less the land, cut into 30 degree tiles so that every piece stays
small under a map projection), land boundary lines (arcs shared by two
countries), state and province lines (arcs shared by two US states). The
sources have no lakes: no lakes layer is written.
"""
import argparse
import datetime
import json
import math
import os
import shutil
import sys

import shapefile
from shapely import make_valid
from shapely.geometry import LineString, MultiLineString, Polygon, box
from shapely.geometry.polygon import orient
from shapely.ops import linemerge, unary_union

ISO_TABLE = "/usr/share/iso-codes/json/iso_3166-1.json"

# Natural Earth's CONTINENT of each country of the 1:110m file, by ADM0_A3.
CONTINENTS = {
    "Africa": "AGO BDI BEN BFA BWA CAF CIV CMR COD COG DJI DZA EGY ERI ESH ETH GAB GHA GIN GMB GNB GNQ KEN LBR LBY "
              "LSO MAR MDG MLI MOZ MRT MWI NAM NER NGA RWA SDN SEN SLE SOL SOM SSD SWZ TCD TGO TUN TZA UGA ZAF ZMB "
              "ZWE",
    "Antarctica": "ATA",
    "Asia": "AFG ARE ARM AZE BGD BRN BTN CHN CYN CYP GEO IDN IND IRN IRQ ISR JOR JPN KAZ KGZ KHM KOR KWT LAO LBN "
            "LKA MMR MNG MYS NPL OMN PAK PHL PRK PSE QAT SAU SYR THA TJK TKM TLS TUR TWN UZB VNM YEM",
    "Europe": "ALB AUT BEL BGR BIH BLR CHE CZE DEU DNK ESP EST FIN FRA GBR GRC HRV HUN IRL ISL ITA KOS LTU LUX LVA "
              "MDA MKD MNE NLD NOR POL PRT ROU RUS SRB SVK SVN SWE UKR",
    "North America": "BHS BLZ CAN CRI CUB DOM GRL GTM HND HTI JAM MEX NIC PAN PRI SLV TTO USA",
    "Oceania": "AUS FJI NCL NZL PNG SLB VUT",
    "South America": "ARG BOL BRA CHL COL ECU FLK GUY PER PRY SUR URY VEN",
    "Seven seas (open ocean)": "ATF",
}
CONTINENT_OF = {code: name for name, codes in CONTINENTS.items() for code in codes.split()}

# Countries the topology carries without a numeric ISO id, with Natural
# Earth's own codes for them.
NO_ISO_ID = {"N. Cyprus": "CYN", "Somaliland": "SOL", "Kosovo": "KOS"}

# The topology's names are Natural Earth's short NAME; these are the ADMIN
# forms of the abbreviated ones.
ADMIN_NAMES = {
    "Dem. Rep. Congo": "Democratic Republic of the Congo",
    "W. Sahara": "Western Sahara",
    "Dominican Rep.": "Dominican Republic",
    "Falkland Is.": "Falkland Islands",
    "Fr. S. Antarctic Lands": "French Southern and Antarctic Lands",
    "Central African Rep.": "Central African Republic",
    "Eq. Guinea": "Equatorial Guinea",
    "Solomon Is.": "Solomon Islands",
    "N. Cyprus": "Northern Cyprus",
    "Bosnia and Herz.": "Bosnia and Herzegovina",
    "S. Sudan": "South Sudan",
}

WGS84_PRJ = ('GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
             'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')


class Topology:
    def __init__(self, path):
        with open(path) as f:
            self.topo = json.load(f)
        t = self.topo["transform"]
        (sx, sy), (tx, ty) = t["scale"], t["translate"]
        self.arcs = []
        for arc in self.topo["arcs"]:
            x = y = 0
            pts = []
            for dx, dy in arc:
                x += dx
                y += dy
                pts.append((x * sx + tx, y * sy + ty))
            self.arcs.append(pts)
        self.bbox = self.topo["bbox"]

    def geometries(self, name):
        return [g for g in self.topo["objects"][name]["geometries"] if g.get("type")]

    def arc(self, i):
        return self.arcs[i] if i >= 0 else self.arcs[~i][::-1]

    def ring(self, ids):
        pts = []
        for i in ids:
            a = self.arc(i)
            pts.extend(a if not pts else a[1:])
        return pts

    def polygons(self, geometry):
        """The polygons of a geometry, each a list of rings (exterior first)."""
        if geometry["type"] == "Polygon":
            parts = [geometry["arcs"]]
        elif geometry["type"] == "MultiPolygon":
            parts = geometry["arcs"]
        else:
            return []
        return [[self.ring(r) for r in rings] for rings in parts]

    def shared_arcs(self, name):
        """Arcs that belong to two different geometries of the collection."""
        owners = {}
        for k, g in enumerate(self.geometries(name)):
            stack = [g["arcs"]]
            while stack:
                item = stack.pop()
                if isinstance(item, int):
                    owners.setdefault(item if item >= 0 else ~item, set()).add(k)
                else:
                    stack.extend(item)
        return [self.arcs[i] for i in sorted(owners) if len(owners[i]) >= 2]


def signed_area(ring):
    """0.5 * sum (x1 - x0) * (y1 + y0): positive for clockwise rings."""
    return 0.5 * sum((b[0] - a[0]) * (b[1] + a[1]) for a, b in zip(ring, ring[1:]))


def closed(ring):
    return ring if ring[0] == ring[-1] else ring + [ring[0]]


def oriented(rings):
    """Exterior clockwise, holes counter-clockwise, as the shapefile layout wants."""
    out = []
    for k, ring in enumerate(rings):
        ring = closed(list(ring))
        clockwise = signed_area(ring) > 0
        if clockwise != (k == 0):
            ring = ring[::-1]
        out.append(ring)
    return out


def merged(lines):
    """Lines joined wherever exactly two meet."""
    if not lines:
        return []
    m = linemerge(MultiLineString([LineString(l) for l in lines if len(l) >= 2]))
    geoms = [m] if m.geom_type == "LineString" else list(m.geoms)
    return [list(g.coords) for g in geoms]


def simplified(lines, tolerance):
    return [list(LineString(l).simplify(tolerance, preserve_topology=False).coords) for l in lines]


def unwrapped(ring):
    """The ring with its longitudes made continuous (steps of more than 180
    degrees taken the short way round), and how often it winds round the pole."""
    out = [ring[0]]
    shift = 0.0
    for a, b in zip(ring, ring[1:]):
        dx = b[0] - a[0]
        if dx > 180:
            shift -= 360
        elif dx < -180:
            shift += 360
        out.append((b[0] + shift, b[1]))
    return out, round((out[-1][0] - out[0][0]) / 360)


def split_at_jumps(line):
    """A line cut where it steps across the antimeridian."""
    pieces, cur = [], [line[0]]
    for a, b in zip(line, line[1:]):
        if abs(b[0] - a[0]) > 180:
            pieces.append(cur)
            cur = []
        cur.append(b)
    pieces.append(cur)
    return [p for p in pieces if len(p) >= 2]


def polygons_of(geom):
    stack, out = [geom], []
    while stack:
        g = stack.pop()
        if g.is_empty:
            continue
        if g.geom_type == "Polygon":
            if g.area > 0:
                out.append(g)
        elif hasattr(g, "geoms"):
            stack.extend(g.geoms)
    return out


def planar(rings):
    """A polygon of the spherical topology as plain longitude/latitude
    polygons inside -180..180: rings that cross the antimeridian are cut
    there, and a ring round a pole is closed along the pole."""
    planar_rings = []
    for k, ring in enumerate(rings):
        ring = closed(ring)
        if len(ring) < 4:  # no area: a degenerate exterior leaves no polygon
            if k == 0:
                return []
            continue
        if all(p[1] <= -89.99 for p in ring) or all(p[1] >= 89.99 for p in ring):
            continue  # a cap of no area round the pole
        pts, winds = unwrapped(ring)
        if winds:
            pole = -90.0 if sum(p[1] for p in pts) < 0 else 90.0
            pts = pts + [(pts[-1][0], pole), (pts[0][0], pole), pts[0]]
        planar_rings.append(pts)
    if not planar_rings:
        return []
    shape = make_valid(Polygon(planar_rings[0], planar_rings[1:]))
    out = []
    for k in (-360, 0, 360):
        part = shape.intersection(box(-180 + k, -90, 180 + k, 90))
        for g in polygons_of(part):
            g = orient(g, sign=-1.0)
            out.append([[(x - k, y) for x, y in g.exterior.coords]] +
                       [[(x - k, y) for x, y in i.coords] for i in g.interiors])
    return out


def coastline(polygons):
    """The rings of the land polygons, cut where they run along the
    antimeridian or the pole, which are no coast."""

    def artificial(a, b):
        on_meridian = abs(abs(a[0]) - 180) < 1e-9 and abs(a[0] - b[0]) < 1e-9
        on_pole = abs(abs(a[1]) - 90) < 1e-9 and abs(a[1] - b[1]) < 1e-9
        return on_meridian or on_pole

    out = []
    for rings in polygons:
        for ring in rings:
            ring = closed(ring)
            pieces, cur = [], [ring[0]]
            for a, b in zip(ring, ring[1:]):
                if artificial(a, b):
                    if len(cur) >= 2:
                        pieces.append(cur)
                    cur = [b]
                else:
                    cur.append(b)
            if len(cur) >= 2:
                pieces.append(cur)
            out.extend(merged(pieces) if len(pieces) > 1 else pieces)
    return out


def ocean_tiles(land_polygons, step=30):
    land = unary_union([make_valid(Polygon(r[0], r[1:])) for r in land_polygons])
    ocean = box(-180, -90, 180, 90).difference(land)
    tiles = []
    for x in range(-180, 180, step):
        for y in range(-90, 90, step):
            tiles.extend(polygons_of(ocean.intersection(box(x, y, x + step, y + step))))
    out = []
    for t in tiles:
        t = orient(t, sign=-1.0)  # exterior clockwise
        out.append([list(t.exterior.coords)] + [list(i.coords) for i in t.interiors])
    return out


def writer(path, shape_type, fields, encoding="utf-8"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    w = shapefile.Writer(path, shapeType=shape_type, encoding=encoding)
    for f in fields:
        w.field(*f)
    return w


def finish(w, path, utf8=False):
    w.close()
    with open(path + ".prj", "w") as f:
        f.write(WGS84_PRJ)
    if utf8:
        with open(path + ".cpg", "w") as f:
            f.write("UTF-8")


def write_lines(path, lines, feature):
    w = writer(path, shapefile.POLYLINE, [("featurecla", "C", 24)])
    for line in lines:
        if len(line) >= 2:
            w.line([line])
            w.record(feature)
    finish(w, path)


def write_polygons(path, polygons, feature):
    w = writer(path, shapefile.POLYGON, [("featurecla", "C", 24)])
    for rings in polygons:
        w.poly(oriented(rings))
        w.record(feature)
    finish(w, path)


def natural_earth_folder(out, res, land_topo, country_topo, state_lines):
    folder = os.path.join(out, "natural_earth_" + res)
    stem = os.path.join(folder, "ne_" + res + "_")
    land = [q for g in land_topo.geometries("land") for p in land_topo.polygons(g) for q in planar(p)]
    write_lines(stem + "coastline", coastline(land), "Coastline")
    write_polygons(stem + "land", land, "Land")
    write_polygons(stem + "ocean", ocean_tiles(land), "Ocean")
    borders = [piece for arc in country_topo.shared_arcs("countries") for piece in split_at_jumps(arc)]
    write_lines(stem + "admin_0_boundary_lines_land", merged(borders), "International boundary")
    write_lines(stem + "admin_1_states_provinces_lines", state_lines, "State line")
    return folder


def write_countries(folder, topo):
    with open(ISO_TABLE) as f:
        by_number = {e["numeric"]: e for e in json.load(f)["3166-1"]}
    path = os.path.join(folder, "ne_110m_admin_0_countries")
    w = writer(path, shapefile.POLYGON, [("ISO_A3", "C", 3), ("ISO_A2", "C", 3), ("ADM0_A3", "C", 3),
                                         ("NAME", "C", 40), ("ADMIN", "C", 40), ("CONTINENT", "C", 23)])
    for g in topo.geometries("countries"):
        name = g["properties"]["name"]
        entry = by_number.get(g.get("id"))
        if entry:
            a3, a2, adm0 = entry["alpha_3"], entry["alpha_2"], entry["alpha_3"]
        elif name in NO_ISO_ID:
            a3, a2, adm0 = "-99", "-99", NO_ISO_ID[name]
        else:
            sys.exit("no ISO code for %r (id %r)" % (name, g.get("id")))
        admin = ADMIN_NAMES.get(name, name)
        if "." in admin:
            sys.exit("abbreviated ADMIN name left: %r" % admin)
        if adm0 not in CONTINENT_OF:
            sys.exit("no continent for %s" % adm0)
        rings = [r for poly in topo.polygons(g) for q in planar(poly) for r in oriented(q)]
        w.poly(rings)
        w.record(a3, a2, adm0, name, admin, CONTINENT_OF[adm0])
    finish(w, path, utf8=True)


def write_counties(out, topo):
    path = os.path.join(out, "us_counties_5m", "cb_2023_us_county_5m")
    w = writer(path, shapefile.POLYGON, [("STATEFP", "C", 2), ("GEOID", "C", 5), ("NAME", "C", 60)])
    for g in topo.geometries("counties"):
        rings = [r for poly in topo.polygons(g) for q in planar(poly) for r in oriented(q)]
        if not rings:
            continue
        w.poly(rings)
        geoid = g.get("id", "")
        w.record(geoid[:2], geoid, g["properties"].get("name", ""))
    finish(w, path, utf8=True)


README = """# Basemap pack

Shapefiles of coastlines, land, ocean, international borders, US state lines
and US counties, laid out in the folders the basemap search looks for:

| folder | files |
|---|---|
| natural_earth_10m | ne_10m_coastline, ne_10m_land, ne_10m_ocean, ne_10m_admin_0_boundary_lines_land, ne_10m_admin_1_states_provinces_lines |
| natural_earth_110m | the same five layers as ne_110m_*, and ne_110m_admin_0_countries (ISO_A3, ISO_A2, ADM0_A3, NAME, ADMIN, CONTINENT) |
| us_counties_5m | cb_2023_us_county_5m (STATEFP, GEOID, NAME) |

Built by tools/basemap/make_basemap_pack.py on {date} from:

- world-atlas {world_version} (Natural Earth 4.1.0 vectors as TopoJSON; Natural
  Earth is in the public domain), licence in licenses/world-atlas-LICENSE;
- us-atlas {us_version} (US Census Bureau cartographic boundaries as TopoJSON; the
  Census data are in the public domain), licence in licenses/us-atlas-LICENSE.

Differences from the real Natural Earth and Census files:

- The natural_earth_10m layers are the 1:50m data standing in for 1:10m: the
  1:10m land alone would make the pack several times larger than all of it.
- The state and province lines cover the United States only (us-atlas); the
  1:110m ones are simplified to 0.05 degrees.
- Ocean polygons are the world less the land, cut into 30 degree tiles.
- No lakes: the sources have none, so no lakes layer exists and the basemap
  falls back as it does for any missing layer.
- ISO codes come from the numeric ids of the topology through Debian's
  iso-codes tables; ADMIN is the topology's name with abbreviations written out.
- The county file holds the us-atlas counties (1:10m) under the Census
  1:5m file name; a county whose outline has no area at that scale (Falls
  Church, Virginia) is left out.

Point VELMOR_BASEMAP_DIR at this folder, or VELMOR_ASSETS_DIR at its parent,
to use it from elsewhere; a build from this checkout finds it by itself.
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--src", required=True, help="folder holding world-atlas-*/ and us-atlas-*/")
    ap.add_argument("--out", required=True, help="the pack folder to (re)write")
    args = ap.parse_args()

    def source(prefix):
        names = sorted(n for n in os.listdir(args.src) if n.startswith(prefix))
        if not names:
            sys.exit("no %s* folder under %s" % (prefix, args.src))
        return os.path.join(args.src, names[-1])

    world, us = source("world-atlas-"), source("us-atlas-")
    for sub in ("natural_earth_10m", "natural_earth_110m", "us_counties_5m", "licenses"):
        shutil.rmtree(os.path.join(args.out, sub), ignore_errors=True)

    states = Topology(os.path.join(us, "states-10m.json"))
    state_lines = merged(states.shared_arcs("states"))

    natural_earth_folder(args.out, "10m", Topology(os.path.join(world, "land-50m.json")),
                         Topology(os.path.join(world, "countries-50m.json")), state_lines)
    countries_110m = Topology(os.path.join(world, "countries-110m.json"))
    folder = natural_earth_folder(args.out, "110m", Topology(os.path.join(world, "land-110m.json")), countries_110m,
                                  simplified(state_lines, 0.05))
    write_countries(folder, countries_110m)
    write_counties(args.out, Topology(os.path.join(us, "counties-10m.json")))

    os.makedirs(os.path.join(args.out, "licenses"), exist_ok=True)
    shutil.copyfile(os.path.join(world, "LICENSE"), os.path.join(args.out, "licenses", "world-atlas-LICENSE"))
    shutil.copyfile(os.path.join(us, "LICENSE"), os.path.join(args.out, "licenses", "us-atlas-LICENSE"))
    with open(os.path.join(args.out, "README.md"), "w") as f:
        f.write(README.format(date=datetime.date.today().isoformat(),
                              world_version=os.path.basename(world).split("-")[-1],
                              us_version=os.path.basename(us).split("-")[-1]))


if __name__ == "__main__":
    main()
