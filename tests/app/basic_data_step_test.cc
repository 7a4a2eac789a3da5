/*
 * Tests the basic-data step: the CRSmakeMXClick handler and the BuildClinicBasics call behind it.
 * The fixture makes a temporary program folder holding two templates, writes an S\TITLE.DBF
 * source, and selects it through CRSselectPathClick as the selection button would. A fixed clock
 * keeps dates and timings predictable. The database builders are replaced by functions that record
 * their names through g_builder_calls, so tests can see whether databases were built or copied
 * without building any. Results are read back from files under the clinic folder, data.ini
 * entries, staff file rows, and the messages and log kept by the recording UI port.
 */
#include "app/basic_data_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "app/source_selection.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "reference/clinic_basics.h"
#include "reference/staff_file.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using reference::StaffTable;
using testing::WriteFile;

// Written to H_NO; the clinic folder under RS is named after it.
constexpr char kClinicCode[] = "3501200000";
// Its QD entry must survive into the written KESTRO.INI.
constexpr char kKestroTemplate[] = "[MXuseMethod]\r\nQD=1000\r\n";
constexpr char kAntcheckTemplate[] = "blank antcheck";

// The clinic record of S\TITLE.DBF (cp950 texts).
struct Title {
  // The blanks inside these names let tests check they are removed: "仁 愛 診 所" comes out as "仁愛診所"
  // in KESTRO.INI, and " 王 大 明" comes out as "王大明".
  std::string h_name = "仁 愛 診 所"_b5;
  std::string h_dept = "神經外科"_b5;
  // Ends up as Department3 of the two people taken from this record.
  std::string h_type = "21";
  std::string dr_name = " 王 大 明"_b5;
  std::string dr_id = "A123456789";
  std::string dr_name1 = "李小華"_b5;
  std::string dr_id1 = "B223456789";
};

void WriteTitle(const fs::path& source, const Title& t) {
  fs::create_directories(source / "S");
  data::DbfWriter writer(source / "S" / "TITLE.DBF", {{"H_NAME", 'C', 40, 0},
                                                      {"H_NO", 'C', 10, 0},
                                                      {"H_TEL", 'C', 15, 0},
                                                      {"H_ADDR", 'C', 40, 0},
                                                      {"H_DEPT", 'C', 20, 0},
                                                      {"H_TYPE", 'C', 2, 0},
                                                      {"DR_NAME", 'C', 12, 0},
                                                      {"DR_ID", 'C', 10, 0},
                                                      {"DR_NAME1", 'C', 12, 0},
                                                      {"DR_ID1", 'C', 10, 0}});
  // Values follow the column order declared above; H_NO is always kClinicCode, whatever the Title
  // holds.
  writer.AppendRow({t.h_name, kClinicCode, "02-2345678", "台北市信義路1號"_b5, t.h_dept, t.h_type,
                    t.dr_name, t.dr_id, t.dr_name1, t.dr_id1});
  writer.Finish();
}

// Builders that note their calls, standing in for the database build.
std::vector<std::string>* g_builder_calls = nullptr;

void NoteOrderDatabase(const common::ConversionFolders&, const common::Clock&, common::UiPort&) {
  g_builder_calls->push_back("order database");
}
void NoteOrderSets(const common::ConversionFolders&, const common::Clock&, common::UiPort&) {
  g_builder_calls->push_back("order sets");
}
// Writing into data.ini lets a test check that the basics written later keep what a builder
// stored.
void NotePackages(const common::ConversionFolders& folders, const common::Clock&, common::UiPort&) {
  // The packages note replaced orders in data.ini; the basics must keep them.
  common::WriteIniString(folders.data_ini, "DUPMX", "X1", "Y1");
  g_builder_calls->push_back("packages");
}

