/*
 * Runs the item window's queries against the diagnosis master and keeps the window's geometry. The
 * button handlers take the first checked department as the one in use, query ICD10CM.MDB in the
 * program folder for short names, and put the result in Citem. ClampItemWindowGeometry repairs a
 * stored geometry before it is used, and SaveItemWindowGeometry writes it to DataEdit.ini and to
 * the state.
 */
#include "app/item_window.h"

#include <algorithm>
#include <string>

#include "common/files.h"
#include "common/ini_file.h"
#include "common/tables.h"
#include "common/text.h"
#include "data/jet_database.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

std::vector<std::string> ShortNames(const fs::path& master, std::string_view sql,
                                    const std::vector<data::Value>& params, bool trim) {
  // Each call opens the database again, so every click reads the master as it is on disk at that
  // moment.
  data::JetDatabase db = data::JetDatabase::Open(master);
  data::Recordset rows = db.Select(sql, params);
  std::vector<std::string> names;
  for (; !rows.AtEnd(); rows.Next()) {
    std::string name = rows.FieldByName("Sname").AsText();
    names.push_back(trim ? std::string(common::Trim(name)) : name);
  }
  return names;
}

fs::path MasterPath(const ProgramState& state) {
  fs::path folder = common::PathFromText(state.ProgramFolder);
  // The file name is matched without regard to case; when nothing matches, the plain name in the
  // program folder is returned.
  return common::ResolveIgnoreCase(folder, "ICD10CM.MDB").value_or(folder / "ICD10CM.MDB");
}

std::string DepartmentInUse(const ItemWindowPage& page) {
  return page.CclinicTypesList.empty() ? std::string() : page.CclinicTypesList.front();
}

}  // namespace

std::vector<std::string> ItemLetterQuery(const fs::path& master, std::string_view letter,
                                         std::string_view department) {
  if (department.empty()) return {};
  // The department is matched anywhere within clinicTypes, for example department "07" becomes the
  // pattern "%07%".
  std::string pattern = "%" + std::string(department) + "%";
  if (letter == "@") {
    // The "@" button selects names whose first character lies outside both A-Z and a-z, such as
    // digits or Chinese characters.
    return ShortNames(master,
                      "select Sname from DX where Sname like '[!A-Z]%' AND Sname like '[!a-z]%'"
                      " AND bList=True AND clinicTypes like ?",
                      {pattern}, false);
  }
  // Any other letter becomes a prefix pattern: letter "K" gives "K%". Both values are bound as
  // parameters, not spliced into the SQL.
  return ShortNames(master,
                    "select Sname from DX where Sname like ? AND bList=True AND clinicTypes like ?",
                    {std::string(letter) + "%", pattern}, false);
}

std::vector<std::string> ItemCommonQuery(const fs::path& master, std::string_view department) {
  if (department.empty()) return {};
  return ShortNames(master,
                    "select Sname from DX where bList=True AND common=True and clinicTypes like ?",
                    {"%" + std::string(department) + "%"}, true);
}

bool CDXpreViewClick(ProgramState& state, ItemWindowPage& page, common::UiPort& ui) {
  // The button toggles. A second click only hides the window and leaves Citem as it was.
  if (page.visible) {
    page.visible = false;
    return true;
  }
  page.caption = "診斷輸入"_b5;
  page.visible = true;
  page.Citem.clear();
  if (page.CclinicTypesList.empty()) {
    ui.ShowMessage("沒有選擇使用科別"_b5);
    return true;
  }
  // With several departments checked, only the first is queried. Its name is shown when the
  // department table knows it; otherwise its code is shown.
  if (page.CclinicTypesList.size() > 1) {
    const common::Department* first = common::FindDepartment(page.CclinicTypesList.front());
    ui.ShowMessage("選擇超過一科,只顯示"_b5 +
                   (first ? first->name : page.CclinicTypesList.front()));
  }
  page.Citem = ItemCommonQuery(MasterPath(state), DepartmentInUse(page));
  return true;
}

bool ItemLetterClick(ProgramState& state, ItemWindowPage& page, common::UiPort&) {
  page.Citem = ItemLetterQuery(MasterPath(state), page.letter, DepartmentInUse(page));
  return true;
}

bool CgerenalClick(ProgramState& state, ItemWindowPage& page, common::UiPort&) {
  page.Citem = ItemCommonQuery(MasterPath(state), DepartmentInUse(page));
  return true;
}

ItemWindowGeometry ClampItemWindowGeometry(ItemWindowGeometry g, int viewport_width,
                                           int viewport_height) {
  g.width = std::max(g.width, kItemWindowMinWidth);
  g.height = std::max(g.height, kItemWindowMinHeight);
  // The column count must fit the width. At the minimum width, 805 / 204 = 3, so a stored 5
  // becomes 3 and a stored 0 becomes 1.
  g.columns = std::clamp(g.columns, 1, g.width / kItemColumnWidth);
  // Inside the viewport where it fits; a window larger than the viewport keeps its top-left
  // corner, and so its title and panel, in view.
  if (viewport_width > 0) g.left = std::min(g.left, std::max(0, viewport_width - g.width));
  // Example: with a viewport 1024 wide, a window 900 wide at left 300 moves to min(300, 124) =
  // 124. A window 1200 wide gets max(0, -176) = 0.
  if (viewport_height > 0) g.top = std::min(g.top, std::max(0, viewport_height - g.height));
  // Clamping to zero last also covers an unknown viewport (size <= 0) and negative stored offsets.
  g.left = std::max(g.left, 0);
  g.top = std::max(g.top, 0);
  return g;
}

void SaveItemWindowGeometry(ProgramState& state, const ItemWindowGeometry& geometry) {
  fs::path folder = common::PathFromText(state.ProgramFolder);
  common::IniFile ini = common::IniFile::Load(common::ResolveForWrite(folder, kDataEditIni));
  const std::string section = "預覽視窗"_b5;
  ini.WriteString(section, "處置視窗左邊值"_b5, std::to_string(geometry.left));
  ini.WriteString(section, "處置視窗高度值"_b5, std::to_string(geometry.top));
  ini.WriteString(section, "處置視窗寬長值"_b5, std::to_string(geometry.width));
  ini.WriteString(section, "處置視窗高長值"_b5, std::to_string(geometry.height));
  ini.WriteString(section, "處置視窗欄值"_b5, std::to_string(geometry.columns));
  ini.Save();
  // The state changes only after Save returns, so a failed write leaves the in-memory geometry as
  // it was.
  state.ItemWindow = geometry;
}

}  // namespace hisconv::app
