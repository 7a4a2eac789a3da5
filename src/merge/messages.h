#ifndef HISCONV_MERGE_MESSAGES_H_
#define HISCONV_MERGE_MESSAGES_H_

// What the merge and the install show the user: paths in messages and refusals.

#include <filesystem>
#include <string>

#include "common/text.h"
#include "common/ui_port.h"

namespace hisconv::merge {

// A path as it appears in a message or log line (cp950).
inline std::string ShownPath(const std::filesystem::path& path) {
  return common::Utf8ToCp950(path.string());
}

// Shows `message` (cp950) and records it as the refusal of `report` (a MergeReport or an
// InstallReport). Returns false, the result of a refused check.
template <typename Report>
bool RefuseWith(common::UiPort& ui, Report& report, std::string message) {
  ui.ShowMessage(message);
  report.refused = true;
  report.refusal = std::move(message);
  return false;
}

}  // namespace hisconv::merge

#endif  // HISCONV_MERGE_MESSAGES_H_
