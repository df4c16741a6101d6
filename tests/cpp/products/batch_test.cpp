/*
 * Runs the direct batch on HRRR GRIB files and checks what comes out: recipes are grouped by the
 * product they need, each group's fields are decoded or taken from the extract cache, and a recipe
 * ends up either drawn or listed as a blocker with a reason. The fixture gives each test its own
 * folders and a decoder that counts its calls, which is how cache use is observed. A test fills in
 * the recipe names, builds an hour from chosen files and calls run. Decoded values and file hashes
 * are compared with independent tools, so python3 with eccodes and the ecCodes command line
 * programs must be installed.
 */
#include "velmor/products/direct/batch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/model_world.hpp"
#include "velmor/core/warnings.hpp"

#include "hashlib_oracle.hpp"
#include "world_hour.hpp"

using namespace velmor;
using core::ModelId;
using core::SourceId;
using products::DirectRecipeBlocker;
using products::LoadedHourFetches;
namespace fs = std::filesystem;

namespace velmor::products {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the blocker type. Without it a failed comparison would not show the slug and reason as readable
// text.
void PrintTo(const DirectRecipeBlocker& b, std::ostream* os) { *os << "{" << b.recipe_slug << ": " << b.reason << "}"; }
}  // namespace velmor::products

namespace {

using velmor::testing::kPrs;
using velmor::testing::kSfc;

// Parameters for the shared suite: a single run, the 23z cycle of 2024-03-01 at forecast hour 0.
// The hours built by hour_of carry the same cycle and must be changed together with it.
struct BatchWorld {
  static constexpr const char* name = "direct_batch";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws"}; }
};

// Returns only what the command prints to standard output. The exit status is dropped, so a
// command that fails shows up as empty or short text; callers have to check the amount of data
// they get.
std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
  }
  return out;
}

