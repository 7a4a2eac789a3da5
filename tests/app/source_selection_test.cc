/*
 * Tests the RS page's source folder button. It asks for a folder, tells from marker files which
 * system it belongs to, and for a 耀聖 folder reads the clinic name and code from the first row of
 * S\TITLE.DBF. On success it records the folder in DataEdit.ini and lays out the clinic and day
 * output folders under ProgramFolder. It then loads the pharmacist and opening-date settings from
 * the clinic's data.ini, showing a notice for each one that is missing. The fixture answers the
 * folder dialog through RecordingUiPort on a fixed clock. LoadProgramSettings, which reads
 * DataEdit.ini back, is tested last.
 */
#include "app/source_selection.h"

#include <gtest/gtest.h>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using common::PathFromText;

// A 耀聖 source folder holding S\TITLE.DBF with two clinic rows; the first one counts.
void WriteTitle(const fs::path& source, std::string_view h_name, std::string_view h_no,
                std::string_view s_folder = "S", std::string_view file = "TITLE.DBF") {
  // The table's folder and file name can be given in another letter case to test that the lookup
  // ignores case.
  fs::create_directories(source / s_folder);
  data::DbfWriter writer(source / s_folder / file,
                         {{"H_NAME", 'C', 40, 0}, {"H_NO", 'C', 12, 0}, {"H_ADDR", 'C', 20, 0}});
  writer.AppendRow({h_name, h_no, "x"});
  // The second row has a different code, which shows that only the first row is read.
  writer.AppendRow({"second"_b5, "9999999999", "y"});
  writer.Finish();
}

class SourceSelection : public ::testing::Test {
 protected:
  SourceSelection()
      : clock_(*common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0})), state_(clock_) {
    fs::create_directories(home_.path() / "prog");
    state_.ProgramFolder = common::FolderTextFromPath(home_.path() / "prog");
    source_ = home_.path() / "src";
    fs::create_directories(source_);
  }

  // Queues one dialog answer, with std::nullopt meaning the dialog was cancelled, then clicks the
  // button.
  bool Select(const std::optional<fs::path>& answer) {
    ui_.folder_answers.push_back(answer);
    return CRSselectPathClick(state_, page_, ui_);
  }

  // ProgramFolder ends in a backslash, so a relative path is appended as text and then converted
  // to a path.
  fs::path Prog(std::string_view relative) const {
    return PathFromText(state_.ProgramFolder + std::string(relative));
  }

  testing::TempDir home_;
  common::FixedClock clock_;
  ProgramState state_;
  RsPage page_;
  testing::RecordingUiPort ui_;
  fs::path source_;
};

TEST_F(SourceSelection, AcceptsAClinicFolderAndLaysOutTheOutput) {
  // The spaces inside and around the name are dropped, and the code is trimmed.
  WriteTitle(source_, "  仁 愛 診所  "_b5, " 3501200000");
  ASSERT_TRUE(Select(source_));  // chosen without a trailing separator

  const std::string crs_dir = common::FolderTextFromPath(source_);
  EXPECT_EQ(page_.CRSdir, crs_dir);
  EXPECT_EQ(page_.CRSdir.back(), '\\');
  EXPECT_EQ(page_.CRSclinicName, "仁愛診所"_b5);
  EXPECT_EQ(page_.CRSclinicID, "3501200000");
  EXPECT_EQ(page_.CRSHIS, "耀聖"_b5);

  EXPECT_EQ(page_.ClinicFolder, state_.ProgramFolder + "RS\\3501200000\\");
  EXPECT_EQ(page_.TargetRoot(), page_.ClinicFolder + "1151212_1\\");
  EXPECT_EQ(page_.CRSorvDir, page_.TargetRoot());
  EXPECT_EQ(page_.VorneloFolder, page_.TargetRoot() + "Vornelo\\3501200000\\");
  EXPECT_EQ(page_.DataIniPath, page_.ClinicFolder + "data.ini");
  for (std::string_view folder :
       {"RS\\3501200000\\1151212_1\\Kestro", "RS\\3501200000\\1151212_1\\Vornelo\\3501200000"}) {
    EXPECT_TRUE(fs::is_directory(Prog(folder))) << folder;
  }

  // The default "-" makes the check fail if the key is missing.
  EXPECT_EQ(common::ReadIniString(Prog("DataEdit.ini"), "Rsystem", "一轉目錄"_b5, "-"), crs_dir);
  // No data.ini yet: both notices, name first.
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{"沒有藥師資料,無藥師請忽略"_b5, "尚未設定開業日期"_b5}));
  // No CRSdir was set in this test, so the dialog opens at ProgramFolder.
  ASSERT_EQ(ui_.folder_dialogs.size(), 1u);
  EXPECT_EQ(ui_.folder_dialogs[0].first, "選擇原系統檔案夾"_b5);
  EXPECT_EQ(ui_.folder_dialogs[0].second, PathFromText(state_.ProgramFolder));
}

