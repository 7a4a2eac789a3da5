#ifndef HISCONV_COMMON_UI_PORT_H_
#define HISCONV_COMMON_UI_PORT_H_

// What an operation asks of its front end. The CLI implements it on the terminal, the window's
// server as events that the page shows and answers, the tests with a recorder. Every text is
// cp950.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hisconv::common {

class UiPort {
 public:
  virtual ~UiPort() = default;

  // Appends a line to the page's log list (CRSList, CcombineList).
  virtual void Log(std::string_view line) = 0;
  // Shows a modal message box; returns when it has been acknowledged.
  virtual void ShowMessage(std::string_view text) = 0;
  // Sets a progress label of the page, named after its control ("CRSgono", "CRStotalNo",
  // "CRSchartNo", "CRSfilecode", "CRSuseTime", ...).
  virtual void SetLabel(std::string_view control, std::string_view text) = 0;
  // Sets a gauge ("CRSGauge", "CcombineGauge") to position of maximum. Callers report when the
  // shown value changes, not per row.
  virtual void SetProgress(std::string_view control, std::int64_t position,
                           std::int64_t maximum) = 0;
  // Lets pending window events run (repaint, the stop button).
  virtual void ProcessEvents() {}
  // Folder-browse dialog; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> ChooseFolder(std::string_view title,
                                                            const std::filesystem::path& start) = 0;
  // File-open dialog with a filter such as "*.xls"; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> ChooseFile(std::string_view title,
                                                          std::string_view filter) = 0;
  // Text-input box; nullopt when cancelled.
  virtual std::optional<std::string> AskText(std::string_view caption, std::string_view prompt,
                                             std::string_view initial) = 0;
  // Yes/no question before an operation that replaces or deletes data; true when the user
  // agrees. A front end that cannot ask answers no.
  virtual bool Confirm(std::string_view question) = 0;
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_UI_PORT_H_
