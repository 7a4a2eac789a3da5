/*
 * Checks BuildOrderDatabase, which reads DRUG.DBF and SICK.DBF from the source's Z folder, matches
 * them against the MX.mdb reference tables and the ICD10CM.MDB diagnosis master, and writes
 * Kestro/OPD.mdb under the target root along with code lists in data.ini. CatalogueFixture
 * prepares the folders and copies the templates, empties the reference and master tables, and
 * writes the source DBFs from drugs_ and sick_ only when Build runs. It then reads back MX rows,
 * counts, ini sections and the UI log. Each test fills the reference rows, drugs_ and sick_ first,
 * calls Build, then inspects the results. SplitDiagnosisKeywords, ReplaceWithCopy and a whole
 * generated sample clinic are tested as well.
 */
#include "reference/order_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/build_files.h"
#include "reference/diagnosis_list.h"
#include "sample/sample_writer.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using common::Utf8ToCp950;

// Short form used throughout for turning UTF-8 test text into CP950.
std::string B5(std::string_view utf8) { return Utf8ToCp950(utf8); }

// One DRUG.DBF record; the fields the build does not care about in a test stay blank.
struct Drug {
  std::string no{};
  std::string name{};  // UTF-8
  std::string code{};
  std::string type{};
  std::string date3{};
  std::string unit{};  // UTF-8
  // Written to the NO column of DRUG.DBF, the column the build reads the usage from.
  std::string usage{};
  // cost, sale and nhi_price default to non-zero prices, so self-pay rows show a price; the gel
  // row's INSUprice of 5 comes from here.
  std::string cost = "10";
  std::string sale = "20";
  std::string nhi_price = "5";
  std::string second_name{};
  std::string warn{};
  std::string atc{};
};

// One SICK.DBF record.
struct Sick {
  std::string code;
  std::string icd10;
  std::string name;  // UTF-8
  // Written to S_CODE; the expected DX rows show a value of 01 giving status 1 and Scode 01.
  std::string chronic;
};

// A program folder with the generated templates, KESTRO.INI of its own, an NHI reference and a
// diagnosis master holding only the rows a test gives; a 耀聖 source folder; a clinic folder; an
// empty target root.
class CatalogueFixture : public ::testing::Test {
 protected:
  // Creates the folder tree, including Z under the source and Kestro under the target, and copies
  // the four database templates. It writes a KESTRO.INI listing only TID, QD and POTION, so any
  // other usage counts as unlisted in these tests.
  void SetUp() override {
    folders_.program_folder = dir_ / "prog";
    folders_.source_folder = dir_ / "src";
    folders_.clinic_folder = dir_ / "clinic";
    folders_.target_root = dir_ / "target";
    folders_.data_ini = folders_.clinic_folder / "data.ini";
    for (const fs::path& p : {folders_.program_folder, folders_.source_folder / "Z",
                              folders_.clinic_folder, folders_.target_root / "Kestro"}) {
      fs::create_directories(p);
    }
    const fs::path bin = HISCONV_BIN_DIR;
    for (const char* name : {"OPDbak.mdb", "PERSONALbak.mdb", "MX.mdb", "ICD10CM.MDB"}) {
      fs::copy_file(bin / name, folders_.program_folder / name);
    }
    testing::WriteFile(folders_.program_folder / "KESTRO.INI",
                       "[MXuseMethod]\r\nTID=3000\r\nQD=1000\r\nPOTION=2000\r\n");
    // The reference and master tables are emptied so that each test's own inserts are the only
    // rows the build can match.
    Reference().ExecuteScript(
        "delete from OPD; delete from medicine; delete from material; delete from Vaccine");
    Master().Execute("delete from DX");
    // Keeps SICK.DBF non-empty for tests that never set sick_; tests that do set it replace this
    // row.
    sick_.push_back({"X1", "J069", "URI", ""});
  }

  // Each call opens a new connection; tests keep the result inside a block so it is closed before
  // Build runs.
  data::JetDatabase Reference() {
    return data::JetDatabase::Open(folders_.program_folder / "MX.mdb");
  }
  data::JetDatabase Master() {
    return data::JetDatabase::Open(folders_.program_folder / "ICD10CM.MDB");
  }

  // Ename is "E " plus the code, department is 01 and SORTNUM is 7, which is exactly what the
  // expected DX rows carry.
  void AddMaster(const std::string& icd10, std::string_view sname_utf8,
                 std::string_view keyword_utf8, std::string_view cname_utf8 = "") {
    Master().Execute(
        "insert into DX (ICD10, Sname, Cname, Ename, keyword, department, SORTNUM) "
        "values (?, ?, ?, ?, ?, ?, ?)",
        {icd10, B5(sname_utf8), B5(cname_utf8), "E " + icd10, B5(keyword_utf8), "01", 7});
  }

