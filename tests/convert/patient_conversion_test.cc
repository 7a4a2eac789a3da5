/*
 * Drives the patient conversion end to end. It writes a real PATDB.DBF into a temporary folder
 * tree, then reads each chart back through the store. It checks the record fields, the notes, the
 * duplicate-ID bookkeeping in data.ini, the UI log and labels, and the files kept or removed
 * around the run. The fixture builds the source, clinic, target and Vornelo folders, fixes the
 * clock, and hands the converter a recording UI port. Each test writes the table with WriteTable,
 * calls Run once, then inspects the outcome with Patient, Section and RowLog. Chart numbers follow
 * table rows, so the table's own first row is chart 1 and the first appended Row becomes chart 2.
 */
#include "convert/patient_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/patient_step.h"
#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "store/patient_file.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using store::PatientRecord;

// Dereferences the optional directly, so it is only called with calendar-valid dates.
double Date(int y, int m, int d) { return *common::TryEncodeDate(y, m, d); }

// One PATDB.DBF row held as text. The defaults give a readable birth date and the '+' sex code, so
// each test sets only the fields it checks. Each setter returns *this so calls can be chained.
struct Row {
  std::string name;
  std::string id;
  // '651231' reads as 1976-12-31 (see BirthDates), so rows that do not care about the date still
  // carry a valid one.
  std::string birth = "651231";
  std::string sex = "+";
  std::string tel;
  std::string addr;
  std::string warn;
  std::string pass;
  // Written as the row's deleted flag; the converter does not visit such rows, and they produce no
  // chart.
  bool deleted = false;

  Row& Birth(std::string v) {
    birth = std::move(v);
    return *this;
  }
  Row& Sex(std::string v) {
    sex = std::move(v);
    return *this;
  }
  Row& Tel(std::string v) {
    tel = std::move(v);
    return *this;
  }
  Row& Addr(std::string v) {
    addr = std::move(v);
    return *this;
  }
  Row& Warn(std::string v) {
    warn = std::move(v);
    return *this;
  }
  Row& Pass(std::string v) {
    pass = std::move(v);
    return *this;
  }
  Row& Deleted(bool v) {
    deleted = v;
    return *this;
  }
};

// A row with a name and an ID, the other fields set by name.
Row P(std::string name, std::string id) {
  Row r;
  r.name = std::move(name);
  r.id = std::move(id);
  return r;
}

// A patient, read back with its note.
struct Stored {
  PatientRecord record;
  std::string note;
};

class PatientConversion : public ::testing::Test {
 protected:
  // The fixed clock makes the begin and end log lines both read 09:05:07 and the elapsed-time
  // label read 00:00:00.
  PatientConversion() : clock_(*common::TryEncodeDateTime({2026, 12, 12, 9, 5, 7, 0})) {
    folders_.program_folder = dir_ / "prog";
    folders_.source_folder = dir_ / "src";
    folders_.clinic_folder = dir_ / "RS" / "3501200000";
    folders_.target_root = folders_.clinic_folder / "1151212_1";
    folders_.vornelo_folder = folders_.target_root / "Vornelo" / "3501200000";
    folders_.data_ini = folders_.clinic_folder / "data.ini";
    // The source table lives in the S subfolder. Kestro/KESTRO.INI is created up front so the
    // snapshot test can find it inside InitBak.
    fs::create_directories(folders_.source_folder / "S");
    fs::create_directories(folders_.target_root / "Kestro");
    testing::WriteFile(folders_.target_root / "Kestro" / "KESTRO.INI", "[Kestro]\r\n");
    // Three delete attempts with no wait keep the locked-file test fast and give the '3 attempts'
    // that its error text reports.
    settings_.delete_attempts = 3;
    settings_.delete_retry_wait = std::chrono::milliseconds(0);
  }

  // PATDB.DBF: the first row is the table's own and never a patient.
  void WriteTable(const std::vector<Row>& rows) {
    // The field widths bound what a Row can carry, because the writer cuts longer text before the
    // converter ever sees it.
    data::DbfWriter writer(folders_.source_folder / "S" / "PATDB.DBF", {{"NAME", 'C', 30},
                                                                        {"ID", 'C', 12},
                                                                        {"BIRTH", 'C', 7},
                                                                        {"SEX", 'C', 1},
                                                                        {"TEL", 'C', 20},
                                                                        {"ADDR", 'C', 80},
                                                                        {"WARN", 'C', 200},
                                                                        {"PASS", 'C', 200}});
    writer.AppendRow({"FIRST", "A123456789", "651231", "+", "", "", "", ""});
    for (const Row& r : rows) {
      writer.AppendRow({r.name, r.id, r.birth, r.sex, r.tel, r.addr, r.warn, r.pass}, r.deleted);
    }
    writer.Finish();
  }

