/*
 * Tests LoadNhiLists, which writes NHI drug, service and material lists into MX.mdb, along with
 * the status, lookup and warning helpers beside it. Each test works on a fresh copy of the
 * generated MX.mdb in a temporary folder. Load runs with a fixed clock at 10:00 on a chosen day,
 * and that day decides both the row in force and the backup name. Row and Count reopen the
 * database to see what was committed, and Backups lists the MXbak_ files left beside it.
 */
#include "reference/mx_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;

// The twenty-column header of the current drug CSV form. The reader expects every row to have as
// many columns as this header.
const std::string kDrugHeader =
    "異動,藥品代號,藥品英文名稱,藥品中文名稱,成分,規格量,規格單位,單複方,支付價,有效起日,有效迄日,"
    "藥商,製造廠名稱,劑型,藥品分類,分類分組名稱,ATC代碼,給付規定章節,藥品代碼超連結,"
    "給付規定章節連結"
    "\n";

// One drug row to write. The defaults give a single-ingredient tablet at 1.00 valid from ROC
// 1050801 to 9991231, so a test sets only the fields it checks.
struct Drug {
  std::string code;
  std::string chinese = "測試錠";
  std::string price = "1.00";
  std::string start = "1050801";
  std::string end = "9991231";
  std::string form = "錠劑";
  std::string atc = "N02BE99";
  std::string ingredient = "TESTOL 1 MG";
  std::string amount{};
  std::string unit{};
  std::string compound = "單方";
  std::string group{};
};

// Builds a line in header order: an empty change column, the code, the English name as TEST plus
// the code, then the given values, a fixed vendor, maker and class, and three empty trailing
// columns, twenty in all. Nothing is quoted, so a value must hold no comma or quote.
std::string DrugLine(const Drug& d) {
  return "," + d.code + ",TEST " + d.code + "," + d.chinese + "," + d.ingredient + "," + d.amount +
         "," + d.unit + "," + d.compound + "," + d.price + "," + d.start + "," + d.end +
         ",測試藥商,測試藥廠," + d.form + ",學名藥," + d.group + "," + d.atc + ",,,\n";
}

// The service list header, with a UTF-8 BOM, CRLF and seven columns.
const std::string kServiceHeader =
    "\xEF\xBB\xBF診療項目代碼,健保支付點數,生效起日,生效迄日,英文項目名稱,中文項目名稱,備註\r\n";

// The generated MX.mdb in a folder of its own, and lists written beside it.
class MxLoaderTest : public ::testing::Test {
 protected:
  // Each test copies the generated database into its own folder, so its writes never reach the
  // build copy.
  MxLoaderTest() { fs::copy_file(fs::path(HISCONV_BIN_DIR) / "MX.mdb", mx()); }

  fs::path mx() const { return dir_ / "MX.mdb"; }

  // Writes a list beside MX.mdb and returns its path for Load.
  fs::path List(const std::string& name, std::string_view text) {
    testing::WriteFile(dir_ / name, text);
    return dir_ / name;
  }

  // Passes each file with no kind, so its form is detected. 10.0/24 of a day is 10:00, and the
  // default day 2026-12-12 makes the first backup MXbak_20261212_100000.mdb.
  NhiLoadReport Load(const std::vector<fs::path>& files, int year = 2026, int month = 12,
                     int day = 12) {
    std::vector<NhiListFile> lists;
    for (const fs::path& f : files) lists.push_back({f, std::nullopt});
    common::FixedClock clock(*common::TryEncodeDate(year, month, day) + 10.0 / 24);
    return LoadNhiLists(mx(), lists, clock);
  }

