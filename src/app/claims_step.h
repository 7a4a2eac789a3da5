#ifndef HISCONV_APP_CLAIMS_STEP_H_
#define HISCONV_APP_CLAIMS_STEP_H_

// The 用健保申報檔修正病歷 button (CRSfixbyINSU): corrects the converted charts from the
// clinic's monthly NHI claim archives. Texts are cp950.

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// Refuses with "請先選取正確耀聖來源目錄" when no 耀聖 source is selected and with
// "切割日期格式錯誤yyymmdd" when CRSsplitDate is not a ROC date (an empty one becomes today's).
// Otherwise sets VorneloFolder from CRSorvDir and the clinic code and runs
// convert::CorrectChartsFromClaims with the page's cut date, mode and opening date and the
// program's stop flag; shows "病歷修正完成" outside the one-shot sequence, also after a stop, but
// not when a missing chart file ended the run. Returns false only when it refused. Throws what
// the correction throws.
bool CRSfixbyINSUClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_CLAIMS_STEP_H_
