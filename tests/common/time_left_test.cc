#include "common/time_left.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/recording_ui_port.h"

namespace hisconv::common {
namespace {

using namespace hisconv::literals;

TEST(TimeLeftLabel, TextIsHoursMinutesSeconds) {
  EXPECT_EQ(TimeLeftLabel::Text(0), "剩餘時間:00:00:00"_b5);
  EXPECT_EQ(TimeLeftLabel::Text(3723.4), "剩餘時間:01:02:03"_b5);
  EXPECT_EQ(TimeLeftLabel::Text(360000), "剩餘時間:100:00:00"_b5);
  EXPECT_EQ(TimeLeftLabel::Text(-5), "剩餘時間:00:00:00"_b5);
}

TEST(TimeLeftLabel, EstimatesFromThePaceSoFarAtMostOnceASecondAndClearsAtTheEnd) {
  testing::RecordingUiPort ui;
  FixedClock clock(46000);
  {
    TimeLeftLabel time_left(ui, clock);
    clock.AdvanceSeconds(0.5);
    time_left.Update(10, 100);  // under a second of work: no estimate yet
    EXPECT_EQ(ui.labels.count("CRSleftTime"), 0u);
    clock.AdvanceSeconds(1.5);
    time_left.Update(20, 100);  // 2 s for a fifth: 8 s left
    EXPECT_EQ(ui.labels["CRSleftTime"], "剩餘時間:00:00:08"_b5);
    clock.AdvanceSeconds(0.5);
    time_left.Update(50, 100);  // within a second of the last: unchanged
    EXPECT_EQ(ui.labels["CRSleftTime"], "剩餘時間:00:00:08"_b5);
    clock.AdvanceSeconds(0.5);
    time_left.Update(75, 100);  // 3 s for three quarters: 1 s left
    EXPECT_EQ(ui.labels["CRSleftTime"], "剩餘時間:00:00:01"_b5);
  }
  EXPECT_EQ(ui.labels["CRSleftTime"], "");
}

TEST(TimeLeftLabel, AClockThatStandsStillShowsNothing) {
  testing::RecordingUiPort ui;
  FixedClock clock(46000);
  {
    TimeLeftLabel time_left(ui, clock);
    time_left.Update(50, 100);
  }
  EXPECT_EQ(ui.labels.count("CRSleftTime"), 0u);
}

}  // namespace
}  // namespace hisconv::common
