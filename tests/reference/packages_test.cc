/*
 * Tests InstallPackages, which reads a cp950 package list from MXsetup.ini in the program folder.
 * It installs the list's orders, diagnoses and order sets into the target's OPD.mdb and
 * PERSONAL.mdb, and records mappings and settings in the data INI and the target settings INI.
 * SetUp seeds the reference MX.mdb (OPD, Vaccine and QuitSmoke tables) and the ICD10CM.MDB
 * diagnosis master. It also adds clinic rows in OPD.mdb that the packages take over, and one
 * public set in PERSONAL.mdb. Malformed prices, dates and doses in the fixture drive the fallback
 * paths, which are checked through user messages and stored values. Separate tests cover a second
 * run, InstallOrderSets alone, and YmdToDate.
 */
#include "reference/packages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "reference/preventive_sets.h"
#include "support/data_set.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using common::Utf8ToCp950;
using data::JetDatabase;
using data::Recordset;

// The package list of the tests (UTF-8 here, cp950 in the file).
constexpr std::string_view kPackageList =
    "[居家醫療套件處置]\r\n"
    "05312C=居家照護\r\n"
    "[居家醫療套件診斷]\r\n"
    "Z7401=臥床狀態\r\n"
    "ZZZ999=不存在\r\n"
    "[預防保健套件處置]\r\n"
    "21=成人預防保健第一階段\r\n"
    "NOREF=沒有參考\r\n"
    "[戒菸治療套件處置]\r\n"
    "E1010D=戒菸服務\r\n"
    "E2000X=其他戒菸\r\n"
    "[預防保健處置組合1]\r\n"
    "name=成人預防保健\r\n"
    "item1code=21\r\n"
    "item1defDse=1\r\n"
    "item1defUnit=\r\n"
    "item1dose=100\r\n"
    "item1Unit=次\r\n"
    "item1rate=ASORDER\r\n"
    "item1RateIndex=1000\r\n"
    "item1route=XX\r\n"
    "item1days=1\r\n"
    "item1total=2\r\n"
    "item1totalUnit=次(個)\r\n"
    "item1addition=100\r\n"
    "item1mode=16\r\n"
    "item1status=8\r\n"
    "item2code=MISSING\r\n"
    "item3code=A2051C\r\n"
    "item3dose=abc\r\n"
    "[預防保健處置組合2]\r\n"
    "name=公用組合\r\n"
    "item1code=21\r\n"
    "[預防保健處置組合3]\r\n"
    "item1code=21\r\n";

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = testing::MakeDataSet(dir_.path());
    // The list holds order sections, one diagnosis section, and numbered set sections, each set
    // described by a name and itemN fields.
    testing::WriteFile(folders_.program_folder / "MXsetup.ini", Utf8ToCp950(kPackageList));

    JetDatabase nhi = JetDatabase::Open(folders_.program_folder / "MX.mdb");
    // The reference OPD table is emptied so only these rows exist. Each carries a deliberate
    // oddity: 20200230 is no calendar date, "abc" and "inf" are no prices, 2018011 has seven
    // characters, and 29101231 is a far end date.
    nhi.Execute("delete from OPD");
    struct OpdRow {
      const char *code, *cname, *ename, *price, *start, *end;
    } opd_rows[] = {
        {"A2001C", "流感疫苗接種處置費", "Influenza vaccination", "100.1", "20180101", ""},
        {"05312C", "居家照護訪視費", "Home care visit", "1553", "20200230", "29101231"},
        {"21", "成人預防保健", "Adult health check", "abc", "20180101", "2018011"},
        {"E1010D", "戒菸服務費", "Smoking cessation", "200", "20180101", ""},
        {"E2000X", "其他戒菸費", "Other cessation", "inf", "20180101", ""},
    };
    for (const OpdRow& r : opd_rows) {
      nhi.Execute(
          "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate) "
          "values (?, ?, ?, ?, ?, ?)",
          {r.code, Utf8ToCp950(r.cname), r.ename, r.price, r.start, r.end});
    }
    // The padded code must be trimmed by the install, since HPV01 is later found by its bare code.
    nhi.Execute(
        "insert into Vaccine (INSUcode, Sname, ENAME, selfprice, StartDate, MEMONOTE, DXSALES, "
        "SPECIFICATION, SPEUNIT) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {" HPV01 ", "子宮頸癌疫苗"_b5, "HPV vaccine", 4000.0, "20200101", "自費疫苗"_b5, "LOT9",
         "0.5", "ml"});
    nhi.Execute(
        "insert into Vaccine (INSUcode, Sname, ENAME, selfprice, StartDate, MEMONOTE) "
        "values (?, ?, ?, ?, ?, ?)",
        {"FLU01", "流感疫苗A"_b5, "Flu vaccine", 500.0, "20231001", "公費流感疫苗"_b5});
    nhi.Execute(
        "insert into QuitSmoke (INSUcode, CNAME, ENAME, PRICE, content) values (?, ?, ?, ?, ?)",
        {"NRT01", "尼古丁貼片"_b5, "Nicotinell patch", 35.0, "Nicotine 7mg"});
    nhi.Execute(
        "insert into QuitSmoke (INSUcode, CNAME, ENAME, PRICE, content) values (?, ?, ?, ?, ?)",
        {"VAR01", "戒必適錠"_b5, "Champix", 60.0, "varenicline 1mg"});
    nhi.Close();

    JetDatabase master = JetDatabase::Open(folders_.program_folder / "ICD10CM.MDB");
    // Z7401's master entry is replaced by one with a padded English name, which the DX install
    // trims.
    master.Execute("delete from DX where ICD10 = 'Z7401'");
    master.Execute("insert into DX (ICD10, ename, Cname) values ('Z7401', ?, ?)",
                   {" Bed confinement status ", "臥床狀態"_b5});
    master.Close();

    JetDatabase opd_db = JetDatabase::Open(Opd());
    // The clinic's own rows for package codes, carried over from the source system.
    opd_db.Execute(
        "insert into MX (INSUcode, Tname, Sname, unit, common, UseMethod, class2, RateIndex) "
        "values (?, ?, ?, 5, -1, 'ST', '', 7)",
        {"A2001C", "FLU", "流感注射"_b5});
    // A2051C's Tname equals its code, while the FLU and HC1 rows have Tnames that differ from
    // their codes; only those two reach DUPMX after the takeover.
    opd_db.Execute("insert into MX (INSUcode, Tname, Sname, class2) values (?, ?, ?, '')",
                   {"A2051C", "A2051C", "x"});
    opd_db.Execute("insert into MX (INSUcode, Tname, Sname, class2) values (?, ?, ?, '')",
                   {"21", "HC1", "健檢"_b5});
    // An existing clinic diagnosis whose refText must survive while keyword1 is cleared.
    opd_db.Execute("insert into DX (ICD10, refText, Sname, keyword1) values (?, ?, ?, ?)",
                   {"Z7401", "R1", "臥床"_b5, "kw"});
    opd_db.Close();

    JetDatabase personal = JetDatabase::Open(Personal());
    // A public set whose name matches set section 2; the install must leave it unchanged and
    // report it.
    personal.Execute("insert into MXset (setName, owner, classMode) values (?, 'public', 'x')",
                     {"公用組合"_b5});
    personal.Close();
  }

  std::filesystem::path Opd() const { return folders_.target_root / "Kestro" / "OPD.mdb"; }
  std::filesystem::path Personal() const {
    return folders_.target_root / "Kestro" / "PERSONAL.mdb";
  }

  void Run() { InstallPackages(folders_, clock_, ui_); }

  testing::TempDir dir_;
  common::ConversionFolders folders_;
  common::FixedClock clock_{*common::TryEncodeDateTime({2026, 12, 1, 9, 30, 0, 0})};
  testing::RecordingUiPort ui_;
};

