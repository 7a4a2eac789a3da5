/*
 * Tests JetDatabase, which runs Jet-style statements and record cursors against a single database
 * file. The JetDatabaseTest fixture builds and seeds a fresh file for each test. Each test then
 * reopens it through Open or OpenConnection and works either through Select and Execute or through
 * a Recordset cursor. FirstColumn flattens a result into comma-joined UTF-8 text, so most checks
 * compare one string. Texts marked _b5 are Big5 bytes; AsUtf8 returns them as UTF-8, which is why
 * some expected strings are plain literals.
 */
#include "data/jet_database.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::data {
namespace {

using namespace hisconv::literals;
using hisconv::testing::TempDir;

// A small clinic database with the tables and column types the system works on.
constexpr const char* kSchema[] = {
    "CREATE TABLE DX (ICD10 TEXT(10), refText TEXT(20), Sname TEXT(40), Ename TEXT(255), "
    "Cname TEXT(255), keyword MEMO, clinicTypes TEXT(120), status INTEGER, bList YESNO, "
    "common YESNO, recTime DATETIME)",
    "CREATE TABLE MX (INSUcode TEXT(12) PRIMARY KEY, Tname TEXT(20), Sname TEXT(26), "
    "common INTEGER, cost CURRENCY, unit SMALLINT, RateIndex FLOAT)",
    "CREATE TABLE OPD (INSUCODE TEXT(12), CNAME TEXT(255), price TEXT(20))",
    "CREATE TABLE MXset (classID INTEGER PRIMARY KEY AUTOINCREMENT, setName TEXT(50), "
    "owner TEXT(20), classMode TEXT(20))",
    "CREATE TABLE MXquick (classID INTEGER, INSUcode TEXT(12), total CURRENCY, date DATETIME, "
    "DXname TEXT(40), SubSetNo INTEGER)",
    "CREATE TABLE DXlong (orderNo INTEGER, code TEXT(10))",
    "CREATE TABLE ICD10 (ICDcode TEXT(10) PRIMARY KEY, Ename TEXT(255), Cname TEXT(255))",
    "CREATE TABLE ICD10PCS (ICD10 TEXT(10), ENAME TEXT(255), CNAME TEXT(255))",
    "CREATE TABLE PCS (ICD10 TEXT(10), ENAME TEXT(255), CNAME TEXT(255), INSUcode MEMO)",
};

// Creates every table in kSchema, then inserts rows whose counts later cases rely on: six DX, two
// MX, five OPD, one MXset, three MXquick, two DXlong, three ICD10, and one row each in ICD10PCS
// and PCS. DX holds the lower-case "a01.0" to show that ordering ignores case. It also holds an
// empty Sname for E11 and a null one for Z00.0, so "Sname<>NULL" returns five rows rather than
// six.
void Seed(JetDatabase& db) {
  for (const char* sql : kSchema) db.Execute(sql);
  const std::vector<std::vector<Value>> dx = {
      {"A09.9", "0091", "腸胃炎"_b5, "Gastroenteritis", "腸胃炎"_b5, "[胃][腸]"_b5, "01,02,", 0,
       true, true},
      {"a01.0", "0020", "typhoid", "Typhoid fever", "傷寒"_b5, nullptr, "01,", 0, true, false},
      {"E11", "250", "", "Type 2 diabetes", "第二型糖尿病"_b5, nullptr, "01,", 1, false, false},
      {"E11.9", "2500", "DM", "Type 2 diabetes mellitus", "糖尿病"_b5, "[糖]"_b5, "01,", 1, true,
       true},
      {"J00", "460", "感冒"_b5, "Nasopharyngitis", "感冒"_b5, nullptr, "01,03,", 0, true, true},
      {"Z00.0", "V70", nullptr, "General exam", "一般檢查"_b5, nullptr, "02,", 0, false, false},
  };
  // Ten values are bound to ten placeholders, with nullptr binding a null; recTime is left out and
  // stays null.
  for (const auto& row : dx) {
    db.Execute(
        "insert into DX (ICD10, refText, Sname, Ename, Cname, keyword, clinicTypes, status, "
        "bList, common) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row);
  }
  // common holds -1, the Jet value for true; "clear order marks" later checks that no row still
  // has common=-1.
  db.Execute("insert into MX values ('05001C', 'D01', 'ABC', -1, 1.5, 1, 3000)");
  db.Execute("insert into MX values ('A024', 'd02', 'Panadol', -1, 0.25, 1, 1000)");
  db.Execute(
      "insert into OPD values ('05001C', 'x', '30'), ('06001C', 'y', '40'), "
      "('08002D', 'z', '50'), ('00101A', 'w', '60'), ('05002D', 'v', '70')");
  // classID is an autoincrement column, so this first set gets 1; the cursor test later expects
  // the next appended set to get 2.
  db.Execute("insert into MXset (setName, owner, classMode) values (?, 'NA', 'NA')",
             {"成人預防保健"_b5});
  // Set 1 has two items and set 2 has one, so deleting set 1's items changes two rows and leaves
  // only A024.
  db.Execute(
      "insert into MXquick (classID, INSUcode) values (1, '05001C'), (1, 'A024'), "
      "(2, 'A024')");
  // The rows go in against orderNo order, so an unordered select returns "E11,A09" and the ordered
  // one returns "A09,E11".
  db.Execute("insert into DXlong values (2, 'E11'), (1, 'A09')");
  // E11 has a longer code starting with it (E119) but E119 has none; the like 'code_%' cases use
  // this to tell leaf codes.
  db.Execute("insert into ICD10 values ('E11', 'x', 'y'), ('E119', 'x', 'y'), ('A099', 'x', 'y')");
  // The _b5 suffix applies to the whole statement, so the Big5 text sits inside a literal of the
  // statement itself.
  db.Execute("insert into ICD10PCS values ('0016070', 'Bypass', '繞道')"_b5);
  db.Execute("insert into PCS values ('0016070', 'Bypass', '繞道', '12345')"_b5);
}

// The first column of every row, as UTF-8 texts joined by ",".
std::string FirstColumn(Recordset rows) {
  // Takes the recordset by value and reads it to the end; a result with no rows yields "".
  std::string out;
  for (; !rows.AtEnd(); rows.Next()) {
    if (!out.empty()) out += ",";
    out += rows.FieldAt(0).AsUtf8();
  }
  return out;
}

// SetUp writes the seeded file into a fresh temp directory and closes it before each test, so
// tests that write to path_ directly cannot affect one another.
class JetDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "OPD.mdb";
    JetDatabase db = JetDatabase::Create(path_);
    Seed(db);
    db.Close();
  }

