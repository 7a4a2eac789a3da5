#ifndef HISCONV_COMMON_ROC_DATE_H_
#define HISCONV_COMMON_ROC_DATE_H_

// ROC (Minguo) calendar texts as the source system stores them, and the system's rounding rule
// for quantities. Dates are day counts (see date_time.h); 0 means "no date".

#include <cstdint>
#include <string>
#include <string_view>

namespace hisconv::common {

// "yyymmdd" of the date part of `date_time` (the time of day is ignored): the Gregorian year
// minus 1911 zero-padded to three characters, so 2018 gives "107" and 1910 gives "-01"; then
// month and day with two digits each. ASCII text.
std::string DateToRoc(double date_time);

// The date of a 7-character ROC date text (time part 0), or 0. The text is not trimmed: any other
// length yields 0. A year that is not a number counts as 0, a month or day that is not a number
// as 1 ("107AB01" is 2018-01-01); a date that does not exist yields 0.
double RocToDate(std::string_view text);

// The 7-character ROC date text of a 6-character date text as the source system stores dates
// ("yymmdd"): a leading digit gets a "0" in front ("651231" gives "0651231"); from ROC year 100
// on the source writes the first two year digits as one letter, "A" for 10, "B" for 11, "C" for
// 12 and so on, in either case ("A01231" gives "1001231", "b40101" gives "1140101"). Empty when
// the text is not 6 characters, starts with neither a digit nor an ASCII letter, or has anything
// but digits after its first character: RocToDate would read "69/1/3" as 1980-01-01, a date
// nobody wrote. The text is not trimmed; whether the month and day exist is RocToDate's to
// judge. ASCII.
std::string SourceDateToRoc(std::string_view text);

// RocToDate of SourceDateToRoc(text): the date, or 0 when the text does not give one.
double SourceDateToDate(std::string_view text);

// The date-time of a 13-character ROC date-time text "yyymmddhhnnss" after trimming blanks, one
// millisecond past the stated second, or 0. Parts that are not numbers count as in RocToDate
// (hour, minute and second as 1); an impossible date or time yields 0.
double RocToDateTime(std::string_view text);

// Rounds a quantity: the integer part truncated toward zero, plus one when the fraction is at
// least 0.49999 (so 1.49999 gives 2). Negative quantities are truncated. Values beyond the
// range of int64 (and NaN) give 0.
std::int64_t RoundHalfUp(double x);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_ROC_DATE_H_
