// The .xlsx reader: sheets found through the workbook's relationships, cells placed by their
// reference, shared strings without their phonetic runs, and hostile archives refused.

#include "data/xlsx_workbook.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/files.h"
#include "data/zip_archive.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::data {
namespace {

namespace fs = std::filesystem;

// The workbook lists rId7 before rId8, while kRels lists them the other way round. Sheets must
// therefore be matched by id, not by position.
const char kWorkbook[] =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"第1章\" sheetId=\"1\" r:id=\"rId7\"/><sheet name=\"B\" sheetId=\"2\" "
    "r:id=\"rId8\"/></sheets></workbook>";
// The targets take three forms. One is an absolute path from the archive root. One is a relative
// path with a .. step that resolves to xl/worksheets/first.xml. The third is a shared-strings part
// reached through its relationship, at xl/strings.xml.
const char kRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId8\" Type=\"x/worksheet\" Target=\"/xl/worksheets/second.xml\"/>"
    "<Relationship Id=\"rId7\" Type=\"x/worksheet\" Target=\"worksheets/../worksheets/first.xml\"/>"
    "<Relationship Id=\"rId9\" Type=\"http://x/sharedStrings\" Target=\"strings.xml\"/>"
    "</Relationships>";
// There are three shared strings. The first is plain. The second is split into two runs, joined
// with the trailing space kept, and its phonetic rPh run must be dropped. The third holds the
// _x000D_ escape, which the tests expect as a carriage return.
const char kStrings[] =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<si><t>代碼</t></si><si><r><t>霍</t></r><r><t xml:space=\"preserve\">亂 </t></r>"
    "<rPh sb=\"0\" eb=\"1\"><t>ㄏㄨㄛˋ</t></rPh></si><si><t>a_x000D_b</t></si></sst>";

// The x: prefix is bound to the main namespace, so the reader must go by namespace, not by the
// literal prefix. The dimension A1:C4 gives the sheet a width of three columns.
std::string SheetXml(const std::string& data) {
  return "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<x:dimension ref=\"A1:C4\"/><x:sheetData>" +
         data + "</x:sheetData></x:worksheet>";
}

// Builds book.xlsx in dir from the fixed workbook, relationships and strings. The given rows
// become the first sheet, and a one-cell sheet becomes the second. Close completes the archive
// before the reader opens it.
fs::path Book(const testing::TempDir& dir, const std::string& first_sheet) {
  fs::path path = dir / "book.xlsx";
  ZipWriter zip(path);
  zip.AddBytes("xl/workbook.xml", kWorkbook);
  zip.AddBytes("xl/_rels/workbook.xml.rels", kRels);
  zip.AddBytes("xl/strings.xml", kStrings);
  zip.AddBytes("xl/worksheets/first.xml", SheetXml(first_sheet));
  zip.AddBytes("xl/worksheets/second.xml", SheetXml("<x:row><x:c><x:v>1.5</x:v></x:c></x:row>"));
  zip.Close();
  return path;
}

// Collects, in order, every row that ReadSheet hands to the callback for one sheet.
std::vector<std::vector<Cell>> Rows(const XlsxWorkbook& book, std::size_t sheet) {
  std::vector<std::vector<Cell>> rows;
  book.ReadSheet(sheet, [&](const std::vector<Cell>& r) { rows.push_back(r); });
  return rows;
}

TEST(XlsxWorkbook, CellsByReferenceAndSharedStrings) {
  testing::TempDir dir;
  // Row 1 has cells at A1 and C1, and row 2 is absent. In row 3, the cell with no reference takes
  // the column after B3, and D3 lies past the dimension's three columns.
  XlsxWorkbook book(Book(dir,
                         "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
                         "<x:c r=\"C1\" t=\"s\"><x:v>1</x:v></x:c></x:row>"
                         "<x:row r=\"3\"><x:c r=\"B3\"><x:v>16070</x:v></x:c>"
                         "<x:c t=\"inlineStr\"><x:is><x:t>A00.0</x:t></x:is></x:c>"
                         "<x:c r=\"D3\" t=\"b\"><x:v>1</x:v></x:c></x:row>"
                         "<x:row r=\"4\"><x:c r=\"A4\" t=\"s\"><x:v>2</x:v></x:c></x:row>"));
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"第1章", "B"}));
  auto rows = Rows(book, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            (std::vector<Cell>{std::string("代碼"), std::monostate{}, std::string("霍亂 ")}));
  // Row 2 is left out: an empty row of the sheet's width.
  EXPECT_EQ(rows[1], std::vector<Cell>(3));
  // Row 3 holds four cells, one more than the dimension, so a row grows to hold a cell beyond it.
  // The t="b" cell reads as integer 1.
  EXPECT_EQ(rows[2], (std::vector<Cell>{std::monostate{}, std::int64_t{16070}, std::string("A00.0"),
                                        std::int64_t{1}}));
  EXPECT_EQ(rows[3][0], Cell(std::string("a\rb")));
  // The second sheet's single number is padded with empty cells to the dimension's three columns.
  EXPECT_EQ(Rows(book, 1), (std::vector<std::vector<Cell>>{{1.5, {}, {}}}));
}