  TempDir dir_;
  std::filesystem::path path_;
};

// The statement texts the system composes, each with what it means there.
TEST_F(JetDatabaseTest, RunsTheStatementsTheSystemComposes) {
  struct Case {
    std::string_view name;
    std::string sql;
    std::string expected;    // first column of the rows; or "changed N" for statements without rows
    std::string check = "";  // a select run afterwards
    std::string check_expected = "";
  };
  // Each case pairs statement text with the first column it must return, or with the change count
  // for statements that return no rows.
  const Case cases[] = {
      // The diagnosis master and its editor.
      {"grid order, codes without regard to case", "select * from DX order by ICD10",
       "a01.0,A09.9,E11,E11.9,J00,Z00.0"},
      {"ranges", "select code from DXlong ORDER BY orderNo", "A09,E11"},
      {"ranges unordered", "select code from DXlong", "E11,A09"},
      {"jump composed", "select ICD10 from DX where ICD10 like 'e1%' ORDER by ICD10", "E11,E11.9"},
      {"same code head", "select * from DX where ICD10 like 'A0%'", "A09.9,a01.0"},
      {"same short name", "select * from DX where Sname='" + "感冒"_b5 + "'", "J00"},
      {"keywords present", "select keyword from DX where keyword<>null", "[胃][腸],[糖]"},
      {"other master's named rows", "select * from DX where Sname<>NULL ",
       "A09.9,a01.0,E11,E11.9,J00"},
      {"preview common list",
       "select Sname from DX where bList=True AND common=True and clinicTypes like '%01%'",
       "腸胃炎,DM,感冒"},
      {"letter button",
       "select Sname from DX where Sname like \"T%\" AND bList=True AND "
       "clinicTypes like '%01%'",
       "typhoid"},
      {"@ button",
       "select Sname from DX where Sname like \"[!A-Z]%\" AND Sname like \"[!a-z]%\" AND "
       "bList=True AND clinicTypes like '%01%'",
       "腸胃炎,感冒"},
      {"clear diagnosis marks", "UPDATE DX SET common=False", "changed 6",
       "select ICD10 from DX where common=True", ""},
      {"rebuild empties DX", "delete * from DX", "changed 6", "select * from DX", ""},
      {"order build empties DX", "delete from DX", "changed 6", "select * from DX", ""},
      {"empty ranges", "delete * from DXlong", "changed 2", "select * from DXlong", ""},
      // Code imports.
      {"empty ICD10", "delete * from ICD10", "changed 3", "select * from ICD10", ""},
      {"ICD10 in code order", "select * from ICD10 ORDER by ICDcode", "A099,E11,E119"},
      {"E11 is no leaf", "select * from ICD10 where ICDcode like 'E11_%'", "E119"},
      {"E119 is a leaf", "select * from ICD10 where ICDcode like 'E119_%'", ""},
      {"empty PCS tables", "delete * from ICD10PCS", "changed 1"},
      {"PCS lookup", "select * from ICD10PCS where ICD10='0016070'", "0016070"},
      {"PCS empty", "delete * from PCS", "changed 1"},
      // Order catalogue and packages.
      {"clear order marks", "UPDATE MX SET common=0", "changed 2",
       "select INSUcode from MX where common=-1", ""},
      {"reference lookup, column case", "select * from OPD where INSUcode='05001c'", "05001C"},
      {"consultation codes",
       "select * from OPD where ((INSUCODE like '0____C') or (INSUCODE like '0____D')) and "
       "(INSUCODE<'06000A')",
       "05001C,05002D"},
      {"set by name", "select * from MXset where setName =\"" + "成人預防保健"_b5 + "\"", "1"},
      {"set number", "select ClassID from MXset where setName =\"" + "成人預防保健"_b5 + "\"", "1"},
      {"set items", "select * from MXquick where classID =1", "1,1"},
      {"rebuild set items", "delete * from MXquick where classID =1", "changed 2",
       "select INSUcode from MXquick", "A024"},
      {"package diagnosis", "select * from DX where ICD10='E11.9'", "E11.9"},
  };
  // Every case works on its own copy of the seeded file. "rebuild empties DX" and "order build
  // empties DX" therefore both find six rows to delete.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::copy_file(path_, dir / "OPD.mdb");
    JetDatabase db = JetDatabase::Open(dir / "OPD.mdb");
    // Select also runs change statements; a result with zero fields is read as a change, and
    // db.Changes() gives its count, e.g. "changed 6" for the six DX rows.
    Recordset rows = db.Select(c.sql);
    std::string got = rows.FieldCount() == 0 ? "changed " + std::to_string(db.Changes())
                                             : FirstColumn(std::move(rows));
    EXPECT_EQ(got, c.expected);
    // The follow-up select runs on the same connection, so it sees the change just made.
    if (!c.check.empty()) {
      EXPECT_EQ(FirstColumn(db.Select(c.check)), c.check_expected);
    }
  }
}

