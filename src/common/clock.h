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
  // Seconds on a clock that only moves forward, for measuring how long work takes (estimates of
  // the time left); its zero means nothing.
  virtual double Seconds() const = 0;
};

// The machine's local time.
class SystemClock : public Clock {
 public:
  double Now() const override;
  double Seconds() const override;
};

// A clock that stands still until moved: tests and the CLI's --now. Its seconds stand still too
// unless `running_seconds` lets them follow the machine's (the CLI: the date is fixed, the work
// still takes time).
class FixedClock : public Clock {
 public:
  explicit FixedClock(double now, bool running_seconds = false)
      : now_(now), running_seconds_(running_seconds) {}
  double Now() const override { return now_; }
  void Set(double now) { now_ = now; }
  double Seconds() const override;
  void AdvanceSeconds(double seconds) { seconds_ += seconds; }

 private:
  double now_;
  bool running_seconds_;
  double seconds_ = 0;
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_CLOCK_H_
