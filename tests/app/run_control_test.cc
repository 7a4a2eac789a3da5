/*
 * Tests the button helpers: the check that the source is 耀聖, the completion message that stays
 * hidden while OneShotRun is set, and StepTiming's begin and end log lines and elapsed label.
 */
#include "app/run_control.h"

#include <gtest/gtest.h>

#include "common/date_time.h"
#include "common/text.h"
#include "support/recording_ui_port.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;

TEST(RunControl, RefusesWithoutARsSource) {
  testing::RecordingUiPort ui;
  RsPage page;
  EXPECT_FALSE(RequireRsSource(page, ui));
  page.CRSHIS = "展望"_b5;
  EXPECT_FALSE(RequireRsSource(page, ui));
  EXPECT_EQ(ui.messages, std::vector<std::string>(2, "請先正確選取原始系統目錄"_b5));
  page.CRSHIS = "耀聖"_b5;
  ui.messages.clear();
  EXPECT_TRUE(RequireRsSource(page, ui));
  EXPECT_TRUE(ui.messages.empty());
}

TEST(RunControl, CompletionMessageOnlyOutsideTheOneShotSequence) {
  // A new ProgramState starts with OneShotRun set, so the first call shows nothing.
  common::FixedClock clock(0);
  ProgramState state(clock);
  testing::RecordingUiPort ui;
  ShowCompletion(state, ui, "病歷庫製作完成"_b5);  // start-up has not ended: still suppressed
  state.OneShotRun = false;
  ShowCompletion(state, ui, "病歷庫製作完成"_b5);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"病歷庫製作完成"_b5});
}

TEST(RunControl, TimingLinesAndElapsedTime) {
  common::FixedClock clock(*common::TryEncodeDateTime({2026, 12, 12, 9, 5, 7, 0}));
  testing::RecordingUiPort ui;
  StepTiming timing(clock, ui);
  // The clock counts days, so (1 + 2/60 + 3/3600) / 24 is 1 h 2 min 3 s. That moves the clock from
  // 09:05:07 to 10:07:10 and gives an elapsed time of 01:02:03.
  clock.Set(clock.Now() + (1.0 + 2.0 / 60 + 3.0 / 3600) / 24);
  timing.LogEnd();
  // The label is the prefix followed directly by the time, keeping whatever spacing the prefix
  // has.
  timing.ShowElapsed("耗時: "_b5);
  EXPECT_EQ(ui.log, (std::vector<std::string>{"begin time09:05:07", "end time10:07:10"}));
  EXPECT_EQ(ui.labels["CRSuseTime"], "耗時: 01:02:03"_b5);
  timing.ShowElapsed("耗時:"_b5);
  EXPECT_EQ(ui.labels["CRSuseTime"], "耗時:01:02:03"_b5);
}

}  // namespace
}  // namespace hisconv::app
