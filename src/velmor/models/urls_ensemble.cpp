// Models whose files are chosen by an ensemble member or statistic: gefs, aigfs, aigefs,
// hgefs, href, sref and refs.
#include <fmt/format.h>

#include "velmor/models/url_rules.hpp"

namespace velmor::models::detail {

using core::ModelId;
using core::SourceId;

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool gefs_member(std::string_view s) {
  // The length test must come first, as it keeps s[3] and s[4] in range. Two digits are enough for
  // a perturbed member, so "gep00" and "gep99" both pass; the size of the ensemble is not checked.
  if (s.size() != 5) return false;
  if (s == "gec00" || s == "geavg" || s == "gespr") return true;
  return s.starts_with("gep") && is_digit(s[3]) && is_digit(s[4]);
}

// A SREF member: the control run "ctl" or a perturbation "n1", "p3", ...
bool sref_member(std::string_view s) {
  if (s == "ctl") return true;
  // A lone "n" or "p" is too short, and other words with these first letters fail at the first
  // non-digit: "nmb" at "m", "prob" at "r". The number itself has no upper limit.
  if (s.size() < 2 || (s[0] != 'n' && s[0] != 'p')) return false;
  for (char ch : s.substr(1)) {
    if (!is_digit(ch)) return false;
  }
  return true;
}

}  // namespace

UrlResult gefs_url(const UrlContext& c) {
  // Tested before the source, so an unpublished hour is an error even for a source that would
  // otherwise give the marker.
  if (!c.hour_published()) return c.bad_hour("GEFS pgrb2ap5 fields are expected every 3 hours through f384");
  std::string_view p = c.product;
  std::string_view dir = "pgrb2ap5", family = "pgrb2a.0p50", member = "gec00";
  // Substring tests, with the secondary set first: "pgrb2b_0p25" stays with pgrb2b although it
  // also contains "0p25". A product that matches neither branch keeps the pgrb2ap5 defaults
  // instead of failing.
  if (contains(p, "pgrb2bp5") || contains(p, "pgrb2b") || contains(p, "secondary")) {
    dir = "pgrb2bp5";
    family = "pgrb2b.0p50";
  } else if (contains(p, "pgrb2sp25") || contains(p, "pgrb2s") || contains(p, "0p25") || contains(p, "0_25")) {
    dir = "pgrb2sp25";
    family = "pgrb2s.0p25";
    member = "geavg";
  }
  // A member named in the product replaces the default of either branch. "0p25-gep05" at 12z, hour
  // 6, picks pgrb2sp25 with geavg, then ends as "gep05.t12z.pgrb2s.0p25.f006".
  for (std::string_view s : c.segments) {
    if (gefs_member(s)) {
      member = s;
      break;
    }
  }
  std::string path = fmt::format("/gefs.{}/{:02}/atmos/{}/{}.t{:02}z.{}.f{:03}", c.date(), c.cycle_hour(), dir, member,
                                 c.cycle_hour(), family, c.forecast_hour());
  return c.aws_or_nomads(BaseUrlRole::AwsGefs, "/gens/prod", path);
}

UrlResult aigfs_url(const UrlContext& c) {
  // Here the whole product must equal a listed word, so "sfc_p50" is refused, while
  // ai_ensemble_url accepts it.
  if (c.source != SourceId::Nomads) return c.marker();
  std::optional<std::string_view> level =
      pick(c.product, {{{"sfc", "surface"}, "sfc"}, {{"pres", "pgrb", "pgrb2", "pressure"}, "pres"}});
  if (!level) return c.bad_product();
  return nomads_url(fmt::format("/aigfs/prod/aigfs.{}/{:02}/model/atmos/grib2/aigfs.t{:02}z.{}.f{:03}.grib2", c.date(),
                                c.cycle_hour(), c.cycle_hour(), *level, c.forecast_hour()));
}

UrlResult ai_ensemble_url(const UrlContext& c) {
  if (c.source != SourceId::Nomads) return c.marker();
  // Looks for "pres" anywhere, so "pressure" counts too. Other text, even an empty product, means
  // "sfc", and this rule never reports a bad product: "p50_pres" gives "pres.p50", and "" gives
  // "sfc.avg".
  std::string_view level = contains(c.product, "pres") ? "pres" : "sfc";
  std::string_view stat = c.first_segment({"avg", "spr", "p10", "p50", "p90"}).value_or("avg");
  std::string_view name = c.model() == ModelId::Aigefs ? "aigefs" : "hgefs";
  // The arguments are numbered because the name and the hour are used more than once; fmt does not
  // allow numbered and automatic fields in one string.
  return nomads_url(
      fmt::format("/{0}/prod/{0}.{1}/{2:02}/ensstat/products/atmos/grib2/{0}.t{2:02}z.{3}.{4}.f{5:03}.grib2", name,
                  c.date(), c.cycle_hour(), level, stat, c.forecast_hour()));
}