  // The row of `code` in `table` as column -> text (UTF-8); empty when there is none.
  std::map<std::string, std::string> Row(std::string_view table, std::string_view code) {
    // Opens the file anew on each call, so the check sees only what the load committed. The code
    // is bound as a parameter, while the table name is pasted into the query text.
    data::JetDatabase db = data::JetDatabase::Open(mx());
    data::Recordset rs = db.Select("select * from " + std::string(table) + " where INSUcode=?",
                                   {data::Value::Utf8(std::string(code))});
    std::map<std::string, std::string> row;
    if (rs.AtEnd()) return row;
    for (std::size_t i = 0; i < rs.FieldCount(); ++i) {
      row[rs.Column(i).name_utf8] = rs.FieldAt(i).AsUtf8();
    }
    // Steps past the first row to confirm the code is unique in the table. A second row fails the
    // test, but the first is still returned.
    rs.Next();
    EXPECT_TRUE(rs.AtEnd()) << "two rows of " << code << " in " << table;
    return row;
  }

  std::int64_t Count(std::string_view table) {
    data::JetDatabase db = data::JetDatabase::Open(mx());
    // count(*) gives one row whose single field is the integer count.
    return db.Select("select count(*) from " + std::string(table)).FieldAt(0).AsInteger();
  }

  // Names of the MXbak_ files in the test folder. They are sorted so that the directory listing
  // order cannot affect comparisons.
  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().filename().string().starts_with("MXbak_")) {
        names.push_back(e.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

// ---- The drug list: the row in force of each code ---------------------------------------------

TEST_F(MxLoaderTest, EachCodeKeepsItsRowInForce) {
  const fs::path fixture = fs::path(HISCONV_TEST_DATA_DIR) / "nhi" / "drug_items_20.csv";
  const std::vector<std::uint8_t> before = common::ReadFileBytes(mx());
  // The list holds 13 rows for 7 codes, all written to medicine as new rows. The backup must match
  // MX.mdb byte for byte as it was before the load.
  NhiLoadReport report = Load({fixture});
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].rows, 13u);
  EXPECT_EQ(report.files[0].codes, 7u);
  EXPECT_TRUE(report.skipped.empty());
  ASSERT_EQ(report.tables.size(), 3u);
  EXPECT_EQ(report.tables[0].table, "medicine");
  EXPECT_EQ(report.tables[0].added, 7u);
  // The backup name is MXbak_ followed by the clock's date and time, here 2026-12-12 10:00:00.
  EXPECT_EQ(report.backup.filename(), "MXbak_20261212_100000.mdb");
  EXPECT_EQ(common::ReadFileBytes(report.backup), before);

  struct Case {
    std::string_view code, price, start, end;
  };
  // The expected row per code on 2026-12-12, which is ROC 1151212 (2026 − 1911 = 115). The row
  // whose dates cover that day is kept, and when none does, the latest one is kept.
  const Case on_2026_12_12[] = {
      {"AT10001100", "4.12", "1130401", "9991231"},   // the current price of a history
      {"AT10002100", "0.00", "1140901", "9991231"},   // terminated
      {"AT10003100", "12.50", "1150401", "9991231"},  // the row marked Y ended earlier
      {"BT20004100", "0.00", "1040201", "9991231"},   // of three rows, one suspended
      {"BT20005209", "0.00", "1151001", "9991231"},   // began after the list's own date
      {"AT20006321", "20.50", "1030701", "9991231"},
      {"AT10007100", "11.40", "1021201", "1030430"},  // none in force: the latest
  };
  for (const Case& c : on_2026_12_12) {
    SCOPED_TRACE(c.code);
    std::map<std::string, std::string> row = Row("medicine", c.code);
    EXPECT_EQ(row["price"], c.price);
    EXPECT_EQ(row["StartDate"], c.start);
    EXPECT_EQ(row["EndDate"], c.end);
  }
  // The kept row also supplies the names, form, ingredient and ATC code. complex and oral stay
  // empty for this row.
  std::map<std::string, std::string> r = Row("medicine", "BT20005209");
  EXPECT_EQ(r["Cname"], "\"樣品\" 測試持續性注射液");
  EXPECT_EQ(r["ENAME"], "DEPOTEST 1ML");
  EXPECT_EQ(r["DXTYPE"], "注射劑");
  EXPECT_EQ(r["content"], "DEPOTESTOL DECANOATE 20 MG/ML");
  EXPECT_EQ(r["ATCcode"], "N05AF99");
  EXPECT_EQ(r["complex"], "");
  EXPECT_EQ(r["oral"], "");

  // On another day another row is in force; a date before ROC year 100 keeps three digits.
  Load({fixture}, 2000, 1, 1);
  // A reload on 2000-01-01 (ROC 0890101) picks the row that covered that day. Its dates keep a
  // leading zero, so 840301 is written as 0840301.
  r = Row("medicine", "BT20004100");
  EXPECT_EQ(r["price"], "7.26");
  EXPECT_EQ(r["StartDate"], "0840301");
  EXPECT_EQ(r["EndDate"], "0920228");
  EXPECT_EQ(Row("medicine", "AT10003100")["StartDate"], "1150401");  // only future rows: latest
  // Reloading replaced rows instead of adding to them, leaving one row per code.
  EXPECT_EQ(Count("medicine"), 7);
}

