/*
 * Checks how command-line words become numbers, lists, hours and request records, and the exact
 * wording of each refusal. The option readers share a word list with a position: they start on the
 * option, move to its value and return either the value or an error text. The text parsers take a
 * bare string, and the request reader builds on both by taking a path or inline JSON and handing
 * it to a request parser. File cases write their inputs to a temporary directory, and stream cases
 * feed named pipes from a child process so that the size bound is met without a known file size.
 */
#include "velmor/python/cli/option_values.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "velmor/python/requests.hpp"

namespace velmor::python::cli {
namespace {

// Reads the option at word 0 of the list with the reader, as the option readers do.
template <class Reader>
auto read_at(std::vector<std::string> words, Reader reader) {
  // The position is returned beside the result so that a test can see how many words the reader
  // used.
  CliWords w{words, 0};
  auto out = reader(w, words[0]);
  return std::pair{out, w.index};
}

TEST(OptionValues, UnsignedTable) {
  // Syntax is judged before range: "256" is a number that does not fit and gets the range message,
  // while "300x" gets the plain one although 300 is too large as well. A minus sign is refused
  // even for zero.
  struct Case {
    std::string value;
    std::string expect;  // value or error text
  } cases[] = {
      {"+6", "6"},
      {"007", "7"},
      {"255", "255"},
      {"256", "invalid --cycle value '256': expected a whole number from 0 to 255"},
      {"300x", "invalid --cycle value '300x': expected a whole number, 0 or more"},
      {"-1", "invalid --cycle value '-1': expected a whole number, 0 or more"},
      {"-0", "invalid --cycle value '-0': expected a whole number, 0 or more"},
      {"+", "invalid --cycle value '+': expected a whole number, 0 or more"},
      {" 6", "invalid --cycle value ' 6': expected a whole number, 0 or more"},
      {"", "invalid --cycle value '': expected a whole number, 0 or more"},
  };
  for (const auto& c : cases) {
    auto [v, index] = read_at({"--cycle", c.value}, parse_u8_option);
    // The position ends on the value, not after it, and does so for refused values too.
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.expect) << c.value;
  }
  auto [missing, i] = read_at({"--cycle"}, parse_u8_option);
  EXPECT_EQ(missing.error(), "--cycle requires a value");
  // The widest reader's limit, and one past it.
  EXPECT_EQ(*read_at({"--n", "18446744073709551615"}, parse_u64_option).first, 18446744073709551615ull);
  // One more than the largest 64-bit value must be refused and not wrap round to 0.
  EXPECT_EQ(read_at({"--n", "18446744073709551616"}, parse_u64_option).first.error(),
            "invalid --n value '18446744073709551616': expected a whole number from 0 to 18446744073709551615");
  EXPECT_EQ(*read_at({"--n", "65535"}, parse_u16_option).first, 65535);
  // 4294967296 is 2^32, the first value that 32 bits cannot hold.
  EXPECT_FALSE(read_at({"--n", "4294967296"}, parse_u32_option).first);
  // A value that looks like an option is still the value.
  EXPECT_EQ(
      *read_at({"--model", "--date"}, [](CliWords& w, std::string_view o) { return take_option_value(w, o); }).first,
      "--date");
}

TEST(OptionValues, FloatTable) {
  // Out-of-range numbers are not errors: too large becomes infinity and too small becomes zero,
  // each with its sign. With the long mantissa, about 1.2e29 times 1e300 passes the limit of a
  // double near 1.8e308, although an exponent of 300 alone would fit.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double value;
  } good[] = {{"40.5", 40.5},
              {"+1.", 1.0},
              {".5", 0.5},
              {"-2e3", -2000.0},
              {"1E-2", 0.01},
              {"inf", inf},
              {"-Infinity", -inf},
              {"1e400", inf},
              {"-1e400", -inf},
              {"1e-400", 0.0},
              {"123456789012345678901234567890e300", inf},
              {"0.000001e-400", 0.0}};
  for (const auto& c : good) {
    auto v = parse_float_text(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // NaN never compares equal, and -0.0 equals 0.0, so neither result could be checked by the
  // table's equality.
  EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
  EXPECT_TRUE(std::signbit(*parse_float_text("-1e-400")));
  // Hex and "nan(1)" are forms that strtod accepts, so a parser that passed the text straight to
  // it would fail here. Surrounding spaces are refused too: trimming is left to the callers that
  // split lists.
  for (std::string bad : {" 40.5", "40.5 ", ".", "e5", "1e", "1e+", "0x10", "1,5", "nan(1)", "--1", "1..2", "infx"})
    EXPECT_EQ(parse_float_text(bad).error(), "expected a number") << bad;
  EXPECT_EQ(parse_float_text("").error(), "expected a number");
}

TEST(OptionValues, ListsAndHours) {
  std::vector<std::string> list;
  // Items are appended to what the list already holds, trimmed, and dropped when empty. The second
  // call therefore adds nothing, where the numeric lists below refuse an empty item.
  extend_comma_list(list, "a, b,, c , ");
  extend_comma_list(list, "");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));

