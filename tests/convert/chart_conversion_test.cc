/*
 * Runs ConvertCharts over small hand-built clinics and checks what lands in the store: visit
 * chains, visit headers, diagnoses, orders, the day index, patient records, the log lines and UI
 * labels, and the ini files. The ChartFixture member writes the source tables, data.ini and
 * OPD.mdb rows before each Run(), so a test edits or writes tables first and converts last.
 * Results are read back through ChartReader, patient chains and the day link image, and CheckStore
 * must report the store clean. One test swaps the recording UI for a subclass that raises the stop
 * flag partway through the run.
 */
#include "convert/chart_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "convert/chart_fixture.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/store_check.h"
#include "support/recording_ui_port.h"

// Fixture rows name only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hisconv::convert {
namespace {

using namespace hisconv::literals;
using testing::ChartFixture;
using testing::FixtureDetail;
using testing::FixtureVisit;

namespace fs = std::filesystem;

// Dereferences the optional from TryEncodeDate without a check, so it is only for dates known to
// be valid.
double Day(int y, int m, int d) { return *common::TryEncodeDate(y, m, d); }

// A visit read back: its blocks split by kind.
struct ReadBack {
  // Each field keeps the last block of its kind that Read finds; if a visit has no block of a
  // kind, the field stays default-constructed.
  store::VisitLinkBlock link;
  store::VisitHeader header;
  std::string complaint;
  std::vector<store::DiagnosisEntry> diagnoses;
  std::vector<store::OrderLine> orders;
};

// Reads one visit and sorts its blocks by payload type. The completeness check only records a
// failure and does not stop the test, so a broken visit still comes back with whatever blocks were
// read. A string payload counts as the complaint only when its tag is kTagComplaint.
ReadBack Read(const fs::path& folder, store::VisitRef ref) {
  store::ChartReader reader(folder);
  store::VisitBlock block = reader.ReadVisit(ref);
  EXPECT_TRUE(block.complete()) << block.FaultText();
  ReadBack r;
  for (const store::VisitBlockEntry& e : block.blocks) {
    if (auto* l = std::get_if<store::VisitLinkBlock>(&e.payload)) r.link = *l;
    if (auto* h = std::get_if<store::VisitHeader>(&e.payload)) r.header = *h;
    if (auto* d = std::get_if<store::DiagnosisEntry>(&e.payload)) r.diagnoses.push_back(*d);
    if (auto* o = std::get_if<store::OrderLine>(&e.payload)) r.orders.push_back(*o);
    if (auto* t = std::get_if<std::string>(&e.payload); t && e.tag == store::kTagComplaint) {
      r.complaint = *t;
    }
  }
  return r;
}

// The visits of a patient's chain, latest first.
std::vector<store::VisitRef> Chain(const fs::path& folder, std::int32_t patient) {
  store::PatientRecord record;
  store::LoadPatientRecord(folder, patient, record);
  store::ChartReader reader(folder);
  std::vector<store::VisitRef> refs;
  // The walk starts at the record's last visit and steps back while the callback returns true, so
  // index 0 is the latest visit and the last index the earliest. The bool from LoadPatientRecord
  // is not checked; a missing record leaves a default record to walk from.
  store::WalkPatientChain(reader, record.last_visit(), [&](store::VisitRef ref, const auto&) {
    refs.push_back(ref);
    return true;
  });
  return refs;
}

// Matches whole log lines only, so the expected text must include any appended chart number or
// date exactly.
bool Logged(const testing::RecordingUiPort& ui, const std::string& line) {
  return std::find(ui.log.begin(), ui.log.end(), line) != ui.log.end();
}

class ChartConversionTest : public ::testing::Test {
 protected:
  // The clock stands at 2024-03-20 10:00, so rows dated B30320 are "today" and B30321 falls after
  // today. Patients 1 to 3 make 3 the highest chart number, which is why larger numbers are logged
  // as too large in later tests.
  ChartConversionTest() : clock(*common::ParseIsoDateTime("2024-03-20T10:00:00")) {
    f.WriteDataIni();
    for (int p = 1; p <= 3; ++p) f.AddPatient(p, "A12345678" + std::to_string(p), Day(1980, 1, 1));
    // Gives the sick code J00 used by the first visit a row in SICK.DBF and a DX row, and the drug
    // PANA an MX row with the code the order check expects.
    f.WriteSick({{"J00", "Acute nasopharyngitis", "J00", ""}});
    f.AddDx("J00", "J00", "急性鼻咽炎");
    f.AddMx({"PANA", "A000001100", "Panadol", "oral", 2.0});
    // Visits dated before this split date are not converted; tests that need another cut date
    // overwrite it before Run().
    settings.split_date = "1100101";
  }

