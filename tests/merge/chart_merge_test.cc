/*
 * Tests for merging a past and a recent clinic data set into one output set. Each test writes both
 * sets through the `MergeScene` fixture, runs a merge, then reads the output back and checks the
 * report counts, the visit chains, the day index, the copied files, the patient index and the
 * completion mark, and that both inputs are unchanged. `MergeTest` runs against one scene per test
 * and calls the fixture's `Merge`. The refusal test instead builds a fresh scene for each case and
 * calls `MergeDataSets` directly, after optional edits to the scene before and after writing and
 * to the request.
 */
#include "merge/chart_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/completion_mark.h"
#include "common/error.h"
#include "common/exclusive_lock.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/merge_fixture.h"
#include "merge/visit_copy.h"
#include "store/patient_index.h"
#include "store/store_check.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::merge {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using testing::Chain;
using testing::DataSetFixture;
using testing::kSplit;
using testing::MergeScene;
using testing::ReadBack;
using testing::Roc;
using testing::SetPatient;
using testing::SetVisit;
using testing::TreeFiles;

// Keeps the times in the order the chain was read, so an expected vector checks order as well as
// content; the tests below list them newest first.
std::vector<double> Times(const std::vector<ReadBack>& chain) {
  std::vector<double> times;
  for (const ReadBack& v : chain) times.push_back(v.time());
  return times;
}

// Matches a part of any line rather than a whole line, because log lines carry trailing details
// such as chart positions and dates.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Inheriting from both puts the scene's members (`past_`, `recent_`, `ui_`, `stop_`, `Output()`,
// `Merge()`) straight into each test body.
class MergeTest : public ::testing::Test, public MergeScene {};