// Values with quotes, and a Big5 text whose trailing byte is a backslash, are passed as bound
// values and come back unchanged.
TEST_F(JetDatabaseTest, ValuesAreBoundNeverPastedIntoTheStatement) {
  JetDatabase db = JetDatabase::Open(path_);
  db.Execute("insert into MX (INSUcode, Sname) values (?, ?)", {"O'NEIL", "x\"y"});
  // 許 ends in the byte 0x5C, the backslash, in Big5.
  db.Execute("insert into MX (INSUcode, Sname) values (?, ?)", {"B5", "許功蓋"_b5});

  // "o'neil" finds the row stored as "O'NEIL", so comparing bound text ignores case.
  EXPECT_EQ(FirstColumn(db.Select("select Sname from MX where INSUcode = ?", {"o'neil"})), "x\"y");
  EXPECT_EQ(FirstColumn(db.Select("select INSUcode from MX where Sname = ?", {"許功蓋"_b5})), "B5");
  // A value shaped like a condition is compared as one plain text, so it matches no row; the
  // delete on the next lines likewise changes 0 rows.
  EXPECT_EQ(FirstColumn(db.Select("select INSUcode from MX where Sname = ?", {"' or '1'='1"})), "");
  EXPECT_EQ(db.Execute("delete * from MX where INSUcode = ?", {"O'NEIL"}), 1);
  EXPECT_EQ(db.Execute("delete * from MX where INSUcode = ?", {"x' or 'a'='a"}), 0);
  // Only the row inserted as "O'NEIL" was deleted; the seeded two and B5 remain.
  EXPECT_EQ(FirstColumn(db.Select("select INSUcode from MX order by INSUcode")), "05001C,A024,B5");
  // A Big5 name inside a literal of the statement itself.
  EXPECT_EQ(FirstColumn(db.Select("select INSUcode from MX where Sname = '" + "許功蓋"_b5 + "'")),
            "B5");
  // Binding fewer values than the statement has placeholders throws Error.
  EXPECT_THROW(db.Execute("delete * from MX where INSUcode = ?", {}), Error);
}

