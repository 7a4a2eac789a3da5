/*
 * Tests the combine page's handlers over the merge fixture's recent and past record sets. Each
 * folder choice goes through the recording UI port, which answers the dialog from a queue. A
 * chosen set fills the page's name, code and split date and, when the code is usable, the output
 * folder. Merging reads the sets themselves and refuses an output inside the install root.
 * Installing needs an install root and a confirmed prompt.
 */
#include "app/combine_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/program_state.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/merge_fixture.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using testing::kSplit;
using testing::Roc;

// The page over the main merge sets, with a program folder of its own.
class CombinePageTest : public ::testing::Test, public testing::MergeScene {
 protected:
  // The program folder must exist because the first dialog opens there when the page's path field
  // names no folder.
  CombinePageTest() : state_(clock_) {
    common::CreateFolders(dir_ / "prog");
    state_.ProgramFolder = common::FolderTextFromPath(dir_ / "prog");
    WriteMainSets();
  }

  // Queues one dialog answer, then clicks. std::nullopt plays a cancelled dialog, after which the
  // handler returns false.
  bool Choose(bool (*click)(ProgramState&, CombinePage&, common::UiPort&),
              std::optional<fs::path> answer) {
    ui_.folder_answers.push_back(std::move(answer));
    return click(state_, page_, ui_);
  }

  // The output folder text is the program folder, VVV, the clinic code and today's ROC date, each
  // ending in a backslash as the page field holds it.
  std::string ExpectedOutput() const {
    return state_.ProgramFolder + "VVV\\" + testing::kMergeCode + "\\" + Roc(clock_.Today()) + "\\";
  }

  ProgramState state_;
  CombinePage page_;
};

TEST_F(CombinePageTest, ChoosingASetShowsItsClinicAndSplitDateAndNamesTheOutput) {
  ASSERT_TRUE(Choose(CsetNewPathClick, recent_.root));
  // "C:\" is no folder here: the dialog opens at the program folder.
  ASSERT_EQ(ui_.folder_dialogs.size(), 1u);
  EXPECT_EQ(ui_.folder_dialogs[0].first, "選擇近期病歷資料夾"_b5);
  EXPECT_EQ(ui_.folder_dialogs[0].second, common::PathFromText(state_.ProgramFolder));
  EXPECT_EQ(page_.CnewPath, common::FolderTextFromPath(recent_.root));
  EXPECT_EQ(page_.CnewName, "測試診所recent"_b5);
  EXPECT_EQ(page_.CnewID, testing::kMergeCode);
  EXPECT_EQ(page_.CnewSplitDate, Roc(kSplit));
  EXPECT_EQ(page_.CcombinePath, ExpectedOutput());
  // Nothing is made on disk until the merge runs.
  EXPECT_FALSE(fs::exists(dir_ / "prog" / "VVV"));

  ASSERT_TRUE(Choose(CsetOldPathClick, past_.root));
  EXPECT_EQ(ui_.folder_dialogs[1].first, "選擇過去病歷資料夾"_b5);
  EXPECT_EQ(page_.ColdName, "測試診所past"_b5);
  EXPECT_EQ(page_.ColdSplitDate, Roc(kSplit));

  // The next choice opens where the field points; a cancelled one changes nothing.
  EXPECT_FALSE(Choose(CsetNewPathClick, std::nullopt));
  EXPECT_EQ(ui_.folder_dialogs[2].second, common::PathFromText(page_.CnewPath));
  EXPECT_EQ(page_.CnewName, "測試診所recent"_b5);
}

// A folder lacking Kestro\KESTRO.INI clears the three fields. A code with a parent step is shown
// in its field. Neither case rewrites the output path.
TEST_F(CombinePageTest, AFolderWithoutKestroIniOrWithAnUnusableCodeLeavesTheOutputAlone) {
  page_.CcombinePath = "unchanged";
  ASSERT_TRUE(Choose(CsetNewPathClick, dir_ / "prog"));
  EXPECT_EQ(page_.CnewName, "");
  EXPECT_EQ(page_.CnewID, "");
  EXPECT_EQ(page_.CnewSplitDate, "");
  EXPECT_EQ(page_.CcombinePath, "unchanged");

  testing::WriteFile(dir_ / "odd" / "Kestro" / "KESTRO.INI",
                     "[System]\r\n"_b5 + "診所健保代碼=..\\x"_b5 + "\r\n");
  ASSERT_TRUE(Choose(CsetOldPathClick, dir_ / "odd"));
  EXPECT_EQ(page_.ColdID, "..\\x");
  EXPECT_EQ(page_.CcombinePath, "unchanged");
}

TEST_F(CombinePageTest, TheMergeReadsTheSetsNotTheFields) {
  ASSERT_TRUE(Choose(CsetNewPathClick, recent_.root));
  ASSERT_TRUE(Choose(CsetOldPathClick, past_.root));
  // The merge writes fields edited after choosing back from the sets, as the checks below show.
  page_.CnewID = "edited";
  page_.ColdSplitDate = "";
  ASSERT_TRUE(CcombineClick(state_, page_, ui_));
  EXPECT_TRUE(page_.LastMerge.complete);
  EXPECT_EQ(page_.CnewID, testing::kMergeCode);
  EXPECT_EQ(page_.ColdSplitDate, Roc(kSplit));
  EXPECT_EQ(ui_.messages.back(), "融合完成"_b5);
  EXPECT_TRUE(fs::is_directory(common::PathFromText(ExpectedOutput()) / "Vornelo"));
}

TEST_F(CombinePageTest, TheOutputStaysOutOfTheInstallRoot) {
  ASSERT_TRUE(Choose(CsetNewPathClick, recent_.root));
  ASSERT_TRUE(Choose(CsetOldPathClick, past_.root));
  // Pointing the install root at the program folder puts the output inside it, so the merge
  // refuses.
  state_.InstallRoot = state_.ProgramFolder;
  EXPECT_FALSE(CcombineClick(state_, page_, ui_));
  EXPECT_TRUE(page_.LastMerge.refused);
}

TEST_F(CombinePageTest, InstallNeedsAnInstallRootAndShowsWhereTheBackupWent) {
  ASSERT_TRUE(Choose(CsetNewPathClick, recent_.root));
  ASSERT_TRUE(Choose(CsetOldPathClick, past_.root));
  ASSERT_TRUE(CcombineClick(state_, page_, ui_));

  EXPECT_FALSE(CcombineTouseClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages.back(), "沒有設定套用目錄"_b5);

  fs::path live = dir_ / "live";
  testing::WriteFile(live / "Kestro" / "KESTRO.INI", "[System]\r\n");
  state_.InstallRoot = common::FolderTextFromPath(live);
  // The single queued yes answers the install's confirmation. The backup folder the install
  // reports is then copied into the page field and holds a Kestro folder.
  ui_.confirm_answers = {true};
  ASSERT_TRUE(CcombineTouseClick(state_, page_, ui_));
  EXPECT_EQ(page_.CcombineBakPath, common::FolderTextFromPath(page_.LastInstall.backup_folder));
  EXPECT_TRUE(fs::is_directory(common::PathFromText(page_.CcombineBakPath) / "Kestro"));
}

}  // namespace
}  // namespace hisconv::app
