/*
 * Tests the diagnosis picker: letter and common-item queries against an ICD10CM.MDB built in a
 * temporary folder, and the preview toggle. It also covers clamping the window geometry to the
 * viewport, saving that geometry to DataEdit.ini and reading it back, and start-up when the
 * diagnosis database is absent. Each fixture row changes one property (listed, common, department,
 * first character), so each expected list shows which rows a query must drop.
 */
#include "app/item_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/rs_page.h"
#include "app/session.h"
#include "common/clock.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;

class ItemWindowTest : public ::testing::Test {
 protected:
  // The database goes into the program folder itself; Letter passes its path directly, while the
  // preview reaches it through state_.
  ItemWindowTest() : clock_(46000), state_(clock_) {
    state_.ProgramFolder = common::FolderTextFromPath(dir_.path());
    data::JetDatabase db = data::JetDatabase::Create(dir_ / "ICD10CM.MDB");
    db.ExecuteScript(
        "CREATE TABLE DX (ID INTEGER PRIMARY KEY AUTOINCREMENT, ICD10 TEXT(10), bList YESNO, "
        "common YESNO, Sname TEXT(100), clinicTypes TEXT(255))");
    // Each row differs from A001 in the property named in its comment, so the expected query
    // results show which filter drops it.
    struct Row {
      const char* code;
      bool listed;
      bool common;
      std::string name;
      const char* types;
    };
    const Row rows[] = {
        {"A001", true, true, "Acute x ", "01,02,"},   {"A002", true, false, "acute y", "01,"},
        {"B001", false, true, "Another", "01,"},       // not listed
        {"C001", true, true, "感冒"_b5, "01,"},        // no Latin letter
        {"D001", true, true, "Dental", "40,"},         // another department
        {"E001", true, false, "1型糖尿病"_b5, "01,"},  // a digit first
    };
    for (const Row& r : rows) {
      // Values bind by position to the five placeholders; ID is left to AUTOINCREMENT.
      db.Execute("insert into DX (ICD10, bList, common, Sname, clinicTypes) values (?,?,?,?,?)",
                 {r.code, r.listed, r.common, r.name, r.types});
    }
  }

  std::vector<std::string> Letter(std::string_view letter, std::string_view department) {
    return ItemLetterQuery(dir_ / "ICD10CM.MDB", letter, department);
  }

  testing::TempDir dir_;
  common::FixedClock clock_;
  ProgramState state_;
  testing::RecordingUiPort ui_;
};

TEST_F(ItemWindowTest, LetterAndCommonQueries) {
  // Letters compare without regard to case; names come untrimmed, listed ones of the department.
  EXPECT_EQ(Letter("A", "01"), (std::vector<std::string>{"Acute x ", "acute y"}));
  // D001 belongs only to department 40, so department 01 gets none.
  EXPECT_EQ(Letter("D", "01"), std::vector<std::string>{});
  EXPECT_EQ(Letter("D", "40"), std::vector<std::string>{"Dental"});
  // @ gathers names that do not begin with a Latin letter, here one with a Chinese first character
  // and one with a digit first.
  EXPECT_EQ(Letter("@", "01"), (std::vector<std::string>{"感冒"_b5, "1型糖尿病"_b5}));
  // An empty department matches no row.
  EXPECT_EQ(Letter("A", ""), std::vector<std::string>{});
  // A department text is a bound value: a quote in it is only a character.
  EXPECT_EQ(Letter("A", "0' or '1'='1"), std::vector<std::string>{});
  // Only rows both listed and common for 01, with names trimmed: B001 is common but not listed.
  EXPECT_EQ(ItemCommonQuery(dir_ / "ICD10CM.MDB", "01"),
            (std::vector<std::string>{"Acute x", "感冒"_b5}));
}

TEST_F(ItemWindowTest, PreviewOpensWithTheFirstDepartmentAndClosesOnTheNextClick) {
  ItemWindowPage page;
  page.CclinicTypesList = {"01", "40"};
  // With two departments the first, 01, is shown and one message names it as 家醫科; the second click
  // on the same page hides the window.
  ASSERT_TRUE(CDXpreViewClick(state_, page, ui_));
  EXPECT_TRUE(page.visible);
  EXPECT_EQ(page.caption, "診斷輸入"_b5);
  EXPECT_EQ(page.Citem, (std::vector<std::string>{"Acute x", "感冒"_b5}));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"選擇超過一科,只顯示"_b5 + "家醫科"_b5});
  ASSERT_TRUE(CDXpreViewClick(state_, page, ui_));
  EXPECT_FALSE(page.visible);

  ItemWindowPage none;
  ui_.messages.clear();
  // An empty department list still returns true, but only reports the message and loads no items.
  ASSERT_TRUE(CDXpreViewClick(state_, none, ui_));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"沒有選擇使用科別"_b5});
  EXPECT_TRUE(none.Citem.empty());
}