// Each bad statement must raise Error of the expected kind, and the message must name the file so
// that a failing run shows which database it was.
TEST_F(JetDatabaseTest, BadInputNamesTheFile) {
  struct Case {
    std::string_view name;
    std::string sql;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"missing table", "select * from NoSuchTable", ErrorKind::kNotFound},
      {"missing column", "select NoSuchColumn from DX", ErrorKind::kNotFound},
      {"missing column in update", "UPDATE DX SET nosuch=0", ErrorKind::kNotFound},
      {"bad SQL", "selec * fro DX", ErrorKind::kDatabase},
      {"two statements", "delete * from DX; delete * from MX", ErrorKind::kDatabase},
      {"duplicate key", "insert into MX (INSUcode) values ('A024')", ErrorKind::kDatabase},
      {"duplicate key in another case", "insert into MX (INSUcode) values ('a024')",
       ErrorKind::kDatabase},
  };
  JetDatabase db = JetDatabase::Open(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      db.Execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find("OPD.mdb"), std::string::npos) << e.what();
    }
  }
  // DX still has six rows, so the rejected two-statement text deleted nothing, not even through
  // its first statement.
  EXPECT_EQ(FirstColumn(db.Select("select count(*) from DX")), "6");
}

// A path that does not exist gives kNotFound, while a file with text or no bytes gives kFormat;
// both messages carry the file name.
TEST(JetDatabaseOpen, RefusesWhatIsNotADatabase) {
  TempDir dir;
  hisconv::testing::WriteFile(dir / "text.mdb", "Standard Jet DB, not ours");
  hisconv::testing::WriteFile(dir / "empty.mdb", "");
  struct Case {
    std::string_view name;
    std::filesystem::path path;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"missing", dir / "none.mdb", ErrorKind::kNotFound},
      {"not SQLite", dir / "text.mdb", ErrorKind::kFormat},
      {"empty file", dir / "empty.mdb", ErrorKind::kFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      JetDatabase::Open(c.path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));  // never created by opening
  // Create throws when the path already holds a file, here the plain text one.
  EXPECT_THROW(JetDatabase::Create(dir / "text.mdb"), Error);
}

// The Data Source names icd10cm.mdb in lower case, yet path() reports ICD10CM.MDB, the name on
// disk, so the file name is matched without regard to case.
TEST(JetDatabaseOpen, ByConnectionTextAndWithoutRegardToCase) {
  TempDir dir;
  JetDatabase::Create(dir / "ICD10CM.MDB").Close();
  // The trailing semicolon after the last setting is optional.
  for (std::string tail : {";Persist Security Info=False", ";Persist Security Info=False;"}) {
    std::string text =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + common::TextFromPath(dir.path()) +
        "/icd10cm.mdb" + tail;
    JetDatabase db = JetDatabase::OpenConnection(text);
    EXPECT_EQ(db.path().filename(), "ICD10CM.MDB");
    EXPECT_TRUE(db.TableNames().empty());
  }
  // A quoted Data Source value is accepted as well.
  JetDatabase quoted =
      JetDatabase::OpenConnection("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" +
                                  common::TextFromPath(dir.path()) + "/ICD10CM.MDB\"");
  EXPECT_FALSE(quoted.IsWorkbook());
  // A connection text without a Data Source throws.
  EXPECT_THROW(JetDatabase::OpenConnection("Provider=Microsoft.Jet.OLEDB.4.0;"), Error);
}

