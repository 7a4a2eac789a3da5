/*
 * Checks day-count dates, where whole numbers count days from 1899-12-30 as day 0 and the fraction
 * is the time of day. Encoding refuses impossible dates and times, and formatting and parsing
 * convert to and from text.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

namespace hisconv::common {
namespace {

TEST(DayCount, EncodesFromDayZero) {
  EXPECT_EQ(TryEncodeDate(1899, 12, 30), 0.0);
  // 1899-12-30 is 0 and 12-31 is 1, so 1900-01-01 is 2.
  EXPECT_EQ(TryEncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(TryEncodeDate(2018, 1, 1), 43101.0);
  EXPECT_EQ(TryEncodeDate(2018, 2, 29), std::nullopt);
  EXPECT_EQ(TryEncodeDate(2020, 2, 29), 43890.0);
  // Hour 24 is out of range even with zero minutes.
  EXPECT_EQ(TryEncodeDateTime({2018, 1, 1, 24, 0, 0, 0}), std::nullopt);
}

TEST(DayCount, DecodesAndFormats) {
  double v = *TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0});
  EXPECT_EQ(FormatIsoDateTime(v), "2026-12-12 10:00:00.000");
  EXPECT_EQ(FormatIsoDate(v), "2026-12-12");
  EXPECT_EQ(FormatClockTime(v), "10:00:00");
  EXPECT_EQ(ParseIsoDateTime("2026-12-12T10:00:00"), v);
  EXPECT_EQ(ParseIsoDateTime("2026-12-12 10:00:00.000"), v);
  EXPECT_EQ(ParseIsoDateTime("2026-13-12"), std::nullopt);
  EXPECT_EQ(FormatIsoDateTime(*TryEncodeDateTime({2018, 1, 1, 8, 30, 0, 1})),
            "2018-01-01 08:30:00.001");
  // A negative value keeps its day part, so -1 gives 1899-12-29. The quarter-day fraction still
  // reads forward as 06:00.
  EXPECT_EQ(FormatIsoDateTime(-1.25), "1899-12-29 06:00:00.000");
  // One hour, two minutes and three seconds, written as day fractions.
  EXPECT_EQ(FormatElapsed(1.0 / 24 + 2.0 / 1440 + 3.0 / 86400), "01:02:03");
}

}  // namespace
}  // namespace hisconv::common