class BasicDataStep : public ::testing::Test {
 protected:
  BasicDataStep()
      : clock_(*common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0})), state_(clock_) {
    // The note builders push into this fixture's vector; the destructor resets the pointer.
    g_builder_calls = &builder_calls_;
    fs::create_directories(program());
    WriteFile(program() / "KESTRO.INI", kKestroTemplate);
    WriteFile(program() / "ANTCHECK_BLANK.MDB", kAntcheckTemplate);
    state_.ProgramFolder = common::FolderTextFromPath(program());
  }
  ~BasicDataStep() override { g_builder_calls = nullptr; }

  fs::path program() const { return dir_.path() / "prog"; }
  fs::path source() const { return dir_.path() / "src"; }
  fs::path clinic() const { return program() / "RS" / kClinicCode; }
  fs::path target() const { return clinic() / "1151212_1"; }
  fs::path kestro() const { return target() / "Kestro"; }
  fs::path vornelo() const { return target() / "Vornelo" / kClinicCode; }
  fs::path data_ini() const { return clinic() / "data.ini"; }

  // The source chosen as the selection button does it; the selection's notices are dropped.
  void Select(const Title& title = {}) {
    WriteTitle(source(), title);
    ui_.folder_answers.push_back(source());
    // A failing ASSERT here returns only from Select, not from the calling test.
    ASSERT_TRUE(CRSselectPathClick(state_, page_, ui_));
    // A fresh port, so later expectations see only what the step itself reports.
    ui_ = testing::RecordingUiPort();
  }
  // Earlier databases in the clinic folder, so the step copies them instead of building.
  void KeepEarlierDatabases(std::string_view opd = "OPD.mdb",
                            std::string_view personal = "PERSONAL.MDB") {
    // With both files present the step copies them instead of calling the builders.
    WriteFile(clinic() / opd, "earlier opd");
    WriteFile(clinic() / personal, "earlier personal");
  }
  void SetDataIni(std::string_view section, std::string_view key, std::string_view value) {
    common::WriteIniString(data_ini(), section, key, value);
  }
  std::string DataIni(std::string_view section, std::string_view key) {
    return common::ReadIniString(data_ini(), section, key, "<none>");
  }
  std::string RunBasics() {
    // Calls BuildClinicBasics directly, skipping the click's checks, with the pharmacist typed on
    // the page.
    reference::ClinicDatabaseBuilders builders{NoteOrderDatabase, NoteOrderSets, NotePackages};
    return reference::BuildClinicBasics(FoldersOf(state_, page_),
                                        {page_.CRSPharmacistName, page_.CRSPharmacistID}, builders,
                                        clock_, ui_);
  }

  testing::TempDir dir_;
  common::FixedClock clock_;
  ProgramState state_;
  RsPage page_;
  testing::RecordingUiPort ui_;
  std::vector<std::string> builder_calls_;
};

TEST_F(BasicDataStep, RefusesWithoutASourceOrACutDate) {
  EXPECT_FALSE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"請先正確選取原始系統目錄"_b5});

  Select();
  // A cut date of blanks only counts as missing.
  page_.CRSsplitDate = "  ";
  EXPECT_FALSE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"沒有填寫切割日期,製作方式必須設為之前"_b5});
  EXPECT_TRUE(ui_.log.empty());
  EXPECT_FALSE(fs::exists(kestro() / "KESTRO.INI"));
  EXPECT_FALSE(page_.CRSmakeMXcheck);

  // Without a cut date the 之前日期 mode may run.
  page_.CmakeDateMode = 1;
  page_.CRSorvDir = common::FolderTextFromPath(target());
  KeepEarlierDatabases();
  ui_ = testing::RecordingUiPort();
  EXPECT_TRUE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_TRUE(page_.CRSmakeMXcheck);
}

