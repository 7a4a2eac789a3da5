// `hisconv db` through the built binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "data/jet_database.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
using hisconv::testing::CommandResult;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;

// Each test gets a fresh OPD.mdb holding DX, with one column each of text, yes/no, integer,
// currency and date-time, and DXlong with two rows.
class DbCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_ / "OPD.mdb").string();
    data::JetDatabase db = data::JetDatabase::Create(db_);
    db.Execute(
        "CREATE TABLE DX (ICD10 TEXT(10) PRIMARY KEY, Sname TEXT(40), bList YESNO, "
        "status INTEGER, price CURRENCY, recTime DATETIME)");
    db.Execute("CREATE TABLE DXlong (orderNo INTEGER, code TEXT(10))");
    // The Big5 names go in as bound values; the db command prints them back as UTF-8.
    db.Execute("insert into DX values ('J00', ?, True, 1, 12.5, '2026-12-12 10:00:00.000')",
               {"感冒"_b5});
    db.Execute("insert into DX values ('A09', 'Diarrhea', True, 0, null, null)");
    db.Execute("insert into DX values ('B01', ?, False, 0, null, null)", {"水痘"_b5});
    db.Execute("insert into DXlong values (1, 'A'), (2, 'B')");
    db.Close();
  }

  TempDir dir_;
  std::string db_;
};

// Only J00 matches: A09's name starts with a Latin letter and B01 has bList False.
TEST_F(DbCommandTest, PrintsRowsAsJsonLinesAndChangedCounts) {
  CommandResult run =
      RunHisconv({"db", db_, "select Sname from DX where Sname like \"[!A-Z]%\" AND bList=True"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"Sname\":\"感冒\"}\n");

  // The value j00 finds J00, so the comparison ignores case; yes/no prints as true, currency as
  // 12.5 and date-time as text.
  run = RunHisconv({"db", db_, "select * from DX where ICD10 = ?", "j00"});
  EXPECT_EQ(run.out,
            "{\"ICD10\":\"J00\",\"Sname\":\"感冒\",\"bList\":true,\"status\":1,\"price\":12.5,"
            "\"recTime\":\"2026-12-12 10:00:00.000\"}\n");

  run = RunHisconv({"db", db_, "delete * from DXlong"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A statement that changes rows prints one changed line instead of rows, and a select with no
  // rows prints nothing.
  EXPECT_EQ(run.out, "{\"changed\":2}\n");
  EXPECT_EQ(RunHisconv({"db", db_, "select * from DXlong"}).out, "");

  // The apostrophe arrives as a bound value, so the SQL needs no quoting, and b01 finds B01.
  run = RunHisconv({"db", db_, "UPDATE DX SET Sname = ? where ICD10 = ?", "O'Brien 水痘", "b01"});
  EXPECT_EQ(run.out, "{\"changed\":1}\n");
  EXPECT_EQ(RunHisconv({"db", db_, "select Sname from DX where ICD10='B01'"}).out,
            "{\"Sname\":\"O'Brien 水痘\"}\n");
}

TEST_F(DbCommandTest, FailuresExitOneNamingTheFileAndUsageTwo) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  hisconv::testing::WriteFile(dir_ / "notes.mdb", "not a database");
  const Case cases[] = {
      {"missing database", {"db", (dir_ / "none.mdb").string(), "select * from DX"}, 1, "none.mdb"},
      {"not a database", {"db", (dir_ / "notes.mdb").string(), "select 1"}, 1, "notes.mdb"},
      {"missing table", {"db", db_, "select * from MX"}, 1, "no such table: MX"},
      {"missing column", {"db", db_, "select Cname from DX"}, 1, "no such column: Cname"},
      {"bad SQL", {"db", db_, "selec * from DX"}, 1, "syntax error"},
      {"duplicate key", {"db", db_, "insert into DX (ICD10) values ('J00')"}, 1, "UNIQUE"},
      {"values missing", {"db", db_, "select * from DX where ICD10 = ?"}, 1, "1 values, 0 given"},
      {"no statement", {"db", db_}, 2, "missing SQL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult run = RunHisconv(c.args);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A status-1 error must name the file by its last path part and fit on one line.
    if (c.status == 1) {
      EXPECT_NE(run.err.find(c.args[1].substr(c.args[1].rfind('/') + 1)), std::string::npos);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
  // Opening a database that does not exist must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.mdb"));
}

TEST_F(DbCommandTest, ReadsWorkbooks) {
  std::string book = std::string(HISCONV_TEST_DATA_DIR) + "/xls/codes.xls";
  // A sheet of an .xls workbook is queried as a table named by the sheet plus a trailing $, in
  // brackets.
  CommandResult run = RunHisconv({"db", book, "select * from [第二頁$]"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"x\":\"y\"}\n");
}

}  // namespace
}  // namespace hisconv::cli