  void WriteSources() {
    // AppendRow is positional, so values must follow this field order: code goes to DRUG_1AME,
    // second_name to DRUG_NO1 and usage to NO.
    data::DbfWriter drug(folders_.source_folder / "Z" / "DRUG.DBF", {{"DRUG_NO", 'C', 10},
                                                                     {"DRUG_NAME", 'C', 40},
                                                                     {"DRUG_1AME", 'C', 12},
                                                                     {"DRUG_NO1", 'C', 20},
                                                                     {"DRUG_TYPE", 'C', 2},
                                                                     {"DATE3", 'C', 8},
                                                                     {"UNIT", 'C', 8},
                                                                     {"COST", 'N', 10, 2},
                                                                     {"SALE", 'N', 10, 2},
                                                                     {"C_PRICE", 'N', 10, 2},
                                                                     {"WARN", 'C', 20},
                                                                     {"ATC_CODE", 'C', 10},
                                                                     {"NO", 'C', 10}});
    for (const Drug& d : drugs_) {
      // Only name, unit and warn carry Chinese text and are converted; codes and numbers are
      // written unchanged.
      const std::string name = B5(d.name);
      const std::string unit = B5(d.unit);
      const std::string warn = B5(d.warn);
      drug.AppendRow({d.no, name, d.code, d.second_name, d.type, d.date3, unit, d.cost, d.sale,
                      d.nhi_price, warn, d.atc, d.usage});
    }
    // Finish completes the file; the build must not read it before this.
    drug.Finish();
    data::DbfWriter sick(
        folders_.source_folder / "Z" / "SICK.DBF",
        {{"CODE", 'C', 8}, {"ICD10", 'C', 8}, {"ENG_NAME", 'C', 60}, {"S_CODE", 'C', 3}});
    for (const Sick& s : sick_) {
      const std::string name = B5(s.name);
      sick.AppendRow({s.code, s.icd10, name, s.chronic});
    }
    sick.Finish();
  }

  // Sources are rewritten from the current drugs_ and sick_ on every call, so a test can loop and
  // build again after changing them.
  void Build() {
    WriteSources();
    BuildOrderDatabase(folders_, clock_, ui_);
  }

  data::JetDatabase Opd() {
    return data::JetDatabase::Open(folders_.target_root / "Kestro" / "OPD.mdb");
  }

  // The MX row of a Tname (source code), as column -> text.
  std::map<std::string, std::string> MxRow(std::string_view column, const std::string& value) {
    data::JetDatabase opd = Opd();
    data::Recordset rs =
        opd.Select("select * from MX where " + std::string(column) + "=?", {value});
    EXPECT_FALSE(rs.AtEnd()) << column << "=" << value;
    std::map<std::string, std::string> row;
    if (rs.AtEnd()) return row;
    for (std::size_t i = 0; i < rs.FieldCount(); ++i) {
      data::Field f = rs.FieldAt(i);
      row[f.Name()] = f.AsText();
    }
    rs.Next();
    EXPECT_TRUE(rs.AtEnd()) << "more than one row with " << column << "=" << value;
    return row;
  }

  int Count(std::string_view sql, const std::vector<data::Value>& params = {}) {
    data::JetDatabase opd = Opd();
    // Reads the first field of the first row; meant for count(*) queries.
    return static_cast<int>(opd.Select(sql, params).FieldAt(0).AsInteger());
  }

  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Keeps the entries in the order the section holds them, so comparisons also check their order.
  Entries Section(std::string_view name) {
    Entries entries;
    for (const common::IniEntry& e : common::IniFile::Load(folders_.data_ini).ReadSection(name)) {
      entries.emplace_back(e.key, e.value);
    }
    return entries;
  }

  bool Logged(std::string_view utf8) const {
    // Log lines are CP950, so the UTF-8 text is converted before searching.
    return std::find(ui_.log.begin(), ui_.log.end(), B5(utf8)) != ui_.log.end();
  }

  testing::TempDir dir_;
  common::ConversionFolders folders_;
  // 2026-12-12
  common::FixedClock clock_{*common::TryEncodeDate(2026, 12, 12) + 0.5};
  testing::RecordingUiPort ui_;
  std::vector<Drug> drugs_;
  std::vector<Sick> sick_;
};

