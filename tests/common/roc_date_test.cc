/*
 * Checks, against fixed cases, the conversion between dates and ROC calendar text, the decoding of
 * six-character source dates that may start with a decade letter, and the rounding helper; dates
 * are the doubles that TryEncodeDate makes.
 */
#include "common/roc_date.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/date_time.h"

namespace hisconv::common {
namespace {

// Dereferences the optional without a check, so only valid calendar dates are passed.
double Date(int y, int m, int d) { return *TryEncodeDate(y, m, d); }

TEST(RocDate, DateToRocPadsTheYearToThreeCharacters) {
  // The ROC year is the Gregorian year minus 1911: 2018 gives 107, 1911 gives 000, and 1910 gives
  // -1, written as -01 to keep three characters.
  EXPECT_EQ(DateToRoc(Date(2018, 1, 1)), "1070101");
  EXPECT_EQ(DateToRoc(Date(1911, 12, 31)), "0001231");
  EXPECT_EQ(DateToRoc(Date(1910, 5, 6)), "-010506");
  EXPECT_EQ(DateToRoc(Date(2026, 12, 12) + 0.99999), "1151212");  // time of day ignored
}

TEST(RocDate, RocToDate) {
  struct Case {
    std::string_view name;
    std::string_view text;
    double expected;
  };
  // Zero is the failure result. The text must be exactly seven characters, with no trimming, and
  // must name a real calendar date, yet a field that is not numeric is read as 0 for the year and
  // 1 for the month or day rather than rejected.
  const Case cases[] = {
      {"plain", "1070101", Date(2018, 1, 1)},
      {"no leap day in 2018", "1070229", 0},
      {"leap day in 2020", "1090229", Date(2020, 2, 29)},
      {"six characters", "107010", 0},
      {"leading blank makes eight", " 1070101", 0},
      {"trailing blank makes eight", "1070101 ", 0},
      {"month not numeric becomes 1", "107AB01", Date(2018, 1, 1)},
      {"day not numeric becomes 1", "10703xx", Date(2018, 3, 1)},
      {"year not numeric becomes 0", "ABC0101", Date(1911, 1, 1)},
      {"negative year round-trips", "-010506", Date(1910, 5, 6)},
      {"month 13", "1071301", 0},
      {"day 0", "1070100", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RocToDate(c.text), c.expected);
  }
}

TEST(RocDate, RocToDateTimeIsOneMillisecondPastTheSecond) {
  // Thirteen characters, seven for the date and six for hour, minute and second; unlike RocToDate,
  // surrounding blanks are trimmed here, and a wrong length or an out-of-range part gives 0.
  double v = RocToDateTime("1070101083000");
  EXPECT_EQ(FormatIsoDateTime(v), "2018-01-01 08:30:00.001");
  EXPECT_EQ(FormatIsoDateTime(RocToDateTime("  1151212235959 ")), "2026-12-12 23:59:59.001");

  const std::string_view zero[] = {
      "107010108300", "1070101250000", "1070101086000", "1070230083000", "", "10701010830000"};
  for (std::string_view text : zero) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RocToDateTime(text), 0);
  }
}

TEST(RocDate, SourceDateDecodesTheDecadeLetter) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view roc;
    double expected;
  };
  // A leading digit pair is the ROC year, so 65 becomes 065 and 1976; a leading letter stands for
  // a decade, A for 10, B for 11, C for 12, in either case. Text of the wrong shape gives an empty
  // ROC string, while a well-shaped but impossible date keeps its ROC string and only the date is
  // 0.
  const Case cases[] = {
      {"two year digits", "651231", "0651231", Date(1976, 12, 31)},
      {"year 99", "991231", "0991231", Date(2010, 12, 31)},
      {"A is 10x", "A01231", "1001231", Date(2011, 12, 31)},
      {"B is 11x", "B00101", "1100101", Date(2021, 1, 1)},
      {"C is 12x", "C30615", "1230615", Date(2034, 6, 15)},
      {"lower case letter", "b40229", "1140229", 0},  // 2025 has no leap day
      {"lower case b", "b30704", "1130704", Date(2024, 7, 4)},
      {"lower case a", "a91231", "1091231", Date(2020, 12, 31)},
      {"too short", "6512", "", 0},
      {"empty", "", "", 0},
      {"seven characters", "1070101", "", 0},
      {"leading blank", " 51231", "", 0},
      {"double-byte first character",
       "\xa4\x40"
       "1011",
       "", 0},
      {"impossible month", "651301", "0651301", 0},
      {"slashes", "69/1/3", "", 0},
      {"letter after the decade letter", "OO0101", "", 0},
      {"blank inside", "65 231", "", 0},
      {"sign inside", "A-1231", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceDateToRoc(c.text), c.roc);
    EXPECT_EQ(SourceDateToDate(c.text), c.expected);
  }
}

TEST(RocDate, RoundHalfUpUsesThreshold049999) {
  struct Case {
    double x;
    std::int64_t expected;
  };
  // Rounding up starts at a fraction of 0.49999, not 0.5: 1.49999 gives 2 while 1.49998 gives 1.
  // The negative inputs here move toward zero, -1.5 to -1 and -2.9 to -2.
  const Case cases[] = {
      {1.49998, 1},
      {1.49999, 2},
      {2.499995, 3},
      {3.0, 3},
      {0.5, 1},
      {0.0, 0},
      {-1.5, -1},
      {-2.9, -2},
      {12345678.49999, 12345679},
      {12345678.49998, 12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(RoundHalfUp(c.x), c.expected);
  }
  // Inputs with no int64 result, NaN and 1e300, give 0.
  EXPECT_EQ(RoundHalfUp(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(RoundHalfUp(1e300), 0);
}

}  // namespace
}  // namespace hisconv::common
