#include "velmor/models/urls.hpp"

#include <gtest/gtest.h>

#include "test_hosts.hpp"

namespace velmor::models {
namespace {

using core::ModelRunRequest;

// One table row, written as a brace list. The fields are mostly neighbouring strings and ints, so
// two swapped entries still compile and show up only as a failing case.
struct UrlCase {
  const char* model;
  const char* source;
  // Kept as text, so that a malformed date such as `../../..` gets as far as the builder's own
  // check.
  const char* date;
  // Narrowed to 8 bits in `outcome`, so a row must stay within 0 to 255: 300 would arrive as 44.
  // The refused hour 30 fits and arrives unchanged.
  int cycle_hour;
  // Narrowed to 16 bits in `outcome`. The longest hour used, 43848, is 1827 days and still fits
  // below 65536.
  int forecast_hour;
  // The caller's spelling, which error texts quote as given (`'X612005-Hist'`) although matching
  // ignores case and separators.
  const char* product;
  // The URL, or "error: " and the error's message.
  const char* expect;
};

std::string outcome(const UrlCase& c) {
  // Model and source must be ids their parsers know, because the parsed results are dereferenced
  // directly. The casts are required: list initialisation does not let a run-time int narrow
  // implicitly.
  ModelRunRequest req{*core::parse_model_id(c.model), core::CycleSpec{c.date, static_cast<std::uint8_t>(c.cycle_hour)},
                      static_cast<std::uint16_t>(c.forecast_hour), c.product};
  auto url = build_model_urls(*core::parse_source_id(c.source), req);
  return url ? *url : "error: " + url.error().message();
}

class BuildModelUrls : public ::testing::TestWithParam<UrlCase> {
 protected:
  // GoogleTest treats each instantiated table as a suite of its own, so this runs once before each
  // of them. It writes the same values every time, which makes the order of the tables irrelevant.
  static void SetUpTestSuite() { testing::point_hosts_at_test_servers(); }
};

// The single body behind all five tables, so a new case is a new row. Generated test names end in
// the row's index, and a row inserted in the middle renumbers those after it.
TEST_P(BuildModelUrls, GivesTheFileOrError) {
  const UrlCase& c = GetParam();
  // One side is a std::string, so this compares text and not addresses. UrlCase has no printer, so
  // the streamed fields are what identify the failing row; the quotes make an empty or
  // blank-padded product visible.
  EXPECT_EQ(outcome(c), c.expect) << c.model << " " << c.source << " " << c.date << " " << c.cycle_hour << "z f"
                                  << c.forecast_hour << " product '" << c.product << "'";
}

// The worked examples first, then the edges of each model's rules.
const UrlCase kWorkedExamples[] = {
    {"hrrr", "nomads", "20240101", 12, 6, "sfc",
     "http://nomads.test/pub/data/nccf/com/hrrr/prod/hrrr.20240101/conus/hrrr.t12z.wrfsfcf06.grib2"},
    {"gfs", "aws", "20240101", 0, 3, "pgrb2.0p25",
     "http://aws-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.0p25.f003"},
    {"gfs", "ncei", "20240101", 0, 3, "pgrb2.0p25",
     "http://ncei.test/data/global-forecast-system/access/grid-004-0.5-degree/analysis/202401/20240101/"
     "gfs_4_20240101_0000_003.grb2"},
    {"hiresw", "nomads", "20240101", 0, 1, "arw_2p5km/conus",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z.arw_2p5km.f01.conus.grib2"},
    {"nbm", "nomads", "20240101", 6, 1, "core/co",
     "http://nomads.test/pub/data/nccf/com/blend/prod/blend.20240101/06/core/blend.t06z.core.f001.co.grib2"},
    {"gefs", "nomads", "20240101", 0, 6, "pgrb2ap5/gec00",
     "http://nomads.test/pub/data/nccf/com/gens/prod/gefs.20240101/00/atmos/pgrb2ap5/gec00.t00z.pgrb2a.0p50.f006"},
    {"aigefs", "nomads", "20240101", 12, 24, "sfc/avg",
     "http://nomads.test/pub/data/nccf/com/aigefs/prod/aigefs.20240101/12/ensstat/products/atmos/grib2/"
     "aigefs.t12z.sfc.avg.f024.grib2"},
    {"href", "nomads", "20240101", 0, 1, "ensprod/conus/sprd",
     "http://nomads.test/pub/data/nccf/com/href/prod/href.20240101/ensprod/href.t00z.conus.sprd.f01.grib2"},
    {"sref", "nomads", "20240101", 3, 3, "ensprod/pgrb212/mean_3hrly",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/03/ensprod/sref.t03z.pgrb212.mean_3hrly.grib2"},
    {"sref", "nomads", "20240101", 3, 3, "arw/ctl/pgrb132",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/03/pgrb/sref_arw.t03z.pgrb132.ctl.f03.grib2"},
    {"refs", "aws", "20240101", 0, 1, "mean-conus",
     "http://aws-rrfs.test/rrfs_public/refs.20240101/00/enspost/refs.t00z.mean.f01.conus.grib2"},
    {"rrfs-a", "aws", "20240101", 6, 12, "prs-conus",
     "http://aws-rrfs.test/rrfs_a/rrfs.20240101/06/rrfs.t06z.prslev.3km.f012.conus.grib2"},
    {"ecmwf-open-data", "ecmwf", "20240101", 0, 6, "oper",
     "http://ecmwf.test/forecasts/20240101/00z/ifs/0p25/oper/20240101000000-6h-oper-fc.grib2"},
    {"aifs", "aifs-inference", "20240101", 0, 6, "anything", "aifs-inference://aifs/20240101T00Z/lead006.nc"},
    {"wrf", "gdex", "20101231", 18, 9, "d612005-hist2d",
     "http://gdex-tds.test/thredds/fileServer/files/g/d612005/hist2D/201101/wrf2d_d01_2011-01-01_03:00:00.nc"},
    {"wrf", "gdex", "20200229", 12, 12, "d123456_d02",
     "http://gdex-tds.test/thredds/fileServer/files/d123456/202003/wrfout_d02_2020-03-01_00:00:00.nc"},
};
// The wrf rows show that GDEX files are named after the valid time, which is the cycle plus the
// forecast hour. 2010-12-31 18z plus 9 hours is 2011-01-01 03:00, so the month directory becomes
// 201101 too. 2020-02-29 12z plus 12 hours passes the leap day and lands in 202003. The other rows
// keep the cycle in the path and state the forecast hour separately, except sref `ensprod`, whose
// name has no forecast hour.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, BuildModelUrls, ::testing::ValuesIn(kWorkedExamples));

// When a request is wrong in more than one way, these rows fix which complaint wins, and that
// differs by model. gfs on azure gives the marker for `pgrb2.0p25` but a product error for `foo`,
// so the product is judged before the source. rtma on aws gives the marker even for `foo`. gdas
// goes hour, product, source: f010 with `foo` reports the hour, f003 with `0p50` the product.
// Reordering checks in the builder changes these results.
const UrlCase kNoaaDeterministic[] = {
    // hrrr: unknown words fall back to the surface file; hours are at least two digits.
    {"hrrr", "aws", "20240101", 0, 48, "wrfprs", "http://aws-hrrr.test/hrrr.20240101/conus/hrrr.t00z.wrfsfcf48.grib2"},
    {"hrrr", "google", "20240101", 0, 120, "PRS",
     "http://google-hrrr.test/hrrr.20240101/conus/hrrr.t00z.wrfprsf120.grib2"},
    {"hrrr", "azure", "20240101", 7, 2, "native",
     "http://azure-hrrr.test/hrrr.20240101/conus/hrrr.t07z.wrfnatf02.grib2"},
    {"hrrr", "ncei", "20240101", 0, 1, "sfc", "unsupported://ncei/hrrr"},
    {"hrrr-ak", "nomads", "20240101", 3, 1, "subhourly",
     "http://nomads.test/pub/data/nccf/com/hrrr/prod/hrrr.20240101/alaska/hrrr.t03z.wrfsubhf01.ak.grib2"},
    {"hrrr-ak", "aws", "20240101", 3, 1, "", "http://aws-hrrr.test/hrrr.20240101/alaska/hrrr.t03z.wrfsfcf01.ak.grib2"},
    // gfs: families, zero padding, the flux file, marker versus product error.
    {"gfs", "nomads", "20240101", 6, 120, " PGRB2-0P25 ",
     "http://nomads.test/pub/data/nccf/com/gfs/prod/gfs.20240101/06/atmos/gfs.t06z.pgrb2.0p25.f120"},
    {"gfs", "google", "20240101", 0, 6, "1p00",
     "http://google-gfs.test/gfs.20240101/00/atmos/gfs.t00z.pgrb2.1p00.f006"},
    {"gfs", "aws", "20240101", 18, 9, "secondary",
     "http://aws-gfs.test/gfs.20240101/18/atmos/gfs.t18z.pgrb2b.0p25.f009"},
    {"gfs", "aws", "20240101", 0, 3, "sflux", "http://aws-gfs.test/gfs.20240101/00/atmos/gfs.t00z.sfluxgrbf003.grib2"},
    {"gfs", "ncei", "20231231", 12, 384, "0p50",
     "http://ncei.test/data/global-forecast-system/access/grid-004-0.5-degree/analysis/202312/20231231/"
     "gfs_4_20231231_1200_384.grb2"},
    {"gfs", "azure", "20240101", 0, 3, "pgrb2.0p25", "unsupported://azure/gfs"},
    {"gfs", "azure", "20240101", 0, 3, "foo", "error: unsupported product 'foo' for model 'gfs'"},
    // gdas: the hour is checked first, even where gdas is not carried.
    {"gdas", "aws", "20240101", 6, 9, "pgrb2", "http://aws-gfs.test/gdas.20240101/06/atmos/gdas.t06z.pgrb2.0p25.f009"},
    {"gdas", "nomads", "20240101", 6, 0, "1p00",
     "http://nomads.test/pub/data/nccf/com/gfs/prod/gdas.20240101/06/atmos/gdas.t06z.pgrb2.1p00.f000"},
    {"gdas", "azure", "20240101", 6, 10, "foo",
     "error: unsupported forecast hour '10' for model 'gdas' cycle '06z': GDAS pgrb2 fields are wired for "
     "f000 through f009 in this v0.5 path"},
    {"gdas", "azure", "20240101", 6, 3, "0p50", "error: unsupported product '0p50' for model 'gdas'"},
    {"gdas", "azure", "20240101", 6, 3, "0p25", "unsupported://azure/gdas"},
    // rap: the long runs at 03/09/15/21z.
    {"rap", "aws", "20240101", 3, 51, "prs", "http://aws-rap.test/rap.20240101/rap.t03z.awp130pgrbf51.grib2"},
    {"rap", "nomads", "20240101", 0, 21, "wrf_prs",
     "http://nomads.test/pub/data/nccf/com/rap/prod/rap.20240101/rap.t00z.wrfprsf21.grib2"},
    {"rap", "nomads", "20240101", 0, 22, "prs",
     "error: unsupported forecast hour '22' for model 'rap' cycle '00z': RAP publishes f000 through f021 on "
     "most cycles and f000 through f051 on 03/09/15/21z cycles"},
    {"rap", "aws", "20240101", 9, 0, "north-america-32km", "http://aws-rap.test/rap.20240101/rap.t09z.awip32f00.grib2"},
    {"rap", "aws", "20240101", 9, 0, "hrrr", "error: unsupported product 'hrrr' for model 'rap'"},
    // nam: every file family.
    {"nam", "aws", "20240101", 12, 6, "conus", "http://aws-nam.test/nam.20240101/nam.t12z.awip1206.tm00.grib2"},
    {"nam", "nomads", "20240101", 0, 84, "na32",
     "http://nomads.test/pub/data/nccf/com/nam/prod/nam.20240101/nam.t00z.awip3284.tm00.grib2"},
    {"nam", "aws", "20240101", 0, 3, "3d", "http://aws-nam.test/nam.20240101/nam.t00z.awip3d03.tm00.grib2"},
    {"nam", "aws", "20240101", 0, 3, "nest-conus",
     "http://aws-nam.test/nam.20240101/nam.t00z.conusnest.hiresf03.tm00.grib2"},
    {"nam", "aws", "20240101", 0, 3, "aknest",
     "http://aws-nam.test/nam.20240101/nam.t00z.alaskanest.hiresf03.tm00.grib2"},
    {"nam", "aws", "20240101", 0, 3, "hawaiinest",
     "http://aws-nam.test/nam.20240101/nam.t00z.hawaiinest.hiresf03.tm00.grib2"},
    {"nam", "aws", "20240101", 0, 3, "prnest",
     "http://aws-nam.test/nam.20240101/nam.t00z.priconest.hiresf03.tm00.grib2"},
    {"nam", "google", "20240101", 0, 3, "bogus", "error: unsupported product 'bogus' for model 'nam'"},
    // hiresw: source first, member-2 regions, collapsed underscores, unsafe cores refused.
    {"hiresw", "aws", "20240101", 0, 1, "arw_2p5km/conus", "unsupported://aws/hiresw"},
    {"hiresw", "nomads", "20240101", 12, 3, "arw_mem2/ak",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t12z.arw_5km.f03.akmem2.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "arw__2p5km/conus",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z.arw_2p5km.f01.conus.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "fv3/hawaii",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z.fv3_2p5km.f01.hi.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "mem2arw/alaska",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z.arw_5km.f01.ak.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "nmmb/guam",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z.nmmb.f01.guam.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "..",
     "http://nomads.test/pub/data/nccf/com/hiresw/prod/hiresw.20240101/hiresw.t00z._.f01.conus.grib2"},
    {"hiresw", "nomads", "20240101", 0, 1, "arw?x=1/conus",
     "error: unsupported product 'arw?x=1/conus' for model 'hiresw'"},
    {"hiresw", "nomads", "20240101", 0, 1, "a\\b", "error: unsupported product 'a\\b' for model 'hiresw'"},
    {"hiresw", "nomads", "20240101", 0, 1, "/conus", "error: unsupported product '/conus' for model 'hiresw'"},
    // rtma and urma: source first, then the analysis kind; the forecast hour is not used.
    {"rtma", "nomads", "20240101", 23, 5, "anl",
     "http://nomads.test/pub/data/nccf/com/rtma/prod/rtma2p5.20240101/rtma2p5.t23z.2dvaranl_ndfd.grb2_wexp"},
    {"urma", "nomads", "20240101", 1, 0, "guess",
     "http://nomads.test/pub/data/nccf/com/urma/prod/urma2p5.20240101/urma2p5.t01z.2dvarges_ndfd.grb2_wexp"},
    {"urma", "nomads", "20240101", 1, 0, "error",
     "http://nomads.test/pub/data/nccf/com/urma/prod/urma2p5.20240101/urma2p5.t01z.2dvarerr_ndfd.grb2_wexp"},
    {"rtma", "aws", "20240101", 0, 0, "foo", "unsupported://aws/rtma"},
    {"rtma", "nomads", "20240101", 0, 0, "foo", "error: unsupported product 'foo' for model 'rtma'"},
    // nbm: group and region words.
    {"nbm", "aws", "20240101", 0, 1, "qmd/co",
     "http://aws-nbm.test/blend.20240101/00/qmd/blend.t00z.qmd.f001.co.grib2"},
    {"nbm", "aws", "20240101", 0, 1, "co/core", "http://aws-nbm.test/blend.20240101/00/co/blend.t00z.co.f001.co.grib2"},
    {"nbm", "aws", "20240101", 0, 1, "core/hawaii",
     "http://aws-nbm.test/blend.20240101/00/core/blend.t00z.core.f001.hi.grib2"},
    {"nbm", "nomads", "20240101", 0, 264, "whatever",
     "http://nomads.test/pub/data/nccf/com/blend/prod/blend.20240101/00/core/blend.t00z.core.f264.co.grib2"},
    {"nbm", "google", "20240101", 0, 1, "core/co", "unsupported://google/nbm"},
};
// nam names run grid and forecast hour together: `awip1206` is `awip12` at hour 06, `awip3284` is
// `awip32` at hour 84. A hiresw product splits at the slash into core and region, so `fv3/hawaii`
// gives `fv3_2p5km` and `hi`, and a missing region means `conus`. The dots of `..` shrink to one
// underscore, so no parent directory step reaches the path.
INSTANTIATE_TEST_SUITE_P(NoaaDeterministic, BuildModelUrls, ::testing::ValuesIn(kNoaaDeterministic));

// Late gefs hours need a wider step than 3: f246 is accepted, f243 is refused although it divides
// by 3, and f387 lies past the end at f384. gefs checks the hour before the source, as f387 on
// google shows. href does the reverse: f00 on aws is out of range yet gives the marker. An
// unrecognised gefs member such as `gep5x` falls back to `gec00`.
const UrlCase kEnsembles[] = {
    {"gefs", "aws", "20240101", 0, 246, "pgrb2ap5/gec00",
     "http://aws-gefs.test/gefs.20240101/00/atmos/pgrb2ap5/gec00.t00z.pgrb2a.0p50.f246"},
    {"gefs", "aws", "20240101", 0, 243, "pgrb2ap5/gec00",
     "error: unsupported forecast hour '243' for model 'gefs' cycle '00z': GEFS pgrb2ap5 fields are expected "
     "every 3 hours through f384"},
    {"gefs", "google", "20240101", 0, 387, "pgrb2ap5/gec00",
     "error: unsupported forecast hour '387' for model 'gefs' cycle '00z': GEFS pgrb2ap5 fields are expected "
     "every 3 hours through f384"},
    {"gefs", "aws", "20240101", 6, 3, "pgrb2ap5/gep05",
     "http://aws-gefs.test/gefs.20240101/06/atmos/pgrb2ap5/gep05.t06z.pgrb2a.0p50.f003"},
    {"gefs", "aws", "20240101", 6, 3, "pgrb2ap5/gep5x",
     "http://aws-gefs.test/gefs.20240101/06/atmos/pgrb2ap5/gec00.t06z.pgrb2a.0p50.f003"},
    {"gefs", "aws", "20240101", 6, 3, "secondary",
     "http://aws-gefs.test/gefs.20240101/06/atmos/pgrb2bp5/gec00.t06z.pgrb2b.0p50.f003"},
    {"gefs", "nomads", "20240101", 6, 3, "pgrb2sp25",
     "http://nomads.test/pub/data/nccf/com/gens/prod/gefs.20240101/06/atmos/pgrb2sp25/geavg.t06z.pgrb2s.0p25.f003"},
    {"gefs", "google", "20240101", 6, 3, "pgrb2ap5", "unsupported://google/gefs"},
    {"aigfs", "nomads", "20240101", 6, 999, "pressure",
     "http://nomads.test/pub/data/nccf/com/aigfs/prod/aigfs.20240101/06/model/atmos/grib2/aigfs.t06z.pres.f999.grib2"},
    {"aigfs", "nomads", "20240101", 6, 0, "avg", "error: unsupported product 'avg' for model 'aigfs'"},
    {"aigfs", "aws", "20240101", 6, 0, "avg", "unsupported://aws/aigfs"},
    {"aigefs", "nomads", "20240101", 0, 6, "pres_p90",
     "http://nomads.test/pub/data/nccf/com/aigefs/prod/aigefs.20240101/00/ensstat/products/atmos/grib2/"
     "aigefs.t00z.pres.p90.f006.grib2"},
    {"aigefs", "nomads", "20240101", 0, 6, "pressure",
     "http://nomads.test/pub/data/nccf/com/aigefs/prod/aigefs.20240101/00/ensstat/products/atmos/grib2/"
     "aigefs.t00z.pres.avg.f006.grib2"},
    {"hgefs", "nomads", "20240101", 18, 240, "sfc/spr",
     "http://nomads.test/pub/data/nccf/com/hgefs/prod/hgefs.20240101/18/ensstat/products/atmos/grib2/"
     "hgefs.t18z.sfc.spr.f240.grib2"},
    {"href", "nomads", "20240101", 0, 0, "ensprod/conus/sprd",
     "error: unsupported forecast hour '0' for model 'href' cycle '00z': HREF CONUS ensprod files are "
     "expected for f01 through f48"},
    {"href", "nomads", "20240101", 12, 48, "pmmn",
     "http://nomads.test/pub/data/nccf/com/href/prod/href.20240101/ensprod/href.t12z.conus.pmmn.f48.grib2"},
    {"href", "aws", "20240101", 0, 0, "sprd", "unsupported://aws/href"},
    {"sref", "nomads", "20240101", 9, 0, "ensprod/pgrb212/prob_1hrly",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/09/ensprod/sref.t09z.pgrb212.prob_1hrly.grib2"},
    {"sref", "nomads", "20240101", 9, 0, "spread/pgrb243",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/09/ensprod/sref.t09z.pgrb243.spread_3hrly.grib2"},
    {"sref", "nomads", "20240101", 9, 87, "nmb/p3",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/09/pgrb/sref_nmb.t09z.pgrb132.p3.f87.grib2"},
    // The core word and the grid word are not members: the control run stays.
    {"sref", "nomads", "20240101", 9, 6, "nmb/pgrb221",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/09/pgrb/sref_nmb.t09z.pgrb221.ctl.f06.grib2"},
    {"sref", "nomads", "20240101", 9, 6, "arw/n2",
     "http://nomads.test/pub/data/nccf/com/sref/prod/sref.20240101/09/pgrb/sref_arw.t09z.pgrb132.n2.f06.grib2"},
    {"sref", "nomads", "20240101", 9, 6, "arw/pgrb%2f", "error: unsupported product 'arw/pgrb%2f' for model 'sref'"},
    {"sref", "azure", "20240101", 9, 6, "arw", "unsupported://azure/sref"},
    {"refs", "aws", "20240101", 0, 1, "ffri",
     "http://aws-rrfs.test/rrfs_public/refs.20240101/00/enspost/refs.t00z.ffri.f01.conus.grib2"},
    {"refs", "aws", "20240101", 0, 1, "ffri_ak", "error: unsupported product 'ffri_ak' for model 'refs'"},
    {"refs", "aws", "20240101", 0, 1, "mean_ak_sprd",
     "http://aws-rrfs.test/rrfs_public/refs.20240101/00/enspost/refs.t00z.sprd.f01.ak.grib2"},
    {"refs", "aws", "20240101", 0, 1, "conus", "error: unsupported product 'conus' for model 'refs'"},
    {"refs", "aws", "20240101", 12, 60, "probability-puerto-rico",
     "http://aws-rrfs.test/rrfs_public/refs.20240101/12/enspost/refs.t12z.prob.f60.pr.grib2"},
    {"refs", "aws", "20240101", 12, 6, "average/hawaii/conus",
     "http://aws-rrfs.test/rrfs_public/refs.20240101/12/enspost/refs.t12z.avrg.f06.conus.grib2"},
    {"refs", "nomads", "20240101", 0, 1, "mean", "unsupported://nomads/refs"},
};
// In these refs rows the later of two competing words wins: `mean_ak_sprd` gives `sprd` for `ak`,
// and `average/hawaii/conus` gives `avrg` for `conus`. A kind is required, so `conus` alone is
// refused, while a missing region means `conus`, as with `ffri`. For sref, `spread/pgrb243` gains
// `_3hrly` when no interval is given, and `nmb/p3` takes grid `pgrb132`. `%2f` is an escaped
// slash, which is why `arw/pgrb%2f` must not pass as a grid word.
INSTANTIATE_TEST_SUITE_P(Ensembles, BuildModelUrls, ::testing::ValuesIn(kEnsembles));

// The permitted ECMWF steps depend on the cycle. At 00z and 12z they are 3-hourly to f144 and then
// 6-hourly, so f150 passes and f147 does not. At 06z and 18z they end at f144, so f150 is refused.
// For aifs the source decides whether this cadence applies: f147 from ecmwf is refused, yet f43848
// from earth2-archive passes.
const UrlCase kOtherFeeds[] = {
    {"rrfs-a", "aws", "20240101", 0, 60, "na",
     "http://aws-rrfs.test/rrfs_a/rrfs.20240101/00/rrfs.t00z.prslev.3km.f060.na.grib2"},
    {"rrfs-a", "aws", "20240101", 0, 1, "prslev_hi",
     "http://aws-rrfs.test/rrfs_a/rrfs.20240101/00/rrfs.t00z.prslev.2p5km.f001.hi.grib2"},
    {"rrfs-a", "aws", "20240101", 0, 1, "natlev-na",
     "http://aws-rrfs.test/rrfs_a/rrfs.20240101/00/rrfs.t00z.natlev.3km.f001.na.grib2"},
    {"rrfs-a", "aws", "20240101", 0, 1, "subh_pr",
     "http://aws-rrfs.test/rrfs_a/rrfs.20240101/00/rrfs.t00z.prslev.2p5km.subh.f001.pr.grib2"},
    {"rrfs-a", "aws", "20240101", 0, 1, "nat_conus", "error: unsupported product 'nat_conus' for model 'rrfs-a'"},
    {"rrfs-a", "nomads", "20240101", 0, 1, "nat_conus", "unsupported://nomads/rrfs-a"},
    {"rrfs-public", "aws", "20240101", 3, 2, "sfc",
     "http://aws-rrfs.test/rrfs_public/rrfs.20240101/03/rrfs.t03z.2dfld.3km.f002.conus.grib2"},
    {"rrfs-public", "aws", "20240101", 3, 2, "prs-conus",
     "http://aws-rrfs.test/rrfs_public/rrfs.20240101/03/rrfs.t03z.prslev.3km.f002.conus.grib2"},
    {"rrfs-public", "aws", "20240101", 3, 2, "na", "error: unsupported product 'na' for model 'rrfs-public'"},
    {"rrfs-firewx", "aws", "20240101", 6, 36, "2dfld-firewx",
     "http://aws-rrfs.test/rrfs_public/firewx.20240101/06/rrfs.t06z.2dfld.1p5km.f036.firewx_lcc.grib2"},
    {"rrfs-firewx", "aws", "20240101", 6, 1, "pressure",
     "http://aws-rrfs.test/rrfs_public/firewx.20240101/06/rrfs.t06z.prslev.1p5km.f001.firewx_lcc.grib2"},
    {"rrfs-firewx", "aws", "20240101", 6, 1, "prs", "error: unsupported product 'prs' for model 'rrfs-firewx'"},
    {"ecmwf-open-data", "ecmwf", "20240101", 6, 150, "oper",
     "error: unsupported forecast hour '150' for model 'ecmwf-open-data' cycle '06z': 06/18z open-data runs "
     "expose 3-hourly steps to 144h only"},
    {"ecmwf-open-data", "ecmwf", "20240101", 12, 150, "ifs",
     "http://ecmwf.test/forecasts/20240101/12z/ifs/0p25/oper/20240101120000-150h-oper-fc.grib2"},
    {"ecmwf-open-data", "ecmwf", "20240101", 12, 147, "oper",
     "error: unsupported forecast hour '147' for model 'ecmwf-open-data' cycle '12z': 00/12z open-data runs "
     "expose 3-hourly steps to 144h, then 6-hourly steps to 360h"},
    {"ecmwf-open-data", "ecmwf", "20240101", 3, 0, "oper",
     "error: unsupported forecast hour '0' for model 'ecmwf-open-data' cycle '03z': ECMWF open-data runs are "
     "currently expected at 00/06/12/18 UTC"},
    {"ecmwf-open-data", "ecmwf", "20240101", 0, 0, "ensemble",
     "http://ecmwf.test/forecasts/20240101/00z/ifs/0p25/enfo/20240101000000-0h-enfo-fc.grib2"},
    {"ecmwf-open-data", "ecmwf", "20240101", 18, 144, "wave",
     "http://ecmwf.test/forecasts/20240101/18z/ifs/0p25/wave/20240101180000-144h-wave-fc.grib2"},
    {"ecmwf-open-data", "ecmwf", "20240101", 0, 3, "aifs",
     "error: unsupported product 'aifs' for model 'ecmwf-open-data'"},
    {"ecmwf-open-data", "aws", "20240101", 3, 1, "nonsense", "unsupported://aws/ecmwf-open-data"},
    {"aifs", "ecmwf", "20240101", 0, 147, "oper",
     "error: unsupported forecast hour '147' for model 'aifs' cycle '00z': AIFS-Single open data follows the "
     "ECMWF open-data step cadence; use aifs-inference for experimental multi-year AIFS NetCDF runs"},
    {"aifs", "ecmwf", "20240101", 0, 150, "aifs-single-v2",
     "http://ecmwf.test/forecasts/20240101/00z/aifs-single/0p25/oper/20240101000000-150h-oper-fc.grib2"},
    {"aifs", "ecmwf", "20240101", 18, 150, "oper",
     "error: unsupported forecast hour '150' for model 'aifs' cycle '18z': AIFS-Single open data follows the "
     "ECMWF open-data step cadence; use aifs-inference for experimental multi-year AIFS NetCDF runs"},
    {"aifs", "ecmwf", "20240101", 6, 3, "ens", "error: unsupported product 'ens' for model 'aifs'"},
    {"aifs", "earth2-archive", "20240101", 18, 43848, "", "earth2-archive://aifs/20240101T18Z/lead43848.nc"},
    {"aifs", "nomads", "20240101", 0, 6, "oper", "unsupported://nomads/aifs"},
    {"wrf", "gdex", "20240101", 0, 4, "d612005_hist3d",
     "error: unsupported forecast hour '4' for model 'wrf' cycle '00z': WRF GDEX product 'hist3D' is "
     "published every 3 hours; requested valid time 04Z is off cadence"},
    {"wrf", "gdex", "20240101", 0, 6, "d612005_hist3d",
     "http://gdex-tds.test/thredds/fileServer/files/g/d612005/hist3D/202401/wrf3d_d01_2024-01-01_06:00:00.nc"},
    {"wrf", "gdex", "20231231", 0, 48, "d612005-future2d",
     "http://gdex-tds.test/thredds/fileServer/files/g/d612005/future2D/202401/wrf2d_d01_2024-01-02_00:00:00.nc"},
    {"wrf", "gdex", "20240228", 23, 1, "D612005-HIST2D",
     "http://gdex-tds.test/thredds/fileServer/files/g/d612005/hist2D/202402/wrf2d_d01_2024-02-29_00:00:00.nc"},
    {"wrf", "gdex", "19000228", 12, 12, "d612005",
     "http://gdex-tds.test/thredds/fileServer/files/g/d612005/hist2D/190003/wrf2d_d01_1900-03-01_00:00:00.nc"},
    {"wrf", "gdex", "20240101", 5, 0, "d999999",
     "http://gdex-tds.test/thredds/fileServer/files/d999999/202401/wrfout_d01_2024-01-01_05:00:00.nc"},
    {"wrf", "gdex", "20240101", 5, 0, "d999999_x1", "error: unsupported product 'd999999_x1' for model 'wrf'"},
    {"wrf", "gdex", "20240101", 5, 0, "x612005", "error: unsupported product 'x612005' for model 'wrf'"},
    {"wrf", "gdex", "20240101", 5, 0, "X612005-Hist", "error: unsupported product 'X612005-Hist' for model 'wrf'"},
    {"wrf", "aws", "20240101", 5, 0, "x612005", "unsupported://aws/wrf"},
};
// The `hist3D` cadence is judged on the valid hour: 00z plus 4 is off the 3-hour grid, 00z plus 6
// is on it. The February rows pin the leap-year rule. 2024-02-28 23z plus 1 hour is 29 February,
// but 1900-02-28 12z plus 12 hours is 1 March, because a century year is a leap year only if it
// divides by 400.
INSTANTIATE_TEST_SUITE_P(OtherFeeds, BuildModelUrls, ::testing::ValuesIn(kOtherFeeds));

// A request read back from elsewhere is checked before anything of it reaches a path.
const UrlCase kUntrustedCycles[] = {
    {"gfs", "aws", "2024-01-01", 0, 3, "0p25", "error: invalid cycle date '2024-01-01', expected YYYYMMDD"},
    {"gfs", "aws", "../../..", 0, 3, "0p25", "error: invalid cycle date '../../..', expected YYYYMMDD"},
    {"hrrr", "azure", "20230229", 0, 3, "sfc", "error: invalid cycle date '20230229', expected YYYYMMDD"},
    {"hrrr", "ncei", "20240101", 30, 3, "sfc", "error: invalid cycle hour 30, expected 0..23"},
    {"aifs", "aifs-inference", "2024/101", 0, 0, "", "error: invalid cycle date '2024/101', expected YYYYMMDD"},
};
// `../../..` and `2024/101` are both exactly eight characters long, so a length check alone would
// let their slashes into a path. `20230229` is all digits but names no real day. The cycle is
// checked before the source: hrrr from ncei gives the marker with a good cycle, but the cycle
// error with hour 30.
INSTANTIATE_TEST_SUITE_P(UntrustedCycles, BuildModelUrls, ::testing::ValuesIn(kUntrustedCycles));

// Dots, hyphens and blanks inside the word become underscores. A slash stays, because products
// such as `arw_2p5km/conus` are split on it later. Outer blanks must be trimmed before the
// replacing, or they would leave underscores at the ends.
TEST(NormalizeProductToken, TrimsLowerCasesAndJoinsWithUnderscores) {
  EXPECT_EQ(normalize_product_token(" PGRB2.0p25 "), "pgrb2_0p25");
  EXPECT_EQ(normalize_product_token("d612005-hist2d"), "d612005_hist2d");
  // Trimming covers Unicode white space as well as ASCII: the ideographic space U+3000 and the tab
  // go from the front, the paragraph separator U+2029 from the end.
  EXPECT_EQ(normalize_product_token("\u3000\tArw 2p5km/Conus\u2029"), "arw_2p5km/conus");
  EXPECT_EQ(normalize_product_token("\u00c9T\u00c9"), "\u00c9t\u00c9");  // only A-Z change
  // Blanks around a no-break space leave nothing, the same as giving no product. Some models
  // accept that, as the hrrr-ak row with an empty product does.
  EXPECT_EQ(normalize_product_token(" \u00a0 "), "");
}

// Each step changes the environment and asks again, so the test relies on `base_url` reading the
// variable at every call. A value cached on first use would fail it.
TEST(BaseUrlSettings, DefaultWhenUnsetOrBlankAndTrailingSlashesDropped) {
  // The variable belongs to the whole process and outlasts this test, which is why the test host
  // is put back after the last step.
  const char* name = "VELMOR_NCEI_BASE_URL";
  ::unsetenv(name);
  EXPECT_EQ(base_url(BaseUrlRole::Ncei), base_url_default(BaseUrlRole::Ncei));
  ::setenv(name, "   ", 1);
  // Three blanks count as unset. Taken literally, they would become the start of every ncei URL.
  EXPECT_EQ(base_url(BaseUrlRole::Ncei), base_url_default(BaseUrlRole::Ncei));
  ::setenv(name, "http://127.0.0.1:8080/mirror//", 1);
  // Both trailing slashes go and the inner `/mirror` stays. Paths are joined on with a slash of
  // their own, so one left here would be doubled.
  EXPECT_EQ(base_url(BaseUrlRole::Ncei), "http://127.0.0.1:8080/mirror");
  ::setenv(name, testing::test_host(BaseUrlRole::Ncei).c_str(), 1);
  for (std::size_t i = 0; i < kBaseUrlRoleCount; ++i) {
    std::string_view fallback = base_url_default(static_cast<BaseUrlRole>(i));
    EXPECT_TRUE(fallback.starts_with("https://")) << fallback;
    EXPECT_FALSE(fallback.ends_with("/")) << fallback;
  }
}

}  // namespace
}  // namespace velmor::models
