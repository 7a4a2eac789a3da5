/*
 * Checks that a staff table can be written to and read back from MEMBER.SCR. Each account is a
 * 187-byte fixed-layout record, and every record is Base64-encoded onto one line that ends in CR
 * LF. The doctor and pharmacist records are built here byte by byte and compared exactly with what
 * the table produces, both in memory and on disk. Other tests cover the line forms the loader
 * accepts, file-name case on save, cutting values to their field widths, lookup of columns by
 * name, and the errors reported for damaged or missing files.
 */
#include "reference/staff_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/base64.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/hex_fixture.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using testing::Hex;

// The doctor 許功蓋 (every character ends in byte 0x5C), built field by field.
const std::string kDoctorHex = std::string(
                                   "0a 41313233343536373839 "  // ID "A123456789"
                                   "06 b35ca55cbb5c 00000000000000000000000000 00 "  // NAME 許功蓋
                                   "04 31323334 000000000000 "  // ID_PASSWORD "1234"
                                   "5a555555eda3e640 "          // Birthday 46367.4166666667
                                   "06 445030414141 "           // ID_level "DP0AAA"
                                   "06 ae61c2e5acec 00000000000000000000 "  // department 家醫科
                                   "01 4d "                                 // SEX "M"
                                   "04 c2e5ae76 000000000000 "              // TITLE 醫師
                                   "00 00000000000000000000000000000000 "   // department2 ""
                                   "04 b645a9d2 000000000000000000000000 "  // department3 診所
                                   "01 31 ") +
                               std::string(126, '0');  // OPDNO "1"

// Birthday and department are zero here because AddPharmacist never sets them, so an unset field
// comes out as all zero bytes.
const std::string kPharmacistHex =
    std::string(
        "0a 42323334353637383930 "                       // ID "B234567890"
        "06 c3c4ae76a5d2 0000000000000000000000000000 "  // NAME 藥師甲
        "04 35363738 000000000000 "                      // ID_PASSWORD "5678"
        "0000000000000000 "                              // Birthday 0
        "06 503030414141 "                               // ID_level "P00AAA"
        "00 00000000000000000000000000000000 "           // department ""
        "01 46 "                                         // SEX "F"
        "04 c3c4ae76 000000000000 "                      // TITLE 藥師
        "00 00000000000000000000000000000000 "           // department2 ""
        "04 b645a9d2 000000000000000000000000 "          // department3 診所
        "01 31 ") +
    std::string(126, '0');  // OPDNO "1"

// The files as Python's base64 module encodes the records above.
constexpr std::string_view kOneAccountFile =
    "CkExMjM0NTY3ODkGs1ylXLtcAAAAAAAAAAAAAAAAAAAEMTIzNAAAAAAAAFpVVVXto+ZABkRQMEFBQQauYcLlrOwAAAAA"
    "AAAAAAAAAU0EwuWudgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABLZFqdIAAAAAAAAAAAAAAAABMQAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\r\n";
// Holds the two 187-byte records, 374 bytes in all, as one Base64 run of 125 groups (500
// characters) with no line breaks, followed by a single CR LF.
constexpr std::string_view kTwoAccountFile =
    "CkExMjM0NTY3ODkGs1ylXLtcAAAAAAAAAAAAAAAAAAAEMTIzNAAAAAAAAFpVVVXto+ZABkRQMEFBQQauYcLlrOwAAAAA"
    "AAAAAAAAAU0EwuWudgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABLZFqdIAAAAAAAAAAAAAAAABMQAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAApCMjM0NTY3ODkwBsPErnal0gAA"
    "AAAAAAAAAAAAAAAABDU2NzgAAAAAAAAAAAAAAAAAAAZQMDBBQUEAAAAAAAAAAAAAAAAAAAAAAAFGBMPErnYAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAS2RanSAAAAAAAAAAAAAAAAATEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n";

// Copies the record's raw bytes into a vector so gtest can compare them with Hex() and print both
// on a mismatch.
std::vector<std::uint8_t> Bytes(const StaffRecord& r) {
  return std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end());
}

// Fills a row the way the basic-data step does, through column names in mixed case.
void AddDoctor(StaffTable& table) {
  // The index is read before Append, so it names the row that Append is about to add.
  std::size_t row = table.size();
  table.Append();
  table.SetText(row, "id", "A123456789");
  table.SetText(row, "Name", "許功蓋"_b5);
  table.SetText(row, "ID_PASSWORD", "1234");
  // The value goes through the date setter because the tests below expect SetText on this column
  // to be rejected.
  table.SetDate(row, "BIRTHDAY", 46367.4166666667);
  table.SetText(row, "id_level", "DP0AAA");
  table.SetText(row, "department", "家醫科"_b5);
  table.SetText(row, "sex", "M");
  table.SetText(row, "title", "醫師"_b5);
  table.SetText(row, "department3", "診所"_b5);
  table.SetText(row, "OPDNO", "1");
}

