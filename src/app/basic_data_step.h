#ifndef HISCONV_APP_BASIC_DATA_STEP_H_
#define HISCONV_APP_BASIC_DATA_STEP_H_

// The first conversion step, 製作基本資料及OPD.MDB: the clinic's settings, databases and staff
// file in the data set of TargetRoot (see reference/clinic_basics.h for what each holds).

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// The 製作基本資料及OPD.MDB button. Refuses, changing nothing, without a selected 耀聖 source
// ("請先正確選取原始系統目錄") and when the cut date is empty while the mode is not 之前日期
// ("沒有填寫切割日期,製作方式必須設為之前"). Otherwise sets ClinicFolder, VorneloFolder and the
// data.ini path from the clinic code, logs "設定診所基本資料", puts the templates in place, logs
// "begin time" + hh:mm:ss, sets CRSgono to "0", builds the clinic basics with the order database,
// order set and package builders, shows "耗時: " + the elapsed time in CRSuseTime, shows
// "診所基本資料及處置資料庫OPD.mdb完成" unless the one-shot sequence runs, and ticks
// CRSmakeMXcheck.
//
// Returns false when it refused. Throws Error when a file, table or database cannot be read or
// written (what was written stays; the step is then not ticked).
bool CRSmakeMXClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_BASIC_DATA_STEP_H_