UrlResult href_url(const UrlContext& c) {
  if (c.source != SourceId::Nomads) return c.marker();
  // Comes after the source test, so other sources get the marker whatever the hour, the reverse of
  // gefs_url.
  if (!c.hour_published()) return c.bad_hour("HREF CONUS ensprod files are expected for f01 through f48");
  std::string_view stat =
      c.first_segment({"avrg", "ffri", "lpmm", "mean", "pmmn", "prob", "sprd", "eas"}).value_or("sprd");
  return nomads_url(fmt::format("/href/prod/href.{}/ensprod/href.t{:02}z.conus.{}.f{:02}.grib2", c.date(),
                                c.cycle_hour(), stat, c.forecast_hour()));
}

UrlResult sref_url(const UrlContext& c) {
  if (c.source != SourceId::Nomads) return c.marker();
  std::string_view p = c.product;
  std::optional<std::string_view> grid;
  // The first segment starting with "pgrb" names the grid. Without one, the default depends on the
  // branch below: pgrb212 for ensemble products, pgrb132 for single members.
  for (std::string_view s : c.segments) {
    if (s.size() >= 4 && s.starts_with("pgrb")) {
      grid = s;
      break;
    }
  }
  // The grid word goes into the file name as written.
  if (grid && !plain_word(*grid)) return c.bad_product();
  // Chooses between statistic files and member files. Only "mean" and "spread" imply the former by
  // themselves; other statistics need the prefix, as in "ensprod_p10", since a bare "p10" is read
  // as a member. "pgrb212_mean_1hrly" at 03z ends as "sref.t03z.pgrb212.mean_1hrly.grib2".
  bool ensprod = (p.size() >= 7 && p.starts_with("ensprod")) || contains(p, "mean") || contains(p, "spread");
  if (ensprod) {
    std::string_view stat =
        c.first_segment({"max", "min", "p10", "p25", "p50", "p75", "p90", "mean", "prob", "spread"}).value_or("mean");
    std::string_view step = contains(p, "1hrly") ? "1hrly" : "3hrly";
    // One file holds every forecast hour.
    return nomads_url(fmt::format("/sref/prod/sref.{}/{:02}/ensprod/sref.t{:02}z.{}.{}_{}.grib2", c.date(),
                                  c.cycle_hour(), c.cycle_hour(), grid.value_or("pgrb212"), stat, step));
  }
  // "nmb_p2" at 09z, hour 6, gives "sref_nmb.t09z.pgrb132.p2.f06.grib2". The core word is not
  // mistaken for a member, because sref_member wants digits after the "n".
  std::string_view core = c.first_segment({"arw", "nmb"}).value_or("arw");
  std::string_view member = "ctl";
  for (std::string_view s : c.segments) {
    if (sref_member(s)) {
      member = s;
      break;
    }
  }
  return nomads_url(fmt::format("/sref/prod/sref.{}/{:02}/pgrb/sref_{}.t{:02}z.{}.{}.f{:02}.grib2", c.date(),
                                c.cycle_hour(), core, c.cycle_hour(), grid.value_or("pgrb132"), member,
                                c.forecast_hour()));
}

UrlResult refs_url(const UrlContext& c) {
  if (c.source != SourceId::Aws) return c.marker();
  std::optional<std::string_view> region;
  std::optional<std::string_view> stat;
  // Must look at the whole product, because the split at "_" leaves "puerto" and "rico" as
  // separate segments that match no row.
  if (contains(c.product, "puerto_rico")) region = "pr";
  // The last match wins for region and statistic alike, unlike first_segment: "mean_prob" gives
  // "prob". Unknown segments are skipped.
  for (std::string_view s : c.segments) {
    if (auto r = pick(s, {{{"ak", "alaska"}, "ak"}, {{"hi", "hawaii"}, "hi"}, {{"pr"}, "pr"}, {{"conus"}, "conus"}})) {
      region = r;
    } else if (auto st = pick(s, {{{"avg", "avrg", "average"}, "avrg"},
                                  {{"pmm", "pmmn", "probabilitymatchedmean"}, "pmmn"},
                                  {{"sprd", "spread"}, "sprd"},
                                  {{"prob", "probability"}, "prob"},
                                  {{"mean"}, "mean"},
                                  {{"eas"}, "eas"},
                                  {{"lpmm"}, "lpmm"},
                                  {{"ffri"}, "ffri"}})) {
      stat = st;
    }
  }
  // The region falls back to "conus", but the statistic has no default. "alaska-pmm" at 06z, hour
  // 12, gives "refs.t06z.pmmn.f12.ak.grib2"; "alaska" alone is refused.
  if (!stat) return c.bad_product();
  std::string_view reg = region.value_or("conus");
  // "ffri" is accepted for the conus region only.
  if (*stat == "ffri" && reg != "conus") return c.bad_product();
  return base_url(BaseUrlRole::AwsRrfs) +
         fmt::format("/rrfs_public/refs.{}/{:02}/enspost/refs.t{:02}z.{}.f{:02}.{}.grib2", c.date(), c.cycle_hour(),
                     c.cycle_hour(), *stat, c.forecast_hour(), reg);
}

}  // namespace velmor::models::detail
