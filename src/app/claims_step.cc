/*
 * Corrects the converted charts from NHI claims: it settles the cut date, sets the Vornelo folder,
 * runs the correction and shows the completion message unless a missing chart file ended the run.
 */
#include "app/claims_step.h"

#include <string>

#include "app/run_control.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/claim_correction.h"

namespace hisconv::app {

using namespace hisconv::literals;

bool CRSfixbyINSUClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (page.CRSHIS != "耀聖"_b5) {
    ui.ShowMessage("請先選取正確耀聖來源目錄"_b5);
    return false;
  }
  convert::ClaimCorrectionSettings settings;
  // An empty date becomes today, not tomorrow as in the chart step, and is written back to the
  // page as a ROC date.
  if (common::Trim(page.CRSsplitDate).empty()) {
    settings.split_date = state.Clock.Today();
    page.CRSsplitDate = common::DateToRoc(settings.split_date);
  } else {
    settings.split_date = common::RocToDate(page.CRSsplitDate);
    // RocToDate's 0 marks text that is not a date.
    if (settings.split_date == 0) {
      ui.ShowMessage("切割日期格式錯誤yyymmdd"_b5);
      return false;
    }
  }
  settings.date_mode = page.CmakeDateMode;
  settings.start_date = page.CstartDate;
  page.VorneloFolder =
      page.TargetRoot() + "Vornelo\\" + std::string(common::Trim(page.CRSclinicID)) + "\\";

  convert::ClaimCorrectionResult result = convert::CorrectChartsFromClaims(
      FoldersOf(state, page), settings, state.Clock, ui, state.StopRequested);
  // Every other end, a stop included, still shows the message, and the click returns true either
  // way.
  if (result.end != convert::ClaimCorrectionEnd::kMissingChartFile) {
    ShowCompletion(state, ui, "病歷修正完成"_b5);
  }
  return true;
}

}  // namespace hisconv::app