TEST_F(CatalogueFixture, ItemsFromTheReferenceAndSelfPayItems) {
  {
    data::JetDatabase ref = Reference();
    // Mapped onto P1: ENAME is trimmed into Aname, and price, content, dosage form, dates and ATC
    // code are copied across.
    ref.Execute(
        "insert into medicine (INSUcode, Cname, ENAME, price, DXTYPE, oral, content, complex, "
        "StartDate, EndDate, ATCcode) values (?,?,?,?,?,?,?,?,?,?,?)",
        {"A000111100", B5("普拿疼"), " PANADOL ", "2.13", B5("錠劑"), "", "500MG", "N", "1050101",
         "9991231", "N02BE01"});
    // A price that is not a number becomes INSUprice 0, and a complex flag of Y becomes IsComPlex
    // True.
    ref.Execute(
        "insert into medicine (INSUcode, Cname, ENAME, price, DXTYPE, oral, content, complex, "
        "StartDate, EndDate, ATCcode) values (?,?,?,?,?,?,?,?,?,?,?)",
        {"A000222100", B5("眼藥"), "EYE", "x", B5("點眼液劑"), "", "", "Y", "1050101", "", ""});
    // Oral a1 makes S1 a bottle item: status 32, unit 2 and perunit 4, even though its own unit is
    // unknown.
    ref.Execute(
        "insert into medicine (INSUcode, Cname, ENAME, price, DXTYPE, oral, content, complex, "
        "StartDate, EndDate, ATCcode) values (?,?,?,?,?,?,?,?,?,?,?)",
        {"A000333100", B5("糖漿"), "SYRUP", "0.1", B5("內服液劑"), "a1", "", "", "", "", ""});
    // OPD rows keep ISO dates, which the build converts to ROC text. The checks show 62001C and
    // 96010C classed as operate and 47001C as OPD.
    ref.Execute(
        "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate, INSUmark) "
        "values (?,?,?,?,?,?,?)",
        {"62001C", B5("傷口處置"), "WOUND", "250", "20180101", "29100101", "M"});
    ref.Execute(
        "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate, INSUmark) "
        "values (?,?,?,?,?,?,?)",
        {"47001C", B5("導尿"), "CATH", "100", "20180101", "29100101", ""});
    ref.Execute(
        "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate, INSUmark) "
        "values (?,?,?,?,?,?,?)",
        {"96010C", B5("麻醉"), "ANES", "100", "20180101", "29100101", ""});
    // Material dates in slashed ROC form lose their slashes, and OBJECTNAME is trimmed into Aname.
    ref.Execute(
        "insert into material (INSUcode, Cname, OBJECTNAME, price, StartDate, EndDate, "
        "INSUmark) values (?,?,?,?,?,?,?)",
        {"FBM000001", B5("紗布"), " GAUZE ", "3", "105/01/01", "999/12/31", "S"});
    // The price is a double; the row shows it as 300. With no EndDate, the row's EndDate stays
    // empty.
    ref.Execute(
        "insert into Vaccine (INSUcode, ENAME, price, DXtype, StartDate) values (?,?,?,?,?)",
        {"V00001", "FLU", 300.0, B5("注射劑"), "20181001"});
    // Fee items: only six-character C or D codes below 06000A.
    for (const char* code : {"00109C", "05202D", "09001C", "0010C"}) {
      // 09001C lies above the limit and 0010C has five characters, so neither may appear in MX
      // (checked later).
      ref.Execute(
          "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate) "
          "values (?,?,?,?,?,?)",
          {code, B5("診察費") + code, "FEE", "346.5", "20230101", "29100101"});
    }
  }
  // The UseMethodFix section maps the usage Q5H to QID. W1 ends up with UseMethod QID but a
  // RateIndex of 1000.
  common::WriteIniString(folders_.data_ini, "UseMethodFix", "Q5H", "QID");
  // X4 has an empty name and must produce no row. Q1 has a quote in its code and is missing from
  // the reference. F1 shares its code with a fee row. X1 to X3 carry E2 or empty codes and become
  // self-pay items.
  drugs_ = {
      {.no = "P1",
       .name = "普拿疼",
       .code = "A000111100",
       .type = "H",
       .date3 = "1100101",
       .unit = "TAB",
       .usage = "tidpc"},
      {.no = "E1",
       .name = "眼藥水",
       .code = "A000222100",
       .type = "x",
       .date3 = "1100101",
       .unit = "bot",
       .usage = "tid"},
      {.no = "S1", .name = "糖漿", .code = "A000333100", .type = "O", .unit = "粒", .usage = "Q4H"},
      {.no = "W1", .name = "傷口", .code = "62001C", .type = "A", .unit = "EA", .usage = "Q5H"},
      {.no = "C1", .name = "導尿", .code = "47001C", .type = "A", .unit = "EA"},
      {.no = "N1", .name = "麻醉", .code = "96010C", .type = "D", .unit = "EA"},
      {.no = "G1", .name = "紗布", .code = "FBM000001", .type = "M", .unit = "EA"},
      {.no = "V1", .name = "流感針", .code = "V00001", .type = "H", .unit = "EA"},
      {.no = "X1",
       .name = "O'Brien's \"gel\"",
       .code = "E2",
       .type = "L",
       .unit = "tube",
       .second_name = "OB GEL",
       .atc = "D01"},
      {.no = "X2", .name = "自費口罩", .code = "E2", .type = "A", .unit = "EA", .nhi_price = "0"},
      {.no = "X3", .name = "掛號費", .code = "", .type = "A", .unit = "EA"},
      {.no = "X4", .name = "", .code = "A000111100", .type = "H"},
      {.no = "F1", .name = "診察費", .code = "00109C", .type = "4", .unit = "EA"},
      {.no = "Q1", .name = "引號", .code = "Q'1", .type = "H", .unit = "EA"},
  };
  Build();

  // Today's date in ROC text from the fixed clock; self-pay rows use it for both StartDate and
  // EndDate.
  const std::string today = "1151212";
  std::map<std::string, std::string> panadol = MxRow("Tname", "P1");
  EXPECT_EQ(panadol["class"], "oral");
  EXPECT_EQ(panadol["Sname"], B5("普拿疼"));
  EXPECT_EQ(panadol["Cname"], B5("普拿疼"));
  EXPECT_EQ(panadol["Aname"], "PANADOL");
  EXPECT_EQ(panadol["INSUcode"], "A000111100");
  EXPECT_EQ(panadol["INSUprice"], "2.13");
  EXPECT_EQ(panadol["cost"], "10");
  EXPECT_EQ(panadol["selfprice"], "20");
  EXPECT_EQ(panadol["unit"], "1");
  EXPECT_EQ(panadol["perunit"], "2");
  EXPECT_EQ(panadol["status"], "0");
  EXPECT_EQ(panadol["common"], "-1");
  EXPECT_EQ(panadol["content"], "500MG");
  EXPECT_EQ(panadol["IsComPlex"], "False");
  EXPECT_EQ(panadol["StartDate"], "1050101");
  EXPECT_EQ(panadol["EndDate"], "9991231");
  EXPECT_EQ(panadol["DXtype"], B5("錠劑"));
  EXPECT_EQ(panadol["ATCcode"], "N02BE01");
  // tidpc is not a key of the fixture's MXuseMethod list, so it is normalised to TID with rate
  // 3000. ChangetoMXcode takes the DRUG.DBF DATE3.
  EXPECT_EQ(panadol["UseMethod"], "TID");
  EXPECT_EQ(panadol["RateIndex"], "3000");
  EXPECT_EQ(panadol["ChangetoMXcode"], "1100101");

  // An unknown kind letter takes its class from the reference's dosage form.
  std::map<std::string, std::string> drop = MxRow("Tname", "E1");
  EXPECT_EQ(drop["class"], "drop");
  EXPECT_EQ(drop["INSUprice"], "0");
  EXPECT_EQ(drop["IsComPlex"], "True");
  EXPECT_EQ(drop["unit"], "2");
  EXPECT_EQ(drop["perunit"], "1");
  EXPECT_EQ(drop["UseMethod"], "tid");  // listed in MXuseMethod: the text stays as typed
  EXPECT_EQ(drop["RateIndex"], "3000");

  // Oral a1: by the bottle, doses in ml; an unknown unit does not matter then.
  std::map<std::string, std::string> syrup = MxRow("Tname", "S1");
  EXPECT_EQ(syrup["status"], "32");
  EXPECT_EQ(syrup["unit"], "2");
  EXPECT_EQ(syrup["perunit"], "4");
  EXPECT_EQ(syrup["INSUprice"], "0.1");
  EXPECT_EQ(syrup["UseMethod"], "Q4H");
  // Q4H is neither listed nor recognised, so the text is kept with RateIndex 0 and logged as
  // 不明使用頻率.
  EXPECT_EQ(syrup["RateIndex"], "0");

  // Names, mark and dates come from the OPD reference row rather than from DRUG.DBF; EA gives unit
  // 8 and perunit 0.
  std::map<std::string, std::string> wound = MxRow("Tname", "W1");
  EXPECT_EQ(wound["class"], "operate");
  EXPECT_EQ(wound["Cname"], B5("傷口處置"));
  EXPECT_EQ(wound["Aname"], "WOUND");
  EXPECT_EQ(wound["StartDate"], "1070101");
  EXPECT_EQ(wound["EndDate"], "9990101");
  EXPECT_EQ(wound["INSUmark"], "M");
  EXPECT_EQ(wound["unit"], "8");
  EXPECT_EQ(wound["perunit"], "0");
  EXPECT_EQ(wound["UseMethod"], "QID");
  EXPECT_EQ(wound["RateIndex"], "1000");
  EXPECT_EQ(MxRow("Tname", "C1")["class"], "OPD");
  EXPECT_EQ(MxRow("Tname", "N1")["class"], "operate");

  std::map<std::string, std::string> gauze = MxRow("Tname", "G1");
  EXPECT_EQ(gauze["class"], "material");
  EXPECT_EQ(gauze["Cname"], B5("紗布"));
  EXPECT_EQ(gauze["Aname"], "GAUZE");
  EXPECT_EQ(gauze["StartDate"], "1050101");
  EXPECT_EQ(gauze["EndDate"], "9991231");

  // Found only in Vaccine although the kind letter says medicine.
  std::map<std::string, std::string> flu = MxRow("Tname", "V1");
  EXPECT_EQ(flu["class"], "inj");
  EXPECT_EQ(flu["unit"], "6");
  EXPECT_EQ(flu["perunit"], "4");
  EXPECT_EQ(flu["Cname"], B5("流感針"));
  EXPECT_EQ(flu["StartDate"], "1071001");
  EXPECT_EQ(flu["EndDate"], "");
  EXPECT_EQ(flu["INSUprice"], "300");

  // "E2" and empty codes: self-pay rows numbered in file order; quotes stored as they are.
  std::map<std::string, std::string> gel = MxRow("Tname", "X1");
  // The self-pay code is SE plus an eight-digit sequence number.
  EXPECT_EQ(gel["INSUcode"], "SE00000001");
  EXPECT_EQ(gel["Sname"], "O'Brien's \"gel\"");
  EXPECT_EQ(gel["Cname"], "O'Brien's \"gel\"");
  EXPECT_EQ(gel["Aname"], "OB GEL");
  EXPECT_EQ(gel["class"], "topical");
  // Kind letter L gives class topical with status 2. With no DATE3, ChangetoMXcode stays empty.
  EXPECT_EQ(gel["status"], "2");
  EXPECT_EQ(gel["unit"], "3");
  EXPECT_EQ(gel["perunit"], "0");
  EXPECT_EQ(gel["INSUprice"], "5");
  EXPECT_EQ(gel["ATCcode"], "D01");
  EXPECT_EQ(gel["StartDate"], today);
  EXPECT_EQ(gel["EndDate"], today);
  EXPECT_EQ(gel["ChangetoMXcode"], "");
  EXPECT_EQ(MxRow("Tname", "X2")["INSUcode"], "SE00000002");
  EXPECT_EQ(MxRow("Tname", "X2")["class"], "OPD");
  EXPECT_EQ(MxRow("Tname", "X3")["INSUcode"], "SE00000003");
  // An item with an empty name is left out of MX entirely.
  EXPECT_EQ(Count("select count(*) from MX where Tname=?", {"X4"}), 0);
  EXPECT_EQ(MxRow("Tname", "Q1")["INSUcode"], "SE00000004");  // a quote in a code looked up

  // Fee rows come from the OPD reference itself. CNAME fills both Sname and Tname, the price fills
  // INSUprice, cost and selfprice, and common is 0.
  std::map<std::string, std::string> fee = MxRow("INSUcode", "00109C");
  EXPECT_EQ(fee["class"], "OPD");
  EXPECT_EQ(fee["Sname"], B5("診察費00109C"));
  EXPECT_EQ(fee["Tname"], B5("診察費00109C"));
  EXPECT_EQ(fee["INSUprice"], "346.5");
  EXPECT_EQ(fee["cost"], "346.5");
  EXPECT_EQ(fee["selfprice"], "346.5");
  EXPECT_EQ(fee["common"], "0");
  EXPECT_EQ(fee["unit"], "8");
  EXPECT_EQ(fee["StartDate"], "1120101");
  EXPECT_EQ(MxRow("INSUcode", "05202D")["class"], "OPD");
  // The source's own item of a fee code is taken over, and found again through DUPMX.
  EXPECT_EQ(Count("select count(*) from MX where Tname='F1'"), 0);
  EXPECT_EQ(Section("DUPMX"), (Entries{{"F1", "00109C"}}));
  EXPECT_EQ(Count("select count(*) from MX where INSUcode in ('09001C', '0010C')"), 0);

  // The log is compared whole and in order. E1's unknown kind letter x logs two classification
  // errors. The warning counts 10 items with a code, namely P1, E1, S1, W1, C1, N1, G1, V1, F1 and
  // Q1; X4 is left out, and Q1 is the one missing.
  const std::vector<std::string> expected = {
      B5("製作新的診斷處置資料庫"),
      B5("分類碼錯誤:眼藥水,A000222100,[x ]"),
      B5("分類碼錯誤2:眼藥水,A000222100,[x ]"),
      B5("不明Unit:  粒"),
      B5("不明perUnit:  粒"),
      B5("不明使用頻率:Q4H"),
      // A code the reference lacks becomes a self-pay row, named and counted.
      B5("健保參考檔無此碼:引號,Q'1"),
      B5("警告:有健保碼的項目10筆中有1筆的健保碼不在健保參考檔MX.mdb,已做成自費項目"),
      B5("處理OPD.MDB診察費藥事服務費設定"),
      B5("轉換診斷OPD.mdb資料庫中"),
      B5("診斷處置資料庫OPD.mdb製作完成"),
  };
  EXPECT_EQ(ui_.log, expected);
  // The total label counts all 14 DRUG.DBF records, including the nameless X4.
  EXPECT_EQ(ui_.labels["CRStotalNo"], "14");
  // The build also places PERSONAL.mdb in Kestro and DRUG.DBF in the target root.
  EXPECT_TRUE(fs::exists(folders_.target_root / "Kestro" / "PERSONAL.mdb"));
  EXPECT_TRUE(fs::exists(folders_.target_root / "DRUG.DBF"));
}

