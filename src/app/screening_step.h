#ifndef HISCONV_APP_SCREENING_STEP_H_
#define HISCONV_APP_SCREENING_STEP_H_

// The 篩選常用診斷及醫令 button (CRSscreenMXDX): marks the diagnoses and orders the clinic used
// most in the last two years as common in the new data set's OPD.MDB. Texts are cp950.

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// Refuses with "請先正確選取原始系統目錄" without a 耀聖 source. Sets ClinicFolder from the
// trimmed clinic code; when the clinic supplied its own OPD.mdb there (ClinicFolder + "OPD.mdb"),
// the screening is skipped. Otherwise sets VorneloFolder, runs convert::ScreenCommonUse and logs
// "篩選常用診斷及醫令完成". Outside the one-shot sequence shows "篩選常用診斷及醫令完成" (also
// when skipped). Returns false when it refused, or when DayLink.Dat is missing ("沒有" + path
// shown, nothing changed, no completion). Throws what the screening throws.
bool CRSscreenMXDXClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_SCREENING_STEP_H_
