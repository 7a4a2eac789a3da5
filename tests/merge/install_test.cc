/*
 * Tests InstallMergedSet, which puts a merged data set into a live install root. Each scene writes
 * the main past and recent sets, merges them into Output(), and only then writes an older live
 * tree at dir_/live. The tests check four things: the backups taken, that the clinic folder is
 * replaced whole while the other files are laid over the live ones, that every refusal leaves the
 * live tree as it was, and that a declined confirmation or a held lock stops the install.
 */
#include "merge/install.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "common/completion_mark.h"
#include "common/error.h"
#include "common/exclusive_lock.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "merge/merge_fixture.h"
#include "store/chart_file.h"
#include "store/store_check.h"

namespace hisconv::merge {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using testing::MergeScene;
using testing::TreeFiles;

// What the clinic runs before the install: an older data set with files the merged set lacks.
std::map<std::string, std::string> WriteLiveTree(const fs::path& live) {
  // Some of these files have no counterpart in the merged set, such as ANTCHECK.MDB, PtData.001,
  // D000000.009 and the second clinic folder, so the tests can tell what an install removes from
  // what it leaves alone.
  const std::map<std::string, std::string> files = {
      {"Kestro/KESTRO.INI", "[System]\r\nServer=old\r\n"},
      {"Kestro/OPD.mdb", "live opd"},
      {"Kestro/ANTCHECK.MDB", "live antcheck"},
      {"Vornelo/Vornelo.INI", "live"},
      {"Vornelo/PTdata.ind", "live index"},
      {"Vornelo/3501200000/PtData.000", "live patients"},
      {"Vornelo/3501200000/PtData.001", "a higher patient file"},
      {"Vornelo/3501200000/CHART/D000000.009", "a later chart file"},
      {"Vornelo/3501299999/DayLink.Dat", "another clinic"},
  };
  for (const auto& [name, bytes] : files) testing::WriteFile(live / name, bytes);
  // The map is kept as original_, so later checks can compare the tree against it file for file.
  return files;
}

// The tree without the install root's lock file, which is the tool's own.
std::map<std::string, std::string> LiveFiles(const fs::path& live) {
  std::map<std::string, std::string> files = TreeFiles(live);
  // The install takes its lock as a file in the root; dropping that file lets an untouched tree
  // compare equal to original_.
  files.erase(std::string(common::kLockFileName));
  return files;
}

// Keeps only the entries whose path starts with `prefix` and strips the prefix, so
// "Vornelo/3501200000/PtData.000" under "Vornelo/3501200000/" becomes "PtData.000". The trailing
// slash keeps a sibling folder such as "35012000001" out.
std::map<std::string, std::string> Below(const std::map<std::string, std::string>& files,
                                         const std::string& prefix) {
  std::map<std::string, std::string> below;
  for (const auto& [name, bytes] : files) {
    if (name.rfind(prefix, 0) == 0) below[name.substr(prefix.size())] = bytes;
  }
  return below;
}

// A merged set of the main sets and a live tree to install it into.
struct InstallScene : MergeScene {
  // The live tree is written after the merge has run. Messages are then cleared so a test counts
  // only what the install itself shows.
  InstallScene() {
    WriteMainSets();
    merged_ = Merge().complete;
    live_ = dir_ / "live";
    original_ = WriteLiveTree(live_);
    ui_.messages.clear();
  }

