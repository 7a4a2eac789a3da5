/*
 * Tests the one-shot sequence and the two buttons that apply converted data to the install root
 * and put the pre-conversion snapshot back. The fixture builds a ProgramState on a fixed clock set
 * to ten in the morning, and points the RS page at a 耀聖 clinic folder under a temporary program
 * folder. Real steps are replaced by static functions that add their names to a shared list.
 * RunOneShot takes an array of named steps and runs each one that has a function. Each test checks
 * the flags, messages and folders it leaves behind. ApplyTest adds converted files and an install
 * root on top of the same fixture.
 */
#include "app/one_shot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using testing::RecordingUiPort;
using testing::TempDir;

class OneShotTest : public ::testing::Test {
 protected:
  // The clock counts in days, so adding 10.0 / 24 puts it at 10:00:00; that time shows up as
  // _100000 in the backup folder names checked below.
  OneShotTest() : clock_(*common::TryEncodeDate(2026, 12, 12) + 10.0 / 24), state_(clock_) {
    state_.ProgramFolder = common::FolderTextFromPath(dir_.path());
    // A new ProgramState keeps OneShotRun set until start-up ends (see run_control_test). Clearing
    // it here lets Record show that RunOneShot itself sets it while steps run, and lets the tests
    // check that it is cleared afterwards.
    state_.OneShotRun = false;
    page_.CRSHIS = "耀聖"_b5;
    page_.CRSclinicID = "3501234567";
    page_.ClinicFolder = common::FolderTextFromPath(dir_ / "RS" / "3501234567");
    // CRSorvDir is set by hand to the day's _1 folder under the clinic folder, in place of going
    // through source selection.
    page_.CRSorvDir = page_.ClinicFolder + "1151212_1\\";
    // The call list is static and outlives each fixture object, so it has to be emptied for every
    // test.
    calls().clear();
  }

  // A function-local static, because the steps are plain function pointers with no fixture object
  // to write into.
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  // Used by every fake step: it notes the call and checks that OneShotRun is set while a step
  // runs.
  static bool Record(const char* name, ProgramState& state) {
    calls().push_back(name);
    EXPECT_TRUE(state.OneShotRun);  // the steps keep their completion messages to themselves
    return true;
  }
  static bool Basic(ProgramState& s, RsPage&, common::UiPort&) { return Record("basic", s); }
  static bool Refuses(ProgramState& s, RsPage&, common::UiPort&) {
    Record("refuses", s);
    return false;
  }
  static bool Stops(ProgramState& s, RsPage&, common::UiPort&) {
    Record("stops", s);
    s.StopRequested = true;  // the user pressed 停止 while this step ran
    return true;
  }
  static bool Last(ProgramState& s, RsPage&, common::UiPort&) { return Record("last", s); }

  TempDir dir_;
  common::FixedClock clock_;
  ProgramState state_;
  RsPage page_;
  RecordingUiPort ui_;
};

// A step with no function is skipped, and a step that returns false does not end the sequence. A
// leftover StopRequested does not block the run.
TEST_F(OneShotTest, RunsEveryStepInOrderAndFinishes) {
  const OneShotStep steps[] = {
      {"basic", Basic}, {"missing", nullptr}, {"refuses", Refuses}, {"last", Last}};
  state_.StopRequested = true;  // left over from an earlier stop: cleared at the start
  // The result is true even though one step returned false.
  EXPECT_TRUE(RunOneShot(state_, page_, ui_, steps));
  EXPECT_EQ(calls(), (std::vector<std::string>{"basic", "refuses", "last"}));
  EXPECT_EQ(ui_.messages.back(), "澄岳病歷資料製作完成"_b5);
  // The fixed clock never moves, so the elapsed label reads all zeros.
  EXPECT_EQ(ui_.labels["CRSuseTime"], "耗時:00:00:00"_b5);
  EXPECT_FALSE(state_.OneShotRun);
  // With the cut date left at its default, the run sets the pharmacist name to a fixed text and
  // the date mode to 0. It also rebuilds ClinicFolder from ProgramFolder and the clinic code.
  // Compare the blank cut date test below.
  EXPECT_EQ(page_.CRSPharmacistName, "釋出處方箋"_b5);
  EXPECT_EQ(page_.ClinicFolder, state_.ProgramFolder + "RS\\3501234567\\");
  EXPECT_EQ(page_.CmakeDateMode, 0);
}

// A step that sets StopRequested and returns true ends the sequence. The later steps are not
// called and no completion message appears, yet RunOneShot still returns true.
TEST_F(OneShotTest, AStopSkipsTheRemainingStepsAndTheFinalMessage) {
  const OneShotStep steps[] = {{"stops", Stops}, {"last", Last}};
  EXPECT_TRUE(RunOneShot(state_, page_, ui_, steps));
  EXPECT_EQ(calls(), (std::vector<std::string>{"stops"}));
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_FALSE(state_.OneShotRun);  // a step started alone later shows its message again
}

