#ifndef HISCONV_CLI_WEB_UI_PORT_H_
#define HISCONV_CLI_WEB_UI_PORT_H_

// The operations' front end in the window (`hisconv ui`): one WebUiPort per run, on the worker
// thread. Log lines, labels and gauges go into the event stream; message boxes, dialogs and
// yes/no questions become question events, and the worker waits until the page answers one. A
// question that no page could see for `timeout` (every tab closed) is answered as cancelled and
// the stop flag is set, so the run ends safely at its next check. cp950 becomes UTF-8 here.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/web_events.h"
#include "common/ui_port.h"

namespace hisconv::cli {

// The one question a run may have open at a time.
class QuestionBox {
 public:
  struct Reply {
    bool ok = false;    // 確定 / yes / a choice; false: cancelled or no
    std::string value;  // UTF-8: the chosen path or the typed text
  };

  QuestionBox(EventStream& events, std::chrono::milliseconds timeout)
      : events_(events), timeout_(timeout) {}

  // Appends a "question" event of `kind` with `json_fields` and waits for its reply. Without page
  // contact for the timeout the reply is a cancel and `stop` is set.
  Reply Ask(std::string_view kind, std::string_view json_fields, std::atomic<bool>& stop);
  // Answers the open question `id`; false when no question of that id is open (answered
  // already, or never asked). Appends an "answered" event so that every tab closes its dialog.
  bool Answer(std::int64_t id, Reply reply);
  // The id of the open question, 0 when none.
  std::int64_t Open() const;
  // Cancels the open question (shutting down).
  void CancelOpen();

 private:
  EventStream& events_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::int64_t open_ = 0;
  std::optional<Reply> reply_;
};

class WebUiPort : public common::UiPort {
 public:
  // `log_list` names the page's log list ("CRSList", "CcombineList"); `program_folder` is where
  // a file dialog starts.
  WebUiPort(EventStream& events, QuestionBox& questions, std::string log_list,
            std::filesystem::path program_folder, std::atomic<bool>& stop)
      : events_(events),
        questions_(questions),
        log_list_(std::move(log_list)),
        program_folder_(std::move(program_folder)),
        stop_(stop) {}

  void Log(std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void SetLabel(std::string_view control, std::string_view text) override;
  void SetProgress(std::string_view control, std::int64_t position, std::int64_t maximum) override;
  std::optional<std::filesystem::path> ChooseFolder(std::string_view title,
                                                    const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseFile(std::string_view title,
                                                  std::string_view filter) override;
  std::optional<std::string> AskText(std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override;
  bool Confirm(std::string_view question) override;

 private:
  EventStream& events_;
  QuestionBox& questions_;
  std::string log_list_;
  std::filesystem::path program_folder_;
  std::atomic<bool>& stop_;
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_WEB_UI_PORT_H_
