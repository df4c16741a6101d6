/*
 * Turns the words after a command word into that command's request record by means of a table.
 * Each parse function holds a table whose rows pair the spellings of an option with a closure that
 * reads its value into a Walk. walk_options goes through the words, finds the row of each, runs
 * its closure and at the end moves the gathered text lists into the record. "--request" and
 * "--request-json" leave that path: the record then comes whole from the JSON parser the command
 * passes in. Errors travel in the CliResult, so the first bad word or value ends the walk.
 */
#include "velmor/python/cli/command_options.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "velmor/python/request_warnings.hpp"

namespace velmor::python::cli {
namespace {

using TextList = std::optional<std::vector<std::string>>;

// One reader's state: the record and the running text lists, keyed by the list's first
// option word, that become fields only at the end (an empty list leaves its field unset).
template <class R>
struct Walk {
  // Written to as the options are met, except for the list rows, whose items wait in `lists` until
  // the words run out.
  R record{};
  // The keys are views of the string literals in the static tables, so they stay valid without a
  // copy.
  std::map<std::string_view, std::vector<std::string>> lists;
};

// One line of a command's table. R is the request record, so a row that points at a field of
// another record does not compile.
template <class R>
struct Row {
  // The spellings of one option, all equal in effect. For a list row the first one is also its key
  // in Walk::lists, so no two list rows of a table may begin with the same word, and changing the
  // order changes the key.
  std::vector<std::string_view> words;
  // Reads the option at the current word (and its value) into the walk.
  std::function<CliResult<void>(CliWords&, Walk<R>&, std::string_view option)> read;
  // A text list row: the field it fills at the end (null for a list the caller settles).
  TextList R::*list = nullptr;
  bool is_list = false;
};

// These readers share the shape reader(words, option), so value_row takes them and the
// parse_*_option functions alike. Each hands on the error of take_option_value as it is.
CliResult<std::string> text_value(CliWords& w, std::string_view option) { return take_option_value(w, option); }
CliResult<std::filesystem::path> path_value(CliWords& w, std::string_view option) {
  auto v = take_option_value(w, option);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::filesystem::path(std::move(*v));
}
CliResult<std::vector<double>> bounds_value(CliWords& w, std::string_view option) {
  auto v = take_option_value(w, option);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_bounds_option(*v);
}
// Used by prepare-data, whose "--forecast-hours" takes ranges as in "0-6,12". The option of the
// same name in sample-point-timeseries goes through hour_list_value instead, so the two readers
// cannot be swapped.
CliResult<std::vector<std::uint16_t>> hour_ranges_value(CliWords& w, std::string_view option) {
  auto v = take_option_value(w, option);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_hour_ranges(option, *v);
}
CliResult<std::vector<std::uint16_t>> hour_list_value(CliWords& w, std::string_view option) {
  auto v = take_option_value(w, option);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_hour_component_list(option, *v);
}

// A single-valued option: the last occurrence counts.
template <class R, class T, class Reader>
Row<R> value_row(std::vector<std::string_view> words, std::optional<T> R::*member, Reader reader) {
  // The field is assigned only after the reader succeeded, and a second "--width" simply
  // overwrites the first. The member pointer and the reader are captured by value, because the
  // closure outlives this call inside the table.
  return {std::move(words), [member, reader](CliWords& w, Walk<R>& walk, std::string_view option) -> CliResult<void> {
            auto v = reader(w, option);
            if (!v) return std::unexpected(std::move(v.error()));
            walk.record.*member = std::move(*v);
            return {};
          }};
}

template <class R>
Row<R> text_row(std::vector<std::string_view> words, std::optional<std::string> R::*member) {
  return value_row(std::move(words), member, text_value);
}
template <class R>
Row<R> path_row(std::vector<std::string_view> words, std::optional<std::filesystem::path> R::*member) {
  return value_row(std::move(words), member, path_value);
}

// A flag takes no value word. Its presence sets true and nothing here sets false, so a flag not
// given stays unset. In `--no-cache false` the walk would meet "false" as the next word and refuse
// it as an unknown option.
template <class R>
Row<R> flag_row(std::vector<std::string_view> words, std::optional<bool> R::*member) {
  return {std::move(words), [member](CliWords&, Walk<R>& walk, std::string_view) -> CliResult<void> {
            walk.record.*member = true;
            return {};
          }};
}

// Every occurrence adds its comma-separated items to one running list.
template <class R>
Row<R> list_row(std::vector<std::string_view> words, TextList R::*member) {
  // Taken before `words` is moved into the row, since front() of the emptied vector would be
  // undefined. The view refers to the literal, not to the vector, so it survives the move.
  const std::string_view key = words.front();
  Row<R> row{std::move(words), [key](CliWords& w, Walk<R>& walk, std::string_view option) -> CliResult<void> {
               auto v = take_option_value(w, option);
               if (!v) return std::unexpected(std::move(v.error()));
               // Filed under the row's first word whichever spelling was typed: `--product a
               // --products b,c` gathers a, b and c under "--product". The index operator creates
               // the list at its first use.
               extend_comma_list(walk.lists[key], *v);
               return {};
             }};
  row.list = member;
  row.is_list = true;
  return row;
}

// Walks the words with the command's table. "--request"/"--request-json" end the walk with
// the record read from the text; the lists then never become fields.
template <class R>
CliResult<R> walk_options(std::span<const std::string> words, std::string_view command, const std::vector<Row<R>>& rows,
                          core::JsonResult<R> (*parse)(std::string_view),
                          const std::function<void(Walk<R>&)>& finish = {}) {
  Walk<R> walk;
  CliWords w{words, 0};
  // The increment steps over one word only, so a row that takes a value has to leave the index on
  // that value, not behind it. A flag row leaves the index alone.
  for (; !w.done(); ++w.index) {
    const std::string& word = w.current();
    // Compares whole words, with no prefixes and no "--name=value" form: "--width=800" as a single
    // word matches no row.
    const auto row_of = [&](const std::string& option) {
      return std::find_if(rows.begin(), rows.end(), [&](const Row<R>& r) {
        return std::find(r.words.begin(), r.words.end(), option) != r.words.end();
      });
    };
    // Tested before the table, and the walk ends here. Options in front of it have already been
    // read by now, so a bad value among them still fails the command, while options after it are
    // only looked up for the warnings below.
    if (word == "--request" || word == "--request-json") {
      // Kept because read_request_option is handed `w` and may move its index, while the loop
      // below needs the place of the request word itself.
      const std::size_t at = w.index;
      auto record = read_request_option<R>(w, word == "--request", parse);
      if (!record) return record;
      // The request replaces the options; each one given beside it is said to be ignored.
      for (std::size_t i = 0; i < words.size(); ++i) {
        // Passes over the request word and its value, so that a file named like an option is not
        // reported as one.
        if (i == at || i == at + 1) continue;
        // The values of the replaced options match no row and so add no warning: `--width 800
        // --request r.json` warns once, about "--width".
        if (row_of(words[i]) != rows.end()) record->warnings.push_back(overridden_option_warning(words[i]));
      }
      return record;
    }
    auto row = row_of(word);
    if (row == rows.end()) {
      // The error text is given every spelling of the table. The two request words belong to no
      // table, so they are added by hand.
      std::vector<std::string_view> options;
      for (const Row<R>& r : rows) options.insert(options.end(), r.words.begin(), r.words.end());
      options.insert(options.end(), {"--request", "--request-json"});
      return std::unexpected(unknown_option_text(command, word, options));
    }
    if (auto read = row->read(w, walk, word); !read) return std::unexpected(std::move(read.error()));
  }
  // Reached only when every word was read without error. find() is used so that a list option
  // never given does not gain an empty entry.
  for (const Row<R>& row : rows) {
    if (!row.is_list || row.list == nullptr) continue;
    auto it = walk.lists.find(row.words.front());
    if (it != walk.lists.end() && !it->second.empty()) walk.record.*(row.list) = std::move(it->second);
  }
  // Runs after the loop above, which leaves lists without a field in place for the callback to
  // settle. A record read from a request never gets here.
  if (finish) finish(walk);
  // A member of a local is not moved implicitly on return; without std::move the whole record
  // would be copied.
  return std::move(walk.record);
}

}  // namespace

// "--hour" and "--hours" fill separate fields and neither clears the other, so a record can carry
// both.
CliResult<PrepareModelDataRequestJson> parse_prepare_data_options(std::span<const std::string> words) {
  using R = PrepareModelDataRequestJson;
  // Built at the first call and kept for later ones, so the closures must hold nothing that
  // belongs to a single walk; all such state lives in Walk.
  static const std::vector<Row<R>> rows = {
      text_row<R>({"--date", "--date-yyyymmdd"}, &R::date_yyyymmdd),
      text_row<R>({"--model"}, &R::model),
      value_row<R>({"--cycle", "--cycle-utc"}, &R::cycle_utc, parse_cycle_option),
      value_row<R>({"--hour", "--forecast-hour"}, &R::forecast_hour, parse_u16_option),
      value_row<R>({"--hours", "--forecast-hours"}, &R::forecast_hours, hour_ranges_value),
      list_row<R>({"--product", "--products"}, &R::products),
      text_row<R>({"--source"}, &R::source),
      path_row<R>({"--cache-dir"}, &R::cache_dir),
      flag_row<R>({"--no-cache"}, &R::no_cache),
  };
  return walk_options<R>(words, "prepare-data", rows, parse_prepare_model_data_request);
}

// The folders are text rows here but path rows in render-satellite: the kind of row follows the
// type of the record's field.
CliResult<RenderGlmLightningRequestJson> parse_render_lightning_options(std::span<const std::string> words) {
  using R = RenderGlmLightningRequestJson;
  static const std::vector<Row<R>> rows = {
      text_row<R>({"--domain", "--region"}, &R::domain),
      value_row<R>({"--bounds"}, &R::bounds, bounds_value),
      text_row<R>({"--label"}, &R::label),
      text_row<R>({"--data-dir"}, &R::data_dir),
      text_row<R>({"--out-dir", "--out"}, &R::out_dir),
      value_row<R>({"--width"}, &R::width, parse_image_side_option),
      value_row<R>({"--height"}, &R::height, parse_image_side_option),
      value_row<R>({"--max-age-min"}, &R::max_age_min, parse_f64_option),
      flag_row<R>({"--high-speed-png"}, &R::high_speed_png),
  };
  return walk_options<R>(words, "render-lightning", rows, parse_render_glm_lightning_request);
}

// "--abi-product" is single-valued, so its last occurrence replaces the earlier ones, whereas
// "--product" gathers the items of all its occurrences.
CliResult<RenderGoesSatelliteRequestJson> parse_render_satellite_options(std::span<const std::string> words) {
  using R = RenderGoesSatelliteRequestJson;
  static const std::vector<Row<R>> rows = {
      text_row<R>({"--satellite"}, &R::satellite),
      text_row<R>({"--domain", "--region"}, &R::domain),
      text_row<R>({"--sector", "--abi-sector"}, &R::sector),
      text_row<R>({"--abi-product"}, &R::abi_product),
      list_row<R>({"--product", "--products"}, &R::products),
      value_row<R>({"--bounds"}, &R::bounds, bounds_value),
      text_row<R>({"--label"}, &R::label),
      flag_row<R>({"--auto-bounds"}, &R::auto_bounds),
      flag_row<R>({"--allow-high-resolution-full-disk"}, &R::allow_high_resolution_full_disk),
      value_row<R>({"--sequence-count"}, &R::sequence_count, parse_count_option),
      flag_row<R>({"--sequence-gif"}, &R::sequence_gif),
      value_row<R>({"--sequence-gif-delay-ms"}, &R::sequence_gif_delay_ms, parse_u32_option),
      value_row<R>({"--width"}, &R::width, parse_image_side_option),
      value_row<R>({"--height"}, &R::height, parse_image_side_option),
      path_row<R>({"--out-dir", "--out"}, &R::out_dir),
      path_row<R>({"--cache-dir"}, &R::cache_dir),
      flag_row<R>({"--no-cache"}, &R::no_cache),
      value_row<R>({"--scan-lookback-hours"}, &R::scan_lookback_hours, parse_u32_option),
      value_row<R>({"--discovery-retries"}, &R::discovery_retries, parse_u32_option),
      value_row<R>({"--retry-sleep-ms"}, &R::retry_sleep_ms, parse_u64_option),
      flag_row<R>({"--no-glm"}, &R::no_glm),
      value_row<R>({"--glm-fetch-count"}, &R::glm_fetch_count, parse_u64_option),
      value_row<R>({"--glm-lookback-hours"}, &R::glm_lookback_hours, parse_u32_option),
      value_row<R>({"--glm-max-age-min"}, &R::glm_max_age_min, parse_f64_option),
      text_row<R>({"--skip-scan-id"}, &R::skip_scan_id),
      flag_row<R>({"--high-speed-png"}, &R::high_speed_png),
  };
  return walk_options<R>(words, "render-satellite", rows, parse_render_goes_satellite_request);
}

// "--forecast-hours" is a single value that happens to hold a list: `--forecast-hours 0,6
// --forecast-hours 12` keeps only 12. "--variable" is a list row and adds up instead.
CliResult<SamplePointTimeseriesRequestJson> parse_sample_point_options(std::span<const std::string> words) {
  using R = SamplePointTimeseriesRequestJson;
  static const std::vector<Row<R>> rows = {
      value_row<R>({"--lat", "--latitude"}, &R::lat, parse_f64_option),
      value_row<R>({"--lon", "--longitude"}, &R::lon, parse_f64_option),
      text_row<R>({"--date", "--date-yyyymmdd"}, &R::date_yyyymmdd),
      text_row<R>({"--model"}, &R::model),
      value_row<R>({"--cycle", "--cycle-utc"}, &R::cycle_utc, parse_cycle_option),
      value_row<R>({"--fhour-start", "--forecast-hour-start"}, &R::forecast_hour_start, parse_u16_option),
      value_row<R>({"--fhour-end", "--forecast-hour-end"}, &R::forecast_hour_end, parse_u16_option),
      value_row<R>({"--fhours", "--forecast-hours"}, &R::forecast_hours, hour_list_value),
      text_row<R>({"--method"}, &R::method),
      list_row<R>({"--variable", "--variables"}, &R::variables),
      text_row<R>({"--source"}, &R::source),
      path_row<R>({"--cache-dir"}, &R::cache_dir),
      flag_row<R>({"--no-cache"}, &R::no_cache),
  };
  return walk_options<R>(words, "sample-point-timeseries", rows, parse_sample_point_timeseries_request);
}

CliResult<RenderMapsRequestJson> parse_render_maps_options(std::span<const std::string> words) {
  using R = RenderMapsRequestJson;
  // Filled by a lambda called on the spot, because the two ensemble rows write into a nested
  // record that the row helpers cannot reach and are appended by hand.
  static const std::vector<Row<R>> rows = [] {
    std::vector<Row<R>> r = {
        text_row<R>({"--model"}, &R::model),
        text_row<R>({"--date", "--date-yyyymmdd"}, &R::date_yyyymmdd),
        value_row<R>({"--cycle", "--cycle-utc"}, &R::cycle_utc, parse_cycle_option),
        value_row<R>({"--hour", "--forecast-hour"}, &R::forecast_hour, parse_u16_option),
        text_row<R>({"--source"}, &R::source),
        text_row<R>({"--source-mode"}, &R::source_mode),
        list_row<R>({"--domain", "--region"}, nullptr),
        value_row<R>({"--bounds"}, &R::bounds, bounds_value),
        list_row<R>({"--product", "--products"}, &R::products),
        list_row<R>({"--direct-recipe", "--direct-recipes"}, &R::direct_recipes),
        list_row<R>({"--derived-recipe", "--derived-recipes"}, &R::derived_recipes),
        list_row<R>({"--windowed-product", "--windowed-products"}, &R::windowed_products),
        path_row<R>({"--out-dir", "--out"}, &R::out_dir),
        value_row<R>({"--width"}, &R::output_width, parse_image_side_option),
        value_row<R>({"--height"}, &R::output_height, parse_image_side_option),
        text_row<R>({"--place-label-density"}, &R::place_label_density),
        path_row<R>({"--cache-dir"}, &R::cache_dir),
        flag_row<R>({"--no-cache"}, &R::no_cache),
        value_row<R>({"--domain-jobs"}, &R::domain_jobs, parse_u64_option),
        flag_row<R>({"--allow-large-heavy-domain"}, &R::allow_large_heavy_domain),
    };
    // "--member" and "--stat" each create the selector on first use; the last one decides it
    // and the other's field stays set.
    r.push_back({{"--member"}, [](CliWords& w, Walk<R>& walk, std::string_view option) -> CliResult<void> {
                   auto n = parse_u16_option(w, option);
                   if (!n) return std::unexpected(std::move(n.error()));
                   // Created only when absent, as a second emplace would wipe what "--stat" had
                   // stored. `--stat mean --member 3` ends with both fields set and the selector
                   // "member"; the reverse order ends with "stat".
                   if (!walk.record.ensemble) walk.record.ensemble.emplace();
                   walk.record.ensemble->member_index = *n;
                   walk.record.ensemble->selector = "member";
                   return {};
                 }});
    r.push_back({{"--stat"}, [](CliWords& w, Walk<R>& walk, std::string_view option) -> CliResult<void> {
                   auto s = take_option_value(w, option);
                   if (!s) return std::unexpected(std::move(s.error()));
                   if (!walk.record.ensemble) walk.record.ensemble.emplace();
                   walk.record.ensemble->stat = std::move(*s);
                   walk.record.ensemble->selector = "stat";
                   return {};
                 }});
    return r;
  }();
  // One domain is `domain`, two or more (repeats kept) are `domains`.
  auto settle_domains = [](Walk<R>& walk) {
    // The row's first word is the key, so names given with "--region" are found here too. Renaming
    // or reordering the spellings in that row means changing this key as well.
    auto it = walk.lists.find("--domain");
    if (it == walk.lists.end() || it->second.empty()) return;
    if (it->second.size() == 1) {
      walk.record.domain = std::move(it->second.front());
    } else {
      walk.record.domains = std::move(it->second);
    }
  };
  return walk_options<R>(words, "render-maps", rows, parse_render_maps_request, settle_domains);
}

}  // namespace velmor::python::cli