  // Calls the converter once with the fixture's folders, settings, clock and recording UI; tests
  // that expect a failure catch the Error it throws.
  PatientConversionResult Run() { return ConvertPatients(folders_, settings_, clock_, ui_); }

  // Returns nullopt when the store has no record for that chart number, which is how skipped,
  // deleted and duplicate rows show up.
  std::optional<Stored> Patient(std::int32_t number) const {
    Stored s;
    if (!store::LoadPatientRecordWithNote(folders_.vornelo_folder, number, s.record, s.note)) {
      return std::nullopt;
    }
    return s;
  }

  // Loads data.ini afresh on each call, so it sees what the converter saved.
  std::vector<common::IniEntry> Section(std::string_view name) const {
    return common::IniFile::Load(folders_.data_ini).ReadSection(name);
  }

  // The log without its timing lines.
  std::vector<std::string> RowLog() const {
    std::vector<std::string> lines;
    for (const std::string& line : ui_.log) {
      if (!line.starts_with("begin time") && !line.starts_with("end time")) lines.push_back(line);
    }
    return lines;
  }

  testing::TempDir dir_;
  common::FixedClock clock_;
  common::ConversionFolders folders_;
  PatientConversionSettings settings_;
  testing::RecordingUiPort ui_;
};

TEST_F(PatientConversion, WritesOneRecordPerPatient) {
  WriteTable({
      P("  王小明  "_b5, " A123456789 ")
          .Birth("651231")
          .Sex("+")
          .Tel(" 0912345678 ")
          .Addr(" 台北市中正區 "_b5)
          .Warn(" 盤尼西林過敏 "_b5),
      P("陳美麗"_b5, "B223456780").Birth("A01231").Sex("-").Tel("02-23456789").Pass("高血壓"_b5),
      P("   ", "C123456781"),  // no name: skipped silently
      P("林一"_b5, "D123456782").Sex("M").Warn("甲"_b5).Pass("乙"_b5),
      P("林二"_b5, "E123456783").Sex(" "),
  });
  PatientConversionResult result = Run();
  // rows counts every table row including row 1, so 1 + 5 = 6. written leaves out row 1 and the
  // blank-named row 4.
  EXPECT_EQ(result.rows, 6u);
  EXPECT_EQ(result.written, 4);
  EXPECT_EQ(result.duplicates, 0);

  EXPECT_FALSE(Patient(1));  // the table's first row
  // Row 4 had only blanks for a name.
  EXPECT_FALSE(Patient(4));

  std::optional<Stored> p = Patient(2);
  ASSERT_TRUE(p);
  const PatientRecord& r = p->record;
  // The stored checksum must agree with one recomputed over the record bytes.
  EXPECT_EQ(r.checksum(), store::PatientChecksum(r));
  EXPECT_EQ(r.number(), 2);
  EXPECT_EQ(r.national_id(), "A123456789");
  EXPECT_EQ(r.name(), "王小明"_b5);
  // The copay class and code are filled by the converter, not read from the table.
  EXPECT_EQ(r.copay_class(), '3');
  EXPECT_EQ(r.copay_code(), "D10");
  // Birth '651231' gives year 65 + 1911 = 1976, month 12, day 31.
  EXPECT_EQ(r.birth_date(), Date(1976, 12, 31));
  EXPECT_EQ(r.last_visit().file_code, 0);
  EXPECT_EQ(r.last_visit().position, 0);
  // Sex '+' maps to 'M'; the '-', 'M' and ' ' rows below all come out as 'F'.
  EXPECT_EQ(r.sex(), 'M');
  EXPECT_EQ(r.telephone(), "0912345678");
  // The 09 number is copied into mobile as well, while patient 3's 02 number leaves mobile empty.
  EXPECT_EQ(r.mobile(), "0912345678");
  EXPECT_EQ(r.address(), "台北市中正區"_b5);
  // WARN becomes the <HA> part of the note, trimmed of its blanks.
  EXPECT_EQ(p->note, "<HA>盤尼西林過敏</HA>"_b5);
  // Offset 0 means the note fits inside the record (see LongNotesGoAfterTheRecords).
  EXPECT_EQ(r.note_offset(), 0);
  // Every byte the conversion does not fill stays zero.
  for (std::size_t i = PatientRecord::kReserved1; i < PatientRecord::kTelephone; ++i) {
    EXPECT_EQ(r.bytes()[i], 0) << i;
  }

  p = Patient(3);
  ASSERT_TRUE(p);
  // In 'A01231' the letter A stands for 10 in the tens place of the year, so 100 + 1911 = 2011.
  EXPECT_EQ(p->record.birth_date(), Date(2011, 12, 31));
  EXPECT_EQ(p->record.sex(), 'F');
  EXPECT_EQ(p->record.telephone(), "02-23456789");
  EXPECT_EQ(p->record.mobile(), "");
  // PASS alone gives only the <HS> part.
  EXPECT_EQ(p->note, "<HS>高血壓</HS>"_b5);

  // With both present, the HA part comes before the HS part.
  EXPECT_EQ(Patient(5)->note, "<HA>甲</HA><HS>乙</HS>"_b5);
  EXPECT_EQ(Patient(5)->record.sex(), 'F');
  // Neither WARN nor PASS gives an empty note.
  EXPECT_EQ(Patient(6)->note, "");
  EXPECT_EQ(Patient(6)->record.sex(), 'F');

  // No row produced a log line of its own.
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"begin time09:05:07", "end time09:05:07"}));
  // Both counters include the table's first row.
  EXPECT_EQ(ui_.labels["CRStotalNo"], "6");
  EXPECT_EQ(ui_.labels["CRSchartNo"], "6");
  EXPECT_EQ(ui_.labels["CRSuseTime"], "耗時: 00:00:00"_b5);
  EXPECT_EQ(ui_.progress["CRSGauge"], (std::pair<std::int64_t, std::int64_t>{6, 6}));
  // There were no duplicates, so no DUPID section is written.
  EXPECT_TRUE(Section("DUPID").empty());
}

