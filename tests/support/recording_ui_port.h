#ifndef HISCONV_TESTS_SUPPORT_RECORDING_UI_PORT_H_
#define HISCONV_TESTS_SUPPORT_RECORDING_UI_PORT_H_

// A UiPort that keeps every log line, message and label so tests assert the exact texts (cp950),
// and answers dialogs from queues the test fills.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/ui_port.h"

namespace hisconv::testing {

class RecordingUiPort : public common::UiPort {
 public:
  void Log(std::string_view line) override { log.emplace_back(line); }
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void SetLabel(std::string_view control, std::string_view text) override {
    labels[std::string(control)] = std::string(text);
  }
  void SetProgress(std::string_view control, std::int64_t position, std::int64_t maximum) override {
    progress[std::string(control)] = {position, maximum};
  }
  std::optional<std::filesystem::path> ChooseFolder(std::string_view title,
                                                    const std::filesystem::path& start) override {
    folder_dialogs.emplace_back(std::string(title), start);
    return Pop(folder_answers);
  }
  std::optional<std::filesystem::path> ChooseFile(std::string_view, std::string_view) override {
    return Pop(file_answers);
  }
  std::optional<std::string> AskText(std::string_view, std::string_view,
                                     std::string_view) override {
    return Pop(text_answers);
  }
  bool Confirm(std::string_view question) override {
    confirm_questions.emplace_back(question);
    if (confirm_answers.empty()) return false;
    bool answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
  }

  std::vector<std::string> log;
  std::vector<std::string> messages;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> progress;
  // Folder dialogs shown: title and start folder.
  std::vector<std::pair<std::string, std::filesystem::path>> folder_dialogs;
  // Answers given in order; an empty queue answers "cancelled".
  std::deque<std::optional<std::filesystem::path>> folder_answers;
  std::deque<std::optional<std::filesystem::path>> file_answers;
  std::deque<std::optional<std::string>> text_answers;
  // Yes/no questions asked, and the answers in order; an empty queue answers no.
  std::vector<std::string> confirm_questions;
  std::deque<bool> confirm_answers;

 private:
  template <typename T>
  static std::optional<T> Pop(std::deque<std::optional<T>>& queue) {
    if (queue.empty()) return std::nullopt;
    std::optional<T> v = std::move(queue.front());
    queue.pop_front();
    return v;
  }
};

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_RECORDING_UI_PORT_H_