  EXPECT_EQ(*parse_bounds_option("-127, -60 ,20,55"), (std::vector<double>{-127, -60, 20, 55}));
  EXPECT_EQ(parse_bounds_option("1,,2").error(), "invalid --bounds component '': expected a number");
  EXPECT_EQ(parse_bounds_option("1,x").error(), "invalid --bounds component 'x': expected a number");

  using H = std::vector<std::uint16_t>;
  // Both ends of a range are included.
  EXPECT_EQ(*parse_hour_ranges("--hours", "0-2"), (H{0, 1, 2}));
  // Ranges come out sorted and without duplicates: 6, 0 to 3, 3 and 2 collapse to 0, 1, 2, 3, 6.
  EXPECT_EQ(*parse_hour_ranges("--hours", "6,0-3, 3 ,2"), (H{0, 1, 2, 3, 6}));
  // An empty item is a slip, refused as the plain hour list refuses it.
  for (std::string_view slip : {"1,,2", "1, ,2", ",1", "1,"})
    EXPECT_TRUE(parse_hour_ranges("--forecast-hours", slip).error().ends_with("': expected a whole number, 0 or more"))
        << slip;
  EXPECT_EQ(parse_hour_ranges("--forecast-hours", "1,,2").error(),
            "invalid --forecast-hours component '': expected a whole number, 0 or more");
  EXPECT_EQ(*parse_hour_ranges("--hours", "5-5"), (H{5}));
  EXPECT_EQ(parse_hour_ranges("--hours", "3-1").error(), "invalid --hours range '3-1': start is after end");
  // The leading dash is read as the range separator, so "-1" is a range with an empty start.
  // Errors about either end quote the whole item, not just the bad half.
  EXPECT_EQ(parse_hour_ranges("--hours", "-1").error(),
            "invalid --hours range start '-1': expected a whole number, 0 or more");
  EXPECT_EQ(parse_hour_ranges("--hours", "1-x").error(),
            "invalid --hours range end '1-x': expected a whole number, 0 or more");
  EXPECT_EQ(parse_hour_ranges("--hours", " 7x ").error(),
            "invalid --hours component '7x': expected a whole number, 0 or more");

  // Unlike the range parser, this one keeps the written order and the repeated 6, and it does not
  // accept ranges.
  EXPECT_EQ(*parse_hour_component_list("--fhours", "0, 6, 12, 6"), (H{0, 6, 12, 6}));
  EXPECT_EQ(parse_hour_component_list("--fhours", "0,,6").error(),
            "invalid --fhours component '': expected a whole number, 0 or more");
  EXPECT_EQ(parse_hour_component_list("--fhours", "0,").error(),
            "invalid --fhours component '': expected a whole number, 0 or more");
  EXPECT_EQ(parse_hour_component_list("--fhours", "0-6").error(),
            "invalid --fhours component '0-6': expected a whole number, 0 or more");
}