TEST_F(MergeTest, LaysTheRecentSetOverThePastOneWithChainsRunningBackInTime) {
  WriteMainSets();
  const auto past_before = TreeFiles(past_.root);
  const auto recent_before = TreeFiles(recent_.root);
  // Taken before the merge because the first copied visit is expected one past this size, at
  // `past_chart_size + 1` in chart file 0.
  const std::uintmax_t past_chart_size =
      fs::file_size(store::ChartFilePath(past_.ClinicFolder(), 0));

  MergeReport report = Merge();

  // On failure, shows the last message the merge sent to the UI, which holds its cause.
  ASSERT_TRUE(report.complete) << (ui_.messages.empty() ? "" : ui_.messages.back());
  EXPECT_EQ(ui_.messages.back(), "融合完成"_b5);
  EXPECT_EQ(report.last_patient, 5);
  EXPECT_EQ(report.patients_replaced, 2);
  EXPECT_EQ(report.patients_added, 1);
  EXPECT_EQ(report.patients_not_found, 2);
  EXPECT_EQ(report.id_changes, 1);
  // The log names the patient number with the old and the new ID, and the old ID must then be
  // absent from the index (see the check with 0 below).
  EXPECT_TRUE(Contains(ui_.log, "身分證號變更:2 B200000002->B299999999"_b5));
  EXPECT_EQ(report.recent_visits, 5);
  EXPECT_EQ(report.visits_copied, 5);
  // A zero sum means no recent visit was dropped as dated before the split, damaged or
  // unreachable.
  EXPECT_EQ(report.visits_before_split + report.visits_damaged + report.visits_unreached, 0);
  // The copies follow the past chart file's last byte.
  EXPECT_EQ(report.first_copy,
            (store::VisitRef{0, static_cast<store::ChartPosition>(past_chart_size + 1)}));
  // The recent set came in out of order; the merged one is as a conversion writes it.
  EXPECT_FALSE(store::CheckStore(recent_.ClinicFolder()).clean());
  // The recent set fails the store check, so a clean merged store shows the merge rewrote visits
  // in the order a conversion uses rather than copying them as laid out.
  EXPECT_TRUE(report.merged_problems.empty());
  EXPECT_TRUE(store::CheckStore(OutClinic()).clean());

  // Chains: past visits then copies, each link to an earlier visit.
  std::string note;
  store::PatientRecord p1 = Record(OutClinic(), 1, &note);
  EXPECT_EQ(p1.telephone(), "0912");
  EXPECT_EQ(note, std::string(150, 'n'));
  std::vector<ReadBack> chain1 = Chain(OutClinic(), p1.last_visit());
  // Newest first: the two recent copies (45060.7 and the split day at midnight), then the past
  // visits 45030.5 and 45010.4, so each link points to an earlier time.
  EXPECT_EQ(Times(chain1), (std::vector<double>{45060.7, kSplit, 45030.5, 45010.4}));
  // Copies of a patient with earlier visits are revisits, though the recent set had the first
  // of them as a first visit.
  EXPECT_NE(chain1[0].flags() & store::VisitHeader::kFlagRevisit, 0);
  // Both copies carry the revisit bit because the past chain ends below them.
  EXPECT_NE(chain1[1].flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_EQ(chain1[0].complaint(), recent_.ComplaintOf(1, 45060.7));
  EXPECT_EQ(chain1[2].complaint(), past_.ComplaintOf(1, 45030.5));

  // The number keeps the recent set's ID; this is the ID change counted in `id_changes`.
  EXPECT_EQ(Record(OutClinic(), 2).national_id(), "B299999999");
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 2).last_visit())),
            (std::vector<double>{45050.4, 45020.3}));

  std::vector<ReadBack> chain5 = Chain(OutClinic(), Record(OutClinic(), 5).last_visit());
  ASSERT_EQ(Times(chain5), (std::vector<double>{45070.1, 45055.2}));
  // The older copy of patient 5 has no past visit beneath it, so its bit stays clear while the
  // newer copy's is set.
  EXPECT_EQ(chain5[1].flags() & store::VisitHeader::kFlagRevisit, 0);
  EXPECT_NE(chain5[0].flags() & store::VisitHeader::kFlagRevisit, 0);
  // The item became text after the complaint that followed it; the other texts and the order
  // line's text stay.
  store::ItemBlock item;
  // Rebuilds the item the same way the scene built it, so `ItemText` gives the exact text expected
  // after the complaint.
  item.set_name("紅疹"_b5);
  item.set_code(12);
  EXPECT_EQ(chain5[1].complaint(), "cc," + ItemText(item));
  std::vector<std::uint16_t> tags;
  for (const store::VisitBlockEntry& b : chain5[1].visit.blocks) tags.push_back(b.tag);
  // No tag for the item remains in the copied visit; the order line's text, checked next, comes
  // through unchanged.
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{1, 2, 21, 20, 60, 24}));
  EXPECT_EQ(std::get<store::OrderLine>(chain5[1].visit.blocks[5].payload).text,
            "<醫院>台大</醫院>"_b5);

  // Past-only numbers keep their past records, above and below the recent set's last number.
  for (std::int32_t n : {3, 4, 9}) {
    // Compared byte for byte with the past record, including checksum and chain head, because
    // these numbers are not touched by the merge.
    store::PatientRecord past;
    ASSERT_TRUE(store::LoadPatientRecord(past_.ClinicFolder(), n, past));
    EXPECT_EQ(Record(OutClinic(), n).bytes(), past.bytes()) << n;
  }
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 9).last_visit())),
            (std::vector<double>{45040.1}));

  // The day index: both sets' days, the split day's chain in time order.
  store::DayLinkImage days = store::DayLinkImage::Load(OutClinic() / "DayLink.Dat");
  // Base day 45000 is the earliest day of both sets together.
  EXPECT_EQ(days.base_day(), 45000);
  // The split day holds the timed visit 45050.4 and the untimed one at `kSplit`, giving a count of
  // 2.
  EXPECT_EQ(days.record(days.IndexOf(kSplit)).count(), 2);
  EXPECT_EQ(Times(Chain(OutClinic(), days.Lookup(kSplit), true)),
            (std::vector<double>{45050.4, kSplit}));
  EXPECT_EQ(days.record(days.IndexOf(45070)).count(), 1);
  // The day index's end of store must agree with the end the report gives for the merged charts.
  EXPECT_EQ(days.end_of_store(), report.end_of_store);

  // Files: client files, Vornelo.INI and the staff file from the recent set; claims and papers
  // from both, names matched in any letter case.
  auto files = TreeFiles(Output());
  EXPECT_EQ(files["Kestro/OPD.mdb"], "opd recent");
  EXPECT_EQ(files["Kestro/PERSONAL.mdb"], "personal recent");
  EXPECT_EQ(files["Vornelo/Vornelo.INI"], "[Vornelo]\r\nSet=recent\r\n");
  EXPECT_EQ(files["Vornelo/3501200000/MEMBER.SCR"], "member recent");
  // Only one spelling of a name survives, because names are matched without regard to case.
  EXPECT_EQ(files.count("Vornelo/3501200000/member.scr"), 0u);
  EXPECT_EQ(files["Vornelo/3501200000/INSUdata/TOTFA_11202.XML"], "past feb");
  EXPECT_EQ(files["Vornelo/3501200000/INSUdata/totfa_11203.xml"], "recent mar");
  EXPECT_EQ(files.count("Vornelo/3501200000/INSUdata/TOTFA_11203.XML"), 0u);
  // A file in `INSUdata` that is not a claim file is copied from neither set.
  EXPECT_EQ(files.count("Vornelo/3501200000/INSUdata/notes.txt"), 0u);
  EXPECT_EQ(files["Vornelo/3501200000/Paper/a.jpg"], "past a");
  EXPECT_EQ(files["Vornelo/3501200000/Paper/b.jpg"], "recent b");
  EXPECT_EQ(files["Vornelo/3501200000/Paper/sub/c.jpg"], "recent c");
  fs::path kestro_ini = Output() / "Kestro" / "KESTRO.INI";
  EXPECT_EQ(common::ReadIniString(kestro_ini, "System", "診所名稱"_b5, ""), "測試診所recent"_b5);
  // The merged set ends where the recent date index ends.
  EXPECT_EQ(common::ReadIniString(kestro_ini, "System", "切割日期"_b5, ""), Roc(45101));
  EXPECT_EQ(report.merged_split_date, Roc(45101));

  // The patient index is the merged set's.
  fs::path index = store::PatientIndexPath(Output());
  for (const auto& [id, n] : std::map<std::string, std::int32_t>{{"A100000001", 1},
                                                                 {"B299999999", 2},
                                                                 {"C300000003", 3},
                                                                 {"D400000004", 4},
                                                                 {"F500000005", 5},
                                                                 {"E900000009", 9}}) {
    EXPECT_EQ(store::FindPatientById(index, id), n) << id;
  }
  // The old ID of patient 2 is no longer indexed, so the lookup returns 0.
  EXPECT_EQ(store::FindPatientById(index, "B200000002"), 0);

  // The completion mark is what `merge --install` relies on, and no staging `.merging` folder may
  // be left beside the output.
  EXPECT_TRUE(common::CheckCompletionMark(Output(), kMergeMarkKind).complete);
  EXPECT_FALSE(fs::exists(dir_ / "VVV" / "merged.merging"));
  EXPECT_EQ(TreeFiles(past_.root), past_before);
  EXPECT_EQ(TreeFiles(recent_.root), recent_before);
}