// The data.ini file name and its section are both found in any letter case, and DataIniPath keeps
// the spelling found on disk. Every selection rereads the file, so the fields follow its current
// contents.
TEST_F(SourceSelection, ReadsTheClinicSettingsOfDataIni) {
  WriteTitle(source_, "CLINIC", "3501200000", "s", "title.dbf");  // any letter case
  fs::create_directories(Prog("RS\\3501200000"));
  testing::WriteFile(Prog("RS\\3501200000\\DATA.INI"),
                     "[SYSTEM]\r\n開業日期=0950101\r\nPharmacistname=王藥師\r\n"
                     "PharmacistID=A123456789\r\n"_b5);
  // The stale name is overwritten from the file.
  page_.CRSPharmacistName = "old";
  ASSERT_TRUE(Select(source_));
  EXPECT_EQ(page_.CstartDate, "0950101");
  EXPECT_EQ(page_.CRSPharmacistName, "王藥師"_b5);
  EXPECT_EQ(page_.CRSPharmacistID, "A123456789");
  EXPECT_EQ(page_.DataIniPath, page_.ClinicFolder + "DATA.INI");  // the spelling on disk
  EXPECT_TRUE(ui_.messages.empty());

  // A key that is gone empties its field and brings its notice back.
  testing::WriteFile(Prog("RS\\3501200000\\DATA.INI"), "[system]\r\n開業日期=0950101\r\n"_b5);
  ASSERT_TRUE(Select(source_));
  EXPECT_EQ(page_.CRSPharmacistName, "");
  EXPECT_EQ(page_.CRSPharmacistID, "");
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"沒有藥師資料,無藥師請忽略"_b5});
}

// Any system other than 耀聖 is refused with a message naming it. 展望 markers win over 耀聖 ones, 常誠's
// marker matches in any case, and a folder named like a marker does not count. Only CRSdir
// changes, to the chosen folder.
TEST_F(SourceSelection, RefusesOtherSystemsAndChangesNothing) {
  struct Case {
    std::string_view name;
    std::vector<std::string> markers;  // below the source folder; a trailing "/" makes a folder
    std::string_view system;           // UTF-8
  };
  const std::vector<Case> cases = {
      {"both markers: 展望 wins", {"VISPARA.DBF", "S/TITLE.DBF"}, "展望"},
      {"常誠 in any letter case", {"maindata/BasicSet.dbf", "S/TITLE.DBF"}, "常誠"},
      {"a folder named like a marker is no marker", {"VISPARA.DBF/", "S/TITLE.DBF/"}, "不明系統"},
      {"empty folder", {}, "不明系統"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const std::string& marker : c.markers) {
      if (marker.back() == '/') {
        fs::create_directories(dir.path() / marker);
      } else {
        testing::WriteFile(dir.path() / marker, "x");
      }
    }
    // These markers show that a refusal leaves the detected system and the clinic code untouched.
    page_.CRSHIS = "old";
    page_.CRSclinicID = "1234";
    ui_.messages.clear();
    EXPECT_FALSE(Select(dir.path()));
    EXPECT_EQ(ui_.messages,
              std::vector<std::string>{"你選取的系統是"_b5 + common::Utf8ToCp950(c.system) +
                                       ",與目前設定要耀聖系統不合"_b5});
    EXPECT_EQ(page_.CRSHIS, "old");
    EXPECT_EQ(page_.CRSclinicID, "1234");
    EXPECT_EQ(page_.CRSdir, common::FolderTextFromPath(dir.path()));
    EXPECT_FALSE(fs::exists(Prog("DataEdit.ini")));
    EXPECT_FALSE(fs::exists(Prog("RS")));
  }
}

