// hisconv merge: the 檔案融合 page on the command line. Without --install: the two 選取目錄
// buttons with --new and --old as the dialogs' answers, then 融合病歷. With --install:
// 融合後套用 of the merged set --out into the install root.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/combine_page.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

// Help text for both modes of the command; RunMerge tells them apart only by whether the --install
// flag is present.
const char kUsage[] =
    "hisconv merge --old DIR --new DIR [--out DIR] [--home DIR] [--now ISO] [--report FILE]\n"
    "              [--install-root DIR]\n"
    "hisconv merge --install --out DIR [--install-root DIR] [--home DIR] [--now ISO]\n"
    "              [--report FILE]\n"
    "  Merges two converted data sets of one clinic split at a date (each a folder with\n"
    "  Kestro/ and Vornelo/, such as HOME/RS/<code>/<date>_2 and _1): --old holds the visits\n"
    "  before its 切割日期 and is the base, --new those from its 切割日期 on; its patients,\n"
    "  databases and staff file replace the old ones and its later visits are copied into the\n"
    "  old chart files. The merged set goes to --out (default HOME/VVV/<code>/<ROC today>/),\n"
    "  built beside it and renamed into place when complete. The log goes to stdout, then a\n"
    "  summary of patients and visits by fate; --report writes it as JSON.\n"
    "  --install installs the merged set --out: the live Kestro/ and Vornelo/ of the install\n"
    "  root (--install-root or DataEdit.ini [Rsystem] 套用目錄) are copied to a new backup\n"
    "  folder, the live clinic folder Vornelo/<code> is replaced whole and HostName is set.\n"
    "  Exit 0 when done, 1 when refused, stopped or a visit could not be copied.";

// Turns a required folder option into an absolute, lexically normalised path, so "a/../b" becomes
// "<current folder>/b". An absent or empty value is a usage error. A path that is not a directory
// is a not-found error, and so is one that cannot be checked, because the error_code overload
// returns false instead of throwing.
fs::path ExistingFolder(const Args& args, const std::string& option) {
  std::optional<std::string> value = args.Get(option);
  if (!value || value->empty()) throw UsageError("--" + option + " DIR is required");
  fs::path folder = fs::absolute(*value).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw Error(ErrorKind::kNotFound, "Folder \"" + *value + "\" does not exist");
  }
  return folder;
}

// The merge and install reports keep their text in CP950, so every such field passes through here
// before it reaches stdout or the JSON report.
std::string Utf8(std::string_view cp950) { return common::Cp950ToUtf8(cp950); }

// Prints elapsed time with one decimal, so 12.345 gives "12.3 s".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// One JSON member per problem kind, holding its count; the std::map puts the members in key order,
// and an empty map adds no members.
std::string ProblemsJson(const std::map<std::string, std::size_t>& problems) {
  JsonObject o;
  for (const auto& [kind, count] : problems) o.Add(kind, static_cast<std::int64_t>(count));
  return o.str();
}

// Builds the --report object of a merge from the page's last merge report. The nested patients and
// visits objects and the overlap-day array are already JSON text, so they go in with AddRaw and
// are not quoted again.
std::string MergeJson(const app::CombinePage& page, double seconds) {
  const merge::MergeReport& r = page.LastMerge;
  JsonObject patients;
  patients.Add("last_patient", std::int64_t{r.last_patient})
      .Add("replaced", r.patients_replaced)
      .Add("added", r.patients_added)
      .Add("not_in_recent", r.patients_not_found)
      .Add("id_changes", r.id_changes);
  JsonObject visits;
  visits.Add("recent_on_or_after_split", r.recent_visits)
      .Add("copied", r.visits_copied)
      .Add("before_split", r.visits_before_split)
      .Add("damaged", r.visits_damaged)
      .Add("unreached", r.visits_unreached);
  // A comma goes before every element but the first, because once the text is longer than "["
  // something has been written: {3,7} gives "[3,7]" and an empty list gives "[]".
  std::string days = "[";
  for (std::int32_t d : r.overlap_days_differing) {
    days += (days.size() > 1 ? "," : "") + std::to_string(d);
  }
  days += "]";
  JsonObject o;
  o.Add("command", "merge")
      .AddBool("refused", r.refused)
      .AddBool("stopped", r.stopped)
      .AddBool("complete", r.complete)
      .Add("refusal", Utf8(r.refusal))
      .Add("output", r.output.string())
      .Add("clinic_code", Utf8(r.recent.clinic_code))
      .Add("past_split_date", Utf8(r.past.split_date))
      .Add("recent_split_date", Utf8(r.recent.split_date))
      .Add("merged_split_date", Utf8(r.merged_split_date))
      .AddRaw("patients", patients.str())
      .AddRaw("visits", visits.str())
      .AddRaw("overlap_days_differing", days)
      .AddRaw("input_problems", ProblemsJson(r.input_problems))
      .AddRaw("merged_problems", ProblemsJson(r.merged_problems))
      .AddNumber("seconds", seconds);
  return o.str();
}