TEST_F(PackagesTest, InstallsOrdersDiagnosesSetsAndSettings) {
  Run();

  // ui_.messages gets one message for the impossible start date, one for NOREF missing from
  // MX.MDB, and one for the public set; nothing goes to the log.
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{
                              "20200230 不能轉換成日期單位"_b5,
                              "MX.MDB 資料庫裡找不到健保處置碼:NOREF,請手動輸入"_b5,
                              "這個組合屬於公用組合,不可修改"_b5,
                          }));
  EXPECT_TRUE(ui_.log.empty());

  JetDatabase opd = JetDatabase::Open(Opd());
  Recordset mx = opd.OpenTable("MX");
  auto text = [&mx](std::string_view column) { return mx.FieldByName(column).AsText(); };
  auto integer = [&mx](std::string_view column) { return mx.FieldByName(column).AsInteger(); };
  auto amount = [&mx](std::string_view column) { return mx.FieldByName(column).AsCurrency(); };

  // A package order, new.
  ASSERT_TRUE(mx.Locate("INSUcode", "05312C"));
  EXPECT_EQ(text("Sname"), "居家照護"_b5);
  EXPECT_EQ(text("Cname"), "居家照護訪視費"_b5);
  EXPECT_EQ(text("Aname"), "Home care visit");
  EXPECT_EQ(text("Tname"), "Home care visit");
  // A new package row is class OPD with unit 8, and cost, selfprice and INSUprice all take the
  // reference price.
  EXPECT_EQ(text("class"), "OPD");
  EXPECT_EQ(text("class2"), "居家醫療"_b5);
  EXPECT_EQ(amount("cost"), 1553);
  EXPECT_EQ(amount("selfprice"), 1553);
  EXPECT_EQ(amount("INSUprice"), 1553);
  EXPECT_EQ(integer("common"), 0);
  EXPECT_EQ(integer("unit"), 8);
  EXPECT_EQ(integer("perunit"), 0);
  EXPECT_EQ(text("IsComPlex"), "False");
  EXPECT_EQ(text("StartDate"), "");  // 20200230 is no date
  // Dates are stored as ROC year, month and day: 29101231 gives 2910 − 1911 = 999, hence 9991231.
  // The invalid start date is left empty.
  EXPECT_EQ(text("EndDate"), "9991231");

  // Taken over: names and prices from the package, the clinic's other columns kept.
  ASSERT_TRUE(mx.Locate("INSUcode", "A2001C"));
  for (const char* column : {"Sname", "Cname", "Aname", "Tname"}) {
    EXPECT_EQ(text(column), "流感疫苗接種處置費"_b5) << column;
  }
  EXPECT_EQ(amount("INSUprice"), 100.1);  // 100.1 through single precision, four decimals
  EXPECT_EQ(integer("unit"), 5);
  EXPECT_EQ(integer("common"), -1);
  EXPECT_EQ(text("UseMethod"), "ST");
  EXPECT_EQ(integer("RateIndex"), 7);
  EXPECT_EQ(text("class2"), "套件"_b5);
  // 20180101 becomes 1070101, since 2018 − 1911 = 107; an empty reference end date stays empty.
  EXPECT_EQ(text("StartDate"), "1070101");
  EXPECT_EQ(text("EndDate"), "");

  ASSERT_TRUE(mx.Locate("INSUcode", "A2051C"));
  // This name and the codes A2052C and V0018V come from the step itself, not from the fixture.
  EXPECT_EQ(text("Sname"), "小兒疫苗接種處置費"_b5);
  EXPECT_EQ(amount("cost"), 100);
  EXPECT_EQ(text("class2"), "vaccine");
  EXPECT_EQ(text("StartDate"), "1070101");
  EXPECT_EQ(text("EndDate"), "9990101");
  ASSERT_TRUE(mx.Locate("INSUcode", "A2052C"));
  EXPECT_EQ(text("class2"), "套件"_b5);
  EXPECT_EQ(integer("common"), -1);
  EXPECT_EQ(amount("INSUprice"), 100);
  ASSERT_TRUE(mx.Locate("INSUcode", "V0018V"));
  EXPECT_EQ(integer("status"), 8);
  EXPECT_EQ(text("class2"), "");
  EXPECT_EQ(amount("INSUprice"), 0);

  ASSERT_TRUE(mx.Locate("INSUcode", "21"));
  EXPECT_EQ(text("class2"), "預防保健"_b5);
  EXPECT_EQ(amount("INSUprice"), 0);  // the reference price "abc" is no number
  EXPECT_EQ(text("EndDate"), "");     // 2018011 is not 8 characters: no message
  // NOREF has no reference row, so it is reported rather than added with blank values.
  EXPECT_FALSE(mx.Locate("INSUcode", "NOREF"));

  // Vaccines: influenza and pneumococcal ones in the first group, the others in the second.
  ASSERT_TRUE(mx.Locate("INSUcode", "FLU01"));
  // Vaccine rows are class inj with unit 6 and perunit 4; StartDate 20231001 becomes 1121001.
  EXPECT_EQ(text("class"), "inj");
  EXPECT_EQ(text("Cname"), "流感疫苗A"_b5);
  EXPECT_EQ(text("Tname"), "Flu vaccine");
  EXPECT_EQ(amount("selfprice"), 500);
  EXPECT_EQ(integer("unit"), 6);
  EXPECT_EQ(integer("perunit"), 4);
  // For FLU01, MEMONOTE lands in document and indication stays empty. For HPV01 below, MEMONOTE
  // goes to indication, document joins a fixed prefix with the DXSALES lot, and content joins
  // SPECIFICATION and SPEUNIT.
  EXPECT_EQ(text("document"), "公費流感疫苗"_b5);
  EXPECT_EQ(text("indication"), "");
  EXPECT_EQ(text("StartDate"), "1121001");
  EXPECT_EQ(text("EndDate"), "");
  ASSERT_TRUE(mx.Locate("INSUcode", "HPV01"));
  EXPECT_EQ(text("indication"), "自費疫苗"_b5);
  EXPECT_EQ(text("document"), "疫苗批號[]LOT9"_b5);
  EXPECT_EQ(text("content"), "0.5ml");
  EXPECT_EQ(text("EndDate"), "9990101");

  // Quit smoking: the four services are not marked common, other codes are.
  ASSERT_TRUE(mx.Locate("INSUcode", "E1010D"));
  EXPECT_EQ(integer("common"), 0);
  EXPECT_EQ(text("class2"), "套件"_b5);
  ASSERT_TRUE(mx.Locate("INSUcode", "E2000X"));
  EXPECT_EQ(integer("common"), -1);
  EXPECT_EQ(amount("INSUprice"), 0);  // "inf" is no price
  ASSERT_TRUE(mx.Locate("INSUcode", "NRT01"));
  // NRT01 becomes topical with unit 8, status 8192 and perunit 2, taking its English name as
  // Sname, while VAR01 becomes oral with unit 1 and status 0. StartDate 1030301 appears even
  // though QuitSmoke supplies no StartDate.
  EXPECT_EQ(text("class"), "topical");
  EXPECT_EQ(integer("unit"), 8);
  EXPECT_EQ(integer("status"), 8192);
  EXPECT_EQ(integer("perunit"), 2);
  EXPECT_EQ(text("Sname"), "Nicotinell patch");
  EXPECT_EQ(amount("INSUprice"), 35);
  EXPECT_EQ(text("class2"), "戒菸"_b5);
  EXPECT_EQ(text("StartDate"), "1030301");
  ASSERT_TRUE(mx.Locate("INSUcode", "VAR01"));
  EXPECT_EQ(text("class"), "oral");
  EXPECT_EQ(integer("unit"), 1);
  EXPECT_EQ(integer("status"), 0);

  Recordset dx = opd.OpenTable("DX");
  // The existing row keeps its refText but takes the listed Sname and the master's trimmed English
  // name. It loses keyword1 and gets bList and common set.
  ASSERT_TRUE(dx.Locate("ICD10", "Z7401"));
  EXPECT_EQ(dx.FieldByName("Sname").AsText(), "臥床狀態"_b5);
  EXPECT_EQ(dx.FieldByName("Ename").AsText(), "Bed confinement status");
  EXPECT_EQ(dx.FieldByName("refText").AsText(), "R1");
  EXPECT_EQ(dx.FieldByName("keyword1").AsText(), "");
  EXPECT_TRUE(dx.FieldByName("bList").AsBoolean());
  EXPECT_TRUE(dx.FieldByName("common").AsBoolean());
  // ZZZ999 is not in the master, so it is added with only the listed name, an empty Cname and
  // SORTNUM 0.
  ASSERT_TRUE(dx.Locate("ICD10", "ZZZ999"));
  EXPECT_EQ(dx.FieldByName("Sname").AsText(), "不存在"_b5);
  EXPECT_EQ(dx.FieldByName("Cname").AsText(), "");
  EXPECT_EQ(dx.FieldByName("SORTNUM").AsInteger(), 0);
  // Z23 and F17200 are not in the list, yet the install adds them.
  ASSERT_TRUE(dx.Locate("ICD10", "Z23"));
  EXPECT_EQ(dx.FieldByName("Sname").AsText(), "疫苗接種"_b5);
  ASSERT_TRUE(dx.Locate("ICD10", "F17200"));
  EXPECT_EQ(dx.FieldByName("Cname").AsText(), "未明示尼古丁依賴，無併發症"_b5);
  opd.Close();

  // The clinic's source codes of the taken-over rows still lead to them.
  common::IniFile data_ini = common::IniFile::Load(folders_.data_ini);
  // Only the taken-over rows whose Tname differs from their INSUcode add entries: FLU and HC1, but
  // not A2051C.
  EXPECT_EQ(data_ini.ReadSection("DUPMX").size(), 2u);
  EXPECT_EQ(data_ini.Get("DUPMX", "FLU"), "A2001C");
  EXPECT_EQ(data_ini.Get("DUPMX", "HC1"), "21");

  common::IniFile kestro = common::IniFile::Load(folders_.target_root / "Kestro" / "KESTRO.INI");
  // The settings INI gets names for custom order classes 7 and 8, and an entry of Y for both
  // quit-smoking products.
  EXPECT_EQ(kestro.Get("自訂處置分類2"_b5, "CmxFun7"), "套件"_b5);
  EXPECT_EQ(kestro.Get("自訂處置分類2"_b5, "CmxFun8"), "vaccine");
  EXPECT_EQ(kestro.Get("更新檢測除外醫令"_b5, "NRT01"), "Y");
  EXPECT_EQ(kestro.Get("更新檢測除外醫令"_b5, "VAR01"), "Y");

  JetDatabase personal = JetDatabase::Open(Personal());
  Recordset sets = personal.Select("select * from MXset order by classID");
  // Section 2 names the existing public set, which is only reported, and section 3 has no name and
  // creates nothing, so one new set joins the public one.
  ASSERT_EQ(sets.RecordCount(), 2u);
  EXPECT_EQ(sets.FieldByName("owner").AsText(), "public");  // untouched
  EXPECT_EQ(sets.FieldByName("classMode").AsText(), "x");
  sets.Next();
  EXPECT_EQ(sets.FieldByName("setName").AsText(), "成人預防保健"_b5);
  EXPECT_EQ(sets.FieldByName("owner").AsText(), "NA");
  EXPECT_EQ(sets.FieldByName("classMode").AsText(), "NA");
  std::int64_t class_id = sets.FieldByName("classID").AsInteger();
  Recordset quick = personal.Select("select * from MXquick");
  ASSERT_EQ(quick.RecordCount(), 2u);  // item 2 is not in MX
  EXPECT_EQ(quick.FieldByName("classID").AsInteger(), class_id);
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "21");
  // Sname comes from the package list entry for code 21, not from the set section's name.
  EXPECT_EQ(quick.FieldByName("Sname").AsText(), "成人預防保健第一階段"_b5);
  // Values given in the set section are copied, with text padded by two blanks. An empty value
  // reads as two blanks; pertimeU and note, absent from the section, read as one.
  EXPECT_EQ(quick.FieldByName("Scode").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("defDose").AsInteger(), 1);
  EXPECT_EQ(quick.FieldByName("defUnit").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 100);
  EXPECT_EQ(quick.FieldByName("Unit").AsText(), "次  "_b5);
  EXPECT_EQ(quick.FieldByName("rate").AsText(), "ASORDER  ");
  EXPECT_EQ(quick.FieldByName("RateIndex").AsFloat(), 1000);
  EXPECT_EQ(quick.FieldByName("route").AsText(), "XX  ");
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 2);
  EXPECT_EQ(quick.FieldByName("totalUnit").AsText(), "次(個)  "_b5);
  EXPECT_EQ(quick.FieldByName("pertimeU").AsText(), " ");
  EXPECT_EQ(quick.FieldByName("note").AsText(), " ");
  EXPECT_EQ(quick.FieldByName("mode").AsInteger(), 16);
  EXPECT_EQ(quick.FieldByName("status").AsInteger(), 8);
  EXPECT_EQ(quick.FieldByName("date").AsDateTime(), clock_.Now());
  quick.Next();
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "A2051C");
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 0);  // "abc" reads as 0
  // The line's price is the reference price of 100 shown for A2051C above.
  EXPECT_EQ(quick.FieldByName("price").AsCurrency(), 100);
  personal.Close();
}

