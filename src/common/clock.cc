/*
 * Turns the system clock into local-time day counts from date_time.h. Also provides a steady
 * seconds counter, used by SystemClock and, when running_seconds_ is set, by FixedClock. Today
 * drops the fraction of any clock's Now.
 */
#include "common/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "common/date_time.h"

namespace hisconv::common {

double Clock::Today() const { return std::floor(Now()); }

double SystemClock::Now() const {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // A leap second (tm_sec 60) is clamped to 59 so the parts stay encodable; if encoding still
  // fails, Now returns 0.0.
  DateTimeParts parts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(ms)};
  return TryEncodeDateTime(parts).value_or(0.0);
}

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double SystemClock::Seconds() const { return SteadySeconds(); }

double FixedClock::Seconds() const { return running_seconds_ ? SteadySeconds() : seconds_; }

}  // namespace hisconv::common