// Builds the summary printed on stdout. The state is chosen in the order refused, stopped,
// complete, else failed, so a report with both refused and stopped set prints "refused". A refused
// merge returns early with only its reason, leaving out the counts below.
std::string MergeText(const app::CombinePage& page, double seconds) {
  const merge::MergeReport& r = page.LastMerge;
  std::string state = r.refused    ? "refused"
                      : r.stopped  ? "stopped"
                      : r.complete ? "complete"
                                   : "failed";
  std::string text = "merge: " + state + " in " + SecondsText(seconds) + "\n";
  if (r.refused) return text + "  " + Utf8(r.refusal) + "\n";
  text += "  output            " + r.output.string() + "\n";
  text += "  split dates       past " + Utf8(r.past.split_date) + ", recent " +
          Utf8(r.recent.split_date) + ", merged " + Utf8(r.merged_split_date) + "\n";
  text += "  patients          " + std::to_string(r.last_patient) +
          " numbers: " + std::to_string(r.patients_replaced) + " replaced, " +
          std::to_string(r.patients_added) + " added, " + std::to_string(r.patients_not_found) +
          " not in the recent set (past record kept), " + std::to_string(r.id_changes) +
          " ID changes\n";
  text += "  recent visits     " + std::to_string(r.recent_visits) +
          " on or after the past split: " + std::to_string(r.visits_copied) + " copied, " +
          std::to_string(r.visits_damaged) + " damaged, " + std::to_string(r.visits_unreached) +
          " unreached; " + std::to_string(r.visits_before_split) +
          " before the split (the past set has them)\n";
  // Only the number of differing overlap days is printed here; the days themselves go to the JSON
  // array.
  if (!r.overlap_days_differing.empty()) {
    text += "  overlap days      " + std::to_string(r.overlap_days_differing.size()) +
            " with other counts in the two sets (see the log)\n";
  }
  return text;
}

// Builds the --report object of an install from the page's last install report, with paths written
// as plain strings.
std::string InstallJson(const app::CombinePage& page, double seconds) {
  const merge::InstallReport& r = page.LastInstall;
  JsonObject o;
  o.Add("command", "install")
      .AddBool("refused", r.refused)
      .AddBool("installed", r.installed)
      .Add("refusal", Utf8(r.refusal))
      .Add("clinic_code", Utf8(r.clinic_code))
      .Add("backup_folder", r.backup_folder.string())
      .Add("clinic_folder", r.clinic_folder.string())
      .AddNumber("seconds", seconds);
  return o.str();
}

// The headline says "done" only when installed is set and "refused" otherwise, while the early
// return depends on refused alone. An empty backup folder is printed as nothing having been
// installed before.
std::string InstallText(const app::CombinePage& page, double seconds) {
  const merge::InstallReport& r = page.LastInstall;
  std::string text = std::string("install: ") + (r.installed ? "done" : "refused") + " in " +
                     SecondsText(seconds) + "\n";
  if (r.refused) return text + "  " + Utf8(r.refusal) + "\n";
  text += "  clinic folder     " + r.clinic_folder.string() + "\n";
  text += "  backup folder     " +
          (r.backup_folder.empty() ? std::string("(nothing was installed before)")
                                   : r.backup_folder.string()) +
          "\n";
  return text;
}

