/*
 * Turns the options shared by the page commands into a ready RsSession. OpenRsSession opens the
 * session from --home, --now and --install-root, loads the program settings onto the page, lets
 * --mode, --split-date and --file-size override them, and presets the answer the folder dialog
 * will get. SelectRsSource then presses the source-selection button and applies the pharmacist
 * options only once it has succeeded. InterruptAsStop routes SIGINT to an atomic stop flag for as
 * long as it lives. PageSummary and PathText render the resulting page as one JSON line.
 */
#include "cli/rs_session.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "app/program_files.h"
#include "app/session.h"
#include "app/source_selection.h"
#include "cli/json.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"

namespace hisconv::cli {

namespace fs = std::filesystem;
using namespace hisconv::literals;

const std::set<std::string> kRsOptions = {"source",        "home",      "now",
                                          "split-date",    "mode",      "pharmacist",
                                          "pharmacist-id", "file-size", "install-root"};

const std::string_view kRsOptionsUsage =
    "  --source DIR         the source system's folder (without it: the last one chosen)\n"
    "  --home DIR           program folder (DataEdit.ini, the program files, RS/), created\n"
    "                       and given the program files it lacks; default: the executable's\n"
    "                       folder\n"
    "  --now ISO            the clock stands at this time (2026-12-12T10:00:00)\n"
    "  --split-date TEXT    切割日期, ROC date yyymmdd (default 1070101; may be empty)\n"
    "  --mode after|before  製作方式: visits on or after the cut date (_1) or before it (_2)\n"
    "  --pharmacist NAME    藥師姓名 (after data.ini was read)\n"
    "  --pharmacist-id ID   藥師身分證\n"
    "  --file-size MB       chart file size limit, 1-12 (default 6)\n"
    "  --install-root DIR   where apply installs Kestro/ and Vornelo/ (default: DataEdit.ini\n"
    "                       [Rsystem] 套用目錄)";

namespace {

// Globals because a signal handler receives no context. The pointer is set by InterruptAsStop's
// constructor and cleared by its destructor; g_previous holds the SIGINT action that was in place
// before, to be put back.
std::atomic<bool>* g_stop_requested = nullptr;
struct sigaction g_previous {};

extern "C" void OnInterrupt(int) {
  if (g_stop_requested != nullptr) g_stop_requested->store(true);
  // The handler only stores to an atomic and calls write(), both usable inside a signal handler.
  // sizeof - 1 drops the terminating NUL, and the write result is discarded.
  constexpr char kNote[] = "\nstopping at the next check (Ctrl-C again to abort)\n";
  ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
  (void)ignored;
}

}  // namespace

fs::path ProgramFolder(const Args& args) {
  std::optional<std::string> home = args.Get("home");
  // An empty --home is wrong usage; an absent one passes nullopt so PrepareProgramFolder uses the
  // executable's folder.
  if (home && home->empty()) throw UsageError("--home needs a folder");
  return app::PrepareProgramFolder(home ? std::optional<fs::path>(fs::path(*home))
                                        : std::nullopt);
}

std::unique_ptr<common::Clock> MakeClock(const Args& args) {
  std::unique_ptr<common::Clock> clock = app::MakeClock(args.Get("now"));
  // app::MakeClock returns null for a --now text it cannot parse, and that is reported as wrong
  // usage.
  if (!clock) throw UsageError("--now needs a date-time such as 2026-12-12T10:00:00");
  return clock;
}

namespace {

// Options not given leave the values loaded from the settings, so this must run after
// LoadProgramSettings. --mode maps "after" to 0 and "before" to 1. --split-date is stored as cp950
// and may be empty. --file-size must be an integer from 1 to 12, so 0 or 13 are refused.
void SetPageOptions(const Args& args, app::RsPage& page) {
  if (std::optional<std::string> mode = args.Get("mode")) {
    if (*mode == "after") {
      page.CmakeDateMode = 0;
    } else if (*mode == "before") {
      page.CmakeDateMode = 1;
    } else {
      throw UsageError("--mode is \"after\" or \"before\", not \"" + *mode + "\"");
    }
  }
  if (std::optional<std::string> date = args.Get("split-date")) {
    page.CRSsplitDate = common::Utf8ToCp950(*date);
  }
  if (std::optional<long long> size = args.GetInt("file-size")) {
    if (*size < 1 || *size > 12) throw UsageError("--file-size is 1 to 12 (MB)");
    page.CRSfileSize = static_cast<int>(*size);
  }
}

}  // namespace

InterruptAsStop::InterruptAsStop(std::atomic<bool>& flag) {
  g_stop_requested = &flag;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default action
  sigemptyset(&action.sa_mask);
  // The previous action is saved in g_previous so the destructor can restore it.
  sigaction(SIGINT, &action, &g_previous);
}

InterruptAsStop::~InterruptAsStop() {
  // The saved action goes back first; clearing the pointer afterwards means the handler never
  // touches a flag that may no longer exist.
  sigaction(SIGINT, &g_previous, nullptr);
  g_stop_requested = nullptr;
}

// --now is checked by building a clock from it and discarding the clock; only the text goes into
// the options.
app::SessionOptions SessionOptionsOf(const Args& args) {
  app::SessionOptions options;
  if (std::optional<std::string> home = args.Get("home")) {
    if (home->empty()) throw UsageError("--home needs a folder");
    options.home = *home;
  }
  options.now = args.Get("now");
  if (options.now && !app::MakeClock(options.now)) {
    throw UsageError("--now needs a date-time such as 2026-12-12T10:00:00");
  }
  if (std::optional<std::string> root = args.Get("install-root")) {
    if (root->empty()) throw UsageError("--install-root needs a folder");
    options.install_root = *root;
  }
  return options;
}

std::unique_ptr<RsSession> OpenRsSession(const Args& args, SourceChoice choice) {
  auto session = std::make_unique<RsSession>();
  std::unique_ptr<app::Session> opened = app::OpenSession(SessionOptionsOf(args));
  session->clock = std::move(opened->clock);
  session->state = std::move(opened->state);
  // Settings are loaded before SetPageOptions so command-line values win over the stored ones.
  app::LoadProgramSettings(*session->state, session->page);
  SetPageOptions(args, session->page);
  // With kNone, --source and the stored folder are ignored entirely.
  if (choice == SourceChoice::kNone) return session;
  if (std::optional<std::string> source = args.Get("source")) {
    // The path is made absolute against the working directory and normalized, e.g. "src/../old"
    // becomes "<cwd>/old". An empty --source or a path that is not a directory, including one
    // whose check fails (the error_code keeps is_directory from throwing), gives kNotFound.
    fs::path folder = fs::absolute(*source).lexically_normal();
    std::error_code ec;
    if (source->empty() || !fs::is_directory(folder, ec)) {
      throw Error(ErrorKind::kNotFound, "Source folder \"" + *source + "\" does not exist");
    }
    // PresetFolder answers the folder dialog ahead of time; the folder itself is judged only when
    // SelectRsSource presses the button.
    session->ui.PresetFolder(folder);
  } else if (!session->page.CRSdir.empty()) {
    // Without --source the last folder chosen (DataEdit.ini 一轉目錄) answers the dialog.
    session->ui.PresetFolder(common::PathFromText(session->page.CRSdir));
  } else {
    throw UsageError("--source is needed: no source folder was chosen before");
  }
  return session;
}

bool SelectRsSource(RsSession& session, const Args& args, common::UiPort& ui) {
  bool selected = false;
  try {
    selected = app::CRSselectPathClick(*session.state, session.page, ui);
  } catch (const std::exception&) {
    // Clears the terminal's status line before the exception goes on to main, which prints it.
    session.ui.ClearStatus();
    throw;
  }
  // When the button refuses the folder, --pharmacist and --pharmacist-id are left unapplied.
  if (!selected) return false;
  if (std::optional<std::string> name = args.Get("pharmacist")) {
    session.page.CRSPharmacistName = common::Utf8ToCp950(*name);
  }
  if (std::optional<std::string> id = args.Get("pharmacist-id")) {
    session.page.CRSPharmacistID = common::Utf8ToCp950(*id);
  }
  return true;
}

std::string PathText(std::string_view folder_text) {
  // An empty folder text stays empty instead of becoming a path.
  return folder_text.empty() ? std::string() : common::PathFromText(folder_text).string();
}

std::string PageSummary(const app::RsPage& page, const std::vector<std::string>& steps_run) {
  std::string steps = "[";
  // The array is built by hand: "[" alone has size 1, so a comma goes before every element but the
  // first, e.g. {"basics","x"} gives ["basics","x"].
  for (const std::string& s : steps_run) steps += (steps.size() > 1 ? "," : "") + JsonQuote(s);
  steps += "]";
  JsonObject o;
  // Texts held as cp950 are converted to UTF-8, folder texts go through PathText, and
  // CmakeDateMode and CRSfileSize are written as integers.
  o.Add("CRSHIS", common::Cp950ToUtf8(page.CRSHIS))
      .Add("CRSclinicName", common::Cp950ToUtf8(page.CRSclinicName))
      .Add("CRSclinicID", common::Cp950ToUtf8(page.CRSclinicID))
      .Add("CRSdir", PathText(page.CRSdir))
      .Add("ClinicFolder", PathText(page.ClinicFolder))
      .Add("TargetRoot", PathText(page.TargetRoot()))
      .Add("VorneloFolder", PathText(page.VorneloFolder))
      .Add("DataIni", PathText(page.DataIniPath))
      .Add("CstartDate", common::Cp950ToUtf8(page.CstartDate))
      .Add("CRSPharmacistName", common::Cp950ToUtf8(page.CRSPharmacistName))
      .Add("CRSPharmacistID", common::Cp950ToUtf8(page.CRSPharmacistID))
      .Add("CRSsplitDate", common::Cp950ToUtf8(page.CRSsplitDate))
      .Add("CmakeDateMode", page.CmakeDateMode)
      .Add("CRSfileSize", page.CRSfileSize)
      .AddRaw("steps", steps);
  return o.str();
}

}  // namespace hisconv::cli