  // False when the merge did not complete; SetUp asserts on it so no install test runs without a
  // merged set.
  bool merged_ = false;
  fs::path live_;
  std::map<std::string, std::string> original_;
};

class InstallTest : public ::testing::Test, public InstallScene {
 protected:
  void SetUp() override { ASSERT_TRUE(merged_); }
};

TEST_F(InstallTest, BacksUpTheLiveDataEachTimeAndReplacesTheClinicFolderWhole) {
  // One yes for each of the two installs' confirmation questions.
  ui_.confirm_answers = {true, true};
  InstallReport first = InstallMergedSet(Output(), live_, clock_, ui_);
  InstallReport second = InstallMergedSet(Output(), live_, clock_, ui_);

  ASSERT_TRUE(first.installed);
  ASSERT_TRUE(second.installed);
  EXPECT_EQ(first.clinic_code, testing::kMergeCode);
  // Each install shows the same two messages in turn: one before it starts and one when it has
  // finished.
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{
                              "請先關閉澄岳系統門診及伺服器程式"_b5, "備份完成,套用完成"_b5,
                              "請先關閉澄岳系統門診及伺服器程式"_b5, "備份完成,套用完成"_b5}));
  // Two installs at the same moment keep two backups; the first is the tree the clinic ran.
  EXPECT_NE(first.backup_folder, second.backup_folder);
  // The first backup is exactly the tree the clinic ran, without any lock file.
  EXPECT_EQ(TreeFiles(first.backup_folder), original_);
  // The second backup holds what the first install left, so it already carries the recent set's
  // OPD.mdb.
  EXPECT_EQ(TreeFiles(second.backup_folder)["Kestro/OPD.mdb"], "opd recent");

  // The clinic folder is the merged one, file for file: nothing of the old one survives.
  auto live = LiveFiles(live_);
  // The live PtData.001 and D000000.009 are gone, because the clinic folder equals the merged one
  // exactly.
  EXPECT_EQ(Below(live, "Vornelo/3501200000/"), TreeFiles(OutClinic()));
  EXPECT_TRUE(store::CheckStore(live_ / "Vornelo" / "3501200000").clean());
  // The rest is laid over what was there.
  EXPECT_EQ(live["Vornelo/3501299999/DayLink.Dat"], "another clinic");
  EXPECT_EQ(live["Vornelo/Vornelo.INI"], "[Vornelo]\r\nSet=recent\r\n");
  EXPECT_EQ(live["Vornelo/PTdata.ind"], TreeFiles(Output())["Vornelo/PTdata.ind"]);
  EXPECT_EQ(live["Kestro/OPD.mdb"], "opd recent");
  // A file the merged set lacks survives outside the clinic folder.
  EXPECT_EQ(live["Kestro/ANTCHECK.MDB"], "live antcheck");
  fs::path ini = live_ / "Kestro" / "KESTRO.INI";
  // The "?" default would fail the check if the installed KESTRO.INI had no HostName key.
  EXPECT_EQ(common::ReadIniString(ini, "Kestro", "HostName", "?"), common::ComputerNameText());
  EXPECT_EQ(common::ReadIniString(ini, "System", "診所名稱"_b5, ""), "測試診所recent"_b5);
  // Neither of these two files from the merged folder reaches the live root.
  EXPECT_EQ(live.count("hisconv-merge.ini"), 0u);
  EXPECT_EQ(live.count(std::string(common::kCompletionMarkName)), 0u);
}

TEST_F(InstallTest, IntoAnEmptyInstallRootTakesNoBackup) {
  ui_.confirm_answers = {true};
  fs::path empty = dir_ / "empty";
  // The root folder does not exist yet; the install creates it, and with nothing to back up the
  // backup folder stays empty.
  InstallReport report = InstallMergedSet(Output(), empty, clock_, ui_);
  ASSERT_TRUE(report.installed);
  EXPECT_TRUE(report.backup_folder.empty());
  EXPECT_EQ(Below(LiveFiles(empty), "Vornelo/3501200000/"), TreeFiles(OutClinic()));
}

