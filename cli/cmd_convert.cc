// hisconv convert: the conversion page on the command line. Selects the source folder as the
// 選取原系統目錄 button does, then runs the named steps in the order given.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/program_files.h"
#include "app/program_state.h"
#include "app/rs_page.h"
#include "app/source_selection.h"
#include "cli/command.h"
#include "cli/convert_steps.h"
#include "cli/json.h"
#include "cli/terminal_ui_port.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"

namespace hisconv::cli {

namespace {

namespace fs = std::filesystem;

std::vector<ConvertStep>& StepTable() {
  static std::vector<ConvertStep> steps;
  return steps;
}

}  // namespace

ConvertStepRegistrar::ConvertStepRegistrar(const ConvertStep& step) { StepTable().push_back(step); }

const std::vector<ConvertStep>& ConvertSteps() { return StepTable(); }

namespace {

constexpr std::string_view kUsage =
    "hisconv convert --source DIR [--home DIR] [--now ISO] [--split-date TEXT]\n"
    "                [--mode after|before] [--pharmacist NAME] [--pharmacist-id ID]\n"
    "                [--file-size MB] [--steps LIST]\n"
    "  Selects the 耀聖 source folder DIR as the 選取原系統目錄 button does (clinic name and\n"
    "  code from S\\TITLE.DBF, the dated output folder under HOME/RS/<code>/, data.ini), then\n"
    "  runs the steps of LIST (comma-separated, in the order given). The log goes to stdout,\n"
    "  messages to stderr; the last line of stdout is a JSON summary of the page's fields.\n"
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
    "  --steps LIST         select (the selection alone, the default) and the registered\n"
    "                       steps; an unknown name shows the list";

// The stop button of the terminal: the first Ctrl-C asks the running step to stop at its next
// check, a second one ends the program.
std::atomic<bool>* g_stop_requested = nullptr;

extern "C" void OnInterrupt(int) {
  if (g_stop_requested != nullptr) g_stop_requested->store(true);
  constexpr char kNote[] = "\nstopping at the next check (Ctrl-C again to abort)\n";
  ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
  (void)ignored;
}

class InterruptAsStop {
 public:
  explicit InterruptAsStop(std::atomic<bool>& flag) {
    g_stop_requested = &flag;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default action
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptAsStop() {
    sigaction(SIGINT, &previous_, nullptr);
    g_stop_requested = nullptr;
  }
  InterruptAsStop(const InterruptAsStop&) = delete;
  InterruptAsStop& operator=(const InterruptAsStop&) = delete;

 private:
  struct sigaction previous_ {};
};

// The program folder: --home, given the program files it lacks from beside the executable, or
// the executable's own folder.
fs::path ProgramFolder(const Args& args) {
  std::optional<std::string> home = args.Get("home");
  if (!home) return app::ExecutableFolder();
  if (home->empty()) throw UsageError("--home needs a folder");
  fs::path folder = fs::absolute(*home).lexically_normal();
  app::EnsureProgramFiles(folder, app::ExecutableFolder());
  return folder;
}

std::unique_ptr<common::Clock> MakeClock(const Args& args) {
  std::optional<std::string> now = args.Get("now");
  if (!now) return std::make_unique<common::SystemClock>();
  std::optional<double> value = common::ParseIsoDateTime(*now);
  if (!value) throw UsageError("--now needs a date-time such as 2026-12-12T10:00:00");
  return std::make_unique<common::FixedClock>(*value);
}

// The steps of --steps, checked before anything runs. "select" runs no step of its own.
std::vector<const ConvertStep*> ChosenSteps(const Args& args) {
  std::vector<const ConvertStep*> chosen;
  std::optional<std::string> list = args.Get("steps");
  if (!list) return chosen;
  std::size_t start = 0;
  while (start <= list->size()) {
    std::size_t comma = std::min(list->find(',', start), list->size());
    std::string name(common::Trim(std::string_view(*list).substr(start, comma - start)));
    start = comma + 1;
    if (name == "select") continue;
    const ConvertStep* step = nullptr;
    for (const ConvertStep& s : ConvertSteps()) {
      if (s.name == name) step = &s;
    }
    if (step == nullptr) {
      std::string known = "select";
      for (const ConvertStep& s : ConvertSteps()) known += ", " + std::string(s.name);
      throw UsageError("unknown step \"" + name + "\" (steps: " + known + ")");
    }
    chosen.push_back(step);
  }
  return chosen;
}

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

std::string PathText(std::string_view folder_text) {
  return folder_text.empty() ? std::string() : common::PathFromText(folder_text).string();
}

std::string Summary(const app::RsPage& page, const std::vector<std::string>& steps_run) {
  std::string steps = "[";
  for (const std::string& s : steps_run) steps += (steps.size() > 1 ? "," : "") + JsonQuote(s);
  steps += "]";
  JsonObject o;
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

int RunConvert(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({"source", "home", "now", "split-date", "mode", "pharmacist", "pharmacist-id",
                   "file-size", "steps"},
                  0);
  std::vector<const ConvertStep*> steps = ChosenSteps(args);
  std::unique_ptr<common::Clock> clock = MakeClock(args);

  app::ProgramState state(*clock);
  state.ProgramFolder = common::FolderTextFromPath(ProgramFolder(args));
  app::RsPage page;
  app::LoadProgramSettings(state, page);
  SetPageOptions(args, page);

  TerminalUiPort ui = TerminalUiPort::ForProcess();
  if (std::optional<std::string> source = args.Get("source")) {
    fs::path folder = fs::absolute(*source).lexically_normal();
    std::error_code ec;
    if (source->empty() || !fs::is_directory(folder, ec)) {
      throw Error(ErrorKind::kNotFound, "Source folder \"" + *source + "\" does not exist");
    }
    ui.PresetFolder(folder);
  }

  InterruptAsStop interrupt(state.StopRequested);
  if (!app::CRSselectPathClick(state, page, ui)) return 1;
  if (std::optional<std::string> name = args.Get("pharmacist")) {
    page.CRSPharmacistName = common::Utf8ToCp950(*name);
  }
  if (std::optional<std::string> id = args.Get("pharmacist-id")) {
    page.CRSPharmacistID = common::Utf8ToCp950(*id);
  }

  std::vector<std::string> steps_run;
  for (const ConvertStep* step : steps) {
    bool ran = false;
    try {
      ran = step->run(state, page, ui);
    } catch (const std::exception&) {
      ui.ClearStatus();  // the error line must not land inside the status line
      throw;
    }
    ui.ClearStatus();
    if (!ran) {
      std::cerr << "hisconv convert: step \"" << step->name << "\" refused to start\n";
      return 1;
    }
    steps_run.emplace_back(step->name);
    if (state.StopRequested.load()) {
      std::cerr << "hisconv convert: stopped after step \"" << step->name << "\"\n";
      std::cout << Summary(page, steps_run) << "\n";
      return 1;
    }
  }
  std::cout << Summary(page, steps_run) << "\n";
  return 0;
}

const CommandRegistrar kRegistrar({"convert",
                                   "selects a 耀聖 source folder and runs conversion steps", kUsage,
                                   RunConvert});

}  // namespace
}  // namespace hisconv::cli
