#ifndef HISCONV_APP_SETTINGS_PAGE_H_
#define HISCONV_APP_SETTINGS_PAGE_H_

// The 設定 page (its tab header is hidden in the window): the anonymiser of an installed data
// set. Texts are cp950.

#include <string>

#include "app/program_state.h"
#include "common/ui_port.h"

namespace hisconv::app {

struct SettingsPage {
  std::string CreplacePTclinic = "3501200000";  // 要霧化的診所代號: a clinic code, trimmed on use
};

// The 霧化病人個資 button: anonymises the installed clinic folder InstallRoot + "Vornelo\" +
// code + "\" (tools::AnonymiseClinicFolder, a seed from the system, progress in "CinputNo"),
// leaving a dated backup of the real data beside it; clears StopRequested first, and a stop
// before the swap changes nothing. The conversion page's folders are not touched. Refuses with "輸入的診所代碼不存在" a code that is empty, could name another folder
// ("..", "\", "/", ":", …) or has no folder (and no unfinished run recorded beside it), and
// with "沒有設定套用目錄" when the install root is not set. Returns false when refused (its
// message shown). Throws as AnonymiseClinicFolder.
bool CreplacePTdataClick(ProgramState& state, SettingsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_SETTINGS_PAGE_H_