// Checks the options, opens a session, then drives the page's click handlers as the window would.
// It then prints the text summary and, with --report, writes the JSON. It returns 0 only when the
// last click returned true.
int RunMerge(const std::vector<std::string>& argv) {
  // Only "install" is declared as a flag, so it takes no value and every other option needs one;
  // no positionals are accepted.
  Args args(argv, {"install"});
  args.CheckKnown({"old", "new", "out", "home", "now", "report", "install-root", "install"}, 0);
  const bool install = args.Has("install");
  // An empty --report, as given by "--report=", is refused here, before any work is done.
  if (args.Has("report") && args.Get("report")->empty()) throw UsageError("--report needs a file");
  if (install && (args.Has("old") || args.Has("new"))) {
    throw UsageError("--install takes the merged set --out, not --old or --new");
  }
  // For a merge, --out is optional and the page's own CcombinePath is kept when it is absent. For
  // --install it is required, because it names the merged set to install.
  std::optional<fs::path> out;
  if (std::optional<std::string> text = args.Get("out")) {
    if (text->empty()) throw UsageError("--out needs a folder");
    out = fs::absolute(*text).lexically_normal();
  } else if (install) {
    throw UsageError("--install needs the merged set as --out DIR");
  }
  fs::path recent;
  fs::path past;
  // Both input folders are checked before a session is opened; --new is checked first, so when
  // both are missing the error names --new.
  if (!install) {
    recent = ExistingFolder(args, "new");
    past = ExistingFolder(args, "old");
  }

  std::unique_ptr<RsSession> session = OpenRsSession(args, SourceChoice::kNone);
  app::ProgramState& state = *session->state;
  app::CombinePage page;
  // Built over state.StopRequested and kept alive until RunMerge returns, so it covers every click
  // below.
  InterruptAsStop interrupt(state.StopRequested);
  auto started = std::chrono::steady_clock::now();
  // Timed with the steady clock, so a change of the system time during the run does not alter the
  // elapsed seconds.
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  bool done = false;
  if (!install) {
    // Each folder is preset just before the click whose dialog takes it. The new-folder pair has
    // to come before the old-folder pair, or each button would get the other's folder.
    session->ui.PresetFolder(recent);
    app::CsetNewPathClick(state, page, session->ui);
    session->ui.PresetFolder(past);
    app::CsetOldPathClick(state, page, session->ui);
    // Without --out the path the page has already set up is used.
    if (out) page.CcombinePath = common::FolderTextFromPath(*out);
    done = app::CcombineClick(state, page, session->ui);
  } else {
    page.CcombinePath = common::FolderTextFromPath(*out);
    done = app::CcombineTouseClick(state, page, session->ui);
  }
  // The status line is cleared before the summary is written to stdout.
  session->ui.ClearStatus();
  // One elapsed value feeds both the text and the JSON, so the two agree.
  double elapsed = seconds();
  std::cout << (install ? InstallText(page, elapsed) : MergeText(page, elapsed));
  if (std::optional<std::string> file = args.Get("report")) {
    std::string json = install ? InstallJson(page, elapsed) : MergeJson(page, elapsed);
    // The report is written whether or not the run succeeded, with a trailing newline.
    common::WriteFileAtomically(fs::path(*file), json + "\n");
  }
  // This check comes after the summary and report are written, so a refused or failed run still
  // leaves both; stderr then gets a one-phrase reason.
  if (!done) {
    const merge::MergeReport& r = page.LastMerge;
    // A merge that was neither refused nor stopped is reported by the count from visits_lost().
    std::string why = install     ? "refused"
                      : r.refused ? "refused"
                      : r.stopped ? "stopped"
                                  : std::to_string(r.visits_lost()) + " recent visits not copied";
    std::cerr << "hisconv merge: " << why << "\n";
  }
  return done ? 0 : 1;
}

// The registrar adds merge to the sorted command list during static initialisation.
const CommandRegistrar kRegistrar({"merge",
                                   "merges two converted data sets of one clinic, or installs one",
                                   kUsage, RunMerge});

}  // namespace
}  // namespace hisconv::cli
