// The code table imports over the committed fixtures (tests/data/icd/README.md): the same codes
// from .xls, .xlsx and CSV, the rebuild's leaf rule and backup, the merge's rules, the PCS
// imports, and bad input that must leave the master byte for byte as it was.

#include "diagnosis/code_imports.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/error.h"
#include "common/text.h"
#include "data/zip_archive.h"
#include "master_fixture.h"
#include "support/recording_ui_port.h"

namespace hisconv::diagnosis {
namespace {

namespace fs = std::filesystem;
using common::Cp950ToUtf8;
using data::Value;
using testing::MasterFixture;
using testing::RecordingUiPort;

// Every committed fixture is read from the icd folder under the test data directory, so a name
// here must match a file there.
fs::path Fixture(const std::string& name) { return fs::path(HISCONV_TEST_DATA_DIR) / "icd" / name; }

// The UI port records log lines in CP950, so each line is converted to UTF-8 before the search.
// Callers pass UTF-8 fragments. An empty log gives false.
bool Logged(const RecordingUiPort& ui, const std::string& utf8_part) {
  return std::any_of(ui.log.begin(), ui.log.end(), [&](const std::string& line) {
    return Cp950ToUtf8(line).find(utf8_part) != std::string::npos;
  });
}

// A minimal .xlsx whose first sheet is `sheet_xml` (the part's whole text).
void WriteXlsx(const fs::path& path, const std::string& sheet_xml,
               const std::string& shared_strings = "") {
  // The workbook names one sheet whose relationship rId1 points at worksheets/sheet1.xml. The
  // reader finds the first sheet through this chain, so changing either the id or the target here
  // breaks every generated workbook.
  data::ZipWriter zip(path);
  zip.AddBytes("xl/workbook.xml",
               "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
               "<sheets><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  zip.AddBytes("xl/_rels/workbook.xml.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
               "relationships\"><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\" "
               "Type=\"x/worksheet\"/></Relationships>");
  zip.AddBytes("xl/worksheets/sheet1.xml", sheet_xml);
  // The shared-strings part is written only when text is given, so workbooks built with inline
  // strings alone have no such part.
  if (!shared_strings.empty()) zip.AddBytes("xl/sharedStrings.xml", shared_strings);
  // The bad-CRC case reads the archive back from disk, so Close runs before anything opens the
  // file.
  zip.Close();
}

// Wraps the row XML in a worksheet and sheetData with the SpreadsheetML namespace.
std::string Sheet(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

// Builds row r with inline-string cells in A and B. An empty argument leaves that cell out: Row(3,
// "", "霍亂") gives a row holding only B3, the name-only second row of the two-row layout. The text
// is not escaped, so "&b;" reaches the XML as an entity reference.
std::string Row(int r, const std::string& a, const std::string& b) {
  std::string out = "<row r=\"" + std::to_string(r) + "\">";
  if (!a.empty())
    out += "<c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + a + "</t></is></c>";
  if (!b.empty())
    out += "<c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + b + "</t></is></c>";
  return out + "</row>";
}

// The four fixtures are the same code list in .xls, .xlsx, CSV and the 2023 .xlsx layout. Each one
// must give an identical table and report.
TEST(CodeImports, TheSameCodesFromEveryForm) {
  // Codes are stored without their dot and in ORDER BY order, so A00.9 is logged as A009.
  const std::vector<std::string> expected = {"A00",   "A000", "A001", "A0100",
                                             "E1165", "E119", "G309"};
  for (const char* name : {"cm.xls", "cm.xlsx", "cm.csv", "cm_2023.xlsx"}) {
    SCOPED_TRACE(name);
    // A fresh master for each file keeps one import's rows from counting as the next one's
    // duplicates.
    MasterFixture m;
    RecordingUiPort ui;
    ImportReport report;
    ASSERT_TRUE(ImportIcd10Cm(m.context(), Fixture(name), ui, report));
    EXPECT_EQ(m.Column("select ICDcode from ICD10 ORDER by ICDcode"), expected);
    // Three blanks end the Chinese name; a quote in a name needs no care.
    EXPECT_EQ(m.Column("select Cname from ICD10 where ICDcode='A0100'"),
              std::vector<std::string>{"傷寒"});
    EXPECT_EQ(m.Column("select Ename from ICD10 where ICDcode='G309'"),
              std::vector<std::string>{"Alzheimer's disease, unspecified"});
    EXPECT_EQ(m.Column("select Ename from ICD10 where ICDcode='A000'"),
              std::vector<std::string>{"Cholera due to Vibrio cholerae 01, biovar cholerae"});
    // The counts must add up: 9 rows read = 7 imported + 1 duplicated + 1 skipped.
    EXPECT_EQ(report.rows_read, 9);
    EXPECT_EQ(report.imported, 7);
    EXPECT_EQ(report.duplicated, 1);  // the repeated last row, logged instead of a message box
    EXPECT_EQ(report.skipped, 1);     // A00.9 without a Chinese name
    EXPECT_TRUE(Logged(ui, "重複ICD G309"));
    EXPECT_TRUE(Logged(ui, "名稱空白 A009"));
    // Only the completion message reaches a message box; the duplicate and the blank name go to
    // the log.
    EXPECT_EQ(ui.messages, std::vector<std::string>{common::Utf8ToCp950("轉檔完成")});
    // The CinputNo label shows the imported count, 7, as text.
    EXPECT_EQ(ui.labels["CinputNo"], "7");
  }
}

TEST(CodeImports, BadInputLeavesTheMasterAsItWas) {
  // Writes the given bytes into the scratch folder and returns their path for a case below.
  testing::TempDir scratch;
  auto write = [&](const std::string& name, const std::string& bytes) {
    testing::WriteFile(scratch / name, bytes);
    return scratch / name;
  };
  // The first third of a valid .xls, so its structure ends partway through.
  fs::path truncated = scratch / "truncated.xls";
  {
    std::string bytes = common::ReadFileText(Fixture("cm.xls"));
    testing::WriteFile(truncated, bytes.substr(0, bytes.size() / 3));
  }
  fs::path bad_crc = scratch / "bad_crc.xlsx";
  {
    // The sheet is otherwise a valid two-row layout; only the damaged bytes make it fail.
    WriteXlsx(bad_crc,
              Sheet(Row(1, "代碼", "名稱") + Row(2, "A00.0", "Cholera") + Row(3, "", "霍亂")));
    std::string bytes = common::ReadFileText(bad_crc);
    std::size_t at = bytes.find("xl/worksheets/sheet1.xml");
    // XOR with 0x55 always changes the byte. The deflated data then no longer matches the CRC
    // stored for the entry.
    bytes[at + 40] = static_cast<char>(bytes[at + 40] ^ 0x55);  // inside the deflated data
    testing::WriteFile(bad_crc, bytes);
  }
  fs::path sst = scratch / "sst.xlsx";
  // The cell asks for shared string 5, but the table holds one item (index 0).
  WriteXlsx(sst, Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"),
            "<sst "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>代碼</t></"
            "si></sst>");
  fs::path xfe = scratch / "xfe.xlsx";
  // XFD is the last column a worksheet allows, so XFE1 lies one column beyond it.
  WriteXlsx(xfe, Sheet("<row r=\"1\"><c r=\"XFE1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"));
  fs::path dtd = scratch / "dtd.xlsx";
  // Entity b expands to six copies of a. Any entity declaration must be refused as corrupt rather
  // than expanded.
  WriteXlsx(dtd,
            "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
            "\"&a;&a;&a;&a;&a;&a;\">]><worksheet><sheetData>" +
                Row(1, "&b;", "x") + "</sheetData></worksheet>");

  // When error is set, the import must throw that kind. Otherwise it must return false after
  // exactly one message, the given text.
  struct Case {
    std::string_view name;
    fs::path file;
    std::optional<ErrorKind> error;  // else refused with a message
    std::string message;
  };
  const Case cases[] = {
      {"bad code", Fixture("cm_bad_code.xls"), std::nullopt, "錯誤ICDA0O.1"},
      {"one column", Fixture("cm_one_column.xls"), ErrorKind::kFormat, ""},
      {"one-row sheet read as two-row", Fixture("cm_one_row_layout.xls"), ErrorKind::kFormat, ""},
      {"the PCS workbook", Fixture("pcs.xls"), std::nullopt, "錯誤ICD0016070"},
      {"UTF-16 CSV",
       write("utf16.csv", std::string("\xFF\xFE"
                                      "A\0,\0",
                                      6)),
       ErrorKind::kFormat, ""},
      {"truncated xls", truncated, ErrorKind::kCorrupt, ""},
      {"bad CRC", bad_crc, ErrorKind::kCorrupt, ""},
      {"shared string out of range", sst, ErrorKind::kCorrupt, ""},
      {"cell XFE1", xfe, ErrorKind::kCorrupt, ""},
      {"entity declarations", dtd, ErrorKind::kCorrupt, ""},
      {"no rows",
       write("empty.csv", "2023年版ICD-10-CM/PCS,ICD-10-CM/PCS英文名稱,ICD-10-CM/PCS中文名稱\r\n"),
       ErrorKind::kFormat, ""},
  };
  // The master is seeded with a good import first, so "unchanged" means existing rows survive, not
  // just that an empty table stays empty.
  MasterFixture m;
  {
    RecordingUiPort ui;
    ImportReport report;
    ASSERT_TRUE(ImportIcd10Cm(m.context(), Fixture("cm.csv"), ui, report));
  }
  // The whole file is compared, so even a rewrite with identical rows would fail the check at the
  // end of each case.
  std::string before = m.Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUiPort ui;
    ImportReport report;
    if (c.error) {
      try {
        ImportIcd10Cm(m.context(), c.file, ui, report);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), *c.error) << e.what();
        // Every thrown error must name the file it came from.
        EXPECT_NE(std::string(e.what()).find(c.file.filename().string()), std::string::npos)
            << e.what();
      }
    } else {
      EXPECT_FALSE(ImportIcd10Cm(m.context(), c.file, ui, report));
      EXPECT_EQ(ui.messages, std::vector<std::string>{common::Utf8ToCp950(c.message)});
    }
    // Each case is checked against the same snapshot, so a case that wrote anything would also
    // fail every case after it.
    EXPECT_EQ(m.Bytes(), before);
  }
}

