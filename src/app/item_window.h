#ifndef HISCONV_APP_ITEM_WINDOW_H_
#define HISCONV_APP_ITEM_WINDOW_H_

// The item window (項目窗, shown as "診斷輸入"): a preview of the diagnosis picker as a doctor of
// one department sees it, the short names of the listed diagnoses by initial letter or as the
// department's common diagnoses. The diagnosis page's 預覽視窗 button shows and hides it; its
// geometry lives in ProgramState and DataEdit.ini [預覽視窗]. Texts are cp950.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_state.h"
#include "common/ui_port.h"

namespace hisconv::app {

// The window's fields, named after its controls.
struct ItemWindowPage {
  // The department codes checked in the diagnosis page's CclinicTypesList, in table order; the
  // first one is the department in use.
  std::vector<std::string> CclinicTypesList;
  // The letter button clicked: "A" to "Z" or "@".
  std::string letter;
  // The list's items in the engine's order.
  std::vector<std::string> Citem;
  bool visible = false;
  std::string caption = "項目窗";
};

// The short names of the listed diagnoses of `department` in ICD10CM.MDB of the program folder
// that begin with `letter` ("A" to "Z"; "@" for those that do not begin with a Latin letter),
// untrimmed, in the engine's order. Empty for an empty department. Letter and department are
// bound as parameters. Throws Error when the master cannot be read.
std::vector<std::string> ItemLetterQuery(const std::filesystem::path& master,
                                         std::string_view letter, std::string_view department);

// The trimmed short names of the listed common diagnoses of `department`. As ItemLetterQuery.
std::vector<std::string> ItemCommonQuery(const std::filesystem::path& master,
                                         std::string_view department);

// The 預覽視窗 button (CDXpreView): hides a visible window; otherwise shows it captioned "診斷輸入"
// and fills it with the common diagnoses of the first checked department, saying
// "沒有選擇使用科別" when none is checked and "選擇超過一科,只顯示" + the first one's name when
// more are. Returns true. Throws Error when the master cannot be read.
bool CDXpreViewClick(ProgramState& state, ItemWindowPage& page, common::UiPort& ui);

// A letter button of the window (page.letter): Citem := ItemLetterQuery.
bool ItemLetterClick(ProgramState& state, ItemWindowPage& page, common::UiPort& ui);

// The 常用 button (Cgerenal): Citem := ItemCommonQuery.
bool CgerenalClick(ProgramState& state, ItemWindowPage& page, common::UiPort& ui);

// The smallest size of the window and the width of one list column.
inline constexpr int kItemWindowMinWidth = 805;
inline constexpr int kItemWindowMinHeight = 436;
inline constexpr int kItemColumnWidth = 204;

// `g` made usable: at least 805 x 436, 1 to width / 204 columns, never left of or above the
// viewport, and (when the viewport's size is known, > 0) inside it where it fits, so that its
// panel can always be reached. A stored
// window off screen or with sizes <= 0 would otherwise be unreachable or broken.
ItemWindowGeometry ClampItemWindowGeometry(ItemWindowGeometry g, int viewport_width,
                                           int viewport_height);

// Stores the geometry in the state and writes the five [預覽視窗] keys of DataEdit.ini in the
// program folder, keeping every other line; the file is replaced whole through a temporary file.
// Throws Error(kIo).
void SaveItemWindowGeometry(ProgramState& state, const ItemWindowGeometry& geometry);

}  // namespace hisconv::app

#endif  // HISCONV_APP_ITEM_WINDOW_H_
