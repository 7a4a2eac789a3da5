/*
 * Checks the chart step's inputs, copies the cut date, mode, opening date, pharmacist and file
 * size from the page into the conversion settings, and runs the chart conversion, keeping the
 * doctors it found on the page.
 */
#include "app/chart_step.h"

#include "app/run_control.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/chart_conversion.h"

namespace hisconv::app {

using namespace hisconv::literals;

bool CRSdoKestroChartClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (page.CRSHIS != "耀聖"_b5) {
    ui.ShowMessage("請先選取正確耀聖來源目錄"_b5);
    return false;
  }
  std::string split(common::Trim(page.CRSsplitDate));
  if (!split.empty()) {
    // RocToDate gives 0 for text that is not a ROC yyymmdd date, and that is the only check a
    // filled date gets.
    if (common::RocToDate(split) == 0) {
      ui.ShowMessage("切割日期格式錯誤yyymmdd"_b5);
      return false;
    }
  } else {
    // The empty date is replaced by tomorrow's ROC date and written back to the page before the
    // mode check, so even a refused click leaves the field filled.
    split = common::DateToRoc(state.Clock.Today() + 1);
    page.CRSsplitDate = split;
    if (page.CmakeDateMode != 1) {
      ui.ShowMessage("沒有填寫切割日期,製作方式必須設為之前"_b5);
      return false;
    }
  }
  // IncludeTrailingBackslash puts exactly one separator between the root and Vornelo, whether or
  // not TargetRoot ends in one.
  page.VorneloFolder = common::IncludeTrailingBackslash(page.TargetRoot()) + "Vornelo\\" +
                       std::string(common::Trim(page.CRSclinicID)) + "\\";
  StepTiming timing(state.Clock, ui);
  convert::ChartConversionSettings settings;
  settings.split_date = split;
  settings.make_date_mode = page.CmakeDateMode;
  settings.start_date = page.CstartDate;
  settings.pharmacist_name = page.CRSPharmacistName;
  settings.pharmacist_id = page.CRSPharmacistID;
  settings.file_size_mb = page.CRSfileSize;
  // Clearing the flag keeps a stop requested earlier from ending this run at once; the conversion
  // is handed this same flag.
  state.StopRequested = false;
  page.CRSdrlist.clear();
  convert::ChartConversionResult result = convert::ConvertCharts(
      FoldersOf(state, page), settings, state.Clock, ui, state.StopRequested);
  // A run that did not start leaves the doctor list empty, the step unticked and the end time
  // unlogged.
  if (!result.started) return false;
  page.CRSdrlist = result.doctors_found;
  page.CRSdoKestroChartcheck = true;
  timing.LogEnd();
  timing.ShowElapsed("耗時: "_b5);
  ShowCompletion(state, ui, "病歷庫製作完成"_b5);
  return true;
}

}  // namespace hisconv::app
