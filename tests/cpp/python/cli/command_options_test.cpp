#include "velmor/python/cli/command_options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::python::cli {
namespace {

using Words = std::vector<std::string>;

TEST(CommandOptions, PrepareData) {
  auto r = parse_prepare_data_options(Words{"--date-yyyymmdd", "20240501", "--hours", "0-2"});
  ASSERT_TRUE(r) << r.error();
  PrepareModelDataRequestJson expect;
  expect.date_yyyymmdd = "20240501";
  expect.forecast_hours = std::vector<std::uint16_t>{0, 1, 2};
  EXPECT_EQ(*r, expect);  // every other field unset

  r = parse_prepare_data_options(Words{"--products", "a,b", "--product", "c", "--model", "gfs", "--model", "nam",
                                       "--hours", "5", "--forecast-hours", "1,0", "--no-cache", "--cycle", "+6"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->products, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r->model, "nam");
  EXPECT_EQ(r->forecast_hours, (std::vector<std::uint16_t>{0, 1}));  // a repeat replaces the list
  EXPECT_EQ(r->no_cache, true);
  EXPECT_EQ(r->cycle_utc, 6);

  r = parse_prepare_data_options(Words{"--products", " , ,"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->products);

  struct Case {
    Words words;
    std::string error;
  } errors[] = {
      {{"--date=20240501"},
       "unknown prepare-data option '--date=20240501' (an option and its value are two words: --date 20240501)"},
      {{"--cycle"}, "--cycle requires a value"},
      {{"--cycle", "-1"}, "invalid --cycle value '-1': expected a whole number from 0 to 23"},
      // A cycle is an hour of the day, whatever the field can hold.
      {{"--cycle", "300"}, "invalid --cycle value '300': expected a whole number from 0 to 23"},
      {{"--cycle", "24"}, "invalid --cycle value '24': expected a whole number from 0 to 23"},
      {{"--hours", "3-1"}, "invalid --hours range '3-1': start is after end"},
      {{"--forecast-hours", "1,,2"}, "invalid --forecast-hours component '': expected a whole number, 0 or more"},
      {{"--model", "hrrr", "extra"}, "unknown prepare-data option 'extra'"},
      // A slip of an option word is told with the option meant.
      {{"--forcast-hours", "1"}, "unknown prepare-data option '--forcast-hours' (did you mean `--forecast-hours`?)"},
      {{"--prodcut", "x"}, "unknown prepare-data option '--prodcut' (did you mean `--product`?)"},
  };
  for (const auto& c : errors) EXPECT_EQ(parse_prepare_data_options(c.words).error(), c.error);
}

TEST(CommandOptions, RequestTextReplacesEverything) {
  const auto path = std::filesystem::temp_directory_path() / "velmor_cli_options_request.json";
  std::ofstream(path) << R"({"date": "20240502"})";
  // Options before and after are dropped, each with a warning; unknown words are not looked at.
  auto r = parse_prepare_data_options(Words{"--model", "gfs", "--request", path.string(), "--bogus", "--cycle"});
  ASSERT_TRUE(r) << r.error();
  PrepareModelDataRequestJson expect;
  expect.date_yyyymmdd = "20240502";
  expect.warnings = {"option `--model` ignored: the request file replaces the command-line options",
                     "option `--cycle` ignored: the request file replaces the command-line options"};
  EXPECT_EQ(*r, expect);

  auto maps = parse_render_maps_options(Words{"--domain", "conus", "--products", "a", "--request", path.string()});
  ASSERT_TRUE(maps);
  EXPECT_FALSE(maps->domain);
  EXPECT_FALSE(maps->products);
  EXPECT_EQ(maps->date_yyyymmdd, "20240502");

  auto inline_json = parse_sample_point_options(Words{"--request-json", R"({"lat": 40.5, "lon": -97})"});
  ASSERT_TRUE(inline_json);
  EXPECT_EQ(inline_json->lat, 40.5);
  std::filesystem::remove(path);
}

TEST(CommandOptions, RenderMaps) {
  auto one = parse_render_maps_options(Words{"--domain", "conus"});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->domain, "conus");
  EXPECT_FALSE(one->domains);

  for (const Words& w : {Words{"--domain", "conus,il_chicago"}, Words{"--domain", "conus", "--region", "il_chicago"}}) {
    auto two = parse_render_maps_options(w);
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->domain);
    EXPECT_EQ(two->domains, (std::vector<std::string>{"conus", "il_chicago"}));
  }
  auto repeats = parse_render_maps_options(Words{"--domain", "conus", "--domain", "conus"});
  EXPECT_EQ(repeats->domains, (std::vector<std::string>{"conus", "conus"}));

  auto member = parse_render_maps_options(Words{"--member", "3"});
  ASSERT_TRUE(member->ensemble);
  EXPECT_EQ(member->ensemble->selector, "member");
  EXPECT_EQ(member->ensemble->member_index, 3);
  EXPECT_FALSE(member->ensemble->stat);

  auto both = parse_render_maps_options(Words{"--member", "3", "--stat", "mean"});
  EXPECT_EQ(both->ensemble->selector, "stat");
  EXPECT_EQ(both->ensemble->member_index, 3);
  EXPECT_EQ(both->ensemble->stat, "mean");

  EXPECT_EQ(parse_render_maps_options(Words{"--member", "-1"}).error(),
            "invalid --member value '-1': expected a whole number, 0 or more");

  auto sizes = parse_render_maps_options(Words{"--width", "800", "--height", "600", "--bounds", "-100,-90,30,40,50",
                                               "--direct-recipe", "x", "--derived-recipes", "sbcape,mlcape",
                                               "--windowed-product", "qpf_1h", "--out", "o", "--domain-jobs", "2",
                                               "--allow-large-heavy-domain", "--source-mode", "fastest"});
  ASSERT_TRUE(sizes) << sizes.error();
  EXPECT_EQ(sizes->output_width, 800u);
  EXPECT_EQ(sizes->output_height, 600u);
  EXPECT_EQ(sizes->bounds, (std::vector<double>{-100, -90, 30, 40, 50}));  // counted by the handler
  EXPECT_EQ(sizes->direct_recipes, (std::vector<std::string>{"x"}));
  EXPECT_EQ(sizes->derived_recipes, (std::vector<std::string>{"sbcape", "mlcape"}));
  EXPECT_EQ(sizes->windowed_products, (std::vector<std::string>{"qpf_1h"}));
  EXPECT_EQ(sizes->out_dir, std::filesystem::path("o"));
  EXPECT_EQ(sizes->domain_jobs, 2u);
  EXPECT_EQ(sizes->allow_large_heavy_domain, true);

  auto empty = parse_render_maps_options(Words{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RenderMapsRequestJson{});
  EXPECT_EQ(parse_render_maps_options(Words{"--output-width", "1"}).error(),
            "unknown render-maps option '--output-width'");
}

TEST(CommandOptions, LightningSatelliteAndPoints) {
  auto l = parse_render_lightning_options(Words{"--out", "a", "--out-dir", "b", "--max-age-min", "15", "--width", "10",
                                                "--high-speed-png", "--region", "texas"});
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->out_dir, "b");
  EXPECT_EQ(l->max_age_min, 15.0);
  EXPECT_EQ(l->domain, "texas");
  EXPECT_EQ(l->high_speed_png, true);

  auto s = parse_render_satellite_options(Words{"--sector", "meso1", "--auto-bounds", "--sequence-count", "8",
                                                "--sequence-gif", "--product", "a,b", "--products", "c", "--no-glm",
                                                "--glm-max-age-min", "nan", "--out", "x", "--retry-sleep-ms", "5"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->sector, "meso1");
  EXPECT_EQ(s->auto_bounds, true);
  EXPECT_EQ(s->sequence_count, 8u);
  EXPECT_EQ(s->products, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s->no_glm, true);
  EXPECT_FALSE(s->download_glm);
  EXPECT_EQ(s->out_dir, std::filesystem::path("x"));
  EXPECT_EQ(s->retry_sleep_ms, 5u);
  EXPECT_EQ(parse_render_satellite_options(Words{"--bogus"}).error(), "unknown render-satellite option '--bogus'");

  auto p = parse_sample_point_options(
      Words{"--lat", "40.5", "--lon", "-97.25", "--fhours", "0, 6,6", "--variable", "t2m,rh2m", "--method", "nearest"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->lat, 40.5);
  EXPECT_EQ(p->lon, -97.25);
  EXPECT_EQ(p->forecast_hours, (std::vector<std::uint16_t>{0, 6, 6}));
  EXPECT_EQ(p->variables, (std::vector<std::string>{"t2m", "rh2m"}));
  EXPECT_FALSE(p->date_yyyymmdd);  // the handler rejects it, not the reader
  EXPECT_EQ(parse_sample_point_options(Words{"--lat", " 40.5"}).error(),
            "invalid --lat value ' 40.5': expected a number");
  EXPECT_EQ(parse_sample_point_options(Words{"--fhours", "0-6"}).error(),
            "invalid --fhours component '0-6': expected a whole number, 0 or more");
}

}  // namespace
}  // namespace velmor::python::cli