TEST_F(PatientConversion, FieldsAreCutAtTheirByteLimits) {
  // 21 bytes: the cut at 20 falls inside the last double-byte character.
  const std::string name = "A一二三四五六七八九十"_b5;
  const std::string address(70, 'x');
  WriteTable({P(name, "A123456789XYZ").Tel("0912-345-678-999").Addr(address)});
  Run();
  std::optional<Stored> p = Patient(2);
  ASSERT_TRUE(p);
  // The cut is on raw bytes: the 20th byte is the lead byte of the last character, and it is kept.
  EXPECT_EQ(p->record.name(), name.substr(0, 20));
  // The thirteen-character ID is cut to ten; below, the telephone is cut to 15 bytes and the
  // address to 60.
  EXPECT_EQ(p->record.national_id(), "A123456789");
  EXPECT_EQ(p->record.telephone(), "0912-345-678-99");
  EXPECT_EQ(p->record.mobile(), "0912-345-678-99");
  EXPECT_EQ(p->record.address(), address.substr(0, 60));
}

TEST_F(PatientConversion, LaterPatientsWithAKeptIdAreDroppedIntoDupid) {
  common::WriteIniString(folders_.data_ini, "DUPID", "99", "98");  // an earlier run's
  // An unrelated key that must survive the rewrite of data.ini.
  common::WriteIniString(folders_.data_ini, "system", "ClinicTypeNo", "01");
  WriteTable({
      P("甲"_b5, "A100200300"), P("乙"_b5, "a100200300"),  // differs in letter case only
      P("丙"_b5, ""), P("丁"_b5, "123"), P("戊"_b5, "@@X67890"),
      P("己"_b5, "A100200300").Deleted(true),  // not visited
      P("庚"_b5, "A100200300"), P("辛"_b5, "1234"),
      P("壬"_b5, "@0000001"),  // a placeholder of the source that is long enough
  });
  PatientConversionResult result = Run();
  // The written charts are 2, 4, 5, 6, 9 and 10. Charts 3 and 8 repeat chart 2's ID, and chart 7
  // is deleted.
  EXPECT_EQ(result.written, 6);
  EXPECT_EQ(result.duplicates, 2);
  // Generated IDs replace the empty, too short or malformed IDs of charts 4, 5, 6 and 9. Chart
  // 10's '@0000001' is kept as it is.
  EXPECT_EQ(result.generated_ids, 4);

  EXPECT_FALSE(Patient(3));
  EXPECT_FALSE(Patient(7));
  EXPECT_FALSE(Patient(8));
  // Each generated ID is '@' followed by a nine-digit counter, handed out in row order.
  EXPECT_EQ(Patient(4)->record.national_id(), "@000000001");
  EXPECT_EQ(Patient(5)->record.national_id(), "@000000002");
  EXPECT_EQ(Patient(6)->record.national_id(), "@000000003");
  EXPECT_EQ(Patient(9)->record.national_id(), "@000000004");
  EXPECT_EQ(Patient(10)->record.national_id(), "@0000001");

  // Only duplicates are logged; generated IDs leave no line.
  EXPECT_EQ(RowLog(), (std::vector<std::string>{"身分證重複:病歷號3身分證 A100200300"_b5,
                                                "身分證重複:病歷號8身分證 A100200300"_b5}));
  std::vector<common::IniEntry> dupid = Section("DUPID");
  // The earlier run's 99=98 entry is gone because the section is rebuilt from this run. Each key
  // is the dropped chart, and its value is the chart that kept the ID.
  ASSERT_EQ(dupid.size(), 2u);
  EXPECT_EQ(dupid[0].key, "3");
  EXPECT_EQ(dupid[0].value, "2");
  EXPECT_EQ(dupid[1].key, "8");
  EXPECT_EQ(dupid[1].value, "2");
  EXPECT_EQ(common::ReadIniString(folders_.data_ini, "system", "ClinicTypeNo", ""), "01");
}