// The values ecCodes decodes for the first message of `short_name` on `level`, rows laid
// out north first as ours are.
std::vector<double> eccodes_values(const fs::path& file, const std::string& short_name, int level) {
  // Stops at the first matching message. When jScansPositively is 1 the rows run from south to
  // north, so they are reversed as whole rows, keeping west to east within each. repr prints
  // enough digits for each double to be read back exactly.
  const std::string script =
      "import eccodes as ec, sys\n"
      "f = open(sys.argv[1], 'rb')\n"
      "while True:\n"
      "    h = ec.codes_grib_new_from_file(f)\n"
      "    if h is None: break\n"
      "    if ec.codes_get(h, 'shortName') == sys.argv[2] and ec.codes_get(h, 'level') == int(sys.argv[3]):\n"
      "        nx, ny = ec.codes_get(h, 'Nx'), ec.codes_get(h, 'Ny')\n"
      "        v = list(ec.codes_get_values(h))\n"
      "        if ec.codes_get(h, 'jScansPositively') == 1:\n"
      "            v = [x for r in range(ny - 1, -1, -1) for x in v[r * nx:(r + 1) * nx]]\n"
      "        print(' '.join(repr(float(x)) for x in v))\n"
      "        break\n";
  const fs::path py = file.parent_path() / "values.py";
  // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
  // and closed before Python opens it.
  std::ofstream(py) << script;
  std::istringstream in(
      run_text("python3 '" + py.string() + "' '" + file.string() + "' " + short_name + " " + std::to_string(level)));
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Fixture whose tests change context_ and then call run. Its folders are only named here, not
// created, because several tests check which of them the batch itself makes.
class DirectBatch : public velmor::testing::ModelWorldSuite<BatchWorld> {
 protected:
  void SetUp() override {
    ModelWorldSuite::SetUp();
    // The folder carries the name of the test, so tests cannot see each other's cache, and
    // removing it first clears what an earlier run of the program left behind. The base SetUp has
    // to come before this, since world_ is used here.
    dir_ = world_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    context_.model = ModelId::Hrrr;
    context_.out_dir = (dir_ / "out").string();
    context_.cache_root = (dir_ / "cache").string();
  }

  static void add_fetch(LoadedHourFetches& hour, const std::string& product, const fs::path& file) {
    velmor::testing::add_world_fetch(hour, product, file);
  }
  // Builds an hour holding just the listed products. A product left out has neither a file nor a
  // recorded error, which is how the tests create a missing fetch.
  static LoadedHourFetches hour_of(const std::vector<std::pair<std::string, fs::path>>& fetches) {
    LoadedHourFetches hour;
    hour.cycle = {"20240301", 23};
    hour.model = ModelId::Hrrr;
    hour.source = SourceId::Aws;
    for (const auto& [product, file] : fetches) add_fetch(hour, product, file);
    return hour;
  }

  // The recipes are not a parameter: they come from context_.recipe_slugs, which must be set
  // before the call.
  auto run(const LoadedHourFetches& hour, bool use_cache) {
    return products::run_direct_batch_plan(context_, hour, context_.cache_root, use_cache, counting_decoder_);
  }

  fs::path dir_;
  products::DirectRenderContext context_;
  int decoder_calls_ = 0;
  // Wraps the real decoder and counts calls, not fields: a product group with several selectors
  // still counts once. It captures this, so the count belongs to the fixture of the running test,
  // and a test may replace the whole function to damage the results.
  products::DirectFieldDecoder counting_decoder_ = [this](auto... args) {
    ++decoder_calls_;
    return io::decode_selected_fields(args...);
  };
};

TEST_F(DirectBatch, FirstRunDecodesAndTheSecondReadsEverythingFromTheCache) {
  context_.recipe_slugs = {"2m_temperature", "500mb_height_winds", "composite_reflectivity"};
  const auto hour = hour_of({{"sfc", world_->file(kSfc)}, {"prs", world_->file(kPrs)}});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    decoder_calls_ = 0;
    auto batch = run(hour, true);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    // One call for each of the two products on the first pass, and none on the second, when all
    // five fields come from the cache.
    EXPECT_EQ(decoder_calls_, pass == 0 ? 2 : 0);
    EXPECT_TRUE(batch->blockers.empty());
    ASSERT_EQ(batch->recipes.size(), 3u);
    ASSERT_EQ(batch->families.size(), 2u);
    EXPECT_EQ(batch->date_yyyymmdd, "20240301");
    EXPECT_EQ(batch->hour_utc, 23);
    // The order of the families is not that of the request: prs comes first although both the
    // recipe list and the hour begin with sfc.
    const auto& prs = batch->families[0];
    const auto& sfc = batch->families[1];
    EXPECT_EQ(prs.product, "prs");
    EXPECT_EQ(sfc.product, "sfc");
    for (const auto& f : batch->families) {
      // prs supplies height and the two wind components for the 500 mb map, sfc the temperature
      // and the reflectivity. Hits and misses are counted per selector, and 3 + 2 gives the five
      // fields checked below.
      const std::uint64_t selectors = f.product == "prs" ? 3 : 2;
      EXPECT_EQ(f.extract_cache_hits, pass == 0 ? 0 : selectors) << f.product;
      EXPECT_EQ(f.extract_cache_misses, pass == 0 ? selectors : 0) << f.product;
      EXPECT_EQ(f.fetch_mode, products::ExtractMode::WholeFileStructuredExtract);
      EXPECT_TRUE(f.fetch_ms == 7);
      EXPECT_EQ(f.fetch.requested_source, SourceId::Aws);
    }
    EXPECT_EQ(sfc.fetch.fetch_key, "hrrr:20240301:23z:f000:sfc->sfc");
    EXPECT_EQ(sfc.fetch.planned_family_aliases, (std::vector<std::string>{"nat", "sfc"}));
    EXPECT_EQ(sfc.input_fetch.fetch_key, sfc.fetch.fetch_key);
    EXPECT_EQ(sfc.input_fetch.planned_family_aliases, (std::vector<std::string>{"nat"}));
    // The expected hash is computed outside the code under test, so an error in its own hashing
    // cannot cancel out.
    EXPECT_EQ(sfc.input_fetch.bytes_sha256, velmor::testing::python_sha256(world_->file(kSfc)));
    EXPECT_EQ(prs.input_fetch.bytes_sha256, velmor::testing::python_sha256(world_->file(kPrs)));
    EXPECT_EQ(batch->fetch_truths.at("sfc").resolved_url, "http://127.0.0.1/hrrr.t23z.wrfsfcf00.grib2");
    EXPECT_EQ(batch->fields.size(), 5u);

    // Decoded (and cached) values are ecCodes' own.
    struct Oracle {
      const char* slug;
      const char* short_name;
      int level;
      std::string file;
    };
    const Oracle oracle[] = {{"2m_temperature", "2t", 2, kSfc},
                             {"composite_reflectivity", "refc", 0, kSfc},
                             {"500mb_height_winds", "gh", 500, kPrs},
                             {"500mb_height_winds", "u", 500, kPrs}};
    for (const auto& [slug, short_name, level, file] : oracle) {
      const auto* row = models::canonical_recipe_slug(slug);
      // Only the "u" row checks a wind component; the others check the filled field of their
      // recipe, which for the 500 mb map is the height.
      const auto& spec = std::string_view(short_name) == "u" ? *row->wind_u : *row->filled;
      const auto& field = batch->fields.at(*spec.selector);
      EXPECT_EQ(field.values.size(), field.grid.nx() * field.grid.ny());
      static std::map<std::string, std::vector<double>> seen;  // ecCodes once per message
      const std::string id = file + short_name + std::to_string(level);
      if (!seen.contains(id)) seen[id] = eccodes_values(world_->file(file), short_name, level);
      const std::vector<double>& expected = seen[id];
      // Must stay an ASSERT: the loop below indexes both vectors, and an ecCodes script that
      // failed would have left the expected one empty.
      ASSERT_EQ(field.values.size(), expected.size()) << slug;
      // The tolerance is relative with an absolute floor: a height of 5500 may differ by 0.55, a
      // reflectivity near zero by 0.0001.
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(field.values[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << slug << " at " << i;
    }
  }
}

// Every field finds one of its patterns (alternatives, most preferred first)
// in the inventory of the product its group fetches, and the group asks for
// all of them.
TEST_F(DirectBatch, GroupPatternsAreInTheInventoryOfTheirProduct) {
  context_.recipe_slugs = {"2m_temperature_10m_winds", "500mb_height_winds", "700mb_rh_height_winds",
                           "composite_reflectivity", "mslp_10m_winds"};
  auto resolved = products::resolve_direct_recipes(context_.model, context_.recipe_slugs);
  ASSERT_TRUE(resolved.has_value());
  const auto groups = products::build_direct_fetch_plan(context_, *resolved);
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& r : *resolved) {
    const auto selectors = models::plan_field_selectors(r.plan);
    // The group is looked up by the recipe's first selector only. The checks below then require
    // that this one group covers all the other fields of the recipe as well.
    const auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return std::find(g.selectors.begin(), g.selectors.end(), selectors[0]) != g.selectors.end();
    });
    ASSERT_NE(g, groups.end());
    std::ifstream in(world_->file((g->product == "prs" ? kPrs : kSfc) + ".idx"));
    const std::string idx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto* spec : r.plan.fields) {
      bool found = false;
      for (std::string_view p : spec->idx_patterns) {
        // Two different demands meet in this loop: each alternative must be among the patterns the
        // group asks for, but a single one found in the inventory is enough for the field.
        EXPECT_NE(std::find(g->idx_patterns.begin(), g->idx_patterns.end(), p), g->idx_patterns.end()) << p;
        // Inventory entries are separated by colons, so the pattern is searched with one on either
        // side and cannot match part of a longer name. A pattern that already ends in a colon gets
        // no second one.
        found = found || idx.find(":" + std::string(p) + (p.ends_with(":") ? "" : ":")) != std::string::npos;
      }
      EXPECT_TRUE(found) << r.recipe->slug << " " << spec->key << " in " << g->product;
    }
  }
}

