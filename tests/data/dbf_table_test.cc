/*
 * Exercises DbfWriter and DbfTable. Tables written by the writer are read back field by field, and
 * hand-built byte images cover layouts and faults the writer cannot produce. Header and Descriptor
 * lay out the 32-byte dBase header and field descriptors, Put writes them to disk, and WriteVisits
 * builds a four-row table with one deleted row that several tests share. Reading goes through the
 * table's cursor: First and Next skip deleted and filtered rows, and Eof is reached one past the
 * last record. Every error is expected to carry its kind and the file name.
 */
#include "data/dbf_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::data {
namespace {

using namespace hisconv::literals;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// Builders of raw table bytes for fixtures that the writer cannot (or must not) make.
std::string Header(std::uint8_t version, std::uint32_t count, std::uint16_t header_length,
                   std::uint16_t record_length, std::uint8_t code_page = 0) {
  // Byte 0 is the version; bytes 1 to 3 are the update date as years since 1900, month and day.
  // Bytes 4 to 7 hold the record count, 8 to 9 the header length and 10 to 11 the record length,
  // all little-endian. Byte 29 is the code page.
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 99;  // 1999-12-31
  h[2] = 12;
  h[3] = 31;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(count >> (8 * i));
  h[8] = static_cast<char>(header_length & 0xFF);
  h[9] = static_cast<char>(header_length >> 8);
  h[10] = static_cast<char>(record_length & 0xFF);
  h[11] = static_cast<char>(record_length >> 8);
  h[29] = static_cast<char>(code_page);
  return h;
}

std::string Descriptor(std::string_view name, char type, std::uint8_t length,
                       std::uint8_t decimals = 0) {
  // The name is NUL-padded in bytes 0 to 10, the type sits at 11, the length at 16 and the decimal
  // count at 17.
  std::string d(32, '\0');
  d.replace(0, name.size(), name);
  d[11] = type;
  d[16] = static_cast<char>(length);
  d[17] = static_cast<char>(decimals);
  return d;
}

std::filesystem::path Put(const TempDir& dir, const std::string& name, std::string_view bytes) {
  std::filesystem::path p = dir / name;
  WriteFile(p, bytes);
  return p;
}

// A visit-like table with every writable type, written by DbfWriter:
//   1 "000123" REQ "001"  NAME "  陳大文"  DAYS 7     AMOUNT "12.50"  VDATE 20240105  OK T
//   2 deleted: "000124" "001"
//   3 "000123" REQ "002"  NAME "許"      DAYS blank AMOUNT "3,25"   VDATE blank     OK blank
//   4 "000125" REQ "001"  NAME "ab"      DAYS -3    AMOUNT ""       VDATE 20231231  OK n
std::filesystem::path WriteVisits(const TempDir& dir, const std::string& name = "VISIT.DBF") {
  std::filesystem::path path = dir / name;
  DbfWriter w(path, {{"CODE", 'C', 6, 0},
                     {"REQ", 'C', 3, 0},
                     {"NAME", 'C', 10, 0},
                     {"DAYS", 'N', 3, 0},
                     {"AMOUNT", 'N', 8, 2},
                     {"VDATE", 'D', 8, 0},
                     {"OK", 'L', 1, 0}});
  w.AppendRow({"000123", "001", "  陳大文"_b5, "7", "12.50", "20240105", "T"});
  w.AppendRow({"000124", "001", "x", "1", "1", "", ""}, /*deleted=*/true);
  w.AppendRow({"000123", "002", "許"_b5, "", "3,25", "", ""});
  w.AppendRow({"000125", "001", "ab", "-3", "", "20231231", "n"});
  w.Finish();
  return path;
}

// Walks the cursor from First to Eof and collects record numbers, so deleted and filtered rows are
// absent.
std::vector<std::uint32_t> VisibleRecords(DbfTable& t) {
  std::vector<std::uint32_t> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.RecNo());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writer and reader together.

TEST(DbfTable, ReadsWhatTheWriterWrote) {
  TempDir dir;
  DbfTable t = DbfTable::OpenPath(WriteVisits(dir));
  EXPECT_EQ(t.version(), 0x03);
  EXPECT_EQ(t.code_page(), 0x4F);
  EXPECT_EQ(t.RecordCount(), 4u);  // the deleted row counts
  EXPECT_EQ(VisibleRecords(t), (std::vector<std::uint32_t>{1, 3, 4}));

  std::size_t name = t.FieldIndex("name");  // letter case ignored
  std::size_t days = t.FieldIndex("DAYS");
  std::size_t amount = t.FieldIndex("Amount");
  std::size_t ok = t.FieldIndex("OK");
  t.First();
  EXPECT_EQ(t.RecNo(), 1u);
  EXPECT_EQ(t.Text(name), "  陳大文"_b5);  // leading blanks kept, padding removed
  EXPECT_EQ(t.RawView(name), "  陳大文  "_b5);
  EXPECT_EQ(t.Integer(days), 7);
  EXPECT_DOUBLE_EQ(t.Decimal(amount), 12.5);
  EXPECT_EQ(t.Integer(amount), 13);  // rounded half away from zero
  EXPECT_EQ(t.Text("VDATE"), "20240105");
  EXPECT_EQ(t.Logical(ok), true);
  EXPECT_FALSE(t.IsDeleted());

  t.Next();
  EXPECT_EQ(t.RecNo(), 3u);
  EXPECT_EQ(t.Text(name), "許"_b5);  // trail byte 0x5C survives
  EXPECT_TRUE(t.IsBlank(days));
  EXPECT_EQ(t.Integer(days), 0);
  EXPECT_DOUBLE_EQ(t.Decimal(amount), 3.25);  // "," as decimal mark
  EXPECT_TRUE(t.IsBlank(t.FieldIndex("VDATE")));
  // A blank logical gives nullopt, not false; the 'n' on row 4 gives false.
  EXPECT_EQ(t.Logical(ok), std::nullopt);

  t.Next();
  EXPECT_EQ(t.Integer(days), -3);
  EXPECT_EQ(t.Logical(ok), false);
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 5u);     // one past the last, as dBase reports it
  EXPECT_EQ(t.Text(name), "");  // the blank row past the end
  EXPECT_EQ(t.Integer(days), 0);
  t.Next();
  // Next at Eof stays there.
  EXPECT_TRUE(t.Eof());

