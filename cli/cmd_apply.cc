// hisconv apply / hisconv restore: the 套用轉檔後資料 and 返還前二階段資料 buttons of the
// conversion page. Both select the source first, as the page would have it, so the dated output
// folder is the one of --now (today by default) and --mode.

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/one_shot.h"
#include "cli/command.h"
#include "cli/rs_session.h"

namespace hisconv::cli {
namespace {

// The help text is built at static initialization by concatenation, so the shared RS session
// options from kRsOptionsUsage are listed after the command's own lines.
const std::string kApplyUsage =
    "hisconv apply --source DIR [--home DIR] [--now ISO] [--mode after|before]\n"
    "              [--install-root DIR]\n"
    "  Installs the converted data of the dated output folder: Kestro/ and Vornelo/ are copied\n"
    "  into the install root (files of the same names overwritten, others kept) after what it\n"
    "  held is copied to a new KestroVorneloBak_<date>_<time> folder beside them, and\n"
    "  Kestro/KESTRO.INI gets [Kestro] HostName := this machine's name.\n" +
    std::string(kRsOptionsUsage);

const std::string kRestoreUsage =
    "hisconv restore --source DIR [--home DIR] [--now ISO] [--mode after|before]\n"
    "  Empties the dated output folder and copies the snapshot RS/<code>/InitBak/ (taken after\n"
    "  the patient conversion) into it; refuses, touching nothing, when there is no snapshot.\n" +
    std::string(kRsOptionsUsage);

// Shared body of apply and restore. The button function runs only after SelectRsSource succeeds,
// so it acts on the dated output folder of the selected source. A failed selection returns 1
// without pressing the button. A refusal still prints the page summary on stdout after the stderr
// message, and the exit code is 1.
int RunPageButton(const std::vector<std::string>& argv,
                  bool (*button)(app::ProgramState&, app::RsPage&, common::UiPort&),
                  const char* name) {
  Args args(argv, {});
  // Only the RS session options are accepted, and no positional argument.
  args.CheckKnown(kRsOptions, 0);
  std::unique_ptr<RsSession> session = OpenRsSession(args);
  if (!SelectRsSource(*session, args, session->ui)) return 1;
  bool done = button(*session->state, session->page, session->ui);
  // The status line is cleared before the refusal message and the summary are written, as convert
  // does for its own output.
  session->ui.ClearStatus();
  if (!done) std::cerr << "hisconv " << name << ": refused\n";
  std::cout << PageSummary(session->page, {}) << "\n";
  return done ? 0 : 1;
}

int RunApply(const std::vector<std::string>& argv) {
  return RunPageButton(argv, app::CRSreplaceNowClick, "apply");
}

int RunRestore(const std::vector<std::string>& argv) {
  return RunPageButton(argv, app::CRSreturnInitClick, "restore");
}

// Both commands register at static initialization; the first string is the name matched on the
// command line, as FindCommand in demo shows.
const CommandRegistrar kApply({"apply", "installs the converted data into the install root",
                               kApplyUsage, RunApply});
const CommandRegistrar kRestore({"restore",
                                 "resets the output folder to the snapshot after the patients",
                                 kRestoreUsage, RunRestore});

}  // namespace
}  // namespace hisconv::cli
