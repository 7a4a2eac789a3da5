/*
 * Tests the HIS page's two ways of locating a clinic system: the automatic search over the drive
 * roots C, D and E, and a folder the user picks in a dialog. Each case builds marker DBF tables in
 * a fresh temporary tree. It then runs CHISsearchClick or CHiSselectPathClick against a
 * ProgramState whose program folder and drive roots point into that tree. It checks the page
 * fields, the wm candidates searched, the dated output folder under the program folder and the
 * messages RecordingUiPort captured. A FixedClock pins the date, so the expected output folder
 * names stay the same in every run.
 */
#include "app/his_page.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"
#include "support/tool_fixtures.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using hisconv::testing::ReadTree;
using hisconv::testing::WriteFile;

// Writes a one-row table with H_NAME and H_NO columns, the marker the cases pair with 耀聖, by
// default at S/TITLE.DBF under dir; missing parent folders are created first.
void WriteTitle(const fs::path& dir, std::string_view name, std::string_view code,
                std::string_view relative = "S/TITLE.DBF") {
  fs::path path = dir / relative;
  fs::create_directories(path.parent_path());
  data::DbfWriter w(path, {{"H_NAME", 'C', 40, 0}, {"H_NO", 'C', 12, 0}});
  w.AppendRow({name, code});
  w.Finish();
}

// Writes a one-row table with CNAME and CCO_NO0 columns, the marker the cases pair with 展望; the
// automatic search cases place it under VISW.
void WriteVispara(const fs::path& dir, std::string_view name, std::string_view code,
                  std::string_view relative = "VISPARA.DBF") {
  fs::path path = dir / relative;
  fs::create_directories(path.parent_path());
  data::DbfWriter w(path, {{"CNAME", 'C', 40, 0}, {"CCO_NO0", 'C', 12, 0}});
  w.AppendRow({name, code});
  w.Finish();
}

// The 常誠 settings: name/value rows.
void WriteBasicset(const fs::path& dir, std::vector<std::pair<std::string, std::string>> rows,
                   std::string_view relative = "MAINDATA/BASICSET.DBF") {
  fs::path path = dir / relative;
  fs::create_directories(path.parent_path());
  data::DbfWriter w(path, {{"MEMO", 'C', 20, 0}, {"C_FIELD", 'C', 60, 0}});
  // Each pair becomes one row, MEMO holding the setting's name and C_FIELD its value; an empty
  // vector leaves a table with no rows.
  for (const auto& [memo, value] : rows) w.AppendRow({memo, value});
  w.Finish();
}

// Holds the name and code the 常誠 cases expect, plus a phone row that the lookup has to pass over.
std::vector<std::pair<std::string, std::string>> FullSettings() {
  return {{"診所電話"_b5, "04-22334455"},
          {"診所名稱"_b5, "常誠診所"_b5},
          {"診所健保代號"_b5, "3502000000"}};
}

// Members are public so the case lambdas, which receive the fixture, can call Root.
class HisPageTest : public ::testing::Test {
 public:  // the case tables reach the helpers
  // dir_ is declared first, so the temporary tree exists before the body creates C, D, E and prog
  // in it; clock_ precedes state_ because state_ is built from it. The fixed 2026-12-12 date is
  // what the expected 1151212_H folder names follow from.
  HisPageTest() : clock_(*common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0})), state_(clock_) {
    for (const char* d : {"C", "D", "E", "prog"}) fs::create_directories(dir_ / d);
    state_.ProgramFolder = common::FolderTextFromPath(dir_ / "prog");
    for (const char* d : {"C", "D", "E"}) {
      state_.DriveRoots.push_back(common::FolderTextFromPath(dir_ / d));
    }
  }
  fs::path Root(const char* drive) const { return dir_ / drive; }
  // Plain text concatenation, so relative must use backslashes like the folder texts the page
  // produces.
  std::string Prog(std::string_view relative) const {
    return state_.ProgramFolder + std::string(relative);
  }

  testing::TempDir dir_;
  common::FixedClock clock_;
  ProgramState state_;
  HisPage page_;
  testing::RecordingUiPort ui_;
};