  EXPECT_TRUE(t.HasField("req"));
  EXPECT_FALSE(t.HasField("CARD1"));
  // FieldIndex of a missing field throws kNotFound; HasField tests for a field without an
  // exception.
  try {
    t.FieldIndex("CARD1");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("CARD1"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("VISIT.DBF"), std::string::npos);
  }
}

TEST(DbfTable, WriterOutputIsByteExact) {
  TempDir dir;
  std::filesystem::path path = dir / "T.DBF";
  // The fourth argument sets the code page and the update date written into the header.
  DbfWriter w(path, {{"NAME", 'C', 4, 0}, {"N", 'N', 3, 0}}, {0x4F, 2024, 2, 29});
  w.AppendRow({"AB", "7"});
  w.AppendRow({"徐徐徐"_b5, ""}, /*deleted=*/true);  // cut to 4 bytes: two characters
  w.Finish();
  // Header length is 32 + 2 × 32 + 1 = 97: the header, two descriptors and the 0x0D mark. Record
  // length is 1 + 4 + 3 = 8: the deletion flag and both fields. Row 1 has a blank flag, 'AB'
  // padded to four and '7' right-aligned in three. Row 2 starts with '*' and holds two double-byte
  // characters and a blank number. 0x1A ends the file.
  std::string expected = Header(0x03, 2, 97, 8, 0x4F) + Descriptor("NAME", 'C', 4) +
                         Descriptor("N", 'N', 3) + "\r" + " AB    7" + "*\xAE\x7D\xAE\x7D   " +
                         "\x1A";
  // 124 = 2024 - 1900.
  expected[1] = 124;  // 2024
  expected[2] = 2;
  expected[3] = 29;
  EXPECT_EQ(common::ReadFileText(path), expected);
}