// Sets the columns through the enum on the returned record rather than by name, so both ways of
// writing a row are covered. Birthday and the departments are left at their zero defaults.
void AddPharmacist(StaffTable& table) {
  StaffRecord& r = table.Append();
  r.SetText(StaffColumn::kId, "B234567890");
  r.SetText(StaffColumn::kName, "藥師甲"_b5);
  r.SetText(StaffColumn::kIdPassword, "5678");
  r.SetText(StaffColumn::kIdLevel, "P00AAA");
  r.SetText(StaffColumn::kSex, "F");
  r.SetText(StaffColumn::kTitle, "藥師"_b5);
  r.SetText(StaffColumn::kDepartment3, "診所"_b5);
  r.SetText(StaffColumn::kOpdNo, "1");
}

TEST(StaffFile, OneAndTwoAccountsAreByteExact) {
  testing::TempDir dir;
  StaffTable table = CreateStaffTable();
  AddDoctor(table);
  // Compares the record with the hex before saving, so a layout fault shows up here rather than as
  // a Base64 mismatch.
  ASSERT_EQ(Bytes(table.Row(0)), Hex(kDoctorHex));
  SaveStaffFile(table, dir.path());
  EXPECT_EQ(common::ReadFileText(dir / "MEMBER.SCR"), kOneAccountFile);
  // A 187-byte record makes 63 three-byte groups, which is 252 Base64 characters, plus the two
  // line-end bytes.
  EXPECT_EQ(kOneAccountFile.size(), 252u + 2u);

  AddPharmacist(table);
  ASSERT_EQ(Bytes(table.Row(1)), Hex(kPharmacistHex));
  SaveStaffFile(table, dir.path());
  EXPECT_EQ(common::ReadFileText(dir / "MEMBER.SCR"), kTwoAccountFile);
  // A second save must rewrite the whole file: 374 bytes make 125 groups, which is 500 characters,
  // plus CR LF.
  EXPECT_EQ(kTwoAccountFile.size(), 500u + 2u);

  // Reads the fields back through the typed accessors and also by column name, in a different case
  // from the one used to write them.
  StaffTable loaded = LoadStaffFile(dir.path());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.Row(0).Id(), "A123456789");
  EXPECT_EQ(loaded.Row(0).Name(), "許功蓋"_b5);
  EXPECT_EQ(loaded.Row(0).Birthday(), 46367.4166666667);
  EXPECT_EQ(loaded.GetText(1, "ID_LEVEL"), "P00AAA");
  EXPECT_EQ(loaded.Row(1).Title(), "藥師"_b5);
  EXPECT_EQ(loaded.Row(1).OpdNo(), "1");
}

TEST(StaffFile, LoadsTheLineInEveryFormItIsWritten) {
  // Keeps the 500 Base64 characters and drops the CR LF, so each case can add its own line end.
  const std::string line(kTwoAccountFile.substr(0, 500));
  // Encoders that break lines every 76 characters have their CR LF replaced by "-".
  std::string dashed;
  // With 500 characters this makes seven chunks (six of 76 characters and one of 44) joined by six
  // dashes.
  for (std::size_t i = 0; i < line.size(); i += 76) {
    if (i > 0) dashed += "-";
    dashed += line.substr(i, 76);
  }
  struct Case {
    std::string_view name;
    std::string file_name;
    std::string bytes;
  };
  const Case cases[] = {
      {"as written", "MEMBER.SCR", std::string(kTwoAccountFile)},
      {"without line end", "MEMBER.SCR", line},
      {"with LF only", "MEMBER.SCR", line + "\n"},
      {"dashes for line breaks", "MEMBER.SCR", dashed + "\r\n"},
      {"name in lower case", "member.scr", std::string(kTwoAccountFile)},
  };
  // Each case gets a fresh folder, so no case can read a file left by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::WriteFile(dir / c.file_name, c.bytes);
    StaffTable table = LoadStaffFile(dir.path());
    ASSERT_EQ(table.size(), 2u);
    // Checking the second record shows that the decoding ran on past the first record and the line
    // breaks.
    EXPECT_EQ(Bytes(table.Row(1)), Hex(kPharmacistHex));
  }
}

TEST(StaffFile, EmptyTableAndEmptyFileMatch) {
  testing::TempDir dir;
  // An empty table must give a zero-byte file, without even a CR LF, and loading that file must
  // give an empty table again.
  SaveStaffFile(CreateStaffTable(), dir.path());
  EXPECT_EQ(std::filesystem::file_size(dir / "MEMBER.SCR"), 0u);
  EXPECT_TRUE(LoadStaffFile(dir.path()).empty());
}