TEST(CodeImports, AStopLeavesTheMasterAsItWas) {
  MasterFixture m;
  std::string before = m.Bytes();
  // The flag is already set, so the import sees a stop at its first check of context().stop.
  std::atomic<bool> stop{true};
  m.context().stop = &stop;
  RecordingUiPort ui;
  ImportReport report;
  EXPECT_FALSE(ImportIcd10Cm(m.context(), Fixture("cm.xlsx"), ui, report));
  // A stopped import returns false quietly, with no message box.
  EXPECT_TRUE(ui.messages.empty());  // no completion message after a stop
  EXPECT_EQ(m.Bytes(), before);
}

// SetUp fills ICD10 from cm.xlsx and adds two DX rows. E119 carries a short name, department,
// keyword and list flag; Z000 carries none of these and is not a code in the table.
class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImportReport report;
    ASSERT_TRUE(ImportIcd10Cm(m.context(), Fixture("cm.xlsx"), ui, report));
    m.Exec(
        "INSERT INTO DX (bList, ICD10, Sname, clinicTypes, keyword) VALUES "
        "(True, 'E119', '第二型糖尿病', '01,', '[DM]'), (False, 'Z000', NULL, NULL, NULL)");
    // SetUp's completion message is cleared so each test counts only its own messages.
    ui.messages.clear();
  }
  MasterFixture m;
  RecordingUiPort ui;
};

