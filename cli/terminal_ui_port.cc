/*
 * Puts the operations' output on a terminal: log lines go to `out_` and messages to `err_`, each
 * converted from cp950 to UTF-8, while labels and the gauge are merged into one status line on
 * `err_`. WriteLine, Prompt and DrawStatus share `status_`, the line as last drawn: a plain line
 * or a question first erases it, and WriteLine then draws it again, so text and status never mix
 * on one line. Dialogs use the preset queues first, in the order the answers were given, and only
 * then ask on the terminal through Prompt.
 */
#include "cli/terminal_ui_port.h"

#include <unistd.h>

#include <iostream>

#include "common/text.h"

namespace hisconv::cli {

namespace {

// A label of the status line is cut so that the line fits a common terminal width.
constexpr std::size_t kLabelBytes = 40;

// The elapsed time of a step is its result: it is printed as a line, not drawn in the status.
constexpr std::string_view kElapsedLabel = "CRSuseTime";

// The estimate of the time left on a long step; it changes at most once a second, so without a
// status line each new estimate is written as a plain line with the rest of the status.
constexpr std::string_view kTimeLeftLabel = "CRSleftTime";

}  // namespace

TerminalUiPort::TerminalUiPort(std::ostream& out, std::ostream& err, std::istream& in,
                               TerminalOptions options)
    : out_(out), err_(err), in_(in), options_(options) {}

TerminalUiPort TerminalUiPort::ForProcess() {
  TerminalOptions options;
  // Prompts are written to stderr, so asking needs both stdin and stderr to be terminals.
  options.show_progress = isatty(STDERR_FILENO) == 1;
  options.can_prompt = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  return TerminalUiPort(std::cout, std::cerr, std::cin, options);
}

void TerminalUiPort::Log(std::string_view line) { WriteLine(out_, common::Cp950ToUtf8(line)); }

void TerminalUiPort::ShowMessage(std::string_view text) {
  // Kept in cp950, as shown, before the UTF-8 copy is written.
  messages_.emplace_back(text);
  WriteLine(err_, common::Cp950ToUtf8(text));
}

void TerminalUiPort::SetLabel(std::string_view control, std::string_view text) {
  if (control == kElapsedLabel) {
    WriteLine(err_, common::Cp950ToUtf8(text));
    return;
  }
  // The cut is made on the cp950 bytes, before conversion, at the point CharBoundary gives for
  // kLabelBytes.
  std::string utf8 =
      common::Cp950ToUtf8(common::CutBytes(text, common::CharBoundary(text, kLabelBytes)));
  const bool estimate = control == kTimeLeftLabel && !utf8.empty();
  // Labels keep the order they were first set, which fixes their order in the status line.
  auto it = labels_.begin();
  while (it != labels_.end() && it->first != control) ++it;
  if (it == labels_.end()) {
    labels_.emplace_back(std::string(control), std::move(utf8));
  } else if (it->second == utf8) {
    // An unchanged text draws nothing.
    return;
  } else {
    it->second = std::move(utf8);
  }
  if (options_.show_progress) {
    DrawStatus();
  } else if (estimate) {
    WriteLine(err_, StatusText());
  }
}

void TerminalUiPort::SetProgress(std::string_view, std::int64_t position, std::int64_t maximum) {
  std::string shown;
  if (maximum > 0) {
    // Example: position 37 of 200 gives 18 (integer division); 250 of 200 gives 100; any position
    // at or below 0 gives 0. Without a range the bare position is shown, such as "1234".
    std::int64_t percent = position <= 0 ? 0 : position >= maximum ? 100 : position * 100 / maximum;
    shown = std::to_string(percent) + "%";
  } else {
    shown = std::to_string(position);
  }
  // Many calls map to the same percent, so only a changed text reaches DrawStatus.
  if (shown == gauge_) return;
  gauge_ = std::move(shown);
  DrawStatus();
}

std::optional<std::filesystem::path> TerminalUiPort::ChooseFolder(
    std::string_view title, const std::filesystem::path& start) {
  if (!folders_.empty()) {
    std::filesystem::path answer = std::move(folders_.front());
    folders_.pop_front();
    return answer;
  }
  std::optional<std::string> line =
      Prompt(common::Cp950ToUtf8(title) + " [" + start.string() + "]: ");
  if (!line) return std::nullopt;
  // An empty answer takes the default folder shown in brackets; no answer at all (no terminal or
  // end of input) cancels.
  return line->empty() ? start : std::filesystem::path(*line);
}

std::optional<std::filesystem::path> TerminalUiPort::ChooseFile(std::string_view title,
                                                                std::string_view filter) {
  if (!files_.empty()) {
    std::filesystem::path answer = std::move(files_.front());
    files_.pop_front();
    return answer;
  }
  std::optional<std::string> line =
      Prompt(common::Cp950ToUtf8(title) + " (" + common::Cp950ToUtf8(filter) + "): ");
  // Unlike the folder dialog, an empty answer cancels, since there is no default file.
  if (!line || line->empty()) return std::nullopt;
  return std::filesystem::path(*line);
}

std::optional<std::string> TerminalUiPort::AskText(std::string_view caption,
                                                   std::string_view prompt,
                                                   std::string_view initial) {
  if (!texts_.empty()) {
    std::string answer = std::move(texts_.front());
    texts_.pop_front();
    return answer;
  }
  std::string question = common::Cp950ToUtf8(caption);
  if (!prompt.empty()) question += (question.empty() ? "" : " ") + common::Cp950ToUtf8(prompt);
  question += " [" + common::Cp950ToUtf8(initial) + "]: ";
  std::optional<std::string> line = Prompt(question);
  if (!line) return std::nullopt;
  // A typed answer is converted back to cp950, while an empty one returns `initial` unchanged;
  // preset texts are already cp950 and are returned as given.
  return line->empty() ? std::string(initial) : common::Utf8ToCp950(*line);
}

bool TerminalUiPort::Confirm(std::string_view question) {
  if (!confirms_.empty()) {
    bool answer = confirms_.front();
    confirms_.pop_front();
    return answer;
  }
  const std::string text = common::Cp950ToUtf8(question);
  if (!options_.can_prompt) {
    WriteLine(err_, text + " (yes: given on the command line)");
    return true;
  }
  for (;;) {
    std::optional<std::string> line = Prompt(text + " [y/n]: ");
    // End of input counts as no; any other answer asks again.
    if (!line) return false;
    if (*line == "y" || *line == "Y" || *line == "yes") return true;
    if (*line == "n" || *line == "N" || *line == "no") return false;
  }
}

void TerminalUiPort::ClearStatus() {
  if (status_.empty()) return;
  // Carriage return, then the terminal escape that erases to the end of the line.
  err_ << "\r\x1b[K" << std::flush;
  status_.clear();
}

void TerminalUiPort::WriteLine(std::ostream& stream, std::string_view utf8) {
  bool redraw = !status_.empty();
  // The status is erased even when writing to `out_`, since both streams may share one terminal.
  ClearStatus();
  stream << utf8 << '\n' << std::flush;
  if (redraw) DrawStatus();
}

std::string TerminalUiPort::StatusText() const {
  std::string line;
  // Example: labels "A", "" and "B" with gauge "37%" give "A  B  37%"; empty labels leave no gap.
  for (const auto& [name, value] : labels_) {
    if (value.empty()) continue;
    if (!line.empty()) line += "  ";
    line += value;
  }
  if (!gauge_.empty()) line += (line.empty() ? "" : "  ") + gauge_;
  return line;
}

void TerminalUiPort::DrawStatus() {
  if (!options_.show_progress) return;
  std::string line = StatusText();
  // Redrawing the same text is skipped.
  if (line == status_) return;
  err_ << "\r\x1b[K" << line << std::flush;
  status_ = std::move(line);
}

std::optional<std::string> TerminalUiPort::Prompt(std::string_view question_utf8) {
  if (!options_.can_prompt) return std::nullopt;
  // The status is not drawn again after the answer; `status_` is empty, so the next DrawStatus
  // draws it in full.
  ClearStatus();
  err_ << question_utf8 << std::flush;
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  // An answer typed with CRLF line endings loses its trailing carriage return.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hisconv::cli