  // Each call converts again into the same folders with the fixture's clock, UI recorder and stop
  // flag; the flag starts false.
  ChartConversionResult Run() { return ConvertCharts(f.folders, settings, clock, ui, stop); }

  ChartFixture f;
  common::FixedClock clock;
  testing::RecordingUiPort ui;
  std::atomic<bool> stop{false};
  ChartConversionSettings settings;
};

TEST_F(ChartConversionTest, ConvertsVisitsOfAllTablesWithChainsDayIndexAndVisitHeads) {
  // CODE_F is the chart number (six digits) followed by the REQ sequence (three digits). Patient 1
  // has two visits in plut1, and patient 2 has one in each table.
  f.WritePlut(1, {{.code_f = "000001001",
                   .date = "B30301",
                   .sick_code = "J00",
                   .orders = {{"PANA", "TID", "3", "1"}}},
                  {.code_f = "000002001", .date = "B30301"},
                  {.code_f = "000001002", .date = "B30305"}});
  f.WritePlut(
      2, {{.code_f = "000002002", .date = "B30310"}, {.code_f = "000003001", .date = "B30320"}});
  // Detail rows are matched to visits by CODE plus REQ. Patient 2's first visit gets pay code 003,
  // and the second keeps the default D10, which the copayment check at the patient record relies
  // on.
  f.WriteDetails("11303", {{.code = "000001", .req = "001"},
                           {.code = "000002", .req = "001", .pay_code = "003"},
                           {.code = "000001", .req = "002"},
                           {.code = "000002", .req = "002"},
                           {.code = "000003", .req = "001"}});
  // Card times exist only for the first visits of patients 1 and 2; the row for 000999 matches no
  // visit and is not counted.
  f.WriteIc("11303", {{.code_f = "000001001", .datetime = "1130301093000"},
                      {.code_f = "000002001", .datetime = "1130301100000"},
                      {.code_f = "999999001", .datetime = "1130301110000"}});

  ChartConversionResult result = Run();
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.stopped);
  // Five rows across plut1 and plut2, all on or before today and after the split date.
  EXPECT_EQ(result.visits, 5);

  store::StoreCheckReport check = store::CheckStore(f.folders.vornelo_folder);
  EXPECT_TRUE(check.clean()) << (check.problems.empty() ? "" : check.problems[0].detail);
  EXPECT_EQ(check.visits, 5u);