TEST_F(MxLoaderTest, VaccinesQuitSmokingDrugsAndWhatTheListsDoNotCarry) {
  // A 300-character ingredient that the content column cannot take.
  const std::string long_ingredient(300, 'X');
  // Three vaccine rows (one with no ATC code and one with a "-" price), a drug with ATC N07BA03, a
  // compound syrup measured in ml, and a lotion with the over-long ingredient.
  const std::string text =
      kDrugHeader +
      DrugLine({.code = "VT00000001",
                .chinese = "流感疫苗",
                .price = "300.00",
                .start = "1140901",
                .form = "注射劑",
                .atc = "J07BB02",
                .amount = "0.5",
                .unit = "ML"}) +
      DrugLine({.code = "VT00000002",
                .chinese = "肺炎鏈球菌疫苗",
                .price = "-",
                .form = "注射劑",
                .atc = "J07AL02"}) +
      DrugLine({.code = "VT00000003", .chinese = "日本腦炎疫苗", .form = "注射劑", .atc = ""}) +
      DrugLine({.code = "QT00000001", .chinese = "戒菸錠", .price = "30.00", .atc = "N07BA03"}) +
      DrugLine({.code = "ST00000001",
                .chinese = "止咳糖漿",
                .form = "糖漿劑",
                .amount = "60",
                .unit = "ml",
                .compound = "複方"}) +
      DrugLine({.code = "ST00000002",
                .chinese = "外用液",
                .form = "外用液劑",
                .ingredient = long_ingredient,
                .amount = "60",
                .unit = "ML"});
  NhiLoadReport report = Load({List("drugs.csv", text)});
  EXPECT_TRUE(report.skipped.empty());

  // A Vaccine row holds the price as a whole number, selfprice 0, a Gregorian start date and the
  // Chinese name in MEMONOTE. Its strength columns come from amount and unit.
  std::map<std::string, std::string> flu = Row("Vaccine", "VT00000001");
  EXPECT_EQ(flu["Sname"], "流感疫苗");
  EXPECT_EQ(flu["ENAME"], "TEST VT00000001");
  EXPECT_EQ(flu["price"], "300");
  EXPECT_EQ(flu["selfprice"], "0");
  EXPECT_EQ(flu["DXtype"], "注射劑");
  EXPECT_EQ(flu["StartDate"], "20250901");  // Gregorian in this table
  EXPECT_EQ(flu["MEMONOTE"], "流感疫苗");
  EXPECT_EQ(flu["DXSALES"], "測試藥商");
  EXPECT_EQ(flu["SPECIFICATION"], "0.5");
  EXPECT_EQ(flu["SPEUNIT"], "ML");
  EXPECT_EQ(Row("Vaccine", "VT00000002")["MEMONOTE"], "肺炎鏈球菌疫苗");
  // The "-" price becomes 0 in this table.
  EXPECT_EQ(Row("Vaccine", "VT00000002")["price"], "0");
  EXPECT_EQ(Row("Vaccine", "VT00000003")["MEMONOTE"], "");  // a vaccine by its name
  // Vaccine rows go only to Vaccine and never to medicine.
  for (std::string_view code : {"VT00000001", "VT00000002", "VT00000003"}) {
    EXPECT_TRUE(Row("medicine", code).empty()) << code;
  }
  // The N07BA03 drug lands in both medicine, with its price text as written, and QuitSmoke, with a
  // whole-number price.
  EXPECT_EQ(Row("medicine", "QT00000001")["price"], "30.00");
  std::map<std::string, std::string> quit = Row("QuitSmoke", "QT00000001");
  EXPECT_EQ(quit["CNAME"], "戒菸錠");
  EXPECT_EQ(quit["PRICE"], "30");
  EXPECT_EQ(quit["content"], "TESTOL 1 MG");
  std::map<std::string, std::string> syrup = Row("medicine", "ST00000001");
  EXPECT_EQ(syrup["oral"], "a1");  // an oral liquid measured in ml
  // A 複方 row is marked Y in complex.
  EXPECT_EQ(syrup["complex"], "Y");
  std::map<std::string, std::string> lotion = Row("medicine", "ST00000002");
  EXPECT_EQ(lotion["oral"], "");
  EXPECT_EQ(lotion["content"], "60 ML");  // the ingredient text does not fit: the strength

  // The clinic's own vaccine data stay when the list is loaded again; other rows stay too.
  {
    // Clinic edits made before the reload: a self-pay price and note on the listed vaccine, and a
    // self-pay vaccine that no list carries.
    data::JetDatabase db = data::JetDatabase::Open(mx());
    db.Execute("update Vaccine set selfprice=650, MEMONOTE=? where INSUcode='VT00000001'",
               {"自費流感疫苗"_b5});
    db.Execute("insert into Vaccine (INSUcode, Sname, selfprice) values ('SELF0001', ?, 1200)",
               {"自費疫苗"_b5});
    db.Close();
  }
  // The second list carries only the flu vaccine at a new price, so every other row must stay as
  // it is.
  report = Load({List("drugs.csv", kDrugHeader + DrugLine({.code = "VT00000001",
                                                           .chinese = "流感疫苗",
                                                           .price = "310.00",
                                                           .start = "1150901",
                                                           .form = "注射劑",
                                                           .atc = "J07BB02"}))});
  flu = Row("Vaccine", "vt00000001");
  EXPECT_EQ(flu["price"], "310");
  // The reload changes the list's columns only. selfprice and MEMONOTE keep the clinic's values.
  EXPECT_EQ(flu["selfprice"], "650");
  EXPECT_EQ(flu["MEMONOTE"], "自費流感疫苗");
  EXPECT_EQ(Row("Vaccine", "SELF0001")["selfprice"], "1200");
  // Four vaccines remain: the three first loaded plus SELF0001. medicine keeps the three rows of
  // the first load.
  EXPECT_EQ(Count("Vaccine"), 4);
  EXPECT_EQ(Count("medicine"), 3);
  // The one vaccine in the list was updated in place, so nothing was added.
  EXPECT_EQ(report.tables[1].table, "Vaccine");
  EXPECT_EQ(report.tables[1].replaced, 1u);
  EXPECT_EQ(report.tables[1].added, 0u);
}