TEST_F(PackagesTest, RunningTwiceRebuildsTheSetsInPlace) {
  // The second run recognises its own rows from the first. Sets are rebuilt instead of duplicated,
  // and MX and DX rows are not inserted twice.
  Run();
  Run();
  JetDatabase personal = JetDatabase::Open(Personal());
  Recordset sets = personal.Select("select * from MXset");
  EXPECT_EQ(sets.RecordCount(), 2u);
  EXPECT_EQ(personal.Select("select * from MXquick").RecordCount(), 2u);
  personal.Close();
  JetDatabase opd = JetDatabase::Open(Opd());
  EXPECT_EQ(opd.Select("select * from MX where INSUcode = 'A2052C'").RecordCount(), 1u);
  EXPECT_EQ(opd.Select("select * from DX where ICD10 = 'Z23'").RecordCount(), 1u);
  opd.Close();
  // The package rows of the first run are not mistaken for clinic rows.
  EXPECT_EQ(common::IniFile::Load(folders_.data_ini).ReadSection("DUPMX").size(), 2u);
}

TEST_F(PackagesTest, OrderSetWhoseItemsStartLateGetsNoLines) {
  // InstallOrderSets is called directly with a list parsed in memory; the set has an item2 but no
  // item1.
  common::IniFile list =
      common::IniFile::Parse(Utf8ToCp950("[預防保健處置組合9]\r\nname=空組合\r\nitem2code=21\r\n"));
  JetDatabase opd = JetDatabase::Open(Opd());
  Recordset mx = opd.OpenTable("MX");
  JetDatabase personal = JetDatabase::Open(Personal());
  InstallOrderSets(list, personal, mx, clock_, ui_);
  EXPECT_EQ(personal.Select("select * from MXset where setName = ?", {"空組合"_b5}).RecordCount(),
            1u);
  // The set row is created, but without item1 no lines are read at all.
  EXPECT_EQ(personal.Select("select * from MXquick").RecordCount(), 0u);
  personal.Close();
  opd.Close();
}

TEST(YmdToDateTest, ReadsEightCharacterGregorianDates) {
  struct Case {
    std::string_view text;
    std::optional<common::DateTimeParts> date;  // nullopt: 0
    bool message;
  } cases[] = {
      {"20180101", common::DateTimeParts{2018, 1, 1}, false},
      {"2018AB01", common::DateTimeParts{2018, 1, 1}, false},  // month not a number: 1
      {"20180230", std::nullopt, true},
      {"ABCD0101", std::nullopt, true},  // year 0
      {"2018011", std::nullopt, false},
      {"", std::nullopt, false},
      {" 20180101", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::RecordingUiPort ui;
    // Only eight-character text is parsed; anything else, a leading blank included, returns 0 with
    // no message. Eight characters that form no valid date return 0 and post one message naming
    // the text.
    double date = YmdToDate(c.text, ui);
    if (c.date) {
      EXPECT_EQ(date, *common::TryEncodeDateTime(*c.date));
    } else {
      EXPECT_EQ(date, 0);
    }
    if (c.message) {
      EXPECT_EQ(ui.messages,
                std::vector<std::string>{std::string(c.text) + " 不能轉換成日期單位"_b5});
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
}

}  // namespace
}  // namespace hisconv::reference