TEST_F(JetDatabaseTest, StoresJetValuesReadablyAndReadsThemBack) {
  // TryEncodeDateTime returns an optional; it is dereferenced because these fields form a valid
  // time.
  double when = *common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0});
  {
    JetDatabase db = JetDatabase::Open(path_);
    Recordset quick = db.OpenTable("MXquick");
    quick.Append();
    quick.SetInteger("classID", 7);
    quick.SetText("INSUcode", "中文碼"_b5);
    // A currency value keeps four decimals: 12.34567 is stored and read back as 12.3457.
    quick.SetCurrency("total", 12.34567);
    quick.SetDateTime("date", when);
    quick.Post();
    Recordset dx = db.OpenTable("DX");
    ASSERT_TRUE(dx.Locate("ICD10", "E11"));
    dx.SetBoolean("bList", true);
    dx.SetText("keyword", "0123");  // a memo that looks like a number stays text
    dx.Post();
    db.Close();
  }
  JetDatabase db = JetDatabase::Open(path_);
  // typeof and hex show how each value is stored: text as UTF-8, currency as real, the date as
  // text, and the integer as integer.
  Recordset raw = db.Select(
      "select typeof(INSUcode), hex(INSUcode), typeof(total), total, typeof(date), date, "
      "typeof(classID) from MXquick where classID = 7");
  ASSERT_FALSE(raw.AtEnd());
  EXPECT_EQ(raw.FieldAt(0).AsUtf8(), "text");
  EXPECT_EQ(raw.FieldAt(1).AsUtf8(), "E4B8ADE69687E7A2BC");  // UTF-8
  EXPECT_EQ(raw.FieldAt(2).AsUtf8(), "real");
  EXPECT_EQ(raw.FieldAt(3).AsFloat(), 12.3457);
  EXPECT_EQ(raw.FieldAt(4).AsUtf8(), "text");
  EXPECT_EQ(raw.FieldAt(5).AsUtf8(), "2026-12-12 10:00:00.000");
  EXPECT_EQ(raw.FieldAt(6).AsUtf8(), "integer");
  // A YesNo value reads back as "True", but multiplying by 1 gives -1, so it is stored as the Jet
  // true value.
  EXPECT_EQ(FirstColumn(db.Select("select bList from DX where ICD10 = 'E11'")), "True");
  EXPECT_EQ(FirstColumn(db.Select("select bList * 1 from DX where ICD10 = 'E11'")), "-1");
  EXPECT_EQ(FirstColumn(db.Select("select typeof(keyword) from DX where ICD10 = 'E11'")), "text");

  Recordset quick = db.Select("select * from MXquick where classID = 7");
  // FieldByName ignores case, and the stored UTF-8 comes back as the original Big5 through AsText.
  EXPECT_EQ(quick.FieldByName("insucode").AsText(), "中文碼"_b5);
  Recordset closed = db.Select("select * from MXquick");
  // A closed recordset reports AtEnd, and moving it throws.
  closed.Close();
  EXPECT_TRUE(closed.AtEnd());
  EXPECT_THROW(closed.Next(), Error);
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 12.3457);
  EXPECT_EQ(quick.FieldByName("date").AsDateTime(), when);
  EXPECT_EQ(quick.FieldByName("DXname").AsText(), "");      // null text reads empty
  EXPECT_EQ(quick.FieldByName("SubSetNo").AsInteger(), 0);  // null integer reads 0
  EXPECT_TRUE(quick.FieldByName("SubSetNo").IsNull());
  EXPECT_EQ(quick.FieldAt(1).Name(), "INSUcode");
  // FindField gives an empty optional for an unknown name, while FieldByName throws (checked
  // below); FindField also ignores case.
  EXPECT_FALSE(quick.FindField("p24").has_value());
  EXPECT_TRUE(quick.FindField("DATE").has_value());
  EXPECT_THROW(quick.FieldByName("p24"), Error);
  Recordset dx = db.Select("select * from DX where ICD10 = 'E11'");
  EXPECT_TRUE(dx.FieldByName("bList").AsBoolean());
  EXPECT_FALSE(dx.FieldByName("common").AsBoolean());
  EXPECT_EQ(dx.FieldByName("keyword").AsText(), "0123");
}

// Writes through a cursor are checked against the declared column type and width before they are
// posted.
TEST_F(JetDatabaseTest, WritesAreCheckedAgainstTheColumn) {
  JetDatabase db = JetDatabase::Open(path_);
  Recordset mx = db.OpenTable("MX");
  ASSERT_TRUE(mx.Locate("INSUcode", "A024"));
  EXPECT_THROW(mx.SetText("unit", "tab"), Error);                // not a number
  EXPECT_THROW(mx.SetText("INSUcode", "1234567890123"), Error);  // 13 > 12 characters
  // TEXT(26) accepts 26 Big5 characters, so the width counts characters, not bytes.
  mx.SetText("Sname", "一二三四五六七八九十一二三四五六七八九十一二三四五六"_b5);  // 26 characters
  mx.SetText("unit", "");                                                          // empty: null
  // -0.6 rounds to -1 in an INTEGER column, read back on the next lines.
  mx.SetFloat("common", -0.6);                                                     // integers round
  mx.Post();
  ASSERT_TRUE(mx.Locate("INSUcode", "A024"));
  EXPECT_TRUE(mx.FieldByName("unit").IsNull());
  EXPECT_EQ(mx.FieldByName("common").AsInteger(), -1);
  Recordset sum = db.Select("select count(*) from MX");
  EXPECT_THROW(sum.Append(), Error);  // an expression's rows cannot be written
}

