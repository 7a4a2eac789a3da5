/*
 * Tests the settings page's anonymise button. It takes a clinic code, finds that clinic's folder
 * under the install root's Vornelo, saves a timestamped backup beside it, and replaces the patient
 * data in place. The fixture writes a small sample store for clinic 3501 and fixes the clock at
 * 10:00:00, which names the backup folder.
 */
#include "app/settings_page.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/text.h"
#include "store/patient_file.h"
#include "store/small_store.h"
#include "store/store_check.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"
#include "support/tool_fixtures.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;

class SettingsPageTest : public ::testing::Test {
 protected:
  SettingsPageTest()
      : clock_(*common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0})), state_(clock_) {
    testing::WriteSmallStore(dir_ / "install" / "Vornelo" / "3501");
    state_.InstallRoot = common::FolderTextFromPath(dir_ / "install");
  }

  testing::TempDir dir_;
  common::FixedClock clock_;
  ProgramState state_;
  SettingsPage page_;
  testing::RecordingUiPort ui_;
};

TEST_F(SettingsPageTest, AnonymisesTheInstalledClinicFolder) {
  // The spaces around the code are trimmed before the folder is looked up.
  page_.CreplacePTclinic = " 3501 ";
  ui_.confirm_answers = {true};
  ASSERT_TRUE(CreplacePTdataClick(state_, page_, ui_));
  const fs::path folder = dir_ / "install" / "Vornelo" / "3501";
  store::PatientRecord r;
  ASSERT_TRUE(store::LoadPatientRecord(folder, 1, r));
  // After anonymising, the national ID is no longer the sample's original, and the store still
  // passes CheckStore.
  EXPECT_NE(r.national_id(), "A123456781");
  EXPECT_TRUE(store::CheckStore(folder).clean());
  EXPECT_TRUE(fs::is_directory(dir_ / "install" / "Vornelo" / "3501_AnonymiseBak_20261212_100000"));
  EXPECT_EQ(ui_.labels["CinputNo"], "3");
}

TEST_F(SettingsPageTest, RefusesACodeWithoutAFolderOrOneThatLeadsElsewhere) {
  const auto before = testing::ReadTree(dir_.path());
  // Empty, blank, path-like and unknown codes all get the same "does not exist" message before any
  // question is asked. The whole temp tree stays unchanged.
  for (const char* code : {"", "   ", "..", "../Vornelo/3501", "35\\01", "35/01", "C:", "9999"}) {
    SCOPED_TRACE(code);
    page_.CreplacePTclinic = code;
    ui_.messages.clear();
    ui_.confirm_answers = {true};
    EXPECT_FALSE(CreplacePTdataClick(state_, page_, ui_));
    EXPECT_EQ(ui_.messages, std::vector<std::string>{"輸入的診所代碼不存在"_b5});
  }
  EXPECT_TRUE(ui_.confirm_questions.empty());
  EXPECT_EQ(testing::ReadTree(dir_.path()), before);

  // An empty InstallRoot is refused with its own message, even for a valid code.
  state_.InstallRoot.clear();
  page_.CreplacePTclinic = "3501";
  ui_.messages.clear();
  EXPECT_FALSE(CreplacePTdataClick(state_, page_, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"沒有設定套用目錄"_b5});
}

}  // namespace
}  // namespace hisconv::app