TEST(ItemWindowGeometry, ClampKeepsTheWindowUsableAndReachable) {
  struct Case {
    std::string_view name;
    ItemWindowGeometry in;
    int viewport_width, viewport_height;
    ItemWindowGeometry out;
  };
  // Worked case: left 5000 in a 1280-wide viewport becomes 1280-805=475 and top 3000 becomes
  // 800-436=364. A window larger than the viewport goes to 0,0. Sizes at or below zero take 805 by
  // 436, and columns are kept in 1..4. A 0 by 0 viewport only lifts negative positions to 0.
  const Case cases[] = {
      {"defaults stay", {100, 4, 805, 436, 3}, 1280, 800, {100, 4, 805, 436, 3}},
      {"sizes <= 0", {0, 0, 0, -5, 0}, 1280, 800, {0, 0, 805, 436, 1}},
      {"too many columns", {0, 0, 900, 500, 9}, 1280, 800, {0, 0, 900, 500, 4}},
      {"off screen right and below", {5000, 3000, 805, 436, 3}, 1280, 800, {475, 364, 805, 436, 3}},
      {"larger than the viewport", {300, 200, 1500, 900, 3}, 1280, 800, {0, 0, 1500, 900, 3}},
      {"off screen left and above", {-900, -50, 805, 436, 3}, 1280, 800, {0, 0, 805, 436, 3}},
      {"viewport unknown", {-1, 9000, 805, 436, 3}, 0, 0, {0, 9000, 805, 436, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemWindowGeometry g = ClampItemWindowGeometry(c.in, c.viewport_width, c.viewport_height);
    EXPECT_EQ(std::vector<int>({g.left, g.top, g.width, g.height, g.columns}),
              std::vector<int>({c.out.left, c.out.top, c.out.width, c.out.height, c.out.columns}));
  }
}

TEST_F(ItemWindowTest, SavedGeometryIsReadBackAndOtherKeysStay) {
  // An unrelated key written first must survive the geometry save.
  common::WriteIniString(dir_ / "DataEdit.ini", "Rsystem", "一轉目錄"_b5, "C:\\SRC\\");
  SaveItemWindowGeometry(state_, {120, 30, 900, 500, 4});
  EXPECT_EQ(state_.ItemWindow.width, 900);
  // A fresh state read from the same folder shows the values come from the file, not from state_.
  ProgramState reread(clock_);
  reread.ProgramFolder = state_.ProgramFolder;
  RsPage page;
  LoadProgramSettings(reread, page);
  EXPECT_EQ(
      std::vector<int>({reread.ItemWindow.left, reread.ItemWindow.top, reread.ItemWindow.width,
                        reread.ItemWindow.height, reread.ItemWindow.columns}),
      std::vector<int>({120, 30, 900, 500, 4}));
  EXPECT_EQ(page.CRSdir, "C:\\SRC\\");
}

TEST(StartUp, AMissingDiagnosisMasterIsReportedAndTheRestStillRuns) {
  testing::TempDir dir;
  // The ini carries a directory and a column count, but no ICD10CM.MDB is created in the folder.
  common::WriteIniString(dir / "DataEdit.ini", "Rsystem", "一轉目錄"_b5, "C:\\SRC\\");
  common::WriteIniString(dir / "DataEdit.ini", "預覽視窗"_b5, "處置視窗欄值"_b5, "2");
  Session session;
  session.clock = std::make_unique<common::FixedClock>(46000);
  session.state = std::make_unique<ProgramState>(*session.clock);
  session.state->ProgramFolder = common::FolderTextFromPath(dir.path());
  // Start-up returns its problems as messages instead of stopping at the first one.
  std::vector<std::string> messages = RunStartUp(session);
  ASSERT_EQ(messages.size(), 1u);
  // The one message begins with the database-opening prefix; the text after it is not checked.
  EXPECT_EQ(messages[0].rfind("診斷資料庫ICD10CM.MDB無法開啟:"_b5, 0), 0u);
  EXPECT_EQ(session.page.CRSdir, "C:\\SRC\\");
  // Columns come from the ini, while width keeps the 805 default.
  EXPECT_EQ(session.state->ItemWindow.columns, 2);
  EXPECT_EQ(session.state->ItemWindow.width, 805);
  EXPECT_FALSE(session.state->OneShotRun);
}

}  // namespace
}  // namespace hisconv::app
