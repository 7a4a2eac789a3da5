#ifndef HISCONV_COMMON_DATE_TIME_H_
#define HISCONV_COMMON_DATE_TIME_H_

// Date-times are float64 day counts with the time of day as fraction, day 0 = 1899-12-30, in
// memory and in every binary record. The value 0 means "no date". Before day 0 the integer part
// is negative and the fraction still adds time forward (-1.25 is 1899-12-29 06:00).

#include <optional>
#include <string>
#include <string_view>

namespace hisconv::common {

struct DateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The day count of a calendar date, or nullopt when the date does not exist.
std::optional<double> TryEncodeDate(int year, int month, int day);
// Date and time of day; nullopt when any part is out of range.
std::optional<double> TryEncodeDateTime(const DateTimeParts& parts);
// Calendar parts of a day count, the time rounded to the millisecond.
DateTimeParts DecodeDateTime(double value);

// "2026-12-12 10:00:00.000".
std::string FormatIsoDateTime(double value);
// "2026-12-12".
std::string FormatIsoDate(double value);
// Accepts "yyyy-mm-dd", "yyyy-mm-ddThh:mm[:ss[.fff]]" and the same with a blank instead of "T".
std::optional<double> ParseIsoDateTime(std::string_view text);

// "hh:mm:ss" of the time of day (log lines) and of an elapsed span in days (hours beyond 24 kept).
std::string FormatClockTime(double value);
std::string FormatElapsed(double days);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_DATE_TIME_H_