TEST_F(RebuildTest, LeavesOnlyWithABackupAndTheLostEditsListed) {
  ImportReport report;
  // The rebuild refills DX with leaf codes only. A00 is dropped because A000 and A001 extend it,
  // and Z000 goes because the code table lacks it.
  ASSERT_TRUE(RebuildDx(m.context(), ui, report));
  // A00 is the heading of A000 and A001, so only they are added.
  EXPECT_EQ(m.Column("select ICD10 from DX ORDER by ICD10"),
            (std::vector<std::string>{"A000", "A001", "A0100", "E1165", "E119", "G309"}));
  // New rows are stamped with the master's fixed clock.
  EXPECT_EQ(m.Column("select recTime from DX where ICD10='A000'"),
            std::vector<std::string>{"2026-12-12 10:00:00.000"});
  // Only E119 had user edits to lose; Z000's blank row is not listed.
  EXPECT_EQ(report.lost_edits, std::vector<std::string>{"E119"});
  // The backup goes in the program folder, named from the clock's time.
  EXPECT_EQ(report.backup, m.folder() / "ICD10CM_20261212-100000.MDB");
  ASSERT_EQ(ui.messages.size(), 1u);
  // The single message names the backup so the user can find it.
  EXPECT_NE(Cp950ToUtf8(ui.messages[0]).find("ICD10CM_20261212-100000.MDB"), std::string::npos);
  // The copy holds the edits; a second rebuild in the same second keeps it and adds _2.
  ImportReport again;
  // The clock has not moved, so the same backup name is taken. The rebuild adds _2 instead of
  // overwriting the copy that holds the edits.
  ASSERT_TRUE(RebuildDx(m.context(), ui, again));
  EXPECT_EQ(again.backup.filename(), "ICD10CM_20261212-100000_2.MDB");

  // The edits come back from the copy.
  ImportReport merged;
  // Merging from the first backup brings E119's short name back into the rebuilt DX.
  ASSERT_TRUE(MergeDx(m.context(), report.backup, ui, merged));
  EXPECT_EQ(m.Column("select Sname from DX where ICD10='E119'"),
            std::vector<std::string>{"第二型糖尿病"});
}