// One case of two DRUG.DBF items that share an NHI code.
struct RepeatCase {
  std::string_view name;
  std::string first_date, second_date;
  std::string kept_tname;  // Tname of the one row of the code
  std::string dupmx_key;   // DRUG_NO mapped to the code
  bool reported;           // "健保碼重複無覆寫:" logged
};

// Codes differing only in case count as the same code. The later item replaces the earlier only
// when its DATE3 is strictly newer, and the item that loses is keyed in DUPMX. In every case the
// DUPMX value is the code as the second item spells it.
TEST_F(CatalogueFixture, RepeatedNhiCodeIsDecidedByDate3) {
  const RepeatCase cases[] = {
      {"second is newer", "1090101", "1100101", "B", "A", false},
      {"second is older", "1100101", "1090101", "A", "B", true},
      {"equal is not newer", "1100101", "1100101", "A", "B", true},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference row is inserted at the start of each case and deleted at its end. data.ini is
    // removed and the log cleared, so every section and report comes from this case alone.
    Reference().Execute(
        "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate) values "
        "('48011C','x','x','1','20180101','29100101')");
    fs::remove(folders_.data_ini);
    ui_.log.clear();
    drugs_ = {{.no = "A", .name = "甲", .code = "48011C", .type = "A", .date3 = c.first_date},
              {.no = "B", .name = "乙", .code = "48011c", .type = "A", .date3 = c.second_date}};
    Build();
    EXPECT_EQ(Count("select count(*) from MX where Tname in ('A', 'B')"), 1);
    EXPECT_EQ(MxRow("Tname", c.kept_tname)["Sname"], c.kept_tname == "A" ? B5("甲") : B5("乙"));
    EXPECT_EQ(Section("DUPMX"), (Entries{{c.dupmx_key, "48011c"}}));
    EXPECT_EQ(Logged("健保碼重複無覆寫:乙,48011c"), c.reported);
    Reference().Execute("delete from OPD");
  }
}