TEST_F(BasicDataStep, NewClinicFromTheClinicRecord) {
  Select();
  SetDataIni("system", "PharmacistName", "陳藥師"_b5);
  SetDataIni("system", "PharmacistID", "C100000001");
  // Lower-case file names show the lookup ignores case; the copies get the spellings OPD.mdb and
  // PERSONAL.mdb.
  KeepEarlierDatabases("opd.MDB", "personal.mdb");  // any letter case
  state_.OneShotRun = false;
  // The clock moves 75 seconds ahead, so the log shows "begin time10:01:15".
  clock_.Set(clock_.Now() + 75.0 / 86400);

  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));

  EXPECT_EQ(ui_.log, (std::vector<std::string>{"設定診所基本資料"_b5, "begin time10:01:15"}));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"診所基本資料及處置資料庫OPD.mdb完成"_b5});
  EXPECT_EQ(ui_.labels["CRSgono"], "0");
  // The fixed clock does not move during the step, so the elapsed time is zero.
  EXPECT_EQ(ui_.labels["CRSuseTime"], "耗時: 00:00:00"_b5);
  EXPECT_TRUE(page_.CRSmakeMXcheck);
  // Both earlier databases exist, so no builder runs.
  EXPECT_TRUE(builder_calls_.empty());

  EXPECT_EQ(common::ReadFileText(target() / "ANTCHECK.MDB"), kAntcheckTemplate);
  EXPECT_EQ(common::ReadFileText(kestro() / "OPD.mdb"), "earlier opd");
  EXPECT_EQ(common::ReadFileText(kestro() / "PERSONAL.mdb"), "earlier personal");

  common::IniFile kestro_ini = common::IniFile::Load(kestro() / "KESTRO.INI");
  EXPECT_EQ(kestro_ini.ReadString("MXuseMethod", "QD", ""), "1000");  // the template stays
  std::vector<std::string> keys;
  for (const common::IniEntry& e : kestro_ini.ReadSection("System")) {
    keys.push_back(e.key + "=" + e.value);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"診所名稱=仁愛診所"_b5, "診所健保代碼=3501200000"_b5,
                                            "診所電話=02-2345678"_b5, "診所地址=台北市信義路1號"_b5,
                                            "就醫科別=神經外科"_b5}));
  EXPECT_EQ(kestro_ini.ReadString("Kestro", "HostName", "<none>"), common::ComputerNameText());

  // 神經外科 is found before 外科.
  EXPECT_EQ(DataIni("system", "ClinicTypeNo"), "07");
  EXPECT_EQ(DataIni("DOCTOR", "王大明"_b5), "A123456789");

  StaffTable staff = reference::LoadStaffFile(vornelo());
  ASSERT_EQ(staff.size(), 3u);
  const double created = clock_.Now();
  struct Expected {
    std::string name, id, password, level, department3, sex;
  };
  // Two people come from the title record and the third is the data.ini pharmacist. Sex follows
  // the ID's second character: A123… gives M, B223… gives F. Only people from the title record get
  // H_TYPE as Department3.
  const Expected expected[] = {
      {"王大明"_b5, "A123456789", "6382", "DP0AAA", "21", "M"},
      {"李小華"_b5, "B223456789", "3659", "P00AAA", "21", "F"},
      {"陳藥師"_b5, "C100000001", "3659", "P00AAA", "", "M"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const reference::StaffRecord& row = staff.Row(i);
    EXPECT_EQ(row.Name(), expected[i].name);
    EXPECT_EQ(row.Id(), expected[i].id);
    EXPECT_EQ(row.IdPassword(), expected[i].password);
    EXPECT_EQ(row.IdLevel(), expected[i].level);
    EXPECT_EQ(row.Department3(), expected[i].department3);
    EXPECT_EQ(row.Sex(), expected[i].sex);
    EXPECT_EQ(row.OpdNo(), "1");
    // Every account carries the time it was made: the clock after the 75-second step.
    EXPECT_EQ(row.Birthday(), created);
    EXPECT_EQ(row.Department(), "");
    EXPECT_EQ(row.Department2(), "");
    EXPECT_EQ(row.Title(), "");
  }
}

TEST_F(BasicDataStep, NoCompletionMessageInsideTheOneShotRun) {
  Select();
  KeepEarlierDatabases();
  // The fixture's state starts inside the one-shot run; this confirms the precondition.
  ASSERT_TRUE(state_.OneShotRun);
  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_TRUE(ui_.messages.empty());
  // No pharmacist anywhere: a warning, and the step completes.
  EXPECT_EQ(ui_.log.back(), "***無藥師紀錄***"_b5);
  EXPECT_TRUE(page_.CRSmakeMXcheck);
}