TEST_F(RebuildTest, RefusesAnEmptyCodeTable) {
  // With no codes to rebuild from, the rebuild must refuse before it makes a backup or clears DX.
  m.Exec("delete * from ICD10");
  std::string before = m.Bytes();
  ImportReport report;
  EXPECT_FALSE(RebuildDx(m.context(), ui, report));
  EXPECT_EQ(m.Bytes(), before);
  EXPECT_TRUE(report.backup.empty());
}

TEST(MergeDx, RulesByColumnName) {
  MasterFixture m;
  // ICD10 holds only E119 and J00, so codes merged from the other master can be missing from it.
  m.Exec("INSERT INTO ICD10 (ICDcode, Ename, Cname) VALUES ('E119','a','b'), ('J00','c','d')");
  m.Exec(
      "INSERT INTO DX (bList, ICD10, common, status, Scode, Sname, clinicTypes, keyword) VALUES "
      "(False, 'E119', False, 0, '', '糖尿病', '01,', '[DM]'),"
      "(False, 'J00', False, 0, '', NULL, NULL, NULL),"
      "(False, 'A000', False, 0, '', NULL, NULL, NULL)");
  // Another master whose DX has its columns in another order.
  fs::path other = m.folder() / "other" / "OTHER.MDB";
  fs::create_directories(other.parent_path());
  {
    data::JetDatabase db = data::JetDatabase::Create(other);
    // The script holds Chinese text, so it is converted to CP950 before it is run.
    db.ExecuteScript(common::Utf8ToCp950(
        "CREATE TABLE DX (Sname TEXT(255), keyword MEMO, ICD10 TEXT(10), status INTEGER, "
        "clinicTypes TEXT(255), bList YESNO, common YESNO);"
        "INSERT INTO DX VALUES ('第二型糖尿病', '[糖尿病][DM]', 'E119', 1, '02,01,', True, True);"
        "INSERT INTO DX VALUES ('感冒', NULL, 'J00', 0, '04,', False, True);"
        "INSERT INTO DX VALUES ('霍亂', NULL, 'A00', 0, NULL, True, False);"
        "INSERT INTO DX VALUES ('舊碼', NULL, 'X999', 0, NULL, True, False);"
        "INSERT INTO DX VALUES (NULL, NULL, 'J069', 0, NULL, True, False)"));
    db.Close();
  }
  RecordingUiPort ui;
  ImportReport report;
  ASSERT_TRUE(MergeDx(m.context(), other, ui, report));
  // Returns the column's values for rows with that code; an empty vector means no such row.
  auto field = [&](const std::string& column, const std::string& code) {
    return m.Column("select " + column + " from DX where ICD10='" + code + "'");
  };
  // A local short name stays; the difference is logged with CR LF.
  EXPECT_EQ(field("Sname", "E119"), std::vector<std::string>{"糖尿病"});
  // One conflict only, from E119. J00 had no local short name, so taking the other's name is no
  // conflict.
  ASSERT_EQ(report.conflicts.size(), 1u);
  EXPECT_EQ(Cp950ToUtf8(report.conflicts[0]),
            "請記錄 E119短名不一致,原為糖尿病\r\n新加入為第二型糖尿病");
  // Yes/no fields end true if either side is true, and status takes the other's 1 over the local
  // 0.
  EXPECT_EQ(field("bList", "E119"), std::vector<std::string>{"True"});
  EXPECT_EQ(field("status", "E119"), std::vector<std::string>{"1"});
  // Departments are combined with each code kept once: local '01,' plus other '02,01,' gives
  // '01,02,'.
  EXPECT_EQ(field("clinicTypes", "E119"), std::vector<std::string>{"01,02,"});
  // Keywords keep the local ones first and append the other's new ones: '[DM]' plus '[糖尿病][DM]'
  // gives '[DM][糖尿病]'.
  EXPECT_EQ(field("keyword", "E119"), std::vector<std::string>{"[DM][糖尿病]"});
  // A blank local short name takes the other's.
  EXPECT_EQ(field("Sname", "J00"), std::vector<std::string>{"感冒"});
  EXPECT_EQ(field("common", "J00"), std::vector<std::string>{"True"});
  // A00 heads A000 here: not appended. X999 is appended, and ICD10 lacks it.
  EXPECT_TRUE(field("Sname", "A00").empty());
  EXPECT_EQ(field("Sname", "X999"), std::vector<std::string>{"舊碼"});
  // X999 is still appended, but it is reported because ICD10 has no such code.
  EXPECT_EQ(report.absent_from_icd10, std::vector<std::string>{"X999"});
  // Rows without a short name are not read.
  EXPECT_TRUE(field("ICD10", "J069").empty());
  // Five rows, less J069 without a short name, gives 4 read. These are 2 edited (E119, J00), 1
  // imported (X999) and 1 skipped (A00).
  EXPECT_EQ(report.rows_read, 4);
  EXPECT_EQ(report.edited, 2);
  EXPECT_EQ(report.imported, 1);
  EXPECT_EQ(report.skipped, 1);
  // A merge also backs up the master before writing.
  EXPECT_TRUE(fs::exists(report.backup));
}

