/*
 * Turns progress reports into a throttled time-left text on the CRSleftTime label, and clears the
 * label at destruction if anything was shown.
 */
#include "common/time_left.h"

#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace hisconv::common {

using namespace hisconv::literals;

namespace {

constexpr std::string_view kLabel = "CRSleftTime";
// No estimate before this much work and progress: the first moments say little of the pace.
constexpr double kFirstEstimateSeconds = 1.0;
constexpr double kFirstEstimateShare = 0.005;
// The label changes at most this often.
constexpr double kRefreshSeconds = 1.0;

}  // namespace

TimeLeftLabel::TimeLeftLabel(UiPort& ui, const Clock& clock)
    : ui_(ui), clock_(clock), start_(clock.Seconds()) {}

TimeLeftLabel::~TimeLeftLabel() {
  if (!shown_.empty()) ui_.SetLabel(kLabel, "");
}

void TimeLeftLabel::Update(double done, double total) {
  if (total <= 0 || done <= 0) return;
  const double now = clock_.Seconds();
  const double elapsed = now - start_;
  if (elapsed < kFirstEstimateSeconds || done / total < kFirstEstimateShare) return;
  if (!shown_.empty() && now - shown_at_ < kRefreshSeconds) return;
  // Carries the pace so far forward: 30 s elapsed with 25 of 100 done gives 30 * 75 / 25 = 90 s,
  // shown as 00:01:30.
  const double left = done >= total ? 0 : elapsed * (total - done) / done;
  std::string text = Text(left);
  // Set even when the text is unchanged, so the next check waits another full second.
  shown_at_ = now;
  if (text == shown_) return;
  shown_ = std::move(text);
  ui_.SetLabel(kLabel, shown_);
}

std::string TimeLeftLabel::Text(double seconds) {
  // Non-finite or negative estimates show as zero; 3725 s gives 01:02:05.
  long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
  char hms[32];
  std::snprintf(hms, sizeof hms, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return "剩餘時間:"_b5 + hms;
}

}  // namespace hisconv::common