TEST_F(BasicDataStep, CreatedStaffAccounts) {
  struct Case {
    std::string_view name;
    Title title;
    std::string pharmacist_name, pharmacist_id;
    std::vector<std::string> names, sexes;
    bool warning;
  };
  Title same_as_pharmacist;
  same_as_pharmacist.dr_name1 = "陳藥師"_b5;
  Title short_ids;
  short_ids.dr_id = "A";
  short_ids.dr_id1 = "";
  Title no_second;
  no_second.dr_name1 = "";
  no_second.dr_id = "A223456789";
  // Case one: the second person has the pharmacist's name, so only two rows remain. Case two: IDs
  // of one character or none give F for both, as StaffSexOf does below. Case three: a pharmacist
  // without an ID is not added, and the warning is logged.
  const Case cases[] = {
      {"second person equal to the pharmacist",
       same_as_pharmacist,
       "陳藥師"_b5,
       "C100000001",
       {"王大明"_b5, "陳藥師"_b5},
       {"M", "M"},
       false},
      {"IDs shorter than two characters",
       short_ids,
       "",
       "",
       {"王大明"_b5, "李小華"_b5},
       {"F", "F"},
       true},
      {"no second person, pharmacist without ID",
       no_second,
       "陳藥師"_b5,
       "",
       {"王大明"_b5},
       {"F"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh source, clinic folder and page.
    fs::remove_all(dir_.path() / "src");
    fs::remove_all(program() / "RS");
    page_ = RsPage();
    Select(c.title);
    // The key is spelled with a lower-case n, yet case one still finds the pharmacist, so the key
    // is matched without regard to case.
    if (!c.pharmacist_name.empty()) SetDataIni("system", "Pharmacistname", c.pharmacist_name);
    if (!c.pharmacist_id.empty()) SetDataIni("system", "PharmacistID", c.pharmacist_id);
    page_.CRSPharmacistName = "不用"_b5;  // the typed name counts only for an earlier staff file
    page_.CRSPharmacistID = "Z100000000";
    KeepEarlierDatabases();
    ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
    StaffTable staff = reference::LoadStaffFile(vornelo());
    std::vector<std::string> names, sexes;
    for (const reference::StaffRecord& row : staff.rows()) {
      names.push_back(row.Name());
      sexes.push_back(row.Sex());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(sexes, c.sexes);
    EXPECT_EQ(ui_.log.back() == "***無藥師紀錄***"_b5, c.warning);
  }
}

TEST_F(BasicDataStep, EarlierStaffFileIsUpdated) {
  Select();
  StaffTable earlier = reference::CreateStaffTable();
  auto add = [&](std::string_view name, std::string_view id, std::string_view level) {
    reference::StaffRecord& row = earlier.Append();
    row.SetText(reference::StaffColumn::kName, name);
    row.SetText(reference::StaffColumn::kId, id);
    row.SetText(reference::StaffColumn::kIdLevel, level);
  };
  // The blanks around the name are gone in the DOCTOR entry written below.
  add(" 王大明 "_b5, "A123456789", "DP0AAA");
  add("林醫師"_b5, "A100000002", "DP0AAA");
  add("舊藥師"_b5, "C100000009", "P00AAA");
  add("陳藥師"_b5, "C100000001", "P00AAA");  // the later pharmacist counts
  reference::SaveStaffFile(earlier, clinic());
  // MainDrID names the second doctor, whose level becomes DPMAAA in row 1.
  SetDataIni("system", "MainDrID", "A100000002");
  KeepEarlierDatabases();

  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));

  EXPECT_EQ(DataIni("DOCTOR", "王大明"_b5), "A123456789");
  EXPECT_EQ(DataIni("DOCTOR", "林醫師"_b5), "A100000002");
  // Of the two P00AAA rows, the later one is written as the pharmacist.
  EXPECT_EQ(DataIni("system", "PharmacistName"), "陳藥師"_b5);
  EXPECT_EQ(DataIni("system", "PharmacistID"), "C100000001");
  EXPECT_EQ(DataIni("system", "ClinicTypeNo"), "07");
  StaffTable staff = reference::LoadStaffFile(vornelo());
  ASSERT_EQ(staff.size(), 4u);
  EXPECT_EQ(staff.Row(0).IdLevel(), "DP0AAA");
  EXPECT_EQ(staff.Row(1).IdLevel(), "DPMAAA");
  EXPECT_EQ(staff.Row(3).IdLevel(), "P00AAA");
  // No warning: the last log line is the begin time.
  EXPECT_EQ(ui_.log.back().substr(0, 10), "begin time");  // a pharmacist was found

  // With the default MainDrID no level changes; without a pharmacist anywhere the typed one
  // counts, and without that a warning is logged.
  StaffTable doctors_only = reference::CreateStaffTable();
  // Only the second doctor is kept. Removing data.ini drops MainDrID, so no level changes.
  doctors_only.Append(earlier.Row(1));
  reference::SaveStaffFile(doctors_only, clinic());
  fs::remove(data_ini());
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed);
    page_.CRSPharmacistName = typed ? " 陳藥師 "_b5 : "";
    page_.CRSPharmacistID = typed ? "C100000001" : "";
    ui_ = testing::RecordingUiPort();
    ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
    EXPECT_EQ(reference::LoadStaffFile(vornelo()).Row(0).IdLevel(), "DP0AAA");
    EXPECT_EQ(ui_.log.back() == "***無藥師紀錄***"_b5, !typed);
    // A typed pharmacist is not added to the staff file; it stays at one row either way.
    EXPECT_EQ(reference::LoadStaffFile(vornelo()).size(), 1u);
  }
}

