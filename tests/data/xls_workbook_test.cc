/*
 * Exercises reading legacy .xls workbooks through JetDatabase. It covers opening one by a Jet
 * connection string, listing its sheets as tables, selecting rows, and the errors for files that
 * are absent, foreign or damaged. The first test follows one fixture through header naming, cell
 * values, cursor movement and the refusal to write. The second test builds damaged copies of the
 * same file and requires each one either to read fully or to throw an Error that names the file.
 */
#include "data/xls_workbook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "support/temp_dir.h"

namespace hisconv::data {
namespace {

using namespace hisconv::literals;

// The fixture workbook that both tests read and that the second test damages.
const std::filesystem::path kCodes = std::filesystem::path(HISCONV_TEST_DATA_DIR) / "xls/codes.xls";

TEST(XlsWorkbook, SheetsAreTablesWithNamesFromTheFirstRow) {
  // The connection string names the workbook path through TextFromPath and asks for Excel 8.0.
  // IsWorkbook then confirms that the opened database is treated as a workbook.
  JetDatabase book = JetDatabase::OpenConnection(
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + common::TextFromPath(kCodes) +
      ";Extended Properties=Excel 8.0;Persist Security Info=False");
  EXPECT_TRUE(book.IsWorkbook());
  // Table names are the sheet names with a trailing $, in the file's order.
  EXPECT_EQ(book.TableNames(), (std::vector<std::string>{"ICD10$", "第二頁$"_b5}));

  Recordset rows = book.Select("select * from [ICD10$]");
  ASSERT_EQ(rows.FieldCount(), 4u);
  // Column names come from the first row. A blank or repeated header becomes F plus its 1-based
  // column number, so index 2 is F3 and index 3 is F4.
  EXPECT_EQ(rows.Column(0).name, "代碼"_b5);
  EXPECT_EQ(rows.Column(1).name, "名稱"_b5);
  EXPECT_EQ(rows.Column(2).name, "F3");  // blank header
  EXPECT_EQ(rows.Column(3).name, "F4");  // repeated header
  ASSERT_FALSE(rows.AtEnd());
  EXPECT_EQ(rows.FieldAt(0).AsText(), "A00.0");
  EXPECT_EQ(rows.FieldByName("代碼"_b5).AsText(), "A00.0");
  EXPECT_EQ(rows.FieldAt(1).AsText(), "Cholera due to Vibrio cholerae");
  // A numeric cell asked for as text reads back as 12, with no fractional part. The next cell is
  // asked for as a float instead.
  EXPECT_EQ(rows.FieldAt(2).AsText(), "12");
  EXPECT_EQ(rows.FieldAt(3).AsFloat(), 2.5);
  rows.Next();
  // An empty cell reads as empty text rather than raising an error.
  EXPECT_EQ(rows.FieldAt(0).AsText(), "");
  EXPECT_EQ(rows.FieldAt(1).AsText(), "霍亂弧菌所致霍亂"_b5);
  rows.Next();
  EXPECT_EQ(rows.FieldAt(0).AsText(), "許功蓋"_b5);
  rows.Next();
  // Three data rows follow the header. First rewinds the cursor to the first of them.
  EXPECT_TRUE(rows.AtEnd());
  rows.First();
  EXPECT_EQ(rows.FieldAt(0).AsText(), "A00.0");

  Recordset second = book.Select("select * from [" + "第二頁$"_b5 + "]");
  EXPECT_EQ(second.RecordCount(), 1u);
  EXPECT_EQ(second.FieldByName("x").AsText(), "y");
  // The rows are the file's: nothing can be written to them.
  EXPECT_THROW(book.Execute("delete * from [ICD10$]"), Error);
  // A sheet name that the workbook lacks is an Error at Select.
  EXPECT_THROW(book.Select("select * from [Sheet1$]"), Error);
}

TEST(XlsWorkbook, DamagedOrForeignFilesGiveErrors) {
  hisconv::testing::TempDir dir;
  EXPECT_THROW(JetDatabase::OpenWorkbook(dir / "none.xls"), Error);
  hisconv::testing::WriteFile(dir / "text.xls", "code,name\nA00,x\n");
  try {
    JetDatabase::OpenWorkbook(dir / "text.xls");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    EXPECT_NE(std::string(e.what()).find("text.xls"), std::string::npos);
  }
  // Every cut of the file, and bytes overwritten at many places, end in an Error or in a
  // workbook that reads; never in a crash.
  std::string bytes = common::ReadFileText(kCodes);
  std::vector<std::string> damaged;
  // Prefixes grow in 256-byte steps from 8 bytes. The loop below makes separate copies, each with
  // four bytes set to 0xFF at every 97th offset.
  for (std::size_t size = 8; size < bytes.size(); size += 256)
    damaged.push_back(bytes.substr(0, size));
  for (std::size_t at = 8; at < bytes.size(); at += 97) {
    std::string b = bytes;
    for (std::size_t k = at; k < std::min(at + 4, b.size()); ++k) b[k] = static_cast<char>(0xFF);
    damaged.push_back(b);
  }
  int errors = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    // Every copy is written to the same path in turn, so each message is expected to name
    // damaged.xls.
    hisconv::testing::WriteFile(dir / "damaged.xls", damaged[i]);
    try {
      JetDatabase book = JetDatabase::OpenWorkbook(dir / "damaged.xls");
      for (const std::string& table : book.TableNames()) {
        Recordset rows = book.Select("select * from [" + table + "]");
        // Reading the first field of every row drives the reader through the whole sheet, not only
        // its header.
        for (; !rows.AtEnd(); rows.Next()) rows.FieldAt(0).AsText();
      }
    } catch (const Error& e) {
      ++errors;
      EXPECT_NE(std::string(e.what()).find("damaged.xls"), std::string::npos) << e.what();
    }
  }
  // At least one copy must fail, which shows that the damage reaches the reader's checks.
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace hisconv::data