TEST_F(DirectBatch, WithoutTheCacheNothingIsReadOrWritten) {
  context_.recipe_slugs = {"2m_temperature"};
  const auto hour = hour_of({{"sfc", world_->file(kSfc)}});
  for (int pass = 0; pass < 2; ++pass) {
    auto batch = run(hour, false);
    ASSERT_TRUE(batch.has_value()) << batch.error().message;
    ASSERT_EQ(batch->families.size(), 1u);
    EXPECT_EQ(batch->families[0].extract_cache_hits, 0u);
    // The selector counts as a miss even with the cache switched off.
    EXPECT_EQ(batch->families[0].extract_cache_misses, 1u);
  }
  // The counter is not reset between passes, so 2 means that each pass decoded anew.
  EXPECT_EQ(decoder_calls_, 2);
  EXPECT_TRUE(fs::is_directory(context_.out_dir));
  // With the cache off its folder is not even created, while the output folder is made either way.
  EXPECT_FALSE(fs::exists(context_.cache_root));
}

TEST_F(DirectBatch, EmptyRequestCreatesTheFoldersAndNothingElse) {
  // The recipe list is left empty, so the sfc file offered here has no taker and is not decoded.
  // With the cache on, both folders are still made.
  auto batch = run(hour_of({{"sfc", world_->file(kSfc)}}), true);
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  EXPECT_TRUE(batch->recipes.empty() && batch->families.empty() && batch->blockers.empty() && batch->fields.empty() &&
              batch->fetch_truths.empty());
  EXPECT_TRUE(fs::is_directory(context_.out_dir));
  EXPECT_TRUE(fs::is_directory(context_.cache_root));
  EXPECT_EQ(decoder_calls_, 0);
}

