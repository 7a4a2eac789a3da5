#include "common/roc_date.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/date_time.h"
#include "common/text.h"

namespace hisconv::common {
namespace {

constexpr int kRocYearOffset = 1911;

// The integer value of a short field as the source system's string-to-integer conversion reads
// it: leading blanks, an optional sign, then decimal digits to the end; nullopt otherwise.
std::optional<int> FieldValue(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  if (i == field.size()) return std::nullopt;
  int value = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return negative ? -value : value;
}

int FieldOr(std::string_view text, std::size_t pos, std::size_t n, int fallback) {
  return FieldValue(text.substr(pos, n)).value_or(fallback);
}

}  // namespace

std::string DateToRoc(double date_time) {
  DateTimeParts parts = DecodeDateTime(std::trunc(date_time));
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%03d%02d%02d", parts.year - kRocYearOffset, parts.month,
                parts.day);
  return buffer;
}

double RocToDate(std::string_view text) {
  if (text.size() != 7) return 0;
  int year = FieldOr(text, 0, 3, 0);
  int month = FieldOr(text, 3, 2, 1);
  int day = FieldOr(text, 5, 2, 1);
  return TryEncodeDate(year + kRocYearOffset, month, day).value_or(0);
}

std::string SourceDateToRoc(std::string_view text) {
  if (text.size() != 6) return {};
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return {};
  }
  char first = text[0];
  std::string roc;
  if (first >= '0' && first <= '9') {
    roc = "0";
    roc += text;
    return roc;
  }
  char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  if (upper < 'A' || upper > 'Z') return {};
  roc = std::to_string(10 + (upper - 'A'));
  roc += text.substr(1);
  return roc;
}

double SourceDateToDate(std::string_view text) { return RocToDate(SourceDateToRoc(text)); }

double RocToDateTime(std::string_view text) {
  text = Trim(text);
  if (text.size() != 13) return 0;
  DateTimeParts parts;
  parts.year = FieldOr(text, 0, 3, 0) + kRocYearOffset;
  parts.month = FieldOr(text, 3, 2, 1);
  parts.day = FieldOr(text, 5, 2, 1);
  parts.hour = FieldOr(text, 7, 2, 1);
  parts.minute = FieldOr(text, 9, 2, 1);
  parts.second = FieldOr(text, 11, 2, 1);
  parts.millisecond = 1;
  return TryEncodeDateTime(parts).value_or(0);
}

std::int64_t RoundHalfUp(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return 0;
  double whole = std::trunc(x);
  double fraction = x - whole;
  // The threshold is meant as the decimal 0.49999: the binary value of an input such as 1.49999
  // lies a hair below it, so allow for the representation error of x itself.
  double tolerance = 8 * DBL_EPSILON * std::fmax(1.0, std::fabs(x));
  auto result = static_cast<std::int64_t>(whole);
  return fraction < 0.49999 - tolerance ? result : result + 1;
}

}  // namespace hisconv::common
