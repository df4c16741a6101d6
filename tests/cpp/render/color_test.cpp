/*
 * Pins down the path from colour text to a painted value: hex strings become packed colours, stops
 * become palettes, segments become levels, and colours with levels become a lookup that answers a
 * data value with a fill colour or with nothing. Expected values are often built with functions
 * checked earlier, such as parse_hex_color and interpolate_colors, so a change in one of those
 * shows up in several cases at once. Many comparisons of doubles and colours are exact, so a
 * different rounding rule or order of floating-point operations is enough to break them.
 */
#include "velmor/render/color/color.hpp"
#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/color/weather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace velmor::render {
namespace {

TEST(HexColor, LenientForms) {
  struct Case {
    const char* text;
    Rgba expected;
  };
  // The lenient parser never fails: a pair it cannot read, or one that is absent, counts as 0, and
  // digits after the third pair are ignored. Pairs are cut by bytes, so the two-byte letters in
  // the last case fill the red and green pairs and "ff" is still blue. That literal is split
  // because "\xa9ff" would be read as one long hex escape.
  const Case cases[] = {
      {"#0b3c5d", pack_rgba(11, 60, 93)},
      {"0b3c5d", pack_rgba(11, 60, 93)},
      {"##0B3C5D", pack_rgba(11, 60, 93)},
      {"#11223344", pack_rgba(17, 34, 51)},
      {"#zz8000", pack_rgba(0, 128, 0)},
      {"#+f+a00", pack_rgba(15, 10, 0)},
      {"#12", pack_rgba(18, 0, 0)},
      {"###", pack_rgba(0, 0, 0)},
      {"#\xc3\xa9\xc3\xa9"
       "ff",
       pack_rgba(0, 0, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.expected) << c.text;
}

TEST(HexColor, StrictParserRejectsMalformedConstants) {
  EXPECT_EQ(parse_weather_hex("#0b3c5d"), pack_rgba(11, 60, 93));
  EXPECT_EQ(parse_weather_hex("8A8A8A"), pack_rgba(138, 138, 138));
  const std::pair<const char*, const char*> bad[] = {
      {"#zz0000", "valid red component"}, {"#00zz00", "valid green component"}, {"#0000z", "valid blue component"}};
  for (auto [text, message] : bad) {
    try {
      parse_weather_hex(text);
      // Reached only when the parser returns without throwing. An exception of a type other than
      // std::logic_error passes the handler and fails the test through the framework.
      ADD_FAILURE() << text;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(Interpolate, RoundingEndsAndDegenerateStops) {
  // The middle of three samples is 127.5 in each channel, which rounds away from zero to 128.
  const Rgba bw[] = {pack_rgba(0, 0, 0), pack_rgba(255, 255, 255)};
  EXPECT_EQ(interpolate_colors(bw, 3),
            (std::vector<Rgba>{pack_rgba(0, 0, 0), pack_rgba(128, 128, 128), pack_rgba(255, 255, 255)}));

  // Blending two or more stops drops their alpha: stops with alpha 10 and 20 come out opaque, even
  // where a sample falls exactly on a stop.
  const Rgba translucent[] = {pack_rgba(1, 2, 3, 10), pack_rgba(4, 5, 6, 20)};
  EXPECT_EQ(interpolate_colors(translucent, 2), (std::vector<Rgba>{pack_rgba(1, 2, 3), pack_rgba(4, 5, 6)}));

  // Alpha survives when nothing is blended: a lone stop is repeated as it is, and a request for
  // one colour returns the first stop untouched.
  const Rgba clear[] = {pack_rgba(9, 9, 9, 0)};
  EXPECT_EQ(interpolate_colors(clear, 5), std::vector<Rgba>(5, pack_rgba(9, 9, 9, 0)));
  EXPECT_EQ(interpolate_colors(translucent, 1), std::vector<Rgba>{pack_rgba(1, 2, 3, 10)});
  EXPECT_TRUE(interpolate_colors({}, 0).empty());
  // A palette with no stops (high below low) gives an empty ramp instead of
  // reading past the list.
  EXPECT_TRUE(interpolate_colors({}, 5).empty());

  const auto winds = palette_colors(ColormapId::Winds);
  ASSERT_EQ(winds.size(), 60u);
  EXPECT_EQ(winds.front(), parse_hex_color("#ffffff"));
  EXPECT_EQ(winds.back(), parse_hex_color("#a05a0a"));
  // Colour 1 of 60 over 13 stops: t = 12/59 between #ffffff and #87cefa.
  const double f = 1.0 / 59.0 * 12.0;
  auto ch = [f](int a, int b) { return std::uint8_t(std::round((b - a) * f + a)); };
  // With f = 12/59, about 0.203, the channels are 230.6, 245.03 and 253.98, so the expected colour
  // is (231, 245, 254).
  EXPECT_EQ(winds[1], pack_rgba(ch(255, 0x87), ch(255, 0xce), ch(255, 0xfa)));
}

TEST(Colormaps, CountsAndEnds) {
  // Indexed by the numeric value of ColormapId, so reordering the enum or inserting into it means
  // moving these entries too. An entry left off the end would silently be 0.
  const std::size_t counts[colormap_count] = {80, 100, 160, 100, 100, 80, 80,  11,  70,   27,
                                              60, 180, 130, 100, 100, 9,  130, 100, 1500, 2};
  for (std::size_t id = 0; id < colormap_count; ++id)
    EXPECT_EQ(palette_colors(ColormapId(id)).size(), counts[id]) << "colormap " << id;

  const auto cape = palette_colors(ColormapId::Cape);
  EXPECT_EQ(cape.front(), parse_hex_color("#ffffff"));
  EXPECT_EQ(cape.back(), parse_hex_color("#bc9195"));
  EXPECT_EQ(palette_colors(ColormapId::LapseRate).back(), parse_hex_color("#da99e7"));
  EXPECT_EQ(palette_colors(ColormapId::Diverging).front(), pack_rgba(0x0b, 0x3c, 0x5d));
  EXPECT_EQ(palette_colors(ColormapId::Reflectivity)[8], parse_hex_color("#0d4f5d"));
  EXPECT_EQ(palette_colors(ColormapId::ShadedOverlay),
            (std::vector<Rgba>{pack_rgba(0, 0, 0, 0), pack_rgba(0, 0, 0, 0x60)}));
  // Dewpoint and temperature share their colours: the first dewpoint entry is what
  // temperature_color_f gives for -39.5.
  EXPECT_EQ(palette_colors(ColormapId::Dewpoint).front(), temperature_color_f(-39.5));
  EXPECT_EQ(palette_colors(ColormapId::Temperature), temperature_palette(std::nullopt, 180));
  const auto precip = palette_colors(ColormapId::Precip);
  // The first entry is plain white and the second is already #dcdcdc, so there is a jump here and
  // no blend out of white.
  EXPECT_EQ(precip[0], pack_rgba(255, 255, 255));
  EXPECT_EQ(precip[1], parse_hex_color("#dcdcdc"));
  EXPECT_EQ(precip.back(), parse_hex_color("#542f17"));

  // The seven numbers are colour counts, one for each segment. A count of 0 adds nothing, and a
  // count of 2 gives just the two end colours of its segment.
  EXPECT_EQ(segmented_ramp({0, 0, 0, 0, 0, 0, 0}).size(), 0u);
  EXPECT_EQ(segmented_ramp({0, 2, 0, 0, 0, 0, 0}),
            (std::vector<Rgba>{parse_hex_color("#37536a"), parse_hex_color("#a7c8ce")}));
}

TEST(Colormaps, PaletteNames) {
  EXPECT_EQ(colormap_for_palette(PaletteName::SimIr), ColormapId::SimIr);
  // The number itself is fixed here, not only the name, because palettes are also reached by
  // casting an index to ColormapId.
  EXPECT_EQ(std::size_t(colormap_for_palette(PaletteName::SimIr)), 16u);
  EXPECT_EQ(colormap_for_palette(PaletteName::MlMetric), ColormapId::MlMetric);
  EXPECT_EQ(parse_palette_name("sim_ir"), PaletteName::SimIr);
  EXPECT_EQ(parse_palette_name("shaded_overlay"), PaletteName::ShadedOverlay);
  EXPECT_EQ(parse_palette_name("cape_ratio"), std::nullopt);
  // Casting each index relies on PaletteName running from 0 without gaps. The round trip then
  // proves that no two palettes share a text.
  for (std::size_t i = 0; i < palette_name_count; ++i)
    EXPECT_EQ(parse_palette_name(palette_name_text(PaletteName(i))), PaletteName(i));
}

TEST(Colormaps, TemperatureFunctions) {
  // Temperatures outside the table take its end colours, so 120 and 150 look the same.
  EXPECT_EQ(temperature_color_f(-100), parse_hex_color("#6d6758"));
  EXPECT_EQ(temperature_color_f(150), parse_hex_color("#b88f9a"));
  EXPECT_EQ(temperature_color_f(120), parse_hex_color("#b88f9a"));
  // Halfway between #e6e7d0 and #b8e0b6, halves away from zero.
  EXPECT_EQ(temperature_color_f(45), pack_rgba(207, 228, 195));
  EXPECT_EQ(temperature_color_f(0), parse_hex_color("#8f8976")) << "lower bound belongs to the next segment";

  // No range, the range -60 to 120 and a range far beyond both ends must all give the same full
  // ramp, while 30 to 45 keeps just two stops.
  const auto all = temperature_palette(std::nullopt, 40);
  EXPECT_EQ(temperature_palette(std::pair{-60.0, 120.0}, 40), all);
  const std::string_view cut[] = {"#0f5575", "#6d8c77"};
  EXPECT_EQ(temperature_palette(std::pair{30.0, 45.0}, 7), color_ramp_from_hex(cut, 7));
  EXPECT_EQ(temperature_palette(std::pair{-500.0, 5000.0}, 40), all) << "indices saturate to 0 and 18";

  const double bins[] = {0, 10};
  // Bin edges are in Celsius and the colour is taken at the middle of the bin: 0 to 10 has its
  // middle at 5 °C, which is 41 °F. One colour comes out per pair of edges, so a single edge gives
  // none.
  EXPECT_EQ(temperature_bin_colors(bins), std::vector<Rgba>{temperature_color_f(41)});
  EXPECT_TRUE(temperature_bin_colors(std::span<const double>(bins, 1)).empty());
}

TEST(Levels, SegmentsAndSubdivision) {
  // The 121 levels are 100 values below 10 and 21 from 10 to 20 in steps of 0.5. The end of a
  // segment is exclusive, which is why 20.1 is given to let 20 in.
  const auto stp = levels_from_segments({0, 10, 0.1}, {10, 20.1, 0.5});
  ASSERT_EQ(stp.size(), 121u);
  EXPECT_NEAR(stp[99], 9.9, 1e-9);
  EXPECT_NE(stp[99], 9.9) << "values carry the rounding of repeated addition";
  EXPECT_EQ(stp[100], 10.0);
  EXPECT_EQ(stp.back(), 20.0);

  // The first segment stops before 10 and yields 0 and 5, the second yields 5, 10 and 15, and the
  // doubled 5 is kept once.
  const auto joined = levels_from_segments({0, 10, 5}, {5, 20, 5});
  EXPECT_EQ(joined, (std::vector<double>{0, 5, 10, 15})) << "a repeated first value is dropped";
  EXPECT_TRUE(levels_from_segments({5, 5, 1}, {3, 1, 1}).empty());
  EXPECT_TRUE(levels_from_segments({0, 5, 0}, {0, 5, -1}).empty()) << "steps that never advance add nothing";

  const double lv[] = {0, 10, 5, 20};
  // Points that do not rise above the last one kept are dropped. The step from 10 down to 5 offers
  // 7.5 and 5, and both go; the step from 5 to 20 then adds 12.5 and 20.
  EXPECT_EQ(subdivide_levels(lv, 2, 2), (std::vector<double>{0, 5, 10, 12.5, 20}));
  // A factor of 1, or fewer levels than the minimum in the last argument, returns the input as it
  // is, including the 5 that is out of order.
  EXPECT_EQ(subdivide_levels(lv, 1, 2), (std::vector<double>{0, 10, 5, 20}));
  EXPECT_EQ(subdivide_levels(lv, 2, 5), (std::vector<double>{0, 10, 5, 20}));
  const double thirds[] = {0, 1};
  // Written as multiples of 1.0 / 3.0 because the vectors are compared exactly, and 2.0 / 3.0
  // reached another way could differ in the last bit.
  EXPECT_EQ(subdivide_levels(thirds, 3, 2), (std::vector<double>{0, 1.0 / 3.0, 2.0 * (1.0 / 3.0), 3.0 * (1.0 / 3.0)}));
}

TEST(IntervalColors, PositionRule) {
  const Rgba ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double lv[] = {0, 1, 5, 10};
  // An interval is coloured by where its lower edge lies in the whole range: 0, 1 and 5 out of 10
  // are positions 0, 0.1 and 0.5, which pick entries 0, 1 and 5 of the ten. The upper edge plays
  // no part.
  EXPECT_EQ(interval_colors(ten, lv), (std::vector<Rgba>{1, 2, 6}));
  // Equal levels leave no range to divide by, so each interval falls back to the first colour.
  const double flat[] = {3, 3, 3};
  EXPECT_EQ(interval_colors(ten, flat), (std::vector<Rgba>{1, 1}));
  EXPECT_TRUE(interval_colors({}, lv).empty());
  EXPECT_TRUE(interval_colors(ten, std::span<const double>(lv, 1)).empty());
  const Rgba one[] = {42};
  EXPECT_EQ(interval_colors(one, lv), (std::vector<Rgba>{42, 42, 42}));
}

TEST(Presets, LevelsColoursAndExtension) {
  struct Case {
    ScalePreset preset;
    std::size_t levels;
    double first, last;
    // Size of the whole colour table, which need not match the number of intervals: Cin has 12
    // intervals and 80 colours.
    std::size_t colors;
    Extend extend;
  };
  const Case cases[] = {
      {ScalePreset::Cape, 81, 0, 8000, 80, Extend::Max},
      {ScalePreset::ThreeCape, 71, 0, 500, 100, Extend::Max},
      {ScalePreset::Cin, 13, -300, 0, 80, Extend::Min},
      {ScalePreset::Lcl, 21, 0, 4000, 80, Extend::Max},
      {ScalePreset::Lfc, 11, 0, 5000, 80, Extend::Max},
      {ScalePreset::El, 16, 0, 15000, 80, Extend::Max},
      {ScalePreset::Srh, 101, 0, 1000, 100, Extend::Max},
      {ScalePreset::Stp, 121, 0, 20, 100, Extend::Max},
      {ScalePreset::Scp, 60, 0, 29.5, 80, Extend::Max},
      {ScalePreset::Ehi, 111, 0, 20, 160, Extend::Max},
      {ScalePreset::CapeRatio, 23, 0, 1.1000000000000003, 11, Extend::Max},
      {ScalePreset::Uh, 61, 0, 400, 80, Extend::Max},
      {ScalePreset::LapseRate, 71, 3.0, 10.0, 80, Extend::Both},
  };
  for (const Case& c : cases) {
    const ColorScale s = preset_color_scale(c.preset);
    SCOPED_TRACE(int(c.preset));
    // Must stop the case on a mismatch, since front() and back() below are undefined on an empty
    // vector.
    ASSERT_EQ(s.levels.size(), c.levels);
    EXPECT_EQ(s.levels.front(), c.first);
    EXPECT_NEAR(s.levels.back(), c.last, 1e-9);
    EXPECT_EQ(s.colors.size(), c.colors);
    EXPECT_EQ(s.extend, c.extend);
    EXPECT_FALSE(s.mask_below);
    EXPECT_TRUE(std::is_sorted(s.levels.begin(), s.levels.end()));
  }
  // The loop's tolerance of 1e-9 would also accept 1.1, so the exact sum left by repeated addition
  // is checked separately.
  EXPECT_EQ(preset_color_scale(ScalePreset::CapeRatio).levels.back(), 1.1000000000000003);
  const auto three = preset_color_scale(ScalePreset::ThreeCape).levels;
  // The step changes at 300: sixty levels from 0 to 295 are 5 apart, and the remaining eleven
  // reach from 300 to 500.
  EXPECT_EQ(three[59], 295.0);
  EXPECT_EQ(three[60], 300.0);

  const ColorScale li = diagnostic_color_scale(DiagnosticScale::LiftedIndex);
  EXPECT_EQ(li.levels.size(), 13u);
  EXPECT_EQ(li.colors.front(), parse_hex_color("#8f2d1f"));
  EXPECT_EQ(li.extend, Extend::Both);
  EXPECT_EQ(diagnostic_color_scale(DiagnosticScale::TemperatureAdvection).colors.front(), parse_hex_color("#0b3c5d"));
  const ColorScale shear = diagnostic_color_scale(DiagnosticScale::BulkShear);
  EXPECT_EQ(shear.levels.back(), 60.0);
  EXPECT_EQ(shear.colors, palette_colors(ColormapId::Winds));
  EXPECT_EQ(shear.extend, Extend::Max);
  const ColorScale at = diagnostic_color_scale(DiagnosticScale::ApparentTemperature);
  EXPECT_EQ(at.levels.size(), 16u);
  EXPECT_EQ(at.levels.back(), 45.0);
  EXPECT_EQ(at.colors, palette_colors(ColormapId::Temperature));

  const ColorScale pal = color_scale_from_palette(ColormapId::Precip, {0, 1, 2}, Extend::Max, 0.01);
  EXPECT_EQ(pal.colors.size(), 1500u);
  EXPECT_EQ(pal.mask_below, 0.01);
}

ColorLookup lookup_of(std::vector<Rgba> colors, std::vector<double> levels, Extend extend,
                      std::optional<double> mask = std::nullopt) {
  return prepare_color_lookup(colors, levels, extend, mask, ScaleRefinement{});
}

TEST(Lookup, RefinementAndColouring) {
  const std::vector<Rgba> two = {pack_rgba(0, 0, 0), pack_rgba(255, 255, 255)};
  EXPECT_EQ(lookup_of(two, {0, 1, 2, 3}, Extend::Neither).fill_levels.size(), 4u);
  const ColorLookup five = lookup_of(two, {0, 1, 2, 3, 4}, Extend::Neither);
  // Each of the 4 intervals is split into 8, giving 4 x 8 + 1 = 33 edges, while the bar keeps the
  // original levels. Four levels, as above, are too few and stay unsplit.
  EXPECT_EQ(five.fill_levels.size(), 33u);
  EXPECT_EQ(five.bar_levels, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(five.fill_colors.size(), 32u);
  EXPECT_EQ(five.bar_colors.size(), 4u);
  EXPECT_FALSE(five.under_color);
  EXPECT_FALSE(five.over_color);
  // The table is smoothed to 8 x (2 - 1) + 1 = 9 colours; interval i of 32
  // takes entry floor(i / 32 * 9).
  const auto smooth = interpolate_colors(two, 9);
  // Interval 31 gives 31 / 32 * 9 = 8.7, entry 8, and interval 4 gives 1.125, entry 1.
  EXPECT_EQ(five.fill_colors[31], smooth[8]);
  EXPECT_EQ(five.fill_colors[4], smooth[1]);

  EXPECT_EQ(lookup_fill_color(five, 4.0), five.fill_colors.back()) << "the last level without extension";
  // The two ends differ without extension: a value above the top still takes the last colour,
  // while one below the bottom draws nothing.
  EXPECT_EQ(lookup_fill_color(five, 1e9), five.fill_colors.back());
  EXPECT_EQ(lookup_fill_color(five, -0.1), std::nullopt);
  EXPECT_EQ(lookup_fill_color(five, 0.0), five.fill_colors.front());
  EXPECT_EQ(lookup_fill_color(five, 0.125), five.fill_colors[1]) << "a value on an edge takes the interval above";
  EXPECT_EQ(lookup_fill_color(five, std::numeric_limits<double>::quiet_NaN()), std::nullopt);

  for (Extend e : {Extend::Max, Extend::Both}) {
    const ColorLookup up = lookup_of(two, {0, 1, 2, 3, 4}, e);
    EXPECT_EQ(lookup_fill_color(up, 4.0), smooth.back());
    EXPECT_EQ(up.over_color, smooth.back());
  }
  const ColorLookup both = lookup_of(two, {0, 1, 2, 3, 4}, Extend::Both, 0.5);
  EXPECT_EQ(both.under_color, smooth.front());
  EXPECT_EQ(lookup_fill_color(both, -3), std::nullopt) << "the cut-off wins over the under colour";
  const ColorLookup under = lookup_of(two, {0, 1, 2, 3, 4}, Extend::Min);
  EXPECT_EQ(lookup_fill_color(under, -3), smooth.front());

  const ColorLookup single = lookup_of({pack_rgba(1, 2, 3)}, {0, 1, 2, 3, 4}, Extend::Both);
  EXPECT_EQ(single.fill_colors, std::vector<Rgba>(32, pack_rgba(1, 2, 3)));

  const ColorLookup empty = lookup_of({}, {0, 1, 2, 3, 4}, Extend::Both);
  EXPECT_TRUE(empty.fill_colors.empty());
  // Extend::Both asks for under and over colours, but with no table to take them from both stay
  // unset.
  EXPECT_FALSE(empty.under_color);
  EXPECT_FALSE(empty.over_color);
  for (double v : {-1.0, 0.0, 2.5, 9.0}) EXPECT_EQ(lookup_fill_color(empty, v), std::nullopt);

  // An unsmoothed table keeps transparent entries, and they draw nothing.
  ScaleRefinement raw;
  // Needed to keep the hole: the default smoothing blends the two entries, and blending makes the
  // transparent one opaque.
  raw.color_subdivisions = 1;
  const ColorLookup holes = prepare_color_lookup(std::vector<Rgba>{0, pack_rgba(5, 5, 5)}, std::vector<double>{0, 1, 2},
                                                 Extend::Neither, std::nullopt, raw);
  EXPECT_EQ(lookup_fill_color(holes, 0.5), std::nullopt);
  EXPECT_EQ(lookup_fill_color(holes, 1.5), pack_rgba(5, 5, 5));

  const ColorLookup& dflt = default_color_lookup();
  // Comparing addresses shows that every call hands out the same object.
  EXPECT_EQ(&dflt, &default_color_lookup());
  EXPECT_EQ(dflt.fill_levels, (std::vector<double>{0, 1}));
  EXPECT_EQ(lookup_fill_color(dflt, 0.5), std::nullopt);
}

TEST(Rebin, UnchangedOrSmoothed) {
  const ColorScale s{0.5, {0, 1, 2}, {pack_rgba(0, 0, 0, 40), pack_rgba(255, 255, 255, 40)}, Extend::Both};
  EXPECT_EQ(rebin_color_scale(s, 1, 2), s);
  EXPECT_EQ(rebin_color_scale(s, 4, 10), s);
  // The factor of 2 splits only the levels. Colours are still smoothed to 8 x (2 - 1) + 1 = 9, and
  // the blend turns their alpha of 40 into 255.
  const ColorScale r = rebin_color_scale(s, 2, 2);
  EXPECT_EQ(r.levels, (std::vector<double>{0, 0.5, 1, 1.5, 2}));
  EXPECT_EQ(r.colors, interpolate_colors(s.colors, 9));
  EXPECT_EQ(alpha_of(r.colors.front()), 255);
  EXPECT_EQ(r.mask_below, 0.5);
  EXPECT_EQ(r.extend, Extend::Both);

  const ColorScale nan_levels{std::nullopt, {0, std::nan(""), 2}, {7}, Extend::Neither};
  const ColorScale rn = rebin_color_scale(nan_levels, 1, 2);
  // NaN is unequal to itself, so comparing whole scales could not succeed here even for identical
  // levels; the size and colours are checked instead.
  EXPECT_EQ(rn.levels.size(), 3u) << "levels that hold NaN are rebuilt rather than kept";
  EXPECT_EQ(rn.colors, std::vector<Rgba>{7});
}

}  // namespace
}  // namespace velmor::render