// Each case gets a fresh scene, spoils or replaces the merged set, and answers yes to the
// question. It then expects a refusal with exactly one message that starts with the case's text,
// and a live tree left as it was.
TEST(InstallRefusal, RefusesWhatIsNotACompleteSoundMergedSetAndChangesNothing) {
  struct Case {
    std::string_view name;
    std::function<fs::path(InstallScene&)> setup;  // returns the merged set to install
    std::string message;                           // the refusal starts with this
    // Only the last case installs somewhere other than the live tree.
    std::function<fs::path(InstallScene&)> root = [](InstallScene& t) { return t.live_; };
  };
  const Case cases[] = {
      {"a merge that failed midway",
       [](InstallScene& t) {
         fs::path out = t.dir_ / "VVV" / "failed";
         // The after_copy callback throws when it is called with 2, so the merge stops partway and
         // leaves an incomplete folder at `out`.
         MergeRequest request{t.past_.root, t.recent_.root, out, {}, [](std::int64_t n) {
                                if (n == 2) throw Error(ErrorKind::kIo, "injected");
                              }};
         EXPECT_THROW(MergeDataSets(request, t.clock_, t.ui_, t.stop_), Error);
         t.ui_.messages.clear();
         return out;
       },
       "錯誤:融合後資料夾不是完整的融合結果,不能套用:"_b5},
      {"a folder no merge wrote",
       [](InstallScene& t) {
         // The folder holds copies of the merged folders, but no merge ever wrote it.
         fs::path out = t.dir_ / "copy";
         common::CopyFolder(t.Output() / "Kestro", out);
         common::CopyFolder(t.Output() / "Vornelo", out);
         return out;
       },
       "錯誤:融合後資料夾不是完整的融合結果,不能套用:"_b5},
      {"a file that changed size since",
       [](InstallScene& t) {
         // Same file name, different length: "another size" is 12 bytes against the 10 of "opd
         // recent".
         testing::WriteFile(t.Output() / "Kestro" / "OPD.mdb", "another size");
         return t.Output();
       },
       "錯誤:融合後資料夾不是完整的融合結果,不能套用:"_b5},
      {"damage that its inputs did not have",
       [](InstallScene& t) {
         // The first visit's first tag becomes one outside the grammar; the size stays.
         testing::PatchFile(store::ChartFilePath(t.OutClinic(), 0), 0, {99, 0});
         // Because the patch keeps the file size, only the chart check can catch it, and it
         // reports block_grammar.
         return t.Output();
       },
       "錯誤:融合後病歷檢查有問題,不能套用:block_grammar"_b5},
      {"an install root inside the set", [](InstallScene& t) { return t.Output(); },
       "錯誤:融合後資料夾不可是、包含或位於套用目錄:"_b5,
       [](InstallScene& t) { return t.Output() / "Vornelo"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallScene t;
    ASSERT_TRUE(t.merged_);
    fs::path merged = c.setup(t);
    fs::path root = c.root(t);
    t.ui_.confirm_answers = {true};
    InstallReport report = InstallMergedSet(merged, root, t.clock_, t.ui_);
    EXPECT_TRUE(report.refused);
    EXPECT_FALSE(report.installed);
    ASSERT_EQ(t.ui_.messages.size(), 1u);
    // rfind(..., 0) == 0 is a prefix test; on failure the message is shown in UTF-8.
    EXPECT_EQ(t.ui_.messages[0].rfind(c.message, 0), 0u) << common::Cp950ToUtf8(t.ui_.messages[0]);
    EXPECT_EQ(LiveFiles(t.live_), t.original_);
  }
}

// Contrasts with the damage case above: damage the inputs already had does not block an install.
TEST(InstallOfCarriedDamage, AMergedSetMayCarryThePastSetsDamageAndStillInstalls) {
  MergeScene t;
  t.SetUpMainSets();
  // Patient 1's past chain runs forward in time: damage the merge keeps, as it keeps the chain.
  t.past_.visits = {{1, 45010.4, {}}, {1, 45005.5, {}}, {2, 45020.3, {}}};
  t.past_.Write();
  t.recent_.Write();
  MergeReport report = t.Merge();
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.merged_problems[store::kProblemPatientChainOrder], 1u);
  EXPECT_GE(report.input_problems[store::kProblemPatientChainOrder], 1u);

  t.ui_.confirm_answers = {true};
  // This scene writes no live tree, so the install goes into a root that does not exist yet.
  InstallReport install = InstallMergedSet(t.Output(), t.dir_ / "live", t.clock_, t.ui_);
  EXPECT_TRUE(install.installed);
}

TEST_F(InstallTest, DoesNothingWhenTheUserDeclinesOrAnotherRunHoldsTheRoot) {
  // No answer is queued, so the single question asked does not get a yes and the install refuses.
  InstallReport declined = InstallMergedSet(Output(), live_, clock_, ui_);
  EXPECT_TRUE(declined.refused);
  EXPECT_EQ(ui_.confirm_questions.size(), 1u);
  EXPECT_EQ(LiveFiles(live_), original_);

  // The lock is held under the name "apply", which the refusal message repeats.
  auto lock = common::ExclusiveLock::TryTake(live_ / std::string(common::kLockFileName), "apply");
  ASSERT_TRUE(lock.has_value());
  ui_.confirm_answers = {true};
  InstallReport held = InstallMergedSet(Output(), live_, clock_, ui_);
  EXPECT_TRUE(held.refused);
  EXPECT_EQ(ui_.messages.back().rfind("錯誤:套用目錄正在被另一個工作使用:apply"_b5, 0), 0u);
  EXPECT_EQ(LiveFiles(live_), original_);
}

}  // namespace
}  // namespace hisconv::merge
