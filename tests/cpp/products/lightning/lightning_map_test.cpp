/*
 * Checks the lightning map from its bounds to the files it writes. The first tests cover the small
 * parts alone: wrapping and checking bounds, choosing flashes inside them, the grid for the
 * projection, and the folder and subtitle texts. The last two run render_glm_lightning on whole
 * folders, then compare the paths, counts, report and picture with what Python peers build or read
 * from the same data. Those two need the peers and skip without them.
 */
#include "velmor/products/lightning/lightning_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "glm_peers.hpp"
#include "velmor/core/json.hpp"
#include "velmor/render/map/text_boxes.hpp"

namespace velmor::products {
namespace {

using namespace testing;

// The order is west, east, south, north, and the first two run eastward.
constexpr LightningBounds kCalifornia = {-125.0, -114.0, 32.0, 42.5};

// Sets the position alone; tests that depend on the time set time_utc themselves.
GlmFlash at(double lat, double lon) {
  GlmFlash f;
  f.lat = lat;
  f.lon = lon;
  return f;
}

// Longitudes wrap into the range above -180 up to 180, so 190 becomes -170 and -180 becomes 180.
// Latitudes are never wrapped: the poles are allowed and anything past them is refused.
TEST(LightningBounds, ValidatesAndWrapsTheEdges) {
  auto ok = validate_lightning_bounds({190, -190, -90, 90});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->west, -170);
  EXPECT_EQ(ok->east, 170);
  EXPECT_EQ(validate_lightning_bounds({-180, 180, 0, 1})->west, 180);
  // In turn: no height, south above north, a latitude past either pole, and a value that is not
  // finite in the west, east and south places.
  const LightningBounds bad[] = {{0, 1, 5, 5},   {0, 1, 6, 5},        {0, 1, -91, 0}, {0, 1, 0, 90.5},
                                 {NAN, 1, 0, 1}, {0, INFINITY, 0, 1}, {0, 1, NAN, 1}};
  for (const LightningBounds& b : bad) {
    auto r = validate_lightning_bounds(b);
    ASSERT_FALSE(r) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    EXPECT_EQ(r.error().message(), kLightningBoundsMessage);
  }
}

TEST(LightningBounds, FlashesInside) {
  struct Case {
    LightningBounds bounds;
    double lat, lon;
    bool inside;
  };
  // A west edge greater than the east one means the box crosses 180, so 170 to -170 holds 175 and
  // -175 but not 0. Edges count as inside: latitude 10 is in and 10.001 is out. Both ends of -180
  // to 180 wrap to 180, and that must mean the whole circle, not a box without width. Invalid
  // bounds and a NaN latitude give false rather than an error.
  const Case cases[] = {
      {{170, -170, -10, 10}, 0, 175, true},    {{170, -170, -10, 10}, 0, -175, true},
      {{170, -170, -10, 10}, 0, 0, false},     {{-180, 179.5, -10, 10}, 0, 179.9, true},
      {{-180, 179.5, -10, 10}, 0, -0.1, true}, {{-10, 10, -10, 10}, 0, -5, true},
      {{-10, 10, -10, 10}, 0, 5, true},        {{-10, 10, -10, 10}, 0, 20, false},
      {{-10, 10, -10, 10}, -10, 0, true},      {{-10, 10, -10, 10}, 10, 0, true},
      {{-10, 10, -10, 10}, 10.001, 0, false},  {{-10, 10, 10, -10}, 0, 0, false},   // invalid bounds
      {{190, 200, -10, 10}, 0, -165, true},    {{-180, 180, -10, 10}, 0, 0, true},  // the whole circle
      {{-180, 180, -10, 10}, 0, 90, true},     {{-180, 180, -10, 10}, 0, -179.5, true},
      {{-10, 10, -10, 10}, NAN, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flash_in_bounds(at(c.lat, c.lon), c.bounds), c.inside)
        << c.bounds[0] << " " << c.bounds[1] << " " << c.lat << " " << c.lon;
  }
}

TEST(LightningFrame, GridCentreAndTheWholeCircle) {
  auto dateline = lightning_frame({170, -170, 0, 10});
  ASSERT_TRUE(dateline);
  EXPECT_EQ(dateline->lat.size(), 48u * 48u);
  // The middle is taken along the way across 180, from 170 to 190; the plain average of 170 and
  // -170 would be 0, on the far side of the globe.
  EXPECT_EQ(dateline->central_lon, 180.0);
  // The grid is stored row by row, 48 points each, from the south-west corner: index 47 ends the
  // first row and index 47 * 48 starts the northernmost one.
  EXPECT_EQ(dateline->lon[0], 170.0f);
  EXPECT_EQ(dateline->lon[47], -170.0f);
  EXPECT_EQ(dateline->lat[47 * 48], 10.0f);
  EXPECT_NEAR(dateline->lon[24], -179.787f, 1e-3);  // 170 + 24/47 * 20, wrapped

  auto globe = lightning_frame({-180, 180, -60, 60});
  ASSERT_TRUE(globe);
  EXPECT_EQ(globe->central_lon, 0.0);
  std::set<float> columns(globe->lon.begin(), globe->lon.begin() + 48);
  EXPECT_EQ(columns.size(), 47u);  // the first and last column meet at 180
  // The crop keeps -180 and 180 apart. Wrapped like the grid's longitudes, both would be 180 and
  // the crop would have no width.
  EXPECT_EQ(globe->crop.west, -180.0);
  EXPECT_EQ(globe->crop.east, 180.0);
  // A box of 359.5 degrees is centred on 0 like the full circle, not on its own middle at -0.25.
  EXPECT_EQ(lightning_frame({-180, 179.5, 0, 1})->central_lon, 0.0);
  EXPECT_EQ(lightning_frame({-10, 10, 0, 1})->central_lon, 0.0);
  EXPECT_EQ(lightning_frame({-125, -114, 32, 42.5})->origin_lat, 37.25);
  EXPECT_FALSE(lightning_frame({0, 1, 2, 1}));
}

TEST(LightningTexts, SlugAndSubtitles) {
  // The blanks at the ends go, capitals become small, and each other character outside letters,
  // digits and the hyphen becomes one underscore, so " / " gives three. The ô is one character and
  // gives one underscore, although it takes more than one byte in UTF-8. Underscores at either end
  // are then removed.
  const std::pair<const char*, const char*> slugs[] = {{"  Pacific NW / Coast  ", "pacific_nw___coast"},
                                                       {"California", "california"},
                                                       {"_x-1_", "x-1"},
                                                       {"Côte", "c_te"},
                                                       {"", ""},
                                                       {"___", ""}};
  for (const auto& [in, out] : slugs) EXPECT_EQ(lightning_domain_slug(in), out) << in;

  const core::UtcDateTime end = *core::utc_date_time(2024, 5, 2, 18, 15, 40);
  std::vector<GlmFlash> thirty;
  for (int i = 0; i < 30; ++i) {
    GlmFlash f = at(35, -120);
    // Three flashes for each minute from 18:05 to 18:14. The line still ends at 18:15:40, so its
    // end is the time passed in and not the newest flash.
    f.time_utc = *core::utc_date_time(2024, 5, 2, 18, 5 + i / 3, 0);
    thirty.push_back(f);
  }
  auto [left, right] = lightning_subtitles("California", thirty, end, 30);
  EXPECT_EQ(left, "California | 2024-05-02 18:05:00-18:15:40Z");
  EXPECT_EQ(right, "30 flashes | recency <= 30 min");
  EXPECT_EQ(lightning_subtitles("California", {}, end, 12.4).second, "0 flashes | recency <= 12 min");
  // Without flashes there is no first time, so the end time stands on both sides.
  EXPECT_EQ(lightning_subtitles("California", {}, end, 12.4).first, "California | 2024-05-02 18:15:40-18:15:40Z");
}

// The time line names the date and the window to the second, as the satellite frames name
// their scan time: a window inside one minute reads as one, not "18:00-18:00Z"; one that
// crosses midnight names both dates; a flash's fraction of a second is cut, not rounded up.
TEST(LightningTexts, TimeLineNamesTheDateAndTheWindowToTheSecond) {
  struct Case {
    core::UtcDateTime first, end;
    const char* line;
  };
  const auto t = [](int d, int h, int m, int s, std::uint32_t ns = 0) {
    return core::UtcDateTime{core::utc_date_time(2024, 5, d, h, m, s)->unix_seconds, ns};
  };
  const Case cases[] = {
      {t(2, 18, 0, 5), t(2, 18, 0, 48), "California | 2024-05-02 18:00:05-18:00:48Z"},
      {t(2, 18, 0, 5, 999'000'000), t(2, 18, 0, 5, 999'000'000), "California | 2024-05-02 18:00:05-18:00:05Z"},
      {t(1, 23, 59, 30), t(2, 0, 0, 10), "California | 2024-05-01 23:59:30-2024-05-02 00:00:10Z"},
  };
  for (const Case& c : cases) {
    GlmFlash f = at(35, -120);
    f.time_utc = c.first;
    EXPECT_EQ(lightning_subtitles("California", std::vector<GlmFlash>{f}, c.end, 5).first, c.line);
  }
}

// Fields not set here, such as max_age_min and high_speed_png, keep the defaults of the request;
// tests change them afterwards.
GlmLightningRequest california_request(const fs::path& data, const fs::path& out) {
  GlmLightningRequest r;
  r.data_dir = data;
  r.domain = "California";
  r.domain_label = "California";
  r.out_dir = out;
  r.bounds = kCalifornia;
  r.width = 1000;
  r.height = 860;
  return r;
}

// The generated storm over California: files where they belong, the report as the peer builds
// it from the stored numbers, the picture as Pillow reads it.
TEST(GlmLightningMap, StormOverCaliforniaAgainstPeers) {
  VELMOR_NEED_GLM_PEERS();
  const fs::path storm = storm_dir(45);
  ScratchDir out;
  GlmLightningRequest request = california_request(storm, out.path());
  request.max_age_min = 12;  // the storm's 15 minutes then run through the whole ramp
  // Must exist before the render call, since the texts drawn in that call are read from it
  // afterwards.
  render::TextBoxWatch watch;
  auto run = render_glm_lightning(request);
  ASSERT_TRUE(run) << run.error().message();
  // The frame's chrome stands whole in its slots: the title, the domain and scan time at the
  // left, the satellite and window at the right.
  const auto canvases = watch.canvases();
  ASSERT_EQ(canvases.size(), 1u);
  std::vector<std::string> titles, subtitles;
  for (const render::TakenText& t : canvases[0]) {
    if (t.kind == render::TextKind::Title) titles.push_back(t.text);
    if (t.kind == render::TextKind::Subtitle) subtitles.push_back(t.text);
  }
  EXPECT_EQ(titles.size(), 1u);
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(subtitles[0], "California | 2024-05-02 18:00:00-18:14:59Z") << "the date and the window to the second";
  EXPECT_NE(subtitles[1].find("flashes"), std::string::npos) << subtitles[1];
  // The folder is named by the domain's slug and the minute of the newest flash, with seconds cut:
  // 18:14:59 gives T1814Z, not T1815Z.
  const fs::path folder = out.path() / "lightning" / "california" / "20240502T1814Z" / "raw";
  EXPECT_EQ(run->png_path, folder / "glm_flashes.png");
  EXPECT_EQ(run->data_json_path, folder / "glm_flashes.json");
  EXPECT_EQ(run->n_files, 45u);
  EXPECT_GT(run->flash_count_in_domain, 500u);
  // Age does not remove flashes. The storm is longer than the 12 minute window, yet each flash in
  // the domain is drawn.
  EXPECT_EQ(run->flash_count_drawn, run->flash_count_in_domain);
  // The picture and the report are the only files, so nothing temporary may be left behind.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()).size(), 2u);

  ScratchDir peer;
  // Domain, label and bounds repeat those of california_request and must change with them, because
  // the two reports are compared as whole texts, spacing and number format included.
  const std::string spec =
      R"({"domain": "California", "domain_label": "California", "bounds": [-125.0, -114.0, 32.0, 42.5]})";
  write_text(peer.path() / "spec.json", spec);
  glm_oracle({"report", storm.string(), (peer.path() / "spec.json").string(), (peer.path() / "report.json").string()});
  const std::string ours = read_text(run->data_json_path);
  EXPECT_EQ(ours, read_text(peer.path() / "report.json"));
  // Makes sure that the storm holds a flash without energy, so the comparison above covers null as
  // well.
  EXPECT_NE(ours.find("\"energy_j\": null"), std::string::npos);
  EXPECT_NE(ours.find("\"time_utc\": \"2024-05-02T18:14:"), std::string::npos);

  glm_oracle({"png", run->png_path.string(), (peer.path() / "png.json").string()});
  auto png = core::JsonValue::parse(read_text(peer.path() / "png.json"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->find("mode")->as_string(), "RGBA");
  const auto& size = png->find("size")->as_array();
  EXPECT_EQ(size[0].to_u64(), 1000u);  // the request's canvas, untrimmed
  EXPECT_EQ(size[1].to_u64(), 860u);
  // Flashes older than the window keep the ramp's last colour, dark red.
  const auto& ramp = png->find("ramp")->as_array();
  EXPECT_GT(ramp[4].as_uint(), 20u);
}

TEST(GlmLightningMap, EmptyDomainStampAndFailures) {
  VELMOR_NEED_GLM_PEERS();
  ScratchDir data;
  // Newest flash at 18:15:59.9: the folder is that minute's.
  write_glm_files(
      data.path(),
      "[" + glm_file("OR_GLM-L2-LCFA_G18_s20241231815000_e1_c1.nc", "[50, 36]", "[10, -120]", "[59.9, 1]") + "]");
  ScratchDir out;
  GlmLightningRequest r = california_request(data.path(), out.path());
  r.domain = "  Pacific NW / Coast ";
  // The flash at 50, 10 is too far north and the one at 36, -120 too far west, so each fails on a
  // different axis.
  r.bounds = {-10, 10, 30, 40};  // holds neither flash
  r.high_speed_png = true;
  auto run = render_glm_lightning(r);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->png_path,
            out.path() / "lightning" / "pacific_nw___coast" / "20240502T1815Z" / "raw" / "glm_flashes.png");
  // The total counts what was loaded, before the bounds are applied. An empty domain still gives a
  // picture and a report, and the report's last time comes from the flashes outside it.
  EXPECT_EQ(run->flash_count_total, 2u);
  EXPECT_EQ(run->flash_count_in_domain, 0u);
  EXPECT_EQ(run->flash_count_drawn, 0u);
  const std::string report = read_text(run->data_json_path);
  EXPECT_NE(report.find("\"flashes\": []"), std::string::npos);
  EXPECT_NE(report.find("\"last\": \"2024-05-02T18:15:59.900Z\""), std::string::npos);
  EXPECT_TRUE(fs::exists(run->png_path));

  // Bad bounds fail after the read, leaving the empty folder.
  ScratchDir out2;
  r.out_dir = out2.path();
  r.domain = "x";
  // South is 40 and north is 30, which validate_lightning_bounds refuses.
  r.bounds = {0, 1, 40, 30};
  auto bad = render_glm_lightning(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), kLightningBoundsMessage);
  // The folder name needs the newest flash, so the data must be read before the folder can be
  // made.
  const fs::path empty = out2.path() / "lightning" / "x" / "20240502T1815Z" / "raw";
  EXPECT_TRUE(fs::is_directory(empty));
  EXPECT_TRUE(fs::is_empty(empty));

  // A missing folder fails before anything is created.
  ScratchDir out3;
  // A path that does not exist yet; the scratch folder itself does, and could not show whether the
  // render created anything.
  r.out_dir = out3.path() / "never";
  r.data_dir = data.path() / "absent";
  auto missing = render_glm_lightning(r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "GLM data dir not found: " + (data.path() / "absent").string() +
                                           " (name the folder with --data-dir or data_dir, or set VELMOR_GLM_DIR)");
  EXPECT_FALSE(fs::exists(r.out_dir));
}

}  // namespace
}  // namespace velmor::products