TEST(DbfTable, WriterCutsTextOnCharacterBoundaryAndRefusesBadValues) {
  TempDir dir;
  std::filesystem::path path = dir / "CUT.DBF";
  {
    DbfWriter w(path, {{"NAME", 'C', 3, 0}, {"N", 'N', 4, 1}, {"D", 'D', 8, 0}});
    w.AppendRow({"陳大"_b5, "1.5", ""});  // 3 bytes would split 大: keep 陳 and a blank
    struct Case {
      std::string_view name;
      std::vector<std::string_view> row;
    };
    const Case bad[] = {
        {"too few values", {"a", "1"}},
        {"number too long", {"a", "12345", ""}},
        {"not a number", {"a", "1x", ""}},
        {"short date", {"a", "1", "202401"}},
    };
    // Each bad row throws kInvalidArgument and is not added, so the table ends with only the first
    // row.
    for (const Case& c : bad) {
      SCOPED_TRACE(c.name);
      try {
        w.AppendRow(c.row);
        FAIL();
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
      }
    }
    w.Finish();
  }
  DbfTable t = DbfTable::OpenPath(path);
  EXPECT_EQ(t.RecordCount(), 1u);
  EXPECT_EQ(t.RawView(0), "陳 "_b5);
  // '1.5' is right-aligned in the four-byte field.
  EXPECT_EQ(t.RawView(1), " 1.5");
}