TEST_F(MxLoaderTest, ServicesAndMaterials) {
  {
    // Marks an existing fee with INSUmark K so the test can show that a reload keeps this clinic
    // column.
    data::JetDatabase db = data::JetDatabase::Open(mx());
    db.Execute("update OPD set INSUmark='K' where INSUcode='00109C'");
    db.Close();
  }
  const std::int64_t seeded = Count("OPD");
  // Of the two rows for 00109C, only the second (20230101 to 29101231) covers 2026-12-12, so it is
  // kept. NEW01C is a new code.
  const std::string services = kServiceHeader +
                               "00109C,348,20200101,20221231,Fee,西醫基層門診診察費,\r\n"
                               "00109C,360,20230101,29101231,Fee,西醫基層門診診察費,\r\n"
                               "NEW01C,100,20230101,29101231,New,新項目,\r\n";
  // A material file has four heading lines in Big5, and each data line after them is 1244 bytes
  // wide with fields at fixed columns.
  std::string materials = common::Utf8ToCp950("特殊材料品項\r\n說明\r\n\r\n代碼\r\n");
  std::string line(1244, ' ');
  // Writes text at a 1-based column by overwriting bytes in place, so the line stays 1244 bytes
  // long.
  auto put = [&](std::size_t column, std::string_view text) {
    line.replace(column - 1, text.size(), text);
  };
  put(2, "FBA000000001");
  put(17, common::Utf8ToCp950("骨釘 BONE SCREW"));
  put(1179, "1234");
  // The start is an ROC date with slashes and a blank-padded year. Writing nothing at 1235 leaves
  // the end date blank.
  put(1192, " 95/03/01");
  put(1235, "");
  materials += line + "\r\n";
  Load({List("services.csv", services), List("materials.txt", materials)});

  std::map<std::string, std::string> fee = Row("OPD", "00109C");
  EXPECT_EQ(fee["price"], "360");
  EXPECT_EQ(fee["CNAME"], "西醫基層門診診察費");
  EXPECT_EQ(fee["StartDate"], "20230101");
  EXPECT_EQ(fee["EndDate"], "29101231");
  EXPECT_EQ(fee["INSUmark"], "K");  // kept
  EXPECT_EQ(Row("OPD", "NEW01C")["INSUmark"], "");
  // Only NEW01C was added; 00109C was replaced in place.
  EXPECT_EQ(Count("OPD"), seeded + 1);
  std::map<std::string, std::string> m = Row("material", "FBA000000001");
  EXPECT_EQ(m["Cname"], "骨釘 BONE SCREW");
  EXPECT_EQ(m["OBJECTNAME"], "骨釘 BONE SCREW");
  EXPECT_EQ(m["price"], "1234");
  // The material start is stored in its slashed form with the year padded to three digits, so "
  // 95/03/01" becomes "095/03/01".
  EXPECT_EQ(m["StartDate"], "095/03/01");
  EXPECT_EQ(m["EndDate"], "");
}