  std::vector<store::VisitRef> one = Chain(f.folders.vornelo_folder, 1);
  ASSERT_EQ(one.size(), 2u);
  // Patient 1's chain is latest first, so one[1] is 000001001 on B30301 and one[0] is 000001002 on
  // B30305.
  ReadBack first = Read(f.folders.vornelo_folder, one[1]);
  ReadBack second = Read(f.folders.vornelo_folder, one[0]);
  // The IC card time of the first visit; the second, without one, at midnight and a revisit.
  EXPECT_DOUBLE_EQ(first.header.visit_time(), common::RocToDateTime("1130301093000"));
  EXPECT_DOUBLE_EQ(second.header.visit_time(), Day(2024, 3, 5));
  EXPECT_EQ(first.header.visit_flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_NE(second.header.visit_flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_EQ(first.link.patient_number(), 1);
  EXPECT_EQ(first.header.doctor_name(), "王醫師"_b5);
  EXPECT_EQ(first.header.doctor_id(), "A111111111");
  EXPECT_EQ(first.header.pharmacist_name(), "林藥師"_b5);
  ASSERT_EQ(first.diagnoses.size(), 1u);
  EXPECT_EQ(first.diagnoses[0].code(), "J00");
  EXPECT_EQ(first.diagnoses[0].origin(), 6);
  ASSERT_EQ(first.orders.size(), 1u);
  const store::OrderEntry& order = first.orders[0].entry;
  EXPECT_EQ(order.code(), "A000001100");
  EXPECT_FLOAT_EQ(order.quantity(), 3);
  EXPECT_EQ(order.dose(), 33);
  EXPECT_EQ(order.usage(), "TID");
  EXPECT_EQ(first.header.drug_points(), 6);
  // The second visit had no SICK_CODE, so it gets the placeholder diagnosis.
  EXPECT_EQ(second.diagnoses[0].code(), "NOCODE");
  EXPECT_EQ(second.diagnoses[0].name(), "[No Diagnosis]");

  // The patient records carry the chain heads and the latest copayment class.
  store::PatientRecord two;
  ASSERT_TRUE(store::LoadPatientRecord(f.folders.vornelo_folder, 2, two));
  EXPECT_EQ(two.copay_class(), '3');  // D10 of the latest visit, not 003 of the first
  EXPECT_EQ(Chain(f.folders.vornelo_folder, 2).size(), 2u);

  store::DayLinkImage days =
      store::DayLinkImage::Load(store::DayLinkPath(f.folders.vornelo_folder));
  // The day index starts at the opening day from data.ini, 1100101, which the assertion takes as
  // 2021-01-01.
  EXPECT_EQ(days.base_day(), static_cast<std::int32_t>(Day(2021, 1, 1)));
  // Two visits fall on B30301 (000001001 and 000002001) and one on B30320 (000003001).
  EXPECT_EQ(days.record(static_cast<std::size_t>(days.IndexOf(Day(2024, 3, 1)))).count(), 2);
  EXPECT_EQ(days.record(static_cast<std::size_t>(days.IndexOf(Day(2024, 3, 20)))).count(), 1);
  EXPECT_EQ(days.end_of_store(), result.end_of_store);

  // The split date from the settings is written into the target's KESTRO.INI.
  EXPECT_EQ(common::ReadIniString(f.folders.target_root / "Kestro" / "KESTRO.INI", "System",
                                  "切割日期"_b5, ""),
            "1100101");
  EXPECT_TRUE(Logged(ui, "製作門診日期時間連結資料完成"_b5));
  EXPECT_TRUE(Logged(ui, "開始寫入ANT.FDB"_b5));
  // The labels hold their last values: the last table read was plut2.dbf, and two plut tables were
  // found.
  EXPECT_EQ(ui.labels["CRSgono"], "plut2.dbf");
  EXPECT_EQ(ui.labels["CRStotalNo"], "2");
}
TEST_F(ChartConversionTest, WithoutIcFolderVisitsAreAtMidnightAndRowsOutsideAreSkipped) {
  // Appends a DUPID entry mapping chart 3 to 99, which is beyond the last patient, so chart 3's
  // rows are logged with "99>3" and skipped.
  f.data_ini += "[DUPID]\r\n3=99\r\n";
  f.WriteDataIni();
  settings.split_date = "1130301";
  // Only the first four rows convert. 000001001, 000001002 and 000001003 do, and so does 000002001
  // on today; the later rows are each skipped for the reason noted beside them.
  f.WritePlut(1, {{.code_f = "000001001", .date = "B30302"},
                  {.code_f = "000001002", .date = "B30302"},
                  {.code_f = "000001003", .date = "B30303"},
                  {.code_f = "000002001", .date = "B30320"},  // today
                  {.code_f = "000002002", .date = "B30321"},  // tomorrow
                  {.code_f = "000009001", .date = "B30305"},  // beyond the last patient
                  {.code_f = "000003001", .date = "B30305"},  // merged into a missing one
                  {.code_f = "000002003", .date = "B30229"},  // before the cut date
                  {.code_f = "000002004", .date = "B30401"},  // no detail table
                  {.code_f = "000002005", .date = ""}});
  // Only 000001/001 has a detail row; 11302 exists but is empty, and no xp11304 table is written
  // for the B30401 row.
  f.WriteDetails("11303", {{.code = "000001", .req = "001"}});
  f.WriteDetails("11302", {});

  ChartConversionResult result = Run();
  EXPECT_EQ(result.visits, 4);
  EXPECT_TRUE(store::CheckStore(f.folders.vornelo_folder).clean());
  EXPECT_TRUE(Logged(ui, "門診日期錯誤:"_b5 + "000002 1130321"));
  EXPECT_TRUE(Logged(ui, "病歷號過大:"_b5 + "9>3"));
  EXPECT_TRUE(Logged(ui, "病歷號過大:"_b5 + "99>3"));

  std::vector<store::VisitRef> chain = Chain(f.folders.vornelo_folder, 1);
  ASSERT_EQ(chain.size(), 3u);
  // chain[2] is the earliest visit and chain[0] the latest.
  ReadBack a = Read(f.folders.vornelo_folder, chain[2]);
  ReadBack b = Read(f.folders.vornelo_folder, chain[1]);
  ReadBack c = Read(f.folders.vornelo_folder, chain[0]);
  EXPECT_DOUBLE_EQ(a.header.visit_time(), Day(2024, 3, 2));
  // Two visits of the first day are both first visits; the next day's is a revisit.
  EXPECT_EQ(a.header.visit_flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_EQ(b.header.visit_flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_NE(c.header.visit_flags() & store::VisitHeader::kFlagRevisit, 0);
  // The two visits on B30302 are linked through previous_same_day, and the one on B30303 starts
  // its day with an empty link.
  EXPECT_EQ(b.link.previous_same_day(), chain[2]);
  EXPECT_TRUE(c.link.previous_same_day().empty());
  // The row without a detail row: the page's defaults.
  EXPECT_EQ(b.header.sequence_mark(), "SELF");
  EXPECT_EQ(b.header.department(), "01");
}

TEST_F(ChartConversionTest, StartsANewChartFileWhenTheLimitIsPassed) {
  // A 1 MB limit per chart file; 400 visits with ten orders each pass it, so the run must open a
  // second file.
  settings.file_size_mb = 1;
  std::vector<FixtureVisit> visits;
  std::vector<FixtureDetail> details;
  for (int i = 0; i < 400; ++i) {
    char code[16];
    // Spreads the visits over patients 1 to 3 with rising REQ numbers: i = 4 gives chart 000002
    // with REQ 002 (4 % 3 + 1 = 2, 4 / 3 + 1 = 2).
    std::snprintf(code, sizeof code, "%06d%03d", 1 + i % 3, i / 3 + 1);
    FixtureVisit v{.code_f = code, .date = "B30310"};
    for (int j = 0; j < 10; ++j) v.orders.push_back({"PANA", "TID", "3", "1"});
    visits.push_back(v);
    // Splits the same nine-character code into its six-character CODE and three-character REQ, so
    // every visit has a matching detail row.
    details.push_back({.code = std::string(code, 6), .req = std::string(code + 6, 3)});
  }
  f.WritePlut(1, visits);
  f.WriteDetails("11303", details);

  ChartConversionResult result = Run();
  EXPECT_EQ(result.visits, 400);
  // file_code 1 means the end of the store lies in the second chart file.
  EXPECT_EQ(result.end_of_store.file_code, 1);
  EXPECT_EQ(ui.labels["CRSfilecode"], "1");
  EXPECT_TRUE(store::CheckStore(f.folders.vornelo_folder).clean());
  store::ChartReader reader(f.folders.vornelo_folder);
  std::uint64_t size0 = *reader.FileSize(0);
  EXPECT_GT(size0, 1000000u);
  // The first visit of file 1 starts at position 1 and is the visit after file 0's last.
  store::VisitBlock first1 = reader.ReadVisit({1, 1});
  ASSERT_TRUE(first1.complete());
  // The first visit of file 1 starts at position 1, so its end offset serves as the size of one
  // visit.
  std::uint64_t visit_size = first1.end_offset;
  // File 0 ended past the limit by no more than one such visit.
  EXPECT_LE(size0 - visit_size, 1000000u);
}

// Presses 停止 when the given table's first row is about to be read.
class StopAtTable : public testing::RecordingUiPort {
 public:
  StopAtTable(std::atomic<bool>& stop, std::string table) : stop_(stop), table_(std::move(table)) {}
  void SetLabel(std::string_view control, std::string_view text) override {
    RecordingUiPort::SetLabel(control, text);
    if (control == "CRSgono" && text == table_) armed_ = true;
  }
  void ProcessEvents() override {
    if (armed_) stop_ = true;
  }

 private:
  // Refers to the test's own flag, which the conversion reads; the flag must outlive this object.
  std::atomic<bool>& stop_;
  std::string table_;
  bool armed_ = false;
};

TEST_F(ChartConversionTest, StopDuringTheSecondTableStillFinishesTheStore) {
  f.WritePlut(1, {{.code_f = "000001001", .date = "B30301"}});
  f.WritePlut(2, {{.code_f = "000002001", .date = "B30302"}});
  f.WritePlut(3, {{.code_f = "000003001", .date = "B30303"}});
  // An empty detail table for 11303, so the converted visit takes the page's defaults.
  f.WriteDetails("11303", {});
  StopAtTable stopper(stop, "plut2.dbf");
  ChartConversionResult result = ConvertCharts(f.folders, settings, clock, stopper, stop);
  EXPECT_TRUE(result.stopped);
  // Only plut1's visit was converted before the stop. The store, chain, day index end and
  // KESTRO.INI split date are still written as in a full run.
  EXPECT_EQ(result.visits, 1);
  EXPECT_EQ(stopper.labels["CRSgono"], "plut3.dbf");
  EXPECT_TRUE(store::CheckStore(f.folders.vornelo_folder).clean());
  EXPECT_EQ(Chain(f.folders.vornelo_folder, 1).size(), 1u);
  EXPECT_EQ(store::DayLinkImage::Load(store::DayLinkPath(f.folders.vornelo_folder)).end_of_store(),
            result.end_of_store);
  EXPECT_EQ(common::ReadIniString(f.folders.target_root / "Kestro" / "KESTRO.INI", "System",
                                  "切割日期"_b5, ""),
            "1100101");
}

TEST_F(ChartConversionTest, NewbornUnderAParentsCardGetsItsOwnIdForTheNextRun) {
  // Maps chart 2 to chart 1 through DUPID, so the visit of 000002 is stored in patient 1's chain.
  f.data_ini += "[DUPID]\r\n2=1\r\n";
  f.WriteDataIni();
  // One PATDB row per chart number from 1; row 2 carries the birth date B30101, which matches the
  // card's newborn birth date 1130101.
  f.WritePatdb({{"B21201", "-"}, {"B30101", "+"}});
  f.WritePlut(1, {{.code_f = "000002001", .date = "B30305"}});
  f.WriteDetails("11303", {{.code = "000002", .req = "001", .pay_code = "903"}});
  // The card row marks a newborn (NEWB 1) born on 1130101, read under the parent's ID.
  f.WriteIc("11303", {{.code_f = "000002001",
                       .datetime = "1130305100000",
                       .newb = "1",
                       .newbd = "1130101",
                       .no = "0001",
                       .parent_n = "王媽媽",
                       .id = "A123456781",
                       .parent_b = "0800101"}});

  ASSERT_EQ(Run().visits, 1);
  EXPECT_TRUE(Logged(ui, "新生兒生日check OK,病歷號:"_b5 + "1"));
  std::vector<store::VisitRef> chain = Chain(f.folders.vornelo_folder, 1);
  ASSERT_EQ(chain.size(), 1u);
  ReadBack v = Read(f.folders.vornelo_folder, chain[0]);
  EXPECT_EQ(v.header.U8(store::VisitHeader::kNewbornMark), 'A');
  EXPECT_DOUBLE_EQ(v.header.F64(store::VisitHeader::kNewbornBirth), Day(2024, 1, 1));
  common::IniFile ini = common::IniFile::Load(f.folders.data_ini);
  // After the run, the DUPID entry for chart 2 is removed and replaced by an IDFIX entry with a
  // new ID for that chart.
  EXPECT_FALSE(ini.HasKey("DUPID", "2"));
  EXPECT_EQ(ini.ReadString("IDFIX", "2", ""), "Aa23456781");
}

TEST_F(ChartConversionTest, RefusesWithoutDoctorsOrDepartment) {
  // The first data.ini has no DOCTOR section, and the second has doctors but a one-digit
  // ClinicTypeNo. Each is refused with its own message, in that order.
  f.data_ini = "[system]\r\nClinicTypeNo=01\r\n";
  f.WriteDataIni();
  EXPECT_FALSE(Run().started);
  f.data_ini = common::Utf8ToCp950("[system]\r\nClinicTypeNo=1\r\n[DOCTOR]\r\n王醫師=A1\r\n");
  f.WriteDataIni();
  EXPECT_FALSE(Run().started);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"沒有診所醫師名字記錄"_b5,
                                                   "沒有診所科別代碼(如小兒科代碼是04)資料"_b5}));
  // A refused run leaves no CHART file in the target.
  EXPECT_FALSE(fs::exists(f.folders.vornelo_folder / "CHART"));
}

TEST_F(ChartConversionTest, BeforeTheCutDateTheIcTablesAreReadFromTheEarliestMonth) {
  settings.split_date = "1130305";
  // With make_date_mode 1, rows before the cut date take their card times from the IC tables, read
  // starting at the earliest month present (ic11302).
  settings.make_date_mode = 1;
  f.WritePlut(1, {{.code_f = "000001001", .date = "B30220"},
                  {.code_f = "000002001", .date = "B30221"},  // unreadable card time
                  {.code_f = "000003001", .date = "B30304"},
                  {.code_f = "000003002", .date = "B30305"}});  // on the cut date: left out
  f.WriteDetails("11302", {});
  f.WriteDetails("11303", {});
  // The second card time cannot be parsed, so that visit gets date 0, is logged with DateToRoc(0),
  // and is left out.
  f.WriteIc("11302", {{.code_f = "000001001", .datetime = "1130220081500"},
                      {.code_f = "000002001", .datetime = "11302219999zz"}});
  f.WriteIc("11303", {{.code_f = "000003001", .datetime = "1130304170000"},
                      {.code_f = "000003002", .datetime = "1130305170000"}});

  ChartConversionResult result = Run();
  // 000001001 and 000003001 convert, each at its card time; 000002001 has a bad time and 000003002
  // is on the cut date.
  EXPECT_EQ(result.visits, 2);
  EXPECT_TRUE(Logged(ui, "門診日期錯誤:"_b5 + "000002 " + common::DateToRoc(0)));
  ReadBack one = Read(f.folders.vornelo_folder, Chain(f.folders.vornelo_folder, 1).at(0));
  EXPECT_DOUBLE_EQ(one.header.visit_time(), common::RocToDateTime("1130220081500"));
  ReadBack three = Read(f.folders.vornelo_folder, Chain(f.folders.vornelo_folder, 3).at(0));
  EXPECT_DOUBLE_EQ(three.header.visit_time(), common::RocToDateTime("1130304170000"));
}

}  // namespace
}  // namespace hisconv::convert
