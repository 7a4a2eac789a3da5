#ifndef HISCONV_CLI_WEB_EVENTS_H_
#define HISCONV_CLI_WEB_EVENTS_H_

// The window's event stream: what the operations report (log lines, questions, the start and end
// of a run) in one ordered list with sequence numbers, and the progress labels and gauges as
// their latest values. A page asks for the events after the last one it has; one that reconnects
// asks from where it stopped, so no line is lost or reordered. Labels and gauges are sent whole
// with each answer, so however fast an operation reports them, a page sees at most one update
// per poll. Thread-safe: the worker writes, the server's threads read.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hisconv::cli {

class EventStream {
 public:
  using Clock = std::chrono::steady_clock;

  // Appends an event (a JSON object without its sequence number, UTF-8) and returns its
  // sequence number (1, 2, ...).
  std::int64_t Append(std::string_view type, std::string_view json_fields);
  // A progress label (UTF-8) and a gauge.
  void SetLabel(std::string_view control, std::string_view utf8);
  void SetProgress(std::string_view control, std::int64_t position, std::int64_t maximum);
  // Empties the labels and gauges (a new run starts), keeping the events.
  void ClearLabels();

  struct Batch {
    std::vector<std::pair<std::int64_t, std::string>> events;  // sequence number, JSON object
    std::int64_t last = 0;                                     // the latest sequence number
    std::int64_t labels_version = 0;
    std::map<std::string, std::string> labels;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> progress;
  };
  // The events after `after` (at most `limit`), with the labels; waits up to `wait` while there
  // is nothing newer than `after` and `labels_version`. Notes that a page is connected.
  Batch Since(std::int64_t after, std::int64_t labels_version, std::chrono::milliseconds wait,
              std::size_t limit = 5000);

  // When a page last asked (or the stream was made), and whether one is waiting now.
  Clock::time_point LastContact() const;
  // Wakes every waiting poll (shutting down).
  void WakeAll();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;  // events_[i] has sequence number i + 1
  std::int64_t labels_version_ = 0;
  std::map<std::string, std::string> labels_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> progress_;
  Clock::time_point last_contact_ = Clock::now();
  int waiting_ = 0;
  bool closing_ = false;
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_WEB_EVENTS_H_