TEST(XlsxWorkbook, HostileWorkbooksAreRefused) {
  struct Case {
    std::string_view name;
    std::string sheet;
    ErrorKind kind;
    std::string says;
  };
  // Each case breaks one rule and gives the text its message must hold. Index 3 is past the three
  // shared strings, XFE is one column past XFD, row 2 comes after row 3, 1048577 is one row past
  // the last, and one tag is left unclosed.
  const Case cases[] = {
      {"shared string out of range",
       "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>3</x:v></x:c></x:row>", ErrorKind::kCorrupt,
       "out of range"},
      {"column beyond XFD", "<x:row r=\"1\"><x:c r=\"XFE1\"><x:v>1</x:v></x:c></x:row>",
       ErrorKind::kCorrupt, "XFE1"},
      {"rows out of order", "<x:row r=\"3\"/><x:row r=\"2\"/>", ErrorKind::kCorrupt,
       "out of order"},
      {"row beyond the sheet", "<x:row r=\"1048577\"/>", ErrorKind::kCorrupt, "1048577"},
      {"damaged XML", "<x:row r=\"1\"><x:c>", ErrorKind::kCorrupt, "damaged XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    XlsxWorkbook book(Book(dir, c.sheet));
    try {
      Rows(book, 0);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Every message must also name the sheet being read.
      EXPECT_NE(std::string(e.what()).find("第1章"), std::string::npos) << e.what();
    }
  }
}

TEST(XlsxWorkbook, DtdZipBombAndNonWorkbooks) {
  testing::TempDir dir;
  {
    // Nested entities in a DOCTYPE must be refused as kCorrupt with a message naming DTD, rather
    // than expanded.
    ZipWriter zip(dir / "dtd.xlsx");
    zip.AddBytes("xl/workbook.xml",
                 "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                 "<workbook>&b;</workbook>");
    zip.Close();
  }
  {
    // The worksheet is 3 MiB of spaces, compressed at level 9 into a small entry.
    ZipWriter zip(dir / "bomb.xlsx");
    zip.AddBytes("xl/workbook.xml", std::string(kWorkbook));
    zip.AddBytes("xl/_rels/workbook.xml.rels", std::string(kRels));
    zip.AddBytes("xl/worksheets/first.xml",
                 "<worksheet><sheetData>" + std::string(3 << 20, ' ') + "</sheetData></worksheet>",
                 ZipEntryOptions{.modified = 0, .level = 9});
    zip.Close();
  }
  // A plain text file and an archive without xl/workbook.xml must both be refused when the
  // workbook is constructed.
  testing::WriteFile(dir / "text.xlsx", "A00,霍亂\n");
  {
    ZipWriter zip(dir / "nobook.xlsx");
    zip.AddBytes("readme.txt", "x");
    zip.Close();
  }
  try {
    XlsxWorkbook book(dir / "dtd.xlsx");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    EXPECT_NE(std::string(e.what()).find("DTD"), std::string::npos);
  }
  // The 1 MiB part limit is checked when the sheet is read. Construction succeeds, and only Rows
  // throws.
  XlsxWorkbook bomb(dir / "bomb.xlsx", XlsxLimits{.max_part_size = 1 << 20});
  EXPECT_THROW(Rows(bomb, 0), Error);
  EXPECT_THROW(XlsxWorkbook(dir / "text.xlsx"), Error);
  EXPECT_THROW(XlsxWorkbook(dir / "nobook.xlsx"), Error);
  EXPECT_THROW(XlsxWorkbook(dir / "missing.xlsx"), Error);
}

TEST(XlsxWorkbook, TheDbCommandReadsIt) {
  // An end-to-end run through the db command. It opens an .xlsx fixture and runs a Jet select with
  // a like pattern on a sheet named with a trailing $.
  auto r = testing::RunHisconv({"db", std::string(HISCONV_TEST_DATA_DIR) + "/icd/cm.xlsx",
                                "select * from [第4章$] where F2 like 'Alz%'"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Alzheimer's disease, unspecified"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace hisconv::data
