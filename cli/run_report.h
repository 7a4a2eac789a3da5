#ifndef HISCONV_CLI_RUN_REPORT_H_
#define HISCONV_CLI_RUN_REPORT_H_

// What a conversion did, step by step, for the engineer who runs it: a UiPort decorator that
// passes everything on to the terminal and counts, per step, the log lines by kind (their text
// with digits stripped), the messages shown, the source rows announced and the progress made,
// and keeps the warnings and figures that steps log whole.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/one_shot.h"
#include "common/ui_port.h"

namespace hisconv::cli {

struct StepReport {
  std::string name;
  bool ran = false;   // false: the step refused to start or failed
  std::string error;  // UTF-8: what ended the step with an error; empty when none
  double seconds = 0;
  std::int64_t rows_read = 0;  // rows of the source tables the step announced (CRStotalNo)
  std::int64_t rows_done = 0;  // progress made through them (the gauge at each table's end)
  std::int64_t log_lines = 0;  // log lines other than the timing lines
  std::map<std::string, std::int64_t> line_kinds;  // cp950 kind -> count
  std::vector<std::string> messages;               // cp950, as shown
  // Log lines kept whole (cp950): those that begin "警告:" (warnings) and "統計:" (figures).
  std::vector<std::string> warnings;
  std::vector<std::string> figures;
};

// The kind of a log line: its text up to the first colon (followed by "…" when more follows),
// each run of digits replaced by "#" (cp950; trail bytes of double-byte characters are never
// taken for digits).
std::string LineKind(std::string_view line);

class CountingUiPort : public common::UiPort, public app::OneShotObserver {
 public:
  explicit CountingUiPort(common::UiPort& inner) : inner_(inner) {}

  void StepStarting(std::string_view name) override;
  void StepEnded(std::string_view name, bool ran) override;
  // The running step ended with an error (`what`, UTF-8); nothing when no step runs.
  void StepFailed(std::string_view what);
  const std::vector<StepReport>& steps() const { return steps_; }

  // The report as lines for the terminal (UTF-8) and as one JSON object.
  std::string Text(double total_seconds, std::string_view output_folder_utf8) const;
  std::string Json(double total_seconds, std::string_view output_folder_utf8) const;

  void Log(std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void SetLabel(std::string_view control, std::string_view text) override;
  void SetProgress(std::string_view control, std::int64_t position, std::int64_t maximum) override;
  void ProcessEvents() override { inner_.ProcessEvents(); }
  std::optional<std::filesystem::path> ChooseFolder(std::string_view title,
                                                    const std::filesystem::path& start) override {
    return inner_.ChooseFolder(title, start);
  }
  std::optional<std::filesystem::path> ChooseFile(std::string_view title,
                                                  std::string_view filter) override {
    return inner_.ChooseFile(title, filter);
  }
  std::optional<std::string> AskText(std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override {
    return inner_.AskText(caption, prompt, initial);
  }
  bool Confirm(std::string_view question) override { return inner_.Confirm(question); }

 private:
  StepReport* Current();
  void CloseTable(StepReport& step);

  common::UiPort& inner_;
  std::vector<StepReport> steps_;
  bool in_step_ = false;
  std::chrono::steady_clock::time_point started_;
  std::int64_t gauge_ = 0;  // position of the current table's gauge
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_RUN_REPORT_H_
