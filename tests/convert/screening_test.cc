/*
 * Tests the step that marks diagnoses (DX) and orders (MX) in a copy of OPD.MDB as common or not,
 * from how often their codes appear in the chart files over the last two years. UseCountList is
 * checked on its own first. The fixture writes visits through ChartWriter and a DayLinkImage that
 * chains each day's visits, inserts DX and MX rows already marked common, runs ScreenCommonUse,
 * and reads the flags back. Visits and DayLink.Dat must exist before screening, and rows are added
 * before the run so the test can see which flags were cleared.
 */
#include "convert/screening.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "app/screening_step.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using testing::RecordingUiPort;
using testing::TempDir;

TEST(UseCountListTest, CountsWithoutRegardToCaseAndRanksByCount) {
  UseCountList list;
  for (int k = 0; k < 9; ++k) list.Add("B");
  // 'A' and 'a' count as one code with 12 uses, placed after 'B', which has 9.
  for (int k = 0; k < 12; ++k) list.Add(k % 2 ? "a" : "A");
  list.Add("C");
  list.Add("D");
  ASSERT_EQ(list.entries().size(), 4u);
  EXPECT_EQ(list.entries()[1].code, "A");  // the spelling first met
  EXPECT_EQ(list.entries()[1].count, 12);
  // 12 ranks above 9; equal counts keep the order first met.
  EXPECT_EQ(list.MostUsed(80), (std::vector<std::string>{"A", "B", "C", "D"}));
  // MostUsed(n) keeps only the first n of the ranking; asking for more than exist returns all
  // four.
  EXPECT_EQ(list.MostUsed(3), (std::vector<std::string>{"A", "B", "C"}));
}

// class_word carries the order's kind together with the kOrderHasText bit. The tests use 1 for
// drops, 2 for oral drugs, 4 for an injection and 0 for a procedure.
struct PlannedOrder {
  std::string code;
  std::uint16_t class_word;
};

// time is a date value whose fraction is the time of day.
struct PlannedVisit {
  double time;
  std::vector<std::string> diagnoses;
  std::vector<PlannedOrder> orders;
};

// Clinic "3501234567" under target root T with its chart files and DayLink.Dat, and
// Kestro/OPD.MDB from the template with a row for each of `dx` and `mx`, every one marked common.
class ScreeningTest : public ::testing::Test {
 protected:
  // The clock reads 10:00 on 2026-12-12.
  ScreeningTest() : clock_(*common::TryEncodeDate(2026, 12, 12) + 10.0 / 24) {
    folders_.target_root = dir_ / "T";
    folders_.vornelo_folder = dir_ / "T" / "Vornelo" / "3501234567";
    fs::create_directories(folders_.vornelo_folder);
    fs::create_directories(folders_.target_root / "Kestro");
    // Each test edits its own copy of the OPD.MDB template from the build's binary folder.
    fs::copy_file(fs::path(HISCONV_BIN_DIR) / "OPDbak.mdb",
                  folders_.target_root / "Kestro" / "OPD.MDB");
  }

  void WriteVisits(const std::vector<PlannedVisit>& plan) {
    std::int32_t first = static_cast<std::int32_t>(*common::TryEncodeDate(2020, 1, 1));
    store::DayLinkImage days =
        store::DayLinkImage::ForConversion(first, static_cast<std::int32_t>(clock_.Today()));
    store::ChartWriter writer =
        store::ChartWriter::CreateNew(folders_.vornelo_folder, 0, 6'000'000);
    for (const PlannedVisit& p : plan) {
      store::NewVisit v;
      // Every visit belongs to patient 1; the tests count uses per visit, not per patient.
      v.link.set_patient_number(1);
      v.link.set_visit_time(p.time);
      v.header.set_patient_number(1);
      v.header.set_visit_time(p.time);
      for (const std::string& code : p.diagnoses) {
        store::DiagnosisEntry d;
        d.set_code(code);
        v.diagnoses.push_back(d);
      }
      for (const PlannedOrder& o : p.orders) {
        store::OrderEntry e;
        e.set_code(o.code);
        e.set_class_word(o.class_word);
        // Orders flagged kOrderHasText are followed by a text, which the reader must step over.
        v.orders.push_back({e, (o.class_word & store::kOrderHasText) ? "text" : ""});
      }
      store::VisitRef at = writer.position();
      // The position is taken before Append so the day link points at the start of this visit.
      // LinkVisit hands back the day's previous visit, which this one chains to.
      v.link.set_previous_same_day(*days.LinkVisit(p.time, at));
      writer.Append(v);
    }
    writer.Close();
    // The end of the store is known only after Close, and DayLink.Dat is saved last.
    days.set_end_of_store(writer.position());
    days.Save(folders_.vornelo_folder / "DayLink.Dat");
  }

  void AddRows(const std::vector<std::string>& dx, const std::vector<std::string>& mx) {
    data::JetDatabase db = data::JetDatabase::Open(folders_.target_root / "Kestro" / "OPD.MDB");
    for (const std::string& c : dx)
      db.Execute("INSERT INTO DX (ICD10, common) VALUES (?, True)", {c});
    for (const std::string& c : mx)
      db.Execute("INSERT INTO MX (INSUcode, common) VALUES (?, -1)", {c});
    db.Close();
  }

