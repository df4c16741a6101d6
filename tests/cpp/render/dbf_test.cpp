/*
 * Checks DbfTable against fixture tables: it opens a file, reads its field list, then takes
 * records by index and values by field name. Damage cases start from the bytes of a good table,
 * alter a copy, write it to a scratch file and open that. Failures are expected as error kinds in
 * the returned result.
 */
#include "velmor/render/basemap/dbf.hpp"

#include <gtest/gtest.h>

#include "basemap_test_fixtures.hpp"

namespace velmor::render {
namespace {

using namespace velmor::render::test;

TEST(DbfTable, FieldsValuesAndNulls) {
  auto table = DbfTable::open(dbf_path_beside(shape_fixtures() / "attrs.shp"));
  ASSERT_TRUE(table) << table.error().message();
  ASSERT_EQ(table->record_count(), 3u);
  const auto& f = table->fields();
  // ASSERT leaves the test on a mismatch, so the indexing up to f[5] stays in range.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].name, "NAME");
  EXPECT_EQ(f[0].type, DbfFieldType::Character);
  EXPECT_EQ(f[0].width, 40);
  EXPECT_EQ(f[2].type, DbfFieldType::Numeric);
  EXPECT_EQ(f[3].code, 'F');
  EXPECT_EQ(f[3].decimals, 4);
  EXPECT_EQ(f[4].type, DbfFieldType::Logical);
  EXPECT_EQ(f[5].type, DbfFieldType::Date);

  auto r0 = table->record(0);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->text("NAME"), "Côte d'Ivoire");
  EXPECT_EQ(r0->text("ISO_A3"), "CIV");
  EXPECT_EQ(std::get<double>(*r0->find("POP")), 26378274.0);
  EXPECT_EQ(std::get<double>(*r0->find("AREA")), 322463.25);
  EXPECT_EQ(std::get<bool>(*r0->find("MEMBER")), true);
  EXPECT_EQ(std::get<std::string>(*r0->find("SINCE")), "19600807");
  EXPECT_FALSE(r0->deleted());
  // Only character fields give text; names are matched exactly.
  EXPECT_FALSE(r0->text("POP"));
  EXPECT_FALSE(r0->text("name"));
  EXPECT_EQ(r0->find("NOPE"), nullptr);

  auto r1 = table->record(1);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->text("NAME"), "Padded");  // trimmed at both ends
  EXPECT_EQ(r1->text("ISO_A3"), "-99");
  // A blank value is still found and holds monostate, while an unknown name gives nullptr.
  for (const char* name : {"POP", "AREA", "MEMBER", "SINCE"})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*r1->find(name))) << name;

  EXPECT_EQ(table->record(2)->text("NAME"), "Åland");
  EXPECT_EQ(std::get<bool>(*table->record(2)->find("MEMBER")), false);
  // With three records the last index is 2, so 3 is the first one out of range.
  EXPECT_EQ(table->record(3).error().kind(), DbfError::Kind::RecordOutOfRange);
}

TEST(DbfTable, TextWithoutUtf8IsReadAsWindows1252) {
  auto table = DbfTable::open(shape_fixtures() / "latin1.dbf");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->record(0)->text("NAME"), "Curaçao");
  // Neither byte is valid UTF-8 here, so each maps through Windows-1252; the well-formed pair c3
  // a9 below stays one character.
  EXPECT_EQ(dbf_text_to_utf8("\x80 \xe9"), "€ é");
  EXPECT_EQ(dbf_text_to_utf8("ok \xc3\xa9"), "ok é");
}

TEST(DbfTable, DamagedTables) {
  EXPECT_EQ(DbfTable::open(shape_fixtures() / "missing.dbf").error().kind(), DbfError::Kind::Io);

  ScratchDir dir("dbf-damage");
  const auto original = read_bytes(shape_fixtures() / "attrs.dbf");
  const fs::path p = dir.path() / "t.dbf";

  write_bytes(p, {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'});
  EXPECT_EQ(DbfTable::open(p).error().kind(), DbfError::Kind::BadHeader);

  // A count larger than the file: only the records on disk are offered.
  auto lying = original;
  // The header keeps its record count as a little-endian 32-bit value at byte 4.
  put_le32(lying, 4, 0x7fffffff);
  write_bytes(p, lying);
  auto t = DbfTable::open(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record_count(), 3u);

  // Cut inside the last record: that record is no longer offered.
  auto cut = original;
  // NAME alone is 40 bytes wide, so losing 20 bytes damages only the last record and the count
  // drops from 3 to 2.
  cut.resize(cut.size() - 20);
  write_bytes(p, cut);
  t = DbfTable::open(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record_count(), 2u);
  EXPECT_EQ(t->record(1)->text("NAME"), "Padded");

  // Every truncation and byte damage ends in a value or an error.
  for (std::size_t len = 0; len < original.size(); ++len) {
    // Length 0 writes an empty file. Nothing is expected of the results: the loop passes if every
    // call returns.
    write_bytes(p, std::vector<std::uint8_t>(original.begin(), original.begin() + std::ptrdiff_t(len)));
    if (auto tt = DbfTable::open(p))
      for (std::size_t i = 0; i < tt->record_count(); ++i) (void)tt->record(i);
  }
  for (std::size_t at = 0; at < original.size(); ++at) {
    // A fresh copy each round keeps the damage to one byte at a time.
    auto b = original;
    b[at] = 0xFF;
    write_bytes(p, b);
    if (auto tt = DbfTable::open(p))
      for (std::size_t i = 0; i < tt->record_count(); ++i) (void)tt->record(i);
  }
}

}  // namespace
}  // namespace velmor::render