TEST_F(MergeTest, CopiesFromThePastSplitOnAndWarnsAboutOverlapDaysThatDiffer) {
  // The recent set starts five days before the past one ends: those days are the past set's.
  recent_.split_date = Roc(kSplit - 5);
  past_.patients = {{1, "A1", "A"_b5, 0, "", ""}};
  past_.visits = {{1, kSplit - 3 + 0.5, {}}, {1, kSplit - 3 + 0.6, {}}, {1, kSplit - 2 + 0.5, {}}};
  recent_.patients = {{1, "A1", "A"_b5, 0, "", ""}};
  recent_.visits = {{1, kSplit - 3 + 0.5, {}},
                    {1, kSplit - 2 + 0.5, {}},
                    {1, kSplit - 1 + 0.99999, {}},  // 23:59:59 the day before: not copied
                    {1, kSplit + 0.0, {}}};         // 00:00 on the split day: copied
  past_.Write();
  recent_.Write();

  MergeReport report = Merge();

  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.visits_copied, 1);
  EXPECT_EQ(report.visits_before_split, 3);
  EXPECT_EQ(report.recent_visits, 1);
  // Day kSplit-3 has 2 past visits and 1 recent one, and day kSplit-1 has 0 and 1, so both are
  // listed. Day kSplit-2 has 1 and 1 and is not.
  EXPECT_EQ(report.overlap_days_differing, (std::vector<std::int32_t>{kSplit - 3, kSplit - 1}));
  EXPECT_TRUE(Contains(ui_.log, "重疊日期門診數不同:"_b5 + Roc(kSplit - 3) + " 舊:2 新:1"_b5));
  // Only the visit at `kSplit` is copied, and it becomes the head over the three past visits.
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 1).last_visit())),
            (std::vector<double>{kSplit, kSplit - 2 + 0.5, kSplit - 3 + 0.6, kSplit - 3 + 0.5}));
  EXPECT_TRUE(store::CheckStore(OutClinic()).clean());
}

