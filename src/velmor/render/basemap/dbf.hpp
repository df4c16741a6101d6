#pragma once

// The dBASE attribute table of a shapefile (the .dbf beside the .shp), read
// through shapelib's DBF interface. Text comes out as UTF-8: bytes that
// already form valid UTF-8 are kept, anything else is taken as Windows-1252
// (the usual code page of tables that declare none).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor::render {

class DbfError {
 public:
  enum class Kind : std::uint8_t { Io, BadHeader, RecordOutOfRange, RecordUnreadable };

  explicit DbfError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
};

enum class DbfFieldType : std::uint8_t { Character, Numeric, Logical, Date, Other };

struct DbfField {
  std::string name;
  DbfFieldType type = DbfFieldType::Other;
  char code = 0;  // the type letter as stored: 'C', 'N', 'F', 'L', 'D', ...
  int width = 0;
  int decimals = 0;
};

// One value: none (the table's null), text (character, date and other
// fields; trimmed at both ends), a number (numeric and float fields) or a
// truth value (logical fields).
using DbfValue = std::variant<std::monostate, std::string, double, bool>;

class DbfRecord {
 public:
  DbfRecord(std::shared_ptr<const std::vector<DbfField>> fields, std::vector<DbfValue> values, bool deleted)
      : fields_(std::move(fields)), values_(std::move(values)), deleted_(deleted) {}

  const std::vector<DbfField>& fields() const { return *fields_; }
  const std::vector<DbfValue>& values() const { return values_; }
  bool deleted() const { return deleted_; }

  // The value of the first field of exactly this name, or nullptr.
  const DbfValue* find(std::string_view name) const;
  // The text of a character field of this name; none when there is no such
  // field, it is not a character field or it holds null.
  std::optional<std::string_view> text(std::string_view name) const;

 private:
  std::shared_ptr<const std::vector<DbfField>> fields_;
  std::vector<DbfValue> values_;
  bool deleted_ = false;
};

class DbfTable {
 public:
  static std::expected<DbfTable, DbfError> open(const std::filesystem::path& path);

  DbfTable(DbfTable&&) noexcept;
  DbfTable& operator=(DbfTable&&) noexcept;
  ~DbfTable();

  const std::vector<DbfField>& fields() const { return *fields_; }
  // The records the header declares, but never more than the file holds.
  std::size_t record_count() const { return record_count_; }
  // The declared code page: the .cpg text beside the table, else "LDID/n"
  // from the header's language driver byte; empty when neither says.
  const std::string& code_page() const { return code_page_; }

  std::expected<DbfRecord, DbfError> record(std::size_t index);

 private:
  struct Handle;
  DbfTable() = default;

  std::unique_ptr<Handle> handle_;
  std::shared_ptr<const std::vector<DbfField>> fields_;
  std::size_t record_count_ = 0;
  std::string code_page_;
};

// The attribute table that belongs to a geometry file: same name, extension "dbf".
std::filesystem::path dbf_path_beside(const std::filesystem::path& shp_path);

// Bytes of a table's text as UTF-8 (see the top of this file).
std::string dbf_text_to_utf8(std::string_view bytes);

}  // namespace velmor::render