TEST(DbfTable, WriterRefusesBadFieldsAndLeavesNoFileWithoutFinish) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::vector<DbfFieldSpec> fields;
  };
  // Names may have at most ten characters and are compared without case, a 'D' field must be eight
  // long, 255 is too long for text, and two decimals do not fit a length of three.
  const Case cases[] = {
      {"no fields", {}},
      {"name too long", {{"ABCDEFGHIJK", 'C', 1, 0}}},
      {"duplicate name", {{"A", 'C', 1, 0}, {"a", 'N', 2, 0}}},
      {"unknown type", {{"A", 'X', 1, 0}}},
      {"text too long", {{"A", 'C', 255, 0}}},
      {"date length", {{"A", 'D', 6, 0}}},
      {"decimals too many", {{"A", 'N', 3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(DbfWriter(dir / "BAD.DBF", c.fields), Error);
  }
  {
    // Dropped without Finish, the writer leaves no HALF.DBF, and the failed constructors left
    // nothing either, so the folder stays empty.
    DbfWriter w(dir / "HALF.DBF", {{"A", 'C', 1, 0}});
    w.AppendRow({"x"});
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------------------------
// Opening.

TEST(DbfTable, OpensByFolderAndNameIgnoringCase) {
  TempDir dir;
  WriteVisits(dir, "PLUT1.DBF");
  DbfTable t = DbfTable::Open(dir.path(), "plut1.dbf");
  EXPECT_EQ(t.RecordCount(), 4u);
  try {
    // A missing table is kNotFound, and the error names the name that was asked for.
    DbfTable::Open(dir.path(), "plut2.dbf");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("plut2.dbf"), std::string::npos);
  }
  // A sub-folder in the name, and a Big5 name whose second byte is 0x5C.
  std::filesystem::create_directory(dir / "S");
  WriteVisits(dir, "S/許.DBF");
  // The backslash separates folders, but the 0x5C trail byte inside the file name must not be
  // taken for one.
  EXPECT_EQ(DbfTable::Open(dir.path(), "s\\許.dbf"_b5).RecordCount(), 4u);
  EXPECT_TRUE(DbfTable::IsDbfFile(dir / "PLUT1.DBF"));
  // IsDbfFile answers false rather than throwing for text files, truncated files, missing files
  // and folders.
  EXPECT_FALSE(DbfTable::IsDbfFile(Put(dir, "notes.txt", "NEWBD>'0010101' is a filter\n")));
  EXPECT_FALSE(DbfTable::IsDbfFile(Put(dir, "short.dbf", "\x03\x01")));
  EXPECT_FALSE(DbfTable::IsDbfFile(dir / "missing.dbf"));
  EXPECT_FALSE(DbfTable::IsDbfFile(dir.path()));
}

TEST(DbfTable, ReadsFoxProLayouts) {
  TempDir dir;
  // Visual FoxPro: a 263-byte backlink after the 0x0D mark, counted in the header length; live
  // rows flagged 0x00; no 0x1A end marker; text padded with NULs.
  std::string vfp = Header(0x30, 2, 32 + 64 + 1 + 263, 8, 0x78) + Descriptor("CODE", 'C', 3) +
                    Descriptor("QTY", 'I', 4) + '\r' + std::string(263, '\0') +
                    std::string("\0AB\0\x2A\0\0\0", 8) + std::string(" XYZ\xFF\xFF\xFF\xFF", 8);
  // Header length is 32 + 64 + 1 + 263 = 360. Row 1: flag 0x00, 'AB' then a NUL, and 0x2A = 42 as
  // a little-endian integer. Row 2: a blank flag, 'XYZ', and 0xFFFFFFFF = -1.
  DbfTable t = DbfTable::OpenPath(Put(dir, "vfp.dbf", vfp));
  EXPECT_EQ(t.code_page(), 0x78);
  EXPECT_EQ(VisibleRecords(t), (std::vector<std::uint32_t>{1, 2}));
  t.First();
  EXPECT_EQ(t.Text("CODE"), "AB");
  EXPECT_EQ(t.Integer("QTY"), 42);
  t.Next();
  EXPECT_EQ(t.Text("CODE"), "XYZ");
  EXPECT_EQ(t.Integer("QTY"), -1);

  // Clipper: a 300-byte text field, its length's high byte in the decimal count.
  std::string clipper = Header(0x03, 1, 65, 301) + Descriptor("NOTE", 'C', 300 & 0xFF, 1) + "\r" +
                        " " + std::string(299, 'n') + "!" + "\x1A";
  // 300 = 1 × 256 + 44: the descriptor carries 44 as its length and 1 as its decimals, and the
  // reader joins them for a text field. The header is 32 + 32 + 1 = 65 bytes and the record 1 +
  // 300 = 301.
  DbfTable c = DbfTable::OpenPath(Put(dir, "clipper.dbf", clipper));
  EXPECT_EQ(c.fields()[0].length, 300u);
  EXPECT_EQ(c.Text("NOTE").size(), 300u);
}

// One tiny table per fault; each must give a clear error naming the file, never a crash.
TEST(DbfTable, RefusesDamagedTables) {
  // One descriptor and its 0x0D mark make a 65-byte header; a three-byte record is the flag plus a
  // two-byte field.
  const std::string one_field = Descriptor("A", 'C', 2) + "\r";
  struct Case {
    std::string_view name;
    std::string bytes;
    ErrorKind kind;
    std::string_view says;
  };
  // In 'record count beyond the file', ' ab cd' holds two 3-byte rows. The absurd count times
  // 65535-byte records must still be reported as corrupt, however large the product.
  const Case cases[] = {
      {"empty file", "", ErrorKind::kFormat, "not a dBase table"},
      {"shorter than a header", "\x03\x7C\x01\x01", ErrorKind::kFormat, "not a dBase table"},
      {"unknown version byte", Header(0x42, 0, 65, 3) + one_field, ErrorKind::kFormat,
       "version byte 0x42"},
      {"dBase 7", Header(0x8C, 0, 65, 3) + one_field, ErrorKind::kFormat, "dBase 7"},
      {"header length too small", Header(0x03, 0, 20, 3) + one_field, ErrorKind::kCorrupt,
       "header length 20"},
      {"header length beyond the file", Header(0x03, 0, 0xFFFF, 3) + one_field, ErrorKind::kCorrupt,
       "header length 65535 runs past"},
      {"record length zero", Header(0x03, 0, 65, 0) + one_field, ErrorKind::kCorrupt,
       "record length 0"},
      {"zero fields", Header(0x03, 1, 33, 1) + "\r" + " ", ErrorKind::kCorrupt, "no fields"},
      {"descriptors without 0x0D", Header(0x03, 0, 64, 3) + Descriptor("A", 'C', 2),
       ErrorKind::kCorrupt, "no 0x0D end mark"},
      {"0x0D past the header length", Header(0x03, 0, 60, 3) + one_field, ErrorKind::kCorrupt,
       "no 0x0D end mark"},
      {"field past the record length", Header(0x03, 0, 65, 2) + one_field, ErrorKind::kCorrupt,
       "lies past the record length 2"},
      {"field of length zero", Header(0x03, 0, 65, 3) + Descriptor("A", 'C', 0) + "\r",
       ErrorKind::kCorrupt, "length 0"},
      {"record count beyond the file", Header(0x03, 3, 65, 3) + one_field + " ab cd\x1A",
       ErrorKind::kCorrupt, "counts 3 records but the file holds only 2"},
      {"absurd record count", Header(0x03, 0xFFFFFFFF, 65, 0xFFFF) + one_field + " ab",
       ErrorKind::kCorrupt, "counts 4294967295 records"},
  };
  // Every case reuses bad.dbf, and each error must name it.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = Put(dir, "bad.dbf", c.bytes);
    try {
      DbfTable::OpenPath(path);
      FAIL() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("bad.dbf"), std::string::npos) << e.what();
    }
  }
}

TEST(DbfTable, NumbersStarredEmptyOrDamaged) {
  TempDir dir;
  // "***" is how shapelib writes NULL (and dBase a number too wide for its field).
  std::string bytes = Header(0x03, 3, 65, 4) + Descriptor("DAYS", 'N', 3) + "\r" + "   7" + " ***" +
                      " 7x " + "\x1A";
  // Three rows of a three-digit number: '7', '***' and '7x'.
  DbfTable t = DbfTable::OpenPath(Put(dir, "n.dbf", bytes));
  EXPECT_EQ(t.Integer(0), 7);
  t.Next();
  EXPECT_TRUE(t.IsBlank(0));
  EXPECT_EQ(t.Integer(0), 0);
  EXPECT_EQ(t.Decimal(0), 0.0);
  t.Next();
  EXPECT_FALSE(t.IsBlank(0));
  // Damaged digits are not blank: the Try forms return nullopt, and the plain forms throw kCorrupt
  // naming the record and the field.
  EXPECT_EQ(t.TryInteger(0), std::nullopt);
  EXPECT_EQ(t.TryDecimal(0), std::nullopt);
  try {
    t.Integer(0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    EXPECT_NE(std::string(e.what()).find("record 3"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("DAYS"), std::string::npos) << e.what();
  }
}

// Memo fields: a one-row table with a 10-digit memo pointer beside its memo file.
TEST(DbfTable, ReadsMemosFromDbtAndFpt) {
  // Big-endian 32-bit, the order in which the FoxPro memo header below stores its numbers.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The dBase III memo starts in block 1 at byte 512 and runs up to the 0x1A mark.
  std::string dbase3 = std::string(512, '\0') + "許功蓋 note\r\n"_b5 + "\x1A\x1A";
  // The dBase IV block holds FF FF 08 00, then the length 13 little-endian. The length includes
  // the eight header bytes, so 13 - 8 = 5 bytes of 'hello'.
  std::string dbase4 =
      std::string(512, '\0') + std::string("\xFF\xFF\x08\x00\x0D\0\0\0", 8) + "hello\x1F\x1F";
  dbase4[20] = 0;  // block size 512, little-endian at offset 20
  dbase4[21] = 2;
  auto fpt_with_length = [&](std::uint32_t length) {
    // A FoxPro block holds type 1 and a big-endian length, then the text.
    std::string fpt = std::string(512, '\0') + be32(1) + be32(length) + "hello";
    fpt[7] = 64;  // block size 64, big-endian at offset 6
    return fpt;
  };
  // The trailing 'more' lies past the stated length of 5 and must not be read.
  std::string fpt = fpt_with_length(5) + "more";
  struct Case {
    std::string_view name;
    std::uint8_t version;
    std::string memo_name;  // empty: no memo file
    std::string memo;
    std::string pointer;  // 10 characters
    std::string text;     // expected, when no error
    std::optional<ErrorKind> error;
  };
  // The FoxPro pointer 8 times the block size 64 reaches byte 512. Pointer 2 in the dBase III file
  // reaches byte 1024, past its end. Length 6 runs past the five bytes stored.
  const Case cases[] = {
      {"dBase III, ends at 0x1A", 0x83, "t.dbt", dbase3, "         1", "許功蓋 note\r\n"_b5, {}},
      {"dBase IV, length counts the header", 0x8B, "T.DBT", dbase4, "0000000001", "hello", {}},
      {"FoxPro, big-endian header", 0xF5, "t.FPT", fpt, "         8", "hello", {}},
      {"blank pointer needs no file", 0x83, "", "", "          ", "", {}},
      {"missing memo file", 0x83, "", "", "         1", "", ErrorKind::kNotFound},
      {"pointer past the file", 0x83, "t.dbt", dbase3, "         2", "", ErrorKind::kCorrupt},
      {"absurd pointer", 0x83, "t.dbt", dbase3, "9999999999", "", ErrorKind::kCorrupt},
      {"pointer not a number", 0x83, "t.dbt", dbase3, "        1x", "", ErrorKind::kCorrupt},
      {"length past the file", 0xF5, "t.fpt", fpt_with_length(6), "         8", "",
       ErrorKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The header is 65 bytes and the record 1 + 10 = 11: a blank flag and the ten-character
    // pointer.
    std::string table = Header(c.version, 1, 65, 11) + Descriptor("NOTE", 'M', 10) + "\r" + " " +
                        c.pointer + "\x1A";
    Put(dir, "T.DBF", table);
    if (!c.memo_name.empty()) Put(dir, c.memo_name, c.memo);
    // Opening succeeds even without the memo file; memo errors surface only when the text is read,
    // and they name the record.
    DbfTable t = DbfTable::Open(dir.path(), "t.dbf");
    if (!c.error) {
      EXPECT_EQ(t.Text("NOTE"), c.text);
      continue;
    }
    try {
      t.Text("NOTE");
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), *c.error);
      EXPECT_NE(std::string(e.what()).find("record 1"), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Moving, locating, filtering.

TEST(DbfTable, GoToReachesVisibleRowsOnly) {
  TempDir dir;
  DbfTable t = DbfTable::OpenPath(WriteVisits(dir));
  EXPECT_TRUE(t.GoTo(3));
  EXPECT_EQ(t.Text("REQ"), "002");
  EXPECT_FALSE(t.GoTo(2));  // deleted
  // A failed GoTo leaves the cursor at Eof on the blank row.
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.GoTo(0));
  EXPECT_FALSE(t.GoTo(5));
  EXPECT_EQ(t.Text("CODE"), "");

  // IncludeDeleted makes deleted rows visible to walking and to GoTo.
  t.IncludeDeleted(true);
  EXPECT_EQ(VisibleRecords(t), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(t.GoTo(2));
  EXPECT_TRUE(t.IsDeleted());
}

TEST(DbfTable, LocatesFirstRowByOneOrTwoFields) {
  TempDir dir;
  DbfTable t = DbfTable::OpenPath(WriteVisits(dir));
  // Run the same questions twice: the second round is answered from the index.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(t.Locate("CODE;REQ", {"000123", "002"}));
    EXPECT_EQ(t.RecNo(), 3u);
    EXPECT_TRUE(t.Locate("code ; req", {"000125", "001"}));
    EXPECT_EQ(t.RecNo(), 4u);
    EXPECT_FALSE(t.Locate("CODE;REQ", {"000124", "001"}));  // deleted
    EXPECT_EQ(t.RecNo(), 4u);                               // not moved
    EXPECT_FALSE(t.Locate("CODE;REQ", {"00012", "3001"}));  // keys do not run together
    EXPECT_TRUE(t.Locate("CODE;REQ", {"000123 ", "001"}));  // blanks the field cannot hold
    EXPECT_EQ(t.RecNo(), 1u);
  }
  EXPECT_TRUE(t.Locate("CODE", {"000123"}));
  EXPECT_EQ(t.RecNo(), 1u);  // the first of two
  EXPECT_TRUE(t.Locate("NAME", {"  陳大文"_b5}));
  EXPECT_FALSE(t.Locate("NAME", {"陳大文"_b5}));  // leading blanks count
  // The number of values must match the field list, and an unknown field throws.
  EXPECT_THROW(t.Locate("CODE;REQ", {"000123"}), Error);
  EXPECT_THROW(t.Locate("CODE;NOPE", {"000123", "1"}), Error);

  // Locate only finds rows that the filter lets through.
  t.SetFilter("REQ='002'");
  EXPECT_FALSE(t.Locate("CODE;REQ", {"000125", "001"}));
  EXPECT_TRUE(t.Locate("CODE", {"000123"}));
  EXPECT_EQ(t.RecNo(), 3u);
}

TEST(DbfTable, FiltersWithDbaseExpressions) {
  TempDir dir;
  std::filesystem::path path = dir / "IC.DBF";
  {
    DbfWriter w(path, {{"CODE_F", 'C', 9, 0}, {"NEWBD", 'C', 7, 0}, {"NEWB", 'N', 2, 0}});
    w.AppendRow({"000001001", "", "0"});
    w.AppendRow({"000002001", "1090305", "1"});
    w.AppendRow({"000002002", "0010101", "2"});
    w.AppendRow({"000003001", "0991231", ""});
    w.AppendRow({"000002003", "1120101", "3"}, /*deleted=*/true);
    w.Finish();
  }
  DbfTable t = DbfTable::OpenPath(path);
  struct Case {
    std::string_view expression;
    std::vector<std::uint32_t> rows;
  };
  // Row 5 is deleted and appears in no result. In the last case, NEWBD='0' .OR. (NEWBD='1' .AND.
  // NEWB>1) keeps rows 3 and 4, whose dates start with 0. It drops row 2, whose NEWB of 1 is not
  // above 1.
  const Case cases[] = {
      {"NEWBD>'0010101'", {2, 4}},  // blank dates sort below every digit
      {"NEWBD >= '0010101'", {2, 3, 4}},
      {"newbd<'0010101'", {1}},
      {"NEWBD<='0010101'", {1, 3}},
      // "=" compares over the length of the text (SET EXACT OFF).
      {"CODE_F='000002'", {2, 3}},
      {"CODE_F=''", {1, 2, 3, 4}},
      {"CODE_F=\"000002001\"", {2}},
      {"CODE_F=[000003]", {4}},
      {"CODE_F=='000002'", {}},
      {"CODE_F=='000002001'", {2}},
      {"NEWBD=''", {1, 2, 3, 4}},
      {"NEWBD=='' ", {1}},
      {"CODE_F<>'000002'", {1, 4}},
      {"CODE_F#'000002'", {1, 4}},
      {"CODE_F!='000002'", {1, 4}},
      // Numbers against numeric fields; blank is 0.
      {"NEWB>0", {2, 3}},
      {"NEWB=0", {1, 4}},
      {"NEWB<=1.5", {1, 2, 4}},
      // Combinations.
      {"CODE_F='000002' .AND. NEWBD>'0010101'", {2}},
      {"CODE_F='000001' .or. NEWB=2", {1, 3}},
      {".NOT. CODE_F='000002'", {1, 4}},
      {"!(CODE_F='000002' .AND. NEWB=1)", {1, 3, 4}},
      {"(CODE_F='000001' .OR. CODE_F='000003') .AND. .NOT. NEWBD==''", {4}},
      {"NEWBD='0' .OR. NEWBD='1' .AND. NEWB>1", {3, 4}},  // .AND. binds tighter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    t.SetFilter(c.expression);
    EXPECT_EQ(VisibleRecords(t), c.rows);
  }
  t.ClearFilter();
  EXPECT_EQ(VisibleRecords(t), (std::vector<std::uint32_t>{1, 2, 3, 4}));

  t.SetFilter("NEWBD>'0010101'");
  // GoTo honours the filter as well as the deletion flag.
  EXPECT_TRUE(t.GoTo(4));
  EXPECT_FALSE(t.GoTo(3));  // filtered out
  struct Bad {
    std::string_view expression;
    ErrorKind kind;
  };
  // BIRTH is not a field, so it gives kNotFound. Comparing a number with text and a long run of
  // unmatched opening parentheses are refused as invalid, like the other syntax faults.
  const Bad bad[] = {
      {"", ErrorKind::kInvalidArgument},
      {"NEWBD>", ErrorKind::kInvalidArgument},
      {"NEWBD>'0010101", ErrorKind::kInvalidArgument},
      {"NEWBD '1'", ErrorKind::kInvalidArgument},
      {"(NEWBD='1'", ErrorKind::kInvalidArgument},
      {"NEWBD='1' .AND.", ErrorKind::kInvalidArgument},
      {"NEWBD='1' junk", ErrorKind::kInvalidArgument},
      {"NEWBD=5", ErrorKind::kInvalidArgument},  // a number against a text field
      {"BIRTH='1'", ErrorKind::kNotFound},
      {std::string_view(
           "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("),
       ErrorKind::kInvalidArgument},
  };
  // Each message must name the table's file.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.expression);
    try {
      t.SetFilter(b.expression);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), b.kind);
      EXPECT_NE(std::string(e.what()).find("IC.DBF"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(VisibleRecords(t), (std::vector<std::uint32_t>{2, 4}));  // the old filter stays
}

}  // namespace
}  // namespace hisconv::data
