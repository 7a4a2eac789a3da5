/*
 * Drives the chart step through three refusals in turn: no source folder, a split date whose month
 * is 13, and a blank split date under date mode 0. Each refusal shows one message and logs
 * nothing.
 */
#include "app/chart_step.h"

#include <gtest/gtest.h>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/text.h"
#include "support/recording_ui_port.h"

namespace hisconv::app {
namespace {

using namespace hisconv::literals;

TEST(ChartStepTest, RefusesWithoutSourceOrWithABadCutDate) {
  common::FixedClock clock(*common::ParseIsoDateTime("2024-03-20T10:00:00"));
  ProgramState state(clock);
  RsPage page;
  testing::RecordingUiPort ui;
  EXPECT_FALSE(CRSdoKestroChartClick(state, page, ui));
  page.CRSHIS = "耀聖"_b5;
  page.CRSsplitDate = "1131301";
  EXPECT_FALSE(CRSdoKestroChartClick(state, page, ui));
  page.CRSsplitDate = " ";
  page.CmakeDateMode = 0;
  EXPECT_FALSE(CRSdoKestroChartClick(state, page, ui));
  // The blank date is filled in before the step refuses. With the clock at 2024-03-20, which is
  // ROC year 113, the field becomes 1130321, one day later.
  EXPECT_EQ(page.CRSsplitDate, "1130321");
  EXPECT_EQ(ui.messages,
            (std::vector<std::string>{"請先選取正確耀聖來源目錄"_b5, "切割日期格式錯誤yyymmdd"_b5,
                                      "沒有填寫切割日期,製作方式必須設為之前"_b5}));
  EXPECT_TRUE(ui.log.empty());
}

}  // namespace
}  // namespace hisconv::app
