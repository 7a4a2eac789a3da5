/*
 * Converts between calendar parts and the day-count date-times of this module, and between those
 * and fixed text forms. Encoding checks every part, then counts days from kDayZero with
 * std::chrono's civil calendar. Decoding splits off the whole days, rounds the fraction to
 * milliseconds and maps back through the same calendar. The parsers and formatters go through
 * these two, so every range rule lives in TryEncodeDateTime and DecodeDateTime.
 */
#include "common/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace hisconv::common {
namespace {

constexpr std::chrono::sys_days kDayZero{std::chrono::year{1899} / 12 / 30};
constexpr double kMillisecondsPerDay = 86400000.0;

// Reads exactly `n` ASCII digits at `pos`. It returns false when they run past the text or any of
// them is no digit, and `out` is then left untouched; a sign or blank fails too.
bool ParseDigits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool IsLeapYear(int year) { return std::chrono::year{year}.is_leap(); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Checking the day here keeps chrono from being handed a date that does not exist. For example,
// 1900-02-29 is refused because 1900 is no leap year, and 1900-01-01 encodes as 2.0.
std::optional<double> TryEncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  return static_cast<double>((std::chrono::sys_days{ymd} - kDayZero).count());
}

std::optional<double> TryEncodeDateTime(const DateTimeParts& p) {
  std::optional<double> date = TryEncodeDate(p.year, p.month, p.day);
  if (!date) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    return std::nullopt;
  }
  // Example: 06:00:00.000 is 21600000 ms, and 21600000 / 86400000 gives 0.25.
  double time =
      (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMillisecondsPerDay;
  // Before day 0 the fraction counts forward from the (negative) day, as the original type does.
  return *date >= 0 ? *date + time : *date - time;
}

DateTimeParts DecodeDateTime(double value) {
  DateTimeParts parts;
  // NaN, infinities and magnitudes above 3.0e6 return the default parts, 1899-12-30 00:00:00.000,
  // before any cast below.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return parts;
  double whole = std::trunc(value);
  // The fraction is taken as a magnitude, so for a negative value it counts forward from the
  // truncated day, matching the encoding. Example: 2.5 gives days 2 and ms 43200000, which is
  // 1900-01-01 12:00.
  auto ms = static_cast<long long>(std::llround(std::fabs(value - whole) * kMillisecondsPerDay));
  long long days = static_cast<long long>(whole);
  // Rounding can reach a full day; for example, 0.9999999999 rounds to 86400000 ms. That becomes
  // 00:00, and the day moves one further from zero in the value's direction.
  if (ms >= static_cast<long long>(kMillisecondsPerDay)) {
    ms -= static_cast<long long>(kMillisecondsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  std::chrono::year_month_day ymd{kDayZero + std::chrono::days{days}};
  parts.year = static_cast<int>(ymd.year());
  parts.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  parts.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return parts;
}

std::string FormatIsoDateTime(double value) {
  DateTimeParts p = DecodeDateTime(value);
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month,
                p.day, p.hour, p.minute, p.second, p.millisecond);
  return buffer;
}

std::string FormatIsoDate(double value) {
  DateTimeParts p = DecodeDateTime(value);
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", p.year, p.month, p.day);
  return buffer;
}

std::optional<double> ParseIsoDateTime(std::string_view text) {
  DateTimeParts p;
  // Only lengths 10, 16, 19 and 23 get past these checks. Range checks, such as for month 13, hour
  // 24 or 30 February, are left to TryEncodeDateTime.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !ParseDigits(text, 0, 4, p.year) ||
      !ParseDigits(text, 5, 2, p.month) || !ParseDigits(text, 8, 2, p.day)) {
    return std::nullopt;
  }
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || text.size() < 16 || text[13] != ':' ||
        !ParseDigits(text, 11, 2, p.hour) || !ParseDigits(text, 14, 2, p.minute)) {
      return std::nullopt;
    }
    if (text.size() > 16) {
      if (text.size() < 19 || text[16] != ':' || !ParseDigits(text, 17, 2, p.second)) {
        return std::nullopt;
      }
      if (text.size() > 19) {
        if (text.size() != 23 || text[19] != '.' || !ParseDigits(text, 20, 3, p.millisecond)) {
          return std::nullopt;
        }
      }
    }
  }
  return TryEncodeDateTime(p);
}

std::string FormatClockTime(double value) {
  DateTimeParts p = DecodeDateTime(value);
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buffer;
}

std::string FormatElapsed(double days) {
  // Negative spans print as 00:00:00, and so does NaN, which the negated test also catches. Part
  // seconds are cut off: 1.5 days is 129600 s, which prints as "36:00:00".
  if (!(days > 0)) days = 0;
  auto seconds = static_cast<long long>(days * 86400.0);
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return buffer;
}

}  // namespace hisconv::common
