#ifndef HISCONV_COMMON_CLOCK_H_
#define HISCONV_COMMON_CLOCK_H_

namespace hisconv::common {

// The only way the core asks the time: day counts (see date_time.h) in local time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() const = 0;
  // Today's date without time of day.
  double Today() const;
};

// The machine's local time.
class SystemClock : public Clock {
 public:
  double Now() const override;
};

// A clock that stands still until moved: tests and the CLI's --now.
class FixedClock : public Clock {
 public:
  explicit FixedClock(double now) : now_(now) {}
  double Now() const override { return now_; }
  void Set(double now) { now_ = now; }

 private:
  double now_;
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_CLOCK_H_