// Cancelling returns false before any detection, and CRSHIS stays at its default.
TEST_F(SourceSelection, CancelledDialogChangesNothing) {
  WriteTitle(source_, "CLINIC", "3501200000");
  page_.CRSdir = common::FolderTextFromPath(source_);
  page_.CRSPharmacistName = "typed";
  page_.CstartDate = "1000101";
  EXPECT_FALSE(Select(std::nullopt));
  // source_ / "" is the folder with a trailing separator, which is how CRSdir is stored.
  EXPECT_EQ(ui_.folder_dialogs[0].second, source_ / "");  // the dialog starts at CRSdir
  // No detection, no message, no folder, and the typed fields keep their text.
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(page_.CRSHIS, "");
  EXPECT_EQ(page_.CRSPharmacistName, "typed");
  EXPECT_EQ(page_.CstartDate, "1000101");
  EXPECT_FALSE(fs::exists(Prog("DataEdit.ini")));
  EXPECT_FALSE(fs::exists(Prog("RS")));
}

// The day folder depends on the clock's day and the mode. A second selection on the same day
// reuses 1151212_1 without wiping its files. A day later, 1151213_1 is made beside the old folder.
TEST_F(SourceSelection, SameDayReusesTheFolderAndANewDayMakesAnother) {
  WriteTitle(source_, "CLINIC", "3501200000");
  ASSERT_TRUE(Select(source_));
  testing::WriteFile(PathFromText(page_.TargetRoot() + "Kestro\\KESTRO.INI"), "kept");
  ASSERT_TRUE(Select(source_));
  EXPECT_EQ(page_.TargetRoot(), page_.ClinicFolder + "1151212_1\\");
  EXPECT_TRUE(fs::exists(PathFromText(page_.TargetRoot() + "Kestro\\KESTRO.INI")));

  clock_.Set(clock_.Now() + 1);
  ASSERT_TRUE(Select(source_));
  EXPECT_EQ(page_.TargetRoot(), page_.ClinicFolder + "1151213_1\\");
  EXPECT_TRUE(fs::is_directory(PathFromText(page_.ClinicFolder + "1151212_1")));
}

// Mode 1 gives the _2 folder. Clicking the mode control after setting 0 moves every derived path
// back to _1 and creates its Kestro and Vornelo folders.
TEST_F(SourceSelection, ModeChoosesTheSuffix) {
  WriteTitle(source_, "CLINIC", "3501200000");
  page_.CmakeDateMode = 1;
  ASSERT_TRUE(Select(source_));
  EXPECT_EQ(page_.TargetRoot(), page_.ClinicFolder + "1151212_2\\");

  page_.CmakeDateMode = 0;
  CmakeDateModeClick(state_, page_, ui_);
  EXPECT_EQ(page_.TargetRoot(), page_.ClinicFolder + "1151212_1\\");
  EXPECT_EQ(page_.VorneloFolder, page_.TargetRoot() + "Vornelo\\3501200000\\");
  EXPECT_TRUE(fs::is_directory(PathFromText(page_.VorneloFolder)));
  EXPECT_TRUE(fs::is_directory(PathFromText(page_.TargetRoot() + "Kestro")));

  // Without a clinic code the click does nothing.
  RsPage fresh;
  fresh.CmakeDateMode = 1;
  CmakeDateModeClick(state_, fresh, ui_);
  EXPECT_EQ(fresh.CRSorvDir, "C:\\Halvaria\\Normadex\\RS\\");
  EXPECT_EQ(fresh.VorneloFolder, "");
}