TEST_F(MergeTest, TheDayIndexMovesItsBaseBackAndGrowsForCopies) {
  // The past set opened after its own split date: it holds no visits, and its date index starts
  // after the first copy's day and ends before the last one's.
  past_.opening_day = kSplit + 10;
  past_.today = kSplit + 10;
  past_.patients = {{1, "A1", "A"_b5, 0, "", ""}};
  recent_.patients = {{1, "A1", "A"_b5, 0, "", ""}};
  recent_.visits = {{1, kSplit + 2.5, {}}, {1, kSplit + 40.5, {}}};
  past_.Write();
  recent_.Write();

  MergeReport report = Merge();

  ASSERT_TRUE(report.complete);
  store::DayLinkImage days = store::DayLinkImage::Load(OutClinic() / "DayLink.Dat");
  // The base moves back to the first copy's day, kSplit+2.
  EXPECT_EQ(days.base_day(), kSplit + 2);
  EXPECT_EQ(days.record(1).count(), 1);
  // Days kSplit+2 to kSplit+40 make 39 records after record 0, which is why record 1 holds the
  // base day's count.
  EXPECT_EQ(days.size(), 1u + 39u);
  EXPECT_EQ(days.record(days.size() - 1).count(), 1);
  EXPECT_TRUE(store::CheckStore(OutClinic()).clean());
}

TEST_F(MergeTest, AppendsAfterTheLastChartFileWhateverTheDateIndexSays) {
  past_.patients = {{1, "A1", "A"_b5, 0, "", ""}, {2, "B2", "B"_b5, 0, "", ""}};
  past_.visits = {{1, 45010.5, {}}, {2, 45011.5, {}}};
  recent_.patients = past_.patients;
  recent_.visits = {{1, kSplit + 1.5, {}}};
  std::vector<store::VisitRef> refs = past_.Write();
  recent_.Write();
  // A stale end of the store: the first past visit's place.
  store::DayLinkImage days = store::DayLinkImage::Load(past_.ClinicFolder() / "DayLink.Dat");
  // `refs[0]` is file 0 at position 1, which the log then shows as "0/1".
  days.set_end_of_store(refs[0]);
  days.Save(past_.ClinicFolder() / "DayLink.Dat");

  MergeReport report = Merge();

  ASSERT_TRUE(report.complete);
  // The copy lands past the second past visit. Appending at the stale end would overwrite that
  // visit, and patient 2's chain below checks that it still holds 45011.5.
  EXPECT_GT(report.first_copy.position, refs[1].position);
  EXPECT_TRUE(Contains(ui_.log, "DayLink結尾位置與病歷檔不符:0/1"_b5));
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 2).last_visit())),
            (std::vector<double>{45011.5}));
  EXPECT_TRUE(store::CheckStore(OutClinic()).clean());
}

TEST_F(MergeTest, StartsTheNextChartFileWhenThePastOneIsFull) {
  past_.patients = {{1, "A1", "A"_b5, 0, "", ""}};
  // One visit whose complaint fills the file past its size.
  past_.visits = {{1, 45010.5, {{store::kTagComplaint, 0, std::string(6'000'000, 'x')}}}};
  past_.chart_limit = 7'000'000;
  recent_.patients = past_.patients;
  recent_.visits = {{1, kSplit + 1.5, {}}};
  past_.Write();
  recent_.Write();

  MergeReport report = Merge();

  ASSERT_TRUE(report.complete);
  // The copy opens chart file 1 at position 1 instead of extending file 0.
  EXPECT_EQ(report.first_copy, (store::VisitRef{1, 1}));
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 1).last_visit())),
            (std::vector<double>{kSplit + 1.5, 45010.5}));
}