TEST(MergeDx, RefusesItselfAndAMasterWithoutDx) {
  MasterFixture m;
  fs::path bare = m.folder() / "bare.mdb";
  {
    data::JetDatabase db = data::JetDatabase::Create(bare);
    // This DX has only ICD10, so it lacks the columns a merge reads.
    db.ExecuteScript("CREATE TABLE DX (ICD10 TEXT(10))");
    db.Close();
  }
  std::string before = m.Bytes();
  // Merging the master into itself must be refused just like the bare file.
  for (const fs::path& other : {m.master(), bare}) {
    SCOPED_TRACE(other.filename().string());
    RecordingUiPort ui;
    ImportReport report;
    EXPECT_FALSE(MergeDx(m.context(), other, ui, report));
    // Each refusal is a single message, and no backup is made before it.
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(report.backup.empty());
  }
  EXPECT_EQ(m.Bytes(), before);
}

TEST(PcsImports, PaddedCodesPassedOverSheetsAndTheMapping) {
  MasterFixture m;
  RecordingUiPort ui;
  ImportReport map_first;
  std::string before = m.Bytes();
  // The mapping needs PCS codes to look up, so it is refused while ICD10PCS is empty.
  EXPECT_FALSE(ImportPcsMapping(m.context(), Fixture("pcs_map.txt"), ui, map_first));
  EXPECT_EQ(Cp950ToUtf8(ui.messages.at(0)), "ICD10PCS資料表是空的,請先轉入ICD-10-PCS");
  EXPECT_EQ(m.Bytes(), before);

  ImportReport pcs;
  ASSERT_TRUE(ImportIcd10Pcs(m.context(), Fixture("pcs.xls"), ui, pcs));
  EXPECT_EQ(m.Column("select ICD10 from ICD10PCS ORDER by ICD10"),
            (std::vector<std::string>{"0016070", "0016071", "0HBDXZZ"}));
  // A spreadsheet cell stored 16071 as a number, losing its leading zeros. Padding to seven digits
  // gives 0016071, and each padded code is listed and logged.
  EXPECT_EQ(pcs.padded, std::vector<std::string>{"0016071"});
  EXPECT_TRUE(Logged(ui, "ICD 16071 是數字,補零為 0016071"));

  ImportReport map;
  ASSERT_TRUE(ImportPcsMapping(m.context(), Fixture("pcs_map.txt"), ui, map));
  EXPECT_EQ(m.Column("select INSUcode from PCS where ICD10='0016071'"),
            std::vector<std::string>{"83047B,83048B"});
  EXPECT_EQ(m.Column("select CNAME from PCS where ICD10='0HBDXZZ'"),
            std::vector<std::string>{"右側大腿皮膚切除術，經皮術式"});
  // The header line and 9999999 are not PCS codes.
  EXPECT_EQ(map.not_found.size(), 2u);
  // imported counts mapped PCS codes: 0016070, 0016071 and 0HBDXZZ.
  EXPECT_EQ(map.imported, 3);
  EXPECT_TRUE(Logged(ui, "找不到9999999"));
  EXPECT_TRUE(Logged(ui, "找不到 2 筆"));
  // The final message box is the completion one, after the not-found count is logged.
  EXPECT_EQ(Cp950ToUtf8(ui.messages.back()), "完成");

  // The same mapping in UTF-8 with a byte-order mark and lower-case codes.
  testing::TempDir dir;
  // A UTF-8 byte-order mark marks the file as UTF-8. The code 0hbdxzz must be matched in upper
  // case.
  testing::WriteFile(dir / "map.txt",
                     "\xEF\xBB\xBF"
                     "0hbdxzz\t48001C\nno tab here\n");
  ImportReport utf8;
  ASSERT_TRUE(ImportPcsMapping(m.context(), dir / "map.txt", ui, utf8));
  // Only 0HBDXZZ remains of the three mapped before, so a mapping load replaces the PCS table
  // rather than adding to it.
  EXPECT_EQ(m.Column("select ICD10 from PCS"), std::vector<std::string>{"0HBDXZZ"});
  // A line without a tab has an empty code, reported as not found.
  EXPECT_EQ(utf8.not_found, std::vector<std::string>{""});
}

}  // namespace
}  // namespace hisconv::diagnosis

