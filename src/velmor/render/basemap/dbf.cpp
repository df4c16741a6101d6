/*
 * Reads the attribute table through shapelib and turns each row into typed values that own their
 * data. DbfTable::open checks the header against the size of the file on disk, builds the field
 * list and fixes the record count; record() then relies on those checks and only tests its index.
 * Records share the field list with the table, so a record stays usable after its table is gone.
 * Text and field names pass through dbf_text_to_utf8, and failures come back as DbfError values.
 */
#include "velmor/render/basemap/dbf.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include <shapefil.h>

#include "velmor/core/utf8.hpp"

namespace velmor::render {
namespace {

// shapelib reports through a hook; nothing of ours prints.
void silent(const char*) {}

// Locale-independent, so a process that changed LC_NUMERIC reads the same numbers.
double parse_double(const char* text) {
  while (*text == ' ') ++text;
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
  // first.
  if (*text == '+') ++text;
  double v = 0.0;
  const char* end = text + std::strlen(text);
  // Text that is no number, or one out of range, gives 0; trailing characters are ignored, so
  // "12abc" gives 12.
  if (std::from_chars(text, end, v).ec != std::errc{}) return 0.0;
  return v;
}

// Windows-1252 in 0x80-0x9F; the five unassigned codes become U+FFFD.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

DbfFieldType field_type_of(char code) {
  switch (code) {
    case 'C':
      return DbfFieldType::Character;
    case 'N':
    case 'F':
      return DbfFieldType::Numeric;
    case 'L':
      return DbfFieldType::Logical;
    case 'D':
      return DbfFieldType::Date;
    default:
      return DbfFieldType::Other;
  }
}

}  // namespace

std::string DbfError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "cannot open the dBASE table";
    case Kind::BadHeader:
      return "unreadable dBASE table header";
    case Kind::RecordOutOfRange:
      return "dBASE record index out of range";
    case Kind::RecordUnreadable:
      return "unreadable dBASE record";
  }
  return "dBASE table error";
}

// The choice is made for the whole string: a single byte that breaks UTF-8 sends all of it through
// the Windows-1252 path.
std::string dbf_text_to_utf8(std::string_view bytes) {
  if (core::utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Outside 0x80-0x9F the byte value is already the code point, so 0xE9 gives U+00E9, while 0x93
    // takes entry 19, U+201C.
    core::utf8_append(out, c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c);
  }
  return out;
}

std::filesystem::path dbf_path_beside(const std::filesystem::path& shp_path) {
  std::filesystem::path p = shp_path;
  p.replace_extension("dbf");
  return p;
}

const DbfValue* DbfRecord::find(std::string_view name) const {
  // The constructor does not compare the two lengths, so the loop stops at the shorter one.
  for (std::size_t i = 0; i < fields_->size() && i < values_.size(); ++i)
    if ((*fields_)[i].name == name) return &values_[i];
  return nullptr;
}

// The view points into this record and must not outlive it. The first field of that name decides,
// even if a later one of the same name holds text.
std::optional<std::string_view> DbfRecord::text(std::string_view name) const {
  for (std::size_t i = 0; i < fields_->size() && i < values_.size(); ++i) {
    if ((*fields_)[i].name != name) continue;
    if ((*fields_)[i].type != DbfFieldType::Character) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&values_[i])) return std::string_view(*s);
    return std::nullopt;
  }
  return std::nullopt;
}

// Closes the table on every path, including the early error returns in open(). The type is
// complete only here, which is why the move operations and destructor of DbfTable are defined
// below it.
struct DbfTable::Handle {
  DBFHandle dbf = nullptr;
  ~Handle() {
    if (dbf != nullptr) DBFClose(dbf);
  }
};

DbfTable::DbfTable(DbfTable&&) noexcept = default;
DbfTable& DbfTable::operator=(DbfTable&&) noexcept = default;
DbfTable::~DbfTable() = default;