// A table cursor opened on DX sees all six rows and all eleven declared columns, recTime included.
TEST_F(JetDatabaseTest, TableCursorLocatesAppendsEditsAndDeletes) {
  JetDatabase db = JetDatabase::Open(path_);
  Recordset dx = db.OpenTable("DX");
  EXPECT_EQ(dx.RecordCount(), 6u);
  EXPECT_EQ(dx.FieldCount(), 11u);

  // One column, several columns, without regard to case; a miss leaves the cursor.
  ASSERT_TRUE(dx.Locate("refText", "2500"));
  EXPECT_EQ(dx.FieldByName("ICD10").AsText(), "E11.9");
  ASSERT_TRUE(dx.Locate("icd10", "A01.0"));
  EXPECT_EQ(dx.FieldByName("refText").AsText(), "0020");
  // Several columns are named in one text split by ";" with one value each; "e11" with status 1
  // finds the E11 row, whose refText is 250.
  ASSERT_TRUE(dx.Locate("ICD10;status", {"e11", 1}));
  EXPECT_EQ(dx.FieldByName("refText").AsText(), "250");
  // The miss leaves the cursor on the E11 row, so refText still reads 250.
  EXPECT_FALSE(dx.Locate("ICD10;status", {"E11", 0}));
  EXPECT_EQ(dx.FieldByName("refText").AsText(), "250");
  EXPECT_THROW(dx.Locate("nothing", "x"), Error);

  // The index follows edits, appends and deletes made through the cursor.
  dx.SetText("refText", "9999");
  dx.Post();
  // After the posted edit, the old value 250 is no longer found and the new value 9999 is.
  EXPECT_FALSE(dx.Locate("refText", "250"));
  EXPECT_TRUE(dx.Locate("refText", "9999"));
  dx.Append();
  dx.SetText("ICD10", "K29.7");
  dx.SetText("refText", "5359");
  dx.Post();
  // After posting an append, the cursor stays on the new row.
  EXPECT_EQ(dx.FieldByName("ICD10").AsText(), "K29.7");
  ASSERT_TRUE(dx.Locate("ICD10", "J00"));
  ASSERT_TRUE(dx.Locate("refText", "5359"));
  EXPECT_EQ(dx.FieldByName("ICD10").AsText(), "K29.7");
  ASSERT_TRUE(dx.Locate("ICD10", "A09.9"));
  // Delete moves to the following row in table order; a01.0 was seeded right after A09.9.
  dx.Delete();
  EXPECT_EQ(dx.FieldByName("ICD10").AsText(), "a01.0");  // the next row
  EXPECT_FALSE(dx.Locate("ICD10", "A09.9"));
  // The count is back to six: six seeded, one appended, one deleted.
  EXPECT_EQ(dx.RecordCount(), 6u);

  // Moving posts a pending change, as the Jet cursor does; Cancel drops it.
  ASSERT_TRUE(dx.Locate("ICD10", "J00"));
  dx.SetText("Sname", "coryza");
  // Next posts the pending Sname change on J00, as the reopened file confirms.
  dx.Next();
  ASSERT_TRUE(dx.Locate("ICD10", "Z00.0"));
  dx.SetText("Sname", "dropped");
  dx.Cancel();
  db.Close();

  JetDatabase again = JetDatabase::Open(path_);
  // Table order holds the seeded rows without A09.9, followed by the appended K29.7.
  EXPECT_EQ(FirstColumn(again.Select("select ICD10 from DX")), "a01.0,E11,E11.9,J00,Z00.0,K29.7");
  EXPECT_EQ(FirstColumn(again.Select("select Sname from DX where ICD10='J00'")), "coryza");
  EXPECT_EQ(FirstColumn(again.Select("select refText from DX where ICD10='E11'")), "9999");
  // Cancel dropped the change, so Z00.0's Sname is still null and reads as an empty string.
  EXPECT_EQ(FirstColumn(again.Select("select Sname from DX where ICD10 = 'Z00.0'")), "");
}