// MX rows already in the OPDbak template count as present items. N1 has a DATE3 and overwrites the
// template row OLD, keeping that row's other columns such as p2. N2 has an empty DATE3 and is
// rejected. DUPMX then records both OLD and N2.
TEST_F(CatalogueFixture, TemplateRowsCountAsPresent) {
  {
    data::JetDatabase tpl = data::JetDatabase::Open(folders_.program_folder / "OPDbak.mdb");
    tpl.Execute(
        "insert into MX (INSUcode, Tname, Sname, class, ChangetoMXcode, p2) values "
        "('AC00001100', 'OLD', 'old', 'oral', '', 'KEEP')");
    tpl.Execute(
        "insert into MX (INSUcode, Tname, Sname, class, ChangetoMXcode) values "
        "('AC00002100', 'OLD2', 'old2', 'oral', '')");
    data::JetDatabase ref = Reference();
    for (const char* code : {"AC00001100", "AC00002100"}) {
      ref.Execute("insert into medicine (INSUcode, Cname, ENAME, price) values (?, 'c', 'e', '1')",
                  {code});
    }
  }
  drugs_ = {{.no = "N1", .name = "新藥", .code = "AC00001100", .type = "H", .date3 = "1100101"},
            {.no = "N2", .name = "新藥2", .code = "AC00002100", .type = "H", .date3 = ""}};
  Build();
  std::map<std::string, std::string> overwritten = MxRow("INSUcode", "AC00001100");
  EXPECT_EQ(overwritten["Tname"], "N1");
  EXPECT_EQ(overwritten["Sname"], B5("新藥"));
  EXPECT_EQ(overwritten["p2"], "KEEP");
  EXPECT_EQ(MxRow("INSUcode", "AC00002100")["Tname"], "OLD2");
  EXPECT_EQ(Section("DUPMX"), (Entries{{"OLD", "AC00001100"}, {"N2", "AC00002100"}}));
  EXPECT_TRUE(Logged("健保碼重複無覆寫:新藥2,AC00002100"));
}

