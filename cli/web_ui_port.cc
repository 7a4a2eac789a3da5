/*
 * Turns the operations' UI calls into events on the page's stream. Log lines, labels and progress
 * are appended at once. Messages, dialogs and yes/no questions go through QuestionBox::Ask, which
 * blocks the worker thread until Answer, called from a page request, hands over a reply, or until
 * page contact lapses. Text from the operations goes from cp950 to UTF-8 on the way out, and typed
 * text comes back to cp950.
 */
#include "cli/web_ui_port.h"

#include "cli/json.h"
#include "common/text.h"

namespace hisconv::cli {

namespace {

std::string Utf8(std::string_view cp950) { return common::Cp950ToUtf8(cp950); }

}  // namespace

// Waking every 250 ms lets the wait notice lost page contact even when no answer comes. On a
// cancel, open_ is reset to 0, so a late Answer for this id returns false, and the default Reply
// has ok false.
QuestionBox::Reply QuestionBox::Ask(std::string_view kind, std::string_view json_fields,
                                    std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Drops any reply left over so that the loop waits for this question's own reply.
  reply_.reset();
  std::string fields = "\"kind\":" + JsonQuote(kind);
  if (!json_fields.empty()) fields += "," + std::string(json_fields);
  // The id is the event's sequence number; taken under the lock so an answer cannot come first.
  open_ = events_.Append("question", fields);
  std::int64_t id = open_;
  while (!reply_) {
    answered_.wait_for(lock, std::chrono::milliseconds(250));
    if (reply_) break;
    if (EventStream::Clock::now() - events_.LastContact() > timeout_) {
      // Nobody can answer: the run stops at its next check rather than wait for ever.
      stop = true;
      open_ = 0;
      lock.unlock();
      events_.Append("answered", "\"id\":" + std::to_string(id) + ",\"cancelled\":true");
      return {};
    }
  }
  Reply reply = std::move(*reply_);
  reply_.reset();
  return reply;
}

bool QuestionBox::Answer(std::int64_t id, Reply reply) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing open_ here means a second answer to the same id, for example from another tab,
    // returns false.
    if (open_ == 0 || id != open_) return false;
    open_ = 0;
    reply_ = std::move(reply);
  }
  answered_.notify_all();
  events_.Append("answered", "\"id\":" + std::to_string(id));
  return true;
}

std::int64_t QuestionBox::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

void QuestionBox::CancelOpen() {
  // If the question is answered between Open and Answer, Answer finds open_ changed and returns
  // false, so nothing is answered twice.
  std::int64_t id = Open();
  if (id != 0) Answer(id, {});
}

void WebUiPort::Log(std::string_view line) {
  JsonObject o;
  o.Add("list", log_list_).Add("text", Utf8(line));
  events_.Append("log", o.members());
}

void WebUiPort::ShowMessage(std::string_view text) {
  JsonObject o;
  o.Add("text", Utf8(text));
  // The reply is ignored; the call returns once the message is acknowledged or cancelled.
  questions_.Ask("message", o.members(), stop_);
}

void WebUiPort::SetLabel(std::string_view control, std::string_view text) {
  events_.SetLabel(control, Utf8(text));
}

void WebUiPort::SetProgress(std::string_view control, std::int64_t position, std::int64_t maximum) {
  events_.SetProgress(control, position, maximum);
}

std::optional<std::filesystem::path> WebUiPort::ChooseFolder(std::string_view title,
                                                             const std::filesystem::path& start) {
  JsonObject o;
  o.Add("title", Utf8(title)).Add("start", start.string());
  QuestionBox::Reply r = questions_.Ask("folder", o.members(), stop_);
  // An empty path counts as no choice, the same as a cancel.
  if (!r.ok || r.value.empty()) return std::nullopt;
  return std::filesystem::path(r.value);
}

std::optional<std::filesystem::path> WebUiPort::ChooseFile(std::string_view title,
                                                           std::string_view filter) {
  JsonObject o;
  o.Add("title", Utf8(title)).Add("filter", Utf8(filter)).Add("start", program_folder_.string());
  QuestionBox::Reply r = questions_.Ask("file", o.members(), stop_);
  if (!r.ok || r.value.empty()) return std::nullopt;
  return std::filesystem::path(r.value);
}

std::optional<std::string> WebUiPort::AskText(std::string_view caption, std::string_view prompt,
                                              std::string_view initial) {
  JsonObject o;
  o.Add("title", Utf8(caption)).Add("text", Utf8(prompt)).Add("initial", Utf8(initial));
  QuestionBox::Reply r = questions_.Ask("text", o.members(), stop_);
  // Unlike the choosers, an accepted empty text is returned as an empty string.
  if (!r.ok) return std::nullopt;
  return common::Utf8ToCp950(r.value);
}

bool WebUiPort::Confirm(std::string_view question) {
  JsonObject o;
  o.Add("text", Utf8(question));
  return questions_.Ask("confirm", o.members(), stop_).ok;
}

}  // namespace hisconv::cli
