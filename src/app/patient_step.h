#ifndef HISCONV_APP_PATIENT_STEP_H_
#define HISCONV_APP_PATIENT_STEP_H_

// The button 製作病人資料 (CRScreateAnt) of the conversion page.

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// Converts the source patients of the page's folders (convert::ConvertPatients) and ticks
// CRScreateAntcheck. Returns false, changing nothing, when no 耀聖 source is selected (shows
// "請先選取正確耀聖來源目錄"). Shows "Ant.fdb病人資料庫完成" at the end unless it runs inside
// the one-shot sequence. Throws what ConvertPatients throws; the check box then stays as it was.
bool CRScreateAntClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_PATIENT_STEP_H_
