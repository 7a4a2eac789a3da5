#ifndef HISCONV_APP_CHART_STEP_H_
#define HISCONV_APP_CHART_STEP_H_

// The 製作澄岳病歷檔 button (CRSdoKestroChart): converts the source visits into chart files.

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// Checks the page (a 耀聖 source, a valid cut date or the "before" mode), clears the stop flag
// and runs the chart conversion; fills CRSdrlist, ticks CRSdoKestroChartcheck, logs the timing
// and, outside the one-shot sequence, shows "病歷庫製作完成". Returns false when it refused to
// start (its message shown). An empty cut date is replaced by tomorrow's date. Throws what the
// conversion throws.
bool CRSdoKestroChartClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_CHART_STEP_H_