TEST_F(MergeTest, DamagedRecentChainsAreNamedAndCountedAndTheRestIsCopied) {
  for (std::int32_t n = 1; n <= 4; ++n) {
    past_.patients.push_back({n, "A" + std::to_string(n), "P"_b5, 0, "", ""});
  }
  recent_.patients = past_.patients;
  // Indexes into `r` follow this order: 0 to 2 are patient 1, 3 and 4 patient 2, 5 and 6 patient
  // 3, 7 patient 4.
  recent_.visits = {{1, kSplit + 1.5, {}}, {1, kSplit + 2.5, {}}, {1, kSplit + 3.5, {}},
                    {2, kSplit + 1.6, {}}, {2, kSplit + 2.6, {}}, {3, kSplit + 1.7, {}},
                    {3, kSplit + 2.7, {}}, {4, kSplit + 1.8, {}}};
  past_.Write();
  std::vector<store::VisitRef> r = recent_.Write();
  fs::path clinic = recent_.ClinicFolder();
  // Patient 1's middle visit has a block tag outside the grammar after its header: the visit is
  // damaged, the chain goes on through its link block.
  testing::PatchFile(store::ChartFilePath(clinic, 0),
                     static_cast<std::uint64_t>(r[1].position) - 1 + 2 + 56 + 2 + 292, {99, 0});
  // Patient 2's first visit links back to the second: a loop.
  testing::PatchPreviousVisit(clinic, r[3], r[4]);
  // Patient 3's last visit links outside the file: the first one is never reached.
  testing::PatchPreviousVisit(clinic, r[6], {0, 99'999'999});
  // Patient 4's visit is dated in a far year that the recent date index does not cover.
  std::vector<std::uint8_t> far(8);
  // A time of 9,000,000.5 days lies far outside the recent set's date index, so the visit cannot
  // be placed in it.
  common::PutF64Le(far, 0, 9'000'000.5);
  testing::PatchFile(store::ChartFilePath(clinic, 0),
                     static_cast<std::uint64_t>(r[7].position) - 1 + 2 +
                         store::VisitLinkBlock::kVisitTime,
                     far);

  MergeReport report = Merge();

  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.recent_visits, 8);
  // Five copies: patient 1's first and last, both of patient 2's (the loop is logged but both
  // visits are still reached), and patient 3's last.
  EXPECT_EQ(report.visits_copied, 5);
  EXPECT_EQ(report.visits_damaged, 2);
  EXPECT_EQ(report.visits_unreached, 1);
  // The 3 not copied are the 2 damaged visits plus the 1 unreached one.
  EXPECT_EQ(ui_.messages.back(), "融合完成,未複製:3"_b5);
  EXPECT_TRUE(Contains(ui_.log, "病歷讀取錯誤:4 0/"_b5));
  EXPECT_TRUE(Contains(ui_.log, "病歷讀取錯誤:1 0/"_b5));
  EXPECT_TRUE(Contains(ui_.log, "病歷讀取錯誤:2 "_b5));
  EXPECT_TRUE(Contains(ui_.log, "病歷讀取錯誤:3 0/99999999"_b5));
  EXPECT_TRUE(Contains(ui_.log, "病歷未複製:3 "_b5 + Roc(kSplit + 1)));
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 1).last_visit())),
            (std::vector<double>{kSplit + 3.5, kSplit + 1.5}));
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 2).last_visit())),
            (std::vector<double>{kSplit + 2.6, kSplit + 1.6}));
  EXPECT_EQ(Times(Chain(OutClinic(), Record(OutClinic(), 3).last_visit())),
            (std::vector<double>{kSplit + 2.7}));
  EXPECT_TRUE(store::CheckStore(OutClinic()).clean());
}