// An output folder that cannot be made fails the call before any decode; a cache folder that
// cannot be made costs only the cache: the map is drawn, and the run hears why nothing was kept.
TEST_F(DirectBatch, AnOutputFolderThatCannotBeMadeFailsTheCallACacheFolderOnlyWarns) {
  fs::create_directories(dir_);
  // A plain file in the place of a parent folder makes creating anything below it fail for every
  // user, root included, which removing write permission would not.
  std::ofstream(dir_ / "plain_file") << "x";
  context_.recipe_slugs = {"2m_temperature"};
  context_.out_dir = (dir_ / "plain_file" / "out").string();
  context_.cache_root = (dir_ / "cache").string();
  auto batch = run(hour_of({{"sfc", world_->file(kSfc)}}), true);
  ASSERT_FALSE(batch.has_value());
  EXPECT_NE(batch.error().message.find("plain_file"), std::string::npos) << batch.error().message;
  EXPECT_FALSE(batch.error().resolution.has_value());
  EXPECT_EQ(decoder_calls_, 0);

  context_.out_dir = (dir_ / "out").string();
  context_.cache_root = (dir_ / "plain_file" / "cache").string();
  // Created before the run, so that warnings raised during it are collected, and given the same
  // cache folder that the run will use.
  const core::WarningCollector warnings(context_.cache_root);
  auto drawn = run(hour_of({{"sfc", world_->file(kSfc)}}), true);
  ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
  EXPECT_TRUE(drawn->blockers.empty());
  ASSERT_EQ(drawn->recipes.size(), 1u);
  const auto texts = warnings.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts.front().starts_with("cache: could not create ")) << texts.front();
}

TEST_F(DirectBatch, UnknownRecipeFailsTheCall) {
  context_.recipe_slugs = {"2m_temperature", "nope"};
  // The hour is empty, so the error can only come from the recipe name. One unknown name fails the
  // whole call, although the other is valid; a missing file would merely block its own recipe.
  auto batch = run(hour_of({}), true);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().message, "unknown recipe 'nope'");
}