// The name's last byte is 0x5C, the same value as a backslash. CRSdir keeps that byte and still
// gets its own trailing separator.
TEST_F(SourceSelection, FolderNameEndingInA5CTrailByte) {
  fs::path source = home_.path() / "許";  // cp950 B3 5C
  WriteTitle(source, "CLINIC", "3501200000");
  ASSERT_TRUE(Select(source));
  EXPECT_EQ(page_.CRSdir.substr(page_.CRSdir.size() - 3), "\xB3\x5C\\");
  EXPECT_EQ(page_.CRSHIS, "耀聖"_b5);
}

// Codes that are empty or contain "..", a separator or a colon cannot name a folder. Selection
// fails with a format error naming TITLE.DBF, before the page or the RS folder changes.
TEST_F(SourceSelection, ClinicCodeThatIsNoFolderNameIsAnError) {
  for (std::string_view code : {"", "..", "../x", "a\\b", "a:b"}) {
    SCOPED_TRACE(code);
    testing::TempDir dir;
    WriteTitle(dir.path(), "CLINIC", code);
    RsPage page;
    ui_.folder_answers.push_back(dir.path());
    try {
      CRSselectPathClick(state_, page, ui_);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFormat);
      EXPECT_NE(std::string(e.what()).find("TITLE.DBF"), std::string::npos) << e.what();
    }
    EXPECT_EQ(page.CRSHIS, "");
    EXPECT_FALSE(fs::exists(Prog("RS")));
  }
}

// DataEdit.ini is written before the table is read, so a broken table still leaves the folder
// recorded while CRSHIS stays empty.
TEST_F(SourceSelection, UnreadableTitleTableEndsTheSelectionAfterTheSettingsWrite) {
  testing::WriteFile(source_ / "S" / "TITLE.DBF", "not a table");
  try {
    Select(source_);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("TITLE.DBF"), std::string::npos) << e.what();
  }
  EXPECT_EQ(page_.CRSHIS, "");
  EXPECT_EQ(common::ReadIniString(Prog("DataEdit.ini"), "Rsystem", "一轉目錄"_b5, ""),
            page_.CRSdir);
}

// Without DataEdit.ini the window defaults apply and CRSdir is cleared. OneShotRun also ends
// false, although a new ProgramState starts with it set.
TEST(LoadProgramSettings, DefaultsAndStoredValues) {
  testing::TempDir home;
  common::FixedClock clock(0);
  ProgramState state(clock);
  state.ProgramFolder = common::FolderTextFromPath(home.path());
  RsPage page;
  page.CRSdir = "stale";
  LoadProgramSettings(state, page);  // no DataEdit.ini
  EXPECT_EQ(page.CRSdir, "");
  EXPECT_EQ(state.ItemWindow.left, 100);
  EXPECT_EQ(state.ItemWindow.top, 4);
  EXPECT_EQ(state.ItemWindow.width, 805);
  EXPECT_EQ(state.ItemWindow.height, 436);
  EXPECT_EQ(state.ItemWindow.columns, 3);
  EXPECT_FALSE(state.OneShotRun);

  // The file name, section and keys are matched without regard to case. A value that is not a
  // number keeps its default, and spaces around a number are accepted.
  testing::WriteFile(
      home.path() / "dataedit.INI",
      "[預覽視窗]\r\n處置視窗左邊值=12\r\n處置視窗寬長值=wide\r\n處置視窗欄值= 5 \r\n"
      "[RSYSTEM]\r\n一轉目錄=D:\\耀聖\\\r\n"_b5);
  ProgramState again(clock);
  again.ProgramFolder = state.ProgramFolder;
  LoadProgramSettings(again, page);
  EXPECT_EQ(again.ItemWindow.left, 12);
  EXPECT_EQ(again.ItemWindow.width, 805);  // not a number: the default
  EXPECT_EQ(again.ItemWindow.columns, 5);
  EXPECT_EQ(page.CRSdir, "D:\\耀聖\\"_b5);
}

}  // namespace
}  // namespace hisconv::app