// A recordset from a plain select on one table can be written to, unlike the count(*) result in
// the previous test.
TEST_F(JetDatabaseTest, OrderSetsFilterStagingRowsAndReadBackCounters) {
  JetDatabase antcheck = JetDatabase::Open(path_);
  Recordset staging = antcheck.Select("select * from MXquick");
  struct Line {
    const char* name;
    int group;
    const char* code;
  };
  for (Line line :
       {Line{"DM", 1, "X1"}, Line{"dm", 2, "X2"}, Line{"O'Brien", 1, "X3"}, Line{"DM", 1, "X4"}}) {
    staging.Append();
    staging.SetText("DXname", line.name);
    staging.SetInteger("SubSetNo", line.group);
    staging.SetText("INSUcode", line.code);
    staging.Post();
  }
  // Only X1 and X4 pass: "dm" has group 2 and O'Brien's name differs.
  staging.SetFilter("DXname='DM' and SubSetNo=1");
  std::vector<std::string> codes;
  for (; !staging.AtEnd(); staging.Next())
    codes.push_back(staging.FieldByName("INSUcode").AsText());
  EXPECT_EQ(codes, (std::vector<std::string>{"X1", "X4"}));  // table order
  // The same condition in a form the engine evaluates gives the same rows.
  staging.SetFilter("(DXname='dm') AND SubSetNo>=1 AND SubSetNo<2");
  EXPECT_EQ(staging.RecordCount(), 2u);
  EXPECT_EQ(staging.FieldByName("INSUcode").AsText(), "X1");
  // Filter values can be bound, so a name with a quote needs no escaping.
  staging.SetFilter("DXname=? and SubSetNo=?", {"O'Brien", 1});
  EXPECT_EQ(staging.RecordCount(), 1u);
  EXPECT_EQ(staging.FieldByName("INSUcode").AsText(), "X3");
  staging.SetFilter("DXname=? and SubSetNo=?", {"DM", 9});
  EXPECT_TRUE(staging.AtEnd());
  staging.Append();  // rows appended while filtered stay visible
  staging.SetText("DXname", "DM");
  staging.SetInteger("SubSetNo", 9);
  staging.Post();
  EXPECT_EQ(staging.RecordCount(), 1u);
  // Deleting the only visible row leaves the filtered cursor at its end.
  staging.Delete();
  EXPECT_TRUE(staging.AtEnd());
  staging.RemoveFilter();
  // Three seeded rows plus four appended gives seven; the row added and deleted under the filter
  // is gone.
  EXPECT_EQ(staging.RecordCount(), 7u);

  Recordset sets = antcheck.OpenTable("MXset");
  sets.Append();
  sets.SetText("setName", "DM_1");
  sets.SetText("owner", "NA");
  sets.Post();
  // Lookup returns the classID of the matching row, 2 here because autoincrement followed the
  // seeded 1, without moving the cursor off row 1.
  sets.First();
  auto id = sets.Lookup("setName", "DM_1", "classID");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->AsInteger(), 2);
  EXPECT_EQ(sets.FieldByName("classID").AsInteger(), 1);  // the cursor did not move
  EXPECT_FALSE(sets.Lookup("setName", "none", "classID").has_value());
}

// A rejected Post throws kDatabase with the file name and the store's UNIQUE message, then drops
// the pending append, so the cursor can go on appending.
TEST_F(JetDatabaseTest, DuplicateKeyOnPostNamesTheFileAndTheRunGoesOn) {
  JetDatabase db = JetDatabase::Open(path_);
  Recordset mx = db.OpenTable("MX");
  mx.Append();
  mx.SetText("INSUcode", "A024");
  try {
    mx.Post();
    ADD_FAILURE() << "posted a duplicate";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kDatabase);
    EXPECT_NE(std::string(e.what()).find("OPD.mdb"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos);
  }
  EXPECT_FALSE(mx.Modified());
  mx.Append();
  mx.SetText("INSUcode", "NEW1");
  mx.Post();
  db.Close();
  EXPECT_EQ(FirstColumn(JetDatabase::Open(path_).Select("select INSUcode from MX")),
            "05001C,A024,NEW1");
}