// IDFIX entries are keyed by chart number and replace the table's ID before the duplicate check.
TEST_F(PatientConversion, IdFixReplacesTheIdOfItsChartNumber) {
  common::IniFile ini(folders_.data_ini);
  ini.WriteString("IDFIX", "4", "A223456789");  // the newborn who carried a parent's ID
  ini.WriteString("IDFIX", "5", "A123456789");  // fixed to an ID that is already kept
  ini.Save();
  WriteTable({
      P("父"_b5, "A123456789"),
      P("鄰"_b5, "B123456789"),
      P("嬰"_b5, "A123456789"),
      P("重"_b5, "C123456789"),
  });
  Run();
  // Chart 4 carried chart 2's ID; the fix gives it its own, so it is written.
  EXPECT_EQ(Patient(4)->record.national_id(), "A223456789");
  // Chart 5's fixed ID equals chart 2's, so the fix itself makes it a duplicate.
  EXPECT_FALSE(Patient(5));
  std::vector<common::IniEntry> dupid = Section("DUPID");
  ASSERT_EQ(dupid.size(), 1u);
  EXPECT_EQ(dupid[0].key, "5");
  EXPECT_EQ(dupid[0].value, "2");
  // IDFIX is read but left in data.ini unchanged.
  EXPECT_EQ(Section("IDFIX").size(), 2u);
}

TEST_F(PatientConversion, BirthDates) {
  struct Case {
    std::string birth;
    double expected;
  };
  // Years are ROC years: two characters plus 1911. A leading letter in either case is worth 10, 11
  // or 12 in the tens place, so 'B0' is 110, giving 2021, and 'c3' is 123, giving 2034.
  // Surrounding blanks are trimmed first.
  const std::vector<Case> cases = {
      {"651231", Date(1976, 12, 31)},
      {"A01231", Date(2011, 12, 31)},
      {"B00101", Date(2021, 1, 1)},
      {"c30615", Date(2034, 6, 15)},
      {"b30704", Date(2024, 7, 4)},
      {"", 0},
      {"6512", 0},
      {"651331", 0},
      {" 650101 ", Date(1976, 1, 1)},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back(P("甲"_b5, "").Birth(c.birth));
  WriteTable(rows);
  PatientConversionResult result = Run();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].birth);
    // Case i is table row i + 2, counting the table's own first row.
    std::optional<Stored> p = Patient(static_cast<std::int32_t>(i + 2));
    ASSERT_TRUE(p);  // written whether or not the date can be read
    EXPECT_EQ(p->record.birth_date(), cases[i].expected);
  }
  // The empty, short and month-13 cases are counted and logged with their chart number and raw
  // text, and their date stays 0.
  EXPECT_EQ(result.no_birth_date, 3);
  EXPECT_EQ(RowLog(), (std::vector<std::string>{"生日記錄錯誤:病歷號7 []"_b5,
                                                "生日記錄錯誤:病歷號8 [6512]"_b5,
                                                "生日記錄錯誤:病歷號9 [651331]"_b5}));
}

