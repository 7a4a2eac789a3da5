/*
 * Runs the conversion page's common-use screening step, skipping it when the clinic folder already
 * holds its own OPD.mdb.
 */
#include "app/screening_step.h"

#include <string>

#include "app/run_control.h"
#include "common/files.h"
#include "common/text.h"
#include "convert/screening.h"

namespace hisconv::app {

using namespace hisconv::literals;

bool CRSscreenMXDXClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (!RequireRsSource(page, ui)) return false;
  std::string code(common::Trim(page.CRSclinicID));
  // Trimming the code makes " 3501" give ProgramFolder + "RS\3501\"; ProgramFolder already ends in
  // a backslash.
  page.ClinicFolder = state.ProgramFolder + "RS\\" + code + "\\";
  // A clinic that supplied its own order database keeps its own common marks.
  bool own_database =
      common::FindEntryIgnoreCase(common::PathFromText(page.ClinicFolder), "OPD.mdb").has_value();
  if (!own_database) {
    // VorneloFolder is set only when the screening actually runs.
    page.VorneloFolder = page.TargetRoot() + "Vornelo\\" + code + "\\";
    convert::ScreeningResult result =
        convert::ScreenCommonUse(FoldersOf(state, page), state.Clock, ui);
    // An unscreened result returns before any log line or completion message.
    if (!result.screened) return false;
    ui.Log("篩選常用診斷及醫令完成"_b5);
    // Lets the window draw the log line before the completion message.
    ui.ProcessEvents();
  }
  ShowCompletion(state, ui, "篩選常用診斷及醫令完成"_b5);
  return true;
}

}  // namespace hisconv::app