TEST_F(BasicDataStep, EarlierSettingsFileComparesTheDepartmentExactly) {
  Select();
  KeepEarlierDatabases();
  struct Case {
    std::string_view name;
    std::string line;
    std::string code;
    bool message;
  };
  // The department is compared exactly: a quoted name with a trailing blank finds no code and
  // gives the message, while the longer name finds 07.
  const Case cases[] = {
      {"exact name", "就醫科別=家醫科"_b5, "01", false},
      {"trailing blank inside quotes", "就醫科別=\"家醫科 \""_b5, "", true},
      {"longer name", "就醫科別=神經外科"_b5, "07", false},
      {"no key", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string earlier = "[System]\r\n診所名稱=舊名\r\n"_b5 + c.line + "\r\n";
    WriteFile(clinic() / "kestro.ini", earlier);
    ui_ = testing::RecordingUiPort();
    ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
    // The earlier settings file is copied unchanged.
    EXPECT_EQ(common::ReadFileText(kestro() / "KESTRO.INI"), earlier);  // nothing else written
    EXPECT_EQ(DataIni("system", "ClinicTypeNo"), c.code);
    EXPECT_EQ(ui_.messages.size() == 1 && ui_.messages[0] == "沒有就醫科別"_b5, c.message);
  }
}

TEST_F(BasicDataStep, DepartmentNotInTheTable) {
  Title title;
  title.h_dept = "美容科"_b5;
  Select(title);
  KeepEarlierDatabases();
  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"沒有就醫科別"_b5});
  EXPECT_EQ(DataIni("system", "ClinicTypeNo"), "");
  EXPECT_TRUE(page_.CRSmakeMXcheck);
}