// An exception from a step passes out of RunOneShot, and OneShotRun is still cleared on the way
// out.
TEST_F(OneShotTest, AFailedStepEndsTheSequenceAndClearsTheOneShotFlag) {
  // The lambda captures nothing, so it converts to the step's function pointer. It never calls
  // Record, so the call list stays empty.
  static auto throws = [](ProgramState&, RsPage&, common::UiPort&) -> bool {
    throw Error(ErrorKind::kIo, "disk full");
  };
  const OneShotStep steps[] = {{"throws", throws}, {"last", Last}};
  EXPECT_THROW(RunOneShot(state_, page_, ui_, steps), Error);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(state_.OneShotRun);
}

// A cut date of only whitespace counts as empty. The run switches to mode 1, whose target folder
// ends in _2, and creates that folder's Vornelo. The pharmacist fields typed on the page are kept.
TEST_F(OneShotTest, AnEmptyCutDateSwitchesToBeforeModeAndItsFolders) {
  page_.CRSsplitDate = " ";
  page_.CRSPharmacistName = "王藥師"_b5;
  page_.CRSPharmacistID = "A1";
  const OneShotStep steps[] = {{"last", Last}};
  EXPECT_TRUE(RunOneShot(state_, page_, ui_, steps));
  EXPECT_EQ(page_.CmakeDateMode, 1);
  EXPECT_EQ(page_.TargetRoot(), state_.ProgramFolder + "RS\\3501234567\\1151212_2\\");
  EXPECT_TRUE(fs::is_directory(common::PathFromText(page_.TargetRoot()) / "Vornelo"));
  EXPECT_EQ(page_.CRSPharmacistName, "王藥師"_b5);
  EXPECT_EQ(page_.CRSPharmacistID, "A1");
}

// A source system other than 耀聖 stops all three entry points before any step runs, and each call
// shows the same message once.
TEST_F(OneShotTest, EveryButtonRefusesWithoutASource) {
  page_.CRSHIS = "展望"_b5;
  const OneShotStep steps[] = {{"last", Last}};
  EXPECT_FALSE(RunOneShot(state_, page_, ui_, steps));
  EXPECT_FALSE(CRSreplaceNowClick(state_, page_, ui_));
  EXPECT_FALSE(CRSreturnInitClick(state_, page_, ui_));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(ui_.messages, std::vector<std::string>(3, "請先正確選取原始系統目錄"_b5));
}

// OneShotSteps is the real list. The browser test server swaps the entry named "charts", so these
// names must stay as they are.
TEST_F(OneShotTest, TheSequenceHasTheFiveStepsInOrder) {
  std::vector<std::string> names;
  for (const OneShotStep& s : OneShotSteps()) names.emplace_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"basic", "patients", "charts", "screen", "claims"}));
}

class ApplyTest : public OneShotTest {
 protected:
  // Lays out a converted target: Kestro with KESTRO.INI and OPD.mdb, and Vornelo with one patient
  // file. The install root C under the temp folder is only named here, not created.
  ApplyTest() {
    target_ = common::PathFromText(page_.TargetRoot());
    install_ = dir_ / "C";
    state_.InstallRoot = common::FolderTextFromPath(install_);
    testing::WriteFile(target_ / "Kestro" / "KESTRO.INI", "[Kestro]\r\nHostName=OLD\r\n");
    testing::WriteFile(target_ / "Kestro" / "OPD.mdb", "new opd");
    testing::WriteFile(target_ / "Vornelo" / "3501234567" / "PTdata.000", "new patients");
    // Enough yes answers for the test that applies twice.
    ui_.confirm_answers = {true, true};
  }
  fs::path target_;
  fs::path install_;
};