// The automatic search over C, D and E.
TEST_F(HisPageTest, AutomaticSearch) {
  struct Case {
    std::string name;
    std::function<void(HisPageTest&)> prepare;
    bool found;
    std::string product, his_dir, clinic_name, clinic_id;
    std::string output;  // relative to the program folder; empty: none made
    // Folder texts of the wm folders examined, relative to the temporary root; empty when a
    // product table was found first.
    std::vector<std::string> candidates;
    std::string message;
  };
  const Case cases[] = {
      // Which product wins when several are there.
      {"耀聖 and 展望 on C: 耀聖 wins",
       [](HisPageTest& t) {
         // Both markers sit on C; the expected result shows 耀聖 is checked before 展望, and that the
         // automatic search makes no output folder for it.
         WriteTitle(t.Root("C"), "耀聖診所"_b5, "3501200000");
         WriteVispara(t.Root("C"), "展望診所"_b5, "3501300000", "VISW/VISPARA.DBF");
       },
       true,
       "耀聖"_b5,
       "C\\",
       "耀聖診所"_b5,
       "3501200000",
       "",
       {},
       ""},
      {"展望 on D is found before an unrelated wm folder on C",
       [](HisPageTest& t) {
         // A wm-prefixed folder on C without a settings table: 展望 on D still wins and no
         // candidates are listed, so product tables on the drives are tried before wm folders are
         // scanned.
         fs::create_directories(t.Root("C") / "wmtools");
         WriteVispara(t.Root("D"), "展望診所"_b5, "3501300000", "VISW/VISPARA.DBF");
       },
       true,
       "展望"_b5,
       "D\\VISW\\",
       "展望診所"_b5,
       "3501300000",
       "展望\\3501300000\\1151212_H\\"_b5,
       {},
       ""},
      // Names in any letter case.
      {"lower-case marker names",
       [](HisPageTest& t) {
         WriteVispara(t.Root("E"), "展望診所"_b5, "3501300000", "visw/vispara.dbf");
       },
       true,
       "展望"_b5,
       "E\\visw\\",
       "展望診所"_b5,
       "3501300000",
       "展望\\3501300000\\1151212_H\\"_b5,
       {},
       ""},
      {"nothing on any drive",
       [](HisPageTest& t) { WriteFile(t.Root("C") / "readme.txt", "x"); },
       false,
       "",
       "",
       "",
       "",
       "",
       {},
       "找不到任何HIS系統"_b5},
      // 常誠 under a wm folder.
      {"常誠 with its settings",
       [](HisPageTest& t) { WriteBasicset(t.Root("D") / "WMHIS", FullSettings()); },
       true,
       "常誠"_b5,
       "D\\WMHIS\\",
       "常誠診所"_b5,
       "3502000000",
       "常誠\\3502000000\\1151212_H\\"_b5,
       {"D\\WMHIS\\"},
       ""},
      {"常誠 without its settings shows 不明 and still prepares the folder",
       [](HisPageTest& t) {
         // Only the phone row, so both the name and the code fall back to 不明, and the output
         // folder is named with 不明.
         WriteBasicset(t.Root("C") / "wm", {{"診所電話"_b5, "1"}});
       },
       true,
       "常誠"_b5,
       "C\\wm\\",
       "不明"_b5,
       "不明"_b5,
       "常誠\\不明\\1151212_H\\"_b5,
       {"C\\wm\\"},
       ""},
      {"a file named wm… is passed over",
       [](HisPageTest& t) {
         // wm.txt matches the prefix but is a file, so it never becomes a candidate; wmz also
         // shows the lower-case maindata/basicset.dbf path is accepted.
         WriteFile(t.Root("C") / "wm.txt", "not a folder");
         WriteBasicset(t.Root("C") / "wmz", FullSettings(), "maindata/basicset.dbf");
       },
       true,
       "常誠"_b5,
       "C\\wmz\\",
       "常誠診所"_b5,
       "3502000000",
       "常誠\\3502000000\\1151212_H\\"_b5,
       {"C\\wmz\\"},
       ""},
      {"two wm folders: sorted without case, the first with the table wins",
       [](HisPageTest& t) {
         // Without regard to case the order is wm0, wma, WMB: wm0 has no table and is listed, wma
         // has one and ends the scan, so WMB never appears among the candidates.
         fs::create_directories(t.Root("C") / "wm0");
         WriteBasicset(t.Root("C") / "WMB", FullSettings());
         WriteBasicset(t.Root("C") / "wma", {{"診所名稱"_b5, "甲"_b5}, {"診所健保代號"_b5, "1"}});
       },
       true,
       "常誠"_b5,
       "C\\wma\\",
       "甲"_b5,
       "1",
       "常誠\\1\\1151212_H\\"_b5,
       {"C\\wm0\\", "C\\wma\\"},
       ""},
      // Codes that would lead elsewhere: nothing is made.
      {"a hostile code",
       [](HisPageTest& t) {
         // A code that would climb out of the program folder: the fields are still filled, but
         // found is false, no folder is made and the message carries the code.
         WriteVispara(t.Root("C"), "展望診所"_b5, "..\\..\\x", "VISW/VISPARA.DBF");
       },
       false,
       "展望"_b5,
       "C\\VISW\\",
       "展望診所"_b5,
       "..\\..\\x",
       "",
       {},
       "健保代碼空白或不能當作目錄名稱,沒有建立目錄:..\\..\\x"_b5},
      {"an empty code",
       [](HisPageTest& t) { WriteVispara(t.Root("C"), "展望診所"_b5, "", "VISW/VISPARA.DBF"); },
       false,
       "展望"_b5,
       "C\\VISW\\",
       "展望診所"_b5,
       "",
       "",
       {},
       "健保代碼空白或不能當作目錄名稱,沒有建立目錄:"_b5},
  };
  // Expected folder texts in the cases are relative to the temporary root and get this prefix.
  const std::string base = common::FolderTextFromPath(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty drives and program folder, so nothing an earlier case made can
    // be found.
    for (const char* d : {"C", "D", "E", "prog"}) {
      fs::remove_all(dir_ / d);
      fs::create_directories(dir_ / d);
    }
    c.prepare(*this);
    page_ = HisPage();
    // The stale name shows the search overwrites it: the nothing-found case expects it empty.
    page_.CHISclinicName = "stale"_b5;
    ui_.messages.clear();
    EXPECT_EQ(CHISsearchClick(state_, page_, ui_), c.found);
    EXPECT_EQ(page_.CHISname, c.product);
    EXPECT_EQ(page_.CHISdir, c.his_dir.empty() ? "" : base + c.his_dir);
    EXPECT_EQ(page_.CHISclinicName, c.clinic_name);
    EXPECT_EQ(page_.CHISclinicID, c.clinic_id);
    std::vector<std::string> candidates;
    for (const std::string& k : c.candidates) candidates.push_back(base + k);
    EXPECT_EQ(page_.SearchedCandidates, candidates);
    // No output expected: CHISorvDir keeps the default a fresh page has, and nothing was created
    // under prog.
    if (c.output.empty()) {
      EXPECT_EQ(page_.CHISorvDir, HisPage().CHISorvDir);
      EXPECT_TRUE(fs::is_empty(dir_ / "prog"));
    } else {
      EXPECT_EQ(page_.CHISorvDir, Prog(c.output));
      // A prepared output folder gets both the Vornelo and Kestro subfolders.
      EXPECT_TRUE(fs::is_directory(common::PathFromText(Prog(c.output) + "Vornelo")));
      EXPECT_TRUE(fs::is_directory(common::PathFromText(Prog(c.output) + "Kestro")));
    }
    if (c.message.empty()) {
      EXPECT_TRUE(ui_.messages.empty());
    } else {
      EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    }
  }
}

