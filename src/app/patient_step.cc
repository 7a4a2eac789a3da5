/*
 * Runs the conversion page's patient step: checks for a 耀聖 source, converts patients with default
 * settings, then ticks the step's check box.
 */
#include "app/patient_step.h"

#include "app/run_control.h"
#include "common/text.h"
#include "convert/patient_conversion.h"

namespace hisconv::app {

using namespace hisconv::literals;

bool CRScreateAntClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (page.CRSHIS != "耀聖"_b5) {
    ui.ShowMessage("請先選取正確耀聖來源目錄"_b5);
    return false;
  }
  convert::ConvertPatients(FoldersOf(state, page), convert::PatientConversionSettings{},
                           state.Clock, ui);
  ShowCompletion(state, ui, "Ant.fdb病人資料庫完成"_b5);
  page.CRScreateAntcheck = true;
  return true;
}

}  // namespace hisconv::app