// Applying saves the install root's earlier contents into a backup folder named from the clock,
// then copies the target's Kestro and Vornelo over the install root. Files that only the install
// root has stay, and HostName in KESTRO.INI becomes this computer's name.
TEST_F(ApplyTest, ApplyingTwiceKeepsABackupOfEachEarlierInstall) {
  testing::WriteFile(install_ / "Kestro" / "OPD.mdb", "clinic's old opd");
  testing::WriteFile(install_ / "Kestro" / "own.txt", "kept");

  ASSERT_TRUE(CRSreplaceNowClick(state_, page_, ui_));
  // Before the confirmation, the user is first told to close the other programs.
  EXPECT_EQ(ui_.messages.front(), "請先關閉澄岳系統門診及伺服器程式"_b5);
  EXPECT_EQ(ui_.confirm_questions.front(),
            "要將轉檔後資料套用到"_b5 + state_.InstallRoot + "嗎?(原有資料會先備份)"_b5);
  EXPECT_EQ(ui_.messages.back(), "已經套用"_b5);
  EXPECT_EQ(common::ReadFileText(install_ / "Kestro" / "OPD.mdb"), "new opd");
  EXPECT_EQ(common::ReadFileText(install_ / "Kestro" / "own.txt"), "kept");
  EXPECT_EQ(common::ReadFileText(install_ / "Vornelo" / "3501234567" / "PTdata.000"),
            "new patients");
  EXPECT_EQ(common::ReadIniString(install_ / "Kestro" / "KESTRO.INI", "Kestro", "HostName", ""),
            common::ComputerNameText());
  fs::path first = install_ / "KestroVorneloBak_20261212_100000";
  EXPECT_EQ(common::ReadFileText(first / "Kestro" / "OPD.mdb"), "clinic's old opd");
  EXPECT_FALSE(fs::exists(first / "Vornelo"));  // there was none

  testing::WriteFile(target_ / "Kestro" / "OPD.mdb", "newer opd");
  ASSERT_TRUE(CRSreplaceNowClick(state_, page_, ui_));
  // The clock has not moved, so the second backup would get the same name as the first; the _2
  // suffix keeps both. It holds what the first apply installed.
  fs::path second = install_ / "KestroVorneloBak_20261212_100000_2";
  EXPECT_EQ(common::ReadFileText(first / "Kestro" / "OPD.mdb"), "clinic's old opd");
  EXPECT_EQ(common::ReadFileText(second / "Kestro" / "OPD.mdb"), "new opd");
  EXPECT_TRUE(fs::exists(second / "Vornelo" / "3501234567" / "PTdata.000"));
  EXPECT_EQ(common::ReadFileText(install_ / "Kestro" / "OPD.mdb"), "newer opd");
}

// Answering no returns false before the install root is even created.
TEST_F(ApplyTest, ANoToTheInstallRootChangesNothing) {
  ui_.confirm_answers = {false};
  EXPECT_FALSE(CRSreplaceNowClick(state_, page_, ui_));
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_NE(ui_.messages.back(), "已經套用"_b5);
}

// Without the target's Vornelo folder the apply is refused with a message naming CRSorvDir. With
// InstallRoot empty it is refused with the no-install-root message.
TEST_F(ApplyTest, RefusesWithoutTheConvertedFoldersOrAnInstallRoot) {
  fs::remove_all(target_ / "Vornelo");
  EXPECT_FALSE(CRSreplaceNowClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages.back(), page_.CRSorvDir + "資料夾未含澄岳病歷檔"_b5);
  EXPECT_FALSE(fs::exists(install_));
  state_.InstallRoot.clear();
  EXPECT_FALSE(CRSreplaceNowClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages.back(), "沒有設定套用目錄"_b5);
}

// Restore copies the clinic's InitBak snapshot over the target root and replaces it as a whole.
// Anything not in the snapshot, such as Vornelo and KESTRO.INI, is gone afterwards. The snapshot
// itself is kept, and two page checkboxes are ticked.
TEST_F(ApplyTest, RestorePutsTheSnapshotBackOrRefusesWithoutOne) {
  fs::path snapshot = dir_ / "RS" / "3501234567" / "InitBak";
  EXPECT_FALSE(CRSreturnInitClick(state_, page_, ui_));
  // rfind at position 0 checks that the message begins with this prefix.
  EXPECT_EQ(ui_.messages.back().rfind("沒有前二階段資料備份:"_b5, 0), 0u);
  EXPECT_TRUE(fs::exists(target_ / "Kestro" / "OPD.mdb"));  // nothing touched
  EXPECT_FALSE(page_.CRSmakeMXcheck);

  testing::WriteFile(snapshot / "Kestro" / "OPD.mdb", "snapshot opd");
  testing::WriteFile(snapshot / "note.txt", "n");
  ASSERT_TRUE(CRSreturnInitClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages.back(), "返還完成,可以直接[製作澄岳病歷檔]"_b5);
  EXPECT_EQ(common::ReadFileText(target_ / "Kestro" / "OPD.mdb"), "snapshot opd");
  EXPECT_EQ(common::ReadFileText(target_ / "note.txt"), "n");
  EXPECT_FALSE(fs::exists(target_ / "Vornelo"));
  EXPECT_FALSE(fs::exists(target_ / "Kestro" / "KESTRO.INI"));
  EXPECT_TRUE(page_.CRSmakeMXcheck);
  EXPECT_TRUE(page_.CRScreateAntcheck);
  EXPECT_TRUE(fs::exists(snapshot / "Kestro" / "OPD.mdb"));
}

}  // namespace
}  // namespace hisconv::app
