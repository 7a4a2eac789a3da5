#ifndef HISCONV_COMMON_TIME_LEFT_H_
#define HISCONV_COMMON_TIME_LEFT_H_

// The estimate of the time left on a long step, shown in the page's CRSleftTime label as
// "剩餘時間:" + "hh:mm:ss" (cp950). The estimate is the step's pace so far carried over the work
// still to do; it appears once a second of work and a little progress lie behind, changes at most
// once a second, and the label is emptied when the step ends.

#include <string>

#include "common/clock.h"
#include "common/ui_port.h"

namespace hisconv::common {

class TimeLeftLabel {
 public:
  // Starts measuring at construction.
  TimeLeftLabel(UiPort& ui, const Clock& clock);
  // Empties the label when one was shown.
  ~TimeLeftLabel();
  TimeLeftLabel(const TimeLeftLabel&) = delete;
  TimeLeftLabel& operator=(const TimeLeftLabel&) = delete;

  // `done` of `total` units of work are behind (any unit: rows, bytes).
  void Update(double done, double total);

  // "剩餘時間:hh:mm:ss" for `seconds` (cp950); hours go past 99 when they must.
  static std::string Text(double seconds);

 private:
  UiPort& ui_;
  const Clock& clock_;
  double start_;
  double shown_at_ = 0;
  std::string shown_;
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_TIME_LEFT_H_