  // Maps each key to its flag: -1 means marked common, 0 means not.
  std::map<std::string, std::int64_t> Common(const std::string& table, const std::string& key) {
    std::map<std::string, std::int64_t> out;
    data::JetDatabase db = data::JetDatabase::Open(folders_.target_root / "Kestro" / "OPD.MDB");
    data::Recordset rs = db.Select("SELECT " + key + ", common FROM " + table);
    for (; !rs.AtEnd(); rs.Next()) {
      out[rs.FieldByName(key).AsText()] = rs.FieldByName("common").AsInteger();
    }
    db.Close();
    return out;
  }

  // 0.4 of a day is 09:36, before the fixed 10:00, and n days back stays inside the two-year
  // window for the n used here.
  double Day(int days_back) { return clock_.Today() - days_back + 0.4; }

  TempDir dir_;
  common::ConversionFolders folders_;
  common::FixedClock clock_;
  RecordingUiPort ui_;
};

TEST_F(ScreeningTest, MarksTheEightyMostUsedDropsAndEveryOtherOrder) {
  std::vector<PlannedVisit> plan;
  std::vector<std::string> drops;
  // 100 drop orders: drop k used k + 1 times; one oral drug once among 81 more used ones; one
  // injection once; the text after an order is read past.
  for (int k = 0; k < 100; ++k) drops.push_back("DROP" + std::to_string(k));
  for (int k = 0; k < 100; ++k) {
    // Drop k appears in k + 1 visits spread over the last 300 days, all within two years.
    for (int n = 0; n <= k; ++n) plan.push_back({Day(n % 300), {}, {{drops[k], 1}}});
  }
  for (int k = 0; k < 81; ++k) {
    plan.push_back({Day(1), {}, {{"ORAL" + std::to_string(k), 2}}});
    // Each oral drug is used twice, once with a trailing text the reader must skip.
    plan.push_back({Day(2), {}, {{"ORAL" + std::to_string(k), 2 | store::kOrderHasText}}});
  }
  // One visit carries J00 together with a rare oral drug, an injection and a procedure, each used
  // once.
  plan.push_back({Day(3), {"J00"}, {{"ORALRARE", 2}, {"INJ1", 4}, {"PROC1", 0}}});
  WriteVisits(plan);
  std::vector<std::string> mx = drops;
  for (int k = 0; k < 81; ++k) mx.push_back("ORAL" + std::to_string(k));
  // 'inj1' differs from the charted 'INJ1' only in letter case; UNUSED appears in no visit.
  mx.insert(mx.end(), {"ORALRARE", "inj1", "PROC1", "UNUSED"});
  AddRows({"J00", "Z99"}, mx);

  ScreeningResult r = ScreenCommonUse(folders_, clock_, ui_);
  ASSERT_TRUE(r.screened);
  std::map<std::string, std::int64_t> common_mx = Common("MX", "INSUcode");
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE(drops[k]);
    // Drops with 21 to 100 uses are the 80 most used; drops 0 to 19 are cleared.
    EXPECT_EQ(common_mx[drops[k]], k >= 20 ? -1 : 0);
  }
  EXPECT_EQ(common_mx["ORALRARE"], 0);  // used once, not among the 80 most used oral drugs
  int oral_marked = 0;
  for (int k = 0; k < 81; ++k) oral_marked += common_mx["ORAL" + std::to_string(k)] == -1;
  // All 81 oral drugs tie at two uses, and only 80 keep the mark.
  EXPECT_EQ(oral_marked, 80);
  EXPECT_EQ(common_mx["inj1"], -1);  // used once, other orders are all common
  EXPECT_EQ(common_mx["PROC1"], -1);
  EXPECT_EQ(common_mx["UNUSED"], 0);
  std::map<std::string, std::int64_t> common_dx = Common("DX", "ICD10");
  EXPECT_EQ(common_dx["J00"], -1);
  EXPECT_EQ(common_dx["Z99"], 0);
}

TEST_F(ScreeningTest, TheDayExactlyTwoYearsBackIsNotCounted) {
  double two_years = *common::TryEncodeDate(2024, 12, 12);
  // 2024-12-12 is exactly two years before the fixed today.
  WriteVisits({{two_years + 0.3, {"OLD1"}, {{"OLDINJ", 0}}},
               {two_years + 1.3, {"NEW1"}, {}},
               {clock_.Now() - 0.1, {"TODAY"}, {}},
               {clock_.Today() + 0.9, {"LATER"}, {}}});  // later today than now: same day, counted
  AddRows({"OLD1", "NEW1", "TODAY", "LATER"}, {"OLDINJ"});
  ScreeningResult r = ScreenCommonUse(folders_, clock_, ui_);
  // OLD1's visit is outside the window, so NEW1, TODAY and LATER make three.
  EXPECT_EQ(r.counts.visits, 3);
  std::map<std::string, std::int64_t> dx = Common("DX", "ICD10");
  EXPECT_EQ(dx["OLD1"], 0);
  EXPECT_EQ(dx["NEW1"], -1);
  EXPECT_EQ(dx["TODAY"], -1);
  EXPECT_EQ(Common("MX", "INSUcode")["OLDINJ"], 0);
}