TEST_F(MergeTest, AStopOrAFailureLeavesNoNewOutputAndAnEarlierOneIntact) {
  WriteMainSets();
  ASSERT_TRUE(Merge().complete);
  const auto earlier = TreeFiles(Output());

  // A reference to the scene's stop flag that the progress callback sets; it receives the number
  // of visits copied so far.
  std::atomic<bool>& stop = stop_;
  MergeReport stopped = Merge([&](std::int64_t copied) {
    if (copied == 2) stop = true;
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.complete);
  // The earlier complete output must be left exactly as it was by the stopped run.
  EXPECT_EQ(TreeFiles(Output()), earlier);
  stop_ = false;

  EXPECT_THROW(Merge([](std::int64_t copied) {
                 // A failure partway through escapes as an `Error` from the merge rather than
                 // showing up in the report.
                 if (copied == 3) throw Error(ErrorKind::kIo, "disk full");
               }),
               Error);
  EXPECT_EQ(TreeFiles(Output()), earlier);
  // Neither the staging folder nor the folder for the replaced set may be left behind after a
  // failure.
  EXPECT_FALSE(fs::exists(dir_ / "VVV" / "merged.merging"));
  EXPECT_FALSE(fs::exists(dir_ / "VVV" / "merged.replaced"));

  // A later complete run replaces the earlier set.
  ASSERT_TRUE(Merge().complete);
  auto again = TreeFiles(Output());
  // The completion mark is set aside and the rest compared, so the two complete runs must match
  // file for file apart from it.
  EXPECT_EQ(again.erase(std::string(common::kCompletionMarkName)), 1u);
  auto first = earlier;
  first.erase(std::string(common::kCompletionMarkName));
  EXPECT_EQ(again, first);
}

TEST(MergeRefusal, RefusesWithTheCauseAndWritesNothing) {
  struct Case {
    std::string_view name;
    std::string message;  // the message shown starts with this
    // Defaults are no-ops, but a case that gives `{}` replaces them with an empty `std::function`,
    // which is why each call below checks it first.
    std::function<void(MergeScene&)> before_write = [](MergeScene&) {};
    std::function<void(MergeScene&)> after_write = [](MergeScene&) {};
    std::function<void(MergeRequest&)> request = [](MergeRequest&) {};
  };
  auto remove = [](const fs::path& p) { fs::remove_all(p); };
  const Case cases[] = {
      {"recent set without KESTRO.INI",
       "錯誤:找不到檔案:"_b5,
       {},
       [&](MergeScene& t) { remove(t.recent_.root / "kestro" / "kestro.ini"); }},
      {"different clinics", "錯誤:新舊病歷資料夾必定為同一個診所且都要指定資料夾"_b5,
       [](MergeScene& t) { t.recent_.code = "3501209999"; }},
      {"past set without split date", "錯誤:舊病歷資料夾未含切割日期註記"_b5,
       [](MergeScene& t) { t.past_.split_date.reset(); }},
      {"recent split date that is no date", "錯誤:新病歷資料夾未含切割日期註記"_b5,
       [](MergeScene& t) { t.recent_.split_date = "1121340"; }},
      {"recent split after the past split",
       "錯誤:新病歷資料切割日期比舊病歷資料切割日期大,中間日期會遺漏"_b5,
       [](MergeScene& t) { t.recent_.split_date = Roc(kSplit + 1); }},
      {"no clinic folder",
       "錯誤:找不到資料夾:"_b5,
       {},
       [&](MergeScene& t) { remove(t.recent_.ClinicFolder()); }},
      {"no DayLink.Dat",
       "錯誤:找不到檔案:"_b5,
       {},
       [&](MergeScene& t) { remove(t.past_.ClinicFolder() / "DayLink.Dat"); }},
      {"no MEMBER.SCR",
       "錯誤:找不到檔案:"_b5,
       {},
       [&](MergeScene& t) { remove(t.recent_.ClinicFolder() / "member.scr"); }},
      {"no CHART",
       "錯誤:找不到資料夾:"_b5,
       {},
       [&](MergeScene& t) { remove(t.recent_.ClinicFolder() / "chart"); }},
      {"no OPD.mdb",
       "錯誤:找不到檔案:"_b5,
       {},
       [&](MergeScene& t) { remove(t.recent_.root / "kestro" / "opd.mdb"); }},
      {"swapped sets",
       "錯誤:舊病歷資料夾有切割日期當日或之後的門診:"_b5,
       {},
       {},
       [](MergeRequest& r) { std::swap(r.past_root, r.recent_root); }},
      {"output inside an input",
       "錯誤:融合後資料夾不可是、包含或位於新舊病歷資料夾:"_b5,
       {},
       {},
       [](MergeRequest& r) { r.output = r.past_root / "Vornelo" / "merged"; }},
      {"output holding an input",
       "錯誤:融合後資料夾不可是、包含或位於新舊病歷資料夾:"_b5,
       {},
       {},
       [](MergeRequest& r) { r.output = r.past_root.parent_path(); }},
      {"output in the install root",
       "錯誤:融合後資料夾不可是、包含或位於套用目錄:"_b5,
       {},
       {},
       [](MergeRequest& r) { r.output = r.install_root / "merged"; }},
      {"output with other files",
       "錯誤:融合後資料夾已有其他資料:"_b5,
       {},
       [](MergeScene& t) { testing::WriteFile(t.Output() / "Kestro" / "x.txt", "x"); }},
      // Patient 2 with another name and another ID.
      {"a number that names another person", "錯誤:新舊病歷資料夾有1個病歷號是不同的人,不能融合"_b5,
       [](MergeScene& t) { t.recent_.patients[1].name = "林三"_b5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scene per case, so one case's edits cannot reach the next.
    MergeScene t;
    t.SetUpMainSets();
    if (c.before_write) c.before_write(t);
    t.past_.Write();
    t.recent_.Write();
    if (c.after_write) c.after_write(t);
    const auto past_before = TreeFiles(t.past_.root);
    const auto recent_before = TreeFiles(t.recent_.root);
    const auto output_before = TreeFiles(t.Output());
    MergeRequest request;
    request.past_root = t.past_.root;
    request.recent_root = t.recent_.root;
    request.output = t.Output();
    // An install root is set so that the case placing the output inside it has one to compare
    // against.
    request.install_root = t.dir_ / "live";
    if (c.request) c.request(request);
    MergeReport report = MergeDataSets(request, t.clock_, t.ui_, t.stop_);
    EXPECT_TRUE(report.refused);
    ASSERT_EQ(t.ui_.messages.size(), 1u);
    // A prefix test, since each message continues with a path or detail. The message is converted
    // from CP950 to UTF-8 so that a failure prints readably.
    EXPECT_EQ(t.ui_.messages[0].rfind(c.message, 0), 0u) << common::Cp950ToUtf8(t.ui_.messages[0]);
    // Every refusal must leave the output and both inputs exactly as they were before the call.
    EXPECT_EQ(TreeFiles(t.Output()), output_before);
    EXPECT_EQ(TreeFiles(t.past_.root), past_before);
    EXPECT_EQ(TreeFiles(t.recent_.root), recent_before);
  }
}

TEST_F(MergeTest, ListsEachNumberThatNamesAnotherPerson) {
  SetUpMainSets();
  // A new ID and birth make number 1 a different person in the recent set, which must refuse the
  // merge.
  recent_.patients[0].id = "Z999999999";
  recent_.patients[0].birth = 1;
  past_.Write();
  recent_.Write();

  MergeReport report = Merge();

  EXPECT_TRUE(report.refused);
  // The log names the number with the past set's ID.
  EXPECT_TRUE(Contains(ui_.log, "病歷號不同人:1 舊:A100000001 "_b5));
  EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(MergeTest, RefusesWhileAnotherRunHoldsTheOutputsFolder) {
  WriteMainSets();
  common::CreateFolders(Output().parent_path());
  // Taking the lock file in the output's parent, under a holder text, stands for a concurrent run.
  auto lock = common::ExclusiveLock::TryTake(
      Output().parent_path() / std::string(common::kLockFileName), "another merge");
  ASSERT_TRUE(lock.has_value());

  MergeReport report = Merge();

  EXPECT_TRUE(report.refused);
  // The refusal message includes the holder text that the lock was taken with.
  EXPECT_EQ(ui_.messages.back().rfind("錯誤:融合後資料夾正在被另一個工作使用:another merge"_b5, 0),
            0u);
  EXPECT_FALSE(fs::exists(Output()));
}

}  // namespace
}  // namespace hisconv::merge