TEST_F(CatalogueFixture, CodeThatEndedAsSelfPayIsNotFoundAgain) {
  // Z999 is not in the reference. A becomes the first self-pay row, B is treated as a repeat of
  // A's code rather than looked up again, and C still gets its own self-pay row without a
  // not-found report.
  drugs_ = {{.no = "A", .name = "甲", .code = "Z999", .type = "H"},
            {.no = "B", .name = "乙", .code = "Z999", .type = "H"},
            {.no = "C", .name = "流感疫苗", .code = "Z999", .type = "H"}};
  Build();
  EXPECT_EQ(MxRow("Tname", "A")["INSUcode"], "SE00000001");
  EXPECT_EQ(MxRow("Tname", "C")["INSUcode"], "SE00000002");
  EXPECT_EQ(Count("select count(*) from MX where Tname='B'"), 0);
  EXPECT_TRUE(Logged("找不到健保碼:乙,Z999"));
  EXPECT_TRUE(Logged("健保碼重複無覆寫:乙,Z999"));
  EXPECT_FALSE(Logged("找不到健保碼:流感疫苗,Z999"));
  EXPECT_EQ(Section("DUPMX"), (Entries{{"B", "Z999"}}));
}

TEST_F(CatalogueFixture, DiagnosisListFromSickDbf) {
  // The last keyword argument is the master's keyword text, which is split into keyword1 to
  // keyword4. E119 has no Sname, so the expected row uses its Cname for Sname and Cname.
  AddMaster("J069", "上呼吸道感染", "[感冒][URI]");
  AddMaster("J209", "支氣管炎", "咳嗽, \"急性,支氣管\" ,c,d,e");
  AddMaster("G309", "阿茲海默", "");
  AddMaster("E119", "", "[糖尿病也][包]", "第二型糖尿病");
  AddMaster("I10", "高血壓", "");
  // S5 has no code and S6 is not in the master, so neither gives a DX row. S7, S8 and S'0 repeat
  // codes seen earlier, even when only the case differs. S9's English name is already the Sname of
  // the J209 row.
  sick_ = {
      {"S1", "J069", "", ""},
      {"S2", "J209", "Bronchitis", ""},
      {"S3", "G309", "Alzheimer's disease", ""},
      {"S4", "E119", "", "01"},
      {"S5", "", "nothing", ""},
      {"S6", "Q999", "not in master", ""},
      {"S7", "j069", "Common cold", ""},
      {"S8", "J069", "", ""},
      {"S9", "I10", "Bronchitis", ""},
      {"S'0", "I10", "", ""},
  };
  Build();
  data::JetDatabase opd = Opd();
  data::Recordset dx = opd.Select("select * from DX order by ICD10");
  std::vector<std::vector<std::string>> rows;
  for (; !dx.AtEnd(); dx.Next()) {
    std::vector<std::string> row;
    for (const char* c :
         {"ICD10", "refText", "Sname", "Cname", "Ename", "keyword1", "keyword2", "keyword3",
          "keyword4", "status", "Scode", "common", "bList", "department", "SORTNUM"}) {
      row.push_back(dx.FieldByName(c).AsText());
    }
    rows.push_back(row);
  }
  // refText is the source CODE. A non-empty source name replaces the master Sname and loses its
  // apostrophe. S9's clashing name is prefixed with its source code.
  const std::vector<std::vector<std::string>> expected = {
      {"E119", "S4", B5("第二型糖尿病"), B5("第二型糖尿病"), "E E119", B5("糖尿病也"), B5("包"), "",
       "", "1", "01", "True", "True", "01", "7"},
      {"G309", "S3", "Alzheimers disease", "", "E G309", "", "", "", "", "0", "", "True", "True",
       "01", "7"},
      {"I10", "S9", "S9Bronchitis", "", "E I10", "", "", "", "", "0", "", "True", "True", "01",
       "7"},
      {"J069", "S1", B5("上呼吸道感染"), "", "E J069", B5("感冒"), "URI", "", "", "0", "", "True",
       "True", "01", "7"},
      {"J209", "S2", "Bronchitis", "", "E J209", B5("咳嗽"), B5("急性,支氣管"), "c", "d\r\ne", "0",
       "", "True", "True", "01", "7"},
  };
  EXPECT_EQ(rows, expected);
  // Each repeat is keyed by its source name, or by the master Sname when the name is empty, and
  // mapped to the code as that row spells it. DXcodefix keys the same repeats by source CODE.
  EXPECT_EQ(
      Section("DXfix"),
      (Entries{{"Common cold", "j069"}, {B5("上呼吸道感染"), "J069"}, {B5("高血壓"), "I10"}}));
  EXPECT_EQ(Section("DXcodefix"), (Entries{{"S7", "j069"}, {"S8", "J069"}, {"S'0", "I10"}}));
  // Both the label and the gauge count all ten SICK.DBF records, skipped ones included.
  EXPECT_EQ(ui_.labels["CRSgono"], "10");
  EXPECT_EQ(ui_.progress["CRSGauge"], (std::pair<std::int64_t, std::int64_t>{10, 10}));
}