TEST_F(HisPageTest, ASearchRepeatedTheSameDayReusesTheFolder) {
  WriteVispara(Root("D"), "展望診所"_b5, "3501300000", "VISW/VISPARA.DBF");
  ASSERT_TRUE(CHISsearchClick(state_, page_, ui_));
  // A file placed in the dated folder must survive a second search on the same fixed date, so
  // preparing the folder does not empty an existing one.
  WriteFile(common::PathFromText(page_.CHISorvDir + "Vornelo\\kept.txt"), "x");
  ASSERT_TRUE(CHISsearchClick(state_, page_, ui_));
  EXPECT_TRUE(fs::exists(common::PathFromText(page_.CHISorvDir + "Vornelo\\kept.txt")));
}

TEST_F(HisPageTest, ADamagedTableEndsTheSearchWithTheEnginesError) {
  // A TITLE.DBF that is not a DBF: the search throws the table engine's Error instead of passing
  // over the drive.
  WriteFile(Root("C") / "S" / "TITLE.DBF", "this is no table");
  EXPECT_THROW(CHISsearchClick(state_, page_, ui_), Error);
}

// The chosen folder.
TEST_F(HisPageTest, ChosenFolder) {
  struct Case {
    std::string name;
    // Receives the folder the dialog will answer with.
    std::function<void(const fs::path& chosen)> prepare;
    bool result;
    std::string product, clinic_name, clinic_id;  // after the click
    std::string output;                           // relative to the program folder
    std::string message;
  };
  const Case cases[] = {
      {"展望", [](const fs::path& d) { WriteVispara(d, "展望診所"_b5, "3501300000"); }, true,
       "展望"_b5, "展望診所"_b5, "3501300000", "展望\\3501300000\\1151212_H\\"_b5, ""},
      {"常誠 with both settings", [](const fs::path& d) { WriteBasicset(d, FullSettings()); }, true,
       "常誠"_b5, "常誠診所"_b5, "3502000000", "常誠\\3502000000\\1151212_H\\"_b5, ""},
      {"常誠 without the code keeps the old field and prepares nothing",
       [](const fs::path& d) {
         // A name without a code: the click fails, the clinic name is still taken and CHISclinicID
         // stays empty.
         WriteBasicset(d, {{"診所名稱"_b5, "常誠診所"_b5}});
       },
       false, "常誠"_b5, "常誠診所"_b5, "", "", "BASICSET.DBF裡沒有診所名稱或健保代碼"_b5},
      // The title table is read, not the fields a former search left.
      {"耀聖 reads its title table",
       [](const fs::path& d) { WriteTitle(d, "耀聖診所"_b5, "3501200000", "s/title.dbf"); }, true,
       "耀聖"_b5, "耀聖診所"_b5, "3501200000", "耀聖\\3501200000\\1151212_H\\"_b5, ""},
      {"耀聖 with an empty code creates nothing",
       [](const fs::path& d) { WriteTitle(d, "耀聖診所"_b5, ""); }, false, "耀聖"_b5, "耀聖診所"_b5,
       "", "", "健保代碼空白或不能當作目錄名稱,沒有建立目錄:"_b5},
      {"a folder of no product", [](const fs::path& d) { WriteFile(d / "x.txt", "x"); }, false,
       "stale"_b5, "stale"_b5, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // chosen lies outside C, D and E; it and prog are recreated each case, so the emptiness check
    // on prog sees only this case's output.
    const fs::path chosen = dir_ / "chosen";
    fs::remove_all(chosen);
    fs::remove_all(dir_ / "prog");
    fs::create_directories(dir_ / "prog");
    fs::create_directories(chosen);
    c.prepare(chosen);
    page_ = HisPage();
    // Both fields start stale: the no-product case expects them kept, the others overwritten.
    page_.CHISname = "stale"_b5;
    page_.CHISclinicName = "stale"_b5;
    ui_ = testing::RecordingUiPort();
    // The queued answer is what the folder dialog returns.
    ui_.folder_answers.push_back(chosen);
    EXPECT_EQ(CHiSselectPathClick(state_, page_, ui_), c.result);
    // Exactly one dialog, with its title and the program folder as the starting path.
    ASSERT_EQ(ui_.folder_dialogs.size(), 1u);
    EXPECT_EQ(ui_.folder_dialogs[0].first, "選擇系統檔案夾"_b5);
    EXPECT_EQ(ui_.folder_dialogs[0].second, dir_ / "prog/");
    // CHISdir takes the chosen folder in every case, whether or not a product is recognized.
    EXPECT_EQ(page_.CHISdir, common::FolderTextFromPath(chosen));
    EXPECT_EQ(page_.CHISname, c.product);
    EXPECT_EQ(page_.CHISclinicName, c.clinic_name);
    EXPECT_EQ(page_.CHISclinicID, c.clinic_id);
    if (c.output.empty()) {
      EXPECT_EQ(page_.CHISorvDir, HisPage().CHISorvDir);
      EXPECT_TRUE(fs::is_empty(dir_ / "prog"));
    } else {
      EXPECT_EQ(page_.CHISorvDir, Prog(c.output));
      EXPECT_TRUE(fs::is_directory(common::PathFromText(Prog(c.output) + "Kestro")));
    }
    if (c.message.empty()) {
      EXPECT_TRUE(ui_.messages.empty());
    } else {
      EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    }
  }
}

}  // namespace
}  // namespace hisconv::app
