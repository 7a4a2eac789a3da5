#ifndef HISCONV_APP_SOURCE_SELECTION_H_
#define HISCONV_APP_SOURCE_SELECTION_H_

// Choosing the source system's folder: which clinic system it belongs to (only 耀聖 is
// accepted), the clinic's name and NHI code, the output folder tree of the conversion and the
// clinic's settings from data.ini.

#include <string>
#include <string_view>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// The system a folder belongs to, by its marker files (names looked up without regard to letter
// case), first match wins: VISPARA.DBF "展望", MAINDATA\BASICSET.DBF "常誠", S\TITLE.DBF "耀聖",
// else "不明系統". `folder` is a cp950 folder text; an empty one belongs to no system.
std::string DetectSourceSystem(std::string_view folder);

// The 選取原系統目錄 button. Shows the folder dialog (starting at CRSdir when it names a folder,
// else at ProgramFolder); a chosen folder goes into CRSdir with a trailing backslash. A cancelled
// dialog changes nothing and returns false without a message. A folder of another
// system is refused with "你選取的系統是" + name + ",與目前設定要耀聖系統不合" and nothing
// changes. Otherwise: DataEdit.ini [Rsystem] 一轉目錄 := CRSdir; clinic name and code from the
// first row of S\TITLE.DBF; CRSHIS := "耀聖"; the clinic folder, the dated TargetRoot (today from
// the Clock, "_1" or "_2" by CmakeDateMode) with Kestro\ and Vornelo\, and VorneloFolder are
// created; 開業日期, PharmacistName and PharmacistID of data.ini [system] fill their fields, with
// a notice for each of the name and the date that is empty.
//
// Returns true when a folder was chosen and accepted. Throws Error(kInvalidArgument) when the
// chosen folder's name cannot be written in cp950 (CRSdir is then unchanged); Error when TITLE.DBF
// cannot be read or names no usable clinic code (after DataEdit.ini was written; the page's
// clinic fields are then unchanged), or when a folder or settings file cannot be made or read.
bool CRSselectPathClick(ProgramState& state, RsPage& page, common::UiPort& ui);

// The 製作方式 radio group was clicked and CmakeDateMode holds the new choice: with a clinic
// code, creates and shows the dated TargetRoot of that mode with its Kestro\ and Vornelo\ folders
// and sets VorneloFolder; without one, does nothing. Throws Error(kIo) when a folder cannot be
// made.
void CmakeDateModeClick(ProgramState& state, RsPage& page, common::UiPort& ui);

// A click on a line of the log list CRSList: the line is shown in a text box so that it can be
// copied; the answer is ignored.
void CRSListClick(std::string_view line, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_SOURCE_SELECTION_H_