TEST_F(ScreeningTest, EightyDiagnosisPlacesAreUsedUpByCodesWithoutRows) {
  std::vector<PlannedVisit> plan;
  // Eighty codes used twice each outrank J00, which is used once, and take every place even though
  // none of them has a DX row.
  for (int k = 0; k < 80; ++k) {
    plan.push_back({Day(1), {"NOROW" + std::to_string(k)}, {}});
    plan.push_back({Day(2), {"NOROW" + std::to_string(k)}, {}});
  }
  plan.push_back({Day(3), {"J00"}, {}});
  WriteVisits(plan);
  AddRows({"J00"}, {});
  ScreenCommonUse(folders_, clock_, ui_);
  EXPECT_EQ(Common("DX", "ICD10")["J00"], 0);
}

TEST_F(ScreeningTest, WithoutDayLinkNothingChanges) {
  AddRows({"J00"}, {"X"});
  ScreeningResult r = ScreenCommonUse(folders_, clock_, ui_);
  EXPECT_FALSE(r.screened);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].rfind("沒有"_b5, 0), 0u);
  EXPECT_NE(ui_.messages[0].find("DayLink.Dat"), std::string::npos);
  // The flag set by AddRows survives because nothing was cleared.
  EXPECT_EQ(Common("DX", "ICD10")["J00"], -1);
}

TEST_F(ScreeningTest, AnUnknownTagAbandonsTheVisitAndTheDayGoesOn) {
  WriteVisits({{Day(1), {"FIRST"}, {}}, {Day(1), {"SECOND"}, {}}});
  // Damage the newest visit of the day after its diagnosis: its end tag becomes 99.
  fs::path chart = store::ChartFilePath(folders_.vornelo_folder, 0);
  std::string bytes = common::ReadFileText(chart);
  bytes[bytes.size() - 2] = 99;
  testing::WriteFile(chart, bytes);
  AddRows({"FIRST", "SECOND"}, {});
  ScreeningResult r = ScreenCommonUse(folders_, clock_, ui_);
  ASSERT_EQ(ui_.messages.size(), 1u);
  // One read error is reported for that visit, and reading moves on to the day's older visit, so
  // FIRST still counts.
  EXPECT_EQ(ui_.messages[0], "chart readerror:1");
  std::map<std::string, std::int64_t> dx = Common("DX", "ICD10");
  EXPECT_EQ(dx["FIRST"], -1);
  EXPECT_EQ(dx["SECOND"], -1);  // counted before the bad tag was met
}

TEST_F(ScreeningTest, AMissingChartFileEndsTheStepBeforeAnyFlagChanges) {
  WriteVisits({{Day(1), {"J00"}, {}}});
  fs::remove(store::ChartFilePath(folders_.vornelo_folder, 0));
  AddRows({"Z99"}, {});
  EXPECT_THROW(ScreenCommonUse(folders_, clock_, ui_), Error);
  // Z99 keeps its mark: the missing chart file stops the step before any flag is cleared.
  EXPECT_EQ(Common("DX", "ICD10")["Z99"], -1);
}

TEST(ScreeningStepTest, AClinicSuppliedOpdMdbSkipsTheScreening) {
  TempDir dir;
  common::FixedClock clock(*common::TryEncodeDate(2026, 12, 12));
  app::ProgramState state(clock);
  state.OneShotRun = false;
  state.ProgramFolder = common::FolderTextFromPath(dir.path());
  app::RsPage page;
  RecordingUiPort ui;
  // CRSHIS is empty, so the click is refused.
  EXPECT_FALSE(app::CRSscreenMXDXClick(state, page, ui));
  EXPECT_EQ(ui.messages.back(), "請先正確選取原始系統目錄"_b5);

  page.CRSHIS = "耀聖"_b5;
  page.CRSclinicID = "3501234567 ";
  page.CRSorvDir = common::FolderTextFromPath(dir / "T");
  // With the clinic's own opd.MDB present in RS/<clinic>, the step ends successfully without
  // screening or logging.
  testing::WriteFile(dir / "RS" / "3501234567" / "opd.MDB", "clinic's own");
  ui.messages.clear();
  EXPECT_TRUE(app::CRSscreenMXDXClick(state, page, ui));
  EXPECT_TRUE(ui.log.empty());
  EXPECT_EQ(ui.messages, std::vector<std::string>{"篩選常用診斷及醫令完成"_b5});
  // The clinic ID's trailing blank is dropped when the clinic folder is built under the program
  // folder.
  EXPECT_EQ(page.ClinicFolder, state.ProgramFolder + "RS\\3501234567\\");
}

}  // namespace
}  // namespace hisconv::convert