std::expected<DbfTable, DbfError> DbfTable::open(const std::filesystem::path& path) {
  std::error_code ec;
  // Taken first so that a missing file is reported as Io; the size later bounds the header and the
  // record count.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(DbfError(DbfError::Kind::Io));

  SAHooks hooks;
  SASetupDefaultHooks(&hooks);
  hooks.Error = silent;
  hooks.Atof = parse_double;
  DbfTable table;
  table.handle_ = std::make_unique<Handle>();
  table.handle_->dbf = DBFOpenLL(path.c_str(), "rb", &hooks);
  DBFHandle h = table.handle_->dbf;
  if (h == nullptr) return std::unexpected(DbfError(DbfError::Kind::BadHeader));

  // The header must fit in the file and every field inside the record.
  const int count = DBFGetFieldCount(h);
  if (count < 0 || h->nRecordLength <= 0 || h->nHeaderLength <= 0 || std::uintmax_t(h->nHeaderLength) > size)
    return std::unexpected(DbfError(DbfError::Kind::BadHeader));
  auto fields = std::make_shared<std::vector<DbfField>>();
  fields->reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(h, i, name, &width, &decimals);
    const int offset = h->panFieldOffset[i];
    // Byte 0 of a row is the deletion flag, so fields start at 1. With a record length of 11, a
    // field of width 10 fits only at offset 1.
    if (width <= 0 || offset < 1 || offset > h->nRecordLength - width)
      return std::unexpected(DbfError(DbfError::Kind::BadHeader));
    const char code = DBFGetNativeFieldType(h, i);
    fields->push_back(DbfField{dbf_text_to_utf8(name), field_type_of(code), code, width, decimals});
  }
  table.fields_ = std::move(fields);
  // The subtraction cannot wrap, since the header length was checked against the size. A 1000-byte
  // file with a 161-byte header and 100-byte records holds 8 whole ones, so a declared 12 becomes
  // 8.
  const std::uintmax_t fit = (size - std::uintmax_t(h->nHeaderLength)) / std::uintmax_t(h->nRecordLength);
  const int declared = DBFGetRecordCount(h);
  table.record_count_ = declared <= 0 ? 0 : std::size_t(std::min<std::uintmax_t>(std::uintmax_t(declared), fit));
  if (const char* cp = DBFGetCodePage(h)) table.code_page_ = cp;
  return table;
}

std::expected<DbfRecord, DbfError> DbfTable::record(std::size_t index) {
  if (index >= record_count_) return std::unexpected(DbfError(DbfError::Kind::RecordOutOfRange));
  DBFHandle h = handle_->dbf;
  // The cast cannot overflow: record_count_ never exceeds the declared count, itself an int.
  const int row = int(index);
  // Loads the row once; every attribute read below comes from that copy.
  if (DBFReadTuple(h, row) == nullptr) return std::unexpected(DbfError(DbfError::Kind::RecordUnreadable));
  std::vector<DbfValue> values;
  values.reserve(fields_->size());
  for (std::size_t i = 0; i < fields_->size(); ++i) {
    const DbfField& f = (*fields_)[i];
    const int col = int(i);
    if (DBFIsAttributeNULL(h, row, col)) {
      values.emplace_back(std::monostate{});
      continue;
    }
    // The text lies in a buffer that shapelib reuses, so each branch converts or copies it before
    // the next read.
    const char* raw = DBFReadStringAttribute(h, row, col);
    if (raw == nullptr) return std::unexpected(DbfError(DbfError::Kind::RecordUnreadable));
    switch (f.type) {
      case DbfFieldType::Numeric: {
        const std::string_view t(raw);
        double v = 0.0;
        const char* b = t.data();
        if (!t.empty() && *b == '+') ++b;
        const auto res = std::from_chars(b, t.data() + t.size(), v);
        // Unlike parse_double, the whole text must be a number: "+7" gives 7, while "12abc" or an
        // overflowing value becomes null instead of a wrong figure.
        if (res.ec == std::errc{} && res.ptr == t.data() + t.size())
          values.emplace_back(v);
        else
          values.emplace_back(std::monostate{});
        break;
      }
      case DbfFieldType::Logical: {
        const char c = raw[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y')
          values.emplace_back(true);
        else if (c == 'F' || c == 'f' || c == 'N' || c == 'n')
          values.emplace_back(false);
        else
          values.emplace_back(std::monostate{});
        break;
      }
      default:
        // Dates stay as their stored digits, in text form.
        values.emplace_back(dbf_text_to_utf8(raw));
        break;
    }
  }
  // Deleted rows are returned too, with the flag set, so callers must test deleted() to skip them.
  return DbfRecord(fields_, std::move(values), DBFIsRecordDeleted(h, row) != 0);
}

}  // namespace velmor::render
