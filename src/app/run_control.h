#ifndef HISCONV_APP_RUN_CONTROL_H_
#define HISCONV_APP_RUN_CONTROL_H_

// What the conversion page's steps share around their work: the precondition that a 耀聖 source
// was selected, the timing lines and elapsed time, and the completion message that the one-shot
// sequence suppresses. Texts are cp950.

#include <string_view>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"
#include "common/ui_port.h"

namespace hisconv::app {

// True when the page holds a selected 耀聖 source (CRSHIS reads "耀聖"); otherwise shows
// "請先正確選取原始系統目錄" and returns false.
bool RequireRsSource(const RsPage& page, common::UiPort& ui);

// Shows a step's completion message unless the step runs inside the one-shot sequence.
void ShowCompletion(const ProgramState& state, common::UiPort& ui, std::string_view text);

// The timing of a step: constructing it notes the start time and logs "begin time" + "hh:mm:ss".
class StepTiming {
 public:
  StepTiming(const common::Clock& clock, common::UiPort& ui);

  // Logs "end time" + the time as "hh:mm:ss".
  void LogEnd();
  // CRSuseTime := `prefix` + the time since the start as "hh:mm:ss". The steps use "耗時: " (with
  // a blank), the one-shot sequence "耗時:".
  void ShowElapsed(std::string_view prefix);

 private:
  const common::Clock& clock_;
  common::UiPort& ui_;
  double start_;
};

}  // namespace hisconv::app

#endif  // HISCONV_APP_RUN_CONTROL_H_
