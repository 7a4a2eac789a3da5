#ifndef HISCONV_CLI_TERMINAL_UI_PORT_H_
#define HISCONV_CLI_TERMINAL_UI_PORT_H_

// The operations' front end on the terminal. Log lines go to stdout as they come (UTF-8), one a
// line, so they can be piped and kept; message boxes go to stderr. Progress labels and gauges
// are drawn as one updating status line on stderr when stderr is a terminal; otherwise each new
// estimate of the time left (CRSleftTime) writes the status once as a plain line on stderr. Dialogs
// are answered from answers given on the command line; without one, a dialog asks on the terminal
// when stdin is one and is cancelled otherwise.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ui_port.h"

namespace hisconv::cli {

struct TerminalOptions {
  // Draw the status line (stderr is a terminal).
  bool show_progress = false;
  // Ask on the terminal when a dialog has no preset answer (stdin is a terminal).
  bool can_prompt = false;
};

class TerminalUiPort : public common::UiPort {
 public:
  // `out` receives the log, `err` messages, prompts and the status line; `in` answers prompts.
  TerminalUiPort(std::ostream& out, std::ostream& err, std::istream& in, TerminalOptions options);
  // The process's stdout/stderr/stdin, with the options their being terminals implies.
  static TerminalUiPort ForProcess();

  // Preset answers, used in order: the folder and file dialogs take paths, the text box takes a
  // cp950 text.
  void PresetFolder(std::filesystem::path folder) { folders_.push_back(std::move(folder)); }
  void PresetFile(std::filesystem::path file) { files_.push_back(std::move(file)); }
  void PresetText(std::string cp950) { texts_.push_back(std::move(cp950)); }
  void PresetConfirm(bool answer) { confirms_.push_back(answer); }

  // The texts of the messages shown so far (cp950), for the command's own summary.
  const std::deque<std::string>& messages() const { return messages_; }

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
  // A preset answer, else a y/n prompt when stdin is a terminal; otherwise the command line that
  // started the operation is the engineer's consent: the question is written to stderr and
  // answered yes.
  bool Confirm(std::string_view question) override;

  // Removes the status line so that what follows starts on a clean line.
  void ClearStatus();

 private:
  // Writes a whole line (UTF-8) to `stream` without tearing the status line.
  void WriteLine(std::ostream& stream, std::string_view utf8);
  void DrawStatus();
  // The labels and the gauge as one line (UTF-8).
  std::string StatusText() const;
  std::optional<std::string> Prompt(std::string_view question_utf8);

  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  TerminalOptions options_;
  std::deque<std::filesystem::path> folders_;
  std::deque<std::filesystem::path> files_;
  std::deque<std::string> texts_;
  std::deque<bool> confirms_;
  std::deque<std::string> messages_;

  // Progress labels in the order they were first set: control, UTF-8 text.
  std::vector<std::pair<std::string, std::string>> labels_;
  std::string gauge_;   // "37%", or the position when there is no range
  std::string status_;  // the status line as drawn; empty when none is shown
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_TERMINAL_UI_PORT_H_