TEST(StaffFile, SaveReplacesAFileOfAnySpellingAndKeepsBytesItDoesNotName) {
  testing::TempDir dir;
  // A record from another writer with leftovers after its texts.
  std::vector<std::uint8_t> record = Hex(kDoctorHex);
  // Both planted bytes fall past the texts of their fields. The loader has to keep them, because
  // the exact comparison at the end requires them unchanged.
  record[StaffRecord::kIdPasswordOffset + 8] = 0x7E;
  record[StaffRecord::kOpdNoOffset + 60] = 0x55;
  std::string file = common::Base64Encode(record) + "\r\n";
  // The mixed-case name checks that loading finds the file whatever its case.
  testing::WriteFile(dir / "Member.Scr", file);

  StaffTable table = LoadStaffFile(dir.path());
  table.SetText(0, "SEX", "F");
  SaveStaffFile(table, dir.path());
  // Saving writes back to the file it found under that file's own spelling, and creates no
  // upper-case copy beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "MEMBER.SCR"));
  // The first 252 characters are the single record's Base64, without the CR LF.
  std::vector<std::uint8_t> saved =
      *common::Base64Decode(common::ReadFileText(dir / "Member.Scr").substr(0, 252));
  // Only the text byte after SEX's length byte changes, from 'M' to 'F'. Every other byte, the
  // planted ones included, must come back as it was read.
  record[StaffRecord::kSexOffset + 1] = 'F';
  EXPECT_EQ(saved, record);
}

TEST(StaffFile, ValuesAreCutToTheirWidthAndKeepFullPrecision) {
  testing::TempDir dir;
  StaffTable table = CreateStaffTable();
  StaffRecord& r = table.Append();
  // 21 bytes: ten Big5 characters and "X"; a cut after 19 bytes would split 丁.
  const std::string long_name = "丁一二三四五六七八九"_b5 + "X";
  // "A" plus the 21-byte name is 22 bytes, which is more than the 20-byte text of the name field.
  r.SetText(StaffColumn::kName, "A"_b5 + long_name);
  r.SetText(StaffColumn::kId, "A1234567890123");
  // The next double above the doctor's birthday checks that the full eight-byte value is stored
  // without rounding.
  const double birthday = std::nextafter(46367.4166666667, 1e9);
  r.SetBirthday(birthday);
  // A duplicate ID is kept as a second record.
  table.Append(r);
  SaveStaffFile(table, dir.path());

  StaffTable loaded = LoadStaffFile(dir.path());
  ASSERT_EQ(loaded.size(), 2u);
  // The cut is made by bytes: the first 20 bytes are "A", nine whole characters and the lead byte
  // of 九. No character boundary is respected.
  EXPECT_EQ(loaded.Row(0).Name(), ("A"_b5 + long_name).substr(0, 20));  // ends in half of 九
  EXPECT_EQ(loaded.Row(0).Name().size(), 20u);
  // The 14-character ID is cut to its first 10 characters. The copy made by Append(r) came after
  // both settings, so row 1 holds the cut values too.
  EXPECT_EQ(loaded.Row(1).Id(), "A123456789");
  EXPECT_EQ(loaded.Row(1).Birthday(), birthday);
}

TEST(StaffFile, ColumnsByName) {
  StaffTable table = CreateStaffTable();
  table.Append();
  // Column lookup ignores case, and an unknown name gives an empty optional rather than an error.
  EXPECT_EQ(StaffColumns().size(), 11u);
  EXPECT_EQ(FindStaffColumn("department2"), StaffColumn::kDepartment2);
  EXPECT_EQ(FindStaffColumn("Department2"), StaffColumn::kDepartment2);
  EXPECT_FALSE(FindStaffColumn("PHONE").has_value());
  struct Case {
    std::string_view name;
    std::function<void()> call;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"unknown column", [&] { table.GetText(0, "PHONE"); }, ErrorKind::kNotFound},
      {"text of the date", [&] { table.SetText(0, "Birthday", "x"); }, ErrorKind::kInvalidArgument},
      {"date of a text", [&] { table.GetDate(0, "NAME"); }, ErrorKind::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // This line runs only if the call returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

TEST(StaffFile, DamagedFilesAreReportedWithTheirPlace) {
  const std::string line(kTwoAccountFile.substr(0, 500));
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view message_part;
  };
  // Each case corrupts the 500-character line in one way. The error must have kind kCorrupt, name
  // the file, and contain the given part of the message. Cutting to 498 characters leaves an
  // incomplete four-character group. Cutting to 400 characters decodes to 300 bytes, which is not
  // a multiple of 187. One extra byte makes 188 bytes.
  const Case cases[] = {
      {"not Base64", line.substr(0, 100) + "*" + line.substr(101), "at byte 100"},
      {"broken over two lines", line.substr(0, 76) + "\r\n" + line.substr(76) + "\r\n",
       "at byte 76"},
      {"cut inside a group", line.substr(0, 498), "ends inside a group"},
      {"cut at a group: half a record", line.substr(0, 400), "not whole records"},
      {"one byte over a record", common::Base64Encode(Hex(std::string(kDoctorHex) + "00")),
       "188 bytes"},
      {"blank line before", "\r\n" + line, "at byte 0"},
      {"text after the line end", line + "\r\nAAAA\r\n", "at byte 499"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::WriteFile(dir / "MEMBER.SCR", c.bytes);
    try {
      LoadStaffFile(dir.path());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
      EXPECT_NE(std::string(e.what()).find("MEMBER.SCR"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(StaffFile, MissingFileIsNotFound) {
  // The folder is empty, so there is no MEMBER.SCR under any spelling.
  testing::TempDir dir;
  try {
    LoadStaffFile(dir.path());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
}

}  // namespace
}  // namespace hisconv::reference