TEST(OptionValues, RequestTexts) {
  // The name is fixed, so files left by an interrupted run are simply overwritten.
  const auto dir = std::filesystem::temp_directory_path() / "velmor_cli_request_test";
  std::filesystem::create_directories(dir);
  // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
  // statement, so the file is complete before anything reads it.
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string good = write("good.json", R"({"date_yyyymmdd": "20240501", "cycle_utc": 6})");
  // The byte e9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence,
  // which the closing quote cannot continue.
  const std::string latin1 = write("latin1.json", "{\"model\": \"caf\xe9\"}");
  const std::string broken = write("broken.json", "{\"model\": ");

  // The first word decides whether the second is a path or the JSON itself. Errors from a file
  // name its path, errors from inline text do not.
  auto run = [](std::vector<std::string> words) {
    CliWords w{words, 0};
    return read_request_option<PrepareModelDataRequestJson>(w, words[0] == "--request",
                                                            parse_prepare_model_data_request);
  };
  auto record = run({"--request", good});
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->date_yyyymmdd, "20240501");
  EXPECT_EQ(record->cycle_utc, 6);

  const std::string missing = (dir / "missing.json").string();
  EXPECT_EQ(run({"--request", missing}).error(),
            "failed to read request file '" + missing + "': No such file or directory");
  EXPECT_EQ(run({"--request", latin1}).error(),
            "failed to read request file '" + latin1 + "': stream did not contain valid UTF-8");
  EXPECT_EQ(run({"--request", broken}).error(),
            "invalid request JSON in '" + broken +
                "': the text ends where a value should follow, at line 1 column 10 (in key `model`)");
  EXPECT_TRUE(run({"--request-json", "[1"}).error().starts_with("invalid request JSON: "));
  EXPECT_EQ(run({"--request"}).error(), "--request requires a value");
  // A type error names its key, with text in other scripts before it and inside nested lists.
  const struct {
    std::string text;
    std::string key;
  } typed[] = {
      {R"({"model": "hrrr", "date_yyyymmdd": 20240301})", "date_yyyymmdd"},
      {R"({"output_dir": "/tmp/Zürich/östlich/карты", "date_yyyymmdd": 20240301})", "date_yyyymmdd"},
      {R"({"forecast_hours": [0, "1"]})", "forecast_hours"},
  };
  for (const auto& c : typed) {
    const auto error = run({"--request-json", c.text});
    ASSERT_FALSE(error) << c.text;
    EXPECT_TRUE(error.error().starts_with("invalid request JSON: key `" + c.key + "` holds ")) << error.error();
  }
  // The reader's errors in a request author's words, with the place and the key.
  const std::string long_text(200, 'x');
  // For a wrong value the column is that of its last character: in {"cycle_utc": -1} the 1 is
  // character 16. For broken syntax it is the unexpected character, such as the closing brace at
  // 18 after the stray comma. A request that is empty or not an object gets no position.
  const std::pair<std::string, std::string> worded[] = {
      {"", "the request is empty; a request is a JSON object such as {\"date_yyyymmdd\": \"20240301\"}"},
      {" \n", "the request is empty; a request is a JSON object such as {\"date_yyyymmdd\": \"20240301\"}"},
      {R"({"forecast_hour": 70000})",
       "key `forecast_hour` holds the number 70000; expected a forecast hour the hrrr runs publish, from 0 to 48, "
       "at line 1 column 23"},
      {R"({"cycle_utc": -1})",
       "key `cycle_utc` holds the number -1; expected a whole number from 0 to 23, at line 1 "
       "column 16"},
      {R"({"no_cache": "yes"})", "key `no_cache` holds the text \"yes\"; expected true or false, at line 1 column 18"},
      {R"({"products": "a"})", "key `products` holds the text \"a\"; expected a list [...], at line 1 column 16"},
      {"7", R"(the request is a number; a request is a JSON object such as {"date_yyyymmdd": "20240301"})"},
      {"[1, 2]", R"(the request is a list; a request is a JSON object such as {"date_yyyymmdd": "20240301"})"},
      {R"({"model" "hrrr"})", "a `:` should follow the key, at line 1 column 10"},
      {R"({"model": "hrrr",})", "a comma stands before the end of a list or object, at line 1 column 18"},
      {R"({"model": "hrrr"} x)", "more text follows the end of the request, at line 1 column 19"},
      {R"({"products": ["a" "b"]})",
       "a `,` or the `]` that ends the list should follow, at line 1 column 19 (in key `products`)"},
  };
  for (const auto& [text, words] : worded) {
    auto error = run({"--request-json", text});
    ASSERT_FALSE(error) << text;
    EXPECT_EQ(error.error(), "invalid request JSON: " + words) << text;
  }
  // A text of the file is cut to a readable length.
  auto cut = run({"--request-json", R"({"cycle_utc": ")" + long_text + R"("})"});
  ASSERT_FALSE(cut);
  // Only the shown text is cut, to 63 characters. The column still counts all of it: the value
  // opens at 15 and its 202 characters, quotes included, end at 216.
  EXPECT_EQ(cut.error(), "invalid request JSON: key `cycle_utc` holds the text \"" + std::string(63, 'x') +
                             "...; expected a whole number from 0 to 23, at line 1 column 216");
  // A file of megabytes is no request: refused by its size before it is read.
  const std::string large = write("large.json", "{\"" + std::string(kLargestRequestFileBytes, 'k') + "\": 1}");
  EXPECT_EQ(run({"--request", large}).error(),
            "request file '" + large + "' is 4194311 bytes; a request file holds at most 4194304 bytes (4 MiB)");
  std::filesystem::remove_all(dir);
}