TEST_F(PatientConversion, LongNotesGoAfterTheRecords) {
  const std::string warn(90, 'w');
  const std::string pass(50, 'p');
  WriteTable({P("甲"_b5, "A123456789").Warn(warn).Pass(pass),
              P("乙"_b5, "B123456789").Warn(std::string(91, 'x'))});
  Run();
  std::optional<Stored> p = Patient(2);
  ASSERT_TRUE(p);
  // This note is 4 + 90 + 5 + 4 + 50 + 5 = 158 bytes, too long for the record, so it is stored
  // after the record area.
  EXPECT_EQ(p->note, "<HA>" + warn + "</HA><HS>" + pass + "</HS>");
  // The first note placed outside starts right after the area of records.
  EXPECT_EQ(p->record.note_offset(), static_cast<std::int32_t>(store::kPatientRecordArea));
  EXPECT_EQ(p->record.checksum(), store::PatientChecksum(p->record));
  p = Patient(3);
  // 4 + 91 + 5 = 100 bytes.
  EXPECT_EQ(p->note, "<HA>" + std::string(91, 'x') + "</HA>");
  EXPECT_EQ(p->record.note_offset(), 0);  // exactly 100 bytes stay in the record
}

TEST_F(PatientConversion, PatientsOfTenThousandAndMoreGoToTheNextFile) {
  std::vector<Row> rows(10001, P("甲"_b5, ""));
  WriteTable(rows);  // chart numbers 2 to 10002
  EXPECT_EQ(Run().written, 10001);
  // Every row has an empty ID, so chart n gets generated ID n - 1: chart 9999 gets 9998.
  EXPECT_EQ(Patient(9999)->record.national_id(), "@000009998");
  EXPECT_EQ(Patient(10000)->record.national_id(), "@000009999");
  EXPECT_EQ(Patient(10002)->record.national_id(), "@000010001");
  // Charts from 10000 on go into a second patient file.
  EXPECT_EQ(store::PatientFiles(folders_.vornelo_folder).size(), 2u);
  // The second file holds three records yet is one full record area long; with no notes, nothing
  // follows the area.
  EXPECT_EQ(fs::file_size(folders_.vornelo_folder / "PtData.001"), store::kPatientRecordArea);
}

TEST_F(PatientConversion, OnlyTheFirstRowGivesNoPatients) {
  WriteTable({});
  // A stale DUPID entry, showing the section is cleared even when nothing is written.
  common::WriteIniString(folders_.data_ini, "DUPID", "5", "2");
  PatientConversionResult result = Run();
  EXPECT_EQ(result.written, 0);
  EXPECT_TRUE(store::PatientFiles(folders_.vornelo_folder).empty());
  EXPECT_TRUE(Section("DUPID").empty());
}

TEST_F(PatientConversion, EarlierResultsAreReplacedAndTargetRootIsSnapshotted) {
  fs::create_directories(folders_.vornelo_folder);
  // Old patient files under any letter case, and a backup, are removed, while DayLink.Dat is left
  // alone.
  testing::WriteFile(folders_.vornelo_folder / "PTDATA.003", "old");
  testing::WriteFile(folders_.vornelo_folder / "ptdata.bak", "old");
  testing::WriteFile(folders_.vornelo_folder / "DayLink.Dat", "kept");
  // A stale working copy in the target root is overwritten with the source table.
  testing::WriteFile(folders_.target_root / "PATDB.DBF", "an earlier working copy");
  // A stale file in InitBak shows that the snapshot replaces the folder rather than merging into
  // it.
  testing::WriteFile(folders_.clinic_folder / "InitBak" / "stale.txt", "old");
  WriteTable({P("甲"_b5, "A123456789")});
  Run();

  EXPECT_FALSE(fs::exists(folders_.vornelo_folder / "PTDATA.003"));
  EXPECT_FALSE(fs::exists(folders_.vornelo_folder / "ptdata.bak"));
  EXPECT_TRUE(fs::exists(folders_.vornelo_folder / "DayLink.Dat"));
  const std::string source = common::ReadFileText(folders_.source_folder / "S" / "PATDB.DBF");
  EXPECT_EQ(common::ReadFileText(folders_.target_root / "PATDB.DBF"), source);

  // InitBak is a copy of the target root taken after the conversion, so it holds the new
  // PtData.000.
  const fs::path snapshot = folders_.clinic_folder / "InitBak";
  EXPECT_FALSE(fs::exists(snapshot / "stale.txt"));
  EXPECT_EQ(common::ReadFileText(snapshot / "PATDB.DBF"), source);
  EXPECT_EQ(common::ReadFileText(snapshot / "Kestro" / "KESTRO.INI"), "[Kestro]\r\n");
  EXPECT_EQ(common::ReadFileText(snapshot / "Vornelo" / "3501200000" / "PtData.000"),
            common::ReadFileText(folders_.vornelo_folder / "PtData.000"));
  EXPECT_EQ(common::ReadFileText(snapshot / "Vornelo" / "3501200000" / "DayLink.Dat"), "kept");
}

