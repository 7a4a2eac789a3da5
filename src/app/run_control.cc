/*
 * Implements the source check, the completion message that is suppressed during the one-shot
 * sequence, and the step timing shared by the conversion steps.
 */
#include "app/run_control.h"

#include <string>

#include "common/date_time.h"
#include "common/text.h"

namespace hisconv::app {

using namespace hisconv::literals;

bool RequireRsSource(const RsPage& page, common::UiPort& ui) {
  if (page.CRSHIS == "耀聖"_b5) return true;
  ui.ShowMessage("請先正確選取原始系統目錄"_b5);
  return false;
}

void ShowCompletion(const ProgramState& state, common::UiPort& ui, std::string_view text) {
  if (!state.OneShotRun) ui.ShowMessage(text);
}

StepTiming::StepTiming(const common::Clock& clock, common::UiPort& ui)
    : clock_(clock), ui_(ui), start_(clock.Now()) {
  ui_.Log("begin time" + common::FormatClockTime(start_));
}

void StepTiming::LogEnd() { ui_.Log("end time" + common::FormatClockTime(clock_.Now())); }

void StepTiming::ShowElapsed(std::string_view prefix) {
  // Each call overwrites the CRSuseTime label with the latest elapsed time.
  ui_.SetLabel("CRSuseTime", std::string(prefix) + common::FormatElapsed(clock_.Now() - start_));
}

}  // namespace hisconv::app