TEST_F(BasicDataStep, NewDatabasesUnlessBothEarlierOnesExist) {
  Select();
  // With one earlier database missing, all three builders run, in this order.
  WriteFile(clinic() / "OPD.mdb", "earlier opd");  // PERSONAL.MDB is missing
  RunBasics();
  EXPECT_EQ(builder_calls_, (std::vector<std::string>{"order database", "order sets", "packages"}));
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"製作OPD.MDB檔"_b5, "案件分類套件安裝"_b5,
                                               "***無藥師紀錄***"_b5}));
  EXPECT_FALSE(fs::exists(kestro() / "OPD.mdb"));  // the fakes build nothing
  EXPECT_EQ(DataIni("DUPMX", "X1"), "Y1");         // what the builders noted stays
  EXPECT_EQ(DataIni("DOCTOR", "王大明"_b5), "A123456789");

  builder_calls_.clear();
  // A different letter case still counts as the earlier PERSONAL file.
  WriteFile(clinic() / "Personal.Mdb", "earlier personal");
  RunBasics();
  EXPECT_TRUE(builder_calls_.empty());
  EXPECT_EQ(common::ReadFileText(kestro() / "PERSONAL.mdb"), "earlier personal");
}

TEST_F(BasicDataStep, TemplatesReplaceEverySpellingAndAStuckFileIsReported) {
  Select();
  KeepEarlierDatabases();
  WriteFile(kestro() / "kestro.ini", "old");
  WriteFile(target() / "AntCheck.mdb", "old");
  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The old spellings are replaced: only the template spellings remain in the listing.
  EXPECT_EQ(names, (std::vector<std::string>{"ANTCHECK.MDB", "Kestro", "Vornelo"}));
  EXPECT_FALSE(fs::exists(kestro() / "kestro.ini"));

  // A folder standing where ANTCHECK.MDB goes cannot be deleted.
  fs::remove(target() / "ANTCHECK.MDB");
  // A directory standing where the file goes cannot be deleted. The step throws an I/O error
  // naming the file before its begin-time log line.
  WriteFile(target() / "ANTCHECK.MDB" / "inside", "x");
  ui_ = testing::RecordingUiPort();
  try {
    CRSmakeMXClick(state_, page_, ui_);
    // Reached only when no exception is thrown.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find("ANTCHECK.MDB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ui_.log, std::vector<std::string>{"設定診所基本資料"_b5});
}

TEST_F(BasicDataStep, MissingTemplatesAreSkipped) {
  fs::remove(program() / "KESTRO.INI");
  fs::remove(program() / "ANTCHECK_BLANK.MDB");
  Select();
  KeepEarlierDatabases();
  ASSERT_TRUE(CRSmakeMXClick(state_, page_, ui_));
  EXPECT_FALSE(fs::exists(target() / "ANTCHECK.MDB"));
  common::IniFile kestro_ini = common::IniFile::Load(kestro() / "KESTRO.INI");
  // Without the template, KESTRO.INI holds only the two sections the step writes, in this order.
  EXPECT_EQ(kestro_ini.SectionNames(), (std::vector<std::string>{"System", "Kestro"}));
}

TEST(ClinicBasics, DepartmentSearches) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> containing, named;
  };
  // DepartmentCodeContaining finds a department name inside the text, trying longer names first;
  // DepartmentCodeNamed needs the whole text to equal a name.
  const Case cases[] = {
      {"longer name first", "神經外科"_b5, "07", "07"},
      {"shorter name", "一般外科"_b5, "03", std::nullopt},
      {"trailing blank", "家醫科 "_b5, "01", std::nullopt},
      {"nothing", "美容"_b5, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      // 中 (A4A4), 漪 (BAAC), 錋 (EC40): the bytes A4 BA AC EC spell 內科 across characters.
      {"bytes across characters", "\xA4\xA4\xBA\xAC\xEC\x40", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference::DepartmentCodeContaining(c.text), c.containing);
    EXPECT_EQ(reference::DepartmentCodeNamed(c.text), c.named);
  }
  // A second character of '1' gives M; anything else, including a missing one, gives F.
  EXPECT_EQ(reference::StaffSexOf("A123"), "M");
  EXPECT_EQ(reference::StaffSexOf("A223"), "F");
  EXPECT_EQ(reference::StaffSexOf("1"), "F");
  EXPECT_EQ(reference::StaffSexOf(""), "F");
}

}  // namespace
}  // namespace hisconv::app
