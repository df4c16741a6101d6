// Files written by ncgen, read by us and by netCDF-C (netCDF4-python raw, ncdump -h).
#include <gtest/gtest.h>

#include <map>

#include "nc_test_support.hpp"
#include "velmor/netcdf/classic/slice.hpp"
#include "velmor/netcdf/classic/variable.hpp"
#include "velmor/netcdf/file.hpp"

namespace velmor::netcdf {
namespace {

using namespace velmor::netcdf::testing;

// Each generated file opened from its path (memory-mapped) and from its bytes.
struct Opened {
  NcFile mapped, owned;
};

const Opened& opened(const std::string& name) {
  // Each file is opened once and kept for the whole run. References handed out stay valid, because
  // std::map does not move its entries when others are inserted.
  static std::map<std::string, Opened> files;
  auto it = files.find(name);
  if (it == files.end()) {
    const auto path = generated_dir() / name;
    auto mapped = nc_open_path(path.string());
    auto owned = nc_from_bytes(read_file(path));
    if (!mapped || !owned) throw std::runtime_error(name + " does not open");
    it = files.emplace(name, Opened{std::move(*mapped), std::move(*owned)}).first;
  }
  return it->second;
}

const NcVariable* find_var(const ClassicFile& f, const std::string& name) { return classic_find_variable(f, name); }

// Our attribute values as the listing writes them: integers exact, floats as doubles.
std::vector<std::string> integer_texts(const NcAttrValue& v) {
  return std::visit(
      [](const auto& values) {
        std::vector<std::string> out;
        using V = std::decay_t<decltype(values)>;
        // Text and string lists give an empty result, and the integral check below skips floats,
        // so an attribute of the wrong kind shows up as a mismatch with the listed values.
        if constexpr (!std::is_same_v<V, std::string> && !std::is_same_v<V, std::vector<std::string>>) {
          for (auto x : values) {
            // to_string has no overload for 8-bit types, so they are promoted to int and come out
            // as numbers and not as characters.
            if constexpr (std::is_integral_v<decltype(x)>) out.push_back(std::to_string(x));
          }
        }
        return out;
      },
      v.data);
}

std::vector<double> float_values(const NcAttrValue& v) {
  // Widening float to double is exact, so the values can still be compared for equality. Kinds
  // other than the two here give an empty list.
  if (auto* f = std::get_if<std::vector<float>>(&v.data)) return {f->begin(), f->end()};
  if (auto* d = std::get_if<std::vector<double>>(&v.data)) return *d;
  return {};
}

const char* attr_type(NcAttrValue::Kind k) {
  // The order must follow NcAttrValue::Kind, and the spelling must match the type column of
  // header.tsv.
  static const char* names[] = {"Byte",  "Char",   "Short", "Int",   "Float",  "Double",
                                "UByte", "UShort", "UInt",  "Int64", "UInt64", "Strings"};
  return names[static_cast<int>(k)];
}

TEST(ClassicPeers, HeadersMatchNcdump) {
  // Rows are matched by position: the nth "dim" or "var" row of a file is compared with our nth
  // entry, so the test checks order as well as content.
  std::map<std::string, std::size_t> dims_seen, vars_seen;
  // Keyed by file and variable name, where an empty name counts the attributes of the file itself.
  std::map<std::pair<std::string, std::string>, std::size_t> attrs_seen;
  for (const auto& row : generated_tsv("header.tsv")) {
    const std::string& file = row.at(1);
    const ClassicFile& f = *opened(file).mapped.classic();
    const NcGroup& root = f.root;
    SCOPED_TRACE(file + " " + row[0] + " " + row[2] + " " + row[3]);
    if (row[0] == "dim") {
      // at() throws when we have fewer dimensions than the listing. The opposite case, extra ones
      // on our side, is caught by the counts after the loop.
      const NcDimension& d = root.dimensions.at(dims_seen[file]++);
      EXPECT_EQ(d.name, row[2]);
      EXPECT_EQ(d.size, parse_u64(row[3]));
      EXPECT_EQ(d.is_unlimited, row[4] == "1");
      if (d.is_unlimited) {
        EXPECT_EQ(f.numrecs, d.size);
      }
    } else if (row[0] == "var") {
      const NcVariable& v = root.variables.at(vars_seen[file]++);
      EXPECT_EQ(v.name, row[2]);
      EXPECT_EQ(v.dtype.debug(), row[3]);
      std::string dims;
      bool record = false;
      for (const NcDimension& d : v.dimensions) {
        dims += (dims.empty() ? "" : ",") + d.name;
        record = record || d.is_unlimited;
      }
      EXPECT_EQ(dims, row[4]);
      EXPECT_EQ(v.is_record, record);
      // Just one of the two sizes is set: a record variable has a record_size and a zero
      // data_size, a fixed one the reverse.
      EXPECT_EQ(record ? v.data_size : v.record_size, 0u);
      EXPECT_NE(record ? v.record_size : v.data_size, 0u);
      // An offset equal to the file size is allowed, since a record variable without records can
      // begin right at the end.
      EXPECT_LE(v.data_offset, f.data.bytes().size());
    } else {
      const std::vector<NcAttribute>& list = row[2].empty() ? root.attributes : find_var(f, row[2])->attributes;
      const NcAttribute& a = list.at(attrs_seen[{file, row[2]}]++);
      EXPECT_EQ(a.name, row[3]);
      EXPECT_STREQ(attr_type(a.value.kind()), row[4].c_str());
      // A row without a sixth column stands for an empty value.
      const std::string values = row.size() > 5 ? row[5] : "";
      if (a.value.kind() == NcAttrValue::Kind::Text) {
        EXPECT_EQ(std::get<std::string>(a.value.data), values);
      } else if (a.value.kind() == NcAttrValue::Kind::Floats || a.value.kind() == NcAttrValue::Kind::Doubles) {
        EXPECT_TRUE(same_values(float_values(a.value), parse_doubles(values)));
      } else {
        // Compared as text, so 64-bit integers keep every digit, which a detour through double
        // could lose.
        EXPECT_EQ(integer_texts(a.value), split(values, ' '));
      }
    }
  }
  EXPECT_FALSE(dims_seen.empty());
  // The rows above were checked on the mapped file, so counting on the owned one also covers the
  // header parsed from bytes.
  for (const auto& [file, n] : vars_seen) EXPECT_EQ(opened(file).owned.classic()->root.variables.size(), n) << file;
  for (const auto& [file, n] : dims_seen) EXPECT_EQ(opened(file).owned.classic()->root.dimensions.size(), n) << file;
}

TEST(ClassicPeers, WholeVariablesAndHyperslabsMatchNetcdf4AndNumpy) {
  std::map<std::string, std::vector<std::string>> read_whole;
  for (const auto& row : generated_tsv("values.tsv")) {
    const Opened& f = opened(row.at(0));
    const std::string& name = row[1];
    SCOPED_TRACE(row[0] + " " + name + " " + row[2]);
    const auto shape = parse_shape(row[3]);
    const auto values = parse_doubles(row.size() > 4 ? row[4] : "");
    for (const NcFile* file : {&f.mapped, &f.owned}) {
      // The word "whole" asks for the full read. Other text in this column is parsed as a
      // selection, such as "i1,r0:-:2".
      auto got = row[2] == "whole" ? classic_read_variable_f64(*file, name)
                                   : classic_read_slice_f64(*file, name, parse_selection(row[2]));
      // Must be an ASSERT, because the lines below dereference the result.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->shape(), shape);
      EXPECT_TRUE(same_values(got->values(), values));
    }
    // Stays outside the loop over the two open modes, so a name is recorded once per row.
    if (row[2] == "whole") read_whole[row[0]].push_back(name);
  }
  // Every numeric variable of every file was compared.
  EXPECT_FALSE(read_whole.empty());
  for (const auto& [file, names] : read_whole) {
    std::vector<std::string> numeric;
    for (const NcVariable& v : opened(file).mapped.classic()->root.variables) {
      if (v.dtype.is_numeric()) numeric.push_back(v.name);
    }
    // Compares ordered lists, so a numeric variable that the listing leaves out, repeats or puts
    // in another order fails here.
    EXPECT_EQ(names, numeric) << file;
  }
}

TEST(ClassicPeers, CharVariablesAreRefused) {
  for (const char* file : {"multi_cdf1.nc", "multi_cdf2.nc", "multi_cdf5.nc"}) {
    const NcFile& f = opened(file).mapped;
    for (const char* name : {"c", "label"}) {
      // Compares the whole error, so a read that fails for another reason does not pass.
      EXPECT_EQ(classic_read_variable_f64(f, name).error(), NcError::type_mismatch("numeric type", "Char"));
      EXPECT_EQ(classic_read_slice_f64(f, name, {slice_all()}).error(), NcError::type_mismatch("numeric type", "Char"));
    }
  }
}

TEST(ClassicPeers, ALoneRecordVariableIsStoredWithoutPadding) {
  // ncgen -k classic of `byte b(time)` with 3 records: 83 bytes, the data at 80 to 82, while
  // the header's vsize is the padded 4.
  const ClassicFile& f = *opened("lone_byte_cdf1.nc").mapped.classic();
  EXPECT_EQ(f.data.bytes().size(), 83u);
  const NcVariable& b = f.root.variables.at(0);
  EXPECT_EQ(b.data_offset, 80u);
  EXPECT_EQ(b.record_size, 4u);
  // The stride must be 1 although record_size is 4: the records then lie at 80, 81 and 82, and the
  // file ends at 83. Steps of 4 would look for the second record at 84, past the end.
  EXPECT_EQ(classic_record_stride(f), 1u);
  EXPECT_EQ(classic_read_variable_f64(f, "b")->values(), (std::vector<double>{1, 2, 3}));
  for (const char* file : {"one_cdf2_short.nc", "one_cdf5_ubyte.nc", "one_cdf1_double.nc"}) {
    const ClassicFile& one = *opened(file).owned.classic();
    // Each record holds three elements with no padding: 2-byte elements give a stride of 6 and not
    // 8, and 1-byte elements give 3 and not 4. With 8-byte elements the 24 bytes are a multiple of
    // 4 anyway.
    EXPECT_EQ(classic_record_stride(one), 3 * nc_element_size(find_var(one, "r")->dtype)) << file;
  }
}

}  // namespace
}  // namespace velmor::netcdf