TEST_F(DirectBatch, Blockers) {
  // The HRRR surface file with the rain, freezing-rain and ice-pellet flags
  // added (copies of the gust message under their parameter numbers) and no
  // snow flag.
  fs::create_directories(dir_);
  const fs::path precip = dir_ / "precip.grib2";
  {
    // set -e ends the shell at the first failing command, so the ASSERT on the exit status covers
    // the whole chain. A GRIB file is a plain sequence of messages, which is why cat can append
    // the changed copies. They still hold gust speeds, which does not matter here: the cases look
    // at which recipes are drawn, not at values.
    std::string cmd = "set -e; cd '" + dir_.string() + "'; grib_copy -w shortName=gust '" +
                      world_->file(kSfc).string() + "' gust.grib2; cp '" + world_->file(kSfc).string() + "' '" +
                      precip.string() + "'";
    for (int number : {192, 193, 194})
      cmd += "; grib_set -s parameterCategory=1,parameterNumber=" + std::to_string(number) + " gust.grib2 c" +
             std::to_string(number) + ".grib2; cat c" + std::to_string(number) + ".grib2 >> '" + precip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  struct Case {
    const char* name;
    std::vector<std::string> slugs;
    LoadedHourFetches hour;
    std::vector<DirectRecipeBlocker> blockers;
    std::vector<std::string> drawn;
  };
  // The hour itself names Aws as its source, but the recorded error is filed under Nomads, and the
  // blocker text reports the source of that error. Without such an entry the same gap is reported
  // as a missed fetch, as in the first case.
  LoadedHourFetches nomads_failed = hour_of({{"prs", world_->file(kPrs)}});
  nomads_failed.fetch_errors.emplace(products::FetchKey{ModelId::Hrrr, {"20240301", 23}, 0, SourceId::Nomads, "sfc"},
                                     "HTTP status 503");
  // A blocked recipe does not fail the batch, and the others are drawn in the order of the
  // request. In the composite case the absent snow flag blocks precipitation_type only;
  // categorical_rain, one of its own kind from the same file, is still drawn.
  const Case cases[] = {
      {"missing family",
       {"500mb_height_winds", "2m_temperature"},
       hour_of({{"prs", world_->file(kPrs)}}),
       {{"2m_temperature", "direct planner missed fetch for canonical family 'sfc'"}},
       {"500mb_height_winds"}},
      {"failed on the NOAA server",
       {"2m_temperature_10m_winds", "500mb_height_winds"},
       nomads_failed,
       {{"2m_temperature_10m_winds", "direct fetch failed for canonical family 'sfc' from Nomads: HTTP status 503"}},
       {"500mb_height_winds"}},
      {"one composite component without a message",
       {"precipitation_type", "categorical_rain", "2m_temperature"},
       hour_of({{"sfc", precip}}),
       {{"precipitation_type", "composite component 'categorical_snow' missing selector categorical_snow_surface"}},
       {"categorical_rain", "2m_temperature"}},
      {"nothing blocked",
       {"categorical_rain", "2m_temperature"},
       hour_of({{"sfc", precip}}),
       {},
       {"categorical_rain", "2m_temperature"}},
  };
  for (const Case& c : cases) {
    context_.recipe_slugs = c.slugs;
    // The cache stays off, so each case decodes its own file and cannot lean on extracts left by
    // the case before it.
    auto batch = run(c.hour, false);
    ASSERT_TRUE(batch.has_value()) << c.name << ": " << batch.error().message;
    EXPECT_EQ(batch->blockers, c.blockers) << c.name;
    std::vector<std::string> drawn;
    for (const auto& r : batch->recipes) drawn.emplace_back(r.recipe->slug);
    EXPECT_EQ(drawn, c.drawn) << c.name;
  }
}

TEST_F(DirectBatch, AFieldWhoseValuesDoNotFillItsGridIsRefused) {
  context_.recipe_slugs = {"2m_temperature", "500mb_height_winds"};
  const auto hour = hour_of({{"sfc", world_->file(kSfc)}, {"prs", world_->file(kPrs)}});
  // This run must not use the cache: stored extracts would let the next one finish without calling
  // the damaged decoder at all.
  auto clean = run(hour, false);
  ASSERT_TRUE(clean.has_value()) << clean.error().message;
  // Any field serves as the sample, because the expected reason below is the same for both
  // products. That holds as long as the two files have grids with the same number of points.
  const auto& sample = clean->fields.begin()->second;
  const std::size_t n = sample.grid.nx() * sample.grid.ny();
  const std::string reason = core::CoreError::invalid_field_data_length(n, n - 1).message();

  counting_decoder_ = [](auto... args) {
    auto result = io::decode_selected_fields(args...);
    // Only the first field of each decode loses a value, yet the whole group is refused: the other
    // prs fields are intact and still do not appear in the batch.
    if (result && !result->fields.empty()) result->fields.front().values.pop_back();
    return result;
  };
  auto batch = run(hour, true);
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  EXPECT_TRUE(batch->families.empty());
  EXPECT_TRUE(batch->fields.empty());
  // Blockers follow the order of the product groups, prs before sfc, and not the order of the
  // request.
  const std::vector<DirectRecipeBlocker> expected = {{"500mb_height_winds", reason}, {"2m_temperature", reason}};
  EXPECT_EQ(batch->blockers, expected);
  EXPECT_TRUE(batch->recipes.empty());
  // Nothing of the refused groups reached the cache: a clean second run decodes both.
  decoder_calls_ = 0;
  // The damaging decoder did not count its calls, so the counting one is put back before the last
  // run.
  counting_decoder_ = [this](auto... args) {
    ++decoder_calls_;
    return io::decode_selected_fields(args...);
  };
  auto again = run(hour, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(decoder_calls_, 2);
  EXPECT_TRUE(again->blockers.empty());
}

}  // namespace
