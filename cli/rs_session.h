#ifndef HISCONV_CLI_RS_SESSION_H_
#define HISCONV_CLI_RS_SESSION_H_

// The conversion page on the command line, shared by `hisconv convert`, `apply` and `restore`:
// the program folder (--home), the clock (--now), the page's options, the source folder chosen
// as the 選取原系統目錄 button does (--source), the install root (--install-root) and Ctrl-C as
// the stop button.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "app/session.h"
#include "cli/command.h"
#include "cli/terminal_ui_port.h"
#include "common/clock.h"
#include "common/ui_port.h"

namespace hisconv::cli {

// The options every page command takes (each but --steps and --report takes a value).
extern const std::set<std::string> kRsOptions;

// The usage lines of those options.
extern const std::string_view kRsOptionsUsage;

struct RsSession {
  std::unique_ptr<common::Clock> clock;
  std::unique_ptr<app::ProgramState> state;
  app::RsPage page;
  TerminalUiPort ui = TerminalUiPort::ForProcess();
};

// The program folder of --home (made when missing and given the program files it lacks), else
// the executable's folder. UsageError for an empty --home.
std::filesystem::path ProgramFolder(const Args& args);

// The clock of --now, else the machine's. UsageError for a text that is no date-time.
std::unique_ptr<common::Clock> MakeClock(const Args& args);

// The session options of --home, --now and --install-root. Throws UsageError for bad values.
app::SessionOptions SessionOptionsOf(const Args& args);

// Which commands answer the 選取原系統目錄 dialog: the conversion page's (convert, apply,
// restore); the other pages' commands only share the session.
enum class SourceChoice { kRequired, kNone };

// Prepares the program folder, its settings, the page's options, the install root (from
// --install-root or DataEdit.ini [Rsystem] 套用目錄) and, when `source` is kRequired, the folder
// dialog's answer (--source, else the last folder chosen). Throws UsageError for bad options or
// a required source that was never chosen, Error(kNotFound) for a --source that does not exist.
std::unique_ptr<RsSession> OpenRsSession(const Args& args,
                                         SourceChoice source = SourceChoice::kRequired);

// Runs the 選取原系統目錄 button on the session and then applies --pharmacist and
// --pharmacist-id. False when the folder was refused (its message shown).
// Messages and log lines go through `ui` (the session's terminal or a decorator of it).
bool SelectRsSource(RsSession& session, const Args& args, common::UiPort& ui);

// The page's fields as one JSON line (UTF-8), with the steps that ran.
std::string PageSummary(const app::RsPage& page, const std::vector<std::string>& steps_run);

// A folder text of the page as a path for output (UTF-8); empty for an empty text.
std::string PathText(std::string_view folder_text);

// While alive, the first Ctrl-C sets `flag` (the 停止 button) and a second one ends the program.
class InterruptAsStop {
 public:
  explicit InterruptAsStop(std::atomic<bool>& flag);
  ~InterruptAsStop();
  InterruptAsStop(const InterruptAsStop&) = delete;
  InterruptAsStop& operator=(const InterruptAsStop&) = delete;
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_RS_SESSION_H_