TEST_F(PatientConversion, AWorkingCopyThatCannotBeDeletedIsReportedByName) {
  WriteTable({P("甲"_b5, "A123456789")});
  // A folder of that name stands for a file another program keeps open.
  testing::WriteFile(folders_.target_root / "PATDB.DBF" / "inside", "x");
  try {
    Run();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find("PATDB.DBF"), std::string::npos) << e.what();
    // The error text names the file and the configured attempt count.
    EXPECT_NE(std::string(e.what()).find("3 attempts"), std::string::npos) << e.what();
  }
  // The failure comes before the snapshot, so no InitBak is made.
  EXPECT_FALSE(fs::exists(folders_.clinic_folder / "InitBak"));
}

TEST_F(PatientConversion, AMissingSourceTableChangesNothing) {
  fs::create_directories(folders_.vornelo_folder);
  testing::WriteFile(folders_.vornelo_folder / "PtData.000", "earlier");
  common::WriteIniString(folders_.data_ini, "DUPID", "5", "2");
  try {
    Run();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
  // The source table is looked for before any old result is removed or data.ini is touched.
  EXPECT_TRUE(fs::exists(folders_.vornelo_folder / "PtData.000"));
  EXPECT_EQ(Section("DUPID").size(), 1u);
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(PatientConversion, ATableWithoutAFieldItReadsIsRefused) {
  // The lower-case name is still found, but the table lacks ID and the other fields read, so Run
  // throws before anything is logged.
  data::DbfWriter writer(folders_.source_folder / "S" / "patdb.dbf", {{"NAME", 'C', 10}});
  writer.AppendRow({"x"});
  writer.Finish();
  EXPECT_THROW(Run(), Error);
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(PatientConversion, TheButtonRefusesWithoutARsSourceAndTicksItsBoxWhenDone) {
  WriteTable({P("甲"_b5, "A123456789")});
  app::ProgramState state(clock_);
  state.OneShotRun = false;
  app::RsPage page;
  // The page fields hold folder texts built from the fixture's paths, the form the button reads.
  page.CRSdir = common::FolderTextFromPath(folders_.source_folder);
  page.CRSorvDir = common::FolderTextFromPath(folders_.target_root);
  page.ClinicFolder = common::FolderTextFromPath(folders_.clinic_folder);
  page.VorneloFolder = common::FolderTextFromPath(folders_.vornelo_folder);
  page.DataIniPath = common::TextFromPath(folders_.data_ini);

  // CRSHIS is still empty, so the button refuses before any conversion.
  EXPECT_FALSE(app::CRScreateAntClick(state, page, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"請先選取正確耀聖來源目錄"_b5});
  EXPECT_FALSE(fs::exists(folders_.vornelo_folder));
  EXPECT_FALSE(page.CRScreateAntcheck);

  ui_.messages.clear();
  // Naming this source system lets the click convert and tick the box.
  page.CRSHIS = "耀聖"_b5;
  EXPECT_TRUE(app::CRScreateAntClick(state, page, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Ant.fdb病人資料庫完成"_b5});
  EXPECT_TRUE(page.CRScreateAntcheck);
  EXPECT_TRUE(Patient(2));

  ui_.messages.clear();
  // In one-shot runs the completion message is not shown.
  state.OneShotRun = true;
  EXPECT_TRUE(app::CRScreateAntClick(state, page, ui_));
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace
}  // namespace hisconv::convert
