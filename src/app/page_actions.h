#ifndef HISCONV_APP_PAGE_ACTIONS_H_
#define HISCONV_APP_PAGE_ACTIONS_H_

// The window's buttons and the page fields they work on. Each button is one core function taking
// (ProgramState&, the page struct, UiPort&); the front end copies the page's fields into the
// struct before the run and back after it through the binding tables below, so that binding a
// page is adding its table and its actions. Texts are cp950 inside the structs.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/item_window.h"
#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// Every page struct the window binds, one per page.
struct PageSet {
  RsPage rs;
  ItemWindowPage item;
};

// One button: its control name, the page it stands on ("rs", "dx", "set", "his", "merge",
// "item", "menu"), the log list its lines go to, and its function; a null function is a button
// whose operation this build does not provide yet (the window says "此功能尚未提供").
struct PageAction {
  std::string_view control;
  std::string_view page;
  std::string_view log_list;
  bool (*run)(ProgramState& state, PageSet& pages, common::UiPort& ui);
};

// Every button of the five pages, the item window and the menu.
std::span<const PageAction> PageActions();

// The entry of `control` in `actions`, or nullptr.
const PageAction* FindPageAction(std::span<const PageAction> actions, std::string_view control);

// One field of a page struct bound to the control of the same name. `editable` fields are sent
// with every click of their page and copied into the struct; the others are only shown. A
// `folder` field holds a folder text (cp950, backslashes), shown as the machine's path.
template <typename Page>
struct FieldBinding {
  std::string_view control;
  std::string_view caption;  // UTF-8, names the field in messages
  std::variant<std::string Page::*, int Page::*, bool Page::*, std::vector<std::string> Page::*>
      member;
  bool editable;
  bool folder = false;
};

std::span<const FieldBinding<RsPage>> RsPageFields();
std::span<const FieldBinding<ItemWindowPage>> ItemWindowFields();

// The 設定 menu's 套用目錄… item: a folder dialog starting at the current install root (else the
// program folder); the chosen folder becomes the install root and DataEdit.ini [Rsystem]
// 套用目錄. Cancel changes nothing. Returns true when a folder was chosen. Throws Error(kIo).
bool InstallRootMenuClick(ProgramState& state, PageSet& pages, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_PAGE_ACTIONS_H_