namespace hisconv::diagnosis {
namespace {

TEST(CodeImports, AShortChapterTitleIsAHeaderRow) {
  MasterFixture m;
  testing::TempDir dir;
  // The two-row layout in a text: 第1章 is shorter than 9 bytes but holds 第 and 章.
  testing::WriteFile(dir / "two_rows.csv", "第1章\r\n代碼,名稱\r\nA00,Cholera\r\n,霍亂\r\n");
  RecordingUiPort ui;
  ImportReport report;
  ASSERT_TRUE(ImportIcd10Cm(m.context(), dir / "two_rows.csv", ui, report));
  // The Chinese name comes from the row after the code, not from the code's own row.
  EXPECT_EQ(m.Column("select Cname from ICD10 where ICDcode='A00'"),
            std::vector<std::string>{"霍亂"});
}

TEST(CodeImports, NamesWithoutABig5SpellingStayUtf8) {
  MasterFixture m;
  testing::TempDir dir;
  // The extra USE column shifts the names, so the import must locate its columns by their header
  // text.
  testing::WriteFile(dir / "k.csv",
                     "\xEF\xBB\xBF"
                     "2023年版ICD-10-CM/PCS,USE,ICD-10-CM/PCS英文名稱,ICD-10-CM/PCS中文名稱\r\n"
                     "K11.4,1,Fistula of salivary gland,唾液腺瘻管\r\nA00,0,Cholera,霍亂\r\n");
  RecordingUiPort ui;
  ImportReport report;
  ASSERT_TRUE(ImportIcd10Cm(m.context(), dir / "k.csv", ui, report));
  // K11.4's Chinese name has a character CP950 cannot hold, so the name is stored in UTF-8 and the
  // code is listed.
  EXPECT_EQ(report.kept_utf8, std::vector<std::string>{"K114"});
  EXPECT_TRUE(Logged(ui, "K114 的名稱有Big5沒有的字"));
  ImportReport rebuilt;
  // A rebuild carries the UTF-8 name into DX as it is, without a conversion that would lose the
  // character.
  ASSERT_TRUE(RebuildDx(m.context(), ui, rebuilt));
  EXPECT_EQ(m.Column("select Cname from DX where ICD10='K114'"),
            std::vector<std::string>{"唾液腺瘻管"});
}

}  // namespace
}  // namespace hisconv::diagnosis
