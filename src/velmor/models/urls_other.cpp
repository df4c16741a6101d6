// RRFS feeds, ECMWF and AIFS open data with the local AIFS archives, and the WRF archive.
#include <charconv>

#include <fmt/format.h>

#include "velmor/models/url_rules.hpp"

namespace velmor::models::detail {

using core::ModelId;
using core::SourceId;

UrlResult rrfs_url(const UrlContext& c) {
  if (c.source != SourceId::Aws) return c.marker();
  // Holds a format string, not a finished name: the table values carry a field for the forecast
  // hour that is filled after the switch.
  std::optional<std::string_view> file;
  std::string_view dir;
  switch (c.model()) {
    case ModelId::RrfsA:
      dir = "rrfs_a/rrfs";
      file = pick(c.product, {{{"conus", "prs_conus", "prslev_conus"}, "prslev.3km.f{:03}.conus.grib2"},
                              {{"na", "prs_na", "prslev_na"}, "prslev.3km.f{:03}.na.grib2"},
                              {{"ak", "prs_ak", "prslev_ak"}, "prslev.3km.f{:03}.ak.grib2"},
                              {{"hi", "prs_hi", "prslev_hi"}, "prslev.2p5km.f{:03}.hi.grib2"},
                              {{"pr", "prs_pr", "prslev_pr"}, "prslev.2p5km.f{:03}.pr.grib2"},
                              {{"nat_na", "natlev_na"}, "natlev.3km.f{:03}.na.grib2"},
                              {{"subh_hi", "prs_subh_hi", "prslev_subh_hi"}, "prslev.2p5km.subh.f{:03}.hi.grib2"},
                              {{"subh_pr", "prs_subh_pr", "prslev_subh_pr"}, "prslev.2p5km.subh.f{:03}.pr.grib2"}});
      break;
    case ModelId::RrfsPublic:
      dir = "rrfs_public/rrfs";
      file = pick(c.product,
                  {{{"sfc", "surface", "sfc_conus", "2dfld_conus", "surface_conus"}, "2dfld.3km.f{:03}.conus.grib2"},
                   {{"conus", "prs_conus", "prslev_conus"}, "prslev.3km.f{:03}.conus.grib2"}});
      break;
    // build_model_urls sends three models here, so the default branch is RrfsFireWx. A further
    // model routed to this rule would need its own case, or it would get the fire-weather files.
    default:
      dir = "rrfs_public/firewx";
      file = pick(c.product, {{{"sfc", "surface", "firewx", "2dfld_firewx", "firewx_sfc", "firewx_surface"},
                               "2dfld.1p5km.f{:03}.firewx_lcc.grib2"},
                              {{"pressure", "prs_firewx", "firewx_prs", "prslev_firewx", "firewx_pressure"},
                               "prslev.1p5km.f{:03}.firewx_lcc.grib2"}});
      break;
  }
  if (!file) return c.bad_product();
  // fmt::runtime is needed because the format string is chosen at run time, which also moves its
  // check from compile time to a thrown format_error. Each table value must therefore keep exactly
  // one integer field. Only table text is used as the format, never the request's product. "hi" at
  // hour 6 gives "prslev.2p5km.f006.hi.grib2".
  std::string name = fmt::format(fmt::runtime(*file), c.forecast_hour());
  return base_url(BaseUrlRole::AwsRrfs) +
         fmt::format("/{}.{}/{:02}/rrfs.t{:02}z.{}", dir, c.date(), c.cycle_hour(), c.cycle_hour(), name);
}

namespace {

std::string ecmwf_path(const UrlContext& c, std::string_view system, std::string_view stream) {
  // The stream appears as a directory and again in the file name. The time in the name is the
  // cycle hour followed by four zeros, and the step is not padded: 12z, hour 6, stream oper ends
  // in "120000-6h-oper-fc.grib2".
  return base_url(BaseUrlRole::Ecmwf) +
         fmt::format("/forecasts/{0}/{1:02}z/{2}/0p25/{3}/{0}{1:02}0000-{4}h-{3}-fc.grib2", c.date(), c.cycle_hour(),
                     system, stream, c.forecast_hour());
}

}  // namespace

UrlResult ecmwf_url(const UrlContext& c) {
  if (c.source != SourceId::Ecmwf) return c.marker();
  if (!c.hour_published()) {
    // The hour is already refused at this point; the cycle only selects the message.
    std::uint8_t h = c.cycle_hour();
    if (h == 0 || h == 12)
      return c.bad_hour("00/12z open-data runs expose 3-hourly steps to 144h, then 6-hourly steps to 360h");
    if (h == 6 || h == 18) return c.bad_hour("06/18z open-data runs expose 3-hourly steps to 144h only");
    return c.bad_hour("ECMWF open-data runs are currently expected at 00/06/12/18 UTC");
  }
  std::optional<std::string_view> stream = pick(c.product, {{{"ifs", "oper", "hres", "euro", "ecmwf"}, "oper"},
                                                            {{"ens", "enfo", "ensemble"}, "enfo"},
                                                            {{"wam", "wave"}, "wave"}});
  if (!stream) return c.bad_product();
  return ecmwf_path(c, "ifs", *stream);
}

UrlResult aifs_url(const UrlContext& c) {
  switch (c.source) {
    case SourceId::Ecmwf: {
      // Tested here rather than through the archive cadence, which spans multi-year runs.
      std::uint16_t f = c.forecast_hour();
      std::uint8_t h = c.cycle_hour();
      // Steps are 3-hourly to 144 and 6-hourly from 150, so 147 fits neither test and is refused.
      // Hour 150 passes for 00z and 12z but not for 06z and 18z, which have the early range only.
      // Hour 0 counts as early.
      bool early = f % 3 == 0 && f <= 144;
      bool late = f % 6 == 0 && f >= 150 && f <= 360;
      bool ok = ((h == 0 || h == 12) && (early || late)) || ((h == 6 || h == 18) && early);
      if (!ok)
        return c.bad_hour(
            "AIFS-Single open data follows the ECMWF open-data step cadence; use aifs-inference for "
            "experimental multi-year AIFS NetCDF runs");
      std::optional<std::string_view> stream =
          pick(c.product, {{{"oper", "hres", "aifs", "aifsv2", "aifs_v2", "aifs_single", "aifs_single_v2"}, "oper"},
                           {{"wam", "wave"}, "wave"}});
      if (!stream) return c.bad_product();
      return ecmwf_path(c, "aifs-single", *stream);
    }
    case SourceId::AifsInference:
    case SourceId::Earth2Archive:
      // The source's slug serves as the URL scheme. Neither product nor hour is checked for these
      // two sources. The width of three is a minimum, so lead 6 gives "lead006.nc" and lead 1200
      // gives "lead1200.nc".
      return fmt::format("{}://aifs/{}T{:02}Z/lead{:03}.nc", core::source_id_slug(c.source), c.date(), c.cycle_hour(),
                         c.forecast_hour());
    default:
      return c.marker();
  }
}

namespace {

// True for empty text, so the callers test the length as well.
bool digits(std::string_view s) {
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// "d" and six digits: a GDEX dataset.
bool dataset_word(std::string_view s) { return s.size() == 7 && s[0] == 'd' && digits(s.substr(1)); }

// Exactly one of kind and domain is set, and wrf_url tells the forms apart by an empty kind. The
// dataset and domain can be views into the product text, which must outlive this value.
struct WrfForm {
  std::string_view dataset;
  std::string_view kind;    // archive form: "hist2D", ...; empty for the domain form
  std::string_view domain;  // domain form: "d01", ...
};

// "d612005_d02" is a domain form, "d612005_future3d" an archive form. The product arrives in lower
// case, and the table restores the capital "D" that the path and the suffix tests in wrf_url need.
// A dataset followed by an unknown word matches nothing.
std::optional<WrfForm> wrf_form(std::string_view p) {
  std::size_t cut = p.find('_');
  std::string_view head = p.substr(0, cut);
  if (cut != std::string_view::npos && dataset_word(head)) {
    std::string_view rest = p.substr(cut + 1);
    if (rest.size() == 3 && rest[0] == 'd' && digits(rest.substr(1))) return WrfForm{head, {}, rest};
    if (auto kind = pick(
            rest,
            {{{"hist2d"}, "hist2D"}, {{"hist3d"}, "hist3D"}, {{"future2d"}, "future2D"}, {{"future3d"}, "future3D"}}))
      return WrfForm{head, *kind, {}};
  }
  // Must stand before the general test below, which this dataset would also pass; it would then
  // get domain d01 instead of hist2D.
  if (p == "d612005") return WrfForm{p, "hist2D", {}};
  if (dataset_word(p)) return WrfForm{p, {}, "d01"};
  return std::nullopt;
}

bool leap(unsigned y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The date text advanced by `days` days, one day at a time.
std::optional<std::string> add_days(std::string date, unsigned days) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (unsigned i = 0; i < days; ++i) {
    // Checked again for every day, because a step past year 9999 makes the text nine digits long.
    // If that happens on the last day, the size test in wrf_url catches it. With zero days the
    // loop does not run and the date returns unchecked.
    if (date.size() != 8 || !digits(date)) return std::nullopt;
    unsigned y = 0, m = 0, d = 0;
    std::from_chars(date.data(), date.data() + 4, y);
    std::from_chars(date.data() + 4, date.data() + 6, m);
    std::from_chars(date.data() + 6, date.data() + 8, d);
    if (m < 1 || m > 12) return std::nullopt;
    // In a leap year, 28 February plus two days passes through the 29th and ends on 1 March. The
    // increments below carry from day to month to year in that order.
    unsigned len = kLen[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    if (++d > len) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
    date = fmt::format("{:04}{:02}{:02}", y, m, d);
  }
  return date;
}

}  // namespace

UrlResult wrf_url(const UrlContext& c) {
  if (c.source != SourceId::Gdex) return c.marker();
  std::optional<WrfForm> form = wrf_form(c.product);
  // Reports the product as the request spells it, where bad_product would give the normalised
  // text.
  if (!form) return std::unexpected(ModelsError::unsupported_product(c.model(), c.request.product));
  // Files are named by valid time, not by cycle and lead. 18z plus 30 hours is 48, so the date
  // moves two days and the valid hour is 0. The 16-bit forecast hour keeps the day-by-day loop
  // below 2732 turns.
  unsigned h = unsigned{c.cycle_hour()} + c.forecast_hour();
  unsigned valid_hour = h % 24;
  std::optional<std::string> valid = add_days(std::string(c.date()), h / 24);
  if (!valid || valid->size() != 8)
    return c.bad_hour("wrfout archive timestamp rollover exceeded the supported date arithmetic path");
  // The cadence applies to the valid hour, not the lead: 01z plus 2 hours is 03Z and passes. The
  // domain form has an empty kind and skips this test.
  if (form->kind.ends_with("3D") && valid_hour % 3 != 0)
    return c.bad_hour(
        fmt::format("WRF GDEX product '{}' is published every {} hours; requested valid time {:02}Z is off cadence",
                    form->kind, 3, valid_hour));
  std::string_view v = *valid;
  std::string_view y = v.substr(0, 4), m = v.substr(4, 2), d = v.substr(6, 2);
  std::string base = base_url(BaseUrlRole::GdexTds);
  // The archive form has a "g" directory and a kind directory, and its files are for d01. The
  // domain form has neither directory and puts the domain in the name, such as "wrfout_d02_". Both
  // group files by year and month of the valid date, so a run that crosses a month end spans two
  // directories.
  if (!form->kind.empty()) {
    std::string_view prefix = form->kind.ends_with("2D") ? "wrf2d_d01" : "wrf3d_d01";
    return base + fmt::format("/thredds/fileServer/files/g/{0}/{1}/{2}{3}/{4}_{2}-{3}-{5}_{6:02}:00:00.nc",
                              form->dataset, form->kind, y, m, prefix, d, valid_hour);
  }
  return base + fmt::format("/thredds/fileServer/files/{0}/{1}{2}/wrfout_{3}_{1}-{2}-{4}_{5:02}:00:00.nc",
                            form->dataset, y, m, form->domain, d, valid_hour);
}

}  // namespace velmor::models::detail
