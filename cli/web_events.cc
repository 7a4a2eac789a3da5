/*
 * Keeps one ordered list of JSON event strings, numbered from 1, with the latest labels and gauges
 * beside it, all under `mutex_`. Writers (Append, SetLabel, SetProgress, ClearLabels) change the
 * state under the lock and then wake `changed_`; Since blocks on `changed_` until the list grows
 * past the page's position, the labels version moves, or WakeAll sets `closing_`.
 */
#include "cli/web_events.h"

#include <algorithm>

#include "cli/json.h"

namespace hisconv::cli {

std::int64_t EventStream::Append(std::string_view type, std::string_view json_fields) {
  std::int64_t seq;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is taken under the lock, so numbers have no gaps and event i sits at index i - 1.
    // Example: with two events stored, the next gets 3 and reads {"seq":3,"type":...}.
    seq = static_cast<std::int64_t>(events_.size()) + 1;
    std::string event = "{\"seq\":" + std::to_string(seq) + ",\"type\":" + JsonQuote(type);
    if (!json_fields.empty()) event += "," + std::string(json_fields);
    event += "}";
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
  return seq;
}

void EventStream::SetLabel(std::string_view control, std::string_view utf8) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    labels_[std::string(control)] = std::string(utf8);
    // One counter covers labels and gauges, so a page knows from a single number whether to
    // repaint either.
    ++labels_version_;
  }
  changed_.notify_all();
}

void EventStream::SetProgress(std::string_view control, std::int64_t position,
                              std::int64_t maximum) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_[std::string(control)] = {position, maximum};
    ++labels_version_;
  }
  changed_.notify_all();
}

void EventStream::ClearLabels() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    labels_.clear();
    progress_.clear();
    ++labels_version_;
  }
  changed_.notify_all();
}

EventStream::Batch EventStream::Since(std::int64_t after, std::int64_t labels_version,
                                      std::chrono::milliseconds wait, std::size_t limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  last_contact_ = Clock::now();
  ++waiting_;
  // Returns early when something is newer; after `wait` it returns anyway, perhaps with no events.
  changed_.wait_for(lock, wait, [&] {
    return closing_ || static_cast<std::int64_t>(events_.size()) > after ||
           labels_version_ != labels_version;
  });
  --waiting_;
  last_contact_ = Clock::now();
  Batch batch;
  // A negative `after` is read as 0, so every stored event (up to `limit`) is sent.
  std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(after, 0));
  for (std::size_t i = first; i < events_.size() && batch.events.size() < limit; ++i) {
    batch.events.emplace_back(static_cast<std::int64_t>(i) + 1, events_[i]);
  }
  // `last` counts every stored event, even when `limit` cut the batch short.
  batch.last = static_cast<std::int64_t>(events_.size());
  batch.labels_version = labels_version_;
  batch.labels = labels_;
  batch.progress = progress_;
  return batch;
}

EventStream::Clock::time_point EventStream::LastContact() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A page waiting in a poll right now is connected.
  return waiting_ > 0 ? Clock::now() : last_contact_;
}

void EventStream::WakeAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // `closing_` is never cleared, so every later Since returns without waiting.
    closing_ = true;
  }
  changed_.notify_all();
}

}  // namespace hisconv::cli