// ---- Nothing is written for a refused list; a failed write leaves MX.mdb as it was -------------

TEST_F(MxLoaderTest, RefusedListsAndFailedWritesLeaveMxAsItWas) {
  // good.csv is valid. bad.csv opens a quote on its second line that never closes, which is a
  // format error.
  const fs::path good = List("good.csv", kDrugHeader + DrugLine({.code = "AT1"}));
  const fs::path bad = List("bad.csv", kDrugHeader + ",AT2,\"unclosed\n");
  const std::vector<std::uint8_t> before = common::ReadFileBytes(mx());
  try {
    // A refused file stops the whole load before any write, even though good.csv came first.
    // MX.mdb stays unchanged and no backup is made.
    Load({good, bad});
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    EXPECT_NE(std::string(e.what()).find("bad.csv line 2"), std::string::npos) << e.what();
  }
  EXPECT_EQ(common::ReadFileBytes(mx()), before);
  EXPECT_TRUE(Backups().empty());

  // A list of services given as drugs.
  std::vector<NhiListFile> asked = {
      {List("s.csv", kServiceHeader + "A,1,20200101,,E,C,\r\n"), NhiListKind::kDrugs}};
  // A kind given by the caller must match the detected form, so a service list passed as drugs is
  // refused.
  EXPECT_THROW(LoadNhiLists(mx(), asked, common::FixedClock(46000)), Error);
  EXPECT_EQ(common::ReadFileBytes(mx()), before);

  // The engine refuses a write after the drugs were written: everything rolls back.
  {
    // A trigger aborts every insert into QuitSmoke, so the load fails after its medicine row was
    // written in the same run.
    data::JetDatabase db = data::JetDatabase::Open(mx());
    db.Execute(
        "create trigger refuse before insert on QuitSmoke begin select raise(abort, 'refused'); "
        "end");
    db.Close();
  }
  const std::vector<std::uint8_t> with_trigger = common::ReadFileBytes(mx());
  const fs::path quit = List("quit.csv", kDrugHeader + DrugLine({.code = "AT3"}) +
                                             DrugLine({.code = "QT1", .atc = "N07BA01"}));
  EXPECT_THROW(Load({quit}), Error);
  // The rollback restores the file byte for byte, and medicine stays empty.
  EXPECT_EQ(common::ReadFileBytes(mx()), with_trigger);
  EXPECT_EQ(Count("medicine"), 0);
}