// Keywords are stored either comma-separated, with optional double quotes around a field, or
// bracketed. Parts are trimmed. An empty comma field keeps its slot but empty brackets do not.
// Anything past four parts is joined into keyword4 with CRLF, and text with no separator is a
// single keyword.
TEST(SplitDiagnosisKeywords, BothStoredForms) {
  struct Case {
    std::string_view text;  // UTF-8
    std::vector<std::string_view> keywords;
  };
  const Case cases[] = {
      {"", {"", "", "", ""}},
      {"a,b", {"a", "b", "", ""}},
      {"a, b ,c,d, e", {"a", "b", "c", "d\r\ne"}},
      {"a b", {"a b", "", "", ""}},
      {"\"x,y\",z", {"x,y", "z", "", ""}},
      {"a,,b", {"a", "", "b", ""}},
      {"[A][B]", {"A", "B", "", ""}},
      {" [ A ] [B][C][D][E]", {"A", "B", "C", "D\r\nE"}},
      {"[也][包紮]", {"也", "包紮", "", ""}},
      {"[a,b][c]", {"a,b", "c", "", ""}},
      {"[][x]", {"x", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DiagnosisKeywords k = SplitDiagnosisKeywords(B5(c.text));
    EXPECT_EQ(k.keyword1, B5(c.keywords[0]));
    EXPECT_EQ(k.keyword2, B5(c.keywords[1]));
    EXPECT_EQ(k.keyword3, B5(c.keywords[2]));
    EXPECT_EQ(k.keyword4, B5(c.keywords[3]));
  }
}

// The OPD fee row has an empty StartDate, which must stop the build with kFormat naming the code.
// Neither data.ini nor any MX row is written.
TEST_F(CatalogueFixture, ErrorsEndTheStepWithoutWritingTheCodeLists) {
  Reference().Execute(
      "insert into OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate) values "
      "('00109C','fee','x','1','','29100101')");
  drugs_ = {{.no = "A", .name = "甲", .code = "Z1", .type = "H"},
            {.no = "B", .name = "乙", .code = "Z1", .type = "H"}};
  try {
    Build();
    ADD_FAILURE() << "an OPD date without a year was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    EXPECT_NE(std::string(e.what()).find("00109C"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(folders_.data_ini));
  EXPECT_EQ(Count("select count(*) from MX"), 0);

  // Without MX.mdb the build fails with kNotFound instead of building anything.
  fs::remove(folders_.program_folder / "MX.mdb");
  try {
    BuildOrderDatabase(folders_, clock_, ui_);
    ADD_FAILURE() << "built without MX.mdb";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }

  // A non-integer rate in the program's KESTRO.INI makes the build throw.
  testing::WriteFile(folders_.program_folder / "KESTRO.INI", "[MXuseMethod]\r\nTID=three\r\n");
  EXPECT_THROW(BuildOrderDatabase(folders_, clock_, ui_), Error);
}

// ReplaceWithCopy returns true after copying. With a missing source it returns false, and the old
// target is already gone by then. A target it cannot delete raises kIo naming the file.
TEST(ReplaceWithCopy, ReplacesAndGivesUpOnAFileItCannotDelete) {
  testing::TempDir dir;
  testing::WriteFile(dir / "new.mdb", "new");
  testing::WriteFile(dir / "OPD.mdb", "old");
  EXPECT_TRUE(ReplaceWithCopy(dir / "new.mdb", dir / "OPD.mdb"));
  EXPECT_EQ(common::ReadFileText(dir / "OPD.mdb"), "new");
  EXPECT_FALSE(ReplaceWithCopy(dir / "missing.mdb", dir / "OPD.mdb"));
  EXPECT_FALSE(fs::exists(dir / "OPD.mdb"));
  // A folder in the file's place cannot be deleted as a file: reported, not waited on forever.
  testing::WriteFile(dir / "busy.mdb" / "inside", "x");
  try {
    ReplaceWithCopy(dir / "new.mdb", dir / "busy.mdb");
    ADD_FAILURE() << "replaced a file it could not delete";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find("busy.mdb"), std::string::npos) << e.what();
  }
}

// A generated clinic: nothing of DRUG.DBF is lost (every item is a row of MX or, merged into
// another row, a key of DUPMX), and every diagnosis code the master knows is listed.
TEST(BuildOrderDatabase, SampleClinicLosesNoItem) {
  testing::TempDir dir;
  common::ConversionFolders folders;
  folders.program_folder = dir / "prog";
  folders.source_folder = dir / "source";
  folders.clinic_folder = dir / "clinic";
  folders.target_root = dir / "target";
  folders.data_ini = folders.clinic_folder / "data.ini";
  fs::create_directories(folders.clinic_folder);
  fs::create_directories(folders.program_folder);
  const fs::path bin = HISCONV_BIN_DIR;
  for (const char* name :
       {"OPDbak.mdb", "PERSONALbak.mdb", "MX.mdb", "ICD10CM.MDB", "KESTRO.INI"}) {
    fs::copy_file(bin / name, folders.program_folder / name);
  }
  // A fixed seed and date make the generated clinic the same on every run.
  sample::SampleOptions options;
  options.patients = 20;
  options.visits = 100;
  options.seed = 11;
  options.now = *common::TryEncodeDate(2026, 12, 1);
  options.program_folder = folders.program_folder;
  sample::GenerateSample(options, folders.source_folder);

  testing::RecordingUiPort ui;
  common::FixedClock clock(options.now);
  BuildOrderDatabase(folders, clock, ui);
  // The completion message is the last log line.
  EXPECT_EQ(ui.log.back(), "診斷處置資料庫OPD.mdb製作完成"_b5);

  data::JetDatabase opd = data::JetDatabase::Open(folders.target_root / "Kestro" / "OPD.mdb");
  data::Recordset mx = opd.OpenTable("MX");
  const common::IniFile ini = common::IniFile::Load(folders.data_ini);
  data::DbfTable drug = data::DbfTable::Open(folders.source_folder / "Z", "DRUG.DBF");
  int items = 0;
  for (drug.First(); !drug.Eof(); drug.Next()) {
    // Items with blank names are skipped here, as the build leaves them out.
    if (common::Trim(drug.View(drug.FieldIndex("DRUG_NAME"))).empty()) continue;
    const std::string no(common::Trim(drug.View(drug.FieldIndex("DRUG_NO"))));
    // Each item must be an MX row under its DRUG_NO or else a DUPMX key.
    EXPECT_TRUE(mx.Locate("Tname", data::Value(no)) || ini.HasKey("DUPMX", no)) << no;
    ++items;
  }
  // Guards against a sample too small to prove anything; the DX check below has the same guard.
  EXPECT_GT(items, 10);

  data::Recordset dx = opd.OpenTable("DX");
  data::JetDatabase master_db = data::JetDatabase::Open(folders.program_folder / "ICD10CM.MDB");
  data::Recordset master = master_db.Select("select ICD10 from DX");
  data::DbfTable sick = data::DbfTable::Open(folders.source_folder / "Z", "SICK.DBF");
  int codes = 0;
  for (sick.First(); !sick.Eof(); sick.Next()) {
    const std::string code(common::Trim(sick.View(sick.FieldIndex("ICD10"))));
    // Only codes the master knows are required to appear in DX.
    if (code.empty() || !master.Locate("ICD10", data::Value(code))) continue;
    EXPECT_TRUE(dx.Locate("ICD10", data::Value(code))) << code;
    ++codes;
  }
  EXPECT_GT(codes, 10);
}

}  // namespace
}  // namespace hisconv::reference