// The lambda opens the file, deletes DXlong, can commit, appends HALF and can throw. When the
// exception unwinds the database, any work not yet committed is rolled back.
TEST_F(JetDatabaseTest, AFailureRollsBackWhatTheRunWrote) {
  auto run = [&](bool fail, bool commit_first) {
    JetDatabase db = JetDatabase::Open(path_);
    db.Execute("delete * from DXlong");
    if (commit_first) db.Commit();
    Recordset mx = db.OpenTable("MX");
    mx.Append();
    mx.SetText("INSUcode", "HALF");
    mx.Post();
    if (fail) throw std::runtime_error("stopped");
  };
  EXPECT_THROW(run(true, false), std::runtime_error);
  {
    JetDatabase db = JetDatabase::Open(path_);
    // With no commit, both the delete and the append are undone, so DXlong still has 2 rows.
    EXPECT_EQ(FirstColumn(db.Select("select count(*) from DXlong")), "2");
    EXPECT_EQ(FirstColumn(db.Select("select count(*) from MX where INSUcode='HALF'")), "0");
  }
  EXPECT_THROW(run(true, true), std::runtime_error);
  {
    JetDatabase db = JetDatabase::Open(path_);
    // The committed delete stays (0 rows); the later append is undone.
    EXPECT_EQ(FirstColumn(db.Select("select count(*) from DXlong")), "0");
    EXPECT_EQ(FirstColumn(db.Select("select count(*) from MX where INSUcode='HALF'")), "0");
  }
  // Leaving the scope without an exception keeps the append.
  run(false, false);  // ends normally: kept
  JetDatabase db = JetDatabase::Open(path_);
  EXPECT_EQ(FirstColumn(db.Select("select count(*) from MX where INSUcode='HALF'")), "1");
  db.Close();
  // A closed database refuses further selects.
  EXPECT_THROW(db.Select("select * from MX"), Error);
}

TEST(JetDatabaseCreate, MemoColumnsKeepTextAndTablesAreListed) {
  TempDir dir;
  JetDatabase db = JetDatabase::Create(dir / "new.mdb");
  // A bracketed table name may contain Big5 text and a space.
  const std::string table = "[" + "病歷 表"_b5 + "]";
  db.Execute("CREATE TABLE " + table + " (note MEMO, n INTEGER)");
  // The script is split at semicolons outside quotes. The leading -- comment and the empty
  // statement from ";;" are skipped, and a doubled "" inside a double-quoted literal stands for
  // one quote.
  db.ExecuteScript(
      "-- a schema with its seed rows\nCREATE TABLE b (x TEXT(5));\n"
      "insert into b values ('a;b'); insert into b values (\"c;\"\"\");;\n");
  EXPECT_EQ(FirstColumn(db.Select("select x from b")), "a;b,c;\"");
  // "00123" in a MEMO column comes back with its leading zeros, so memo values stay text.
  db.Execute("insert into " + table + " values (?, 1)", {"00123"});
  EXPECT_EQ(FirstColumn(db.Select("select note from " + table)), "00123");
  EXPECT_EQ(db.Select("select * from " + table).Column(0).type, JetType::kMemo);
  // Table names come back without brackets, the Big5 name first.
  EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"病歷 表"_b5, "b"}));
  db.Close();
  EXPECT_TRUE(JetDatabase::Open(dir / "new.mdb").TableNames().size() == 2);
}

// JetTypeOfDeclared maps a declared type name to a JetType without regard to case, and fills the
// optional width from TEXT(n); LONGTEXT counts as a memo, and an unknown name such as BLOB gives
// kNone.
TEST(JetTypeOfDeclared, KnowsTheJetNames) {
  int width = 0;
  EXPECT_EQ(JetTypeOfDeclared("TEXT(12)", &width), JetType::kText);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(JetTypeOfDeclared("MEMO"), JetType::kMemo);
  EXPECT_EQ(JetTypeOfDeclared("LONGTEXT"), JetType::kMemo);
  EXPECT_EQ(JetTypeOfDeclared("integer"), JetType::kInteger);
  EXPECT_EQ(JetTypeOfDeclared("SMALLINT"), JetType::kSmallInt);
  EXPECT_EQ(JetTypeOfDeclared("BYTE"), JetType::kByte);
  EXPECT_EQ(JetTypeOfDeclared("FLOAT"), JetType::kFloat);
  EXPECT_EQ(JetTypeOfDeclared("DOUBLE"), JetType::kDouble);
  EXPECT_EQ(JetTypeOfDeclared("CURRENCY"), JetType::kCurrency);
  EXPECT_EQ(JetTypeOfDeclared("YESNO"), JetType::kYesNo);
  EXPECT_EQ(JetTypeOfDeclared("DATETIME"), JetType::kDateTime);
  EXPECT_EQ(JetTypeOfDeclared("BLOB"), JetType::kNone);
}

}  // namespace
}  // namespace hisconv::data