TEST_F(MxLoaderTest, MxWithoutAColumnIsRefusedBeforeAnyWrite) {
  // Replaces MX.mdb with a minimal one whose medicine table lacks DXTYPE and other columns the
  // loader writes.
  fs::remove(mx());
  {
    data::JetDatabase db = data::JetDatabase::Create(mx());
    db.ExecuteScript(
        "CREATE TABLE medicine (INSUcode TEXT(12), Cname TEXT(255), ENAME TEXT(255), price "
        "TEXT(20)); CREATE TABLE Vaccine (INSUcode TEXT(12)); CREATE TABLE QuitSmoke (INSUcode "
        "TEXT(12))");
    db.Close();
  }
  const std::vector<std::uint8_t> before = common::ReadFileBytes(mx());
  try {
    Load({List("d.csv", kDrugHeader + DrugLine({.code = "AT1"}))});
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    // The schema is checked before the backup and before any write. The error names both the table
    // and the column, and the file stays as it was.
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("table medicine has no column DXTYPE"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(common::ReadFileBytes(mx()), before);
  EXPECT_TRUE(Backups().empty());
  // A second try fails in the same way, and a missing MX.mdb is also an error.
  EXPECT_THROW(Load({List("d.csv", kDrugHeader + DrugLine({.code = "AT1"}))}), Error);
  fs::remove(mx());
  EXPECT_THROW(Load({List("d.csv", kDrugHeader + DrugLine({.code = "AT1"}))}), Error);
}

TEST_F(MxLoaderTest, ARowTooLongForItsColumnIsSkippedAndTheCodesOtherRowKept) {
  // Three lines. The first AT1 row ended at ROC 1101231 (2021-12-31). The second AT1 row, in force
  // on 2026-12-12, has a 256-character name. The third code is longer than the others.
  const std::string text =
      kDrugHeader +
      DrugLine({.code = "AT1", .price = "5.00", .start = "1000101", .end = "1101231"}) +
      DrugLine(
          {.code = "AT1", .chinese = std::string(256, 'A'), .price = "4.00", .start = "1110101"}) +
      DrugLine({.code = "AT1234567890123"});
  NhiLoadReport report = Load({List("d.csv", text)});
  ASSERT_EQ(report.skipped.size(), 2u);
  EXPECT_EQ(report.skipped[0].line, 3u);
  EXPECT_EQ(report.skipped[0].reason, "Cname is longer than the 255 characters of medicine.Cname");
  EXPECT_EQ(report.skipped[1].line, 4u);
  EXPECT_EQ(report.files[0].skipped, 2u);
  EXPECT_EQ(Row("medicine", "AT1")["price"], "5.00");
  EXPECT_EQ(Count("medicine"), 1);
}

TEST_F(MxLoaderTest, BackupsOfOneSecondGetNumbers) {
  const fs::path list = List("d.csv", kDrugHeader + DrugLine({.code = "AT1"}));
  // Three loads in the same fixed second. The second and third backups get _2 and _3 suffixes so
  // none overwrites another, while medicine still holds one row.
  Load({list});
  Load({list});
  Load({list});
  EXPECT_EQ(Backups(),
            (std::vector<std::string>{"MXbak_20261212_100000.mdb", "MXbak_20261212_100000_2.mdb",
                                      "MXbak_20261212_100000_3.mdb"}));
  EXPECT_EQ(Count("medicine"), 1);
}

// ---- State and look-up ------------------------------------------------------------------------

TEST_F(MxLoaderTest, StatusCountsRowsAndWarns) {
  const double today = *common::TryEncodeDate(2026, 12, 12);
  // A fresh MX.mdb reports five tables: OPD first, with seeded rows and its newest start as an ISO
  // date, and medicine empty. It warns both that there are no drugs and that no load is recorded.
  NhiReferenceStatus status = ReadNhiReferenceStatus(mx(), today);
  ASSERT_EQ(status.tables.size(), 5u);
  EXPECT_EQ(status.tables[0].table, "OPD");
  EXPECT_GT(status.tables[0].rows, 0);
  EXPECT_EQ(status.tables[0].newest_start, "1995-03-01");
  EXPECT_EQ(status.tables[1].rows, 0);
  EXPECT_EQ(status.warnings,
            (std::vector<std::string>{
                "table medicine holds no drugs: a clinic's NHI drugs would become self-pay items "
                "(load the NHI drug list with hisconv mx import)",
                "no load of the NHI lists is recorded in MX.mdb"}));

  // After a load dated 2026-06-01, the status records it with file, form, counts and time. Read on
  // 2026-12-12, that load is more than six months old, so it warns.
  Load({fs::path(HISCONV_TEST_DATA_DIR) / "nhi" / "drug_items_20.csv"}, 2026, 6, 1);
  status = ReadNhiReferenceStatus(mx(), today);
  // newest_start shows ROC 1151001 as 2026-10-01.
  EXPECT_EQ(status.tables[1].rows, 7);
  EXPECT_EQ(status.tables[1].newest_start, "2026-10-01");
  ASSERT_EQ(status.loads.size(), 1u);
  EXPECT_EQ(status.loads[0].kind, "drugs");
  EXPECT_EQ(status.loads[0].file, "drug_items_20.csv");
  EXPECT_EQ(status.loads[0].form, "drug-csv");
  EXPECT_EQ(status.loads[0].rows, 13);
  EXPECT_EQ(status.loads[0].codes, 7);
  EXPECT_EQ(common::FormatIsoDateTime(status.loads[0].loaded_at), "2026-06-01 10:00:00.000");
  EXPECT_EQ(status.warnings,
            (std::vector<std::string>{
                "the list of drugs was loaded on 2026-06-01, more than six months ago"}));
  // On 2026-12-01 the load is not yet more than six months old and medicine holds rows, so no
  // warning remains.
  EXPECT_TRUE(ReadNhiReferenceStatus(mx(), *common::TryEncodeDate(2026, 12, 1)).warnings.empty());

  // The code is matched after trimming and regardless of case. Each hit pairs a table name with
  // the row's values, the first value being the code.
  auto found = FindNhiCode(mx(), " at10001100 ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "medicine");
  EXPECT_EQ(found[0].second[0].AsUtf8(), "AT10001100");
  EXPECT_TRUE(FindNhiCode(mx(), "NOSUCH").empty());
}

TEST_F(MxLoaderTest, TheConversionIsWarnedOfAReferenceWithoutDrugs) {
  testing::RecordingUiPort ui;
  {
    data::JetDatabase db = data::JetDatabase::Open(mx());
    // With medicine empty, the call returns 0 and writes the Big5 warning to the UI port. After
    // one drug is loaded, it returns 1 and writes nothing.
    EXPECT_EQ(WarnWhenNoNhiDrugs(db, ui), 0);
  }
  EXPECT_EQ(ui.log, (std::vector<std::string>{
                        "警告:健保參考檔MX.mdb沒有藥品資料,診所的健保藥品都會成為自費項目;請先以"
                        "hisconv mx import載入健保用藥品項"_b5}));
  Load({List("d.csv", kDrugHeader + DrugLine({.code = "AT1"}))});
  ui.log.clear();
  data::JetDatabase db = data::JetDatabase::Open(mx());
  EXPECT_EQ(WarnWhenNoNhiDrugs(db, ui), 1);
  EXPECT_TRUE(ui.log.empty());
}

}  // namespace
}  // namespace hisconv::reference
