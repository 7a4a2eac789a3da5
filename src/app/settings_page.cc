/*
 * Handles the anonymise button of the settings page. It checks the trimmed clinic code and the
 * install root, then finds the clinic folder under the install root's Vornelo folder with lookups
 * that ignore letter case. It passes that folder, the clock's current time and the shared stop
 * flag to tools::AnonymiseClinicFolder.
 */
#include "app/settings_page.h"

#include <filesystem>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "tools/anonymiser.h"
#include "tools/folder_swap.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

bool CreplacePTdataClick(ProgramState& state, SettingsPage& page, common::UiPort& ui) {
  const std::string code(common::Trim(page.CreplacePTclinic));
  if (!common::IsUsableFolderName(code)) {
    ui.ShowMessage("輸入的診所代碼不存在"_b5);
    return false;
  }
  if (common::Trim(state.InstallRoot).empty()) {
    ui.ShowMessage("沒有設定套用目錄"_b5);
    return false;
  }
  const fs::path install_root = common::PathFromText(state.InstallRoot);
  // When no entry matches in any letter case, the plain spelling is used, so the existence check
  // below rejects the missing folder.
  const fs::path vornelo =
      common::ResolveIgnoreCase(install_root, "Vornelo").value_or(install_root / "Vornelo");
  // The code is cp950 text, but the folder lookup below is given the UTF-8 form of it.
  const std::string code_utf8 = common::Cp950ToUtf8(code);
  const fs::path folder =
      common::FindEntryIgnoreCase(vornelo, code_utf8).value_or(vornelo / code_utf8);
  std::error_code ec;
  // A missing folder is still accepted when a swap journal lies beside it, so a run left
  // unfinished can be started again.
  if (!fs::is_directory(folder, ec) && !fs::exists(tools::SwapJournalPath(folder), ec)) {
    ui.ShowMessage("輸入的診所代碼不存在"_b5);
    return false;
  }
  // A stop pressed during an earlier operation must not end this one.
  state.StopRequested = false;
  tools::AnonymiseOptions options;
  options.now = state.Clock.Now();
  // The result is true unless the anonymiser reports the run as refused; StopRequested is passed
  // by reference so a stop pressed during the run reaches it.
  return !tools::AnonymiseClinicFolder(folder, options, state.StopRequested, ui).refused;
}

}  // namespace hisconv::app
