// NOAA deterministic models: hrrr, hrrr-ak, gfs (with the NCEI archive), gdas, rap, nam,
// hiresw, rtma, urma and nbm.
#include <fmt/format.h>

#include "velmor/models/url_rules.hpp"

namespace velmor::models::detail {

using core::ModelId;
using core::SourceId;

namespace {
// Adds no separator: base_url has removed trailing slashes, so `path` must begin with one.
std::string at(BaseUrlRole role, std::string_view path) { return base_url(role) + std::string(path); }
}  // namespace

UrlResult hrrr_url(const UrlContext& c) {
  // A product outside the table means wrfsfc, so this rule reports no bad product, and it does not
  // check the forecast hour either.
  std::string_view token =
      pick(c.product,
           {{{"prs", "pressure"}, "wrfprs"}, {{"nat", "native"}, "wrfnat"}, {{"subh", "subhourly"}, "wrfsubh"}})
          .value_or("wrfsfc");
  // Alaska differs in two places, the directory and a suffix before the extension: "nat" at 12z,
  // hour 6, gives "alaska/hrrr.t12z.wrfnatf06.ak.grib2". The two must change together.
  bool alaska = c.model() == ModelId::HrrrAk;
  std::string path = fmt::format("/hrrr.{}/{}/hrrr.t{:02}z.{}f{:02}{}.grib2", c.date(), alaska ? "alaska" : "conus",
                                 c.cycle_hour(), token, c.forecast_hour(), alaska ? ".ak" : "");
  // The four sources share one path; only the operational server needs a directory in front of it.
  switch (c.source) {
    case SourceId::Aws:
      return at(BaseUrlRole::AwsHrrr, path);
    case SourceId::Nomads:
      return nomads_url("/hrrr/prod" + path);
    case SourceId::Google:
      return at(BaseUrlRole::GoogleHrrr, path);
    case SourceId::Azure:
      return at(BaseUrlRole::AzureHrrr, path);
    default:
      return c.marker();
  }
}

UrlResult gfs_url(const UrlContext& c) {
  // The words are in normalised form, so "0.25" is matched as "0_25". The empty value marks the
  // flux files, whose name follows another pattern; it is not the same as no match, which is an
  // error.
  std::optional<std::string_view> family =
      pick(c.product, {{{"0p25", "0_25", "pgrb2", "hourly", "pgrb2_0p25", "pgrb2_0_25"}, "pgrb2.0p25"},
                       {{"0p50", "0_50", "pgrb2_0p50", "pgrb2_0_50"}, "pgrb2.0p50"},
                       {{"1p00", "1_00", "pgrb2_1p00", "pgrb2_1_00"}, "pgrb2.1p00"},
                       {{"secondary", "secondary_params", "pgrb2b_0p25", "pgrb2b_0_25"}, "pgrb2b.0p25"},
                       {{"sflux", "sfluxgrb", "sfluxgrbf"}, ""}});
  if (!family) return c.bad_product();
  // With cycle 6 and hour 3 the flux name is "gfs.t06z.sfluxgrbf003.grib2" and the 0.25-degree one
  // is "gfs.t06z.pgrb2.0p25.f003". Only the flux name has an extension.
  std::string file = family->empty()
                         ? fmt::format("gfs.t{:02}z.sfluxgrbf{:03}.grib2", c.cycle_hour(), c.forecast_hour())
                         : fmt::format("gfs.t{:02}z.{}.f{:03}", c.cycle_hour(), *family, c.forecast_hour());
  std::string path = fmt::format("/gfs.{}/{:02}/atmos/{}", c.date(), c.cycle_hour(), file);
  switch (c.source) {
    case SourceId::Aws:
      return at(BaseUrlRole::AwsGfs, path);
    case SourceId::Nomads:
      return nomads_url("/gfs/prod" + path);
    case SourceId::Google:
      return at(BaseUrlRole::GoogleGfs, path);
    case SourceId::Ncei: {
      // The archive keeps only the 0.5-degree analysis files, whatever the product.
      std::string_view d = c.date();
      // The cuts rely on the eight-digit date checked by build_model_urls; substr throws when its
      // start lies past the end of the text.
      std::string_view y = d.substr(0, 4), m = d.substr(4, 2), day = d.substr(6, 2);
      // Cycle 6 and hour 3 end the name in "_0600_003.grb2". The product is not part of this path,
      // yet an unknown one has already been refused above.
      return at(BaseUrlRole::Ncei, fmt::format("/data/global-forecast-system/access/grid-004-0.5-degree/analysis/"
                                               "{}{}/{}{}{}/gfs_4_{}{}{}_{:02}00_{:03}.grb2",
                                               y, m, y, m, day, y, m, day, c.cycle_hour(), c.forecast_hour()));
    }
    default:
      return c.marker();
  }
}

UrlResult gdas_url(const UrlContext& c) {
  // A fixed limit instead of hour_published. It is tested before product and source, so hour 10 is
  // an error for every source.
  if (c.forecast_hour() > 9) return c.bad_hour("GDAS pgrb2 fields are wired for f000 through f009 in this v0.5 path");
  std::optional<std::string_view> family =
      pick(c.product, {{{"0p25", "0_25", "pgrb2", "pgrb2_0p25", "pgrb2_0_25"}, "pgrb2.0p25"},
                       {{"1p00", "1_00", "pgrb2_1p00", "pgrb2_1_00"}, "pgrb2.1p00"}});
  if (!family) return c.bad_product();
  std::string path = fmt::format("/gdas.{}/{:02}/atmos/gdas.t{:02}z.{}.f{:03}", c.date(), c.cycle_hour(),
                                 c.cycle_hour(), *family, c.forecast_hour());
  // Uses the GFS bucket and the gfs/prod directory, as there is no separate base URL role for this
  // model. Changing the GFS setting therefore moves these files too.
  return c.aws_or_nomads(BaseUrlRole::AwsGfs, "/gfs/prod", path);
}

UrlResult rap_url(const UrlContext& c) {
  if (!c.hour_published())
    return c.bad_hour("RAP publishes f000 through f021 on most cycles and f000 through f051 on 03/09/15/21z cycles");
  // "prs" and "pressure" mean awp130pgrb here, while the same words mean wrfprs in hrrr_url. The
  // native-level pair "nat" and "native" gives wrfnat in both.
  std::optional<std::string_view> token =
      pick(c.product, {{{"prs", "pgrb", "conus", "pressure", "awp130pgrb"}, "awp130pgrb"},
                       {{"bgrb", "secondary", "awp130bgrb"}, "awp130bgrb"},
                       {{"na32", "awip32", "north_america_32km"}, "awip32"},
                       {{"sfc", "surface", "wrfsfc"}, "wrfsfc"},
                       {{"nat", "native", "wrfnat"}, "wrfnat"},
                       {{"wrfprs", "wrf_prs"}, "wrfprs"}});
  if (!token) return c.bad_product();
  // The token runs straight into the hour: "prs" at 09z, hour 21, gives
  // "rap.t09z.awp130pgrbf21.grib2". The cycle appears only in the file name, not as a directory.
  std::string path =
      fmt::format("/rap.{}/rap.t{:02}z.{}f{:02}.grib2", c.date(), c.cycle_hour(), *token, c.forecast_hour());
  return c.aws_or_nomads(BaseUrlRole::AwsRap, "/rap/prod", path);
}

UrlResult nam_url(const UrlContext& c) {
  // The path below adds no "f" before the hour, so the nest values end in ".hiresf" and bring
  // their own. At 12z, hour 6, "awip12" gives "nam.t12z.awip1206.tm00.grib2" and "conusnest" gives
  // "nam.t12z.conusnest.hiresf06.tm00.grib2". A new row must follow the same pattern.
  std::optional<std::string_view> kind =
      pick(c.product, {{{"awip12", "conus", "conus12", "conus_12km"}, "awip12"},
                       {{"awip32", "na32", "north_america", "north_america_32km"}, "awip32"},
                       {{"awip3d", "3d", "prs", "pressure"}, "awip3d"},
                       {{"conusnest", "nest_conus", "namnest_conus"}, "conusnest.hiresf"},
                       {{"aknest", "alaskanest", "nest_alaska"}, "alaskanest.hiresf"},
                       {{"hinest", "hawaiinest", "nest_hawaii"}, "hawaiinest.hiresf"},
                       {{"prnest", "priconest", "nest_pr"}, "priconest.hiresf"}});
  if (!kind) return c.bad_product();
  std::string path =
      fmt::format("/nam.{}/nam.t{:02}z.{}{:02}.tm00.grib2", c.date(), c.cycle_hour(), *kind, c.forecast_hour());
  return c.aws_or_nomads(BaseUrlRole::AwsNam, "/nam/prod", path);
}

UrlResult hiresw_url(const UrlContext& c) {
  if (c.source != SourceId::Nomads) return c.marker();
  // The core is the text before the first "/". Without a slash, find returns npos and substr keeps
  // the whole product.
  std::string_view head = std::string_view(c.product).substr(0, c.product.find('/'));
  std::string token;
  for (std::size_t i = 0; i < head.size(); ++i) {
    token.push_back(head[i]);
    // Turns a pair of underscores into one, so "arw__mem2" becomes "arw_mem2". It works on pairs,
    // not whole runs: three underscores leave two.
    if (head[i] == '_' && i + 1 < head.size() && head[i + 1] == '_') ++i;
  }
  bool member2 = false;
  std::string core = token;
  // Maps the spellings of a core to the word used in the file name. The second ARW member has no
  // core word of its own: it is the 5 km core, and the flag moves "mem2" to the region.
  if (one_of(token, {"arw", "arw_2p5km", "arw_2_5km"})) {
    core = "arw_2p5km";
  } else if (one_of(token, {"fv3", "fv3_2p5km", "fv3_2_5km"})) {
    core = "fv3_2p5km";
  } else if (one_of(token, {"arwmem2", "mem2arw", "arw_mem2", "arwmem2_2p5km", "arw_mem2_2p5km"})) {
    core = "arw_5km";
    member2 = true;
  }
  // An unrecognised core is used as written, so it must be a plain word.
  if (!plain_word(core)) return c.bad_product();
  // Searches the whole product, including the part after the slash. A region is best given there:
  // "arw/ak" gives core arw_2p5km, while "arw_ak" matches no known core and goes into the name as
  // it stands.
  std::string_view region = c.first_segment({"ak", "hi", "pr", "guam", "conus", "akmem2", "alaska", "himem2", "hawaii",
                                             "prmem2", "conusmem2"})
                                .value_or("conus");
  std::string region_text(region);
  // "arwmem2/ak" at 00z, hour 6, gives "hiresw.t00z.arw_5km.f06.akmem2.grib2". A region that
  // already ends in "mem2" is not in this list and so does not get the suffix twice; guam stays
  // without it.
  if (member2 && one_of(region, {"ak", "hi", "pr", "conus"})) region_text += "mem2";
  if (region == "alaska") region_text = "ak";
  if (region == "hawaii") region_text = "hi";
  return nomads_url(fmt::format("/hiresw/prod/hiresw.{}/hiresw.t{:02}z.{}.f{:02}.{}.grib2", c.date(), c.cycle_hour(),
                                core, c.forecast_hour(), region_text));
}

UrlResult analysis_url(const UrlContext& c) {
  if (c.source != SourceId::Nomads) return c.marker();
  std::optional<std::string_view> kind = pick(c.product, {{{"anl", "analysis", "2dvaranl_ndfd"}, "2dvaranl_ndfd"},
                                                          {{"ges", "guess", "2dvarges_ndfd"}, "2dvarges_ndfd"},
                                                          {{"err", "error", "2dvarerr_ndfd"}, "2dvarerr_ndfd"}});
  if (!kind) return c.bad_product();
  std::string_view name = c.model() == ModelId::Rtma ? "rtma" : "urma";
  // The forecast hour is neither checked nor used, so requests that differ only in that hour give
  // the same URL.
  return nomads_url(
      fmt::format("/{0}/prod/{0}2p5.{1}/{0}2p5.t{2:02}z.{3}.grb2_wexp", name, c.date(), c.cycle_hour(), *kind));
}

UrlResult nbm_url(const UrlContext& c) {
  // Group and region are picked separately from overlapping lists, and the first fitting segment
  // wins each time. "qmd_ak" gives group qmd and region ak, but "ak_qmd" gives ak for both.
  // Without a match the defaults are core and co, so no product is refused.
  std::string_view group =
      c.first_segment({"ak", "co", "hi", "pr", "gu", "oc", "qmd", "core", "global"}).value_or("core");
  std::string_view region =
      c.first_segment({"ak", "co", "hi", "pr", "gu", "oc", "guam", "conus", "hawaii", "global"}).value_or("co");
  // Shortens the long region names for the file name; the final value_or keeps a word that is
  // short already. "core-guam" at 12z, hour 24, ends as "blend.t12z.core.f024.gu.grib2".
  region = pick(region, {{{"guam"}, "gu"}, {{"hawaii"}, "hi"}, {{"conus"}, "co"}}).value_or(region);
  std::string path = fmt::format("/blend.{}/{:02}/{}/blend.t{:02}z.{}.f{:03}.{}.grib2", c.date(), c.cycle_hour(), group,
                                 c.cycle_hour(), group, c.forecast_hour(), region);
  return c.aws_or_nomads(BaseUrlRole::AwsNbm, "/blend/prod", path);
}

}  // namespace velmor::models::detail