// A stream has no size to report: past the bound it is refused as holding more, whether it
// never ends or ends later (a 5 MB pipe fed by a child process); at the bound it is read whole.
TEST(OptionValues, RequestStreamsPastTheBound) {
  // The process id keeps test processes that run at the same time out of each other's pipes.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmor_request_stream_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Opening a pipe for writing waits until a reader opens it, so the writer has to be a separate
  // process. The caller gets the path and the child's id, and must read first and then wait for
  // the child.
  const auto fed_fifo = [&](const std::string& name, std::size_t bytes, char fill) {
    const std::filesystem::path fifo = dir / name;
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the exit handlers and the flushing of stdio
    // buffers it copied from the test process.
    if (child == 0) {
      // The reader stops at the bound and closes its end: the writer then ends by SIGPIPE.
      std::FILE* out = std::fopen(fifo.c_str(), "wb");
      const std::string block(65536, fill);
      for (std::size_t left = bytes; out != nullptr && left > 0;) {
        // The last block may be short: 5000000 bytes are 76 full blocks and 19264 bytes more.
        const std::size_t n = std::min(left, block.size());
        if (std::fwrite(block.data(), 1, n, out) != n) break;
        left -= n;
      }
      if (out != nullptr) std::fclose(out);
      ::_exit(0);
    }
    return std::pair{fifo.string(), child};
  };
  const std::string over = "holds more than 4194304 bytes (4 MiB), the most a request file may hold";
  {
    // This source never ends, so the call returns only if the reader stops by itself at the bound.
    const auto refused = read_request_file("/dev/zero");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "request file '/dev/zero' " + over);
  }
  {
    const auto [fifo, child] = fed_fifo("five_mb", 5000000, ' ');
    const auto refused = read_request_file(fifo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "request file '" + fifo + "' " + over);
    ::waitpid(child, nullptr, 0);
  }
  {
    // The bound itself is allowed. The read comes before the wait because a pipe holds far less
    // than 4 MiB: waiting first would leave the child blocked and the test hanging. Spaces will do
    // as content, since this function returns the text without parsing it.
    const auto [fifo, child] = fed_fifo("at_bound", kLargestRequestFileBytes, ' ');
    const auto read = read_request_file(fifo);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), kLargestRequestFileBytes);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmor::python::cli
